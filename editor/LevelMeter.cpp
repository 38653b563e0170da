/*
 * Turns the two channel peaks that `takePeak` hands over into bar positions and paints them. The
 * timer started in the constructor calls `takePeaks` thirty times a second. Each call maps a peak
 * onto a 0 to 1 scale, lets the shown level jump up but fall only by a fixed step, and keeps a
 * fading clip marker. `paint` reads only `shown` and `clipHold`.
 */
#include "editor/LevelMeter.h"

#include "editor/PluginEditorShared.h"

#include <cmath>

namespace Shared = PluginEditorShared;

namespace
{
// -60 dB to 0 dB across the bar, so quiet notes still move it.
float levelFromPeak(float peak)
{
    // Peaks at or under 0.001 (-60 dB) read as an empty bar, which also keeps log10 away from
    // zero.
    if (peak <= 0.001f)
        return 0.0f;
    // A peak of 0.5 is about -6 dB, so it gives 1 - 6/60, about 0.9.
    return juce::jlimit(0.0f, 1.0f, 1.0f + 20.0f * std::log10(peak) / 60.0f);
}
} // namespace

LevelMeter::LevelMeter(std::function<float(int)> takePeak) : takePeakFunction(std::move(takePeak))
{
    setTooltip("Output level");
    startTimerHz(30);
}

LevelMeter::~LevelMeter()
{
    stopTimer();
}

void LevelMeter::takePeaks()
{
    if (!takePeakFunction)
        return;
    bool changed = false;
    for (int side = 0; side < 2; ++side)
    {
        const float peak = takePeakFunction(side);
        const float level = levelFromPeak(peak);
        auto& value = shown[(size_t)side];
        // Up at once, down by about 20 dB a second.
        const float next = juce::jmax(level, value - 0.011f);
        auto& hold = clipHold[(size_t)side];
        // A near full-scale peak lights the clip marker fully; it then fades by 0.02 a tick, gone
        // after about 50 ticks.
        const float nextHold = peak >= 0.999f ? 1.0f : juce::jmax(0.0f, hold - 0.02f);
        changed = changed || next != value || nextHold != hold;
        value = next;
        hold = nextHold;
    }
    // Repaints only when a value moved and the meter is on screen.
    if (changed && isShowing())
        repaint();
}

void LevelMeter::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float gap = 1.0f;
    // The height minus the 1-pixel gap is shared by the two bars; a height of 9 gives bars 4 high.
    const float barHeight = (bounds.getHeight() - gap) / 2.0f;
    for (int side = 0; side < 2; ++side)
    {
        const juce::Rectangle<float> bar(bounds.getX(), bounds.getY() + (float)side * (barHeight + gap),
                                         bounds.getWidth(), barHeight);
        g.setColour(Shared::inputBackgroundColour());
        g.fillRoundedRectangle(bar, barHeight / 2.0f);
        const float level = shown[(size_t)side];
        if (level > 0.0f)
        {
            const auto filled = bar.withWidth(bar.getWidth() * level);
            g.setGradientFill(juce::ColourGradient(Shared::accentDarkColour(), bar.getX(), 0.0f,
                                                   Shared::accentColour(), bar.getRight(), 0.0f, false));
            g.fillRoundedRectangle(filled, barHeight / 2.0f);
        }
        if (clipHold[(size_t)side] > 0.0f)
        {
            // The clip marker is a 6-pixel cap at the bar's right end, as opaque as the hold is
            // strong.
            g.setColour(juce::Colour(0xffe0604e).withAlpha(clipHold[(size_t)side]));
            g.fillRoundedRectangle(bar.withLeft(bar.getRight() - 6.0f), barHeight / 2.0f);
        }
    }
}
