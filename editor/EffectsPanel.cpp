/*
 * Builds the panel that lies over the Sound page's envelope column and switches between three
 * views: the envelopes beneath it, eight effect knobs, and the instrument's own controls. The
 * constructor styles the three segment buttons, makes one caption and one rotary slider per entry
 * of parameterIds, and attaches each slider to its parameter when the state has it. showView is
 * the one path that changes the view: it sets which children show and whether the panel takes
 * clicks, recolours, repaints and calls onViewChanged. setInstrumentViewAvailable adds or removes
 * the third segment and lays the buttons out again. Colours are read from the shared theme in
 * applyColours, and paint draws the titles and hints only in the effects view.
 */
#include "editor/EffectsPanel.h"

#include "core/Parameters.h"
#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

namespace
{
// Rows of four knobs: the reverb's, then the chorus's, each under its title and a line of help.
constexpr int rowTops[2] = {10, 200};
// The four columns span 432 px, and resized centres them in the panel's width.
constexpr int columnWidth = 108;
// A knob is centred in its 108 px column with (108 - 103) / 2 = 2 px on each side. Its bounds are
// 24 px taller than the knob so the value box below it fits.
constexpr int knobWidth = 103, knobHeight = 71, captionHeight = 16;
// The chorus rate, the one knob not in percent.
constexpr int rateKnob = 6;

// Indexed like parameterIds: entries 0 to 3 belong to the reverb, 4 to 7 to the chorus.
const char* const tooltips[2 * EffectsPanel::knobsPerUnit] = {
    "How much of every note goes into the reverb, on top of what the song or bank sends",
    "How loud the reverb is",
    "How big the room sounds: bigger rooms ring longer",
    "How quickly the ring loses its brightness",
    "How much of every note goes into the chorus, on top of what the song or bank sends",
    "How loud the chorus is",
    "How fast the chorus sweeps",
    "How far the chorus sweeps: more is wider and more detuned"};
} // namespace

// The order fixes every knob's index: 0 to 3 are the reverb, 4 to 7 the chorus, so index 6 is the
// chorus rate that rateKnob names.
const std::array<const char*, 2 * EffectsPanel::knobsPerUnit> EffectsPanel::parameterIds{
    ParameterIds::reverbSend, ParameterIds::reverbLevel, ParameterIds::reverbSize, ParameterIds::reverbDamping,
    ParameterIds::chorusSend, ParameterIds::chorusLevel, ParameterIds::chorusRate, ParameterIds::chorusDepth};
const std::array<const char*, 2 * EffectsPanel::knobsPerUnit> EffectsPanel::labels{
    "Send", "Level", "Size", "Damping", "Send", "Level", "Rate", "Depth"};

// The rate shows hertz with two decimals, so 0.5 becomes "0.50 Hz". Every other knob shows its 0
// to 1 value as a whole percent, so 0.42 becomes "42%".
juce::String EffectsPanel::valueText(int index, double v)
{
    if (index == rateKnob)
        return juce::String(v, 2) + " Hz";
    return juce::String(juce::roundToInt(100.0 * v)) + "%";
}

// getDoubleValue reads the leading number and ignores what follows, so "45%" gives 45 and then
// 0.45. A rate typed as "0.8 Hz" stays 0.8.
double EffectsPanel::valueFromText(int index, const juce::String& text)
{
    const double number = text.trim().getDoubleValue();
    return index == rateKnob ? number : number / 100.0;
}

EffectsPanel::EffectsPanel(juce::AudioProcessorValueTreeState& state)
{
    envelopesButton.setButtonText("Envelopes");
    effectsButton.setButtonText("Effects");
    // EditorLookAndFeel draws a button from its "style" property. Left and right segments make the
    // pair look joined.
    envelopesButton.getProperties().set("style", "segment-left");
    effectsButton.getProperties().set("style", "segment-right");
    instrumentButton.setButtonText("Instrument");
    instrumentButton.getProperties().set("style", "segment-right");
    instrumentButton.setTooltip("The loaded instrument's own controls");
    envelopesButton.onClick = [this] { showView(View::envelopes); };
    effectsButton.onClick = [this] { showView(View::effects); };
    instrumentButton.onClick = [this] { showView(View::instrument); };
    addAndMakeVisible(envelopesButton);
    addAndMakeVisible(effectsButton);
    // Added hidden; only setInstrumentViewAvailable makes it visible.
    addChildComponent(instrumentButton);

    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto& caption = captions[i];
        caption.setText(labels[i], juce::dontSendNotification);
        caption.setFont(Shared::uiFont(15.0f, juce::Font::bold));
        caption.setJustificationType(juce::Justification::centred);
        // Captions and knobs start hidden, and showView shows them only in the effects view.
        addChildComponent(caption);

        auto& slider = sliders[i];
        // For example "Reverb Send" or "Chorus Rate", so two knobs with the same label still get
        // different names.
        slider.setName(juce::String(i < knobsPerUnit ? "Reverb " : "Chorus ") + labels[i]);
        slider.setTooltip(tooltips[i]);
        slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        // The arc runs from 1.25π to 2.75π, a 270° sweep with its gap at the bottom, and the knob
        // stops at both ends.
        slider.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f,
                                   true);
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 23);
        // Without a matching parameter the slider stays unattached and keeps its default range.
        if (state.getParameter(parameterIds[i]) != nullptr)
            attachments.push_back(
                std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, parameterIds[i], slider));
        // After the attachment, which installs the parameter's own texts.
        const int index = (int)i;
        slider.textFromValueFunction = [index](double v) { return valueText(index, v); };
        slider.valueFromTextFunction = [index](const juce::String& t) { return valueFromText(index, t); };
        // Redraws the value box in the new format for the value the attachment has already set.
        slider.updateText();
        addChildComponent(slider);
    }
    // Starts over the envelopes, which also hides every knob and sets the first colours.
    showEffects(false);
}

EffectsPanel::~EffectsPanel() = default;

void EffectsPanel::showView(View view)
{
    // Asking for the instrument view while the instrument has no controls falls back to the
    // envelopes.
    if (view == View::instrument && !instrumentViewAvailable)
        view = View::envelopes;
    shownView = view;
    // Only the effects view shows the knobs. In the instrument view the panel lets clicks through
    // as it does over the envelopes, because those controls lie under it.
    const bool show = view == View::effects;
    // Over the effects the whole panel takes clicks, so nothing hidden beneath it can be reached; otherwise
    // only its buttons do.
    setInterceptsMouseClicks(show, true);
    for (auto& c : captions)
        c.setVisible(show);
    for (auto& s : sliders)
        s.setVisible(show);
    applyColours();
    repaint();
    // Called on every call, even when the view did not change.
    if (onViewChanged != nullptr)
        onViewChanged();
}

void EffectsPanel::setInstrumentViewAvailable(bool available)
{
    // A repeated value returns here, so the buttons are not laid out again for nothing.
    if (available == instrumentViewAvailable)
        return;
    instrumentViewAvailable = available;
    instrumentButton.setVisible(available);
    // With three segments the effects button becomes the middle one.
    effectsButton.getProperties().set("style", available ? "segment-middle" : "segment-right");
    resized();
    // Leaving the instrument view already recolours inside showView. Otherwise the colours are
    // reapplied here because the effects button's style changed.
    if (!available && shownView == View::instrument)
        showView(View::envelopes);
    else
        applyColours();
}

void EffectsPanel::visibilityChanged()
{
    // The theme may have changed while the page was hidden.
    applyColours();
}

void EffectsPanel::applyColours()
{
    // The segment of the shown view gets the selected colouring, the others the plain one.
    Shared::colourSegment(envelopesButton, shownView == View::envelopes);
    Shared::colourSegment(effectsButton, shownView == View::effects);
    Shared::colourSegment(instrumentButton, shownView == View::instrument);
    for (juce::TextButton* b : {&envelopesButton, &effectsButton, &instrumentButton})
        b->setColour(juce::TextButton::textColourOffId, Shared::textColour());
    for (auto& c : captions)
        c.setColour(juce::Label::textColourId, Shared::textColour());
    for (auto& s : sliders)
    {
        s.setColour(juce::Slider::trackColourId, Shared::accentColour().withAlpha(0.45f));
        s.setColour(juce::Slider::thumbColourId, Shared::accentColour());
        s.setColour(juce::Slider::rotarySliderFillColourId, Shared::accentColour());
        s.setColour(juce::Slider::textBoxOutlineColourId, Shared::accentDarkColour());
        s.setColour(juce::Slider::textBoxBackgroundColourId, Shared::inputBackgroundColour());
        s.setColour(juce::Slider::textBoxTextColourId, Shared::accentColour());
    }
}

void EffectsPanel::resized()
{
    const int w = getWidth();
    // The buttons are right-aligned 16 px from the edge at y = 7. At width 600 with no instrument,
    // effects spans 500 to 584 and envelopes 404 to 500. With the instrument button, it spans 484
    // to 584, effects 400 to 484 and envelopes 304 to 400.
    int right = w - 16;
    if (instrumentViewAvailable)
    {
        instrumentButton.setBounds(right - 100, 7, 100, 22);
        right -= 100;
    }
    effectsButton.setBounds(right - 84, 7, 84, 22);
    envelopesButton.setBounds(right - 84 - 96, 7, 96, 22);
    // At width 600 the columns start at (600 - 432) / 2 = 84.
    const int left = (w - knobsPerUnit * columnWidth) / 2;
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < knobsPerUnit; ++k)
        {
            // Row 1, column 2 gives index 6, the chorus rate.
            const auto i = (size_t)(knobsPerUnit * row + k);
            const int x = left + columnWidth * k;
            const int top = rowTops[row] + 64;
            captions[i].setBounds(x, top, columnWidth, captionHeight);
            sliders[i].setBounds(x + (columnWidth - knobWidth) / 2, top + captionHeight, knobWidth, knobHeight + 24);
        }
}

void EffectsPanel::paint(juce::Graphics& g)
{
    // The other views paint nothing, so what lies beneath stays visible.
    if (shownView != View::effects)
        return;
    const auto bounds = getLocalBounds().toFloat();
    // A background panel across the whole bounds, in the inset fill and outline colours.
    Shared::drawPanel(g, bounds, 12.0f, Shared::insetFillColour(), Shared::outlineColour(), false);
    static const char* const titles[2] = {"REVERB", "CHORUS"};
    static const char* const hints[2] = {"A room around the sound. Send sets how much of every note goes in.",
                                         "Widens the sound with detuned copies. Send sets how much."};
    for (int row = 0; row < 2; ++row)
    {
        const float top = (float)rowTops[row];
        g.setColour(Shared::accentColour());
        g.setFont(Shared::uiFont(15.0f, juce::Font::bold));
        // Each title starts 16 px from the left, at its row's top.
        g.drawText(titles[row], juce::Rectangle<float>(16.0f, top, 200.0f, 22.0f), juce::Justification::centredLeft,
                   true);
        g.setColour(Shared::mutedTextColour());
        g.setFont(Shared::uiFont(12.0f)); // 9 px at the smallest scale
        g.drawText(hints[row], juce::Rectangle<float>(16.0f, top + 26.0f, bounds.getWidth() - 32.0f, 18.0f),
                   juce::Justification::centredLeft, true);
    }
    // A rule between the two units.
    g.setColour(juce::Colours::white.withAlpha(0.06f));
    g.fillRect(juce::Rectangle<float>(16.0f, (float)rowTops[1] - 12.0f, bounds.getWidth() - 32.0f, 1.0f));
}
