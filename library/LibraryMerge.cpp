/*
 * Merges the library's shared state three ways (the state this process last read as base, its own
 * edits as mine, and what is on disk now) and turns that state into text and back. One generic
 * keyed merge serves imported libraries, favourite instruments and sound presets, each with its
 * own key and field-wise combine. Duplicate library entries are reconciled before merging so each
 * key names one entry. LibraryTextWriter writes both documents in a fixed layout, caching each
 * entry's text by key so unchanged entries are not serialised again, and indexes those texts so a
 * read of that exact layout reuses known entries instead of parsing them. Writes and reads share
 * these caches under one mutex; a read that meets any other layout returns false and changes
 * nothing.
 */
#include "library/LibraryMerge.h"

#include "core/StateBlob.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace
{
// Equal only when both lists have the same length and every pair at the same position matches in
// bank, program, preset index and name; the same presets in another order count as different.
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

// Hashes by the string's own hash so juce::String can key the standard unordered containers used
// below.
struct KeyHash
{
    size_t operator()(const juce::String& key) const { return (size_t)key.hash(); }
};
using KeyIndex = std::unordered_map<juce::String, size_t, KeyHash>;

// The position of each key's last entry (the last one counts).
KeyIndex indexByKey(const std::vector<juce::String>& keys)
{
    KeyIndex index;
    index.reserve(keys.size());
    // Later positions overwrite earlier ones: keys [A, B, A] give A→2 and B→1.
    for (size_t i = 0; i < keys.size(); ++i)
        index[keys[i]] = i;
    return index;
}

// Computes each entry's key once, in list order, so the merge does not call `keyOf` again for the
// same entry.
template <typename Entry, typename KeyOf>
std::vector<juce::String> keysOf(const std::vector<Entry>& list, KeyOf keyOf)
{
    std::vector<juce::String> keys;
    keys.reserve(list.size());
    for (const auto& entry : list)
        keys.push_back(keyOf(entry));
    return keys;
}

// The merge itself, for any list of entries with a key. An entry changed on both sides since `base` is
// combined field by field (`combine(base, mine, disk)`). The result keeps this process's order; an entry
// added elsewhere goes before the entry that follows it in the file. Linear in the sizes of the lists.
template <typename Entry, typename KeyOf, typename Combine>
std::vector<Entry> mergeEntries(const std::vector<Entry>& base, const std::vector<Entry>& mine,
                                const std::vector<Entry>& disk, KeyOf keyOf, Combine combine)
{
    // Keys are taken once per list; the index maps give each key's last position, which is the
    // entry the merge uses for a key listed twice.
    const auto mineKeys = keysOf(mine, keyOf), diskKeys = keysOf(disk, keyOf);
    const auto baseIndex = indexByKey(keysOf(base, keyOf)), mineIndex = indexByKey(mineKeys),
               diskIndex = indexByKey(diskKeys);

    std::vector<Entry> kept; // this process's entries that stay, in its order
    std::vector<juce::String> keptKeys;
    std::unordered_set<juce::String, KeyHash> seen;
    // Walks this process's keys in its own order; a key listed twice is placed at its first
    // position but takes the entry found at its last.
    for (const auto& key : mineKeys)
    {
        if (!seen.insert(key).second)
            continue;
        const auto onDisk = diskIndex.find(key);
        const auto before = baseIndex.find(key);
        const auto& here = mine[mineIndex.at(key)];
        // Known at our last read but gone from the file: another process removed it, and that
        // removal wins even over an edit here. A key in base but absent from `mine` never reaches
        // this loop, so a removal here holds as well.
        if (before != baseIndex.end() && onDisk == diskIndex.end())
            continue; // removed elsewhere
        // Known before and still in the file: the three versions are combined. A key not in base
        // is new here and kept as it is here, even if another process added the same key too.
        if (before != baseIndex.end())
            kept.push_back(combine(base[before->second], here, disk[onDisk->second]));
        else
            kept.push_back(here); // added here
        keptKeys.push_back(key);
    }

    // Entries added elsewhere, each grouped before the first entry after it in the file that stays here.
    const std::unordered_set<juce::String, KeyHash> keptSet(keptKeys.begin(), keptKeys.end());
    std::unordered_map<juce::String, std::vector<size_t>, KeyHash> before;
    std::vector<size_t> atEnd;
    juce::String anchor; // empty: none
    std::vector<std::pair<size_t, juce::String>> added;
    // Scans the file backwards so `anchor` is always the nearest later file entry that stays.
    // Example: kept [A, C], file [A, B, C, D] with B and D new: D gets no anchor, B gets C.
    for (size_t i = disk.size(); i-- > 0;)
    {
        const auto& key = diskKeys[i];
        if (keptSet.count(key) != 0)
        {
            anchor = key;
            continue;
        }
        // Only entries new elsewhere: not known at our last read, not held here, and counted once,
        // at the key's last position in the file.
        if (diskIndex.at(key) == i && baseIndex.count(key) == 0 && mineIndex.count(key) == 0)
            added.emplace_back(i, anchor);
    }
    // `added` holds the backward scan's order; walking it in reverse puts each group back in file
    // order.
    for (auto it = added.rbegin(); it != added.rend(); ++it)
        (it->second.isEmpty() ? atEnd : before[it->second]).push_back(it->first);

    std::vector<Entry> merged;
    merged.reserve(kept.size() + added.size());
    // Each kept entry is preceded by the new entries anchored to it, and those without a later
    // kept entry follow at the end, so the example gives A, B, C, D.
    for (size_t i = 0; i < kept.size(); ++i)
    {
        if (const auto group = before.find(keptKeys[i]); group != before.end())
            for (const auto index : group->second)
                merged.push_back(disk[index]);
        merged.push_back(std::move(kept[i]));
    }
    for (const auto index : atEnd)
        merged.push_back(disk[index]);
    return merged;
}

// An invalid tree gives an empty list, so a missing base or file merges as if it held no presets.
std::vector<juce::ValueTree> childrenOf(const juce::ValueTree& tree)
{
    std::vector<juce::ValueTree> children;
    if (tree.isValid())
        for (const auto& child : tree)
            children.push_back(child);
    return children;
}
} // namespace

// Entries without an identifier are keyed by "path:" plus their stored file path.
juce::String libraryEntryKey(const ImportedSoundFont& entry)
{
    return entry.identifier.isNotEmpty() ? entry.identifier : "path:" + entry.storedFilePath;
}

// Compares identifier, name, path, the included flag and the presets in order; the text writer
// reuses a cached entry text only when this holds.
bool sameLibraryEntry(const ImportedSoundFont& a, const ImportedSoundFont& b)
{
    return a.identifier == b.identifier && a.displayName == b.displayName && a.storedFilePath == b.storedFilePath &&
           a.isIncludedContent == b.isIncludedContent && samePresets(a.presets, b.presets);
}

namespace
{
// True as soon as two entries give the same key; the scan stops at the first repeat.
bool hasSharedKey(const std::vector<ImportedSoundFont>& libraries)
{
    std::unordered_set<juce::String, KeyHash> keys;
    keys.reserve(libraries.size());
    for (const auto& entry : libraries)
        if (!keys.insert(libraryEntryKey(entry)).second)
            return true;
    return false;
}

// The identifier of an entry that shared `shared` with another entry on another file: the same from
// every process that reads the file.
juce::String ownIdentifier(const juce::String& shared, const juce::String& path, int attempt)
{
    // Derived only from the shared identifier, the path and the attempt, so every process renames
    // the same entry alike: shared "x" becomes "x-" plus the first 8 hex digits of the SHA-256 of
    // the path's UTF-8 bytes, and attempt 2 appends "-2".
    const auto utf8 = path.toUTF8();
    // sizeInBytes counts the terminating null, so one is taken off and the digest covers the
    // characters only.
    const juce::SHA256 digest(utf8.getAddress(), utf8.sizeInBytes() - 1);
    auto identifier = shared + "-" + digest.toHexString().toLowerCase().substring(0, 8);
    return attempt > 1 ? identifier + "-" + juce::String(attempt) : identifier;
}

// Falls back to the file name without extension when the entry has no display name.
juce::String quotedName(const ImportedSoundFont& entry)
{
    const auto name = entry.displayName.isNotEmpty()
                          ? entry.displayName
                          : juce::File(entry.storedFilePath).getFileNameWithoutExtension();
    return "\"" + name + "\"";
}

// `list` reconciled, in a copy only when it needs it.
const std::vector<ImportedSoundFont>& reconciled(const std::vector<ImportedSoundFont>& list,
                                                 std::vector<ImportedSoundFont>& copy)
{
    // Lists without a shared key are returned as they are; only a list with one is copied and
    // reconciled, leaving the caller's list untouched.
    if (!hasSharedKey(list))
        return list;
    copy = list;
    reconcileDuplicateEntries(copy);
    return copy;
}
} // namespace

// Makes every key unique, in list order: a later entry for the same file as an earlier one is
// folded into it, and a later entry sharing an identifier with another file gets one derived from
// its path. Returns one status sentence per change; with no duplicates the list is empty and
// `libraries` is left alone.
juce::StringArray reconcileDuplicateEntries(std::vector<ImportedSoundFont>& libraries)
{
    juce::StringArray changes;
    if (!hasSharedKey(libraries))
        return changes;
    std::unordered_map<juce::String, size_t, KeyHash> byKey;
    byKey.reserve(libraries.size());
    std::vector<ImportedSoundFont> kept;
    kept.reserve(libraries.size());
    for (auto& entry : libraries)
    {
        const auto shared = entry.identifier;
        bool folded = false;
        // Tries derived identifiers until the key is free; an attempt taken again by another file
        // moves on to the next, and meeting an entry of the same file ends in folding.
        for (int attempt = 1;; ++attempt)
        {
            const auto found = byKey.find(libraryEntryKey(entry));
            if (found == byKey.end())
                break;
            auto& earlier = kept[found->second];
            if (earlier.storedFilePath == entry.storedFilePath)
            {
                // The earlier entry keeps its own name and presets; the later one only fills what
                // is empty.
                if (earlier.displayName.isEmpty())
                    earlier.displayName = entry.displayName;
                if (earlier.presets.empty())
                    earlier.presets = entry.presets;
                changes.add(quotedName(entry) + " was listed twice for one file and is kept once.");
                folded = true;
                break;
            }
            // Each attempt derives from the original identifier, not the previous attempt, so
            // attempt 2 of "x" is "x-" plus the hash plus "-2".
            entry.identifier = ownIdentifier(shared, entry.storedFilePath, attempt);
        }
        if (folded)
            continue;
        if (entry.identifier != shared) // only an identifier can be shared by two files, never a path
            changes.add(quotedName(entry) + " shared its identifier with " +
                        quotedName(kept[byKey.at(shared)]) + " and has one of its own now.");
        // `byKey` maps keys to positions in `kept`, so it is filled just before the entry is moved
        // there.
        byKey.emplace(libraryEntryKey(entry), kept.size());
        kept.push_back(std::move(entry));
    }
    libraries = std::move(kept);
    return changes;
}

LibraryStateData mergeLibraryStates(const LibraryStateData& base, const LibraryStateData& mine,
                                    const LibraryStateData& disk)
{
    LibraryStateData merged;
    std::vector<ImportedSoundFont> baseCopy, mineCopy, diskCopy;
    // Every side is reconciled before merging, since the merge needs one entry per key; renames
    // depend only on identifier, path and list order, so a duplicate gets the same key on each
    // side where that order agrees.
    const auto& baseList = reconciled(base.libraries, baseCopy);
    const auto& mineList = reconciled(mine.libraries, mineCopy);
    const auto& diskList = reconciled(disk.libraries, diskCopy);
    merged.libraries = mergeEntries(baseList, mineList, diskList, libraryEntryKey,
                                    [](const ImportedSoundFont& before, const ImportedSoundFont& here,
                                       const ImportedSoundFont& onDisk)
                                    {
                                        // Each field by its own change: a rename here and a preset list
                                        // filled elsewhere both stay.
                                        auto result = onDisk;
                                        // The identifier is left as on disk: it is fixed by the
                                        // key, so all three sides share it.
                                        if (here.displayName != before.displayName)
                                            result.displayName = here.displayName;
                                        if (here.storedFilePath != before.storedFilePath)
                                            result.storedFilePath = here.storedFilePath;
                                        if (here.isIncludedContent != before.isIncludedContent)
                                            result.isIncludedContent = here.isIncludedContent;
                                        if (!samePresets(here.presets, before.presets))
                                            result.presets = here.presets;
                                        return result;
                                    });
    // The key is library, bank and program, so versions under one key agree on these and the
    // combine takes the file's.
    const auto favoriteKey = [](const FavoriteInstrument& f)
    { return f.libraryIdentifier + "\n" + juce::String(f.bank) + "\n" + juce::String(f.program); };
    auto favorites = mergeEntries(base.favorites, mine.favorites, disk.favorites, favoriteKey,
                                  [](const FavoriteInstrument&, const FavoriteInstrument&,
                                     const FavoriteInstrument& onDisk) { return onDisk; });
    // Collects the merged libraries' identifiers so favourites of a library removed on either side
    // are dropped.
    std::unordered_set<juce::String, KeyHash> identifiers;
    for (const auto& library : merged.libraries)
        identifiers.insert(library.identifier);
    for (auto& favorite : favorites)
        // A hidden included library is not listed, but may come back: its favourites wait for it.
        if (identifiers.count(favorite.libraryIdentifier) != 0 || favorite.libraryIdentifier.startsWith("included-"))
            merged.favorites.push_back(std::move(favorite));
    // A file without a theme (-1) leaves ours.
    merged.theme = (mine.theme != base.theme || disk.theme < 0) ? mine.theme : disk.theme;
    return merged;
}

// Presets with an id are keyed by it; others by "preset:" then path, bank and program separated by
// line breaks, with 0 for a missing bank or program.
juce::String soundPresetKey(const juce::ValueTree& entry)
{
    // Made for every entry on every save: names looked up once, not pooled again each time.
    static const juce::Identifier idName("id"), pathName("path"), bankName("bank"), programName("program");
    const auto id = entry.getProperty(idName).toString();
    if (id.isNotEmpty())
        return "id:" + id;
    return "preset:" + entry.getProperty(pathName).toString() + "\n" + juce::String((int)entry.getProperty(bankName, 0)) +
           "\n" + juce::String((int)entry.getProperty(programName, 0));
}

// Three-way merge of the presets directly under each tree, in this process's order; the result is
// a new SoundPresets tree holding copies that share no node with the inputs.
juce::ValueTree mergeSoundPresetTrees(const juce::ValueTree& base, const juce::ValueTree& mine,
                                      const juce::ValueTree& disk)
{
    const auto merged = mergeEntries(childrenOf(base), childrenOf(mine), childrenOf(disk), soundPresetKey,
                                     [](const juce::ValueTree& before, const juce::ValueTree& here,
                                        const juce::ValueTree& onDisk)
                                     {
                                         // Each value by its own change: a cutoff saved here and a name
                                         // or a favourite flag set elsewhere both stay.
                                         if (here.isEquivalentTo(before))
                                             return onDisk;
                                         // Copied so the property changes below do not alter the
                                         // disk tree passed in, which ValueTree would otherwise
                                         // share.
                                         auto result = onDisk.createCopy();
                                         // A property present at our last read and gone here was
                                         // removed here, so it is removed from the file's version
                                         // too.
                                         for (int i = 0; i < before.getNumProperties(); ++i)
                                         {
                                             const auto name = before.getPropertyName(i);
                                             if (!here.hasProperty(name))
                                                 result.removeProperty(name, nullptr);
                                         }
                                         // Properties added or changed here overwrite the file's;
                                         // unchanged ones keep what another process set. Example:
                                         // base cutoff 0.5, here 0.7, file cutoff 0.5 with a new
                                         // name: the result has cutoff 0.7 and the new name.
                                         for (int i = 0; i < here.getNumProperties(); ++i)
                                         {
                                             const auto name = here.getPropertyName(i);
                                             const auto* was = before.getPropertyPointer(name);
                                             const auto& now = here.getProperty(name);
                                             if (was == nullptr || *was != now)
                                                 result.setProperty(name, now, nullptr);
                                         }
                                         return result;
                                     });
    juce::ValueTree tree("SoundPresets");
    // Copies, since each merged child still belongs to an input tree and a ValueTree node can have
    // only one parent.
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

// Missing lists leave their vectors empty, and a missing theme reads as 0.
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

namespace
{
// Matches the line break of the framework's default XML text format, which elementText relies on
// when cutting wrapper lines.
constexpr const char* newLine = "\r\n";

// The framework's text of `element` as it stands `depth` levels deep in a document (two spaces a level).
juce::String elementText(const juce::ValueTree& element, int depth)
{
    // Wraps the element in `depth` dummy parents so the framework indents it as it would at that
    // depth, then cuts each wrapper's opening and closing line. Example: depth 2 yields the
    // element with four spaces before its tag.
    std::unique_ptr<juce::XmlElement> outer = element.createXml();
    for (int i = 0; i < depth; ++i)
    {
        auto parent = std::make_unique<juce::XmlElement>("a");
        parent->addChildElement(outer.release());
        outer = std::move(parent);
    }
    // trimEnd drops the final line break, so the last line left is the outermost wrapper's closing
    // tag.
    auto text = outer->toString(juce::XmlElement::TextFormat().withoutHeader()).trimEnd();
    // Attribute values never hold a raw line break (they are escaped), so lines are the wrappers'.
    for (int i = 0; i < depth; ++i)
        text = text.fromFirstOccurrenceOf(newLine, false, false).upToLastOccurrenceOf(newLine, false, false);
    return text;
}

// "<tag a=..."> of an element without children.
juce::String openingTag(const juce::ValueTree& element, int depth)
{
    // Turns the self-closing form into an opening tag: <CantrelState editorTheme="1"/> becomes
    // <CantrelState editorTheme="1">.
    return elementText(element, depth).dropLastCharacters(2) + ">";
}

// Writes a list at depth 1: an empty list as a self-closing tag, otherwise each child text,
// already indented for depth 2, on its own line between opening and closing tag; splitList reads
// exactly this form.
void writeList(juce::MemoryOutputStream& out, const char* tag, const std::vector<juce::String>& children)
{
    out << newLine << "  <" << tag;
    if (children.empty())
    {
        out << "/>";
        return;
    }
    out << ">";
    for (const auto& child : children)
        out << newLine << child;
    out << newLine << "  </" << tag << ">";
}

// The text kept for `entry` under `key` (`make` gives the entry to keep and its text anew when the entry
// changed), moved from `cache` to `kept`, so texts of entries that are gone are not kept.
template <typename Map, typename Entry, typename Same, typename Make>
juce::String takeText(Map& cache, Map& kept, const juce::String& key, const Entry& entry, Same same, Make make)
{
    // A cached pair is reused only when its stored entry still equals the one written now;
    // otherwise `make` replaces it.
    auto found = cache.find(key);
    if (found == cache.end() || !same(found->second.first, entry))
        found = cache.insert_or_assign(key, make()).first;
    auto text = found->second.second;
    // Moving the pair out of `cache` leaves there only entries not written this time; the caller
    // then replaces the cache with `kept`, dropping them.
    kept.insert_or_assign(key, std::move(found->second));
    cache.erase(found);
    return text;
}

// Rebuilds the reverse map from each cached text to its entry, which the read methods use to skip
// parsing texts this writer produced.
template <typename Map, typename ByText>
void indexByText(const Map& cache, ByText& byText)
{
    byText.clear();
    for (const auto& [key, entry] : cache)
        byText.insert_or_assign(entry.second.toStdString(), entry.first);
}

// Written before every document; the readers require exactly these bytes, blank line included.
constexpr const char* documentHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
} // namespace

// Writes the library state in the fixed layout readLibraryState accepts, reusing cached texts of
// unchanged entries; the mutex orders it with the other writes and reads that share the caches.
juce::String LibraryTextWriter::libraryStateText(const LibraryStateData& state)
{
    const std::lock_guard<std::mutex> guard(mutex);
    std::vector<juce::String> entries;
    entries.reserve(state.libraries.size());
    decltype(libraries) kept;
    kept.reserve(state.libraries.size());
    for (const auto& library : state.libraries)
    {
        // Each entry's text comes from a one-element libraries tree, taking its only child at
        // depth 2.
        entries.push_back(takeText(libraries, kept, libraryEntryKey(library), library, sameLibraryEntry,
                                   [&] {
                                       return std::make_pair(
                                           library, elementText(buildImportedLibrariesTree({library}).getChild(0), 2));
                                   }));
    }
    libraries = std::move(kept);
    indexByText(libraries, librariesByText);

    std::vector<juce::String> favoriteTexts;
    decltype(favorites) keptFavorites;
    const auto favoritesTree = buildFavoriteInstrumentsTree(state.favorites);
    for (const auto& favorite : favoritesTree)
    {
        // Keys favourites by the written attribute text of library, bank and program; a known key
        // reuses its text without serialising again.
        const auto key = favorite.getProperty("libraryIdentifier").toString() + "\n" +
                         favorite.getProperty("selectedBank").toString() + "\n" +
                         favorite.getProperty("selectedProgram").toString();
        const auto found = favorites.find(key);
        const auto text = found != favorites.end() ? found->second : elementText(favorite, 2);
        favoriteTexts.push_back(text);
        keptFavorites.insert_or_assign(key, text);
    }
    favorites = std::move(keptFavorites);
    favoritesByText.clear();
    // Maps each written favourite text back to the favourite at the same position in
    // `state.favorites`, so reading this file again needs no parse.
    for (size_t i = 0; i < favoriteTexts.size(); ++i)
        favoritesByText.insert_or_assign(favoriteTexts[i].toStdString(), state.favorites[i]);

    // The root is written as an opening tag only; its lists and closing tag follow by hand so the
    // layout stays fixed.
    juce::ValueTree root("CantrelState");
    root.setProperty("editorTheme", state.theme, nullptr);
    juce::MemoryOutputStream out;
    out << documentHeader << openingTag(root, 0);
    writeList(out, "ImportedLibraries", entries);
    writeList(out, "FavoriteInstruments", favoriteTexts);
    out << newLine << "</CantrelState>" << newLine;
    return out.toUTF8();
}

// Writes the root's properties and each child at depth 1, reusing cached text for children equal
// to those last written; a tree without children becomes one self-closing root element.
juce::String LibraryTextWriter::soundPresetsText(const juce::ValueTree& tree)
{
    const std::lock_guard<std::mutex> guard(mutex);
    juce::ValueTree root(tree.getType());
    root.copyPropertiesFrom(tree, nullptr);
    if (tree.getNumChildren() == 0)
        return documentHeader + elementText(root, 0) + newLine;

    juce::MemoryOutputStream out;
    out << documentHeader << openingTag(root, 0);
    decltype(soundPresets) kept;
    kept.reserve((size_t)tree.getNumChildren());
    for (const auto& child : tree)
    {
        // Kept as a copy of its own: the caller's tree may change after this.
        out << newLine
            << takeText(soundPresets, kept, soundPresetKey(child), child,
                        [](const juce::ValueTree& a, const juce::ValueTree& b) { return a.isEquivalentTo(b); },
                        [&] { return std::make_pair(child.createCopy(), elementText(child, 1)); });
    }
    soundPresets = std::move(kept);
    indexByText(soundPresets, soundPresetsByText);
    out << newLine << "</" << root.getType().toString() << ">" << newLine;
    return out.toUTF8();
}

namespace
{
// Removes `expected` from the front of `text` only when it is there; `text` is unchanged on false.
bool consume(std::string_view& text, std::string_view expected)
{
    if (text.substr(0, expected.size()) != expected)
        return false;
    text.remove_prefix(expected.size());
    return true;
}

// The children of a list written as "<tag>" + (newline + child)... + newline + "</tag>", or "<tag/>", each
// child starting with `childStart`. Consumes the list from `text`.
bool splitList(std::string_view& text, const std::string& indent, const std::string& tag,
               const std::string& childStart, std::vector<std::string_view>& children)
{
    // The empty form adds nothing to `children`.
    if (consume(text, "\r\n" + indent + "<" + tag + "/>"))
        return true;
    if (!consume(text, "\r\n" + indent + "<" + tag + ">"))
        return false;
    const auto closing = "\r\n" + indent + "</" + tag + ">";
    // The first closing tag ends the list; everything before it is the body.
    const auto end = text.find(closing);
    if (end == std::string_view::npos)
        return false;
    auto body = text.substr(0, end);
    text.remove_prefix(end + closing.size());
    const auto separator = "\r\n" + childStart;
    // Each child starts on its own line with `childStart`, which holds the indent, the tag name
    // and a space.
    if (body.substr(0, separator.size()) != separator)
        return false;
    // Splits at each line break followed by `childStart`; searching from 2 skips the current
    // child's own leading break. Example: body "\r\n  <P a/>\r\n  <P b/>" with childStart "  <P "
    // gives "  <P a/>" and "  <P b/>", indent included, as elementText writes them.
    while (!body.empty())
    {
        const auto next = body.find(separator, 2);
        children.push_back(body.substr(2, next == std::string_view::npos ? std::string_view::npos : next - 2));
        body.remove_prefix(next == std::string_view::npos ? body.size() : next);
    }
    return true;
}

// One child element's text on its own, or nothing when it is not one element with that tag.
std::optional<juce::ValueTree> parseChild(std::string_view text, const char* tag)
{
    // Parses the piece as a document of its own; a parse failure or another root tag gives
    // nothing.
    auto xml = parseLibraryXml(text.data(), text.size());
    if (xml == nullptr || !xml->hasTagName(tag))
        return std::nullopt;
    return juce::ValueTree::fromXml(*xml);
}

// The same bytes as documentHeader, as a view for the byte-level readers.
constexpr std::string_view documentHeaderText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
} // namespace

// Accepts only the exact layout libraryStateText writes; entries whose text is known come from the
// cache, others are parsed one by one. Any other layout or an unparsable entry returns false and
// leaves `state` and the caches as they were.
bool LibraryTextWriter::readLibraryState(const juce::MemoryBlock& bytes, LibraryStateData& state)
{
    const std::lock_guard<std::mutex> guard(mutex);
    std::string_view text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    if (!consume(text, documentHeaderText) || !consume(text, "<CantrelState editorTheme=\""))
        return false;
    const auto quote = text.find('"');
    // The theme must be 1 to 11 characters before the closing quote; 11 fits a negative 32-bit
    // value such as -2147483648.
    if (quote == std::string_view::npos || quote == 0 || quote > 11)
        return false;
    const std::string theme(text.substr(0, quote));
    if (theme.find_first_not_of("-0123456789") != std::string::npos)
        return false;
    // Removes only the digits; the closing quote is consumed with the > below.
    text.remove_prefix(quote);
    std::vector<std::string_view> libraryTexts, favoriteTexts;
    // Both lists, in order, at the indents libraryStateText writes, then nothing but the root's
    // closing tag and final line break.
    if (!consume(text, "\">") || !splitList(text, "  ", "ImportedLibraries", "    <ImportedLibrary ", libraryTexts) ||
        !splitList(text, "  ", "FavoriteInstruments", "    <FavoriteInstrument ", favoriteTexts) ||
        text != "\r\n</CantrelState>\r\n")
        return false;

    LibraryStateData read;
    read.theme = juce::String(theme).getIntValue();
    // Rebuilt from this file's texts only, so the cache tracks the latest file rather than every
    // text ever seen.
    decltype(librariesByText) seenLibraries;
    for (const auto& piece : libraryTexts)
    {
        std::string key(piece);
        if (const auto found = librariesByText.find(key); found != librariesByText.end())
            read.libraries.push_back(found->second);
        else
        {
            const auto child = parseChild(piece, "ImportedLibrary");
            if (!child)
                return false;
            // A lone entry is read through the same list reader as the full tree, wrapped in a
            // one-child list.
            juce::ValueTree list("ImportedLibraries");
            list.appendChild(*child, nullptr);
            read.libraries.push_back(readImportedLibrariesTree(list).front());
        }
        seenLibraries.insert_or_assign(std::move(key), read.libraries.back());
    }
    decltype(favoritesByText) seenFavorites;
    std::vector<FavoriteInstrument> favorites;
    for (const auto& piece : favoriteTexts)
    {
        std::string key(piece);
        if (const auto found = favoritesByText.find(key); found != favoritesByText.end())
            favorites.push_back(found->second);
        else
        {
            const auto child = parseChild(piece, "FavoriteInstrument");
            if (!child)
                return false;
            favorites.push_back({child->getProperty("libraryIdentifier").toString(),
                                 (int)child->getProperty("selectedBank", 0), (int)child->getProperty("selectedProgram", 0)});
        }
        seenFavorites.insert_or_assign(std::move(key), favorites.back());
    }
    read.favorites = normaliseFavorites(favorites);
    // The caches change only here, after every piece was read, so a failed read keeps the previous
    // index.
    librariesByText = std::move(seenLibraries);
    favoritesByText = std::move(seenFavorites);
    state = std::move(read);
    return true;
}

// Accepts only the form soundPresetsText writes for a root without properties; a root with
// attributes or any other layout returns false and leaves `tree` and the cache unchanged.
bool LibraryTextWriter::readSoundPresets(const juce::MemoryBlock& bytes, juce::ValueTree& tree)
{
    const std::lock_guard<std::mutex> guard(mutex);
    std::string_view text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    if (!consume(text, documentHeaderText))
        return false;
    juce::ValueTree read("SoundPresets");
    decltype(soundPresetsByText) seen;
    if (text != "<SoundPresets/>\r\n")
    {
        // The root is the list here: the form of a list one level up, after a line break.
        const std::string wrapped = "\r\n" + std::string(text);
        // Prepending the break lets splitList read the root with an empty indent; afterwards only
        // the final line break may remain.
        std::string_view rest(wrapped);
        std::vector<std::string_view> pieces;
        if (!splitList(rest, "", "SoundPresets", "  <SoundPreset ", pieces) || rest != "\r\n")
            return false;
        for (const auto& piece : pieces)
        {
            std::string key(piece);
            juce::ValueTree child;
            // A cached child is the cache's own node, so the result gets a copy and later edits to
            // it do not reach the cache.
            if (const auto found = soundPresetsByText.find(key); found != soundPresetsByText.end())
                child = found->second;
            else if (const auto parsed = parseChild(piece, "SoundPreset"))
                child = *parsed;
            else
                return false;
            read.appendChild(child.createCopy(), nullptr);
            seen.insert_or_assign(std::move(key), child);
        }
    }
    soundPresetsByText = std::move(seen);
    tree = read;
    return true;
}
