// A first start that plays: the starter bank carried in the plug-in is written where the included
// libraries are looked for, and a plug-in instance with nothing else to load plays its first preset. Also
// the file side of importing a bank that is already in the library.

#include "library/ImportPipeline.h"
#include "library/LibraryTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace librarytest;

void restore(CantrelAudioProcessor& processor, const juce::String& xml)
{
    juce::MemoryBlock block;
    if (auto element = juce::parseXML(xml))
        juce::AudioProcessor::copyXmlToBinary(*element, block);
    processor.setStateInformation(block.getData(), (int)block.getSize());
}

juce::MemoryBlock builtStarterBank()
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(juce::File(SONDREL_STARTER_SOUNDS_PATH).loadFileAsData(bytes));
    EXPECT_GT(bytes.getSize(), 1000u);
    return bytes;
}
} // namespace

TEST_F(LibraryTest, TheStarterBankIsWrittenOnceWhereIncludedSoundsAreFound)
{
    const auto bank = builtStarterBank();
    const auto target = userIncludedFolder().getChildFile("Starter Sounds.sf2");
    ASSERT_FALSE(target.exists());

    ASSERT_TRUE(installStarterSounds(bank.getData(), bank.getSize()));
    juce::MemoryBlock written;
    ASSERT_TRUE(target.loadFileAsData(written));
    EXPECT_EQ(written, bank);
    // Written through a temporary file beside it, which is gone.
    EXPECT_EQ(userIncludedFolder().getNumberOfChildFiles(juce::File::findFiles, "*"), 1);

    // Present already (the user's, or one the package installed): left as it is.
    target.replaceWithText("kept");
    EXPECT_TRUE(installStarterSounds(bank.getData(), bank.getSize()));
    EXPECT_EQ(target.loadFileAsString(), "kept");
    EXPECT_FALSE(installStarterSounds(nullptr, 0));
}

// What the plug-in's entry point sets; cleared again at the end of each test.
struct BundledStarterBank
{
    juce::MemoryBlock bytes = builtStarterBank();
    BundledStarterBank() { CantrelAudioProcessor::setBundledStarterSounds(bytes.getData(), bytes.getSize()); }
    ~BundledStarterBank() { CantrelAudioProcessor::setBundledStarterSounds(nullptr, 0); }
};

// The plug-in put to use as a host does: its audio prepared, the message thread running.
void prepareAndDeliver(CantrelAudioProcessor& processor)
{
    processor.prepareToPlay(44100.0, 512);
    processor.handleUpdateNowIfNeeded();
}

TEST_F(LibraryTest, AFirstPluginStartPlaysTheStarterPiano)
{
    const BundledStarterBank bundled;
    const auto written = userIncludedFolder().getChildFile("Starter Sounds.sf2");

    // Made only to be described (an LV2 manifest at build time): nothing written, nothing loaded.
    {
        CantrelAudioProcessor described(CantrelAudioProcessor::Startup::plugin);
        described.handleUpdateNowIfNeeded();
        EXPECT_FALSE(written.exists());
        EXPECT_EQ(described.getProgramName(0), "Default");
        ASSERT_TRUE(described.waitForBackgroundRestore(30000));
    }

    CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::plugin);
    prepareAndDeliver(processor);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    EXPECT_TRUE(written.existsAsFile()) << "the bank carried in the binary";
    const auto snapshot = processor.getUiSnapshot();
    ASSERT_TRUE(snapshot.hasLoadedInstrument) << snapshot.statusText;
    EXPECT_EQ(snapshot.loadedFileName, "Starter Sounds.sf2");
    EXPECT_EQ(snapshot.currentBank, 0);
    EXPECT_EQ(snapshot.currentProgram, 0);
    ASSERT_GE(snapshot.selectedLibraryIndex, 0);
    EXPECT_TRUE(snapshot.libraries[(size_t)snapshot.selectedLibraryIndex].isIncludedContent);
    EXPECT_TRUE(processor.getProgramName(0).containsIgnoreCase("piano")) << processor.getProgramName(0);

    // Opening the window is a start too (a standalone program with no audio device prepares nothing).
    CantrelAudioProcessor windowFirst(CantrelAudioProcessor::Startup::plugin);
    std::unique_ptr<juce::AudioProcessorEditor> editor(windowFirst.createEditorIfNeeded());
    windowFirst.handleUpdateNowIfNeeded();
    ASSERT_TRUE(windowFirst.waitForBackgroundRestore(30000));
    EXPECT_EQ(windowFirst.getUiSnapshot().loadedFileName, "Starter Sounds.sf2");
    editor.reset();

    // Tests and tools that make a processor themselves start with nothing, as before.
    CantrelAudioProcessor plain;
    prepareAndDeliver(plain);
    ASSERT_TRUE(plain.waitForBackgroundRestore(30000));
    EXPECT_FALSE(plain.getUiSnapshot().hasLoadedInstrument);
}

TEST_F(LibraryTest, AStateTheHostRestoresDecidesInsteadOfTheFirstStart)
{
    const BundledStarterBank bundled;
    const auto other = writeBank(scratch.getChildFile("Other.sf2"), {{0, 5, "Five"}});

    CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::plugin);
    restore(processor, "<CantrelState sf2Path=\"" + other.getFullPathName() +
                           "\" selectedBank=\"0\" selectedProgram=\"5\"/>");
    prepareAndDeliver(processor);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    auto snapshot = processor.getUiSnapshot();
    EXPECT_EQ(snapshot.loadedFileName, "Other.sf2");
    EXPECT_EQ(snapshot.currentProgram, 5);

    // A session saved with nothing loaded stays empty.
    CantrelAudioProcessor empty(CantrelAudioProcessor::Startup::plugin);
    restore(empty, "<CantrelState sf2Path=\"\"/>");
    prepareAndDeliver(empty);
    ASSERT_TRUE(empty.waitForBackgroundRestore(30000));
    EXPECT_FALSE(empty.getUiSnapshot().hasLoadedInstrument);
}

TEST_F(LibraryTest, ADefaultLibraryWinsOverTheFirstIncludedOne)
{
    writeStarterBank(userIncludedFolder().getChildFile("Starter Sounds.sf2"));
    const auto second = writeBank(userIncludedFolder().getChildFile("Zither.sf2"), {{0, 3, "Zither"}});
    userDataFolder().getChildFile("default_library.txt").replaceWithText(buildIncludedLibraryIdentifier(second));

    CantrelAudioProcessor processor(CantrelAudioProcessor::Startup::plugin);
    prepareAndDeliver(processor);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    EXPECT_EQ(processor.getUiSnapshot().loadedFileName, "Zither.sf2");
}

TEST_F(LibraryTest, ABankAlreadyInTheLibraryIsFoundByItsContents)
{
    const auto original = writeBank(scratch.getChildFile("Keys.sf2"), {{0, 0, "Piano"}});
    const auto sameUnderAnotherName = scratch.getChildFile("copy/Keys again.sf2");
    sameUnderAnotherName.getParentDirectory().createDirectory();
    ASSERT_TRUE(original.copyFileTo(sameUnderAnotherName));
    const auto sameSizeOtherSound = writeBank(scratch.getChildFile("Keys quiet.sf2"), {{0, 0, "Piano"}}, 0.25);
    ASSERT_EQ(sameSizeOtherSound.getSize(), original.getSize());

    const std::vector<std::pair<juce::String, juce::File>> entries{{"a", scratch.getChildFile("absent.sf2")},
                                                                   {"keys", original}};
    EXPECT_EQ(findEntryWithSameContents(sameUnderAnotherName, entries), "keys");
    EXPECT_EQ(findEntryWithSameContents(sameSizeOtherSound, entries), "");

    // The worker copies nothing for it and names the entry.
    const auto storage = scratch.getChildFile("storage");
    storage.createDirectory();
    std::atomic<bool> cancel{false};
    const auto outcome = stageAndScanImport(
        {sameUnderAnotherName, storage, "0123456789abcdef0123456789abcdef", entries}, {}, cancel);
    EXPECT_EQ(outcome.duplicateOf, "keys");
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(storage.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST_F(LibraryTest, FilesThatAreNoInstrumentsSayWhatTheyAre)
{
    const auto text = scratch.getChildFile("Notes.sfz");
    text.replaceWithText("These are my notes about the concert.\nNothing to play here.\n");
    const auto renamed = scratch.getChildFile("Letter.sf2");
    renamed.replaceWithText("Dear all, this is a letter.");
    const auto storage = scratch.getChildFile("storage");
    storage.createDirectory();
    std::atomic<bool> cancel{false};
    const struct
    {
        juce::File file;
        juce::String error;
    } cases[] = {{text, "Notes.sfz is not an SFZ instrument: no region or group found."},
                 {renamed, "Letter.sf2 is not a SoundFont or SFZ file."}};
    for (const auto& c : cases)
    {
        const auto outcome = stageAndScanImport({c.file, storage, "0123456789abcdef0123456789abcdef", {}}, {},
                                                cancel);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST_F(LibraryTest, FavouritesOfHiddenStarterSoundsComeBackWithThem)
{
    writeStarterBank(userIncludedFolder().getChildFile("Starter Sounds.sf2"));
    CantrelAudioProcessor processor;
    const auto libraries = processor.getImportedLibraries();
    ASSERT_EQ(libraries.size(), 1u);
    processor.toggleFavoriteInstrument(0, 0, 16);
    ASSERT_TRUE(processor.isFavoriteInstrument(0, 0, 16));

    processor.removeImportedLibrary(0);
    EXPECT_TRUE(processor.getImportedLibraries().empty());
    processor.restoreStarterSounds();
    ASSERT_EQ(processor.getImportedLibraries().size(), 1u);
    EXPECT_TRUE(processor.isFavoriteInstrument(0, 0, 16));
}
