// Loads as a player meets them: hostile files refused without blocking, loads cancelled by newer requests,
// a processor deleted during a load that never ends, and one read shared by two loads of the same bank.

#include "support/InstrumentParts.h"
#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "core/RegularFile.h"
#include "core/StateBlob.h"
#include "engine/LoadGuards.h"
#include "engine/Retirement.h"
#include "engine/SharedSamplePools.h"
#include "library/ImportPipeline.h"
#include "sfz/SfzSampleStore.h"
#include "sf2/tsf.h"
#include "support/HeldRead.h"
#include "support/HostileFiles.h"
#include "support/ProcessorRig.h"
#include "support/Sf2Writer.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace
{
// A looping sine at `frequency` that sounds for as long as its key is held.
juce::MemoryBlock sineBank(double frequency)
{
    const auto bytes = sf2test::Sf2Writer::singleSine(4410, 60, frequency, 44100, 0, 4400).bytes();
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

juce::File writeBank(const juce::File& file, double frequency)
{
    const auto bytes = sineBank(frequency);
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

// A WAV header whose data chunk claims 0xFFFFFF00 bytes, followed by 2 KB of real data.
juce::File writeOverclaimingWav(const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    out.writeInt((int)0xFFFFFF24u);
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(1);   // PCM
    out.writeShort(2);   // stereo
    out.writeInt(44100); // frames per second
    out.writeInt(44100 * 4);
    out.writeShort(4);  // bytes per frame
    out.writeShort(16); // bits per sample
    out.write("data", 4);
    out.writeInt((int)0xFFFFFF00u);
    for (int i = 0; i < 1024; ++i)
        out.writeShort((short)(i * 16));
    file.replaceWithData(out.getData(), out.getDataSize());
    return file;
}

template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Two looping sines: program 0 at 220.5 Hz, program 1 at 882 Hz.
juce::MemoryBlock twoProgramBank()
{
    sf2test::Sf2Writer w;
    for (int program = 0; program < 2; ++program)
    {
        const int sample = w.addSineSample(4410, program == 0 ? 220.5 : 882.0, 60, 44100, 0, 4400);
        sf2test::Sf2Zone zone;
        zone.generators.push_back(sf2test::Sf2Generator::value(sf2test::genSampleModes, 1));
        zone.sample = sample;
        sf2test::Sf2Zone presetZone;
        presetZone.instrument = w.addInstrument(program == 0 ? "Low" : "High", {zone});
        w.addPreset(program == 0 ? "Low" : "High", 0, (uint16_t)program, {presetZone});
    }
    const auto bytes = w.bytes();
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

double rmsOf(const juce::AudioBuffer<float>& buffer, int start, int count)
{
    return buffer.getRMSLevel(0, start, count);
}

// The instrument file the state a host would save names.
juce::String savedPath(CantrelAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    const auto xml = parseStateBlob(blob.getData(), (int)blob.getSize());
    return xml != nullptr ? xml->getStringAttribute("sf2Path") : "<no state>";
}

// Puts a pipe in the place of one file the moment the loading code is about to open it, after every check
// made on its path.
struct PipeSwap
{
    explicit PipeSwap(const juce::File& file)
    {
        {
            const std::lock_guard<std::mutex> guard(mutex());
            target() = file.getFullPathName();
        }
        RegularFile::setOpenHook(swap);
    }
    ~PipeSwap()
    {
        RegularFile::setOpenHook(nullptr);
        const std::lock_guard<std::mutex> guard(mutex());
        target().clear();
    }
    bool swapped()
    {
        const std::lock_guard<std::mutex> guard(mutex());
        return target().isEmpty();
    }

  private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static juce::String& target()
    {
        static juce::String path;
        return path;
    }
    static void swap(const juce::File& file)
    {
        const std::lock_guard<std::mutex> guard(mutex());
        if (target().isEmpty() || file.getFullPathName() != target())
            return;
        file.deleteFile();
        ::mkfifo(file.getFullPathName().toRawUTF8(), 0600);
        target().clear();
    }
};

struct LoadingTest : ::testing::Test
{
    sfzfixtures::TempFolder temp;
    juce::String error;

    ~LoadingTest() override { LoadGuards::setMemoryLimit(0); }
};
} // namespace

// Pipes named like instruments or samples, headers claiming more than their files hold and instruments
// over the memory limit are all refused at once; the instrument playing before keeps playing.
TEST_F(LoadingTest, HostileFilesAreRefusedAndTheCurrentInstrumentPlaysOn)
{
    const auto fifo = temp.file("pipe.sf2");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto pipedSample = temp.file("piped.wav");
    ASSERT_EQ(::mkfifo(pipedSample.getFullPathName().toRawUTF8(), 0600), 0);
    writeOverclaimingWav(temp.file("huge.wav"));
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("tone.wav"), sfzfixtures::sine(440.0, 44100.0, 44100, 2)));
    const auto bigBank = writeBank(temp.file("big.sf2"), 440.0);

    struct Case
    {
        juce::File file;
        juce::int64 memoryLimit;
        juce::String status;
    };
    const Case cases[] = {
        {fifo, 0, "The instrument could not be opened: pipe.sf2 is not a regular file."},
        {sfzfixtures::writeText(temp.file("huge.sfz"), "<region> sample=huge.wav"), 0,
         "The sample could not be loaded: huge.wav"},
        // An SFZ load takes only its samples' preloads (here 8192 stereo frames, 64 KiB).
        {sfzfixtures::writeText(temp.file("tone.sfz"), "<region> sample=tone.wav"), 50000,
         "tone.sfz is too large to load."},
        {bigBank, bigBank.getSize() - 1, "big.sf2 is too large to load."},
    };

    proctest::ProcessorRig rig;
    ASSERT_TRUE(rig.load(writeBank(temp.file("playing.sf2"), 441.0), error)) << error;
    rig.play(256, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    for (const auto& c : cases)
    {
        LoadGuards::setMemoryLimit(c.memoryLimit);
        rig.processor.startBackgroundRestore(c.file.getFullPathName(), 0, 0);
        ASSERT_TRUE(rig.processor.waitForBackgroundRestore(10000)) << c.file.getFileName();
        EXPECT_EQ(rig.processor.getStatusText(), c.status);
        EXPECT_TRUE(rig.processor.getEngine().getLoadedFile().endsWith("playing.sf2"));
        EXPECT_TRUE(savedPath(rig.processor).endsWith("playing.sf2")) << "the state names what plays";
        const int start = rig.recorded.getNumSamples();
        rig.play(2048);
        EXPECT_GT(rmsOf(rig.recorded, start, 2048), 0.05) << "the held note still sounds";
    }
    LoadGuards::setMemoryLimit(0);

    // An SFZ playing a pipe as its sample loads without it.
    rig.processor.startBackgroundRestore(
        sfzfixtures::writeText(temp.file("piped.sfz"),
                               "<region> key=60 sample=piped.wav\n<region> key=61 sample=tone.wav")
            .getFullPathName(),
        0, 0);
    ASSERT_TRUE(rig.processor.waitForBackgroundRestore(10000));
    EXPECT_EQ(rig.processor.getStatusText(), "Loaded piped.sfz; 1 sample is missing.");
}

// While a load reads, the current instrument plays every block; a newer request stops that load at its next
// chunk, and the read instrument is never installed.
TEST_F(LoadingTest, ANewerRequestCancelsTheLoadInFlight)
{
    proctest::ProcessorRig rig;
    ASSERT_TRUE(rig.load(writeBank(temp.file("playing.sf2"), 441.0), error)) << error;
    const auto next = writeBank(temp.file("next.sf2"), 882.0);
    HeldRead held(temp.file("held.sf2"), sineBank(220.0));

    rig.play(256, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    rig.processor.startBackgroundRestore(held.file.getFullPathName(), 0, 0);
    ASSERT_TRUE(held.waitUntilHeld());
    const int start = rig.recorded.getNumSamples();
    rig.play(4096);
    EXPECT_GT(rmsOf(rig.recorded, start, 4096), 0.05) << "a load in flight does not stop the sound";
    for (int i = start; i < start + 4096; i += 256)
        ASSERT_GT(rmsOf(rig.recorded, i, 256), 0.05) << "no block is silenced while the load reads";

    rig.processor.startBackgroundRestore(next.getFullPathName(), 0, 0);
    held.release();
    ASSERT_TRUE(rig.processor.waitForBackgroundRestore(10000));
    EXPECT_EQ(rig.processor.getEngine().getLoadedFile(), next.getFullPathName());
    EXPECT_EQ(rig.processor.getStatusText(), "Loaded next.sf2");
    EXPECT_TRUE(getDebugLogFile().loadFileAsString().contains("Load cancelled by a newer request: " +
                                                              held.file.getFullPathName()));
}

// The instrument playing keeps playing while the next one loads, MIDI sent meanwhile acts (a program change
// and a volume change meant for the new instrument reach it), and at the hand-over the held note fades out
// instead of stopping dead. Then the same for an SFZ replaced by a SoundFont.
TEST_F(LoadingTest, ANoteHeldAcrossALoadFadesAtTheHandOverAndMidiSentMeanwhileActs)
{
    // The SFZ plays from memory: the steps measured here are the hand-over's, not a busy disk's.
    const int preload = SfzSampleStore::getPreloadFrames();
    SfzSampleStore::setPreloadFrames(1 << 30);
    const struct PutBack
    {
        int frames;
        ~PutBack() { SfzSampleStore::setPreloadFrames(frames); }
    } putBack{preload};
    // Both loop whole cycles of their sine: however long the load takes, the held note meets no seam.
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("tone.wav"), sfzfixtures::sine(441.0, 44100.0, 44100, 1)));
    const juce::File firsts[] = {
        writeBank(temp.file("playing.sf2"), 441.0),
        // loop_end names the loop's last frame: 44100 frames are whole cycles of 441 Hz, so the seam has no
        // step however long the load keeps the note playing.
        sfzfixtures::writeText(temp.file("playing.sfz"), "<region> sample=tone.wav loop_mode=loop_continuous "
                                                         "loop_start=0 loop_end=44099 pitch_keycenter=60")};
    double reference = 0.0;
    for (const auto& first : firsts)
    {
        SCOPED_TRACE(first.getFileName());
        proctest::ProcessorRig rig;
        ASSERT_TRUE(rig.load(first, error)) << error;
        HeldRead held(temp.file("next.sf2"), twoProgramBank());
        if (reference == 0.0)
        {
            // How loud the high program plays at full volume, from a load of its own.
            proctest::ProcessorRig alone;
            const auto copy = temp.file("copy.sf2");
            copy.replaceWithData(twoProgramBank().getData(), twoProgramBank().getSize());
            ASSERT_TRUE(proctest::loadInstrument(alone.processor, copy, error, 0, 1)) << error;
            alone.play(8192, {juce::MidiMessage::noteOn(2, 60, (juce::uint8)100)});
            reference = rmsOf(alone.recorded, 4096, 4096);
            ASSERT_GT(reference, 0.05);
        }

        rig.play(2048, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
        rig.processor.startBackgroundRestore(held.file.getFullPathName(), 0, 0);
        ASSERT_TRUE(held.waitUntilHeld());
        // Meant for the new instrument, sent while it loads: channel 2 to the high program at half volume.
        rig.play(1024, {juce::MidiMessage::controllerEvent(2, 7, 90), juce::MidiMessage::programChange(2, 1)});
        const int handOverSearch = rig.recorded.getNumSamples();
        held.release();
        while (rig.processor.isRestoring())
            rig.play(256);
        const int afterLoad = rig.recorded.getNumSamples();
        rig.play(4096);
        EXPECT_EQ(rig.processor.getStatusText(), "Loaded next.sf2");

        // Every block until the hand-over has the held note; none is silent.
        for (int i = 0; i + 256 <= handOverSearch; i += 256)
            ASSERT_GT(rmsOf(rig.recorded, i, 256), 0.05) << "block at " << i;
        // No step anywhere: a 441 Hz sine moves at most about 0.063 of its peak from one sample to the next.
        const float peak = rig.recorded.getMagnitude(0, 0, 2048);
        float steepest = 0.0f;
        for (int i = 1; i < rig.recorded.getNumSamples(); ++i)
            steepest = std::max(steepest, std::abs(rig.recorded.getSample(0, i) - rig.recorded.getSample(0, i - 1)));
        EXPECT_LT(steepest, 0.1f * peak);
        // The held note ends with its instrument: 10 ms after the hand-over nothing sounds.
        EXPECT_LT(rig.recorded.getMagnitude(0, afterLoad + 1024, 2048), 1.0e-4f);

        // Channel 2 kept what it was sent: the high program, at the volume of controller 7 at 90.
        const int start = rig.recorded.getNumSamples();
        rig.play(8192, {juce::MidiMessage::noteOn(2, 60, (juce::uint8)100)});
        const auto ratio = rmsOf(rig.recorded, start + 4096, 4096) / reference;
        EXPECT_NEAR(ratio, std::pow(90.0 / 127.0, 2.0), 0.05);
        const int n = 4096;
        const float* x = rig.recorded.getReadPointer(0, start + 4096);
        int crossings = 0;
        for (int i = 1; i < n; ++i)
            crossings += (x[i - 1] < 0.0f) != (x[i] < 0.0f) ? 1 : 0;
        EXPECT_NEAR(crossings / 2.0 * 44100.0 / n, 882.0, 20.0) << "the program changed during the load";
    }
}

// Hand-overs closer together than the fade: every instrument replaced keeps fading from where it stood, so
// two loads handed over 2 ms apart (88-frame blocks), each replacing one that sounds, make no step.
TEST_F(LoadingTest, HandOversCloserThanTheFadeMakeNoStep)
{
    proctest::ProcessorRig rig(2, 44100.0, 88);
    ASSERT_TRUE(rig.load(writeBank(temp.file("first.sf2"), 441.0), error)) << error;
    auto& engine = rig.processor.getEngine();
    const auto prepare = [&](const char* name)
    {
        return SoundFontEngine::prepareInstrument(writeBank(temp.file(name), 441.0), 64, nullptr,
                                                  engine.captureLoadSettings(), nullptr, error);
    };
    auto second = prepare("second.sf2");
    auto third = prepare("third.sf2");
    ASSERT_TRUE(second != nullptr && third != nullptr) << error;

    rig.play(4400, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    const float peak = rig.recorded.getMagnitude(0, 0, 4400);
    ASSERT_GT(peak, 0.1f);
    // The second instrument takes over and plays the note at once; one block later the third takes over.
    engine.postInstrument(std::move(second));
    rig.play(88, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    engine.postInstrument(std::move(third));
    rig.play(88);
    {
        const juce::ScopedLock sl(engine.getLock());
        EXPECT_EQ(engine.countFadingOut(), 2);
    }
    rig.play(4400);

    // A 441 Hz sine bends by under 1% of its peak from one step to the next (the second difference), and by
    // 6% where a note starts from silence; a 10 ms fade adds far less. A note cut off bends by a good part of
    // its level.
    const float* x = rig.recorded.getReadPointer(0);
    float sharpest = 0.0f;
    for (int i = 2; i < rig.recorded.getNumSamples(); ++i)
        sharpest = std::max(sharpest, std::abs(x[i] - 2.0f * x[i - 1] + x[i - 2]));
    EXPECT_LT(sharpest, 0.1f * peak);
    // Both fades end: after them nothing sounds (the third instrument has no note).
    EXPECT_LT(rig.recorded.getMagnitude(0, 4400 + 176 + 882, 2048), 1.0e-4f);
    const juce::ScopedLock sl(engine.getLock());
    EXPECT_FALSE(engine.isFadingOut());
}

// A preset chosen while a note sounds ends it quickly (10 ms), and smoothly: the voice's gain falls across
// each block instead of in a staircase, so nothing bends more than a sine starting from silence does.
TEST_F(LoadingTest, APresetChoiceEndsSoundingNotesWithoutAStep)
{
    proctest::ProcessorRig rig(2, 44100.0, 64);
    const auto bank = temp.file("two.sf2");
    bank.replaceWithData(twoProgramBank().getData(), twoProgramBank().getSize());
    ASSERT_TRUE(rig.load(bank, error)) << error;
    rig.play(4410, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)127)});
    const float peak = rig.recorded.getMagnitude(0, 2205, 2205);
    ASSERT_GT(peak, 0.1f);
    const int choice = rig.recorded.getNumSamples();
    ASSERT_TRUE(rig.processor.selectPreset(0, 1));
    rig.play(2205);
    EXPECT_EQ(rig.processor.getEngine().getSummary()->program, 1);
    EXPECT_LT(rig.recorded.getMagnitude(0, choice + 882, 1323), 1.0e-3f * peak); // gone after 20 ms

    const float* x = rig.recorded.getReadPointer(0);
    float sharpest = 0.0f;
    for (int i = choice; i < rig.recorded.getNumSamples(); ++i)
        sharpest = std::max(sharpest, std::abs(x[i] - 2.0f * x[i - 1] + x[i - 2]));
    EXPECT_LT(sharpest, 0.1f * peak);
}

// A block rendered while another thread holds every lock the window or a host may take still returns at
// once with sound; what those threads read comes from the published summary, not the engine.
TEST_F(LoadingTest, ABlockReturnsWithSoundWhileOtherThreadsHoldTheirLocks)
{
    proctest::ProcessorRig rig;
    ASSERT_TRUE(rig.load(writeBank(temp.file("playing.sf2"), 441.0), error)) << error;
    auto& processor = rig.processor;
    rig.play(512, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});

    // The window reading everything it draws, the host saving the state and asking for the program name, in
    // a loop: they take their locks all the time, and never the engine's.
    std::atomic<bool> stop{false};
    std::thread window(
        [&]
        {
            while (!stop)
            {
                const auto snapshot = processor.getUiSnapshot();
                juce::MemoryBlock state;
                processor.getStateInformation(state);
                (void)processor.getProgramName(0);
                (void)processor.getPresetsForBank(0);
            }
        });
    const int start = rig.recorded.getNumSamples();
    for (int block = 0; block < 200; ++block)
        rig.play(256);
    stop = true;
    window.join();
    for (int i = start; i + 256 <= rig.recorded.getNumSamples(); i += 256)
        ASSERT_GT(rmsOf(rig.recorded, i, 256), 0.05) << "block at " << i;

    // The engine lock itself held elsewhere (only a thread standing in for a stopped host takes it): the
    // block does not wait for it, and the readers never needed it.
    std::atomic<bool> holding{false}, letGo{false};
    std::thread holder(
        [&]
        {
            const juce::ScopedLock sl(processor.getEngine().getLock());
            holding = true;
            while (!letGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    std::atomic<bool> blockDone{false}, readersDone{false};
    juce::String programName;
    std::thread audio([&] { rig.play(256); blockDone = true; });
    std::thread readers([&] { programName = processor.getProgramName(0); (void)processor.getUiSnapshot(); readersDone = true; });
    EXPECT_TRUE(waitUntil([&] { return blockDone.load() && readersDone.load(); }, 2000));
    letGo = true;
    holder.join();
    audio.join();
    readers.join();
    EXPECT_EQ(programName, "Sine");
}

// A load that never comes back (a hung mount) does not hold up the processor's deletion: it is left
// behind, and lets go of everything it read once its read returns.
TEST_F(LoadingTest, DeletingAProcessorDuringAHeldLoadReturnsPromptly)
{
    const int poolsBefore = SharedSamplePools::liveCount();
    HeldRead held(temp.file("held.sf2"), sineBank(220.0));
    auto processor = std::make_unique<CantrelAudioProcessor>();
    processor->startBackgroundRestore(held.file.getFullPathName(), 0, 0);
    ASSERT_TRUE(held.waitUntilHeld());

    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(1));

    held.release();
    EXPECT_TRUE(waitUntil([&] { return SharedSamplePools::liveCount() == poolsBefore; }));
}

// Two loads of one bank at the same time: the second waits for the pool the first reads, never reading the
// samples itself, and both play that one pool. A wait for a pool ends when its load is cancelled.
TEST_F(LoadingTest, ConcurrentLoadsOfOneBankShareOneRead)
{
    HeldRead held(temp.file("shared.sf2"), sineBank(220.0));
    const int poolsBefore = SharedSamplePools::liveCount();
    const std::vector<SoundFontEngine::PresetInfo> known{{0, 0, 0, "Sine"}};
    SoundFontEngine first, second, third;
    juce::String firstError, secondError, thirdError;
    bool firstLoaded = false, secondLoaded = false, thirdLoaded = true;
    std::atomic<bool> thirdCancel{false};

    std::thread a([&] { firstLoaded = first.loadSoundFont(held.file, 32, &known, firstError); });
    ASSERT_TRUE(held.waitUntilHeld());
    std::thread b([&] { secondLoaded = second.loadSoundFont(held.file, 32, &known, secondError); });
    std::thread c([&]
                  { thirdLoaded = third.loadSoundFont(held.file, 32, &known, thirdError, &thirdCancel); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(held.heldCount(), 1) << "only the first load reads";
    thirdCancel.store(true);
    c.join();
    EXPECT_FALSE(thirdLoaded);
    EXPECT_EQ(thirdError, "The load was cancelled.");
    EXPECT_EQ(third.getKind(), EngineKind::none);

    held.release();
    a.join();
    b.join();
    ASSERT_TRUE(firstLoaded) << firstError;
    ASSERT_TRUE(secondLoaded) << secondError;
    EXPECT_EQ(synthOf(first)->sample_pool, synthOf(second)->sample_pool);
    EXPECT_EQ(SharedSamplePools::liveCount(), poolsBefore + 1);
}

// A define that doubles itself 39 times and a 1 MB file included 10,000 times are refused with a sentence on
// every path that reads an instrument: the load (the instrument playing goes on), the import and the scan.
TEST_F(LoadingTest, ADefineBombAndAnIncludeFloodAreRefusedOnEveryPath)
{
    const juce::File files[] = {hostile::writeDefineBomb(temp.file("bomb.sfz")),
                                hostile::writeIncludeFlood(temp.file("flood.sfz"))};
    proctest::ProcessorRig rig;
    ASSERT_TRUE(rig.load(writeBank(temp.file("playing.sf2"), 441.0), error)) << error;
    rig.play(256, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    const auto storage = temp.file("storage");
    ASSERT_TRUE(storage.createDirectory().wasOk());
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.getFileName());
        const auto refused = file.getFileName() + " is too large to load:";

        rig.processor.startBackgroundRestore(file.getFullPathName(), 0, 0);
        ASSERT_TRUE(rig.processor.waitForBackgroundRestore(20000));
        EXPECT_TRUE(rig.processor.getStatusText().startsWith(refused)) << rig.processor.getStatusText();
        EXPECT_TRUE(rig.processor.getEngine().getLoadedFile().endsWith("playing.sf2"));
        const int start = rig.recorded.getNumSamples();
        rig.play(2048);
        EXPECT_GT(rmsOf(rig.recorded, start, 2048), 0.05) << "the held note still sounds";

        std::atomic<bool> cancel{false};
        const auto outcome =
            stageAndScanImport({file, storage, "0123456789abcdef0123456789abcdef", {}}, {}, cancel);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(outcome.error.startsWith(refused)) << outcome.error;

        std::vector<SoundFontEngine::PresetInfo> presets;
        juce::String scanError;
        EXPECT_FALSE(SoundFontEngine::scanSoundFontPresets(file, presets, scanError));
        EXPECT_TRUE(scanError.startsWith(refused)) << scanError;
    }
}

// An unload asked for while a load reads cancels that load: whatever the read brings, nothing plays after
// it and the saved state names nothing.
TEST_F(LoadingTest, AnUnloadDuringAHeldLoadStaysUnloaded)
{
    proctest::ProcessorRig rig;
    ASSERT_TRUE(rig.load(writeBank(temp.file("playing.sf2"), 441.0), error)) << error;
    HeldRead held(temp.file("next.sf2"), sineBank(882.0));
    rig.play(256, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    rig.processor.startBackgroundRestore(held.file.getFullPathName(), 0, 0);
    ASSERT_TRUE(held.waitUntilHeld());
    rig.processor.unloadSoundFont();
    held.release();
    ASSERT_TRUE(waitUntil(
        [&]
        {
            rig.play(256);
            return !rig.processor.isRestoring();
        }));
    rig.play(4096, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    EXPECT_EQ(rig.processor.getEngine().getKind(), EngineKind::none);
    EXPECT_EQ(savedPath(rig.processor), "");
    EXPECT_EQ(rig.processor.getStatusText(), "Import an SF2 or SFZ to get started.");
    EXPECT_EQ(rig.recorded.getMagnitude(0, rig.recorded.getNumSamples() - 2048, 2048), 0.0f);
}

// A file replaced by a pipe after every check on its path, just before it is opened: the open neither
// blocks nor reads the pipe. A bank or an SFZ text is refused and the instrument playing goes on; a sample
// is left out with its regions and counted.
TEST_F(LoadingTest, AFileSwappedForAPipeAfterItsCheckIsRefusedWithoutBlocking)
{
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("tone.wav"), sfzfixtures::sine(440.0, 44100.0, 44100, 1)));
    struct Case
    {
        const char* what;
        juce::File load;
        juce::File swapped;
        const char* status;
    };
    const Case cases[] = {
        {"a bank", writeBank(temp.file("bank.sf2"), 220.0), temp.file("bank.sf2"),
         "The SoundFont could not be opened. Check that it is a valid .sf2 file."},
        {"an SFZ text", sfzfixtures::writeText(temp.file("text.sfz"), "<region> sample=tone.wav"),
         temp.file("text.sfz"), "The selected SFZ file does not exist."},
        {"an SFZ's only sample",
         sfzfixtures::writeText(temp.file("one.sfz"), "<region> sample=gone.wav"), temp.file("gone.wav"),
         "The sample could not be loaded: gone.wav"},
        {"one of an SFZ's samples",
         sfzfixtures::writeText(temp.file("two.sfz"), "<region> key=60 sample=tone.wav\n"
                                                      "<region> key=62 sample=other.wav"),
         temp.file("other.wav"), "Loaded two.sfz; 1 sample could not be read."},
    };
    proctest::ProcessorRig rig;
    ASSERT_TRUE(rig.load(writeBank(temp.file("playing.sf2"), 441.0), error)) << error;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.swapped.hasFileExtension("wav"))
        {
            ASSERT_TRUE(sfzfixtures::writeWav(c.swapped, sfzfixtures::sine(660.0, 44100.0, 44100, 1)));
        }
        {
            PipeSwap swap(c.swapped);
            rig.processor.startBackgroundRestore(c.load.getFullPathName(), 0, 0);
            ASSERT_TRUE(rig.processor.waitForBackgroundRestore(10000)) << "the load is not stuck in an open";
            EXPECT_TRUE(swap.swapped());
        }
        EXPECT_EQ(rig.processor.getStatusText(), c.status);
        if (!juce::String(c.status).startsWith("Loaded"))
        {
            EXPECT_TRUE(rig.processor.getEngine().getLoadedFile().endsWith("playing.sf2"));
        }
        c.swapped.deleteFile();
    }

    // The preset scan (import, the library's hydration) opens its files the same way.
    const auto bank = writeBank(temp.file("scanned.sf2"), 220.0);
    PipeSwap swap(bank);
    std::vector<SoundFontEngine::PresetInfo> presets;
    juce::String scanError;
    EXPECT_FALSE(SoundFontEngine::scanSoundFontPresets(bank, presets, scanError));
    EXPECT_TRUE(swap.swapped());
}

// What an engine lets go of is freed on the freeing thread, never on the thread that let go.
TEST(Retirement, ObjectsAreFreedOnTheFreeingThread)
{
    struct Recorder : Retirement::Retiree
    {
        std::thread::id* freedOn;
        explicit Recorder(std::thread::id* where) : freedOn(where) {}
        ~Recorder() override { *freedOn = std::this_thread::get_id(); }
    };
    std::thread::id freedOn;
    Retirement::retire(new Recorder(&freedOn));
    Retirement::waitUntilFreed();
    EXPECT_NE(freedOn, std::thread::id());
    EXPECT_NE(freedOn, std::this_thread::get_id());
}
