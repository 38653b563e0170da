// The RIFF walk, the hydra tables and the sample pool, including damaged and hostile files.

#include "test_sf2_load_support.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

using namespace sf2test;

namespace
{
// A small, valid bank: two presets over one instrument with one sine sample.
Sf2Writer smallBank()
{
    Sf2Writer w = Sf2Writer::singleSine(200, 60, 441.0, 44100, 50, 150);
    w.addPreset("Second", 0, 1, {Sf2Zone{{}, 0, -1, {}}});
    return w;
}

RiffChunk& pdtaOf(RiffChunk& layout)
{
    return *layout.child("pdta");
}
RiffChunk& sdtaOf(RiffChunk& layout)
{
    return *layout.child("sdta");
}
} // namespace

TEST(Sf2Reader, LoadsAValidBank)
{
    auto synth = loadWriter(smallBank());
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->preset_count, 2);
    EXPECT_EQ(synth->sample_pool_size, 200u + 46u);
    EXPECT_EQ(synth->voice_count, 0);
    EXPECT_EQ(synth->channels, nullptr);
    EXPECT_EQ(synth->output_sample_rate, 44100.0f);
    EXPECT_EQ(synth->output_mode, TSF_STEREO_INTERLEAVED);
}

// Each case edits the chunk tree of a valid bank; `loads` says whether tsf_load must still succeed.
struct LayoutCase
{
    const char* name;
    std::function<void(RiffChunk&)> edit;
    bool loads;
};

// Short case names in test listings instead of a byte dump.
inline void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class Sf2ReaderLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(Sf2ReaderLayout, LoadsOrRejects)
{
    RiffChunk layout = smallBank().layout();
    GetParam().edit(layout);
    auto synth = loadLayout(layout);
    EXPECT_EQ(synth != nullptr, GetParam().loads);
}

std::function<void(RiffChunk&)> removePdta(const std::string& id)
{
    return [id](RiffChunk& l) { pdtaOf(l).removeChild(id); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sf2ReaderLayout,
    ::testing::Values(
        LayoutCase{"unchanged", [](RiffChunk&) {}, true},
        LayoutCase{"waveForm", [](RiffChunk& l) { l.id = "WAVE"; }, false},
        LayoutCase{"noPhdr", removePdta("phdr"), false}, LayoutCase{"noPbag", removePdta("pbag"), false},
        LayoutCase{"noPmod", removePdta("pmod"), false}, LayoutCase{"noPgen", removePdta("pgen"), false},
        LayoutCase{"noInst", removePdta("inst"), false}, LayoutCase{"noIbag", removePdta("ibag"), false},
        LayoutCase{"noImod", removePdta("imod"), false}, LayoutCase{"noIgen", removePdta("igen"), false},
        LayoutCase{"noShdr", removePdta("shdr"), false},
        LayoutCase{"noSdta", [](RiffChunk& l) { l.removeChild("sdta"); }, false},
        LayoutCase{"pbagOfSixBytes", [](RiffChunk& l) { pdtaOf(l).child("pbag")->data.resize(6); }, false},
        LayoutCase{"shdrNotAMultiple", [](RiffChunk& l) { pdtaOf(l).child("shdr")->data.push_back(0); },
                   false},
        LayoutCase{"oneByteSmpl", [](RiffChunk& l) { sdtaOf(l).child("smpl")->data.resize(1); }, false},
        LayoutCase{"twoByteSmpl", [](RiffChunk& l) { sdtaOf(l).child("smpl")->data.resize(2); }, true},
        LayoutCase{"emptyPhdr", [](RiffChunk& l) { pdtaOf(l).child("phdr")->data.clear(); }, false},
        // A chunk id whose first byte is 'z' ends the walk at its level: inside pdta the tables after it
        // are never read; at top level everything before it was already read.
        LayoutCase{"zChunkInPdta",
                   [](RiffChunk& l)
                   {
                       auto& kids = pdtaOf(l).children;
                       kids.insert(kids.end() - 1, RiffChunk::plain("zzzz", {1, 2, 3, 4}));
                   },
                   false},
        LayoutCase{"zChunkAtTopEnd", [](RiffChunk& l) { l.children.push_back(RiffChunk::plain("zone")); },
                   true},
        LayoutCase{
            "yChunkInPdtaIsSkipped",
            [](RiffChunk& l) {
                pdtaOf(l).children.insert(pdtaOf(l).children.begin(), RiffChunk::plain("yyyy", {9, 9}));
            },
            true},
        // A nested RIFF ends the walk of its parent.
        LayoutCase{
            "nestedRiffInPdta",
            [](RiffChunk& l)
            {
                auto& kids = pdtaOf(l).children;
                kids.insert(kids.begin() + 2, RiffChunk::riff("sfbk", {RiffChunk::plain("abcd", {0, 0})}));
            },
            false},
        LayoutCase{"nestedRiffAtTopEnd", [](RiffChunk& l) { l.children.push_back(RiffChunk::riff("sfbk")); },
                   true},
        // A table whose size outgrows its parent ends the pdta walk there.
        LayoutCase{"phdrLargerThanPdta",
                   [](RiffChunk& l) { pdtaOf(l).child("phdr")->setDeclaredSize(38u * 1000u); }, false},
        // Sizes claiming far more than the file holds (every level agreeing) are refused, not allocated.
        LayoutCase{"hugeTableEverywhere",
                   [](RiffChunk& l)
                   {
                       l.setDeclaredSize(0xFFFFFFF0u);
                       pdtaOf(l).setDeclaredSize(0xFFFFFF00u);
                       pdtaOf(l).child("phdr")->setDeclaredSize(38u * 100000000u);
                   },
                   false},
        LayoutCase{"hugeSmplEverywhere",
                   [](RiffChunk& l)
                   {
                       l.setDeclaredSize(0xFFFFFFF0u);
                       sdtaOf(l).setDeclaredSize(0xFFFFFF00u);
                       sdtaOf(l).child("smpl")->setDeclaredSize(0xFFFFFE00u);
                   },
                   false},
        // A LIST claiming less than its own type cannot be a list.
        LayoutCase{"listTooSmallForItsType", [](RiffChunk& l) { l.child("INFO")->setDeclaredSize(2); },
                   false},
        // A repeated table: the first wins, the second is skipped.
        LayoutCase{"secondPhdrIgnored",
                   [](RiffChunk& l) {
                       pdtaOf(l).children.push_back(
                           RiffChunk::plain("phdr", std::vector<uint8_t>(38 * 5, 0x41)));
                   },
                   true}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(Sf2Reader, EveryTruncationIsRejected)
{
    const auto bytes = smallBank().bytes();
    // The last bytes belong to shdr, so every proper prefix lacks a table.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + (long)length);
        EXPECT_EQ(loadBytes(prefix), nullptr) << "prefix of " << length << " bytes";
    }
}

TEST(Sf2Reader, PoolKeepsTheSixteenBitSamples)
{
    Sf2Writer w;
    const int s = w.addSample({-32768, 32767, 0, 1, -1, 16384}, 60);
    w.addInstrument("i", {Sf2Zone{{}, -1, s, {}}});
    w.addPreset("p", 0, 0, {Sf2Zone{{}, 0, -1, {}}});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    const int16_t* pool = synth->sample_pool;
    const std::vector<int16_t> expected{-32768, 32767, 0, 1, -1, 16384};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(pool[i], expected[i]) << i;
    // Played at 1/32767 per step: full scale is exactly 1, the most negative value slightly below -1.
    EXPECT_FLOAT_EQ(pool[1] * tsf_sample_scale, 1.0f);
    EXPECT_LT(pool[0] * tsf_sample_scale, -1.0f);
}

TEST(Sf2Reader, OddSmplSizeKeepsWholeSamplesOnly)
{
    RiffChunk layout = smallBank().layout();
    auto& smpl = *sdtaOf(layout).child("smpl");
    smpl.data.resize(7);
    smpl.data[4] = 0xFF;
    smpl.data[5] = 0x7F; // sample 2 = 32767
    auto synth = loadLayout(layout);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->sample_pool_size, 3u);
    EXPECT_EQ(synth->sample_pool[2], 32767);
}

TEST(Sf2Reader, SecondSmplChunkIsSkipped)
{
    RiffChunk layout = smallBank().layout();
    auto& sdta = sdtaOf(layout);
    sdta.children.push_back(RiffChunk::plain("smpl", {0xFF, 0x7F, 0xFF, 0x7F}));
    auto synth = loadLayout(layout);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->sample_pool_size, 246u);
}

TEST(Sf2Reader, InfoListIsSkippedWhole)
{
    // An INFO list that holds chunks named like hydra tables; none of them may be read.
    RiffChunk layout = smallBank().layout();
    auto& info = *layout.child("INFO");
    info.children.push_back(RiffChunk::plain("phdr", std::vector<uint8_t>(38 * 3, 0x42)));
    info.children.push_back(RiffChunk::plain("smpl", {0xFF, 0x7F}));
    auto synth = loadLayout(layout);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->preset_count, 2);
    EXPECT_EQ(synth->sample_pool_size, 246u);
    EXPECT_STREQ(synth->presets[0].name, "Sine");
}

TEST(Sf2Reader, TerminalOnlyPhdrLoadsWithNoPresets)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->preset_count, 0);
}

TEST(Sf2Reader, ChunkHeaderRules)
{
    // Reads headers from raw bytes with a parent of a given size.
    auto readOne =
        [](std::vector<uint8_t> bytes, uint32_t parentSize, tsf_chunk_header& chunk, uint32_t& left)
    {
        tsf_memory_stream stream;
        stream.bytes = bytes.data();
        stream.size = bytes.size();
        const tsf_source source = tsf_memory_source(&stream);
        tsf_chunk_header parent{{'p', 'd', 't', 'a'}, parentSize};
        const bool ok = tsf_riffchunk_read(&parent, &chunk, &source);
        left = parent.size;
        return ok;
    };
    tsf_chunk_header c;
    uint32_t left = 0;
    EXPECT_TRUE(readOne({'a', 'b', 'c', 'd', 4, 0, 0, 0}, 20, c, left));
    EXPECT_EQ(c.size, 4u);
    EXPECT_EQ(left, 8u);
    EXPECT_TRUE(readOne({'!', 'b', 'c', 'd', 0, 0, 0, 0}, 8, c, left)); // '!' is the lowest allowed
    EXPECT_TRUE(readOne({'y', 'b', 'c', 'd', 0, 0, 0, 0}, 8, c, left)); // 'y' the highest
    EXPECT_FALSE(readOne({'z', 'b', 'c', 'd', 0, 0, 0, 0}, 8, c, left));
    EXPECT_FALSE(readOne({' ', 'b', 'c', 'd', 0, 0, 0, 0}, 8, c, left));
    EXPECT_FALSE(readOne({'a', 'b', 'c', 'd', 0, 0, 0, 0}, 7, c, left));   // parent cannot hold a header
    EXPECT_FALSE(readOne({'a', 'b', 'c', 'd', 13, 0, 0, 0}, 20, c, left)); // child larger than parent
    EXPECT_FALSE(readOne({'a', 'b', 'c'}, 20, c, left));                   // truncated header
    EXPECT_FALSE(readOne({'a', 'b', 'c', 'd', 1, 0}, 20, c, left));
    EXPECT_TRUE(readOne({'L', 'I', 'S', 'T', 8, 0, 0, 0, 'I', 'N', 'F', 'O'}, 20, c, left));
    EXPECT_TRUE(tsf_fourcc_equals(c.id, "INFO"));
    EXPECT_EQ(c.size, 4u);
    EXPECT_FALSE(readOne({'R', 'I', 'F', 'F', 4, 0, 0, 0, 's', 'f', 'b', 'k'}, 20, c, left));
    EXPECT_FALSE(readOne({'L', 'I', 'S', 'T', 4, 0, 0, 0, 'z', 'N', 'F', 'O'}, 20, c, left));
}

TEST(Sf2Reader, MemorySourceStopsAtItsEnd)
{
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    tsf_memory_stream stream;
    stream.bytes = bytes;
    stream.size = sizeof bytes;
    tsf_source source = tsf_memory_source(&stream);
    uint8_t out[8] = {};
    EXPECT_EQ(source.read(source.data, out, 3), 3);
    EXPECT_EQ(source.remaining(source.data), 2u);
    EXPECT_EQ(source.skip(source.data, 3), 0);
    EXPECT_EQ(stream.position, 3u);
    EXPECT_EQ(source.read(source.data, out, 8), 2);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(source.read(source.data, out, 8), 0);
}

TEST(Sf2Reader, StdioSourceReadsAFile)
{
    const auto bytes = smallBank().bytes();
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::rewind(f);
    const tsf_source source = tsf_stdio_source(f);
    EXPECT_EQ(source.remaining(source.data), bytes.size());
    SynthPtr synth(tsf_load(&source));
    std::fclose(f);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->preset_count, 2);
}

TEST(Sf2Reader, NullSourceAndNullCloseAreHarmless)
{
    EXPECT_EQ(tsf_load(nullptr), nullptr);
    tsf_close(nullptr);
}

namespace
{
// A memory source that remembers the largest single read asked of it.
struct WatchedSource
{
    tsf_memory_stream stream;
    uint32_t largestRead = 0;

    static int read(void* data, void* destination, unsigned int byteCount)
    {
        auto* self = (WatchedSource*)data;
        self->largestRead = std::max(self->largestRead, (uint32_t)byteCount);
        return tsf_stream_memory_read(&self->stream, destination, byteCount);
    }
    static int skip(void* data, unsigned int byteCount)
    {
        return tsf_stream_memory_skip(&((WatchedSource*)data)->stream, byteCount);
    }
    static uint64_t remaining(void* data)
    {
        const auto& s = ((WatchedSource*)data)->stream;
        return s.size - s.position;
    }

    explicit WatchedSource(const std::vector<uint8_t>& bytes)
    {
        stream.bytes = bytes.data();
        stream.size = bytes.size();
    }
    tsf_source source()
    {
        tsf_source s;
        s.data = this;
        s.read = read;
        s.skip = skip;
        s.remaining = remaining;
        return s;
    }
};
} // namespace

// An smpl chunk that claims more than the file holds is refused before its data are asked for (so before
// any pool is allocated), whether the pool would be read or lent by an earlier load of the same file.
TEST(Sf2Reader, TruncatedSmplIsRefusedBeforeReading)
{
    RiffChunk layout = smallBank().layout();
    const uint32_t claimed = 4u << 20;
    layout.setDeclaredSize(claimed + (1u << 16));
    sdtaOf(layout).setDeclaredSize(claimed + 4096u);
    sdtaOf(layout).child("smpl")->setDeclaredSize(claimed);
    const auto bytes = layout.serialise();
    std::vector<int16_t> lent(claimed / 2);

    for (bool lend : {false, true})
    {
        WatchedSource watched(bytes);
        const tsf_source source = watched.source();
        bool reused = true;
        tsf_synth* synth =
            lend ? tsf_load_reusing_pool(&source, lent.data(), claimed / 2, &reused) : tsf_load(&source);
        EXPECT_EQ(synth, nullptr) << lend;
        EXPECT_FALSE(lend && reused);
        EXPECT_LT(watched.largestRead, claimed) << lend;
        tsf_close(synth);
    }
}

// A pool lent for the same file is taken as it is (the smpl chunk is skipped, the pool stays the lender's);
// a lent pool of another size is ignored and the file's own samples are read.
TEST(Sf2Reader, ALentPoolOfTheRightSizeIsReused)
{
    const auto bytes = smallBank().bytes();
    std::vector<int16_t> lent(246, 7);
    for (uint32_t lentSize : {246u, 245u})
    {
        tsf_memory_stream stream;
        stream.bytes = bytes.data();
        stream.size = bytes.size();
        const tsf_source source = tsf_memory_source(&stream);
        bool reused = false;
        SynthPtr synth(tsf_load_reusing_pool(&source, lent.data(), lentSize, &reused));
        ASSERT_NE(synth, nullptr);
        EXPECT_EQ(synth->preset_count, 2);
        EXPECT_EQ(synth->sample_pool_size, 246u);
        if (lentSize == 246u)
        {
            EXPECT_TRUE(reused);
            EXPECT_EQ(synth->sample_pool, lent.data());
            EXPECT_EQ(synth->sample_pool_owned, 0);
            EXPECT_EQ(tsf_take_sample_pool(synth.get()), nullptr); // not its own to hand over
        }
        else
        {
            EXPECT_FALSE(reused);
            EXPECT_NE(synth->sample_pool, lent.data());
            EXPECT_EQ(synth->sample_pool_owned, 1);
            EXPECT_NE(synth->sample_pool[60], 7); // the sine, read from the file
        }
    }
}

// The pool holds the file's samples exactly, from the first to the last.
TEST(Sf2Reader, PoolHoldsTheFileSamplesAtBothEnds)
{
    std::vector<int16_t> frames(3000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = (int16_t)(((int)i * 7919) % 65536 - 32768);
    Sf2Writer w;
    const int s = w.addSample(frames, 60);
    w.addInstrument("i", {Sf2Zone{{}, -1, s, {}}});
    w.addPreset("p", 0, 0, {Sf2Zone{{}, 0, -1, {}}});
    auto synth = loadWriter(w);
    ASSERT_NE(synth, nullptr);
    ASSERT_GE(synth->sample_pool_size, 3000u);
    for (size_t i : {(size_t)0, (size_t)1, (size_t)2, (size_t)1500, (size_t)2997, (size_t)2998, (size_t)2999})
        EXPECT_EQ(synth->sample_pool[i], frames[i]) << i;
    for (uint32_t i = 3000; i < synth->sample_pool_size; ++i)
        EXPECT_EQ(synth->sample_pool[i], 0) << i; // the writer's guard points after the sample
}

// A large pool is read in bounded pieces: one huge read into fresh memory stalls the host's audio thread.
TEST(Sf2Reader, ReadsALargeSamplePoolInBoundedPieces)
{
    struct CountingStream
    {
        tsf_memory_stream memory;
        unsigned int largestRequest = 0;
    };
    const Sf2Writer writer = Sf2Writer::singleSine(1500000, 60); // 3 MB of samples
    const std::vector<uint8_t> bytes = writer.bytes();
    CountingStream stream;
    stream.memory.bytes = bytes.data();
    stream.memory.size = bytes.size();
    tsf_source source = tsf_memory_source(&stream.memory);
    source.data = &stream;
    source.read = [](void* data, void* destination, unsigned int byteCount) {
        auto* counting = (CountingStream*)data;
        counting->largestRequest = std::max(counting->largestRequest, byteCount);
        return tsf_stream_memory_read(&counting->memory, destination, byteCount);
    };
    source.skip = [](void* data, unsigned int byteCount) {
        return tsf_stream_memory_skip(&((CountingStream*)data)->memory, byteCount);
    };
    source.remaining = [](void* data) {
        const auto& memory = ((CountingStream*)data)->memory;
        return memory.size - memory.position;
    };

    SynthPtr synth(tsf_load(&source));
    ASSERT_NE(synth, nullptr);
    ASSERT_EQ(synth->sample_pool_size, (uint32_t)writer.sampleData.size());
    EXPECT_TRUE(std::equal(writer.sampleData.begin(), writer.sampleData.end(), synth->sample_pool));
    EXPECT_GT(stream.largestRequest, 0u);
    EXPECT_LE(stream.largestRequest, 1u << 20);
}
