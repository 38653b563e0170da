// The window's buttons through their handlers: what the processor holds and says afterwards.

#include "editor/PluginEditor.h"
#include "editor/PluginEditorShared.h"
#include "library/LibraryTestSupport.h"

#include <gtest/gtest.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace librarytest;

void pump()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

void press(juce::Button& button)
{
    button.triggerClick();
    pump();
}

struct ActionsTest : LibraryTest
{
    void SetUp() override
    {
        LibraryTest::SetUp();
        keysFile =
            writeBank(scratch.getChildFile("Keys.sf2"), {{0, 0, "Grand Piano"}, {0, 5, "Electric Piano"}});
        starterFile = writeStarterBank(scratch.getChildFile("Starter Sounds.sf2"));
        auto starter = importedEntry("starter-id", starterFile);
        starter.isIncludedContent = true;
        setCatalogue(processor, {importedEntry("keys-id", keysFile), starter});
        processor.selectImportedLibrary(0);
        EXPECT_TRUE(processor.loadImportedPreset(0, 0, 0));
        EXPECT_TRUE(processor.waitForBackgroundRestore(30000));
        editor.reset(processor.createEditorIfNeeded());
        window = dynamic_cast<CantrelAudioProcessorEditor*>(editor.get());
        refresh();
    }
    void TearDown() override
    {
        editor.reset();
        LibraryTest::TearDown();
    }
    void refresh()
    {
        for (int i = 0; i < 3; ++i)
        {
            processor.handleUpdateNowIfNeeded();
            processor.dispatchPendingMessages();
        }
        pump();
    }

    CantrelAudioProcessor processor;
    juce::File keysFile, starterFile;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    CantrelAudioProcessorEditor* window = nullptr;
};

TEST_F(ActionsTest, RenameReportsIncludedAndEmptyNames)
{
    auto& w = *window;
    w.renameField.setText("  Stage Keys ", false);
    press(w.renameButton);
    refresh();
    EXPECT_EQ(processor.getImportedLibraries()[0].displayName, "Stage Keys");
    EXPECT_EQ(processor.getStatusText(), "Renamed imported library to Stage Keys.");
    EXPECT_EQ(w.renameField.getText(), "Stage Keys");

    w.renameField.setText("   ", false);
    w.renameSelectedLibrary();
    EXPECT_EQ(processor.getStatusText(), "Library name cannot be empty.");
    EXPECT_EQ(processor.getImportedLibraries()[0].displayName, "Stage Keys");

    processor.selectImportedLibrary(1);
    refresh();
    EXPECT_FALSE(w.renameButton.isEnabled()); // included sounds keep their names
    w.renameField.setText("Mine", false);
    w.renameSelectedLibrary();
    EXPECT_EQ(processor.getStatusText(), "Included sounds keep their built-in names.");
    EXPECT_EQ(processor.getImportedLibraries()[1].displayName, "Starter Sounds");
}

TEST_F(ActionsTest, DefaultLibrarySetAndCleared)
{
    auto& w = *window;
    const auto file = userDataFolder().getChildFile("default_library.txt");
    EXPECT_EQ(w.setDefaultButton.getButtonText(), "Set as Default");
    press(w.setDefaultButton);
    refresh();
    EXPECT_EQ(file.loadFileAsString(), "keys-id");
    EXPECT_EQ(processor.getStatusText(), "New instances will load Keys.");
    EXPECT_EQ(w.setDefaultButton.getButtonText(), "Clear Default");

    press(w.setDefaultButton);
    refresh();
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(processor.getStatusText(), "New instances start with no library loaded.");
    EXPECT_EQ(w.setDefaultButton.getButtonText(), "Set as Default");
}

TEST_F(ActionsTest, StorageFolderChosenResetAndRefused)
{
    auto& w = *window;
    const auto chosen = scratch.getChildFile("Banks/New");
    w.applyChosenStorageFolder(chosen);
    refresh();
    EXPECT_TRUE(chosen.isDirectory());
    EXPECT_EQ(processor.getCustomStoragePath(), chosen.getFullPathName());
    EXPECT_EQ(processor.getStatusText(), "Saved-bank storage folder updated for future imports.");
    EXPECT_EQ(w.storagePathField.getText(), processor.getLibraryStoragePathDisplayText());

    // A folder that cannot be made leaves the choice as it was.
    const auto blocker = scratch.getChildFile("plain-file");
    blocker.replaceWithText("x");
    w.applyChosenStorageFolder(blocker.getChildFile("inside"));
    EXPECT_EQ(processor.getStatusText(), "Could not create the selected storage folder.");
    EXPECT_EQ(processor.getCustomStoragePath(), chosen.getFullPathName());

    press(w.useDefaultButton);
    refresh();
    EXPECT_TRUE(processor.getCustomStoragePath().isEmpty());
    EXPECT_EQ(processor.getStatusText(), "Saved-bank storage folder reset to the default location.");
    EXPECT_EQ(w.storagePathField.getText(), processor.getLibraryStoragePathDisplayText());
}

TEST_F(ActionsTest, UnloadAndRestoreStarterSounds)
{
    auto& w = *window;
    press(w.unloadButton);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    refresh();
    EXPECT_EQ(processor.getEngine().getLoadedFile(), "");
    EXPECT_EQ(
        w.statusLabel.getText(),
        "No patch loaded. Drag and drop an SF2 or SFZ file here, or click Import SF2/SFZ to get started.");
    EXPECT_FALSE(w.unloadButton.isEnabled());

    // Nothing hidden: the button is off; its action still reports.
    EXPECT_FALSE(w.restoreStarterButton.isEnabled());
    w.restoreStarterSoundsClicked();
    refresh();
    EXPECT_EQ(processor.getStatusText(), "Restored the starter sounds.");
}

TEST_F(ActionsTest, ResetPutsTheSoundControlsBackToTheirDefaults)
{
    auto& w = *window;
    auto& state = processor.getParameterState();
    auto* cutoff = state.getParameter(ParameterIds::filterCutoffHz);
    auto* type = state.getParameter(ParameterIds::filterType);
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(800.0f));
    type->setValueNotifyingHost(type->convertTo0to1(0.0f));
    press(w.resetButton);
    EXPECT_FLOAT_EQ(cutoff->getValue(), cutoff->getDefaultValue());
    EXPECT_FLOAT_EQ(type->getValue(), type->getDefaultValue());
    EXPECT_EQ(w.filterTypeBox.getText(), "Off");
}

juce::ValueTree findCustom(const CantrelAudioProcessor& processor, const juce::String& name)
{
    for (const auto& child : processor.getCustomSoundPresets())
        if (child.getProperty("name").toString() == name)
            return child;
    return {};
}

// The dialog itself needs a screen to lay out on; what it does with the confirmed text is tested here.
TEST_F(ActionsTest, NamedPresetsSavedAndRenamed)
{
    auto& w = *window;
    w.customPresetNameChosen({}, "  My Piano ");
    const auto saved = findCustom(processor, "My Piano");
    ASSERT_TRUE(saved.isValid());
    refresh();
    EXPECT_EQ(w.currentPatchLabel.getText(), "My Piano");
    bool listed = false;
    for (const auto& row : w.getSearchResults())
        listed = listed || row.customPresetId == saved.getProperty("id").toString();
    EXPECT_TRUE(listed);
    bool onPlayPage = false;
    for (const auto& row : w.getMainPresetResults())
        onPlayPage = onPlayPage || row.customPresetId == saved.getProperty("id").toString();
    EXPECT_TRUE(onPlayPage);

    const auto id = saved.getProperty("id").toString();
    w.customPresetNameChosen(id, "Soft Piano");
    EXPECT_TRUE(findCustom(processor, "Soft Piano").isValid());
    EXPECT_FALSE(findCustom(processor, "My Piano").isValid());

    // Reset while the custom preset plays: the controls only; the stored preset keeps its values.
    auto* cutoff = processor.getParameterState().getParameter(ParameterIds::filterCutoffHz);
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(900.0f));
    w.resetSoundToDefaults();
    EXPECT_FLOAT_EQ(cutoff->getValue(), cutoff->getDefaultValue());
    EXPECT_EQ(processor.getStatusText(), "Reset sound controls. Save to update the custom preset.");
    EXPECT_TRUE(findCustom(processor, "Soft Piano").isValid());
}

TEST_F(ActionsTest, MenusAndChoosersNeedTheirTarget)
{
    auto& w = *window;
    // A plain preset has no custom preset id: no menu opens.
    w.showCustomPresetMenu({});
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ(w.getOpenFileChooser(), nullptr);
    // No library selected: the library buttons do nothing.
    processor.selectImportedLibrary(-1);
    refresh();
    const auto before = processor.getImportedLibraries();
    w.renameField.setText("X", false);
    w.renameSelectedLibrary();
    w.toggleDefaultLibrary();
    EXPECT_FALSE(catalogueDiffers(before, processor.getImportedLibraries()));
    EXPECT_FALSE(userDataFolder().getChildFile("default_library.txt").exists());
}
} // namespace
