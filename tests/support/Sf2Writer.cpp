/*
 * Turns an in-memory description of a SoundFont bank into bytes. The add methods fill the public
 * vectors with sample frames, sample headers, instruments and presets. layout then builds a
 * RiffChunk tree whose leaf payloads come from hydraChunk and smplChunk, and serialise flattens
 * that tree recursively into little-endian bytes. Every table is rebuilt from the current vectors
 * on each call, so direct edits to those members before layout are picked up. Zone indices in phdr
 * and inst, and the bag, gen and mod tables, are produced by walking owners and zones in the same
 * order, which keeps their running counts in step.
 */
#include "Sf2Writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace sf2test
{
namespace
{
// Low byte first, so 0x1234 is written as 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back((uint8_t)(v & 0xFF));
    out.push_back((uint8_t)(v >> 8));
}

// Least significant byte first: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}

// Fixed-width field: longer names are cut at `width` and shorter ones are padded with zero bytes,
// so every record keeps its size.
void putName(std::vector<uint8_t>& out, const std::string& name, size_t width = 20)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(i < name.size() ? (uint8_t)name[i] : 0);
}

// Ids are always four bytes: short ids are padded with spaces and longer ones truncated.
void putFourcc(std::vector<uint8_t>& out, const std::string& id)
{
    for (size_t i = 0; i < 4; ++i)
        out.push_back(i < id.size() ? (uint8_t)id[i] : ' ');
}

// The generators of a zone as written: its own list, then the instrument or sample generator.
std::vector<Sf2Generator> zoneGenerators(const Sf2Zone& zone)
{
    std::vector<Sf2Generator> gens = zone.generators;
    // Negative means unset. Appending after the zone's own list makes this generator the zone's
    // last record.
    if (zone.instrument >= 0)
        gens.push_back({genInstrument, (uint16_t)zone.instrument});
    if (zone.sample >= 0)
        gens.push_back({genSampleId, (uint16_t)zone.sample});
    return gens;
}

// bag/gen/mod tables for a list of owners (presets or instruments) that each hold zones.
template <typename Owner>
void zoneTables(const std::vector<Owner>& owners, std::vector<uint8_t>& bag, std::vector<uint8_t>& gen,
                std::vector<uint8_t>& mod)
{
    // Running totals give each bag entry the index of its zone's first generator and modulator.
    // Zones with 2 and then 3 generators get generator indices 0 and 2, and the terminal bag entry
    // holds 5.
    uint16_t genCount = 0, modCount = 0;
    for (const auto& owner : owners)
        for (const auto& zone : owner.zones)
        {
            put16(bag, genCount);
            put16(bag, modCount);
            for (const auto& g : zoneGenerators(zone))
            {
                put16(gen, g.oper);
                put16(gen, g.amount);
                ++genCount;
            }
            for (const auto& m : zone.modulators)
            {
                put16(mod, m.source);
                put16(mod, m.destination);
                // The signed amount is stored as its two's-complement 16-bit pattern, so -1 is
                // written as 0xFFFF.
                put16(mod, (uint16_t)m.amount);
                put16(mod, m.amountSource);
                put16(mod, m.transform);
                ++modCount;
            }
        }
    // Terminal records.
    put16(bag, genCount);
    put16(bag, modCount);
    // An all-zero generator record (4 bytes) and modulator record (10 bytes) close the tables,
    // matching the counts in the terminal bag entry.
    for (int i = 0; i < 4; ++i)
        gen.push_back(0);
    for (int i = 0; i < 10; ++i)
        mod.push_back(0);
}
} // namespace

RiffChunk RiffChunk::plain(const std::string& id, std::vector<uint8_t> data)
{
    RiffChunk c;
    c.id = id;
    c.data = std::move(data);
    return c;
}

// For containers `id` holds the list type, which serialise writes as the first four bytes of the
// body.
RiffChunk RiffChunk::list(const std::string& type, std::vector<RiffChunk> children)
{
    RiffChunk c;
    c.id = type;
    c.container = "LIST";
    c.children = std::move(children);
    return c;
}

// Same as list with the outer tag swapped, for the top-level form chunk.
RiffChunk RiffChunk::riff(const std::string& form, std::vector<RiffChunk> children)
{
    RiffChunk c = list(form, std::move(children));
    c.container = "RIFF";
    return c;
}

// The pointer is into `children`, so it no longer holds once that vector grows or loses elements.
RiffChunk* RiffChunk::child(const std::string& childId)
{
    for (auto& c : children)
        if (c.id == childId)
            return &c;
    return nullptr;
}

int RiffChunk::removeChild(const std::string& childId)
{
    int removed = 0;
    // Walks from the back so an erase never shifts an element that has not yet been checked.
    for (size_t i = children.size(); i-- > 0;)
        if (children[i].id == childId)
        {
            children.erase(children.begin() + (long)i);
            ++removed;
        }
    return removed;
}

std::vector<uint8_t> RiffChunk::serialise() const
{
    std::vector<uint8_t> out;
    // A declared size replaces the real length only in the header; the data written is unchanged.
    if (container.empty())
    {
        putFourcc(out, id);
        put32(out, sizeOverridden ? declaredSize : (uint32_t)data.size());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    // The container size counts the list type plus every serialised child, headers included. A
    // LIST holding one plain chunk with 4 data bytes gets size 4 + (8 + 4) = 16.
    std::vector<uint8_t> body;
    putFourcc(body, id);
    for (const auto& c : children)
    {
        auto bytes = c.serialise();
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    putFourcc(out, container);
    put32(out, sizeOverridden ? declaredSize : (uint32_t)body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

int Sf2Writer::addSample(const std::vector<int16_t>& frames, uint8_t rootKey, uint32_t sampleRate,
                         uint32_t loopStart, uint32_t loopEnd, int8_t pitchCorrection,
                         const std::string& name)
{
    Sf2Sample s;
    s.name = name.empty() ? "Sample " + std::to_string(samples.size()) : name;
    // Offsets are absolute frames in the shared data. After a 100-frame first sample, the second
    // starts at 146 because of the 46 silent frames.
    s.start = (uint32_t)sampleData.size();
    s.end = s.start + (uint32_t)frames.size();
    // Relative loop points become absolute by adding the start.
    s.loopStart = s.start + loopStart;
    s.loopEnd = s.start + loopEnd;
    s.sampleRate = sampleRate;
    s.rootKey = rootKey;
    s.pitchCorrection = pitchCorrection;
    sampleData.insert(sampleData.end(), frames.begin(), frames.end());
    sampleData.insert(sampleData.end(), 46, 0);
    samples.push_back(s);
    return (int)samples.size() - 1;
}

int Sf2Writer::addSineSample(uint32_t frames, double frequency, uint8_t rootKey, uint32_t sampleRate,
                             uint32_t loopStart, uint32_t loopEnd, double amplitude, const std::string& name)
{
    std::vector<int16_t> data(frames);
    const double twoPi = 6.283185307179586;
    for (uint32_t i = 0; i < frames; ++i)
        data[i] = (int16_t)std::lround(32767.0 * amplitude * std::sin(twoPi * frequency * i / sampleRate));
    return addSample(data, rootKey, sampleRate, loopStart, loopEnd, 0, name);
}

int Sf2Writer::addInstrument(const std::string& name, std::vector<Sf2Zone> zones)
{
    instruments.push_back({name, std::move(zones)});
    return (int)instruments.size() - 1;
}

int Sf2Writer::addPreset(const std::string& name, uint16_t bank, uint16_t program, std::vector<Sf2Zone> zones)
{
    Sf2Preset p;
    p.name = name;
    p.bank = bank;
    p.program = program;
    p.zones = std::move(zones);
    presets.push_back(std::move(p));
    return (int)presets.size() - 1;
}

std::vector<uint8_t> Sf2Writer::hydraChunk(const std::string& id) const
{
    std::vector<uint8_t> out;
    // Each preset header stores the index of its first pbag entry. The EOP terminal holds the
    // total, so a reader takes a preset's zone count from the next header: presets with 1 and 3
    // zones get 0, 1, then EOP 4.
    if (id == "phdr")
    {
        uint16_t bag = 0;
        for (const auto& p : presets)
        {
            putName(out, p.name);
            put16(out, p.program);
            put16(out, p.bank);
            put16(out, bag);
            put32(out, p.library);
            put32(out, p.genre);
            put32(out, p.morphology);
            bag = (uint16_t)(bag + p.zones.size());
        }
        putName(out, "EOP");
        put16(out, 0);
        put16(out, 0);
        put16(out, bag);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        return out;
    }
    if (id == "inst")
    {
        // Same running index as phdr, counting instrument zones into ibag.
        uint16_t bag = 0;
        for (const auto& i : instruments)
        {
            putName(out, i.name);
            put16(out, bag);
            bag = (uint16_t)(bag + i.zones.size());
        }
        putName(out, "EOI");
        put16(out, bag);
        return out;
    }
    if (id == "shdr")
    {
        // A copy, so the terminal EOS record can be appended without touching the writer. Its
        // addresses and link keep their zero defaults.
        std::vector<Sf2Sample> all = samples;
        Sf2Sample terminal;
        terminal.name = "EOS";
        terminal.sampleRate = 0;
        terminal.rootKey = 0;
        terminal.type = 0;
        all.push_back(terminal);
        for (const auto& s : all)
        {
            putName(out, s.name);
            put32(out, s.start);
            put32(out, s.end);
            put32(out, s.loopStart);
            put32(out, s.loopEnd);
            put32(out, s.sampleRate);
            out.push_back(s.rootKey);
            // Written as a raw byte, so a correction of -5 is stored as 251.
            out.push_back((uint8_t)s.pitchCorrection);
            put16(out, s.link);
            put16(out, s.type);
        }
        return out;
    }
    // Any other id is a zone table. A leading 'p' selects presets and anything else instruments;
    // all three tables are built although only one is returned, and an unmatched id gets the mod
    // table.
    std::vector<uint8_t> bag, gen, mod;
    if (id[0] == 'p')
        zoneTables(presets, bag, gen, mod);
    else
        zoneTables(instruments, bag, gen, mod);
    if (id == "pbag" || id == "ibag")
        return bag;
    if (id == "pgen" || id == "igen")
        return gen;
    return mod;
}

std::vector<uint8_t> Sf2Writer::smplChunk() const
{
    std::vector<uint8_t> out;
    // Two bytes per frame, each written low byte first.
    out.reserve(sampleData.size() * 2);
    for (int16_t s : sampleData)
        put16(out, (uint16_t)s);
    return out;
}

RiffChunk Sf2Writer::layout() const
{
    std::vector<uint8_t> version;
    put16(version, 2);
    put16(version, 1);
    std::vector<uint8_t> engine{'E', 'M', 'U', '8', '0', '0', '0', 0};
    std::vector<uint8_t> bankName{'T', 'e', 's', 't', 0, 0};
    RiffChunk info =
        RiffChunk::list("INFO", {RiffChunk::plain("ifil", version), RiffChunk::plain("isng", engine),
                                 RiffChunk::plain("INAM", bankName)});
    RiffChunk sdta = RiffChunk::list("sdta", {RiffChunk::plain("smpl", smplChunk())});
    RiffChunk pdta = RiffChunk::list("pdta");
    // The nine hydra sub-chunks are written in this order.
    for (const char* id : {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"})
        pdta.children.push_back(RiffChunk::plain(id, hydraChunk(id)));
    return RiffChunk::riff("sfbk", {info, sdta, pdta});
}

Sf2Writer Sf2Writer::singleSine(uint32_t frames, uint8_t rootKey, double frequency, uint32_t sampleRate,
                                uint32_t loopStart, uint32_t loopEnd,
                                std::vector<Sf2Generator> instrumentGenerators,
                                std::vector<Sf2Generator> presetGenerators, uint16_t bank, uint16_t program)
{
    Sf2Writer w;
    const int sample = w.addSineSample(frames, frequency, rootKey, sampleRate, loopStart, loopEnd);
    Sf2Zone instrumentZone;
    instrumentZone.generators = std::move(instrumentGenerators);
    // The caller's generators come first, then sample mode 1 when a loop range exists, and
    // zoneGenerators appends the sample id last.
    if (loopEnd > loopStart)
        instrumentZone.generators.push_back(Sf2Generator::value(genSampleModes, 1));
    instrumentZone.sample = sample;
    const int instrument = w.addInstrument("Sine", {instrumentZone});
    Sf2Zone presetZone;
    presetZone.generators = std::move(presetGenerators);
    presetZone.instrument = instrument;
    w.addPreset("Sine", bank, program, {presetZone});
    return w;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // An empty vector writes nothing and counts as success; a short write counts as failure.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close result is checked too, since buffered bytes are flushed there. The file is closed
    // even after a short write.
    return std::fclose(f) == 0 && ok;
}
} // namespace sf2test
