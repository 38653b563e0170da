// SFZ samples streamed from disk: a voice crossing from the preload into streamed frames sounds exactly as
// with the whole sample in memory; a stream that does not arrive in time gives silence and a count, never a
// read outside the frames present; a file cut short after the load ends its voice; instruments share what
// has been read, within the cache's budget; unloading while a stream reads frees everything.

#include "support/InstrumentParts.h"
#include "core/DebugLog.h"
#include "engine/LoadGuards.h"
#include "engine/Retirement.h"
#include "sfz/SfzSampleStore.h"
#include "sfz/SfzState.h"
#include "support/DebugLogLines.h"
#include "support/HeldRead.h"
#include "support/HostileFiles.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>

using namespace sfzfixtures;
using juce::MidiMessage;
using proctest::ProcessorRig;

namespace
{
using State = SoundFontEngine::SfzState;

// The store's settings for one test, put back after it.
struct StoreSettings
{
    const int preload = SfzSampleStore::getPreloadFrames();
    const juce::int64 budget = SfzSampleStore::getCacheBudget();
    StoreSettings(int preloadFrames, juce::int64 cacheBudget = (juce::int64)512 << 20)
    {
        // What earlier tests let go of is gone before this one counts anything.
        Retirement::waitUntilFreed();
        SfzSampleStore::waitUntilIdle();
        SfzSampleStore::setPreloadFrames(preloadFrames);
        SfzSampleStore::setCacheBudget(cacheBudget);
    }
    ~StoreSettings()
    {
        SfzSampleStore::setPreloadFrames(preload);
        SfzSampleStore::setCacheBudget(budget);
    }
};

constexpr int everything = 1 << 30; // a preload that holds every sample whole

// Two different tones with a slow swell, so every frame differs from its neighbours.
juce::AudioBuffer<float> material(int frames)
{
    juce::AudioBuffer<float> data(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float swell = 0.5f + 0.4f * (float)std::sin(i * 0.0007);
        data.setSample(0, i, swell * (0.6f * (float)std::sin(i * 0.031) + 0.2f * (float)std::sin(i * 0.37)));
        data.setSample(1, i, swell * (0.5f * (float)std::sin(i * 0.047) - 0.3f * (float)std::sin(i * 0.21)));
    }
    return data;
}

bool writeSample(const juce::File& file, const juce::AudioBuffer<float>& data)
{
    return file.hasFileExtension(".wav") ? writeWav(file, data, 44100.0, 24) : writeCompressed(file, data);
}

const State::Region* firstRegion(ProcessorRig& rig)
{
    auto& engine = rig.processor.getEngine();
    const juce::ScopedLock sl(engine.getLock());
    auto* state = sfzOf(engine);
    return state != nullptr && !state->regions.empty() ? state->regions.front().get() : nullptr;
}

enum class Pace
{
    offline,     // the render waits for the disk
    diskKeepsUp, // real time, with the stream given time to read ahead between blocks
};

// Key 62 on a region centred at 60: a step that is not a whole frame, so the interpolation's points
// straddle the end of the preload.
juce::AudioBuffer<float> play(const juce::File& instrument, Pace pace, int frames, bool& streamed,
                              uint64_t& late)
{
    ProcessorRig rig;
    rig.processor.setNonRealtime(pace == Pace::offline);
    juce::String error;
    EXPECT_TRUE(rig.load(instrument, error)) << error;
    const auto* region = firstRegion(rig);
    streamed = region != nullptr && region->sample->isStreamed();
    rig.play(rig.blockSize, {MidiMessage::noteOn(1, 62, (juce::uint8)100)});
    while (rig.recorded.getNumSamples() < frames)
    {
        if (pace == Pace::diskKeepsUp)
            SfzSampleStore::waitUntilIdle();
        rig.play(rig.blockSize);
    }
    auto& engine = rig.processor.getEngine();
    const juce::ScopedLock sl(engine.getLock());
    late = engine.getLateStreamFrames();
    return rig.recorded;
}

bool identical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int& firstDifference)
{
    firstDifference = -1;
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (a.getSample(c, i) != b.getSample(c, i))
            {
                firstDifference = i;
                return false;
            }
    return true;
}

double energy(const juce::AudioBuffer<float>& data, int from, int to)
{
    double sum = 0.0;
    for (int c = 0; c < data.getNumChannels(); ++c)
        for (int i = std::max(0, from); i < std::min(to, data.getNumSamples()); ++i)
            sum += (double)data.getSample(c, i) * data.getSample(c, i);
    return sum;
}

// An instrument of one region centred at key 60 on `name`, written from `data` as a 24-bit WAV.
juce::File oneSampleInstrument(const TempFolder& temp, const juce::String& name, const juce::AudioBuffer<float>& data)
{
    EXPECT_TRUE(writeWav(temp.file(name), data, 44100.0, 24));
    return writeText(temp.file(name + ".sfz"), "<region> sample=" + name + " pitch_keycenter=60\n");
}

// From now on every read of a loaded sample file is held, as a hung disk would hold it; the file keeps the
// bytes and the time it was loaded with, so the streaming thread takes it for the same file.
std::unique_ptr<HeldRead> holdReadsOf(const juce::File& sample)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(sample.loadFileAsData(bytes));
    const auto written = sample.getLastModificationTime();
    auto held = std::make_unique<HeldRead>(sample, bytes);
    sample.setLastModificationTime(written);
    return held;
}

// Float frames that end exactly where an inaccessible page begins, after one that starts the mapping: a read
// past the last frame or before the first crashes the test.
struct GuardedFrames
{
    void* mapping = nullptr;
    size_t bytes = 0;
    float* frames = nullptr;

    explicit GuardedFrames(const float* values, int count)
    {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        const size_t dataBytes = (size_t)count * sizeof(float);
        const size_t dataPages = (dataBytes + page - 1) / page;
        bytes = (dataPages + 2) * page;
        mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            std::abort();
        auto* base = (uint8_t*)mapping;
        mprotect(base, page, PROT_NONE);
        mprotect(base + (dataPages + 1) * page, page, PROT_NONE);
        frames = (float*)(base + (dataPages + 1) * page - dataBytes);
        std::copy_n(values, count, frames);
    }
    ~GuardedFrames() { munmap(mapping, bytes); }
    GuardedFrames(const GuardedFrames&) = delete;
    GuardedFrames& operator=(const GuardedFrames&) = delete;
};
} // namespace

TEST(SfzStreaming, CrossingIntoStreamedFramesSoundsAsTheWholeSampleInMemory)
{
    TempFolder temp;
    constexpr int sampleFrames = 30000, preload = 1024, rendered = 24000;
    const auto data = material(sampleFrames);
    struct Case
    {
        const char* format;
        const char* opcodes;
    };
    const Case cases[] = {
        {"wav", ""},
        {"flac", ""},
        {"ogg", ""},
        {"wav", "loop_mode=loop_continuous loop_start=300 loop_end=9000"}, // the loop ends beyond the preload
        {"flac", "loop_mode=loop_continuous loop_start=300 loop_end=9000"},
        {"wav", "loop_mode=loop_continuous loop_start=12000 loop_end=15000"}, // the whole loop is streamed
        {"wav", "offset=7000"},                                               // starts beyond the preload
        {"flac", "offset=7000 loop_mode=loop_continuous loop_start=7100 loop_end=20000"},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        const juce::String name = "s" + juce::String(index++) + "." + c.format;
        ASSERT_TRUE(writeSample(temp.file(name), data)) << name;
        const auto instrument = writeText(
            temp.file(name + ".sfz"), "<region> sample=" + name + " pitch_keycenter=60 " + c.opcodes + "\n");
        bool streamed = false;
        uint64_t late = 0;
        juce::AudioBuffer<float> reference;
        {
            const StoreSettings whole(everything);
            reference = play(instrument, Pace::offline, rendered, streamed, late);
            EXPECT_FALSE(streamed);
            Retirement::waitUntilFreed(); // gone, so the next load reads the file again
        }
        ASSERT_GT(energy(reference, 0, rendered), 1.0) << name;
        for (const Pace pace : {Pace::offline, Pace::diskKeepsUp})
        {
            const StoreSettings small(preload);
            const auto result = play(instrument, pace, rendered, streamed, late);
            SCOPED_TRACE(name + " " + c.opcodes + (pace == Pace::offline ? " offline" : " real time"));
            EXPECT_TRUE(streamed);
            EXPECT_EQ(late, 0u);
            int difference = -1;
            EXPECT_TRUE(identical(reference, result, difference))
                << "first difference at frame " << difference;
        }
    }
}

TEST(SfzStreaming, AStarvedStreamPlaysSilenceAndCountsItWithoutReadingPastThePreload)
{
    constexpr int preload = 2048, total = 60000; // 2048 floats: whole pages, fenced on both sides
    const auto data = material(preload);
    GuardedFrames left(data.getReadPointer(0), preload), right(data.getReadPointer(1), preload);
    float* channels[] = {left.frames, right.frames};
    auto head = std::make_shared<const juce::AudioBuffer<float>>(channels, 2, preload);

    const double step = std::exp2(2.0 / 12.0); // key 62 on a region centred at 60
    // The last output frame whose four points all lie in the preload; from the next one the voice has none.
    const int silentFrom = (int)std::ceil((preload - 2) / step);
    struct Case
    {
        const char* what;
        int loopStart, loopEnd; // -1: no loop
    };
    const Case cases[] = {
        {"plain", -1, -1},
        // Back at the loop's start, the point before it is the loop's last frame: not there either.
        {"loop ending beyond the preload", 100, 38000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParsedSfzRegion parsed;
        parsed.loKey = 0;
        parsed.hiKey = 127;
        parsed.pitchKeycenter = 60;
        if (c.loopStart >= 0)
        {
            parsed.loopMode = 2;
            parsed.loopModeGiven = true;
            parsed.loopStart = c.loopStart;
            parsed.loopEnd = c.loopEnd;
        }
        State state;
        state.setSampleRate(44100.0);
        state.setVoiceLimit(4);
        state.applyEnvelopeSettings({0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f});
        state.setRegions({std::make_shared<const State::Region>(
            State::Region::fromParsed(parsed, SfzSample::preloadOnly(head, total, 44100.0)))});

        const uint64_t lateBefore = SfzSampleStore::lateFrames();
        state.startVoicesForNote(0, 62, 127, SfzTriggerMode::attack);
        juce::AudioBuffer<float> out(2, 40000);
        out.clear();
        for (int at = 0; at < out.getNumSamples(); at += 256)
            state.renderRange(out, at, std::min(256, out.getNumSamples() - at));

        // With a loop the voice comes back into the preload at its start and sounds again for a while.
        const int back = c.loopStart >= 0 ? (int)std::ceil(c.loopEnd / step) : out.getNumSamples();
        EXPECT_GT(energy(out, 0, silentFrom), 1.0);
        EXPECT_EQ(energy(out, silentFrom, back), 0.0);
        if (c.loopStart >= 0)
        {
            EXPECT_EQ(energy(out, back, back + 1), 0.0)
                << "the seam's point before the loop start is missing";
            EXPECT_GT(energy(out, back + 1, back + 1500), 1.0);
        }
        EXPECT_TRUE(state.anyVoiceActive()) << "a late stream does not end the voice";
        EXPECT_GE(state.lateFrames.load(), (uint64_t)(back - silentFrom));
        EXPECT_GT(state.lateReads.load(), 0u);
        EXPECT_GE(SfzSampleStore::lateFrames() - lateBefore, state.lateFrames.load());
        state.reset();
    }
}

// The voice fades out over a few milliseconds before the frames present run out, and back in when the rest
// arrives: no sample-to-sample step larger than the tone's own.
TEST(SfzStreaming, ADiskThatStopsAnsweringFadesToSilenceCountedAndLoggedThenTheNoteFadesBackIn)
{
    TempFolder temp;
    const StoreSettings small(1024);
    const auto sample = temp.file("slow.wav");
    ASSERT_TRUE(writeWav(sample, sine(441.0, 44100.0, 44100, 2), 44100.0, 24));
    const auto instrument = writeText(temp.file("slow.sfz"), "<region> sample=slow.wav pitch_keycenter=60\n");

    ProcessorRig rig;
    rig.processor.setNonRealtime(false);
    juce::String error;
    ASSERT_TRUE(rig.load(instrument, error)) << error;
    const int logged = countLogLines("SFZ streaming:");
    {
        const auto held = holdReadsOf(sample);
        rig.play(256, {MidiMessage::noteOn(1, 60, (juce::uint8)100)});
        ASSERT_TRUE(held->waitUntilHeld());
        rig.play(4096); // past the preload while the read is held: every block returns, silent
        EXPECT_GT(energy(rig.recorded, 0, 900), 1.0);
        EXPECT_EQ(energy(rig.recorded, 1100, rig.recorded.getNumSamples()), 0.0);
        EXPECT_EQ(rig.activeVoices(), 1);
    }
    SfzSampleStore::waitUntilIdle();
    const int resumed = rig.recorded.getNumSamples();
    rig.play(1024);
    EXPECT_GT(energy(rig.recorded, resumed, resumed + 1024), 1.0) << "the note goes on where time has got to";
    uint64_t late = 0;
    {
        auto& engine = rig.processor.getEngine();
        const juce::ScopedLock sl(engine.getLock());
        late = engine.getLateStreamFrames();
    }
    EXPECT_GE(late, 3000u);
    EXPECT_EQ(countLogLines("SFZ streaming:"), logged + 1) << "the streaming thread logs what came late";

    // The tone's own largest step, from where it plays undisturbed, against every step after.
    float own = 0.0f, steepest = 0.0f;
    for (int i = 1; i < rig.recorded.getNumSamples(); ++i)
    {
        const float step = std::abs(rig.recorded.getSample(0, i) - rig.recorded.getSample(0, i - 1));
        float& largest = i < 700 ? own : steepest;
        largest = std::max(largest, step);
    }
    ASSERT_GT(own, 0.0f);
    EXPECT_LE(steepest, own * 1.05f);
}

TEST(SfzStreaming, AFileCutShortAfterTheLoadEndsItsVoiceAndIsReportedOnce)
{
    TempFolder temp;
    const StoreSettings small(1024);
    const auto sample = temp.file("cut.wav");
    ASSERT_TRUE(writeWav(sample, material(40000), 44100.0, 24));
    const auto instrument = writeText(temp.file("cut.sfz"), "<region> sample=cut.wav pitch_keycenter=60\n");

    ProcessorRig rig;
    juce::String error;
    ASSERT_TRUE(rig.load(instrument, error)) << error;
    // The file loses most of its frames while the instrument is loaded.
    ASSERT_TRUE(writeWav(sample, material(3000), 44100.0, 24));
    sample.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(5));

    const juce::String line = "The sample could not be read: cut.wav";
    const int before = countLogLines(line);
    for (int note = 0; note < 2; ++note)
    {
        const int start = rig.recorded.getNumSamples();
        rig.play(8192, {MidiMessage::noteOn(1, 60, (juce::uint8)100)});
        EXPECT_EQ(rig.activeVoices(), 0) << "the voice ended where the frames ran out";
        EXPECT_GT(energy(rig.recorded, start, start + 900), 1.0);
        EXPECT_EQ(energy(rig.recorded, start + 1100, start + 8192), 0.0);
        for (int i = start; i < rig.recorded.getNumSamples(); ++i)
            ASSERT_TRUE(std::isfinite(rig.recorded.getSample(0, i)));
        rig.play(256, {MidiMessage::noteOff(1, 60)});
    }
    SfzSampleStore::waitUntilIdle();
    EXPECT_EQ(countLogLines(line), before + 1);
}

TEST(SfzStreaming, TwoInstancesShareTheSamplesAndWhatHasBeenRead)
{
    TempFolder temp;
    const StoreSettings small(1024);
    ASSERT_TRUE(writeWav(temp.file("shared.wav"), material(50000), 44100.0, 24));
    const auto instrument =
        writeText(temp.file("shared.sfz"), "<region> sample=shared.wav pitch_keycenter=60\n");

    ProcessorRig first, second;
    juce::String error;
    ASSERT_TRUE(first.load(instrument, error)) << error;
    ASSERT_TRUE(second.load(instrument, error)) << error;
    const auto* a = firstRegion(first);
    const auto* b = firstRegion(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->sample.get(), b->sample.get());

    const juce::int64 before = SfzSampleStore::cachedBytes();
    first.play(30000, {MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    SfzSampleStore::waitUntilIdle();
    const juce::int64 afterFirst = SfzSampleStore::cachedBytes();
    EXPECT_EQ(afterFirst - before, (juce::int64)50000 * 2 * 4);
    EXPECT_EQ(b->sample->available().ready, 50000) << "the second instance finds the frames already read";

    second.play(30000, {MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    SfzSampleStore::waitUntilIdle();
    EXPECT_EQ(SfzSampleStore::cachedBytes(), afterFirst);
    int difference = -1;
    EXPECT_TRUE(identical(first.recorded, second.recorded, difference)) << difference;
}

TEST(SfzStreaming, TheCacheDropsTheLeastRecentlyUsedSampleBeyondItsBudget)
{
    TempFolder temp;
    constexpr int frames = 20000;
    const juce::int64 oneSample = (juce::int64)frames * 2 * 4;
    ASSERT_TRUE(writeWav(temp.file("a.wav"), material(frames), 44100.0, 24));
    ASSERT_TRUE(writeWav(temp.file("b.wav"), material(frames), 44100.0, 24));
    const auto instrument = writeText(temp.file("two.sfz"), "<region> sample=a.wav key=60\n"
                                                            "<region> sample=b.wav key=62\n");
    const StoreSettings tight(1024, oneSample);
    ProcessorRig rig;
    juce::String error;
    ASSERT_TRUE(rig.load(instrument, error)) << error;
    std::shared_ptr<const SfzSample> a, b;
    {
        auto& engine = rig.processor.getEngine();
        const juce::ScopedLock sl(engine.getLock());
        a = sfzOf(engine)->regions[0]->sample;
        b = sfzOf(engine)->regions[1]->sample;
    }

    const juce::int64 before = SfzSampleStore::cachedBytes();
    rig.play(frames + 2000, {MidiMessage::noteOn(1, 60, (juce::uint8)100), MidiMessage::noteOff(1, 60)});
    SfzSampleStore::waitUntilIdle();
    EXPECT_EQ(a->available().ready, frames) << "kept while it fits the budget";

    rig.play(frames + 2000, {MidiMessage::noteOn(1, 62, (juce::uint8)100), MidiMessage::noteOff(1, 62)});
    SfzSampleStore::waitUntilIdle();
    EXPECT_EQ(b->available().ready, frames);
    EXPECT_EQ(a->available().ready, a->preloadFrames()) << "the older one went";
    EXPECT_EQ(SfzSampleStore::cachedBytes() - before, oneSample);

    // Played again, it streams again and sounds the same.
    const int start = rig.recorded.getNumSamples();
    rig.play(frames + 2000, {MidiMessage::noteOn(1, 60, (juce::uint8)100), MidiMessage::noteOff(1, 60)});
    for (int i = 0; i < frames; ++i)
        ASSERT_EQ(rig.recorded.getSample(0, start + i), rig.recorded.getSample(0, i)) << i;
}

TEST(SfzStreaming, UnloadingWhileAStreamReadsFreesEverything)
{
    TempFolder temp;
    const StoreSettings small(1024);
    const auto sample = temp.file("long.wav");
    ASSERT_TRUE(writeWav(sample, material(400000), 44100.0, 24));
    const auto instrument = writeText(temp.file("long.sfz"), "<region> sample=long.wav pitch_keycenter=60\n");

    const int samplesBefore = SfzSampleStore::loadedSamples();
    const juce::int64 bytesBefore = SfzSampleStore::cachedBytes();
    {
        auto rig = std::make_unique<ProcessorRig>();
        rig->processor.setNonRealtime(false);
        juce::String error;
        ASSERT_TRUE(rig->load(instrument, error)) << error;
        EXPECT_EQ(SfzSampleStore::loadedSamples(), samplesBefore + 1);

        const auto held = holdReadsOf(sample);
        rig->play(512, {MidiMessage::noteOn(1, 60, (juce::uint8)100)});
        ASSERT_TRUE(held->waitUntilHeld()) << "the streaming thread is inside a read";
        rig.reset();
        Retirement::waitUntilFreed();
        EXPECT_EQ(SfzSampleStore::loadedSamples(), samplesBefore + 1) << "kept by the read in progress";
        held->release();
    }
    SfzSampleStore::waitUntilIdle();
    EXPECT_EQ(SfzSampleStore::loadedSamples(), samplesBefore);
    EXPECT_EQ(SfzSampleStore::cachedBytes(), bytesBefore);
}

TEST(SfzStreaming, ThePreloadReachesTheFurthestFrameARegionMayStartAt)
{
    struct Case
    {
        const char* what;
        int offset;
        float offsetRandom;
        std::vector<SfzCcModulation> modulations;
        juce::int64 furthest;
    };
    const Case cases[] = {
        {"no offset", 0, 0.0f, {}, 0},
        {"offset and offset_random", 5000, 300.0f, {}, 5300},
        {"offset on a controller, at its full value", 100, 0.0f, {{SfzCcTarget::offset, 1, 2000.0f}}, 2100},
        {"a bipolar curve reaches the depth too", 0, 0.0f, {{SfzCcTarget::offset, 1, 1000.0f, 1}}, 1000},
        {"a negative depth moves no further", 700, 0.0f, {{SfzCcTarget::offset, 1, -400.0f}}, 700},
        {"other modulations do not count", 10, 0.0f, {{SfzCcTarget::pan, 1, 100.0f}}, 10},
    };
    for (const auto& c : cases)
    {
        ParsedSfzRegion region;
        region.offset = c.offset;
        region.model.offsetRandom = c.offsetRandom;
        region.model.ccModulations = c.modulations;
        EXPECT_EQ(SfzSampleStore::furthestStart(region), c.furthest) << c.what;
    }

    // Loaded: the sample's preload covers the region's offset plus the preload length.
    TempFolder temp;
    const StoreSettings small(1024);
    ASSERT_TRUE(writeWav(temp.file("far.wav"), material(30000), 44100.0, 24));
    ProcessorRig rig;
    juce::String error;
    ASSERT_TRUE(rig.load(
        writeText(temp.file("far.sfz"), "<region> sample=far.wav offset=20000 offset_random=500\n"), error))
        << error;
    const auto* region = firstRegion(rig);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->sample->preloadFrames(), 20000 + 500 + 1024);
    EXPECT_TRUE(region->sample->isStreamed());
}

// A compressed file whose header claims 2^28 frames but holds a few thousand: the sample ends where the file
// does, found at the load when the preload reaches past it and while streaming otherwise. Only what the file
// holds takes memory, and the voice ends there with a line in the log.
TEST(SfzStreaming, ACompressedFileClaimingMoreFramesThanItHoldsEndsAtItsRealEnd)
{
    TempFolder temp;
    constexpr juce::int64 claimed = (juce::int64)1 << 28;
    struct Case
    {
        const char* what;
        int realFrames;
        int preload;
        const char* logLine;
    };
    const Case cases[] = {
        {"found at the load", 3000, 8192, "The sample short.flac ends at frame"},
        {"found while streaming", 40000, 1024, "The sample could not be read: long.flac (it ends before"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::String name = c.realFrames < c.preload ? "short.flac" : "long.flac";
        ASSERT_TRUE(hostile::writeLyingFlac(temp.file(name), c.realFrames, claimed));
        const auto instrument =
            writeText(temp.file(name + ".sfz"), "<region> sample=" + name + " pitch_keycenter=60\n");
        const StoreSettings settings(c.preload);
        const int logged = countLogLines(c.logLine);
        const juce::int64 bytesBefore = SfzSampleStore::cachedBytes();

        ProcessorRig rig;
        juce::String error;
        ASSERT_TRUE(rig.load(instrument, error)) << error;
        const auto* region = firstRegion(rig);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->sample->isStreamed(), c.realFrames > c.preload);
        rig.play(c.realFrames + 8192, {MidiMessage::noteOn(1, 60, (juce::uint8)100)});
        SfzSampleStore::waitUntilIdle();
        EXPECT_EQ(rig.activeVoices(), 0) << "the voice ended with the file";
        EXPECT_GT(energy(rig.recorded, c.realFrames - 1000, c.realFrames - 100), 1.0);
        EXPECT_EQ(energy(rig.recorded, c.realFrames + 10, rig.recorded.getNumSamples()), 0.0);
        EXPECT_LE(SfzSampleStore::cachedBytes() - bytesBefore, (juce::int64)(c.realFrames + 16384) * 4)
            << "memory follows the frames decoded, not the header";
        EXPECT_EQ(countLogLines(c.logLine), logged + 1);
    }
}

// Streamed frames count against the cache's budget whether or not a voice plays them: a stream that would
// pass it stops, its voice ends where its frames do, and the log says why.
TEST(SfzStreaming, AStreamThatWouldPassTheBudgetStopsItsVoiceWithANotice)
{
    TempFolder temp;
    const auto instrument = oneSampleInstrument(temp, "big.wav", material(200000));
    // What earlier tests let go of leaves the cache before it is counted, or its leaving makes room here.
    Retirement::waitUntilFreed();
    SfzSampleStore::waitUntilIdle();
    const juce::int64 before = SfzSampleStore::cachedBytes();
    const StoreSettings tight(1024, before + 400000);
    const juce::String line = "The sample could not be read: big.wav (it would take the samples streamed";
    const int logged = countLogLines(line);

    ProcessorRig rig;
    juce::String error;
    ASSERT_TRUE(rig.load(instrument, error)) << error;
    rig.play(100000, {MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    SfzSampleStore::waitUntilIdle();
    EXPECT_EQ(rig.activeVoices(), 0);
    EXPECT_GT(energy(rig.recorded, 30000, 40000), 1.0) << "what fits the budget plays";
    EXPECT_EQ(energy(rig.recorded, 60000, 100000), 0.0);
    EXPECT_LE(SfzSampleStore::cachedBytes() - before, 400000);
    EXPECT_EQ(countLogLines(line), logged + 1);
}

// Offline, a block waits for the frames it reaches, not for the rest of the sample: a note inside the
// preload renders while the disk holds every read.
TEST(SfzStreaming, AnOfflineBlockWaitsOnlyForTheFramesItReaches)
{
    TempFolder temp;
    const StoreSettings small(8192);
    ProcessorRig rig;
    juce::String error;
    ASSERT_TRUE(rig.load(oneSampleInstrument(temp, "wait.wav", material(200000)), error)) << error;
    const auto held = holdReadsOf(temp.file("wait.wav"));
    auto rendered = std::async(std::launch::async,
                               [&] { rig.play(4096, {MidiMessage::noteOn(1, 60, (juce::uint8)100)}); });
    const bool done = rendered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held->release();
    rendered.wait();
    EXPECT_TRUE(done) << "the block waited for frames it does not play";
    EXPECT_GT(energy(rig.recorded, 0, 4096), 1.0);
}

// An instrument of many files opens them several at once: every region gets its own file's frames, a file
// that cannot be decoded loses only its regions, and the memory limit counts every file's preload together.
TEST(SfzStreaming, ManyFilesOpenTogetherAsTheyWouldOneByOne)
{
    TempFolder temp;
    const StoreSettings settings(8192);
    constexpr int files = 24, frames = 3000; // every sample whole in its preload: 24000 bytes each
    juce::String text;
    for (int i = 0; i < files; ++i)
    {
        const juce::String name = "s" + juce::String(i) + (i % 5 == 0 ? ".flac" : ".wav");
        const auto data = constant(frames, 0.01f * (float)(i + 1), 2);
        ASSERT_TRUE(name.endsWith(".wav") ? writeWav(temp.file(name), data)
                                          : writeCompressed(temp.file(name), data));
        text << "<region> key=" << 40 + i << " sample=" << name << "\n";
        if (i == 11)
        {
            // An undecodable file among the others, and a file named by a second region.
            temp.file("broken.wav").replaceWithText("RIFF, but not a wave");
            text << "<region> key=100 sample=broken.wav\n<region> key=101 sample=s3.wav\n";
        }
    }
    const auto instrument = writeText(temp.file("many.sfz"), text);
    struct Case
    {
        juce::int64 memoryLimit;
        const char* status;
    };
    const Case cases[] = {
        {0, "Loaded many.sfz; 1 sample could not be read."},
        // Room for any one file and for most of them, not for all: whichever thread takes the last
        // bytes, the instrument is refused.
        {(juce::int64)(files - 2) * frames * 2 * 4, "many.sfz is too large to load."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        Retirement::waitUntilFreed(); // the last case's samples are gone, not shared with this load
        LoadGuards::setMemoryLimit(c.memoryLimit);
        ProcessorRig rig;
        juce::String error;
        const bool loaded = rig.load(instrument, error);
        LoadGuards::setMemoryLimit(0);
        EXPECT_EQ(rig.processor.getStatusText(), c.status);
        if (c.memoryLimit > 0)
        {
            EXPECT_FALSE(loaded);
            continue;
        }
        ASSERT_TRUE(loaded) << error;
        auto& engine = rig.processor.getEngine();
        const juce::ScopedLock sl(engine.getLock());
        const auto* state = sfzOf(engine);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(state->regions.size(), (size_t)files + 1);
        const State::Region* second = nullptr;
        for (const auto& region : state->regions)
        {
            const int i = region->loKey == 101 ? 3 : region->loKey - 40;
            ASSERT_GE(i, 0);
            ASSERT_LT(i, files);
            const auto& sample = *region->sample;
            EXPECT_EQ(sample.getFile().getFileNameWithoutExtension(), "s" + juce::String(i));
            ASSERT_EQ(sample.preloadFrames(), frames);
            EXPECT_NEAR(sample.preload().getSample(1, frames / 2), 0.01f * (float)(i + 1), 1.0e-6f);
            if (region->loKey == 101)
                second = region.get();
        }
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->sample.get(), state->regions[3]->sample.get()) << "one sample per file";
    }
}

// A load held in one of its many files, then replaced by another request: the held load stops once the read
// lets go, its threads with it, and keeps none of its samples.
TEST(SfzStreaming, AManyFileLoadHeldOnOneFileGivesWayToTheNextRequest)
{
    TempFolder temp;
    const StoreSettings settings(8192);
    juce::String text;
    for (int i = 0; i < 16; ++i)
    {
        ASSERT_TRUE(
            writeWav(temp.file("s" + juce::String(i) + ".wav"), sine(200.0 + 50.0 * i, 44100.0, 2000)));
        text << "<region> key=" << 40 + i << " sample=s" << i << ".wav\n";
    }
    ASSERT_TRUE(writeWav(temp.file("held.wav"), sine(300.0, 44100.0, 2000)));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(temp.file("held.wav").loadFileAsData(bytes));
    text << "<region> key=90 sample=held.wav\n";
    const auto many = writeText(temp.file("many.sfz"), text);
    const auto next = writeText(temp.file("next.sfz"), "<region> sample=s0.wav\n");

    ProcessorRig rig;
    const int samplesBefore = SfzSampleStore::loadedSamples();
    {
        HeldRead held(temp.file("held.wav"), bytes);
        rig.processor.startBackgroundRestore(many.getFullPathName(), 0, 0);
        ASSERT_TRUE(held.waitUntilHeld());
        rig.processor.startBackgroundRestore(next.getFullPathName(), 0, 0);
        held.release();
        ASSERT_TRUE(rig.processor.waitForBackgroundRestore(30000));
    }
    EXPECT_EQ(rig.processor.getEngine().getLoadedFile(), next.getFullPathName());
    EXPECT_EQ(rig.processor.getStatusText(), "Loaded next.sfz");
    Retirement::waitUntilFreed();
    EXPECT_EQ(SfzSampleStore::loadedSamples(), samplesBefore + 1) << "the held load kept nothing";
}
