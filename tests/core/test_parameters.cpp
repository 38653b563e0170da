/*
 * Tests the plugin's parameter layout and the engine setters that receive its values. The first
 * test walks the processor's 28 parameters in registration order, then looks each one up by id
 * through the parameter state to check its name, range, step, skew and default. A second test
 * fixes the order of the sound-shaping id list. The engine tests run setters and getters under the
 * engine's lock and check clamping, the envelope version counter, an empty engine's silence and
 * how the master gain is applied from silence.
 */
#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// One row of expected values for a float parameter: start, end, step and skew are compared with
// the parameter's NormalisableRange fields, and defaultValue with its value right after
// construction.
struct FloatCase
{
    const char* id;
    const char* name;
    float start, end, step, skew, defaultValue;
};
} // namespace

TEST(Parameters, LayoutOrderIdsNamesAndRanges)
{
    CantrelAudioProcessor processor;
    const auto& params = processor.getParameters();
    // The ids in the order getParameters() returns them, so order[i] must name params[i]; adding
    // or moving a parameter means editing this list and the count below.
    const char* order[] = {"masterVolume", "polyphony", "transpose", "pitchBendRange", "glissandoTimeMs",
                           "glideMode", "sweepOffsetSemitones", "filterCutoffHz", "filterResonance",
                           "filterEnvelopeAmount", "ampAttackSeconds", "ampDecaySeconds", "ampReleaseSeconds",
                           "filterAttackSeconds", "filterDecaySeconds", "filterReleaseSeconds", "ampSustain",
                           "filterSustain", "filterType", "reverbLevel", "reverbSize", "reverbDamping",
                           "chorusLevel", "chorusRate", "chorusDepth", "outputRouting", "reverbSend", "chorusSend"};
    // 28 is the 24 float parameters in the table below, plus polyphony, plus the 3 choice
    // parameters.
    ASSERT_EQ(params.size(), 28);
    for (int i = 0; i < 28; ++i)
    {
        // The cast gives null for a parameter that is not an AudioProcessorParameterWithID, and
        // ASSERT_NE stops the test before that pointer is used.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[i]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->getParameterID(), order[i]) << i;
        EXPECT_EQ(withId->paramID, order[i]);
        // No parameter has a unit label.
        EXPECT_TRUE(withId->getLabel().isEmpty());
    }

    // Covers only the float parameters; polyphony and the three choices are checked separately. A
    // step of 0 (cutoff) makes the range continuous. A skew below 1 (cutoff 0.25, envelope times
    // 0.4, chorus rate 0.5) gives the low end of the range more of the 0..1 travel.
    const FloatCase floats[] = {
        {"masterVolume", "Master Volume", 0, 1.5f, 0.01f, 1, 0.85f},
        {"transpose", "Transpose", -24, 24, 1, 1, 0},
        {"pitchBendRange", "Pitch Bend Range", 0, 24, 1, 1, 2},
        {"glissandoTimeMs", "Glissando", 0, 2000, 10, 1, 0},
        {"sweepOffsetSemitones", "Sweep Offset", -24, 24, 1, 1, -2},
        {"filterCutoffHz", "Filter Cutoff", 20, 20000, 0, 0.25f, 20000},
        {"filterResonance", "Filter Resonance", 0.5f, 10, 0.01f, 1, 0.707f},
        {"filterEnvelopeAmount", "Filter Envelope Octaves", -8, 8, 0.01f, 1, 0},
        {"ampAttackSeconds", "Amp Attack", 0, 10, 0.001f, 0.4f, 0},
        {"ampDecaySeconds", "Amp Decay", 0, 10, 0.001f, 0.4f, 0},
        {"ampReleaseSeconds", "Amp Release", 0, 10, 0.001f, 0.4f, 0},
        {"filterAttackSeconds", "Filter Attack", 0, 10, 0.001f, 0.4f, 0},
        {"filterDecaySeconds", "Filter Decay", 0, 10, 0.001f, 0.4f, 0},
        {"filterReleaseSeconds", "Filter Release", 0, 10, 0.001f, 0.4f, 0},
        {"ampSustain", "Amp Sustain", 0, 1, 0.01f, 1, 1},
        {"filterSustain", "Filter Sustain", 0, 1, 0.01f, 1, 1},
        {"reverbLevel", "Reverb Level", 0, 1, 0.01f, 1, 0.7f},
        {"reverbSize", "Reverb Size", 0, 1, 0.01f, 1, 0.5f},
        {"reverbDamping", "Reverb Damping", 0, 1, 0.01f, 1, 0.4f},
        {"chorusLevel", "Chorus Level", 0, 1, 0.01f, 1, 0.5f},
        {"chorusRate", "Chorus Rate", 0.05f, 5, 0.01f, 0.5f, 0.3f},
        {"chorusDepth", "Chorus Depth", 0, 1, 0.01f, 1, 0.3f},
        // What every voice sends: nothing by default, as a General MIDI device.
        {"reverbSend", "Reverb Send", 0, 1, 0.01f, 1, 0.0f},
        {"chorusSend", "Chorus Send", 0, 1, 0.01f, 1, 0.0f},
    };
    // From here on, parameters are found by id, so these checks do not depend on layout order.
    auto& state = processor.getParameterState();
    for (const auto& c : floats)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(state.getParameter(c.id));
        ASSERT_NE(p, nullptr) << c.id;
        // A length of 100 is long enough that no name here is shortened.
        EXPECT_EQ(p->getName(100), c.name);
        EXPECT_FLOAT_EQ(p->range.start, c.start) << c.id;
        EXPECT_FLOAT_EQ(p->range.end, c.end) << c.id;
        EXPECT_FLOAT_EQ(p->range.interval, c.step) << c.id;
        EXPECT_FLOAT_EQ(p->range.skew, c.skew) << c.id;
        // get() is compared with the default as written, before any snapping to the step.
        EXPECT_FLOAT_EQ(p->get(), c.defaultValue) << c.id;
        // The parameter state's raw value is the default snapped to the step (resonance 0.707 -> 0.71).
        EXPECT_FLOAT_EQ(state.getRawParameterValue(c.id)->load(), p->range.snapToLegalValue(c.defaultValue))
            << c.id;
    }

    // Polyphony is an integer parameter, so it has no step or skew to check. Its lower end of 8 is
    // above the engine's own floor of 1 (see ClampAndStore).
    auto* polyphony = dynamic_cast<juce::AudioParameterInt*>(state.getParameter("polyphony"));
    ASSERT_NE(polyphony, nullptr);
    EXPECT_EQ(polyphony->getName(100), "Polyphony");
    EXPECT_EQ(polyphony->getRange().getStart(), 8);
    EXPECT_EQ(polyphony->getRange().getEnd(), 256);
    EXPECT_EQ(polyphony->get(), 64);

    // The full choice list is compared, so both the labels and their order are fixed. The engine
    // takes choices as indices: glide mode 4 is stepped, and filter type 4 is Off.
    struct ChoiceCase
    {
        const char* id;
        const char* name;
        juce::StringArray choices;
        int defaultIndex;
    };
    for (const auto& c : {ChoiceCase{"glideMode", "Glide Mode", {"Sweep", "Slide", "Legato", "Always", "Stepped"}, 0},
                          ChoiceCase{"filterType", "Filter Type", {"Low Pass", "High Pass", "Band Pass", "Notch", "Off"}, 4},
                          ChoiceCase{"outputRouting", "Output Routing",
                                     {"Main only", "One pair per MIDI channel", "By SFZ output"}, 0}})
    {
        auto* p = dynamic_cast<juce::AudioParameterChoice*>(state.getParameter(c.id));
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->getName(100), c.name);
        EXPECT_EQ(p->choices, c.choices);
        EXPECT_EQ(p->getIndex(), c.defaultIndex);
        // The text shown for the default must be the label at the default index.
        EXPECT_EQ(p->getCurrentValueAsText(), c.choices[c.defaultIndex]);
    }
}

TEST(Parameters, SoundParameterIdsInOrder)
{
    // The 20 sound-shaping ids. Their order differs from the layout: filterType comes first, and
    // each sustain sits between its decay and its release.
    const std::vector<std::string> expected{"filterType", "filterCutoffHz", "filterResonance", "filterEnvelopeAmount",
                                            "ampAttackSeconds", "ampDecaySeconds", "ampSustain", "ampReleaseSeconds",
                                            "filterAttackSeconds", "filterDecaySeconds", "filterSustain",
                                            "filterReleaseSeconds", "reverbLevel", "reverbSize", "reverbDamping",
                                            "chorusLevel", "chorusRate", "chorusDepth", "reverbSend", "chorusSend"};
    // soundParameterIds is static, so no processor needs to be built.
    const auto& ids = CantrelAudioProcessor::soundParameterIds();
    ASSERT_EQ(ids.size(), expected.size());
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], expected[i]);
}

TEST(EngineSetters, ClampAndStore)
{
    SoundFontEngine engine;
    // Every engine call in this test runs with the lock held by this scope.
    const juce::ScopedLock sl(engine.getLock());

    // The engine clamps the master gain to 0..2. That is wider than the parameter's 0..1.5, so 5
    // becomes 2 and -1 becomes 0.
    engine.setMasterVolume(5.0f);
    EXPECT_EQ(engine.getMasterGain(), 2.0f);
    engine.setMasterVolume(-1.0f);
    EXPECT_EQ(engine.getMasterGain(), 0.0f);

    // Polyphony rounds to the nearest count with a floor of 1: 0.2 becomes 1, and 31.6 becomes 32
    // rather than 31.
    engine.setPolyphony(0.2f);
    EXPECT_EQ(engine.getPolyphony(), 1);
    engine.setPolyphony(31.6f);
    EXPECT_EQ(engine.getPolyphony(), 32);

    // Transpose, bend range, glissando time and sweep offset clamp to the same limits as their
    // parameters: ±24, 0..24, 0..2000 and ±24.
    engine.setTranspose(30.0f);
    EXPECT_EQ(engine.getTranspose(), 24.0f);
    engine.setPitchBendRange(-3.0f);
    EXPECT_EQ(engine.getPitchBendRange(), 0.0f);
    engine.setGlissandoTime(5000.0f);
    EXPECT_EQ(engine.getGlissandoTime(), 2000.0f);
    engine.setSweepOffset(-40.0f);
    EXPECT_EQ(engine.getSweepOffset(), -24.0f);

    struct ModeCase
    {
        int in;
        GlideMode out;
    };
    // Indices 1 and 4 map to slide and stepped. Out-of-range indices (7 and -1) fall back to
    // sweep, the same mode as index 0.
    for (auto c : {ModeCase{4, GlideMode::stepped}, ModeCase{1, GlideMode::slide}, ModeCase{7, GlideMode::sweep},
                   ModeCase{-1, GlideMode::sweep}, ModeCase{0, GlideMode::sweep}})
    {
        engine.setGlideMode(c.in);
        EXPECT_EQ(engine.getGlideMode(), c.out) << c.in;
    }

    // Arguments: filter type index (2 is bandPass), then cutoff, resonance and envelope amount,
    // then eight envelope values. Cutoff 5 is raised to 20, resonance 50 is lowered to 10 and
    // envelope amount -20 is raised to -8, matching the parameter ranges.
    engine.setSoundShaping(2, 5.0f, 50.0f, -20.0f, 0.1f, 0.2f, 0.5f, 0.3f, 0, 0, 1, 0);
    EXPECT_EQ(engine.getFilterType(), FilterMode::bandPass);
    EXPECT_EQ(engine.getCutoff(), 20.0f);
    EXPECT_EQ(engine.getResonance(), 10.0f);
    EXPECT_EQ(engine.getFilterEnvelopeAmount(), -8.0f);
}

TEST(EngineSetters, EnvelopeVersionMovesOnlyOnChange)
{
    SoundFontEngine engine;
    const juce::ScopedLock sl(engine.getLock());
    // The count is taken as a baseline because its starting value is not fixed.
    const auto start = engine.getEnvelopeSettingsVersion();
    engine.setSoundShaping(4, 20000, 0.707f, 0, 0, 0, 1, 0, 0, 0, 1, 0);
    EXPECT_EQ(engine.getEnvelopeSettingsVersion(), start + 1);
    // Only the four filter arguments differ from the previous call, so the envelope version does
    // not move.
    engine.setSoundShaping(0, 1000, 2.0f, 1, 0, 0, 1, 0, 0, 0, 1, 0); // filter only
    EXPECT_EQ(engine.getEnvelopeSettingsVersion(), start + 1);
    // Only the eleventh argument changes (1 to 0.5), the place filterSustain takes in
    // soundParameterIds, so the version moves by exactly one.
    engine.setSoundShaping(0, 1000, 2.0f, 1, 0, 0, 1, 0, 0, 0, 0.5f, 0);
    EXPECT_EQ(engine.getEnvelopeSettingsVersion(), start + 2);
}

TEST(EngineContract, EmptyEngineIsCompleteAndSilent)
{
    SoundFontEngine engine;
    EXPECT_TRUE(engine.getPresets().empty());
    // Unloading an engine that holds nothing, even twice in a row, leaves it usable.
    engine.unload();
    engine.unload();
    const juce::ScopedLock sl(engine.getLock());
    EXPECT_EQ(engine.getKind(), EngineKind::none);
    engine.prepare(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    engine.renderRange(buffer, 0, 64);
    // A note sent with nothing loaded starts no voice, so the render after it is still exact
    // silence.
    engine.handleMidiMessage(juce::MidiMessage::noteOn(1, 60, 1.0f));
    engine.renderRange(buffer, 0, 64);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
    EXPECT_EQ(engine.computeEnvelopeReadout(), 0u);
    // Choosing a preset fails while nothing is loaded.
    EXPECT_FALSE(engine.selectLoadedPreset(0, 0));
    engine.resetVoices();
    EXPECT_EQ(engine.getKind(), EngineKind::none);
}

TEST(EngineContract, MasterGainJumpsInSilence)
{
    SoundFontEngine engine;
    const juce::ScopedLock sl(engine.getLock());
    engine.prepare(44100.0, 64);
    engine.setMasterVolume(0.5f);
    juce::AudioBuffer<float> buffer(2, 64);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 1.0f, 64);
    // No sound has played yet, so the gain applies in full from the first sample: both the first
    // sample and the last come out at exactly 0.5.
    engine.applyMasterGain(buffer, 64);
    EXPECT_EQ(buffer.getSample(0, 0), 0.5f);
    EXPECT_EQ(buffer.getSample(1, 63), 0.5f);
}
