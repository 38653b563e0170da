// A bank whose file is mapped in memory: the sample chunk is used where it lies, never copied or written.

#include "sf2/tsf.h"
#include "support/Sf2Writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
struct Closer
{
    void operator()(tsf_synth* synth) const { tsf_close(synth); }
};
using Synth = std::unique_ptr<tsf_synth, Closer>;

Synth loadFrom(const uint8_t* bytes, size_t size, bool withRemaining, bool* mapped)
{
    tsf_memory_stream stream{bytes, size, 0};
    tsf_source source = tsf_memory_source(&stream);
    if (!withRemaining)
        source.remaining = nullptr;
    return Synth(tsf_load_mapped(&source, bytes, size, mapped));
}
} // namespace

// The pool lies in the map when it can be read there in place, and is read as usual otherwise; either way the
// voices see the same samples.
TEST(Sf2Mapped, SamplesComeFromTheMapWhenTheyCanBeReadInPlace)
{
    const auto bytes = sf2test::Sf2Writer::singleSine(1000, 60, 441.0, 44100, 100, 900).bytes();
    tsf_memory_stream plainStream{bytes.data(), bytes.size(), 0};
    const tsf_source plainSource = tsf_memory_source(&plainStream);
    const Synth plain(tsf_load(&plainSource));
    ASSERT_NE(plain, nullptr);

    struct Case
    {
        const char* name;
        size_t shift;       // bytes the file is moved by in memory: an odd shift misaligns the samples
        bool withRemaining; // the source can say where it stands
        bool expectMapped;
    };
    const Case cases[] = {
        {"aligned", 0, true, true},
        {"misaligned", 1, true, false},
        {"source without a position", 0, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An 8-byte aligned block, the file copied in at the case's shift.
        std::vector<uint64_t> storage(bytes.size() / 8 + 2);
        uint8_t* at = reinterpret_cast<uint8_t*>(storage.data()) + c.shift;
        std::memcpy(at, bytes.data(), bytes.size());
        bool mapped = !c.expectMapped;
        const Synth synth = loadFrom(at, bytes.size(), c.withRemaining, &mapped);
        ASSERT_NE(synth, nullptr);
        EXPECT_EQ(mapped, c.expectMapped);
        const auto* pool = reinterpret_cast<const uint8_t*>(synth->sample_pool);
        EXPECT_EQ(pool >= at && pool < at + bytes.size(), c.expectMapped);
        EXPECT_EQ(synth->sample_pool_owned, c.expectMapped ? 0 : 1);
        ASSERT_EQ(synth->sample_pool_size, plain->sample_pool_size);
        EXPECT_EQ(std::memcmp(synth->sample_pool, plain->sample_pool, plain->sample_pool_size * sizeof(int16_t)), 0);
        // Closing the synthesiser leaves the map alone (the memory checker would see a free of the block).
        EXPECT_EQ(std::memcmp(at, bytes.data(), bytes.size()), 0);
    }
}
