// The three lists of the window: building and filtering their rows, painting them, and what choosing one
// does.

#include "editor/PluginEditor.h"
#include "editor/PluginEditorShared.h"

#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace Shared = PluginEditorShared;

// Trims and lower-cases the field's text, so "  Piano " becomes "piano". The cached match texts
// are lower-case too, which makes every search case-insensitive. A blank or whitespace-only field
// gives an empty query, and an empty query matches every row.
juce::String makeSearchQuery(const juce::String& fieldText)
{
    return fieldText.trim().toLowerCase();
}

// Builds the match text again on each call, unlike the cached matchText, and is used for rows that
// have no cached text. Title and subtitle are joined with one space, so a query can run across
// both: "grand lib" matches title "Grand" with subtitle "Lib  [0:1]".
bool rowMatchesQuery(const juce::String& query, const juce::String& title, const juce::String& subtitle)
{
    if (query.isEmpty())
        return true;
    return (title + " " + subtitle).toLowerCase().contains(query);
}

namespace
{
// For library "Strings" and a preset at bank 0, program 40, this gives "Strings  [0:40]". Because
// the subtitle is part of the match text, typing a library name or "0:40" finds that library's
// presets.
juce::String librarySubtitle(const ImportedSoundFont& library, const SoundFontEngine::PresetInfo& preset)
{
    return library.displayName + "  [" + juce::String(preset.bank) + ":" + juce::String(preset.program) + "]";
}

// One custom preset as read from the tree. libraryIndex stays -1 when no snapshot library's stored
// path equals the preset's path.
struct CustomPresetRow
{
    juce::String id, name, path, subtitle;
    int bank = 0, program = 0, libraryIndex = -1;
    bool favourite = false;
};

// Gives one row per child of the tree, in tree order. A missing bank or program reads as 0, and a
// missing favourite flag reads as false.
std::vector<CustomPresetRow> readCustomPresets(const juce::ValueTree& tree,
                                               const std::vector<ImportedSoundFont>& libraries)
{
    std::vector<CustomPresetRow> rows;
    for (const auto& child : tree)
    {
        CustomPresetRow row;
        row.id = child.getProperty("id").toString();
        row.name = child.getProperty("name").toString();
        row.path = child.getProperty("path").toString();
        row.bank = (int)child.getProperty("bank", 0);
        row.program = (int)child.getProperty("program", 0);
        // The property is read under the key "favorite", with that spelling.
        row.favourite = (bool)child.getProperty("favorite", false);
        // The subtitle ends with the file name the preset points at, without folder or extension,
        // so a custom preset can also be found by its file name.
        row.subtitle = juce::String::fromUTF8("Custom preset \xe2\x80\xa2 ") +
                       juce::File::createFileWithoutCheckingPath(row.path).getFileNameWithoutExtension();
        // A custom preset's library is the first snapshot library whose stored path string equals
        // the preset's path exactly.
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

// A one-line text that shrinks to a minimum horizontal scale before it is cut.
// The favourites as (library index, bank, program) keys, read once per rebuild rather than once per preset.
std::set<std::tuple<int, int, int>> favouriteKeys(const std::vector<FavoriteInstrument>& favourites,
                                                  const std::vector<ImportedSoundFont>& libraries)
{
    // Maps each library identifier to its snapshot index. If two libraries share an identifier,
    // emplace keeps the first index. Favourites whose library is not in the snapshot produce no
    // key.
    std::map<juce::String, int> indexOf;
    for (size_t i = 0; i < libraries.size(); ++i)
        indexOf.emplace(libraries[i].identifier, (int)i);
    std::set<std::tuple<int, int, int>> keys;
    for (const auto& f : favourites)
        if (const auto found = indexOf.find(f.libraryIdentifier); found != indexOf.end())
            keys.emplace(found->second, f.bank, f.program);
    return keys;
}

// Rows are drawn without the panel's glow bar: in a row this low it would run through the subtitle; the
// accent outline and bar mark the row instead.
void drawFitted(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float minimumScale)
{
    // Draws one line, left-aligned and vertically centred, squeezing it horizontally down to
    // minimumScale (0.82 is 82% of its width) before it is cut.
    g.drawFittedText(text, area, juce::Justification::centredLeft, 1, minimumScale);
}
} // namespace

//==============================================================================
void CantrelAudioProcessorEditor::rebuildPresetTexts()
{
    // Titles, subtitles and their lower-case match text change only with the catalogue, so they are made
    // once per refresh and each key stroke only searches them.
    presetTexts.clear();
    // presetTexts runs parallel to snapshotLibraries: presetTexts[i][p] is the text of
    // snapshotLibraries[i].presets[p]. The refresh methods rely on this and bound each loop by
    // both sizes.
    presetTexts.resize(snapshotLibraries.size());
    for (size_t i = 0; i < snapshotLibraries.size(); ++i)
    {
        const auto& library = snapshotLibraries[i];
        auto& texts = presetTexts[i];
        texts.reserve(library.presets.size());
        for (const auto& preset : library.presets)
        {
            PresetRowText text;
            text.title = processorRef.getExpandedPresetDisplayName(preset);
            text.subtitle = librarySubtitle(library, preset);
            // The match text is lower-cased once here, so a key stroke costs only a contains()
            // call per preset.
            text.matchText = (text.title + " " + text.subtitle).toLowerCase();
            texts.push_back(std::move(text));
        }
    }
}

// Rows are listed as library presets in library order, then custom presets in tree order. The
// earlier choice is restored by identity, and then the row that plays, if it is shown, is selected
// over it.
void CantrelAudioProcessorEditor::refreshSearchResults()
{
    // The chosen row is followed by what it is, not by its place, which a new filter changes.
    std::optional<SearchResult> chosen;
    // The chosen row is copied out before searchResults is cleared below.
    if (selectedSearchRow >= 0 && selectedSearchRow < (int)searchResults.size())
        chosen = searchResults[(size_t)selectedSearchRow];
    selectedSearchRow = -1;
    searchResults.clear();
    const auto query = makeSearchQuery(searchField.getText());

    // The favourites set is built once per refresh, so each preset test is a set lookup.
    const auto favourites = favouriteKeys(processorRef.getFavoriteInstruments(), snapshotLibraries);
    // Both loops are bounded by the snapshot and by presetTexts. A presetTexts that does not yet
    // match the snapshot therefore never indexes past its end.
    for (size_t i = 0; i < snapshotLibraries.size() && i < presetTexts.size(); ++i)
    {
        const auto& library = snapshotLibraries[i];
        for (size_t p = 0; p < library.presets.size() && p < presetTexts[i].size(); ++p)
        {
            const auto& preset = library.presets[p];
            const auto& text = presetTexts[i][p];
            if (query.isNotEmpty() && !text.matchText.contains(query))
                continue;
            const bool favourite = favourites.count({(int)i, preset.bank, preset.program}) > 0;
            // libraryFilter 1 keeps only favourite library presets.
            if (libraryFilter == 1 && !favourite)
                continue;
            // An empty customPresetId marks a library preset row.
            searchResults.push_back(
                {(int)i, preset.bank, preset.program, favourite, text.title, text.subtitle, {}});
        }
    }

    // Custom preset names are not cached, so they are matched through rowMatchesQuery.
    for (const auto& custom : readCustomPresets(processorRef.getCustomSoundPresets(), snapshotLibraries))
    {
        if (!rowMatchesQuery(query, custom.name, custom.subtitle))
            continue;
        // Under filter 0 every matching custom preset is listed; under any other filter value only
        // favourite custom presets are listed.
        if (libraryFilter == 0 || custom.favourite)
            searchResults.push_back({custom.libraryIndex, custom.bank, custom.program, custom.favourite,
                                     custom.name, custom.subtitle, custom.id});
    }

    // Library index, bank, program and custom id must all agree. If the chosen row is filtered
    // out, selectedSearchRow stays -1.
    if (chosen.has_value())
        for (size_t r = 0; r < searchResults.size(); ++r)
        {
            const auto& row = searchResults[r];
            if (row.libraryIndex == chosen->libraryIndex && row.bank == chosen->bank &&
                row.program == chosen->program && row.customPresetId == chosen->customPresetId)
            {
                selectedSearchRow = (int)r;
                break;
            }
        }

    // While this flag is set, the selectRow and deselectAllRows calls below reach searchRowChosen
    // and return at once, so refreshing never loads a sound.
    updatingSearchList = true;
    searchResultList.updateContent();
    const auto active = activeCustomPresetId();
    int liveRow = -1;
    // The live row has the active custom id (empty for a library preset), the playing library
    // index, bank and program.
    if (snapshotHasLoadedInstrument)
        for (size_t r = 0; r < searchResults.size(); ++r)
        {
            const auto& row = searchResults[r];
            if (row.customPresetId == active && row.libraryIndex == snapshotSelectedLibraryIndex &&
                row.bank == snapshotBank && row.program == snapshotProgram)
            {
                liveRow = (int)r;
                break;
            }
        }
    // When no row plays, the list shows no selection, but selectedSearchRow keeps the row restored
    // above, so the favourite button still acts on it.
    if (liveRow >= 0)
    {
        searchResultList.selectRow(liveRow, true, true);
        selectedSearchRow = liveRow;
    }
    else
        searchResultList.deselectAllRows();
    searchResultList.repaint();
    updatingSearchList = false;

    // With 1 included, 3 imported and 12 results, this reads "1 included, 3 imported files, 12
    // matching instruments"; with 2 included, it reads "2 included libraries".
    const int included = snapshotIncludedCount, imported = snapshotImportedCount;
    searchSummaryLabel.setText(juce::String(included) + " included" + (included == 1 ? "" : " libraries") +
                                   ", " + juce::String(imported) + " imported" +
                                   (imported == 1 ? " file" : " files") + ", " +
                                   juce::String((int)searchResults.size()) + " matching instruments",
                               juce::dontSendNotification);

    refreshSearchFavouriteButton();
    repaint();
}

// The label follows the isFavourite flag captured when the rows were built, so it changes only
// after the results are refreshed.
void CantrelAudioProcessorEditor::refreshSearchFavouriteButton()
{
    if (selectedSearchRow >= 0 && selectedSearchRow < (int)searchResults.size())
    {
        addToFavouritesButton.setEnabled(true);
        addToFavouritesButton.setButtonText(
            searchResults[(size_t)selectedSearchRow].isFavourite ? "Remove Favourite" : "Add To Favourites");
    }
    else
    {
        addToFavouritesButton.setEnabled(false);
        addToFavouritesButton.setButtonText("Add To Favourites");
    }
}

// presetListMode 1 lists favourite presets of every library from the cached texts. Any other mode
// lists bankPresets of the selected library, with a "Program N" subtitle. Custom presets are
// appended in both modes, and the selection is only ever the live row.
void CantrelAudioProcessorEditor::refreshMainPresetResults()
{
    mainPresetResults.clear();
    selectedMainPresetRow = -1;
    const auto query = makeSearchQuery(playPage.presetSearchField.getText());
    const bool favouritesMode = presetListMode == 1;

    if (favouritesMode)
    {
        const auto favourites = favouriteKeys(processorRef.getFavoriteInstruments(), snapshotLibraries);
        for (size_t i = 0; i < snapshotLibraries.size() && i < presetTexts.size(); ++i)
            for (size_t p = 0; p < snapshotLibraries[i].presets.size() && p < presetTexts[i].size(); ++p)
            {
                const auto& preset = snapshotLibraries[i].presets[p];
                const auto& text = presetTexts[i][p];
                if (favourites.count({(int)i, preset.bank, preset.program}) == 0)
                    continue;
                // In favourites mode the subtitle is the cached one, with the library name and
                // bank:program.
                if (query.isEmpty() || text.matchText.contains(query))
                    mainPresetResults.push_back(
                        {(int)i, preset.bank, preset.program, true, text.title, text.subtitle, {}});
            }
    }
    else
    {
        // Nothing is chosen or loaded, so the list stays empty (cleared above) and the captions
        // are reset. The early return also skips the custom presets.
        if (snapshotSelectedLibraryIndex < 0 || !snapshotHasLoadedInstrument)
        {
            updatingPresetList = true;
            playPage.presetList.updateContent();
            playPage.presetList.deselectAllRows();
            updatingPresetList = false;
            playPage.presetSearchField.setTextToShowWhenEmpty("Search presets in this bank",
                                                              juce::Colours::grey);
            playPage.findPresetCaption.setText("Find Preset", juce::dontSendNotification);
            playPage.bankPresetsCaption.setText("Bank Presets", juce::dontSendNotification);
            playPage.addFavouriteButton.setEnabled(false);
            playPage.addFavouriteButton.setButtonText("Add Favourite");
            repaint();
            return;
        }
        // Without a valid library index, isFavoriteInstrument is not asked and every bank row
        // shows as not favourite.
        const bool validIndex = isValidLibraryIndex(snapshotSelectedLibraryIndex);
        for (const auto& preset : bankPresets)
        {
            // Bank titles are not cached in presetTexts, so each one is expanded again on every
            // refresh.
            const auto title = processorRef.getExpandedPresetDisplayName(preset);
            const auto subtitle = "Program " + juce::String(preset.program);
            if (!rowMatchesQuery(query, title, subtitle))
                continue;
            const bool favourite =
                validIndex &&
                processorRef.isFavoriteInstrument(snapshotSelectedLibraryIndex, preset.bank, preset.program);
            mainPresetResults.push_back(
                {snapshotSelectedLibraryIndex, preset.bank, preset.program, favourite, title, subtitle, {}});
        }
    }

    for (const auto& custom : readCustomPresets(processorRef.getCustomSoundPresets(), snapshotLibraries))
    {
        if (!rowMatchesQuery(query, custom.name, custom.subtitle))
            continue;
        // In bank mode a custom preset shows only if it points at the selected library and the
        // bank that plays. In favourites mode any favourite custom preset shows, even one with
        // library index -1.
        const bool include = favouritesMode ? custom.favourite
                                            : custom.libraryIndex == snapshotSelectedLibraryIndex &&
                                                  custom.bank == snapshotBank;
        if (include)
            mainPresetResults.push_back({custom.libraryIndex, custom.bank, custom.program, custom.favourite,
                                         custom.name, custom.subtitle, custom.id});
    }

    // This guard makes the selection changes below reach mainPresetRowChosen and return there
    // without loading anything.
    updatingPresetList = true;
    playPage.presetList.updateContent();
    const auto active = activeCustomPresetId();
    // Unlike the search list, a row with library index -1 can be live when its custom id, bank and
    // program match.
    if (snapshotHasLoadedInstrument)
        for (size_t r = 0; r < mainPresetResults.size(); ++r)
        {
            const auto& row = mainPresetResults[r];
            if (row.customPresetId == active &&
                (row.libraryIndex < 0 || row.libraryIndex == snapshotSelectedLibraryIndex) &&
                row.bank == snapshotBank && row.program == snapshotProgram)
            {
                selectedMainPresetRow = (int)r;
                break;
            }
        }
    if (selectedMainPresetRow >= 0)
        playPage.presetList.selectRow(selectedMainPresetRow, true, true);
    else
        playPage.presetList.deselectAllRows();
    playPage.presetList.repaint();
    updatingPresetList = false;

    // With 7 rows the caption reads "Favourites  (7)" or "Bank Presets  (7)". Bank mode drops the
    // count when bankNumbers is empty.
    const auto count = juce::String((int)mainPresetResults.size());
    if (favouritesMode)
    {
        playPage.presetSearchField.setTextToShowWhenEmpty("Search favourite instruments",
                                                          juce::Colours::grey);
        playPage.findPresetCaption.setText("Find Favourite", juce::dontSendNotification);
        playPage.bankPresetsCaption.setText("Favourites  (" + count + ")", juce::dontSendNotification);
    }
    else
    {
        playPage.presetSearchField.setTextToShowWhenEmpty("Search presets in this bank", juce::Colours::grey);
        playPage.findPresetCaption.setText("Find Preset", juce::dontSendNotification);
        playPage.bankPresetsCaption.setText(bankNumbers.empty() ? juce::String("Bank Presets")
                                                                : "Bank Presets  (" + count + ")",
                                            juce::dontSendNotification);
    }

    refreshMainFavouriteButton();
    repaint();
}

// The button is enabled for custom preset rows and for rows with a library index. This matches
// toggleMainPresetRowFavourite, which ignores a library row with index -1.
void CantrelAudioProcessorEditor::refreshMainFavouriteButton()
{
    if (selectedMainPresetRow >= 0 && selectedMainPresetRow < (int)mainPresetResults.size())
    {
        const auto& row = mainPresetResults[(size_t)selectedMainPresetRow];
        playPage.addFavouriteButton.setEnabled(row.customPresetId.isNotEmpty() || row.libraryIndex >= 0);
        playPage.addFavouriteButton.setButtonText(row.isFavourite ? "Remove Favourite" : "Add Favourite");
    }
    else
    {
        playPage.addFavouriteButton.setEnabled(false);
        playPage.addFavouriteButton.setButtonText("Add Favourite");
    }
}

//==============================================================================
void CantrelAudioProcessorEditor::toggleSearchRowFavourite()
{
    // The row is copied, so its values stay usable whatever the processor call does to
    // searchResults.
    if (selectedSearchRow < 0 || selectedSearchRow >= (int)searchResults.size())
        return;
    const auto row = searchResults[(size_t)selectedSearchRow];
    if (row.customPresetId.isNotEmpty())
        processorRef.toggleCustomSoundPresetFavorite(row.customPresetId);
    else
        processorRef.toggleFavoriteInstrument(row.libraryIndex, row.bank, row.program);
}

// Custom rows toggle their own favourite flag. Library rows toggle only when they have a library,
// as the enabled button implies.
void CantrelAudioProcessorEditor::toggleMainPresetRowFavourite()
{
    if (selectedMainPresetRow < 0 || selectedMainPresetRow >= (int)mainPresetResults.size())
        return;
    const auto row = mainPresetResults[(size_t)selectedMainPresetRow];
    if (row.customPresetId.isNotEmpty())
        processorRef.toggleCustomSoundPresetFavorite(row.customPresetId);
    else if (row.libraryIndex >= 0)
        processorRef.toggleFavoriteInstrument(row.libraryIndex, row.bank, row.program);
}

// updatingLibraryList stops the list's own refresh from coming back through here, and a
// deselection (-1) is ignored.
void CantrelAudioProcessorEditor::libraryRowChosen(int row)
{
    // Choosing only selects (to rename, remove or set as default); what plays stays as it is.
    if (updatingLibraryList || row < 0)
        return;
    refreshFromProcessor();
}

// Reached by double-click, Return and loadChosenLibrary. The row is checked against the
// processor's count, then selected, then loaded, in that order.
void CantrelAudioProcessorEditor::libraryRowLoaded(int row)
{
    if (row < 0 || row >= processorRef.getImportedLibraryCount())
        return;
    setProcessorSelectedLibrary(row);
    processorRef.loadImportedLibrary(row);
}

// Uses the same test that refreshMainPresetResults uses to pick the live row, so the painted LIVE
// mark and the selection agree.
bool CantrelAudioProcessorEditor::isLiveMainPresetRow(int row) const
{
    if (row < 0 || row >= (int)mainPresetResults.size())
        return false;
    const auto& result = mainPresetResults[(size_t)row];
    // A preset of another library with the same bank and program is not the one playing.
    return result.customPresetId == activeCustomPresetId() && snapshotHasLoadedInstrument &&
           result.bank == snapshotBank && result.program == snapshotProgram &&
           (result.libraryIndex < 0 || result.libraryIndex == snapshotSelectedLibraryIndex);
}

// No selection (-1) or an invalid row gives -1, which libraryRowLoaded then ignores.
int CantrelAudioProcessorEditor::getChosenLibraryIndex() const
{
    const int row = libraryList.getSelectedRow();
    return isValidLibraryIndex(row) ? row : -1;
}

void CantrelAudioProcessorEditor::loadChosenLibrary()
{
    libraryRowLoaded(getChosenLibraryIndex());
}

// Rows picked while updatingSearchList is set are ignored. While browsingListByKeys is set, a new
// selection only moves the choice and the favourite button, and nothing loads.
void CantrelAudioProcessorEditor::searchRowChosen(int row)
{
    if (updatingSearchList || row < 0 || row >= (int)searchResults.size())
        return;
    selectedSearchRow = row;
    if (browsingListByKeys)
    {
        refreshSearchFavouriteButton();
        return;
    }
    const auto result = searchResults[(size_t)row];
    if (result.customPresetId.isNotEmpty())
    {
        // A custom preset carries its own library, bank and program, so only its id is passed.
        processorRef.loadCustomSoundPreset(result.customPresetId);
        return;
    }
    if (result.libraryIndex == -1)
        setProcessorSelectedLibrary(-1);
    else if (result.libraryIndex >= 0 &&
             result.libraryIndex < processorRef.getImportedLibraryCount())
        setProcessorSelectedLibrary(result.libraryIndex);
    processorRef.loadImportedPreset(result.libraryIndex, result.bank, result.program);
}

// Follows the same guards as searchRowChosen. A row of the selected library in bank mode only
// switches the preset. Otherwise the library is selected first and the preset loaded: a favourite
// from library 2 while library 0 plays gives selectImportedLibrary(2), then loadImportedPreset(2,
// bank, program).
void CantrelAudioProcessorEditor::mainPresetRowChosen(int row)
{
    if (updatingPresetList || row < 0 || row >= (int)mainPresetResults.size())
        return;
    selectedMainPresetRow = row;
    if (browsingListByKeys)
    {
        refreshMainFavouriteButton();
        return;
    }
    const auto result = mainPresetResults[(size_t)row];
    if (result.customPresetId.isNotEmpty())
        processorRef.loadCustomSoundPreset(result.customPresetId);
    else if (result.libraryIndex < 0 ||
             (result.libraryIndex == snapshotSelectedLibraryIndex && presetListMode == 0))
        processorRef.selectPreset(result.bank, result.program);
    else
    {
        processorRef.selectImportedLibrary(result.libraryIndex);
        processorRef.loadImportedPreset(result.libraryIndex, result.bank, result.program);
    }
}

//==============================================================================
int LibraryListModel::getNumRows()
{
    // Reads the snapshot, not the processor, so rows, count and painting agree until the next
    // refresh.
    return (int)editor.snapshotLibraries.size();
}

// The card is inset 4 px at each side and 3 px at top and bottom. A selected row gets the accent
// fill and border.
void LibraryListModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int)editor.snapshotLibraries.size())
        return;
    const auto& library = editor.snapshotLibraries[(size_t)row];
    Shared::drawPanel(g, {4.0f, 3.0f, (float)width - 8.0f, (float)height - 6.0f}, 8.0f,
                      selected ? Shared::cardAccentColour() : Shared::cardColour(),
                      selected ? Shared::accentBorderColour() : Shared::outlineColour(), false);

    g.setColour(Shared::textColour());
    g.setFont(Shared::uiFont(15.5f, juce::Font::bold));
    // The name sits in a 22 px box 14 px in from each side and may shrink to 86% before it is cut.
    drawFitted(g, library.displayName, {14, 8, width - 28, 22}, 0.86f);

    // The subtitle is the library kind, a separator and the preset count, in the singular only for
    // exactly one. Default is added when the identifier is non-empty and equals
    // defaultLibraryIdentifier.
    auto subtitle = juce::String(library.isIncludedContent ? "Included library" : "Imported file") +
                    juce::String::fromUTF8("  \xe2\x80\xa2  ") + juce::String((int)library.presets.size()) +
                    (library.presets.size() == 1 ? " instrument" : " instruments");
    if (library.identifier.isNotEmpty() && library.identifier == editor.defaultLibraryIdentifier)
        subtitle << juce::String::fromUTF8("  \xe2\x80\xa2  Default");
    g.setColour(selected ? Shared::accentColour().withAlpha(0.82f) : Shared::mutedTextColour());
    g.setFont(Shared::uiFont(12.5f));
    g.drawText(subtitle, juce::Rectangle<int>(14, 31, width - 28, height - 33),
               juce::Justification::centredLeft, true);
}

// Selecting only chooses the library; a double-click or Return loads it.
void LibraryListModel::selectedRowsChanged(int lastRowSelected)
{
    editor.libraryRowChosen(lastRowSelected);
}

void LibraryListModel::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    editor.libraryRowLoaded(row);
}

void LibraryListModel::returnKeyPressed(int lastRowSelected)
{
    editor.libraryRowLoaded(lastRowSelected);
}

int SearchListModel::getNumRows()
{
    return (int)editor.searchResults.size();
}

void SearchListModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int)editor.searchResults.size())
        return;
    const auto& result = editor.searchResults[(size_t)row];
    // A row is active only when its library index equals the playing one exactly, along with
    // custom id, bank and program.
    const bool active = result.customPresetId == editor.activeCustomPresetId() &&
                        editor.snapshotHasLoadedInstrument &&
                        result.libraryIndex == editor.snapshotSelectedLibraryIndex &&
                        result.bank == editor.snapshotBank && result.program == editor.snapshotProgram;
    Shared::drawPanel(g, {4.0f, 3.0f, (float)width - 8.0f, (float)height - 6.0f}, 8.0f,
                      selected ? Shared::cardAccentColour() : Shared::cardColour(),
                      active ? Shared::accentBorderColour() : Shared::outlineColour(), false);
    if (active)
    {
        g.setColour(Shared::accentColour());
        g.fillRoundedRectangle(8.0f, 6.0f, 3.0f, (float)height - 12.0f, 1.5f);
    }
    // The active row keeps 94 px at the right for LIVE, other rows keep 24. At width 300 an active
    // row's text gets 300 - 94 - 18 = 188 px, never less than 80.
    const int reserve = active ? 94 : 24;
    const int textWidth = juce::jmax(80, width - reserve - 18);

    g.setColour(Shared::textColour());
    g.setFont(Shared::uiFont(15.0f, juce::Font::bold));
    // Favourites are marked by a "FAV  " prefix on the title.
    drawFitted(g, (result.isFavourite ? "FAV  " : "") + result.title, {18, 7, textWidth, 20}, 0.82f);

    g.setColour(active ? Shared::accentColour().withAlpha(0.82f) : Shared::mutedTextColour());
    g.setFont(Shared::uiFont(12.5f));
    drawFitted(g, result.subtitle, {18, 28, textWidth, height - 30}, 0.84f);

    if (active)
    {
        g.setColour(Shared::accentColour());
        g.setFont(Shared::uiFont(11.5f, juce::Font::bold));
        g.drawText("LIVE", juce::Rectangle<int>(width - 80, 8, 66, 20), juce::Justification::centred,
                   false);
    }
}

void SearchListModel::selectedRowsChanged(int lastRowSelected)
{
    editor.searchRowChosen(lastRowSelected);
}

void SearchListModel::returnKeyPressed(int lastRowSelected)
{
    editor.searchRowChosen(lastRowSelected);
}

// Only a popup-menu click opens the menu. It gets the row's custom id, which is empty for library
// rows.
void SearchListModel::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() && row >= 0 && row < (int)editor.searchResults.size())
        editor.showCustomPresetMenu(editor.searchResults[(size_t)row].customPresetId);
}

int MainPresetListModel::getNumRows()
{
    return (int)editor.mainPresetResults.size();
}

void MainPresetListModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int)editor.mainPresetResults.size())
        return;
    const auto& result = editor.mainPresetResults[(size_t)row];
    const bool live = editor.isLiveMainPresetRow(row);
    Shared::drawPanel(g, {3.0f, 2.0f, (float)width - 6.0f, (float)height - 4.0f}, 6.0f,
                      selected ? Shared::cardAccentColour() : Shared::cardColour(),
                      live ? Shared::accentBorderColour() : Shared::outlineColour(), false);
    if (live)
    {
        g.setColour(Shared::accentColour());
        g.fillRoundedRectangle(7.0f, 8.0f, 2.5f, (float)height - 16.0f, 1.0f);
    }
    // Live and favourite rows reserve 108 px, live rows 70, favourite rows 58, and others 20. At
    // width 260 a live favourite's text gets 260 - 108 - 18 = 134 px, never less than 84.
    const int reserve = live && result.isFavourite ? 108 : live ? 70 : result.isFavourite ? 58 : 20;
    const int textWidth = juce::jmax(84, width - reserve - 18);

    g.setColour(Shared::textColour());
    g.setFont(Shared::uiFont(13.5f, juce::Font::bold));
    drawFitted(g, result.title, {18, 4, textWidth, 17}, 0.8f);

    g.setColour(live ? Shared::accentColour().withAlpha(0.8f) : Shared::mutedTextColour());
    g.setFont(Shared::uiFont(11.5f));
    drawFitted(g, result.subtitle, {18, 20, textWidth, height - 22}, 0.84f);

    if (result.isFavourite)
    {
        g.setColour(Shared::accentColour().withAlpha(0.85f));
        g.setFont(Shared::panelLabelFont(10.5f));
        // Beside LIVE when both show; alone, inside the title's reserve so that a long title cannot run under
        // it.
        const int x = live ? width - 108 : width - 50;
        // The 18 px tag is centred vertically: at height 40 it starts at y 11.
        g.drawText("FAV", juce::Rectangle<int>(x, (height - 18) / 2, 30, 18), juce::Justification::centred, false);
    }
    if (live)
    {
        g.setColour(Shared::accentColour());
        g.setFont(Shared::panelLabelFont(11.0f));
        g.drawText("LIVE", juce::Rectangle<int>(width - 70, (height - 18) / 2, 44, 18), juce::Justification::centred,
                   false);
    }
}

// A selection here loads through mainPresetRowChosen, unless a refresh or key browsing is under
// way.
void MainPresetListModel::selectedRowsChanged(int lastRowSelected)
{
    editor.mainPresetRowChosen(lastRowSelected);
}

void MainPresetListModel::returnKeyPressed(int lastRowSelected)
{
    editor.mainPresetRowChosen(lastRowSelected);
}

// As in the search list, a popup-menu click passes the row's custom id, which is empty for library
// rows.
void MainPresetListModel::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() && row >= 0 && row < (int)editor.mainPresetResults.size())
        editor.showCustomPresetMenu(editor.mainPresetResults[(size_t)row].customPresetId);
}
