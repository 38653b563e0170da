// First stage of tsf_load: byte sources, RIFF chunk headers, the nine hydra tables and the sample pool.

#include "sf2/tsf.h"
#include "sf2/tsf_hydra.h"

#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// Byte sources

int tsf_stream_stdio_read(void* file, void* destination, unsigned int byteCount)
{
    return (int)std::fread(destination, 1, byteCount, (std::FILE*)file);
}

int tsf_stream_stdio_skip(void* file, unsigned int byteCount)
{
    return std::fseek((std::FILE*)file, (long)byteCount, SEEK_CUR) == 0 ? 1 : 0;
}

namespace
{
uint64_t stdioRemaining(void* data)
{
    std::FILE* file = (std::FILE*)data;
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return UINT64_MAX;
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return end >= here ? (uint64_t)(end - here) : 0;
}

uint64_t memoryRemaining(void* data)
{
    const tsf_memory_stream* stream = (const tsf_memory_stream*)data;
    return stream->size - stream->position;
}
} // namespace

tsf_source tsf_stdio_source(std::FILE* file)
{
    tsf_source source;
    source.data = file;
    source.read = tsf_stream_stdio_read;
    source.skip = tsf_stream_stdio_skip;
    source.remaining = stdioRemaining;
    return source;
}

int tsf_stream_memory_read(void* data, void* destination, unsigned int byteCount)
{
    tsf_memory_stream* stream = (tsf_memory_stream*)data;
    const uint64_t left = stream->size - stream->position;
    const uint64_t count = byteCount < left ? byteCount : left;
    if (count > 0)
        std::memcpy(destination, stream->bytes + stream->position, (size_t)count);
    stream->position += count;
    return (int)count;
}

// Skipping past the end fails and leaves the position where it was.
int tsf_stream_memory_skip(void* data, unsigned int byteCount)
{
    tsf_memory_stream* stream = (tsf_memory_stream*)data;
    if (byteCount > stream->size - stream->position)
        return 0;
    stream->position += byteCount;
    return 1;
}

tsf_source tsf_memory_source(tsf_memory_stream* stream)
{
    tsf_source source;
    source.data = stream;
    source.read = tsf_stream_memory_read;
    source.skip = tsf_stream_memory_skip;
    source.remaining = memoryRemaining;
    return source;
}

// ---------------------------------------------------------------------------
// Chunks and records

namespace
{
// Reads exactly byteCount bytes (a source may deliver fewer per call); false when the data run out.
bool readFully(const tsf_source* source, void* destination, uint32_t byteCount)
{
    uint8_t* out = (uint8_t*)destination;
    while (byteCount > 0)
    {
        const uint32_t request = byteCount < tsf_max_read_request ? byteCount : tsf_max_read_request;
        const int got = source->read(source->data, out, request);
        if (got <= 0 || (uint32_t)got > request)
            return false;
        out += got;
        byteCount -= (uint32_t)got;
    }
    return true;
}

bool readU8(const tsf_source* source, uint8_t* value)
{
    return readFully(source, value, 1);
}

bool readU16(const tsf_source* source, uint16_t* value)
{
    uint8_t b[2];
    if (!readFully(source, b, 2))
        return false;
    *value = (uint16_t)(b[0] | (b[1] << 8));
    return true;
}

bool readS16(const tsf_source* source, int16_t* value)
{
    uint16_t u;
    if (!readU16(source, &u))
        return false;
    *value = (int16_t)u;
    return true;
}

bool readU32(const tsf_source* source, uint32_t* value)
{
    uint8_t b[4];
    if (!readFully(source, b, 4))
        return false;
    *value = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    return true;
}

// A four-character code must start with a printable byte below 'z'; anything else ends the walk.
bool readFourcc(const tsf_source* source, char id[4])
{
    return readFully(source, id, 4) && (uint8_t)id[0] >= 0x21 && (uint8_t)id[0] <= 0x79;
}

bool skipBytes(const tsf_source* source, uint32_t byteCount)
{
    return byteCount == 0 || source->skip(source->data, byteCount) != 0;
}

// Records read field by field, in file order; each returns false when the data end inside the record.
bool readPhdr(tsf_hydra_phdr* r, const tsf_source* s)
{
    return readFully(s, r->preset_name, 20) && readU16(s, &r->preset) && readU16(s, &r->bank) &&
           readU16(s, &r->preset_bag_index) && readU32(s, &r->library) && readU32(s, &r->genre) &&
           readU32(s, &r->morphology);
}

bool readBag(tsf_hydra_pbag* r, const tsf_source* s)
{
    return readU16(s, &r->gen_index) && readU16(s, &r->mod_index);
}

bool readMod(tsf_hydra_pmod* r, const tsf_source* s)
{
    return readU16(s, &r->mod_src_oper) && readU16(s, &r->mod_dest_oper) && readS16(s, &r->mod_amount) &&
           readU16(s, &r->mod_amt_src_oper) && readU16(s, &r->mod_trans_oper);
}

bool readGen(tsf_hydra_pgen* r, const tsf_source* s)
{
    return readU16(s, &r->gen_oper) && readU8(s, &r->gen_amount.range.lo) &&
           readU8(s, &r->gen_amount.range.hi);
}

bool readInst(tsf_hydra_inst* r, const tsf_source* s)
{
    return readFully(s, r->inst_name, 20) && readU16(s, &r->inst_bag_index);
}

bool readShdr(tsf_hydra_shdr* r, const tsf_source* s)
{
    uint8_t correction = 0;
    const bool ok = readFully(s, r->sample_name, 20) && readU32(s, &r->start) && readU32(s, &r->end) &&
                    readU32(s, &r->start_loop) && readU32(s, &r->end_loop) && readU32(s, &r->sample_rate) &&
                    readU8(s, &r->original_pitch) && readU8(s, &correction) && readU16(s, &r->sample_link) &&
                    readU16(s, &r->sample_type);
    r->pitch_correction = (int8_t)correction;
    return ok;
}

// Whether the source can still deliver byteCount bytes (true when it cannot tell).
bool sourceHolds(const tsf_source* source, uint32_t byteCount)
{
    return !source->remaining || source->remaining(source->data) >= byteCount;
}

enum class TableRead
{
    notThisTable,
    skipped,
    read,
    failed
};

// Reads one hydra table if `chunk` is it, its size is a whole number of records and the table is not there
// yet (a repeated table is skipped, so the first one wins and nothing leaks).
template <typename Record>
TableRead readTable(const tsf_chunk_header& chunk, const char* id, uint32_t recordSize,
                    bool (*readRecord)(Record*, const tsf_source*), Record** table, uint32_t* count,
                    const tsf_source* source)
{
    if (!tsf_fourcc_equals(chunk.id, id))
        return TableRead::notThisTable;
    if (*table || chunk.size % recordSize != 0)
        return TableRead::skipped;
    if (!sourceHolds(source, chunk.size))
        return TableRead::failed;
    const uint32_t n = chunk.size / recordSize;
    // calloc guards the size multiplication; one extra record keeps an empty table non-null.
    *table = (Record*)std::calloc((size_t)n + 1, sizeof(Record));
    if (!*table)
        return TableRead::failed;
    *count = n;
    for (uint32_t i = 0; i < n; ++i)
        if (!readRecord(&(*table)[i], source))
            return TableRead::failed;
    return TableRead::read;
}

// Reads the pdta sub-chunks. False when a table cannot be allocated or ends inside a record.
bool readPdta(tsf_chunk_header* pdta, tsf_hydra* h, const tsf_source* source)
{
    tsf_chunk_header chunk;
    while (tsf_riffchunk_read(pdta, &chunk, source))
    {
        TableRead r = readTable(chunk, "phdr", 38, readPhdr, &h->phdrs, &h->phdrNum, source);
        if (r == TableRead::notThisTable)
            r = readTable(chunk, "pbag", 4, readBag, &h->pbags, &h->pbagNum, source);
        if (r == TableRead::notThisTable)
            r = readTable(chunk, "pmod", 10, readMod, &h->pmods, &h->pmodNum, source);
        if (r == TableRead::notThisTable)
            r = readTable(chunk, "pgen", 4, readGen, &h->pgens, &h->pgenNum, source);
        if (r == TableRead::notThisTable)
            r = readTable(chunk, "inst", 22, readInst, &h->insts, &h->instNum, source);
        if (r == TableRead::notThisTable)
            r = readTable(chunk, "ibag", 4, readBag, &h->ibags, &h->ibagNum, source);
        if (r == TableRead::notThisTable)
            r = readTable(chunk, "imod", 10, readMod, &h->imods, &h->imodNum, source);
        if (r == TableRead::notThisTable)
            r = readTable(chunk, "igen", 4, readGen, &h->igens, &h->igenNum, source);
        if (r == TableRead::notThisTable)
            r = readTable(chunk, "shdr", 46, readShdr, &h->shdrs, &h->shdrNum, source);
        if (r == TableRead::failed)
            return false;
        if (r != TableRead::read)
            skipBytes(source, chunk.size);
    }
    return true;
}

// The pool keeps the 16-bit data as the file stores them: one read straight into the buffer, no widening
// pass. The voice converts while it interpolates. Every byte of the chunk is kept (an odd last byte too): a
// compressed bank's streams are bytes, decoded from here once the sample headers are known.
bool readSamplePool(const tsf_chunk_header& smpl, tsf_synth* synth, const tsf_source* source)
{
    if (!sourceHolds(source, smpl.size))
        return false;
    const uint32_t count = smpl.size / 2;
    int16_t* pool = (int16_t*)std::malloc(((size_t)count + 1) * sizeof(int16_t));
    if (!pool)
        return false;
    // A short read would leave part of the pool undefined: the load fails instead.
    if (!readFully(source, pool, smpl.size))
    {
        std::free(pool);
        return false;
    }
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
    unsigned char* raw = (unsigned char*)pool;
    for (uint32_t i = 0; i < count; ++i)
        pool[i] = (int16_t)(uint16_t)(raw[2 * (size_t)i] | (raw[2 * (size_t)i + 1] << 8));
#endif
    synth->sample_pool = pool;
    synth->sample_pool_size = count;
    synth->sample_pool_owned = 1;
    return true;
}

// A pool lent by the caller for this same file, taken instead of reading the smpl chunk again.
struct LentPool
{
    const int16_t* samples = nullptr;
    uint32_t size = 0;
    bool used = false;
    // What the load saw on the way: a version 3 (compressed) bank never takes a lent pool, because its pool
    // is decoded from the chunk's bytes; smplBytes counts the bytes of the chunk read into the pool.
    bool compressedBank = false;
    uint32_t smplBytes = 0;
    // The whole file mapped in memory: a plain bank's smpl chunk is used where it lies instead of read.
    const uint8_t* fileBytes = nullptr;
    uint64_t fileSize = 0;
    bool mapped = false;
};

// Where the smpl chunk about to be read lies in the mapped file, or null when it cannot be used in place:
// no map, a compressed bank, a source that cannot say where it stands, a chunk at an odd offset (the 16-bit
// reads would be misaligned) or a host whose byte order differs from the file's.
const int16_t* mappedSamples(const tsf_chunk_header& smpl, const tsf_source* source, const LentPool* lent)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (!lent || !lent->fileBytes || lent->compressedBank || !source->remaining)
        return nullptr;
    const uint64_t left = source->remaining(source->data);
    if (left < smpl.size || left > lent->fileSize)
        return nullptr;
    const uint64_t offset = lent->fileSize - left;
    const uint8_t* at = lent->fileBytes + offset;
    return ((uintptr_t)at & 1) == 0 ? (const int16_t*)(const void*)at : nullptr;
#else
    (void)smpl;
    (void)source;
    (void)lent;
    return nullptr;
#endif
}

// Reads the sdta sub-chunks; only the first smpl chunk of at least 2 bytes becomes the pool.
bool readSdta(tsf_chunk_header* sdta, tsf_synth* synth, const tsf_source* source, LentPool* lent)
{
    tsf_chunk_header chunk;
    while (tsf_riffchunk_read(sdta, &chunk, source))
    {
        if (tsf_fourcc_equals(chunk.id, "smpl") && !synth->sample_pool && chunk.size >= 2)
        {
            if (lent && lent->samples && !lent->compressedBank && lent->size == chunk.size / 2)
            {
                // Still walked past through the bounded source: a file cut short inside smpl is refused
                // here as it would be when reading it.
                if (!sourceHolds(source, chunk.size))
                    return false;
                skipBytes(source, chunk.size);
                synth->sample_pool = lent->samples;
                synth->sample_pool_size = lent->size;
                synth->sample_pool_owned = 0;
                lent->used = true;
            }
            else if (const int16_t* inPlace = mappedSamples(chunk, source, lent))
            {
                // Nothing is read: the voices play the file's own pages, brought in as they are touched.
                skipBytes(source, chunk.size);
                synth->sample_pool = inPlace;
                synth->sample_pool_size = chunk.size / 2;
                synth->sample_pool_owned = 0;
                lent->mapped = true;
                lent->smplBytes = chunk.size;
            }
            else if (!readSamplePool(chunk, synth, source))
                return false;
            else if (lent)
                lent->smplBytes = chunk.size;
        }
        else
        {
            skipBytes(source, chunk.size);
        }
    }
    // A pad byte after an odd-sized last chunk is left over inside the list.
    if (sdta->size > 0 && sdta->size < 8)
        skipBytes(source, sdta->size);
    return true;
}

// The INFO list: only the format version matters here (major 3 is a compressed bank). The list is read
// whole and walked in memory, so nothing inside it can upset the walk of the file; a list too big for the
// small text it should hold is skipped.
bool readInfo(tsf_chunk_header* info, const tsf_source* source, LentPool* context)
{
    constexpr uint32_t largestInfo = 1u << 16;
    if (info->size > largestInfo || !sourceHolds(source, info->size))
        return skipBytes(source, info->size);
    uint8_t bytes[largestInfo];
    if (!readFully(source, bytes, info->size))
        return false;
    tsf_memory_stream stream{bytes, info->size, 0};
    const tsf_source memory = tsf_memory_source(&stream);
    tsf_chunk_header list{{'I', 'N', 'F', 'O'}, info->size};
    tsf_chunk_header chunk;
    bool odd = false;
    while (tsf_riffchunk_read_next(&list, &chunk, &memory, odd))
    {
        odd = (chunk.size & 1) != 0;
        uint16_t major = 0;
        if (tsf_fourcc_equals(chunk.id, "ifil") && chunk.size == 4 && readU16(&memory, &major))
        {
            context->compressedBank = major == 3;
            skipBytes(&memory, 2);
        }
        else if (!skipBytes(&memory, chunk.size))
        {
            break;
        }
    }
    return true;
}
} // namespace

bool tsf_fourcc_equals(const char id[4], const char* text)
{
    return id[0] == text[0] && id[1] == text[1] && id[2] == text[2] && id[3] == text[3];
}

namespace
{
// A chunk id: four printable characters, the first one not a space.
bool isChunkId(const uint8_t* b)
{
    if (b[0] < 0x21 || b[0] > 0x79)
        return false;
    for (int i = 1; i < 4; ++i)
        if (b[i] < 0x20 || b[i] > 0x7e)
            return false;
    return true;
}

// The rest of a chunk header once its id and size are read.
bool finishChunkHeader(tsf_chunk_header* parent, tsf_chunk_header* chunk, const tsf_source* source)
{
    if (parent)
    {
        if ((uint64_t)chunk->size + 8 > parent->size)
            return false;
        parent->size -= chunk->size + 8;
    }
    const bool isRiff = tsf_fourcc_equals(chunk->id, "RIFF");
    if (isRiff && parent)
        return false;
    if (isRiff || tsf_fourcc_equals(chunk->id, "LIST"))
    {
        // A container too small to hold its type is not a container.
        if (chunk->size < 4 || !readFourcc(source, chunk->id))
            return false;
        chunk->size -= 4;
    }
    return true;
}
} // namespace

// Reads the next chunk header inside `parent` (top level when null); RIFF/LIST headers come back as their
// form or list type with the size counting only what follows the type.
bool tsf_riffchunk_read(tsf_chunk_header* parent, tsf_chunk_header* chunk, const tsf_source* source)
{
    if (parent && parent->size < 8)
        return false;
    if (!readFourcc(source, chunk->id) || !readU32(source, &chunk->size))
        return false;
    return finishChunkHeader(parent, chunk, source);
}

// After an odd-sized chunk the format puts a pad byte; some writers leave it out (Debian's compressed banks
// after their sample data). A zero byte followed by a chunk id is the pad; otherwise the id starts at once.
bool tsf_riffchunk_read_next(tsf_chunk_header* parent, tsf_chunk_header* chunk, const tsf_source* source,
                             bool previous_odd)
{
    if (!previous_odd)
        return tsf_riffchunk_read(parent, chunk, source);
    if (parent && parent->size < 8)
        return false;
    uint8_t b[8];
    if (!readFully(source, b, 5))
        return false;
    if (b[0] == 0 && isChunkId(b + 1))
    {
        if (parent)
        {
            if (parent->size < 9)
                return false;
            parent->size -= 1;
        }
        std::memcpy(chunk->id, b + 1, 4);
        if (!readU32(source, &chunk->size))
            return false;
    }
    else if (isChunkId(b))
    {
        std::memcpy(chunk->id, b, 4);
        if (!readFully(source, b + 5, 3))
            return false;
        chunk->size = (uint32_t)b[4] | ((uint32_t)b[5] << 8) | ((uint32_t)b[6] << 16) | ((uint32_t)b[7] << 24);
    }
    else
    {
        return false;
    }
    return finishChunkHeader(parent, chunk, source);
}

void tsf_copy_name(char* name, const char (&field)[20])
{
    std::memcpy(name, field, sizeof field);
    name[sizeof field] = '\0';
}

void tsf_hydra_read_phdr(tsf_hydra_phdr* record, const tsf_source* source)
{
    readPhdr(record, source);
}
void tsf_hydra_read_pmod(tsf_hydra_pmod* record, const tsf_source* source)
{
    readMod(record, source);
}
void tsf_hydra_read_imod(tsf_hydra_imod* record, const tsf_source* source)
{
    readMod(record, source);
}

void tsf_hydra_free(tsf_hydra* h)
{
    std::free(h->phdrs);
    std::free(h->pbags);
    std::free(h->pmods);
    std::free(h->pgens);
    std::free(h->insts);
    std::free(h->ibags);
    std::free(h->imods);
    std::free(h->igens);
    std::free(h->shdrs);
    *h = tsf_hydra();
}

namespace
{
tsf_synth* loadSynth(const tsf_source* source, LentPool* lent)
{
    if (!source || !source->read || !source->skip)
        return nullptr;
    tsf_chunk_header top;
    if (!tsf_riffchunk_read(nullptr, &top, source) || !tsf_fourcc_equals(top.id, "sfbk"))
        return nullptr;

    tsf_synth* synth = (tsf_synth*)std::calloc(1, sizeof(tsf_synth));
    if (!synth)
        return nullptr;
    synth->output_sample_rate = 44100.0f;
    synth->output_mode = TSF_STEREO_INTERLEAVED;
    synth->voice_share = tsf_voice_share_create();

    LentPool context;
    if (!lent)
        lent = &context;
    tsf_hydra hydra;
    bool ok = true;
    tsf_chunk_header child;
    bool odd = false;
    while (ok && tsf_riffchunk_read_next(&top, &child, source, odd))
    {
        odd = (child.size & 1) != 0;
        if (tsf_fourcc_equals(child.id, "pdta"))
            ok = readPdta(&child, &hydra, source);
        else if (tsf_fourcc_equals(child.id, "sdta"))
            ok = readSdta(&child, synth, source, lent);
        else if (tsf_fourcc_equals(child.id, "INFO"))
            ok = readInfo(&child, source, lent);
        else
            skipBytes(source, child.size);
    }

    ok = ok && hydra.phdrs && hydra.pbags && hydra.pmods && hydra.pgens && hydra.insts && hydra.ibags &&
         hydra.imods && hydra.igens && hydra.shdrs && synth->sample_pool && hydra.phdrNum > 0;
    // Compressed samples are decoded from the chunk's bytes, which a lent pool does not have.
    // A bank whose version came after its samples may still turn out compressed when they were mapped: the
    // streams are decoded from the map into a pool of its own then.
    if (ok && tsf_has_compressed_samples(&hydra))
    {
        ok = !lent->used &&
             tsf_decode_compressed_samples(synth, &hydra, lent->smplBytes, lent->mapped ? nullptr : lent->samples,
                                           lent->mapped ? 0 : lent->size, &lent->used);
        lent->mapped = false;
    }
    ok = ok && tsf_build_presets(synth, &hydra);
    tsf_hydra_free(&hydra);
    if (!ok)
    {
        tsf_close(synth);
        return nullptr;
    }
    return synth;
}
} // namespace

// Reads a whole SoundFont from `source` and builds its presets; null when it is not one we can play.
tsf_synth* tsf_load(const tsf_source* source)
{
    return loadSynth(source, nullptr);
}

namespace
{
// Loads with what `lent` offers; *taken tells whether the load used it (the flag `field` of the record).
tsf_synth* loadOffering(const tsf_source* source, LentPool& lent, bool LentPool::*field, bool* taken)
{
    tsf_synth* synth = loadSynth(source, &lent);
    if (taken)
        *taken = synth && lent.*field;
    return synth;
}
} // namespace

tsf_synth* tsf_load_reusing_pool(const tsf_source* source, const int16_t* pool, uint32_t pool_size,
                                 bool* reused)
{
    LentPool lent;
    lent.samples = pool;
    lent.size = pool_size;
    return loadOffering(source, lent, &LentPool::used, reused);
}

tsf_synth* tsf_load_mapped(const tsf_source* source, const uint8_t* file_bytes, uint64_t file_size, bool* mapped)
{
    LentPool lent;
    lent.fileBytes = file_bytes;
    lent.fileSize = file_size;
    return loadOffering(source, lent, &LentPool::mapped, mapped);
}

int16_t* tsf_take_sample_pool(tsf_synth* synth)
{
    if (!synth || !synth->sample_pool_owned)
        return nullptr;
    synth->sample_pool_owned = 0;
    return const_cast<int16_t*>(synth->sample_pool);
}
