#include "editor/PlayPage.h"

#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

namespace
{
const char* const playCaptionTexts[7] = {"Volume",    "Polyphony",  "Transpose",   "Pitch Bend Range",
                                         "Glissando", "Glide Mode", "Sweep Offset"};
// The six sliders (the glide mode box sits between glissando and sweep offset).
const char* const playSliderIds[6] = {ParameterIds::masterVolume,    ParameterIds::polyphony,
                                      ParameterIds::transpose,       ParameterIds::pitchBendRange,
                                      ParameterIds::glissandoTimeMs, ParameterIds::sweepOffsetSemitones};
const char* const playSliderSuffixes[6] = {" x", "", " st", " st", " ms", " st"};
constexpr int playRowTops[7] = {244, 298, 352, 406, 460, 514, 568};
} // namespace

PlayPage::PlayPage(CantrelAudioProcessor& p, const CatalogueView& c) : processorRef(p), catalogue(c)
{
    // The page itself lets clicks through to the header it lies over.
    setInterceptsMouseClicks(false, true);

    Shared::setUpAccentCaption(bankPresetsCaption, "Current Bank Presets");
    Shared::setUpAccentCaption(findPresetCaption, "Find Preset");
    addChildComponent(bankPresetsCaption);
    addChildComponent(findPresetCaption);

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
    addFavouriteButton.onClick = [this] { toggleRowFavourite(processorRef, mainPresetResults, selectedMainPresetRow); };
    addChildComponent(bankModeButton);
    addChildComponent(favouritesModeButton);
    addChildComponent(addFavouriteButton);

    Shared::styleTextField(presetSearchField, 14.5f, "Search presets in this bank");
    presetSearchField.onTextChange = [this] { refreshPresetResults(); };
    addChildComponent(presetSearchField);

    presetList.setName("Main presets");
    presetList.setRowHeight(36);
    Shared::styleList(presetList);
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
    listKeys.listenTo(presetList);
    addChildComponent(presetList);

    for (int i = 0; i < 7; ++i)
    {
        Shared::setUpPanelCaption(playCaptions[(size_t)i], playCaptionTexts[i]);
        // Smaller than the other panel captions, so "Pitch Bend Range" fits its column unsquashed.
        playCaptions[(size_t)i].setFont(Shared::panelLabelFont(17.0f));
        addChildComponent(playCaptions[(size_t)i]);
    }
    for (auto& slider : playSliders)
    {
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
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
        if (state.getParameter(playSliderIds[i]) == nullptr)
            continue;
        sliderAttachments.push_back(
            std::make_unique<SliderAttachment>(state, playSliderIds[i], playSliders[i]));
        playSliders[i].setTextValueSuffix(playSliderSuffixes[i]);
    }
    if (state.getParameter(ParameterIds::glideMode) != nullptr)
        glideModeAttachment =
            std::make_unique<ComboBoxAttachment>(state, ParameterIds::glideMode, glideModeBox);
}

PlayPage::~PlayPage()
{
    presetList.setModel(nullptr);
    glideModeAttachment.reset();
    sliderAttachments.clear();
}

void PlayPage::setShown(bool shown)
{
    setVisible(shown);
    // The search field's placeholder names what it searches, so the page shows no "Find" caption.
    findPresetCaption.setVisible(false);
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &bankPresetsCaption, &bankModeButton, &favouritesModeButton, &addFavouriteButton,
             &presetSearchField, &presetList, &glideModeBox})
        c->setVisible(shown);
    for (auto& c : playCaptions)
        c.setVisible(shown);
    for (auto& s : playSliders)
        s.setVisible(shown);
    showListMode(presetListMode); // its colours follow the theme
}

void PlayPage::showListMode(int mode)
{
    auto colourSegment = [](juce::TextButton& b, bool on)
    {
        b.setColour(juce::TextButton::buttonColourId,
                    on ? Shared::accentDarkColour() : Shared::cardAccentColour());
    };
    colourSegment(bankModeButton, mode == 0);
    colourSegment(favouritesModeButton, mode == 1);
}

void PlayPage::resized()
{
    // Two cards above the window's keyboard strip: presets on the left, the play controls on the right.
    bankPresetsCaption.setBounds(42, 244, 285, 22);
    bankModeButton.setBounds(42, 270, 110, 26);
    favouritesModeButton.setBounds(152, 270, 175, 26);
    findPresetCaption.setBounds(42, 244, 285, 22);
    presetSearchField.setBounds(42, 304, 285, 28);
    presetList.setBounds(42, 340, 285, 244);
    addFavouriteButton.setBounds(42, 590, 285, 26);
    for (size_t i = 0; i < 7; ++i)
    {
        const int top = playRowTops[i];
        playCaptions[i].setBounds(377, top + 4, 186, 32);
        juce::Component& control =
            i == 5 ? (juce::Component&)glideModeBox : (juce::Component&)playSliders[i < 5 ? i : i - 1];
        control.setBounds(567, i == 5 ? top + 4 : top, 319, i == 5 ? 32 : 40);
    }
}

void PlayPage::paint(juce::Graphics& g)
{
    const auto outline = Shared::outlineColour();
    Shared::drawPanel(g, {24.0f, 232.0f, 321.0f, 394.0f}, 12.0f, Shared::cardColour(), outline, false);
    Shared::drawPanel(g, {359.0f, 232.0f, 557.0f, 394.0f}, 12.0f, Shared::insetFillColour(), outline, false);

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
    std::vector<juce::Component*> order{&bankModeButton, &favouritesModeButton, &presetSearchField,
                                        &presetList, &addFavouriteButton};
    for (size_t i = 0; i < 5; ++i)
        order.push_back(&playSliders[i]);
    order.push_back(&glideModeBox);
    order.push_back(&playSliders[5]);
    return order;
}

//==============================================================================
juce::String PlayPage::getEmptyListText() const
{
    if (!mainPresetResults.empty())
        return {};
    return catalogue.bankPresets.empty() ? "No presets available for the selected bank."
                                         : "No presets match this search.";
}

void PlayPage::refreshPresetResults()
{
    mainPresetResults.clear();
    selectedMainPresetRow = -1;
    const auto query = makeSearchQuery(presetSearchField.getText());
    const bool favouritesMode = presetListMode == 1;
    const auto& libraries = catalogue.libraries;
    const int playingLibrary = catalogue.selectedLibraryIndex;

    if (favouritesMode)
    {
        const auto favourites = catalogue.favouriteKeys(processorRef);
        const auto& texts = catalogue.presetTexts;
        for (size_t i = 0; i < libraries.size() && i < texts.size(); ++i)
            for (size_t p = 0; p < libraries[i].presets.size() && p < texts[i].size(); ++p)
            {
                const auto& preset = libraries[i].presets[p];
                const auto& text = texts[i][p];
                if (favourites.count({(int)i, preset.bank, preset.program}) == 0)
                    continue;
                if (query.isEmpty() || text.matchText.contains(query))
                    mainPresetResults.push_back(
                        {(int)i, preset.bank, preset.program, true, text.title, text.subtitle, {}});
            }
    }
    else
    {
        if (playingLibrary < 0 || !catalogue.hasLoadedInstrument)
        {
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
        for (const auto& preset : catalogue.bankPresets)
        {
            const auto title = processorRef.getExpandedPresetDisplayName(preset);
            const auto subtitle = "Program " + juce::String(preset.program);
            if (!rowMatchesQuery(query, title, subtitle))
                continue;
            const bool favourite =
                validIndex && processorRef.isFavoriteInstrument(playingLibrary, preset.bank, preset.program);
            mainPresetResults.push_back({playingLibrary, preset.bank, preset.program, favourite, title, subtitle, {}});
        }
    }

    for (const auto& custom : catalogue.customPresets(processorRef))
    {
        if (!rowMatchesQuery(query, custom.name, custom.subtitle))
            continue;
        const bool include = favouritesMode
                                 ? custom.favourite
                                 : custom.libraryIndex == playingLibrary && custom.bank == catalogue.bank;
        if (include)
            mainPresetResults.push_back({custom.libraryIndex, custom.bank, custom.program, custom.favourite,
                                         custom.name, custom.subtitle, custom.id});
    }

    updatingPresetList = true;
    presetList.updateContent();
    const auto active = processorRef.getActiveCustomSoundPreset();
    for (size_t r = 0; r < mainPresetResults.size(); ++r)
        if (catalogue.isPlaying(mainPresetResults[r], active, true))
        {
            selectedMainPresetRow = (int)r;
            break;
        }
    if (selectedMainPresetRow >= 0)
        presetList.selectRow(selectedMainPresetRow, true, true);
    else
        presetList.deselectAllRows();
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
        bankPresetsCaption.setText(catalogue.bankNumbers.empty() ? juce::String("Bank Presets")
                                                                 : "Bank Presets  (" + count + ")",
                                   juce::dontSendNotification);
    }

    refreshFavouriteButton();
    repaint();
}

void PlayPage::refreshFavouriteButton()
{
    if (selectedMainPresetRow >= 0 && selectedMainPresetRow < (int)mainPresetResults.size())
    {
        const auto& row = mainPresetResults[(size_t)selectedMainPresetRow];
        addFavouriteButton.setEnabled(row.customPresetId.isNotEmpty() || row.libraryIndex >= 0);
        addFavouriteButton.setButtonText(row.isFavourite ? "Remove Favourite" : "Add Favourite");
    }
    else
    {
        addFavouriteButton.setEnabled(false);
        addFavouriteButton.setButtonText("Add Favourite");
    }
}

bool PlayPage::isLiveMainPresetRow(int row) const
{
    if (row < 0 || row >= (int)mainPresetResults.size())
        return false;
    return catalogue.isPlaying(mainPresetResults[(size_t)row], processorRef.getActiveCustomSoundPreset(), true);
}

void PlayPage::presetRowChosen(int row)
{
    if (updatingPresetList || row < 0 || row >= (int)mainPresetResults.size())
        return;
    selectedMainPresetRow = row;
    if (listKeys.isBrowsing())
    {
        refreshFavouriteButton();
        return;
    }
    const auto result = mainPresetResults[(size_t)row];
    if (result.customPresetId.isNotEmpty())
        processorRef.loadCustomSoundPreset(result.customPresetId);
    else if (result.libraryIndex < 0 ||
             (result.libraryIndex == catalogue.selectedLibraryIndex && presetListMode == 0))
        processorRef.selectPreset(result.bank, result.program);
    else
    {
        processorRef.selectImportedLibrary(result.libraryIndex);
        processorRef.loadImportedPreset(result.libraryIndex, result.bank, result.program);
    }
}

void PlayPage::paintPresetRow(const SearchResult& result, juce::Graphics& g, int width, int height,
                              bool selected) const
{
    const bool live = catalogue.isPlaying(result, processorRef.getActiveCustomSoundPreset(), true);
    Shared::drawPanel(g, {3.0f, 2.0f, (float)width - 6.0f, (float)height - 4.0f}, 6.0f,
                      selected ? Shared::cardAccentColour() : Shared::cardColour(),
                      live ? Shared::accentBorderColour() : Shared::outlineColour(), false);
    if (live)
    {
        g.setColour(Shared::accentColour());
        g.fillRoundedRectangle(7.0f, 8.0f, 2.5f, (float)height - 16.0f, 1.0f);
    }
    const int reserve = live && result.isFavourite ? 108 : live ? 70 : result.isFavourite ? 58 : 20;
    const int textWidth = juce::jmax(84, width - reserve - 18);

    g.setColour(Shared::textColour());
    g.setFont(Shared::uiFont(13.5f, juce::Font::bold));
    drawFittedRowText(g, result.title, {18, 4, textWidth, 17}, 0.8f);

    g.setColour(live ? Shared::accentColour().withAlpha(0.8f) : Shared::mutedTextColour());
    g.setFont(Shared::uiFont(11.5f));
    drawFittedRowText(g, result.subtitle, {18, 20, textWidth, height - 22}, 0.84f);

    if (result.isFavourite)
    {
        g.setColour(Shared::accentColour().withAlpha(0.85f));
        g.setFont(Shared::panelLabelFont(10.5f));
        // Beside LIVE when both show; alone, inside the title's reserve so that a long title cannot run under
        // it.
        const int x = live ? width - 108 : width - 50;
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
