// Second stage of tsf_load: presets and their flat region lists from the hydra tables, and tsf_close.

#include "sf2/tsf.h"
#include "sf2/tsf_hydra.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace
{
// How a generator's amount acts on the zone under construction.
enum class GenAction : uint8_t
{
    none,
    addSigned,   // uint32 address member += signed amount
    addCoarse,   // uint32 address member += signed amount * 32768
    setInt,      // int member = signed amount
    setFloat,    // float member = signed amount
    range,       // two uint8 members = low byte, high byte
    sampleModes, // loop_mode from amount & 3
    setUnsigned, // uint32 member = unsigned amount
    instrument,  // drives the zone walk
    sampleId     // drives the zone walk
};

// Which limits apply when an instrument value and a preset value are summed.
enum class Clamp : uint8_t
{
    notCombined, // ranges, sample modes, exclusive class, root key: instrument zone only
    sumOnly,     // summed, no limits
    pitch,       // -12000 .. 12000
    filterFc,    // 1500 .. 13500
    filterQ,     // 0 .. 960
    volume,      // -960 .. 960
    lfoFreq,     // -16000 .. 4500
    pan,         // * 0.001, -0.5 .. 0.5
    delay,       // -12000 .. 5000
    time,        // -12000 .. 8000
    keyTime,     // -1200 .. 1200
    attenuation, // see attenuationDb
    modSustain,  // 0 .. 1000
    ampSustain,  // 0 .. 1440
    send,        // 0 .. 1000
};

struct GenMeta
{
    GenAction action;
    Clamp clamp; // notCombined also for the second generator of a member (coarse offsets)
    size_t offset;
};

#define TSF_MEMBER(m) offsetof(tsf_region_entry, m)
#define TSF_AMP(m) (offsetof(tsf_region_entry, amp_envelope) + offsetof(tsf_envelope_params, m))
#define TSF_MOD(m) (offsetof(tsf_region_entry, mod_envelope) + offsetof(tsf_envelope_params, m))

const GenMeta unused{GenAction::none, Clamp::notCombined, 0};

// Generators 0..58: action, combining class and target member.
const GenMeta genMetas[59] = {
    {GenAction::addSigned, Clamp::sumOnly, TSF_MEMBER(sample_start)},     // 0 startAddrsOffset
    {GenAction::addSigned, Clamp::sumOnly, TSF_MEMBER(sample_end)},       // 1 endAddrsOffset
    {GenAction::addSigned, Clamp::sumOnly, TSF_MEMBER(loop_start)},       // 2 startloopAddrsOffset
    {GenAction::addSigned, Clamp::sumOnly, TSF_MEMBER(loop_end)},         // 3 endloopAddrsOffset
    {GenAction::addCoarse, Clamp::notCombined, TSF_MEMBER(sample_start)}, // 4 startAddrsCoarseOffset
    {GenAction::setInt, Clamp::pitch, TSF_MEMBER(mod_lfo_to_pitch)},      // 5 modLfoToPitch
    {GenAction::setInt, Clamp::pitch, TSF_MEMBER(vib_lfo_to_pitch)},      // 6 vibLfoToPitch
    {GenAction::setInt, Clamp::pitch, TSF_MEMBER(mod_env_to_pitch)},      // 7 modEnvToPitch
    {GenAction::setInt, Clamp::filterFc, TSF_MEMBER(filter_cutoff)},      // 8 initialFilterFc
    {GenAction::setInt, Clamp::filterQ, TSF_MEMBER(filter_q)},            // 9 initialFilterQ
    {GenAction::setInt, Clamp::pitch, TSF_MEMBER(mod_lfo_to_cutoff)},     // 10 modLfoToFilterFc
    {GenAction::setInt, Clamp::pitch, TSF_MEMBER(mod_env_to_cutoff)},     // 11 modEnvToFilterFc
    {GenAction::addCoarse, Clamp::notCombined, TSF_MEMBER(sample_end)},   // 12 endAddrsCoarseOffset
    {GenAction::setInt, Clamp::volume, TSF_MEMBER(mod_lfo_to_volume)},    // 13 modLfoToVolume
    unused,                                                               // 14
    {GenAction::setInt, Clamp::send, TSF_MEMBER(chorus_send)},            // 15 chorusEffectsSend
    {GenAction::setInt, Clamp::send, TSF_MEMBER(reverb_send)},            // 16 reverbEffectsSend
    {GenAction::setFloat, Clamp::pan, TSF_MEMBER(pan)},                   // 17 pan
    unused,                                                               // 18
    unused,                                                               // 19
    unused,                                                               // 20
    {GenAction::setFloat, Clamp::delay, TSF_MEMBER(mod_lfo_delay)},       // 21 delayModLFO
    {GenAction::setInt, Clamp::lfoFreq, TSF_MEMBER(mod_lfo_frequency)},   // 22 freqModLFO
    {GenAction::setFloat, Clamp::delay, TSF_MEMBER(vib_lfo_delay)},       // 23 delayVibLFO
    {GenAction::setInt, Clamp::lfoFreq, TSF_MEMBER(vib_lfo_frequency)},   // 24 freqVibLFO
    {GenAction::setFloat, Clamp::delay, TSF_MOD(delay)},                  // 25 delayModEnv
    {GenAction::setFloat, Clamp::time, TSF_MOD(attack)},                  // 26 attackModEnv
    {GenAction::setFloat, Clamp::delay, TSF_MOD(hold)},                   // 27 holdModEnv
    {GenAction::setFloat, Clamp::time, TSF_MOD(decay)},                   // 28 decayModEnv
    {GenAction::setFloat, Clamp::modSustain, TSF_MOD(sustain)},           // 29 sustainModEnv
    {GenAction::setFloat, Clamp::time, TSF_MOD(release)},                 // 30 releaseModEnv
    {GenAction::setFloat, Clamp::keyTime, TSF_MOD(key_to_hold)},          // 31 keynumToModEnvHold
    {GenAction::setFloat, Clamp::keyTime, TSF_MOD(key_to_decay)},         // 32 keynumToModEnvDecay
    {GenAction::setFloat, Clamp::delay, TSF_AMP(delay)},                  // 33 delayVolEnv
    {GenAction::setFloat, Clamp::time, TSF_AMP(attack)},                  // 34 attackVolEnv
    {GenAction::setFloat, Clamp::delay, TSF_AMP(hold)},                   // 35 holdVolEnv
    {GenAction::setFloat, Clamp::time, TSF_AMP(decay)},                   // 36 decayVolEnv
    {GenAction::setFloat, Clamp::ampSustain, TSF_AMP(sustain)},           // 37 sustainVolEnv
    {GenAction::setFloat, Clamp::time, TSF_AMP(release)},                 // 38 releaseVolEnv
    {GenAction::setFloat, Clamp::keyTime, TSF_AMP(key_to_hold)},          // 39 keynumToVolEnvHold
    {GenAction::setFloat, Clamp::keyTime, TSF_AMP(key_to_decay)},         // 40 keynumToVolEnvDecay
    {GenAction::instrument, Clamp::notCombined, 0},                       // 41 instrument
    unused,                                                               // 42
    {GenAction::range, Clamp::notCombined, TSF_MEMBER(key_low)},          // 43 keyRange
    {GenAction::range, Clamp::notCombined, TSF_MEMBER(velocity_low)},     // 44 velRange
    {GenAction::addCoarse, Clamp::notCombined, TSF_MEMBER(loop_start)},   // 45 startloopAddrsCoarseOffset
    unused,                                                               // 46 keynum
    unused,                                                               // 47 velocity
    {GenAction::setFloat, Clamp::attenuation, TSF_MEMBER(attenuation)},   // 48 initialAttenuation
    unused,                                                               // 49
    {GenAction::addCoarse, Clamp::notCombined, TSF_MEMBER(loop_end)},     // 50 endloopAddrsCoarseOffset
    {GenAction::setInt, Clamp::sumOnly, TSF_MEMBER(transpose)},           // 51 coarseTune
    {GenAction::setInt, Clamp::sumOnly, TSF_MEMBER(tune)},                // 52 fineTune
    {GenAction::sampleId, Clamp::notCombined, 0},                         // 53 sampleID
    {GenAction::sampleModes, Clamp::notCombined, TSF_MEMBER(loop_mode)},  // 54 sampleModes
    unused,                                                               // 55
    {GenAction::setInt, Clamp::sumOnly, TSF_MEMBER(key_tracking)},        // 56 scaleTuning
    {GenAction::setUnsigned, Clamp::notCombined, TSF_MEMBER(exclusive_group)}, // 57 exclusiveClass
    {GenAction::setInt, Clamp::notCombined, TSF_MEMBER(root_key)},             // 58 overridingRootKey
};

#undef TSF_MEMBER
#undef TSF_AMP
#undef TSF_MOD

template <typename T> T* member(tsf_region_entry* region, size_t offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(region) + offset);
}

template <typename T> const T* member(const tsf_region_entry* region, size_t offset)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(region) + offset);
}

// The members a GenAction writes are of these types.
bool isAddressAction(GenAction a)
{
    return a == GenAction::addSigned || a == GenAction::addCoarse;
}

template <typename T> T clampTo(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Limits of one combining class, as doubles (applied after any scaling).
void clampLimits(Clamp c, double& lo, double& hi, double& scale)
{
    scale = 1.0;
    switch (c)
    {
    case Clamp::pitch:
        lo = -12000, hi = 12000;
        break;
    case Clamp::filterFc:
        lo = 1500, hi = 13500;
        break;
    case Clamp::filterQ:
        lo = 0, hi = 960;
        break;
    case Clamp::volume:
        lo = -960, hi = 960;
        break;
    case Clamp::lfoFreq:
        lo = -16000, hi = 4500;
        break;
    case Clamp::pan:
        lo = -0.5, hi = 0.5, scale = 0.001;
        break;
    case Clamp::delay:
        lo = -12000, hi = 5000;
        break;
    case Clamp::time:
        lo = -12000, hi = 8000;
        break;
    case Clamp::keyTime:
        lo = -1200, hi = 1200;
        break;
    case Clamp::modSustain:
        lo = 0, hi = 1000;
        break;
    case Clamp::ampSustain:
        lo = 0, hi = 1440;
        break;
    case Clamp::send:
        lo = 0, hi = 1000;
        break;
    default:
        lo = -1e300, hi = 1e300;
        break;
    }
}

// The region's attenuation in dB. Banks were voiced on hardware that applies 0.4 of the nominal centibels:
// 0.04 dB per unit. The instrument states an attenuation (0..1440); the preset adds an offset, which may take
// the sum below zero: a preset voiced louder than its instrument stays louder under the velocity and volume
// attenuation. Only the voice's final value, modulators included, is held at full scale.
float attenuationDb(double instrument, double preset)
{
    return (float)((clampTo(instrument, 0.0, 1440.0) + clampTo(preset, -1440.0, 1440.0)) * 0.04);
}

// Sums the preset zone's values into the region and applies each member's limits.
void combineWithPreset(tsf_region_entry* region, const tsf_region_entry* preset)
{
    for (const GenMeta& meta : genMetas)
    {
        if (meta.clamp == Clamp::notCombined)
            continue;
        if (isAddressAction(meta.action))
        {
            uint32_t* v = member<uint32_t>(region, meta.offset);
            *v += *member<uint32_t>(preset, meta.offset);
            continue;
        }
        double lo, hi, scale;
        clampLimits(meta.clamp, lo, hi, scale);
        if (meta.clamp == Clamp::attenuation)
        {
            float* v = member<float>(region, meta.offset);
            *v = attenuationDb(*v, *member<float>(preset, meta.offset));
        }
        else if (meta.action == GenAction::setFloat)
        {
            float* v = member<float>(region, meta.offset);
            const double sum = ((double)*v + (double)*member<float>(preset, meta.offset)) * scale;
            *v = (float)clampTo(sum, lo, hi);
        }
        else
        {
            int* v = member<int>(region, meta.offset);
            const double sum = (double)*v + (double)*member<int>(preset, meta.offset);
            *v = (int)clampTo(sum, lo, hi);
        }
    }
}

float timecentsToSeconds(float timecents)
{
    return timecents < -11950.0f ? 0.0f : (float)std::pow(2.0, timecents / 1200.0);
}

void envelopeToSeconds(tsf_envelope_params& e)
{
    e.delay = timecentsToSeconds(e.delay);
    e.attack = timecentsToSeconds(e.attack);
    e.release = timecentsToSeconds(e.release);
    // With key scaling the voice converts hold and decay per key.
    if (e.key_to_hold == 0.0f)
        e.hold = timecentsToSeconds(e.hold);
    if (e.key_to_decay == 0.0f)
        e.decay = timecentsToSeconds(e.decay);
}

void convertUnits(tsf_region_entry* r)
{
    envelopeToSeconds(r->amp_envelope);
    envelopeToSeconds(r->mod_envelope);
    const float decibels = -r->amp_envelope.sustain / 10.0f;
    r->amp_envelope.sustain = decibels > -100.0f ? (float)std::pow(10.0, decibels / 20.0) : 0.0f;
    r->mod_envelope.sustain =
        r->mod_envelope.sustain < 0.0f ? 0.0f : 1.0f - r->mod_envelope.sustain / 1000.0f;
    r->mod_lfo_delay = timecentsToSeconds(r->mod_lfo_delay);
    r->vib_lfo_delay = timecentsToSeconds(r->vib_lfo_delay);
}

// Turns the zone-relative address offsets into absolute pool positions; end points never pass the pool.
void applySampleHeader(tsf_region_entry* r, const tsf_hydra_shdr& s, uint32_t poolSize)
{
    r->sample_start += s.start;
    r->loop_start += s.start_loop;
    r->loop_end = r->loop_end + s.end_loop - (s.end_loop ? 1u : 0u);
    if (r->loop_end > poolSize)
        r->loop_end = poolSize;
    const uint32_t e = s.end + r->sample_end;
    r->sample_end = (e >= poolSize || e == 0) ? poolSize : e + 1;
    if (r->root_key == -1)
        r->root_key = s.original_pitch;
    r->tune += s.pitch_correction;
    r->sample_rate = s.sample_rate;
}

// A region with every member 0 except the full key and velocity ranges: the start of a preset's global zone.
tsf_region_entry presetZoneDefaults()
{
    tsf_region_entry r;
    std::memset(&r, 0, sizeof r);
    r.key_high = 127;
    r.velocity_high = 127;
    return r;
}

// The values an instrument zone has before any of its generators apply.
tsf_region_entry instrumentZoneDefaults()
{
    tsf_region_entry r = presetZoneDefaults();
    r.root_key = -1;
    r.key_tracking = 100;
    r.filter_cutoff = 13500;
    r.mod_lfo_delay = -12000.0f;
    r.vib_lfo_delay = -12000.0f;
    for (tsf_envelope_params* e : {&r.amp_envelope, &r.mod_envelope})
        e->delay = e->attack = e->hold = e->decay = e->release = -12000.0f;
    return r;
}

bool rangesOverlap(const tsf_region_entry& a, const tsf_region_entry& b)
{
    return a.key_high >= b.key_low && b.key_high >= a.key_low && a.velocity_high >= b.velocity_low &&
           b.velocity_high >= a.velocity_low;
}

// The half-open range [first, last) of records a bag/zone list addresses, cut to what the table holds. Bag
// and generator indices come straight from the file; anything past a table's end is ignored.
struct IndexRange
{
    uint32_t first = 0, last = 0;
};

// Zones of a preset or instrument: zone j needs bag j and bag j+1 (where its generators end).
IndexRange zoneRange(uint32_t firstBag, uint32_t nextFirstBag, uint32_t bagCount)
{
    IndexRange r;
    const uint32_t usable = bagCount > 0 ? bagCount - 1 : 0;
    r.first = std::min(firstBag, usable);
    r.last = std::max(r.first, std::min(nextFirstBag, usable));
    return r;
}

template <typename Bag> IndexRange generatorRange(const Bag* bags, uint32_t zone, uint32_t genCount)
{
    IndexRange r;
    r.first = std::min<uint32_t>(bags[zone].gen_index, genCount);
    r.last = std::max(r.first, std::min<uint32_t>(bags[zone + 1].gen_index, genCount));
    return r;
}

// Where the walk builds regions: a fixed array sized by the counting pass. Hostile range bytes above 127
// could let the building pass find more than were counted; those extra regions are dropped.
struct RegionSink
{
    tsf_region_entry* regions = nullptr;
    int capacity = 0;
    int count = 0;
};

// Presets may share bags and instruments, so a small file can describe an enormous number of regions (and
// walks). A load that would build more regions, or visit more generators, than any real bank is refused.
constexpr uint64_t maxRegionsPerLoad = uint64_t(1) << 22;
constexpr uint64_t maxGeneratorVisitsPerLoad = uint64_t(1) << 27;

struct WalkBudget
{
    uint64_t regionsLeft = maxRegionsPerLoad;
    uint64_t visitsLeft = maxGeneratorVisitsPerLoad;

    bool visit()
    {
        if (visitsLeft == 0)
            return false;
        --visitsLeft;
        return true;
    }
};

// The modulators of a zone list as they combine: a later identical record replaces an earlier one (a local
// zone's replaces its global zone's), and at instrument level one identical to a default replaces it.
// Real zones carry a handful; records past the capacity are dropped.
constexpr int maxListModulators = 64;

struct ModulatorList
{
    tsf_modulator items[maxListModulators];
    int count = 0;
    uint16_t defaultsReplaced = 0;
};

void addZoneModulators(ModulatorList& list, const tsf_hydra_pmod* mods, uint32_t modCount, uint32_t first,
                       uint32_t last, bool instrumentLevel)
{
    first = std::min(first, modCount);
    last = std::max(first, std::min(last, modCount));
    for (uint32_t i = first; i < last; ++i)
    {
        const tsf_hydra_pmod& rec = mods[i];
        const tsf_modulator m{rec.mod_src_oper, rec.mod_dest_oper, rec.mod_amount, rec.mod_amt_src_oper,
                              rec.mod_trans_oper};
        if (!tsf_modulator_usable(&m))
            continue;
        int defaultIndex = 0;
        if (instrumentLevel && tsf_modulator_matches_default(&m, &defaultIndex))
            list.defaultsReplaced |= (uint16_t)(1u << defaultIndex);
        int j = 0;
        while (j < list.count && !tsf_modulators_identical(&list.items[j], &m))
            ++j;
        if (j < list.count)
            list.items[j] = m;
        else if (list.count < maxListModulators)
            list.items[list.count++] = m;
    }
}

// Every region's bank modulators, one run per region; a region with the same list as the region before it
// shares that run. Hostile files cannot make the pool grow past this many records; beyond it regions keep
// the defaults only.
constexpr uint32_t maxPooledModulators = 1u << 20;

struct ModulatorPool
{
    tsf_synth* synth;
    uint32_t capacity = 0;
    uint32_t lastFirst = 0, lastCount = 0;
};

// Stores instrument + preset modulators for `region`. False when memory runs out.
bool poolModulators(ModulatorPool& pool, const ModulatorList& inst, const ModulatorList& preset,
                    tsf_region_entry& region)
{
    region.defaults_replaced = inst.defaultsReplaced;
    region.modulator_first = 0;
    region.modulator_count = 0;
    const uint32_t count = (uint32_t)(inst.count + preset.count);
    if (count == 0)
        return true;
    tsf_synth* synth = pool.synth;
    auto at = [&](uint32_t k) -> const tsf_modulator&
    { return k < (uint32_t)inst.count ? inst.items[k] : preset.items[k - inst.count]; };
    if (pool.lastCount == count)
    {
        bool same = true;
        for (uint32_t k = 0; k < count && same; ++k)
        {
            const tsf_modulator& a = synth->modulators[pool.lastFirst + k];
            const tsf_modulator& b = at(k);
            same = a.source == b.source && a.destination == b.destination && a.amount == b.amount &&
                   a.amount_source == b.amount_source && a.transform == b.transform;
        }
        if (same)
        {
            region.modulator_first = pool.lastFirst;
            region.modulator_count = (uint16_t)count;
            return true;
        }
    }
    if (synth->modulator_total + count > maxPooledModulators)
        return true;
    if (synth->modulator_total + count > pool.capacity)
    {
        const uint32_t grown = std::max(pool.capacity * 2, synth->modulator_total + count + 64);
        auto* records = (tsf_modulator*)std::realloc(synth->modulators, sizeof(tsf_modulator) * grown);
        if (!records)
            return false;
        synth->modulators = records;
        pool.capacity = grown;
    }
    for (uint32_t k = 0; k < count; ++k)
        synth->modulators[synth->modulator_total + k] = at(k);
    pool.lastFirst = synth->modulator_total;
    pool.lastCount = count;
    synth->modulator_total += count;
    region.modulator_first = pool.lastFirst;
    region.modulator_count = (uint16_t)count;
    return true;
}

// Walks one preset's zones. With a null sink it only counts regions (ranges as stated in each zone, no
// global zones); with a sink it builds them. Returns -1 when the budget runs out.
int64_t walkPreset(const tsf_hydra* h, uint32_t phdrIndex, RegionSink* sink, uint32_t poolSize,
                   WalkBudget& budget, ModulatorPool* modulators)
{
    const bool building = sink != nullptr;
    int64_t counted = 0;
    const IndexRange zones =
        zoneRange(h->phdrs[phdrIndex].preset_bag_index, h->phdrs[phdrIndex + 1].preset_bag_index, h->pbagNum);
    tsf_region_entry presetGlobal = presetZoneDefaults();
    static_assert(sizeof(ModulatorList) < 1024, "modulator lists sit on the stack");
    ModulatorList presetGlobalMods;

    for (uint32_t pz = zones.first; pz < zones.last; ++pz)
    {
        tsf_region_entry presetRegion = building ? presetGlobal : presetZoneDefaults();
        bool hadInstrument = false;
        ModulatorList presetMods;
        if (building)
        {
            presetMods = presetGlobalMods;
            addZoneModulators(presetMods, h->pmods, h->pmodNum, h->pbags[pz].mod_index, h->pbags[pz + 1].mod_index,
                              false);
        }
        const IndexRange pgens = generatorRange(h->pbags, pz, h->pgenNum);
        for (uint32_t pg = pgens.first; pg < pgens.last; ++pg)
        {
            if (!budget.visit())
                return -1;
            const tsf_hydra_pgen& gen = h->pgens[pg];
            if (gen.gen_oper != 41)
            {
                tsf_region_operator(&presetRegion, gen.gen_oper, &gen.gen_amount);
                continue;
            }
            const uint32_t instIndex = gen.gen_amount.word_amount;
            if (h->instNum == 0 || instIndex >= h->instNum - 1)
                continue; // not an instrument before the terminal record
            hadInstrument = true;

            const IndexRange izones = zoneRange(h->insts[instIndex].inst_bag_index,
                                                h->insts[instIndex + 1].inst_bag_index, h->ibagNum);
            tsf_region_entry instGlobal = instrumentZoneDefaults();
            ModulatorList instGlobalMods;
            for (uint32_t iz = izones.first; iz < izones.last; ++iz)
            {
                tsf_region_entry region = building ? instGlobal : instrumentZoneDefaults();
                bool hadSample = false;
                ModulatorList instMods;
                if (building)
                {
                    instMods = instGlobalMods;
                    addZoneModulators(instMods, h->imods, h->imodNum, h->ibags[iz].mod_index,
                                      h->ibags[iz + 1].mod_index, true);
                }
                const IndexRange igens = generatorRange(h->ibags, iz, h->igenNum);
                for (uint32_t ig = igens.first; ig < igens.last; ++ig)
                {
                    if (!budget.visit())
                        return -1;
                    const tsf_hydra_igen& igen = h->igens[ig];
                    if (igen.gen_oper != 53)
                    {
                        tsf_region_operator(&region, igen.gen_oper, &igen.gen_amount);
                        continue;
                    }
                    const uint32_t sampleIndex = igen.gen_amount.word_amount;
                    if (sampleIndex >= h->shdrNum)
                        continue;
                    // A zone with a sample is never the global zone, even when its ranges leave it silent.
                    hadSample = true;
                    if (!rangesOverlap(region, presetRegion))
                        continue;
                    if (!building)
                    {
                        if ((uint64_t)++counted > budget.regionsLeft)
                            return -1;
                        continue;
                    }
                    if (sink->count >= sink->capacity)
                        continue;
                    tsf_region_entry built = region;
                    built.key_low = std::max(region.key_low, presetRegion.key_low);
                    built.key_high = std::min(region.key_high, presetRegion.key_high);
                    built.velocity_low = std::max(region.velocity_low, presetRegion.velocity_low);
                    built.velocity_high = std::min(region.velocity_high, presetRegion.velocity_high);
                    combineWithPreset(&built, &presetRegion);
                    convertUnits(&built);
                    applySampleHeader(&built, h->shdrs[sampleIndex], poolSize);
                    if (!poolModulators(*modulators, instMods, presetMods, built))
                        return -1;
                    sink->regions[sink->count++] = built;
                }
                if (building && iz == izones.first && !hadSample)
                {
                    instGlobal = region;
                    instGlobalMods = instMods;
                }
            }
        }
        if (building && pz == zones.first && !hadInstrument)
        {
            presetGlobal = presetRegion;
            presetGlobalMods = presetMods;
        }
    }
    return building ? sink->count : counted;
}

void freePresets(tsf_preset_entry* presets, int count)
{
    if (!presets)
        return;
    for (int i = 0; i < count; ++i)
        std::free(presets[i].regions);
    std::free(presets);
}
} // namespace

// Applies one generator record to a zone under construction (see genMetas).
void tsf_region_operator(tsf_region_entry* region, uint16_t generator, const tsf_gen_amount* amount)
{
    if (!region || !amount || generator > 58)
        return;
    const GenMeta& meta = genMetas[generator];
    switch (meta.action)
    {
    case GenAction::addSigned:
        *member<uint32_t>(region, meta.offset) += (uint32_t)(int32_t)amount->short_amount;
        break;
    case GenAction::addCoarse:
        *member<uint32_t>(region, meta.offset) += (uint32_t)((int32_t)amount->short_amount * 32768);
        break;
    case GenAction::setInt:
        *member<int>(region, meta.offset) = amount->short_amount;
        break;
    case GenAction::setFloat:
        *member<float>(region, meta.offset) = (float)amount->short_amount;
        break;
    case GenAction::range:
        member<uint8_t>(region, meta.offset)[0] = amount->range.lo;
        member<uint8_t>(region, meta.offset)[1] = amount->range.hi;
        break;
    case GenAction::sampleModes:
    {
        const int mode = amount->word_amount & 3;
        region->loop_mode = mode == 1 ? 1 : (mode == 3 ? 2 : 0);
        break;
    }
    case GenAction::setUnsigned:
        *member<uint32_t>(region, meta.offset) = amount->word_amount;
        break;
    default:
        break;
    }
}

void tsf_sorted_preset_order(const tsf_hydra_phdr* phdrs, int count, int* order)
{
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order, order + count,
                     [phdrs](int a, int b)
                     {
                         if (phdrs[a].bank != phdrs[b].bank)
                             return phdrs[a].bank < phdrs[b].bank;
                         return phdrs[a].preset < phdrs[b].preset;
                     });
}

bool tsf_build_presets(tsf_synth* synth, const tsf_hydra* h)
{
    if (h->phdrNum == 0)
        return false;
    const int presetCount = (int)std::min<uint32_t>(h->phdrNum - 1, (uint32_t)INT32_MAX);
    tsf_preset_entry* presets =
        (tsf_preset_entry*)std::calloc((size_t)presetCount + 1, sizeof(tsf_preset_entry));
    if (!presets)
        return false;
    int* order = (int*)std::malloc(((size_t)presetCount + 1) * sizeof(int));
    if (!order)
    {
        std::free(presets);
        return false;
    }
    tsf_sorted_preset_order(h->phdrs, presetCount, order);

    WalkBudget budget;
    ModulatorPool modulators{synth};
    for (int position = 0; position < presetCount; ++position)
    {
        const uint32_t phdrIndex = (uint32_t)order[position];
        const tsf_hydra_phdr& phdr = h->phdrs[phdrIndex];
        tsf_preset_entry& preset = presets[position];
        tsf_copy_name(preset.name, phdr.preset_name);
        preset.preset_number = phdr.preset;
        preset.bank = phdr.bank;

        const int64_t upperBound =
            walkPreset(h, phdrIndex, nullptr, synth->sample_pool_size, budget, nullptr);
        RegionSink sink;
        if (upperBound >= 0)
        {
            budget.regionsLeft -= (uint64_t)upperBound;
            sink.capacity = (int)upperBound;
            sink.regions = (tsf_region_entry*)std::calloc((size_t)upperBound + 1, sizeof(tsf_region_entry));
        }
        if (!sink.regions)
        {
            freePresets(presets, presetCount);
            std::free(order);
            return false;
        }
        preset.regions = sink.regions;
        if (walkPreset(h, phdrIndex, &sink, synth->sample_pool_size, budget, &modulators) < 0)
        {
            freePresets(presets, presetCount);
            std::free(order);
            return false;
        }
        preset.region_count = sink.count;
    }
    std::free(order);
    synth->presets = presets;
    synth->preset_count = presetCount;
    return true;
}

// Frees everything a loaded synthesiser owns, including voices and channels created after loading.
void tsf_close(tsf_synth* synth)
{
    if (!synth)
        return;
    freePresets(synth->presets, synth->preset_count);
    if (synth->sample_pool_owned)
        std::free((void*)synth->sample_pool);
    if (synth->channels)
    {
        std::free(synth->channels->records);
        std::free(synth->channels);
    }
    std::free(synth->voices);
    std::free(synth->modulators);
    tsf_voice_share_destroy(synth->voice_share);
    std::free(synth);
}
