// A SoundFont bank behind the engine's instrument seam: reading it, its channels, and its voices mixed through
// the user's filter and envelopes, or straight into the output when the user's settings are neutral.

#include "sf2/Sf2Instrument.h"

#include "core/DebugLog.h"
#include "engine/LoadGuards.h"
#include "engine/MappedFile.h"
#include "sf2/tsf.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace
{
// Per-voice work runs in chunks of this many samples so the envelope levels fit on the stack.
constexpr int chunkLength = 64;

// Advances the envelope by n samples, writing each sample's level. The display fields end exactly as n calls
// of VisualEnvelope::step would leave them; they are only worked out once, after the last sample.
void advanceEnvelope(VisualEnvelope& env, float* __restrict levels, int n)
{
    // Idle, or holding its sustain level: n more samples change nothing, so they are not stepped one by one.
    if (!env.adsr.isActive() ||
        (!env.releasing && env.stage == EnvelopeStage::sustain && env.level == env.sustain))
    {
        const float level = env.adsr.isActive() ? env.level : 0.0f;
        std::fill(levels, levels + n, level);
        env.level = level;
        if (!env.adsr.isActive())
            env.stage = EnvelopeStage::idle;
        return;
    }
    float previous = env.level;
    float level = previous;
    for (int j = 0; j < n; ++j)
    {
        previous = level;
        level = env.adsr.getNextSample();
        levels[j] = level;
    }
    env.level = level;
    if (!env.adsr.isActive())
    {
        env.level = 0.0f;
        env.stage = EnvelopeStage::idle;
    }
    else if (env.releasing)
    {
        env.stage = EnvelopeStage::release;
        env.progress = env.releaseStartLevel > 0.0f ? 1.0f - level / env.releaseStartLevel : 1.0f;
    }
    else if (level > previous)
    {
        env.stage = EnvelopeStage::attack;
        env.progress = level;
    }
    else if (level < previous)
    {
        env.stage = EnvelopeStage::decay;
        env.progress = (1.0f - level) / std::max(1.0f - env.sustain, 0.00001f);
    }
    else
    {
        env.stage = EnvelopeStage::sustain;
        env.progress = 0.5f;
    }
}

// One filter output with fixed coefficients and no crossfade: the common case, without the mixing weights.
// The trapezoidal update is rearranged so each sample's integrator input u follows from the previous u by one
// multiply-add (u' = e + d * u, with e made of the older states), instead of a chain of six dependent
// operations; the states themselves are updated exactly as in the general path.
template <int output>
void filterSteady(VoiceFilter& f, const float* inLeft, const float* inRight, float* left, float* right,
                  const float* gains, int n, float g, float k, float a)
{
    const float ga = g * a;
    const float d = 2.0f * a - 2.0f * g * ga;
    const float g2 = 2.0f * g;
    auto select = [k](float x, float u, float v)
    {
        if constexpr (output == VoiceFilter::lowPassOut)
            return v;
        else if constexpr (output == VoiceFilter::highPassOut)
            return x - k * u - v;
        else if constexpr (output == VoiceFilter::bandPassOut)
            return k * u;
        else
            return x - k * u;
    };
    float l1 = f.ic1[0], l2 = f.ic2[0], r1 = f.ic1[1], r2 = f.ic2[1];
    float ul = (inLeft[0] - l2) * ga + l1 * a;
    float ur = (inRight[0] - r2) * ga + r1 * a;
    for (int j = 0; j < n; ++j)
    {
        const float xl = inLeft[j];
        const float xr = inRight[j];
        left[j] += select(xl, ul, g * ul + l2) * gains[j];
        right[j] += select(xr, ur, g * ur + r2) * gains[j];
        float nextUl = 0.0f, nextUr = 0.0f;
        if (j + 1 < n)
        {
            nextUl = (inLeft[j + 1] * ga - l1 * a - l2 * ga) + d * ul;
            nextUr = (inRight[j + 1] * ga - r1 * a - r2 * ga) + d * ur;
        }
        l1 = 2.0f * ul - l1;
        l2 = l2 + g2 * ul;
        r1 = 2.0f * ur - r1;
        r2 = r2 + g2 * ur;
        ul = nextUl;
        ur = nextUr;
    }
    f.ic1[0] = l1;
    f.ic2[0] = l2;
    f.ic1[1] = r1;
    f.ic2[1] = r2;
}

// Holds the SoundFont's amplitude envelope at full level so the user's envelope alone shapes the voice, and
// keeps a looping region looping through the release.
void parkSoundFontEnvelope(tsf_voice_slot& voice)
{
    auto& env = voice.amp_env;
    if (env.segment < TSF_SEGMENT_RELEASE)
        env.segment = TSF_SEGMENT_SUSTAIN;
    env.exponential = false;
    env.level = 1.0f;
    env.slope = 0.0f;
    env.samples_until_next = INT_MAX;
    if (voice.region != nullptr && voice.region->loop_mode != 0)
    {
        voice.loop_start = voice.region->loop_start;
        voice.loop_end = voice.region->loop_end;
    }
}

// A voice whose SoundFont release has faded below -100 dB full scale can no longer be heard; ending it there
// spares rendering the rest of a long exponential tail.
constexpr float inaudibleGain = 1.0e-5f;

void endInaudibleReleaseTail(tsf_voice_slot& voice)
{
    if (voice.preset_index == -1 || voice.amp_env.segment != TSF_SEGMENT_RELEASE)
        return;
    if (voice.note_gain_db <= -100.0f ||
        voice.amp_env.level * std::pow(10.0f, voice.note_gain_db * 0.05f) < inaudibleGain)
        voice.preset_index = -1;
}

EnvelopeReadout instrumentReadout(const tsf_voice_slot& voice)
{
    return {(int)EnvelopeStage::instrument, voice.amp_env.level, 0.5f};
}

float outputRateFor(double sampleRate)
{
    const double rounded = std::round(sampleRate);
    return rounded < 1.0 ? 44100.0f : (float)rounded;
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

// The first frames of every sample a region plays are asked for ahead, the way an SFZ sample's preload is
// read: a note's attack then comes from the page cache, even on a cold disk. The rest follows as it plays.
void prefetchSampleStarts(const tsf_synth* synth, const MappedFile::Mapping& mapping)
{
    constexpr uint32_t aheadFrames = 8192;
    std::vector<uint32_t> starts;
    for (int p = 0; p < synth->preset_count; ++p)
        for (int r = 0; r < synth->presets[p].region_count; ++r)
            starts.push_back(synth->presets[p].regions[r].sample_start);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (size_t i = 0; i < starts.size();)
    {
        // Starts closer together than the stretch asked for are one request.
        uint32_t end = starts[i] + aheadFrames;
        size_t j = i + 1;
        for (; j < starts.size() && starts[j] <= end; ++j)
            end = starts[j] + aheadFrames;
        if (starts[i] < synth->sample_pool_size)
            MappedFile::prefetch(mapping, (const uint8_t*)(synth->sample_pool + starts[i]),
                                 (uint64_t)(std::min(end, synth->sample_pool_size) - starts[i]) * sizeof(int16_t));
        i = j;
    }
}

// The size of the file as opened (it may have changed since its name was looked at).
juce::int64 openedSize(std::FILE* handle, const juce::File& file)
{
    struct stat info;
    return ::fstat(fileno(handle), &info) == 0 ? (juce::int64)info.st_size : file.getSize();
}

uint64_t remainingGuarded(void* data)
{
    auto* guarded = static_cast<GuardedFile*>(data);
    const long here = std::ftell(guarded->file);
    return here < 0 || here > guarded->size ? 0 : (uint64_t)(guarded->size - here);
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Reading

std::unique_ptr<Sf2Instrument> Sf2Instrument::open(const juce::File& file, const InstrumentSetup& setup,
                                                   const std::atomic<bool>* cancel, juce::String& error)
{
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
    MappedFile::Mapping mapping;
    bool mapped = false;
    if (std::FILE* handle = LoadGuards::openRegularFile(file))
    {
        // The source knows the file's length, so a chunk claiming more bytes than the file holds is refused
        // before anything is allocated for it.
        GuardedFile guarded{handle, cancel, openedSize(handle, file), &file};
        tsf_source source;
        source.data = &guarded;
        source.read = readGuarded;
        source.skip = skipGuarded;
        source.remaining = remainingGuarded;
        if (pool != nullptr)
        {
            loaded = tsf_load_reusing_pool(&source, pool->samples, pool->size, &reused);
        }
        else
        {
            // The 16-bit samples are played from the file's pages where they lie: the load reads only the
            // headers, and memory follows what is played. Compressed banks decode into a pool of their own.
            mapping = MappedFile::map(fileno(handle), (uint64_t)guarded.size);
            loaded = mapping ? tsf_load_mapped(&source, mapping.bytes, mapping.size, &mapped) : tsf_load(&source);
        }
        std::fclose(handle);
    }
    if (!mapped)
        MappedFile::unmap(mapping);
    if (loaded != nullptr && mapped)
    {
        prefetchSampleStarts(loaded, mapping);
        pool = SharedSamplePools::adoptMapped(reservation, mapping, loaded->sample_pool, loaded->sample_pool_size);
        if (pool == nullptr)
        {
            tsf_close(loaded); // the map went with the failed hand-over
            loaded = nullptr;
        }
    }
    else if (loaded != nullptr && !reused)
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
    std::unique_ptr<Sf2Instrument> instrument(new Sf2Instrument());
    instrument->synthesiser = loaded;
    instrument->pool = std::move(pool);
    instrument->sampleRate = setup.sampleRate;
    loaded->output_mode = TSF_STEREO_UNWEAVED;
    loaded->global_gain_db = 0.0f;
    loaded->output_sample_rate = outputRateFor(setup.sampleRate);

    // All slots the polyphony can ever ask for are made now, so the audio thread never allocates voices.
    const int maxVoices = juce::jlimit(1, instrumentVoiceCapacity, setup.voices);
    const int voices = std::max(maxVoices, loaded->voice_count);
    const int capacity = std::max(voices, instrumentVoiceCapacity);
    if (!growVoiceSlots(loaded, loaded->voice_count, capacity))
    {
        error = "The synth engine could not allocate voices for this SoundFont.";
        return nullptr;
    }
    loaded->voice_count = voices;
    loaded->max_voice_count = voices;
    instrument->voiceCapacity = capacity;
    instrument->polyphony = maxVoices;
    instrument->records.resize((size_t)maxVoices);
    // Room for every record a later polyphony change can ask for, so it never allocates on the audio thread.
    instrument->records.reserve((size_t)capacity);
    instrument->scratch.assign((size_t)(2 * std::max(1, setup.blockSize)), 0.0f);
    instrument->voiceScratch.assign((size_t)(2 * std::max(1, setup.blockSize)), 0.0f);
    instrument->routedScratch.assign((size_t)(2 * auxOutputCount * std::max(1, setup.blockSize)), 0.0f);
    instrument->voiceOutputs.assign((size_t)capacity, 0);
    // Every channel record exists before the hand-over, so setting the channels up never allocates.
    if (tsf_channel_init(loaded, instrumentChannels - 1) == nullptr)
    {
        error = "The synth engine could not allocate voices for this SoundFont.";
        return nullptr;
    }
    instrument->renderedNoteCounter = loaded->note_on_counter;
    return instrument;
}

Sf2Instrument::~Sf2Instrument()
{
    // The synthesiser first, then its pool (given back by the freeing thread if no other engine plays it).
    if (synthesiser != nullptr)
        tsf_close(synthesiser);
    pool.reset();
}

bool Sf2Instrument::hasPreset(int bank, int program) const
{
    for (int i = 0; i < synthesiser->preset_count; ++i)
        if (synthesiser->presets[i].bank == bank && synthesiser->presets[i].preset_number == program)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Voices and channels

bool Sf2Instrument::growVoiceSlots(tsf_synth* target, int currentCapacity, int newCapacity)
{
    auto* grown =
        static_cast<tsf_voice_slot*>(std::realloc(target->voices, sizeof(tsf_voice_slot) * (size_t)newCapacity));
    if (grown == nullptr)
        return false;
    for (int i = std::max(0, currentCapacity); i < newCapacity; ++i)
    {
        std::memset(&grown[i], 0, sizeof(tsf_voice_slot));
        grown[i].preset_index = -1;
    }
    target->voices = grown;
    return true;
}

bool Sf2Instrument::ensureVoiceSlots(int count)
{
    count = std::max(1, count);
    const int capacity = std::max({count, instrumentVoiceCapacity, synthesiser->voice_count});
    if (capacity > voiceCapacity)
    {
        if (!growVoiceSlots(synthesiser, voiceCapacity, capacity))
            return false;
        voiceCapacity = capacity;
        voiceOutputs.resize((size_t)capacity, 0);
    }
    // Slots between the old and the new count may hold voices that were cut off by a smaller count.
    for (int i = synthesiser->voice_count; i < count; ++i)
        synthesiser->voices[i].preset_index = -1;
    synthesiser->voice_count = count;
    synthesiser->max_voice_count = count;
    return true;
}

void Sf2Instrument::resizeVoiceEffects(int count)
{
    if ((int)records.size() > count)
        records.erase(records.begin() + count, records.end());
    while ((int)records.size() < count)
        records.emplace_back();
}

void Sf2Instrument::setVoiceLimit(int voices)
{
    voices = juce::jlimit(1, instrumentVoiceCapacity, voices);
    polyphony = voices;
    ensureVoiceSlots(voices);
    resizeVoiceEffects(voices);
}

void Sf2Instrument::configure(double rate)
{
    sampleRate = rate;
    synthesiser->output_mode = TSF_STEREO_UNWEAVED;
    synthesiser->global_gain_db = 0.0f;
    synthesiser->output_sample_rate = outputRateFor(rate);
    ensureVoiceSlots(std::max(polyphony, synthesiser->voice_count));
    for (int channel = 0; channel < instrumentChannels; ++channel)
        if (tsf_channel_init(synthesiser, channel) != nullptr)
            tsf_channel_set_pitchrange(synthesiser, channel, pitchBendRange);
    applyAllTuning();
}

void Sf2Instrument::prepare(double rate, int maximumBlockSize, const SoundSettings& settings)
{
    transpose = settings.transpose;
    pitchBendRange = settings.pitchBendRange;
    scratch.assign((size_t)(2 * std::max(1, maximumBlockSize)), 0.0f);
    voiceScratch.assign((size_t)(2 * std::max(1, maximumBlockSize)), 0.0f);
    routedScratch.assign((size_t)(2 * auxOutputCount * std::max(1, maximumBlockSize)), 0.0f);
    resizeVoiceEffects(polyphony);
    configure(rate);
}

void Sf2Instrument::start(double rate, int bank, int program, int voices, const SoundSettings& settings)
{
    transpose = settings.transpose;
    pitchBendRange = settings.pitchBendRange;
    renderedNoteCounter = synthesiser->note_on_counter;
    polyphony = juce::jlimit(1, instrumentVoiceCapacity, voices);
    configure(rate);
    if ((int)records.size() != polyphony)
        resizeVoiceEffects(polyphony);
    initialiseChannels(bank, program);
}

void Sf2Instrument::reset(int bank, int program)
{
    tsf_reset(synthesiser);
    initialiseChannels(bank, program);
}

void Sf2Instrument::initialiseChannels(int bank, int program)
{
    // The channels start afresh, without what MIDI tuned before.
    midiTuning.fill(0.0f);
    glideOffsets.fill(0.0f);
    int presetSlot = -1;
    for (int i = 0; i < synthesiser->preset_count && presetSlot < 0; ++i)
        if (synthesiser->presets[i].preset_number == program && synthesiser->presets[i].bank == bank)
            presetSlot = i;

    for (int channel = 0; channel < instrumentChannels; ++channel)
    {
        auto* record = tsf_channel_init(synthesiser, channel);
        if (record == nullptr)
            continue;
        if (presetSlot >= 0)
        {
            record->preset_slot = (uint16_t)presetSlot;
            record->bank_select = (uint16_t)bank;
        }
        if (record->gain_db != 0.0f)
        {
            for (int v = 0; v < synthesiser->voice_count; ++v)
                if (synthesiser->voices[v].preset_index != -1 && synthesiser->voices[v].channel == channel)
                    synthesiser->voices[v].note_gain_db -= record->gain_db;
            record->gain_db = 0.0f;
        }
        tsf_channel_set_pan(synthesiser, channel, 0.5f);
    }
    for (int channel = 0; channel < instrumentChannels; ++channel)
        tsf_channel_set_pitchrange(synthesiser, channel, pitchBendRange);
    applyAllTuning();
}

void Sf2Instrument::applyTuning(int channel)
{
    tsf_channel_set_tuning(synthesiser, channel,
                           glideOffsets[(size_t)channel] + transpose + midiTuning[(size_t)channel]);
}

void Sf2Instrument::applyAllTuning()
{
    for (int channel = 0; channel < instrumentChannels; ++channel)
        applyTuning(channel);
}

// Pitch settings reach the channels only when they change (and at load and reset), so what MIDI sets on a
// channel (RPN 0, 1 and 2) holds between changes of the parameter.
void Sf2Instrument::pitchSettingsChanged(const SoundSettings& settings)
{
    if (settings.transpose != transpose)
    {
        transpose = settings.transpose;
        applyAllTuning();
    }
    if (settings.pitchBendRange != pitchBendRange)
    {
        pitchBendRange = settings.pitchBendRange;
        if (synthesiser->channels != nullptr)
            for (int channel = 0; channel < instrumentChannels && channel < synthesiser->channels->channel_count;
                 ++channel)
                if (synthesiser->channels->records[channel].pitch_range != pitchBendRange)
                    tsf_channel_set_pitchrange(synthesiser, channel, pitchBendRange);
    }
}

void Sf2Instrument::setGlideOffset(int channel, float semitones)
{
    glideOffsets[(size_t)channel] = semitones;
    applyTuning(channel);
}

void Sf2Instrument::startNote(int channel, int note, int velocity)
{
    const int play = synthesiser->note_on_counter;
    tsf_channel_note_on(synthesiser, channel, note, velocity);
    // A bank has no outputs of its own: only the channel chooses one.
    if (routing != OutputRouting::perChannel || synthesiser->note_on_counter == play)
        return;
    const int output = channel + 1 <= auxOutputCount ? channel + 1 : 0;
    const int slots = std::min(synthesiser->voice_count, (int)voiceOutputs.size());
    for (int i = 0; i < slots; ++i)
        if (synthesiser->voices[i].play_index == play && synthesiser->voices[i].preset_index != -1)
            voiceOutputs[(size_t)i] = (uint8_t)output;
}

void Sf2Instrument::setOutputRouting(OutputRouting next)
{
    routing = next;
    // Only the channel routing gives a bank's voices an output; voices started under it and still sounding
    // play on the main from now on, as every voice started meanwhile does.
    if (next == OutputRouting::perChannel)
        return;
    std::fill(voiceOutputs.begin(), voiceOutputs.end(), (uint8_t)0);
}

void Sf2Instrument::releaseNote(int channel, int note)
{
    tsf_channel_note_off(synthesiser, channel, note);
}

bool Sf2Instrument::channelSounding(int channel) const
{
    for (int i = 0; i < synthesiser->voice_count; ++i)
        if (synthesiser->voices[i].preset_index != -1 && synthesiser->voices[i].channel == channel)
            return true;
    return false;
}

void Sf2Instrument::handleChannelMessage(const juce::MidiMessage& message)
{
    tsf_synth* const synth = synthesiser;
    const int channel = message.getChannel() - 1;
    if (message.isPitchWheel())
    {
        tsf_channel_pitch_wheel(synth, channel, message.getPitchWheelValue());
    }
    else if (message.isChannelPressure())
    {
        tsf_channel_pressure(synth, channel, message.getChannelPressureValue());
    }
    else if (message.isAftertouch())
    {
        tsf_channel_key_pressure(synth, channel, message.getNoteNumber(), message.getAfterTouchValue());
    }
    else if (message.isProgramChange())
    {
        tsf_channel_program_change(synth, channel, message.getProgramChangeNumber());
    }
    else if (message.isController())
    {
        const int controller = message.getControllerNumber();
        auto* record = (controller == 6 || controller == 38) ? tsf_channel_init(synth, channel) : nullptr;
        if (record != nullptr && (record->rpn_select == 1 || record->rpn_select == 2))
        {
            // Fine and coarse tuning work on the MIDI share of the channel's tuning; the glide offset and
            // Transpose are added back on top.
            record->tuning = midiTuning[(size_t)channel];
            tsf_channel_control_change(synth, channel, controller, message.getControllerValue());
            midiTuning[(size_t)channel] = record->tuning;
            applyTuning(channel);
            return;
        }
        tsf_channel_control_change(synth, channel, controller, message.getControllerValue());
        if (controller == 121)
        {
            tsf_channel_set_sustain(synth, channel, false);
            tsf_channel_pitch_wheel(synth, channel, 8192);
        }
        else if (controller == 120)
        {
            // All sound off means silence within this event, not after a short release.
            for (int i = 0; i < synth->voice_count; ++i)
                if (synth->voices[i].preset_index != -1 && synth->voices[i].channel == channel)
                    synth->voices[i].preset_index = -1;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Sound

void Sf2Instrument::render(juce::AudioBuffer<float>& buffer, int start, int count, const RenderContext& context)
{
    // A host block longer than announced is rendered in several pieces rather than growing the scratch
    // buffer.
    const int pieceLimit = std::max(1, (int)(scratch.size() / 2));
    for (int done = 0; done < count;)
    {
        const int piece = std::min(count - done, pieceLimit);
        renderPiece(buffer, start + done, piece, context);
        done += piece;
    }
}

bool Sf2Instrument::anyVoiceSounding() const
{
    for (int i = 0; i < synthesiser->voice_count; ++i)
        if (synthesiser->voices[i].preset_index != -1)
            return true;
    return false;
}

int Sf2Instrument::countActiveVoices() const
{
    int count = 0;
    for (int i = 0; i < synthesiser->voice_count; ++i)
        count += synthesiser->voices[i].preset_index != -1 ? 1 : 0;
    return count;
}

bool Sf2Instrument::anyVoiceEffectsPending() const
{
    const int count = std::min((int)records.size(), synthesiser->voice_count);
    for (int i = 0; i < count; ++i)
    {
        const auto& effects = records[(size_t)i];
        if (!effects.initialised)
            continue;
        if (!effects.envelopeOverride && effects.voiceFilter.crossfadeRemaining == 0 &&
            effects.voiceFilter.currentMode == FilterMode::off)
            continue;
        const auto& voice = synthesiser->voices[i];
        if (voice.preset_index != -1 && voice.play_index == effects.boundPlayIndex)
            return true;
    }
    return false;
}

void Sf2Instrument::renderPiece(juce::AudioBuffer<float>& buffer, int start, int count, const RenderContext& context)
{
    tsf_synth* const synth = synthesiser;
    const SoundSettings& settings = context.settings;
    const double sampleRate = context.sampleRate;
    const float cutoffHz = settings.cutoffHz;
    const float resonance = settings.resonance;
    const float filterEnvelopeAmount = settings.filterEnvelopeAmount;
    float* outLeft = buffer.getWritePointer(0, start);
    float* outRight = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1, start) : nullptr;
    float* scratchLeft = scratch.data();
    float* scratchRight = scratch.data() + count;

    const bool ampNeutral = settings.ampEnvelope.isNeutral();
    const FilterMode mode = effectiveFilterMode(settings.filterType, cutoffHz, filterEnvelopeAmount);

    // Voices that send to the shared effects render on their own into this, then into the mix and the sends.
    // An outgoing instrument renders without them: its fading voices stay dry.
    const SendBuses* sends = (int)voiceScratch.size() >= 2 * count ? context.beginSends(count) : nullptr;
    float* ownLeft = voiceScratch.data();
    float* ownRight = ownLeft + count;

    // Routed voices mix per output (the main's mix is the scratch); an output's mix is cleared when its first
    // voice comes, and only mixes that got a voice reach their outputs.
    const OutputTable* const outputs = context.outputs;
    uint32_t outputsUsed = 0;
    auto outputOf = [&](int slot) { return outputs != nullptr ? (int)voiceOutputs[(size_t)slot] : 0; };
    auto mixOf = [&](int output)
    {
        if (output == 0)
            return scratchLeft;
        float* mix = routedScratch.data() + (size_t)(output - 1) * (size_t)(2 * count);
        if ((outputsUsed & (1u << output)) == 0)
        {
            std::memset(mix, 0, sizeof(float) * (size_t)(2 * count));
            outputsUsed |= 1u << output;
        }
        return mix;
    };

    if (ampNeutral && mode == FilterMode::off && !anyVoiceEffectsPending())
    {
        std::memset(scratchLeft, 0, sizeof(float) * (size_t)(2 * count));
        // Voices that send the same amounts to the same output render into one scratch and reach the buses
        // together: one mix into the mix and the buses per pair of amounts (a channel's, mostly), not per voice.
        constexpr int maxSendGroups = 16;
        float groupReverb[maxSendGroups], groupChorus[maxSendGroups];
        int groupOutput[maxSendGroups];
        int groups = 0;
        auto groupOf = [&](const tsf_voice_slot& voice, int output)
        {
            for (int g = 0; g < groups; ++g)
                if (voice.reverb_send == groupReverb[g] && voice.chorus_send == groupChorus[g] &&
                    output == groupOutput[g])
                    return g;
            return -1;
        };
        for (int i = 0; i < synth->voice_count; ++i)
        {
            tsf_voice_slot& voice = synth->voices[i];
            if (voice.preset_index == -1)
                continue;
            const int output = outputOf(i);
            if (sends == nullptr || !sends->wants(voice.reverb_send, voice.chorus_send))
                tsf_voice_render(synth, &voice, mixOf(output), count);
            else if (groupOf(voice, output) >= 0)
                continue;
            else if (groups < maxSendGroups)
            {
                groupReverb[groups] = voice.reverb_send;
                groupChorus[groups] = voice.chorus_send;
                groupOutput[groups++] = output;
                continue;
            }
            else
            {
                // More distinct amounts than groups: this voice mixes on its own.
                std::memset(ownLeft, 0, sizeof(float) * (size_t)(2 * count));
                tsf_voice_render(synth, &voice, ownLeft, count);
                float* mix = mixOf(output);
                sends->mixVoice(ownLeft, ownRight, mix, mix + count, 0, count, voice.reverb_send, voice.chorus_send);
            }
            endInaudibleReleaseTail(voice);
        }
        for (int g = 0; g < groups; ++g)
        {
            std::memset(ownLeft, 0, sizeof(float) * (size_t)(2 * count));
            for (int i = 0; i < synth->voice_count; ++i)
            {
                tsf_voice_slot& voice = synth->voices[i];
                if (voice.preset_index == -1 || voice.reverb_send != groupReverb[g] ||
                    voice.chorus_send != groupChorus[g] || outputOf(i) != groupOutput[g])
                    continue;
                tsf_voice_render(synth, &voice, ownLeft, count);
                endInaudibleReleaseTail(voice);
            }
            float* mix = mixOf(groupOutput[g]);
            sends->mixVoice(ownLeft, ownRight, mix, mix + count, 0, count, groupReverb[g], groupChorus[g]);
        }
        juce::FloatVectorOperations::add(outLeft, scratchLeft, count);
        if (outRight != nullptr)
            juce::FloatVectorOperations::add(outRight, scratchRight, count);
        if (outputs != nullptr)
            outputs->touched |= outputsUsed;
        for (int output = 1; outputsUsed != 0 && output <= auxOutputCount; ++output)
            if ((outputsUsed & (1u << output)) != 0)
            {
                const float* mix = routedScratch.data() + (size_t)(output - 1) * (size_t)(2 * count);
                juce::FloatVectorOperations::add(outputs->left[(size_t)output] + start, mix, count);
                juce::FloatVectorOperations::add(outputs->right[(size_t)output] + start, mix + count, count);
            }
        if (sends != nullptr)
            context.finishSends(outLeft, outRight, count);
        renderedNoteCounter = synth->note_on_counter;
        return;
    }

    if ((int)records.size() < synth->voice_count)
        resizeVoiceEffects(synth->voice_count);

    const float staticG = filterCoefficientFor(cutoffHz, sampleRate);
    const float k = 1.0f / resonance;
    const bool cutoffFollowsEnvelope = mode != FilterMode::off && filterEnvelopeAmount != 0.0f;
    const int crossfadeLength = std::max(1, (int)(0.005 * sampleRate));
    static const std::array<float, chunkLength> unityGains = []
    {
        std::array<float, chunkLength> ones{};
        ones.fill(1.0f);
        return ones;
    }();
    const float* unity = unityGains.data();

    for (int i = 0; i < synth->voice_count; ++i)
    {
        auto& voice = synth->voices[i];
        if (voice.preset_index == -1)
            continue;
        auto& effects = records[(size_t)i];

        if (effects.initialised && effects.boundPlayIndex == voice.play_index)
        {
            if (effects.settingsVersion != settings.envelopeVersion)
                applyEnvelopeSettings(effects, settings);
            if (mode != effects.voiceFilter.currentMode)
                effects.voiceFilter.startCrossfade(mode, crossfadeLength);
        }
        else
        {
            // A voice that was already sounding on the fast path fades into the filter like any other voice
            // when the filter is switched on, instead of jumping into it.
            const bool alreadySounding = tsf_played_before(voice.play_index, renderedNoteCounter);
            bindVoiceEffects(effects, voice.play_index, alreadySounding ? FilterMode::off : mode, settings);
            // A note already sounding keeps its instrument's envelope: taking the user's envelope over now
            // would restart it from silence, a dropout on every held note when an amp control is touched.
            effects.overrideAllowed = !alreadySounding;
            if (alreadySounding && mode != FilterMode::off)
                effects.voiceFilter.startCrossfade(mode, crossfadeLength);
        }

        if (!ampNeutral && effects.overrideAllowed)
            effects.envelopeOverride = true;
        const bool override = effects.envelopeOverride;
        // A voice being stopped quickly (exclusive class, reset, preset change) keeps its 10 ms fade: parking
        // would hand it to the user's release and let it ring on.
        if (override && !voice.ended_quickly)
            parkSoundFontEnvelope(voice);

        if (!effects.releaseStarted && voice.amp_env.segment >= TSF_SEGMENT_RELEASE)
        {
            effects.amp.startRelease();
            effects.filter.startRelease();
            effects.releaseStarted = true;
        }

        std::memset(scratchLeft, 0, sizeof(float) * (size_t)(2 * count));
        const float toReverb = voice.reverb_send, toChorus = voice.chorus_send;
        tsf_voice_render(synth, &voice, scratchLeft, count);
        // A voice that feeds the shared effects is shaped into its own buffer first.
        const bool sending = sends != nullptr && sends->wants(toReverb, toChorus);
        const int output = outputOf(i);
        if (output != 0)
            outputs->touched |= 1u << output;
        float* const destLeft = output == 0 ? outLeft : outputs->left[(size_t)output] + start;
        float* const destRight = output == 0 ? outRight : outputs->right[(size_t)output] + start;
        float* const voiceLeft = sending ? ownLeft : destLeft;
        float* const voiceRight = sending ? ownRight : destRight;
        if (sending)
            std::memset(ownLeft, 0, sizeof(float) * (size_t)(2 * count));

        auto& f = effects.voiceFilter;
        float g = staticG;
        float a = 1.0f / ((k + g) * g + 1.0f);
        float lastFilterLevel = -1.0f;

        float ampLevels[chunkLength];
        float filterLevels[chunkLength];
        for (int chunkStart = 0; chunkStart < count; chunkStart += chunkLength)
        {
            const int n = std::min(chunkLength, count - chunkStart);
            advanceEnvelope(effects.amp, ampLevels, n);
            advanceEnvelope(effects.filter, filterLevels, n);
            const float* inLeft = scratchLeft + chunkStart;
            const float* inRight = scratchRight + chunkStart;
            float* left = voiceLeft + chunkStart;
            float* right = voiceRight != nullptr ? voiceRight + chunkStart : nullptr;

            if (f.isBypassed())
            {
                // Nothing to filter: only the gain, if the user's envelope shapes this voice.
                if (override)
                {
                    for (int j = 0; j < n; ++j)
                        left[j] += inLeft[j] * ampLevels[j];
                    if (right != nullptr)
                        for (int j = 0; j < n; ++j)
                            right[j] += inRight[j] * ampLevels[j];
                }
                else
                {
                    juce::FloatVectorOperations::add(left, inLeft, n);
                    if (right != nullptr)
                        juce::FloatVectorOperations::add(right, inRight, n);
                }
                continue;
            }

            bool steadyCutoff = !cutoffFollowsEnvelope;
            if (cutoffFollowsEnvelope && filterLevels[0] == filterLevels[n - 1] &&
                std::all_of(filterLevels, filterLevels + n, [&](float l) { return l == filterLevels[0]; }))
            {
                steadyCutoff = true;
                if (filterLevels[0] != lastFilterLevel)
                {
                    lastFilterLevel = filterLevels[0];
                    g = filterCoefficientFor(
                        cutoffHz * std::exp2((double)lastFilterLevel * filterEnvelopeAmount), sampleRate);
                    a = 1.0f / ((k + g) * g + 1.0f);
                }
            }
            if (steadyCutoff && f.crossfadeRemaining == 0)
            {
                const float* gains = override ? ampLevels : unity;
                // The engine renders a mono output through a stereo buffer, so both sides exist here.
                float* r = right;
                jassert(r != nullptr);
                switch (VoiceFilter::outputFor(f.currentMode))
                {
                case VoiceFilter::lowPassOut:
                    filterSteady<VoiceFilter::lowPassOut>(f, inLeft, inRight, left, r, gains, n, g, k, a);
                    break;
                case VoiceFilter::highPassOut:
                    filterSteady<VoiceFilter::highPassOut>(f, inLeft, inRight, left, r, gains, n, g, k, a);
                    break;
                case VoiceFilter::bandPassOut:
                    filterSteady<VoiceFilter::bandPassOut>(f, inLeft, inRight, left, r, gains, n, g, k, a);
                    break;
                default:
                    filterSteady<VoiceFilter::notchOut>(f, inLeft, inRight, left, r, gains, n, g, k, a);
                    break;
                }
                continue;
            }

            for (int j = 0; j < n; ++j)
            {
                const float gain = override ? ampLevels[j] : 1.0f;
                if (cutoffFollowsEnvelope && filterLevels[j] != lastFilterLevel)
                {
                    lastFilterLevel = filterLevels[j];
                    g = filterCoefficientFor(
                        cutoffHz * std::exp2((double)lastFilterLevel * filterEnvelopeAmount), sampleRate);
                    a = 1.0f / ((k + g) * g + 1.0f);
                }
                if (f.crossfadeRemaining > 0)
                    f.stepCrossfade();
                const float* w = f.weights;
                for (int c = 0; c < (right != nullptr ? 2 : 1); ++c)
                {
                    const float x = c == 0 ? inLeft[j] : inRight[j];
                    float& ic1 = f.ic1[c];
                    float& ic2 = f.ic2[c];
                    const float u = ((x - ic2) * g + ic1) * a;
                    ic1 = 2.0f * u - ic1;
                    const float v = g * u + ic2;
                    ic2 = 2.0f * v - ic2;
                    const float band = k * u;
                    const float y = v * w[VoiceFilter::lowPassOut] +
                                    (x - band - v) * w[VoiceFilter::highPassOut] +
                                    band * w[VoiceFilter::bandPassOut] +
                                    (x - band) * w[VoiceFilter::notchOut] + x * w[VoiceFilter::dryOut];
                    (c == 0 ? left : right)[j] += y * gain;
                }
            }
        }

        if (sending)
            sends->mixVoice(ownLeft, ownRight, destLeft, destRight, 0, count, toReverb, toChorus);

        if (override && effects.releaseStarted && effects.amp.isIdle())
            voice.preset_index = -1;
        else if (!override)
            endInaudibleReleaseTail(voice);
    }
    if (sends != nullptr)
        context.finishSends(outLeft, outRight, count);
    renderedNoteCounter = synth->note_on_counter;
}

void Sf2Instrument::applyEnvelopeSettings(VoiceEffects& effects, const SoundSettings& settings) const
{
    const auto amp = adjustedAmpEnvelope(settings.ampEnvelope);
    effects.amp.setParameters(amp.attack, amp.decay, amp.sustain, amp.release);
    const auto& filter = settings.filterEnvelope;
    effects.filter.setParameters(filter.attack, filter.decay, filter.sustain, filter.release);
    effects.settingsVersion = settings.envelopeVersion;
}

void Sf2Instrument::bindVoiceEffects(VoiceEffects& effects, int playIndex, FilterMode mode,
                                     const SoundSettings& settings) const
{
    effects.initialised = true;
    effects.boundPlayIndex = playIndex;
    effects.releaseStarted = false;
    effects.envelopeOverride = false;
    effects.overrideAllowed = true;
    effects.voiceFilter.resetTo(mode);
    for (auto* env : {&effects.amp, &effects.filter})
    {
        // A slot reused while its previous envelope still had a level must start the new note from silence.
        env->adsr.reset();
        env->level = 0.0f;
        env->setSampleRate(sampleRate);
    }
    applyEnvelopeSettings(effects, settings);
    effects.amp.noteOn();
    effects.filter.noteOn();
}

uint64_t Sf2Instrument::envelopeReadout() const
{
    uint64_t packed = 0;
    int newest = INT_MIN;
    for (int i = 0; i < synthesiser->voice_count; ++i)
    {
        const auto& voice = synthesiser->voices[i];
        if (voice.preset_index == -1 || (packed != 0 && tsf_played_before(voice.play_index, newest)))
            continue;
        newest = voice.play_index;
        const bool bound = i < (int)records.size() && records[(size_t)i].initialised &&
                           records[(size_t)i].boundPlayIndex == voice.play_index;
        if (bound)
        {
            const auto& effects = records[(size_t)i];
            const auto amp = effects.envelopeOverride ? effects.amp.readout() : instrumentReadout(voice);
            packed = packEnvelopeReadouts(amp, effects.filter.readout());
        }
        else
        {
            packed = packEnvelopeReadouts(instrumentReadout(voice), EnvelopeReadout{});
        }
    }
    return packed;
}

InstrumentLayout Sf2Instrument::describeLayout() const
{
    InstrumentLayout layout;
    layout.presetKeys.reserve((size_t)synthesiser->preset_count);
    for (int i = 0; i < synthesiser->preset_count; ++i)
    {
        const auto& preset = synthesiser->presets[i];
        InstrumentLayout::PresetKeys keys;
        keys.bank = preset.bank;
        keys.program = preset.preset_number;
        for (int r = 0; r < preset.region_count; ++r)
            for (int k = preset.regions[r].key_low; k <= std::min<int>(127, preset.regions[r].key_high); ++k)
                keys.keys.set((size_t)k);
        layout.presetKeys.push_back(keys);
    }
    return layout;
}
