// The audio callback allocates nothing once it is running. This file replaces the allocation functions for
// the whole test executable (support/CountingHeap.h): every heap call counts, whoever makes it, while the
// rendering thread has switched counting on.

#include "EngineTestSupport.h"

#include "core/PluginProcessor.h"
#include "core/StandaloneBridge.h"
#include "support/ProcessorRig.h"
#include "support/CountingHeap.h"
#include "support/SfzFixtures.h"

#include <thread>

namespace
{
using namespace enginetest;

struct Settings
{
    const char* name;
    std::vector<std::pair<const char*, float>> parameters;
    int auxOutputs = 0; // the other stereo outputs the host turns on
};

// A few seconds of dense MIDI on all sixteen channels: notes, held chords, pedal, wheel, volume, pan,
// programs, RPNs (bend range, tuning) and SysEx (a GS reset, longer than a message keeps inline).
std::vector<juce::MidiBuffer> denseMidi(int blocks, int blockSize)
{
    std::vector<juce::MidiBuffer> result((size_t)blocks);
    juce::Random random(1234);
    std::vector<std::pair<int, int>> sounding;
    for (int b = 0; b < blocks; ++b)
    {
        auto& midi = result[(size_t)b];
        for (int e = 0; e < 12; ++e)
        {
            const int position = random.nextInt(blockSize);
            const int channel = 1 + random.nextInt(16);
            const int choice = random.nextInt(23);
            if (choice < 9 || sounding.empty())
            {
                const int key = 36 + random.nextInt(48);
                midi.addEvent(juce::MidiMessage::noteOn(channel, key, (juce::uint8)(1 + random.nextInt(127))),
                              position);
                sounding.emplace_back(channel, key);
            }
            else if (choice < 16)
            {
                const auto index = (size_t)random.nextInt((int)sounding.size());
                const auto [c, k] = sounding[index];
                midi.addEvent(juce::MidiMessage::noteOff(c, k), position);
                sounding.erase(sounding.begin() + (long)index);
            }
            else if (choice == 16)
                midi.addEvent(juce::MidiMessage::pitchWheel(channel, random.nextInt(16384)), position);
            else if (choice == 17)
                midi.addEvent(juce::MidiMessage::controllerEvent(channel, 64, random.nextBool() ? 127 : 0),
                              position);
            else if (choice == 18)
                midi.addEvent(juce::MidiMessage::controllerEvent(channel, random.nextBool() ? 7 : 10,
                                                                 random.nextInt(128)),
                              position);
            else if (choice == 19)
                midi.addEvent(juce::MidiMessage::programChange(channel, 0), position);
            else if (choice == 20)
            {
                const juce::uint8 gsReset[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7f, 0x00, 0x41};
                midi.addEvent(juce::MidiMessage::createSysExMessage(gsReset, (int)sizeof(gsReset)), position);
            }
            else
            {
                // RPN 0 (bend range), 1 (fine tuning) or 2 (coarse tuning), then its data entry.
                midi.addEvent(juce::MidiMessage::controllerEvent(channel, 101, 0), position);
                midi.addEvent(juce::MidiMessage::controllerEvent(channel, 100, random.nextInt(3)), position);
                midi.addEvent(juce::MidiMessage::controllerEvent(channel, 6, random.nextInt(128)), position);
                midi.addEvent(juce::MidiMessage::controllerEvent(channel, 38, random.nextInt(128)), position);
            }
        }
        if (b % 50 == 49)
            midi.addEvent(juce::MidiMessage::allNotesOff(1 + random.nextInt(16)), blockSize - 1);
    }
    return result;
}

long allocationsWhilePlaying(const juce::File& instrument, const Settings& settings)
{
    constexpr int blockSize = 256;
    constexpr int blocks = 3 * 44100 / blockSize;
    constexpr int warmUpBlocks = 8;

    CantrelAudioProcessor processor;
    auto& parameters = processor.getParameterState();
    for (const auto& [id, value] : settings.parameters)
    {
        auto* parameter = parameters.getParameter(id);
        EXPECT_NE(parameter, nullptr) << id;
        if (parameter != nullptr)
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
    auto layout = processor.getBusesLayout();
    for (int k = 1; k <= settings.auxOutputs && k < layout.outputBuses.size(); ++k)
        layout.outputBuses.getReference(k) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE(processor.setBusesLayout(layout));
    juce::String error;
    EXPECT_TRUE(proctest::loadInstrument(processor, instrument, error)) << error;
    processor.prepareToPlay(44100.0, blockSize);

    auto midi = denseMidi(blocks, blockSize);
    juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), blockSize);
    long counted = 0;
    for (int b = 0; b < blocks; ++b)
    {
        if (b == blocks / 2) // the polyphony parameter moves while notes play
            if (auto* voices = parameters.getParameter("polyphony"))
                voices->setValueNotifyingHost(voices->convertTo0to1(256.0f));
        // The on-screen keyboard plays along; its notes are queued on this thread, outside the count.
        if (b % 7 == 3)
            processor.getKeyboardState().noteOn(1, 48 + b % 24, 0.7f);
        else if (b % 7 == 6)
            processor.getKeyboardState().allNotesOff(1);
        countingheap::calls = 0;
        countingheap::counting = b >= warmUpBlocks;
        processor.processBlock(buffer, midi[(size_t)b]);
        countingheap::counting = false;
        counted += countingheap::calls;
    }
    processor.releaseResources();
    return counted;
}

const std::vector<Settings>& settingsToTry()
{
    static const std::vector<Settings> settings{
        {"defaults", {}},
        {"filter and envelopes",
         {{"filterType", 0.0f},
          {"filterCutoffHz", 1500.0f},
          {"filterEnvelopeAmount", 3.0f},
          {"filterAttackSeconds", 0.02f},
          {"filterDecaySeconds", 0.2f},
          {"filterSustain", 0.3f},
          {"ampAttackSeconds", 0.01f},
          {"ampDecaySeconds", 0.1f},
          {"ampSustain", 0.7f},
          {"ampReleaseSeconds", 0.3f}}},
        {"slide glide", {{"glideMode", 1.0f}, {"glissandoTimeMs", 60.0f}}},
        {"stepped glide with band-pass",
         {{"glideMode", 4.0f}, {"glissandoTimeMs", 100.0f}, {"filterType", 2.0f}}},
        {"one pair per MIDI channel on twelve outputs", {{"outputRouting", 1.0f}}, 12},
        {"by SFZ output, filtered, on sixteen outputs", {{"outputRouting", 2.0f}, {"filterType", 0.0f}}, 16},
    };
    return settings;
}
} // namespace

TEST(AudioThreadAllocations, NoneWhilePlayingAnSf2Instrument)
{
    TempDir temp;
    const auto file = writeSf2(temp.file("sine.sf2"), loopingSine());
    for (const auto& settings : settingsToTry())
    {
        SCOPED_TRACE(settings.name);
        EXPECT_EQ(allocationsWhilePlaying(file, settings), 0);
    }
}

TEST(AudioThreadAllocations, NoneWhilePlayingAnSfzInstrument)
{
    sfzfixtures::TempFolder temp;
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("tone.wav"), sfzfixtures::sine(440.0, 44100.0, 22050),
                                      44100.0, 32, {0, 22049}));
    const auto file = sfzfixtures::writeText(
        temp.file("dense.sfz"), "<region> sample=tone.wav lokey=0 hikey=63 loop_mode=loop_continuous output=3\n"
                                "<region> sample=tone.wav lokey=64 hikey=127 seq_length=2 seq_position=1\n"
                                "<region> sample=tone.wav lokey=64 hikey=127 seq_length=2 seq_position=2\n"
                                "<region> sample=tone.wav trigger=release group=3 off_by=3\n");
    for (const auto& settings : settingsToTry())
    {
        SCOPED_TRACE(settings.name);
        EXPECT_EQ(allocationsWhilePlaying(file, settings), 0);
    }
}

// Blocks that take over what other threads asked for: a preset chosen on another thread, programs changed by
// MIDI between two presets of the bank, and loads handed over to the audio thread (SF2 and SFZ in turn, the
// one replaced still fading), while notes are held and struck. Only the blocks' own heap calls count.
TEST(AudioThreadAllocations, NoneForPresetChoicesProgramChangesAndHandOvers)
{
    sfzfixtures::TempFolder temp;
    auto twoPresets = loopingSine();
    sf2test::Sf2Zone secondPreset;
    secondPreset.instrument = 0;
    twoPresets.addPreset("Sine again", 0, 1, {secondPreset});
    const auto bank = writeSf2(temp.file("two.sf2"), twoPresets);
    const auto other = writeSf2(temp.file("other.sf2"), twoPresets);
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("tone.wav"), sfzfixtures::sine(440.0, 44100.0, 22050),
                                      44100.0, 32, {0, 22049}));
    const auto sfz =
        sfzfixtures::writeText(temp.file("tone.sfz"), "<region> sample=tone.wav loop_mode=loop_continuous\n"
                                                      "<region> sample=tone.wav trigger=release\n");
    const juce::File loads[] = {sfz, other, bank};

    constexpr int blockSize = 64;
    CantrelAudioProcessor processor;
    juce::String error;
    ASSERT_TRUE(proctest::loadInstrument(processor, bank, error)) << error;
    processor.prepareToPlay(44100.0, blockSize);
    auto& engine = processor.getEngine();
    struct Playing
    {
        const Instrument* instrument;
        EngineKind kind;
        int program;
    };
    const auto playing = [&engine]
    {
        const juce::ScopedLock sl(engine.getLock());
        return Playing{engine.getInstrument(), engine.getKind(), engine.getCurrentProgram()};
    };

    juce::AudioBuffer<float> buffer(2, blockSize);
    long counted = 0;
    int handOvers = 0, presetChoices = 0, loadsAsked = 0, nextLoad = 150;
    for (int b = 0; loadsAsked < 9 || processor.isRestoring(); ++b)
    {
        ASSERT_LT(b, 400000) << "the loads never ended";
        juce::MidiBuffer midi;
        const int channel = 1 + b % 3;
        if (b % 4 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(channel, 48 + b % 24, (juce::uint8)100), b % blockSize);
        else if (b % 4 == 2)
            midi.addEvent(juce::MidiMessage::noteOff(channel, 48 + (b - 2) % 24), b % blockSize);
        if (b % 50 == 25) // between the bank's two presets
            midi.addEvent(juce::MidiMessage::programChange(channel, (b / 50) % 2), 10);
        // Outside the count: these run on other threads in a host (the window, the restore thread).
        const auto before = playing();
        if (b % 100 == 40 && !processor.isRestoring() && before.kind == EngineKind::sf2)
        {
            EXPECT_TRUE(processor.selectPreset(0, 1 - before.program)); // the bank's other preset
        }
        if (b >= nextLoad && !processor.isRestoring())
        {
            processor.startBackgroundRestore(loads[(size_t)(loadsAsked++ % 3)].getFullPathName(), 0, 0);
            nextLoad = b + 300;
        }

        countingheap::calls = 0;
        countingheap::counting = true;
        processor.processBlock(buffer, midi);
        countingheap::counting = false;
        counted += countingheap::calls;

        const auto after = playing();
        if (after.instrument != before.instrument)
            ++handOvers;
        else if (after.program != before.program)
            ++presetChoices;
        // The restore thread gets its turn on a machine with few cores; the blocks keep coming often enough
        // for the loads to find the audio running and hand over in a block.
        std::this_thread::yield();
    }
    processor.releaseResources();
    EXPECT_EQ(counted, 0);
    // Most hand-overs and preset choices were taken by a counted block (a few may have been taken by a thread
    // standing in while this one was held up on a busy machine).
    EXPECT_GE(handOvers, 5);
    EXPECT_GE(presetChoices, 4);
}

// The standalone program's bridge passes the device's MIDI and the player's on to the instrument: a cycle
// with all the device's port can carry, and a flood from the player beside it, allocates nothing either.
TEST(AudioThreadAllocations, NoneInTheStandaloneBridgeUnderAFloodOfMidi)
{
    TempDir temp;
    const auto file = writeSf2(temp.file("sine.sf2"), loopingSine());
    constexpr int cycleFrames = 512, blockSize = 256;
    CantrelAudioProcessor processor;
    juce::String error;
    ASSERT_TRUE(proctest::loadInstrument(processor, file, error)) << error;
    ExtraOutputs exchange;
    exchange.pairs = 2;
    StandaloneBridge bridge(exchange);
    bridge.setTarget(&processor);
    bridge.prepareToPlay(44100.0, blockSize);

    juce::AudioBuffer<float> main(2, cycleFrames), aux(2 * ExtraOutputs::maxPairs, cycleFrames);
    juce::MidiBuffer playerMidi;
    playerMidi.ensureSize(1 << 20);
    for (int i = 0; i < 20000; ++i)
        playerMidi.addEvent(juce::MidiMessage::controllerEvent(1 + i % 16, 74, i % 128), i % blockSize);
    long counted = 0;
    float peak = 0.0f;
    // Quiet cycles first (the instrument's first blocks), then the flood, counted from its first cycle on.
    constexpr int quietCycles = 4;
    for (int cycle = 0; cycle < 2 * quietCycles; ++cycle)
    {
        const bool flood = cycle >= quietCycles;
        exchange.beginCycle(aux.getArrayOfWritePointers(), ExtraOutputs::maxPairs, cycleFrames);
        const auto note = juce::MidiMessage::noteOn(1, 60, (juce::uint8)100);
        exchange.addMidi(0, note.getRawData(), note.getRawDataSize());
        const auto controller = juce::MidiMessage::controllerEvent(2, 1, 64);
        for (int i = 0; flood && exchange.addMidi(i % cycleFrames, controller.getRawData(), 3); ++i)
        {
        }
        peak = 0.0f;
        for (int start = 0; start < cycleFrames; start += blockSize)
        {
            juce::AudioBuffer<float> slice(main.getArrayOfWritePointers(), 2, start, blockSize);
            juce::MidiBuffer midi;
            if (flood)
                midi = playerMidi;
            countingheap::calls = 0;
            countingheap::counting = flood;
            bridge.processBlock(slice, midi);
            countingheap::counting = false;
            counted += countingheap::calls;
        }
        exchange.endCycle();
        peak = std::max(peak, main.getMagnitude(0, cycleFrames));
    }
    bridge.releaseResources();
    EXPECT_EQ(counted, 0);
    EXPECT_GT(peak, 0.01f); // the device's notes still play in the last flooded cycle
}

TEST(AudioThreadAllocations, PolyphonyBeyondTheReservedVoicesIsCapped)
{
    sfzfixtures::TempFolder temp;
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("tone.wav"), sfzfixtures::sine(440.0, 44100.0, 4410)));
    const auto sfz = sfzfixtures::writeText(temp.file("tone.sfz"), "<region> sample=tone.wav\n");
    const auto sf2 = writeSf2(temp.file("sine.sf2"), loopingSine());
    for (const auto& file : {sf2, sfz})
    {
        SCOPED_TRACE(file.getFileName());
        SoundFontEngine engine;
        juce::String error;
        ASSERT_TRUE(engine.loadSoundFont(file, 64, nullptr, error)) << error;
        {
            const juce::ScopedLock sl(engine.getLock());
            engine.prepare(44100.0, 256);
        }
        countingheap::calls = 0;
        countingheap::counting = true;
        engine.setPolyphony(100000.0f);
        countingheap::counting = false;
        EXPECT_EQ(countingheap::calls, 0);
        const juce::ScopedLock sl(engine.getLock());
        EXPECT_EQ(engine.getPolyphony(), SoundFontEngine::minimumVoiceCapacity);
    }
}

TEST(AudioThreadAllocations, TheCounterSeesEveryHeapCall)
{
    countingheap::counting = true;
    countingheap::calls = 0;
    auto* values = new std::vector<int>(10);
    countingheap::counting = false;
    delete values;
    EXPECT_EQ(countingheap::calls, 2); // the vector object and its storage

    countingheap::counting = true;
    countingheap::calls = 0;
    void* volatile block = std::malloc(16);
    block = std::realloc(block, 4096);
    std::free(block);
    countingheap::counting = false;
    EXPECT_EQ(countingheap::calls, 3);
}
