// SF2 MIDI channels: per-channel preset, wheel, tuning, pan, gain, RPNs and the sustain pedal.

#include "sf2/tsf.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace
{
constexpr uint16_t noParameter = 65535;
constexpr int wheelCentre = 8192;

// Controller values the modulators read before any message: volume and expression full, pan centred.
void resetControllers(tsf_channel_state& c)
{
    for (uint8_t& v : c.controllers)
        v = 0;
    for (uint8_t& v : c.key_pressure)
        v = 0;
    c.controllers[7] = 127;
    c.controllers[10] = 64;
    c.controllers[11] = 127;
    c.channel_pressure = 0;
}

tsf_channel_state initialChannelState()
{
    tsf_channel_state c{};
    c.preset_slot = 0;
    c.bank_select = 0;
    c.pitch_wheel = wheelCentre;
    c.midi_pan = 8192;
    c.midi_volume = 16383;
    c.midi_expression = 16383;
    c.rpn_select = noParameter;
    c.data_entry = 0;
    c.sustain_pedal = 0;
    c.pan_offset = 0.0f;
    c.gain_db = 0.0f;
    c.pitch_range = 2.0f;
    c.tuning = 0.0f;
    resetControllers(c);
    return c;
}

// The wheel bends through the voices' pitch-wheel modulator (which a bank may remove or invert); the
// channel itself shifts by its tuning only.
double channelShift(float tuning)
{
    return tuning;
}

bool isOnChannel(const tsf_voice_slot& v, int channel)
{
    return v.preset_index != -1 && v.channel == channel;
}

void setChannelGain(tsf_synth* synth, int channel, float gainDb)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c || c->gain_db == gainDb)
        return;
    const float change = gainDb - c->gain_db;
    for (int i = 0; i < synth->voice_count; ++i)
        if (isOnChannel(synth->voices[i], channel))
            synth->voices[i].note_gain_db += change;
    c->gain_db = gainDb;
}

// First preset matching (program, bank), or -1.
int findPreset(const tsf_synth* synth, int program, int bank)
{
    for (int i = 0; i < synth->preset_count; ++i)
        if (synth->presets[i].preset_number == program && synth->presets[i].bank == bank)
            return i;
    return -1;
}

void applySelectedParameter(tsf_synth* synth, int channel, tsf_channel_state* c, int controller, int value)
{
    const int d = c->data_entry;
    switch (c->rpn_select)
    {
    case 0:
        tsf_channel_set_pitchrange(synth, channel, (float)(d / 128 + (d % 128) * 0.01));
        break;
    case 1:
        tsf_channel_set_tuning(synth, channel, (float)((int)c->tuning + (d - 8192) / 8192.0));
        break;
    case 2:
        if (controller == 6)
            tsf_channel_set_tuning(synth, channel, (float)((c->tuning - (int)c->tuning) + (value - 64)));
        break;
    default:
        break;
    }
}

void endVoicesQuickly(tsf_synth* synth, int channel, bool allChannels)
{
    for (int i = 0; i < synth->voice_count; ++i)
    {
        tsf_voice_slot& v = synth->voices[i];
        if (v.preset_index == -1 || (!allChannels && v.channel != channel))
            continue;
        // A voice already in a quick release keeps going rather than restarting it.
        if (v.amp_env.segment >= TSF_SEGMENT_RELEASE && v.amp_env.params.release == 0.0f)
            continue;
        tsf_voice_end_quick(&v, synth->output_sample_rate);
    }
}
} // namespace

// The record of `channel`, creating or growing the table on first use; null when out of memory.
tsf_channel_state* tsf_channel_init(tsf_synth* synth, int channel)
{
    if (!synth || channel < 0)
        return nullptr;
    tsf_channel_table* table = synth->channels;
    if (table && channel < table->channel_count)
        return &table->records[channel];

    const bool newTable = table == nullptr;
    if (newTable)
    {
        table = (tsf_channel_table*)std::malloc(sizeof(tsf_channel_table));
        if (!table)
            return nullptr;
        table->setup_voice = tsf_channel_setup_voice;
        table->channel_count = 0;
        table->active_channel = 0;
        table->records = nullptr;
    }
    auto* records =
        (tsf_channel_state*)std::realloc(table->records, sizeof(tsf_channel_state) * (size_t)(channel + 1));
    if (!records)
    {
        if (newTable)
            std::free(table);
        return nullptr;
    }
    for (int i = table->channel_count; i <= channel; ++i)
        records[i] = initialChannelState();
    table->records = records;
    table->channel_count = channel + 1;
    synth->channels = table;
    return &records[channel];
}

// Note-on hook: binds the new voice to the active channel and applies its gain, pitch and pan.
void tsf_channel_setup_voice(tsf_synth* synth, tsf_voice_slot* voice)
{
    tsf_channel_table* table = synth->channels;
    const int channel = table->active_channel;
    voice->channel = channel;
    if (channel < 0 || channel >= table->channel_count)
    {
        tsf_voice_set_pitch(synth, voice, 0.0);
        tsf_voice_set_pan(voice, voice->pan);
        return;
    }
    const tsf_channel_state& c = table->records[channel];
    voice->note_gain_db += c.gain_db;
    tsf_voice_set_pitch(synth, voice, channelShift(c.tuning));
    tsf_voice_set_pan(voice, voice->pan + c.pan_offset);
}

void tsf_channel_note_on(tsf_synth* synth, int channel, int key, int velocity)
{
    if (!synth || !synth->channels || channel < 0 || channel >= synth->channels->channel_count)
        return;
    synth->channels->active_channel = channel;
    if (velocity == 0)
    {
        tsf_channel_note_off(synth, channel, key);
        return;
    }
    tsf_note_on(synth, synth->channels->records[channel].preset_slot, key, velocity);
}

// Releases the oldest note-on still held on this key, or defers it while the pedal is down.
void tsf_channel_note_off(tsf_synth* synth, int channel, int key)
{
    if (!synth)
        return;
    auto matches = [&](const tsf_voice_slot& v)
    {
        return isOnChannel(v, channel) && v.key == key && v.amp_env.segment <= TSF_SEGMENT_SUSTAIN &&
               v.sustained == 0;
    };
    bool found = false;
    int lowest = 0;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        const tsf_voice_slot& v = synth->voices[i];
        if (matches(v) && (!found || tsf_played_before(v.play_index, lowest)))
        {
            lowest = v.play_index;
            found = true;
        }
    }
    if (!found)
        return;
    const bool pedalDown = synth->channels && channel >= 0 && channel < synth->channels->channel_count &&
                           synth->channels->records[channel].sustain_pedal;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        tsf_voice_slot& v = synth->voices[i];
        if (!matches(v) || v.play_index != lowest)
            continue;
        if (pedalDown)
            v.sustained = 1;
        else
            tsf_voice_release(&v, synth->output_sample_rate);
    }
}

void tsf_channel_set_sustain(tsf_synth* synth, int channel, bool down)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c || (c->sustain_pedal != 0) == down)
        return;
    c->sustain_pedal = down ? 1 : 0;
    if (down)
        return;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        tsf_voice_slot& v = synth->voices[i];
        if (isOnChannel(v, channel) && v.amp_env.segment <= TSF_SEGMENT_SUSTAIN && v.sustained != 0)
            tsf_voice_release(&v, synth->output_sample_rate);
    }
}

void tsf_channel_set_pan(tsf_synth* synth, int channel, float pan)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c)
        return;
    for (int i = 0; i < synth->voice_count; ++i)
    {
        tsf_voice_slot& v = synth->voices[i];
        if (isOnChannel(v, channel))
            tsf_voice_set_pan(&v, v.pan + pan - 0.5f);
    }
    c->pan_offset = pan - 0.5f;
}

// Recomputes the pitch of every sounding voice of the channel from the given controls.
void tsf_channel_applypitch(tsf_synth* synth, int channel, int, float, float tuning)
{
    if (!synth)
        return;
    const double shift = channelShift(tuning);
    for (int i = 0; i < synth->voice_count; ++i)
    {
        tsf_voice_slot& v = synth->voices[i];
        if (isOnChannel(v, channel))
            tsf_voice_set_pitch(synth, &v, shift);
    }
}

void tsf_channel_set_tuning(tsf_synth* synth, int channel, float semitones)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c || c->tuning == semitones)
        return;
    c->tuning = semitones;
    tsf_channel_applypitch(synth, channel, c->pitch_wheel, c->pitch_range, semitones);
}

void tsf_channel_set_pitchrange(tsf_synth* synth, int channel, float semitones)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c || c->pitch_range == semitones)
        return;
    c->pitch_range = semitones;
    tsf_channel_refresh_modulators(synth, channel, TSF_SOURCE_WHEEL_SENSITIVITY, -1);
}

void tsf_channel_pitch_wheel(tsf_synth* synth, int channel, int value)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c)
        return;
    value = value < 0 ? 0 : (value > 16383 ? 16383 : value);
    if (c->pitch_wheel == value)
        return;
    c->pitch_wheel = (uint16_t)value;
    tsf_channel_refresh_modulators(synth, channel, TSF_SOURCE_PITCH_WHEEL, -1);
}

void tsf_channel_pressure(tsf_synth* synth, int channel, int value)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c)
        return;
    value = value < 0 ? 0 : (value > 127 ? 127 : value);
    if (c->channel_pressure == value)
        return;
    c->channel_pressure = (uint8_t)value;
    tsf_channel_refresh_modulators(synth, channel, TSF_SOURCE_CHANNEL_PRESSURE, -1);
}

void tsf_channel_key_pressure(tsf_synth* synth, int channel, int key, int value)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c || key < 0 || key > 127)
        return;
    value = value < 0 ? 0 : (value > 127 ? 127 : value);
    if (c->key_pressure[key] == value)
        return;
    c->key_pressure[key] = (uint8_t)value;
    tsf_channel_refresh_modulators(synth, channel, TSF_SOURCE_KEY_PRESSURE, key);
}

// Picks the preset for `program` in the selected bank; the percussion channel (index 9) prefers bank 128.
void tsf_channel_program_change(tsf_synth* synth, int channel, int program)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c)
        return;
    const int bank = c->bank_select;
    int found;
    if (channel == 9)
    {
        const int drumBank = (bank & 0x7F) + 128;
        found = findPreset(synth, program, drumBank);
        if (found < 0)
            found = findPreset(synth, program, 128);
        if (found < 0)
            found = findPreset(synth, 0, 128);
        if (found < 0)
            found = findPreset(synth, program, bank);
        if (found < 0)
            found = findPreset(synth, program, 0);
    }
    else
    {
        found = findPreset(synth, program, bank);
        if (found < 0)
            found = findPreset(synth, program, 0);
    }
    if (found >= 0)
        c->preset_slot = (uint16_t)found;
}

void tsf_channel_control_change(tsf_synth* synth, int channel, int controller, int value)
{
    tsf_channel_state* c = tsf_channel_init(synth, channel);
    if (!c)
        return;
    value = value < 0 ? 0 : (value > 127 ? 127 : value);
    const bool known = controller >= 0 && controller < 128;
    const bool changed = known && c->controllers[controller] != value;
    if (known)
        c->controllers[controller] = (uint8_t)value;
    switch (controller)
    {
    case 0:
        // The bank number itself, as General MIDI and GS files send it; bank 128 (the drum kits) is the
        // percussion channel's.
        c->bank_select = (uint16_t)value;
        break;
    case 32:
        // Files often send 0 here after the bank; it does not make a 14-bit bank number.
        break;
    case 6:
        c->data_entry = (uint16_t)(value * 128 + c->data_entry % 128);
        applySelectedParameter(synth, channel, c, controller, value);
        break;
    case 38:
        c->data_entry = (uint16_t)((c->data_entry & 0x3F80) | value);
        applySelectedParameter(synth, channel, c, controller, value);
        break;
    // Volume, expression and pan act through the default modulators (CC 7 and 11 to attenuation, CC 10 to
    // pan), which a bank may replace; the 14-bit values are kept for reading back only.
    case 7:
        c->midi_volume = (uint16_t)((value << 7) | (c->midi_volume & 0x7F));
        break;
    case 39:
        c->midi_volume = (uint16_t)((c->midi_volume & 0x3F80) | value);
        break;
    case 11:
        c->midi_expression = (uint16_t)((value << 7) | (c->midi_expression & 0x7F));
        break;
    case 43:
        c->midi_expression = (uint16_t)((c->midi_expression & 0x3F80) | value);
        break;
    case 10:
        c->midi_pan = (uint16_t)((value << 7) | (c->midi_pan & 0x7F));
        break;
    case 42:
        c->midi_pan = (uint16_t)((c->midi_pan & 0x3F80) | value);
        break;
    case 64:
        tsf_channel_set_sustain(synth, channel, value >= 64);
        break;
    case 98:
    case 99:
        c->rpn_select = noParameter;
        break;
    case 100:
        c->rpn_select = (uint16_t)((c->rpn_select == noParameter ? 0 : (c->rpn_select & ~0x7F)) + value);
        break;
    case 101:
        c->rpn_select = (uint16_t)(value * 128 + (c->rpn_select == noParameter ? 0 : c->rpn_select % 128));
        break;
    case 120:
        endVoicesQuickly(synth, channel, false);
        break;
    case 121:
    {
        // As on General MIDI devices: the reset leaves the bank, the channel's volume and pan, and what the
        // registered parameters set (bend range, tuning). Sequencers send it at every start and stop; a
        // song's mix must survive that.
        uint8_t kept[128];
        std::memcpy(kept, c->controllers, sizeof(kept));
        c->data_entry = 0;
        c->midi_expression = 16383;
        c->rpn_select = noParameter;
        resetControllers(*c);
        for (int kept_controller : {0, 7, 10, 32, 39, 42})
            c->controllers[kept_controller] = kept[kept_controller];
        setChannelGain(synth, channel, 0.0f);
        tsf_channel_set_pan(synth, channel, 0.5f);
        break;
    }
    case 123:
        for (int i = 0; i < synth->voice_count; ++i)
        {
            tsf_voice_slot& v = synth->voices[i];
            if (isOnChannel(v, channel) && v.amp_env.segment <= TSF_SEGMENT_SUSTAIN)
                tsf_voice_release(&v, synth->output_sample_rate);
        }
        break;
    default:
        break;
    }
    if (controller == 121)
        tsf_channel_refresh_modulators(synth, channel, TSF_SOURCE_ANY, -1);
    else if (changed)
        tsf_channel_refresh_modulators(synth, channel, controller, -1);
}

// Silences everything quickly and forgets all channel state. The table itself stays: a preset choice runs on
// the audio thread, which may neither free it nor grow it again.
void tsf_reset(tsf_synth* synth)
{
    if (!synth)
        return;
    endVoicesQuickly(synth, -1, true);
    if (tsf_channel_table* table = synth->channels)
    {
        for (int i = 0; i < table->channel_count; ++i)
            table->records[i] = initialChannelState();
        table->active_channel = 0;
    }
}
