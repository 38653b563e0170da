/*
 * Tests the SFZ voice state by building regions from parsed defaults, loading them into a state
 * and driving it with the same calls the engine makes: startVoicesForNote for note-ons, note-offs
 * (velocity 0 on an attack call) and key-up triggers, then renderRange, controller and pitch
 * calls. Results are read straight from the public voices array, the channel records and the
 * round-robin counters. makeState sets the sample rate, the voice limit and the regions before any
 * note, and opens every channel's volume so voice gains can be compared as they are. Tests that
 * want a region's own ampeg to decide loudness first apply neutralEnvelope, because the default
 * engine envelope is not neutral.
 */
#include "sfz/SfzState.h"

#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace sfzfixtures;
using State = SoundFontEngine::SfzState;

namespace
{
// Regions are made at this same rate, so a voice on its key centre reads exactly one frame per
// output frame.
constexpr double rate = 44100.0;

// A region that plays `data` at the output rate on key 60 unless `setup` says otherwise.
State::RegionPtr makeRegion(const juce::AudioBuffer<float>& data,
                            const std::function<void(State::Region&)>& setup = {})
{
    ParsedSfzRegion parsed;
    parsed.pitchKeycenter = 60;
    // setup runs on the already converted region, so tests can set fields that ParsedSfzRegion
    // leaves at defaults.
    auto region = State::Region::fromParsed(parsed, share(data), rate);
    if (setup)
        setup(region);
    return std::make_shared<const State::Region>(region);
}

// Eight voices by default; round-robin tests ask for 16 so that voices still releasing are not
// stolen while new ones start.
std::unique_ptr<State> makeState(std::vector<State::RegionPtr> regions, int voices = 8)
{
    auto state = std::make_unique<State>();
    state->setSampleRate(rate);
    state->setVoiceLimit(voices);
    state->setRegions(std::move(regions));
    // The channels' volume at full, at once: a voice's own gains are what it plays at.
    for (int channel = 0; channel < SoundFontEngine::channelCount; ++channel)
    {
        // Without this the channel gain would stay at its reset value, (100/127)^2 ≈ 0.62, and
        // every expected gain below would be scaled by it.
        state->controllerChanged(channel, 7, 127);
        state->updateChannelMix(channel, true);
    }
    return state;
}

int activeVoices(const State& state)
{
    int n = 0;
    for (const auto& v : state.voices)
        n += v.active ? 1 : 0;
    return n;
}

// Returns the first active voice on this key and channel, or nullptr when none is sounding, which
// is how tests check that a voice has ended.
const State::Voice* voiceForKey(const State& state, int key, int channel = 0)
{
    for (const auto& v : state.voices)
        if (v.active && v.key == key && v.channel == channel)
            return &v;
    return nullptr;
}

// The neutral engine envelope hands loudness to the region's own ampeg.
const EnvelopeSettings neutralEnvelope{0.0f, 0.0f, 1.0f, 0.0f};

juce::AudioBuffer<float> render(State& state, int frames, int channels = 2)
{
    juce::AudioBuffer<float> out(channels, frames);
    // The buffer starts from silence, so what comes back is only what this render produced.
    out.clear();
    state.renderRange(out, 0, frames);
    return out;
}

// Inverse of an odd number modulo 2^64 (Newton iteration), for steering the 48-bit generator.
uint64_t inverseOdd(uint64_t a)
{
    uint64_t x = a;
    // For odd a, a·a ≡ 1 mod 8, so x = a is already right in 3 bits; each step doubles that, 3 → 6
    // → 12 → 24 → 48 → 96, so six steps cover all 64 bits.
    for (int i = 0; i < 6; ++i)
        x *= 2 - a * x;
    return x;
}
} // namespace

TEST(SfzState, FormatsRegisteredInOrder)
{
    State state;
    ASSERT_EQ(state.formatManager.getNumKnownFormats(), 4);
    EXPECT_EQ(state.formatManager.getKnownFormat(0)->getFormatName(), "WAV file");
    EXPECT_EQ(state.formatManager.getKnownFormat(1)->getFormatName(), "AIFF file");
    EXPECT_EQ(state.formatManager.getKnownFormat(2)->getFormatName(), "FLAC file");
    EXPECT_EQ(state.formatManager.getKnownFormat(3)->getFormatName(), "Ogg-Vorbis file");
    // Besides the four formats in order, checks the defaults other tests depend on: master gain
    // 0.85, low-pass filter, a 2-semitone bend range and an engine amp envelope that is not
    // neutral.
    EXPECT_FLOAT_EQ(state.masterGain, 0.85f);
    EXPECT_EQ(state.settings.filterType, FilterMode::lowPass);
    EXPECT_FLOAT_EQ(state.settings.pitchBendRange, 2.0f);
    EXPECT_FALSE(state.settings.ampEnvelope.isNeutral());
}

TEST(SfzState, RegionFitsOffsetAndEndToTheSample)
{
    // A 100-frame sample. Cases: end -1 means the whole sample (100); a negative offset becomes 0;
    // an offset past the end becomes 99, the last frame; an end before the offset (10, 5) is
    // lifted to 11, one past the offset; an end past the sample is cut to 100.
    const auto data = ramp(100);
    const struct
    {
        int offset, end, expectedOffset, expectedEnd;
    } cases[] = {{0, -1, 0, 100}, {-5, 0, 0, 100},     {500, -1, 99, 100},
                 {10, 5, 10, 11}, {10, 1000, 10, 100}, {0, 50, 0, 50}};
    for (const auto& c : cases)
    {
        ParsedSfzRegion parsed;
        parsed.offset = c.offset;
        parsed.end = c.end;
        const auto region = State::Region::fromParsed(parsed, share(data), rate);
        EXPECT_EQ(region.offset, c.expectedOffset) << c.offset << " " << c.end;
        EXPECT_EQ(region.end, c.expectedEnd) << c.offset << " " << c.end;
    }
}

TEST(SfzState, RoundRobinTurnsAdvanceOnNoteOnsInsideTheRegion)
{
    const auto data = constant(44100, 0.5f);
    std::vector<State::RegionPtr> regions;
    for (int position = 1; position <= 3; ++position)
        regions.push_back(makeRegion(data,
                                     [&](State::Region& r)
                                     {
                                         r.loKey = r.hiKey = 60;
                                         r.group = 1;
                                         r.seqLength = 3;
                                         r.seqPosition = position;
                                     }));
    auto state = makeState(regions, 16);

    // Plays one note and reports the position of the region that sounded it, using the newest
    // voice by age; when no region takes the key, the newest voice is the earlier key-60 one and
    // the key check turns the answer into 0.
    auto playedPosition = [&](int key)
    {
        state->startVoicesForNote(0, key, 100, SfzTriggerMode::attack);
        const State::Voice* newest = nullptr;
        for (const auto& v : state->voices)
            if (v.active && (newest == nullptr || v.age > newest->age))
                newest = &v;
        const int position = newest != nullptr && newest->key == key ? newest->region->seqPosition : 0;
        state->startVoicesForNote(0, key, 0, SfzTriggerMode::attack); // note-offs do not advance the turn
        return position;
    };

    EXPECT_EQ(playedPosition(60), 1);
    EXPECT_EQ(playedPosition(60), 2);
    EXPECT_EQ(playedPosition(60), 3);
    EXPECT_EQ(playedPosition(60), 1);
    EXPECT_EQ(playedPosition(62), 0); // outside the regions' keys: not their turn
    EXPECT_EQ(playedPosition(60), 2);
    state->startVoicesForNote(0, 60, 1, SfzTriggerMode::release); // a key going up is not a new turn
    EXPECT_EQ(playedPosition(60), 3);
    // Six note-ons on key 60 were made (four, then one, then one), so both the first and the last
    // region counted all six, not just those they played; the key-62 note, the note-offs and the
    // key-up call counted nothing.
    EXPECT_EQ(state->regionTurn(0), 6u);
    EXPECT_EQ(state->regionTurn(2), 6u);
}

TEST(SfzState, RoundRobinCountsPerRegionOnEveryChannel)
{
    const auto data = constant(1000, 0.5f);
    std::vector<State::RegionPtr> regions;
    for (int position = 1; position <= 2; ++position)
        regions.push_back(makeRegion(data,
                                     [&](State::Region& r)
                                     {
                                         r.seqLength = 2;
                                         r.seqPosition = position;
                                     }));
    auto state = makeState(regions, 16);
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    EXPECT_EQ(voiceForKey(*state, 60, 0)->region->seqPosition, 1);
    state->startVoicesForNote(1, 61, 100, SfzTriggerMode::attack);
    EXPECT_EQ(voiceForKey(*state, 61, 1)->region->seqPosition, 2);
    state->startVoicesForNote(0, 62, 100, SfzTriggerMode::attack);
    EXPECT_EQ(voiceForKey(*state, 62, 0)->region->seqPosition, 1);
    // The three notes on two channels and three keys advanced each region's count to 3: the count
    // is per region and shared across channels.
    EXPECT_EQ(state->regionTurn(0), 3u);
    EXPECT_EQ(state->regionTurn(1), 3u);
}

TEST(SfzState, SeqPositionWithoutLengthAlwaysAnswers)
{
    // A position without a cycle length does not make the region skip notes: all three notes start
    // a voice.
    auto state = makeState({makeRegion(constant(1000, 0.5f), [](State::Region& r) { r.seqPosition = 2; })});
    for (int i = 0; i < 3; ++i)
        state->startVoicesForNote(0, 60 + i, 100, SfzTriggerMode::attack);
    EXPECT_EQ(activeVoices(*state), 3);
}

TEST(SfzState, RandomRangesSplitTheNotes)
{
    const auto data = constant(1000, 0.5f);
    // The first region takes random draws up to 0.5 and the second from 0.5 up, so an ordinary
    // draw picks exactly one of them.
    auto state = makeState({makeRegion(data, [](State::Region& r) { r.hiRand = 0.5f; }),
                            makeRegion(data, [](State::Region& r) { r.loRand = 0.5f; })},
                           4);
    for (int i = 0; i < 500; ++i)
    {
        state->reset();
        state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
        ASSERT_EQ(activeVoices(*state), 1) << "note " << i;
    }

    // Steer the generator so the next draw is exactly 0.5: both regions answer.
    const uint64_t mask = (uint64_t(1) << 48) - 1;
    // 2^47 out of a 48-bit state is exactly 0.5 as a draw.
    const uint64_t next = uint64_t(1) << 47;
    // Sets the state one step back, so that one step of multiplying by 25214903917 and adding 11,
    // modulo 2^48, lands on next; the check below confirms that one draw was made.
    state->randomState = ((next - 11) * inverseOdd(25214903917ull)) & mask;
    state->reset();
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    EXPECT_EQ(state->randomState, next);
    // A draw of exactly 0.5 lies in both ranges, so both regions sound.
    EXPECT_EQ(activeVoices(*state), 2);
}

TEST(SfzState, KeyVelocityAndTriggerSelectRegions)
{
    const auto data = constant(1000, 0.5f);
    // The first region covers keys 50–60 and velocities 10–20 for attacks; the second is a key-up
    // region over the default key and velocity range.
    auto state = makeState({makeRegion(data,
                                       [](State::Region& r)
                                       {
                                           r.loKey = 50;
                                           r.hiKey = 60;
                                           r.loVel = 10;
                                           r.hiVel = 20;
                                       }),
                            makeRegion(data, [](State::Region& r) { r.releaseTrigger = true; })});
    const struct
    {
        int key, velocity;
        SfzTriggerMode mode;
        int voices;
    } cases[] = {{50, 10, SfzTriggerMode::attack, 1},  {60, 20, SfzTriggerMode::attack, 1},
                 {61, 15, SfzTriggerMode::attack, 0},  {55, 9, SfzTriggerMode::attack, 0},
                 {55, 21, SfzTriggerMode::attack, 0},  {55, 15, SfzTriggerMode::release, 1},
                 {90, 127, SfzTriggerMode::release, 1}};
    for (const auto& c : cases)
    {
        state->reset();
        state->startVoicesForNote(0, c.key, c.velocity, c.mode);
        EXPECT_EQ(activeVoices(*state), c.voices) << c.key << " " << c.velocity;
    }
}

TEST(SfzState, OffByReleasesOnlyTheSameChannel)
{
    const auto data = constant(44100, 0.5f);
    // The key-60 region is choked by group 2, to which the key-61 region belongs.
    auto state = makeState({makeRegion(data,
                                       [](State::Region& r)
                                       {
                                           r.loKey = r.hiKey = 60;
                                           r.offBy = 2;
                                       }),
                            makeRegion(data,
                                       [](State::Region& r)
                                       {
                                           r.loKey = r.hiKey = 61;
                                           r.group = 2;
                                       })});
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    state->startVoicesForNote(1, 60, 100, SfzTriggerMode::attack);
    // This group-2 note is on channel 0 only, so it releases channel 0's key-60 voice and leaves
    // channel 1's held.
    state->startVoicesForNote(0, 61, 100, SfzTriggerMode::attack);
    const auto* channel0 = voiceForKey(*state, 60, 0);
    const auto* channel1 = voiceForKey(*state, 60, 1);
    ASSERT_NE(channel0, nullptr);
    ASSERT_NE(channel1, nullptr);
    EXPECT_FALSE(channel0->held);
    EXPECT_TRUE(channel0->ampOverride.releasing);
    EXPECT_TRUE(channel1->held);
    EXPECT_FALSE(channel1->ampOverride.releasing);
    render(*state, 8000); // the released voice fades out within its 0.1 s release
    EXPECT_EQ(voiceForKey(*state, 60, 0), nullptr);
    EXPECT_NE(voiceForKey(*state, 60, 1), nullptr);
}

TEST(SfzState, StealsTheOldestVoiceEvenInItsAttack)
{
    // A one-second attack keeps both voices in their attack while the third note arrives, so
    // stealing cannot be choosing by envelope stage.
    auto state =
        makeState({makeRegion(constant(44100, 0.5f), [](State::Region& r) { r.ampegAttack = 1.0f; })}, 2);
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    state->startVoicesForNote(0, 61, 100, SfzTriggerMode::attack);
    render(*state, 64);
    // With only two voices, key 62 takes the slot of key 60, the oldest; key 63 then takes key
    // 61's.
    state->startVoicesForNote(0, 62, 100, SfzTriggerMode::attack);
    EXPECT_EQ(voiceForKey(*state, 60), nullptr);
    EXPECT_NE(voiceForKey(*state, 61), nullptr);
    EXPECT_NE(voiceForKey(*state, 62), nullptr);
    state->startVoicesForNote(0, 63, 100, SfzTriggerMode::attack);
    EXPECT_EQ(voiceForKey(*state, 61), nullptr);

    state->setVoiceLimit(0);
    state->startVoicesForNote(0, 64, 100, SfzTriggerMode::attack); // no voices: nothing happens
    EXPECT_EQ(activeVoices(*state), 0);
}

TEST(SfzState, OneShotIgnoresNoteOffOnlyWithTheNeutralEngineEnvelope)
{
    // Loop mode 1 makes a one-shot region.
    const auto oneShot = makeRegion(constant(44100, 0.5f), [](State::Region& r) { r.loopMode = 1; });
    for (const bool neutral : {true, false})
    {
        SCOPED_TRACE(neutral ? "neutral" : "engine envelope");
        auto state = makeState({oneShot});
        if (neutral)
            state->applyEnvelopeSettings(neutralEnvelope, state->settings.filterEnvelope);
        state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
        render(*state, 256);
        state->startVoicesForNote(0, 60, 0, SfzTriggerMode::attack);
        render(*state, 8820); // 0.2 s: longer than the 0.1 s engine release
        // With the neutral engine envelope the note-off is ignored and the 44100-frame sample
        // keeps playing; with the engine envelope its 0.1 s release ends the voice within the 0.2
        // s rendered.
        EXPECT_EQ(activeVoices(*state), neutral ? 1 : 0);
    }
}

TEST(SfzState, LoopSustainWithAndWithoutTheEngineEnvelope)
{
    // A ramp makes each output value the read position, so the loop can be seen in the output.
    const auto looped = makeRegion(ramp(1000),
                                   [](State::Region& r)
                                   {
                                       r.loopMode = 2;
                                       r.sustainLoop = true;
                                       r.loopStart = 200;
                                       r.loopEnd = 800;
                                       r.ampegAttack = 0.0f;
                                       r.ampegRelease = 10.0f;
                                       r.ampVeltrack = 0.0f;
                                       r.pan = 0.0f; // a centred mono sample plays at unity in each channel
                                   });

    {
        SCOPED_TRACE("neutral engine envelope: the loop ends at note-off and the sample plays out");
        auto state = makeState({looped});
        state->masterGain = 1.0f;
        state->applyEnvelopeSettings(neutralEnvelope, state->settings.filterEnvelope);
        state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
        const auto held = render(*state, 3000);
        // The read never reaches frame 800: it wraps to 200 before the loop end.
        EXPECT_LT(juce::FloatVectorOperations::findMaximum(held.getReadPointer(0), 3000), 800.0f);
        EXPECT_NEAR(held.getSample(0, 900), 300.0f, 1.0f); // 900 = 800 + 100 -> wrapped to 300
        ASSERT_EQ(activeVoices(*state), 1);
        state->startVoicesForNote(0, 60, 0, SfzTriggerMode::attack);
        // After 3000 frames the read is at 200 + (3000 − 800) mod 600 = 600, so 400 frames are
        // left once the loop is let go.
        EXPECT_FALSE(state->voices[0].looping);
        render(*state, 1000); // at most 800 frames remain before the sample's end
        EXPECT_EQ(activeVoices(*state), 0);
    }
    {
        SCOPED_TRACE("engine envelope: the loop runs on through the release");
        auto state = makeState({looped});
        state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
        render(*state, 3000);
        state->startVoicesForNote(0, 60, 0, SfzTriggerMode::attack);
        // Under the engine envelope the loop keeps running after note-off; the engine's 0.1 s
        // release (4410 frames) is what ends the voice, not the region's 10 s: 2000 frames in it
        // still sounds, 5000 frames in it is gone.
        EXPECT_TRUE(state->voices[0].looping);
        render(*state, 2000); // longer than the sample, shorter than the 0.1 s release
        EXPECT_EQ(activeVoices(*state), 1);
        render(*state, 3000);
        EXPECT_EQ(activeVoices(*state), 0);
    }
}

TEST(SfzState, SustainPedalDefersTheRelease)
{
    auto state = makeState({makeRegion(constant(44100, 0.5f))});
    // With the pedal down, the note-off only marks the voice; it keeps sounding for 0.2 s, twice
    // the engine release.
    state->channels[0].sustainPedal = true;
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    state->startVoicesForNote(0, 60, 0, SfzTriggerMode::attack);
    ASSERT_EQ(activeVoices(*state), 1);
    EXPECT_TRUE(state->voices[0].deferredRelease);
    render(*state, 8820);
    EXPECT_EQ(activeVoices(*state), 1);
    state->channels[0].sustainPedal = false;
    // Once the pedal is up, releaseDeferredVoices clears the mark and starts the release, which is
    // finished within the next 8820 frames.
    state->releaseDeferredVoices(0);
    EXPECT_FALSE(state->voices[0].deferredRelease);
    render(*state, 8820);
    EXPECT_EQ(activeVoices(*state), 0);
}

TEST(SfzState, PitchWheelExtremes)
{
    auto state = makeState({makeRegion(constant(44100, 0.5f))});
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    // At its key centre and at the output rate the voice reads one frame per frame.
    EXPECT_DOUBLE_EQ(state->voices[0].step, 1.0);
    state->channels[0].pitchWheel = 0;
    state->repitchChannel(0);
    // The wheel rests at 8192; 0 is 8192 steps below it, a full bend of −2 semitones.
    EXPECT_NEAR(state->voices[0].step, std::pow(2.0, -2.0 / 12.0), 1e-12);
    state->channels[0].pitchWheel = 16383;
    state->repitchChannel(0);
    // 16383 is only 8191 steps above the rest position, so the top bend stays just short of +2
    // semitones.
    EXPECT_NEAR(state->voices[0].step, std::pow(2.0, 8191.0 / 8192.0 * 2.0 / 12.0), 1e-12);
}

TEST(SfzState, PitchFormula)
{
    const auto data = constant(1000, 0.5f);
    const struct
    {
        int key;
        float tune, keytrack;
        int regionTranspose;
        float engineTranspose;
        double sampleRate;
        double semitones; // expected, before the rate ratio
    } cases[] = {{72, 0, 100, 0, 0, rate, 12.0},   {72, 0, 50, 0, 0, rate, 6.0},
                 {60, 50, 100, 0, 0, rate, 0.5},   {60, 0, 100, -3, 0, rate, -3.0},
                 {60, 0, 100, 0, 2.5f, rate, 2.5}, {60, 0, 100, 0, 0, 22050.0, 0.0},
                 {48, 0, 0, 0, 0, 88200.0, 0.0}};
    for (const auto& c : cases)
    {
        auto state = makeState({makeRegion(data,
                                           [&](State::Region& r)
                                           {
                                               r.tune = c.tune;
                                               r.pitchKeytrack = c.keytrack;
                                               r.transpose = c.regionTranspose;
                                               r.sampleRate = c.sampleRate;
                                           })});
        state->settings.transpose = c.engineTranspose;
        state->startVoicesForNote(0, c.key, 100, SfzTriggerMode::attack);
        EXPECT_NEAR(state->voices[0].step, std::pow(2.0, c.semitones / 12.0) * c.sampleRate / rate, 1e-9)
            << c.key;
    }
}

// The glide itself runs in the engine, the same for every instrument; the sampler sounds its offset.
TEST(SfzState, GlideOffsetRepitchesOnlyItsChannelAtOnce)
{
    auto state = makeState({makeRegion(constant(48000, 0.5f))});
    // The region was made at 44100 Hz and the state now runs at 48000 Hz, so the plain step is
    // 44100/48000 = 0.91875 and the glide multiplies it.
    state->setSampleRate(48000.0);
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    state->startVoicesForNote(1, 60, 100, SfzTriggerMode::attack);
    ASSERT_EQ(activeVoices(*state), 2);
    // Picks whichever of the first two voice slots holds the given channel's voice.
    const auto& onChannel = [&](int channel) -> const SoundFontEngine::SfzState::Voice&
    { return state->voices[0].channel == channel ? state->voices[0] : state->voices[1]; };

    state->setGlideOffset(0, -2.0f);
    EXPECT_NEAR(onChannel(0).step, std::pow(2.0, -2.0 / 12.0) * 44100.0 / 48000.0, 1e-9);
    EXPECT_NEAR(onChannel(1).step, 44100.0 / 48000.0, 1e-9);
    state->setGlideOffset(0, 3.0f);
    EXPECT_NEAR(onChannel(0).step, std::pow(2.0, 3.0 / 12.0) * 44100.0 / 48000.0, 1e-6);
    state->setGlideOffset(99, 1.0f); // no such channel: nothing moves
    EXPECT_NEAR(onChannel(1).step, 44100.0 / 48000.0, 1e-9);

    state->reset();
    EXPECT_FLOAT_EQ(state->channels[0].glideOffset, 0.0f);
}

TEST(SfzState, ResetStopsVoicesAndRestoresChannels)
{
    // Each channel field that reset() restores is changed first, so the checks show reset() really
    // put it back.
    auto state = makeState({makeRegion(constant(44100, 0.5f))});
    state->startVoicesForNote(3, 60, 100, SfzTriggerMode::attack);
    state->channels[3].pitchWheel = 100;
    state->channels[3].gain = 0.2f;
    state->channels[3].sustainPedal = true;
    state->setGlideOffset(3, 2.0f);
    state->reset();
    EXPECT_EQ(activeVoices(*state), 0);
    EXPECT_EQ(state->channels[3].pitchWheel, 8192);
    // Back to the MIDI default volume of 100, on the squared law.
    EXPECT_FLOAT_EQ(state->channels[3].gain, (100.0f / 127.0f) * (100.0f / 127.0f));
    EXPECT_FALSE(state->channels[3].sustainPedal);
    EXPECT_FLOAT_EQ(state->channels[3].glideOffset, 0.0f);
    // Slot 0 is also cleared to no region and channel −1, not only marked inactive.
    EXPECT_EQ(state->voices[0].region, nullptr);
    EXPECT_EQ(state->voices[0].channel, -1);
}

TEST(SfzState, InterpolatesBetweenFrames)
{
    // Half-speed playback of a ramp reads 0, 0.5, 1, 1.5, ... wherever the four points of the curve lie on
    // the ramp; at 0.5 the point before the first frame is the first frame held, which bends the curve.
    auto state = makeState({makeRegion(ramp(100),
                                       [](State::Region& r)
                                       {
                                           r.sampleRate = rate / 2.0;
                                           r.ampegAttack = 0.0f;
                                           r.ampVeltrack = 0.0f;
                                           r.pan =
                                               0.0f; // a centred mono sample plays at unity in each channel
                                       })});
    state->masterGain = 1.0f;
    state->applyEnvelopeSettings(neutralEnvelope, state->settings.filterEnvelope);
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    const auto out = render(*state, 64);
    // On a straight ramp the four points lie on a line and the cubic reproduces it, giving 0.5 ×
    // i. At position 0.5 the points are 0 (frame 0 held), 0, 1, 2, and the cubic there gives 7/16
    // = 0.4375 instead of 0.5.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(out.getSample(0, i), i == 1 ? 0.4375f : 0.5f * i, 1e-4f) << i;
}

TEST(SfzState, GainsFollowPanAndVelocity)
{
    // A mono sample is panned by constant power, unity in each channel at the centre.
    const float centre = 1.0f;
    const struct
    {
        float pan, veltrack;
        int velocity;
        float left, right;
    } cases[] = {
        {0.0f, 0.0f, 1, centre, centre},
        {0.5f, 0.0f, 100, 0.38268343f * 1.41421356f, 0.92387953f * 1.41421356f},
        {-1.0f, 0.0f, 100, 1.41421356f, 0.0f},
        {1.0f, 0.0f, 100, 0.0f, 1.41421356f},
        {0.0f, 100.0f, 127, centre, centre},
        // The squared velocity law, scaled by amp_veltrack.
        {0.0f, 100.0f, 0x40, centre * (64.0f / 127) * (64.0f / 127), centre * (64.0f / 127) * (64.0f / 127)},
        {0.0f, 50.0f, 1, centre * (0.5f + 0.5f / (127 * 127)), centre * (0.5f + 0.5f / (127 * 127))}};
    for (const auto& c : cases)
    {
        auto state = makeState({makeRegion(constant(100, 0.5f),
                                           [&](State::Region& r)
                                           {
                                               r.pan = c.pan;
                                               r.ampVeltrack = c.veltrack;
                                               // volumeGain 1 keeps the region's volume out of the
                                               // expected gains.
                                               r.volumeGain = 1.0f;
                                           })});
        state->startVoicesForNote(0, 60, c.velocity, SfzTriggerMode::attack);
        EXPECT_NEAR(state->voices[0].gainLeft, c.left, 1e-6f) << c.pan << " " << c.velocity;
        EXPECT_NEAR(state->voices[0].gainRight, c.right, 1e-6f) << c.pan << " " << c.velocity;
    }
}

TEST(SfzState, OneChannelBufferGetsTheLeftSignalAndExtraChannelsAreSilenced)
{
    auto make = []
    {
        auto state =
            makeState({makeRegion(sine(440.0, rate, 4000, 2), [](State::Region& r) { r.pan = 0.6f; })});
        state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
        return state;
    };
    auto stereoState = make();
    const auto stereo = render(*stereoState, 2000);
    auto monoState = make();
    // The one-channel render must match the stereo render's left channel sample for sample, not a
    // mix of both sides.
    const auto mono = render(*monoState, 2000, 1);
    for (int i = 0; i < 2000; ++i)
        ASSERT_FLOAT_EQ(mono.getSample(0, i), stereo.getSample(0, i)) << i;
    EXPECT_GT(stereo.getMagnitude(0, 0, 2000), 0.01f);

    auto quadState = make();
    juce::AudioBuffer<float> quad(4, 2000);
    quad.clear();
    for (int c = 2; c < 4; ++c)
        juce::FloatVectorOperations::fill(quad.getWritePointer(c), 1.0f, 2000);
    quadState->renderRange(quad, 0, 2000);
    EXPECT_EQ(quad.getMagnitude(2, 0, 2000), 0.0f);
    EXPECT_EQ(quad.getMagnitude(3, 0, 2000), 0.0f);
    EXPECT_GT(quad.getMagnitude(1, 0, 2000), 0.01f);
}

TEST(SfzState, OctaveUpDoublesTheFrequency)
{
    auto state =
        makeState({makeRegion(sine(440.0, rate, 44100), [](State::Region& r) { r.ampegAttack = 0.0f; })});
    state->applyEnvelopeSettings(neutralEnvelope, state->settings.filterEnvelope);
    // Key 72 is an octave above the key centre, so the 440 Hz sine should play at 880 Hz.
    state->startVoicesForNote(0, 72, 100, SfzTriggerMode::attack);
    const auto out = render(*state, 8192);
    int crossings = 0;
    for (int i = 1; i < 8192; ++i)
        crossings += (out.getSample(0, i - 1) < 0.0f) != (out.getSample(0, i) < 0.0f) ? 1 : 0;
    // A sine crosses zero twice per cycle; over 8192 frames (about 0.186 s) 880 Hz makes about 327
    // crossings, which gives back about 880 Hz.
    const double frequency = crossings / 2.0 / (8192.0 / rate);
    EXPECT_NEAR(frequency, 880.0, 10.0);
}

TEST(SfzState, LowPassAttenuatesAboveTheCutoff)
{
    auto level = [](FilterMode type, float cutoff)
    {
        auto state = makeState(
            {makeRegion(sine(5000.0, rate, 44100), [](State::Region& r) { r.ampegAttack = 0.0f; })});
        state->applyEnvelopeSettings(neutralEnvelope, state->settings.filterEnvelope);
        state->settings.filterType = type;
        state->settings.cutoffHz = cutoff;
        state->startVoicesForNote(0, 60, 127, SfzTriggerMode::attack);
        const auto out = render(*state, 8192);
        // RMS of the second half only, after the voice start and the filter have settled.
        return out.getRMSLevel(0, 4096, 4096);
    };
    const float open = level(FilterMode::lowPass, 20000.0f); // counts as off
    const float atCutoff = level(FilterMode::lowPass, 5000.0f);
    const float closed = level(FilterMode::lowPass, 500.0f);
    EXPECT_GT(open, 0.1f);
    // At a cutoff equal to the tone's 5000 Hz the level is about 3 dB down; at 500 Hz it is below
    // 2% of the open level, about −34 dB.
    EXPECT_NEAR(juce::Decibels::gainToDecibels(atCutoff / open), -3.0f, 1.0f);
    EXPECT_LT(closed / open, 0.02f);
}

TEST(SfzState, EnvelopeReadoutOfTheNewestVoice)
{
    auto state = makeState({makeRegion(constant(44100, 0.5f))});
    // With no voice sounding the readout is 0.
    EXPECT_EQ(state->envelopeReadout(), 0u);

    state->applyEnvelopeSettings(neutralEnvelope, state->settings.filterEnvelope);
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    render(*state, 1000);
    // The low 32 bits hold the amp envelope and the high 32 bits the filter envelope.
    auto amp = unpackEnvelopeReadout((uint32_t)(state->envelopeReadout() & 0xffffffffu));
    EXPECT_EQ(amp.stage, (int)EnvelopeStage::instrument);
    EXPECT_EQ((state->envelopeReadout() >> 16) & 0xffffu, 32768u);
    // Levels are packed to steps of 1/4095, so the checks allow one or two steps of error.
    EXPECT_NEAR(amp.level, 1.0f, 1.0f / 4095);

    state->applyEnvelopeSettings({0.5f, 0.1f, 0.8f, 0.2f}, {0.3f, 0.1f, 1.0f, 0.1f});
    state->startVoicesForNote(0, 61, 100, SfzTriggerMode::attack);
    render(*state, 100);
    amp = unpackEnvelopeReadout((uint32_t)(state->envelopeReadout() & 0xffffffffu));
    const auto filter = unpackEnvelopeReadout((uint32_t)(state->envelopeReadout() >> 32));
    EXPECT_EQ(amp.stage, (int)EnvelopeStage::attack);
    EXPECT_EQ(filter.stage, (int)EnvelopeStage::attack);
    // The readout follows the newest voice, key 61: 100 frames into a 0.5 s attack the level is
    // 100 / 22050 ≈ 0.0045, as for a straight-line rise.
    EXPECT_NEAR(amp.level, 100.0f / (0.5f * 44100.0f), 2.0f / 4095);
}

TEST(SfzState, EngineEnvelopeChangesReachSoundingVoices)
{
    auto state = makeState({makeRegion(constant(44100, 0.5f))});
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    state->applyEnvelopeSettings({0.2f, 0.002f, 0.5f, 0.0f}, {0.4f, 0.3f, 0.2f, 0.1f});
    const auto& voice = state->voices[0];
    // The decay of 0.002 s and the release of 0 are both raised to 0.005 s; the filter envelope
    // values reach the voice as given.
    EXPECT_FLOAT_EQ(voice.ampOverride.decay, 0.005f); // a click-free decay and release
    EXPECT_FLOAT_EQ(voice.ampOverride.release, 0.005f);
    EXPECT_FLOAT_EQ(voice.filterEnvelope.attack, 0.4f);
    EXPECT_FLOAT_EQ(voice.filterEnvelope.sustain, 0.2f);

    // The engine stores its copy first and then asks for the update; the voices must still get it.
    const EnvelopeSettings slower{0.3f, 0.2f, 0.6f, 0.4f};
    state->settings.ampEnvelope = slower;
    // settings.ampEnvelope already equals the new values here, so applyEnvelopeSettings must not
    // skip the voices because nothing looks changed.
    state->applyEnvelopeSettings(slower, state->settings.filterEnvelope);
    EXPECT_FLOAT_EQ(voice.ampOverride.attack, 0.3f);
    EXPECT_FLOAT_EQ(voice.ampOverride.release, 0.4f);
}

// A closing hi-hat chokes the open one even when it is a one-shot under the instrument's own envelope, and
// even with the sustain pedal down.
TEST(SfzState, OffByChokesOneShotsAndPedalHeldVoices)
{
    const auto data = constant(44100, 0.5f);
    // The open hat on key 46 is a one-shot with a 10 ms release, choked by group 1; the closed hat
    // on key 42 is in group 1.
    const auto open = makeRegion(data,
                                 [](State::Region& r)
                                 {
                                     r.loKey = r.hiKey = 46;
                                     r.offBy = 1;
                                     r.loopMode = 1;
                                     r.ampegRelease = 0.01f;
                                 });
    const auto closed = makeRegion(data,
                                   [](State::Region& r)
                                   {
                                       r.loKey = r.hiKey = 42;
                                       r.group = 1;
                                   });
    for (const bool pedal : {false, true})
    {
        SCOPED_TRACE(pedal ? "pedal down" : "pedal up");
        auto state = makeState({open, closed});
        // Under the neutral envelope a one-shot ignores note-off, so only the choke can end it.
        state->applyEnvelopeSettings(neutralEnvelope, state->settings.filterEnvelope);
        state->channels[0].sustainPedal = pedal;
        state->startVoicesForNote(0, 46, 100, SfzTriggerMode::attack);
        render(*state, 256);
        state->startVoicesForNote(0, 42, 100, SfzTriggerMode::attack);
        render(*state, 2205); // 50 ms: well past the 10 ms release
        EXPECT_EQ(voiceForKey(*state, 46), nullptr);
        EXPECT_NE(voiceForKey(*state, 42), nullptr);
    }
}

// A looping key-up region plays once its key is up; nothing will release it, so it must not hold or loop.
TEST(SfzState, ReleaseTriggerVoicesNeitherHoldNorLoop)
{
    // A 4410-frame (0.1 s) key-up region with a loop from 100 to 200 that, if it looped, would
    // sound forever.
    const auto keyUp = makeRegion(constant(4410, 0.5f),
                                  [](State::Region& r)
                                  {
                                      r.releaseTrigger = true;
                                      r.loopMode = 2;
                                      r.loopStart = 100;
                                      r.loopEnd = 200;
                                  });
    auto state = makeState({keyUp});
    state->startVoicesForNote(0, 60, 100, SfzTriggerMode::release);
    const auto* voice = voiceForKey(*state, 60);
    ASSERT_NE(voice, nullptr);
    EXPECT_FALSE(voice->held);
    EXPECT_FALSE(voice->looping);
    render(*state, 8820);
    // Within 0.2 s the voice has ended on its own by reaching the sample's end.
    EXPECT_EQ(activeVoices(*state), 0);
}
