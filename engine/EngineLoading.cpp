// Loading and unloading instruments: everything slow happens away from the engine (prepareInstrument); the
// lock is held only to swap the finished instrument in, and what it replaces is freed on the freeing thread.

#include "engine/SoundFontEngine.h"

#include "core/DebugLog.h"
#include "engine/LoadGuards.h"
#include "engine/SharedSamplePools.h"
#include "sf2/tsf.h"
#include "sfz/SfzParser.h"
#include "sfz/SfzSources.h"
#include "sfz/SfzState.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

namespace
{
constexpr int heldNotesPerChannel = 128;
// The error of a load stopped by a newer request; nobody shows it.
const char* const cancelledText = "The load was cancelled.";

float outputRateFor(double sampleRate)
{
    const double rounded = std::round(sampleRate);
    return rounded < 1.0 ? 44100.0f : (float)rounded;
}

void logStreamingReport(const juce::String& line)
{
    appendDebugLog(line);
}

// A file read through the SF2 reader that stops at the next chunk once its load is cancelled.
struct GuardedFile
{
    std::FILE* file = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    juce::int64 size = 0;
    const juce::File* path = nullptr;
};

int readGuarded(void* data, void* destination, unsigned int byteCount)
{
    auto* guarded = static_cast<GuardedFile*>(data);
    if (!LoadGuards::continueLoad(guarded->cancel, *guarded->path))
        return 0;
    return tsf_stream_stdio_read(guarded->file, destination, byteCount);
}

int skipGuarded(void* data, unsigned int byteCount)
{
    return tsf_stream_stdio_skip(static_cast<GuardedFile*>(data)->file, byteCount);
}

uint64_t remainingGuarded(void* data)
{
    auto* guarded = static_cast<GuardedFile*>(data);
    const long here = std::ftell(guarded->file);
    return here < 0 || here > guarded->size ? 0 : (uint64_t)(guarded->size - here);
}
} // namespace

SoundFontEngine::SoundFontEngine()
{
    // Held-note lists never grow on the audio thread for any sane number of keys.
    for (auto& g : glide)
        g.heldNotes.reserve(heldNotesPerChannel);
    tailSeconds.store((float) sendEffects.tailSeconds());
    SfzSampleStore::setReporter(logStreamingReport);
}

SoundFontEngine::~SoundFontEngine()
{
    unload();
}

SoundFontEngine::PreparedInstrument::~PreparedInstrument()
{
    // The synthesiser first, then its pool (given back on the freeing thread if no other engine plays it).
    if (synth != nullptr)
        tsf_close(synth);
    pool.reset();
    sfz.reset();
}

SoundFontEngine::LoadSettings SoundFontEngine::captureLoadSettings() const
{
    const juce::ScopedLock sl(lock);
    LoadSettings settings;
    settings.sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    settings.blockSize = maximumBlockSize;
    settings.pitchBendRange = juce::jlimit(0.0f, 24.0f, pitchBendRange);
    settings.glissandoTimeMs = juce::jlimit(0.0f, 2000.0f, glissandoTimeMs);
    settings.sweepOffset = juce::jlimit(-24.0f, 24.0f, sweepOffset);
    settings.transpose = transpose;
    settings.glideMode = glideMode;
    settings.filterType = filterType;
    settings.cutoffHz = cutoffHz;
    settings.resonance = resonance;
    settings.filterEnvelopeAmount = filterEnvelopeAmount;
    settings.ampEnvelope = ampEnvelope;
    settings.filterEnvelope = filterEnvelope;
    return settings;
}

bool SoundFontEngine::loadSoundFont(const juce::File& file, int maxVoices,
                                    const std::vector<PresetInfo>* knownPresets, juce::String& error,
                                    const std::atomic<bool>* cancel)
{
    const ScopedDebugTimer timer("loadSoundFont " + file.getFullPathName());
    auto prepared = prepareInstrument(file, maxVoices, knownPresets, captureLoadSettings(), cancel, error);
    if (prepared == nullptr)
        return false;
    installInstrument(std::move(prepared));
    error.clear();
    return true;
}

std::unique_ptr<SoundFontEngine::PreparedInstrument>
SoundFontEngine::prepareInstrument(const juce::File& file, int maxVoices,
                                   const std::vector<PresetInfo>* knownPresets, const LoadSettings& settings,
                                   const std::atomic<bool>* cancel, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "The selected instrument file does not exist.";
        return nullptr;
    }
    if (!LoadGuards::isRegularFile(file))
    {
        error = LoadGuards::notRegularText(file);
        return nullptr;
    }

    auto prepared = std::make_unique<PreparedInstrument>();
    if (knownPresets != nullptr && !knownPresets->empty())
        prepared->presets = *knownPresets;
    else if (!scanSoundFontPresets(file, prepared->presets, error))
        return nullptr;
    // The voice arrays are reserved for at most this many.
    maxVoices = juce::jlimit(1, minimumVoiceCapacity, maxVoices);
    prepared->polyphony = maxVoices;
    prepared->file = file.getFullPathName();

    if (file.hasFileExtension(".sfz"))
    {
        auto state = std::make_unique<SfzState>();
        state->setSampleRate(settings.sampleRate);
        state->setVoiceLimit(maxVoices);
        state->pitchBendRange = settings.pitchBendRange;
        state->glideTimeMs = settings.glissandoTimeMs;
        state->sweepOffset = settings.sweepOffset;
        state->glideMode = settings.glideMode;
        // The sound shaping too, so the first notes already sound as set rather than waiting for the next
        // sync.
        state->filterType = settings.filterType;
        state->cutoffHz = settings.cutoffHz;
        state->resonance = settings.resonance;
        state->filterEnvelopeAmount = settings.filterEnvelopeAmount;
        state->applyEnvelopeSettings(settings.ampEnvelope, settings.filterEnvelope);

        ParsedSfzDocument document;
        if (!parseSfzFile(file, document, error))
            return nullptr;

        // One sample per file for this load, its preload reaching as far as any of its regions may start.
        std::unordered_map<std::string, juce::int64> furthestStarts;
        for (const auto& parsed : document.regions)
            if (parsed.generator == SfzGenerator::none)
            {
                auto& furthest = furthestStarts[parsed.sample.getFullPathName().toStdString()];
                furthest = std::max(furthest, SfzSampleStore::furthestStart(parsed));
            }
        std::unordered_map<std::string, std::shared_ptr<const SfzSample>> samples;
        juce::int64 budget = LoadGuards::memoryLimit();
        std::vector<SfzState::RegionPtr> regions;
        regions.reserve(document.regions.size());
        for (const auto& parsed : document.regions)
        {
            if (parsed.generator != SfzGenerator::none)
            {
                // A built-in source loops its whole cycle.
                auto source = sfz::generatedSource(parsed.generator);
                const SfzState::SampleLoop loop{0, source->getNumSamples()};
                regions.push_back(std::make_shared<const SfzState::Region>(SfzState::Region::fromParsed(
                    parsed, source, sfz::generatedSourceRate(parsed.generator, parsed.pitchKeycenter),
                    loop)));
                continue;
            }
            const std::string key = parsed.sample.getFullPathName().toStdString();
            auto found = samples.find(key);
            if (found == samples.end())
            {
                const ScopedDebugTimer sampleTimer("loadAudioSample " + parsed.sample.getFullPathName());
                auto sample = SfzSampleStore::open(state->formatManager, parsed.sample, furthestStarts[key],
                                                   {file, budget, cancel}, error);
                if (sample == nullptr)
                {
                    if (cancel != nullptr && cancel->load())
                        error = cancelledText;
                    return nullptr;
                }
                found = samples.emplace(key, std::move(sample)).first;
            }
            regions.push_back(std::make_shared<const SfzState::Region>(
                SfzState::Region::fromParsed(parsed, found->second)));
        }

        state->setRegions(std::move(regions));
        state->setInstrumentControls(document);
        state->file = file;
        if (const int missing = (int)document.missingSamples.size(); missing > 0)
        {
            prepared->notice = missing == 1 ? juce::String("1 sample is missing")
                                            : juce::String(missing) + " samples are missing";
            appendDebugLog("SFZ " + file.getFileName() + ": " + prepared->notice + ", first " +
                           document.missingSamples.front().getFullPathName());
        }
        state->masterGain = 1.0f; // the engine applies the master gain to the whole mix
        state->setVoiceLimit(maxVoices);
        state->transpose = settings.transpose;
        state->pitchBendRange = settings.pitchBendRange;
        state->glideTimeMs = settings.glissandoTimeMs;
        state->sweepOffset = settings.sweepOffset;
        state->repitchAllVoices();
        state->reset();
        prepared->sfz = std::move(state);
        prepared->kind = EngineKind::sfz;
        return prepared;
    }

    // The sample pool of a SoundFont is about as big as its file.
    if (file.getSize() > LoadGuards::memoryLimit())
    {
        error = LoadGuards::tooLargeText(file);
        return nullptr;
    }

    // Another engine of this process may have this very file loaded, or be reading it now: its sample pool
    // is taken (after waiting for it) instead of being read again.
    auto reservation = SharedSamplePools::reserve(SharedSamplePools::keyFor(file), cancel);
    if (reservation.cancelled)
    {
        error = cancelledText;
        return nullptr;
    }
    SharedSamplePools::Handle pool = reservation.pool;
    tsf_synth* loaded = nullptr;
    bool reused = false;
    if (std::FILE* handle = LoadGuards::openRegularFile(file))
    {
        // The source knows the file's length, so a chunk claiming more bytes than the file holds is refused
        // before anything is allocated for it.
        GuardedFile guarded{handle, cancel, file.getSize(), &file};
        tsf_source source;
        source.data = &guarded;
        source.read = readGuarded;
        source.skip = skipGuarded;
        source.remaining = remainingGuarded;
        loaded = pool != nullptr ? tsf_load_reusing_pool(&source, pool->samples, pool->size, &reused)
                                 : tsf_load(&source);
        std::fclose(handle);
    }
    if (loaded != nullptr && !reused)
    {
        const uint32_t poolSize = loaded->sample_pool_size;
        pool = SharedSamplePools::adopt(reservation, tsf_take_sample_pool(loaded), poolSize);
        if (pool == nullptr)
        {
            tsf_close(loaded); // the samples went with the failed hand-over
            loaded = nullptr;
        }
    }
    if (loaded == nullptr)
    {
        error = cancel != nullptr && cancel->load()
                    ? juce::String(cancelledText)
                    : juce::String("The SoundFont could not be opened. Check that it is a valid .sf2 file.");
        return nullptr;
    }
    prepared->synth = loaded;
    prepared->pool = std::move(pool);
    loaded->output_mode = TSF_STEREO_UNWEAVED;
    loaded->global_gain_db = 0.0f;
    loaded->output_sample_rate = outputRateFor(settings.sampleRate);

    // All slots the polyphony can ever ask for are made now, so the audio thread never allocates voices.
    const int voices = std::max(maxVoices, loaded->voice_count);
    const int capacity = std::max(voices, minimumVoiceCapacity);
    if (!growVoiceSlots(loaded, loaded->voice_count, capacity))
    {
        error = "The synth engine could not allocate voices for this SoundFont.";
        return nullptr;
    }
    loaded->voice_count = voices;
    loaded->max_voice_count = voices;
    prepared->voiceCapacity = capacity;
    prepared->voiceEffects.resize((size_t)maxVoices);
    // Room for every record a later polyphony change can ask for, so it never allocates on the audio thread.
    prepared->voiceEffects.reserve((size_t)capacity);
    prepared->scratch.assign((size_t)(2 * std::max(1, settings.blockSize)), 0.0f);
    prepared->kind = EngineKind::sf2;
    return prepared;
}

void SoundFontEngine::installInstrument(std::unique_ptr<PreparedInstrument> prepared)
{
    jassert(prepared != nullptr && prepared->kind != EngineKind::none);
    Retirement::retire(nullptr); // the freeing thread is running before the lock is taken
    auto old = std::make_unique<PreparedInstrument>();
    {
        const juce::ScopedLock sl(lock);
        resetAllGlideState();
        old->synth = synth;
        old->pool = std::move(sf2Pool);
        old->sfz = std::move(sfz);
        synth = nullptr;
        sf2VoiceCapacity = 0;
        kind = prepared->kind;
        loadNotice = prepared->notice;
        loadedFile = prepared->file;
        presets.swap(prepared->presets);
        polyphony = prepared->polyphony;
        currentBank = presets.empty() ? 0 : presets.front().bank;
        currentProgram = presets.empty() ? 0 : presets.front().program;
        if (kind == EngineKind::sfz)
        {
            sfz = std::move(prepared->sfz);
            // Settings that moved while the samples decoded (a new device rate, a parameter) apply now,
            // as the setters only pass on changes.
            sfz->setSampleRate(sampleRate);
            sfzApplySoundShaping();
            sfzApplyPitchSettings();
            sfzApplyGlideSettings();
        }
        else
        {
            synth = prepared->synth;
            prepared->synth = nullptr;
            sf2Pool = std::move(prepared->pool);
            sf2VoiceCapacity = prepared->voiceCapacity;
            renderedNoteCounter = synth->note_on_counter;
            voiceEffects.swap(prepared->voiceEffects);
            packedEnvelopeReadout.store(0);
            if ((int)prepared->scratch.size() >= 2 * maximumBlockSize)
                scratch.swap(prepared->scratch);
            else
                scratch.assign((size_t)(2 * maximumBlockSize), 0.0f);
            configureLoadedFont();
            initialiseChannels();
        }
    }
    // The pool handle goes now, so the registry forgets a pool nobody plays at once; its memory, the old
    // synthesiser and sampler and the unused parts of the new instrument go to the freeing thread.
    old->pool.reset();
    prepared->pool.reset();
    Retirement::retire(old.release());
    Retirement::retire(prepared.release());
}

void SoundFontEngine::unload()
{
    auto old = std::make_unique<PreparedInstrument>();
    {
        const juce::ScopedLock sl(lock);
        old->synth = synth;
        synth = nullptr;
        old->pool = std::move(sf2Pool);
        sf2VoiceCapacity = 0;
        if (sfz != nullptr)
            sfz->reset();
        old->sfz = std::move(sfz);
        kind = EngineKind::none;
        loadedFile.clear();
        loadNotice.clear();
        presets.clear();
        old->scratch.swap(scratch);
        old->voiceEffects.swap(voiceEffects);
        currentBank = currentProgram = 0;
        packedEnvelopeReadout.store(0);
        resetAllGlideState();
    }
    old->pool.reset();
    Retirement::retire(old.release());
}

void SoundFontEngine::configureLoadedFont()
{
    synth->output_mode = TSF_STEREO_UNWEAVED;
    synth->global_gain_db = 0.0f;
    synth->output_sample_rate = outputRateFor(sampleRate);
    ensureSf2VoiceSlots(std::max(polyphony, synth->voice_count));
    for (int channel = 0; channel < channelCount; ++channel)
        if (tsf_channel_init(synth, channel) != nullptr)
            tsf_channel_set_pitchrange(synth, channel, pitchBendRange);
    applyChannelTuningFromGlide();
}

void SoundFontEngine::initialiseChannels()
{
    midiTuning.fill(0.0f); // the channels start afresh, without what MIDI tuned before
    int presetSlot = -1;
    for (int i = 0; i < synth->preset_count && presetSlot < 0; ++i)
        if (synth->presets[i].preset_number == currentProgram && synth->presets[i].bank == currentBank)
            presetSlot = i;

    for (int channel = 0; channel < channelCount; ++channel)
    {
        auto* record = tsf_channel_init(synth, channel);
        if (record == nullptr)
            continue;
        if (presetSlot >= 0)
        {
            record->preset_slot = (uint16_t)presetSlot;
            record->bank_select = (uint16_t)currentBank;
        }
        if (record->gain_db != 0.0f)
        {
            for (int v = 0; v < synth->voice_count; ++v)
                if (synth->voices[v].preset_index != -1 && synth->voices[v].channel == channel)
                    synth->voices[v].note_gain_db -= record->gain_db;
            record->gain_db = 0.0f;
        }
        tsf_channel_set_pan(synth, channel, 0.5f);
    }
    for (int channel = 0; channel < channelCount; ++channel)
        tsf_channel_set_pitchrange(synth, channel, pitchBendRange);
    applyChannelTuningFromGlide();
}
