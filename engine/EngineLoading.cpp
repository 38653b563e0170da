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

SoundFontEngine::SoundFontEngine() : summary(std::make_shared<const InstrumentSummary>())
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
    delete handOver.exchange(nullptr);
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
    // Without the lock, so a load never holds up a block: the device's rate and block size are all a load
    // needs ahead; the sound settings reach the new instrument when it is handed over.
    LoadSettings settings;
    settings.sampleRate = preparedSampleRate.load();
    settings.blockSize = preparedBlockSize.load();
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
    prepared->bank = prepared->presets.empty() ? 0 : prepared->presets.front().bank;
    prepared->program = prepared->presets.empty() ? 0 : prepared->presets.front().program;
    if (settings.bank >= 0)
        for (const auto& preset : prepared->presets)
            if (preset.bank == settings.bank && preset.program == settings.program)
            {
                prepared->bank = preset.bank;
                prepared->program = preset.program;
            }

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
        // An SFZ instrument has one preset, 0:0.
        prepared->presetFound = settings.bank < 0 || (settings.bank == 0 && settings.program == 0 &&
                                                      !state->regions.empty());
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
    // Every channel record exists before the hand-over, so setting the channels up never allocates.
    if (tsf_channel_init(loaded, channelCount - 1) == nullptr)
    {
        error = "The synth engine could not allocate voices for this SoundFont.";
        return nullptr;
    }
    if (settings.bank >= 0)
    {
        prepared->presetFound = false;
        for (int i = 0; i < loaded->preset_count && !prepared->presetFound; ++i)
            prepared->presetFound =
                loaded->presets[i].bank == settings.bank && loaded->presets[i].preset_number == settings.program;
    }
    prepared->renderedNoteCounter = loaded->note_on_counter;
    prepared->kind = EngineKind::sf2;
    return prepared;
}

void SoundFontEngine::installInstrument(std::unique_ptr<PreparedInstrument> prepared)
{
    jassert(prepared != nullptr && prepared->kind != EngineKind::none);
    postInstrument(std::move(prepared));
    const juce::ScopedLock sl(lock);
    applyPosted();
    dropOutgoing(true);
}

void SoundFontEngine::unload()
{
    postInstrument(nullptr);
    const juce::ScopedLock sl(lock);
    applyPosted();
    dropOutgoing(true);
}

void SoundFontEngine::postInstrument(std::unique_ptr<PreparedInstrument> prepared)
{
    Retirement::retire(nullptr); // the freeing thread runs before the audio thread may hand anything to it
    if (prepared == nullptr)
        prepared = std::make_unique<PreparedInstrument>(); // the hand-over of "no instrument"
    prepared->loadEpoch = prepared->loadEpoch != 0 ? prepared->loadEpoch : loadEpoch.load();
    auto next = std::make_shared<InstrumentSummary>();
    next->kind = prepared->kind;
    if (prepared->kind != EngineKind::none)
    {
        next->file = prepared->file;
        next->notice = prepared->notice;
        next->presets = prepared->presets;
        next->bank = prepared->bank;
        next->program = prepared->program;
    }
    // A preset chosen for the instrument that is being replaced no longer applies.
    requestedPreset.store(0);
    publishSummary(std::move(next));
    if (auto* dropped = handOver.exchange(prepared.release()))
    {
        dropped->pool.reset();
        Retirement::retire(dropped);
    }
}

void SoundFontEngine::applyPosted()
{
    if (auto* posted = handOver.exchange(nullptr))
        handOverTo(std::unique_ptr<PreparedInstrument>(posted));
    if (const uint64_t request = requestedPreset.exchange(0); request != 0)
        selectLoadedPreset((int)((request >> 16) & 0xffff), (int)(request & 0xffff));
}

void SoundFontEngine::swapPlayingWith(PreparedInstrument& other)
{
    std::swap(kind, other.kind);
    std::swap(synth, other.synth);
    std::swap(sf2Pool, other.pool);
    std::swap(sfz, other.sfz);
    voiceEffects.swap(other.voiceEffects);
    std::swap(sf2VoiceCapacity, other.voiceCapacity);
    std::swap(renderedNoteCounter, other.renderedNoteCounter);
}

void SoundFontEngine::handOverTo(std::unique_ptr<PreparedInstrument> prepared)
{
    // An instrument still fading from the hand-over before stops now.
    dropOutgoing();
    const bool wasPlaying = kind != EngineKind::none;
    swapPlayingWith(*prepared);
    // The prepared record now holds the instrument that played; it fades while the new one plays.
    loadedFile.swapWith(prepared->file);
    loadNotice.swapWith(prepared->notice);
    presets.swap(prepared->presets);
    if ((int)prepared->scratch.size() > (int)scratch.size())
        scratch.swap(prepared->scratch);
    currentBank = prepared->bank;
    currentProgram = prepared->program;
    const int newPolyphony = prepared->polyphony;
    const uint32_t epoch = prepared->loadEpoch;
    resetAllGlideState();
    packedEnvelopeReadout.store(0);
    prepared->fadeRemaining = wasPlaying && fadeMix.getNumSamples() > 0 ? fadeLength : 0;
    outgoing = std::move(prepared);

    if (kind == EngineKind::sfz)
    {
        // Settings that moved while the samples decoded (a new device rate, a parameter) apply now.
        sfz->setSampleRate(sampleRate);
        sfzApplySoundShaping();
        sfzApplyPitchSettings();
        sfzApplyGlideSettings();
        if (newPolyphony != polyphony)
            sfzApplyVoiceLimit();
    }
    else if (kind == EngineKind::sf2)
    {
        renderedNoteCounter = synth->note_on_counter;
        configureLoadedFont();
        if ((int)voiceEffects.size() != std::max(1, polyphony))
            resizeVoiceEffects(std::max(1, polyphony));
        initialiseChannels();
    }
    else
    {
        currentBank = currentProgram = 0;
    }
    if (kind != EngineKind::none)
        replayChannelMemory(epoch);
}

void SoundFontEngine::dropOutgoing(bool releasePool)
{
    if (outgoing == nullptr)
        return;
    // Off the audio thread the pool handle goes at once, so the registry forgets a pool nobody plays; its
    // memory is freed on the freeing thread either way.
    if (releasePool)
        outgoing->pool.reset();
    Retirement::retire(outgoing.release());
}

void SoundFontEngine::renderOutgoing(juce::AudioBuffer<float>& buffer, int count)
{
    if (outgoing == nullptr)
        return;
    auto& old = *outgoing;
    if (old.fadeRemaining <= 0 || count <= 0)
    {
        if (old.fadeRemaining <= 0)
            dropOutgoing();
        return;
    }
    const int n = std::min({count, old.fadeRemaining, fadeMix.getNumSamples(), buffer.getNumSamples()});
    fadeMix.clear(0, n);
    swapPlayingWith(old);
    renderingOutgoing = true;
    renderRange(fadeMix, 0, n);
    renderingOutgoing = false;
    swapPlayingWith(old);
    // A straight line from where the fade stands to silence.
    const float step = 1.0f / (float)std::max(1, fadeLength);
    float gain = (float)old.fadeRemaining * step;
    float* left = fadeMix.getWritePointer(0);
    float* right = fadeMix.getWritePointer(1);
    for (int i = 0; i < n; ++i)
    {
        gain -= step;
        left[i] *= gain;
        right[i] *= gain;
    }
    if (buffer.getNumChannels() == 1)
    {
        float* out = buffer.getWritePointer(0);
        for (int i = 0; i < n; ++i)
            out[i] += 0.5f * (left[i] + right[i]);
    }
    else
    {
        buffer.addFrom(0, 0, fadeMix, 0, 0, n);
        buffer.addFrom(1, 0, fadeMix, 1, 0, n);
    }
    old.fadeRemaining -= n;
    if (old.fadeRemaining <= 0)
        dropOutgoing();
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
