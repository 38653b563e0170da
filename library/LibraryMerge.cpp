#include "library/LibraryMerge.h"

#include <algorithm>

namespace
{
bool samePresets(const std::vector<SoundFontEngine::PresetInfo>& a, const std::vector<SoundFontEngine::PresetInfo>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].bank != b[i].bank || a[i].program != b[i].program || a[i].presetIndex != b[i].presetIndex ||
            a[i].name != b[i].name)
            return false;
    return true;
}

template <typename Entry, typename KeyOf>
const Entry* findByKey(const std::vector<Entry>& list, const juce::String& key, KeyOf keyOf)
{
    const Entry* found = nullptr;
    for (const auto& entry : list)
        if (keyOf(entry) == key)
            found = &entry; // the last one counts
    return found;
}

// The merge itself, for any list of entries with a key and an equality. The result keeps this process's
// order; an entry added elsewhere goes before the entry that follows it in the file.
template <typename Entry, typename KeyOf, typename Same>
std::vector<Entry> mergeEntries(const std::vector<Entry>& base, const std::vector<Entry>& mine,
                                const std::vector<Entry>& disk, KeyOf keyOf, Same same)
{
    std::vector<Entry> merged;
    juce::StringArray seen;
    for (const auto& first : mine)
    {
        const auto key = keyOf(first);
        if (seen.contains(key))
            continue;
        seen.add(key);
        const auto* onDisk = findByKey(disk, key, keyOf);
        const auto* before = findByKey(base, key, keyOf);
        const auto* here = findByKey(mine, key, keyOf);
        if (before != nullptr && onDisk == nullptr)
            continue; // removed elsewhere
        if (before != nullptr && onDisk != nullptr && same(*before, *here))
            merged.push_back(*onDisk); // unchanged here: what the file says now
        else
            merged.push_back(*here); // added or changed here
    }
    for (size_t i = 0; i < disk.size(); ++i)
    {
        const auto key = keyOf(disk[i]);
        if (seen.contains(key))
            continue;
        seen.add(key);
        if (findByKey(base, key, keyOf) != nullptr)
            continue; // removed here
        auto position = merged.end();
        for (size_t j = i + 1; j < disk.size() && position == merged.end(); ++j)
        {
            const auto next = keyOf(disk[j]);
            position = std::find_if(merged.begin(), merged.end(), [&](const Entry& e) { return keyOf(e) == next; });
        }
        merged.insert(position, *findByKey(disk, key, keyOf));
    }
    return merged;
}

std::vector<juce::ValueTree> childrenOf(const juce::ValueTree& tree)
{
    std::vector<juce::ValueTree> children;
    if (tree.isValid())
        for (const auto& child : tree)
            children.push_back(child);
    return children;
}
} // namespace

juce::String libraryEntryKey(const ImportedSoundFont& entry)
{
    return entry.identifier.isNotEmpty() ? entry.identifier : "path:" + entry.storedFilePath;
}

bool sameLibraryEntry(const ImportedSoundFont& a, const ImportedSoundFont& b)
{
    return a.identifier == b.identifier && a.displayName == b.displayName && a.storedFilePath == b.storedFilePath &&
           a.isIncludedContent == b.isIncludedContent && samePresets(a.presets, b.presets);
}

LibraryStateData mergeLibraryStates(const LibraryStateData& base, const LibraryStateData& mine,
                                    const LibraryStateData& disk)
{
    LibraryStateData merged;
    merged.libraries = mergeEntries(base.libraries, mine.libraries, disk.libraries, libraryEntryKey, sameLibraryEntry);
    const auto favoriteKey = [](const FavoriteInstrument& f)
    { return f.libraryIdentifier + "\n" + juce::String(f.bank) + "\n" + juce::String(f.program); };
    auto favorites = mergeEntries(base.favorites, mine.favorites, disk.favorites, favoriteKey,
                                  [](const FavoriteInstrument& a, const FavoriteInstrument& b) { return a == b; });
    for (auto& favorite : favorites)
    {
        bool available = false;
        for (const auto& library : merged.libraries)
            available = available || library.identifier == favorite.libraryIdentifier;
        if (available)
            merged.favorites.push_back(std::move(favorite));
    }
    // A file without a theme (-1) leaves ours.
    merged.theme = (mine.theme != base.theme || disk.theme < 0) ? mine.theme : disk.theme;
    return merged;
}

juce::String soundPresetKey(const juce::ValueTree& entry)
{
    const auto id = entry.getProperty("id").toString();
    if (id.isNotEmpty())
        return "id:" + id;
    return "preset:" + entry.getProperty("path").toString() + "\n" + juce::String((int)entry.getProperty("bank", 0)) +
           "\n" + juce::String((int)entry.getProperty("program", 0));
}

juce::ValueTree mergeSoundPresetTrees(const juce::ValueTree& base, const juce::ValueTree& mine,
                                      const juce::ValueTree& disk)
{
    const auto merged =
        mergeEntries(childrenOf(base), childrenOf(mine), childrenOf(disk), soundPresetKey,
                     [](const juce::ValueTree& a, const juce::ValueTree& b) { return a.isEquivalentTo(b); });
    juce::ValueTree tree("SoundPresets");
    for (const auto& child : merged)
        tree.appendChild(child.createCopy(), nullptr);
    return tree;
}

juce::ValueTree buildLibraryStateTree(const LibraryStateData& state)
{
    juce::ValueTree tree("CantrelState");
    tree.setProperty("editorTheme", state.theme, nullptr);
    tree.appendChild(buildImportedLibrariesTree(state.libraries), nullptr);
    tree.appendChild(buildFavoriteInstrumentsTree(state.favorites), nullptr);
    return tree;
}

LibraryStateData readLibraryStateTree(const juce::ValueTree& tree)
{
    LibraryStateData state;
    state.theme = (int)tree.getProperty("editorTheme", 0);
    const auto libraries = tree.getChildWithName("ImportedLibraries");
    if (libraries.isValid())
        state.libraries = readImportedLibrariesTree(libraries);
    const auto favorites = tree.getChildWithName("FavoriteInstruments");
    if (favorites.isValid())
        state.favorites = readFavoriteInstrumentsTree(favorites);
    return state;
}
