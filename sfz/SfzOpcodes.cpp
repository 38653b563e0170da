// The region model's opcodes: one table row per opcode with its range and default, and the numbered
// families (controllers, velocity curve points) read by their stem.

#include "sfz/SfzOpcodes.h"

#include "sfz/SfzText.h"

#include <algorithm>
#include <limits>
#include <type_traits>

using namespace sfz::text;

namespace
{
using M = ParsedSfzRegion;

// The value kinds a table row can be read as; readValue switches on this to pick the parser and
// whether the clamped number is scaled.
enum class Kind
{
    real,    // a decimal number
    integer, // a decimal integer
    note,    // a key number or note name
    choice,  // one of the '|'-separated words; the value is its index
    percent, // a decimal number in percent, stored as a fraction
};

// One opcode's table entry: its name, how to read it, the clamp range, the fallback, and the
// accessors that write or read its field in a ParsedSfzRegion. For choice rows lo and hi are
// unused and choices holds the words.
struct Row
{
    const char* name;
    Kind kind;
    double lo, hi, defaultValue;
    const char* choices;
    void (*set)(M&, double);
    double (*get)(const M&);
};

// Stores a read value into a field of any type: enums through int, bools as "not zero", anything
// else by a plain cast, so every row can share one double-taking setter.
template <typename T> void assign(T& field, double v)
{
    if constexpr (std::is_enum_v<T>)
        field = (T)(int)v;
    else if constexpr (std::is_same_v<T, bool>)
        field = v != 0.0;
    else
        field = (T)v;
}

// The reverse of assign, giving opcodeDefaults the field's current value as a double; enums go
// through int first.
template <typename T> double valueOf(const T& field)
{
    if constexpr (std::is_enum_v<T>)
        return (double)(int)field;
    else
        return (double)field;
}

// clang-format off
#define FIELD(f) [](M& m, double v) { assign(m.f, v); }, [](const M& m) { return valueOf(m.f); }
// Each macro builds a Row whose set and get come from FIELD, so a row names its field once and
// gets both accessors for it.
#define REAL(name, f, lo, hi, def) Row{name, Kind::real, lo, hi, def, nullptr, FIELD(f)}
#define INTEGER(name, f, lo, hi, def) Row{name, Kind::integer, lo, hi, def, nullptr, FIELD(f)}
// Note rows have no range argument: -1 to 127 always, with -1 the "no key" value that readValue
// returns for negative numbers.
#define NOTE(name, f, def) Row{name, Kind::note, -1, 127, def, nullptr, FIELD(f)}
// A choice row stores the index of the matched word, so its default is an index too: fil_type's
// default 2 is the third word, "lpf_2p".
#define CHOICE(name, f, words, def) Row{name, Kind::choice, 0, 0, def, words, FIELD(f)}
#define PERCENT(name, f, lo, hi, def) Row{name, Kind::percent, lo, hi, def, nullptr, FIELD(f)}

// Shared clamp limits for the table rows and the numbered families below.
constexpr double maxTime = 100.0;      // seconds
constexpr double maxCents = 12000.0;   // ten octaves
constexpr double maxFrames = 2.0e9;
constexpr double maxReal = 1.0e9; // what the number reader keeps to
// Kept as doubles so they drop straight into the lo and hi fields of integer rows.
constexpr double minInt = std::numeric_limits<int>::min(), maxInt = std::numeric_limits<int>::max();

// Every plain opcode the sampler reads straight into a field. findRow looks names up here, and
// opcodeDefaults reports the rows in this order; a name listed twice would only ever reach its
// first row.
const Row table[] = {
    //     opcode              field                        min        max        default
    INTEGER("lovel",               loVel,                       1,         127,       1),
    INTEGER("hivel",               hiVel,                       1,         127,       127),
    INTEGER("offset",              offset,                      0,         maxInt,    0),
    INTEGER("end",                 end,                         minInt,    maxInt,    -1),
    INTEGER("loop_start",          loopStart,                   minInt,    maxInt,    -1),
    INTEGER("loop_end",            loopEnd,                     minInt,    maxInt,    -1),
    REAL   ("ampeg_attack",        ampegAttack,                 0,         maxReal,   0.005),
    REAL   ("ampeg_decay",         ampegDecay,                  0,         maxReal,   0),
    PERCENT("ampeg_sustain",       ampegSustain,                0,         100,       100),
    REAL   ("ampeg_release",       ampegRelease,                0.001,     maxReal,   0.05),
    REAL   ("tune",                tune,                        -maxReal,  maxReal,   0),
    REAL   ("pitch_keytrack",      pitchKeytrack,               -maxReal,  maxReal,   100),
    REAL   ("amp_veltrack",        ampVeltrack,                 -maxReal,  maxReal,   100),
    REAL   ("lorand",              loRand,                      0,         1,         0),
    REAL   ("hirand",              hiRand,                      0,         1,         1),
    INTEGER("transpose",           transpose,                   minInt,    maxInt,    0),
    INTEGER("group",               group,                       0,         maxInt,    0),
    INTEGER("off_by",              offBy,                       0,         maxInt,    0),
    INTEGER("seq_length",          seqLength,                   0,         maxInt,    1),
    INTEGER("seq_position",        seqPosition,                 0,         maxInt,    1),

    REAL   ("amplitude",           model.amplitude,             0,         100,       100),
    REAL   ("group_volume",        model.groupVolume,           -144,      48,        0),
    REAL   ("master_volume",       model.masterVolume,          -144,      48,        0),
    REAL   ("global_volume",       model.globalVolume,          -144,      48,        0),
    REAL   ("amp_random",          model.ampRandom,             0,         144,       0),
    REAL   ("width",               model.width,                 -100,      100,       100),
    REAL   ("position",            model.position,              -100,      100,       0),
    REAL   ("rt_decay",            model.rtDecay,               0,         200,       0),
    REAL   ("amp_keytrack",        model.ampKeytrack,           -96,       12,        0),
    NOTE   ("amp_keycenter",       model.ampKeycenter,                                60),

    INTEGER("xfin_lovel",          model.xfinLoVel,             0,         127,       0),
    INTEGER("xfin_hivel",          model.xfinHiVel,             0,         127,       0),
    INTEGER("xfout_lovel",         model.xfoutLoVel,            0,         127,       127),
    INTEGER("xfout_hivel",         model.xfoutHiVel,            0,         127,       127),
    CHOICE ("xf_velcurve",         model.xfVelPower,            "gain|power",         1),
    CHOICE ("xf_cccurve",          model.xfCcPower,             "gain|power",         1),

    NOTE   ("sw_lokey",            model.swLoKey,                                     -1),
    NOTE   ("sw_hikey",            model.swHiKey,                                     -1),
    NOTE   ("sw_last",             model.swLast,                                      -1),
    NOTE   ("sw_default",          model.swDefault,                                   -1),
    NOTE   ("sw_down",             model.swDown,                                      -1),
    NOTE   ("sw_up",               model.swUp,                                        -1),
    NOTE   ("sw_previous",         model.swPrevious,                                  -1),

    CHOICE ("fil_type",            model.filType,               "lpf_1p|hpf_1p|lpf_2p|hpf_2p|bpf_2p|brf_2p", 2),
    REAL   ("cutoff",              model.cutoff,                -1,        20000,     -1),
    REAL   ("resonance",           model.resonance,             0,         40,        0),
    REAL   ("fil_veltrack",        model.filVeltrack,           -maxCents, maxCents,  0),
    REAL   ("fil_keytrack",        model.filKeytrack,           0,         1200,      0),
    NOTE   ("fil_keycenter",       model.filKeycenter,                                60),

    REAL   ("ampeg_delay",         model.ampegDelay,            0,         maxTime,   0),
    REAL   ("ampeg_start",         model.ampegStart,            0,         100,       0),
    REAL   ("ampeg_hold",          model.ampegHold,             0,         maxTime,   0),
    REAL   ("ampeg_vel2delay",     model.ampegVel2delay,        -maxTime,  maxTime,   0),
    REAL   ("ampeg_vel2attack",    model.ampegVel2attack,       -maxTime,  maxTime,   0),
    REAL   ("ampeg_vel2hold",      model.ampegVel2hold,         -maxTime,  maxTime,   0),
    REAL   ("ampeg_vel2decay",     model.ampegVel2decay,        -maxTime,  maxTime,   0),
    REAL   ("ampeg_vel2sustain",   model.ampegVel2sustain,      -100,      100,       0),
    REAL   ("ampeg_vel2release",   model.ampegVel2release,      -maxTime,  maxTime,   0),

    REAL   ("fileg_delay",         model.fileg.delay,           0,         maxTime,   0),
    REAL   ("fileg_start",         model.fileg.start,           0,         100,       0),
    REAL   ("fileg_attack",        model.fileg.attack,          0,         maxTime,   0),
    REAL   ("fileg_hold",          model.fileg.hold,            0,         maxTime,   0),
    REAL   ("fileg_decay",         model.fileg.decay,           0,         maxTime,   0),
    REAL   ("fileg_sustain",       model.fileg.sustain,         0,         100,       100),
    REAL   ("fileg_release",       model.fileg.release,         0,         maxTime,   0),
    REAL   ("fileg_depth",         model.fileg.depth,           -maxCents, maxCents,  0),
    REAL   ("fileg_vel2delay",     model.fileg.vel2delay,       -maxTime,  maxTime,   0),
    REAL   ("fileg_vel2attack",    model.fileg.vel2attack,      -maxTime,  maxTime,   0),
    REAL   ("fileg_vel2hold",      model.fileg.vel2hold,        -maxTime,  maxTime,   0),
    REAL   ("fileg_vel2decay",     model.fileg.vel2decay,       -maxTime,  maxTime,   0),
    REAL   ("fileg_vel2sustain",   model.fileg.vel2sustain,     -100,      100,       0),
    REAL   ("fileg_vel2release",   model.fileg.vel2release,     -maxTime,  maxTime,   0),

    REAL   ("pitcheg_delay",       model.pitcheg.delay,         0,         maxTime,   0),
    REAL   ("pitcheg_start",       model.pitcheg.start,         0,         100,       0),
    REAL   ("pitcheg_attack",      model.pitcheg.attack,        0,         maxTime,   0),
    REAL   ("pitcheg_hold",        model.pitcheg.hold,          0,         maxTime,   0),
    REAL   ("pitcheg_decay",       model.pitcheg.decay,         0,         maxTime,   0),
    REAL   ("pitcheg_sustain",     model.pitcheg.sustain,       0,         100,       100),
    REAL   ("pitcheg_release",     model.pitcheg.release,       0,         maxTime,   0),
    REAL   ("pitcheg_depth",       model.pitcheg.depth,         -maxCents, maxCents,  0),
    REAL   ("pitcheg_vel2delay",   model.pitcheg.vel2delay,     -maxTime,  maxTime,   0),
    REAL   ("pitcheg_vel2attack",  model.pitcheg.vel2attack,    -maxTime,  maxTime,   0),
    REAL   ("pitcheg_vel2hold",    model.pitcheg.vel2hold,      -maxTime,  maxTime,   0),
    REAL   ("pitcheg_vel2decay",   model.pitcheg.vel2decay,     -maxTime,  maxTime,   0),
    REAL   ("pitcheg_vel2sustain", model.pitcheg.vel2sustain,   -100,      100,       0),
    REAL   ("pitcheg_vel2release", model.pitcheg.vel2release,   -maxTime,  maxTime,   0),

    REAL   ("amplfo_freq",         model.amplfo.freq,           0,         100,       0),
    REAL   ("amplfo_depth",        model.amplfo.depth,          -48,       48,        0),
    REAL   ("amplfo_delay",        model.amplfo.delay,          0,         maxTime,   0),
    REAL   ("amplfo_fade",         model.amplfo.fade,           0,         maxTime,   0),
    REAL   ("pitchlfo_freq",       model.pitchlfo.freq,         0,         100,       0),
    REAL   ("pitchlfo_depth",      model.pitchlfo.depth,        -maxCents, maxCents,  0),
    REAL   ("pitchlfo_delay",      model.pitchlfo.delay,        0,         maxTime,   0),
    REAL   ("pitchlfo_fade",       model.pitchlfo.fade,         0,         maxTime,   0),
    REAL   ("fillfo_freq",         model.fillfo.freq,           0,         100,       0),
    REAL   ("fillfo_depth",        model.fillfo.depth,          -maxCents, maxCents,  0),
    REAL   ("fillfo_delay",        model.fillfo.delay,          0,         maxTime,   0),
    REAL   ("fillfo_fade",         model.fillfo.fade,           0,         maxTime,   0),

    REAL   ("offset_random",       model.offsetRandom,          0,         maxFrames, 0),
    REAL   ("pitch_random",        model.pitchRandom,           0,         maxCents,  0),
    REAL   ("pitch_veltrack",      model.pitchVeltrack,         -maxCents, maxCents,  0),
    REAL   ("delay",               model.delay,                 0,         maxTime,   0),
    REAL   ("bend_up",             model.bendUp,                -maxCents, maxCents,  200),
    REAL   ("bend_down",           model.bendDown,              -maxCents, maxCents,  -200),
    INTEGER("polyphony",           model.polyphony,             -1,        256,       -1),
    INTEGER("note_polyphony",      model.notePolyphony,         -1,        256,       -1),
    CHOICE ("off_mode",            model.offMode,               "normal|fast|time",   0),
    REAL   ("off_time",            model.offTime,               0,         maxTime,   0.006),
    REAL   ("off_shape",           model.offShape,              -10,       10,        0),
    INTEGER("loprog",              model.loProg,                0,         127,       0),
    INTEGER("hiprog",              model.hiProg,                0,         127,       127),

    CHOICE ("fil2_type",           model.fil2Type,              "lpf_1p|hpf_1p|lpf_2p|hpf_2p|bpf_2p|brf_2p", 2),
    REAL   ("cutoff2",             model.cutoff2,               -1,        20000,     -1),
    REAL   ("resonance2",          model.resonance2,            0,         40,        0),
    REAL   ("fil_random",          model.filRandom,             0,         maxCents,  0),
    REAL   ("fileg_vel2depth",     model.filegVel2depth,        -maxCents, maxCents,  0),
    REAL   ("pan_keytrack",        model.panKeytrack,           -100,      100,       0),
    NOTE   ("pan_keycenter",       model.panKeycenter,                                60),
    REAL   ("bend_smooth",         model.bendSmooth,            0,         10000,     0),
    INTEGER("ampeg_dynamic",       model.ampegDynamic,          0,         1,         0),
    REAL   ("ampeg_attack_shape",  model.ampegAttackShape,      -10,       10,        0),
    REAL   ("ampeg_decay_shape",   model.ampegDecayShape,       -10,       10,        0),
    REAL   ("ampeg_release_shape", model.ampegReleaseShape,     -10,       10,        0),
    INTEGER("sustain_cc",          model.sustainCc,             0,         127,       64),

    PERCENT("effect1",             model.reverbSend,            0,         100,       0),
    PERCENT("effect2",             model.chorusSend,            0,         100,       0),
    INTEGER("output",              model.output,                0,         1024,      0),
};
// clang-format on

// Opcodes read by the parser itself, and those read and deliberately ignored.
// Opcodes the parser reads itself (their rules depend on each other), and those read and ignored.
const char* const knownElsewhere[] = {
    "sample",        "key",      "lokey",        "hikey",        "pitch_keycenter", "root_key",
    "volume",        "pan",      "loop_mode",    "trigger",      "default_path",    "note_offset",
    "octave_offset", "sw_label", "global_label", "master_label", "group_label",     "region_label",
};

// Older spellings that libraries still use, and the name the sampler reads them under.
const std::pair<const char*, const char*> aliases[] = {
    {"loopmode", "loop_mode"}, {"loopstart", "loop_start"}, {"loopend", "loop_end"}, {"offby", "off_by"},
    {"bendup", "bend_up"},     {"benddown", "bend_down"},   {"filtype", "fil_type"},
};

// What each controller-modulated opcode stem moves.
struct CcStem
{
    // The opcode text before its controller suffix, such as "cutoff" in "cutoff_oncc74".
    const char* name;
    SfzCcTarget target;
    // Which part of a multi-part target is moved; the pitcheg rows number the stages 0 to 6 from
    // delay to release, the rest use 0.
    int slot;
};
// Searched by readNumbered once a controller opcode has been split into its stem and part. "tune"
// and "pitch" both move pitch.
const CcStem ccTargets[] = {
    {"amplitude", SfzCcTarget::amplitude, 0},
    {"volume", SfzCcTarget::volume, 0},
    {"pan", SfzCcTarget::pan, 0},
    {"position", SfzCcTarget::position, 0},
    {"width", SfzCcTarget::width, 0},
    {"amp_veltrack", SfzCcTarget::ampVeltrack, 0},
    {"amplfo_depth", SfzCcTarget::ampLfoDepth, 0},
    {"pitchlfo_depth", SfzCcTarget::pitchLfoDepth, 0},
    {"fillfo_depth", SfzCcTarget::filLfoDepth, 0},
    {"tune", SfzCcTarget::pitch, 0},
    {"pitch", SfzCcTarget::pitch, 0},
    {"cutoff", SfzCcTarget::cutoff, 0},
    {"offset", SfzCcTarget::offset, 0},
    {"ampeg_delay", SfzCcTarget::ampegDelay, 0},
    {"ampeg_start", SfzCcTarget::ampegStart, 0},
    {"ampeg_attack", SfzCcTarget::ampegAttack, 0},
    {"ampeg_hold", SfzCcTarget::ampegHold, 0},
    {"ampeg_decay", SfzCcTarget::ampegDecay, 0},
    {"ampeg_sustain", SfzCcTarget::ampegSustain, 0},
    {"ampeg_release", SfzCcTarget::ampegRelease, 0},
    {"pitcheg_depth", SfzCcTarget::pitchegDepth, 0},
    {"fileg_depth", SfzCcTarget::filegDepth, 0},
    {"pitcheg_delay", SfzCcTarget::pitcheg, 0},
    {"pitcheg_start", SfzCcTarget::pitcheg, 1},
    {"pitcheg_attack", SfzCcTarget::pitcheg, 2},
    {"pitcheg_hold", SfzCcTarget::pitcheg, 3},
    {"pitcheg_decay", SfzCcTarget::pitcheg, 4},
    {"pitcheg_sustain", SfzCcTarget::pitcheg, 5},
    {"pitcheg_release", SfzCcTarget::pitcheg, 6},
};

// Turns an opcode's text into the double its row's setter takes, clamped to the row's range.
// Examples: hivel=200 gives 127; ampeg_release=0 gives 0.001; ampeg_sustain=50 is clamped to
// 0..100 and then stored as 0.5.
double readValue(const Row& row, const std::string& text)
{
    switch (row.kind)
    {
    case Kind::real:
        return std::clamp((double)parseFloatValue(text), row.lo, row.hi);
    case Kind::percent:
        return std::clamp((double)parseFloatValue(text), row.lo, row.hi) / 100.0;
    case Kind::integer:
        return std::clamp((double)parseIntegerValue(text), row.lo, row.hi);
    // Only text made wholly of digits and minus signs counts as the negative form, so "-3" gives
    // -1 while a note name goes to parseNote.
    case Kind::note:
        // A negative number is how libraries write "no key".
        if (parseIntegerValue(text) < 0 &&
            trimmed(text).find_first_not_of("-0123456789") == std::string::npos)
            return row.lo;
        return std::clamp((double)parseNote(text), row.lo, row.hi);
    // Walks the '|'-separated words, comparing each with the lower-cased value. fil_type=HPF_2P
    // matches the fourth word and gives 3; a word not in the list gives the row's default.
    case Kind::choice:
    {
        const auto word = lowerCased(trimmed(text));
        std::string choices = row.choices;
        size_t start = 0;
        for (int index = 0;; ++index)
        {
            const auto bar = choices.find('|', start);
            // When no bar is left the comparison runs to the end of the string, so the last word
            // is compared whole.
            if (choices.compare(start, bar == std::string::npos ? std::string::npos : bar - start, word) == 0)
                return index;
            if (bar == std::string::npos)
                return row.defaultValue;
            start = bar + 1;
        }
    }
    }
    // Reached only if a kind is not handled in the switch.
    return row.defaultValue;
}

// Finds a table row by exact opcode name through a map built once on first call; null for any name
// the table does not hold.
const Row* findRow(const std::string& name)
{
    static const auto index = []
    {
        std::unordered_map<std::string, const Row*> map;
        for (const auto& row : table)
            map.emplace(row.name, &row);
        return map;
    }();
    const auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
}

// Membership in knownElsewhere, kept in a set built on first use.
bool isKnownElsewhere(const std::string& name)
{
    static const std::unordered_set<std::string> names(std::begin(knownElsewhere), std::end(knownElsewhere));
    return names.count(name) > 0;
}

bool endsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The entry for controller `cc` in a per-controller list, appended with that cc and default values
// when absent, so lo and hi of one controller land in a single entry whichever opcode comes first.
// The reference is only good until the list next grows.
template <typename T> T& entryFor(std::vector<T>& list, int cc)
{
    for (auto& entry : list)
        if (entry.cc == cc)
            return entry;
    list.push_back(T{});
    list.back().cc = cc;
    return list.back();
}

// Which part of a controller modulation an opcode sets: how far it moves, the curve that shapes
// the controller, or the smoothing time.
enum class Part
{
    depth,
    curve,
    smooth
};

// "X_onccN", "X_ccN", "XccN", "X_curveccN", "X_smoothccN" without their number: X and which part it is.
bool splitControllerStem(const std::string& stem, std::string& base, Part& part)
{
    // Longer suffixes are tried before the ones they end in: "pitch_oncc" must match "_oncc" and
    // give "pitch", where the bare "cc" would leave "pitch_on".
    static const std::pair<const char*, Part> suffixes[] = {{"_curvecc", Part::curve},
                                                            {"_smoothcc", Part::smooth},
                                                            {"_oncc", Part::depth},
                                                            {"_cc", Part::depth},
                                                            {"cc", Part::depth}};
    for (const auto& [suffix, which] : suffixes)
        if (endsWith(stem, suffix))
        {
            base = stem.substr(0, stem.size() - std::char_traits<char>::length(suffix));
            part = which;
            return true;
        }
    return false;
}

// The curve and smoothing of a modulation may come before or after its depth; all three meet in one entry
// per controller, target and slot.
void addModulation(SfzRegionModel& model, SfzCcTarget target, int slot, int cc, Part part,
                   const std::string& value)
{
    // Looked up by controller, target and slot together, so two controllers on one target are two
    // entries, while depth, curve and smoothing of one pair meet in the same entry.
    auto& mods = model.ccModulations;
    auto same = std::find_if(mods.begin(), mods.end(),
                             [&](const SfzCcModulation& m)
                             { return m.cc == cc && m.target == target && m.slot == slot; });
    if (same == mods.end())
    {
        SfzCcModulation mod;
        mod.target = target;
        mod.cc = cc;
        mod.slot = slot;
        mods.push_back(mod);
        // Taken from end() after the push, since the push may move the vector and leave the
        // earlier iterator stale.
        same = mods.end() - 1;
    }
    switch (part)
    {
    case Part::depth:
    {
        // Offset depths are in frames and may reach maxFrames; every other depth is held within
        // ±100000.
        const float limit = target == SfzCcTarget::offset ? (float)maxFrames : 1.0e5f;
        same->depth = std::clamp(parseFloatValue(value), -limit, limit);
        break;
    }
    case Part::curve:
        // Curve numbers outside the set's range are pulled to its nearest end.
        same->curve = std::clamp(parseIntegerValue(value), 0, SfzCurveSet::maximumIndex);
        break;
    case Part::smooth:
        same->smoothMs = std::clamp(parseFloatValue(value), 0.0f, 10000.0f);
        break;
    }
}

// The LFO or envelope route to `dest` (and band), made on first use; -1 when the region has too many.
int routeFor(std::vector<SfzModRoute>& routes, int source, SfzModDest dest, int band)
{
    // A second opcode naming the same source, destination and band returns the route already made,
    // so its depth overwrites the earlier one.
    for (size_t i = 0; i < routes.size(); ++i)
        if (routes[i].source == source && routes[i].dest == dest && routes[i].band == band)
            return (int)i;
    if ((int)routes.size() >= sfzMaximumRoutes)
        return -1;
    // A new route starts at depth 0; readIndexed sets its depth or a controller modulation on it
    // next.
    routes.push_back({source, dest, band, 0.0f});
    return (int)routes.size() - 1;
}

// An LFO or envelope target name: "pitch", "cutoff2", "eq2gain"...
bool modDestFor(const std::string& name, SfzModDest& dest, int& band)
{
    static const std::pair<const char*, SfzModDest> names[] = {
        {"pitch", SfzModDest::pitch},         {"volume", SfzModDest::volume},
        {"amplitude", SfzModDest::amplitude}, {"pan", SfzModDest::pan},
        {"width", SfzModDest::width},         {"cutoff", SfzModDest::cutoff},
        {"cutoff1", SfzModDest::cutoff},      {"cutoff2", SfzModDest::cutoff2}};
    // Band stays 0 for every destination that is not an EQ band.
    band = 0;
    for (const auto& [text, which] : names)
        if (name == text)
            return dest = which, true;
    // "eq", one band digit from 1 to sfzEqBands, then the parameter with no underscore: "eq2gain"
    // gives band 1 and eqGain. "eq2_gain" or "eq2" alone fall through to false.
    if (name.size() >= 5 && name.compare(0, 2, "eq") == 0 && name[2] >= '1' && name[2] <= '0' + sfzEqBands)
    {
        band = name[2] - '1';
        const auto what = name.substr(3);
        if (what == "gain")
            return dest = SfzModDest::eqGain, true;
        if (what == "freq")
            return dest = SfzModDest::eqFreq, true;
        if (what == "bw")
            return dest = SfzModDest::eqBw, true;
    }
    return false;
}

// lfoN_..., egN_... and eqN_... (N from 1, leading zeros allowed). False when the name is none of them, or
// asks for something the sampler does not make.
bool readIndexed(const std::string& name, const std::string& value, SfzRegionModel& model)
{
    // The family is the letters before the first digit: "lfo01_pitch_oncc1" gives "lfo", then
    // index 0 from "01", then the rest "pitch_oncc1".
    size_t at = 0;
    while (at < name.size() && !isDigit(name[at]))
        ++at;
    const auto family = name.substr(0, at);
    if (family != "lfo" && family != "eg" && family != "eq")
        return false;
    size_t digitsEnd = at;
    while (digitsEnd < name.size() && isDigit(name[digitsEnd]))
        ++digitsEnd;
    // Rejects names with no number, a number of more than three digits, or nothing after the
    // number but an underscore, such as "lfo1" or "lfo1freq".
    if (digitsEnd == at || digitsEnd - at > 3 || digitsEnd >= name.size() || name[digitsEnd] != '_')
        return false;
    // Numbering starts at 1, so "lfo0_freq" gives index -1, which the range checks below read and
    // leave alone.
    const int index = parseIntegerValue(name.substr(at, digitsEnd - at)) - 1;
    std::string rest = name.substr(digitsEnd + 1);

    // A controller form: the rest ends in a controller number after one of the modulation suffixes.
    int cc = -1;
    Part part = Part::depth;
    size_t tail = rest.size();
    // Strips trailing digits; if what remains ends in a controller suffix they were a controller
    // number. In "eg1_time3" the stem "time" has no such suffix, so cc stays -1 and rest keeps
    // "time3" for the point reader.
    while (tail > 0 && isDigit(rest[tail - 1]))
        --tail;
    if (tail < rest.size() && tail > 0)
    {
        std::string base;
        if (splitControllerStem(rest.substr(0, tail), base, part))
        {
            cc = parseIntegerValue(rest.substr(tail));
            if (cc > 127)
                return true; // beyond the MIDI controllers: read, but nothing can move it
            rest = base;
        }
    }
    const float number = parseFloatValue(value);

    if (family == "eq")
    {
        // Bands use the index itself, unlike LFO and EG slots which count routes or points.
        if (index < 0 || index >= sfzEqBands)
            return true; // bands beyond three are read and left alone
        auto& band = model.eq[index];
        static const std::pair<const char*, SfzCcTarget> eqTargets[] = {
            {"gain", SfzCcTarget::eqGain}, {"freq", SfzCcTarget::eqFreq}, {"bw", SfzCcTarget::eqBw}};
        // A controller may only move gain, frequency or bandwidth; "eq1_vel2gain_oncc1" is not
        // accepted.
        if (cc >= 0)
        {
            for (const auto& [text, target] : eqTargets)
                if (rest == text)
                    return addModulation(model, target, index, cc, part, value), true;
            return false;
        }
        if (rest == "gain")
            return band.gain = std::clamp(number, -96.0f, 24.0f), true;
        if (rest == "freq")
            return band.freq = std::clamp(number, 0.0f, 30000.0f), true;
        if (rest == "bw")
            return band.bw = std::clamp(number, 0.001f, 4.0f), true;
        if (rest == "vel2gain")
            return band.vel2gain = std::clamp(number, -96.0f, 24.0f), true;
        return false;
    }

    const bool lfo = family == "lfo";
    // Checked before anything is made, so an out-of-range index never resizes lfos or egs.
    if (index < 0 || index >= (lfo ? sfzMaximumLfos : sfzMaximumEgs))
        return true; // more than the sampler runs: read and left alone
    auto& routes = lfo ? model.lfoRoutes : model.egRoutes;
    SfzModDest dest;
    int band;
    // Target names go first: "lfo1_pitch" makes or finds a route from LFO 0 to pitch and sets its
    // depth, while "lfo1_freq" is not a target and is read as a parameter below.
    if (modDestFor(rest, dest, band))
    {
        const int route = routeFor(routes, index, dest, band);
        // A region that already has sfzMaximumRoutes routes drops the new one but still counts the
        // opcode as read.
        if (route < 0)
            return true;
        if (cc >= 0)
            addModulation(model, lfo ? SfzCcTarget::lfoDepth : SfzCcTarget::egDepth, route, cc, part, value);
        else
            routes[(size_t)route].depth = std::clamp(number, -1.0e5f, 1.0e5f);
        return true;
    }

    if (lfo)
    {
        // The parameter list grows to reach the index, so "lfo3_freq" alone also makes entries for
        // LFOs 1 and 2 with their default values.
        if ((int)model.lfos.size() <= index)
            model.lfos.resize((size_t)index + 1);
        auto& p = model.lfos[(size_t)index];
        if (cc >= 0)
        {
            if (rest == "freq")
                return addModulation(model, SfzCcTarget::lfoFreq, index, cc, part, value), true;
            if (rest == "delay")
                return addModulation(model, SfzCcTarget::lfoDelay, index, cc, part, value), true;
            if (rest == "fade")
                return addModulation(model, SfzCcTarget::lfoFade, index, cc, part, value), true;
            return false;
        }
        if (rest == "freq")
            return p.freq = std::clamp(number, 0.0f, 1000.0f), true;
        if (rest == "phase")
            return p.phase = std::clamp(number, 0.0f, 1.0f), true;
        if (rest == "delay")
            return p.delay = std::clamp(number, 0.0f, 100.0f), true;
        if (rest == "fade")
            return p.fade = std::clamp(number, 0.0f, 100.0f), true;
        if (rest == "wave")
            return p.wave = std::clamp(parseIntegerValue(value), 0, 12), true;
        // "lfoN_freq_lfoM" lets LFO M move LFO N's rate: "lfo2_freq_lfo1=5" gives index 1, from 0,
        // depth 5. An LFO naming itself or one out of range is read and ignored.
        if (rest.compare(0, 8, "freq_lfo") == 0 && rest.size() > 8)
        {
            const int from = parseIntegerValue(rest.substr(8)) - 1;
            if (from >= 0 && from < sfzMaximumLfos && from != index)
            {
                p.freqFrom = from;
                p.freqFromDepth = std::clamp(number, -1000.0f, 1000.0f);
            }
            return true;
        }
        return false;
    }

    if ((int)model.egs.size() <= index)
        model.egs.resize((size_t)index + 1);
    auto& eg = model.egs[(size_t)index];
    // Sustain names a point index, clamped to the points an EG can hold; with a controller it
    // matches no name below and is reported as unknown.
    if (rest == "sustain" && cc < 0)
        return eg.sustain = std::clamp(parseIntegerValue(value), 0, SfzFlexEgParams::maximumPoints - 1), true;
    for (const auto& [text, values] :
         {std::pair{"time", eg.time}, std::pair{"level", eg.level}, std::pair{"shape", eg.shape}})
    {
        const size_t n = std::char_traits<char>::length(text);
        // The word must be followed by digits only: "time3" matches with point 3, "timex" does
        // not.
        if (rest.size() > n && rest.compare(0, n, text) == 0 &&
            rest.find_first_not_of("0123456789", n) == std::string::npos)
        {
            const int point = parseIntegerValue(rest.substr(n));
            // Points past the maximum are read and dropped, keeping later indexing in range.
            if (point >= SfzFlexEgParams::maximumPoints)
                return true;
            if (cc >= 0)
            {
                // A point's time or level from a controller, read when the note starts.
                if (text[0] == 's')
                    return false;
                // Each EG has maximumPoints slots, so EG 1's point 3 (index 1) gets slot
                // maximumPoints + 3.
                addModulation(model, text[0] == 't' ? SfzCcTarget::egTime : SfzCcTarget::egLevel,
                              index * SfzFlexEgParams::maximumPoints + point, cc, part, value);
                // The point count covers every point named, so naming point 5 alone makes the EG
                // six points long.
                eg.points = std::max(eg.points, point + 1);
                return true;
            }
            // The word's first letter picks the range: time 0 to 100, level -1 to 1, shape -10 to
            // 10.
            values[point] = text[0] == 't'   ? std::clamp(number, 0.0f, 100.0f)
                            : text[0] == 'l' ? std::clamp(number, -1.0f, 1.0f)
                                             : std::clamp(number, -10.0f, 10.0f);
            eg.points = std::max(eg.points, point + 1);
            return true;
        }
    }
    return false;
}

// Handles an opcode whose name ends in a controller or velocity number. Returns false when the stem is
// not one the sampler knows.
bool readNumbered(const std::string& stem, int number, const std::string& value, SfzRegionModel& model)
{
    // Velocity curve points stay sorted by velocity with one gain per velocity: naming 64 again
    // replaces its gain, a new velocity is inserted in order.
    if (stem == "amp_velcurve_")
    {
        if (number > 127)
            return true;
        const float gain = std::clamp(parseFloatValue(value), 0.0f, 1.0f);
        auto& points = model.ampVelcurve;
        auto at = std::lower_bound(points.begin(), points.end(), number,
                                   [](const std::pair<int, float>& p, int v) { return p.first < v; });
        if (at != points.end() && at->first == number)
            at->second = gain;
        else
            points.insert(at, {number, gain});
        return true;
    }
    if (number > 127)
        return true; // beyond the MIDI controllers: read, but nothing can move it
    const int cc = number;
    // Every range, trigger and crossfade bound is a controller value, clamped to 0..127.
    const int v = std::clamp(parseIntegerValue(value), 0, 127);
    if (stem == "locc")
        return entryFor(model.ccRanges, cc).lo = v, true;
    if (stem == "hicc")
        return entryFor(model.ccRanges, cc).hi = v, true;
    if (stem == "on_locc")
        return entryFor(model.ccTriggers, cc).lo = v, true;
    if (stem == "on_hicc")
        return entryFor(model.ccTriggers, cc).hi = v, true;
    if (stem == "xfin_locc")
        return entryFor(model.ccCrossfades, cc).inLo = v, true;
    if (stem == "xfin_hicc")
        return entryFor(model.ccCrossfades, cc).inHi = v, true;
    if (stem == "xfout_locc")
        return entryFor(model.ccCrossfades, cc).outLo = v, true;
    if (stem == "xfout_hicc")
        return entryFor(model.ccCrossfades, cc).outHi = v, true;
    if (stem == "set_cc" || stem == "set_hdcc" || stem == "label_cc")
        return true; // instrument-wide, read by the parser
    if (endsWith(stem, "_stepcc"))
        return true; // a controller's steps: its changes are smoothed instead

    // What is left is a modulation opcode: the stem minus its suffix must name a ccTargets entry,
    // as "cutoff_oncc" with number 74 gives a cutoff depth on controller 74.
    Part part = Part::depth;
    std::string base;
    if (!splitControllerStem(stem, base, part))
        return false;
    for (const auto& entry : ccTargets)
        if (base == entry.name)
            return addModulation(model, entry.target, entry.slot, cc, part, value), true;
    // An unknown stem with a depth suffix returns false, so readRegionOpcodes lists it among the
    // unknown kinds.
    return part != Part::depth; // the shape of a modulation the sampler does not make: harmless
}
} // namespace

// Curve shapes for indexes no curve set defines, from x clamped to 0..1. Index 1 maps 0.25 to
// -0.5; index 4 maps 0.5 to 0.25; 0 and any other index return x unchanged.
float SfzCurveSet::builtIn(int index, float x)
{
    x = std::clamp(x, 0.0f, 1.0f);
    switch (index)
    {
    case 1:
        return 2.0f * x - 1.0f;
    case 2:
        return 1.0f - x;
    case 3:
        return 1.0f - 2.0f * x;
    case 4:
        return x * x;
    case 5:
        return std::sqrt(x);
    case 6:
        return std::sqrt(1.0f - x);
    default:
        return x;
    }
}

float SfzCurveSet::eval(int index, float x) const
{
    if (index < 0 || (size_t)index >= defined.size() || !defined[(size_t)index])
        return builtIn(index, x);
    const auto& p = points[(size_t)index];
    const float at = std::clamp(x, 0.0f, 1.0f) * 127.0f;
    const int i = std::min(126, (int)at);
    return p[(size_t)i] + (p[(size_t)i + 1] - p[(size_t)i]) * (at - (float)i);
}

bool SfzRegionModel::hasModulation(SfzCcTarget target) const
{
    // True when any controller modulation of this region moves `target`, whatever its controller
    // or slot.
    return std::any_of(ccModulations.begin(), ccModulations.end(),
                       [target](const SfzCcModulation& m) { return m.target == target; });
}

bool SfzRegionModel::eqUsed() const
{
    // The EQ runs if a band has its own settings, a controller moves a gain, or an LFO route moves
    // a gain.
    for (const auto& band : eq)
        if (band.used())
            return true;
    return std::any_of(ccModulations.begin(), ccModulations.end(),
                       [](const SfzCcModulation& m) { return m.target == SfzCcTarget::eqGain; }) ||
           std::any_of(lfoRoutes.begin(), lfoRoutes.end(),
                       [](const SfzModRoute& r) { return r.dest == SfzModDest::eqGain; });
}

// An LFO with no rate never runs; one with a rate runs if it has a fixed depth or a controller may
// give it one.
bool SfzRegionModel::lfoRuns(const SfzLfoParams& lfo, SfzCcTarget depthTarget) const
{
    return lfo.freq > 0.0f && (lfo.depth != 0.0f || hasModulation(depthTarget));
}

namespace sfz
{
// Reads every opcode of one region in turn: table rows first, then names handled elsewhere or
// hint_ names, then lfoN, egN and eqN names, then names ending in a number. What none of them
// takes goes into unknownKinds. The checks after the loop run once all opcodes are in, since their
// order in the file is free.
void readRegionOpcodes(const OpcodeMap& opcodes, ParsedSfzRegion& region,
                       std::unordered_set<std::string>& unknownKinds)
{
    auto& model = region.model;
    for (const auto& [name, value] : opcodes)
    {
        if (const auto* row = findRow(name))
        {
            // The row's setter writes the clamped value into its field; the explicit bend flag is
            // kept so a given bend of 200 can be told from the default.
            row->set(region, readValue(*row, value));
            if (name == "bend_up" || name == "bend_down")
                model.bendGiven = true;
            continue;
        }
        if (isKnownElsewhere(name) || name.compare(0, 5, "hint_") == 0)
            continue; // hint_ opcodes tell a player's own engine how to run; nothing here needs them
        if (readIndexed(name, value, model))
            continue;

        // Up to six trailing digits are split off as the number, so "amp_velcurve_64" gives stem
        // "amp_velcurve_" and 64, and "cutoff_cc74" gives "cutoff_cc" and 74.
        size_t digits = name.size();
        while (digits > 0 && isDigit(name[digits - 1]))
            --digits;
        if (digits < name.size() && digits > 0 && name.size() - digits <= 6)
        {
            const auto stem = name.substr(0, digits);
            if (readNumbered(stem, parseIntegerValue(name.substr(digits)), value, model))
                continue;
            // Unknown numbered names are recorded by stem, so "foo_cc1" and "foo_cc7" count as one
            // kind, "foo_ccN".
            unknownKinds.insert(stem + "N");
            continue;
        }
        unknownKinds.insert(name);
    }
    // A fade time without a mode asks for that fade.
    if (opcodes.count("off_time") > 0 && opcodes.count("off_mode") == 0)
        model.offMode = SfzOffMode::time;
    // Set whether loprog and hiprog were written, so a region written for program 0 can be told
    // from one with no program range.
    model.programGiven = opcodes.count("loprog") > 0 || opcodes.count("hiprog") > 0;
    model.hiProg = std::max(model.hiProg, model.loProg);
    // A curve or smoothing without a depth moves nothing.
    auto& mods = model.ccModulations;
    // Done after the loop because a curve or smoothing may precede its depth in the file; an
    // explicit depth of 0 is dropped the same way.
    mods.erase(
        std::remove_if(mods.begin(), mods.end(), [](const SfzCcModulation& m) { return m.depth == 0.0f; }),
        mods.end());
    // Upper bounds are at least their lower ones.
    region.hiVel = std::max(region.hiVel, region.loVel);
    // A reversed pair is read as a single point at the lower bound: lovel=100 hivel=50 becomes
    // 100..100.
    region.hiRand = std::max(region.hiRand, region.loRand);
    // A velocity crossfade written backwards would divide by zero below; it is read as a step.
    model.xfinHiVel = std::max(model.xfinHiVel, model.xfinLoVel);
    model.xfoutHiVel = std::max(model.xfoutHiVel, model.xfoutLoVel);
}

// The current spelling for an older one, such as "loopstart" to "loop_start"; any other name comes
// back unchanged.
std::string canonicalName(const std::string& name)
{
    for (const auto& alias : aliases)
        if (name == alias.first)
            return alias.second;
    return name;
}

// A sample value naming a built-in source, matched after trimming and lower-casing: " *Sine "
// gives sine, "*tri" and "*triangle" both give triangle. Anything else, such as a file path, gives
// none.
SfzGenerator generatorFor(const std::string& sampleValue)
{
    const auto v = lowerCased(trimmed(sampleValue));
    static const std::pair<const char*, SfzGenerator> names[] = {
        {"*sine", SfzGenerator::sine},       {"*saw", SfzGenerator::saw},
        {"*square", SfzGenerator::square},   {"*triangle", SfzGenerator::triangle},
        {"*tri", SfzGenerator::triangle},    {"*noise", SfzGenerator::noise},
        {"*silence", SfzGenerator::silence},
    };
    for (const auto& [name, generator] : names)
        if (v == name)
            return generator;
    return SfzGenerator::none;
}

// For each table row, in table order, the row's default in stored units (percent rows divided by
// 100, so ampeg_sustain gives 1.0) paired with what a freshly made ParsedSfzRegion holds in that
// field, so the two can be compared.
std::vector<OpcodeDefault> opcodeDefaults()
{
    const ParsedSfzRegion region;
    std::vector<OpcodeDefault> result;
    for (const auto& row : table)
        result.push_back({row.name, row.kind == Kind::percent ? row.defaultValue / 100.0 : row.defaultValue,
                          row.get(region)});
    return result;
}
} // namespace sfz
