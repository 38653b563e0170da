/*
 * Builds the Sound page's widgets, binds them to the processor's parameters and turns slider
 * values into text and typed text back into values. The constructor makes a caption and a slider
 * for each of the eleven sound parameters and attaches them. It then builds the filter and
 * envelope graphs on top of those sliders, and listens to the processor and to the edit history.
 * setShown picks what shows from the effects panel's current view, resized places the widgets in
 * window coordinates inside the cards that paint draws, and the destructor takes the graphs and
 * attachments down before the widgets they read.
 */
#include "editor/SoundPage.h"

#include "editor/PluginEditorShared.h"

#include <cmath>

namespace Shared = PluginEditorShared;

// The positions matter: 0 to 2 are the filter's horizontal sliders, 3 to 6 the filter envelope and
// 7 to 10 the volume envelope. valueText, valueFromText, resized, setShown and the graphs'
// constructor arguments all index by these positions.
const std::array<const char*, 11> SoundPage::parameterIds{
    ParameterIds::filterCutoffHz,       ParameterIds::filterResonance,    ParameterIds::filterEnvelopeAmount,
    ParameterIds::filterAttackSeconds,  ParameterIds::filterDecaySeconds, ParameterIds::filterSustain,
    ParameterIds::filterReleaseSeconds, ParameterIds::ampAttackSeconds,   ParameterIds::ampDecaySeconds,
    ParameterIds::ampSustain,           ParameterIds::ampReleaseSeconds};

// Same order as parameterIds; the envelope names repeat, so the envelope sliders' names get a
// "Filter " or "Volume " prefix in the constructor.
const std::array<const char*, 11> SoundPage::parameterLabels{
    "Cutoff",  "Resonance", "Envelope amount", "Attack",  "Decay",  "Sustain",
    "Release", "Attack",    "Decay",           "Sustain", "Release"};

namespace
{
// The filter card takes 47% of the row; the two envelope cards share the rest.
constexpr float filterWidth = 0.47f * 892.0f;
// Worked through: filterWidth is 419.24, so envelopeX is 24 + 419.24 + 12 = 455.24 and
// envelopeWidth is 460.76, and the right column ends at 916, the same edge as 24 + 892.
constexpr float envelopeX = 24.0f + filterWidth + 12.0f;
constexpr float envelopeWidth = 892.0f - filterWidth - 12.0f;

// One tooltip per sound slider, in parameterIds order.
const char* const tooltips[11] = {
    "Where the filter acts: drag, or type a value such as 800 or 2.5 kHz",
    "How much the filter rings at its frequency",
    "How far the filter envelope moves the filter, in octaves (negative moves it down)",
    "How long the filter takes to open after a key goes down",
    "How long it then takes to fall to the sustain level",
    "Where the filter stays while the key is held",
    "How long it takes to close after the key goes up",
    "How long a note takes to reach full volume",
    "How long it then takes to fall to the sustain level",
    "How loud the note stays while the key is held",
    "How long the note rings on after the key goes up"};

// The unit a time box shows for a value: milliseconds below a second.
bool showsMilliseconds(double seconds)
{
    // valueText and valueFromText share this test, so a number typed without a unit is read in the
    // unit the box shows: 0.999 shows as "999 ms", and 1.0 shows as "1.00 s".
    return seconds < 1.0;
}
} // namespace

// The base class paints the button's background first; the arrow is then drawn over it in the text
// colour.
void SoundPage::ArrowButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    juce::TextButton::paintButton(g, highlighted, down);
    // A curve bending back over the button, its head on the left (Undo) or the right (Redo).
    const auto box = getLocalBounds().toFloat().withSizeKeepingCentre(14.0f, 11.0f);
    juce::Path curve;
    // The curve runs from the box's bottom right up and across to near its top left; stroking it
    // gives the arrow's shaft, and the triangle adds a head pointing left.
    curve.startNewSubPath(box.getRight(), box.getBottom());
    curve.quadraticTo(box.getRight(), box.getY() + 2.0f, box.getX() + 4.0f, box.getY() + 2.0f);
    juce::Path arrow;
    juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath(arrow, curve);
    arrow.addTriangle(box.getX(), box.getY() + 2.0f, box.getX() + 5.0f, box.getY() - 2.0f, box.getX() + 5.0f,
                      box.getY() + 6.0f);
    // Redo mirrors the whole shape about the box's vertical centre line, so its head points right.
    if (pointsForward)
        arrow.applyTransform(juce::AffineTransform::scale(-1.0f, 1.0f, box.getCentreX(), 0.0f));
    const auto colour = findColour(juce::TextButton::textColourOffId);
    // A disabled button draws its arrow at 35% alpha.
    g.setColour(isEnabled() ? colour : colour.withMultipliedAlpha(0.35f));
    g.fillPath(arrow);
}

SoundPage::SoundPage(CantrelAudioProcessor& p) : processorRef(p)
{
    // The page itself lets clicks through to the header it lies over.
    setInterceptsMouseClicks(false, true);

    filterTypeBox.setName("Filter type");
    // Item IDs start at 1, so the selected index runs 0 to 4 in this order; filterTypeChanged and
    // paint treat 2 and 3 as Band Pass and Notch and 4 as Off.
    filterTypeBox.addItemList({"Low Pass", "High Pass", "Band Pass", "Notch", "Off"}, 1);
    Shared::styleComboBox(filterTypeBox);
    addChildComponent(filterTypeBox);

    for (size_t i = 0; i < soundSliders.size(); ++i)
    {
        auto& caption = soundCaptions[i];
        caption.setText(parameterLabels[i], juce::dontSendNotification);
        // The first three captions sit to the left of horizontal sliders, so they are larger and
        // left-aligned; the envelope captions are centred above their knobs.
        caption.setFont(Shared::uiFont(i < 3 ? 15.0f : 13.0f, juce::Font::bold));
        caption.setColour(juce::Label::textColourId, Shared::textColour());
        caption.setJustificationType(i < 3 ? juce::Justification::centredLeft : juce::Justification::centred);
        caption.setInterceptsMouseClicks(false, false);
        addChildComponent(caption);

        auto& slider = soundSliders[i];
        if (i < 3)
        {
            slider.setSliderStyle(juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 76, 28);
            slider.setName(parameterLabels[i]);
        }
        else
        {
            slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
            // The arc runs from 1.25π to 2.75π, a 270-degree sweep with its gap at the bottom; the
            // knob stops at both ends rather than wrapping.
            slider.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f,
                                       juce::MathConstants<float>::pi * 2.75f, true);
            slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 20);
            // Indices 3 to 6 give names such as "Filter Attack", and 7 to 10 give names such as
            // "Volume Attack".
            slider.setName(juce::String(i < 7 ? "Filter " : "Volume ") + parameterLabels[i]);
        }
        slider.setTooltip(tooltips[i]);
        Shared::styleSlider(slider, true);
        addChildComponent(slider);
    }
    filterTypeBox.setTooltip("The kind of filter: Low Pass darkens, High Pass thins, Band Pass focuses, Notch "
                             "removes a band");

    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    auto& state = processorRef.getParameterState();
    // A widget is bound only when its parameter exists; if it doesn't, the widget still shows but
    // stays unbound.
    if (state.getParameter(ParameterIds::filterType) != nullptr)
        filterTypeAttachment =
            std::make_unique<ComboBoxAttachment>(state, ParameterIds::filterType, filterTypeBox);
    filterTypeBox.onChange = [this] { filterTypeChanged(); };
    // Called once by hand, so the caption and the enabled states match the type that the
    // attachment has just loaded.
    filterTypeChanged();
    for (size_t i = 0; i < soundSliders.size(); ++i)
    {
        auto& slider = soundSliders[i];
        if (state.getParameter(parameterIds[i]) != nullptr)
            sliderAttachments.push_back(std::make_unique<SliderAttachment>(state, parameterIds[i], slider));
        // After the attachment, which installs the parameter's own texts.
        const int index = (int)i;
        slider.textFromValueFunction = [index](double v) { return valueText(index, v); };
        // The slider is captured by reference; it lives in the member array, so the reference
        // holds as long as the page does.
        slider.valueFromTextFunction = [index, &slider](const juce::String& t)
        { return valueFromText(index, t, slider.getValue()); };
        // Redraws the text box with the new function, replacing the text that the attachment's
        // formatting produced.
        slider.updateText();
    }

    // The filter graph drives cutoff, resonance, envelope amount and type through the same widgets
    // the attachments use.
    filterControl = std::make_unique<FilterControl>(state, &soundSliders[0], &soundSliders[1],
                                                    &soundSliders[2], &filterTypeBox);
    filterControl->setName("Filter: drag horizontally for frequency and vertically for resonance");
    addChildComponent(*filterControl);
    volumeEnvelope =
        std::make_unique<EnvelopeControl>(&soundSliders[7], &soundSliders[8], &soundSliders[9],
                                          &soundSliders[10], EnvelopeControl::amplitudeReadout(processorRef));
    volumeEnvelope->setName("Volume envelope graph");
    addChildComponent(*volumeEnvelope);
    // The filter envelope is also given the envelope amount slider and the type box.
    filterEnvelope = std::make_unique<EnvelopeControl>(
        &soundSliders[3], &soundSliders[4], &soundSliders[5], &soundSliders[6],
        EnvelopeControl::filterReadout(processorRef), &soundSliders[2], &filterTypeBox);
    filterEnvelope->setName("Filter envelope graph");
    addChildComponent(*filterEnvelope);
    // Added after the envelopes so they lie over them, the panel with the view switch on top.
    instrumentControls = std::make_unique<InstrumentControls>(processorRef);
    addChildComponent(*instrumentControls);
    effectsPanel = std::make_unique<EffectsPanel>(state);
    addChildComponent(*effectsPanel);
    // Switching the view re-runs setShown with the current shown state, so whatever the new view
    // covers is hidden.
    effectsPanel->onViewChanged = [this] { setShown(pageShown); };

    undoButton.setName("Undo");
    redoButton.setName("Redo");
    undoButton.setTooltip("Undo the last change of the sound controls (Ctrl+Z)");
    redoButton.setTooltip("Redo what was undone (Ctrl+Shift+Z)");
    undoButton.onClick = [this] { processorRef.getSoundEdits().undo(); };
    redoButton.onClick = [this] { processorRef.getSoundEdits().redo(); };
    for (auto* b : {&undoButton, &redoButton})
    {
        b->getProperties().set("style", "secondary");
        addChildComponent(*b);
    }
    // Both broadcasters call changeListenerCallback, which tells them apart by the source.
    processorRef.getSoundEdits().getHistoryBroadcaster().addChangeListener(this);
    processorRef.addChangeListener(this);
    updateUndoButtons();
    refreshInstrumentControls();
}

void SoundPage::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // Only two broadcasters are registered, so anything other than the processor is the edit
    // history.
    if (source == &processorRef)
        refreshInstrumentControls();
    else
        updateUndoButtons();
}

void SoundPage::refreshInstrumentControls()
{
    instrumentControls->refresh();
    // The instrument view is offered only when the loaded instrument has controls of its own.
    effectsPanel->setInstrumentViewAvailable(instrumentControls->hasControls());
}

SoundPage::~SoundPage()
{
    // Deregistering first means no change callback can reach the page while its members are being
    // torn down.
    processorRef.getSoundEdits().getHistoryBroadcaster().removeChangeListener(this);
    processorRef.removeChangeListener(this);
    // keysFrom is a SafePointer, so it is null if the top level has already been deleted, and then
    // there is no listener to remove.
    if (auto* top = keysFrom.getComponent())
        top->removeKeyListener(&topLevelKeys);
    // The graphs and attachments read the widgets, so they go first.
    filterControl.reset();
    volumeEnvelope.reset();
    filterEnvelope.reset();
    effectsPanel.reset();
    instrumentControls.reset();
    filterTypeAttachment.reset();
    sliderAttachments.clear();
}

void SoundPage::setShown(bool shown)
{
    pageShown = shown;
    setVisible(shown);
    // These five widgets follow `shown` directly, whatever view the effects panel is in.
    for (juce::Component* c : std::initializer_list<juce::Component*>{&filterTypeBox, filterControl.get(),
                                                                    effectsPanel.get(), &undoButton, &redoButton})
        c->setVisible(shown);
    // The effects and the instrument's controls lie over the envelope column; what they cover is hidden, so
    // Tab cannot reach it.
    const bool envelopes = shown && effectsPanel->getView() == EffectsPanel::View::envelopes;
    instrumentControls->setVisible(shown && effectsPanel->getView() == EffectsPanel::View::instrument);
    volumeEnvelope->setVisible(envelopes);
    filterEnvelope->setVisible(envelopes);
    for (size_t i = 0; i < soundSliders.size(); ++i)
    {
        // The filter rows show with the page; the envelope captions and knobs show only in the
        // envelopes view.
        soundCaptions[i].setVisible(i < 3 ? shown : envelopes);
        soundSliders[i].setVisible(i < 3 ? shown : envelopes);
    }
}

void SoundPage::resized()
{
    // Window coordinates: the filter card starts at x 24, and its widgets start 16 px inside it,
    // at x 40.
    filterTypeBox.setBounds(257, 242, 170, 28);
    filterControl->setBounds(40, 300, 387, 166);
    for (size_t i = 0; i < 3; ++i)
    {
        // Three rows of 46 px starting at 474 (474, 520, 566) end at 612, inside the card's bottom
        // edge at 626.
        const int top = 474 + 46 * (int)i;
        soundCaptions[i].setBounds(40, top, 128, 46);
        soundSliders[i].setBounds(168, top, 259, 46);
    }
    // The effects and the instrument's controls lie over the whole envelope column.
    effectsPanel->setBounds(455, 232, 461, 394);
    instrumentControls->setBounds(effectsPanel->getBounds());
    // Undo and Redo between the filter card's title and its type.
    undoButton.setBounds(181, 245, 32, 22);
    redoButton.setBounds(217, 245, 32, 22);
    // Each envelope card: its graph, then four knobs with their captions above them.
    volumeEnvelope->setBounds(467, 266, 437, 76);
    filterEnvelope->setBounds(467, 469, 437, 76);
    for (int k = 0; k < 4; ++k)
    {
        // Column k holds volume knob 7 + k and filter knob 3 + k, so Attack, Decay, Sustain and
        // Release line up under each graph; four 109 px columns span 436 px of the 437 px graph.
        const auto volume = (size_t)(7 + k), filter = (size_t)(3 + k);
        soundCaptions[volume].setBounds(467 + 109 * k, 344, 109, 14);
        soundSliders[volume].setBounds(470 + 109 * k, 358, 103, 60);
        soundCaptions[filter].setBounds(467 + 109 * k, 547, 109, 14);
        soundSliders[filter].setBounds(470 + 109 * k, 561, 103, 60);
    }
}

void SoundPage::paint(juce::Graphics& g)
{
    auto inset = [&](juce::Rectangle<float> r)
    { Shared::drawPanel(g, r, 12.0f, Shared::insetFillColour(), Shared::outlineColour(), false); };
    // (394 − 12) / 2 = 191, so the second card starts at 232 + 191 + 12 = 435 and ends at 626,
    // level with the filter card.
    const float envelopeHeight = (394.0f - 12.0f) / 2.0f;
    inset({24.0f, 232.0f, filterWidth, 394.0f});
    inset({envelopeX, 232.0f, envelopeWidth, envelopeHeight});
    inset({envelopeX, 232.0f + envelopeHeight + 12.0f, envelopeWidth, envelopeHeight});

    // Indexed by the filter type's item index, in the same order as the combo box's items.
    static const char* const hints[5] = {
        "Lower the cutoff for a darker sound.", "Raise the cutoff to remove low frequencies.",
        "Focus the sound around one frequency.", "Remove a band around one frequency.",
        "Filter bypassed. Choose a type to shape the sound."};
    g.setColour(Shared::accentColour());
    g.setFont(Shared::uiFont(15.0f, juce::Font::bold));
    g.drawText("FILTER", juce::Rectangle<float>(40.0f, 242.0f, filterWidth - 32.0f, 30.0f),
               juce::Justification::centredLeft, true);
    g.drawText("VOLUME ENVELOPE",
               juce::Rectangle<float>(envelopeX + 16.0f, 242.0f, envelopeWidth - 32.0f, 22.0f),
               juce::Justification::centredLeft, true);
    g.drawText("FILTER ENVELOPE",
               juce::Rectangle<float>(envelopeX + 16.0f, 445.0f, envelopeWidth - 32.0f, 22.0f),
               juce::Justification::centredLeft, true);

    g.setColour(Shared::mutedTextColour());
    g.setFont(Shared::uiFont(12.5f));
    // getSelectedItemIndex gives −1 when nothing is selected; the clamp turns that into the Low
    // Pass hint.
    const int type = juce::jlimit(0, 4, filterTypeBox.getSelectedItemIndex());
    g.drawText(hints[type], juce::Rectangle<float>(40.0f, 272.0f, filterWidth - 32.0f, 22.0f),
               juce::Justification::centredLeft, true);
}

std::vector<juce::Component*> SoundPage::getFocusOrder()
{
    // Undo and Redo come first because they sit above the type box, then the three filter rows.
    std::vector<juce::Component*> order{&undoButton, &redoButton, &filterTypeBox};
    for (size_t i : {0, 1, 2})
        order.push_back(&soundSliders[i]);
    // The envelope/effects switch heads the right-hand card; the effects' knobs follow it when they show.
    order.push_back(effectsPanel.get());
    // Volume knobs come before filter knobs because the volume card is the upper one.
    for (size_t i : {7, 8, 9, 10, 3, 4, 5, 6})
        order.push_back(&soundSliders[i]);
    for (auto& knob : instrumentControls->knobs)
        order.push_back(knob.get());
    return order;
}

void SoundPage::filterTypeChanged()
{
    const int index = filterTypeBox.getSelectedItemIndex();
    // Band Pass (2) and Notch (3) work around a centre frequency rather than a cutoff, so the
    // caption changes.
    soundCaptions[0].setText(index == 2 || index == 3 ? "Frequency" : "Cutoff", juce::dontSendNotification);
    for (size_t i = 0; i < 7; ++i)
        soundSliders[i].setEnabled(index != 4);
    repaint();
}

juce::String SoundPage::valueText(int soundIndex, double v)
{
    switch (soundIndex)
    {
    case 0:
        // For example, 800 shows as "800 Hz" and 2500 as "2.50 kHz".
        return v < 1000.0 ? juce::String(juce::roundToInt(v)) + " Hz" : juce::String(v / 1000.0, 2) + " kHz";
    case 1:
        // A logarithmic percentage: v = 0.5 gives log(1) = 0, so 0%, and v = 10 gives
        // log(20)/log(20), so 100%; case 1 of valueFromText inverts this.
        return juce::String(juce::roundToInt(100.0 * std::log(2.0 * v) / std::log(20.0))) + "%";
    case 2:
        // Amounts within 0.005 of zero show "Off"; 1.5 shows as "+1.5 oct" and −1.5 as "-1.5 oct".
        if (std::abs(v) < 0.005)
            return "Off";
        return (v > 0.0 ? "+" : "") + juce::String(v, 1) + " oct";
    case 5:
    case 9:
        // Sustain levels run 0 to 1 and show as percentages: 0.75 shows as "75%".
        return juce::String(juce::roundToInt(100.0 * v)) + "%";
    default:
        // The time sliders: 0.25 shows as "250 ms" and 1.5 as "1.50 s".
        return showsMilliseconds(v) ? juce::String(juce::roundToInt(1000.0 * v)) + " ms" : juce::String(v, 2) + " s";
    }
}

double SoundPage::valueFromText(int soundIndex, const juce::String& text, double shownValue)
{
    const auto typed = text.trim();
    // Only the leading number is parsed, so "2.5 kHz" gives 2.5 and the unit is checked separately
    // below.
    const double number = typed.getDoubleValue();
    switch (soundIndex)
    {
    case 0:
        // "khz" is tested before "hz" because "2.5 kHz" also contains "hz"; a bare "k" suffix
        // works too, so "2.5k" gives 2500.
        if (typed.containsIgnoreCase("khz") || typed.endsWithIgnoreCase("k"))
            return number * 1000.0;
        if (typed.containsIgnoreCase("hz"))
            return number;
        // With no unit typed, a box currently showing kHz (value ≥ 1000) reads "3" as 3000 Hz;
        // otherwise "3" is 3 Hz.
        return shownValue >= 1000.0 ? number * 1000.0 : number;
    case 1:
        // Inverts case 1 of valueText: "0" gives 0.5 and "100" gives 10.
        return 0.5 * std::pow(20.0, number / 100.0);
    case 2:
        // Octaves are taken as typed; text such as "Off" has no leading number and gives 0.
        return number;
    case 5:
    case 9:
        // "60" gives 0.6.
        return number / 100.0;
    default:
        // "ms" is tested before "s" because every "ms" text also ends in "s".
        if (typed.endsWithIgnoreCase("ms"))
            return number / 1000.0;
        if (typed.endsWithIgnoreCase("s"))
            return number;
        return showsMilliseconds(shownValue) ? number / 1000.0 : number;
    }
}

bool SoundPage::keyPressed(const juce::KeyPress& key)
{
    // Returning false passes the key on, so text fields keep their own Ctrl+Z, and a hidden page
    // does nothing.
    if (!pageShown || dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return false;
    const auto mods = key.getModifiers();
    // isCommandDown is Ctrl, or Cmd on macOS; with Alt held as well, the key is left to others.
    if (!mods.isCommandDown() || mods.isAltDown())
        return false;
    const int code = key.getKeyCode();
    // Both letter cases are accepted for the key code.
    const bool z = code == 'Z' || code == 'z', y = code == 'Y' || code == 'y';
    if (z && !mods.isShiftDown())
        processorRef.getSoundEdits().undo();
    else if ((z && mods.isShiftDown()) || (y && !mods.isShiftDown()))
        processorRef.getSoundEdits().redo();
    else
        return false;
    // Returning true consumes the key, so nothing else acts on it.
    return true;
}

void SoundPage::parentHierarchyChanged()
{
    // The top level gets the keys no focused component takes; it changes when the window is put on screen.
    auto* top = getTopLevelComponent();
    // `top == this` means the page has no parent yet; the same top level as before means the
    // listener is already in place and must not be added twice.
    if (top == this || top == keysFrom.getComponent())
        return;
    // When the page has moved under a different top level, the old one stops forwarding keys to
    // it.
    if (auto* previous = keysFrom.getComponent())
        previous->removeKeyListener(&topLevelKeys);
    keysFrom = top;
    top->addKeyListener(&topLevelKeys);
}

void SoundPage::visibilityChanged()
{
    // Re-reads the history and the colours, which updateUndoButtons takes anew from the shared
    // theme, each time the visibility changes.
    updateUndoButtons();
}

void SoundPage::updateUndoButtons()
{
    auto& edits = processorRef.getSoundEdits();
    undoButton.setEnabled(edits.canUndo());
    redoButton.setEnabled(edits.canRedo());
    for (auto* b : {&undoButton, &redoButton})
    {
        // The colours are set on every call, so theme changes reach the buttons the next time they
        // update.
        b->setColour(juce::TextButton::buttonColourId, Shared::cardAccentColour());
        b->setColour(juce::TextButton::textColourOffId, Shared::textColour());
    }
}
