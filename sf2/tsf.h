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

// The most the reader asks of a source in one call. Sample data comes in pieces of this size: one read of a
// whole 141 MB pool into fresh memory kept the kernel busy long enough to make the host's audio thread of
// the same process late for its period (xruns under JACK); 1 MB pieces cost no measurable load time.
constexpr unsigned int tsf_max_read_request = 1u << 20;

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
// As tsf_riffchunk_read, for the chunk after one of odd size: takes the pad byte when it is there and
// tolerates a writer that left it out.
bool tsf_riffchunk_read_next(tsf_chunk_header* parent, tsf_chunk_header* chunk, const tsf_source* source,
                             bool previous_odd);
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

// One modulator of a zone as the bank states it (pmod/imod record): a source operator (and an amount
// source) that moves a generator by up to `amount` of its units.
struct tsf_modulator
{
    uint16_t source;
    uint16_t destination; // generator number
    int16_t amount;
    uint16_t amount_source;
    uint16_t transform; // 0 linear, 2 absolute value
};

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
    int chorus_send, reverb_send; // 0.1% of the voice's output sent to the shared chorus and reverb
    // The bank's modulators for this region: modulator_count records from synth->modulators at
    // modulator_first (instrument ones, then preset ones). The default modulators apply besides them,
    // except those an instrument modulator replaced (bit i of defaults_replaced for default i).
    uint32_t modulator_first;
    uint16_t modulator_count;
    uint16_t defaults_replaced;
};

// A name field of the file (preset, instrument, sample) is 20 bytes: a name that fills them all has no
// terminating zero and is whole. Room for that zero is kept here.
constexpr int tsf_name_size = 21;
// Copies a 20-byte name field into `name` (tsf_name_size bytes), terminated.
void tsf_copy_name(char* name, const char (&field)[20]);

struct tsf_preset_entry
{
    char name[tsf_name_size];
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
    float attack_phase; // 0..1 through a modulation envelope's attack, whose level follows a convex curve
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
    double gain;  // pass-band gain: a resonant peak of Q dB comes with a pass band lowered by Q/2 dB
    double cents; // the cutoff the coefficients were made for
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
    int velocity; // MIDI velocity 1..127 of the note-on
    // The region's values moved by the modulators; the renderer plays from these, not from the region.
    float pan;                 // -0.5..0.5, before the channel's pan
    float attenuation_db;      // part of note_gain_db
    double pitch_offset_cents; // coarse and fine tune from modulators, not scaled by key tracking
    int filter_cutoff, filter_q;
    int mod_env_to_pitch, mod_env_to_cutoff, mod_lfo_to_cutoff, mod_lfo_to_volume, mod_lfo_to_pitch;
    int vib_lfo_to_pitch;
    float chorus_send, reverb_send; // 0..1 of the voice's output fed to the shared effects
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
struct tsf_voice_share;

struct tsf_channel_state
{
    uint16_t preset_slot;
    uint16_t bank_select; // SoundFont bank number from controller 0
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
    // Sources of the modulators: the last value of every controller, and the key and channel pressure.
    uint8_t controllers[128];
    uint8_t key_pressure[128];
    uint8_t channel_pressure;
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

// How a voice reads between two samples of the pool.
enum tsf_interpolation
{
    TSF_INTERPOLATION_CUBIC = 0, // 4-point Catmull-Rom: the default of a new synthesiser
    TSF_INTERPOLATION_LINEAR = 1
};

// The sample data of a bank as the file stores them (signed 16-bit), shareable between synthesisers. A
// synthesiser that does not own its pool (sample_pool_owned 0) leaves freeing it to whoever lent it.
struct tsf_synth
{
    tsf_preset_entry* presets;
    int preset_count;
    const int16_t* sample_pool;
    uint32_t sample_pool_size; // number of 16-bit samples in sample_pool
    int sample_pool_owned;     // 1 when tsf_close frees sample_pool
    int interpolation;         // tsf_interpolation
    tsf_voice_slot* voices;
    int voice_count;
    int max_voice_count;
    int note_on_counter;
    int output_mode;
    float output_sample_rate;
    float global_gain_db;
    tsf_channel_table* channels;
    tsf_modulator* modulators; // every region's bank modulators (see tsf_region_entry)
    uint32_t modulator_total;
    // What voices worked out lately for each sub-block of a render call (low-pass plans, pitch and volume
    // factors), for other voices that move alike (tsf_voice.cpp); made by the loader, null when that failed
    // (each voice then works out its own).
    tsf_voice_share* voice_share;
};

// Whether the note with play index `a` started before the one with `b`. The note counter wraps after 2^32
// notes, so the signed difference decides rather than the values themselves.
inline bool tsf_played_before(int a, int b)
{
    return (int32_t)((uint32_t)a - (uint32_t)b) < 0;
}

// Loading and lifetime.
tsf_synth* tsf_load(const tsf_source* source);
// As tsf_load, but when the file's smpl chunk holds exactly pool_size samples it is skipped and `pool`
// (data already in memory for this same file) becomes the synthesiser's pool, not owned by it. Any other
// smpl size is read as usual. `*reused` tells which happened.
tsf_synth* tsf_load_reusing_pool(const tsf_source* source, const int16_t* pool, uint32_t pool_size,
                                 bool* reused);
// As tsf_load, with the whole file mapped read-only at `file_bytes` (`file_size` bytes; the source reads the
// same file and reports the bytes remaining): the smpl chunk of a plain 16-bit bank becomes the pool where it
// lies in the map, not owned and never written. A compressed bank, or a source that cannot say where it
// stands, reads as tsf_load does. `*mapped` tells whether the pool lies in the map.
tsf_synth* tsf_load_mapped(const tsf_source* source, const uint8_t* file_bytes, uint64_t file_size, bool* mapped);
// Hands the pool over to the caller (who frees it with std::free); the synthesiser keeps reading it, so the
// caller keeps it alive until tsf_close.
int16_t* tsf_take_sample_pool(tsf_synth* synth);
// Sample values are the 16-bit data scaled so that 32767 is 1.0.
constexpr float tsf_sample_scale = (float)(1.0 / 32767.0);
void tsf_close(tsf_synth* synth);
void tsf_region_operator(tsf_region_entry* region, uint16_t generator, const tsf_gen_amount* amount);

// Voices. Velocities are MIDI values (1..127; 0 or less releases); a fractional velocity is refused at
// compile time, so no caller truncates one.
void tsf_note_on(tsf_synth* synth, int preset_index, int key, int velocity);
void tsf_note_on(tsf_synth* synth, int preset_index, int key, float velocity) = delete;
void tsf_note_on(tsf_synth* synth, int preset_index, int key, double velocity) = delete;
void tsf_voice_envelope_nextsegment(tsf_envelope_state* envelope, int current_segment, float output_sample_rate);
void tsf_voice_render(tsf_synth* synth, tsf_voice_slot* voice, float* output, int count);
// Whether voices may use the wider (AVX2) kernels when the processor has them: on by default. Both kinds give
// the same samples; tests turn them off to check that. Not while anything renders.
void tsf_allow_wide_kernels(bool allow);
// The loader's and tsf_close's side of tsf_synth::voice_share.
tsf_voice_share* tsf_voice_share_create();
void tsf_voice_share_destroy(tsf_voice_share* share);
void tsf_voice_release(tsf_voice_slot* voice, float output_sample_rate);
void tsf_voice_end_quick(tsf_voice_slot* voice, float output_sample_rate);
// Pitch from the region, the modulators' tune and a channel shift in semitones; pan from a position
// -0.5..0.5 (equal power).
void tsf_voice_set_pitch(const tsf_synth* synth, tsf_voice_slot* voice, double shift);
void tsf_voice_set_pan(tsf_voice_slot* voice, float pan);
// The low-pass of a voice from its live cutoff and resonance; the filter's memory carries over.
void tsf_voice_set_filter(const tsf_synth* synth, tsf_voice_slot* voice);

// Modulators (tsf_modulators.cpp).
// False for a record the voice engine cannot use: a reserved or unknown source, a link, a destination that
// is not modulated here, an unknown curve or transform.
bool tsf_modulator_usable(const tsf_modulator* modulator);
// Whether two records are the same modulator (a later one replaces an earlier one, an instrument one a
// default): same source, destination and amount source.
bool tsf_modulators_identical(const tsf_modulator* a, const tsf_modulator* b);
// True when the record stands in for one of the defaults; sets *default_index.
bool tsf_modulator_matches_default(const tsf_modulator* modulator, int* default_index);
// Evaluates the voice's modulators from its note and its channel's controllers and sets its live values
// and envelope settings (at note-on, before the channel hook); lfo_offsets receives four values: the
// modulation LFO's delay (timecents) and frequency (cents), then the vibrato LFO's.
// tsf_voice_update_modulators does the same for a sounding voice and carries the change into its gain,
// pitch, pan and filter at once.
void tsf_voice_start_modulators(tsf_synth* synth, tsf_voice_slot* voice, float* lfo_offsets);
void tsf_voice_update_modulators(tsf_synth* synth, tsf_voice_slot* voice);
// Source keys for tsf_channel_refresh_modulators: a controller number, or one of these.
enum tsf_modulator_source_key
{
    TSF_SOURCE_KEY_PRESSURE = 128 + 10,
    TSF_SOURCE_CHANNEL_PRESSURE = 128 + 13,
    TSF_SOURCE_PITCH_WHEEL = 128 + 14,
    TSF_SOURCE_WHEEL_SENSITIVITY = 128 + 16,
    TSF_SOURCE_ANY = 1024
};
// Re-evaluates the sounding voices of a channel (of one key when key >= 0) whose modulators read `source`.
void tsf_channel_refresh_modulators(tsf_synth* synth, int channel, int source, int key);

// Channels.
tsf_channel_state* tsf_channel_init(tsf_synth* synth, int channel);
void tsf_channel_setup_voice(tsf_synth* synth, tsf_voice_slot* voice);
void tsf_channel_note_on(tsf_synth* synth, int channel, int key, int velocity);
void tsf_channel_note_on(tsf_synth* synth, int channel, int key, float velocity) = delete;
void tsf_channel_note_on(tsf_synth* synth, int channel, int key, double velocity) = delete;
void tsf_channel_note_off(tsf_synth* synth, int channel, int key);
void tsf_channel_set_sustain(tsf_synth* synth, int channel, bool down);
void tsf_channel_set_pan(tsf_synth* synth, int channel, float pan);
void tsf_channel_applypitch(tsf_synth* synth, int channel, int wheel, float range, float tuning);
void tsf_channel_set_tuning(tsf_synth* synth, int channel, float semitones);
void tsf_channel_set_pitchrange(tsf_synth* synth, int channel, float semitones);
void tsf_channel_pitch_wheel(tsf_synth* synth, int channel, int value);
void tsf_channel_program_change(tsf_synth* synth, int channel, int program);
void tsf_channel_control_change(tsf_synth* synth, int channel, int controller, int value);
void tsf_channel_pressure(tsf_synth* synth, int channel, int value);
void tsf_channel_key_pressure(tsf_synth* synth, int channel, int key, int value);
void tsf_reset(tsf_synth* synth);
