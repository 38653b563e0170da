/*
 * Plots a filter's response on a logarithmic axis from 20 Hz to 20 kHz and lets a drag set the
 * cutoff and resonance. The curve is built from the cutoff and resonance sliders and the type box.
 * The constructor registers as a listener on those three sliders and the box. curvePoints samples
 * squaredMagnitude once per pixel column for the mode that effectiveMode picks, and handlePosition
 * places the handle from the same values. mouseDown opens change gestures on the cutoff and
 * resonance parameters. mouseDrag writes both through setValueNotifyingHost, and endDrag closes
 * the gestures on mouse up, on a type change or in the destructor.
 */
#include "editor/FilterControl.h"

#include "core/Parameters.h"
#include "editor/PluginEditorShared.h"

#include <cmath>

namespace
{
constexpr float plotLeft = 12.0f;
constexpr float plotTop = 25.0f;
// Three decades, so x / width = log(f / 20) / log(1000).
const double logRange = std::log(1000.0); // 20 Hz to 20 kHz

// Example: 1 kHz on a 300 px plot gives log(50) / log(1000) ≈ 0.566, so x ≈ 12 + 170 = 182.
float frequencyToX(double frequency, float plotWidth)
{
    return plotLeft + static_cast<float>(std::log(frequency / 20.0) / logRange) * plotWidth;
}

// Converts a plain value to the parameter's 0 to 1 range. An unknown id does nothing.
void setParameter(juce::AudioProcessorValueTreeState& state, const char* id, float value)
{
    if (auto* parameter = state.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Begins and ends have to pair up for the host. An unknown id is skipped.
void gesture(juce::AudioProcessorValueTreeState& state, const char* id, bool begin)
{
    if (auto* parameter = state.getParameter(id))
    {
        if (begin)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();
    }
}
} // namespace

FilterControl::FilterControl(juce::AudioProcessorValueTreeState& state, juce::Slider* cutoff,
                             juce::Slider* resonance, juce::Slider* envelopeAmount,
                             juce::ComboBox* filterType)
    : parameters(state), cutoffSlider(cutoff), resonanceSlider(resonance),
      envelopeAmountSlider(envelopeAmount), filterTypeBox(filterType)
{
    for (auto* slider : {cutoffSlider, resonanceSlider, envelopeAmountSlider})
        if (slider != nullptr)
            slider->addListener(this);
    if (filterTypeBox != nullptr)
        filterTypeBox->addListener(this);
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
    setName("Filter: drag horizontally for frequency and vertically for resonance");
}

FilterControl::~FilterControl()
{
    // Closes any gesture still open, so the host is not left mid-gesture.
    endDrag();
    for (auto* slider : {cutoffSlider, resonanceSlider, envelopeAmountSlider})
        if (slider != nullptr)
            slider->removeListener(this);
    if (filterTypeBox != nullptr)
        filterTypeBox->removeListener(this);
}

juce::Rectangle<float> FilterControl::plotArea() const
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // Leaves 12 px at each side, 25 px above for the hint and 24 px below for the frequency
    // labels.
    return {plotLeft, plotTop, juce::jmax(w - 24.0f, 0.0f), juce::jmax(h - plotTop - 24.0f, 0.0f)};
}

int FilterControl::selectedType() const
{
    // Without a box the filter reads as low-pass, fully open (20 kHz) at resonance 0.707.
    return filterTypeBox != nullptr ? filterTypeBox->getSelectedItemIndex() : static_cast<int>(lowPass);
}

double FilterControl::cutoff() const
{
    return cutoffSlider != nullptr ? cutoffSlider->getValue() : 20000.0;
}

double FilterControl::resonance() const
{
    return resonanceSlider != nullptr ? resonanceSlider->getValue() : 0.707;
}

int FilterControl::effectiveMode() const
{
    const int type = selectedType();
    // A low-pass fully open and with no envelope amount changes nothing, so it is drawn as off.
    if (type == lowPass)
    {
        // Reads the parameter's raw value, not envelopeAmountSlider.
        const auto* amount = parameters.getRawParameterValue(ParameterIds::filterEnvelopeAmount);
        const float envelopeAmount = amount != nullptr ? amount->load() : 0.0f;
        return cutoff() >= 19999.0 && envelopeAmount == 0.0f ? static_cast<int>(off) : type;
    }
    // Any other index outside high-pass to notch is drawn as off.
    return type >= highPass && type <= notch ? type : static_cast<int>(off);
}

double FilterControl::squaredMagnitude(int mode, double x, double q)
{
    // x is frequency over cutoff, and the shared denominator is (1 - x²)² + (x / q)². At x = 1 a
    // low-pass gives q², so q = 0.707 yields 0.5, about -3 dB.
    const double t = (x / q) * (x / q);
    const double u = (1.0 - x * x) * (1.0 - x * x);
    const double denominator = u + t;
    // A denominator at or below zero counts as full cut for the notch and unity for the rest.
    if (denominator <= 0.0)
        return mode == notch ? 0.0 : 1.0;
    switch (mode)
    {
    case lowPass:
        return 1.0 / denominator;
    case highPass:
        return x * x * x * x / denominator;
    case bandPass:
        return t / denominator;
    case notch:
        return u / denominator;
    default:
        return 1.0;
    }
}

std::vector<juce::Point<float>> FilterControl::curvePoints() const
{
    const auto plot = plotArea();
    // One point per pixel column, plus one for the right edge.
    const int columns = juce::roundToInt(plot.getWidth());
    const int mode = effectiveMode();
    // Cutoffs below 20 Hz are treated as 20 Hz.
    const double fc = juce::jmax(cutoff(), 20.0);
    const double q = resonance();
    std::vector<juce::Point<float>> points;
    if (plot.getWidth() <= 0.0f)
        return points;
    points.reserve(static_cast<size_t>(columns) + 1);
    for (int j = 0; j <= columns; ++j)
    {
        float y;
        if (mode == off)
        {
            // Flat at 30 % of the height, the same height the dB mapping below gives 0 dB.
            y = plot.getY() + 0.3f * plot.getHeight();
        }
        else
        {
            // Column 0 is 20 Hz and the last column 20 × 1000 = 20 kHz.
            const double f = 20.0 * std::pow(1000.0, j / static_cast<double>(plot.getWidth()));
            const double magnitude = squaredMagnitude(mode, f / fc, q);
            // 60 dB fill the height, from +18 dB at the top to -42 dB on the bottom; -12 dB lands
            // half way down.
            const double level = 10.0 * std::log10(juce::jmax(magnitude, 1.0e-30));
            if (magnitude <= 1.0e-7 || level < -42.0)
                y = plot.getBottom();
            else if (level > 18.0)
                y = plot.getY();
            else
                y = plot.getY() + plot.getHeight() * static_cast<float>((18.0 - level) / 60.0);
        }
        // The points sit on whole pixels starting at plotLeft.
        points.emplace_back(plotLeft + static_cast<float>(j), y);
    }
    return points;
}

juce::Point<float> FilterControl::handlePosition() const
{
    const auto plot = plotArea();
    const float x = frequencyToX(juce::jmax(cutoff(), 1.0e-3), plot.getWidth());
    const float y = plot.getBottom() -
                    static_cast<float>(std::log(2.0 * juce::jmax(resonance(), 1.0e-3)) / std::log(20.0)) *
                        plot.getHeight();
    return {x, y};
}

juce::String FilterControl::hintText() const
{
    return selectedType() < off ? "Drag left/right: frequency   Up/down: resonance" : "Filter off";
}

void FilterControl::paint(juce::Graphics& g)
{
    const bool modern = PluginEditorShared::isModern();
    const auto plot = plotArea();
    // Label and background colours depend on the theme.
    const auto labelColour = juce::Colour(modern ? 0xffb0aa9fu : 0xffaeafb6u);

    g.setColour(juce::Colour(modern ? 0xff0e0e11u : 0xff11151du));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);

    g.setFont(PluginEditorShared::uiFont(12.0f));
    // Grid lines fall about 23 %, 57 % and 90 % of the way across.
    const std::pair<double, const char*> gridLines[] = {
        {100.0, "100 Hz"}, {1000.0, "1 kHz"}, {10000.0, "10 kHz"}};
    for (const auto& [frequency, label] : gridLines)
    {
        const float x = frequencyToX(frequency, plot.getWidth());
        if (plot.getHeight() > 0.0f)
        {
            g.setColour((modern ? juce::Colours::white : juce::Colour(0xff697486)).withAlpha(0.3f));
            g.fillRect(static_cast<float>(juce::roundToInt(x)), plot.getY(), 1.0f, plot.getHeight());
        }
        g.setColour(labelColour);
        g.drawText(label, juce::Rectangle<float>(x - 25.0f, plot.getBottom() + 4.0f, 50.0f, 16.0f),
                   juce::Justification::centred, false);
    }

    const auto accent = PluginEditorShared::accentColour();
    const auto points = curvePoints();
    if (!points.empty())
    {
        juce::Path curve;
        curve.startNewSubPath(points.front());
        for (size_t i = 1; i < points.size(); ++i)
            curve.lineTo(points[i]);
        // The copy is closed along the plot's bottom so the area under the curve can be filled.
        juce::Path area(curve);
        area.lineTo(plot.getRight(), plot.getBottom());
        area.lineTo(plot.getX(), plot.getBottom());
        area.closeSubPath();
        g.setColour(accent.withAlpha(0.12f));
        g.fillPath(area);
        g.setColour(accent);
        g.strokePath(curve, juce::PathStrokeType(2.0f));
    }

    const int type = selectedType();
    // The handle follows the selected type, so a low-pass drawn as off still shows it.
    if (type >= lowPass && type <= notch)
    {
        const auto handle = handlePosition();
        g.setColour(accent.withAlpha(0.2f));
        g.fillEllipse(juce::Rectangle<float>(20.0f, 20.0f).withCentre(handle));
        g.setColour(accent);
        g.fillEllipse(juce::Rectangle<float>(10.0f, 10.0f).withCentre(handle));
    }

    g.setColour(labelColour);
    g.drawText(hintText(), juce::Rectangle<int>(0, 0, getWidth(), juce::jmin(getHeight(), 22)),
               juce::Justification::centred, false);
}

void FilterControl::mouseDown(const juce::MouseEvent& e)
{
    // Double-clicks, a filter that is off and a drag already in progress start nothing.
    if (selectedType() == off || e.getNumberOfClicks() > 1 || dragging)
        return;
    dragging = true;
    // Both gestures open together, so the host can record one drag as one change of each
    // parameter.
    gesture(parameters, ParameterIds::filterCutoffHz, true);
    gesture(parameters, ParameterIds::filterResonance, true);
    // The click itself jumps the values to the pointer.
    setFromPosition(e.position);
}

void FilterControl::mouseDrag(const juce::MouseEvent& e)
{
    if (dragging)
        setFromPosition(e.position);
}

void FilterControl::mouseUp(const juce::MouseEvent&)
{
    endDrag();
}

void FilterControl::comboBoxChanged(juce::ComboBox*)
{
    // A type change in the middle of a drag ends it and closes its gestures.
    endDrag();
    repaint();
}

void FilterControl::endDrag()
{
    if (!dragging)
        return;
    dragging = false;
    gesture(parameters, ParameterIds::filterCutoffHz, false);
    gesture(parameters, ParameterIds::filterResonance, false);
}

void FilterControl::setFromPosition(juce::Point<float> position)
{
    const auto plot = plotArea();
    // Positions are clamped, so dragging past the plot pins the values at their ends.
    const float fx =
        plot.getWidth() > 0.0f ? juce::jlimit(0.0f, 1.0f, (position.x - plotLeft) / plot.getWidth()) : 0.0f;
    const float fy = plot.getHeight() > 0.0f
                         ? juce::jlimit(0.0f, 1.0f, (plot.getBottom() - position.y) / plot.getHeight())
                         : 0.0f;
    // fx 0 gives 20 Hz and fx 1 gives 20 kHz; fy 0 gives 0.5 and fy 1 gives 10. Half way up gives
    // 0.5 × √20 ≈ 2.24.
    setParameter(parameters, ParameterIds::filterCutoffHz, 20.0f * std::pow(1000.0f, fx));
    setParameter(parameters, ParameterIds::filterResonance, 0.5f * std::pow(20.0f, fy));
}
