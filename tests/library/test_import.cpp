// The file side of importing (names, required files, staging) and removing libraries without ever
// deleting anything outside the storage folders.
#include "LibraryTestSupport.h"
#include "library/ImportPipeline.h"
#include "library/LibraryFiles.h"
#include "support/MessagePump.h"
#include "support/SfzFixtures.h"

using namespace librarytest;

namespace
{
// Fixed identifier passed to every staging call. The tests expect the import folder to be this
// identifier, an underscore, then the sanitised base name of the main file: kit.sfz is staged into
// folderId + "_kit".
const juce::String folderId = "00112233445566778899aabbccddeeff";

// Stages and scans in one synchronous call with no progress callback and a cancel flag nothing
// sets, so each outcome depends only on the source and the storage folder.
ImportOutcome stage(const juce::File& source, const juce::File& storage)
{
    // Declared on this frame because a std::atomic cannot be copied, so the call can only refer to
    // it. It stays false, so no test using this helper cancels.
    std::atomic<bool> cancel{false};
    return stageAndScanImport({source, storage, folderId, {}}, {}, cancel);
}

// Creates a POSIX symbolic link at link that points to target. symlink returns 0 on success, so
// any failure, such as a link path that already exists, gives false and stops the calling test at
// its ASSERT.
bool makeLink(const juce::File& target, const juce::File& link)
{
    return ::symlink(target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

// Each separator or path-reserved character becomes one hyphen, while dots, underscores, hyphens
// and spaces stay. Non-ASCII characters are dropped without a replacement ("Caf Organ"). A name
// with nothing left, including the empty one, falls back to ImportedInstrument.
TEST(ImportNames, FolderNamesKeepOnlySafeCharacters)
{
    const struct
    {
        // Raw UTF-8 bytes. Both columns go through fromUTF8, so escaped multibyte sequences reach
        // the sanitiser as characters, not as separate bytes.
        const char* given;
        const char* expected;
    } cases[] = {
        {"Grand Piano", "Grand Piano"},
        {"Drums: Kit|B", "Drums- Kit-B"},
        {"a\\b/c?d*e\"f<g>h", "a-b-c-d-e-f-g-h"},
        {"v1.2_final-mix", "v1.2_final-mix"},
        {"Caf\xc3\xa9 Organ", "Caf Organ"},
        {"\xd0\xa1\xd0\xba\xd1\x80\xd0\xb8\xd0\xbf\xd0\xba\xd0\xb0", "ImportedInstrument"},
        {"", "ImportedInstrument"},
    };
    // The given text is streamed after each check, so every failing case is reported on its own
    // within one loop.
    for (const auto& c : cases)
        EXPECT_EQ(sanitiseImportBaseName(juce::String::fromUTF8(c.given)), juce::String::fromUTF8(c.expected))
            << c.given;
}

// The sfz reaches down into samples/ and across into ../common, so the smallest folder holding all
// three files is data. Staging must copy from there and keep every relative path as it was.
TEST_F(LibraryTest, SfzWithSamplesAndASiblingIncludeIsStagedUnderTheirCommonFolder)
{
    const auto data = scratch.getChildFile("data");
    ASSERT_TRUE(sfzfixtures::writeShortWav(data.getChildFile("kit/samples/kick.wav")));
    ASSERT_TRUE(sfzfixtures::writeShortWav(data.getChildFile("kit/samples/snare.wav")));
    // The include lives beside kit, not under it. Copying only the kit folder would leave
    // "../common/defs.sfzh" pointing outside the import folder.
    sfzfixtures::writeText(data.getChildFile("common/defs.sfzh"), "<group> volume=-3\n");
    const auto sfz = sfzfixtures::writeText(data.getChildFile("kit/kit.sfz"),
                                            "#include \"../common/defs.sfzh\"\n"
                                            "<region> sample=samples/kick.wav key=36\n"
                                            "<region> sample=samples/snare.wav key=38\n");
    const auto storage = scratch.getChildFile("storage");
    storage.createDirectory();

    const auto outcome = stage(sfz, storage);
    ASSERT_TRUE(outcome.succeeded) << outcome.error;
    // The folder is named after the main file's base name "kit", not after the common folder
    // "data" that the copy starts from.
    const auto folder = storage.getChildFile(folderId + "_kit");
    EXPECT_EQ(outcome.importFolder, folder);
    // The main file keeps its path relative to the common folder (kit/kit.sfz), which is what lets
    // "samples/..." and "../common/..." still resolve.
    EXPECT_EQ(outcome.stagedMainFile, folder.getChildFile("kit/kit.sfz"));
    EXPECT_TRUE(folder.getChildFile("kit/samples/kick.wav").existsAsFile());
    EXPECT_TRUE(folder.getChildFile("kit/samples/snare.wav").existsAsFile());
    EXPECT_TRUE(folder.getChildFile("common/defs.sfzh").existsAsFile());
    // Compared as text: the sfz is not rewritten, so its references have to work because the
    // layout was preserved.
    EXPECT_EQ(folder.getChildFile("kit/kit.sfz").loadFileAsString(), sfz.loadFileAsString())
        << "copied as is";
    ASSERT_EQ(outcome.presets.size(), 1u);

    // The staged copy plays on its own: its relative references resolve inside the import folder.
    data.deleteRecursively();
    // The source tree is deleted before this, so a successful load can only have read the staged
    // copy.
    CantrelAudioProcessor processor;
    // The catalogue holds exactly this one imported entry, so index 0 below refers to the staged
    // file.
    setCatalogue(processor, {importedEntry("kit", outcome.stagedMainFile)});
    ASSERT_TRUE(processor.loadImportedLibrary(0));
    // Loading completes on a background thread; the snapshot is checked only after this wait
    // reports completion within its limit.
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    // The status text is streamed so that a failed load shows the processor's own reason.
    EXPECT_TRUE(processor.getUiSnapshot().hasLoadedInstrument) << processor.getStatusText();
}

// Three failures: a .sf2 whose content is not a soundfont, an sfz naming a sample that does not
// exist, and a source path that does not exist at all.
TEST_F(LibraryTest, FailedStagingLeavesNoFolderBehind)
{
    const auto storage = scratch.getChildFile("storage");
    storage.createDirectory();
    const auto broken = scratch.getChildFile("Broken.sf2");
    ASSERT_TRUE(broken.replaceWithText("not a soundfont"));
    const auto missingSample =
        sfzfixtures::writeText(scratch.getChildFile("gap.sfz"), "<region> sample=none.wav\n");

    // After each failure the storage folder must hold nothing, so any partly built import folder
    // has to be removed before the outcome returns.
    for (const auto& source : {broken, missingSample, scratch.getChildFile("absent.sf2")})
    {
        const auto outcome = stage(source, storage);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(outcome.error.isNotEmpty());
        EXPECT_EQ(storage.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0)
            << source.getFileName();
    }
    // Only the missing-source message is checked word for word; the other two failures need only a
    // non-empty reason.
    EXPECT_EQ(stage(scratch.getChildFile("absent.sf2"), storage).error,
              "The selected instrument file does not exist.");
}

// deleteImportedLibraryPayload reports true only when it removes a whole import folder lying
// directly under a managed root. Every other request returns false and leaves the files where they
// are.
TEST_F(LibraryTest, PayloadDeletionStaysInsideTheManagedRoots)
{
    const auto root = scratch.getChildFile("root");
    const auto outside = scratch.getChildFile("outside");
    // A real import folder is one level below the root and named identifier_name. loose breaks the
    // first rule and userFolder the second; both are checked at the end.
    const auto importFolder = root.getChildFile(folderId + "_Piano");
    const auto bank = writeBank(importFolder.getChildFile("Piano.sf2"), {{0, 0, "P"}});
    const auto precious = writeBank(outside.getChildFile("Precious.sf2"), {{0, 0, "P"}});
    const auto loose = writeBank(root.getChildFile("Loose.sf2"), {{0, 0, "P"}});
    const auto userFolder = writeBank(root.getChildFile("Documents/Mine.sf2"), {{0, 0, "P"}});
    const juce::Array<juce::File> roots{root};

    // Outside every root, reached directly, through "..", or through links: never deleted.
    EXPECT_FALSE(deleteImportedLibraryPayload(precious, roots));
    // The path starts inside the root but climbs out with "..", so it must be judged by where it
    // resolves, not by its text.
    EXPECT_FALSE(
        deleteImportedLibraryPayload(juce::File(root.getFullPathName() + "/../outside/Precious.sf2"), roots));
    // Named like an import folder and placed directly in the root, but it is a link to outside.
    // Judging by name and position alone would delete Precious.sf2.
    const auto linkedFolder = root.getChildFile("ffeeddccbbaa99887766554433221100_Evil");
    ASSERT_TRUE(makeLink(outside, linkedFolder));
    EXPECT_FALSE(deleteImportedLibraryPayload(linkedFolder.getChildFile("Precious.sf2"), roots));
    // Neither the root itself nor a subfolder without the import form is deleted, so the user's
    // own file under Documents survives.
    EXPECT_FALSE(deleteImportedLibraryPayload(root, roots));
    EXPECT_FALSE(deleteImportedLibraryPayload(root.getChildFile("Documents"), roots))
        << "not an import folder";
    EXPECT_TRUE(precious.existsAsFile());
    EXPECT_TRUE(root.isDirectory());
    EXPECT_TRUE(userFolder.existsAsFile());

    // A link inside an import folder goes with the folder; what it points at stays.
    ASSERT_TRUE(makeLink(precious, importFolder.getChildFile("Linked.sf2")));
    // Any path inside an import folder selects the whole folder. Removing it takes the link and
    // the real bank with it, while the link's target is not followed.
    EXPECT_TRUE(deleteImportedLibraryPayload(importFolder.getChildFile("Linked.sf2"), roots));
    EXPECT_FALSE(importFolder.exists());
    EXPECT_FALSE(bank.exists());
    EXPECT_TRUE(precious.existsAsFile());

    // A loose file directly in a root was not made by an import (imports always make a folder): kept.
    EXPECT_FALSE(deleteImportedLibraryPayload(loose, roots));
    EXPECT_TRUE(loose.exists());
    // Deeper down, in a folder no import made (a storage folder chosen where the user keeps files): kept.
    EXPECT_FALSE(deleteImportedLibraryPayload(userFolder, roots));
    EXPECT_TRUE(userFolder.existsAsFile());
    EXPECT_TRUE(root.isDirectory());
}

// The third argument lists the stored paths of other entries. If any of them resolves into this
// import folder, nothing is deleted.
TEST_F(LibraryTest, ImportFolderAnotherEntryUsesIsKept)
{
    const auto root = scratch.getChildFile("root");
    const auto folder = root.getChildFile(folderId + "_Piano");
    const auto bank = writeBank(folder.getChildFile("Piano.sf2"), {{0, 0, "P"}});
    const juce::Array<juce::File> roots{root};
    // Through the path as stored and through a link to the root alike.
    const auto linkedRoot = scratch.getChildFile("linked");
    ASSERT_TRUE(makeLink(root, linkedRoot));
    // The second path reaches the same bank through a link to the root, so a plain string
    // comparison would miss it; links must be resolved first.
    for (const auto& other : {bank.getFullPathName(),
                              linkedRoot.getChildFile(folderId + "_Piano/Piano.sf2").getFullPathName()})
    {
        EXPECT_FALSE(deleteImportedLibraryPayload(bank, roots, {other})) << other;
        EXPECT_TRUE(bank.existsAsFile());
    }
    // A listed path outside the folder gives it no protection, so the folder goes this time.
    EXPECT_TRUE(deleteImportedLibraryPayload(bank, roots, {root.getChildFile("elsewhere.sf2").getFullPathName()}));
    EXPECT_FALSE(folder.exists());
}

// The source is rewritten from inside the progress callback, between copied pieces. One rewrite
// must end in a clean retried copy of the new content; endless rewriting must end in a refusal.
TEST_F(LibraryTest, SourceRewrittenDuringTheCopyIsCopiedAgainOrRefused)
{
    const auto storage = scratch.getChildFile("storage");
    storage.createDirectory();
    const auto source = scratch.getChildFile("Live.sf2");
    struct Case
    {
        const char* what;
        int rewrites; // how many copies see the file rewritten under them
        bool imported;
    };
    // The second case expects a refusal, so staging has to give up well before the writer stops at
    // 100.
    for (const auto& c : {Case{"rewritten once", 1, true}, Case{"rewritten on every try", 100, false}})
    {
        SCOPED_TRACE(c.what);
        // Rewritten at the start of each case because the previous case left a changed file
        // behind.
        writeBank(source, {{0, 0, "Old"}}, 0.25);
        int rewrites = 0;
        std::atomic<bool> cancel{false};
        // The progress report comes after each piece is copied: the writer strikes in between.
        const auto outcome = stageAndScanImport(
            {source, storage, folderId, {}}, [&](juce::int64, juce::int64)
            {
                // The count is taken before the increment: the first call sees 0 and writes "New
                // 1". With c.rewrites == 1, later calls only count.
                if (rewrites++ < c.rewrites)
                    writeBank(source, {{0, 0, "New " + std::to_string(rewrites)}}, 0.5 + 0.01 * rewrites);
            },
            cancel);
        EXPECT_EQ(outcome.succeeded, c.imported) << outcome.error;
        if (c.imported)
        {
            // One version, whole: the one the file holds now.
            ASSERT_EQ(outcome.presets.size(), 1u);
            // The preset name shows that the scan read the rewritten file, not the first version.
            EXPECT_EQ(outcome.presets[0].name, "New 1");
            juce::MemoryBlock copy, now;
            outcome.stagedMainFile.loadFileAsData(copy);
            source.loadFileAsData(now);
            // The whole content is compared, which rules out a copy stitched together from old and
            // new pieces.
            EXPECT_TRUE(copy == now);
            // Removed so that the refusal case's empty-storage check starts from an empty folder.
            outcome.importFolder.deleteRecursively();
        }
        else
        {
            EXPECT_TRUE(outcome.error.contains("kept changing while it was copied")) << outcome.error;
            // A refused import leaves nothing in storage, just like the other failures.
            EXPECT_EQ(storage.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
        }
    }
}

TEST_F(LibraryTest, ImportFailuresSayWhy)
{
    CantrelAudioProcessor processor;
    // A directory with an instrument extension: the extension alone would pass, so the line has to
    // say that it is a folder.
    const auto folder = scratch.getChildFile("Kit.sfz");
    folder.createDirectory();
    const auto unreadable = writeBank(scratch.getChildFile("Locked.sf2"), {{0, 0, "P"}});
    processor.importFiles({folder.getFullPathName()});
    // The import finishes in the background and reports through messages, so they are pumped until
    // importing stops before failures are read.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !processor.isImporting(); }));
    auto lines = processor.takeImportFailures();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "Kit.sfz is a folder, not an instrument file: import the .sf2 or .sfz file itself.");

    // A file this user may not read.
    ::chmod(unreadable.getFullPathName().toRawUTF8(), 0);
    {
        // The import is started and awaited inside this block, so the whole copy runs while this
        // object is alive.
        const NoPermissionOverride obeyPermissions; // the copy's thread starts from this one
        processor.importFiles({unreadable.getFullPathName()});
        ASSERT_TRUE(pumpMessagesUntil([&] { return !processor.isImporting(); }));
    }
    lines = processor.takeImportFailures();
    ASSERT_EQ(lines.size(), 1);
    // The line carries the system's own reason text rather than a generic message.
    EXPECT_TRUE(lines[0].contains("Permission denied")) << lines[0];
}

TEST_F(LibraryTest, RemovingTheLoadedImportedLibraryUnloadsItAndDeletesItsFolder)
{
    // Only the piano bank sits in an import folder under storage. other and last are in scratch,
    // so removing their entries must leave their files alone.
    const auto storage = CantrelAudioProcessor::getDefaultLibraryStorageDirectory();
    const auto folder = storage.getChildFile(folderId + "_Piano");
    const auto bank = writeBank(folder.getChildFile("Piano.sf2"), {{0, 0, "P"}});
    const auto other = writeBank(scratch.getChildFile("Other.sf2"), {{0, 0, "P"}});
    const auto last = writeBank(scratch.getChildFile("Last.sf2"), {{0, 0, "P"}});
    CantrelAudioProcessor processor;
    setCatalogue(processor,
                 {importedEntry("other", other), importedEntry("piano", bank), importedEntry("last", last)});
    ASSERT_TRUE(processor.loadImportedLibrary(1));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    ASSERT_TRUE(processor.getUiSnapshot().hasLoadedInstrument);
    // The selection (2) differs from the loaded entry (1), so the two are checked separately as
    // entries are removed.
    processor.selectImportedLibrary(2);

    // An entry before the selected one goes: the selection moves with its entry. Its stored path points
    // outside the storage folders (as an edited library file could), so its file stays.
    processor.removeImportedLibrary(0);
    // Removing index 0, before the selected index 2, shifts the selection down to 1.
    EXPECT_EQ(processor.getSelectedLibraryIndex(), 1);
    EXPECT_TRUE(other.existsAsFile());
    EXPECT_TRUE(processor.getUiSnapshot().hasLoadedInstrument);

    // The loaded library goes: unloaded first, then its import folder deleted.
    processor.removeImportedLibrary(0);
    // After the first removal, piano sits at index 0, so the removal just above took the loaded
    // entry.
    EXPECT_FALSE(processor.getUiSnapshot().hasLoadedInstrument);
    EXPECT_FALSE(folder.exists());
    // Only the import folder goes; the storage folder itself stays.
    EXPECT_TRUE(storage.isDirectory());
    EXPECT_EQ(processor.getStatusText(), "Removed Piano from the local library.");
    ASSERT_EQ(processor.getImportedLibraries().size(), 1u);
    // The shared state file is read as well, so the removal must have been saved, not only held in
    // memory.
    EXPECT_FALSE(CantrelAudioProcessor::getLibraryStateFile().loadFileAsString().contains("\"piano\""));

    // The only entry, selected, goes: no selection is left.
    processor.selectImportedLibrary(0);
    processor.removeImportedLibrary(0);
    // -1 stands for no selection.
    EXPECT_EQ(processor.getSelectedLibraryIndex(), -1);
    EXPECT_TRUE(last.existsAsFile());
    processor.removeImportedLibrary(0); // nothing left: nothing happens
}

// An included library is hidden by writing its file name to hidden_included_libraries.txt; the
// file itself is never deleted.
TEST_F(LibraryTest, RemovingAnIncludedLibraryHidesItAndKeepsItsFile)
{
    const auto starter = writeStarterBank(userIncludedFolder().getChildFile("Starter Sounds.sf2"));
    CantrelAudioProcessor processor;
    ASSERT_EQ(processor.getImportedLibraries().size(), 1u);
    ASSERT_TRUE(processor.getImportedLibraries()[0].isIncludedContent);
    // Adds a favourite in entry 0, so that its survival after the removal can be checked.
    processor.toggleFavoriteInstrument(0, 0, 16);

    processor.removeImportedLibrary(0);
    EXPECT_TRUE(processor.getImportedLibraries().empty());
    // Its favourites wait for it to be restored.
    EXPECT_EQ(processor.getFavoriteInstruments().size(), 1u);
    EXPECT_TRUE(starter.existsAsFile());
    EXPECT_EQ(processor.getStatusText(), "Removed Starter Sounds. Restore it from Settings.");
    // One file name per line, each ending in CRLF.
    EXPECT_EQ(userDataFolder().getChildFile("hidden_included_libraries.txt").loadFileAsString(),
              "Starter Sounds.sf2\r\n");
    EXPECT_TRUE(processor.getUiSnapshot().hasHiddenIncludedLibraries);

    CantrelAudioProcessor later; // stays hidden in the next instance
    EXPECT_TRUE(later.getImportedLibraries().empty());
}

TEST_F(LibraryTest, MakingAFolderAnotherImportJustMadeIsNoFailure)
{
    // Two imports at the same moment into a home without the folders yet: each sees the other's mkdir.
    const auto folder = scratch.getChildFile("home/.config/Tallowmere/ImportedSoundFonts");
    // The race is repeated for 30 rounds because a single round may not interleave the threads.
    for (int round = 0; round < 30; ++round)
    {
        // Deleted each round so every round has to create the whole chain of folders again.
        scratch.getChildFile("home").deleteRecursively();
        std::atomic<int> failures{0};
        // The threads spin until go is set, so they all reach ensureFolderExists as close together
        // as possible.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back(
                [&]
                {
                    while (!go)
                        std::this_thread::yield();
                    juce::String reason;
                    if (!ensureFolderExists(folder, &reason))
                        ++failures;
                });
        go = true;
        for (auto& thread : threads)
            thread.join();
        // A false from any thread fails the round: a folder that another thread made first must
        // count as success.
        ASSERT_EQ(failures.load(), 0) << "round " << round;
        ASSERT_TRUE(folder.isDirectory());
    }
}
