// The preset catalogue: background hydration, on-demand fill and preset display names.

#include "LibraryTestSupport.h"

using namespace librarytest;

// Only a bank-0 preset with a program in 0..127 is expanded. A truncated prefix becomes the full
// General MIDI name, and a name in another case or with other separators, such as "pan flute" at
// 75, comes back as "Pan_Flute". Other banks, names that do not match, empty names and programs
// 128 or -1 are returned unchanged.
TEST(PresetDisplayNames, TruncatedGeneralMidiNamesExpand)
{
    CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::headless);
    struct Case
    {
        int bank;
        int program;
        juce::String name;
        juce::String shown;
    };
    for (const auto& c :
         {Case{0, 0, "Acoustic Grand Pian", "Acoustic Grand Piano"},
          Case{1, 0, "Acoustic Grand Pian", "Acoustic Grand Pian"}, Case{0, 0, "Grand Piano", "Grand Piano"},
          Case{0, 75, "pan flute", "Pan_Flute"}, Case{0, 59, "MUTED-TRUMPET", "Muted_Trumpet"},
          Case{0, 127, "Gunshot", "Gunshot"}, Case{0, 0, "", ""}, Case{0, 0, "--", "--"},
          Case{0, 128, "Acoustic", "Acoustic"}, Case{0, -1, "Acoustic", "Acoustic"}})
    {
        SoundFontEngine::PresetInfo preset;
        preset.bank = c.bank;
        preset.program = c.program;
        preset.name = c.name;
        EXPECT_EQ(processor.getExpandedPresetDisplayName(preset), c.shown)
            << c.name << " " << c.bank << ":" << c.program;
    }
    // The table is indexed by program number, so entry 118 is program 118.
    EXPECT_EQ(juce::String(CantrelAudioProcessor::gmProgramNames[118]), "Synth Drum");
}

TEST_F(LibraryTest, BracketedNamesAndBankFilterDescribeTheLoadedInstrument)
{
    const auto bank =
        writeBank(scratch.getChildFile("Mixed.sf2"),
                  {{0, 0, "Acoustic Grand Pian"}, {8, 4, "Bells"}, {0, 7, "Clav"}, {8, 1, "Chimes"}});
    CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::headless);
    // With nothing loaded, the name is only the bracketed bank:program pair.
    EXPECT_EQ(processor.getPresetDisplayName(0, 5), "[0:5]");
    // The restore runs in the background, so the wait is needed before any assertion on the loaded
    // presets.
    processor.startBackgroundRestore(bank.getFullPathName(), 0, 0);
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    // A loaded preset's name follows its bracketed numbers and is expanded. Program 5 is not in
    // the bank, so it still shows brackets alone.
    EXPECT_EQ(processor.getPresetDisplayName(0, 0), "[0:0] Acoustic Grand Piano");
    EXPECT_EQ(processor.getPresetDisplayName(0, 5), "[0:5]");
    EXPECT_EQ(processor.getStatusText(), "Loaded Mixed.sf2");

    // Bank 8 was written as programs 4 then 1. Comparing with the engine's list checks that
    // getPresetsForBank keeps the engine's sorted order.
    std::vector<int> programs;
    for (const auto& p : processor.getPresetsForBank(8))
        programs.push_back(p.program);
    // Engine order: the scan sorts by bank and program.
    std::vector<int> enginePrograms;
    for (const auto& p : processor.getEngine().getPresets())
        if (p.bank == 8)
            enginePrograms.push_back(p.program);
    EXPECT_EQ(programs, enginePrograms);
    EXPECT_EQ(programs.size(), 2u);
    // A bank with no presets gives an empty list.
    EXPECT_TRUE(processor.getPresetsForBank(3).empty());
}

TEST(HydrationResults, MatchByIdentifierAndOnlyFillEmptyLists)
{
    // Builds an entry with the given number of placeholder presets, all named "old".
    auto entry = [](const char* id, int presetCount)
    {
        ImportedSoundFont e;
        e.identifier = id;
        for (int i = 0; i < presetCount; ++i)
            e.presets.push_back({0, i, i, "old"});
        return e;
    };
    // The catalogue changed during the pass: "b" was removed, "c" moved to the front, "d" filled meanwhile.
    std::vector<ImportedSoundFont> catalogue{entry("c", 0), entry("a", 0), entry("d", 2)};
    const std::vector<HydrationResult> results{
        {"a", {{0, 1, 0, "A"}}}, {"b", {{0, 2, 0, "B"}}}, {"c", {{0, 3, 0, "C"}}}, {"d", {{0, 4, 0, "D"}}}};
    // Results are matched by identifier, not by position: "c" and "a" are filled where they now
    // stand. The result for "b" finds no entry, and "d" already has presets, so its result is
    // ignored. The call returns true because some entries changed.
    EXPECT_TRUE(applyHydrationResults(catalogue, results));
    ASSERT_EQ(catalogue.size(), 3u);
    EXPECT_EQ(catalogue[0].presets.at(0).name, "C");
    EXPECT_EQ(catalogue[1].presets.at(0).name, "A");
    EXPECT_EQ(catalogue[2].presets.size(), 2u);
    EXPECT_EQ(catalogue[2].presets[0].name, "old");
    // A result that matches no entry changes nothing, so the call returns false.
    EXPECT_FALSE(applyHydrationResults(catalogue, {{"b", {{0, 2, 0, "B"}}}}));
}

TEST_F(LibraryTest, KnownCataloguesNeedNoHydration)
{
    writeBank(userIncludedFolder().getChildFile("A.sf2"), {{0, 0, "A"}});
    // The log is watched before the processor is built so that messages from its start-up pass are
    // counted.
    const LogWatch log;
    CantrelAudioProcessor processor;
    // With one included bank, the start-up pass reports that no work is pending and never logs a
    // hydration count.
    ASSERT_TRUE(waitUntil([&] { return !processor.isHydrating(); }));
    EXPECT_EQ(log.count("No library hydration work pending"), 1);
    EXPECT_EQ(log.count("Hydrating 1 library preset caches"), 0);
}

TEST_F(LibraryTest, HydrationFillsEmptyEntriesAndLogsMissingFiles)
{
    CantrelAudioProcessor processor;
    // Waiting for the start-up pass first keeps the explicit start below from being skipped as
    // already in progress.
    ASSERT_TRUE(waitUntil([&] { return !processor.isHydrating(); }));
    const auto present = writeBank(scratch.getChildFile("Present.sf2"), {{0, 0, "One"}, {0, 1, "Two"}});
    const auto missing = scratch.getChildFile("Missing.sf2");
    setCatalogue(processor, {importedEntry("0123456789abcdef0123456789abcde0", missing),
                             importedEntry("0123456789abcdef0123456789abcde1", present)});
    // Deleting the state file makes the later contains check prove that the hydration pass wrote
    // it again.
    CantrelAudioProcessor::getLibraryStateFile().deleteFile();

    const LogWatch log;
    processor.startBackgroundLibraryHydration();
    ASSERT_TRUE(waitUntil([&] { return !processor.isHydrating(); }));
    const auto libraries = processor.getImportedLibraries();
    // The entry whose file is missing stays empty; its scan failure is only logged.
    EXPECT_TRUE(libraries[0].presets.empty());
    EXPECT_EQ(libraries[1].presets.size(), 2u);
    EXPECT_EQ(log.count("Hydrating 2 library preset caches"), 1);
    EXPECT_EQ(log.count("Library hydration scan failed for " + missing.getFullPathName() +
                        ": The selected instrument file does not exist."),
              1);
    EXPECT_TRUE(
        CantrelAudioProcessor::getLibraryStateFile().loadFileAsString().contains("presetName=\"Two\""));

    // Loading the entry whose file is missing says so.
    EXPECT_FALSE(processor.loadImportedLibrary(0));
    EXPECT_EQ(processor.getStatusText(), "The imported instrument is missing from local storage: Missing");
    // Index 2 is past the two entries and -1 is negative, so both loads are rejected.
    EXPECT_FALSE(processor.loadImportedLibrary(2));
    EXPECT_FALSE(processor.loadImportedLibrary(-1));
}

TEST_F(LibraryTest, TwoQuickRequestsStartOnePass)
{
    BlockingFile slow(scratch.getChildFile("Slow.sf2"));
    CantrelAudioProcessor processor;
    // Declared after the processor, so it is destroyed before the processor is.
    const ReleaseAtExit unblock{slow};
    ASSERT_TRUE(waitUntil([&] { return !processor.isHydrating(); }));
    setCatalogue(processor, {importedEntry("0123456789abcdef0123456789abcde0", slow.file)});

    const LogWatch log;
    processor.startBackgroundLibraryHydration();
    // The pass is now waiting on the pipe, so this one must be dropped.
    ASSERT_TRUE(waitUntil(
        [&] { return log.count("BEGIN scanSoundFontPresets " + slow.file.getFullPathName()) == 1; }));
    processor.startBackgroundLibraryHydration();
    slow.release();
    ASSERT_TRUE(waitUntil([&] { return !processor.isHydrating(); }));
    EXPECT_EQ(log.count("startBackgroundLibraryHydration requested"), 2);
    EXPECT_EQ(log.count("startBackgroundLibraryHydration skipped: already in progress"), 1);
    EXPECT_EQ(log.count("BEGIN hydrateImportedLibrariesInBackground"), 1);

    // The next request starts a new pass after joining the finished one.
    processor.startBackgroundLibraryHydration();
    ASSERT_TRUE(waitUntil([&] { return !processor.isHydrating(); }));
    // One join happens when the start-up pass ends and another when this pass starts.
    EXPECT_EQ(log.count("Joining previous library hydration thread"), 2)
        << "the start-up pass, then this one";
    EXPECT_EQ(log.count("BEGIN hydrateImportedLibrariesInBackground"), 2);
}

TEST_F(LibraryTest, OnDemandFillStoresThePresetsOfTheSameLibraryOnly)
{
    CantrelAudioProcessor processor;
    const auto bank = writeBank(scratch.getChildFile("Bank.sf2"), {{0, 4, "Four"}});
    setCatalogue(processor, {importedEntry("0123456789abcdef0123456789abcde0", bank)});

    ImportedSoundFont library;
    juce::String error;
    // The presets are copied into library and also stored in the catalogue entry.
    ASSERT_TRUE(processor.ensureImportedLibraryPresetsLoaded(0, library, error)) << error;
    ASSERT_EQ(library.presets.size(), 1u);
    EXPECT_EQ(library.presets[0].program, 4);
    EXPECT_EQ(processor.getImportedLibraries()[0].presets.size(), 1u);

    // Index 1 is out of range for a one-entry catalogue.
    EXPECT_FALSE(processor.ensureImportedLibraryPresetsLoaded(1, library, error));
    EXPECT_EQ(error, "That imported library is no longer available.");

    // A file that is not an instrument: the scan's own error.
    const auto text = scratch.getChildFile("Broken.sf2");
    text.replaceWithText("not a soundfont");
    setCatalogue(processor, {importedEntry("0123456789abcdef0123456789abcde2", text)});
    // The index is looked up by identifier instead of being assumed to be 0.
    const int broken = processor.getLibrary().indexOfKey("0123456789abcdef0123456789abcde2");
    error.clear();
    EXPECT_FALSE(processor.ensureImportedLibraryPresetsLoaded(broken, library, error));
    EXPECT_EQ(error, "The SoundFont could not be opened. Check that it is a valid .sf2 file.");
    // A failed scan stores nothing in the catalogue entry.
    EXPECT_TRUE(processor.getImportedLibraries()[(size_t)broken].presets.empty());
}
