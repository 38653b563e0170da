// Several processes changing one library at once: each process, round after round, imports a bank (copied
// and scanned into the storage folder, then catalogued), adds a favourite, renames its own entry, saves a
// named preset and saves a sound setting, each a write of its own under the library file lock. Then the
// files are checked: every change of every process must be there and both files must parse.
//
// Usage: bench_library_processes [processes, default 4] [rounds, default 100] [folder] [--coarse]
//   folder    the home to work in (a ramfs or tmpfs mount, say); default a new temporary folder
//   --coarse  cut every file time the library reads to whole seconds, as a file system with coarse
//             timestamps keeps them
// Prints what was lost of each kind, whether the files are well-formed, and the time taken. Exit code 1
// when anything was lost or a file is broken.

#include "library/ImportPipeline.h"
#include "library/InstrumentLibrary.h"
#include "library/LibraryFiles.h"
#include "support/Sf2Writer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace
{
// The entry each process renames every round; main creates it, and checkFiles looks up its final
// name under this identifier.
juce::String ownIdentifier(int process)
{
    return "own-" + juce::String(process);
}

// Unique for each process and round, so no two imports share a catalogue identifier; checkFiles
// expects one entry for every pair.
juce::String importIdentifier(int process, int round)
{
    return "import-" + juce::String(process) + "-" + juce::String(round);
}

juce::String presetIdentifier(int process, int round)
{
    return "preset-" + juce::String(process) + "-" + juce::String(round);
}

// One path for each process; runChild saves programs 0 to 9 under it, and checkFiles keys the
// saved cutoffs by path and program.
juce::String settingPath(int process)
{
    return "/settings/process-" + juce::String(process) + ".sf2";
}

// For rounds below 9000 the number always has four digits (round 7 gives 1007), so every name a
// process writes has the same length.
juce::String ownName(int process, int round)
{
    return "Process " + juce::String(process) + " round " + juce::String(1000 + round);
}

// The parent and every child call this with the same folder, so all of them work under one home
// and the final check reads what the children wrote.
void pointHomeAt(const juce::File& home)
{
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toRawUTF8(), 1);
}

// A tiny single-sine bank (1764 frames, key 60) that every child imports each round; a failed
// write makes main exit with 1.
bool writeSourceBank(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    return sf2test::writeBytes(file.getFullPathName().toStdString(),
                               sf2test::Sf2Writer::singleSine(1764, 60).bytes());
}

// One process's rounds. Returns the number of changes the library refused (each says why on stderr).
int runChild(int process, int rounds, const juce::File& source)
{
    // Each child loads the library once; each change after that is saved by its own call.
    InstrumentLibrary library;
    library.loadFromDisk();
    int refused = 0;
    // Counts and reports a refused change; a nonzero count makes the child exit with 1, and the
    // parent then prints its output.
    const auto check = [&](bool ok, const juce::String& what, const juce::String& error)
    {
        if (ok)
            return;
        ++refused;
        std::fprintf(stderr, "process %d: %s refused: %s\n", process, what.toRawUTF8(), error.toRawUTF8());
    };
    const std::atomic<bool> cancel{false};
    for (int round = 0; round < rounds; ++round)
    {
        juce::String error;
        // Import: a real copy and scan into the storage folder, then the catalogue entry.
        const auto storage = InstrumentLibrary::getDefaultStorageFolder();
        storage.createDirectory();
        auto outcome = stageAndScanImport({source, storage, juce::Uuid().toString(), {}}, {}, cancel);
        check(outcome.succeeded, "import", outcome.error);
        // A failed import is counted here as refused and later as a lost import, since its entry
        // never appears.
        if (outcome.succeeded)
        {
            ImportedSoundFont entry;
            entry.identifier = importIdentifier(process, round);
            entry.displayName = "Import " + juce::String(process) + "-" + juce::String(round);
            entry.storedFilePath = outcome.stagedMainFile.getFullPathName();
            entry.presets = std::move(outcome.presets);
            // Cleared so that check judges only addLibrary's own error.
            error.clear();
            library.addLibrary(entry, error);
            check(error.isEmpty(), "catalogue import", error);
        }

        bool added = false;
        // The favourite's program encodes process and round (process 2, round 7 gives 2007), which
        // checkFiles looks for as "shared:2007"; a toggle that removed rather than added is
        // counted as refused.
        check(library.toggleFavorite("shared", 0, process * 1000 + round, added, error) && added, "favourite",
              error);
        // Renamed every round; only the last round's name has to survive.
        check(library.renameLibrary(ownIdentifier(process), ownName(process, round), error), "rename", error);

        juce::ValueTree preset("SoundPreset");
        preset.setProperty("id", presetIdentifier(process, round), nullptr);
        preset.setProperty("name", "Preset " + juce::String(process) + "-" + juce::String(round), nullptr);
        preset.setProperty("path", "/presets/shared.sf2", nullptr);
        preset.setProperty("bank", 0, nullptr);
        preset.setProperty("program", round % 128, nullptr);
        preset.setProperty("filterCutoffHz", 500 + round, nullptr);
        library.putSoundPreset(preset);
        // The whole preset set is saved after each put, so each round makes two separate saves.
        check(library.saveSoundPresets(error), "preset save", error);

        // The same ten settings again and again, each value as long as the last: the file keeps its size.
        juce::ValueTree setting("SoundPreset");
        // Without an "id" property, checkFiles counts this as a sound setting rather than a named
        // preset.
        setting.setProperty("path", settingPath(process), nullptr);
        setting.setProperty("bank", 0, nullptr);
        // Only ten programs, so each process keeps at most ten settings, each overwritten every
        // tenth round.
        setting.setProperty("program", round % 10, nullptr);
        setting.setProperty("filterCutoffHz", 1000 + round, nullptr);
        library.putSoundPreset(setting);
        check(library.saveSoundPresets(error), "sound setting", error);
    }
    return refused;
}

// Returns null and prints the parse error when the file doesn't parse or its root tag isn't the
// one expected.
std::unique_ptr<juce::XmlElement> parseStrictly(const juce::File& file, const char* root)
{
    juce::XmlDocument document(file);
    auto xml = document.getDocumentElement();
    if (xml == nullptr || !xml->hasTagName(root))
    {
        std::printf("%s is not well-formed: %s\n", file.getFileName().toRawUTF8(),
                    document.getLastParseError().toRawUTF8());
        return nullptr;
    }
    return xml;
}

int checkFiles(int processes, int rounds)
{
    const auto libraryXml = parseStrictly(InstrumentLibrary::getLibraryStateFile(), "CantrelState");
    const auto presetsXml = parseStrictly(InstrumentLibrary::getSoundPresetsFile(), "SoundPresets");
    // A broken file ends the check with 1 before anything is counted.
    if (libraryXml == nullptr || presetsXml == nullptr)
        return 1;

    std::set<juce::String> entries, favourites, presetIds;
    std::map<juce::String, juce::String> names, paths;
    if (const auto* list = libraryXml->getChildByName("ImportedLibraries"))
        for (const auto* entry : list->getChildIterator())
        {
            const auto id = entry->getStringAttribute("identifier");
            entries.insert(id);
            names[id] = entry->getStringAttribute("displayName");
            paths[id] = entry->getStringAttribute("storedFilePath");
        }
    if (const auto* list = libraryXml->getChildByName("FavoriteInstruments"))
        for (const auto* favourite : list->getChildIterator())
            favourites.insert(favourite->getStringAttribute("libraryIdentifier") + ":" +
                              favourite->getStringAttribute("selectedProgram"));
    // Keyed by path and program; a later entry with the same key overwrites an earlier one.
    std::map<juce::String, int> cutoffs;
    for (const auto* preset : presetsXml->getChildIterator())
    {
        if (preset->hasAttribute("id"))
            presetIds.insert(preset->getStringAttribute("id"));
        else
            cutoffs[preset->getStringAttribute("path") + ":" + preset->getStringAttribute("program")] =
                preset->getIntAttribute("filterCutoffHz");
    }

    int lostImports = 0, missingFiles = 0, lostFavourites = 0, lostRenames = 0, lostPresets = 0,
        lostSettings = 0;
    for (int process = 0; process < processes; ++process)
    {
        for (int round = 0; round < rounds; ++round)
        {
            const auto id = importIdentifier(process, round);
            // A missing stored file is counted only for imports that were catalogued.
            if (entries.count(id) == 0)
                ++lostImports;
            else if (!juce::File(paths[id]).existsAsFile())
                ++missingFiles;
            lostFavourites += favourites.count("shared:" + juce::String(process * 1000 + round)) == 0 ? 1 : 0;
            lostPresets += presetIds.count(presetIdentifier(process, round)) == 0 ? 1 : 0;
        }
        lostRenames += names[ownIdentifier(process)] != ownName(process, rounds - 1) ? 1 : 0;
        // Only programs that some round actually saved: fewer than ten when rounds is below ten.
        for (int program = 0; program < std::min(10, rounds); ++program)
        {
            // The last round r at or below rounds - 1 with r % 10 == program; for rounds 100 and
            // program 3: 99 - ((96 % 10 + 10) % 10) = 99 - 6 = 93, whose cutoff 1093 must be in
            // the file.
            const int lastRound = rounds - 1 - ((rounds - 1 - program) % 10 + 10) % 10;
            const auto found = cutoffs.find(settingPath(process) + ":" + juce::String(program));
            lostSettings += found == cutoffs.end() || found->second != 1000 + lastRound ? 1 : 0;
        }
    }
    // Counts ".tmp" files left directly in the data folder, not in its subfolders.
    int leftovers = 0;
    for (const auto& file : InstrumentLibrary::getDataFolder().findChildFiles(juce::File::findFiles, false))
        leftovers += file.getFileName().endsWith(".tmp") ? 1 : 0;

    const int changes = processes * rounds;
    std::printf("imports lost %d of %d (catalogued without their file: %d)\n", lostImports, changes,
                missingFiles);
    std::printf("favourites lost %d of %d\n", lostFavourites, changes);
    std::printf("last renames lost %d of %d (%d renames made)\n", lostRenames, processes, changes);
    std::printf("named presets lost %d of %d\n", lostPresets, changes);
    std::printf("last sound settings lost %d of %d (%d settings saved)\n", lostSettings,
                processes * std::min(10, rounds), changes);
    std::printf("temporary files left beside the library files: %d\n", leftovers);
    // Reached only when both files parsed with the expected root.
    std::printf("files well-formed: yes\n");
    const int lost = lostImports + missingFiles + lostFavourites + lostRenames + lostPresets + lostSettings;
    // Exit code 1 when any change is lost or a temporary file remains.
    return lost + leftovers == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // Child mode, started by the parent below: argv holds the process number, the rounds, the home
    // and "1" or "0" for coarse file times.
    if (argc >= 6 && std::strcmp(argv[1], "--child") == 0)
    {
        // --child process rounds home coarse
        pointHomeAt(juce::File(argv[4]));
        setCoarseFileTimesForTesting(std::strcmp(argv[5], "1") == 0);
        const auto source = juce::File(argv[4]).getChildFile("source/Tiny.sf2");
        // The child's exit code tells the parent whether any change was refused.
        return runChild(std::atoi(argv[2]), std::atoi(argv[3]), source) == 0 ? 0 : 1;
    }

    int processes = 4, rounds = 100;
    bool coarse = false;
    juce::File home;
    int position = 0;
    // The first positional argument is the process count and the second the rounds; "++position"
    // in each condition is always true and moves on to the next slot; any later argument is the
    // folder, and --coarse may come anywhere.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--coarse") == 0)
            coarse = true;
        else if (position == 0 && ++position)
            processes = std::max(1, std::atoi(argv[i]));
        else if (position == 1 && ++position)
            rounds = std::max(1, std::atoi(argv[i]));
        else
            home = juce::File(juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]));
    }
    // Without a folder argument, a random temporary folder is used, and it is deleted at the end.
    const bool ownHome = home == juce::File();
    if (ownHome)
        home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("sondrel-bench-processes-" +
                                 juce::String(juce::Random::getSystemRandom().nextInt64()));
    // Work happens in a "bench-home" subfolder that is wiped first, so a given folder starts empty
    // on every run.
    home = home.getChildFile("bench-home");
    home.deleteRecursively();
    home.createDirectory();
    pointHomeAt(home);
    if (!writeSourceBank(home.getChildFile("source/Tiny.sf2")))
    {
        std::printf("could not write the source bank in %s\n", home.getFullPathName().toRawUTF8());
        return 1;
    }
    {
        // The entries every process favours or renames, there before any starts.
        InstrumentLibrary library;
        library.loadFromDisk();
        juce::String error;
        // Process -1 creates the "shared" entry that all favourites point at; the others create
        // each process's own entry to rename, all before any child starts.
        for (int process = -1; process < processes; ++process)
        {
            ImportedSoundFont entry;
            entry.identifier = process < 0 ? juce::String("shared") : ownIdentifier(process);
            entry.displayName = entry.identifier;
            entry.storedFilePath = "/banks/" + entry.identifier + ".sf2";
            entry.presets = {{0, 0, 0, "Piano"}};
            library.addLibrary(entry, error);
        }
        // The error is checked once, after all entries have been added.
        if (error.isNotEmpty())
        {
            std::printf("setting up failed: %s\n", error.toRawUTF8());
            return 1;
        }
    }

    std::printf("%d processes x %d rounds in %s%s\n", processes, rounds, home.getFullPathName().toRawUTF8(),
                coarse ? ", file times cut to whole seconds" : "");
    // The children are this same executable, started in child mode.
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (int process = 0; process < processes; ++process)
    {
        children.push_back(std::make_unique<juce::ChildProcess>());
        if (!children.back()->start(juce::StringArray{self, "--child", juce::String(process),
                                                      juce::String(rounds), home.getFullPathName(),
                                                      coarse ? "1" : "0"}))
        {
            std::printf("could not start process %d\n", process);
            return 1;
        }
    }
    int failedChildren = 0;
    for (auto& child : children)
    {
        // Output is read until the child closes it, then kept and printed only when the child
        // failed or was refused.
        const auto output = child->readAllProcessOutput();
        if (!child->waitForProcessToFinish(-1) || child->getExitCode() != 0)
        {
            ++failedChildren;
            std::printf("%s", output.toRawUTF8());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Five changes a round: import (with its catalogue entry), favourite, rename, named preset and
    // sound setting.
    std::printf("time: %.1f s (%.1f ms a change, %d changes a round in each process)\n", seconds,
                seconds * 1000.0 / (processes * rounds * 5), 5);
    std::printf("processes with refused changes: %d\n", failedChildren);
    const int result = checkFiles(processes, rounds);
    // Only a folder this run created is deleted; a folder that was given is left behind with its
    // bench-home inside.
    if (ownHome)
        home.getParentDirectory().deleteRecursively();
    return result != 0 || failedChildren != 0 ? 1 : 0;
}
