// libFuzzer target: arbitrary bytes as an SFZ file next to a few sample and include files, parsed and,
// when the parse succeeds, played for a moment so hostile opcode values reach the sampler too.
#include "sfz/SfzParser.h"
#include "sfz/SfzPreprocessor.h"
#include "sfz/SfzSources.h"
#include "sfz/SfzState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
// One folder per process holds the input's .sfz plus sample files and headers that it can
// reference by name, by relative path or by include.
struct FuzzFolder
{
    juce::File folder;
    juce::File sfz;
    std::shared_ptr<const juce::AudioBuffer<float>> sample;

    FuzzFolder()
    {
        // A random suffix keeps separate fuzzer processes from sharing files.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("sondrel-fuzz-sfz-" +
                                   juce::String(juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        // The parser's timing lines go to the per-user data folder; keep them out of the real home.
        const auto home = folder.getChildFile("home");
        home.createDirectory();
        // The overwrite flag is set, so these values replace the real ones for the rest of the
        // process.
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toRawUTF8(), 1);

        juce::AudioBuffer<float> buffer(2, 256);
        for (int i = 0; i < 256; ++i)
        {
            buffer.setSample(0, i, (float)std::sin(i * 0.1));
            buffer.setSample(1, i, (float)std::cos(i * 0.1));
        }
        // Every region that does not use a generated source plays this same 256-frame stereo
        // buffer, whatever its sample opcode names.
        sample = std::make_shared<const juce::AudioBuffer<float>>(buffer);
        for (const char* name : {"a.wav", "samples/b.wav", "samples/drums/kick.wav", "My Sample.wav"})
            writeWav(folder.getChildFile(name), buffer);
        // These files have audio extensions but hold text, so sample references can reach files
        // that do not decode.
        for (const char* name : {"c.flac", "d.ogg", "e.aif", "f.mp3", "notes.txt"})
            folder.getChildFile(name).replaceWithText("not audio");
        // inc.sfzh includes fuzz.sfz, which may include inc.sfzh again, so inputs can form include
        // cycles; sub/inner.sfzh reaches it through a parent-relative path.
        folder.getChildFile("inc.sfzh")
            .replaceWithText("<group> lokey=40 default_path=samples/\n"
                             "<region> sample=b.wav\n#include \"fuzz.sfz\"\n");
        folder.getChildFile("sub/inner.sfzh")
            .replaceWithText("#include \"../inc.sfzh\"\n<region> sample=a.wav\n");
        sfz = folder.getChildFile("fuzz.sfz");
    }

    // Runs only at process exit, since the one instance is a function-local static.
    ~FuzzFolder() { folder.deleteRecursively(); }

    static void writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream.get(), 44100.0, 2, 16, {}, 0));
        if (writer == nullptr)
            return;
        // The writer owns the stream only once it exists; if creation fails, the unique_ptr still
        // frees it.
        stream.release();
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    }
};

FuzzFolder& fixture()
{
    static FuzzFolder instance;
    return instance;
}

// Plays a few notes through every region so extreme keys, offsets, loops and tunings are exercised.
void play(const ParsedSfzDocument& document, const FuzzFolder& f)
{
    using State = SoundFontEngine::SfzState;
    State state;
    // A fixed seed makes a crashing input replay the same way.
    state.randomState = 12345;
    state.setSampleRate(44100.0);
    state.setVoiceLimit(8);
    std::vector<State::RegionPtr> regions;
    for (const auto& parsed : document.regions)
    {
        // Generated regions take their built-in source and a rate derived from the pitch
        // keycenter; all others take the shared buffer at 44100 Hz.
        const bool generated = parsed.generator != SfzGenerator::none;
        const auto data = generated ? sfz::generatedSource(parsed.generator) : f.sample;
        const double rate =
            generated ? sfz::generatedSourceRate(parsed.generator, parsed.pitchKeycenter) : 44100.0;
        regions.push_back(
            std::make_shared<const State::Region>(State::Region::fromParsed(parsed, data, rate)));
    }
    state.setRegions(std::move(regions));
    state.setInstrumentControls(document);
    state.settings.filterEnvelopeAmount = 3.0f;

    juce::AudioBuffer<float> out(2, 300);
    out.clear();
    const int keys[] = {0, 24, 25, 40, 60, 127};
    state.controllerChanged(0, 1, 100);
    // Controller 64, the MIDI sustain pedal, is held before the notes start, so the note-offs
    // below meet a held pedal.
    state.controllerChanged(0, 64, 127);
    for (const int key : keys)
    {
        state.startVoicesForNote(0, key, 100, SfzTriggerMode::attack);
        state.setGlideOffset(0, -7.0f);
    }
    // This is the first half of the 300-sample buffer; the second half is rendered after the
    // releases.
    state.renderRange(out, 0, 150);
    for (const int key : keys)
    {
        // Each key gets velocity 0 on an attack trigger, then a release trigger with velocity 64.
        state.startVoicesForNote(0, key, 0, SfzTriggerMode::attack);
        state.startVoicesForNote(0, key, 64, SfzTriggerMode::release);
    }
    // Modulation and pedal return to 0 before the deferred voices are released.
    state.controllerChanged(0, 1, 0);
    state.controllerChanged(0, 64, 0);
    state.controllerChanged(0, 74, 127);
    state.releaseDeferredVoices(0);
    state.channels[0].pitchWheel = 16383;
    // The maximum 14-bit wheel value reaches sounding voices through a repitch of the channel.
    state.repitchChannel(0);
    state.renderRange(out, 150, 150);
    (void)state.envelopeReadout();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& f = fixture();
    // Each input overwrites the same fuzz.sfz; a failed write skips the input.
    if (!f.sfz.replaceWithData(data, size))
        return 0;

    ParsedSfzDocument document;
    juce::String error;
    if (parseSfzFile(f.sfz, document, error))
        play(document, f);

    // The helpers on the raw text as well: its first line, when it is valid UTF-8.
    const auto* chars = reinterpret_cast<const char*>(data);
    // Reading stops at the first NUL byte or after 4096 bytes and never passes size, so the text
    // stays inside the input.
    const int length = (int)strnlen(chars, std::min<size_t>(size, 4096));
    if (length > 0 && juce::CharPointer_UTF8::isValidString(chars, length))
    {
        const auto text = juce::String::fromUTF8(chars, length);
        // Only the first line, with its comment stripped, goes through the tokeniser, the note and
        // number parsers, path resolution and define substitution; the defines include one name
        // that is a prefix of the other.
        const auto line = sfz::detail::stripLineComment(text.upToFirstOccurrenceOf("\n", false, false));
        (void)sfz::detail::tokeniseLine(line.trim());
        (void)sfz::detail::parseMidiNote(line);
        (void)sfz::detail::parseFloatText(line);
        (void)sfz::detail::resolveSfzReference(f.sfz, line, line);
        (void)sfz::detail::substituteDefines(line.toStdString(), {{"$A", line.toStdString()}, {"$AB", "x"}});
    }
    return 0;
}
