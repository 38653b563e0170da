// An SFZ instrument behind the engine's instrument seam: reading it, and the sampler's side of notes,
// channels and settings.

#include "sfz/SfzInstrument.h"

#include "core/DebugLog.h"
#include "engine/LoadGuards.h"
#include "sfz/SfzParser.h"
#include "sfz/SfzSampleStore.h"
#include "sfz/SfzSources.h"
#include "sfz/SfzState.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace
{
void logStreamingReport(const juce::String& line)
{
    appendDebugLog(line);
}
} // namespace

SfzInstrument::SfzInstrument()
    : keptAlive{SfzSampleStore::keepAlive(), keepDebugLogAlive()}, sampler(std::make_unique<State>())
{
    // What the streaming thread finds (late frames, unreadable samples) goes to the log.
    SfzSampleStore::setReporter(logStreamingReport);
}

SfzInstrument::~SfzInstrument() = default;

std::unique_ptr<SfzInstrument> SfzInstrument::open(const juce::File& file, const InstrumentSetup& setup,
                                                   const std::atomic<bool>* cancel, juce::String& error,
                                                   juce::String& notice)
{
    std::unique_ptr<SfzInstrument> instrument(new SfzInstrument());
    auto& state = *instrument->sampler;
    state.setSampleRate(setup.sampleRate);
    state.setVoiceLimit(juce::jlimit(1, instrumentVoiceCapacity, setup.voices));

    ParsedSfzDocument document;
    if (!parseSfzFile(file, document, error, cancel))
    {
        if (cancel != nullptr && cancel->load())
            error = cancelledText;
        return nullptr;
    }

    // One sample per file for this load, its preload reaching as far as any of its regions may start; the
    // files in the order their first regions name them.
    std::vector<SfzSampleStore::OpenRequest> files;
    std::unordered_map<std::string, size_t> fileOf;
    for (const auto& parsed : document.regions)
        if (parsed.generator == SfzGenerator::none)
        {
            const auto added = fileOf.emplace(parsed.sample.getFullPathName().toStdString(), files.size());
            if (added.second)
                files.emplace_back().file = parsed.sample;
            auto& request = files[added.first->second];
            request.startFrame = std::max(request.startFrame, SfzSampleStore::furthestStart(parsed));
        }
    std::atomic<juce::int64> budget{LoadGuards::memoryLimit()};
    const double samplesStartMs = ScopedDebugTimer::monotonicMilliseconds();
    SfzSampleStore::openAll(state.formatManager, files, {file, budget, cancel});
    if (cancel != nullptr && cancel->load())
    {
        error = cancelledText;
        return nullptr;
    }

    // Samples that cannot be decoded are left out with their regions, as missing ones are.
    int sampleCount = 0, undecodable = 0;
    juce::String firstUndecodableError;
    for (const auto& request : files)
    {
        if (request.sample != nullptr)
        {
            ++sampleCount;
            continue;
        }
        // The memory limit refuses the instrument; one bad file only loses its own regions.
        if (request.error == LoadGuards::tooLargeText(file))
        {
            error = request.error;
            return nullptr;
        }
        appendDebugLog("SFZ " + file.getFileName() + ": " + request.error);
        if (firstUndecodableError.isEmpty())
            firstUndecodableError = request.error;
        ++undecodable;
    }
    std::vector<State::RegionPtr> regions;
    regions.reserve(document.regions.size());
    for (const auto& parsed : document.regions)
    {
        if (parsed.generator != SfzGenerator::none)
        {
            // A built-in source loops its whole cycle.
            auto source = sfz::generatedSource(parsed.generator);
            const State::SampleLoop loop{0, source->getNumSamples()};
            regions.push_back(std::make_shared<const State::Region>(State::Region::fromParsed(
                parsed, source, sfz::generatedSourceRate(parsed.generator, parsed.pitchKeycenter), loop)));
            continue;
        }
        const auto& sample = files[fileOf[parsed.sample.getFullPathName().toStdString()]].sample;
        if (sample != nullptr)
            regions.push_back(
                std::make_shared<const State::Region>(State::Region::fromParsed(parsed, sample)));
    }

    // One line for the whole instrument: a line per sample made the log cost more than the load itself.
    appendDebugLog("SFZ " + file.getFileName() + ": opened " + juce::String(sampleCount) +
                   (sampleCount == 1 ? " sample for " : " samples for ") + juce::String((int)regions.size()) +
                   " regions in " + juce::String(ScopedDebugTimer::monotonicMilliseconds() - samplesStartMs, 1) +
                   " ms");

    if (regions.empty())
    {
        error = firstUndecodableError.isNotEmpty() ? firstUndecodableError : "The SFZ contains no playable regions.";
        return nullptr;
    }

    state.setRegions(std::move(regions));
    state.setInstrumentControls(document);
    instrument->programList = document.programs;
    state.file = file;
    juce::StringArray leftOut;
    if (const int missing = (int)document.missingSamples.size(); missing > 0)
    {
        leftOut.add(missing == 1 ? juce::String("1 sample is missing") : juce::String(missing) + " samples are missing");
        appendDebugLog("SFZ " + file.getFileName() + ": " + leftOut[0] + ", first " +
                       document.missingSamples.front().getFullPathName());
    }
    if (const int bad = undecodable; bad > 0)
        leftOut.add(bad == 1 ? juce::String("1 sample could not be read")
                             : juce::String(bad) + " samples could not be read");
    notice = leftOut.joinIntoString("; ");
    state.masterGain = 1.0f; // the engine applies the master gain to the whole mix
    state.reset();
    return instrument;
}

bool SfzInstrument::hasPreset(int bank, int program) const
{
    if (bank != 0 || sampler->regions.empty())
        return false;
    return sampler->programs.empty() ? program == 0 : sampler->hasProgram(program);
}

void SfzInstrument::prepare(double sampleRate, int, const SoundSettings& settings)
{
    sampler->setSampleRate(sampleRate);
    soundShapingChanged(settings);
    pitchSettingsChanged(settings);
}

void SfzInstrument::start(double sampleRate, int, int program, int voices, const SoundSettings& settings)
{
    sampler->selectProgram(program);
    // Settings that moved while the samples decoded (a new device rate, a parameter) apply now.
    sampler->setSampleRate(sampleRate);
    soundShapingChanged(settings);
    pitchSettingsChanged(settings);
    if ((int)sampler->voices.size() != voices)
        setVoiceLimit(voices);
}

void SfzInstrument::reset(int, int program)
{
    sampler->reset();
    sampler->selectProgram(program);
}

void SfzInstrument::setVoiceLimit(int voices)
{
    sampler->setVoiceLimit(juce::jlimit(1, instrumentVoiceCapacity, voices));
}

void SfzInstrument::soundShapingChanged(const SoundSettings& settings)
{
    auto& state = *sampler;
    const bool envelopesMoved = state.settings.ampEnvelope != settings.ampEnvelope ||
                                state.settings.filterEnvelope != settings.filterEnvelope;
    state.settings = settings;
    state.settings.pitchBendRange = juce::jlimit(0.0f, 24.0f, settings.pitchBendRange);
    if (envelopesMoved)
        state.applyEnvelopeSettings(settings.ampEnvelope, settings.filterEnvelope);
}

void SfzInstrument::pitchSettingsChanged(const SoundSettings& settings)
{
    sampler->settings.transpose = settings.transpose;
    sampler->settings.pitchBendRange = juce::jlimit(0.0f, 24.0f, settings.pitchBendRange);
    sampler->repitchAllVoices();
}

void SfzInstrument::startNote(int channel, int note, int velocity)
{
    sampler->startVoicesForNote(channel, note, velocity, SfzTriggerMode::attack);
}

void SfzInstrument::releaseNote(int channel, int note)
{
    sampler->startVoicesForNote(channel, note, 0, SfzTriggerMode::attack);
}

void SfzInstrument::keyReleased(int channel, int note, int velocity)
{
    // After the key's sounding voices were released, so the key-up samples are not themselves released by
    // the note-off that started them.
    sampler->startVoicesForNote(channel, note, juce::jlimit(1, 127, velocity), SfzTriggerMode::release);
}

bool SfzInstrument::playsOutsidePhrases(int note) const
{
    return sampler->isSwitchKey(note);
}

bool SfzInstrument::channelSounding(int channel) const
{
    return sampler->hasActiveVoiceOnChannel(channel);
}

void SfzInstrument::setGlideOffset(int channel, float semitones)
{
    sampler->setGlideOffset(channel, semitones);
}

void SfzInstrument::handleChannelMessage(const juce::MidiMessage& message)
{
    channelMessage(message, true);
}

void SfzInstrument::restoreChannelMessage(const juce::MidiMessage& message)
{
    // A pedal held across a load is down on the new instrument too, but its pedal-down layer was never pressed.
    channelMessage(message, false);
}

void SfzInstrument::channelMessage(const juce::MidiMessage& message, bool startsRegions)
{
    auto& state = *sampler;
    const int channel = message.getChannel() - 1;
    auto& c = state.channels[(size_t)channel];
    if (message.isPitchWheel())
    {
        c.pitchWheel = message.getPitchWheelValue();
        state.repitchChannel(channel);
        return;
    }
    if (message.isProgramChange())
    {
        // As in a SoundFont bank: a program the instrument has takes the channel to it; another leaves it.
        if (state.hasProgram(message.getProgramChangeNumber()))
            c.program = message.getProgramChangeNumber();
        return;
    }
    if (!message.isController())
        return;
    const int value = message.getControllerValue();
    // Every controller is kept for the regions that read it, and may start regions of its own.
    state.controllerChanged(channel, message.getControllerNumber(), value, startsRegions);
    if (message.getControllerNumber() == state.sustainCc)
    {
        // The pedal, or the controller the instrument holds notes with (sustain_cc).
        const bool down = value >= 64;
        if (down != c.sustainPedal)
        {
            c.sustainPedal = down;
            if (!down)
                state.releaseDeferredVoices(channel);
        }
        return;
    }
    switch (message.getControllerNumber())
    {
    case 120:
        c.controls.releaseKeys();
        for (auto& voice : state.voices)
            if (voice.active && voice.channel == channel)
                voice.stop();
        break;
    case 121:
        c.sustainPedal = false;
        c.pitchWheel = 8192;
        state.resetControllers(channel);
        state.releaseDeferredVoices(channel);
        state.repitchChannel(channel);
        break;
    case 123:
        c.controls.releaseKeys();
        for (auto& voice : state.voices)
            if (voice.active && voice.channel == channel && voice.held)
                state.releaseVoice(voice, false);
        break;
    default:
        break;
    }
}

void SfzInstrument::setOutputRouting(OutputRouting routing)
{
    sampler->routing = routing;
}

void SfzInstrument::render(juce::AudioBuffer<float>& buffer, int start, int count, const RenderContext& context)
{
    auto& state = *sampler;
    state.waitForStreams = context.offline;
    // Voices of regions with sends feed the shared effects as they render.
    const SendBuses* sends = buffer.getNumChannels() >= 2 ? context.beginSends(count) : nullptr;
    state.sendBuses = sends;
    state.outputs = context.outputs;
    state.renderRange(buffer, start, count);
    state.sendBuses = nullptr;
    state.outputs = nullptr;
    if (sends != nullptr)
        context.finishSends(buffer.getWritePointer(0, start), buffer.getWritePointer(1, start), count);
}

bool SfzInstrument::anyVoiceSounding() const
{
    return sampler->anyVoiceActive();
}

int SfzInstrument::countActiveVoices() const
{
    int count = 0;
    for (const auto& voice : sampler->voices)
        count += voice.active ? 1 : 0;
    return count;
}

uint64_t SfzInstrument::envelopeReadout() const
{
    return sampler->envelopeReadout();
}

uint64_t SfzInstrument::lateStreamFrames() const
{
    return sampler->lateFrames.load(std::memory_order_relaxed);
}

uint64_t SfzInstrument::lateStreamReads() const
{
    return sampler->lateReads.load(std::memory_order_relaxed);
}

InstrumentLayout SfzInstrument::describeLayout() const
{
    // Keys as the keyboard sends them: the instrument adds its note offset to every incoming key.
    const auto& s = *sampler;
    const auto keyboardKey = [&s](int instrumentKey) { return instrumentKey - s.keyOffset; };
    InstrumentLayout layout;
    std::vector<int> programs = s.programs;
    if (programs.empty())
        programs.push_back(0);
    for (const int program : programs)
    {
        InstrumentLayout::PresetKeys keys;
        keys.program = program;
        for (const auto& region : s.regions)
        {
            if (region == nullptr || (!s.programs.empty() && (program < region->model.loProg ||
                                                              program > region->model.hiProg)))
                continue;
            for (int k = region->loKey; k <= region->hiKey; ++k)
                if (const int key = keyboardKey(k); key >= 0 && key < 128 && !s.switchKeys[(size_t)k])
                    keys.keys.set((size_t)key);
        }
        layout.presetKeys.push_back(keys);
    }
    for (int k = 0; k < 128; ++k)
        if (const int key = keyboardKey(k); s.switchKeys[(size_t)k] && key >= 0 && key < 128)
        {
            InstrumentLayout::Keyswitch keyswitch{key, {}};
            for (const auto& [labelled, label] : s.keyswitchLabels)
                if (labelled == k)
                    keyswitch.label = label;
            layout.keyswitches.push_back(keyswitch);
        }
    for (const auto& [number, label] : s.controllerLabels)
    {
        const float initial = s.initialControllers[(size_t)number];
        layout.controllers.push_back({number, label, initial < 0.0f ? 0 : juce::roundToInt(initial)});
    }
    return layout;
}
