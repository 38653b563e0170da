#include "sfz/SfzRegionIndex.h"

#include <algorithm>
#include <array>

namespace
{
// The narrowest width (as a power of two) at least `span` wide.
int widthFor(int span)
{
    int width = 0;
    while ((1 << width) < span)
        ++width;
    return width;
}

// Where the cells of each pair of widths begin: pairs in order, each a (128 >> key width) by
// (128 >> velocity width) grid, velocity fastest.
struct CellBases
{
    std::array<size_t, 64> base{};
    size_t total = 0;
    CellBases()
    {
        for (int k = 0; k < 8; ++k)
            for (int v = 0; v < 8; ++v)
            {
                base[(size_t)(k * 8 + v)] = total;
                total += (size_t)(128 >> k) * (size_t)(128 >> v);
            }
    }
};
const CellBases cellBases;
} // namespace

size_t SfzRegionIndex::cellOf(int keyWidth, int velWidth, int key, int velocity)
{
    return cellBases.base[(size_t)(keyWidth * widths + velWidth)] +
           (size_t)(key >> keyWidth) * (size_t)(planeSide >> velWidth) + (size_t)(velocity >> velWidth);
}

void SfzRegionIndex::clear()
{
    cellStart.clear();
    entries.clear();
    widthsUsed = 0;
    regions = 0;
}

void SfzRegionIndex::build(const std::vector<Range>& ranges)
{
    clear();
    regions = ranges.size();
    cellStart.assign(cellBases.total + 1, 0);

    // Every region's cells, twice: once to count each cell's entries, once to file them in region order, so
    // each cell's list is ascending.
    const auto forEachCell = [](const Range& r, auto&& visit)
    {
        const int loKey = std::max(0, r.loKey), hiKey = std::min(planeSide - 1, r.hiKey);
        const int loVel = std::max(0, r.loVel), hiVel = std::min(planeSide - 1, r.hiVel);
        if (loKey > hiKey || loVel > hiVel)
            return;
        const int kw = widthFor(hiKey - loKey + 1), vw = widthFor(hiVel - loVel + 1);
        for (int k = loKey >> kw; k <= hiKey >> kw; ++k)
            for (int v = loVel >> vw; v <= hiVel >> vw; ++v)
                visit(cellOf(kw, vw, k << kw, v << vw), kw, vw,
                      Entry{0, (uint8_t)loKey, (uint8_t)hiKey, (uint8_t)loVel, (uint8_t)hiVel});
    };
    for (const auto& range : ranges)
        forEachCell(range,
                    [this](size_t cell, int kw, int vw, const Entry&)
                    {
                        ++cellStart[cell + 1];
                        widthsUsed |= uint64_t(1) << (kw * widths + vw);
                    });
    for (size_t c = 1; c < cellStart.size(); ++c)
        cellStart[c] += cellStart[c - 1];
    entries.resize(cellStart.back());
    std::vector<uint32_t> filled(cellStart.begin(), cellStart.end() - 1);
    for (size_t i = 0; i < ranges.size(); ++i)
        forEachCell(ranges[i],
                    [&](size_t cell, int, int, Entry entry)
                    {
                        entry.region = (uint32_t)i;
                        entries[filled[cell]++] = entry;
                    });
}

size_t SfzRegionIndex::find(int key, int velocity, uint32_t* out) const
{
    if (key < 0 || key >= planeSide || velocity < 0 || velocity >= planeSide || cellStart.empty())
        return 0;
    size_t found = 0;
    for (uint64_t used = widthsUsed; used != 0; used &= used - 1)
    {
        const int pair = __builtin_ctzll(used);
        const size_t cell = cellOf(pair / widths, pair % widths, key, velocity);
        for (uint32_t e = cellStart[cell]; e < cellStart[cell + 1]; ++e)
        {
            const Entry& entry = entries[e];
            if (key >= entry.loKey && key <= entry.hiKey && velocity >= entry.loVel &&
                velocity <= entry.hiVel)
                out[found++] = entry.region;
        }
    }
    // Each region sits in one pair of widths and one of its cells holds the note, so nothing repeats; the
    // pairs only need putting back in region order.
    if (__builtin_popcountll(widthsUsed) > 1)
        std::sort(out, out + found);
    return found;
}
