// The editor's import pipeline, driven as a drop on the window would drive it, with the message loop
// pumped by the test (the test main runs on the message thread).
#include "editor/PluginEditor.h"
#include "library/AppDataPaths.h"
#include "support/MessagePump.h"
#include "support/Sf2Writer.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

namespace
{
template <typename Predicate> bool pumpUntil(Predicate done)
{
    return pumpMessagesUntil(done);
}

void pumpFor(int milliseconds)
{
    pumpMessagesFor(milliseconds);
}

juce::File writeBank(const juce::File& file, const juce::String& presetName = "Piano")
{
    using namespace sf2test;
    Sf2Writer w;
    const int sample = w.addSineSample(441 * 4, 1000.0, 60, 44100, 0, 441, 0.5);
    Sf2Zone zone;
    zone.sample = sample;
    const int instrument = w.addInstrument("Sine", {zone});
    Sf2Zone presetZone;
    presetZone.instrument = instrument;
    w.addPreset(presetName.toStdString(), 0, 0, {presetZone});
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE(writeBytes(file.getFullPathName().toStdString(), w.bytes()));
    return file;
}

struct Report
{
    int shown = 0;
    juce::String title, message;
};

class EditorImportTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Deletes everything in the product's data directory except debug.log, so each test starts
        // with no imported libraries; leftovers would change the library counts, the folder counts
        // and the saved library state that the tests check.
        const auto data = AppDataPaths::getPreferredUserProductDataDirectory("Tallowmere");
        for (const auto& child : data.findChildFiles(juce::File::findFilesAndDirectories, false))
            if (child.getFileName() != "debug.log")
                child.deleteRecursively();
        // The processor is made only after the directory is cleared, so it starts from the empty
        // state.
        processor = std::make_unique<CantrelAudioProcessor>();
        editor.reset(dynamic_cast<CantrelAudioProcessorEditor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        // Stands in for the import report dialog: it counts the reports and keeps the last title
        // and message, so a test can check how many were shown and what the last one said.
        editor->getDialogs().onSoundFontImportReport = [this](const juce::String& title, const juce::String& message)
        {
            ++report.shown;
            report.title = title;
            report.message = message;
        };
    }
    void TearDown() override
    {
        // The editor goes first because it was made by this processor. Waiting on the background
        // restore lets unfinished import work end before the processor is destroyed.
        editor.reset();
        processor->waitForBackgroundRestore(10000);
        processor.reset();
    }
    // Waits in a fixed order: first for the editor's import flag to clear, then for the
    // processor's background restore, then a short pump for messages posted as the import
    // finishes.
    void importAndWait(const juce::StringArray& paths)
    {
        editor->importDraggedFiles(paths);
        ASSERT_TRUE(pumpUntil([this] { return !editor->isImportingSoundFonts(); }));
        ASSERT_TRUE(processor->waitForBackgroundRestore(10000));
        pumpFor(20);
    }
    juce::Array<juce::File> importFolders() const
    {
        // Only the top-level folders of library storage are listed, and each imported library has
        // one, so the count equals the number of copies kept on disk.
        return processor->getLibraryStorageDirectory().findChildFiles(juce::File::findDirectories, false);
    }

    sfzfixtures::TempFolder temp;
    std::unique_ptr<CantrelAudioProcessor> processor;
    std::unique_ptr<CantrelAudioProcessorEditor> editor;
    Report report;
};
} // namespace

TEST_F(EditorImportTest, DropOfBankTextAndSfzImportsBothInstrumentsAndLoadsTheLast)
{
    const auto bank = writeBank(temp.file("Strings.sf2"));
    const auto text = sfzfixtures::writeText(temp.file("notes.txt"), "hello");
    ASSERT_TRUE(sfzfixtures::writeShortWav(temp.file("kit/samples/hit.wav")));
    const auto sfz = sfzfixtures::writeText(temp.file("kit/Kit.SFZ"), "<region> sample=samples/hit.wav\n");
    // The path "/nowhere/x.SF2" does not exist, yet the check passes, so it goes by the name and
    // its extension in any letter case, not by the file itself.
    EXPECT_TRUE(
        CantrelAudioProcessorEditor::fileArrayContainsSoundFont({text.getFullPathName(), "/nowhere/x.SF2"}));
    EXPECT_FALSE(CantrelAudioProcessorEditor::fileArrayContainsSoundFont({text.getFullPathName()}));

    importAndWait({bank.getFullPathName(), text.getFullPathName(), sfz.getFullPathName()});
    // The text file is named in the report, not skipped without a word.
    EXPECT_EQ(report.shown, 1);
    EXPECT_EQ(report.message, "notes.txt is not a SoundFont or SFZ file.");
    const auto snapshot = processor->getUiSnapshot();
    const auto libraries = processor->getImportedLibraries();
    int imported = 0;
    for (const auto& library : libraries)
        imported += library.isIncludedContent ? 0 : 1;
    ASSERT_EQ(imported, 2);
    // Imported entries follow the included content, so the last two are this drop's, in the order
    // they were dropped.
    const auto& strings = libraries[libraries.size() - 2];
    const auto& kit = libraries.back();
    EXPECT_EQ(strings.displayName, "Strings");
    EXPECT_EQ(kit.displayName, "Kit");
    EXPECT_EQ(strings.identifier.length(), 32);
    EXPECT_NE(strings.identifier, kit.identifier);
    EXPECT_EQ(strings.presets.size(), 1u);
    EXPECT_TRUE(juce::File(strings.storedFilePath).isAChildOf(processor->getLibraryStorageDirectory()));
    // The SFZ is stored with its samples folder beside it, so its relative sample path still
    // resolves.
    EXPECT_TRUE(juce::File(kit.storedFilePath).getSiblingFile("samples/hit.wav").existsAsFile());
    // The last instrument of the drop is loaded and selected.
    EXPECT_EQ(snapshot.sf2Path, kit.storedFilePath);
    EXPECT_TRUE(snapshot.hasLoadedInstrument);
    EXPECT_EQ(snapshot.selectedLibraryIndex, (int)libraries.size() - 1);
    EXPECT_EQ(importFolders().size(), 2);
    EXPECT_TRUE(CantrelAudioProcessor::getLibraryStateFile().loadFileAsString().contains(kit.identifier));

    // A drop with nothing importable in it imports nothing and says why.
    importAndWait({text.getFullPathName(), temp.file("absent.sf2").getFullPathName()});
    EXPECT_EQ(report.shown, 2);
    EXPECT_EQ(report.title, "Couldn't import SoundFont");
    EXPECT_EQ(report.message, "notes.txt is not a SoundFont or SFZ file.");
    EXPECT_EQ(processor->getImportedLibraries().size(), libraries.size());
}

TEST_F(EditorImportTest, FolderNamesAreCleanedButTheCatalogueKeepsTheFileName)
{
    const auto odd = writeBank(temp.file("Pad: Warm|Wide.sf2"));
    // Another sound, so it is not the same bank under a second name.
    const auto cyrillic = writeBank(
        temp.file(juce::String::fromUTF8("\xd0\xa1\xd0\xba\xd1\x80\xd0\xb8\xd0\xbf\xd0\xba\xd0\xb0.sf2")),
        "Violin");
    importAndWait({odd.getFullPathName(), cyrillic.getFullPathName()});
    ASSERT_EQ(report.shown, 0) << report.message;

    juce::StringArray suffixes;
    for (const auto& folder : importFolders())
    {
        const auto name = folder.getFileName();
        // Folder names are 32 lowercase hex characters, an underscore at index 32, then a cleaned
        // suffix from index 33. "Pad: Warm|Wide" becomes "Pad- Warm-Wide", and the other bank's
        // name gives the fallback "ImportedInstrument".
        ASSERT_EQ(name[32], '_') << name;
        EXPECT_TRUE(name.substring(0, 32).containsOnly("0123456789abcdef")) << name;
        suffixes.add(name.substring(33));
    }
    // Sorting case-sensitively gives a fixed order ("I" before "P") whatever order the folders
    // were listed in.
    suffixes.sort(false);
    EXPECT_EQ(suffixes, juce::StringArray({"ImportedInstrument", "Pad- Warm-Wide"}));

    const auto libraries = processor->getImportedLibraries();
    EXPECT_EQ(libraries[libraries.size() - 2].displayName, "Pad: Warm|Wide");
    EXPECT_EQ(libraries.back().displayName,
              juce::String::fromUTF8("\xd0\xa1\xd0\xba\xd1\x80\xd0\xb8\xd0\xbf\xd0\xba\xd0\xb0"));
    EXPECT_EQ(processor->getUiSnapshot().sf2Path, libraries.back().storedFilePath);
    EXPECT_TRUE(processor->getUiSnapshot().hasLoadedInstrument) << processor->getStatusText();
}

TEST_F(EditorImportTest, ThreeFailuresMakeOneReportAndLeaveNothingBehind)
{
    const auto before = processor->getImportedLibraries().size();
    const auto a = temp.file("A.sf2");
    // Correct extension but text content, so the file is rejected as not a SoundFont.
    ASSERT_TRUE(a.replaceWithText("not a soundfont"));
    const auto b = sfzfixtures::writeText(temp.file("B.sfz"), "<region> sample=missing.wav\n");
    const auto c = temp.file("C.sf2");
    ASSERT_TRUE(c.replaceWithText("RIFF"));

    importAndWait({a.getFullPathName(), b.getFullPathName(), c.getFullPathName()});
    EXPECT_EQ(report.shown, 1);
    EXPECT_EQ(report.title, "Couldn't import 3 SoundFonts");
    juce::StringArray lines;
    lines.addTokens(report.message, "\n", {});
    ASSERT_EQ(lines.size(), 5) << report.message;
    EXPECT_EQ(lines[0], "A.sf2 is not a SoundFont or SFZ file.");
    EXPECT_TRUE(lines[1].isEmpty());
    EXPECT_TRUE(lines[2].startsWith("B.sfz: Missing sample referenced by B.sfz")) << lines[2];
    EXPECT_EQ(lines[4], "C.sf2 is not a SoundFont or SFZ file.");
    // The status line is left holding the last failure of the drop.
    EXPECT_EQ(lines[4], processor->getStatusText());
    EXPECT_EQ(processor->getImportedLibraries().size(), before);
    // Failed imports leave no folder in storage.
    EXPECT_EQ(importFolders().size(), 0);

    // One failure has the singular title.
    importAndWait({a.getFullPathName()});
    EXPECT_EQ(report.shown, 2);
    EXPECT_EQ(report.title, "Couldn't import SoundFont");
}

TEST_F(EditorImportTest, CopyingGoesOnAfterTheWindowClosesAndUnloadingReportsWhatWasNotImported)
{
    // A pipe named like a bank: the copy runs on it until the test stops it, as a very large bank would.
    EndlessFifo pipe(temp.file("Slow.sf2"), 1 << 20);
    ASSERT_TRUE(pipe.created);
    const auto queued = writeBank(temp.file("Queued.sf2"));

    editor->importDraggedFiles({pipe.file.getFullPathName()});
    // The message thread stays free: progress arrives while the copy runs.
    EXPECT_TRUE(pumpUntil([this] { return processor->getStatusText().endsWith(" MB copied"); }))
        << processor->getStatusText();
    EXPECT_TRUE(processor->getStatusText().startsWith("Importing Slow... "));
    EXPECT_TRUE(editor->isImportingSoundFonts());
    // Dropped while Slow is still copying, so it waits behind it.
    editor->importDraggedFiles({queued.getFullPathName()});

    // Closing the window lets the copy go on.
    editor.reset();
    pumpFor(100);
    EXPECT_TRUE(processor->isImporting());
    // One folder, the partial copy of Slow; Queued has not started.
    EXPECT_EQ(importFolders().size(), 1);

    // Unloading the instance stops it and removes what it had copied.
    const auto storage = processor->getLibraryStorageDirectory();
    // Destroying the processor stops the copy and removes its folder. The pipe is stopped only
    // afterwards, so the copy is still running at that point.
    processor.reset();
    pipe.stop();
    pumpFor(50);
    EXPECT_EQ(storage.findChildFiles(juce::File::findDirectories, false).size(), 0);
    // With no window open, nothing is reported.
    EXPECT_EQ(report.shown, 0);

    // The next window says which files were not imported, once.
    processor = std::make_unique<CantrelAudioProcessor>();
    editor.reset(dynamic_cast<CantrelAudioProcessorEditor*>(processor->createEditorIfNeeded()));
    // A new editor has its own dialogs, so the report handler must be attached again.
    editor->getDialogs().onSoundFontImportReport = [this](const juce::String& title, const juce::String& message)
    {
        ++report.shown;
        report.title = title;
        report.message = message;
    };
    ASSERT_TRUE(pumpUntil([this] { return report.shown == 1; }));
    EXPECT_EQ(report.title, "Couldn't import 2 SoundFonts");
    EXPECT_TRUE(report.message.startsWith("Slow.sf2: ")) << report.message;
    EXPECT_TRUE(report.message.contains("\n\nQueued.sf2: ")) << report.message;
    pumpFor(50);
    EXPECT_EQ(report.shown, 1);
}

TEST_F(EditorImportTest, DropDuringAnImportIsQueuedAndBothAreImported)
{
    // The first bank arrives through a pipe that the test fills only after the second drop.
    const auto bytesFile = writeBank(temp.file("source/First.sf2"), "First");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(bytesFile.loadFileAsData(bytes));
    const auto first = temp.file("First.sf2");
    // Opening a FIFO for writing blocks until a reader opens it. The writer thread therefore gets
    // past its open only once the import starts reading, and it then holds back the bytes until
    // the second drop is queued.
    ASSERT_EQ(::mkfifo(first.getFullPathName().toRawUTF8(), 0600), 0);
    std::atomic<bool> fill{false};
    std::thread writer(
        [&]
        {
            const int fd = ::open(first.getFullPathName().toRawUTF8(), O_WRONLY);
            while (!fill)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fd >= 0)
            {
                ASSERT_EQ(::write(fd, bytes.getData(), bytes.getSize()), (ssize_t)bytes.getSize());
                ::close(fd);
            }
        });
    const auto second = writeBank(temp.file("Second.sf2"), "Second");

    editor->importDraggedFiles({first.getFullPathName()});
    // The first import must be under way before the second drop, or the second drop would not have
    // to be queued.
    ASSERT_TRUE(pumpUntil([this] { return processor->getStatusText().startsWith("Importing First"); }));
    editor->importDraggedFiles({second.getFullPathName()});
    // Releasing the writer lets the first copy finish. The join returns once every byte is
    // written.
    fill = true;
    writer.join();
    ASSERT_TRUE(pumpUntil([this] { return !editor->isImportingSoundFonts(); }));
    ASSERT_TRUE(processor->waitForBackgroundRestore(10000));
    pumpFor(20);

    EXPECT_EQ(report.shown, 0) << report.message;
    juce::StringArray names;
    for (const auto& library : processor->getImportedLibraries())
        if (!library.isIncludedContent)
            names.add(library.displayName);
    // The queued drop is imported after the first one, in drop order.
    EXPECT_EQ(names, juce::StringArray({"First", "Second"}));
    EXPECT_EQ(importFolders().size(), 2);
    EXPECT_EQ(processor->getUiSnapshot().sf2Path, processor->getImportedLibraries().back().storedFilePath);
}

TEST_F(EditorImportTest, TheSameBankDroppedAgainSelectsTheEntryAlreadyThere)
{
    const auto bank = writeBank(temp.file("Strings.sf2"));
    importAndWait({bank.getFullPathName()});
    const auto libraries = processor->getImportedLibraries();
    const auto index = (int)libraries.size() - 1;
    EXPECT_EQ(libraries.back().displayName, "Strings");

    // Renamed by the user, then the same contents dropped under another name.
    processor->renameImportedLibrary(index, "My Strings");
    const auto copy = temp.file("again/Strings copy.sf2");
    copy.getParentDirectory().createDirectory();
    // Same bytes under a new file name. The import is expected to match the existing entry and add
    // nothing.
    ASSERT_TRUE(bank.copyFileTo(copy));
    // Clearing the selection first means the chosen row checked at the end must have been set by
    // the import.
    editor->getLibraryPage().libraryList.deselectAllRows();
    importAndWait({copy.getFullPathName()});
    EXPECT_EQ(report.shown, 0) << report.message;
    EXPECT_EQ(processor->getImportedLibraries().size(), libraries.size());
    // No second folder is made for the duplicate.
    EXPECT_EQ(importFolders().size(), 1);
    EXPECT_EQ(processor->getStatusText(), "Strings copy.sf2 is already in the library as My Strings: selected it.");
    EXPECT_EQ(editor->getLibraryPage().getChosenLibraryIndex(), index);
}
