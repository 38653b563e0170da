#pragma once

// SoundFont 2 reader and voice engine: plain records and free tsf_ functions.
// Everything here is single-threaded; the engine lock serialises access.

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Byte source

struct tsf_source
{
    void* data = nullptr;
    int (*read)(void* data, void* destination, unsigned int byteCount) = nullptr;
    int (*skip)(void* data, unsigned int byteCount) = nullptr;
    // Optional: bytes left after the current position, or null when unknown. With it the reader refuses a
    // chunk that claims more data than the source holds before allocating anything for it.
    uint64_t (*remaining)(void* data) = nullptr;
};

// fread/fseek adapters over a FILE*.
int tsf_stream_stdio_read(void* file, void* destination, unsigned int byteCount);
int tsf_stream_stdio_skip(void* file, unsigned int byteCount);
// A source over an open FILE* (read, skip and the bytes remaining to the end of the file).
tsf_source tsf_stdio_source(std::FILE* file);

// In-memory source, for tests and fuzzing. `position` never passes `size`.
struct tsf_memory_stream
{
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
};
int tsf_stream_memory_read(void* stream, void* destination, unsigned int byteCount);
int tsf_stream_memory_skip(void* stream, unsigned int byteCount);
tsf_source tsf_memory_source(tsf_memory_stream* stream);

// ---------------------------------------------------------------------------
// RIFF chunks and hydra records

struct tsf_chunk_header
{
    char id[4];
    uint32_t size;
};

bool tsf_riffchunk_read(tsf_chunk_header* parent, tsf_chunk_header* chunk, const tsf_source* source);
bool tsf_fourcc_equals(const char id[4], const char* text);

struct tsf_hydra_phdr
{
    char preset_name[20];
    uint16_t preset, bank, preset_bag_index;
    uint32_t library, genre, morphology;
};
struct tsf_hydra_pbag
{
    uint16_t gen_index, mod_index;
};
struct tsf_hydra_pmod
{
    uint16_t mod_src_oper, mod_dest_oper;
    int16_t mod_amount;
    uint16_t mod_amt_src_oper, mod_trans_oper;
};
union tsf_gen_amount
{
    struct
    {
        uint8_t lo, hi;
    } range;
    int16_t short_amount;
    uint16_t word_amount;
};
struct tsf_hydra_pgen
{
    uint16_t gen_oper;
    tsf_gen_amount gen_amount;
};
struct tsf_hydra_inst
{
    char inst_name[20];
    uint16_t inst_bag_index;
};
struct tsf_hydra_shdr
{
    char sample_name[20];
    uint32_t start, end, start_loop, end_loop, sample_rate;
    uint8_t original_pitch;
    int8_t pitch_correction;
    uint16_t sample_link, sample_type;
};
using tsf_hydra_ibag = tsf_hydra_pbag;
using tsf_hydra_imod = tsf_hydra_pmod;
using tsf_hydra_igen = tsf_hydra_pgen;

void tsf_hydra_read_phdr(tsf_hydra_phdr* record, const tsf_source* source);
void tsf_hydra_read_pmod(tsf_hydra_pmod* record, const tsf_source* source);
void tsf_hydra_read_imod(tsf_hydra_imod* record, const tsf_source* source);

// ---------------------------------------------------------------------------
// Presets and regions

struct tsf_envelope_params
{
    float delay, attack, hold, decay, sustain, release, key_to_hold, key_to_decay;
};

struct tsf_region_entry
{
    int loop_mode;
    uint32_t sample_rate;
    uint8_t key_low, key_high, velocity_low, velocity_high;
    uint32_t exclusive_group;
    uint32_t sample_start, sample_end, loop_start, loop_end;
    int transpose, tune, root_key, key_tracking;
    float attenuation, pan;
    tsf_envelope_params amp_envelope, mod_envelope;
    int filter_q, filter_cutoff;
    int mod_env_to_pitch, mod_env_to_cutoff, mod_lfo_to_cutoff, mod_lfo_to_volume;
    float mod_lfo_delay;
    int mod_lfo_frequency, mod_lfo_to_pitch;
    float vib_lfo_delay;
    int vib_lfo_frequency, vib_lfo_to_pitch;
};

struct tsf_preset_entry
{
    char name[20];
    uint16_t preset_number;
    uint16_t bank;
    tsf_region_entry* regions;
    int region_count;
};

// ---------------------------------------------------------------------------
// Voices

enum tsf_segment : uint8_t
{
    TSF_SEGMENT_NONE = 0,
    TSF_SEGMENT_DELAY,
    TSF_SEGMENT_ATTACK,
    TSF_SEGMENT_HOLD,
    TSF_SEGMENT_DECAY,
    TSF_SEGMENT_SUSTAIN,
    TSF_SEGMENT_RELEASE,
    TSF_SEGMENT_DONE
};

struct tsf_envelope_state
{
    uint8_t segment;
    bool exponential;
    bool is_amplitude;
    int16_t velocity;
    float level, slope;
    int samples_until_next;
    tsf_envelope_params params;
};

struct tsf_lfo_state
{
    int samples_until_start;
    float level, delta;
};

struct tsf_lowpass_state
{
    double q_inverse, a0, a1, b1, b2, z1, z2;
    bool active;
};

struct tsf_voice_slot
{
    int preset_index; // -1 when the slot is free
    int key;
    int channel;
    int sustained;
    int ended_quickly; // 1 once stopped by tsf_voice_end_quick (exclusive class, reset, all sound off)
    const tsf_region_entry* region;
    double pitch_input_timecents;
    double pitch_output_factor;
    double position;
    float note_gain_db;
    float pan_left, pan_right;
    int play_index;
    uint32_t loop_start, loop_end;
    tsf_envelope_state amp_env, mod_env;
    tsf_lowpass_state lowpass;
    tsf_lfo_state mod_lfo, vib_lfo;
};

// ---------------------------------------------------------------------------
// Channels

struct tsf_synth;

struct tsf_channel_state
{
    uint16_t preset_slot;
    uint16_t bank_select;
    uint16_t pitch_wheel;
    uint16_t midi_pan;
    uint16_t midi_volume;
    uint16_t midi_expression;
    uint16_t rpn_select;
    uint16_t data_entry : 14;
    uint16_t sustain_pedal : 1;
    float pan_offset;
    float gain_db;
    float pitch_range;
    float tuning;
};

struct tsf_channel_table
{
    void (*setup_voice)(tsf_synth* synth, tsf_voice_slot* voice);
    int channel_count;
    int active_channel;
    tsf_channel_state* records;
};

// ---------------------------------------------------------------------------
// The synthesiser handle

enum tsf_output_mode
{
    TSF_STEREO_INTERLEAVED = 0,
    TSF_STEREO_UNWEAVED = 1,
    TSF_MONO = 2
};

struct tsf_synth
{
    tsf_preset_entry* presets;
    int preset_count;
    float* sample_pool;
    uint32_t sample_pool_size; // number of floats in sample_pool
    tsf_voice_slot* voices;
    int voice_count;
    int max_voice_count;
    int note_on_counter;
    int output_mode;
    float output_sample_rate;
    float global_gain_db;
    tsf_channel_table* channels;
};

// Whether the note with play index `a` started before the one with `b`. The note counter wraps after 2^32
// notes, so the signed difference decides rather than the values themselves.
inline bool tsf_played_before(int a, int b)
{
    return (int32_t)((uint32_t)a - (uint32_t)b) < 0;
}

// Loading and lifetime.
tsf_synth* tsf_load(const tsf_source* source);
void tsf_close(tsf_synth* synth);
void tsf_region_operator(tsf_region_entry* region, uint16_t generator, const tsf_gen_amount* amount);

// Voices.
void tsf_note_on(tsf_synth* synth, int preset_index, int key, float velocity);
void tsf_voice_envelope_nextsegment(tsf_envelope_state* envelope, int current_segment, float output_sample_rate);
void tsf_voice_render(tsf_synth* synth, tsf_voice_slot* voice, float* output, int count);
void tsf_voice_release(tsf_voice_slot* voice, float output_sample_rate);
void tsf_voice_end_quick(tsf_voice_slot* voice, float output_sample_rate);

// Channels.
tsf_channel_state* tsf_channel_init(tsf_synth* synth, int channel);
void tsf_channel_setup_voice(tsf_synth* synth, tsf_voice_slot* voice);
void tsf_channel_note_on(tsf_synth* synth, int channel, int key, float velocity);
void tsf_channel_note_off(tsf_synth* synth, int channel, int key);
void tsf_channel_set_sustain(tsf_synth* synth, int channel, bool down);
void tsf_channel_set_pan(tsf_synth* synth, int channel, float pan);
void tsf_channel_applypitch(tsf_synth* synth, int channel, int wheel, float range, float tuning);
void tsf_channel_set_tuning(tsf_synth* synth, int channel, float semitones);
void tsf_channel_set_pitchrange(tsf_synth* synth, int channel, float semitones);
void tsf_channel_pitch_wheel(tsf_synth* synth, int channel, int value);
void tsf_channel_program_change(tsf_synth* synth, int channel, int program);
void tsf_channel_control_change(tsf_synth* synth, int channel, int controller, int value);
void tsf_reset(tsf_synth* synth);
