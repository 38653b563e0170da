/*
 * Shows the imported libraries and a search over all their instruments. It reads everything from
 * the `CatalogueView` and hands every action to the processor: load, rename, remove, set as
 * default, load a preset and toggle a favourite. `refresh` picks the library row and rebuilds
 * `searchResults`. `searchResults` is also given to the search list's model, whose row choices
 * come back through `searchRowChosen`. `libraryRowChosen` and `libraryRowLoaded` serve the library
 * list through `LibraryListModel`. The flags `updatingLibraryList` and `updatingSearchList` are
 * set while the page itself changes a list's selection, so the resulting callbacks load nothing.
 */
#include "editor/LibraryPage.h"

#include "editor/PluginEditorShared.h"
#include "library/LibraryMerge.h"

#include <optional>

namespace Shared = PluginEditorShared;

// Lets `libraryList` read the catalogue. Its row count is the catalogue's library count. A single
// selection only chooses a row, while a double-click or Return loads it.
class LibraryPage::LibraryListModel : public juce::ListBoxModel
{
  public:
    explicit LibraryListModel(LibraryPage& p) : page(p) {}
    int getNumRows() override { return (int)page.catalogue.libraries.size(); }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override { page.libraryRowChosen(lastRowSelected); }
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override { page.libraryRowLoaded(row); }
    void returnKeyPressed(int lastRowSelected) override { page.libraryRowLoaded(lastRowSelected); }

  private:
    LibraryPage& page;
};

// Every child is added hidden with `addChildComponent`, so nothing shows until `setShown(true)`.
LibraryPage::LibraryPage(CantrelAudioProcessor& p, const CatalogueView& c) : processorRef(p), catalogue(c)
{
    // The page itself lets clicks through to the header it lies over.
    setInterceptsMouseClicks(false, true);

    Shared::setUpAccentCaption(searchCaption, "Search Instruments");
    Shared::setUpAccentCaption(importedFilesCaption, "Imported Files");
    Shared::setUpAccentCaption(renameCaption, "Rename Selected Library");
    Shared::setUpAccentCaption(resultsCaption, "Instrument Results");
    searchSummaryLabel.setJustificationType(juce::Justification::centredLeft);
    searchSummaryLabel.setColour(juce::Label::textColourId, Shared::mutedTextColour());

    Shared::styleTextField(searchField, 16.0f,
                           "Search all imported instruments by preset, bank, program, or library name");
    searchField.onTextChange = [this] { refreshSearchResults(); };
    Shared::styleTextField(renameField, 15.0f, "New library name");
    renameField.onReturnKey = [this] { renameSelectedLibrary(); };

    libraryList.setName("Imported files");
    searchResultList.setName("Library instruments");

    Shared::styleButton(renameButton, "Rename", "secondary");
    Shared::styleButton(removeButton, "Remove Selected", "danger");
    Shared::styleButton(setDefaultButton, "Set as Default", "secondary");
    setDefaultButton.setTooltip("Load this library in every new Sondrel instance");
    Shared::colourSecondary(renameButton);
    Shared::colourSecondary(setDefaultButton);
    removeButton.setColour(juce::TextButton::buttonColourId, Shared::removeButtonColour());
    removeButton.setColour(juce::TextButton::textColourOffId, Shared::textColour());
    renameButton.onClick = [this] { renameSelectedLibrary(); };
    removeButton.onClick = [this] { removeChosenLibrary(); };
    Shared::styleButton(loadLibraryButton, "Load Selected Library", "secondary");
    loadLibraryButton.setTooltip("Play the library chosen above (or double-click it)");
    Shared::colourSecondary(loadLibraryButton);
    loadLibraryButton.onClick = [this] { loadChosenLibrary(); };
    setDefaultButton.onClick = [this] { toggleDefaultLibrary(); };

    // The filter is 0 for All and 1 for Favourites. After rebuilding the results it re-applies the
    // current visibility so `setShown` recolours the two segments.
    Shared::setUpSegmentPair(allFilterButton, favouritesFilterButton, "All", "Favourites",
                             [this](int filter)
                             {
                                 libraryFilter = filter;
                                 refreshSearchResults();
                                 setShown(isVisible());
                                 repaint();
                             });

    Shared::styleButton(addToFavouritesButton, "Add To Favourites", "primary");
    addToFavouritesButton.setColour(juce::TextButton::buttonColourId, Shared::accentDarkColour());
    addToFavouritesButton.setColour(juce::TextButton::textColourOffId, Shared::accentColour());
    // Acts on whichever row `selectedSearchRow` holds at the moment of the click.
    addToFavouritesButton.onClick = [this] { toggleRowFavourite(processorRef, searchResults, selectedSearchRow); };

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &searchCaption, &searchField, &searchSummaryLabel, &importedFilesCaption, &libraryList,
             &renameCaption, &renameField, &renameButton, &removeButton, &setDefaultButton, &resultsCaption,
             &allFilterButton, &favouritesFilterButton, &searchResultList, &addToFavouritesButton,
             &loadLibraryButton})
        addChildComponent(c);
    for (auto* label : {&searchCaption, &searchSummaryLabel, &importedFilesCaption, &renameCaption, &resultsCaption})
        label->setInterceptsMouseClicks(false, false);

    libraryListModel = std::make_unique<LibraryListModel>(*this);
    // Row choices go to `searchRowChosen`. The custom preset menu is forwarded only when
    // `onCustomPresetMenu` is set, and painting goes to `paintSearchRow`.
    searchListModel = std::make_unique<SearchResultListModel>(
        searchResults, [this](int row) { searchRowChosen(row); },
        [this](const juce::String& id)
        {
            if (onCustomPresetMenu != nullptr)
                onCustomPresetMenu(id);
        },
        [this](const SearchResult& result, juce::Graphics& g, int width, int height, bool selected)
        { paintSearchRow(result, g, width, height, selected); });
    libraryList.setModel(libraryListModel.get());
    libraryList.setRowHeight(58);
    searchResultList.setModel(searchListModel.get());
    searchResultList.setRowHeight(54);
    Shared::styleList(libraryList);
    Shared::styleList(searchResultList);
    // While `listKeys` reports browsing, choosing a search row moves only the selection and loads
    // nothing (see `searchRowChosen`).
    listKeys.listenTo(libraryList);
    listKeys.listenTo(searchResultList);
}

LibraryPage::~LibraryPage()
{
    // Detaches the models so neither list box keeps a pointer to a model, whatever order the
    // members are destroyed in.
    libraryList.setModel(nullptr);
    searchResultList.setModel(nullptr);
}

void LibraryPage::setShown(bool shown)
{
    // The page and each child are shown or hidden together, because the children were added
    // hidden.
    setVisible(shown);
    for (auto* c : getChildren())
        c->setVisible(shown);
    // The filter's segments follow the theme.
    Shared::colourSegment(allFilterButton, libraryFilter == 0);
    Shared::colourSegment(favouritesFilterButton, libraryFilter == 1);
}

void LibraryPage::resized()
{
    // Fixed positions inside the cards drawn by `paint`. For example, the library list at x 42,
    // width 311, ends 18 pixels inside the left card, which spans 24 to 371.
    searchCaption.setBounds(40, 156, 860, 18);
    searchField.setBounds(40, 182, 860, 26);
    searchSummaryLabel.setBounds(40, 208, 860, 20);
    importedFilesCaption.setBounds(42, 268, 311, 22);
    libraryList.setBounds(42, 298, 311, 174);
    loadLibraryButton.setBounds(42, 478, 311, 28);
    renameCaption.setBounds(42, 514, 311, 18);
    renameField.setBounds(42, 538, 207, 30);
    renameButton.setBounds(257, 540, 96, 26);
    removeButton.setBounds(42, 580, 152, 30);
    setDefaultButton.setBounds(202, 580, 151, 30);
    resultsCaption.setBounds(403, 270, 170, 34);
    allFilterButton.setBounds(704, 272, 74, 30);
    favouritesFilterButton.setBounds(778, 272, 120, 30);
    searchResultList.setBounds(403, 312, 495, 250);
    addToFavouritesButton.setBounds(403, 572, 495, 38);
}

void LibraryPage::paint(juce::Graphics& g)
{
    const auto outline = Shared::outlineColour();
    // The three cards are the search strip across the top, the imported files on the left and the
    // results on the right.
    for (const juce::Rectangle<float> card : {juce::Rectangle<float>{24.0f, 144.0f, 892.0f, 96.0f},
                                              juce::Rectangle<float>{24.0f, 254.0f, 347.0f, 372.0f},
                                              juce::Rectangle<float>{385.0f, 254.0f, 531.0f, 372.0f}})
        Shared::drawPanel(g, card, 12.0f, Shared::cardColour(), outline, false);

    g.setColour(Shared::mutedTextColour());
    g.setFont(Shared::uiFont(14.0f));
    // Empty-state text is drawn where an empty list lies; the results message depends on the
    // filter.
    if (catalogue.libraries.empty())
        g.drawFittedText("No imported files yet.\nUse Import SF2/SFZ or drag files here.",
                         libraryList.getBounds().reduced(16), juce::Justification::centred, 2);
    if (searchResults.empty())
        g.drawFittedText(libraryFilter == 1 ? "No favourite instruments match this search."
                                            : "No instruments match this search.",
                         searchResultList.getBounds().reduced(16), juce::Justification::centred, 2);
}

std::vector<juce::Component*> LibraryPage::getFocusOrder()
{
    // The order keyboard focus moves through the page.
    return {&searchField,    &libraryList,     &loadLibraryButton,      &renameField,
            &renameButton,   &removeButton,    &setDefaultButton,       &allFilterButton,
            &favouritesFilterButton, &searchResultList, &addToFavouritesButton};
}

//==============================================================================
void LibraryPage::refresh()
{
    // The user's selected row survives a refresh unless the processor's library changed since the
    // last refresh or the row is no longer valid. Say row 3 is chosen while the processor plays 1:
    // row 3 stays. If the processor moves to 2, the row jumps to 2.
    int chosen = libraryList.getSelectedRow();
    if (catalogue.selectedLibraryIndex != previousProcessorLibraryIndex || !catalogue.isValidLibraryIndex(chosen))
        chosen = catalogue.selectedLibraryIndex;
    // An import that found its file already in the library chooses that entry.
    if (const auto shown = processorRef.takeEntryToShow(); shown.isNotEmpty())
        for (size_t i = 0; i < catalogue.libraries.size(); ++i)
            if (catalogue.libraries[i].identifier == shown)
                chosen = (int)i;
    // Remembered for the comparison in the next `refresh`.
    previousProcessorLibraryIndex = catalogue.selectedLibraryIndex;
    showChosenLibrary(chosen);
    refreshSearchResults();
}

void LibraryPage::showChosenLibrary(int chosen)
{
    // Null for any out-of-range index, such as -1 from an empty selection.
    const ImportedSoundFont* chosenLibrary =
        catalogue.isValidLibraryIndex(chosen) ? &catalogue.libraries[(size_t)chosen] : nullptr;

    removeButton.setEnabled(chosenLibrary != nullptr);
    loadLibraryButton.setEnabled(chosenLibrary != nullptr);
    // Included content cannot be renamed, so the button stays off for it.
    renameButton.setEnabled(chosenLibrary != nullptr && !chosenLibrary->isIncludedContent);
    setDefaultButton.setEnabled(chosenLibrary != nullptr);
    setDefaultButton.setButtonText(chosenLibrary != nullptr &&
                                           chosenLibrary->identifier == catalogue.defaultLibraryIdentifier
                                       ? "Clear Default"
                                       : "Set as Default");

    // `selectRow` can report a selection change; the flag makes `libraryRowChosen` ignore it while
    // this runs.
    updatingLibraryList = true;
    libraryList.updateContent();
    if (chosenLibrary != nullptr)
        libraryList.selectRow(chosen, true, true);
    else
        libraryList.deselectAllRows();
    libraryList.repaint();
    updatingLibraryList = false;

    // Text the user typed over the chosen library's name survives refreshes until another is chosen.
    const auto name = chosenLibrary != nullptr ? chosenLibrary->displayName : juce::String();
    const auto key = chosenLibrary != nullptr ? libraryEntryKey(*chosenLibrary) : juce::String();
    const auto typed = renameField.getText();
    // Typed text is kept only if it is for the same library, differs from what the field was last
    // set to, and is not just the name with spaces. With name "Piano" and typed "Grand", a refresh
    // keeps "Grand"; choosing another library replaces it.
    const bool userIsTyping = key == renameFieldLibraryKey && typed != renameFieldShownText && typed.trim() != name;
    if (!userIsTyping)
    {
        // Sets the text only when it differs, and without a change notification.
        if (typed != name)
            renameField.setText(name, false);
        renameFieldShownText = name;
        renameFieldLibraryKey = key;
    }
}

bool LibraryPage::isPlaying(const SearchResult& row) const
{
    return catalogue.isPlaying(row, processorRef.getActiveCustomSoundPreset(), false);
}

void LibraryPage::refreshSearchResults()
{
    // The chosen row is followed by what it is, not by its place, which a new filter changes.
    std::optional<SearchResult> chosen;
    if (selectedSearchRow >= 0 && selectedSearchRow < (int)searchResults.size())
        chosen = searchResults[(size_t)selectedSearchRow];
    selectedSearchRow = -1;
    searchResults.clear();
    const auto query = makeSearchQuery(searchField.getText());

    const auto& libraries = catalogue.libraries;
    const auto& texts = catalogue.presetTexts;
    const auto favourites = catalogue.favouriteKeys(processorRef);
    // Both loops stop at the shorter of the library and text lists, so lists of unequal length
    // never index past either.
    for (size_t i = 0; i < libraries.size() && i < texts.size(); ++i)
    {
        const auto& library = libraries[i];
        for (size_t p = 0; p < library.presets.size() && p < texts[i].size(); ++p)
        {
            const auto& preset = library.presets[p];
            const auto& text = texts[i][p];
            // An empty query matches every instrument.
            if (query.isNotEmpty() && !text.matchText.contains(query))
                continue;
            // Favourites are keyed by library index, bank and program.
            const bool favourite = favourites.count({(int)i, preset.bank, preset.program}) > 0;
            if (libraryFilter == 1 && !favourite)
                continue;
            // Built-in instruments carry an empty custom preset id.
            searchResults.push_back({(int)i, preset.bank, preset.program, favourite, text.title, text.subtitle, {}});
        }
    }

    // Custom presets come after every library instrument and pass the same query. Under filter 0
    // all show; otherwise only favourites do.
    for (const auto& custom : catalogue.customPresets(processorRef))
    {
        if (!rowMatchesQuery(query, custom.name, custom.subtitle))
            continue;
        if (libraryFilter == 0 || custom.favourite)
            searchResults.push_back({custom.libraryIndex, custom.bank, custom.program, custom.favourite,
                                     custom.name, custom.subtitle, custom.id});
    }

    // The saved row is found by identity. A result at row 5 under All may be row 1 under
    // Favourites.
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

    updatingSearchList = true;
    searchResultList.updateContent();
    int liveRow = -1;
    // The first row that is playing takes the list's selection over the saved row. With none
    // playing the list is deselected, while `selectedSearchRow` keeps the saved row for the
    // favourite button.
    for (size_t r = 0; r < searchResults.size() && liveRow < 0; ++r)
        if (isPlaying(searchResults[r]))
            liveRow = (int)r;
    if (liveRow >= 0)
    {
        searchResultList.selectRow(liveRow, true, true);
        selectedSearchRow = liveRow;
    }
    else
        searchResultList.deselectAllRows();
    searchResultList.repaint();
    updatingSearchList = false;

    const int included = catalogue.includedCount, imported = catalogue.importedCount;
    // One included gives "1 included" and three give "3 included libraries". Imported counts read
    // "1 file" or "2 files".
    searchSummaryLabel.setText(juce::String(included) + " included" + (included == 1 ? "" : " libraries") + ", " +
                                   juce::String(imported) + " imported" + (imported == 1 ? " file" : " files") +
                                   ", " + juce::String((int)searchResults.size()) + " matching instruments",
                               juce::dontSendNotification);

    refreshSearchFavouriteButton();
    repaint();
}

void LibraryPage::refreshSearchFavouriteButton()
{
    // The button is enabled only for a valid row, and its text follows that row's favourite flag.
    const bool rowChosen = selectedSearchRow >= 0 && selectedSearchRow < (int)searchResults.size();
    addToFavouritesButton.setEnabled(rowChosen);
    addToFavouritesButton.setButtonText(rowChosen && searchResults[(size_t)selectedSearchRow].isFavourite
                                            ? "Remove Favourite"
                                            : "Add To Favourites");
}

void LibraryPage::searchRowChosen(int row)
{
    // Ignores selections the page makes itself and any row outside the results.
    if (updatingSearchList || row < 0 || row >= (int)searchResults.size())
        return;
    selectedSearchRow = row;
    if (listKeys.isBrowsing())
    {
        refreshSearchFavouriteButton();
        return;
    }
    const auto result = searchResults[(size_t)row];
    // A custom preset loads by its id alone. A built-in row passes -1 through, selects its library
    // only when the processor has that index, and then loads the preset with the row's own index.
    if (result.customPresetId.isNotEmpty())
    {
        processorRef.loadCustomSoundPreset(result.customPresetId);
        return;
    }
    if (result.libraryIndex == -1)
        processorRef.selectImportedLibrary(-1);
    else if (result.libraryIndex >= 0 && result.libraryIndex < processorRef.getImportedLibraryCount())
        processorRef.selectImportedLibrary(result.libraryIndex);
    processorRef.loadImportedPreset(result.libraryIndex, result.bank, result.program);
}

//==============================================================================
void LibraryPage::libraryRowChosen(int row)
{
    // Choosing only selects (to rename, remove or set as default); what plays stays as it is.
    if (updatingLibraryList || row < 0)
        return;
    // Row indices past the catalogue reach `showChosenLibrary`, which treats them as no library.
    showChosenLibrary(row);
}

void LibraryPage::libraryRowLoaded(int row)
{
    // Checked against the processor's own library count, not the catalogue's.
    if (row < 0 || row >= processorRef.getImportedLibraryCount())
        return;
    processorRef.selectImportedLibrary(row);
    processorRef.loadImportedLibrary(row);
}

int LibraryPage::getChosenLibraryIndex() const
{
    // -1 when nothing valid is selected; the rename, default and remove actions then do nothing.
    const int row = libraryList.getSelectedRow();
    return catalogue.isValidLibraryIndex(row) ? row : -1;
}

void LibraryPage::loadChosenLibrary()
{
    libraryRowLoaded(getChosenLibraryIndex());
}

void LibraryPage::renameSelectedLibrary()
{
    const int chosen = getChosenLibraryIndex();
    if (chosen < 0)
        return;
    // The processor checks the index against its own catalogue and reports included entries and empty names.
    processorRef.renameImportedLibrary(chosen, renameField.getText());
}

void LibraryPage::toggleDefaultLibrary()
{
    const int chosen = getChosenLibraryIndex();
    if (chosen < 0)
        return;
    // After the default changes, the processor's asynchronous update is triggered.
    processorRef.setDefaultLibrary(chosen);
    processorRef.triggerAsyncUpdate();
}

void LibraryPage::removeChosenLibrary()
{
    const int chosen = getChosenLibraryIndex();
    if (chosen < 0)
        return;
    const auto& library = catalogue.libraries[(size_t)chosen];
    const auto identifier = library.identifier;
    const auto title = "Remove " + library.displayName + "?";
    // The wording differs for included content and imported files.
    const auto message = library.isIncludedContent
                             ? juce::String("It leaves the Library Browser; Restore Starter Sounds in Settings "
                                            "brings it back.")
                             : juce::String("Its copy in the library storage folder is deleted. The file you "
                                            "imported it from is not touched.");
    // The `SafePointer` makes the answer do nothing if the page is gone by the time it arrives.
    juce::Component::SafePointer<LibraryPage> page(this);
    // The entry is found again by identifier: the catalogue may have changed while the question was open.
    auto answer = [page, identifier](bool confirmed)
    {
        auto* shown = page.getComponent();
        if (shown == nullptr || !confirmed)
            return;
        // A fresh copy of the processor's list. If no entry has the identifier, nothing is
        // removed.
        const auto libraries = shown->processorRef.getImportedLibraries();
        for (size_t i = 0; i < libraries.size(); ++i)
            if (libraries[i].identifier == identifier)
            {
                shown->processorRef.removeImportedLibrary((int)i);
                return;
            }
    };
    Shared::askToConfirm(*this, onConfirmRemoval, title, message, "Remove", std::move(answer));
}

//==============================================================================
void LibraryPage::LibraryListModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                                     bool selected)
{
    // Guards against rows the list asks for after the catalogue shrank.
    if (row < 0 || row >= getNumRows())
        return;
    const auto& library = page.catalogue.libraries[(size_t)row];
    Shared::drawPanel(g, {4.0f, 3.0f, (float)width - 8.0f, (float)height - 6.0f}, 8.0f,
                      selected ? Shared::cardAccentColour() : Shared::cardColour(),
                      selected ? Shared::accentBorderColour() : Shared::outlineColour(), false);

    g.setColour(Shared::textColour());
    g.setFont(Shared::uiFont(15.5f, juce::Font::bold));
    drawFittedRowText(g, library.displayName, {14, 8, width - 28, 22}, 0.86f);

    // One preset gives "1 instrument"; any other count uses "instruments".
    auto subtitle = juce::String(library.isIncludedContent ? "Included library" : "Imported file") +
                    juce::String::fromUTF8("  \xe2\x80\xa2  ") + juce::String((int)library.presets.size()) +
                    (library.presets.size() == 1 ? " instrument" : " instruments");
    // The Default tag needs a non-empty identifier, so two empty identifiers never count as the
    // default.
    if (library.identifier.isNotEmpty() && library.identifier == page.catalogue.defaultLibraryIdentifier)
        subtitle << juce::String::fromUTF8("  \xe2\x80\xa2  Default");
    g.setColour(selected ? Shared::accentColour().withAlpha(0.82f) : Shared::mutedTextColour());
    g.setFont(Shared::uiFont(12.5f));
    g.drawText(subtitle, juce::Rectangle<int>(14, 31, width - 28, height - 33), juce::Justification::centredLeft,
               true);
}

void LibraryPage::paintSearchRow(const SearchResult& result, juce::Graphics& g, int width, int height,
                                 bool selected) const
{
    // Playing is shown apart from selection: selection changes the fill, while playing adds the
    // border, a left stripe and the tag.
    const bool active = isPlaying(result);
    Shared::drawPanel(g, {4.0f, 3.0f, (float)width - 8.0f, (float)height - 6.0f}, 8.0f,
                      selected ? Shared::cardAccentColour() : Shared::cardColour(),
                      active ? Shared::accentBorderColour() : Shared::outlineColour(), false);
    if (active)
    {
        g.setColour(Shared::accentColour());
        g.fillRoundedRectangle(8.0f, 6.0f, 3.0f, (float)height - 12.0f, 1.5f);
    }
    // Space is kept for the playing tag. At width 495 the text gets 383 pixels when playing and
    // 453 otherwise, and never less than 80.
    const int reserve = active ? 94 : 24;
    const int textWidth = juce::jmax(80, width - reserve - 18);

    g.setColour(Shared::textColour());
    g.setFont(Shared::uiFont(15.0f, juce::Font::bold));
    drawFittedRowText(g, (result.isFavourite ? "FAV  " : "") + result.title, {18, 7, textWidth, 20}, 0.82f);

    g.setColour(active ? Shared::accentColour().withAlpha(0.82f) : Shared::mutedTextColour());
    g.setFont(Shared::uiFont(12.5f));
    drawFittedRowText(g, result.subtitle, {18, 28, textWidth, height - 30}, 0.84f);

    if (active)
    {
        g.setColour(Shared::accentColour());
        g.setFont(Shared::uiFont(12.0f, juce::Font::bold));
        // The tag sits 84 pixels in from the right edge and is 70 wide.
        g.drawText(playingTag, juce::Rectangle<int>(width - 84, 8, 70, 20), juce::Justification::centred,
                   false);
    }
}
