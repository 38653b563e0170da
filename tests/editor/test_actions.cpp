// The window's buttons through their handlers: what the processor holds and says afterwards.

#include "editor/PluginEditor.h"
#include "editor/PluginEditorShared.h"
#include "library/LibraryTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
using namespace librarytest;

// Drains queued message-thread work so that callbacks posted by a click or an update have run
// before anything is checked.
void pump()
{
    pumpPendingMessages();
}

void press(juce::Button& button)
{
    // triggerClick delivers the click through the message queue, so the pump right after it is
    // what runs the button's handler.
    button.triggerClick();
    pump();
}

bool emptyUserDataFolder()
{
    // Only the direct children are listed, but deleteRecursively removes whole subfolders.
    // debug.log is left in place.
    for (const auto& child : userDataFolder().findChildFiles(juce::File::findFilesAndDirectories, false))
        if (child.getFileName() != "debug.log")
            child.deleteRecursively();
    // Returns true only so the call can initialise a member field ahead of the processor.
    return true;
}

struct ActionsTest : LibraryTest
{
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Bank 0 holds programs 0 and 5; later tests switch between them with selectPreset(0, 5)
        // and selectPreset(0, 0).
        keysFile =
            writeBank(scratch.getChildFile("Keys.sf2"), {{0, 0, "Grand Piano"}, {0, 5, "Electric Piano"}});
        starterFile = writeStarterBank(scratch.getChildFile("Starter Sounds.sf2"));
        // Marked as included content, so the rename and remove tests see the built-in rules on
        // index 1.
        auto starter = importedEntry("starter-id", starterFile);
        starter.isIncludedContent = true;
        // Catalogue order matters: the keys bank is index 0 and the starter bank is index 1.
        setCatalogue(processor, {importedEntry("keys-id", keysFile), starter});
        processor.selectImportedLibrary(0);
        // The preset is loaded and the background restore awaited before the editor exists, so the
        // window opens on a loaded patch.
        EXPECT_TRUE(processor.loadImportedPreset(0, 0, 0));
        EXPECT_TRUE(processor.waitForBackgroundRestore(30000));
        editor.reset(processor.createEditorIfNeeded());
        window = dynamic_cast<CantrelAudioProcessorEditor*>(editor.get());
        // Questions are answered as `confirmAnswer` says, and their titles kept.
        const auto answer = [this](const juce::String& title, const juce::String&, std::function<void(bool)> done)
        {
            // Each title is recorded so a test can check which question was asked; done is called
            // at once, before the handler goes on.
            asked.add(title);
            done(confirmAnswer);
        };
        // The same answer serves all three confirmations, so a test controls removal, reset and
        // deletion with confirmAnswer alone.
        window->getLibraryPage().onConfirmRemoval = answer;
        window->getPatchCard().onConfirmReset = answer;
        window->getDialogs().onConfirmDeletion = answer;
        refresh();
    }
    void TearDown() override
    {
        editor.reset();
        LibraryTest::TearDown();
    }
    void refresh()
    {
        // Three rounds, so that updates queued while an earlier round is dispatched are delivered
        // too.
        for (int i = 0; i < 3; ++i)
        {
            processor.handleUpdateNowIfNeeded();
            processor.dispatchPendingMessages();
        }
        pump();
    }

    // Emptied before the processor reads it, so that nothing a previous test saved comes back.
    const bool dataFolderEmptied = emptyUserDataFolder();
    // Members are built in the order they are declared, so dataFolderEmptied runs before this
    // processor reads the user data folder.
    CantrelAudioProcessor processor;
    juce::File keysFile, starterFile;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // Points into editor; tests that destroy the editor set it to nullptr.
    CantrelAudioProcessorEditor* window = nullptr;
    juce::StringArray asked;
    // True answers yes to every question; tests set it to false to act as Cancel.
    bool confirmAnswer = true;
};

TEST_F(ActionsTest, RenameReportsIncludedAndEmptyNames)
{
    auto& w = *window;
    // Set without notification, then applied by the button; the stored name is trimmed of its
    // surrounding spaces.
    w.getLibraryPage().renameField.setText("  Stage Keys ", false);
    press(w.getLibraryPage().renameButton);
    refresh();
    EXPECT_EQ(processor.getImportedLibraries()[0].displayName, "Stage Keys");
    EXPECT_EQ(processor.getStatusText(), "Renamed imported library to Stage Keys.");
    EXPECT_EQ(w.getLibraryPage().renameField.getText(), "Stage Keys");

    w.getLibraryPage().renameField.setText("   ", false);
    // Called directly rather than through the button, so the refusal of a blank name reaches the
    // status text.
    w.getLibraryPage().renameSelectedLibrary();
    EXPECT_EQ(processor.getStatusText(), "Library name cannot be empty.");
    EXPECT_EQ(processor.getImportedLibraries()[0].displayName, "Stage Keys");

    processor.selectImportedLibrary(1);
    refresh();
    // Index 1 is the included starter bank, so the rename button is disabled for it.
    EXPECT_FALSE(w.getLibraryPage().renameButton.isEnabled()); // included sounds keep their names
    w.getLibraryPage().renameField.setText("Mine", false);
    // The handler still runs when called directly and reports the refusal instead of renaming.
    w.getLibraryPage().renameSelectedLibrary();
    EXPECT_EQ(processor.getStatusText(), "Included sounds keep their built-in names.");
    EXPECT_EQ(processor.getImportedLibraries()[1].displayName, "Starter Sounds");
}

TEST_F(ActionsTest, DefaultLibrarySetAndCleared)
{
    auto& w = *window;
    // The file holds the identifier of the default library, which a processor built afterwards
    // reads.
    const auto file = userDataFolder().getChildFile("default_library.txt");
    EXPECT_EQ(w.getLibraryPage().setDefaultButton.getButtonText(), "Set as Default");
    press(w.getLibraryPage().setDefaultButton);
    refresh();
    EXPECT_EQ(file.loadFileAsString(), "keys-id");
    EXPECT_EQ(processor.getStatusText(), "New instances will load Keys.");
    EXPECT_EQ(w.getLibraryPage().setDefaultButton.getButtonText(), "Clear Default");
    {
        // A fresh processor selects the default library when it is constructed. Waiting for the
        // restore inside this scope lets its background load finish before it is destroyed.
        CantrelAudioProcessor next;
        EXPECT_EQ(next.getSelectedLibraryIndex(), 0);
        EXPECT_TRUE(next.waitForBackgroundRestore(30000));
    }

    press(w.getLibraryPage().setDefaultButton);
    refresh();
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(processor.getStatusText(), "New instances start with no library loaded.");
    EXPECT_EQ(w.getLibraryPage().setDefaultButton.getButtonText(), "Set as Default");
    // After the default is cleared, a new processor selects nothing (-1) and loads no file.
    CantrelAudioProcessor next;
    EXPECT_EQ(next.getSelectedLibraryIndex(), -1);
    EXPECT_TRUE(next.waitForBackgroundRestore(30000));
    EXPECT_EQ(next.getEngine().getLoadedFile(), "");
}

TEST_F(ActionsTest, DefaultOfAnEntryWithoutIdentifierIsCleared)
{
    const auto file = userDataFolder().getChildFile("default_library.txt");
    // The file already names an identifier, but the only entry now has none. Pressing the button
    // then removes the file rather than writing an empty identifier.
    file.replaceWithText("keys-id");
    setCatalogue(processor, {importedEntry({}, keysFile)});
    processor.selectImportedLibrary(0);
    refresh();
    press(window->getLibraryPage().setDefaultButton);
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(processor.getStatusText(), "New instances start with no library loaded.");
}

TEST_F(ActionsTest, StorageFolderChosenResetAndRefused)
{
    auto& w = *window;
    // A nested folder that does not exist yet; applying it creates the whole path.
    const auto chosen = scratch.getChildFile("Banks/New");
    w.getSettingsPage().applyChosenStorageFolder(chosen);
    refresh();
    EXPECT_TRUE(chosen.isDirectory());
    EXPECT_EQ(processor.getCustomStoragePath(), chosen.getFullPathName());
    EXPECT_EQ(processor.getStatusText(), "Saved-bank storage folder updated for future imports.");
    EXPECT_EQ(w.getSettingsPage().storagePathField.getText(), processor.getLibraryStoragePathDisplayText());

    // A folder that cannot be made leaves the choice as it was.
    const auto blocker = scratch.getChildFile("plain-file");
    // A plain file where a folder is needed makes creating the child folder fail.
    blocker.replaceWithText("x");
    w.getSettingsPage().applyChosenStorageFolder(blocker.getChildFile("inside"));
    EXPECT_EQ(processor.getStatusText(), "Could not create the selected storage folder.");
    EXPECT_EQ(processor.getCustomStoragePath(), chosen.getFullPathName());

    // The default button clears the custom path rather than storing the default folder's path.
    press(w.getSettingsPage().useDefaultButton);
    refresh();
    EXPECT_TRUE(processor.getCustomStoragePath().isEmpty());
    EXPECT_EQ(processor.getStatusText(), "Saved-bank storage folder reset to the default location.");
    EXPECT_EQ(w.getSettingsPage().storagePathField.getText(), processor.getLibraryStoragePathDisplayText());
}

TEST_F(ActionsTest, UnloadAndRestoreStarterSounds)
{
    auto& w = *window;
    // The unload runs through the background restore, so that is awaited before the engine is
    // checked.
    press(w.getHeader().unloadButton);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    refresh();
    EXPECT_EQ(processor.getEngine().getLoadedFile(), "");
    EXPECT_EQ(
        w.getHeader().statusLabel.getText(),
        "No patch loaded. Drag and drop an SF2 or SFZ file here, or click Import SF2/SFZ to get started.");
    EXPECT_FALSE(w.getHeader().unloadButton.isEnabled());

    // Nothing hidden: the button is off; its action still reports.
    EXPECT_FALSE(w.getSettingsPage().restoreStarterButton.isEnabled());
    // The button is disabled because nothing is hidden, yet calling its handler directly still
    // reports a restore.
    w.getSettingsPage().restoreStarterSoundsClicked();
    refresh();
    EXPECT_EQ(processor.getStatusText(), "Restored the starter sounds.");
}

TEST_F(ActionsTest, ResetPutsTheSoundControlsBackToTheirDefaults)
{
    auto& w = *window;
    auto& state = processor.getParameterState();
    auto* cutoff = state.getParameter(ParameterIds::filterCutoffHz);
    auto* type = state.getParameter(ParameterIds::filterType);
    // Plain values are converted to the normalised 0..1 range before setValueNotifyingHost; the
    // type is set to index 0.
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(800.0f));
    type->setValueNotifyingHost(type->convertTo0to1(0.0f));
    // Asked first: "Cancel" changes nothing.
    confirmAnswer = false;
    // With the answer set to no, the question is asked once and the cutoff stays at 800.
    press(w.getPatchCard().resetButton);
    EXPECT_EQ(asked, juce::StringArray({"Reset to defaults?"}));
    EXPECT_NEAR(cutoff->convertFrom0to1(cutoff->getValue()), 800.0f, 0.5f);
    confirmAnswer = true;
    press(w.getPatchCard().resetButton);
    // With the answer set to yes, both parameters return to their defaults and the filter type box
    // shows Off.
    EXPECT_FLOAT_EQ(cutoff->getValue(), cutoff->getDefaultValue());
    EXPECT_FLOAT_EQ(type->getValue(), type->getDefaultValue());
    EXPECT_EQ(w.getSoundPage().filterTypeBox.getText(), "Off");
    // And the reset is one step that Undo takes back.
    press(w.getSoundPage().undoButton);
    // A single undo brings back both values, so the reset was recorded as one step; the edits are
    // then unsaved again.
    EXPECT_NEAR(cutoff->convertFrom0to1(cutoff->getValue()), 800.0f, 0.5f);
    EXPECT_FLOAT_EQ(type->convertFrom0to1(type->getValue()), 0.0f);
    EXPECT_TRUE(processor.hasUnsavedSoundChanges());
    // Called directly because the window's timer does not run here.
    w.getPatchCard().checkForUnsavedSoundChanges(); // the window's timer looks a few times a second
    EXPECT_TRUE(w.getPatchCard().hasUnsavedSoundChanges());
}

// Linear scan for the first custom preset with this exact name; an invalid tree comes back when
// none matches.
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
    // An empty id means a new preset; the name is stored trimmed.
    w.getDialogs().customPresetNameChosen({}, "  My Piano ");
    const auto saved = findCustom(processor, "My Piano");
    ASSERT_TRUE(saved.isValid());
    refresh();
    EXPECT_EQ(w.getPatchCard().currentPatchLabel.getText(), "My Piano");
    bool listed = false;
    // The new preset is listed both in the library page's search results and on the play page,
    // matched by its custom preset id.
    for (const auto& row : w.getLibraryPage().getSearchResults())
        listed = listed || row.customPresetId == saved.getProperty("id").toString();
    EXPECT_TRUE(listed);
    bool onPlayPage = false;
    for (const auto& row : w.getPlayPage().getMainPresetResults())
        onPlayPage = onPlayPage || row.customPresetId == saved.getProperty("id").toString();
    EXPECT_TRUE(onPlayPage);

    const auto id = saved.getProperty("id").toString();
    // With an existing id the preset is renamed in place, so the old name no longer matches any
    // preset.
    w.getDialogs().customPresetNameChosen(id, "Soft Piano");
    EXPECT_TRUE(findCustom(processor, "Soft Piano").isValid());
    EXPECT_FALSE(findCustom(processor, "My Piano").isValid());

    // Reset while the custom preset plays: the controls only; the stored preset keeps its values.
    auto* cutoff = processor.getParameterState().getParameter(ParameterIds::filterCutoffHz);
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(900.0f));
    // While a custom preset plays, a reset changes only the controls; the status asks for a save,
    // and the stored preset remains.
    w.getPatchCard().resetSoundToDefaults();
    EXPECT_FLOAT_EQ(cutoff->getValue(), cutoff->getDefaultValue());
    EXPECT_EQ(processor.getStatusText(), "Reset sound controls. Save to update the custom preset.");
    EXPECT_TRUE(findCustom(processor, "Soft Piano").isValid());
}

TEST_F(ActionsTest, MenusAndChoosersNeedTheirTarget)
{
    auto& w = *window;
    // A plain preset has no custom preset id: no menu opens.
    w.getDialogs().showCustomPresetMenu({});
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ(w.getDialogs().getOpenFileChooser(), nullptr);
    // No library selected: the library buttons do nothing.
    processor.selectImportedLibrary(-1);
    refresh();
    const auto before = processor.getImportedLibraries();
    w.getLibraryPage().renameField.setText("X", false);
    w.getLibraryPage().renameSelectedLibrary();
    w.getLibraryPage().toggleDefaultLibrary();
    // The catalogue is unchanged and no default file was written.
    EXPECT_FALSE(catalogueDiffers(before, processor.getImportedLibraries()));
    EXPECT_FALSE(userDataFolder().getChildFile("default_library.txt").exists());
}

void setValue(CantrelAudioProcessor& processor, const char* id, float value)
{
    // Converts the plain value to the normalised range the host-notifying setter expects.
    auto* parameter = processor.getParameterState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

TEST_F(ActionsTest, SaveStoresTheSettingsOfThisPreset)
{
    setValue(processor, ParameterIds::filterType, 0.0f);
    setValue(processor, ParameterIds::filterCutoffHz, 800.0f);
    // The preset being saved is a bank preset, not a custom one, so its entry is keyed by path and
    // program and carries no id attribute.
    press(window->getPatchCard().saveButton);
    EXPECT_EQ(processor.getStatusText(), "Saved sound settings for this preset.");
    auto xml = juce::parseXML(userDataFolder().getChildFile("sound_presets.xml"));
    ASSERT_NE(xml, nullptr);
    auto* entry = xml->getChildByName("SoundPreset");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->hasAttribute("id"));
    EXPECT_EQ(entry->getStringAttribute("path"), keysFile.getFullPathName());
    EXPECT_EQ(entry->getIntAttribute("program"), 0);
    EXPECT_NEAR(entry->getDoubleAttribute("filterCutoffHz"), 800.0, 0.5);

    // Reset forgets it, in memory and on disk, and the controls go back to their defaults.
    press(window->getPatchCard().resetButton);
    // The reset rewrites sound_presets.xml with no entries, rather than deleting the file.
    EXPECT_EQ(processor.getStatusText(), "Reset this preset to soundfont defaults.");
    xml = juce::parseXML(userDataFolder().getChildFile("sound_presets.xml"));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 0);
    auto* cutoff = processor.getParameterState().getParameter(ParameterIds::filterCutoffHz);
    EXPECT_FLOAT_EQ(cutoff->getValue(), cutoff->getDefaultValue());
}

// What the name dialog would show, with the completion the window hands it.
struct ShownDialog
{
    // The content of the most recent showing; each new showing overwrites it.
    EditorDialogs::NameDialogContent content;
    // The window's completion, kept so that a test can answer later as the user would.
    EditorDialogs::NameDialogCompletion done;
    // Counts the showings, so a test can tell whether the dialog was asked for again.
    int times = 0;
};

void catchDialogs(CantrelAudioProcessorEditor& w, ShownDialog& shown)
{
    // Captures shown by reference, so shown must outlive every call of this callback.
    w.getDialogs().onCustomPresetNameDialog = [&shown](const EditorDialogs::NameDialogContent& content,
                                          EditorDialogs::NameDialogCompletion done)
    {
        shown.content = content;
        shown.done = std::move(done);
        ++shown.times;
    };
}

TEST_F(ActionsTest, SaveAsAsksForANameUntilOneIsGiven)
{
    auto& w = *window;
    ShownDialog shown;
    catchDialogs(w, shown);
    press(w.getPatchCard().saveAsButton);
    ASSERT_EQ(shown.times, 1);
    EXPECT_EQ(shown.content.title, "Save preset as");
    EXPECT_EQ(shown.content.confirmText, "Save");
    EXPECT_EQ(shown.content.initialName, w.getCurrentPresetDisplayName());

    // Cancel (Escape): nothing stored.
    shown.done(0, "Ignored");
    // An answer of 0 acts as Cancel and stores nothing, whatever text is passed.
    EXPECT_EQ(processor.getCustomSoundPresets().getNumChildren(), 0);

    // Only spaces: asked again, for a new preset still.
    shown.done(1, "   ");
    // A whitespace-only name opens the dialog again, still as Save preset as, and stores nothing.
    ASSERT_EQ(shown.times, 2);
    EXPECT_EQ(shown.content.title, "Save preset as");
    EXPECT_EQ(processor.getCustomSoundPresets().getNumChildren(), 0);

    shown.done(1, "  Bright Keys ");
    EXPECT_TRUE(findCustom(processor, "Bright Keys").isValid());
    EXPECT_EQ(processor.getStatusText(), "Added Bright Keys to the library.");
    EXPECT_EQ(processor.getCustomSoundPresets().getNumChildren(), 1);
    // A valid name stores the preset and opens no further dialog, so the count stays at 2.
    EXPECT_EQ(shown.times, 2);
}

TEST_F(ActionsTest, DialogAndMenuCompletionsAfterTheWindowClosedDoNothing)
{
    ShownDialog shown;
    catchDialogs(*window, shown);
    // The preset is created through the handler, and its generated id is read back from the
    // processor.
    window->getDialogs().customPresetNameChosen({}, "Warm");
    const auto id = findCustom(processor, "Warm").getProperty("id").toString();
    ASSERT_TRUE(id.isNotEmpty());

    EditorDialogs::MenuCompletion menuDone;
    // The completion is kept instead of a menu being shown, so it can be called after the window
    // is gone.
    window->getDialogs().onCustomPresetMenu = [&](const juce::PopupMenu&, EditorDialogs::MenuCompletion done)
    { menuDone = std::move(done); };
    window->getDialogs().showCustomPresetMenu(id);
    ASSERT_TRUE(menuDone != nullptr);
    window->getDialogs().showCustomPresetNameDialog(id);
    ASSERT_EQ(shown.times, 1);

    // The completions outlive the window. Called now, they must neither rename (dialog answer or
    // menu item 1) nor delete (menu item 2).
    editor.reset();
    window = nullptr;
    shown.done(1, "Renamed");
    menuDone(2);
    menuDone(1);
    EXPECT_TRUE(findCustom(processor, "Warm").isValid());
    EXPECT_FALSE(findCustom(processor, "Renamed").isValid());
    EXPECT_EQ(shown.times, 1);
}

TEST_F(ActionsTest, CustomPresetMenuRenamesFavouritesAndDeletes)
{
    auto& w = *window;
    w.getDialogs().customPresetNameChosen({}, "Warm");
    const auto id = findCustom(processor, "Warm").getProperty("id").toString();
    refresh();

    juce::StringArray items;
    std::vector<int> itemIds;
    EditorDialogs::MenuCompletion menuDone;
    w.getDialogs().onCustomPresetMenu = [&](const juce::PopupMenu& menu, EditorDialogs::MenuCompletion done)
    {
        items.clear();
        itemIds.clear();
        // Walks the menu's items so their texts and IDs can be compared with what the completion
        // acts on.
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            items.add(it.getItem().text);
            itemIds.push_back(it.getItem().itemID);
        }
        menuDone = std::move(done);
    };
    ShownDialog shown;
    catchDialogs(w, shown);

    w.getDialogs().showCustomPresetMenu(id);
    EXPECT_EQ(items, juce::StringArray({"Rename...", "Delete preset"}));
    // Item 1 renames and item 2 deletes; 0 is the dismissed result and leaves the dialog unshown.
    EXPECT_EQ(itemIds, (std::vector<int>{1, 2}));
    menuDone(0); // dismissed
    EXPECT_EQ(shown.times, 0);

    menuDone(1);
    ASSERT_EQ(shown.times, 1);
    EXPECT_EQ(shown.content.title, "Rename preset");
    EXPECT_EQ(shown.content.confirmText, "Rename");
    EXPECT_EQ(shown.content.initialName, "Warm");
    shown.done(1, "Warmer");
    EXPECT_EQ(processor.getStatusText(), "Renamed custom preset.");
    EXPECT_TRUE(findCustom(processor, "Warmer").isValid());
    EXPECT_FALSE(findCustom(processor, "Warm").isValid());

    // Marked as favourite from its row in the browser.
    refresh();
    // Finds the row that shows this custom preset, since the browser lists bank presets too.
    int row = -1;
    for (size_t i = 0; i < w.getLibraryPage().getSearchResults().size(); ++i)
        if (w.getLibraryPage().getSearchResults()[i].customPresetId == id)
            row = (int)i;
    ASSERT_GE(row, 0);
    w.getLibraryPage().searchResultList.selectRow(row);
    pump();
    press(w.getLibraryPage().addToFavouritesButton);
    // The favourite flag is stored as a property on the custom preset's tree.
    EXPECT_TRUE((bool)findCustom(processor, "Warmer").getProperty("favorite"));

    // Deleting asks first.
    confirmAnswer = false;
    // Every showing hands over a fresh completion, so the menu is opened again before each delete
    // attempt.
    w.getDialogs().showCustomPresetMenu(id);
    menuDone(2);
    // The question's title names the preset, and a no answer leaves the preset in place.
    EXPECT_EQ(asked, juce::StringArray({"Delete Warmer?"}));
    EXPECT_EQ(processor.getCustomSoundPresets().getNumChildren(), 1);
    confirmAnswer = true;
    w.getDialogs().showCustomPresetMenu(id);
    menuDone(2);
    EXPECT_EQ(processor.getStatusText(), "Deleted custom preset.");
    EXPECT_EQ(processor.getCustomSoundPresets().getNumChildren(), 0);
    refresh();
    for (const auto& result : w.getLibraryPage().getSearchResults())
        EXPECT_NE(result.customPresetId, id);
    for (const auto& result : w.getPlayPage().getMainPresetResults())
        EXPECT_NE(result.customPresetId, id);
}

TEST_F(ActionsTest, RemoveAnImportedAndAnIncludedLibrary)
{
    auto& w = *window;
    // Each removal is confirmed first.
    juce::StringArray asked;
    // Replaces the fixture's answer with one that always confirms and records titles in this local
    // list.
    w.getLibraryPage().onConfirmRemoval = [&](const juce::String& title, const juce::String&, std::function<void(bool)> done)
    {
        asked.add(title);
        done(true);
    };
    press(w.getLibraryPage().removeButton);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    refresh();
    // Outside the library's storage folders: not ours to delete, and the status says so.
    EXPECT_EQ(processor.getStatusText(), "Removed Keys from the library; its files were left in place at " +
                                             keysFile.getParentDirectory().getFullPathName() + ".");
    ASSERT_EQ(processor.getImportedLibraries().size(), 1u);
    EXPECT_EQ(processor.getImportedLibraries()[0].identifier, "starter-id");
    EXPECT_EQ(processor.getEngine().getLoadedFile(), ""); // it was the one playing
    EXPECT_TRUE(keysFile.existsAsFile());                 // outside the library's storage: not ours to delete

    // An included instrument is hidden, and comes back from Settings.
    writeStarterBank(userIncludedFolder().getChildFile("Starter Sounds.sf2"));
    // The catalogue is emptied, and the sync then adds the starter bank found in the included
    // folder.
    setCatalogue(processor, {});
    processor.syncIncludedLibrariesFromDisk();
    ASSERT_EQ(processor.getImportedLibraries().size(), 1u);
    ASSERT_TRUE(processor.getImportedLibraries()[0].isIncludedContent);
    processor.selectImportedLibrary(0);
    refresh();
    press(w.getLibraryPage().removeButton);
    refresh();
    EXPECT_EQ(processor.getStatusText(), "Removed Starter Sounds. Restore it from Settings.");
    EXPECT_EQ(asked, juce::StringArray({"Remove Keys?", "Remove Starter Sounds?"}));
    EXPECT_TRUE(processor.getImportedLibraries().empty());
    const auto hidden = userDataFolder().getChildFile("hidden_included_libraries.txt");
    // Hidden included banks are stored by file name, one per line, each ended by CRLF.
    EXPECT_EQ(hidden.loadFileAsString(), "Starter Sounds.sf2\r\n");
    EXPECT_TRUE(w.getSettingsPage().restoreStarterButton.isEnabled());

    press(w.getSettingsPage().restoreStarterButton);
    refresh();
    EXPECT_EQ(processor.getStatusText(), "Restored the starter sounds.");
    // Restoring removes the hidden list file and disables the restore button again.
    EXPECT_FALSE(hidden.exists());
    EXPECT_EQ(processor.getImportedLibraries().size(), 1u);
    EXPECT_FALSE(w.getSettingsPage().restoreStarterButton.isEnabled());
}

// The choosers as the window opens them, with the completions it hands them.
struct ShownChooser
{
    // Points at the window's chooser, so it can be compared with getOpenFileChooser.
    juce::FileChooser* chooser = nullptr;
    int flags = 0;
    // The window's completion, called later with the files a user would pick.
    EditorDialogs::ChooserCompletion done;
};

TEST_F(ActionsTest, ChoosersOneAtATimeAndOnlyWhileTheWindowIsOpen)
{
    auto& w = *window;
    std::vector<ShownChooser> shown;
    // Records each launch instead of opening a chooser, so every completion can be answered in any
    // order, or late.
    w.getDialogs().onFileChooserLaunch = [&](juce::FileChooser& chooser, int flags,
                                EditorDialogs::ChooserCompletion done) {
        shown.push_back({&chooser, flags, std::move(done)});
    };

    press(w.getHeader().importButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(w.getDialogs().getOpenFileChooser(), shown[0].chooser);
    using Browser = juce::FileBrowserComponent;
    // The import chooser opens files and allows picking several at once.
    EXPECT_EQ(shown[0].flags, Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems);

    // Two chosen files go into the import pipeline; the last one is loaded.
    const auto padsFile = writeBank(scratch.getChildFile("Pads.sf2"), {{0, 88, "Warm Pad"}});
    const auto organFile = writeBank(scratch.getChildFile("Organ.sf2"), {{0, 16, "Drawbar"}});
    // Two files in one answer form one batch. The wait ends when the import is idle and the
    // catalogue holds the keys, starter, pads and organ banks.
    shown[0].done({padsFile, organFile});
    ASSERT_TRUE(waitUntil(
        [&]
        {
            pump();
            return !w.isImportingSoundFonts() && processor.getImportedLibraries().size() == 4u;
        },
        30000));
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    refresh();
    const auto libraries = processor.getImportedLibraries();
    juce::StringArray names;
    for (const auto& library : libraries)
        names.add(library.displayName);
    EXPECT_TRUE(names.contains("Pads") && names.contains("Organ"));
    EXPECT_TRUE(processor.getEngine().getLoadedFile().contains("Organ"));

    // Cancelled while a batch is still copying: the batch goes on.
    EndlessFifo pipe(scratch.getChildFile("Slow.sf2"), 1 << 16);
    ASSERT_TRUE(pipe.created);
    // Import reports are swallowed so that no dialog opens.
    w.getDialogs().onSoundFontImportReport = [](const juce::String&, const juce::String&) {};
    w.importDraggedFiles({pipe.file.getFullPathName()});
    pump();
    ASSERT_TRUE(w.isImportingSoundFonts());
    press(w.getHeader().importButton);
    // An empty answer cancels the chooser but not the batch still running.
    shown.back().done({});
    pump();
    EXPECT_TRUE(w.isImportingSoundFonts());
    pipe.stop();
    EXPECT_TRUE(waitUntil(
        [&]
        {
            pump();
            return !w.isImportingSoundFonts();
        },
        30000));
    EXPECT_EQ(processor.getImportedLibraries().size(), 4u); // a bank of zeros is refused

    // The folder chooser replaces the import chooser; a late answer from the replaced one is dropped.
    press(w.getHeader().importButton);
    // The import chooser's completion is kept before the folder chooser replaces it; this is the
    // fourth launch in the test.
    auto replacedDone = shown.back().done;
    press(w.getSettingsPage().chooseFolderButton);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(w.getDialogs().getOpenFileChooser(), shown.back().chooser);
    EXPECT_EQ(shown.back().flags, Browser::openMode | Browser::canSelectDirectories);
    // The replaced chooser's late answer starts no import and leaves the catalogue at four.
    replacedDone({writeBank(scratch.getChildFile("Late.sf2"), {{0, 1, "Late"}})});
    pump();
    EXPECT_FALSE(w.isImportingSoundFonts());
    EXPECT_EQ(processor.getImportedLibraries().size(), 4u);

    const auto folder = scratch.getChildFile("Chosen Banks");
    // The folder chooser's answer creates the folder and stores it as the custom storage path.
    shown.back().done({folder});
    EXPECT_EQ(processor.getCustomStoragePath(), folder.getFullPathName());
    EXPECT_TRUE(folder.isDirectory());

    // The window closed: the open chooser's answer changes nothing.
    press(w.getSettingsPage().chooseFolderButton);
    // Kept before the window is destroyed; answering afterwards neither stores the path nor
    // creates the folder.
    auto lastDone = shown.back().done;
    editor.reset();
    window = nullptr;
    lastDone({scratch.getChildFile("Other")});
    EXPECT_EQ(processor.getCustomStoragePath(), folder.getFullPathName());
    EXPECT_FALSE(scratch.getChildFile("Other").exists());
}
} // namespace

namespace
{
// Types into a slider's own text box as a person does: the text is taken when the box is left.
void typeInto(juce::Slider& slider, const juce::String& text)
{
    // Sets the first Label child of the slider synchronously, so the slider takes the text as it
    // does when a person leaves its box.
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*>(child))
        {
            box->setText(text, juce::sendNotificationSync);
            return;
        }
    // Fails the test when the slider shows no text box.
    ADD_FAILURE() << "no text box on " << slider.getName();
}

float valueOf(CantrelAudioProcessor& processor, const char* id)
{
    // The raw parameter value is the plain value, not the normalised one.
    return processor.getParameterState().getRawParameterValue(id)->load();
}

// commandModifier stands for Ctrl on platforms other than macOS.
const juce::KeyPress ctrlZ('z', juce::ModifierKeys::commandModifier, 0);
const juce::KeyPress ctrlShiftZ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
} // namespace

// Each edit of the Sound page (a menu choice, a drag on the filter graph, a typed value) is one step that
// Ctrl+Z takes back and Ctrl+Shift+Z brings again, as do the Undo and Redo buttons.
TEST_F(ActionsTest, CtrlZUndoesTheSoundPageEditsOneByOne)
{
    auto& w = *window;
    press(w.getHeader().soundTabButton);
    auto& page = w.getSoundPage();
    ASSERT_TRUE(page.isShowing() || page.isVisible());
    // The page opens with an empty history.
    EXPECT_FALSE(page.undoButton.isEnabled());

    const float resonanceBefore = valueOf(processor, ParameterIds::filterResonance);
    // Index 0 is Low Pass; the synchronous notification records it as the first edit.
    page.filterTypeBox.setSelectedItemIndex(0, juce::sendNotificationSync); // Low Pass
    auto& filter = *page.filterControl;
    const auto plot = filter.plotArea();
    // Builds a mouse event at p, with the filter control as both the event component and its
    // originator, for calling the handlers directly.
    const auto at = [&](juce::Point<float> p)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(), 0.0f, 0.0f,
                                0.0f, 0.0f, 0.0f, &filter, &filter, now, p, now, 1, false);
    };
    // Dragging from the centre to a quarter of the plot's width moves the cutoff below 1000 Hz.
    filter.mouseDown(at(plot.getCentre()));
    filter.mouseDrag(at({plot.getX() + plot.getWidth() * 0.25f, plot.getCentreY()}));
    filter.mouseUp(at({plot.getX() + plot.getWidth() * 0.25f, plot.getCentreY()}));
    const float draggedCutoff = valueOf(processor, ParameterIds::filterCutoffHz);
    EXPECT_LT(draggedCutoff, 1000.0f);
    // Slider 10 is Release; its display unit is ms, so "500" becomes 0.5 seconds.
    typeInto(page.soundSliders[10], "500"); // Release shows "0 ms": 500 ms, not 500 s
    EXPECT_NEAR(valueOf(processor, ParameterIds::ampReleaseSeconds), 0.5f, 1e-4f);
    pump();
    EXPECT_TRUE(page.undoButton.isEnabled());
    EXPECT_FALSE(page.redoButton.isEnabled());

    // Undo takes back edits newest first: the release, then the drag, then the filter type.
    EXPECT_TRUE(page.keyPressed(ctrlZ));
    EXPECT_NEAR(valueOf(processor, ParameterIds::ampReleaseSeconds), 0.0f, 1e-6f);
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), draggedCutoff, 0.01f);
    EXPECT_TRUE(page.keyPressed(ctrlZ));
    // The drag is undone back to 20000 Hz and the resonance is unchanged, so the drag altered the
    // cutoff alone.
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), 20000.0f, 0.5f);
    EXPECT_EQ(valueOf(processor, ParameterIds::filterResonance), resonanceBefore);
    EXPECT_EQ(page.filterTypeBox.getSelectedItemIndex(), 0);
    press(page.undoButton);
    // Index 4 is Off; with every edit undone, the preset no longer has unsaved changes.
    EXPECT_EQ(page.filterTypeBox.getSelectedItemIndex(), 4); // Off, as the preset started
    EXPECT_FALSE(processor.hasUnsavedSoundChanges());

    // Redo replays in the original order: the filter type first, then the drag.
    EXPECT_TRUE(page.keyPressed(ctrlShiftZ));
    EXPECT_EQ(page.filterTypeBox.getSelectedItemIndex(), 0);
    press(page.redoButton);
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), draggedCutoff, 0.01f);
    EXPECT_TRUE(processor.hasUnsavedSoundChanges());

    // Keys meant for a text field stay there; other keys pass on.
    EXPECT_FALSE(page.keyPressed(juce::KeyPress('z', juce::ModifierKeys(), 'z')));
    // Recalls and host changes are no edits: choosing another preset starts a fresh history.
    EXPECT_TRUE(processor.selectPreset(0, 5));
    refresh();
    pump();
    EXPECT_FALSE(page.undoButton.isEnabled());
    // With a fresh history, Ctrl+Z either goes unhandled or leaves no unsaved change behind.
    EXPECT_FALSE(page.keyPressed(ctrlZ) && processor.hasUnsavedSoundChanges());
}

// Unsaved edits stay with their preset for the session: another preset plays as it was stored, and choosing
// the first again brings its edits back, marked unsaved. Saving makes them the preset's own.
TEST_F(ActionsTest, AnEditSurvivesAPresetRoundTrip)
{
    auto& w = *window;
    press(w.getHeader().soundTabButton);
    auto& page = w.getSoundPage();
    page.filterTypeBox.setSelectedItemIndex(0, juce::sendNotificationSync);
    // Slider 0 is the cutoff; the typed unit is parsed along with the number.
    typeInto(page.soundSliders[0], "800 Hz");
    // The first effects slider is the reverb send; "60" is read as a percentage and stored as 0.6.
    typeInto(w.getSoundPage().effectsPanel->sliders[0], "60"); // reverb send 60%
    w.getPatchCard().checkForUnsavedSoundChanges();
    EXPECT_TRUE(w.getPatchCard().hasUnsavedSoundChanges());

    // The other preset plays with its stored values: cutoff 20000 Hz, reverb send 0.
    EXPECT_TRUE(processor.selectPreset(0, 5));
    refresh();
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), 20000.0f, 0.5f);
    EXPECT_NEAR(valueOf(processor, ParameterIds::reverbSend), 0.0f, 1e-6f);
    EXPECT_FALSE(w.getPatchCard().hasUnsavedSoundChanges());

    // Coming back brings the session's edits again, with the filter type too, shown as unsaved.
    EXPECT_TRUE(processor.selectPreset(0, 0));
    refresh();
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), 800.0f, 0.5f);
    EXPECT_NEAR(valueOf(processor, ParameterIds::reverbSend), 0.6f, 1e-4f);
    EXPECT_EQ(page.filterTypeBox.getSelectedItemIndex(), 0);
    EXPECT_TRUE(w.getPatchCard().hasUnsavedSoundChanges());
    EXPECT_TRUE(w.getPatchCard().currentPatchCaption.getText().contains("unsaved"));

    // Saved: stored with the preset (the new sends too), no longer unsaved, and recalled as stored.
    press(w.getPatchCard().saveButton);
    EXPECT_FALSE(w.getPatchCard().hasUnsavedSoundChanges());
    auto xml = juce::parseXML(userDataFolder().getChildFile("sound_presets.xml"));
    ASSERT_NE(xml, nullptr);
    ASSERT_NE(xml->getChildByName("SoundPreset"), nullptr);
    // Attributes are named by parameter id, so the new send is stored like the older controls.
    EXPECT_NEAR(xml->getChildByName("SoundPreset")->getDoubleAttribute(ParameterIds::reverbSend), 0.6, 1e-4);
    // Leaves for preset 5 and returns to preset 0, refreshing after each choice.
    const auto awayAndBack = [&]
    {
        EXPECT_TRUE(processor.selectPreset(0, 5));
        refresh();
        EXPECT_TRUE(processor.selectPreset(0, 0));
        refresh();
    };
    awayAndBack();
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), 800.0f, 0.5f);
    EXPECT_FALSE(w.getPatchCard().hasUnsavedSoundChanges());

    // Reset forgets the edits for good: leaving and coming back does not bring them again.
    typeInto(page.soundSliders[0], "2 kHz");
    press(w.getPatchCard().resetButton);
    awayAndBack();
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), 20000.0f, 0.5f);
    EXPECT_FALSE(w.getPatchCard().hasUnsavedSoundChanges());
}
