// Imports store what programs share once: the programs of one SFZ library join one folder, and a bank can
// be used where it is. Removing one never deletes what another program or the user still has.
#include "LibraryTestSupport.h"
#include "library/ImportPipeline.h"
#include "support/MessagePump.h"
#include "support/SfzFixtures.h"

using namespace librarytest;

namespace
{
// A library folder with two programs sharing their samples; "strings" also has one of its own.
struct TwoProgramLibrary
{
    // Both programs reach samples/a.wav, while b.wav belongs to piano alone and c.wav to strings
    // alone, so removal tests can tell a shared sample from a private one.
    juce::File piano, strings;

    // Each program names its samples by a ../samples path relative to programs/, so a stored copy
    // only plays if it keeps this folder layout.
    explicit TwoProgramLibrary(const juce::File& folder)
    {
        EXPECT_TRUE(sfzfixtures::writeShortWav(folder.getChildFile("samples/a.wav")));
        EXPECT_TRUE(sfzfixtures::writeShortWav(folder.getChildFile("samples/b.wav")));
        EXPECT_TRUE(sfzfixtures::writeShortWav(folder.getChildFile("samples/c.wav")));
        piano = sfzfixtures::writeText(folder.getChildFile("programs/piano.sfz"),
                                       "<region> sample=../samples/a.wav key=60\n"
                                       "<region> sample=../samples/b.wav key=62\n");
        strings = sfzfixtures::writeText(folder.getChildFile("programs/strings.sfz"),
                                         "<region> sample=../samples/a.wav key=60\n"
                                         "<region> sample=../samples/c.wav key=64\n");
    }
};

// The search is recursive, so a result of 1 shows the sample was stored once under the whole tree,
// not once per program.
int countFilesNamed(const juce::File& folder, const juce::String& name)
{
    return folder.findChildFiles(juce::File::findFiles, true, name).size();
}

// The order matters: pump until the import ends, then wait up to 10 s for the load the import
// starts, then pump once more so status text and UI snapshot are current. A failed ASSERT here
// only returns from this helper, not from the calling test.
void importAndWait(CantrelAudioProcessor& processor, const juce::File& file)
{
    processor.importFiles({file.getFullPathName()});
    ASSERT_TRUE(pumpMessagesUntil([&] { return !processor.isImporting(); }));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    pumpPendingMessages();
}

// The index follows getImportedLibraries, so the tests rely on entries appearing in the order they
// were imported.
juce::File storedFile(CantrelAudioProcessor& processor, int index)
{
    return juce::File(processor.getImportedLibraries()[(size_t)index].storedFilePath);
}

// Runs the staging step with no processor. The cancel flag is never set, so staging runs to its
// end. `existing` lists earlier programs, each as a name and a staged main file, that the new
// program may share a folder with.
ImportOutcome stageWith(const juce::File& source, const juce::File& storage, const juce::String& id,
                        const std::vector<std::pair<juce::String, juce::File>>& existing)
{
    std::atomic<bool> cancel{false};
    return stageAndScanImport({source, storage, id, existing}, {}, cancel);
}
} // namespace

TEST_F(LibraryTest, TwoProgramsOfOneSfzLibraryTakeOneCopyOfItsSamples)
{
    // The source library lives in the fixture's scratch folder, so the later check that the
    // sources survive concerns files outside storage.
    const TwoProgramLibrary source(scratch.getChildFile("Orchestra"));
    const auto storage = CantrelAudioProcessor::getDefaultLibraryStorageDirectory();
    CantrelAudioProcessor processor;
    importAndWait(processor, source.piano);
    importAndWait(processor, source.strings);
    ASSERT_EQ(processor.getImportedLibraryCount(), 2) << processor.getStatusText();

    // One library folder holds both programs, in the library's own layout, and each sample once.
    const auto piano = storedFile(processor, 0), strings = storedFile(processor, 1);
    // A stored program sits in programs/ inside its import folder, so two steps up reach that
    // folder; for example <storage>/<folder>/programs/piano.sfz gives <storage>/<folder>.
    const auto folder = piano.getParentDirectory().getParentDirectory();
    EXPECT_EQ(folder.getParentDirectory(), storage);
    EXPECT_EQ(strings, folder.getChildFile("programs/strings.sfz"));
    EXPECT_EQ(countFilesNamed(storage, "a.wav"), 1);
    EXPECT_EQ(countFilesNamed(storage, "c.wav"), 1);
    // The top-level, non-recursive directory count is 1, so both imports went into the one folder
    // rather than one folder each.
    EXPECT_EQ(storage.findChildFiles(juce::File::findDirectories, false).size(), 1);
    EXPECT_TRUE(processor.getUiSnapshot().hasLoadedInstrument) << processor.getStatusText();

    // A bank is one file, with nothing to share: it gets a folder of its own though it lies beside them.
    importAndWait(processor, writeBank(scratch.getChildFile("Orchestra/Extra.sf2"), {{0, 0, "Extra"}}));
    ASSERT_EQ(processor.getImportedLibraryCount(), 3) << processor.getStatusText();
    // Extra.sf2 lies in the Orchestra source folder, yet its stored copy is expected outside the
    // shared import folder.
    EXPECT_NE(storedFile(processor, 2).getParentDirectory(), folder);
    EXPECT_EQ(storage.findChildFiles(juce::File::findDirectories, false).size(), 2);

    // Removing one program keeps every file the other still uses, and only those; the other still plays.
    processor.removeImportedLibrary(0);
    // The status names the program by its file name without the .sfz extension.
    EXPECT_EQ(processor.getStatusText(), "Removed piano from the local library.");
    EXPECT_TRUE(folder.getChildFile("samples/a.wav").existsAsFile());
    EXPECT_TRUE(folder.getChildFile("samples/c.wav").existsAsFile());
    // b.wav was used only by piano, so it goes. a.wav stays because strings still uses it.
    EXPECT_FALSE(folder.getChildFile("samples/b.wav").exists());
    EXPECT_FALSE(piano.exists());
    ASSERT_EQ(processor.getImportedLibraryCount(), 2);
    // Removing index 0 moved strings to index 0, and loading it must still work with piano's files
    // gone.
    ASSERT_TRUE(processor.loadImportedLibrary(0));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    EXPECT_TRUE(processor.getUiSnapshot().hasLoadedInstrument) << processor.getStatusText();
    // The snapshot's sf2Path field holds the loaded file even when that file is an SFZ program.
    EXPECT_EQ(processor.getUiSnapshot().sf2Path, strings.getFullPathName());

    // The last program goes with the whole folder.
    processor.removeImportedLibrary(0);
    // With its last program gone, the whole import folder is removed.
    EXPECT_FALSE(folder.exists());
    // Removal touches only stored copies, never the files the user imported from.
    EXPECT_TRUE(source.piano.existsAsFile() && source.strings.existsAsFile()) << "the sources are the user's";
}

TEST_F(LibraryTest, AProgramJoinsAnEarlierFolderOnlyWhenItsFilesAreTheSame)
{
    const auto storage = scratch.getChildFile("storage");
    storage.createDirectory();
    const auto libraryFolder = scratch.getChildFile("Orchestra");
    const TwoProgramLibrary source(libraryFolder);
    // With no existing programs, this first staging makes an import folder of its own under
    // storage.
    const auto first = stageWith(source.piano, storage, "00000000000000000000000000000001", {});
    ASSERT_TRUE(first.succeeded) << first.error;
    // Listing piano's staged main file lets a later strings import join first's folder.
    const std::vector<std::pair<juce::String, juce::File>> existing{{"piano", first.stagedMainFile}};
    const auto firstA = first.importFolder.getChildFile("samples/a.wav");
    // A snapshot of the stored a.wav, compared at the end to show that no later staging overwrote
    // it.
    const auto before = firstA.loadFileAsString();

    // A program stopped part way takes away only what it added to the shared folder.
    std::atomic<bool> stop{true};
    // The flag is already true when staging starts, so the import must stop before it succeeds.
    const auto stopped =
        stageAndScanImport({source.strings, storage, "00000000000000000000000000000002", existing}, {}, stop);
    EXPECT_FALSE(stopped.succeeded);
    // An empty importFolder in the outcome tells the caller it has no folder of its own to delete.
    EXPECT_EQ(stopped.importFolder, juce::File())
        << "the shared folder is not the stopped import's to delete";
    // addedFiles still lists what the stopped import placed, while the checks below expect those
    // files gone from the shared folder.
    EXPECT_FALSE(stopped.addedFiles.empty());
    EXPECT_FALSE(first.importFolder.getChildFile("programs/strings.sfz").exists());
    EXPECT_FALSE(first.importFolder.getChildFile("samples/c.wav").exists());
    // What the first program staged must survive the stopped import's cleanup.
    EXPECT_TRUE(first.stagedMainFile.existsAsFile());
    EXPECT_TRUE(firstA.existsAsFile());

    // The library changed a shared sample since: the new program gets a folder of its own and the first
    // program keeps the sample it was imported with.
    ASSERT_TRUE(sfzfixtures::writeWav(libraryFolder.getChildFile("samples/a.wav"),
                                      sfzfixtures::constant(300, 0.25f)));
    // The source a.wav now differs from the copy in first's folder, so joining that folder would
    // mean replacing a sample piano uses.
    const auto second = stageWith(source.strings, storage, "00000000000000000000000000000003", existing);
    ASSERT_TRUE(second.succeeded) << second.error;
    EXPECT_NE(second.importFolder, juce::File());
    EXPECT_NE(second.importFolder, first.importFolder);
    // The first folder's a.wav still has the bytes it was imported with.
    EXPECT_EQ(firstA.loadFileAsString(), before);
}

TEST_F(LibraryTest, ABankUsedWhereItIsIsNeverDeleted)
{
    const auto bank = writeBank(scratch.getChildFile("My Banks/Big.sf2"), {{0, 0, "Grand"}});
    const auto storage = CantrelAudioProcessor::getDefaultLibraryStorageDirectory();
    CantrelAudioProcessor processor;
    // A fresh processor copies imports into storage unless this setting is turned on.
    EXPECT_FALSE(processor.getImportsUseFilesInPlace()) << "copying is the default";
    processor.setImportsUseFilesInPlace(true);
    // A new instance reads back the value set on another instance, so the setting is not held per
    // instance.
    EXPECT_TRUE(CantrelAudioProcessor().getImportsUseFilesInPlace()) << "kept for every instance";

    importAndWait(processor, bank);
    ASSERT_EQ(processor.getImportedLibraryCount(), 1) << processor.getStatusText();
    // In-place use stores the source path itself as the entry's file.
    EXPECT_EQ(storedFile(processor, 0), bank) << "nothing copied";
    // The storage folder stays completely empty: no files and no directories.
    EXPECT_TRUE(storage.findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty());
    EXPECT_TRUE(processor.getUiSnapshot().hasLoadedInstrument) << processor.getStatusText();

    processor.removeImportedLibrary(0);
    EXPECT_EQ(processor.getImportedLibraryCount(), 0);
    // Removing an in-place entry drops only the catalogue entry; the bank stays, and the status
    // says so.
    EXPECT_TRUE(bank.existsAsFile());
    EXPECT_TRUE(processor.getStatusText().contains("its files were left in place"))
        << processor.getStatusText();

    // Back to copying: the next import is copied again.
    processor.setImportsUseFilesInPlace(false);
    // The same bank imported again with copying back on.
    importAndWait(processor, bank);
    ASSERT_EQ(processor.getImportedLibraryCount(), 1);
    // This time the stored file sits under storage, as a copy.
    EXPECT_TRUE(storedFile(processor, 0).isAChildOf(storage));
}

TEST_F(LibraryTest, AProgramLeavingASharedFolderDeletesNothingThroughALink)
{
    const auto root = scratch.getChildFile("storage");
    // A folder named in the import form, an identifier then an underscore and a name, under the
    // storage root.
    const auto folder = root.getChildFile("00000000000000000000000000000004_Kit");
    const auto outside = scratch.getChildFile("mine/x.wav");
    ASSERT_TRUE(sfzfixtures::writeShortWav(outside));
    ASSERT_TRUE(sfzfixtures::writeShortWav(folder.getChildFile("shared.wav")));
    folder.createDirectory();
    // The link "linked" inside the folder points at the outside directory, so linked/x.wav reaches
    // a file outside the folder.
    ASSERT_EQ(::symlink(outside.getParentDirectory().getFullPathName().toRawUTF8(),
                        folder.getChildFile("linked").getFullPathName().toRawUTF8()),
              0);
    const auto leaving =
        sfzfixtures::writeText(folder.getChildFile("leaving.sfz"), "<region> sample=linked/x.wav key=60\n"
                                                                   "<region> sample=shared.wav key=61\n");
    const auto staying =
        sfzfixtures::writeText(folder.getChildFile("staying.sfz"), "<region> sample=shared.wav\n");

    // The arguments are the program to delete, the storage roots, and the paths of programs that
    // remain. shared.wav must survive because staying still uses it, and x.wav because it is
    // reached only through the link.
    deleteImportedProgram(leaving, {root}, {staying.getFullPathName()});
    EXPECT_TRUE(outside.existsAsFile()) << "a file reached through a link is not the folder's";
    EXPECT_TRUE(folder.getChildFile("shared.wav").existsAsFile()) << "the staying program needs it";
    EXPECT_FALSE(leaving.exists());
    EXPECT_TRUE(staying.existsAsFile());
}
