// Library search speed: the window's instrument results rebuilt on a catalogue of 50 banks of 200 presets
// (10,000 presets) with 100 favourites, as on every key stroke in the search field.
//
// Usage: bench_search [repeats, default 20]
// Prints, per query, the number of rows and the best and median time of one rebuild, the same for the
// Play page list in Favourites mode, and the time of a whole refresh after a change message.

#include "editor/PluginEditor.h"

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

// Unlike a timing of every run, one untimed warm-up comes first. The median is entry size / 2 of
// the sorted times, which is index 10 of 20.
Timing timeRepeated(int repeats, const std::function<void()>& work)
{
    work(); // warm-up
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

// Preset names combine one of eight words and one of eight kinds, so queries hit a spread of row
// counts.
const char* const words[] = {"Grand", "Bright", "Warm", "Glass", "Soft", "Dark", "Airy", "Old"};
const char* const kinds[] = {"Piano", "Organ", "Strings", "Pad", "Lead", "Bass", "Choir", "Bell"};
} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    // Keep the user's own library and settings out of it.
    const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("sondrel-bench-search-" +
                                        juce::String(juce::Random::getSystemRandom().nextInt64()));
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    // XDG_DATA_HOME is also redirected, so data files as well as settings stay in the temporary
    // home.
    setenv("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toRawUTF8(), 1);

    int presetCount = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        // The processor is built in headless startup mode and lives inside the GUI initialiser's
        // scope.
        CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::headless);

        std::vector<ImportedSoundFont> libraries;
        std::vector<FavoriteInstrument> favourites;
        for (int b = 0; b < 50; ++b)
        {
            ImportedSoundFont library;
            library.identifier = "bench-" + juce::String(b);
            library.displayName = "Bank Collection " + juce::String(b);
            library.storedFilePath = home.getChildFile("Bank" + juce::String(b) + ".sf2").getFullPathName();
            for (int p = 0; p < 200; ++p)
            {
                // For example, p = 150 gives bank 1, program 22.
                const int bank = p / 128, program = p % 128;
                library.presets.push_back(
                    {bank, program, p,
                     juce::String(words[(b + p) % 8]) + " " + kinds[(p / 8) % 8] + " " + juce::String(p)});
                ++presetCount;
            }
            // Libraries 0, 5, …, 45 (ten of them) each get ten favourites at bank 0, programs 0,
            // 7, …, 63. That makes 100 favourites.
            if (b % 5 == 0)
                for (int f = 0; f < 10; ++f)
                    favourites.push_back({library.identifier, 0, f * 7});
            libraries.push_back(std::move(library));
        }
        // The catalogue and favourites reach the processor in the same tree form its deserialisers
        // read. No sf2 file is written to disk.
        juce::ValueTree tree("CantrelState");
        tree.appendChild(buildImportedLibrariesTree(libraries), nullptr);
        tree.appendChild(buildFavoriteInstrumentsTree(favourites), nullptr);
        processor.deserialiseImportedLibraries(tree);
        processor.deserialiseFavoriteInstruments(tree);

        // The editor is owned here so it can be destroyed before the GUI initialiser goes out of
        // scope.
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        auto& window = dynamic_cast<CantrelAudioProcessorEditor&>(*editor);
        // One refresh first, so the pages reflect the catalogue before any query runs.
        window.refreshFromProcessor();

        std::printf("catalogue: %d libraries, %d presets, %d favourites; %d repeats\n", (int)libraries.size(),
                    presetCount, (int)favourites.size(), repeats);
        for (const char* query : {"", "piano", "warm pad 1", "[7:", "collection 49", "no such preset"})
        {
            // setText with false sends no text-change message. Only the timed refreshSearchResults
            // call rebuilds the rows.
            window.getLibraryPage().searchField.setText(query, false);
            const auto t = timeRepeated(repeats, [&] { window.getLibraryPage().refreshSearchResults(); });
            std::printf("search %-18s rows %5d  best %7.2f ms  median %7.2f ms\n",
                        ("\"" + std::string(query) + "\"").c_str(), (int)window.getLibraryPage().getSearchResults().size(),
                        t.bestMs, t.medianMs);
        }
        // The query is cleared first, so the favourites filter alone decides the rows.
        window.getLibraryPage().searchField.setText("", false);
        // The button's click handler is called directly, the same as a user click on the filter.
        window.getLibraryPage().favouritesFilterButton.onClick();
        const auto fav = timeRepeated(repeats, [&] { window.getLibraryPage().refreshSearchResults(); });
        std::printf("search favourites filter  rows %5d  best %7.2f ms  median %7.2f ms\n",
                    (int)window.getLibraryPage().getSearchResults().size(), fav.bestMs, fav.medianMs);
        // This switches the Play page list to Favourites mode through its click handler before
        // timing its rebuild.
        window.getPlayPage().favouritesModeButton.onClick();
        const auto play = timeRepeated(repeats, [&] { window.getPlayPage().refreshPresetResults(); });
        std::printf("play list favourites      rows %5d  best %7.2f ms  median %7.2f ms\n",
                    (int)window.getPlayPage().getMainPresetResults().size(), play.bestMs, play.medianMs);
        // A change message rebuilds the row texts of the whole catalogue once.
        const auto refresh = timeRepeated(repeats, [&] { window.refreshFromProcessor(); });
        std::printf("whole refresh (change message)   best %7.2f ms  median %7.2f ms\n", refresh.bestMs,
                    refresh.medianMs);
        // The editor is destroyed while JUCE is still initialised, before the processor and gui
        // leave scope.
        editor.reset();
    }
    // This runs after the processor is gone and removes every file written under the temporary
    // home.
    home.deleteRecursively();
    return 0;
}
