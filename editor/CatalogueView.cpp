/*
 * Builds the read-only model that the Play and Library pages list from, plus the helpers those
 * lists share. refresh copies one snapshot's catalogue and playing state, gathers the bank
 * numbers, decides whether the instrument is laid out as General MIDI, fetches the presets of the
 * bank playing, and prepares each preset's title, subtitle and lower-cased match text. isPlaying,
 * favouriteKeys and customPresets read the fields refresh stored, so they reflect the last
 * refresh. SearchResultListModel hands painting and choosing to callbacks, and ListKeyBrowser
 * raises a flag while arrow keys move a list so a page can tell browsing from choosing.
 */
#include "editor/CatalogueView.h"

#include "core/GeneralMidiNames.h"

#include <map>

juce::String makeSearchQuery(const juce::String& fieldText)
{
    // Doing the trim and lower-casing once here means rowMatchesQuery only lowers the row text: "
    // Piano " becomes "piano".
    return fieldText.trim().toLowerCase();
}

bool rowMatchesQuery(const juce::String& query, const juce::String& title, const juce::String& subtitle)
{
    if (query.isEmpty())
        return true;
    // The query is expected already lower-cased by makeSearchQuery; since title and subtitle are
    // joined by a space, a query can also match across the join.
    return (title + " " + subtitle).toLowerCase().contains(query);
}

void toggleRowFavourite(CantrelAudioProcessor& processor, const std::vector<SearchResult>& rows, int row)
{
    // Negative or past-the-end rows change nothing.
    if (row < 0 || row >= (int)rows.size())
        return;
    const auto& chosen = rows[(size_t)row];
    // A custom preset id takes precedence, so such a row's library index is not used here; a plain
    // row with libraryIndex -1 is left alone.
    if (chosen.customPresetId.isNotEmpty())
        processor.toggleCustomSoundPresetFavorite(chosen.customPresetId);
    else if (chosen.libraryIndex >= 0)
        processor.toggleFavoriteInstrument(chosen.libraryIndex, chosen.bank, chosen.program);
}

namespace
{
juce::String librarySubtitle(const ImportedSoundFont& library, const SoundFontEngine::PresetInfo& preset)
{
    // For a library shown as "Strings" and bank 0, program 48 this gives "Strings  [0:48]".
    return library.displayName + "  [" + juce::String(preset.bank) + ":" + juce::String(preset.program) + "]";
}
} // namespace

void CatalogueView::refresh(const CantrelAudioProcessor& processor, const UiSnapshot& snapshot)
{
    libraries = snapshot.libraries;
    selectedLibraryIndex = snapshot.selectedLibraryIndex;
    hasLoadedInstrument = snapshot.hasLoadedInstrument;
    importedCount = snapshot.importedLibraryCount;
    includedCount = snapshot.includedLibraryCount;
    bank = snapshot.currentBank;
    program = snapshot.currentProgram;
    defaultLibraryIdentifier = processor.getDefaultLibraryIdentifier();

    // Keeps each bank once, in the order it first appears: presets in banks 0, 0, 8, 128 give {0,
    // 8, 128}.
    bankNumbers.clear();
    for (const auto& preset : snapshot.presets) // the engine's preset list, copied into the snapshot
        if (std::find(bankNumbers.begin(), bankNumbers.end(), preset.bank) == bankNumbers.end())
            bankNumbers.push_back(preset.bank);
    // Counts bank 0 presets and notes any drum bank preset in one pass over the same list.
    int melodicBankZero = 0;
    bool drumBank = false;
    for (const auto& preset : snapshot.presets)
    {
        melodicBankZero += preset.bank == 0 ? 1 : 0;
        drumBank = drumBank || preset.bank == GeneralMidiCategory::drumBank;
    }
    // With 16 presets in bank 0 this is true; with 10 in bank 0 and none in bank 128 it is false;
    // with 10 in bank 0 and one in bank 128 it is true.
    followsGeneralMidi = melodicBankZero >= 16 || (melodicBankZero > 0 && drumBank);
    bankPresets.clear();
    // The bank's presets are fetched only when the current bank is one the engine listed;
    // otherwise bankPresets stays empty.
    if (std::find(bankNumbers.begin(), bankNumbers.end(), bank) != bankNumbers.end())
        bankPresets = processor.getPresetsForBank(bank);

    presetTexts.clear();
    // Clearing before resizing gives every library a fresh, empty list whose index lines up with
    // libraries.
    presetTexts.resize(libraries.size());
    for (size_t i = 0; i < libraries.size(); ++i)
    {
        const auto& library = libraries[i];
        auto& texts = presetTexts[i];
        texts.reserve(library.presets.size());
        for (const auto& preset : library.presets)
        {
            PresetRowText text;
            text.title = processor.getExpandedPresetDisplayName(preset);
            text.subtitle = librarySubtitle(library, preset);
            // Stored with the same space join and lower-casing as rowMatchesQuery, so a search
            // compares a query against it directly.
            text.matchText = (text.title + " " + text.subtitle).toLowerCase();
            texts.push_back(std::move(text));
        }
    }
}

juce::String GeneralMidiCategory::name(int category)
{
    // Categories from 0 up to the table's size take its family names; drumKits (16) is named
    // separately, and every other value, including all (-1), reads as "All Presets".
    if (category >= 0 && category < (int)generalMidiFamilyNames.size())
        return generalMidiFamilyNames[(size_t)category];
    return category == drumKits ? "Drum Kits" : "All Presets";
}

int GeneralMidiCategory::bankFor(int category, int bankPlaying)
{
    if (category == drumKits)
        return drumBank;
    if (category == all)
        return bankPlaying;
    // A family always lists a melodic bank: bankFor(3, 128) gives 0, bankFor(3, 8) keeps 8.
    return bankPlaying == drumBank ? 0 : bankPlaying;
}

bool GeneralMidiCategory::contains(int category, int bank, int program)
{
    if (category == all)
        return true;
    if (category == drumKits)
        return bank == drumBank;
    // Eight programs per family: program 25 gives 25 / 8 = 3. Presets of the drum bank belong to
    // no family.
    return bank != drumBank && program / 8 == category;
}

bool CatalogueView::isPlaying(const SearchResult& row, const juce::String& activeCustomPresetId,
                              bool rowOfNoLibraryCounts) const
{
    // A preset of another library with the same bank and program is not the one playing.
    return row.customPresetId == activeCustomPresetId && hasLoadedInstrument && row.bank == bank &&
           row.program == program &&
           (row.libraryIndex == selectedLibraryIndex || (rowOfNoLibraryCounts && row.libraryIndex < 0));
}

std::set<std::tuple<int, int, int>> CatalogueView::favouriteKeys(const CantrelAudioProcessor& processor) const
{
    // Maps each library identifier to its index so each favourite needs one lookup; emplace keeps
    // the first index if an identifier repeats.
    std::map<juce::String, int> indexOf;
    for (size_t i = 0; i < libraries.size(); ++i)
        indexOf.emplace(libraries[i].identifier, (int)i);
    std::set<std::tuple<int, int, int>> keys;
    // Favourites whose library is no longer in the catalogue are skipped.
    for (const auto& f : processor.getFavoriteInstruments())
        if (const auto found = indexOf.find(f.libraryIdentifier); found != indexOf.end())
            keys.emplace(found->second, f.bank, f.program);
    return keys;
}

std::vector<CustomPresetRow> CatalogueView::customPresets(const CantrelAudioProcessor& processor) const
{
    std::vector<CustomPresetRow> rows;
    for (const auto& child : processor.getCustomSoundPresets())
    {
        CustomPresetRow row;
        row.id = child.getProperty("id").toString();
        row.name = child.getProperty("name").toString();
        row.path = child.getProperty("path").toString();
        // Missing properties read as bank 0, program 0 and not a favourite.
        row.bank = (int)child.getProperty("bank", 0);
        row.program = (int)child.getProperty("program", 0);
        row.favourite = (bool)child.getProperty("favorite", false);
        row.subtitle = juce::String::fromUTF8("Custom preset \xe2\x80\xa2 ") +
                       juce::File::createFileWithoutCheckingPath(row.path).getFileNameWithoutExtension();
        // The first library whose stored file path equals the preset's path gives the index; with
        // no match it stays -1.
        for (size_t i = 0; i < libraries.size(); ++i)
            if (libraries[i].storedFilePath == row.path)
            {
                row.libraryIndex = (int)i;
                break;
            }
        rows.push_back(row);
    }
    return rows;
}

// Rows are drawn without the panel's glow bar: in a row this low it would run through the subtitle; the
// accent outline and bar mark the row instead.
void drawFittedRowText(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float minimumScale)
{
    g.drawFittedText(text, area, juce::Justification::centredLeft, 1, minimumScale);
}

//==============================================================================
SearchResultListModel::SearchResultListModel(const std::vector<SearchResult>& r, std::function<void(int)> chosen,
                                             std::function<void(const juce::String&)> menu, RowPainter painter)
    : rows(r), rowChosen(std::move(chosen)), customPresetMenu(std::move(menu)), paintRow(std::move(painter))
{
}

void SearchResultListModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // rows refers to a vector the page owns, so the index is checked on every call.
    if (row >= 0 && row < (int)rows.size())
        paintRow(rows[(size_t)row], g, width, height, selected);
}

void SearchResultListModel::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    // Only a right-click style press asks for the menu; a plain row passes its empty id and the
    // callback decides what to do with it.
    if (e.mods.isPopupMenu() && row >= 0 && row < (int)rows.size())
        customPresetMenu(rows[(size_t)row].customPresetId);
}

//==============================================================================
ListKeyBrowser::~ListKeyBrowser()
{
    // Lists already deleted leave a null SafePointer and are skipped.
    for (auto& list : lists)
        if (auto* l = list.getComponent())
            l->removeKeyListener(this);
}

void ListKeyBrowser::listenTo(juce::ListBox& list)
{
    lists.emplace_back(&list);
    list.addKeyListener(this);
}

bool ListKeyBrowser::keyPressed(const juce::KeyPress& key, juce::Component* origin)
{
    // Keys from a component that is not a ListBox are not handled, so they pass on to other
    // listeners.
    auto* list = dynamic_cast<juce::ListBox*>(origin);
    return list != nullptr && handleListKey(*list, key);
}

bool ListKeyBrowser::handleListKey(juce::ListBox& list, const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    // Return is not a moving key, so it falls through to the list, whose returnKeyPressed chooses
    // the row.
    const bool moves = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey ||
                       code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey ||
                       code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey;
    if (!moves)
        return false;
    // The selection moves without loading each row on the way; Return plays the row reached.
    const juce::ScopedValueSetter<bool> browsingNow(browsing, true);
    // The selection change the list makes inside keyPressed sees isBrowsing() true; the setter
    // restores the previous value when this returns.
    return list.keyPressed(key);
}
