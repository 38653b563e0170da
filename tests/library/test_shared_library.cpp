// The one library of a process and its files shared with other processes: merged writes, restores that
// add and never remove, files that cannot be read or written, and choices made while a load runs.

#include "LibraryTestSupport.h"

#include "core/StateBlob.h"
#include "library/LibraryFiles.h"
#include "library/LibraryMerge.h"
#include "support/MessagePump.h"

#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>

using namespace librarytest;

namespace
{
juce::File libraryFile()
{
    return userDataFolder().getChildFile("library_state.xml");
}

juce::File soundPresetsFile()
{
    return userDataFolder().getChildFile("sound_presets.xml");
}

bool hasEntry(const std::vector<ImportedSoundFont>& libraries, const juce::String& identifier)
{
    for (const auto& entry : libraries)
        if (entry.identifier == identifier)
            return true;
    return false;
}

// The catalogue as library_state.xml holds it now.
LibraryStateData stateOnDisk()
{
    auto xml = parseLibraryXml(libraryFile().loadFileAsString().toRawUTF8(),
                               (size_t)libraryFile().loadFileAsString().getNumBytesAsUTF8());
    return xml != nullptr ? readLibraryStateTree(juce::ValueTree::fromXml(*xml)) : LibraryStateData{};
}

juce::String bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return juce::String::toHexString(block.getData(), (int)block.getSize(), 0);
}

std::vector<SoundFontEngine::PresetInfo> presetsOf(const std::vector<PresetSpec>& specs)
{
    std::vector<SoundFontEngine::PresetInfo> presets;
    int index = 0;
    for (const auto& spec : specs)
        presets.push_back({spec.bank, spec.program, index++, spec.name});
    return presets;
}

void setValue(CantrelAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Makes the per-user data folder unwritable for this thread: its mode, and for root the capability that
// lets it override them.
class ReadOnlyFolder
{
  public:
    explicit ReadOnlyFolder(const juce::File& f) : folder(f)
    {
        EXPECT_EQ(::chmod(folder.getFullPathName().toRawUTF8(), 0555), 0);
        noOverride = std::make_unique<NoPermissionOverride>();
    }
    ~ReadOnlyFolder()
    {
        noOverride.reset();
        ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
    }

  private:
    juce::File folder;
    std::unique_ptr<NoPermissionOverride> noOverride;
};

// No file written by this process may grow past `bytes` meanwhile: the disk is full for it.
class FullDisk
{
  public:
    explicit FullDisk(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

  private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

class SharedLibraryTest : public LibraryTest
{
  protected:
    void TearDown() override
    {
        ::chmod(userDataFolder().getFullPathName().toRawUTF8(), 0755);
        LibraryTest::TearDown();
    }

    // An imported entry with its file, the way an import leaves it.
    ImportedSoundFont makeImport(const juce::String& name, const std::vector<PresetSpec>& specs)
    {
        const auto file = writeBank(scratch.getChildFile(name + ".sf2"), specs);
        return importedEntry(juce::Uuid().toString(), file, presetsOf(specs));
    }
};
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// One library per process

TEST_F(SharedLibraryTest, InstancesShareOneLibraryAndAnOldProjectStateOnlyAdds)
{
    const auto old = makeImport("Old", {{0, 0, "Old Piano"}});
    juce::MemoryBlock oldProject;
    {
        // A project saved long ago, when the library held only "Old".
        CantrelAudioProcessor before;
        before.addImportedLibrary(old);
        const int index = before.getLibrary().indexOfKey(old.identifier);
        before.toggleFavoriteInstrument(index, 0, 0);
        ASSERT_TRUE(before.loadImportedLibrary(index));
        ASSERT_TRUE(before.waitForBackgroundRestore(10000));
        before.getStateInformation(oldProject);
    }
    libraryFile().deleteFile();
    soundPresetsFile().deleteFile();

    CantrelAudioProcessor first, second;
    const auto strings = makeImport("Strings", {{0, 0, "Violin"}, {0, 5, "Cello"}});
    first.addImportedLibrary(strings);
    ASSERT_TRUE(hasEntry(second.getImportedLibraries(), strings.identifier));

    // The other instance favours a preset of it and saves sound settings for it.
    const int index = second.getLibrary().indexOfKey(strings.identifier);
    second.toggleFavoriteInstrument(index, 0, 5);
    ASSERT_TRUE(second.loadImportedPreset(index, 0, 5));
    ASSERT_TRUE(second.waitForBackgroundRestore(10000));
    setValue(second, ParameterIds::filterCutoffHz, 1234.0f);
    second.saveCurrentSoundPreset();

    // A third instance restores the old project: it adds "Old" and removes nothing.
    CantrelAudioProcessor third;
    third.setStateInformation(oldProject.getData(), (int)oldProject.getSize());
    ASSERT_TRUE(third.waitForBackgroundRestore(10000));

    for (auto* processor : {&first, &second, &third})
    {
        const auto libraries = processor->getImportedLibraries();
        EXPECT_TRUE(hasEntry(libraries, strings.identifier));
        EXPECT_TRUE(hasEntry(libraries, old.identifier));
        EXPECT_TRUE(processor->isFavoriteInstrument(processor->getLibrary().indexOfKey(strings.identifier), 0, 5));
        EXPECT_TRUE(processor->isFavoriteInstrument(processor->getLibrary().indexOfKey(old.identifier), 0, 0));
    }
    const auto disk = stateOnDisk();
    EXPECT_TRUE(hasEntry(disk.libraries, strings.identifier));
    EXPECT_TRUE(hasEntry(disk.libraries, old.identifier));
    EXPECT_EQ(disk.favorites.size(), 2u);
    EXPECT_TRUE(soundPresetsFile().loadFileAsString().contains("1234"));
    // The restore's selection is the third instance's own.
    EXPECT_EQ(third.getSelectedLibraryIndex(), third.getLibrary().indexOfKey(old.identifier));
    EXPECT_EQ(first.getSelectedLibraryIndex(), first.getLibrary().indexOfKey(strings.identifier));
}

TEST_F(SharedLibraryTest, EveryOpenWindowHearsOfAChangeMadeInAnotherInstance)
{
    CantrelAudioProcessor first, second;
    struct Counter : juce::ChangeListener
    {
        int changes = 0;
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++changes; }
    } counter;
    second.addChangeListener(&counter);
    pumpPendingMessages();
    counter.changes = 0;
    first.addImportedLibrary(makeImport("Brass", {{0, 0, "Horn"}}));
    EXPECT_TRUE(pumpMessagesUntil([&] { return counter.changes > 0; }));
    EXPECT_EQ(second.getUiSnapshot().importedLibraryCount, 1);
    second.removeChangeListener(&counter);
}

// ---------------------------------------------------------------------------------------------------------------
// Two processes

// Run only as the child of MergedWritesOfTwoProcessesKeepEverything: toggles favourites of its own
// programs while the parent toggles others.
TEST(SharedLibraryChild, FavouritesPrograms)
{
    const auto* range = std::getenv("SONDREL_CHILD_PROGRAMS");
    if (range == nullptr)
        GTEST_SKIP() << "only run by the two-process test";
    const juce::StringArray parts = juce::StringArray::fromTokens(range, "-", {});
    CantrelAudioProcessor processor;
    const int index = processor.getLibrary().indexOfKey(std::getenv("SONDREL_CHILD_LIBRARY"));
    ASSERT_GE(index, 0);
    for (int program = parts[0].getIntValue(); program <= parts[1].getIntValue(); ++program)
        processor.toggleFavoriteInstrument(index, 0, program);
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("path", "/child/bank.sf2", nullptr);
    entry.setProperty("bank", 0, nullptr);
    entry.setProperty("program", 1, nullptr);
    processor.getLibrary().putSoundPreset(entry);
    juce::String error;
    EXPECT_TRUE(processor.getLibrary().saveSoundPresets(error)) << error;
}

TEST_F(SharedLibraryTest, MergedWritesOfTwoProcessesKeepEverything)
{
    const auto bank = makeImport("Shared", {{0, 0, "Piano"}});
    {
        CantrelAudioProcessor setUp;
        setUp.addImportedLibrary(bank);
    }
    CantrelAudioProcessor processor;
    const int index = processor.getLibrary().indexOfKey(bank.identifier);
    ASSERT_GE(index, 0);

    juce::ChildProcess child;
    setenv("SONDREL_CHILD_HOME", getenv("HOME"), 1);
    setenv("SONDREL_CHILD_PROGRAMS", "40-79", 1);
    setenv("SONDREL_CHILD_LIBRARY", bank.identifier.toRawUTF8(), 1);
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE(child.start(juce::StringArray{self, "--gtest_filter=SharedLibraryChild.*"}));
    unsetenv("SONDREL_CHILD_PROGRAMS");
    unsetenv("SONDREL_CHILD_HOME");
    unsetenv("SONDREL_CHILD_LIBRARY");

    // Meanwhile this process imports, favours its own programs and saves sound settings.
    const auto second = makeImport("Second", {{0, 0, "Organ"}});
    processor.addImportedLibrary(second);
    for (int program = 0; program < 40; ++program)
        processor.toggleFavoriteInstrument(index, 0, program);
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("path", "/parent/bank.sf2", nullptr);
    entry.setProperty("bank", 0, nullptr);
    entry.setProperty("program", 2, nullptr);
    processor.getLibrary().putSoundPreset(entry);
    juce::String error;
    EXPECT_TRUE(processor.getLibrary().saveSoundPresets(error)) << error;

    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE(child.waitForProcessToFinish(60000));
    ASSERT_EQ(child.getExitCode(), 0u) << output;
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output;

    // The window gains focus: the other process's changes arrive.
    processor.refreshLibraryFromDisk();
    int favourites = 0;
    for (int program = 0; program < 80; ++program)
        favourites += processor.isFavoriteInstrument(index, 0, program) ? 1 : 0;
    EXPECT_EQ(favourites, 80);
    EXPECT_EQ(stateOnDisk().favorites.size(), 80u);
    EXPECT_TRUE(hasEntry(stateOnDisk().libraries, second.identifier));
    const auto presets = soundPresetsFile().loadFileAsString();
    EXPECT_TRUE(presets.contains("/child/bank.sf2"));
    EXPECT_TRUE(presets.contains("/parent/bank.sf2"));
}

// ---------------------------------------------------------------------------------------------------------------
// Files as people leave them

TEST_F(SharedLibraryTest, FilesWithCommentsDoctypeOrLatin1AreReadAndKept)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* name;
    };
    const std::string entry = "<ImportedLibraries><ImportedLibrary identifier=\"0123456789abcdef0123456789abcdef\" "
                              "displayName=\"NAME\" storedFilePath=\"/x/a.sf2\" isIncludedContent=\"0\">"
                              "<PresetList/></ImportedLibrary></ImportedLibraries>";
    auto with = [&](const std::string& before, const std::string& name, const std::string& inside)
    {
        auto body = entry;
        body.replace(body.find("NAME"), 4, name);
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + before + "<CantrelState editorTheme=\"0\">" + inside +
               body + "</CantrelState>\n";
    };
    const Case cases[] = {
        {"comments", with("<!-- kept by hand -->\n", "Piano", "<!-- the list -->"), "Piano"},
        {"doctype", with("<!DOCTYPE CantrelState [ <!ENTITY x \"y>\"> ]>\n", "Piano", ""), "Piano"},
        {"processing instruction", with("<?editor saved-by=\"vim\"?>\n", "Piano", "<?note here?>"), "Piano"},
        {"latin-1 name", with("", "Caf\xe9 Organ", ""), "Caf\xc3\xa9 Organ"},
        {"utf-8 name and byte-order mark", "\xef\xbb\xbf" + with("", "Caf\xc3\xa9", ""), "Caf\xc3\xa9"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        libraryFile().deleteFile();
        userDataFolder().createDirectory();
        libraryFile().replaceWithData(c.text.data(), c.text.size());
        {
            CantrelAudioProcessor processor;
            const auto libraries = processor.getImportedLibraries();
            ASSERT_EQ(libraries.size(), 1u);
            EXPECT_EQ(libraries[0].displayName, juce::String::fromUTF8(c.name));
            processor.toggleFavoriteInstrument(0, 0, 7); // a write
            EXPECT_EQ(processor.getStatusText().indexOf("could not"), -1) << processor.getStatusText();
        }
        EXPECT_FALSE(libraryFile().getSiblingFile("library_state.xml.unreadable-1").exists());
        const auto disk = stateOnDisk();
        ASSERT_EQ(disk.libraries.size(), 1u);
        EXPECT_EQ(disk.libraries[0].displayName, juce::String::fromUTF8(c.name));
        EXPECT_EQ(disk.favorites.size(), 1u);
    }
}

TEST_F(SharedLibraryTest, SoundPresetFileWithACommentKeepsEveryEntryOnSave)
{
    userDataFolder().createDirectory();
    soundPresetsFile().replaceWithText("<?xml version=\"1.0\"?>\n<!-- mine -->\n<SoundPresets>"
                                       "<SoundPreset path=\"/a.sf2\" bank=\"0\" program=\"1\" filterCutoffHz=\"500\"/>"
                                       "<!-- another --><SoundPreset id=\"abc\" name=\"Dark\" path=\"/a.sf2\" bank=\"0\" "
                                       "program=\"1\"/></SoundPresets>\n");
    CantrelAudioProcessor processor;
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("path", "/b.sf2", nullptr);
    entry.setProperty("bank", 0, nullptr);
    entry.setProperty("program", 2, nullptr);
    processor.getLibrary().putSoundPreset(entry);
    juce::String error;
    ASSERT_TRUE(processor.getLibrary().saveSoundPresets(error)) << error;
    const auto tree = processor.getSoundPresetTree();
    EXPECT_EQ(tree.getNumChildren(), 3);
    const auto text = soundPresetsFile().loadFileAsString();
    EXPECT_TRUE(text.contains("/a.sf2") && text.contains("Dark") && text.contains("/b.sf2"));
}

TEST_F(SharedLibraryTest, BrokenFileIsMovedAsideWithItsReadableEntriesKept)
{
    const auto bank = writeBank(scratch.getChildFile("Kept.sf2"), {{0, 0, "Piano"}});
    const auto broken = "<?xml version=\"1.0\"?>\n<CantrelState editorTheme=\"0\"><ImportedLibraries>"
                        "<ImportedLibrary identifier=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" displayName=\"Kept\" "
                        "storedFilePath=\"" +
                        bank.getFullPathName() +
                        "\" isIncludedContent=\"0\"><PresetList/></ImportedLibrary>"
                        "<ImportedLibrary identifier=\"bb\" displayName=\"Torn <<<\n";
    userDataFolder().createDirectory();
    libraryFile().replaceWithText(broken);
    const auto original = bytesOf(libraryFile());

    CantrelAudioProcessor processor;
    const auto aside = userDataFolder().getChildFile("library_state.xml.unreadable-1");
    ASSERT_TRUE(aside.existsAsFile());
    EXPECT_EQ(bytesOf(aside), original);
    pumpMessagesUntil([&] { return processor.getStatusText().contains("unreadable-1"); });
    EXPECT_TRUE(processor.getStatusText().contains(aside.getFullPathName())) << processor.getStatusText();
    const auto libraries = processor.getImportedLibraries();
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(libraries[0].displayName, "Kept");
    EXPECT_TRUE(hasEntry(stateOnDisk().libraries, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));

    // A second broken file later goes to the next free name, never over the first.
    ASSERT_TRUE(waitUntil([&] { return !processor.isHydrating(); }));
    libraryFile().replaceWithText("<CantrelState><oops");
    libraryFile().setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(5));
    processor.refreshLibraryFromDisk();
    EXPECT_TRUE(userDataFolder().getChildFile("library_state.xml.unreadable-2").existsAsFile());
    EXPECT_EQ(bytesOf(aside), original);
    EXPECT_TRUE(hasEntry(processor.getImportedLibraries(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
}

// ---------------------------------------------------------------------------------------------------------------
// Writes that fail

TEST_F(SharedLibraryTest, FailedWritesAreReportedKeptAndRetried)
{
    struct Case
    {
        const char* what;
        const char* reason; // as the system words it
        std::function<std::unique_ptr<void, void (*)(void*)>()> fault;
    };
    const Case cases[] = {
        {"full disk", "File too large",
         []
         {
             return std::unique_ptr<void, void (*)(void*)>(new FullDisk(64),
                                                          [](void* p) { delete static_cast<FullDisk*>(p); });
         }},
        {"read-only folder", "Permission denied",
         []
         {
             return std::unique_ptr<void, void (*)(void*)>(new ReadOnlyFolder(userDataFolder()),
                                                          [](void* p) { delete static_cast<ReadOnlyFolder*>(p); });
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        libraryFile().deleteFile();
        CantrelAudioProcessor processor;
        processor.addImportedLibrary(makeImport("Keys", {{0, 0, "Piano"}, {0, 1, "Bright"}}));
        const int index = processor.getLibrary().indexOfKey(processor.getImportedLibraries().back().identifier);
        processor.toggleFavoriteInstrument(index, 0, 0);
        const auto before = bytesOf(libraryFile());
        {
            const auto fault = c.fault();
            processor.toggleFavoriteInstrument(index, 0, 0); // a removal that cannot be saved
        }
        const auto status = processor.getStatusText();
        EXPECT_TRUE(status.startsWith("Removed [0:0] from favourites, but library_state.xml could not be written"))
            << status;
        EXPECT_TRUE(status.contains(c.reason)) << status;
        EXPECT_EQ(bytesOf(libraryFile()), before); // the old file is intact
        EXPECT_FALSE(processor.isFavoriteInstrument(index, 0, 0)); // the change is kept in memory

        // The next write carries both changes.
        processor.toggleFavoriteInstrument(index, 0, 1);
        EXPECT_FALSE(processor.getStatusText().contains("could not")) << processor.getStatusText();
        const auto disk = stateOnDisk();
        ASSERT_EQ(disk.favorites.size(), 1u);
        EXPECT_EQ(disk.favorites[0].program, 1);
    }
}

TEST_F(SharedLibraryTest, SoundSettingsThatCannotBeSavedSaySoAndStayForTheNextSave)
{
    const auto bank = makeImport("Pad", {{0, 0, "Warm"}});
    CantrelAudioProcessor processor;
    processor.addImportedLibrary(bank);
    ASSERT_TRUE(processor.loadImportedLibrary(processor.getLibrary().indexOfKey(bank.identifier)));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    setValue(processor, ParameterIds::filterCutoffHz, 2222.0f);
    {
        const ReadOnlyFolder readOnly(userDataFolder());
        processor.saveCurrentSoundPreset();
    }
    EXPECT_TRUE(processor.getStatusText().contains("sound_presets.xml could not be written")) << processor.getStatusText();
    EXPECT_FALSE(soundPresetsFile().existsAsFile());
    processor.saveCustomSoundPreset("Later");
    EXPECT_TRUE(soundPresetsFile().loadFileAsString().contains("2222"));
    EXPECT_TRUE(soundPresetsFile().loadFileAsString().contains("Later"));
}

// ---------------------------------------------------------------------------------------------------------------
// The latest choice wins

TEST_F(SharedLibraryTest, PresetChosenWhileALoadRunsPlaysAfterIt)
{
    const auto target = makeImport("Target", {{0, 0, "Zero"}, {0, 5, "Five"}, {0, 9, "Nine"}});
    CantrelAudioProcessor processor;
    processor.addImportedLibrary(target);
    const int index = processor.getLibrary().indexOfKey(target.identifier);

    struct Choice
    {
        const char* what;
        std::function<void()> choose;
    };
    const Choice choices[] = {
        {"library then its preset", [&] { processor.loadImportedLibrary(index); processor.loadImportedPreset(index, 0, 5); }},
        {"library then a preset of the window's list", [&] { processor.loadImportedLibrary(index); processor.selectPreset(0, 5); }},
        // A host's state names the file, then a preset is chosen in the window before that file's turn.
        {"file then a preset of the window's list",
         [&] { processor.startBackgroundRestore(target.storedFilePath, 0, 0); processor.selectPreset(0, 5); }},
    };
    for (const auto& choice : choices)
    {
        SCOPED_TRACE(choice.what);
        processor.unloadSoundFont();
        BlockingFile again(scratch.getChildFile("Slow.sf2"));
        ReleaseAtExit releaseAgain{again};
        processor.startBackgroundRestore(again.file.getFullPathName(), 0, 0); // its read is held
        ASSERT_TRUE(processor.isRestoring());
        ASSERT_TRUE(again.waitUntilHeld()); // the choice waits behind a load in flight
        choice.choose();
        again.release();
        ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
        const juce::ScopedLock sl(processor.getEngine().getLock());
        EXPECT_EQ(processor.getEngine().getLoadedFile(), target.storedFilePath);
        EXPECT_EQ(processor.getEngine().getCurrentProgram(), 5);
    }
}

TEST_F(SharedLibraryTest, ClickingALibraryWhoseLoadFailedTriesAgain)
{
    const auto first = makeImport("First", {{0, 0, "One"}});
    const auto later = makeImport("Later", {{0, 0, "Two"}});
    CantrelAudioProcessor processor;
    processor.addImportedLibrary(first);
    processor.addImportedLibrary(later);
    ASSERT_TRUE(processor.loadImportedLibrary(processor.getLibrary().indexOfKey(first.identifier)));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));

    // The file is damaged when it is first clicked, and mended afterwards.
    const juce::File file(later.storedFilePath);
    const auto good = bytesOf(file);
    file.replaceWithText("not a soundfont");
    const int index = processor.getLibrary().indexOfKey(later.identifier);
    processor.loadImportedLibrary(index);
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    {
        const juce::ScopedLock sl(processor.getEngine().getLock());
        EXPECT_EQ(processor.getEngine().getLoadedFile(), first.storedFilePath);
    }
    EXPECT_FALSE(processor.getStatusText().startsWith("Loaded Later"));

    writeBank(file, {{0, 0, "Two"}});
    processor.loadImportedLibrary(index);
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    const juce::ScopedLock sl(processor.getEngine().getLock());
    EXPECT_EQ(processor.getEngine().getLoadedFile(), later.storedFilePath);
}

// ---------------------------------------------------------------------------------------------------------------
// Removing an import kept in an earlier storage folder

TEST_F(SharedLibraryTest, ImportInAnEarlierCustomFolderIsDeletedThere)
{
    const auto custom = scratch.getChildFile("Custom Storage");
    CantrelAudioProcessor processor;
    ASSERT_TRUE(processor.chooseLibraryStorageFolder(custom));
    processor.importFiles({writeBank(scratch.getChildFile("Horn.sf2"), {{0, 0, "Horn"}}).getFullPathName()});
    ASSERT_TRUE(pumpMessagesUntil([&] { return !processor.isImporting(); }));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    ASSERT_EQ(custom.findChildFiles(juce::File::findDirectories, false).size(), 1);

    processor.resetLibraryStorageFolder();
    processor.removeImportedLibrary(processor.getImportedLibraryCount() - 1);
    EXPECT_EQ(custom.findChildFiles(juce::File::findDirectories, false).size(), 0);
    EXPECT_EQ(processor.getStatusText(), "Removed Horn from the local library.");

    // A file the library never put in a storage folder is left where it is, and the status says so.
    const auto loose = writeBank(scratch.getChildFile("Elsewhere/Loose.sf2"), {{0, 0, "Loose"}});
    processor.addImportedLibrary(importedEntry(juce::Uuid().toString(), loose));
    processor.removeImportedLibrary(processor.getImportedLibraryCount() - 1);
    EXPECT_TRUE(loose.existsAsFile());
    EXPECT_TRUE(processor.getStatusText().contains("its files were left in place")) << processor.getStatusText();
}
