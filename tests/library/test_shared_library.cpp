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
// The catalogue file in the per-user data folder shared by every instance in this process and by
// other processes.
juce::File libraryFile()
{
    return userDataFolder().getChildFile("library_state.xml");
}

// The sound-settings file, stored beside the catalogue in the same data folder.
juce::File soundPresetsFile()
{
    return userDataFolder().getChildFile("sound_presets.xml");
}

// A linear search on identifier; an empty list gives false.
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
    // Parses with the library's own XML reader; a null result, such as for a missing or broken
    // file, yields an empty LibraryStateData, so the checks see no entries instead of crashing.
    auto xml = parseLibraryXml(libraryFile().loadFileAsString().toRawUTF8(),
                               (size_t)libraryFile().loadFileAsString().getNumBytesAsUTF8());
    return xml != nullptr ? readLibraryStateTree(juce::ValueTree::fromXml(*xml)) : LibraryStateData{};
}

// Hex with no separators (0), so two calls can be compared byte for byte to show whether a file
// was rewritten.
juce::String bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return juce::String::toHexString(block.getData(), (int)block.getSize(), 0);
}

// The third field is the position in specs; for example {{0,0,"A"},{0,5,"B"}} gives preset indexes
// 0 and 1.
std::vector<SoundFontEngine::PresetInfo> presetsOf(const std::vector<PresetSpec>& specs)
{
    std::vector<SoundFontEngine::PresetInfo> presets;
    int index = 0;
    for (const auto& spec : specs)
        presets.push_back({spec.bank, spec.program, index++, spec.name});
    return presets;
}

// Takes the value in the parameter's own units and converts it through its range to 0..1 before
// notifying, as a host would; for example 1234 Hz becomes the cutoff's normalized position.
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
    // Mode 0555 removes write for everyone, and the override object is created only after the mode
    // is set.
    explicit ReadOnlyFolder(const juce::File& f) : folder(f)
    {
        EXPECT_EQ(::chmod(folder.getFullPathName().toRawUTF8(), 0555), 0);
        noOverride = std::make_unique<NoPermissionOverride>();
    }
    // Undoes the steps in reverse order: first the override goes, then the folder is made 0755
    // again, whatever its mode was before.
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
    // SIGXFSZ is ignored, so a write past the soft RLIMIT_FSIZE fails with "File too large"
    // instead of killing the process. Only rlim_cur is lowered, which lets the destructor raise it
    // back.
    explicit FullDisk(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The old limit is restored before the old signal handler, so no write can pass the old limit
    // while the handler is still set to ignore.
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

  private:
    // The limits in force before construction, which the destructor restores.
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

class SharedLibraryTest : public LibraryTest
{
  protected:
    // Makes the data folder writable again before the base teardown, whatever mode a test left it
    // in.
    void TearDown() override
    {
        ::chmod(userDataFolder().getFullPathName().toRawUTF8(), 0755);
        LibraryTest::TearDown();
    }

    // An imported entry with its file, the way an import leaves it.
    ImportedSoundFont makeImport(const juce::String& name, const std::vector<PresetSpec>& specs)
    {
        // A fresh Uuid for each call, so two imports with the same name are still different
        // entries.
        const auto file = writeBank(scratch.getChildFile(name + ".sf2"), specs);
        return importedEntry(juce::Uuid().toString(), file, presetsOf(specs));
    }
};
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// One library per process

TEST_F(SharedLibraryTest, InstancesShareOneLibraryAndAnOldProjectStateOnlyAdds)
{
    // Only the bank file is written here; the entry becomes part of the library when `before` adds
    // it.
    const auto old = makeImport("Old", {{0, 0, "Old Piano"}});
    juce::MemoryBlock oldProject;
    {
        // A project saved long ago, when the library held only "Old".
        CantrelAudioProcessor before;
        // The project gets Old as an entry, a favourite of preset 0:0, and Old as the loaded
        // selection, then is saved as a host would store it.
        before.addImportedLibrary(old);
        const int index = before.getLibrary().indexOfKey(old.identifier);
        before.toggleFavoriteInstrument(index, 0, 0);
        ASSERT_TRUE(before.loadImportedLibrary(index));
        ASSERT_TRUE(before.waitForBackgroundRestore(10000));
        before.getStateInformation(oldProject);
    }
    // Deleting both shared files leaves later instances with an empty library, so Old exists again
    // only through the restore below.
    libraryFile().deleteFile();
    soundPresetsFile().deleteFile();

    CantrelAudioProcessor first, second;
    const auto strings = makeImport("Strings", {{0, 0, "Violin"}, {0, 5, "Cello"}});
    first.addImportedLibrary(strings);
    // An entry added in `first` is expected in `second` at once, with no message pumping in
    // between.
    ASSERT_TRUE(hasEntry(second.getImportedLibraries(), strings.identifier));

    // The other instance favours a preset of it and saves sound settings for it.
    const int index = second.getLibrary().indexOfKey(strings.identifier);
    // A favourite and saved sound settings made in the instance that did not add the entry.
    second.toggleFavoriteInstrument(index, 0, 5);
    ASSERT_TRUE(second.loadImportedPreset(index, 0, 5));
    ASSERT_TRUE(second.waitForBackgroundRestore(10000));
    // Saving a cutoff of 1234 for the loaded preset puts that number in sound_presets.xml, and the
    // check further down looks for it.
    setValue(second, ParameterIds::filterCutoffHz, 1234.0f);
    second.saveCurrentSoundPreset();

    // A third instance restores the old project: it adds "Old" and removes nothing.
    CantrelAudioProcessor third;
    // The restore must add Old and its favourite while keeping Strings and the favourite from
    // `second`.
    third.setStateInformation(oldProject.getData(), (int)oldProject.getSize());
    ASSERT_TRUE(third.waitForBackgroundRestore(10000));

    // Every instance, including the two that never restored anything, must see both entries and
    // both favourites.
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
    // Exactly two favourites: Old 0:0 from the project and Strings 0:5 from `second`.
    EXPECT_EQ(disk.favorites.size(), 2u);
    EXPECT_TRUE(soundPresetsFile().loadFileAsString().contains("1234"));
    // The restore's selection is the third instance's own.
    EXPECT_EQ(third.getSelectedLibraryIndex(), third.getLibrary().indexOfKey(old.identifier));
    // The restore in `third` leaves `first` with Strings selected, so a restored selection is
    // never shared.
    EXPECT_EQ(first.getSelectedLibraryIndex(), first.getLibrary().indexOfKey(strings.identifier));
}

TEST_F(SharedLibraryTest, EveryOpenWindowHearsOfAChangeMadeInAnotherInstance)
{
    CantrelAudioProcessor first, second;
    // Counts every change callback the second instance sends.
    struct Counter : juce::ChangeListener
    {
        int changes = 0;
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++changes; }
    } counter;
    second.addChangeListener(&counter);
    // Pumping first and then resetting the count means that only callbacks caused by the import
    // below are counted.
    pumpPendingMessages();
    counter.changes = 0;
    first.addImportedLibrary(makeImport("Brass", {{0, 0, "Horn"}}));
    // The import is made in `first`, yet `second` must broadcast, because both instances share one
    // library.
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
    // The variable is set only by the parent test, so in an ordinary run this test skips.
    const auto* range = std::getenv("SONDREL_CHILD_PROGRAMS");
    if (range == nullptr)
        GTEST_SKIP() << "only run by the two-process test";
    // A range such as "40-79" is split at the dash into its two ends, and the loop below toggles
    // each program from the first to the last, both included.
    const juce::StringArray parts = juce::StringArray::fromTokens(range, "-", {});
    CantrelAudioProcessor processor;
    // The identifier of the entry the parent created before starting this process.
    const int index = processor.getLibrary().indexOfKey(std::getenv("SONDREL_CHILD_LIBRARY"));
    ASSERT_GE(index, 0);
    for (int program = parts[0].getIntValue(); program <= parts[1].getIntValue(); ++program)
        processor.toggleFavoriteInstrument(index, 0, program);
    // A sound preset with a path of its own, so the parent can check that the child's entry and
    // its own both survive the merged saves.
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
    // The variables are set just before start so the child inherits them, then unset so later
    // tests in this process do not see them.
    setenv("SONDREL_CHILD_HOME", getenv("HOME"), 1);
    setenv("SONDREL_CHILD_PROGRAMS", "40-79", 1);
    setenv("SONDREL_CHILD_LIBRARY", bank.identifier.toRawUTF8(), 1);
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    // Runs this same test binary, filtered down to the child test.
    ASSERT_TRUE(child.start(juce::StringArray{self, "--gtest_filter=SharedLibraryChild.*"}));
    unsetenv("SONDREL_CHILD_PROGRAMS");
    unsetenv("SONDREL_CHILD_HOME");
    unsetenv("SONDREL_CHILD_LIBRARY");

    // Meanwhile this process imports, favours its own programs and saves sound settings.
    const auto second = makeImport("Second", {{0, 0, "Organ"}});
    processor.addImportedLibrary(second);
    // The parent toggles programs 0 to 39 and the child 40 to 79. The ranges do not overlap, so 80
    // favourites show that neither process's writes were lost.
    for (int program = 0; program < 40; ++program)
        processor.toggleFavoriteInstrument(index, 0, program);
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("path", "/parent/bank.sf2", nullptr);
    entry.setProperty("bank", 0, nullptr);
    entry.setProperty("program", 2, nullptr);
    processor.getLibrary().putSoundPreset(entry);
    juce::String error;
    EXPECT_TRUE(processor.getLibrary().saveSoundPresets(error)) << error;

    // The output is read before waiting, and it is kept to explain any failure below.
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE(child.waitForProcessToFinish(60000));
    ASSERT_EQ(child.getExitCode(), 0u) << output;
    // This line appears only if the child test really ran and passed; a skipped test does not
    // print it.
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output;

    // The window gains focus: the other process's changes arrive.
    processor.refreshLibraryFromDisk();
    int favourites = 0;
    for (int program = 0; program < 80; ++program)
        favourites += processor.isFavoriteInstrument(index, 0, program) ? 1 : 0;
    // All 80 programs, each toggled once by one of the two processes.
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
    // One catalogue entry with NAME as a placeholder that each case replaces.
    const std::string entry = "<ImportedLibraries><ImportedLibrary identifier=\"0123456789abcdef0123456789abcdef\" "
                              "displayName=\"NAME\" storedFilePath=\"/x/a.sf2\" isIncludedContent=\"0\">"
                              "<PresetList/></ImportedLibrary></ImportedLibraries>";
    // Puts the name in, then builds the file: the XML declaration, `before` ahead of the root
    // element, and `inside` ahead of the entry list.
    auto with = [&](const std::string& before, const std::string& name, const std::string& inside)
    {
        auto body = entry;
        body.replace(body.find("NAME"), 4, name);
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + before + "<CantrelState editorTheme=\"0\">" + inside +
               body + "</CantrelState>\n";
    };
    // The doctype case holds a quoted '>' inside an entity, so reading must not treat that
    // character as the end of the doctype. In the latin-1 case a lone byte that is not valid UTF-8
    // must be read as the same character in UTF-8. The last case puts a byte-order mark before the
    // declaration.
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
        // Each case starts from its own file, written byte for byte.
        libraryFile().deleteFile();
        userDataFolder().createDirectory();
        libraryFile().replaceWithData(c.text.data(), c.text.size());
        {
            CantrelAudioProcessor processor;
            const auto libraries = processor.getImportedLibraries();
            ASSERT_EQ(libraries.size(), 1u);
            EXPECT_EQ(libraries[0].displayName, juce::String::fromUTF8(c.name));
            // The instance is destroyed at the end of this scope, so the disk checks below see
            // what it wrote.
            processor.toggleFavoriteInstrument(0, 0, 7); // a write
            EXPECT_EQ(processor.getStatusText().indexOf("could not"), -1) << processor.getStatusText();
        }
        // No set-aside copy means the file was read, not judged unreadable.
        EXPECT_FALSE(libraryFile().getSiblingFile("library_state.xml.unreadable-1").exists());
        const auto disk = stateOnDisk();
        ASSERT_EQ(disk.libraries.size(), 1u);
        EXPECT_EQ(disk.libraries[0].displayName, juce::String::fromUTF8(c.name));
        // The rewritten file still holds the entry with its name, plus the new favourite.
        EXPECT_EQ(disk.favorites.size(), 1u);
    }
}

TEST_F(SharedLibraryTest, SoundPresetFileWithACommentKeepsEveryEntryOnSave)
{
    userDataFolder().createDirectory();
    // Comments stand before the root and between the entries; reading must get past them and keep
    // both entries.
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
    // Three entries: the two read from the file plus the new one, with the comments not counted as
    // entries.
    EXPECT_EQ(tree.getNumChildren(), 3);
    const auto text = soundPresetsFile().loadFileAsString();
    EXPECT_TRUE(text.contains("/a.sf2") && text.contains("Dark") && text.contains("/b.sf2"));
}

TEST_F(SharedLibraryTest, BrokenFileIsMovedAsideWithItsReadableEntriesKept)
{
    // The bank file really exists, so the Kept entry points at a readable bank.
    const auto bank = writeBank(scratch.getChildFile("Kept.sf2"), {{0, 0, "Piano"}});
    const auto broken = "<?xml version=\"1.0\"?>\n<CantrelState editorTheme=\"0\"><ImportedLibraries>"
                        "<ImportedLibrary identifier=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" displayName=\"Kept\" "
                        "storedFilePath=\"" +
                        bank.getFullPathName() +
                        "\" isIncludedContent=\"0\"><PresetList/></ImportedLibrary>"
                        // Commented out by the user: not an entry to bring back.
                        "<!-- <ImportedLibrary identifier=\"cccccccccccccccccccccccccccccccc\" displayName=\"Gone\" "
                        "storedFilePath=\"/x/gone.sf2\"/> -->"
                        "<ImportedLibrary identifier=\"bb\" displayName=\"Torn <<<\n";
    userDataFolder().createDirectory();
    libraryFile().replaceWithText(broken);
    // The exact bytes of the broken file, to show that the set-aside copy equals it.
    const auto original = bytesOf(libraryFile());

    CantrelAudioProcessor processor;
    // The first name for a set-aside copy ends in -1.
    const auto aside = userDataFolder().getChildFile("library_state.xml.unreadable-1");
    ASSERT_TRUE(aside.existsAsFile());
    EXPECT_EQ(bytesOf(aside), original);
    // The status may arrive through a message, so messages are pumped until it names the copy.
    pumpMessagesUntil([&] { return processor.getStatusText().contains("unreadable-1"); });
    EXPECT_TRUE(processor.getStatusText().contains(aside.getFullPathName())) << processor.getStatusText();
    const auto libraries = processor.getImportedLibraries();
    // Only Kept is recovered: the entry inside the comment and the torn last entry are both left
    // out.
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(libraries[0].displayName, "Kept");
    // The recovered entry is written back to a fresh catalogue file.
    EXPECT_TRUE(hasEntry(stateOnDisk().libraries, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));

    // A second broken file later goes to the next free name, never over the first.
    ASSERT_TRUE(waitUntil([&] { return !processor.isHydrating(); }));
    // A second broken file, dated five seconds ahead so the refresh sees a change.
    libraryFile().replaceWithText("<CantrelState><oops");
    libraryFile().setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(5));
    processor.refreshLibraryFromDisk();
    // The name -1 is taken, so the next copy goes to -2 and the first copy's bytes stay the same.
    EXPECT_TRUE(userDataFolder().getChildFile("library_state.xml.unreadable-2").existsAsFile());
    EXPECT_EQ(bytesOf(aside), original);
    // An unreadable file on refresh does not drop the entries already in memory.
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
        // Each fault is returned as a type-erased owner; destroying it ends the fault.
        std::function<std::unique_ptr<void, void (*)(void*)>()> fault;
    };
    const Case cases[] = {
        {"full disk", "File too large",
         []
         {
             // A 64-byte limit, so writing the catalogue fails with this process's file size
             // limit.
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
        // An entry and a first favourite, written while nothing stands in the way.
        processor.addImportedLibrary(makeImport("Keys", {{0, 0, "Piano"}, {0, 1, "Bright"}}));
        const int index = processor.getLibrary().indexOfKey(processor.getImportedLibraries().back().identifier);
        processor.toggleFavoriteInstrument(index, 0, 0);
        // The file as it was before the write that fails.
        const auto before = bytesOf(libraryFile());
        {
            // The fault lives only in this scope, so just the toggle that removes 0:0 runs under
            // it.
            const auto fault = c.fault();
            processor.toggleFavoriteInstrument(index, 0, 0); // a removal that cannot be saved
        }
        const auto status = processor.getStatusText();
        // The status names the change that was made, then the file that could not be written.
        EXPECT_TRUE(status.startsWith("Removed [0:0] from favourites, but library_state.xml could not be written"))
            << status;
        EXPECT_TRUE(status.contains(c.reason)) << status;
        // A failed write must leave the old file byte for byte as it was, not truncated.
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
        // The save runs while the folder is read-only, and it must fail.
        const ReadOnlyFolder readOnly(userDataFolder());
        processor.saveCurrentSoundPreset();
    }
    EXPECT_TRUE(processor.getStatusText().contains("sound_presets.xml could not be written")) << processor.getStatusText();
    // The file did not exist before, and the failed save did not create it.
    EXPECT_FALSE(soundPresetsFile().existsAsFile());
    // The next save writes the pending 2222 cutoff along with the new preset named Later.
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
    // Each sequence ends by choosing preset 5 of Target while another load is still in flight.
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
        // Each case starts with no bank loaded.
        processor.unloadSoundFont();
        // The read of Slow.sf2 is held until release(), and the object bound next is tied to it
        // for the scope.
        BlockingFile again(scratch.getChildFile("Slow.sf2"));
        ReleaseAtExit releaseAgain{again};
        processor.startBackgroundRestore(again.file.getFullPathName(), 0, 0); // its read is held
        ASSERT_TRUE(processor.isRestoring());
        // Waits until the held read has really started, so the choice below is made behind a load
        // that is running.
        ASSERT_TRUE(again.waitUntilHeld()); // the choice waits behind a load in flight
        choice.choose();
        // Lets the slow load finish, after which the choice must still win.
        again.release();
        ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
        // The engine's lock is held while the loaded file and program are read.
        const juce::ScopedLock sl(processor.getEngine().getLock());
        // The later choice wins: Target with program 5, not Slow.sf2 and not the restore's 0:0.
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
    // First is loaded, so a failed load of Later must leave First playing.
    ASSERT_TRUE(processor.loadImportedLibrary(processor.getLibrary().indexOfKey(first.identifier)));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));

    // The file is damaged when it is first clicked, and mended afterwards.
    const juce::File file(later.storedFilePath);
    const auto good = bytesOf(file);
    // Overwrites the stored bank in place with bytes that are not a soundfont.
    file.replaceWithText("not a soundfont");
    const int index = processor.getLibrary().indexOfKey(later.identifier);
    processor.loadImportedLibrary(index);
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    {
        const juce::ScopedLock sl(processor.getEngine().getLock());
        // The failed load left the engine on First.
        EXPECT_EQ(processor.getEngine().getLoadedFile(), first.storedFilePath);
    }
    EXPECT_FALSE(processor.getStatusText().startsWith("Loaded Later"));

    // The same path, mended. The second click must load it again instead of remembering the
    // failure.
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
    // Imports made after this line are stored in the custom folder.
    ASSERT_TRUE(processor.chooseLibraryStorageFolder(custom));
    processor.importFiles({writeBank(scratch.getChildFile("Horn.sf2"), {{0, 0, "Horn"}}).getFullPathName()});
    ASSERT_TRUE(pumpMessagesUntil([&] { return !processor.isImporting(); }));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    // The import made exactly one folder inside the custom storage.
    ASSERT_EQ(custom.findChildFiles(juce::File::findDirectories, false).size(), 1);

    // After the reset, new imports go to the default folder, yet removal must still delete in the
    // folder where this import was stored.
    processor.resetLibraryStorageFolder();
    processor.removeImportedLibrary(processor.getImportedLibraryCount() - 1);
    EXPECT_EQ(custom.findChildFiles(juce::File::findDirectories, false).size(), 0);
    EXPECT_EQ(processor.getStatusText(), "Removed Horn from the local library.");

    // A file the library never put in a storage folder is left where it is, and the status says so.
    const auto loose = writeBank(scratch.getChildFile("Elsewhere/Loose.sf2"), {{0, 0, "Loose"}});
    // An entry added directly for a bank that was never copied into any storage folder.
    processor.addImportedLibrary(importedEntry(juce::Uuid().toString(), loose));
    processor.removeImportedLibrary(processor.getImportedLibraryCount() - 1);
    EXPECT_TRUE(loose.existsAsFile());
    EXPECT_TRUE(processor.getStatusText().contains("its files were left in place")) << processor.getStatusText();
}

// ---------------------------------------------------------------------------------------------------------------
// Coarse timestamps: two real processes whose writes fall in one clock tick

namespace
{
// Forty rounds give each of the ten programs four writes.
constexpr int coarseRounds = 40;

// Renames `identifier` and saves a cutoff for ten presets of `path`, round after round, each a write of
// its own, with every file stamp cut to whole seconds.
void renameAndSaveRounds(InstrumentLibrary& library, const juce::String& identifier, const juce::String& who,
                         const juce::String& path)
{
    // Each round renames the entry and saves a preset as two separate writes, so the two
    // processes' writes interleave often.
    for (int round = 0; round < coarseRounds; ++round)
    {
        juce::String error;
        EXPECT_TRUE(library.renameLibrary(identifier, who + " " + juce::String(1000 + round), error)) << error;
        juce::ValueTree entry("SoundPreset");
        entry.setProperty("path", path, nullptr);
        entry.setProperty("bank", 0, nullptr);
        // Program round % 10, so program p is written last in round 30 + p.
        entry.setProperty("program", round % 10, nullptr);
        entry.setProperty("filterCutoffHz", 1000 + round, nullptr); // same length every round: same file size
        library.putSoundPreset(entry);
        EXPECT_TRUE(library.saveSoundPresets(error)) << error;
    }
}
} // namespace

// Run only as the child of TwoProcessesOnCoarseTimestampsLoseNothing.
TEST(SharedLibraryChild, RenamesAndSavesOnCoarseTimestamps)
{
    // The identifier of the entry the parent added for this child.
    const auto* identifier = std::getenv("SONDREL_CHILD_COARSE_LIBRARY");
    if (identifier == nullptr)
        GTEST_SKIP() << "only run by the two-process test";
    // The child cuts its file times to whole seconds as well, so both processes write inside the
    // same clock ticks.
    setCoarseFileTimesForTesting(true);
    CantrelAudioProcessor processor;
    renameAndSaveRounds(processor.getLibrary(), identifier, "Child", "/child/bank.sf2");
    setCoarseFileTimesForTesting(false);
}

TEST_F(SharedLibraryTest, TwoProcessesOnCoarseTimestampsLoseNothing)
{
    const auto mineEntry = makeImport("Mine", {{0, 0, "Piano"}});
    const auto childEntry = makeImport("Theirs", {{0, 0, "Organ"}});
    setCoarseFileTimesForTesting(true);
    CantrelAudioProcessor processor;
    processor.addImportedLibrary(mineEntry);
    processor.addImportedLibrary(childEntry);

    juce::ChildProcess child;
    setenv("SONDREL_CHILD_HOME", getenv("HOME"), 1);
    setenv("SONDREL_CHILD_COARSE_LIBRARY", childEntry.identifier.toRawUTF8(), 1);
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    // The filter runs only the coarse-timestamp child test, not the other child test.
    const bool started = child.start(juce::StringArray{self, "--gtest_filter=SharedLibraryChild.RenamesAndSaves*"});
    unsetenv("SONDREL_CHILD_HOME");
    unsetenv("SONDREL_CHILD_COARSE_LIBRARY");
    // Checked after unsetenv, so the variables are cleared even when start fails.
    ASSERT_TRUE(started);
    // Runs while the child does the same on its own entry and path.
    renameAndSaveRounds(processor.getLibrary(), mineEntry.identifier, "Parent", "/parent/bank.sf2");
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE(child.waitForProcessToFinish(120000));
    // Turned off before the ASSERTs, so a failed check does not leave coarse times on for later
    // tests.
    setCoarseFileTimesForTesting(false);
    ASSERT_EQ(child.getExitCode(), 0u) << output;
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output;

    // Every last value of both processes is on disk: the last round of each of the ten presets, and
    // each process's last name.
    const auto disk = stateOnDisk();
    juce::StringArray names;
    for (const auto& entry : disk.libraries)
        names.add(entry.displayName);
    // The last round is 39, so each name must end in 1039.
    EXPECT_TRUE(names.contains("Parent " + juce::String(1000 + coarseRounds - 1))) << names.joinIntoString(", ");
    EXPECT_TRUE(names.contains("Child " + juce::String(1000 + coarseRounds - 1))) << names.joinIntoString(", ");
    juce::MemoryBlock bytes;
    soundPresetsFile().loadFileAsData(bytes);
    // The sound-settings file read with the library's own parser.
    const auto presets = juce::ValueTree::fromXml(*parseLibraryXml(bytes.getData(), bytes.getSize()));
    int found = 0;
    for (const auto& entry : presets)
    {
        const int program = entry.getProperty("program");
        // The last write of program p came in round 30 + p; for example program 3 should hold 1000
        // + 40 - 10 + 3 = 1033.
        const int expected = 1000 + coarseRounds - 10 + program;
        EXPECT_EQ((int)entry.getProperty("filterCutoffHz"), expected) << entry.getProperty("path").toString();
        ++found;
    }
    // Ten programs for each of the two paths.
    EXPECT_EQ(found, 20);
}

TEST(FileStamps, ARewriteInOneClockTickIsSeenThroughItsContents)
{
    // A random name in the temp folder, so runs do not meet.
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("sondrel-stamp-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    setCoarseFileTimesForTesting(true);
    ASSERT_TRUE(replaceFileAtomically(file, "value=1000"));
    // The stamp taken right after the write, with times cut to whole seconds.
    const auto first = stampOf(file);
    ASSERT_TRUE(first.exists);
    // Times cut to the second: a stamp this young cannot rule out a second write in the same tick.
    EXPECT_TRUE(first.isRacy());
    // Written again in place, same size, times put back: only the status-change time or the contents tell.
    ASSERT_TRUE(file.replaceWithText("value=2000"));
    ::timespec times[2] = {{first.modifiedNs / 1000000000LL, 0}, {first.modifiedNs / 1000000000LL, 0}};
    // Sets both the access and modification times back to the first stamp's whole second, with
    // zero nanoseconds.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    const auto second = stampOf(file);
    // Either the stamp shows the rewrite, or the first stamp was already racy and so forces a
    // reread.
    EXPECT_TRUE(second != first || first.isRacy());
    setCoarseFileTimesForTesting(false);

    // An old stamp is trusted.
    auto old = stampOf(file);
    // Taken more than the racy window after the modification, with the status-change time equal to
    // it.
    old.takenNs = old.modifiedNs + FileStamp::racyWindowNs + 1;
    old.changedNs = old.modifiedNs;
    EXPECT_FALSE(old.isRacy());
    file.deleteFile();
}

// ---------------------------------------------------------------------------------------------------------------
// Locking

TEST_F(SharedLibraryTest, ALockFileThisUserCannotWriteStillLocks)
{
    CantrelAudioProcessor processor;
    processor.addImportedLibrary(makeImport("Keys", {{0, 0, "Piano"}}));
    // The lock file already exists because the import above wrote through it.
    const auto lockFile = userDataFolder().getChildFile(LibraryFileLock::fileName);
    ASSERT_TRUE(lockFile.existsAsFile());
    // Read-only for everyone, including its owner.
    ASSERT_EQ(::chmod(lockFile.getFullPathName().toRawUTF8(), 0444), 0); // as another user's file would be
    {
        const NoPermissionOverride obeyPermissions;
        const LibraryFileLock lock(userDataFolder());
        // failure() gives the reason when the lock is not held.
        EXPECT_TRUE(lock.held()) << lock.failure();
        // Another process (another open file) cannot take it meanwhile.
        const int other = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
    {
        const NoPermissionOverride obeyPermissions;
        // A real write under a read-only lock file must succeed.
        processor.toggleFavoriteInstrument(0, 0, 0);
    }
    EXPECT_FALSE(processor.getStatusText().contains("could not")) << processor.getStatusText();
    EXPECT_EQ(stateOnDisk().favorites.size(), 1u);
    ::chmod(lockFile.getFullPathName().toRawUTF8(), 0644);
}

TEST_F(SharedLibraryTest, WithoutAnyLockTheChangeWaitsInMemoryAndTheStatusSaysSo)
{
    CantrelAudioProcessor processor;
    processor.addImportedLibrary(makeImport("Keys", {{0, 0, "Piano"}}));
    const auto before = bytesOf(libraryFile());
    // With the lock file gone and the folder read-only below, no lock can be made.
    userDataFolder().getChildFile(LibraryFileLock::fileName).deleteFile();
    {
        const ReadOnlyFolder readOnly(userDataFolder()); // no lock file can be made
        processor.toggleFavoriteInstrument(0, 0, 0);
    }
    const auto status = processor.getStatusText();
    EXPECT_TRUE(status.contains("could not be locked against other Sondrel programs")) << status;
    EXPECT_TRUE(status.contains("kept in this session")) << status;
    // The catalogue is unchanged: without a lock nothing is written.
    EXPECT_EQ(bytesOf(libraryFile()), before); // nothing written unguarded
    // The change is still in effect in memory.
    EXPECT_TRUE(processor.isFavoriteInstrument(0, 0, 0));

    // Once a lock can be had, the change goes out.
    juce::String error;
    // The folder is writable again, so a lock can be had and the pending favourite is written.
    EXPECT_TRUE(processor.getLibrary().writePendingChanges());
    EXPECT_EQ(stateOnDisk().favorites.size(), 1u);
}

// ---------------------------------------------------------------------------------------------------------------
// Nothing reported saved is lost

TEST_F(SharedLibraryTest, ARestoreInAnInstanceThatHasNotReadTheFilesAgainKeepsTheNewerValues)
{
    const auto bank = makeImport("Strings", {{0, 0, "Violin"}});
    // This instance reads the files here, before the other library below writes newer values.
    CantrelAudioProcessor processor; // reads the files now, before the other process's changes

    // A project saved when the library held "Strings" with a cutoff of 1000.
    juce::MemoryBlock block;
    // The project is built from this instance's state, with its ImportedLibraries and SoundPresets
    // replaced by the bank and one preset with a cutoff of 1000.
    processor.getStateInformation(block);
    auto xml = parseStateBlob(block.getData(), (int)block.getSize());
    ASSERT_NE(xml, nullptr);
    auto state = juce::ValueTree::fromXml(*xml);
    for (const auto* type : {"ImportedLibraries", "SoundPresets"})
        state.removeChild(state.getChildWithName(type), nullptr);
    state.appendChild(buildImportedLibrariesTree({bank}), nullptr);
    juce::ValueTree saved("SoundPresets");
    juce::ValueTree setting("SoundPreset");
    setting.setProperty("path", bank.storedFilePath, nullptr);
    setting.setProperty("bank", 0, nullptr);
    setting.setProperty("program", 0, nullptr);
    setting.setProperty("filterCutoffHz", 1000.0, nullptr);
    saved.appendChild(setting, nullptr);
    state.appendChild(saved, nullptr);
    juce::MemoryBlock project;
    juce::AudioProcessor::copyXmlToBinary(*state.createXml(), project);

    // Meanwhile another process renamed the library and saved 2000.
    {
        // A second library object in this process, standing in as another writer that reads,
        // changes and saves the files.
        InstrumentLibrary other;
        other.loadFromDisk();
        juce::String error;
        auto renamed = bank;
        renamed.displayName = "Strings (warm)";
        // Adding the same identifier under a new display name makes this a rename.
        other.addLibrary(renamed, error);
        auto newer = setting.createCopy();
        newer.setProperty("filterCutoffHz", 2000.0, nullptr);
        other.putSoundPreset(newer);
        ASSERT_TRUE(other.saveSoundPresets(error)) << error;
        // Waits for the other library's background work to finish before it is destroyed.
        ASSERT_TRUE(waitUntil([&] { return !other.isHydrating(); }));
    }

    // The restore carries older values than the disk holds and must not write them over the newer
    // ones.
    processor.setStateInformation(project.getData(), (int)project.getSize());
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    EXPECT_TRUE(soundPresetsFile().loadFileAsString().contains("2000")) << soundPresetsFile().loadFileAsString();
    // The leading quote matches only an attribute value starting with 1000.
    EXPECT_FALSE(soundPresetsFile().loadFileAsString().contains("\"1000")) << soundPresetsFile().loadFileAsString();
    const auto disk = stateOnDisk();
    ASSERT_EQ(disk.libraries.size(), 1u);
    // The other library's rename survives the restore too.
    EXPECT_EQ(disk.libraries[0].displayName, "Strings (warm)");
}

TEST_F(SharedLibraryTest, AFailedWriteIsRetriedOnATimerAndAtExit)
{
    const auto bank = makeImport("Pad", {{0, 0, "Warm"}});
    struct Case
    {
        const char* what;
        bool closeAtOnce;
    };
    for (const auto& c : {Case{"space back, then closed at once", true}, Case{"space back, left open", false}})
    {
        SCOPED_TRACE(c.what);
        soundPresetsFile().deleteFile();
        // In the close-at-once case a 60 s interval keeps the timer from firing before the
        // instance closes, so only the write at exit can save the value. In the other case 50 ms
        // lets the timer retry first.
        InstrumentLibrary::setRetryIntervalForTesting(c.closeAtOnce ? 60000 : 50);
        {
            CantrelAudioProcessor processor;
            processor.addImportedLibrary(bank);
            ASSERT_TRUE(processor.loadImportedLibrary(processor.getLibrary().indexOfKey(bank.identifier)));
            ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
            setValue(processor, ParameterIds::filterCutoffHz, 2222.0f);
            {
                // The save of 2222 runs under the 64-byte limit and must fail.
                const FullDisk full(64);
                processor.saveCurrentSoundPreset();
            }
            EXPECT_TRUE(processor.getStatusText().contains("could not be written")) << processor.getStatusText();
            EXPECT_FALSE(soundPresetsFile().loadFileAsString().contains("2222"));
            if (!c.closeAtOnce)
            {
                // The timer's retry writes the value with no new call from the test.
                EXPECT_TRUE(waitUntil([] { return soundPresetsFile().loadFileAsString().contains("2222"); }));
                EXPECT_TRUE(pumpMessagesUntil([&] { return processor.getStatusText().contains("saved now"); }))
                    << processor.getStatusText();
            }
            // Background work is finished before the instance is destroyed at the end of this
            // scope.
            ASSERT_TRUE(waitUntil([&] { return !processor.getLibrary().isHydrating(); }));
        }
        // Closed: the library wrote what was pending on its way out.
        EXPECT_TRUE(soundPresetsFile().loadFileAsString().contains("2222"));
    }
    // Puts back the interval the other tests expect.
    InstrumentLibrary::setRetryIntervalForTesting(5000);
}

// ---------------------------------------------------------------------------------------------------------------
// Deleting only what the library made

namespace
{
// A project as a host stores it, with `edit` applied to its state.
juce::MemoryBlock projectWith(CantrelAudioProcessor& processor, const std::function<void(juce::ValueTree&)>& edit)
{
    // Takes the instance's current state, applies the edit, and repacks it in the binary form a
    // host stores.
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    auto xml = parseStateBlob(block.getData(), (int)block.getSize());
    auto state = juce::ValueTree::fromXml(*xml);
    edit(state);
    juce::MemoryBlock project;
    juce::AudioProcessor::copyXmlToBinary(*state.createXml(), project);
    return project;
}
} // namespace

TEST_F(SharedLibraryTest, AProjectNamingAForeignFolderAsStorageCannotMakeRemovalDeleteThere)
{
    const auto foreign = scratch.getChildFile("Music");
    const auto precious = writeBank(foreign.getChildFile("Precious.sf2"), {{0, 0, "Mine"}});
    // Even a folder of the import form, made by someone else.
    const auto lookalike = writeBank(foreign.getChildFile("00112233445566778899aabbccddeeff_Set/Set.sf2"), {{0, 0, "Set"}});
    CantrelAudioProcessor processor;
    const auto project = projectWith(processor,
                                     [&](juce::ValueTree& state)
                                     {
                                         // The project names the foreign folder as storage and
                                         // lists two entries whose files lie inside it.
                                         state.setProperty("customStoragePath", foreign.getFullPathName(), nullptr);
                                         state.removeChild(state.getChildWithName("ImportedLibraries"), nullptr);
                                         state.appendChild(buildImportedLibrariesTree(
                                                               {importedEntry("11111111111111111111111111111111", precious),
                                                                importedEntry("22222222222222222222222222222222", lookalike)}),
                                                           nullptr);
                                     });
    processor.setStateInformation(project.getData(), (int)project.getSize());
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));

    // The project's folder is a request the window shows; imports and removals keep to the library's own.
    EXPECT_EQ(processor.getLibraryStorageDirectory(), CantrelAudioProcessor::getDefaultLibraryStorageDirectory());
    // The requested folder is still shown in the window's display text.
    EXPECT_TRUE(processor.getLibraryStoragePathDisplayText().contains(foreign.getFullPathName()));
    EXPECT_FALSE(processor.getManagedLibraryStorageDirectories().contains(foreign));
    // The path is kept in the project state even though it is not used for storage.
    EXPECT_EQ(processor.getCustomStoragePath(), foreign.getFullPathName()); // kept for the project

    // Every removal leaves the files, since neither entry is in a folder the library manages.
    while (processor.getImportedLibraryCount() > 0)
    {
        processor.removeImportedLibrary(0);
        EXPECT_TRUE(processor.getStatusText().contains("its files were left in place")) << processor.getStatusText();
    }
    EXPECT_TRUE(precious.existsAsFile());
    EXPECT_TRUE(lookalike.existsAsFile());

    // Chosen in the window, the folder is the library's: imports go there.
    ASSERT_TRUE(processor.chooseLibraryStorageFolder(foreign));
    // Chosen through the window, the same folder becomes the storage folder.
    EXPECT_EQ(processor.getLibraryStorageDirectory(), foreign);
}

TEST_F(SharedLibraryTest, RemovingADuplicateEntryKeepsTheFolderTheOtherEntryUses)
{
    const auto storage = CantrelAudioProcessor::getDefaultLibraryStorageDirectory();
    // A bank placed in an import-form folder inside the default storage, as if the library had
    // imported it.
    const auto bank = writeBank(storage.getChildFile("00112233445566778899aabbccddeeff_Piano/Piano.sf2"), {{0, 0, "P"}});
    CantrelAudioProcessor processor;
    processor.addImportedLibrary(importedEntry("0123456789abcdef0123456789abcdef", bank));
    processor.toggleFavoriteInstrument(0, 0, 0);

    // An old project names the same file without an identifier: it is that entry, not a second one.
    auto old = importedEntry({}, bank);
    // The project's entry names the same file with no identifier.
    const auto project = projectWith(processor,
                                     [&](juce::ValueTree& state)
                                     {
                                         state.removeChild(state.getChildWithName("ImportedLibraries"), nullptr);
                                         state.appendChild(buildImportedLibrariesTree({old}), nullptr);
                                     });
    processor.setStateInformation(project.getData(), (int)project.getSize());
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    // The identifierless entry is matched by its file, so the count stays at 1.
    ASSERT_EQ(processor.getImportedLibraryCount(), 1);

    // A second entry for the same file (a hand-edited library file): removing it leaves the folder.
    processor.addImportedLibrary(importedEntry("fedcba9876543210fedcba9876543210", bank));
    // Two entries with different identifiers now point at one file.
    ASSERT_EQ(processor.getImportedLibraryCount(), 2);
    // The duplicate's removal keeps the file and folder, which entry 0 still uses, and keeps entry
    // 0's favourite.
    processor.removeImportedLibrary(1);
    EXPECT_TRUE(bank.existsAsFile());
    EXPECT_TRUE(processor.getStatusText().contains("its files were left in place")) << processor.getStatusText();
    EXPECT_TRUE(processor.isFavoriteInstrument(0, 0, 0));
    // The last entry using it goes with its folder.
    processor.removeImportedLibrary(0);
    // The last entry using the file is removed, and its import folder goes with it.
    EXPECT_FALSE(bank.getParentDirectory().exists());
}

// ---------------------------------------------------------------------------------------------------------------
// Tidying after crashes

TEST_F(SharedLibraryTest, StartUpRemovesWhatACrashLeftInTheLibrarysOwnFoldersOnly)
{
    const auto storage = CantrelAudioProcessor::getDefaultLibraryStorageDirectory();
    // An import-form folder that a catalogue entry will name.
    const auto used = writeBank(storage.getChildFile("00000000000000000000000000000001_Used/Used.sf2"), {{0, 0, "U"}});
    {
        // The entry is added and the instance waits until its background work is done, so the
        // catalogue on disk names the folder.
        CantrelAudioProcessor first;
        first.addImportedLibrary(importedEntry("0123456789abcdef0123456789abcdef", used));
        ASSERT_TRUE(waitUntil([&] { return !first.getLibrary().isHydrating(); }));
    }
    // Orphan has the import form and no catalogue entry; Young has the same but will not be
    // backdated; My Banks lacks the import form; Out lies outside storage.
    const auto orphan = writeBank(storage.getChildFile("00000000000000000000000000000002_Orphan/O.sf2"), {{0, 0, "O"}});
    const auto young = writeBank(storage.getChildFile("00000000000000000000000000000003_Young/Y.sf2"), {{0, 0, "Y"}});
    const auto usersOwn = writeBank(storage.getChildFile("My Banks/Mine.sf2"), {{0, 0, "M"}});
    const auto outside = writeBank(scratch.getChildFile("00000000000000000000000000000004_Out/X.sf2"), {{0, 0, "X"}});
    // Two temporary files named like the library's own, one to be backdated and one left fresh,
    // plus an old .tmp file named otherwise.
    const auto staleTemporary = userDataFolder().getChildFile(".library_state.xml.1a2b3c4d5e6f7a8b.tmp");
    const auto freshTemporary = userDataFolder().getChildFile(".sound_presets.xml.99aa.tmp");
    const auto notOurs = userDataFolder().getChildFile("notes.tmp");
    for (const auto& file : {staleTemporary, freshTemporary, notOurs})
        ASSERT_TRUE(file.replaceWithText("partial"));
    const auto twoDaysAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days(2);
    // Backdated two days: used, orphan, the user's folder, the outside folder, the stale temporary
    // and notOurs.
    for (const auto& file : {used.getParentDirectory(), orphan.getParentDirectory(), usersOwn.getParentDirectory(),
                             outside.getParentDirectory(), staleTemporary, notOurs})
        ASSERT_TRUE(file.setLastModificationTime(twoDaysAgo));

    // Constructing the processor runs the start-up tidy-up.
    CantrelAudioProcessor processor;
    // Only the old, unlisted import-form folder inside storage and the old temporary with the
    // library's name pattern are removed.
    EXPECT_FALSE(orphan.getParentDirectory().exists());
    EXPECT_FALSE(staleTemporary.exists());
    for (const auto& kept : {used, young, usersOwn, outside, freshTemporary, notOurs})
        EXPECT_TRUE(kept.existsAsFile()) << kept.getFullPathName();
}
