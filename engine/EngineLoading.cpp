// Loading and unloading instruments: everything slow happens outside the engine lock; the lock is held only
// to swap the finished instrument in.

#include "engine/SoundFontEngine.h"

#include "core/DebugLog.h"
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

float outputRateFor(double sampleRate)
{
    const double rounded = std::round(sampleRate);
    return rounded < 1.0 ? 44100.0f : (float)rounded;
}

void logStreamingReport(const juce::String& line)
{
    appendDebugLog(line);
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

bool SoundFontEngine::loadSoundFont(const juce::File& file, int maxVoices,
                                    const std::vector<PresetInfo>* knownPresets, juce::String& error)
{
    const ScopedDebugTimer timer("loadSoundFont " + file.getFullPathName());
    if (!file.existsAsFile())
    {
        error = "The selected instrument file does not exist.";
        return false;
    }

    std::vector<PresetInfo> presetList;
    if (knownPresets != nullptr && !knownPresets->empty())
        presetList = *knownPresets;
    else if (!scanSoundFontPresets(file, presetList, error))
        return false;
    // The voice arrays are reserved for at most this many.
    maxVoices = juce::jlimit(1, minimumVoiceCapacity, maxVoices);

    // The settings the new instrument starts with; the next parameter sync corrects anything that moves
    // meanwhile.
    double rate;
    int blockSize;
    float bendRange, glideMs, sweep, transposition;
    GlideMode mode;
    FilterMode shapingType;
    float shapingCutoff, shapingResonance, shapingAmount;
    EnvelopeSettings shapingAmp, shapingFilter;
    {
        const juce::ScopedLock sl(lock);
        rate = sampleRate > 0.0 ? sampleRate : 44100.0;
        blockSize = maximumBlockSize;
        bendRange = juce::jlimit(0.0f, 24.0f, pitchBendRange);
        glideMs = juce::jlimit(0.0f, 2000.0f, glissandoTimeMs);
        sweep = juce::jlimit(-24.0f, 24.0f, sweepOffset);
        transposition = transpose;
        mode = glideMode;
        shapingType = filterType;
        shapingCutoff = cutoffHz;
        shapingResonance = resonance;
        shapingAmount = filterEnvelopeAmount;
        shapingAmp = ampEnvelope;
        shapingFilter = filterEnvelope;
    }

    const int firstBank = presetList.empty() ? 0 : presetList.front().bank;
    const int firstProgram = presetList.empty() ? 0 : presetList.front().program;

    if (file.hasFileExtension(".sfz"))
    {
        auto state = std::make_unique<SfzState>();
        state->setSampleRate(rate);
        state->setVoiceLimit(maxVoices);
        state->pitchBendRange = bendRange;
        state->glideTimeMs = glideMs;
        state->sweepOffset = sweep;
        state->glideMode = mode;
        // The sound shaping too, so the first notes already sound as set rather than waiting for the next
        // sync.
        state->filterType = shapingType;
        state->cutoffHz = shapingCutoff;
        state->resonance = shapingResonance;
        state->filterEnvelopeAmount = shapingAmount;
        state->applyEnvelopeSettings(shapingAmp, shapingFilter);

        ParsedSfzDocument document;
        if (!parseSfzFile(file, document, error))
            return false;

        // One sample per file for this load, its preload reaching as far as any of its regions may start.
        std::unordered_map<std::string, juce::int64> furthestStarts;
        for (const auto& parsed : document.regions)
            if (parsed.generator == SfzGenerator::none)
            {
                auto& furthest = furthestStarts[parsed.sample.getFullPathName().toStdString()];
                furthest = std::max(furthest, SfzSampleStore::furthestStart(parsed));
            }
        std::unordered_map<std::string, std::shared_ptr<const SfzSample>> samples;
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
                auto sample =
                    SfzSampleStore::open(state->formatManager, parsed.sample, furthestStarts[key], error);
                if (sample == nullptr)
                    return false;
                found = samples.emplace(key, std::move(sample)).first;
            }
            regions.push_back(
                std::make_shared<const SfzState::Region>(SfzState::Region::fromParsed(parsed, found->second)));
        }

        state->setRegions(std::move(regions));
        state->setInstrumentControls(document);
        state->file = file;
        juce::String notice;
        if (const int missing = (int)document.missingSamples.size(); missing > 0)
        {
            notice = missing == 1 ? juce::String("1 sample is missing")
                                  : juce::String(missing) + " samples are missing";
            appendDebugLog("SFZ " + file.getFileName() + ": " + notice + ", first " +
                           document.missingSamples.front().getFullPathName());
        }
        state->masterGain = 1.0f; // the engine applies the master gain to the whole mix
        state->setVoiceLimit(maxVoices);
        state->transpose = transposition;
        state->pitchBendRange = bendRange;
        state->glideTimeMs = glideMs;
        state->sweepOffset = sweep;
        state->repitchAllVoices();
        state->reset();

        std::unique_ptr<SfzState> oldSfz;
        tsf_synth* oldSynth = nullptr;
        SharedSamplePools::Handle oldPool;
        {
            const juce::ScopedLock sl(lock);
            resetAllGlideState();
            oldSynth = synth;
            synth = nullptr;
            oldPool = std::move(sf2Pool);
            sf2VoiceCapacity = 0;
            oldSfz = std::move(sfz);
            sfz = std::move(state);
            // Settings that moved while the samples decoded (a new device rate, a parameter) apply now,
            // as the setters only pass on changes.
            sfz->setSampleRate(sampleRate);
            sfzApplySoundShaping();
            sfzApplyPitchSettings();
            sfzApplyGlideSettings();
            kind = EngineKind::sfz;
            loadNotice = notice;
            loadedFile = file.getFullPathName();
            presets.swap(presetList);
            polyphony = maxVoices;
            currentBank = firstBank;
            currentProgram = firstProgram;
        }
        // The old instrument is freed after the audio thread has let go of it.
        if (oldSynth != nullptr)
            tsf_close(oldSynth);
        oldPool.reset();
        oldSfz.reset();
        error.clear();
        return true;
    }

    // Another engine of this process may have this very file loaded: its sample pool is taken as it is
    // instead of being read again.
    const auto poolKey = SharedSamplePools::keyFor(file);
    SharedSamplePools::Handle pool = SharedSamplePools::find(poolKey);
    tsf_synth* loaded = nullptr;
    bool reused = false;
    if (FILE* handle = std::fopen(file.getFullPathName().toRawUTF8(), "rb"))
    {
        // The stdio source knows the file's length, so a chunk claiming more bytes than the file holds is
        // refused before anything is allocated for it.
        const tsf_source source = tsf_stdio_source(handle);
        loaded = pool != nullptr ? tsf_load_reusing_pool(&source, pool->samples, pool->size, &reused)
                                 : tsf_load(&source);
        std::fclose(handle);
    }
    if (loaded != nullptr && !reused)
    {
        const uint32_t poolSize = loaded->sample_pool_size;
        pool = SharedSamplePools::adopt(poolKey, tsf_take_sample_pool(loaded), poolSize);
        if (pool == nullptr)
        {
            tsf_close(loaded); // the samples went with the failed hand-over
            loaded = nullptr;
        }
    }
    if (loaded == nullptr)
    {
        error = "The SoundFont could not be opened. Check that it is a valid .sf2 file.";
        return false;
    }
    loaded->output_mode = TSF_STEREO_UNWEAVED;
    loaded->global_gain_db = 0.0f;
    loaded->output_sample_rate = outputRateFor(rate);

    // All slots the polyphony can ever ask for are made now, so the audio thread never allocates voices.
    const int voices = std::max(maxVoices, loaded->voice_count);
    const int capacity = std::max(voices, minimumVoiceCapacity);
    if (!growVoiceSlots(loaded, loaded->voice_count, capacity))
    {
        tsf_close(loaded);
        error = "The synth engine could not allocate voices for this SoundFont.";
        return false;
    }
    loaded->voice_count = voices;
    loaded->max_voice_count = voices;
    std::vector<Sf2VoiceEffects> effects((size_t)maxVoices);
    // Room for every record a later polyphony change can ask for, so it never allocates on the audio thread.
    effects.reserve((size_t)capacity);
    std::vector<float> newScratch((size_t)(2 * std::max(1, blockSize)), 0.0f);

    std::unique_ptr<SfzState> oldSfz;
    tsf_synth* oldSynth = nullptr;
    SharedSamplePools::Handle oldPool;
    {
        const juce::ScopedLock sl(lock);
        resetAllGlideState();
        oldSynth = synth;
        synth = loaded;
        oldPool = std::move(sf2Pool);
        sf2Pool = std::move(pool);
        sf2VoiceCapacity = capacity;
        renderedNoteCounter = loaded->note_on_counter;
        voiceEffects.swap(effects);
        packedEnvelopeReadout.store(0);
        oldSfz = std::move(sfz);
        kind = EngineKind::sf2;
        loadNotice.clear();
        loadedFile = file.getFullPathName();
        presets.swap(presetList);
        polyphony = maxVoices;
        currentBank = firstBank;
        currentProgram = firstProgram;
        if ((int)newScratch.size() >= 2 * maximumBlockSize)
            scratch.swap(newScratch);
        else
            scratch.assign((size_t)(2 * maximumBlockSize), 0.0f);
        configureLoadedFont();
        initialiseChannels();
    }
    // The old synthesiser first, then its pool (freed here if no other engine plays it).
    if (oldSynth != nullptr)
        tsf_close(oldSynth);
    oldPool.reset();
    oldSfz.reset();
    error.clear();
    return true;
}

void SoundFontEngine::unload()
{
    tsf_synth* oldSynth = nullptr;
    SharedSamplePools::Handle oldPool;
    std::unique_ptr<SfzState> oldSfz;
    {
        const juce::ScopedLock sl(lock);
        oldSynth = synth;
        synth = nullptr;
        oldPool = std::move(sf2Pool);
        sf2VoiceCapacity = 0;
        if (sfz != nullptr)
            sfz->reset();
        oldSfz = std::move(sfz);
        kind = EngineKind::none;
        loadedFile.clear();
        loadNotice.clear();
        presets.clear();
        scratch.clear();
        voiceEffects.clear();
        currentBank = currentProgram = 0;
        packedEnvelopeReadout.store(0);
        resetAllGlideState();
    }
    if (oldSynth != nullptr)
        tsf_close(oldSynth);
    oldPool.reset();
    oldSfz.reset();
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
