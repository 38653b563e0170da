// The engine drives any instrument through the seam alone: glide routing, hand-over and the outgoing fade
// are the engine's, whatever plays. A recording instrument shows what the engine asks of it.

#include "EngineTestSupport.h"

#include <string>

using namespace enginetest;

namespace
{
struct RecordingInstrument final : Instrument
{
    std::vector<std::string>& log;
    float level = 0.5f; // what every rendered sample adds
    int renderedWithSends = 0, renderedDry = 0;
    int starts = 0;
    std::array<float, instrumentChannels> offsets{};

    explicit RecordingInstrument(std::vector<std::string>& record) : log(record) {}

    EngineKind kind() const override { return EngineKind::sf2; }
    bool hasPreset(int bank, int program) const override { return bank == 0 && program < 2; }
    void prepare(double, int, const SoundSettings&) override {}
    void start(double, int bank, int program, int, const SoundSettings&) override
    {
        ++starts;
        log.push_back("start " + std::to_string(bank) + ":" + std::to_string(program));
    }
    void reset(int bank, int program) override
    {
        log.push_back("reset " + std::to_string(bank) + ":" + std::to_string(program));
    }
    void setVoiceLimit(int) override {}
    void soundShapingChanged(const SoundSettings&) override {}
    void pitchSettingsChanged(const SoundSettings&) override {}
    void startNote(int, int note, int) override { log.push_back("on " + std::to_string(note)); }
    void releaseNote(int, int note) override { log.push_back("off " + std::to_string(note)); }
    void keyReleased(int, int note, int) override { log.push_back("up " + std::to_string(note)); }
    bool channelSounding(int) const override { return true; }
    void setGlideOffset(int channel, float semitones) override { offsets[(size_t)channel] = semitones; }
    void handleChannelMessage(const juce::MidiMessage& message) override
    {
        if (message.isController())
            log.push_back("cc " + std::to_string(message.getControllerNumber()) + "=" +
                          std::to_string(message.getControllerValue()));
    }
    void render(juce::AudioBuffer<float>& buffer, int start, int count, const RenderContext& context) override
    {
        ++(context.sends != nullptr ? renderedWithSends : renderedDry);
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < count; ++i)
                buffer.getWritePointer(side)[start + i] += level;
    }
    bool anyVoiceSounding() const override { return true; }
    int countActiveVoices() const override { return 1; }
    uint64_t envelopeReadout() const override { return 0; }
};

struct SeamFixture : ::testing::Test
{
    SoundFontEngine engine;
    std::vector<std::string> log;

    RecordingInstrument* install(float level = 0.5f)
    {
        auto prepared = std::make_unique<SoundFontEngine::PreparedInstrument>();
        auto instrument = std::make_unique<RecordingInstrument>(log);
        instrument->level = level;
        auto* raw = instrument.get();
        prepared->instrument = std::move(instrument);
        prepared->file = "recording";
        prepared->presets = {{0, 0, 0, "First"}, {0, 1, 1, "Second"}};
        engine.installInstrument(std::move(prepared));
        return raw;
    }
};
} // namespace

TEST_F(SeamFixture, SlidePhraseIsRoutedByTheEngine)
{
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.prepare(44100.0, 512);
    }
    setNeutral(engine);
    auto* instrument = install();
    engine.setGlideMode((int)GlideMode::slide);
    engine.setGlissandoTime(10.0f);
    log.clear();

    send(engine, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100));
    send(engine, juce::MidiMessage::noteOn(1, 67, (juce::uint8)100));
    EXPECT_FLOAT_EQ(instrument->offsets[0], 0.0f); // the glide starts where the phrase stands
    juce::AudioBuffer<float> out;
    render(engine, out, 441);
    EXPECT_FLOAT_EQ(instrument->offsets[0], 7.0f); // and reaches the second key in the glide time
    send(engine, juce::MidiMessage::noteOff(1, 67));
    send(engine, juce::MidiMessage::noteOff(1, 60));

    // One voice carries the phrase: the second key only bends it (its release finds no voice of its own),
    // and the phrase ends with the last key.
    EXPECT_EQ(log, (std::vector<std::string>{"on 60", "off 67", "up 67", "off 60", "up 60"}));
    EXPECT_FLOAT_EQ(instrument->offsets[0], 0.0f);
}

TEST_F(SeamFixture, HandOverStartsTheNewInstrumentAndFadesTheOldOneDry)
{
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.prepare(44100.0, 512);
    }
    setNeutral(engine);
    engine.setSendEffects({0.5f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f});
    auto* first = install(1.0f);
    send(engine, juce::MidiMessage::controllerEvent(1, 7, 90));
    EXPECT_EQ(first->starts, 1);

    auto prepared = std::make_unique<SoundFontEngine::PreparedInstrument>();
    auto second = std::make_unique<RecordingInstrument>(log);
    second->level = 0.0f;
    auto* next = second.get();
    prepared->instrument = std::move(second);
    prepared->presets = {{0, 0, 0, "First"}, {0, 1, 1, "Second"}};
    prepared->bank = 0;
    prepared->program = 1;
    log.clear();
    engine.postInstrument(std::move(prepared));

    juce::AudioBuffer<float> out(2, 512);
    out.clear();
    const juce::ScopedLock sl(engine.getLock());
    engine.applyPosted();
    // The new instrument starts on its preset and takes over what MIDI set on the channels.
    EXPECT_EQ(log, (std::vector<std::string>{"start 0:1", "cc 7=90"}));
    EXPECT_EQ(engine.getInstrument(), next);
    EXPECT_EQ(engine.getCurrentProgram(), 1);

    // The old one sounds on for the fade only, without the shared effects, falling from full level.
    engine.renderRange(out, 0, 512);
    engine.renderOutgoing(out, 512);
    const int fade = (int)std::lround(SoundFontEngine::handOverFadeSeconds * 44100.0);
    EXPECT_GT(out.getSample(0, 0), 0.95f);
    EXPECT_NEAR(out.getSample(0, fade / 2), 0.5f, 0.01f);
    EXPECT_NEAR(out.getSample(0, fade - 1), 0.0f, 1e-4f);
    EXPECT_EQ(out.getMagnitude(0, fade, 512 - fade), 0.0f);
    EXPECT_FALSE(engine.isFadingOut());
    EXPECT_GT(next->renderedWithSends, 0);
    // Had the old one fed the reverb, its tail would follow here.
    for (int block = 0; block < 8; ++block)
    {
        out.clear();
        engine.renderRange(out, 0, 512);
        ASSERT_EQ(out.getMagnitude(0, 512), 0.0f) << "block " << block;
    }
}

// A controller reset before a load: the new instrument takes over the channel's volume and pan (which the
// reset keeps) and none of the controllers it ended.
TEST_F(SeamFixture, AControllerResetBeforeAHandOverPassesOnWhatTheResetKeeps)
{
    {
        const juce::ScopedLock sl(engine.getLock());
        engine.prepare(44100.0, 512);
    }
    install(1.0f);
    for (const auto& [controller, value] : {std::pair{7, 90}, {10, 20}, {1, 40}, {11, 30}, {121, 0}})
        send(engine, juce::MidiMessage::controllerEvent(1, controller, value));

    auto prepared = std::make_unique<SoundFontEngine::PreparedInstrument>();
    prepared->instrument = std::make_unique<RecordingInstrument>(log);
    prepared->presets = {{0, 0, 0, "First"}};
    log.clear();
    engine.postInstrument(std::move(prepared));
    const juce::ScopedLock sl(engine.getLock());
    engine.applyPosted();
    EXPECT_EQ(log, (std::vector<std::string>{"start 0:0", "cc 7=90", "cc 10=20"}));
}
