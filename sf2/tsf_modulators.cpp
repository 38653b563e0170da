// SF2 modulators: source operators and curves, the default set, and their evaluation for a voice at
// note-on and whenever one of its channel's sources moves. Nothing here runs per sample.

#include "sf2/tsf.h"

#include <cmath>

namespace
{
// Generators a modulator may move here.
enum Destination : uint16_t
{
    destModLfoToPitch = 5,
    destVibLfoToPitch = 6,
    destModEnvToPitch = 7,
    destFilterFc = 8,
    destFilterQ = 9,
    destModLfoToFilterFc = 10,
    destModEnvToFilterFc = 11,
    destModLfoToVolume = 13,
    destChorusSend = 15,
    destReverbSend = 16,
    destPan = 17,
    destDelayModLfo = 21,
    destFreqModLfo = 22,
    destDelayVibLfo = 23,
    destFreqVibLfo = 24,
    destModEnvFirst = 25, // delay, attack, hold, decay, sustain, release
    destModEnvLast = 30,
    destVolEnvFirst = 33,
    destVolEnvLast = 38,
    destAttenuation = 48,
    destCoarseTune = 51,
    destFineTune = 52,
    // Not a generator of the file: the "initial pitch" the format's default wheel modulator names. Banks
    // that restate that modulator write fine tune or this number; both move the pitch in cents alike.
    destPitch = 59,
    destinationCount = 60
};

// Source operator fields.
constexpr uint16_t sourceIndexMask = 0x7F;
constexpr uint16_t sourceIsController = 0x80;
constexpr uint16_t sourceMaxToMin = 0x100;
constexpr uint16_t sourceBipolar = 0x200;
constexpr int sourceCurveShift = 10;

enum GeneralSource : uint16_t
{
    sourceNone = 0,
    sourceVelocity = 2,
    sourceKey = 3,
    sourceKeyPressure = 10,
    sourceChannelPressure = 13,
    sourcePitchWheel = 14,
    sourceWheelSensitivity = 16,
    sourceLink = 127
};

// The defaults every instrument starts with; a bank replaces one by stating an identical modulator (an
// amount of 0 removes it). Velocity-to-cutoff is left out, as banks expect of their players. New defaults go
// at the end: a region records the replaced ones by index.
constexpr int defaultCount = 9;
const tsf_modulator defaultModulators[defaultCount] = {
    // Velocity, max to min, unipolar, concave: 96 dB over the velocity range.
    {sourceVelocity | sourceMaxToMin | (1 << sourceCurveShift), destAttenuation, 960, 0, 0},
    // Mod wheel to vibrato depth.
    {sourceIsController | 1, destVibLfoToPitch, 50, 0, 0},
    // Channel pressure to vibrato depth.
    {sourceChannelPressure, destVibLfoToPitch, 50, 0, 0},
    // Volume and expression, max to min, concave: 96 dB over the controller's range.
    {sourceIsController | 7 | sourceMaxToMin | (1 << sourceCurveShift), destAttenuation, 960, 0, 0},
    {sourceIsController | 11 | sourceMaxToMin | (1 << sourceCurveShift), destAttenuation, 960, 0, 0},
    // Pan, bipolar: hard left to hard right.
    {sourceIsController | 10 | sourceBipolar, destPan, 1000, 0, 0},
    // Effects depths: 127 adds 20% to the region's sends.
    {sourceIsController | 91, destReverbSend, 200, 0, 0},
    {sourceIsController | 93, destChorusSend, 200, 0, 0},
    // The wheel bends by the channel's sensitivity (RPN 0) in either direction.
    {sourcePitchWheel | sourceBipolar, destFineTune, 12700, sourceWheelSensitivity, 0},
};

// Fine tune and initial pitch are one destination when records are compared.
uint16_t sameDestinationAs(uint16_t d)
{
    return d == destPitch ? (uint16_t)destFineTune : d;
}

bool isRealDestination(uint16_t d)
{
    switch (d)
    {
    case destModLfoToPitch:
    case destVibLfoToPitch:
    case destModEnvToPitch:
    case destFilterFc:
    case destFilterQ:
    case destModLfoToFilterFc:
    case destModEnvToFilterFc:
    case destModLfoToVolume:
    case destChorusSend:
    case destReverbSend:
    case destPan:
    case destDelayModLfo:
    case destFreqModLfo:
    case destDelayVibLfo:
    case destFreqVibLfo:
    case destAttenuation:
    case destCoarseTune:
    case destFineTune:
    case destPitch:
        return true;
    default:
        return (d >= destModEnvFirst && d <= destModEnvLast) || (d >= destVolEnvFirst && d <= destVolEnvLast);
    }
}

// Controllers the format keeps for itself (bank select, data entry, (N)RPN selection, channel modes).
bool isReservedController(int cc)
{
    return cc == 0 || cc == 6 || cc == 32 || cc == 38 || (cc >= 98 && cc <= 101) || cc >= 120;
}

bool isUsableSource(uint16_t op)
{
    if ((op >> sourceCurveShift) > 3)
        return false;
    const int index = op & sourceIndexMask;
    if (op & sourceIsController)
        return !isReservedController(index);
    switch (index)
    {
    case sourceNone:
        return true;
    case sourceVelocity:
    case sourceKey:
    case sourceKeyPressure:
    case sourceChannelPressure:
    case sourcePitchWheel:
    case sourceWheelSensitivity:
        return true;
    default:
        // 127 links a modulator into another; links are not followed.
        return false;
    }
}

// Curves on 0..1 (unipolar). Concave: -(5/12)·log10(1 - x), the 96 dB law of velocity; it reaches 1 where
// 1 - x falls below 10^-2.4.
float concave(float x)
{
    const float rest = 1.0f - x;
    if (rest <= 0.003981f)
        return 1.0f;
    const float y = -(5.0f / 12.0f) * std::log10(rest);
    return y < 0.0f ? 0.0f : (y > 1.0f ? 1.0f : y);
}

float shaped(int curve, float x)
{
    switch (curve)
    {
    case 1:
        return concave(x);
    case 2:
        return 1.0f - concave(1.0f - x);
    case 3:
        return x >= 0.5f ? 1.0f : 0.0f;
    default:
        return x;
    }
}

struct SourceContext
{
    const tsf_voice_slot* voice;
    const tsf_channel_state* channel; // null without a channel table
};

// One source operator mapped through its direction, polarity and curve.
float sourceValue(uint16_t op, const SourceContext& ctx)
{
    const int index = op & sourceIndexMask;
    int value = 0;
    int top = 127; // largest raw value
    if (op & sourceIsController)
    {
        // Without a channel the controllers stand where a reset leaves them: volume and expression full,
        // pan centred.
        value = ctx.channel ? ctx.channel->controllers[index]
                            : (index == 7 || index == 11 ? 127 : (index == 10 ? 64 : 0));
    }
    else
    {
        switch (index)
        {
        case sourceNone:
            return 1.0f;
        case sourceVelocity:
            value = ctx.voice->velocity;
            break;
        case sourceKey:
            value = ctx.voice->key;
            break;
        case sourceKeyPressure:
            value = ctx.channel && ctx.voice->key >= 0 && ctx.voice->key < 128
                        ? ctx.channel->key_pressure[ctx.voice->key]
                        : 0;
            break;
        case sourceChannelPressure:
            value = ctx.channel ? ctx.channel->channel_pressure : 0;
            break;
        case sourcePitchWheel:
            value = ctx.channel ? ctx.channel->pitch_wheel : 8192;
            top = 16383;
            break;
        case sourceWheelSensitivity:
        {
            // Semitones, fractions included (RPN 0 sets hundredths): 127 is the top of the range.
            const float range = ctx.channel ? ctx.channel->pitch_range : 2.0f;
            const float x = range < 0.0f ? 0.0f : (range > 127.0f ? 1.0f : range / 127.0f);
            return shaped(op >> sourceCurveShift, (op & sourceMaxToMin) ? 1.0f - x : x);
        }
        default:
            return 0.0f;
        }
    }
    value = value < 0 ? 0 : (value > top ? top : value);
    const int curve = op >> sourceCurveShift;
    const bool maxToMin = (op & sourceMaxToMin) != 0;
    if (!(op & sourceBipolar))
    {
        // 127 (or 16383) is the top of the range, so a full controller gives the whole amount.
        float x = (float)value / (float)top;
        if (maxToMin)
            x = 1.0f - x;
        return shaped(curve, x);
    }
    // Bipolar: the centre (64, or 8192 for the wheel) is exactly 0; each half is shaped alike.
    const int centre = (top + 1) / 2;
    float b = value >= centre ? (float)(value - centre) / (float)(top - centre)
                              : (float)(value - centre) / (float)centre;
    if (maxToMin)
        b = -b;
    if (curve == 3)
        return b >= 0.0f ? 1.0f : -1.0f;
    return b < 0.0f ? -shaped(curve, -b) : shaped(curve, b);
}

float modulatorOutput(const tsf_modulator& m, const SourceContext& ctx)
{
    float out = (float)m.amount * sourceValue(m.source, ctx);
    if (out != 0.0f)
        out *= sourceValue(m.amount_source, ctx);
    return m.transform == 2 ? std::fabs(out) : out;
}

// Sums of the modulators' outputs, per destination generator, in that generator's units.
struct Sums
{
    float by[destinationCount];
};

void evaluate(const tsf_synth* synth, const tsf_voice_slot* voice, Sums& sums)
{
    for (float& s : sums.by)
        s = 0.0f;
    const tsf_region_entry& r = *voice->region;
    SourceContext ctx{voice, nullptr};
    if (synth->channels && voice->channel >= 0 && voice->channel < synth->channels->channel_count)
        ctx.channel = &synth->channels->records[voice->channel];
    for (int i = 0; i < defaultCount; ++i)
        if (!(r.defaults_replaced & (1u << i)))
            sums.by[defaultModulators[i].destination] += modulatorOutput(defaultModulators[i], ctx);
    if (r.modulator_count == 0 || !synth->modulators)
        return;
    const uint32_t first = r.modulator_first;
    for (uint32_t i = 0; i < r.modulator_count && (uint64_t)first + i < synth->modulator_total; ++i)
    {
        const tsf_modulator& m = synth->modulators[first + i];
        if (m.destination < destinationCount)
            sums.by[m.destination] += modulatorOutput(m, ctx);
    }
}

// A region value moved by its modulators' sum and held to the generator's limits; without a contribution the
// region's own value stands as loaded.
int moved(int base, float sum, double lo, double hi)
{
    if (sum == 0.0f)
        return base;
    const double v = (double)base + sum;
    return (int)(v < lo ? lo : (v > hi ? hi : v));
}

// The live values of a voice from its region and the sums.
void setLiveValues(tsf_voice_slot* voice, const Sums& s)
{
    const tsf_region_entry& r = *voice->region;
    voice->pan = r.pan;
    if (s.by[destPan] != 0.0f)
    {
        const float pan = r.pan + s.by[destPan] * 0.001f;
        voice->pan = pan < -0.5f ? -0.5f : (pan > 0.5f ? 0.5f : pan);
    }
    // The generator's 0.4 scaling is already in the region's value; modulators add whole centibels. The
    // region's value may be below zero (a preset's offset); the sum never passes full scale.
    const float attenuation = r.attenuation + s.by[destAttenuation] * 0.1f;
    voice->attenuation_db = attenuation < 0.0f ? 0.0f : (attenuation > 144.0f ? 144.0f : attenuation);
    voice->pitch_offset_cents =
        (double)s.by[destCoarseTune] * 100.0 + (double)s.by[destFineTune] + (double)s.by[destPitch];
    auto send = [](int base, float sum)
    {
        const float v = ((float)base + sum) * 0.001f;
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    };
    voice->chorus_send = send(r.chorus_send, s.by[destChorusSend]);
    voice->reverb_send = send(r.reverb_send, s.by[destReverbSend]);
    voice->filter_cutoff = moved(r.filter_cutoff, s.by[destFilterFc], 1500, 13500);
    voice->filter_q = moved(r.filter_q, s.by[destFilterQ], 0, 960);
    voice->mod_env_to_pitch = moved(r.mod_env_to_pitch, s.by[destModEnvToPitch], -12000, 12000);
    voice->mod_env_to_cutoff = moved(r.mod_env_to_cutoff, s.by[destModEnvToFilterFc], -12000, 12000);
    voice->mod_lfo_to_cutoff = moved(r.mod_lfo_to_cutoff, s.by[destModLfoToFilterFc], -12000, 12000);
    voice->mod_lfo_to_volume = moved(r.mod_lfo_to_volume, s.by[destModLfoToVolume], -960, 960);
    voice->mod_lfo_to_pitch = moved(r.mod_lfo_to_pitch, s.by[destModLfoToPitch], -12000, 12000);
    voice->vib_lfo_to_pitch = moved(r.vib_lfo_to_pitch, s.by[destVibLfoToPitch], -12000, 12000);
}

float scaleSeconds(float seconds, float timecents)
{
    return timecents == 0.0f ? seconds : seconds * std::exp2(timecents / 1200.0f);
}

// Envelope times and sustain moved at note-on (a sounding envelope keeps its course).
void adjustEnvelope(tsf_envelope_params& e, const float* by, bool amplitude)
{
    e.delay = scaleSeconds(e.delay, by[0]);
    e.attack = scaleSeconds(e.attack, by[1]);
    // Key-scaled hold and decay are still in timecents here.
    e.hold = e.key_to_hold != 0.0f ? e.hold + by[2] : scaleSeconds(e.hold, by[2]);
    e.decay = e.key_to_decay != 0.0f ? e.decay + by[3] : scaleSeconds(e.decay, by[3]);
    if (by[4] != 0.0f)
    {
        float s = amplitude ? e.sustain * std::pow(10.0f, -by[4] / 200.0f) : e.sustain - by[4] / 1000.0f;
        e.sustain = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    }
    e.release = scaleSeconds(e.release, by[5]);
}

bool listensTo(uint16_t op, int source)
{
    if (source == TSF_SOURCE_ANY)
        return true;
    if (op & sourceIsController)
        return source == (op & sourceIndexMask);
    return source == 128 + (op & sourceIndexMask);
}

bool regionListensTo(const tsf_synth* synth, const tsf_region_entry& r, int source)
{
    for (int i = 0; i < defaultCount; ++i)
        if (!(r.defaults_replaced & (1u << i)) && (listensTo(defaultModulators[i].source, source) ||
                                                   listensTo(defaultModulators[i].amount_source, source)))
            return true;
    if (!synth->modulators)
        return false;
    for (uint32_t i = 0; i < r.modulator_count && (uint64_t)r.modulator_first + i < synth->modulator_total;
         ++i)
    {
        const tsf_modulator& m = synth->modulators[r.modulator_first + i];
        if (listensTo(m.source, source) || listensTo(m.amount_source, source))
            return true;
    }
    return false;
}
} // namespace

bool tsf_modulator_usable(const tsf_modulator* m)
{
    if (!m || (m->destination & 0x8000) || !isRealDestination(m->destination))
        return false;
    if (m->transform != 0 && m->transform != 2)
        return false;
    if (!isUsableSource(m->source) || !isUsableSource(m->amount_source))
        return false;
    return true;
}

// The format's identity: source, destination and amount source. The transform and the amount are what a
// replacing record changes, so they take no part.
bool tsf_modulators_identical(const tsf_modulator* a, const tsf_modulator* b)
{
    return a->source == b->source && sameDestinationAs(a->destination) == sameDestinationAs(b->destination) &&
           a->amount_source == b->amount_source;
}

bool tsf_modulator_matches_default(const tsf_modulator* m, int* default_index)
{
    for (int i = 0; i < defaultCount; ++i)
        if (tsf_modulators_identical(m, &defaultModulators[i]))
        {
            *default_index = i;
            return true;
        }
    return false;
}

// Note-on: modulated values and envelope settings of a new voice, and the LFOs' timing offsets.
void tsf_voice_start_modulators(tsf_synth* synth, tsf_voice_slot* voice, float* lfo_offsets)
{
    Sums s;
    evaluate(synth, voice, s);
    setLiveValues(voice, s);
    adjustEnvelope(voice->amp_env.params, s.by + destVolEnvFirst, true);
    adjustEnvelope(voice->mod_env.params, s.by + destModEnvFirst, false);
    lfo_offsets[0] = s.by[destDelayModLfo];
    lfo_offsets[1] = s.by[destFreqModLfo];
    lfo_offsets[2] = s.by[destDelayVibLfo];
    lfo_offsets[3] = s.by[destFreqVibLfo];
}

void tsf_voice_update_modulators(tsf_synth* synth, tsf_voice_slot* voice)
{
    if (!synth || !voice || voice->preset_index == -1 || !voice->region)
        return;
    const float oldAttenuation = voice->attenuation_db;
    const int oldCutoff = voice->filter_cutoff, oldQ = voice->filter_q;
    const double oldPitch = voice->pitch_offset_cents;
    const float oldPan = voice->pan;
    Sums s;
    evaluate(synth, voice, s);
    setLiveValues(voice, s);
    voice->note_gain_db += oldAttenuation - voice->attenuation_db;

    const tsf_channel_state* c = nullptr;
    if (synth->channels && voice->channel >= 0 && voice->channel < synth->channels->channel_count)
        c = &synth->channels->records[voice->channel];
    // The wheel's bend is part of the modulated pitch; the channel adds its tuning only.
    if (voice->pitch_offset_cents != oldPitch)
        tsf_voice_set_pitch(synth, voice, c ? c->tuning : 0.0);
    if (voice->pan != oldPan)
        tsf_voice_set_pan(voice, voice->pan + (c ? c->pan_offset : 0.0f));
    if (voice->filter_cutoff != oldCutoff || voice->filter_q != oldQ)
        tsf_voice_set_filter(synth, voice);
}

void tsf_channel_refresh_modulators(tsf_synth* synth, int channel, int source, int key)
{
    if (!synth)
        return;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        tsf_voice_slot& v = synth->voices[i];
        if (v.preset_index == -1 || v.channel != channel || !v.region || (key >= 0 && v.key != key))
            continue;
        if (regionListensTo(synth, *v.region, source))
            tsf_voice_update_modulators(synth, &v);
    }
}
