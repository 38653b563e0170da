/*
 * Draws one ADSR envelope's shape from its four sliders and marks where the newest voice is in
 * that envelope. The constructor listens to the four sliders so that a change repaints, and it
 * starts a 33 ms timer. While the control is showing, the timer asks readoutFunction for a fresh
 * stage, level and progress. paint combines shapePoints, statusText and markerPosition. All three
 * get their geometry from plotArea and stageBoundaries. For a filter envelope, the amount slider
 * and the filter type box decide isActive, which dims the drawing and hides the marker.
 */
#include "editor/EnvelopeControl.h"

#include "core/PluginProcessor.h"
#include "editor/PluginEditorShared.h"

#include <cmath>

namespace
{
constexpr float plotLeft = 10.0f;
constexpr float plotTop = 21.0f;
// The filter type box's item index that isActive treats as no filter.
constexpr int filterOffIndex = 4;
// Indexed by stage - 1, so stages 1 to 4 are attack to release and stage 5 takes the last name.
// paint labels only the first four.
const char* const stageNames[] = {"Attack", "Decay", "Sustain", "Release", "Original envelope"};

// A missing slider reads as 0.
double valueOf(const juce::Slider* slider)
{
    return slider != nullptr ? slider->getValue() : 0.0;
}

juce::String percent(double fraction)
{
    return juce::String(juce::roundToInt(100.0 * fraction)) + "%";
}
} // namespace

EnvelopeControl::EnvelopeControl(juce::Slider* attack, juce::Slider* decay, juce::Slider* sustain,
                                 juce::Slider* release, ReadoutFunction readout, juce::Slider* amount,
                                 juce::ComboBox* filterType)
    : attackSlider(attack), decaySlider(decay), sustainSlider(sustain), releaseSlider(release),
      readoutFunction(std::move(readout)), amountSlider(amount), filterTypeBox(filterType)
{
    // The amount slider and type box get no listener; changes to them appear at the next timer
    // repaint.
    for (auto* slider : {attackSlider, decaySlider, sustainSlider, releaseSlider})
        if (slider != nullptr)
            slider->addListener(this);
    setName("Envelope shape and live stage");
    startTimer(33);
}

EnvelopeControl::~EnvelopeControl()
{
    // The timer stops before the listeners go, so no callback reaches a half-destroyed control.
    stopTimer();
    for (auto* slider : {attackSlider, decaySlider, sustainSlider, releaseSlider})
        if (slider != nullptr)
            slider->removeListener(this);
}

EnvelopeControl::ReadoutFunction EnvelopeControl::amplitudeReadout(const CantrelAudioProcessor& processor)
{
    // Captures the processor by reference, so the processor must outlive the returned function. It
    // takes the low 32 bits of the packed value.
    return [&processor] {
        return unpackEnvelopeReadout(
            static_cast<uint32_t>(processor.getPackedEnvelopeReadout() & 0xffffffffu));
    };
}

EnvelopeControl::ReadoutFunction EnvelopeControl::filterReadout(const CantrelAudioProcessor& processor)
{
    // Takes the high 32 bits, where the filter envelope is packed.
    return [&processor]
    { return unpackEnvelopeReadout(static_cast<uint32_t>(processor.getPackedEnvelopeReadout() >> 32)); };
}

void EnvelopeControl::timerCallback()
{
    // While the control is hidden nothing is polled, and lastReadout keeps its last value until it
    // shows again.
    if (isShowing())
        pollReadout();
}

void EnvelopeControl::pollReadout()
{
    // Without a readout function, lastReadout keeps its default.
    if (readoutFunction)
        lastReadout = readoutFunction();
    repaint();
}

int EnvelopeControl::shownStage() const
{
    // Stages beyond the known five draw as nothing sounding.
    return lastReadout.stage >= 0 && lastReadout.stage <= 5 ? lastReadout.stage : 0;
}

juce::Rectangle<float> EnvelopeControl::plotArea() const
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // With a 200 × 100 control the names show (100 - 21 - 16 = 63 ≥ 60), so the plot spans x 10 to
    // 190 and y 21 to 84.
    return {plotLeft, plotTop, juce::jmax(w - 20.0f, 0.0f),
            juce::jmax(h - plotTop - (showsStageNames() ? 16.0f : 6.0f), 0.0f)};
}

bool EnvelopeControl::showsStageNames() const
{
    // A short graph sits right over the knobs, whose captions name the stages already: it gives the names'
    // line to the shape instead.
    return (float)getHeight() - plotTop - 16.0f >= 60.0f;
}

std::array<float, 5> EnvelopeControl::stageBoundaries() const
{
    // Negative times are clamped to zero.
    const double a = juce::jmax(0.0, valueOf(attackSlider));
    const double d = juce::jmax(0.0, valueOf(decaySlider));
    const double r = juce::jmax(0.0, valueOf(releaseSlider));
    const double u = a + d;
    // The sustain stretch is drawn half as long as the other stages together, and at least 0.25 s.
    const double v = u + juce::jmax((u + r) / 2.0, 0.25);
    const double total = v + r;
    return {0.0f, static_cast<float>(a / total), static_cast<float>(u / total), static_cast<float>(v / total),
            1.0f};
}

std::array<juce::Point<float>, 5> EnvelopeControl::shapePoints() const
{
    const auto plot = plotArea();
    const auto b = stageBoundaries();
    // The sustain value is taken as a fraction of the height: 1 puts it at the top, 0 on the
    // bottom.
    const float sustainY = plot.getBottom() - static_cast<float>(valueOf(sustainSlider)) * plot.getHeight();
    const auto at = [&](float fraction) { return plotLeft + fraction * plot.getWidth(); };
    // From bottom left, up to full level at the end of the attack, down to sustain at the end of
    // the decay, along the sustain, then down to bottom right.
    return {juce::Point<float>(plotLeft, plot.getBottom()),
            {at(b[1]), plot.getY()},
            {at(b[2]), sustainY},
            {at(b[3]), sustainY},
            {plotLeft + plot.getWidth(), plot.getBottom()}};
}

bool EnvelopeControl::isActive() const
{
    // Without an amount slider (the amplitude envelope) the envelope counts as active.
    if (amountSlider == nullptr)
        return true;
    // Amounts within ±0.005 count as zero. Negative amounts count as active.
    if (std::abs(amountSlider->getValue()) < 0.005)
        return false;
    return filterTypeBox == nullptr || filterTypeBox->getSelectedItemIndex() != filterOffIndex;
}

juce::String EnvelopeControl::statusText() const
{
    if (!isActive())
        return "Envelope inactive: filter or amount is off";
    const double sustain = valueOf(sustainSlider);
    const int stage = shownStage();
    // With no voice sounding, the status shows the sustain instead: 0.6 gives "Decay ends at 60%".
    if (stage == 0)
        return "Decay ends at " + percent(sustain);
    // For example stage 2 at level 0.8 with sustain 0.6 reads "Decay  80%  to 60%".
    auto text = juce::String(stageNames[stage - 1]) + "  " + percent(lastReadout.level);
    if (stage == 2)
        text << "  to " << percent(sustain);
    return text;
}

std::optional<juce::Point<float>> EnvelopeControl::markerPosition() const
{
    const int stage = shownStage();
    if (!isActive() || stage == 0)
        return std::nullopt;
    const auto b = stageBoundaries();
    const float progress = juce::jlimit(0.0f, 1.0f, lastReadout.progress);
    // Stage 5 sits in the middle of the sustain stretch. Any other stage interpolates within its
    // own span: the decay from the example above at progress 0.5 gives 0.083 + (0.25 - 0.083) ×
    // 0.5 ≈ 0.167.
    const float fraction =
        stage == 5 ? (b[2] + b[3]) / 2.0f
                   : b[static_cast<size_t>(stage - 1)] +
                         (b[static_cast<size_t>(stage)] - b[static_cast<size_t>(stage - 1)]) * progress;
    const auto plot = plotArea();
    return juce::Point<float>(plotLeft + fraction * plot.getWidth(),
                              plot.getBottom() -
                                  juce::jlimit(0.0f, 1.0f, lastReadout.level) * plot.getHeight());
}

void EnvelopeControl::paint(juce::Graphics& g)
{
    const auto plot = plotArea();
    // The background colour depends on the theme.
    g.setColour(juce::Colour(PluginEditorShared::isModern() ? 0xff0e0e11u : 0xff11151du));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 6.0f);

    const bool active = isActive();
    const auto colour = active ? PluginEditorShared::accentColour() : PluginEditorShared::mutedTextColour();
    const auto corners = shapePoints();

    juce::Path shape;
    shape.startNewSubPath(corners[0]);
    for (size_t i = 1; i < corners.size(); ++i)
        shape.lineTo(corners[i]);
    // The closed shape is filled faintly under the outline.
    shape.closeSubPath();
    g.setColour(colour.withAlpha(0.1f));
    g.fillPath(shape);

    const int stage = shownStage();
    // The names sit in four equal columns, not under their own segments.
    const float columnWidth = plot.getWidth() / 4.0f;
    for (int j = 0; j < 4; ++j)
    {
        // The segment of the current stage is drawn solid and thicker; the rest at 55 % alpha.
        const bool current = active && stage == j + 1;
        const auto segmentColour = current ? colour : colour.withAlpha(0.55f);
        g.setColour(segmentColour);
        g.drawLine(juce::Line<float>(corners[static_cast<size_t>(j)], corners[static_cast<size_t>(j + 1)]),
                   current ? 2.8f : 1.6f);
        // Without names the line is still drawn; only the text is skipped.
        if (!showsStageNames())
            continue;
        g.setFont(PluginEditorShared::uiFont(12.0f, current ? juce::Font::bold : juce::Font::plain));
        g.drawText(stageNames[j],
                   juce::Rectangle<float>(plotLeft + static_cast<float>(j) * columnWidth,
                                          plot.getBottom() + 2.0f, columnWidth, 13.0f),
                   juce::Justification::centred, false);
    }

    g.setFont(PluginEditorShared::uiFont(12.0f));
    g.setColour(active ? PluginEditorShared::accentColour() : PluginEditorShared::mutedTextColour());
    // The status line takes the top 20 px, above the plot.
    g.drawText(statusText(),
               juce::Rectangle<float>(plotLeft, 0.0f, plot.getWidth(), juce::jmin((float)getHeight(), 20.0f)),
               juce::Justification::centredLeft, true);

    if (const auto marker = markerPosition())
    {
        // The vertical guide is drawn only when the plot has some height.
        if (plot.getBottom() > plotTop)
        {
            g.setColour(colour.withAlpha(0.25f));
            g.fillRect(static_cast<float>(juce::roundToInt(marker->x)), plotTop, 1.0f,
                       plot.getBottom() - plotTop);
        }
        g.setColour(colour.withAlpha(0.25f));
        // A faint 12 px halo under a solid 6 px dot.
        g.fillEllipse(juce::Rectangle<float>(12.0f, 12.0f).withCentre(*marker));
        g.setColour(colour);
        g.fillEllipse(juce::Rectangle<float>(6.0f, 6.0f).withCentre(*marker));
    }
}
