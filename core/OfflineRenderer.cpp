/*
 * Renders a MIDI file through a headless processor into a WAV file. MIDI events are read and
 * stamped in samples. The instrument is then loaded through the processor's background restore and
 * checked. Blocks are processed in order with events at their offsets, sounding auxiliary outputs
 * are mixed into the main pair, and the audio goes to a temporary file that replaces the output
 * only when everything succeeded. The summary gathers peak voices, late streamed frames and this
 * thread's CPU time.
 */
#include "core/OfflineRenderer.h"

#include "core/PluginProcessor.h"
#include "core/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <ctime>

namespace
{
// CPU time of the calling thread only, so time spent on other threads is not counted in the
// real-time factor.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

struct TimedEvent
{
    juce::int64 sample;
    juce::MidiMessage message;
};

// All channel messages of all tracks, in time order, stamped with their sample position.
bool readMidiEvents(const juce::File& midiFile, double sampleRate, std::vector<TimedEvent>& events,
                    juce::String& error)
{
    // The error is set first and cleared only on success, so every early false return carries it.
    error = "The MIDI file could not be read: " + midiFile.getFullPathName();
    // Opened as a regular file only: a pipe named like a song would hold the render for good.
    const auto stream = RegularFile::openStream(midiFile);
    if (stream == nullptr)
        return false;
    juce::MidiFile file;
    if (!file.readFrom(*stream, true))
        return false;
    // Ticks become seconds, following the file's tempo changes, before the tracks are merged.
    file.convertTimestampTicksToSeconds();

    juce::MidiMessageSequence merged;
    for (int track = 0; track < file.getNumTracks(); ++track)
        merged.addSequence(*file.getTrack(track), 0.0);
    merged.sort();

    events.clear();
    events.reserve((size_t)merged.getNumEvents());
    for (const auto* holder : merged)
    {
        const auto& message = holder->message;
        // Meta, sysex and system messages are dropped, so only channel messages reach the
        // processor.
        if (message.isMetaEvent() || message.isSysEx() || message.getRawDataSize() < 1 ||
            message.getRawData()[0] >= 0xf0)
            continue;
        // A negative time clamps to 0; 1.5 s at 44100 Hz gives sample 66150.
        const auto sample = (juce::int64)std::llround(std::max(0.0, message.getTimeStamp()) * sampleRate);
        events.push_back({sample, message});
    }
    error.clear();
    return true;
}

int countSoundingVoices(SoundFontEngine& engine)
{
    const juce::ScopedLock sl(engine.getLock());
    return engine.countActiveVoices();
}
} // namespace

bool renderMidiFileOffline(const juce::File& instrument, const juce::File& midiFile, const juce::File& output,
                           const OfflineRenderOptions& options, OfflineRenderSummary& summary,
                           juce::String& error)
{
    summary = {};
    // A rate of zero or less falls back to 44100, and the block size is at least 1.
    const double rate = options.sampleRate > 0.0 ? options.sampleRate : 44100.0;
    const int blockSize = std::max(1, options.blockSize);
    const int bits = options.bitsPerSample;
    if (bits != 16 && bits != 24 && bits != 32)
    {
        error = "The bit depth must be 16, 24 or 32.";
        return false;
    }

    // The instrument is the first thing a user checks, so its absence is reported before anything else.
    if (!instrument.existsAsFile())
    {
        error = "The selected instrument file does not exist.";
        return false;
    }

    std::vector<TimedEvent> events;
    if (!readMidiEvents(midiFile, rate, events, error))
        return false;

    // Written into a temporary file beside the output, so a failed render leaves any existing
    // output untouched.
    juce::TemporaryFile temporary(output);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile());
        if (stream->openedOk())
        {
            juce::WavAudioFormat wav;
            // On success the writer owns the stream. On failure the unique_ptr still holds it and
            // deletes it when this scope ends.
            writer.reset(wav.createWriterFor(stream.get(), rate, 2, bits, {}, 0));
            if (writer != nullptr)
                stream.release(); // the writer owns it now
        }
    }
    if (writer == nullptr)
    {
        error = "The output file could not be written: " + output.getFullPathName();
        return false;
    }

    // Headless: the render depends on its arguments only, never on the user's library or stored settings.
    CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::headless);
    auto& parameters = processor.getParameterState();
    // Values are given in each parameter's own range and converted to 0..1. An unknown id fails
    // the whole render.
    for (const auto& [id, value] : options.parameterOverrides)
    {
        auto* parameter = parameters.getParameter(id);
        if (parameter == nullptr)
        {
            error = "Unknown parameter: " + id;
            return false;
        }
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // The processor's own load path (the restore thread), waited for.
    const bool firstPreset = options.bank < 0 && options.program < 0;
    const int bank = std::max(0, options.bank);
    const int program = std::max(0, options.program);
    // No preset asked for: -1:-1 matches none, so the instrument stays on the preset its load chose.
    processor.startBackgroundRestore(instrument.getFullPathName(), firstPreset ? -1 : bank, firstPreset ? -1 : program);
    // Waits without a limit until the load has finished or failed.
    processor.waitForBackgroundRestore(std::numeric_limits<int>::max());

    auto& engine = processor.getEngine();
    bool loaded = false, onPreset = false;
    {
        const juce::ScopedLock sl(engine.getLock());
        // Loaded means the engine holds exactly this file. In any other case the processor's
        // status text becomes the error.
        loaded = engine.getKind() != EngineKind::none && engine.getLoadedFile() == instrument.getFullPathName();
        onPreset = engine.getCurrentBank() == bank && engine.getCurrentProgram() == program;
    }
    if (!loaded)
    {
        error = processor.getStatusText();
        return false;
    }
    if (!firstPreset && !onPreset)
    {
        error = "The instrument has no preset with bank " + juce::String(bank) + " and program " +
                juce::String(program) + ".";
        return false;
    }

    // Two outputs on the main bus. Then as many auxiliary buses as were asked for are made stereo,
    // and numbers past the layout are ignored.
    processor.setPlayConfigDetails(0, 2, rate, blockSize);
    if (options.auxOutputs > 0)
    {
        auto layout = processor.getBusesLayout();
        for (int k = 1; k <= options.auxOutputs && k < layout.outputBuses.size(); ++k)
            layout.outputBuses.getReference(k) = juce::AudioChannelSet::stereo();
        processor.setBusesLayout(layout);
    }
    const int channels = processor.getTotalNumOutputChannels();
    processor.setNonRealtime(true); // streamed samples are waited for, never played as silence
    processor.prepareToPlay(rate, blockSize);

    // The +1 keeps the last event's sample inside the render. A last event at 1000 with a 2 s tail
    // at 44100 Hz gives 1001 + 88200 = 89201 samples.
    const juce::int64 lastEvent = events.empty() ? 0 : events.back().sample + 1;
    const double tail =
        options.tailSeconds >= 0.0 ? options.tailSeconds : std::max(2.0, processor.getTailLengthSeconds());
    const juce::int64 total = lastEvent + (juce::int64)std::ceil(tail * rate);

    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    size_t nextEvent = 0;
    double cpu = 0.0;
    bool written = true;
    for (juce::int64 blockStart = 0; blockStart < total && written; blockStart += blockSize)
    {
        // Only the final block can be shorter. The resize keeps the existing allocation, and the
        // contents are overwritten by processing.
        const int n = (int)std::min<juce::int64>(blockSize, total - blockStart);
        if (buffer.getNumSamples() != n)
            buffer.setSize(channels, n, false, false, true);
        midi.clear();
        // Events with samples in [blockStart, blockStart+n) go in at their offset. With 512-sample
        // blocks, sample 1000 lands in the block starting at 512, at offset 488.
        while (nextEvent < events.size() && events[nextEvent].sample < blockStart + n)
        {
            midi.addEvent(events[nextEvent].message, (int)(events[nextEvent].sample - blockStart));
            ++nextEvent;
        }

        const double before = threadCpuSeconds();
        processor.processBlock(buffer, midi);
        cpu += threadCpuSeconds() - before;

        summary.peakVoices = std::max(summary.peakVoices, countSoundingVoices(engine));
        // Every output into the file's pair; outputs that got nothing in this block hold only silence.
        const uint32_t sounding = processor.getSoundingAuxOutputs();
        // Auxiliary pair k is channels 2k and 2k+1, and bit k of `sounding` marks it. With 6
        // channels, k runs over 1 and 2.
        for (int k = 1; 2 * k + 1 < channels; ++k)
            if ((sounding & (1u << k)) != 0)
                for (int side = 0; side < 2; ++side)
                    buffer.addFrom(side, 0, buffer, 2 * k + side, 0, n);
        // Only the main pair: the writer would convert every channel it is handed.
        const juce::AudioBuffer<float> pair(buffer.getArrayOfWritePointers(), 2, n);
        written = writer->writeFromAudioSampleBuffer(pair, 0, n);
        if (options.progress)
            options.progress((double)(blockStart + n) / (double)total);
    }
    processor.releaseResources();
    written = written && writer->flush();
    writer.reset();
    // The writer is destroyed first, so the temporary file is closed before it replaces the
    // output.
    if (!written || !temporary.overwriteTargetFileWithTemporary())
    {
        error = "The output file could not be written: " + output.getFullPathName();
        return false;
    }

    {
        const juce::ScopedLock sl(engine.getLock());
        summary.lateStreamFrames = (juce::int64)engine.getLateStreamFrames();
    }
    summary.samples = total;
    summary.audioSeconds = (double)total / rate;
    summary.cpuSeconds = cpu;
    // 10 s of audio in 2 s of CPU gives 5; with no measured CPU time it reports 0.
    summary.realTimeFactor = cpu > 0.0 ? summary.audioSeconds / cpu : 0.0;
    error.clear();
    return true;
}
