// The library catalogue: included instruments found on disk, identifiers, legacy starter files, the
// catalogue files and the catalogue actions.

#include "LibraryTestSupport.h"

using namespace librarytest;

// Upper-casing the name or the extension keeps the same identifier, because the path is
// lower-cased before hashing, while moving the file to another folder changes it.
TEST(IncludedIdentifier, HashesTheLowerCasedForwardSlashedPath)
{
    // SHA-256 of "/srv/banks/starter sounds.sf2", first 24 hex digits.
    EXPECT_EQ(buildIncludedLibraryIdentifier(juce::File("/srv/banks/Starter Sounds.sf2")),
              "included-8bd06f04daca2a88a024c22d");
    EXPECT_EQ(buildIncludedLibraryIdentifier(juce::File("/srv/banks/STARTER SOUNDS.SF2")),
              "included-8bd06f04daca2a88a024c22d");
    EXPECT_NE(buildIncludedLibraryIdentifier(juce::File("/srv/other/Starter Sounds.sf2")),
              "included-8bd06f04daca2a88a024c22d");
}

// Two folders are searched in order. A file found in both is kept once, from the first folder,
// only when the contents match; hidden names and legacy starter files can also remove entries.
TEST_F(LibraryTest, IncludedFoldersKeepOneCopyOfEachInstrument)
{
    const auto first = scratch.getChildFile("user/IncludedSoundFonts");
    const auto second = scratch.getChildFile("common/IncludedSoundFonts");
    const std::vector<PresetSpec> piano{{0, 0, "Piano"}};

    struct Case
    {
        const char* name;
        std::function<void()> write;
        std::vector<juce::String> expectedPaths; // relative to scratch, in order
        // File names handed to collectIncludedLibraries as the ones to leave out.
        juce::StringArray hidden;
    };
    const std::vector<Case> cases{
        {"same starter, same contents: once, from the first folder",
         [&]
         {
             writeBank(first.getChildFile("Starter Sounds.sf2"), piano);
             writeBank(second.getChildFile("Starter Sounds.sf2"), piano);
         },
         {"user/IncludedSoundFonts/Starter Sounds.sf2"},
         {}},
        {"same name, different contents: both",
         [&]
         {
             // The levels 0.5 and 0.25 give different sample data under the same name, so both
             // copies are listed.
             writeBank(first.getChildFile("Starter Sounds.sf2"), piano, 0.5);
             writeBank(second.getChildFile("Starter Sounds.sf2"), piano, 0.25);
         },
         {"user/IncludedSoundFonts/Starter Sounds.sf2", "common/IncludedSoundFonts/Starter Sounds.sf2"},
         {}},
        {"legacy file beside the starter bank is superseded, alone it is listed",
         [&]
         {
             // The legacy organ file next to Starter Sounds.sf2 in the first folder is dropped.
             // Its copy in the second folder, which has no starter bank beside it, is listed.
             writeStarterBank(first.getChildFile("Starter Sounds.sf2"));
             writeBank(first.getChildFile("02-drawbar-organ.sf2"), piano);
             writeBank(second.getChildFile("02-drawbar-organ.sf2"), piano, 0.3);
         },
         {"user/IncludedSoundFonts/Starter Sounds.sf2", "common/IncludedSoundFonts/02-drawbar-organ.sf2"},
         {}},
        {"hidden names compare ignoring case; other files and extensions are skipped",
         [&]
         {
             writeBank(first.getChildFile("Starter Sounds.sf2"), piano);
             // The hidden lower-case name removes both the first folder's Starter Sounds.sf2 and
             // the second folder's upper-case copy. Strings.sf2 is found one level down, and
             // notes.txt is not listed.
             writeBank(second.getChildFile("STARTER SOUNDS.SF2"), piano, 0.2);
             writeBank(second.getChildFile("deeper/Strings.sf2"), piano, 0.1);
             first.getChildFile("notes.txt").replaceWithText("not an instrument");
         },
         {"common/IncludedSoundFonts/deeper/Strings.sf2"},
         {"starter sounds.sf2"}},
    };
    for (const auto& c : cases)
    {
        // Both folders are wiped between cases, so each case sees only the files its own write
        // creates.
        scratch.getChildFile("user").deleteRecursively();
        scratch.getChildFile("common").deleteRecursively();
        c.write();
        const auto entries = collectIncludedLibraries({first, second}, c.hidden);
        std::vector<juce::String> paths;
        for (const auto& e : entries)
        {
            paths.push_back(juce::File(e.storedFilePath).getRelativePathFrom(scratch));
            EXPECT_TRUE(e.isIncludedContent);
            // Every entry's identifier must be derivable from its stored path alone.
            EXPECT_EQ(e.identifier, buildIncludedLibraryIdentifier(juce::File(e.storedFilePath)));
            EXPECT_EQ(e.displayName, juce::File(e.storedFilePath).getFileNameWithoutExtension());
            // Each entry must come back with its presets read from the file.
            EXPECT_FALSE(e.presets.empty()) << "the sync scans the presets";
        }
        EXPECT_EQ(paths, c.expectedPaths) << c.name;
    }
}

TEST_F(LibraryTest, LenientReadingTakesTheIncludedFlagFromThePathWhenMissing)
{
    const auto included = userIncludedFolder().getChildFile("a/Pad.sf2").getFullPathName();
    auto tree = juce::ValueTree::fromXml(R"(<ImportedLibraries>
        <ImportedLibrary identifier="i1" storedFilePath=")" +
                                         included + R"("/>
        <Whatever identifier="i2" storedFilePath="/elsewhere/Pad.sf2"/>
        <ImportedLibrary identifier="i3" storedFilePath="/x.sf2" isIncludedContent="yes">
          <PresetList><Odd selectedBank="1" selectedProgram="5" presetName="Five"/><Preset/></PresetList>
        </ImportedLibrary>
        <ImportedLibrary identifier="i4" storedFilePath=")" +
                                         included + R"(" isIncludedContent="0"/>
        <ImportedLibrary isIncludedContent="true"/>
      </ImportedLibraries>)");
    const auto libraries = readImportedLibrariesTree(tree);
    // Five children give five entries, including the last one, which has no identifier at all.
    ASSERT_EQ(libraries.size(), 5u);
    EXPECT_TRUE(libraries[0].isIncludedContent);
    EXPECT_FALSE(libraries[1].isIncludedContent);
    EXPECT_EQ(libraries[1].identifier, "i2");
    EXPECT_TRUE(libraries[2].isIncludedContent);
    ASSERT_EQ(libraries[2].presets.size(), 2u);
    EXPECT_EQ(libraries[2].presets[0].bank, 1);
    EXPECT_EQ(libraries[2].presets[0].program, 5);
    EXPECT_EQ(libraries[2].presets[0].name, "Five");
    EXPECT_EQ(libraries[2].presets[1].bank, 0);
    // i4 lies under the included folder, yet its explicit "0" makes it not included.
    EXPECT_FALSE(libraries[3].isIncludedContent) << "a stored flag wins over the path";
    EXPECT_TRUE(libraries[4].isIncludedContent);
    EXPECT_TRUE(libraries[4].identifier.isEmpty());
}

TEST_F(LibraryTest, LegacyFavouritesMoveToTheStarterBankAndRepeatsAreDropped)
{
    const auto starter = writeStarterBank(userIncludedFolder().getChildFile("Starter Sounds.sf2"));
    const auto legacyOrgan =
        buildIncludedLibraryIdentifier(userIncludedFolder().getChildFile("02-drawbar-organ.sf2"));
    const auto starterId = buildIncludedLibraryIdentifier(starter);
    // The tree is built and read back. The legacy organ favourite (bank 3, program 1) becomes the
    // starter bank's Organ preset at bank 0, program 16 and keeps first place. The repeated "abc",
    // the empty identifier and the later starter favourite that equals the migrated one are all
    // dropped.
    const auto favorites = readFavoriteInstrumentsTree(buildFavoriteInstrumentsTree({
        {legacyOrgan, 3, 1},
        {"abc", 1, 2},
        {"abc", 1, 2},
        {"", 0, 0},
        {starterId, 0, 16}, // the same favourite as the migrated one
        {"included-000000000000000000000000", 0, 4},
    }));
    const std::vector<FavoriteInstrument> expected{
        {starterId, 0, 16}, {"abc", 1, 2}, {"included-000000000000000000000000", 0, 4}};
    EXPECT_EQ(favorites, expected);

    // Without the starter bank beside it, a legacy identifier stays as it is.
    starter.deleteFile();
    // Both id and program are passed by reference. Without the starter bank present, the call
    // returns false and changes neither.
    juce::String id = legacyOrgan;
    int program = 3;
    EXPECT_FALSE(migrateLegacyStarterIdentifier(id, program));
    EXPECT_EQ(id, legacyOrgan);
    EXPECT_EQ(program, 3);
}

// The state file must match byte for byte: CRLF line ends, two-space indenting, long tags wrapped,
// & and quotes escaped, the editor theme on the root, and an empty <PresetList/> for a library
// without presets.
TEST_F(LibraryTest, LibraryStateFileHasTheExactLayout)
{
    // Held through a unique_ptr so it can be destroyed halfway through the test, letting a fresh
    // processor stand in for the next process.
    auto writer = std::make_unique<CantrelAudioProcessor>();
    auto& processor = *writer;
    sharedEditorTheme = 1;
    setCatalogue(processor,
                 {importedEntry("0123456789abcdef0123456789abcdef", juce::File("/banks/Strings & Pads.sf2"),
                                {{0, 0, 0, "Warm \"Pad\""}, {128, 0, 1, "Kit"}}),
                  importedEntry("fedcba9876543210fedcba9876543210", juce::File("/banks/b.sfz"))},
                 {{"0123456789abcdef0123456789abcdef", 128, 0}});
    // Writes the catalogue, the favourites and the current editor theme to the library state file.
    processor.saveGlobalLibraryState();

    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<CantrelState editorTheme=\"1\">\r\n"
        "  <ImportedLibraries>\r\n"
        "    <ImportedLibrary identifier=\"0123456789abcdef0123456789abcdef\" displayName=\"Strings &amp; "
        "Pads\"\r\n"
        "                     storedFilePath=\"/banks/Strings &amp; Pads.sf2\" isIncludedContent=\"0\">\r\n"
        "      <PresetList>\r\n"
        "        <Preset selectedBank=\"0\" selectedProgram=\"0\" presetIndex=\"0\" presetName=\"Warm "
        "&quot;Pad&quot;\"/>\r\n"
        "        <Preset selectedBank=\"128\" selectedProgram=\"0\" presetIndex=\"1\" "
        "presetName=\"Kit\"/>\r\n"
        "      </PresetList>\r\n"
        "    </ImportedLibrary>\r\n"
        "    <ImportedLibrary identifier=\"fedcba9876543210fedcba9876543210\" displayName=\"b\"\r\n"
        "                     storedFilePath=\"/banks/b.sfz\" isIncludedContent=\"0\">\r\n"
        "      <PresetList/>\r\n"
        "    </ImportedLibrary>\r\n"
        "  </ImportedLibraries>\r\n"
        "  <FavoriteInstruments>\r\n"
        "    <FavoriteInstrument libraryIdentifier=\"0123456789abcdef0123456789abcdef\" "
        "selectedBank=\"128\"\r\n"
        "                        selectedProgram=\"0\"/>\r\n"
        "  </FavoriteInstruments>\r\n"
        "</CantrelState>\r\n";
    EXPECT_EQ(CantrelAudioProcessor::getLibraryStateFile().loadFileAsString(), expected);

    // The next process's first instance reads back what was written, with nothing selected.
    writer.reset();
    // The theme is reset to 0, so a 1 seen afterwards can only have come from reading the file
    // back.
    sharedEditorTheme = 0;
    CantrelAudioProcessor reader;
    EXPECT_EQ(sharedEditorTheme.load(), 1);
    const auto libraries = reader.getImportedLibraries();
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_EQ(libraries[0].displayName, "Strings & Pads");
    EXPECT_EQ(libraries[0].presets[0].name, "Warm \"Pad\"");
    EXPECT_EQ(reader.getFavoriteInstruments().size(), 1u);
    // Reading the catalogue back selects nothing.
    EXPECT_EQ(reader.getSelectedLibraryIndex(), -1);
}

TEST_F(LibraryTest, InterruptedWriteLeavesThePreviousFile)
{
    const auto target = userDataFolder().getChildFile("library_state.xml");
    // A first write that completes, so a known old content is in place.
    ASSERT_TRUE(replaceFileAtomically(target, "old contents"));

    juce::File seenTemporary;
    juce::String targetDuringWrite;
    // The hook runs after the temporary file is written and before it replaces the target.
    // Returning false makes the call fail and leave the target alone.
    EXPECT_FALSE(replaceFileAtomically(target, "new contents",
                                       [&](const juce::File& temporary)
                                       {
                                           seenTemporary = temporary;
                                           targetDuringWrite = target.loadFileAsString();
                                           return false; // the process dies here
                                       }));
    // The temporary file sits in the target's own folder.
    EXPECT_EQ(seenTemporary.getParentDirectory(), target.getParentDirectory());
    EXPECT_EQ(seenTemporary.loadFileAsString(), "new contents");
    EXPECT_EQ(targetDuringWrite, "old contents");
    EXPECT_EQ(target.loadFileAsString(), "old contents");

    // The interrupted write's leftover is removed here, so the count of *.tmp* files below
    // measures only what the completed write leaves.
    seenTemporary.deleteFile();
    EXPECT_TRUE(replaceFileAtomically(target, "new contents"));
    EXPECT_EQ(target.loadFileAsString(), "new contents");
    // A completed write leaves no temporary file behind.
    EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*.tmp*"), 0);
}

TEST_F(LibraryTest, SyncWritesOnlyWhenSomethingChangedAndSelectionFollowsTheLoadedInstrument)
{
    writeBank(userIncludedFolder().getChildFile("A.sf2"), {{0, 0, "A"}});
    writeBank(userIncludedFolder().getChildFile("B.sf2"), {{0, 0, "B"}, {0, 1, "B1"}}, 0.3);
    CantrelAudioProcessor processor;
    const auto stateFile = CantrelAudioProcessor::getLibraryStateFile();
    // Constructing the processor already ran a sync that found both banks and saved the state
    // file.
    ASSERT_TRUE(stateFile.existsAsFile()) << "the first sync found two instruments";
    ASSERT_EQ(processor.getImportedLibraries().size(), 2u);

    // With the file deleted, its reappearance shows that a later sync wrote it.
    stateFile.deleteFile();
    EXPECT_FALSE(processor.syncIncludedLibrariesFromDisk());
    EXPECT_FALSE(stateFile.existsAsFile()) << "a sync that changes nothing writes nothing";

    const auto libraries = processor.getImportedLibraries();
    // The test does not assume the order of the two included banks, so B's index is found by its
    // name.
    const int bIndex = libraries[0].displayName == "B" ? 0 : 1;
    ASSERT_TRUE(processor.loadImportedLibrary(bIndex));
    // The load finishes in the background; the selection checks below need it done.
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    // Selecting A without loading it; the sync then puts the selection back on B, the loaded one.
    ASSERT_TRUE(processor.selectImportedLibrary(1 - bIndex));
    EXPECT_FALSE(processor.syncIncludedLibrariesFromDisk());
    EXPECT_EQ(processor.getSelectedLibraryIndex(), bIndex);

    // Hiding the loaded instrument: it leaves the catalogue, the selection becomes -1, the file is written.
    userDataFolder().getChildFile("hidden_included_libraries.txt").replaceWithText("b.SF2\r\n");
    EXPECT_TRUE(processor.syncIncludedLibrariesFromDisk());
    EXPECT_EQ(processor.getImportedLibraries().size(), 1u);
    EXPECT_EQ(processor.getSelectedLibraryIndex(), -1);
    EXPECT_TRUE(stateFile.existsAsFile());
    EXPECT_TRUE(processor.getUiSnapshot().hasHiddenIncludedLibraries);

    // Restoring the starter sounds deletes the hidden list, which brings B back into the
    // catalogue.
    processor.restoreStarterSounds();
    EXPECT_EQ(processor.getStatusText(), "Restored the starter sounds.");
    EXPECT_EQ(processor.getImportedLibraries().size(), 2u);
    EXPECT_FALSE(userDataFolder().getChildFile("hidden_included_libraries.txt").exists());
}

TEST_F(LibraryTest, ImportedEntriesComeFirstAndKeepTheirPresetsAcrossASync)
{
    writeBank(userIncludedFolder().getChildFile("A.sf2"), {{0, 0, "A"}});
    CantrelAudioProcessor processor;
    const auto imported = writeBank(scratch.getChildFile("Mine.sf2"), {{0, 3, "Mine"}});
    auto libraries = processor.getImportedLibraries();
    // The imported entry is appended after the included one, yet after the sync below it stands
    // first.
    libraries.push_back(importedEntry("0123456789abcdef0123456789abcdef", imported, {{0, 3, 0, "Mine"}}));
    // "gone" names no library in the catalogue, so setting the catalogue drops that favourite
    // right away.
    setCatalogue(processor, libraries, {{"0123456789abcdef0123456789abcdef", 0, 3}, {"gone", 0, 0}});
    // Written at once, and a favourite of a library the catalogue does not hold is not kept.
    EXPECT_EQ(processor.getFavoriteInstruments().size(), 1u);

    // The sync reports a change, and afterwards the imported entry stands first.
    EXPECT_TRUE(processor.syncIncludedLibrariesFromDisk());
    const auto synced = processor.getImportedLibraries();
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(synced[0].storedFilePath, imported.getFullPathName());
    EXPECT_FALSE(synced[0].isIncludedContent);
    EXPECT_TRUE(synced[1].isIncludedContent);
    const std::vector<FavoriteInstrument> kept{{"0123456789abcdef0123456789abcdef", 0, 3}};
    EXPECT_EQ(processor.getFavoriteInstruments(), kept) << "the sync prunes favourites of missing libraries";
    const auto snapshot = processor.getUiSnapshot();
    // The snapshot counts imported and included entries separately.
    EXPECT_EQ(snapshot.importedLibraryCount, 1);
    EXPECT_EQ(snapshot.includedLibraryCount, 1);
}

TEST_F(LibraryTest, CatalogueActionsReportWhatTheyDid)
{
    writeBank(userIncludedFolder().getChildFile("Starter Sounds.sf2"), {{0, 0, "Piano"}});
    CantrelAudioProcessor processor;
    const auto mine = writeBank(scratch.getChildFile("Mine.sf2"), {{0, 0, "Mine"}});
    auto libraries = processor.getImportedLibraries();
    // Inserted at the front, so index 0 is the imported bank and index 1 is the included starter
    // bank.
    libraries.insert(libraries.begin(),
                     importedEntry("0123456789abcdef0123456789abcdef", mine, {{0, 0, 0, "Mine"}}));
    setCatalogue(processor, libraries);

    struct Rename
    {
        int index;
        juce::String name;
        juce::String status;
        juce::String nameAfter;
    };
    // Included entries refuse renaming, a name made only of spaces is refused, and surrounding
    // spaces are trimmed from an accepted name.
    for (const auto& c :
         {Rename{1, "Other", "Included sounds keep their built-in names.", "Starter Sounds"},
          Rename{0, "   ", "Library name cannot be empty.", "Mine"},
          Rename{0, "  My Strings ", "Renamed imported library to My Strings.", "My Strings"}})
    {
        processor.renameImportedLibrary(c.index, c.name);
        EXPECT_EQ(processor.getStatusText(), c.status);
        EXPECT_EQ(processor.getImportedLibraries()[(size_t)c.index].displayName, c.nameAfter);
    }
    // A successful rename is saved to the state file at once.
    EXPECT_TRUE(CantrelAudioProcessor::getLibraryStateFile().loadFileAsString().contains("\"My Strings\""));

    const auto defaultFile = userDataFolder().getChildFile("default_library.txt");
    // setDefaultLibrary toggles. The first call writes the bare identifier with no line end; a
    // second call with the same index clears the default and deletes the file.
    processor.setDefaultLibrary(0);
    EXPECT_EQ(processor.getStatusText(), "New instances will load My Strings.");
    EXPECT_EQ(defaultFile.loadFileAsString(), "0123456789abcdef0123456789abcdef");
    processor.setDefaultLibrary(0);
    EXPECT_EQ(processor.getStatusText(), "New instances start with no library loaded.");
    EXPECT_FALSE(defaultFile.exists());

    // 2 equals the catalogue size and -2 is below the range, so both are refused; -1 is accepted
    // as "no selection".
    EXPECT_FALSE(processor.selectImportedLibrary(2));
    EXPECT_FALSE(processor.selectImportedLibrary(-2));
    EXPECT_TRUE(processor.selectImportedLibrary(-1));
    EXPECT_TRUE(processor.selectImportedLibrary(1));
    EXPECT_EQ(processor.getSelectedLibraryIndex(), 1);
}

TEST_F(LibraryTest, LegacyDefaultLibraryIsRewrittenAndLoadedAtStartUp)
{
    const auto starter = writeStarterBank(userIncludedFolder().getChildFile("Starter Sounds.sf2"));
    const auto legacy = buildIncludedLibraryIdentifier(userIncludedFolder().getChildFile("03-clarinet.sf2"));
    const auto defaultFile = userDataFolder().getChildFile("default_library.txt");
    // A leading space and a CRLF surround a legacy identifier. Construction rewrites the file to
    // the starter bank's bare identifier before the background load is even awaited.
    defaultFile.replaceWithText(" " + legacy + "\r\n");

    CantrelAudioProcessor processor;
    EXPECT_EQ(defaultFile.loadFileAsString(), buildIncludedLibraryIdentifier(starter));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    const auto snapshot = processor.getUiSnapshot();
    EXPECT_EQ(snapshot.loadedFileName, "Starter Sounds.sf2");
    EXPECT_EQ(snapshot.selectedLibraryIndex, 0);
    EXPECT_EQ(snapshot.statusText, "Loaded Starter Sounds.sf2");
    // The library's first preset, not the legacy file's program: only favourites keep that.
    EXPECT_EQ(snapshot.currentProgram, 0);
}

TEST_F(LibraryTest, StorageFolderActions)
{
    CantrelAudioProcessor processor;
    const auto chosen = scratch.getChildFile("new/banks");
    EXPECT_TRUE(processor.chooseLibraryStorageFolder(chosen));
    EXPECT_TRUE(chosen.isDirectory());
    EXPECT_EQ(processor.getStatusText(), "Saved-bank storage folder updated for future imports.");
    EXPECT_EQ(processor.getLibraryStoragePathDisplayText(), chosen.getFullPathName());

    // A folder that cannot be created (its parent is a file) leaves the setting as it was.
    const auto blocker = scratch.getChildFile("plain-file");
    blocker.replaceWithText("x");
    // The parent is a plain file, so the folder cannot be made; the previous choice stays in
    // effect.
    EXPECT_FALSE(processor.chooseLibraryStorageFolder(blocker.getChildFile("sub")));
    EXPECT_EQ(processor.getStatusText(), "Could not create the selected storage folder.");
    EXPECT_EQ(processor.getLibraryStorageDirectory(), chosen);

    // An empty File is refused as a storage folder.
    EXPECT_FALSE(processor.chooseLibraryStorageFolder(juce::File()));
    processor.resetLibraryStorageFolder();
    EXPECT_EQ(processor.getStatusText(), "Saved-bank storage folder reset to the default location.");
    EXPECT_EQ(processor.getLibraryStorageDirectory(),
              CantrelAudioProcessor::getDefaultLibraryStorageDirectory());
}

TEST_F(LibraryTest, LibraryStateAsPeopleLeaveItIsReadOrMovedAsideButNeverLost)
{
    writeBank(userIncludedFolder().getChildFile("A.sf2"), {{0, 0, "A"}});
    const auto stateFile = CantrelAudioProcessor::getLibraryStateFile();
    const auto aside = stateFile.getSiblingFile("library_state.xml.unreadable-1");
    // One imported entry. A case counts as recovered when this entry survives the damage around
    // it.
    const std::string entry =
        "<ImportedLibrary identifier=\"x\" storedFilePath=\"/b.sf2\" isIncludedContent=\"0\"/>";
    struct Case
    {
        std::string text;
        size_t imported;
        bool movedAside;
    };
    // A comment followed by text once held the framework's XML reader in an endless loop at start-up.
    for (const auto& c : {Case{"<CantrelState><ImportedLibraries>" + entry +
                                   "<!-- note -->text</ImportedLibraries></CantrelState>",
                               1, false},
                          Case{"<CantrelState><ImportedLibraries>\xff" + entry + "</ImportedLibraries></CantrelState>", 1,
                               false},
                          Case{"<CantrelState><ImportedLibraries>" + entry + "</ImportedLibraries", 1, true},
                          Case{"<<<>>>", 0, true},
                          Case{std::string(), 0, false}})
    {
        // Any earlier case's moved-aside file is removed, so the check below sees only this case's
        // move.
        aside.deleteFile();
        stateFile.replaceWithData(c.text.data(), c.text.size());
        CantrelAudioProcessor processor;
        size_t imported = 0;
        for (const auto& library : processor.getImportedLibraries())
            imported += library.isIncludedContent ? 0 : 1;
        EXPECT_EQ(imported, c.imported) << c.text;
        // One more than the imported count, for the included A.sf2.
        EXPECT_EQ(processor.getImportedLibraryCount(), (int)c.imported + 1) << c.text;
        EXPECT_EQ(aside.existsAsFile(), c.movedAside) << c.text;
        if (c.movedAside)
        {
            // The moved-aside file holds exactly the bytes the user had.
            EXPECT_EQ(aside.loadFileAsString().toStdString(), c.text);
        }
    }
}
