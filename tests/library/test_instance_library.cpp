// An instance's library side on its own: no processor, only the callbacks it is given.
#include "LibraryTestSupport.h"
#include "library/InstanceLibrary.h"

using namespace librarytest;

namespace
{
// Stands in for the processor: records what the part tells it and plays a file it names.
struct FakeInstance
{
    juce::StringArray statuses;
    int changes = 0;
    int unloads = 0;
    std::vector<int> loads;
    juce::String loaded;

    InstanceLibrary::Hooks hooks()
    {
        InstanceLibrary::Hooks h;
        h.showStatus = [this](const juce::String& text) { statuses.add(text); };
        h.currentStatus = [this]
        { return statuses.isEmpty() ? juce::String() : statuses[statuses.size() - 1]; };
        h.instanceChanged = [this] { ++changes; };
        h.loadedFile = [this] { return loaded; };
        h.loadEntry = [this](int index)
        {
            loads.push_back(index);
            return true;
        };
        h.unloadInstrument = [this]
        {
            ++unloads;
            loaded.clear();
        };
        h.nameOfPreset = [](int bank, int program)
        { return "[" + juce::String(bank) + ":" + juce::String(program) + "] P"; };
        return h;
    }
};
} // namespace

TEST_F(LibraryTest, InstanceLibraryWorksWithoutAProcessor)
{
    FakeInstance instance;
    InstanceLibrary part(instance.hooks(), false);
    EXPECT_EQ(part.readAtStartup(), -1) << "no default library yet";

    const auto storage = InstrumentLibrary::getDefaultStorageFolder();
    const auto pianoFolder = storage.getChildFile("00112233445566778899aabbccddeeff_Piano");
    const auto piano = writeBank(pianoFolder.getChildFile("Piano.sf2"), {{0, 0, "P"}});
    const auto organ = writeBank(scratch.getChildFile("Organ.sf2"), {{0, 16, "O"}});
    EXPECT_EQ(part.addEntry(importedEntry("piano", piano)), 0);
    EXPECT_EQ(part.addEntry(importedEntry("organ", organ)), 1);
    EXPECT_EQ(part.selectedIndex(), 1) << "an added entry is selected";
    EXPECT_GT(instance.changes, 0);

    // Actions report on the instance's status line.
    part.renameEntry(0, "  Grand  ");
    EXPECT_EQ(instance.statuses.joinIntoString("|"), "Renamed imported library to Grand.");
    part.toggleFavourite(1, 0, 16);
    EXPECT_TRUE(part.isFavourite(1, 0, 16));
    EXPECT_EQ(instance.statuses[1], "Added Organ - [0:16] P to favourites.");
    part.makeDefault(1);
    EXPECT_EQ(instance.statuses[2], "New instances will load Organ.");

    // A second instance starts on the default library and asks its instance to load it.
    FakeInstance other;
    InstanceLibrary second(other.hooks(), false);
    EXPECT_EQ(second.readAtStartup(), 1);
    EXPECT_EQ(second.selectedIndex(), 1);

    // Removing the file the instance plays unloads it first and deletes the import folder.
    instance.loaded = piano.getFullPathName();
    part.selectEntry(0);
    part.removeEntry(0);
    EXPECT_EQ(instance.unloads, 1);
    EXPECT_FALSE(pianoFolder.exists());
    EXPECT_EQ(part.selectedIndex(), 0) << "the selection moves to the entry taking its place";
    EXPECT_EQ(part.entries()[0].identifier, "organ");
    EXPECT_TRUE(organ.existsAsFile()) << "a file outside the storage folders is never deleted";

    // A state's selection of a file: taken when only a default library was selected.
    second.adoptRestoredSelection(organ.getFullPathName());
    EXPECT_EQ(second.selectedKey(), libraryEntryKey(second.entries()[0]));
}

TEST_F(LibraryTest, InstanceLibraryStorageFolderFromAProjectIsOnlyARequest)
{
    FakeInstance instance;
    InstanceLibrary part(instance.hooks(), true);
    const auto asked = scratch.getChildFile("project-imports");
    part.requestStorageFolder(asked.getFullPathName());
    EXPECT_TRUE(part.storageRequestPending());
    EXPECT_EQ(part.storageFolder(), InstrumentLibrary::getDefaultStorageFolder());
    EXPECT_FALSE(part.managedStorageFolders().contains(asked));

    ASSERT_TRUE(part.chooseStorageFolder(asked));
    EXPECT_FALSE(part.storageRequestPending());
    EXPECT_EQ(part.storageFolder(), asked);
    EXPECT_TRUE(part.managedStorageFolders().contains(asked));
    EXPECT_EQ(instance.statuses.joinIntoString("|"), "Saved-bank storage folder updated for future imports.");
}
