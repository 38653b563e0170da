// Cost of one library change now that every write re-reads library_state.xml, merges and replaces it
// under the library file lock: a catalogue of 50 banks of 200 presets (10,000 presets), a favourite
// toggled, and a change made by another process picked up. Then a large library, 1,000 entries and
// 1,000 sound settings: a rename and a sound setting saved, alone and right after another process's write.
//
// Usage: bench_library_save [repeats, default 20]
// Runs in a temporary home; prints the file size and the best and median time of each operation.

#include "library/InstrumentLibrary.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
struct Timing
{
    double bestMs = 0.0;
    double medianMs = 0.0;
};

std::vector<ImportedSoundFont> makeLibraries(int count, int presetsEach)
{
    std::vector<ImportedSoundFont> libraries;
    for (int b = 0; b < count; ++b)
    {
        ImportedSoundFont entry;
        entry.identifier = juce::Uuid().toString();
        entry.displayName = "Bank " + juce::String(b);
        entry.storedFilePath = "/banks/" + entry.identifier + "_Bank/Bank.sf2";
        for (int p = 0; p < presetsEach; ++p)
            entry.presets.push_back({p / 128, p % 128, p, "Preset " + juce::String(p) + " of bank " + juce::String(b)});
        libraries.push_back(std::move(entry));
    }
    return libraries;
}

Timing timeRepeated(int repeats, const std::function<void()>& work)
{
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}
} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // The argument goes through atoi, which gives 0 for text that is not a number, and is then
    // clamped to at least 1. So timeRepeated always has one run to take the front and median of.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A random 64-bit suffix gives each run its own directory, so two benches running at once do
    // not share library files.
    const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("sondrel-bench-library-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    home.createDirectory();
    // Both variables are set before any InstrumentLibrary exists. This way, paths derived from
    // them resolve inside the temporary home and not the user's own.
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);

    {
        InstrumentLibrary library;
        const auto libraries = makeLibraries(50, 200);
        juce::String error;
        // This writes the whole 50 × 200 catalogue once. The reported file size is the one every
        // later toggle re-reads and rewrites.
        library.mergeCatalogue(libraries, {}, error);
        std::printf("library_state.xml: %.1f KB, 50 libraries, 10000 presets\n",
                    (double)InstrumentLibrary::getLibraryStateFile().getSize() / 1024.0);

        // Run i toggles program i % 128 of bank 0. With up to 128 repeats, each toggle adds a new
        // favourite. From run 129, the same programs toggle again and are removed.
        int program = 0;
        const auto toggle = timeRepeated(repeats,
                                         [&]
                                         {
                                             bool added = false;
                                             library.toggleFavorite(libraries[0].identifier, 0, program++ % 128, added, error);
                                         });
        std::printf("favourite toggled (file checked, merged, written): best %.2f ms, median %.2f ms\n", toggle.bestMs,
                    toggle.medianMs);

        // The contents are captured once after the toggles. Each round rewrites them and pushes
        // the modification time ++round seconds ahead (round 1 gives now + 1 s, round 2 gives now
        // + 2 s), so every round's time differs from the last one seen.
        const auto file = InstrumentLibrary::getLibraryStateFile();
        const auto text = file.loadFileAsString();
        int round = 0;
        const auto refresh = timeRepeated(repeats,
                                          [&]
                                          {
                                              // Another process's write: new contents, new time.
                                              file.replaceWithText(text);
                                              file.setLastModificationTime(juce::Time::getCurrentTime() +
                                                                           juce::RelativeTime::seconds(++round));
                                              library.refreshFromDiskIfChanged();
                                          });
        std::printf("another process's change picked up (write by the bench included): best %.2f ms, median %.2f ms\n",
                    refresh.bestMs, refresh.medianMs);
        // No write happens in between, so this measures only the change check. It is printed to
        // three decimals because it is far shorter than a merge.
        const auto unchanged = timeRepeated(repeats, [&] { library.refreshFromDiskIfChanged(); });
        std::printf("window focus with nothing changed: best %.3f ms, median %.3f ms\n", unchanged.bestMs,
                    unchanged.medianMs);
    }
    // Both files are deleted between phases so the large library starts with neither the first
    // catalogue nor any earlier sound settings.
    InstrumentLibrary::getLibraryStateFile().deleteFile();
    InstrumentLibrary::getSoundPresetsFile().deleteFile();
    {
        InstrumentLibrary library;
        // There are 4 presets per entry, all in bank 0, programs 0 to 3. These match the bank 0
        // and program i % 4 that setting() writes.
        const auto libraries = makeLibraries(1000, 4);
        juce::String error;
        library.mergeCatalogue(libraries, {}, error);
        // These are the twelve sound setting properties that each saved entry carries, all set to
        // 0.25.
        const char* values[] = {"filterType",         "filterCutoffHz",   "filterResonance", "filterEnvelopeAmount",
                                "ampAttackSeconds",   "ampDecaySeconds",  "ampSustain",      "ampReleaseSeconds",
                                "filterAttackSeconds", "filterDecaySeconds", "filterSustain", "filterReleaseSeconds"};
        // This builds the setting for entry i, keyed by that entry's stored path, bank 0 and
        // program i % 4. The cutoff is set after the loop so it overwrites the 0.25 the loop gave
        // filterCutoffHz.
        const auto setting = [&](int i, double cutoff)
        {
            juce::ValueTree entry("SoundPreset");
            entry.setProperty("path", libraries[(size_t)i].storedFilePath, nullptr);
            entry.setProperty("bank", 0, nullptr);
            entry.setProperty("program", i % 4, nullptr);
            for (const auto* id : values)
                entry.setProperty(id, 0.25, nullptr);
            entry.setProperty("filterCutoffHz", cutoff, nullptr);
            return entry;
        };
        juce::ValueTree presets("SoundPresets");
        for (int i = 0; i < 1000; ++i)
            presets.appendChild(setting(i, 1000.0), nullptr);
        // The 1,000 settings are merged in one call, giving the sound_presets.xml whose size is
        // printed next.
        library.mergeSoundPresets(presets, error);
        std::printf("\nlarge library: library_state.xml %.1f KB (1000 entries), sound_presets.xml %.1f KB (1000 settings)\n",
                    (double)InstrumentLibrary::getLibraryStateFile().getSize() / 1024.0,
                    (double)InstrumentLibrary::getSoundPresetsFile().getSize() / 1024.0);

        // round runs on through the rename, sound and two-process parts, so every saved name and
        // cutoff differs from the one before it.
        int round = 0;
        const auto rename = timeRepeated(repeats,
                                         [&]
                                         {
                                             library.renameLibrary(libraries[(size_t)(round % 1000)].identifier,
                                                                   "Renamed " + juce::String(++round), error);
                                         });
        std::printf("rename saved: best %.2f ms, median %.2f ms\n", rename.bestMs, rename.medianMs);
        // Each timed run puts one changed setting and saves the whole file.
        const auto sound = timeRepeated(repeats,
                                        [&]
                                        {
                                            library.putSoundPreset(setting(++round % 1000, 2000.0 + round));
                                            library.saveSoundPresets(error);
                                        });
        std::printf("sound setting saved: best %.2f ms, median %.2f ms\n", sound.bestMs, sound.medianMs);

        // Another process wrote both files just before (new contents): each save reads and merges them.
        InstrumentLibrary other;
        // The second instance starts from both files as they are now, standing in for another
        // process.
        other.loadFromDisk();
        // A hand-written loop is used here, not timeRepeated, so the other instance's writes stay
        // outside the timed span.
        std::vector<double> ms;
        for (int i = 0; i < repeats; ++i)
        {
            ++round;
            // The other instance changes entry round % 1000, and the timed one changes entry
            // (round + 7) % 1000. For round 41, these are entries 41 and 48. Both changes must
            // survive the merge.
            other.renameLibrary(libraries[(size_t)(round % 1000)].identifier, "Other " + juce::String(round), error);
            other.putSoundPreset(setting(round % 1000, 3000.0 + round));
            other.saveSoundPresets(error);
            // The clock starts only after the other instance has finished its writes.
            const auto start = std::chrono::steady_clock::now();
            library.renameLibrary(libraries[(size_t)((round + 7) % 1000)].identifier, "Mine " + juce::String(round),
                                  error);
            library.putSoundPreset(setting((round + 7) % 1000, 4000.0 + round));
            library.saveSoundPresets(error);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("rename and sound setting saved over another process's writes (both saves): best %.2f ms, "
                    "median %.2f ms\n",
                    ms.front(), ms[ms.size() / 2]);
    }
    // This removes the temporary home, with the second phase's files inside it.
    home.deleteRecursively();
    return 0;
}
