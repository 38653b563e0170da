#include "editor/PlayPage.h"

#include "editor/PluginEditorShared.h"
#include "editor/StandaloneAudio.h"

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
constexpr int playRowTops[7] = {242, 282, 322, 362, 402, 442, 482};
} // namespace

PlayPage::PlayPage(CantrelAudioProcessor& p) : processorRef(p)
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
                                 if (onListModeChosen != nullptr)
                                     onListModeChosen(mode);
                             });
    Shared::styleButton(addFavouriteButton, "Add Favourite", "secondary");
    Shared::colourSecondary(addFavouriteButton);
    addFavouriteButton.onClick = [this]
    {
        if (onFavouriteToggled != nullptr)
            onFavouriteToggled();
    };
    addChildComponent(bankModeButton);
    addChildComponent(favouritesModeButton);
    addChildComponent(addFavouriteButton);

    Shared::styleTextField(presetSearchField, 14.5f, "Search presets in this bank");
    presetSearchField.onTextChange = [this]
    {
        if (onSearchChanged != nullptr)
            onSearchChanged();
    };
    addChildComponent(presetSearchField);

    presetList.setName("Main presets");
    presetList.setRowHeight(36);
    Shared::styleList(presetList);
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

    keyboardStrip = std::make_unique<KeyboardStrip>(processorRef.getKeyboardState());
    keyboardStrip->showHostNotes = [this] { processorRef.showHostNotesOnKeyboard(); };
    if (processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        keyboardStrip->isOutputOpen = [] { return StandaloneAudio::isOutputOpen(); };
        keyboardStrip->openAudioSettings = [] { StandaloneAudio::showSettings(); };
    }
    addChildComponent(*keyboardStrip);
}

PlayPage::~PlayPage()
{
    keyboardStrip.reset();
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
             &presetSearchField, &presetList, &glideModeBox, keyboardStrip.get()})
        c->setVisible(shown);
    for (auto& c : playCaptions)
        c.setVisible(shown);
    for (auto& s : playSliders)
        s.setVisible(shown);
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
    // Two cards above the keyboard strip: presets on the left, the play controls on the right.
    bankPresetsCaption.setBounds(42, 244, 285, 22);
    bankModeButton.setBounds(42, 270, 110, 26);
    favouritesModeButton.setBounds(152, 270, 175, 26);
    findPresetCaption.setBounds(42, 244, 285, 22);
    presetSearchField.setBounds(42, 304, 285, 28);
    presetList.setBounds(42, 340, 285, 150);
    addFavouriteButton.setBounds(42, 496, 285, 26);
    for (size_t i = 0; i < 7; ++i)
    {
        const int top = playRowTops[i];
        playCaptions[i].setBounds(377, top + 4, 186, 32);
        juce::Component& control =
            i == 5 ? (juce::Component&)glideModeBox : (juce::Component&)playSliders[i < 5 ? i : i - 1];
        control.setBounds(567, i == 5 ? top + 4 : top, 319, i == 5 ? 32 : 40);
    }
    keyboardStrip->setBounds(24, 546, 892, 80);
}

void PlayPage::paint(juce::Graphics& g)
{
    const auto outline = Shared::outlineColour();
    Shared::drawPanel(g, {24.0f, 232.0f, 321.0f, 300.0f}, 12.0f, Shared::cardColour(), outline, false);
    Shared::drawPanel(g, {359.0f, 232.0f, 557.0f, 300.0f}, 12.0f, Shared::insetFillColour(), outline, false);

    const auto emptyText = emptyListText != nullptr ? emptyListText() : juce::String();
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
    order.push_back(keyboardStrip.get());
    return order;
}
