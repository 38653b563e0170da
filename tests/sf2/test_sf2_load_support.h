/*
 * Loads a tsf synthesiser from in-memory SoundFont bytes, returning it in an owning pointer that
 * calls tsf_close when released.
 */
#pragma once

// Loading SoundFonts built by the test writer straight from memory.

#include "sf2/tsf.h"
#include "support/Sf2Writer.h"

#include <memory>
#include <vector>

namespace sf2test
{
struct SynthCloser
{
    void operator()(tsf_synth* s) const { tsf_close(s); }
};
using SynthPtr = std::unique_ptr<tsf_synth, SynthCloser>;

inline SynthPtr loadBytes(const std::vector<uint8_t>& bytes)
{
    // The stream only points at the vector's storage, so the bytes must stay alive while tsf_load
    // reads them.
    tsf_memory_stream stream;
    stream.bytes = bytes.data();
    stream.size = bytes.size();
    const tsf_source source = tsf_memory_source(&stream);
    return SynthPtr(tsf_load(&source));
}

inline SynthPtr loadWriter(const Sf2Writer& writer)
{
    return loadBytes(writer.bytes());
}
inline SynthPtr loadLayout(const RiffChunk& layout)
{
    return loadBytes(layout.serialise());
}
} // namespace sf2test
