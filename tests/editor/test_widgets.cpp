/*
 * Drives the filter graph, the two envelope graphs and the editor's look-and-feel on a real
 * processor, without opening the editor window. A Rig builds the processor first, then eleven
 * sliders and a filter-type box attached to its parameters, then the graph widgets pointed at
 * those controls. A test changes a parameter through SoundControls::set and reads back what the
 * widgets compute: curve points, handle and marker positions, hint and status texts. Mouse input
 * goes straight to the widget's handlers as events built by mouseAt, and GestureLog counts the
 * host notifications a drag sends. The theme is a shared global that ThemeGuard sets, and rendered
 * pictures go to a folder beside the test executable.
 */
#include "core/PluginProcessor.h"
#include "editor/EditorLookAndFeel.h"
#include "editor/EnvelopeControl.h"
#include "editor/FilterControl.h"
#include "editor/PluginEditorShared.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace Shared = PluginEditorShared;

// Restores the theme a test changed.
struct ThemeGuard
{
    explicit ThemeGuard(int theme) { Shared::currentTheme = theme; }
    // Always puts back theme 0, not whatever value was set before the guard, so a test that nests
    // guards or starts from another theme ends on 0.
    ~ThemeGuard() { Shared::currentTheme = 0; }
};

// Where rendered pictures go for a person to look at; next to the test executable, never in the tree.
juce::File snapshotFolder()
{
    // The folder is found from the running executable, so the pictures land in whichever build
    // folder ran the tests.
    auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                      .getParentDirectory()
                      .getChildFile("editor-snapshots");
    // Called on every save; creating a folder that already exists is not an error, so repeated
    // saves in one run are fine.
    folder.createDirectory();
    return folder;
}

void saveSnapshot(juce::Component& component, const juce::String& name)
{
    // A scale of 2.0 renders at twice the component's size, so fine lines and text edges stay
    // visible in the saved picture.
    const auto image = component.createComponentSnapshot(component.getLocalBounds(), true, 2.0f);
    auto file = snapshotFolder().getChildFile(name + ".png");
    // FileOutputStream writes at the end of an existing file, so the old picture is deleted first;
    // without this each run would append a second PNG to the same file.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // A fatal assertion here only leaves this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(out.openedOk());
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// The Sound tab's controls, attached to the processor's parameters the way the window attaches them.
struct SoundControls
{
    // Builds the same attachments the window makes, so a parameter change moves the slider and a
    // slider change moves the parameter, and the widgets under test see both.
    explicit SoundControls(CantrelAudioProcessor& p) : processor(p)
    {
        auto& state = p.getParameterState();
        // The order fixes the slider indices used everywhere below: 0 cutoff, 1 resonance, 2
        // envelope amount, 3 to 6 the amplitude envelope's attack, decay, sustain and release, 7
        // to 10 the filter envelope's.
        const char* ids[] = {ParameterIds::filterCutoffHz,       ParameterIds::filterResonance,
                             ParameterIds::filterEnvelopeAmount, ParameterIds::ampAttackSeconds,
                             ParameterIds::ampDecaySeconds,      ParameterIds::ampSustain,
                             ParameterIds::ampReleaseSeconds,    ParameterIds::filterAttackSeconds,
                             ParameterIds::filterDecaySeconds,   ParameterIds::filterSustain,
                             ParameterIds::filterReleaseSeconds};
        // sliders.size() is 11, the same count as ids, so each id gets exactly one attachment.
        for (size_t i = 0; i < sliders.size(); ++i)
            attachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
                state, ids[i], sliders[i]);
        // Item ids start at 1, so index 0 is "Low Pass" with id 1 and index 4 is "Off" with id 5;
        // the tests select by index.
        filterType.addItemList({"Low Pass", "High Pass", "Band Pass", "Notch", "Off"}, 1);
        typeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
            state, ParameterIds::filterType, filterType);
    }

    // Takes the value in the parameter's own units, converts it to the 0 to 1 range the host sees,
    // and sets it as a host change would, so the attachments and any listener are told.
    void set(const char* id, float value)
    {
        auto* parameter = processor.getParameterState().getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    juce::Slider& cutoff() { return sliders[0]; }
    juce::Slider& resonance() { return sliders[1]; }
    juce::Slider& amount() { return sliders[2]; }

    CantrelAudioProcessor& processor;
    std::array<juce::Slider, 11> sliders;
    juce::ComboBox filterType;
    // Declared after the sliders and the box, so they are destroyed before the controls they are
    // attached to.
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 11> attachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> typeAttachment;
};

struct Rig
{
    // Members are built in declaration order: the processor, then the controls that attach to it,
    // then the widgets that take pointers to those controls; the envelope widgets also get a
    // readout from the processor.
    Rig()
        : controls(processor), filter(processor.getParameterState(), &controls.cutoff(),
                                      &controls.resonance(), &controls.amount(), &controls.filterType),
          amplitude(&controls.sliders[3], &controls.sliders[4], &controls.sliders[5], &controls.sliders[6],
                    EnvelopeControl::amplitudeReadout(processor)),
          filterEnvelope(&controls.sliders[7], &controls.sliders[8], &controls.sliders[9],
                         &controls.sliders[10], EnvelopeControl::filterReadout(processor), &controls.amount(),
                         &controls.filterType)
    {
        // Each widget is given the size it has in the window, so plot areas and pixel positions
        // match what the user sees.
        filter.setBounds(0, 0, 387, 166);
        amplitude.setBounds(0, 0, 437, 56);
        filterEnvelope.setBounds(0, 0, 437, 56);
    }

    CantrelAudioProcessor processor;
    SoundControls controls;
    FilterControl filter;
    EnvelopeControl amplitude;
    EnvelopeControl filterEnvelope;
};

// Counts the host notifications of the two filter parameters.
struct GestureLog : juce::AudioProcessorListener
{
    // Looks up the host-side parameter indices once; the callbacks below only get an index to
    // compare.
    explicit GestureLog(CantrelAudioProcessor& p)
        : cutoff(p.getParameterState().getParameter(ParameterIds::filterCutoffHz)->getParameterIndex()),
          resonance(p.getParameterState().getParameter(ParameterIds::filterResonance)->getParameterIndex())
    {
    }
    bool watched(int index) const { return index == cutoff || index == resonance; }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        // The bool adds 0 or 1, so only the two watched parameters are counted.
        changes += watched(index);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        begins += watched(index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        ends += watched(index);
    }
    const int cutoff, resonance;
    // A drag over the filter plot moves two parameters, so one complete drag gives begins == 2 and
    // ends == 2.
    int begins = 0, ends = 0, changes = 0;
};

// Builds an event as if the main mouse pressed at position on component, with no modifier keys;
// clicks == 2 makes it a double click.
juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, position, now, clicks,
                            false);
}

// The frequency at which the drawn curve crosses -3 dB, read back from the pixel positions.
double drawnMinus3dBFrequency(const FilterControl& filter)
{
    // plot.getX() maps to 20 Hz and plot.getRight() to 20 kHz on a log scale, as the return below
    // shows: x at a fraction f of the width reads 20 * 1000^f Hz, so the middle reads about 632
    // Hz.
    const auto plot = filter.plotArea();
    // The formula takes the plot as 60 dB tall with +18 dB at its top edge, so -3 dB lies 21/60 of
    // the height down; for a plot 120 px tall that is 42 px below the top.
    const float levelY = plot.getY() + plot.getHeight() * (18.0f + 3.0f) / 60.0f;
    const auto points = filter.curvePoints();
    for (size_t i = 1; i < points.size(); ++i)
    {
        const auto a = points[i - 1], b = points[i];
        // A segment crosses the level when its two ends lie on opposite sides of it (the product
        // is then not positive); a flat segment is skipped, since it would divide by zero below.
        if ((a.y - levelY) * (b.y - levelY) <= 0.0f && a.y != b.y)
        {
            // Linear interpolation between the segment's ends gives the x where the curve meets
            // the level, which is then turned back into a frequency.
            const float x = a.x + (levelY - a.y) / (b.y - a.y) * (b.x - a.x);
            return 20.0 * std::pow(1000.0, (x - plot.getX()) / plot.getWidth());
        }
    }
    // -1 means the curve never reaches -3 dB, which fails the ratio check in the caller.
    return -1.0;
}
} // namespace

TEST(FilterControl, DrawnCurveIsThreeDecibelsDownAtTheCutoff)
{
    Rig rig;
    rig.controls.set(ParameterIds::filterResonance, 0.71f); // Butterworth: exactly -3 dB at the cutoff
    struct Case
    {
        int type;
        float cutoff;
    };
    // Type 0 is low-pass and 1 is high-pass; each is tried at a low and a high cutoff so the log
    // mapping is checked across the axis.
    for (const auto& c : {Case{0, 1000.0f}, Case{0, 250.0f}, Case{1, 1000.0f}, Case{1, 5000.0f}})
    {
        SCOPED_TRACE(juce::String(c.type) + " at " + juce::String(c.cutoff));
        // Sent synchronously so the attachment has set the filter-type parameter before the cutoff
        // is changed and the curve read.
        rig.controls.filterType.setSelectedItemIndex(c.type, juce::sendNotificationSync);
        rig.controls.set(ParameterIds::filterCutoffHz, c.cutoff);
        // A low-pass or high-pass with a real cutoff must not fall back to "off", or the curve
        // would be flat and have no crossing.
        ASSERT_EQ(rig.filter.effectiveMode(), c.type);
        const double found = drawnMinus3dBFrequency(rig.filter);
        // The drawn crossing is compared with the slider's value, which the attachment keeps in
        // step with the parameter, and may be 2% off from pixel rounding.
        EXPECT_NEAR(found / rig.controls.cutoff().getValue(), 1.0, 0.02);
        // The handle sits over the same point of the axis.
        const auto handle = rig.filter.handlePosition();
        const auto plot = rig.filter.plotArea();
        // The handle's x goes through the same 20 * 1000^f mapping; it must land within 1% of the
        // cutoff set.
        EXPECT_NEAR(20.0 * std::pow(1000.0, (handle.x - plot.getX()) / plot.getWidth()), c.cutoff,
                    c.cutoff * 0.01);
    }
}

TEST(FilterControl, OffAndWideOpenLowPassDrawAFlatLine)
{
    Rig rig;
    const auto plot = rig.filter.plotArea();
    // 0.3 of the height is 18/60 of it, the 0 dB line on the 60 dB scale that starts at +18 dB at
    // the top.
    const float flatY = plot.getY() + 0.3f * plot.getHeight();

    // Index 4 is "Off"; every point of the curve must then lie on the 0 dB line.
    rig.controls.filterType.setSelectedItemIndex(4, juce::sendNotificationSync);
    EXPECT_EQ(rig.filter.hintText(), "Filter off");
    for (const auto& point : rig.filter.curvePoints())
        ASSERT_FLOAT_EQ(point.y, flatY);

    rig.controls.filterType.setSelectedItemIndex(0, juce::sendNotificationSync);
    // A low-pass at 20 kHz with no envelope movement passes everything, so the widget treats it as
    // off even though the type is low-pass.
    rig.controls.set(ParameterIds::filterCutoffHz, 20000.0f);
    rig.controls.set(ParameterIds::filterEnvelopeAmount, 0.0f);
    EXPECT_EQ(rig.filter.effectiveMode(), FilterControl::off);
    // Unlike the "Off" type, a wide-open low-pass still takes drags, so the hint keeps the drag
    // instructions.
    EXPECT_EQ(rig.filter.hintText(), "Drag left/right: frequency   Up/down: resonance");
    // 20 kHz is the right edge of the log axis, so the handle sits on plot.getRight().
    EXPECT_NEAR(rig.filter.handlePosition().x, plot.getRight(), 0.01f);

    // Any envelope movement makes the same low-pass audible again.
    rig.controls.set(ParameterIds::filterEnvelopeAmount, -1.0f);
    // -1 is the envelope amount here, not the type; any amount other than 0 can pull the cutoff
    // down, so the low-pass counts again.
    EXPECT_EQ(rig.filter.effectiveMode(), FilterControl::lowPass);
}

TEST(FilterControl, DragSetsCutoffAndResonanceInsideOneGesture)
{
    Rig rig;
    // The log sees host notifications only after it is added as the processor's listener; it is
    // removed at the end, before it goes out of scope.
    GestureLog log(rig.processor);
    rig.processor.addListener(&log);
    rig.controls.filterType.setSelectedItemIndex(0, juce::sendNotificationSync);
    const auto plot = rig.filter.plotArea();
    auto& state = rig.processor.getParameterState();
    const auto cutoff = [&] { return state.getRawParameterValue(ParameterIds::filterCutoffHz)->load(); };
    const auto resonance = [&] { return state.getRawParameterValue(ParameterIds::filterResonance)->load(); };

    // A press 30 px left of and below the plot is clamped to the corner: the lowest cutoff, 20 Hz,
    // and the lowest resonance, 0.5.
    rig.filter.mouseDown(mouseAt(rig.filter, {plot.getX() - 30.0f, plot.getBottom() + 30.0f}));
    // The press opens one gesture for each of the two parameters and closes none until mouse-up.
    EXPECT_EQ(log.begins, 2);
    EXPECT_EQ(log.ends, 0);
    EXPECT_NEAR(cutoff(), 20.0f, 0.01f);
    EXPECT_NEAR(resonance(), 0.5f, 0.001f);

    // A drag past the top-right corner is clamped the other way: 20 kHz and resonance 10.
    rig.filter.mouseDrag(mouseAt(rig.filter, {plot.getRight() + 30.0f, plot.getY() - 30.0f}));
    EXPECT_NEAR(cutoff(), 20000.0f, 1.0f);
    EXPECT_NEAR(resonance(), 10.0f, 0.001f);

    // Middle of the plot: the geometric middles of both ranges.
    rig.filter.mouseDrag(mouseAt(rig.filter, plot.getCentre()));
    // The centre is halfway along a log axis from 20 Hz to 20 kHz, so 20 * sqrt(1000), about 632
    // Hz.
    EXPECT_NEAR(cutoff(), 20.0f * std::sqrt(1000.0f), 5.0f);
    // Resonance is mapped logarithmically from 0.5 to 10 too, so its middle is 0.5 * sqrt(20),
    // about 2.24.
    EXPECT_NEAR(resonance(), 0.5f * std::sqrt(20.0f), 0.01f);
    // The values set while dragging reach the host as changes inside the open gestures.
    EXPECT_GT(log.changes, 0);

    rig.filter.mouseUp(mouseAt(rig.filter, plot.getCentre()));
    // Mouse-up closes both gestures, bringing ends level with begins at 2.
    EXPECT_EQ(log.ends, 2);
    EXPECT_FALSE(rig.filter.isDragging());

    // A drag ended by a filter-type change closes its gestures there, not again at mouse-up.
    rig.filter.mouseDown(mouseAt(rig.filter, plot.getCentre()));
    EXPECT_EQ(log.begins, 4);
    // Changing the type while the drag is open ends the drag there; both gestures close, so ends
    // rises from 2 to 4 before any mouse-up.
    rig.controls.filterType.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(log.ends, 4);
    rig.filter.mouseUp(mouseAt(rig.filter, plot.getCentre()));
    // The later mouse-up finds no drag and sends no second pair of gesture ends.
    EXPECT_EQ(log.ends, 4);

    // Neither a double click nor a press with the filter off starts a drag.
    rig.filter.mouseDown(mouseAt(rig.filter, plot.getCentre(), 2));
    EXPECT_FALSE(rig.filter.isDragging());
    rig.controls.filterType.setSelectedItemIndex(4, juce::sendNotificationSync);
    const float before = cutoff();
    // With the type set to "Off", even a press at the plot's bottom-left corner changes no
    // parameter and opens no gesture, so begins stays at 4.
    rig.filter.mouseDown(mouseAt(rig.filter, {plot.getX(), plot.getBottom()}));
    EXPECT_FALSE(rig.filter.isDragging());
    EXPECT_EQ(cutoff(), before);
    EXPECT_EQ(log.begins, 4);
    rig.processor.removeListener(&log);
}

TEST(EnvelopeControl, MarkerFollowsTheProcessorsLiveReadout)
{
    Rig rig;
    // Attack 1 s, decay 1 s, sustain 0.5 and release 2 s give the six-unit layout that the checks
    // below divide by.
    rig.controls.set(ParameterIds::ampAttackSeconds, 1.0f);
    rig.controls.set(ParameterIds::ampDecaySeconds, 1.0f);
    rig.controls.set(ParameterIds::ampSustain, 0.5f);
    rig.controls.set(ParameterIds::ampReleaseSeconds, 2.0f);
    auto& amplitude = rig.amplitude;
    const auto plot = amplitude.plotArea();

    // Nothing sounding.
    amplitude.pollReadout();
    EXPECT_FALSE(amplitude.markerPosition().has_value());
    EXPECT_EQ(amplitude.statusText(), "Decay ends at 50%");

    // u = 2, v = 2 + max(2, 0.25) = 4, total = 6: decay runs from 1/6 to 2/6 of the width.
    const auto b = amplitude.stageBoundaries();
    EXPECT_NEAR(b[1], 1.0f / 6.0f, 1e-5f);
    EXPECT_NEAR(b[3], 4.0f / 6.0f, 1e-5f);

    // Two readouts are packed into one atomic value, the amplitude envelope's first and the filter
    // envelope's second; here the amplitude one is in stage 2 at level 0.75, halfway through.
    rig.processor.getEngine().packedEnvelopeReadout.store(
        packEnvelopeReadouts({2, 0.75f, 0.5f}, {3, 0.25f, 0.0f}));
    amplitude.pollReadout();
    ASSERT_TRUE(amplitude.markerPosition().has_value());
    // Halfway through the decay stretch, which runs from 1/6 to 2/6 of the width, is 1.5/6 across.
    EXPECT_NEAR(amplitude.markerPosition()->x, plot.getX() + 1.5f / 6.0f * plot.getWidth(), 0.1f);
    // The level maps to height from the bottom: 0.75 sits three quarters of the way up.
    EXPECT_NEAR(amplitude.markerPosition()->y, plot.getBottom() - 0.75f * plot.getHeight(), 0.05f);
    EXPECT_EQ(amplitude.statusText(), "Decay  75%  to 50%");

    // The instrument's own envelope sits in the middle of the sustain stretch.
    rig.processor.getEngine().packedEnvelopeReadout.store(packEnvelopeReadouts({5, 0.4f, 0.0f}, {}));
    amplitude.pollReadout();
    ASSERT_TRUE(amplitude.markerPosition().has_value());
    // The sustain stretch runs from 2/6 to 4/6, so its middle is 3/6 of the width.
    EXPECT_NEAR(amplitude.markerPosition()->x, plot.getX() + 3.0f / 6.0f * plot.getWidth(), 0.1f);
    EXPECT_EQ(amplitude.statusText(), "Original envelope  40%");
}

TEST(EnvelopeControl, FilterEnvelopeReadsTheHighHalfAndIsInactiveWithoutAmount)
{
    Rig rig;
    rig.controls.filterType.setSelectedItemIndex(0, juce::sendNotificationSync);
    // The filter envelope widget reads the second half of the packed value: stage 4 at level 0.3,
    // halfway through.
    rig.processor.getEngine().packedEnvelopeReadout.store(
        packEnvelopeReadouts({1, 0.1f, 0.2f}, {4, 0.3f, 0.5f}));

    rig.controls.set(ParameterIds::filterEnvelopeAmount, 0.0f);
    rig.filterEnvelope.pollReadout();
    // The readout is taken even while the envelope is inactive; only the marker and status depend
    // on being active.
    EXPECT_EQ(rig.filterEnvelope.getLastReadout().stage, 4);
    EXPECT_FALSE(rig.filterEnvelope.isActive());
    EXPECT_EQ(rig.filterEnvelope.statusText(), "Envelope inactive: filter or amount is off");
    EXPECT_FALSE(rig.filterEnvelope.markerPosition().has_value());

    // Once the amount is not zero the envelope is active again at once, with no new poll needed.
    rig.controls.set(ParameterIds::filterEnvelopeAmount, 2.0f);
    EXPECT_TRUE(rig.filterEnvelope.isActive());
    // Stage 4 shows as "Release", with the 0.3 level shown as a percentage.
    EXPECT_EQ(rig.filterEnvelope.statusText(), "Release  30%");
    const auto b = rig.filterEnvelope.stageBoundaries();
    const auto plot = rig.filterEnvelope.plotArea();
    // The release stretch runs from b[3] to b[4]; halfway through it is where the marker must sit.
    EXPECT_NEAR(rig.filterEnvelope.markerPosition()->x,
                plot.getX() + (b[3] + (b[4] - b[3]) * 0.5f) * plot.getWidth(), 0.1f);

    // Index 4 is "Off", which makes the envelope inactive whatever the amount.
    rig.controls.filterType.setSelectedItemIndex(4, juce::sendNotificationSync);
    EXPECT_FALSE(rig.filterEnvelope.isActive());
}

TEST(EnvelopeControl, ZeroTimesGiveAQuarterSecondSustainAcrossTheWidth)
{
    Rig rig;
    // Attack, decay and release are all set to 0; sustain is left as it is.
    for (const auto* id :
         {ParameterIds::ampAttackSeconds, ParameterIds::ampDecaySeconds, ParameterIds::ampReleaseSeconds})
        rig.controls.set(id, 0.0f);
    // Points 1 and 2 end the attack and the decay, points 3 and 4 bound the sustain stretch; with
    // zero times only the 0.25 s of sustain has any length, so it takes the whole width.
    const auto points = rig.amplitude.shapePoints();
    const auto plot = rig.amplitude.plotArea();
    EXPECT_FLOAT_EQ(points[1].x, plot.getX());
    EXPECT_FLOAT_EQ(points[2].x, plot.getX());
    EXPECT_FLOAT_EQ(points[3].x, plot.getRight());
    EXPECT_FLOAT_EQ(points[4].x, plot.getRight());
}

TEST(EditorLookAndFeel, ButtonFontsAndStylesComeFromTheProperties)
{
    EditorLookAndFeel lookAndFeel;
    juce::TextButton small("Small"), tall("Tall"), fixed("Fixed");
    small.setSize(100, 28);
    tall.setSize(100, 52);
    fixed.setSize(100, 28);
    fixed.getProperties().set("fontSize", 20.0);
    // A button 28 px tall gets a 13 px font and one 52 px tall gets 17 px.
    EXPECT_FLOAT_EQ(lookAndFeel.getTextButtonFont(small, 28).getHeight(), 13.0f);
    EXPECT_FLOAT_EQ(lookAndFeel.getTextButtonFont(tall, 52).getHeight(), 17.0f);
    // A "fontSize" property on the button overrides the height-based size.
    EXPECT_FLOAT_EQ(lookAndFeel.getTextButtonFont(fixed, 28).getHeight(), 20.0f);
    EXPECT_TRUE(lookAndFeel.getTextButtonFont(small, 28).isBold());

    // Renders a fresh 120 x 32 button with the given "style" property and colour, and detaches it
    // from the look-and-feel before it is destroyed.
    const auto render = [&](const juce::var& style, juce::Colour buttonColour)
    {
        juce::TextButton button("Save");
        button.setLookAndFeel(&lookAndFeel);
        button.setSize(120, 32);
        button.setColour(juce::TextButton::buttonColourId, buttonColour);
        // A void style leaves the property unset, which the first check below compares with
        // "secondary".
        if (!style.isVoid())
            button.getProperties().set("style", style);
        auto image = button.createComponentSnapshot(button.getLocalBounds());
        button.setLookAndFeel(nullptr);
        return image;
    };
    // Compares two pictures pixel by pixel; both come from 120 x 32 buttons, so their sizes always
    // match.
    const auto same = [](const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };

    // Each check runs in both themes, with the guard putting theme 0 back after each pass.
    for (int theme : {0, 1})
    {
        ThemeGuard guard(theme);
        const auto card = Shared::cardColour();
        // A button with no style property draws exactly like a "secondary" one.
        EXPECT_TRUE(same(render({}, card), render("secondary", card)));
        EXPECT_FALSE(same(render("primary", card), render("secondary", card)));
        EXPECT_FALSE(same(render("danger", card), render("secondary", card)));
        // A tab or segment is selected only by its button colour.
        EXPECT_FALSE(same(render("tab", Shared::accentColour()), render("tab", card)));
        // Only the accent colour marks a selected tab; any other colour, red included, draws the
        // same unselected tab.
        EXPECT_TRUE(same(render("tab", card), render("tab", juce::Colours::red)));
        EXPECT_FALSE(same(render("segment-left", Shared::accentDarkColour()), render("segment-left", card)));
        // The left and right segments of a pair have different shapes even at the same colour.
        EXPECT_FALSE(same(render("segment-left", card), render("segment-right", card)));
    }
}

TEST(PluginEditorShared, PaletteFollowsTheTheme)
{
    {
        ThemeGuard guard(1);
        // The expected values are the theme's palette entries as exact ARGB numbers; a change to
        // the palette must change this test too.
        EXPECT_EQ(Shared::outlineColour().getARGB(), 0x12ffffffu);
        // In theme 1 the given pair of flags brightens the colour by 0.1.
        EXPECT_EQ(Shared::withInteractionState(juce::Colour(0xff202020), false, true),
                  juce::Colour(0xff202020).brighter(0.1f));
    }
    {
        // Any theme number other than 1 gives the classic palette, so 7 checks that fallback.
        ThemeGuard guard(7); // anything but 1 is Classic
        EXPECT_EQ(Shared::accentBorderColour().getARGB(), 0x66e5c27du);
        // Classic brightens less for the same flags, 0.08, and 0.05 for the other single flag.
        EXPECT_EQ(Shared::withInteractionState(juce::Colour(0xff202020), false, true),
                  juce::Colour(0xff202020).brighter(0.08f));
        EXPECT_EQ(Shared::withInteractionState(juce::Colour(0xff202020), true, false),
                  juce::Colour(0xff202020).brighter(0.05f));
    }
}

// A board of every drawn widget in both themes, saved for a person to look at.
TEST(EditorRendering, SnapshotsOfTheWidgetsInBothThemes)
{
    Rig rig;
    EditorLookAndFeel lookAndFeel;
    // Low-pass at 1200 Hz with resonance 2 and an envelope amount of 1.5 gives a curve with a
    // visible peak and a working handle.
    rig.controls.filterType.setSelectedItemIndex(0, juce::sendNotificationSync);
    rig.controls.set(ParameterIds::filterCutoffHz, 1200.0f);
    rig.controls.set(ParameterIds::filterResonance, 2.0f);
    rig.controls.set(ParameterIds::filterEnvelopeAmount, 1.5f);
    const std::pair<const char*, float> envelopes[] = {
        {ParameterIds::ampAttackSeconds, 0.3f},    {ParameterIds::ampDecaySeconds, 0.6f},
        {ParameterIds::ampSustain, 0.6f},          {ParameterIds::ampReleaseSeconds, 1.0f},
        {ParameterIds::filterAttackSeconds, 0.1f}, {ParameterIds::filterDecaySeconds, 0.4f},
        {ParameterIds::filterSustain, 0.3f},       {ParameterIds::filterReleaseSeconds, 0.5f}};
    for (const auto& [id, value] : envelopes)
        rig.controls.set(id, value);
    // Both envelopes are given a live readout so their markers appear in the pictures.
    rig.processor.getEngine().packedEnvelopeReadout.store(
        packEnvelopeReadouts({2, 0.7f, 0.4f}, {3, 0.6f, 0.0f}));
    rig.amplitude.pollReadout();
    rig.filterEnvelope.pollReadout();

    struct Board : juce::Component
    {
        void paint(juce::Graphics& g) override
        {
            g.fillAll(Shared::insetFillColour());
            Shared::drawPanel(g, {10.0f, 200.0f, 300.0f, 80.0f}, 10.0f, Shared::cardColour(),
                              Shared::outlineColour(), false);
            Shared::drawPanel(g, {330.0f, 200.0f, 300.0f, 80.0f}, 10.0f, Shared::cardColour(),
                              Shared::outlineColour(), true);
            g.setColour(Shared::textColour());
            g.setFont(Shared::panelLabelFont(14.0f));
            g.drawText("SOUND SHAPING", 24, 210, 260, 20, juce::Justification::centredLeft);
        }
    } board;
    board.setSize(900, 300);

    juce::Label wordmark;
    Shared::setUpWordmarkLabel(wordmark, "Sondrel");
    wordmark.setBounds(10, 10, 330, 50);
    board.addAndMakeVisible(wordmark);

    juce::OwnedArray<juce::TextButton> buttons;
    const char* styles[] = {"tab", "tab", "primary", "secondary", "danger", "segment-left", "segment-right"};
    const char* texts[] = {"Main", "Library Browser", "Save", "Reset", "Remove Selected", "Play", "Sound"};
    // Seven buttons, one per style; the first tab gets the accent colour and the left segment the
    // dark accent, which show them selected, and the rest the card colour.
    for (int i = 0; i < 7; ++i)
    {
        auto* button = buttons.add(new juce::TextButton(texts[i]));
        button->getProperties().set("style", styles[i]);
        button->setColour(juce::TextButton::buttonColourId,
                          i == 0 ? Shared::accentColour()
                                 : (i == 5 ? Shared::accentDarkColour() : Shared::cardColour()));
        button->setColour(juce::TextButton::textColourOffId, Shared::textColour());
        // The two tabs are 40 px tall and the rest 32, so both font sizes appear.
        button->setBounds(10 + i * 125, 70, 120, i < 2 ? 40 : 32);
        board.addAndMakeVisible(button);
    }
    // The "danger" button is disabled so its greyed look is in the picture.
    buttons[4]->setEnabled(false);

    juce::ComboBox box;
    box.addItemList({"Classic (Metallic)", "Modern (Flat)"}, 1);
    box.setSelectedItemIndex(0);
    box.setBounds(10, 130, 240, 40);
    board.addAndMakeVisible(box);
    // The cutoff slider is still attached, so it shows the 1200 Hz just set; it moves onto the
    // board with a horizontal style and a text box.
    auto& cutoff = rig.controls.cutoff();
    cutoff.setSliderStyle(juce::Slider::LinearHorizontal);
    cutoff.setTextBoxStyle(juce::Slider::TextBoxRight, false, 76, 28);
    cutoff.setBounds(270, 125, 400, 50);
    board.addAndMakeVisible(cutoff);
    // Set last, as the window does, so every child takes its fonts from it.
    board.setLookAndFeel(&lookAndFeel);

    // Each theme's pictures are saved under a suffix so both sets are kept side by side.
    for (int theme : {0, 1})
    {
        ThemeGuard guard(theme);
        const juce::String suffix = theme == 1 ? "-modern" : "-classic";
        saveSnapshot(board, "look-and-feel" + suffix);
        saveSnapshot(rig.filter, "filter" + suffix);
        saveSnapshot(rig.amplitude, "amplitude-envelope" + suffix);
        saveSnapshot(rig.filterEnvelope, "filter-envelope" + suffix);

        // The graphs draw their plots, not a blank background.
        const auto image = rig.filter.createComponentSnapshot(rig.filter.getLocalBounds());
        const auto handle = rig.filter.handlePosition().toInt();
        EXPECT_EQ(image.getPixelAt(handle.x, handle.y).withAlpha(1.0f),
                  Shared::accentColour().withAlpha(1.0f));
    }
    // The cutoff slider belongs to the rig, which outlives the board and the look-and-feel, so it
    // leaves the board before the look is cleared.
    board.removeChildComponent(&cutoff);
    board.setLookAndFeel(nullptr);
}

TEST(EditorLookAndFeel, WordmarkDrawsItsLastThreeLettersInTheAccent)
{
    EditorLookAndFeel lookAndFeel;
    juce::Label wordmark;
    Shared::setUpWordmarkLabel(wordmark, "Sondrel");
    // The component id is what the look-and-feel uses to find the wordmark label.
    EXPECT_EQ(wordmark.getComponentID(), "product-wordmark");
    wordmark.setLookAndFeel(&lookAndFeel);
    wordmark.setBounds(0, 0, 330, 50);
    const auto image = wordmark.createComponentSnapshot(wordmark.getLocalBounds());
    wordmark.setLookAndFeel(nullptr);

    // Light pixels only on the left, accent pixels only on the right, whatever the label's justification.
    int lightRight = -1, accentLeft = image.getWidth(), light = 0, accent = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            // Pixels that are not nearly opaque are skipped, so antialiased edges, which blend the
            // two colours, count for neither group.
            if (pixel.getAlpha() < 250)
                continue;
            // Only pixels of exactly these two colours are counted, the light text and the accent
            // as named by the counters.
            if (pixel.getARGB() == 0xffe4e0d9u)
            {
                ++light;
                lightRight = juce::jmax(lightRight, x);
            }
            else if (pixel.getARGB() == 0xffc9a04eu)
            {
                ++accent;
                accentLeft = juce::jmin(accentLeft, x);
            }
        }
    // More than 50 pixels of each colour shows both parts of the word were drawn.
    EXPECT_GT(light, 50);
    EXPECT_GT(accent, 50);
    // Every light pixel lies left of every accent pixel, so the word splits into a light part then
    // an accent part.
    EXPECT_LT(lightRight, accentLeft);
    EXPECT_LT(accentLeft, 200); // drawn from the left border, not centred
}
