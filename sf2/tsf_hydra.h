#pragma once

// The nine raw tables of a pdta list, as read by the first stage of tsf_load and consumed by the second.
// Private to sf2/.

#include "sf2/tsf.h"

struct tsf_hydra
{
    tsf_hydra_phdr* phdrs = nullptr;
    tsf_hydra_pbag* pbags = nullptr;
    tsf_hydra_pmod* pmods = nullptr;
    tsf_hydra_pgen* pgens = nullptr;
    tsf_hydra_inst* insts = nullptr;
    tsf_hydra_ibag* ibags = nullptr;
    tsf_hydra_imod* imods = nullptr;
    tsf_hydra_igen* igens = nullptr;
    tsf_hydra_shdr* shdrs = nullptr;
    // Record counts, terminal records included. A table is present when its pointer is non-null (an empty
    // table has a non-null pointer and count 0).
    uint32_t phdrNum = 0, pbagNum = 0, pmodNum = 0, pgenNum = 0, instNum = 0, ibagNum = 0, imodNum = 0,
             igenNum = 0, shdrNum = 0;
};

void tsf_hydra_free(tsf_hydra* hydra);

// Second stage of tsf_load: fills synth->presets and synth->preset_count from the tables. Returns false
// (with nothing left allocated in synth->presets) when an allocation fails.
bool tsf_build_presets(tsf_synth* synth, const tsf_hydra* hydra);

// Stable order of presets by bank, then preset number: order[j] is the phdr index of the preset at sorted
// position j. Shared by the loader and the fast preset scan so both number presets the same way.
void tsf_sorted_preset_order(const tsf_hydra_phdr* phdrs, int count, int* order);

// Compressed (.sf3) samples: Ogg Vorbis streams in the smpl chunk instead of 16-bit frames
// (tsf_compressed.cpp).
bool tsf_has_compressed_samples(const tsf_hydra* hydra);
// Decodes every compressed sample from the raw chunk bytes in synth->sample_pool (smpl_bytes of them) into
// a new 16-bit pool and points the sample headers at it. False, with the pool unchanged, when a stream is
// malformed, runs past its sample's end, fails to decode or would decode to more than a sane length. A
// lent pool (decoded by an earlier load of the same file) of exactly the decoded size is taken instead of
// decoding again, not owned; *reused tells.
bool tsf_decode_compressed_samples(tsf_synth* synth, tsf_hydra* hydra, uint32_t smpl_bytes,
                                   const int16_t* lent_pool, uint32_t lent_size, bool* reused);
