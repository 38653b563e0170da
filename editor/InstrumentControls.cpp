/*
 * Builds one caption and one rotary knob for each controller the processor reports, up to
 * maxKnobs, and lays them in a centred grid of knobsPerRow columns beneath a title and hint that
 * paint draws. refresh compares the processor's list with the one kept and discards and rebuilds
 * every widget only when a number, label or default differs, so values the user has turned survive
 * repeated refreshes. Turning a knob sends its controller number and rounded value through the
 * processor. Colours are applied again after each rebuild and whenever visibility changes.
 */
#include "editor/InstrumentControls.h"

#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

namespace
{
// titleHeight keeps the grid clear of what paint draws: the title from y 10 and the hint from y 36
// to 54.
constexpr int titleHeight = 64;
constexpr int columnWidth = 108, rowHeight = 112;
constexpr int knobWidth = 103, knobHeight = 71, captionHeight = 16;

// Order matters: the same controllers listed in another order count as different and force a
// rebuild.
bool sameControllers(const std::vector<InstrumentController>& a, const std::vector<InstrumentController>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].number != b[i].number || a[i].label != b[i].label || a[i].defaultValue != b[i].defaultValue)
            return false;
    return true;
}
} // namespace

InstrumentControls::InstrumentControls(CantrelAudioProcessor& p) : processorRef(p)
{
    // controllers starts empty, so an instrument that names none compares equal and nothing gets
    // built.
    refresh();
}

void InstrumentControls::refresh()
{
    auto now = processorRef.getInstrumentControllers();
    if (sameControllers(now, controllers))
        return;
    controllers = std::move(now);
    // Destroying the old sliders and labels also takes them out of this component.
    knobs.clear();
    captions.clear();
    // Example: 15 controllers give 12 knobs, and paint then says it shows the first 12 of 15.
    for (size_t i = 0; i < controllers.size() && (int)i < maxKnobs; ++i)
    {
        const auto& controller = controllers[i];
        auto caption = std::make_unique<juce::Label>();
        caption->setText(controller.label, juce::dontSendNotification);
        caption->setFont(Shared::uiFont(13.0f, juce::Font::bold));
        caption->setJustificationType(juce::Justification::centred);
        caption->setMinimumHorizontalScale(0.8f);
        caption->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*caption);

        auto knob = std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag,
                                                   juce::Slider::TextBoxBelow);
        knob->setName(controller.label);
        // The knob sweeps from 1.25π to 2.75π, a 270° arc, and stops at its ends rather than
        // wrapping.
        knob->setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f,
                                  true);
        knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 23);
        knob->setRange(0.0, 127.0, 1.0);
        // Set without notification, so building the knobs sends no controller; a double-click back
        // to the default does send through onValueChange.
        knob->setValue(controller.defaultValue, juce::dontSendNotification);
        knob->setDoubleClickReturnValue(true, controller.defaultValue);
        knob->setTooltip(controller.label + ": the instrument's controller " + juce::String(controller.number) +
                         " (CC " + juce::String(controller.number) + "), 0 to 127");
        // The number and the raw pointer are captured instead of the controller entry, because a
        // later refresh replaces the vector; the pointer stays valid because the knob owns this
        // lambda.
        const int number = controller.number;
        auto* raw = knob.get();
        knob->onValueChange = [this, number, raw]
        { processorRef.sendInstrumentController(number, juce::roundToInt(raw->getValue())); };
        Shared::styleSlider(*knob, true);
        addAndMakeVisible(*knob);
        captions.push_back(std::move(caption));
        knobs.push_back(std::move(knob));
    }
    applyColours();
    resized();
    repaint();
}

void InstrumentControls::applyColours()
{
    for (auto& c : captions)
        c->setColour(juce::Label::textColourId, Shared::textColour());
    for (auto& s : knobs)
        Shared::styleSlider(*s, true);
}

void InstrumentControls::resized()
{
    // Example: width 500 with 2 knobs gives 2 columns and left = (500 − 216) / 2 = 142; knob index
    // 5 of a full grid sits in column 1 at top 64 + 112 = 176.
    const int columns = juce::jmin(knobsPerRow, juce::jmax(1, (int)knobs.size()));
    const int left = (getWidth() - columns * columnWidth) / 2;
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const int x = left + columnWidth * ((int)i % knobsPerRow);
        const int top = titleHeight + rowHeight * ((int)i / knobsPerRow);
        captions[i]->setBounds(x, top, columnWidth, captionHeight);
        knobs[i]->setBounds(x + (columnWidth - knobWidth) / 2, top + captionHeight, knobWidth, knobHeight + 24);
    }
}

void InstrumentControls::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    Shared::drawPanel(g, bounds, 12.0f, Shared::insetFillColour(), Shared::outlineColour(), false);
    g.setColour(Shared::accentColour());
    g.setFont(Shared::uiFont(15.0f, juce::Font::bold));
    g.drawText("INSTRUMENT", juce::Rectangle<float>(16.0f, 10.0f, 200.0f, 22.0f), juce::Justification::centredLeft,
               true);
    g.setColour(Shared::mutedTextColour());
    g.setFont(Shared::uiFont(12.0f)); // 9 px at the smallest scale
    auto hint = juce::String("Controls the instrument names. Each knob sends its controller.");
    // The hint changes only when the instrument names more controllers than there are knobs.
    if ((int)controllers.size() > maxKnobs)
        hint = "The first " + juce::String(maxKnobs) + " of " + juce::String(controllers.size()) +
               " controls the instrument names. Each sends its controller.";
    g.drawText(hint, juce::Rectangle<float>(16.0f, 36.0f, bounds.getWidth() - 32.0f, 18.0f),
               juce::Justification::centredLeft, true);
}
