// Counts heap calls made by the SFZ sampler's audio-thread calls. This file replaces the allocation functions
// for the whole sondrel_tests_sfz executable (support/CountingHeap.h); no other file here may replace them.
#include "sfz/SfzState.h"

#include "sfz/SfzSampleStore.h"
#include "support/CountingHeap.h"
#include "support/HeldRead.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

using AllocationCounter = countingheap::Scope;

using State = SoundFontEngine::SfzState;

TEST(SfzRealtime, CounterSeesAllocations)
{
    AllocationCounter counter;
    auto* p = new int(3);
    delete p;
    EXPECT_GE(counter.count(), 1);
}

TEST(SfzRealtime, NotesAndRenderingAllocateNothing)
{
    using namespace sfzfixtures;
    const auto data = share(sine(440.0, 44100.0, 20000, 2));
    std::vector<State::RegionPtr> regions;
    for (int i = 0; i < 6; ++i)
    {
        ParsedSfzRegion parsed;
        parsed.loKey = 40;
        parsed.hiKey = 80;
        parsed.pitchKeycenter = 60;
        parsed.group = i < 3 ? 1 : 0;
        parsed.seqLength = 3;
        parsed.seqPosition = i % 3 + 1;
        parsed.offBy = i == 5 ? 1 : 0;
        parsed.loopMode = i == 4 ? 2 : 0;
        parsed.loopStart = 1000;
        parsed.loopEnd = 5000;
        auto& m = parsed.model;
        if (i == 1)
        {
            // Everything a voice can be shaped by: its filter, envelopes, LFOs, controllers, a voice limit.
            m.cutoff = 800.0f;
            m.fileg.depth = 1200.0f;
            m.fileg.attack = 0.01f;
            m.pitcheg.depth = -100.0f;
            m.pitcheg.decay = 0.02f;
            m.pitchlfo = {5.0f, 50.0f, 0.0f, 0.1f};
            m.amplfo = {3.0f, 3.0f, 0.0f, 0.0f};
            m.fillfo = {2.0f, 600.0f, 0.01f, 0.0f};
            m.ccModulations = {
                {SfzCcTarget::cutoff, 1, 1200.0f},         {SfzCcTarget::amplitude, 11, 50.0f, 4, 20.0f},
                {SfzCcTarget::pitch, 1, 100.0f, 1},        {SfzCcTarget::pan, 10, 50.0f},
                {SfzCcTarget::width, 1, -100.0f, 9, 5.0f}, {SfzCcTarget::ampLfoDepth, 1, 6.0f},
                {SfzCcTarget::pitchLfoDepth, 1, 50.0f},    {SfzCcTarget::filLfoDepth, 1, 1200.0f},
                {SfzCcTarget::ampegRelease, 1, 0.5f}};
            auto curves = std::make_shared<SfzCurveSet>();
            curves->points.resize(10);
            curves->defined.assign(10, false);
            curves->points[9].fill(0.5f);
            curves->defined[9] = true;
            m.curves = curves;
            m.ccCrossfades = {{1, 0, 64, 127, 127}};
            m.width = 50.0f;
            m.polyphony = 2;
            m.offMode = SfzOffMode::fast;
            // The v2 modulators: LFOs (one speeding another), a flex envelope, the EQ and the second filter.
            m.lfos.resize(2);
            m.lfos[0].freq = 5.0f;
            m.lfos[1] = {2.0f, 0.0f, 0.0f, 0.0f, 12, 0, 3.0f};
            m.lfoRoutes = {{0, SfzModDest::pitch, 0, 20.0f},
                           {1, SfzModDest::pan, 0, 30.0f},
                           {1, SfzModDest::eqGain, 0, 6.0f},
                           {0, SfzModDest::cutoff2, 0, 600.0f}};
            m.egs.resize(1);
            m.egs[0].points = 3;
            m.egs[0].time[1] = 0.01f;
            m.egs[0].level[1] = 1.0f;
            m.egs[0].time[2] = 0.01f;
            m.egs[0].sustain = 1;
            m.egRoutes = {{0, SfzModDest::amplitude, 0, 100.0f}};
            m.eq[0] = {800.0f, 1.0f, 6.0f, 0.0f};
            m.cutoff2 = 3000.0f;
            m.ampegDynamic = true;
            m.bendSmooth = 20.0f;
        }
        if (i == 3)
        {
            m.delay = 0.001f;
            m.ampVelcurve = {{64, 0.5f}, {127, 1.0f}};
            m.ccRanges = {{1, 0, 100}};
            m.notePolyphony = 1;
        }
        if (i == 2)
            m.ccTriggers = {{20, 64, 127}};
        regions.push_back(
            std::make_shared<const State::Region>(State::Region::fromParsed(parsed, data, 44100.0)));
    }
    State state;
    state.setSampleRate(48000.0);
    state.setVoiceLimit(8);
    state.setRegions(regions);
    state.settings.filterType = FilterMode::bandPass;
    state.settings.cutoffHz = 1200.0f;
    state.settings.filterEnvelopeAmount = 2.0f;
    juce::AudioBuffer<float> buffer(2, 512);

    auto play = [&](int round)
    {
        for (int channel = 0; channel < 3; ++channel)
        {
            state.startVoicesForNote(channel, 50 + round % 20, 90, SfzTriggerMode::attack);
            state.setGlideOffset(channel, -3.0f + (float)(round % 4)); // the engine's glide moving
        }
        state.channels[1].sustainPedal = round % 2 == 0;
        state.controllerChanged(0, 1, round * 13 % 128);
        state.controllerChanged(0, 20, round % 2 == 0 ? 100 : 0);
        buffer.clear();
        state.renderRange(buffer, 0, 200);
        state.startVoicesForNote(0, 50 + round % 20, 0, SfzTriggerMode::attack);
        state.startVoicesForNote(0, 50 + round % 20, 64, SfzTriggerMode::release);
        state.startVoicesForNote(1, 50 + round % 20, 0, SfzTriggerMode::attack);
        state.releaseDeferredVoices(1);
        state.settings.filterType = round % 3 == 0 ? FilterMode::highPass : FilterMode::bandPass; // crossfades
        state.applyEnvelopeSettings({0.01f * (float)(round % 4), 0.1f, 0.7f, 0.05f}, state.settings.filterEnvelope);
        state.channels[2].pitchWheel = round * 500 % 16384;
        state.repitchChannel(2);
        state.renderRange(buffer, 200, 312);
        (void)state.envelopeReadout();
        if (round % 7 == 6)
            state.setGlideOffset(2, 0.0f);
    };

    play(0); // the first call may touch lazily created statics
    AllocationCounter counter;
    for (int round = 1; round < 200; ++round)
        play(round);
    state.reset();
    state.setVoiceLimit(16); // within the reserved voices
    play(200);
    EXPECT_EQ(counter.count(), 0);
}

// A streamed sample: a voice starting asks the streaming thread for the rest through a lock-free queue, and a
// voice whose frames have not come plays silence; neither allocates. The disk is held, so the streaming
// thread allocates nothing meanwhile either.
TEST(SfzRealtime, StreamedSamplesAllocateNothingWhileTheDiskIsLate)
{
    using namespace sfzfixtures;
    TempFolder temp;
    const auto file = temp.file("streamed.wav");
    ASSERT_TRUE(writeWav(file, sine(440.0, 44100.0, 40000, 2), 44100.0, 24));
    const int preload = SfzSampleStore::getPreloadFrames();
    SfzSampleStore::setPreloadFrames(1024);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::atomic<juce::int64> budget{1 << 30};
    juce::String error;
    const auto sample = SfzSampleStore::open(formats, file, 0, {file, budget, nullptr}, error);
    SfzSampleStore::setPreloadFrames(preload);
    ASSERT_NE(sample, nullptr) << error;
    ASSERT_TRUE(sample->isStreamed());

    ParsedSfzRegion parsed;
    parsed.loKey = 0;
    parsed.hiKey = 127;
    State state;
    state.setSampleRate(44100.0);
    state.setVoiceLimit(8);
    state.setRegions({std::make_shared<const State::Region>(State::Region::fromParsed(parsed, sample))});
    juce::AudioBuffer<float> buffer(2, 512);

    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const auto written = file.getLastModificationTime();
    HeldRead held(file, bytes);
    file.setLastModificationTime(written);
    state.startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
    ASSERT_TRUE(held.waitUntilHeld());
    {
        AllocationCounter counter;
        for (int block = 0; block < 8; ++block)
        {
            state.startVoicesForNote(0, 61 + block, 100, SfzTriggerMode::attack);
            buffer.clear();
            state.renderRange(buffer, 0, 512);
        }
        EXPECT_EQ(counter.count(), 0);
    }
    EXPECT_GT(state.lateFrames.load(), 0u);
    state.reset();
}
