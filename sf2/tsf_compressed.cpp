// Compressed banks (.sf3): each flagged sample is an Ogg Vorbis stream inside the smpl chunk, delimited by
// byte offsets. They are decoded once, on the loading thread, into the same 16-bit pool plain banks use, and
// the sample headers are pointed at the decoded frames.

#include "sf2/tsf.h"
#include "sf2/tsf_hydra.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr uint16_t compressedFlag = 0x10;
// Silence after each decoded sample, as plain banks leave between samples, so interpolation past an end
// reads zeros rather than the next sample.
constexpr uint32_t guardFrames = 46;
// Nothing a bank holds comes near these: about six minutes of one sample at 44.1 kHz, and half a gigabyte
// of decoded pool. A stream claiming more is refused before anything is allocated for it.
constexpr int64_t maxFramesPerSample = int64_t(1) << 24;
constexpr uint64_t maxPoolSamples = uint64_t(1) << 28;
constexpr int decodeChunkFrames = 4096;

bool isCompressed(const tsf_hydra_shdr& s)
{
    return (s.sample_type & compressedFlag) != 0;
}

// The Ogg page checksum (CRC-32, polynomial 0x04c11db7, no reflection), continued from `crc`.
uint32_t oggCrc(uint32_t crc, const uint8_t* data, size_t size)
{
    static const auto table = []
    {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
    return crc;
}

// Walks the Ogg pages of one sample's bytes. The stream must fill them exactly: every page well formed with
// a correct checksum, none running past the end, the last one marked as the end of the stream. Gives the
// frame count the last page states.
bool checkPages(const uint8_t* bytes, size_t size, int64_t& frames)
{
    size_t at = 0;
    bool ended = false;
    frames = -1;
    while (at < size)
    {
        if (ended || size - at < 27 || std::memcmp(bytes + at, "OggS", 4) != 0 || bytes[at + 4] != 0)
            return false;
        const uint8_t* page = bytes + at;
        const size_t segments = page[26];
        if (size - at < 27 + segments)
            return false;
        size_t body = 0;
        for (size_t k = 0; k < segments; ++k)
            body += page[27 + k];
        const size_t length = 27 + segments + body;
        if (length > size - at)
            return false; // the stream runs past its sample's end
        // The checksum covers the whole page with its own field read as zero.
        uint8_t header[27 + 255];
        std::memcpy(header, page, 27 + segments);
        const uint32_t stated = (uint32_t)page[22] | ((uint32_t)page[23] << 8) | ((uint32_t)page[24] << 16) |
                                ((uint32_t)page[25] << 24);
        std::memset(header + 22, 0, 4);
        const uint32_t crc = oggCrc(oggCrc(0, header, 27 + segments), page + 27 + segments, body);
        if (crc != stated)
            return false;
        int64_t granule = 0;
        for (int k = 7; k >= 0; --k)
            granule = (granule << 8) | page[6 + k];
        if (granule >= 0)
            frames = granule;
        ended = (page[5] & 0x04) != 0;
        at += length;
    }
    return ended && frames > 0;
}

// Decodes one stream into `out` (room for `frames`); false when the framework cannot read it or it gives
// fewer frames than its pages state.
bool decodeStream(const uint8_t* bytes, size_t size, int16_t* out, int64_t frames)
{
    juce::OggVorbisAudioFormat format;
    auto* input = new juce::MemoryInputStream(bytes, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(input, true));
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples < frames)
        return false;
    juce::AudioBuffer<float> buffer((int)reader->numChannels, decodeChunkFrames);
    for (int64_t done = 0; done < frames;)
    {
        const int n = (int)std::min<int64_t>(decodeChunkFrames, frames - done);
        if (!reader->read(&buffer, 0, n, done, true, false))
            return false;
        const float* samples = buffer.getReadPointer(0);
        for (int i = 0; i < n; ++i)
        {
            const float v = samples[i] * 32767.0f;
            out[done + i] = (int16_t)(v >= 32767.0f ? 32767 : (v <= -32768.0f ? -32768 : (int)std::lrint(v)));
        }
        done += n;
    }
    return true;
}
} // namespace

bool tsf_has_compressed_samples(const tsf_hydra* hydra)
{
    if (!hydra || !hydra->shdrs)
        return false;
    for (uint32_t i = 0; i + 1 < hydra->shdrNum; ++i)
        if (isCompressed(hydra->shdrs[i]))
            return true;
    return false;
}

bool tsf_decode_compressed_samples(tsf_synth* synth, tsf_hydra* hydra, uint32_t smpl_bytes,
                                   const int16_t* lent_pool, uint32_t lent_size, bool* reused)
{
    if (reused)
        *reused = false;
    if (!synth || !hydra || !hydra->shdrs || !synth->sample_pool)
        return false;
    const uint8_t* raw = (const uint8_t*)synth->sample_pool;
    const uint32_t count = hydra->shdrNum > 0 ? hydra->shdrNum - 1 : 0; // the terminal record is no sample

    // First every stream is checked and measured, so nothing is allocated for a bank that is refused.
    std::vector<int64_t> frames(count, 0);
    bool mixed = false;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const tsf_hydra_shdr& s = hydra->shdrs[i];
        if (!isCompressed(s))
        {
            mixed = true;
            continue;
        }
        if (s.start >= s.end || s.end > smpl_bytes)
            return false;
        if (!checkPages(raw + s.start, s.end - s.start, frames[i]) || frames[i] > maxFramesPerSample)
            return false;
        total += (uint64_t)frames[i] + guardFrames;
        if (total > maxPoolSamples)
            return false;
    }
    // Plain samples of a mixed bank keep their place at the front of the new pool.
    const uint64_t plain = mixed ? synth->sample_pool_size : 0;
    if (plain + total > maxPoolSamples || plain + total == 0)
        return false;

    // The pool decoded by an earlier load of this same file has exactly this layout: it is taken as it is.
    const bool takeLent = lent_pool && lent_size == plain + total;
    int16_t* pool = takeLent ? nullptr : (int16_t*)std::malloc((size_t)(plain + total) * sizeof(int16_t));
    if (!pool && !takeLent)
        return false;
    if (plain > 0 && pool)
        std::memcpy(pool, synth->sample_pool, (size_t)plain * sizeof(int16_t));
    std::vector<tsf_hydra_shdr> headers(hydra->shdrs, hydra->shdrs + hydra->shdrNum);
    uint64_t at = plain;
    for (uint32_t i = 0; i < count; ++i)
    {
        tsf_hydra_shdr& s = headers[i];
        if (!isCompressed(s))
            continue;
        const int64_t n = frames[i];
        if (pool)
        {
            if (!decodeStream(raw + s.start, s.end - s.start, pool + at, n))
            {
                std::free(pool);
                return false;
            }
            std::memset(pool + at + n, 0, guardFrames * sizeof(int16_t));
        }
        // Loop points count from the stream's first frame; they stay inside the decoded sample.
        const uint32_t loopStart = s.start_loop < (uint64_t)n ? s.start_loop : (uint32_t)n;
        const uint32_t loopEnd = s.end_loop < (uint64_t)n ? s.end_loop : (uint32_t)n;
        s.start = (uint32_t)at;
        s.end = (uint32_t)(at + n);
        s.start_loop = (uint32_t)at + loopStart;
        s.end_loop = (uint32_t)at + loopEnd;
        s.sample_type &= (uint16_t)~compressedFlag;
        at += (uint64_t)n + guardFrames;
    }

    std::memcpy(hydra->shdrs, headers.data(), headers.size() * sizeof(tsf_hydra_shdr));
    if (synth->sample_pool_owned)
        std::free((void*)synth->sample_pool);
    synth->sample_pool = pool ? pool : lent_pool;
    synth->sample_pool_size = (uint32_t)(plain + total);
    synth->sample_pool_owned = pool ? 1 : 0;
    if (reused)
        *reused = !pool;
    return true;
}
