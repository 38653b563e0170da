#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Which regions hold a key and a velocity, found without looking at the others, so a note-on costs what the
// regions that can sound cost and not what the instrument holds. Built once at load; read on the audio
// thread.
//
// The key-velocity plane is cut into cells at eight widths per axis (1, 2, 4 ... 128 keys or velocities). A
// region is filed at the narrowest widths that span its key range and its velocity range, where it touches at
// most two cells per axis: at most four entries per region, whatever the ranges. A look-up visits one cell
// per pair of widths in use and keeps the entries whose ranges hold the note.
class SfzRegionIndex
{
  public:
    struct Range
    {
        int loKey = 0, hiKey = 127, loVel = 0, hiVel = 127;
    };

    // One range per region, by region index; a range that holds no key or no velocity files nothing.
    void build(const std::vector<Range>& ranges);
    void clear();

    // Writes the indices of the regions holding `key` and `velocity` into `out`, ascending, and returns how
    // many. `out` has room for every region built. Allocates nothing.
    size_t find(int key, int velocity, uint32_t* out) const;

    size_t regionCount() const { return regions; }

  private:
    static constexpr int widths = 8;      // 1 << 0 ... 1 << 7
    static constexpr int planeSide = 128; // keys 0..127, velocities 0..127

    struct Entry
    {
        uint32_t region;
        uint8_t loKey, hiKey, loVel, hiVel;
    };

    static size_t cellOf(int keyWidth, int velWidth, int key, int velocity);

    std::vector<uint32_t> cellStart; // entries of cell c: [cellStart[c], cellStart[c + 1])
    std::vector<Entry> entries;
    uint64_t widthsUsed = 0; // bit keyWidth * 8 + velWidth
    size_t regions = 0;
};
