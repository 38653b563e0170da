#pragma once

#include <algorithm>
#include <iterator>
#include <vector>

// Keys held in a Slide or Legato phrase, in press order. Shared by the SF2 and SFZ note handling.
namespace heldnotes
{
// Appends a pressed key; a key already in the list moves to the end, so the list never holds more than the
// 128 entries reserved for it and never allocates on the audio thread.
inline void add(std::vector<int>& heldNotes, int note)
{
    heldNotes.erase(std::remove(heldNotes.begin(), heldNotes.end(), note), heldNotes.end());
    heldNotes.push_back(note);
}

inline bool contains(const std::vector<int>& heldNotes, int note)
{
    return std::find(heldNotes.begin(), heldNotes.end(), note) != heldNotes.end();
}

// Removes the most recent press of the key; a key not in the list leaves it unchanged.
inline void remove(std::vector<int>& heldNotes, int note)
{
    for (auto it = heldNotes.rbegin(); it != heldNotes.rend(); ++it)
    {
        if (*it == note)
        {
            heldNotes.erase(std::next(it).base());
            return;
        }
    }
}
} // namespace heldnotes
