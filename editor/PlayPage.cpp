/*
 * Builds and drives the Play page: a preset list with Bank and Favourites modes, a search field
 * and a General MIDI family box on the left, and the play parameter sliders and glide mode box on
 * the right. refreshPresetResults is the centre: it rebuilds mainPresetResults from the
 * CatalogueView and the processor, finds the row playing now, restores the arrow-key cursor and
 * updates captions and the favourite button. The list model reads mainPresetResults by reference
 * and sends choices back to presetRowChosen, which plays the row through the processor. The
 * right-hand controls are bound to processor parameters through value-tree attachments, so moving
 * them needs no code here. All layout is in the window's 940 x 750 coordinates.
 */
#include "editor/PlayPage.h"

#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

namespace
{
// One caption per right-hand row, top to bottom; index 5 labels the glide mode box, not a slider.
const char* const playCaptionTexts[7] = {"Volume",    "Polyphony",  "Transpose",   "Pitch Bend Range",
                                         "Glissando", "Glide Mode", "Sweep Offset"};
// The six sliders (the glide mode box sits between glissando and sweep offset).
const char* const playSliderIds[6] = {ParameterIds::masterVolume,    ParameterIds::polyphony,
                                      ParameterIds::transpose,       ParameterIds::pitchBendRange,
                                      ParameterIds::glissandoTimeMs, ParameterIds::sweepOffsetSemitones};
const char* const playSliderSuffixes[6] = {" x", "", " st", " st", " ms", " st"};
// Row tops 54 pixels apart, one per caption, so the last row starts at 568.
constexpr int playRowTops[7] = {244, 298, 352, 406, 460, 514, 568};
// Indexed like the captions: 5 is the glide mode box, and the sixth slider (sweep offset) takes
// entry 6.
const char* const playTooltips[7] = {
    "How loud the instrument plays (a gain factor)",
    "How many notes may sound at once",
    "Moves every note up or down, in semitones",
    "How far the pitch wheel bends a note, in semitones",
    "How long a glide from one note to the next takes",
    "When notes glide: Sweep from below each note, Slide and Legato between held notes, Always from the last "
    "note, Stepped in semitone steps",
    "Where a sweep starts, in semitones from the note played"};
// One line per preset, so that the list shows about nine of them.
constexpr int presetRowHeight = 26;
// The part of the row that tells the row the arrow keys are on: a plain outline and a pointer at its left.
void drawCursorMark(juce::Graphics& g, int width, int height)
{
    g.setColour(PluginEditorShared::textColour().withAlpha(0.85f));
    // The outline is inset 2 pixels at the sides and 1 at top and bottom, matching the row panel
    // drawn in paintPresetRow.
    g.drawRoundedRectangle(2.0f, 1.0f, (float)width - 4.0f, (float)height - 2.0f, 5.0f, 1.6f);
    juce::Path pointer;
    const float mid = (float)height / 2.0f;
    // A small right-pointing triangle from x 4 to 9, 10 pixels tall, centred on the row.
    pointer.addTriangle(4.0f, mid - 5.0f, 4.0f, mid + 5.0f, 9.0f, mid);
    g.fillPath(pointer);
}
} // namespace

PlayPage::PlayPage(CantrelAudioProcessor& p, const CatalogueView& c) : processorRef(p), catalogue(c)
{
    // The page itself lets clicks through to the header it lies over.
    setInterceptsMouseClicks(false, true);

    Shared::setUpAccentCaption(bankPresetsCaption, "Current Bank Presets");
    Shared::setUpAccentCaption(findPresetCaption, "Find Preset");
    addChildComponent(bankPresetsCaption);
    addChildComponent(findPresetCaption);

    // Switching mode stores it, rebuilds the list (which also relays out the family box) and
    // recolours the two segments.
    Shared::setUpSegmentPair(bankModeButton, favouritesModeButton, "Bank", "Favourites",
                             [this](int mode)
                             {
                                 presetListMode = mode;
                                 refreshPresetResults();
                                 showListMode(mode);
                                 repaint();
                             });
    Shared::styleButton(addFavouriteButton, "Add Favourite", "secondary");
    Shared::colourSecondary(addFavouriteButton);
    // Toggles the favourite of the cursor row, not of the playing row.
    addFavouriteButton.onClick = [this] { toggleRowFavourite(processorRef, mainPresetResults, selectedMainPresetRow); };
    bankModeButton.setTooltip("List the presets of the bank playing");
    favouritesModeButton.setTooltip("List your favourite presets of every library");
    addFavouriteButton.setTooltip("Add the preset under the cursor to your favourites, or take it out");
    addChildComponent(bankModeButton);
    addChildComponent(favouritesModeButton);
    addChildComponent(addFavouriteButton);

    Shared::styleTextField(presetSearchField, 14.5f, "Search presets in this bank");
    // Every keystroke rebuilds the list.
    presetSearchField.onTextChange = [this] { refreshPresetResults(); };
    presetSearchField.setTooltip("Type part of a preset's name; the computer keys type here until you press "
                                 "Escape or click elsewhere");
    addChildComponent(presetSearchField);

    categoryBox.setName("Preset family");
    // Family ids are category + 2, so getCategory recovers the category by subtracting 2 and every
    // id stays non-zero.
    for (int category = GeneralMidiCategory::all; category <= GeneralMidiCategory::drumKits; ++category)
        categoryBox.addItem(GeneralMidiCategory::name(category), category + 2);
    categoryBox.setSelectedId(GeneralMidiCategory::all + 2, juce::dontSendNotification);
    Shared::styleComboBox(categoryBox);
    categoryBox.setTooltip("Narrow the list to one General MIDI family, or to the drum kits");
    // Changing family rebuilds the list and brings the playing row into view if it is still
    // listed.
    categoryBox.onChange = [this]
    {
        refreshPresetResults();
        scrollToPlayingRow();
    };
    addChildComponent(categoryBox);

    presetList.setName("Main presets");
    presetList.setRowHeight(presetRowHeight);
    presetList.setTooltip("Click a preset to play it; the arrow keys move the cursor and Return plays it");
    Shared::styleList(presetList);
    // The model reads mainPresetResults by reference. A chosen row goes to presetRowChosen, a
    // right click on a custom preset goes to onCustomPresetMenu, and row painting goes to
    // paintPresetRow.
    presetListModel = std::make_unique<SearchResultListModel>(
        mainPresetResults, [this](int row) { presetRowChosen(row); },
        [this](const juce::String& id)
        {
            if (onCustomPresetMenu != nullptr)
                onCustomPresetMenu(id);
        },
        [this](const SearchResult& result, juce::Graphics& g, int width, int height, bool selected)
        { paintPresetRow(result, g, width, height, selected); });
    presetList.setModel(presetListModel.get());
    // listKeys tells presetRowChosen when the arrow keys only moved the cursor.
    listKeys.listenTo(presetList);
    addChildComponent(presetList);

    for (int i = 0; i < 7; ++i)
    {
        Shared::setUpPanelCaption(playCaptions[(size_t)i], playCaptionTexts[i]);
        // Smaller than the other panel captions, so "Pitch Bend Range" fits its column unsquashed.
        playCaptions[(size_t)i].setFont(Shared::panelLabelFont(17.0f));
        playCaptions[(size_t)i].setTooltip(playTooltips[i]);
        addChildComponent(playCaptions[(size_t)i]);
    }
    for (auto& slider : playSliders)
    {
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        // The value box sits right of the track, 90 x 30 pixels, and can be edited.
        slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 90, 30);
        Shared::styleSlider(slider, false);
        addChildComponent(slider);
    }
    glideModeBox.addItemList({"Sweep", "Slide", "Legato", "Always", "Stepped"}, 1);
    Shared::styleComboBox(glideModeBox);
    addChildComponent(glideModeBox);

    for (auto* label : {&bankPresetsCaption, &findPresetCaption})
        label->setInterceptsMouseClicks(false, false);
    for (auto& label : playCaptions)
        label.setInterceptsMouseClicks(false, false);

    auto& state = processorRef.getParameterState();
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    for (size_t i = 0; i < playSliders.size(); ++i)
    {
        // A parameter missing from the state leaves its slider unattached and without a suffix.
        if (state.getParameter(playSliderIds[i]) == nullptr)
            continue;
        sliderAttachments.push_back(
            std::make_unique<SliderAttachment>(state, playSliderIds[i], playSliders[i]));
        playSliders[i].setTextValueSuffix(playSliderSuffixes[i]);
    }
    for (size_t i = 0; i < playSliders.size(); ++i)
        playSliders[i].setTooltip(playTooltips[i < 5 ? i : 6]);
    glideModeBox.setTooltip(playTooltips[5]);
    // The glide mode box is attached only when its parameter exists.
    if (state.getParameter(ParameterIds::glideMode) != nullptr)
        glideModeAttachment =
            std::make_unique<ComboBoxAttachment>(state, ParameterIds::glideMode, glideModeBox);
}

PlayPage::~PlayPage()
{
    // The model is detached from the list first, and the attachments are released in the body,
    // before any member widget they point at is destroyed.
    presetList.setModel(nullptr);
    glideModeAttachment.reset();
    sliderAttachments.clear();
}

void PlayPage::setShown(bool shown)
{
    setVisible(shown);
    // The search field's placeholder names what it searches, so the page shows no "Find" caption.
    findPresetCaption.setVisible(false);
    // The family box is left out here; layOutList decides whether it shows.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &bankPresetsCaption, &bankModeButton, &favouritesModeButton, &addFavouriteButton,
             &presetSearchField, &presetList, &glideModeBox})
        c->setVisible(shown);
    for (auto& c : playCaptions)
        c.setVisible(shown);
    for (auto& s : playSliders)
        s.setVisible(shown);
    showListMode(presetListMode); // its colours follow the theme
    layOutList();
    if (shown)
        scrollToPlayingRow();
}

int PlayPage::getCategory() const
{
    // In Favourites mode, or for an instrument that does not follow General MIDI, every preset
    // counts whatever the box shows.
    if (presetListMode != 0 || !catalogue.followsGeneralMidi)
        return GeneralMidiCategory::all;
    return categoryBox.getSelectedId() - 2;
}

void PlayPage::setCategory(int category)
{
    // Sending the change synchronously runs the box's onChange, so the list is rebuilt before this
    // returns.
    categoryBox.setSelectedId(category + 2, juce::sendNotificationSync);
}

void PlayPage::scrollToPlayingRow()
{
    // -1 means nothing playing is listed, and then the list does not scroll.
    if (playingMainPresetRow >= 0)
        presetList.scrollToEnsureRowIsOnscreen(playingMainPresetRow);
}

juce::String PlayPage::rowKey(int row) const
{
    // The key names a row independently of its position, so it survives a rebuild. For example,
    // library 2, bank 0, program 5 and no custom preset gives "2:0:5:".
    if (row < 0 || row >= (int)mainPresetResults.size())
        return {};
    const auto& r = mainPresetResults[(size_t)row];
    return juce::String(r.libraryIndex) + ":" + juce::String(r.bank) + ":" + juce::String(r.program) + ":" +
           r.customPresetId;
}

void PlayPage::showListMode(int mode)
{
    Shared::colourSegment(bankModeButton, mode == 0);
    Shared::colourSegment(favouritesModeButton, mode == 1);
}

void PlayPage::resized()
{
    // Two cards above the window's keyboard strip: presets on the left, the play controls on the right.
    bankPresetsCaption.setBounds(42, 244, 285, 22);
    // The two segment buttons together span the same 285 pixels as the search field.
    bankModeButton.setBounds(42, 270, 110, 26);
    favouritesModeButton.setBounds(152, 270, 175, 26);
    findPresetCaption.setBounds(42, 244, 285, 22);
    presetSearchField.setBounds(42, 304, 285, 28);
    layOutList();
    addFavouriteButton.setBounds(42, 590, 285, 26);
    for (size_t i = 0; i < 7; ++i)
    {
        const int top = playRowTops[i];
        playCaptions[i].setBounds(377, top + 4, 186, 32);
        // Row 5 holds the glide box (4 pixels lower and 32 tall). Row 6 holds the sixth slider,
        // index 5.
        juce::Component& control =
            i == 5 ? (juce::Component&)glideModeBox : (juce::Component&)playSliders[i < 5 ? i : i - 1];
        control.setBounds(567, i == 5 ? top + 4 : top, 319, i == 5 ? 32 : 40);
    }
}

// The family box shows only while the list can be narrowed by it; the list takes its place otherwise.
void PlayPage::layOutList()
{
    // The family box only makes sense in Bank mode for a loaded General MIDI instrument.
    const bool categories =
        presetListMode == 0 && catalogue.followsGeneralMidi && catalogue.hasLoadedInstrument;
    categoryBox.setVisible(categories && isVisible());
    categoryBox.setBounds(42, 338, 285, 26);
    // With or without the family box, the list ends at y 584, just above the favourite button.
    presetList.setBounds(categories ? juce::Rectangle<int>(42, 370, 285, 214)
                                    : juce::Rectangle<int>(42, 340, 285, 244));
}

void PlayPage::paint(juce::Graphics& g)
{
    const auto outline = Shared::outlineColour();
    Shared::drawPanel(g, {24.0f, 232.0f, 321.0f, 394.0f}, 12.0f, Shared::cardColour(), outline, false);
    Shared::drawPanel(g, {359.0f, 232.0f, 557.0f, 394.0f}, 12.0f, Shared::insetFillColour(), outline, false);

    // With no rows, the message is drawn over the list's area, inset 12 pixels, in up to three
    // lines.
    const auto emptyText = getEmptyListText();
    if (emptyText.isNotEmpty())
    {
        g.setColour(Shared::mutedTextColour());
        g.setFont(Shared::uiFont(14.0f));
        g.drawFittedText(emptyText, presetList.getBounds().reduced(12), juce::Justification::centred, 3);
    }
}

std::vector<juce::Component*> PlayPage::getFocusOrder()
{
    // Tab order follows the screen: the left card top to bottom, then the right card's rows with
    // the glide box between slider 4 and slider 5.
    std::vector<juce::Component*> order{&bankModeButton, &favouritesModeButton, &presetSearchField,
                                        &categoryBox,    &presetList,           &addFavouriteButton};
    for (size_t i = 0; i < 5; ++i)
        order.push_back(&playSliders[i]);
    order.push_back(&glideModeBox);
    order.push_back(&playSliders[5]);
    return order;
}

//==============================================================================
juce::String PlayPage::getEmptyListText() const
{
    // No message while rows exist. With no rows, an empty bank with no family chosen says so; a
    // chosen family with an empty search names the family; anything else is a failed search.
    if (!mainPresetResults.empty())
        return {};
    if (catalogue.bankPresets.empty() && getCategory() == GeneralMidiCategory::all)
        return "No presets available for the selected bank.";
    if (presetSearchField.getText().trim().isEmpty() && getCategory() != GeneralMidiCategory::all)
        return "This instrument has no " + GeneralMidiCategory::name(getCategory()) + " presets.";
    return "No presets match this search.";
}

void PlayPage::refreshPresetResults()
{
    // Both row indexes are reset, since old positions mean nothing in the new list; the cursor
    // comes back by its key further down.
    mainPresetResults.clear();
    selectedMainPresetRow = -1;
    playingMainPresetRow = -1;
    // Another instrument starts with every preset listed: the family chosen for the last may not be in it.
    const auto instrument = catalogue.isValidLibraryIndex(catalogue.selectedLibraryIndex)
                                ? catalogue.libraries[(size_t)catalogue.selectedLibraryIndex].identifier
                                : juce::String();
    // A different instrument, including a change to none, resets the family box to all.
    if (instrument != listedInstrument)
        categoryBox.setSelectedId(GeneralMidiCategory::all + 2, juce::dontSendNotification);
    listedInstrument = instrument;
    layOutList();
    const auto query = makeSearchQuery(presetSearchField.getText());
    const bool favouritesMode = presetListMode == 1;
    const auto& libraries = catalogue.libraries;
    const int playingLibrary = catalogue.selectedLibraryIndex;

    if (favouritesMode)
    {
        // Favourites may come from any library. Both loops stop at the shorter of the libraries
        // and presetTexts, and favourites are matched by (library index, bank, program).
        const auto favourites = catalogue.favouriteKeys(processorRef);
        const auto& texts = catalogue.presetTexts;
        for (size_t i = 0; i < libraries.size() && i < texts.size(); ++i)
            for (size_t p = 0; p < libraries[i].presets.size() && p < texts[i].size(); ++p)
            {
                const auto& preset = libraries[i].presets[p];
                const auto& text = texts[i][p];
                if (favourites.count({(int)i, preset.bank, preset.program}) == 0)
                    continue;
                // An empty query lists every favourite.
                if (query.isEmpty() || text.matchText.contains(query))
                    mainPresetResults.push_back(
                        {(int)i, preset.bank, preset.program, true, text.title, text.subtitle, {}});
            }
    }
    else
    {
        // An instrument loaded from outside the library (a project's state naming a file elsewhere) lists
        // its own presets too; choosing one selects it on that instrument.
        if (!catalogue.hasLoadedInstrument)
        {
            // With nothing loaded, the list is emptied, the captions and button reset, and custom
            // presets are not listed either.
            updatingPresetList = true;
            presetList.updateContent();
            presetList.deselectAllRows();
            updatingPresetList = false;
            presetSearchField.setTextToShowWhenEmpty("Search presets in this bank", juce::Colours::grey);
            findPresetCaption.setText("Find Preset", juce::dontSendNotification);
            bankPresetsCaption.setText("Bank Presets", juce::dontSendNotification);
            addFavouriteButton.setEnabled(false);
            addFavouriteButton.setButtonText("Add Favourite");
            repaint();
            return;
        }
        const bool validIndex = catalogue.isValidLibraryIndex(playingLibrary);
        const int category = getCategory();
        // A family may list a bank other than the one playing. Only then are its presets fetched
        // from the processor instead of using the catalogue's bank list.
        const int listedBank = GeneralMidiCategory::bankFor(category, catalogue.bank);
        const auto presets =
            listedBank == catalogue.bank ? catalogue.bankPresets : processorRef.getPresetsForBank(listedBank);
        for (const auto& preset : presets)
        {
            if (!GeneralMidiCategory::contains(category, preset.bank, preset.program))
                continue;
            const auto title = processorRef.getExpandedPresetDisplayName(preset);
            const auto subtitle = "Program " + juce::String(preset.program);
            if (!rowMatchesQuery(query, title, subtitle))
                continue;
            const bool favourite =
                validIndex && processorRef.isFavoriteInstrument(playingLibrary, preset.bank, preset.program);
            mainPresetResults.push_back({playingLibrary, preset.bank, preset.program, favourite, title, subtitle, {}});
        }
    }

    // Custom presets are appended after the built-in ones. Favourites mode takes every favourite
    // custom preset; Bank mode takes those on the playing library, in the listed bank and in the
    // chosen family.
    for (const auto& custom : catalogue.customPresets(processorRef))
    {
        if (!rowMatchesQuery(query, custom.name, custom.subtitle))
            continue;
        const int category = getCategory();
        const bool include =
            favouritesMode ? custom.favourite
                           : custom.libraryIndex == playingLibrary &&
                                 custom.bank == GeneralMidiCategory::bankFor(category, catalogue.bank) &&
                                 GeneralMidiCategory::contains(category, custom.bank, custom.program);
        if (include)
            mainPresetResults.push_back({custom.libraryIndex, custom.bank, custom.program, custom.favourite,
                                         custom.name, custom.subtitle, custom.id});
    }

    // The flag keeps the selection changes below from reaching presetRowChosen and playing a
    // preset.
    updatingPresetList = true;
    presetList.updateContent();
    const auto active = processorRef.getActiveCustomSoundPreset();
    for (size_t r = 0; r < mainPresetResults.size(); ++r)
        if (catalogue.isPlaying(mainPresetResults[r], active, true))
        {
            playingMainPresetRow = (int)r;
            break;
        }
    const auto nowPlaying = rowKey(playingMainPresetRow);
    const bool playingChanged = nowPlaying != playingKey;
    playingKey = nowPlaying;
    // If the same row is still playing, the cursor goes back to the row with its key. If the
    // playing row changed, or the cursor's row is gone, the cursor falls back to the playing row.
    if (!playingChanged)
        for (size_t r = 0; r < mainPresetResults.size() && cursorKey.isNotEmpty(); ++r)
            if (rowKey((int)r) == cursorKey)
                selectedMainPresetRow = (int)r;
    if (selectedMainPresetRow < 0)
        selectedMainPresetRow = playingMainPresetRow;
    cursorKey = rowKey(selectedMainPresetRow);
    if (selectedMainPresetRow >= 0)
        presetList.selectRow(selectedMainPresetRow, true, true);
    else
        presetList.deselectAllRows();
    // The list only scrolls when the playing row changed, so a search or a favourite toggle leaves
    // the view where the user put it.
    if (playingChanged)
        scrollToPlayingRow();
    presetList.repaint();
    updatingPresetList = false;

    const auto count = juce::String((int)mainPresetResults.size());
    if (favouritesMode)
    {
        presetSearchField.setTextToShowWhenEmpty("Search favourite instruments", juce::Colours::grey);
        findPresetCaption.setText("Find Favourite", juce::dontSendNotification);
        bankPresetsCaption.setText("Favourites  (" + count + ")", juce::dontSendNotification);
    }
    else
    {
        presetSearchField.setTextToShowWhenEmpty("Search presets in this bank", juce::Colours::grey);
        findPresetCaption.setText("Find Preset", juce::dontSendNotification);
        // With no banks at all, the caption shows no count.
        bankPresetsCaption.setText(catalogue.bankNumbers.empty() ? juce::String("Bank Presets")
                                                                 : "Bank Presets  (" + count + ")",
                                   juce::dontSendNotification);
    }

    refreshFavouriteButton();
    repaint();
}

void PlayPage::refreshFavouriteButton()
{
    // Without a cursor row, the button is disabled and reset to "Add Favourite".
    if (selectedMainPresetRow >= 0 && selectedMainPresetRow < (int)mainPresetResults.size())
    {
        const auto& row = mainPresetResults[(size_t)selectedMainPresetRow];
        // A preset without a custom id and with index -1 (an instrument from outside the library)
        // cannot become a favourite.
        addFavouriteButton.setEnabled(row.customPresetId.isNotEmpty() || row.libraryIndex >= 0);
        addFavouriteButton.setButtonText(row.isFavourite ? "Remove Favourite" : "Add Favourite");
    }
    else
    {
        addFavouriteButton.setEnabled(false);
        addFavouriteButton.setButtonText("Add Favourite");
    }
}

bool PlayPage::isPlayingMainPresetRow(int row) const
{
    if (row < 0 || row >= (int)mainPresetResults.size())
        return false;
    return catalogue.isPlaying(mainPresetResults[(size_t)row], processorRef.getActiveCustomSoundPreset(), true);
}

void PlayPage::presetRowChosen(int row)
{
    // Rows chosen during a rebuild, or outside the current list, are ignored.
    if (updatingPresetList || row < 0 || row >= (int)mainPresetResults.size())
        return;
    selectedMainPresetRow = row;
    cursorKey = rowKey(row);
    // An arrow-key move only moves the cursor and updates the favourite button; Return or a click
    // then plays the row.
    if (listKeys.isBrowsing())
    {
        refreshFavouriteButton();
        return;
    }
    const auto result = mainPresetResults[(size_t)row];
    // A custom preset loads by its id. A row on the playing instrument in Bank mode, or on an
    // instrument outside the library, is selected on the instrument already loaded.
    if (result.customPresetId.isNotEmpty())
        processorRef.loadCustomSoundPreset(result.customPresetId);
    else if (result.libraryIndex < 0 ||
             (result.libraryIndex == catalogue.selectedLibraryIndex && presetListMode == 0))
        processorRef.selectPreset(result.bank, result.program);
    else
    {
        // A row from another library, such as a favourite, selects that library and then loads the
        // preset from it.
        processorRef.selectImportedLibrary(result.libraryIndex);
        processorRef.loadImportedPreset(result.libraryIndex, result.bank, result.program);
    }
}

void PlayPage::paintPresetRow(const SearchResult& result, juce::Graphics& g, int width, int height,
                              bool selected) const
{
    // One line: the program number, the name (and, where the list mixes libraries or holds a custom preset,
    // what it belongs to), then FAV and PLAYING. The playing row is tinted, with the accent outline and
    // number; the cursor (the selected row) a plain outline and a pointer, so the two stay apart when the
    // arrows leave the first.
    const bool playing = catalogue.isPlaying(result, processorRef.getActiveCustomSoundPreset(), true);
    // The cursor's fill wins over the playing tint, but the playing row keeps its accent border,
    // so a row can show both.
    Shared::drawPanel(g, {2.0f, 1.0f, (float)width - 4.0f, (float)height - 2.0f}, 5.0f,
                      selected  ? Shared::cardAccentColour()
                      : playing ? Shared::cardColour().interpolatedWith(Shared::accentColour(), 0.14f)
                                : Shared::cardColour(),
                      playing ? Shared::accentBorderColour() : Shared::outlineColour(), false);
    if (selected)
        drawCursorMark(g, width, height);

    // Room for the tags: 62 pixels for the playing tag and 32 for FAV. For example, a favourite
    // that is playing in a 285-pixel row gets 94, leaving text up to x 183.
    const int tagsWidth = (playing ? 62 : 0) + (result.isFavourite ? 32 : 0);
    int x = 12;
    g.setColour(playing ? Shared::accentColour() : Shared::mutedTextColour());
    g.setFont(Shared::uiFont(12.0f));
    g.drawText(juce::String(result.program), juce::Rectangle<int>(x, 0, 26, height),
               juce::Justification::centredRight, false);
    // The number takes a 26-pixel box right-aligned at x 12; the title starts 6 pixels past it at
    // x 44.
    x += 32;

    const int textRight = width - 8 - tagsWidth;
    const auto titleFont = Shared::uiFont(13.5f, juce::Font::bold);
    const bool showSubtitle = presetListMode == 1 || result.customPresetId.isNotEmpty();
    // With a subtitle, the title is cut to its own width so the subtitle follows it right away;
    // otherwise the title takes all the space up to the tags.
    const int titleWidth = juce::jmin(textRight - x, titleFont.getStringWidth(result.title) + 2);
    g.setColour(Shared::textColour());
    g.setFont(titleFont);
    drawFittedRowText(g, result.title, {x, 0, showSubtitle ? titleWidth : textRight - x, height}, 0.8f);
    // The subtitle is drawn only if more than 40 pixels remain after the title.
    if (showSubtitle && textRight - x - titleWidth > 40)
    {
        g.setColour(Shared::mutedTextColour());
        g.setFont(Shared::uiFont(12.0f));
        g.drawText(result.subtitle,
                   juce::Rectangle<int>(x + titleWidth + 8, 0, textRight - x - titleWidth - 8, height),
                   juce::Justification::centredLeft, true);
    }

    // The tags start 4 pixels right of the text area: FAV first, then the playing tag after it.
    int tagX = textRight + 4;
    g.setFont(Shared::panelLabelFont(12.0f));
    if (result.isFavourite)
    {
        g.setColour(Shared::accentColour().withAlpha(0.85f));
        g.drawText("FAV", juce::Rectangle<int>(tagX, 0, 28, height), juce::Justification::centred, false);
        tagX += 32;
    }
    if (playing)
    {
        g.setColour(Shared::accentColour());
        g.drawText(playingTag, juce::Rectangle<int>(tagX, 0, 58, height), juce::Justification::centred,
                   false);
    }
}
