// The whole window on a real processor: widget places per tab, what it shows in each state, the sound
// control texts, the lists and what clicking them does. Pictures of every tab in both themes go to
// build/tests/window-snapshots/ for a look after any change to the drawing.

#include "editor/EditorLookAndFeel.h"
#include "editor/PluginEditor.h"
#include "editor/PluginEditorShared.h"
#include "library/LibraryTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>


namespace
{
using namespace librarytest;

// A button click as the user makes it: the framework delivers it as a message.
void click(juce::Button& button)
{
    // Pumping straight after means each check that follows already sees the click's effect,
    // including any refresh the click set off.
    button.triggerClick();
    pumpPendingMessages();
}

// Text typed into a field: its change callback also arrives as a message.
void type(juce::TextEditor& field, const juce::String& text)
{
    field.setText(text, true);
    pumpPendingMessages();
}
using Bounds = juce::Rectangle<int>;

// Delivers the processor's asynchronous refresh and change message, as the message loop would.
void deliverRefresh(CantrelAudioProcessor& processor)
{
    // Three rounds, so an update or message raised while handling one round is still delivered
    // before the call returns.
    for (int i = 0; i < 3; ++i)
    {
        processor.handleUpdateNowIfNeeded();
        processor.dispatchPendingMessages();
    }
}

struct WindowTest : LibraryTest
{
    // The theme is a global that several tests set and leave behind, so each test here starts from
    // theme 0.
    void SetUp() override
    {
        LibraryTest::SetUp();
        PluginEditorShared::currentTheme = 0;
    }

    void open()
    {
        // The fixture owns the editor through `editor`; resetting that pointer, in TearDown or
        // before a second open, destroys the window while the processor is still alive.
        editor.reset(processor.createEditorIfNeeded());
        window = dynamic_cast<CantrelAudioProcessorEditor*>(editor.get());
        ASSERT_NE(window, nullptr);
    }

    // Two libraries: "Keys" with presets in banks 0 and 128, "Pads" with two presets; "Keys" loaded.
    void loadTwoLibraries(int bank = 0, int program = 0)
    {
        // Each spec is bank, program and name, so Keys holds bank 0 programs 0 and 5 and bank 128
        // program 0.
        keysFile = writeBank(scratch.getChildFile("Keys.sf2"),
                             {{0, 0, "Grand Piano"}, {0, 5, "Electric Piano"}, {128, 0, "Standard Kit"}});
        padsFile = writeBank(scratch.getChildFile("Pads.sf2"), {{0, 88, "Warm Pad"}, {0, 89, "Glass Pad"}});
        // The catalogue's preset lists for the two files; the third field counts the presets in
        // file order, 0, 1, 2.
        std::vector<SoundFontEngine::PresetInfo> keys{
            {0, 0, 0, "Grand Piano"}, {0, 5, 1, "Electric Piano"}, {128, 0, 2, "Standard Kit"}};
        std::vector<SoundFontEngine::PresetInfo> pads{{0, 88, 0, "Warm Pad"}, {0, 89, 1, "Glass Pad"}};
        // The catalogue is set directly with both files, so no import has to run before a test.
        setCatalogue(processor,
                     {importedEntry("keys-id", keysFile, keys), importedEntry("pads-id", padsFile, pads)});
        ASSERT_TRUE(processor.selectImportedLibrary(0));
        // Loading is asynchronous; the wait lets it finish and the refresh brings the processor's
        // new state into any window already open.
        ASSERT_TRUE(processor.loadImportedPreset(0, bank, program));
        ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
        deliverRefresh(processor);
    }

    CantrelAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    CantrelAudioProcessorEditor* window = nullptr;
    juce::File keysFile, padsFile;

    void TearDown() override
    {
        // The window goes first, before the library support clears what the processor uses, so it
        // never refreshes from a half-dismantled state.
        editor.reset();
        LibraryTest::TearDown();
    }
};

// Next to the test executable (inside the build folder), never in the source tree.
juce::File snapshotFolder()
{
    // Next to the test executable, as in the widget tests, but under its own folder name so the
    // two sets of pictures stay apart.
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile("window-snapshots");
}

void saveImage(const juce::Image& image, const juce::String& name)
{
    auto folder = snapshotFolder();
    folder.createDirectory();
    auto file = folder.getChildFile(name + ".png");
    // The file is deleted first because FileOutputStream appends to an existing file.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

void saveSnapshot(juce::Component& c, const juce::String& name, float scale = 1.0f)
{
    // The scale multiplies the picture's size; 2.0 is used for close-ups of single graphs.
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, scale);
    auto folder = snapshotFolder();
    folder.createDirectory();
    auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

TEST_F(WindowTest, HeaderAndTabsSitWhereTheLayoutPutsThem)
{
    open();
    auto& w = *window;
    // The window's unscaled size is 940 x 750; all bounds below are in that space.
    EXPECT_EQ(w.getBounds(), Bounds(0, 0, 940, 750));
    EXPECT_EQ(w.getHeader().wordmarkLabel.getComponentID(), "product-wordmark");
    EXPECT_EQ(w.getHeader().playTabButton.getName(), "Main");

    struct Place
    {
        juce::Component* c;
        Bounds b;
    };
    // Each entry pairs a component with the bounds the layout must give it; the lists are checked
    // as whole groups per tab.
    const std::vector<Place> header{
        {&w.getHeader().wordmarkLabel, {24, 36, 330, 50}},      {&w.getHeader().playTabButton, {384, 26, 106, 52}},
        {&w.getHeader().soundTabButton, {502, 26, 106, 52}},    {&w.getHeader().libraryTabButton, {620, 26, 162, 52}},
        {&w.getHeader().settingsTabButton, {794, 26, 120, 52}}, {&w.getHeader().importButton, {652, 91, 148, 28}},
        {&w.getHeader().unloadButton, {810, 91, 106, 28}},      {&w.getHeader().statusLabel, {24, 108, 612, 22}},
        {&w.getHeader().statusDetailLabel, {24, 130, 892, 14}}};
    const std::vector<Place> play{{&w.getPatchCard().currentPatchLabel, {42, 176, 214, 26}},
                                  {&w.getPatchCard().libraryFileBox, {306, 182, 370, 22}},
                                  {&w.getPatchCard().bankBox, {690, 182, 180, 22}},
                                  {&w.getPlayPage().bankPresetsCaption, {42, 244, 285, 22}},
                                  {&w.getPlayPage().bankModeButton, {42, 270, 110, 26}},
                                  {&w.getPlayPage().favouritesModeButton, {152, 270, 175, 26}},
                                  {&w.getPlayPage().addFavouriteButton, {42, 590, 285, 26}},
                                  {&w.getPlayPage().presetSearchField, {42, 304, 285, 28}},
                                  {&w.getPlayPage().presetList, {42, 340, 285, 244}},
                                  {&w.getPlayPage().playCaptions[0], {377, 248, 186, 32}},
                                  {&w.getPlayPage().playSliders[0], {567, 244, 319, 40}},
                                  {&w.getPlayPage().playCaptions[5], {377, 518, 186, 32}},
                                  {&w.getPlayPage().glideModeBox, {567, 518, 319, 32}},
                                  {&w.getPlayPage().playCaptions[6], {377, 572, 186, 32}},
                                  {&w.getPlayPage().playSliders[5], {567, 568, 319, 40}}};
    // The first three entries are the patch card's save buttons, which appear only on the Sound
    // tab.
    const std::vector<Place> sound{{&w.getPatchCard().saveButton, {24, 90, 62, 30}},
                                   {&w.getPatchCard().saveAsButton, {94, 90, 100, 30}},
                                   {&w.getPatchCard().resetButton, {202, 90, 152, 30}},
                                   {&w.getSoundPage().filterTypeBox, {257, 242, 170, 28}},
                                   {w.getSoundPage().filterControl.get(), {40, 300, 387, 166}},
                                   {&w.getSoundPage().soundSliders[0], {168, 474, 259, 46}},
                                   {&w.getSoundPage().soundCaptions[2], {40, 566, 128, 46}},
                                   {w.getSoundPage().volumeEnvelope.get(), {467, 266, 437, 76}},
                                   {w.getSoundPage().filterEnvelope.get(), {467, 469, 437, 76}},
                                   {&w.getSoundPage().soundCaptions[7], {467, 344, 109, 14}},
                                   {&w.getSoundPage().soundSliders[10], {797, 358, 103, 60}},
                                   {&w.getSoundPage().soundSliders[3], {470, 561, 103, 60}},
                                   {&w.getSoundPage().soundCaptions[6], {794, 547, 109, 14}}};
    const std::vector<Place> library{
        {&w.getLibraryPage().searchField, {40, 182, 860, 26}},        {&w.getLibraryPage().searchSummaryLabel, {40, 208, 860, 20}},
        {&w.getLibraryPage().libraryList, {42, 298, 311, 174}},       {&w.getLibraryPage().renameField, {42, 538, 207, 30}},
        {&w.getLibraryPage().renameButton, {257, 540, 96, 26}},       {&w.getLibraryPage().removeButton, {42, 580, 152, 30}},
        {&w.getLibraryPage().setDefaultButton, {202, 580, 151, 30}},  {&w.getLibraryPage().resultsCaption, {403, 270, 170, 34}},
        {&w.getLibraryPage().allFilterButton, {704, 272, 74, 30}},    {&w.getLibraryPage().favouritesFilterButton, {778, 272, 120, 30}},
        {&w.getLibraryPage().searchResultList, {403, 312, 495, 250}}, {&w.getLibraryPage().addToFavouritesButton, {403, 572, 495, 38}},
        {&w.getLibraryPage().loadLibraryButton, {42, 478, 311, 28}}};
    const std::vector<Place> settings{{&w.getSettingsPage().storageCaption, {58, 158, 824, 22}},
                                      {&w.getSettingsPage().storagePathField, {58, 190, 554, 34}},
                                      {&w.getSettingsPage().chooseFolderButton, {622, 190, 134, 34}},
                                      {&w.getSettingsPage().useDefaultButton, {764, 190, 118, 34}},
                                      {&w.getSettingsPage().themeBox, {58, 268, 200, 34}},
                                      {&w.getSettingsPage().versionLabel, {58, 346, 92, 34}},
                                      {&w.getSettingsPage().updateNoticeLabel, {158, 346, 402, 34}},
                                      {&w.getSettingsPage().checkUpdateButton, {570, 346, 128, 34}},
                                      {&w.getSettingsPage().latestVersionButton, {706, 346, 176, 34}},
                                      {&w.getSettingsPage().starterCaption, {58, 392, 604, 34}},
                                      {&w.getSettingsPage().restoreStarterButton, {662, 392, 220, 34}},
                                      {&w.getSettingsPage().importModeCaption, {58, 470, 86, 34}},
                                      {&w.getSettingsPage().importModeBox, {148, 470, 290, 34}},
                                      {&w.getSettingsPage().routingCaption, {470, 470, 136, 34}},
                                      {&w.getSettingsPage().routingBox, {610, 470, 272, 34}},
                                      {&w.getSettingsPage().routingNoteLabel, {58, 510, 824, 20}}};

    // Checks every entry's bounds and that its visibility matches; the messages name the tab and
    // the component so a failure points at it.
    auto check = [](const std::vector<Place>& places, bool visible, const char* tab)
    {
        for (const auto& p : places)
        {
            EXPECT_EQ(p.c->getBounds(), p.b) << tab << ": " << p.c->getName() << " " << p.c->getComponentID();
            EXPECT_EQ(p.c->isVisible(), visible) << tab << ": " << p.b.toString();
        }
    };
    // Only visibility is checked for hidden entries, since a hidden component's bounds can be
    // anything; null entries are skipped.
    auto checkHidden = [](const std::vector<Place>& places, const char* tab)
    {
        for (const auto& p : places)
        {
            if (p.c != nullptr)
            {
                EXPECT_FALSE(p.c->isVisible()) << tab << ": " << p.b.toString();
            }
        }
    };

    check(header, true, "play");
    check(play, true, "play");
    // On the Play tab the Sound and Library controls are all hidden.
    checkHidden(sound, "play");
    checkHidden(library, "play");

    // The Sound tab sets the main page to 1.
    click(w.getHeader().soundTabButton);
    EXPECT_EQ(w.getMainPage(), 1);
    check(sound, true, "sound");
    // The first three Play entries are patch card controls shared by both pages, so only the rest
    // must hide on the Sound tab.
    checkHidden({play.begin() + 3, play.end()}, "sound");
    EXPECT_TRUE(w.getPatchCard().bankBox.isVisible());

    click(w.getHeader().libraryTabButton);
    EXPECT_EQ(w.getActiveTab(), 1);
    // The library tab is a separate choice from the main page, so the main page stays at 1 while
    // the library shows.
    EXPECT_EQ(w.getMainPage(), 1); // the library tab keeps the page
    check(library, true, "library");
    checkHidden(sound, "library");

    click(w.getHeader().settingsTabButton);
    EXPECT_EQ(w.getActiveTab(), 2);
    // The notice shows only with an update.
    check({settings.begin(), settings.begin() + 6}, true, "settings");
    check({settings.begin() + 7, settings.end()}, true, "settings");
    EXPECT_EQ(w.getSettingsPage().updateNoticeLabel.getBounds(), Bounds(158, 346, 402, 34));
    checkHidden(library, "settings");
    check(header, true, "settings");

    // The keyboard strip lies along the bottom under every page.
    for (auto* tab : {&w.getHeader().playTabButton, &w.getHeader().soundTabButton, &w.getHeader().libraryTabButton,
                      &w.getHeader().settingsTabButton})
    {
        // Each tab is clicked in turn and the keyboard strip must keep the same place under each.
        click(*tab);
        EXPECT_TRUE(w.getKeyboardStrip().isVisible()) << tab->getButtonText();
        EXPECT_EQ(w.getKeyboardStrip().getBounds(), Bounds(24, 640, 892, 94));
    }
}

TEST_F(WindowTest, NothingLoaded)
{
    open();
    auto& w = *window;
    EXPECT_EQ(
        w.getHeader().statusLabel.getText(),
        "No patch loaded. Drag and drop an SF2 or SFZ file here, or click Import SF2/SFZ to get started.");
    EXPECT_EQ(w.getHeader().statusDetailLabel.getText(), "");
    EXPECT_EQ(w.getPatchCard().currentPatchLabel.getText(), "No patch loaded");
    // With nothing loaded, every button that acts on a patch or a chosen library is disabled.
    for (auto* b : {&w.getPatchCard().saveButton, &w.getPatchCard().saveAsButton, &w.getPatchCard().resetButton, &w.getHeader().unloadButton, &w.getLibraryPage().removeButton,
                    &w.getLibraryPage().renameButton, &w.getLibraryPage().setDefaultButton})
        EXPECT_FALSE(b->isEnabled()) << b->getButtonText();
    EXPECT_EQ(w.getLibraryPage().setDefaultButton.getButtonText(), "Set as Default");
    // The bank box is empty and disabled, and the file box shows "None".
    EXPECT_EQ(w.getPatchCard().bankBox.getNumItems(), 0);
    EXPECT_FALSE(w.getPatchCard().bankBox.isEnabled());
    EXPECT_EQ(w.getPatchCard().libraryFileBox.getText(), "None");
    EXPECT_EQ(w.getPlayPage().bankPresetsCaption.getText(), "Bank Presets");
    EXPECT_FALSE(w.getPlayPage().addFavouriteButton.isEnabled());

    // Another status text shows in the detail line.
    processor.setStatusText("Could not read that file.");
    deliverRefresh(processor);
    EXPECT_EQ(w.getHeader().statusDetailLabel.getText(), "Could not read that file.");
}

TEST_F(WindowTest, InstrumentLoadedWithDrumBank)
{
    // Bank 0 program 5 is Electric Piano; making library 0 the default turns the button into
    // "Clear Default".
    loadTwoLibraries(0, 5);
    processor.setDefaultLibrary(0);
    open();
    auto& w = *window;
    EXPECT_EQ(w.getHeader().statusLabel.getText(), "Loaded: Keys");
    EXPECT_TRUE(w.getPatchCard().currentPatchLabel.getText().startsWith("[0:5] Electric Piano"))
        << w.getPatchCard().currentPatchLabel.getText();
    ASSERT_EQ(w.getPatchCard().bankBox.getNumItems(), 2);
    EXPECT_EQ(w.getPatchCard().bankBox.getItemText(0), "Bank 0");
    // Bank 128 is labelled as the drum bank.
    EXPECT_EQ(w.getPatchCard().bankBox.getItemText(1), "Bank 128 (Drums)");
    EXPECT_EQ(w.getPatchCard().bankBox.getSelectedItemIndex(), 0);
    EXPECT_EQ(w.getPatchCard().libraryFileBox.getNumItems(), 3);
    // The file box's ids are the library index plus 2: Keys at index 0 has id 2; three items means
    // the two libraries and one more.
    EXPECT_EQ(w.getPatchCard().libraryFileBox.getSelectedId(), 2);
    EXPECT_EQ(w.getLibraryPage().setDefaultButton.getButtonText(), "Clear Default");
    EXPECT_EQ(w.getLibraryPage().renameField.getText(), "Keys");
    for (auto* b : {&w.getPatchCard().saveButton, &w.getPatchCard().saveAsButton, &w.getPatchCard().resetButton, &w.getHeader().unloadButton, &w.getLibraryPage().removeButton,
                    &w.getLibraryPage().renameButton, &w.getLibraryPage().setDefaultButton})
        EXPECT_TRUE(b->isEnabled()) << b->getButtonText();

    // The Play list: the two presets of bank 0, the playing one selected.
    ASSERT_EQ(w.getPlayPage().getMainPresetResults().size(), 2u);
    EXPECT_EQ(w.getPlayPage().getMainPresetResults()[1].subtitle, "Program 5");
    // Row 1 is program 5, the preset playing.
    EXPECT_EQ(w.getPlayPage().presetList.getSelectedRow(), 1);
    EXPECT_EQ(w.getPlayPage().bankPresetsCaption.getText(), "Bank Presets  (2)");
    EXPECT_TRUE(w.getPlayPage().addFavouriteButton.isEnabled());

    // Choosing the drum bank selects its first preset.
    w.getPatchCard().bankBox.setSelectedItemIndex(1, juce::sendNotificationSync);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    EXPECT_EQ(processor.getEngine().getCurrentBank(), 128);
    EXPECT_TRUE(w.getPatchCard().currentPatchLabel.getText().startsWith("[128:0] Standard Kit"))
        << w.getPatchCard().currentPatchLabel.getText();
    // Only one preset is in bank 128, so the Play list shrinks to one row.
    EXPECT_EQ(w.getPlayPage().getMainPresetResults().size(), 1u);

    // Unnamed libraries stay out of the box; the others keep their ids.
    auto libraries = processor.getImportedLibraries();
    // An entry for the Pads file with no display name is put at index 1, moving Pads to index 2.
    auto unnamed = importedEntry("unnamed-id", padsFile);
    unnamed.displayName = "";
    libraries.insert(libraries.begin() + 1, unnamed);
    setCatalogue(processor, libraries);
    ASSERT_EQ(processor.getImportedLibraries()[1].identifier, "unnamed-id");
    processor.selectImportedLibrary(0);
    deliverRefresh(processor);
    // Still three items: the unnamed entry is left out of the box.
    EXPECT_EQ(w.getPatchCard().libraryFileBox.getNumItems(), 3);
    EXPECT_EQ(w.getPatchCard().libraryFileBox.getSelectedId(), 2);
    // Pads, now at index 2, has id 4 by the index-plus-2 rule, and no item has id 3, the unnamed
    // entry's.
    EXPECT_GE(w.getPatchCard().libraryFileBox.indexOfItemId(4), 0); // "Pads", now third
    EXPECT_EQ(w.getPatchCard().libraryFileBox.indexOfItemId(3), -1);
}

TEST_F(WindowTest, WhileRestoring)
{
    keysFile = writeBank(scratch.getChildFile("Keys.sf2"), {{0, 0, "Grand Piano"}});
    setCatalogue(processor, {importedEntry("keys-id", keysFile)});
    processor.selectImportedLibrary(0);
    // The restore reads a file that blocks until released, so the processor stays restoring while
    // the window opens.
    BlockingFile blocking(scratch.getChildFile("Held.sf2"));
    // Releases the file when the test leaves by any path, failed assertions included, so the
    // background restore can finish.
    ReleaseAtExit release{blocking};
    // The arguments after the path are bank and program 0.
    processor.startBackgroundRestore(blocking.file.getFullPathName(), 0, 0);
    ASSERT_TRUE(waitUntil([&] { return processor.isRestoring(); }));
    open();
    auto& w = *window;
    EXPECT_EQ(w.getHeader().statusLabel.getText(), "Loading library in the background: Keys");
    EXPECT_EQ(w.getHeader().statusDetailLabel.getText(), "Loading selected soundbank...");
    EXPECT_EQ(w.getPatchCard().currentPatchLabel.getText(), "Loading...");
    EXPECT_EQ(w.getPatchCard().currentPatchLabel.getTooltip(), "Loading selected soundbank...");
    // The window follows the load to its end: the last refresh comes after the flag is cleared, so it
    // never stays on "Loading..." (the refresh is delivered all through the load, as a message loop would).
    blocking.release();
    // The refresh is delivered over and over while the load runs, so the last one is the one after
    // the restoring flag clears, as a message loop would deliver it.
    while (processor.isRestoring())
        deliverRefresh(processor);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    // After the load ends, neither the patch label nor the detail line may still show loading.
    EXPECT_NE(w.getPatchCard().currentPatchLabel.getText(), "Loading...");
    EXPECT_NE(w.getHeader().statusDetailLabel.getText(), "Loading selected soundbank...");
}

TEST_F(WindowTest, FilterTypeRenamesTheCutoffAndSwitchesTheFilterSliders)
{
    open();
    auto& w = *window;
    // The type is set through the parameter, as a host or automation would, and the window must
    // follow.
    auto* type = processor.getParameterState().getParameter(ParameterIds::filterType);
    struct Case
    {
        int index;
        const char* caption;
        bool enabled;
    };
    // Band-pass and notch (2 and 3) have a centre frequency, so the first caption reads
    // "Frequency"; low-pass and high-pass say "Cutoff"; "Off" (4) keeps "Cutoff" but disables the
    // filter's sliders.
    for (const auto& c : {Case{0, "Cutoff", true}, Case{2, "Frequency", true}, Case{3, "Frequency", true},
                          Case{1, "Cutoff", true}, Case{4, "Cutoff", false}})
    {
        type->setValueNotifyingHost(type->convertTo0to1((float)c.index));
        EXPECT_EQ(w.getSoundPage().filterTypeBox.getSelectedItemIndex(), c.index);
        EXPECT_EQ(w.getSoundPage().soundCaptions[0].getText(), c.caption) << c.index;
        // Sliders 0 to 6 are the filter's own controls, cutoff to the filter envelope's release.
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(w.getSoundPage().soundSliders[i].isEnabled(), c.enabled) << c.index << " slider " << i;
        // Sliders 7 to 10 are the volume envelope's, which work whatever the filter does.
        for (size_t i = 7; i < 11; ++i)
            EXPECT_TRUE(w.getSoundPage().soundSliders[i].isEnabled());
    }
}

TEST(WindowSoundTexts, ShownAndTypedValues)
{
    struct Shown
    {
        int index;
        double value;
        const char* text;
    };
    // Values are rounded before the unit is chosen: 999.4 shows as "999 Hz", 999.6 rounds to "1000
    // Hz" in Hz, and only 1000 or more switches to kHz with two decimals.
    for (const auto& c : {Shown{0, 999.4, "999 Hz"}, Shown{0, 999.6, "1000 Hz"}, Shown{0, 1000.0, "1.00 kHz"},
                          Shown{0, 12345.0, "12.35 kHz"}, Shown{1, 0.5, "0%"}, Shown{1, 10.0, "100%"},
                          Shown{2, 0.004, "Off"}, Shown{2, -0.004, "Off"}, Shown{2, 1.5, "+1.5 oct"},
                          Shown{2, -2.0, "-2.0 oct"}, Shown{3, 0.25, "250 ms"}, Shown{7, 1.5, "1.50 s"},
                          Shown{5, 0.7, "70%"}, Shown{9, 1.0, "100%"}, Shown{10, 0.0, "0 ms"}})
        EXPECT_EQ(SoundPage::valueText(c.index, c.value), c.text) << c.index << " " << c.value;

    // A unit typed wins; a bare number is in the unit the box shows (`shown`): "500" in a Release box showing
    // "0 ms" is 500 ms, in one showing "1.50 s" 500 s (cut to the range by the slider).
    struct Typed
    {
        int index;
        const char* text;
        double shown;
        double value;
    };
    // Cutoff cases: "2.5k" and "1.2 KHz" are kHz whatever the box shows and case does not matter;
    // a bare "5" is kHz in a box showing 20000 (shown as kHz), while a bare "500" in a box showing
    // 300 is Hz.
    for (const auto& c :
         {Typed{0, "2.5k", 20000.0, 2500.0}, Typed{0, "440 Hz", 20000.0, 440.0}, Typed{0, "1.2 KHz", 100.0, 1200.0},
          Typed{0, "5", 20000.0, 5000.0}, Typed{0, "500", 300.0, 500.0}, Typed{1, "100%", 1.0, 10.0},
          Typed{1, "0", 1.0, 0.5}, Typed{2, "+1.5 oct", 0.0, 1.5}, Typed{5, "70%", 1.0, 0.7},
          Typed{5, "70", 1.0, 0.7}, Typed{8, "80 ms", 2.0, 0.08}, Typed{8, "80 MS", 2.0, 0.08},
          Typed{4, "1.5", 2.0, 1.5}, Typed{4, "2 s", 0.0, 2.0}, Typed{10, "500", 0.0, 0.5},
          Typed{10, "500", 0.25, 0.5}, Typed{10, "2", 1.5, 2.0}, Typed{10, "0.5 s", 0.0, 0.5}})
        EXPECT_NEAR(SoundPage::valueFromText(c.index, c.text, c.shown), c.value, 1e-9) << c.index << " " << c.text;

    // The effects knobs: a bare number is in percent (or Hz for the chorus rate), as they show.
    EXPECT_NEAR(EffectsPanel::valueFromText(0, "40"), 0.4, 1e-9);
    // A trailing percent sign is accepted too.
    EXPECT_NEAR(EffectsPanel::valueFromText(1, "70%"), 0.7, 1e-9);
    // Knob 6 is the chorus rate, where a bare number is already Hz.
    EXPECT_NEAR(EffectsPanel::valueFromText(6, "1.5"), 1.5, 1e-9);
    EXPECT_NEAR(EffectsPanel::valueFromText(6, "1.5 Hz"), 1.5, 1e-9);
}

TEST_F(WindowTest, SlidersShowTheirValueTexts)
{
    open();
    auto& w = *window;
    auto* cutoff = processor.getParameterState().getParameter(ParameterIds::filterCutoffHz);
    // Set through the parameter; the attachment moves the slider, which then formats its own
    // value.
    cutoff->setValueNotifyingHost(cutoff->convertTo0to1(2500.0f));
    EXPECT_EQ(w.getSoundPage().soundSliders[0].getTextFromValue(w.getSoundPage().soundSliders[0].getValue()),
              "2.50 kHz");
    // A typed value reaches the parameter.
    w.getSoundPage().soundSliders[8].setValue(w.getSoundPage().soundSliders[8].getValueFromText("80 ms"),
                                              juce::sendNotificationSync);
    EXPECT_NEAR(processor.getParameterState().getRawParameterValue(ParameterIds::ampDecaySeconds)->load(),
                0.08f, 1e-3f);
    EXPECT_EQ(w.getPlayPage().playSliders[0].getTextFromValue(0.85), "0.85 x");
    EXPECT_EQ(w.getPlayPage().playSliders[2].getTextFromValue(3.0).getLastCharacters(3), " st");
    // On the window's Sound page slider 3 is the filter envelope's attack and slider 7 the volume
    // envelope's, unlike the widget tests' numbering.
    EXPECT_EQ(w.getSoundPage().soundSliders[3].getName(), "Filter Attack");
    EXPECT_EQ(w.getSoundPage().soundSliders[7].getName(), "Volume Attack");
}

TEST_F(WindowTest, SearchFiltersAndCountsTheWholeLibrary)
{
    loadTwoLibraries();
    open();
    auto& w = *window;
    // Five instruments in all: three in Keys and two in Pads.
    EXPECT_EQ(w.getLibraryPage().getSearchResults().size(), 5u);
    EXPECT_EQ(w.getLibraryPage().searchSummaryLabel.getText(),
              "0 included libraries, 2 imported files, 5 matching instruments");

    struct Case
    {
        const char* query;
        size_t rows;
    };
    // Queries are trimmed and case-insensitive ("  PIANO " finds both pianos), match the bracketed
    // bank:program ("[0:5", "[128:"), and match the library name ("pads" gives both pads); an
    // empty query lists all five again.
    for (const auto& c : {Case{"  PIANO ", 2}, Case{"[0:5", 1}, Case{"pads", 2}, Case{"[128:", 1},
                          Case{"nothing like it", 0}, Case{"", 5}})
    {
        type(w.getLibraryPage().searchField, c.query);
        EXPECT_EQ(w.getLibraryPage().getSearchResults().size(), c.rows) << c.query;
    }
    // The Play list searches its own subtitle, which has no bracketed numbers.
    type(w.getPlayPage().presetSearchField, "[0:5");
    EXPECT_TRUE(w.getPlayPage().getMainPresetResults().empty());
    type(w.getPlayPage().presetSearchField, "electric");
    EXPECT_EQ(w.getPlayPage().getMainPresetResults().size(), 1u);
    // Cleared so the Play list is whole again for the favourites checks at the end.
    type(w.getPlayPage().presetSearchField, "");

    // Favourites: none yet, then one added through the results' button.
    click(w.getLibraryPage().favouritesFilterButton);
    // Filter 1 shows favourites only, and none exist yet.
    EXPECT_EQ(w.getLibraryPage().getLibraryFilter(), 1);
    EXPECT_TRUE(w.getLibraryPage().getSearchResults().empty());
    click(w.getLibraryPage().allFilterButton);
    type(w.getLibraryPage().searchField, "glass");
    ASSERT_EQ(w.getLibraryPage().getSearchResults().size(), 1u);
    // The chosen row (the playing piano) is filtered out, so the button has nothing to act on.
    EXPECT_FALSE(w.getLibraryPage().addToFavouritesButton.isEnabled());
    // Choosing the row may start a load, so the test waits and refreshes before reading the
    // button.
    w.getLibraryPage().searchResultList.selectRow(0);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    EXPECT_EQ(w.getLibraryPage().addToFavouritesButton.getButtonText(), "Add To Favourites");
    click(w.getLibraryPage().addToFavouritesButton);
    deliverRefresh(processor);
    // The favourite is stored by library index 1, bank 0 and program 89.
    EXPECT_TRUE(processor.isFavoriteInstrument(1, 0, 89));
    // Once the row is a favourite the same button offers to remove it.
    EXPECT_EQ(w.getLibraryPage().addToFavouritesButton.getButtonText(), "Remove Favourite");
    type(w.getLibraryPage().searchField, "");
    click(w.getLibraryPage().favouritesFilterButton);
    ASSERT_EQ(w.getLibraryPage().getSearchResults().size(), 1u);
    EXPECT_TRUE(w.getLibraryPage().getSearchResults()[0].isFavourite);
    EXPECT_TRUE(w.getLibraryPage().getSearchResults()[0].title.startsWith("Glass Pad"));

    // The Play page's favourites mode lists the one favourite and renames its caption and search
    // title to match.
    click(w.getPlayPage().favouritesModeButton);
    ASSERT_EQ(w.getPlayPage().getMainPresetResults().size(), 1u);
    EXPECT_EQ(w.getPlayPage().bankPresetsCaption.getText(), "Favourites  (1)");
    EXPECT_EQ(w.getPlayPage().findPresetCaption.getText(), "Find Favourite");
}

TEST_F(WindowTest, ClickingAResultPlaysThatPreset)
{
    loadTwoLibraries();
    open();
    auto& w = *window;
    click(w.getHeader().libraryTabButton);
    type(w.getLibraryPage().searchField, "warm");
    ASSERT_EQ(w.getLibraryPage().getSearchResults().size(), 1u);

    // A real click on the first row, through the list's own mouse handling.
    auto* rows = w.getLibraryPage().searchResultList.getViewport()->getViewedComponent();
    ASSERT_NE(rows, nullptr);
    ASSERT_GE(rows->getNumChildComponents(), 1);
    auto* row = rows->getChildComponent(0);
    ASSERT_NE(row, nullptr);
    const auto centre = row->getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // A left-button press and release at the row's centre, delivered to the row itself, go through
    // the list's own click handling rather than selectRow.
    juce::MouseEvent down(juce::Desktop::getInstance().getMainMouseSource(), centre,
                          juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                          0.0f, row, row, now, centre, now, 1, false);
    row->mouseDown(down);
    row->mouseUp(down);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    // Clicking a result in another library loads that file and preset (program 88) and makes that
    // library the selected one.
    EXPECT_EQ(processor.getEngine().getLoadedFile(), padsFile.getFullPathName());
    EXPECT_EQ(processor.getEngine().getCurrentProgram(), 88);
    EXPECT_EQ(processor.getSelectedLibraryIndex(), 1);
    EXPECT_EQ(w.getHeader().statusLabel.getText(), "Loaded: Pads");
    EXPECT_EQ(w.getLibraryPage().searchResultList.getSelectedRow(), 0);

    // On the Play page a preset of the loaded bank only changes the preset.
    click(w.getHeader().playTabButton);
    ASSERT_EQ(w.getPlayPage().getMainPresetResults().size(), 2u);
    // Row 1 of Pads is Glass Pad, program 89; the file is already loaded, so only the preset
    // changes.
    w.getPlayPage().presetList.selectRow(1);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    EXPECT_EQ(processor.getEngine().getCurrentProgram(), 89);
    EXPECT_TRUE(w.getPatchCard().currentPatchLabel.getText().startsWith("[0:89] Glass Pad"))
        << w.getPatchCard().currentPatchLabel.getText();
}

TEST_F(WindowTest, FileDragHighlightsOnlyForSoundFontsOnTheLibraryTab)
{
    open();
    auto& w = *window;
    // The window is interested only when at least one of the files ends in .sf2 or .sfz, in any
    // case: one wav alone is refused, a wav with an SF2 accepted.
    EXPECT_FALSE(w.isInterestedInFileDrag({"/tmp/a.wav"}));
    EXPECT_TRUE(w.isInterestedInFileDrag({"/tmp/a.wav", "/tmp/B.SF2"}));
    EXPECT_TRUE(w.isInterestedInFileDrag({"/tmp/kit.sfz"}));

    // Over the Play page a sound font drag is accepted but not drawn.
    const auto playBefore = w.createComponentSnapshot(w.getLocalBounds());
    // The drag is accepted on the Play page, so the highlight flag is set.
    w.fileDragEnter({"/tmp/B.SF2"}, 10, 10);
    EXPECT_TRUE(w.isFileDragHighlighted());
    // (18, 300) lies on the highlight's outline on the Library tab; on the Play page that pixel
    // must not change.
    EXPECT_EQ(playBefore.getPixelAt(18, 300),
              w.createComponentSnapshot(w.getLocalBounds()).getPixelAt(18, 300));
    w.fileDragExit({});

    click(w.getHeader().libraryTabButton);
    const auto plain = w.createComponentSnapshot(w.getLocalBounds());
    // A wav alone does not light the highlight even on the Library tab.
    w.fileDragEnter({"/tmp/a.wav"}, 10, 10);
    EXPECT_FALSE(w.isFileDragHighlighted());
    w.fileDragEnter({"/tmp/B.SF2"}, 10, 10);
    EXPECT_TRUE(w.isFileDragHighlighted());
    const auto lit = w.createComponentSnapshot(w.getLocalBounds());
    // The highlight's outline runs along x 18.
    EXPECT_NE(plain.getPixelAt(18, 300), lit.getPixelAt(18, 300));
    // Leaving clears the highlight.
    w.fileDragExit({});
    EXPECT_FALSE(w.isFileDragHighlighted());
    w.fileDragEnter({"/tmp/B.SF2"}, 10, 10);
    // Dropping ends the drag the same way, so the highlight goes off after a drop.
    w.filesDropped({"/tmp/B.SF2"}, 10, 10);
    EXPECT_FALSE(w.isFileDragHighlighted());
}

TEST(UnfocusedKeys, ReachTheLastClickedFieldWhileItShows)
{
    juce::Component top, panel;
    juce::TextEditor field, other;
    top.setSize(300, 200);
    panel.setBounds(0, 0, 300, 200);
    field.setBounds(10, 10, 200, 24);
    other.setBounds(10, 50, 200, 24);
    top.addAndMakeVisible(panel);
    panel.addAndMakeVisible(field);
    panel.addAndMakeVisible(other);
    // The top component is put on the desktop so focus and visibility behave as they do in a real
    // window.
    top.addToDesktop(0);
    top.setVisible(true);

    UnfocusedKeyForwarder forwarder;
    int fields = 0;
    // The walk visits every text editor under top, here the two fields, and each gets the
    // forwarder as a mouse listener, including for clicks on its children.
    UnfocusedKeyForwarder::forEachTextEditor(top,
                                             [&](juce::TextEditor& f)
                                             {
                                                 ++fields;
                                                 f.addMouseListener(&forwarder, true);
                                             });
    EXPECT_EQ(fields, 2);
    // Attaching records the top-level component whose unfocused keys are forwarded.
    forwarder.attachTo(&top);
    EXPECT_EQ(forwarder.getAttachedTopLevel(), &top);

    const juce::KeyPress q('q', 0, 'q');
    // With no field clicked yet there is nowhere to send the key, so it is refused.
    EXPECT_FALSE(forwarder.keyPressed(q, &top)); // nothing clicked yet

    const auto now = juce::Time::getCurrentTime();
    juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f},
                           juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &field, &field, now,
                           {5.0f, 5.0f}, now, 1, false);
    // The click is given to the forwarder directly, as the mouse listener added above would
    // receive it.
    forwarder.mouseDown(click);
    EXPECT_EQ(forwarder.getLastClickedTextEditor(), &field);
    // Whatever took the focus is made to give it up, so the next key arrives with nothing focused,
    // the case the forwarder handles.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        focused->giveAwayKeyboardFocus();
    // The key is forwarded to the last clicked field, which types the character into it.
    EXPECT_TRUE(forwarder.keyPressed(q, &top));
    EXPECT_EQ(field.getText(), "q");

    // With some component focused the host's key goes its own way.
    other.grabKeyboardFocus();
    // Without a display the grab may not take, so the check is made only when something did get
    // the focus.
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr)
    {
        EXPECT_FALSE(forwarder.keyPressed(q, &top));
    }
    other.giveAwayKeyboardFocus();

    // Hidden (its tab switched away): not forwarded.
    field.setVisible(false);
    EXPECT_FALSE(forwarder.keyPressed(q, &top));
    EXPECT_EQ(field.getText(), "q");

    forwarder.attachTo(nullptr);
    EXPECT_EQ(forwarder.getAttachedTopLevel(), nullptr);
    // The listeners are taken off every field and the component leaves the desktop before the
    // locals are destroyed.
    UnfocusedKeyForwarder::forEachTextEditor(top,
                                             [&](juce::TextEditor& f) { f.removeMouseListener(&forwarder); });
    top.removeFromDesktop();
}

TEST_F(WindowTest, SnapshotsOfEveryTabInBothThemes)
{
    loadTwoLibraries();
    // Making library 0 bank 0 program 5 a favourite gives the favourites view a row to show.
    processor.toggleFavoriteInstrument(0, 0, 5);
    deliverRefresh(processor);
    for (int theme : {0, 1})
    {
        // The theme is set before the window opens, so it is built in that theme; the editor is
        // reset at the end of each pass and a new one opened in the next.
        PluginEditorShared::currentTheme = theme;
        open();
        auto& w = *window;
        const juce::String themeName = theme == 1 ? "modern" : "classic";
        auto& header = w.getHeader();
        const std::vector<std::pair<juce::TextButton*, const char*>> tabs{{&header.playTabButton, "play"},
                                                                          {&header.soundTabButton, "sound"},
                                                                          {&header.libraryTabButton, "library"},
                                                                          {&header.settingsTabButton, "settings"}};
        for (const auto& [button, name] : tabs)
        {
            click(*button);
            saveSnapshot(w, themeName + "-" + name);
        }
        click(header.playTabButton);
        click(w.getPlayPage().favouritesModeButton);
        saveSnapshot(w, themeName + "-play-favourites");
        click(w.getPlayPage().bankModeButton);
        // The drag is entered on the Play page, where it is not drawn, and the switch to the
        // Library tab shows its highlight in the picture.
        w.fileDragEnter({"/tmp/B.SF2"}, 10, 10);
        click(w.getHeader().libraryTabButton);
        saveSnapshot(w, themeName + "-library-drop");
        editor.reset();
    }
    // Checks that at least the last picture was written where snapshotFolder says.
    EXPECT_TRUE(snapshotFolder().getChildFile("modern-settings.png").existsAsFile());
}
// The Settings page with voices routed and twelve outputs turned on: the routing choice follows the
// parameter, a meter shows for each output the host gives, and no text is cut or overlaps. Pictures in both
// themes.
TEST_F(WindowTest, SettingsShowRoutingWithAMeterPerOutput)
{
    loadTwoLibraries();
    auto layout = processor.getBusesLayout();
    // Outputs 1 to 12 of the extra buses are turned on as stereo pairs, bus 0 being the main
    // output.
    for (int k = 1; k <= 12; ++k)
        layout.outputBuses.getReference(k) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE(processor.setBusesLayout(layout));
    auto play = [&]
    {
        // One block with the current layout's channel count is processed, so the processor has
        // seen the output layout before the page reads it.
        juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    };
    play();
    for (int theme : {0, 1})
    {
        PluginEditorShared::currentTheme = theme;
        open();
        auto& w = *window;
        auto& page = w.getSettingsPage();
        click(w.getHeader().settingsTabButton);
        // Routing off: the choice shows, no meter does.
        EXPECT_EQ(page.routingBox.getText(), "Main only");
        for (const auto& meter : page.outputMeters)
            EXPECT_FALSE(meter->isVisible());

        // Choosing index 1 in the box sets the routing parameter to 1 through its attachment,
        // synchronously.
        page.routingBox.setSelectedItemIndex(1, juce::sendNotificationSync);
        auto* routing = processor.getParameterState().getRawParameterValue(ParameterIds::outputRouting);
        EXPECT_EQ(routing->load(), 1.0f);
        page.showRouting();
        const juce::String themeName = theme == 1 ? "modern" : "classic";
        saveSnapshot(w, themeName + "-settings-routing");

        std::vector<juce::Component*> shown{&page.routingCaption, &page.routingBox, &page.routingNoteLabel,
                                            &page.restoreStarterButton, &page.storageNoteLabel};
        // Every aux output up to auxOutputCount has a meter and a label; only the first 12, those
        // the host layout gives, must be visible.
        for (int k = 1; k <= auxOutputCount; ++k)
        {
            const bool given = k <= 12;
            EXPECT_EQ(page.outputMeters[(size_t)(k - 1)]->isVisible(), given) << k;
            EXPECT_EQ(page.outputMeterLabels[(size_t)(k - 1)].isVisible(), given) << k;
            if (given)
            {
                shown.push_back(page.outputMeters[(size_t)(k - 1)].get());
                shown.push_back(&page.outputMeterLabels[(size_t)(k - 1)]);
            }
        }
        // The settings card's bounds; every shown control must lie inside it and no two may
        // overlap.
        const juce::Rectangle<int> card(24, 144, 892, 482);
        for (size_t i = 0; i < shown.size(); ++i)
        {
            EXPECT_TRUE(card.contains(shown[i]->getBounds())) << i << " " << shown[i]->getBounds().toString();
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->getBounds().intersects(shown[j]->getBounds()))
                    << i << " " << j << " " << shown[i]->getBounds().toString() << " / "
                    << shown[j]->getBounds().toString();
        }
        // Every text fits its place at its font.
        auto fits = [](const juce::Label& label)
        {
            return label.getFont().getStringWidthFloat(label.getText()) <=
                   (float)label.getBorderSize().subtractedFrom(label.getLocalBounds()).getWidth();
        };
        // Label 11 belongs to output 12, the last given, whose number is the longest here.
        for (auto* label : {&page.routingCaption, &page.routingNoteLabel, &page.outputMeterLabels[11]})
            EXPECT_TRUE(fits(*label)) << label->getText();

        // Routing by SFZ output keeps the meters; routing off hides them.
        page.routingBox.setSelectedItemIndex(2, juce::sendNotificationSync);
        EXPECT_EQ(routing->load(), 2.0f);
        page.showRouting();
        EXPECT_TRUE(page.outputMeters[0]->isVisible());
        // Back to index 0; the meters hide at once, without a call to showRouting.
        page.routingBox.setSelectedItemIndex(0, juce::sendNotificationSync);
        for (const auto& meter : page.outputMeters)
            EXPECT_FALSE(meter->isVisible());
        EXPECT_TRUE(page.routingNoteLabel.getText().contains("main output"));

        // Routed without outputs from the host: the page says how to get them.
        page.routingBox.setSelectedItemIndex(1, juce::sendNotificationSync);
        // Every bus after the main one is disabled, so routing is on but the host gives no outputs
        // to route to.
        auto mainOnly = processor.getBusesLayout();
        for (int k = 1; k < mainOnly.outputBuses.size(); ++k)
            mainOnly.outputBuses.getReference(k) = juce::AudioChannelSet::disabled();
        ASSERT_TRUE(processor.setBusesLayout(mainOnly));
        // Another block so the processor sees the reduced layout before the page is asked to
        // refresh.
        play();
        page.showRouting();
        EXPECT_TRUE(page.routingNoteLabel.getText().startsWith("Turn on outputs"));
        EXPECT_TRUE(fits(page.routingNoteLabel)) << page.routingNoteLabel.getText();
        saveSnapshot(w, themeName + "-settings-routing-no-outputs");
        for (const auto& meter : page.outputMeters)
            EXPECT_FALSE(meter->isVisible());
        // The full layout and routing off are restored so the next theme starts as this one did.
        ASSERT_TRUE(processor.setBusesLayout(layout));
        play();
        page.routingBox.setSelectedItemIndex(0, juce::sendNotificationSync);
        editor.reset();
    }
}

// The Sound page with every graph shaped: a resonant low-pass with envelope amount, and two envelopes far
// from their defaults. The pictures are for a person to look at; the test checks that nothing overlaps.
TEST_F(WindowTest, SoundPageWithShapedGraphs)
{
    loadTwoLibraries();
    // A resonant low-pass with a strong envelope amount and envelope times far from their defaults
    // make every graph show a distinct shape.
    const std::vector<std::pair<const char*, float>> values{
        {ParameterIds::filterType, 0.0f},           {ParameterIds::filterCutoffHz, 1200.0f},
        {ParameterIds::filterResonance, 4.5f},      {ParameterIds::filterEnvelopeAmount, 2.5f},
        {ParameterIds::ampAttackSeconds, 0.25f},    {ParameterIds::ampDecaySeconds, 0.8f},
        {ParameterIds::ampSustain, 0.6f},           {ParameterIds::ampReleaseSeconds, 1.5f},
        {ParameterIds::filterAttackSeconds, 0.05f}, {ParameterIds::filterDecaySeconds, 1.2f},
        {ParameterIds::filterSustain, 0.3f},        {ParameterIds::filterReleaseSeconds, 0.9f}};
    for (const auto& [id, value] : values)
    {
        auto* parameter = processor.getParameterState().getParameter(id);
        // Each value is set through its parameter in its own units, as the host would.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
    for (int theme : {0, 1})
    {
        PluginEditorShared::currentTheme = theme;
        open();
        auto& w = *window;
        click(w.getHeader().soundTabButton);
        // The refresh brings the loaded patch and the new parameter values into the freshly opened
        // window.
        deliverRefresh(processor);
        ASSERT_TRUE(w.getSoundPage().filterControl->isVisible());
        EXPECT_EQ(w.getSoundPage().filterTypeBox.getText(), "Low Pass");
        const juce::String themeName = theme == 1 ? "modern" : "classic";
        saveSnapshot(w, themeName + "-sound-shaped");
        // The two graphs are also saved at twice their size for a close look.
        saveSnapshot(*w.getSoundPage().volumeEnvelope, themeName + "-volume-envelope-x2", 2.0f);
        saveSnapshot(*w.getSoundPage().filterControl, themeName + "-filter-x2", 2.0f);

        // The filter-type box, the three graphs and every caption and slider of the page are
        // collected for the overlap check.
        std::vector<juce::Component*> shown{
            &w.getSoundPage().filterTypeBox, w.getSoundPage().filterControl.get(),
            w.getSoundPage().volumeEnvelope.get(), w.getSoundPage().filterEnvelope.get()};
        for (auto& caption : w.getSoundPage().soundCaptions)
            shown.push_back(&caption);
        for (auto& slider : w.getSoundPage().soundSliders)
            shown.push_back(&slider);
        for (size_t i = 0; i < shown.size(); ++i)
        {
            EXPECT_TRUE(shown[i]->isVisible()) << shown[i]->getName();
            // Each must lie inside the window, be visible and overlap none of the others.
            EXPECT_TRUE(w.getLocalBounds().contains(shown[i]->getBounds())) << shown[i]->getName();
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->getBounds().intersects(shown[j]->getBounds()))
                    << i << " " << j << " " << shown[i]->getBounds().toString() << " / "
                    << shown[j]->getBounds().toString();
        }
        editor.reset();
    }
}

TEST_F(WindowTest, TabWalksThePageInOrderWithAVisibleRing)
{
    loadTwoLibraries();
    open();
    auto& w = *window;

    // The window reports its own order for the current page: header first, then the patch card,
    // the Play page's controls, then the keyboard strip.
    const auto order = w.getFocusOrder();
    auto& header = w.getHeader();
    std::vector<juce::Component*> expected{&header.playTabButton,
                                           &header.soundTabButton,
                                           &header.libraryTabButton,
                                           &header.settingsTabButton,
                                           &header.importButton,
                                           &header.unloadButton,
                                           &w.getPatchCard().libraryFileBox,
                                           &w.getPatchCard().bankBox,
                                           &w.getPlayPage().bankModeButton,
                                           &w.getPlayPage().favouritesModeButton,
                                           &w.getPlayPage().presetSearchField,
                                           &w.getPlayPage().categoryBox,
                                           &w.getPlayPage().presetList,
                                           &w.getPlayPage().addFavouriteButton};
    // The first five play sliders come before the glide box, and the sixth after it, as on screen.
    for (size_t i = 0; i < 5; ++i)
        expected.push_back(&w.getPlayPage().playSliders[i]);
    expected.push_back(&w.getPlayPage().glideModeBox);
    expected.push_back(&w.getPlayPage().playSliders[5]);
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &w.getKeyboardStrip().octaveDownButton, &w.getKeyboardStrip().octaveUpButton,
             &w.getKeyboardStrip().velocitySlider, &w.getKeyboardStrip().keyboard})
        expected.push_back(c);
    ASSERT_EQ(order, expected);

    // The framework's traverser, which Tab and Shift+Tab use, walks the same order.
    juce::KeyboardFocusTraverser traverser;
    // Each neighbouring pair is checked both ways, so Tab and Shift+Tab walk the same list in
    // opposite directions.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
    {
        EXPECT_EQ(traverser.getNextComponent(expected[i]), expected[i + 1]) << i;
        EXPECT_EQ(traverser.getPreviousComponent(expected[i + 1]), expected[i]) << i;
    }
    EXPECT_EQ(traverser.getDefaultComponent(&w), expected.front());

    // Another page, another order: the Sound page's controls follow the header.
    auto* filterType = processor.getParameterState().getParameter(ParameterIds::filterType);
    // With the filter on, its controls are enabled and so take part in the order.
    filterType->setValueNotifyingHost(filterType->convertTo0to1(0.0f)); // Low Pass: the filter controls work
    click(w.getHeader().soundTabButton);
    const auto sound = w.getFocusOrder();
    ASSERT_GE(sound.size(), 21u);
    // Index 6 follows the six header controls, so the Sound page starts with the patch card's save
    // button.
    EXPECT_EQ(sound[6], &w.getPatchCard().saveButton);
    EXPECT_EQ(sound[11], &w.getSoundPage().filterTypeBox);
    EXPECT_EQ(sound[12], &w.getSoundPage().soundSliders[0]);
    EXPECT_EQ(sound[15], &w.getSoundPage().effectsPanel->envelopesButton);
    EXPECT_EQ(sound[16], &w.getSoundPage().effectsPanel->effectsButton);
    EXPECT_EQ(sound[17], &w.getSoundPage().soundSliders[7]);
    // The page ends before the keyboard strip's controls, which end every page.
    ASSERT_EQ(sound.back(), &w.getKeyboardStrip().keyboard);
    // The keyboard strip's four controls close every page, so the fifth from the end is the page's
    // last control.
    EXPECT_EQ(sound[sound.size() - 5], &w.getSoundPage().soundSliders[6]);
    juce::KeyboardFocusTraverser soundTraverser;
    // After the third slider the order goes to the panel's two switch buttons, then on to slider
    // 7.
    EXPECT_EQ(soundTraverser.getNextComponent(&w.getSoundPage().soundSliders[2]),
              &w.getSoundPage().effectsPanel->envelopesButton);
    EXPECT_EQ(soundTraverser.getNextComponent(&w.getSoundPage().effectsPanel->effectsButton),
              &w.getSoundPage().soundSliders[7]);

    // With the effects shown, their six knobs follow the switch and end the page.
    w.getSoundPage().effectsPanel->showEffects(true);
    const auto effects = w.getFocusOrder();
    EXPECT_EQ(effects[17], &w.getSoundPage().effectsPanel->sliders[0]);
    EXPECT_EQ(effects[effects.size() - 5], &w.getSoundPage().effectsPanel->sliders[7]);
    EXPECT_EQ(soundTraverser.getNextComponent(&w.getSoundPage().effectsPanel->effectsButton),
              &w.getSoundPage().effectsPanel->sliders[0]);
    // The effects are hidden again and the Play tab chosen, so the focus-ring checks below run on
    // the Play page.
    w.getSoundPage().effectsPanel->showEffects(false);
    click(w.getHeader().playTabButton);

    // The ring goes around the control that has the focus (its own parts ring the control), never around a
    // text field, which draws its own outline.
    EXPECT_EQ(w.focusRingTargetFor(&w.getPlayPage().playSliders[0]), &w.getPlayPage().playSliders[0]);
    // A focused part of a control, like the list's viewport, rings the whole list.
    EXPECT_EQ(w.focusRingTargetFor(w.getPlayPage().presetList.getViewport()), &w.getPlayPage().presetList);
    // A text field draws its own outline, so it gets no ring; a label that takes no focus gets
    // none either.
    EXPECT_EQ(w.focusRingTargetFor(&w.getPlayPage().presetSearchField), nullptr);
    EXPECT_EQ(w.focusRingTargetFor(&w.getHeader().statusLabel), nullptr);
    auto picture = w.createComponentSnapshot(w.getLocalBounds());
    // A point 20 px in and 3 px above the slider's top-left, where the ring is drawn outside the
    // slider.
    const auto ringAt = w.getPlayPage().playSliders[0].getBounds().getTopLeft() + juce::Point<int>(20, -3);
    // Before the ring is drawn that point is not the accent colour, so the later check shows the
    // ring itself put it there.
    EXPECT_NE(picture.getPixelAt(ringAt.x, ringAt.y).withAlpha(1.0f),
              PluginEditorShared::accentColour().withAlpha(1.0f));
    {
        juce::Graphics g(picture);
        // The ring is drawn onto the captured picture directly, since without a screen nothing
        // holds the real focus.
        w.drawFocusRing(g, w.getPlayPage().playSliders[0]);
    }
    EXPECT_EQ(picture.getPixelAt(ringAt.x, ringAt.y).withAlpha(1.0f),
              PluginEditorShared::accentColour().withAlpha(1.0f));
    saveImage(picture, "classic-play-focus-ring");

    // A click on a control does not take the keyboard from the host; only fields, lists and the keys do.
    EXPECT_TRUE(w.getPlayPage().playSliders[0].getWantsKeyboardFocus());
    // Tabs and sliders can be reached by Tab but do not grab the keyboard on a click; lists and
    // the on-screen keys do.
    EXPECT_FALSE(w.getHeader().playTabButton.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE(w.getPlayPage().playSliders[0].getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE(w.getPlayPage().presetList.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE(w.getKeyboardStrip().keyboard.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE(w.getHeader().statusLabel.getWantsKeyboardFocus());
    // The window itself never takes the keyboard, so keys go to the host when nothing inside is
    // focused.
    EXPECT_FALSE(w.getWantsKeyboardFocus());
}

TEST_F(WindowTest, ArrowsMoveThroughListsAndSlidersAndReturnPlays)
{
    loadTwoLibraries();
    open();
    auto& w = *window;

    // A slider moves by its step (its own key handler, reached once Tab has focused it).
    const double before = w.getPlayPage().playSliders[2].getValue(); // transpose
    // The slider's own handler moves it by one step; a step back returns it to exactly the first
    // value.
    ASSERT_TRUE(w.getPlayPage().playSliders[2].keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_GT(w.getPlayPage().playSliders[2].getValue(), before);
    w.getPlayPage().playSliders[2].keyPressed(juce::KeyPress(juce::KeyPress::leftKey));
    EXPECT_EQ(w.getPlayPage().playSliders[2].getValue(), before);

    // In the preset list the arrows only move; Return plays the row reached.
    ASSERT_EQ(w.getPlayPage().presetList.getSelectedRow(), 0);
    // The page's key helper handles Down by moving the selection to row 1 without loading it, so
    // the program stays 0.
    ASSERT_TRUE(w.getPlayPage().listKeys.handleListKey(w.getPlayPage().presetList, juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(w.getPlayPage().presetList.getSelectedRow(), 1);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    EXPECT_EQ(processor.getEngine().getCurrentProgram(), 0);
    // The row reached, not only the playing one, is what the favourite button acts on.
    EXPECT_TRUE(w.getPlayPage().addFavouriteButton.isEnabled()) << "the row reached can be made a favourite";
    // The helper refuses Return so the list's own key handler gets it and plays the selected row.
    EXPECT_FALSE(w.getPlayPage().listKeys.handleListKey(w.getPlayPage().presetList, juce::KeyPress(juce::KeyPress::returnKey)))
        << "Return is the list's own";
    w.getPlayPage().presetList.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    // Row 1 is program 5, Electric Piano, so Return loads it.
    EXPECT_EQ(processor.getEngine().getCurrentProgram(), 5);

    // The same in the Imported Files list: arrows choose, Return loads.
    click(w.getHeader().libraryTabButton);
    ASSERT_EQ(w.getLibraryPage().getChosenLibraryIndex(), 0);
    // In the library list Down chooses Pads (index 1) but the loaded file stays Keys.
    ASSERT_TRUE(w.getLibraryPage().listKeys.handleListKey(w.getLibraryPage().libraryList, juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(w.getLibraryPage().getChosenLibraryIndex(), 1);
    EXPECT_EQ(processor.getEngine().getLoadedFile(), keysFile.getFullPathName());
    // Return loads the chosen library, Pads.
    w.getLibraryPage().libraryList.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    EXPECT_EQ(processor.getEngine().getLoadedFile(), padsFile.getFullPathName());

    // Escape leaves a text field (it gives the focus away).
    ASSERT_TRUE(w.getLibraryPage().searchField.onEscapeKey != nullptr);
    ASSERT_TRUE(w.getLibraryPage().renameField.onReturnKey != nullptr);
}

TEST_F(WindowTest, ChoosingAnImportedFileOnlySelectsItAndRemovingAsksFirst)
{
    loadTwoLibraries();
    open();
    auto& w = *window;
    click(w.getHeader().libraryTabButton);
    // Selecting a row only chooses the library; the loaded file and the status stay on Keys.
    w.getLibraryPage().libraryList.selectRow(1);
    pumpPendingMessages();
    deliverRefresh(processor);
    EXPECT_EQ(processor.getEngine().getLoadedFile(), keysFile.getFullPathName()) << "still playing";
    EXPECT_EQ(w.getLibraryPage().getChosenLibraryIndex(), 1);
    EXPECT_EQ(w.getLibraryPage().renameField.getText(), "Pads");
    // After a refresh the list keeps the chosen row rather than jumping back to the loaded
    // library.
    EXPECT_EQ(w.getLibraryPage().libraryList.getSelectedRow(), 1) << "a refresh keeps the choice";
    EXPECT_EQ(w.getHeader().statusLabel.getText(), "Loaded: Keys");

    // Rename acts on the chosen library.
    type(w.getLibraryPage().renameField, "Soft Pads");
    click(w.getLibraryPage().renameButton);
    deliverRefresh(processor);
    EXPECT_EQ(processor.getImportedLibraries()[1].displayName, "Soft Pads");

    // Remove asks; "Cancel" keeps it, "Remove" removes the one asked about.
    juce::String asked;
    std::function<void(bool)> answer;
    // The window's confirm hook is replaced so no dialog opens; the test records the title and
    // keeps the callback to answer later.
    w.getLibraryPage().onConfirmRemoval = [&](const juce::String& title, const juce::String&, std::function<void(bool)> done)
    {
        asked = title;
        answer = std::move(done);
    };
    click(w.getLibraryPage().removeButton);
    // The question names the chosen library by its new name.
    EXPECT_EQ(asked, "Remove Soft Pads?");
    ASSERT_TRUE(answer);
    // Answering no leaves both libraries.
    answer(false);
    EXPECT_EQ(processor.getImportedLibraries().size(), 2u);
    click(w.getLibraryPage().removeButton);
    // The second click stored a new callback; answering yes removes Soft Pads, leaving Keys.
    answer(true);
    deliverRefresh(processor);
    ASSERT_EQ(processor.getImportedLibraries().size(), 1u);
    EXPECT_EQ(processor.getImportedLibraries()[0].displayName, "Keys");

    // Loading is the button's (or a double click's, or Return's).
    w.getLibraryPage().libraryList.selectRow(0);
    click(w.getLibraryPage().loadLibraryButton);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    EXPECT_EQ(processor.getEngine().getLoadedFile(), keysFile.getFullPathName());
}

TEST_F(WindowTest, OnlyThePlayingLibrarysPresetIsMarkedPlaying)
{
    const auto first = writeBank(scratch.getChildFile("First.sf2"), {{0, 0, "Piano"}});
    const auto second = writeBank(scratch.getChildFile("Second.sf2"), {{0, 0, "Organ"}});
    // Both files hold a preset at bank 0 program 0, so bank and program alone cannot tell the two
    // rows apart.
    setCatalogue(processor, {importedEntry("first", first, {{0, 0, 0, "Piano"}}),
                             importedEntry("second", second, {{0, 0, 0, "Organ"}})});
    // Both presets are favourites, so the favourites view shows one row from each library.
    processor.toggleFavoriteInstrument(0, 0, 0);
    processor.toggleFavoriteInstrument(1, 0, 0);
    ASSERT_TRUE(processor.selectImportedLibrary(1));
    ASSERT_TRUE(processor.loadImportedPreset(1, 0, 0));
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    open();
    auto& w = *window;
    click(w.getPlayPage().favouritesModeButton);
    ASSERT_EQ(w.getPlayPage().getMainPresetResults().size(), 2u);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(w.getPlayPage().isPlayingMainPresetRow(row), w.getPlayPage().getMainPresetResults()[(size_t)row].libraryIndex == 1) << row;
}

TEST_F(WindowTest, TheOnScreenKeysPlayTheProcessorAndTheMeterFollowsTheOutput)
{
    loadTwoLibraries();
    open();
    auto& w = *window;
    auto& keys = w.getKeyboardStrip().keyboard;
    ASSERT_TRUE(keys.isVisible());
    // The strip's lowest visible key is note 36.
    EXPECT_EQ(keys.getLowestVisibleKey(), 36);

    // The keys show the processor's own keyboard state: a note there (from MIDI or a click) lights its key,
    // and processBlock plays it.
    const auto key = keys.getRectangleForKey(60).getCentre().toInt() + keys.getPosition() +
                     w.getKeyboardStrip().getPosition() + juce::Point<int>(0, 20);
    const auto unlit = w.createComponentSnapshot(w.getLocalBounds()).getPixelAt(key.x, key.y);
    // The note is put on the processor's keyboard state directly, the state the on-screen keys
    // show.
    processor.getKeyboardState().noteOn(1, 60, 0.8f);
    const auto lit = w.createComponentSnapshot(w.getLocalBounds()).getPixelAt(key.x, key.y);
    EXPECT_NE(lit, unlit);
    // Only the blue channel is compared, within 24 of the accent's, because the lit key need not
    // be exactly the accent colour.
    EXPECT_LT(std::abs((int)lit.getBlue() - (int)PluginEditorShared::accentColour().getBlue()), 24)
        << "lit in the accent colour";
    // Prepared for 44.1 kHz blocks of 512; eight blocks give the note time to sound.
    processor.prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 8; ++i)
        processor.processBlock(block, midi);
    EXPECT_GT(block.getMagnitude(0, 0, 512), 0.01f);

    // The meter takes the peaks of the blocks just played.
    w.getPatchCard().levelMeter->takePeaks();
    EXPECT_GT(w.getPatchCard().levelMeter->getShownLevel(0), 0.3f);
    saveSnapshot(w, "classic-play-key-down");
    processor.getKeyboardState().noteOff(1, 60, 0.0f);
    w.getPatchCard().levelMeter->takePeaks();
    // After note-off the shown level has fallen, but not to zero.
    EXPECT_GT(w.getPatchCard().levelMeter->getShownLevel(0), 0.0f) << "the meter falls back slowly";

    // With no audio output the strip says so and offers the settings (the standalone program's only).
    EXPECT_FALSE(w.getKeyboardStrip().isShowingOutputNotice());
    int opened = 0;
    // The strip's output checks are replaced by callbacks, so the notice can be shown without a
    // real audio device.
    w.getKeyboardStrip().isOutputOpen = [] { return false; };
    w.getKeyboardStrip().openAudioSettings = [&] { ++opened; };
    w.getKeyboardStrip().refreshOutputNotice();
    EXPECT_TRUE(w.getKeyboardStrip().isShowingOutputNotice());
    EXPECT_TRUE(w.getKeyboardStrip().audioSettingsButton.isVisible());
    // The settings button calls the callback once per click.
    click(w.getKeyboardStrip().audioSettingsButton);
    EXPECT_EQ(opened, 1);
    saveSnapshot(w, "classic-play-no-output");
    w.getKeyboardStrip().isOutputOpen = [] { return true; };
    // Once output is open again the notice goes.
    w.getKeyboardStrip().refreshOutputNotice();
    EXPECT_FALSE(w.getKeyboardStrip().isShowingOutputNotice());
}

TEST_F(WindowTest, TheWindowScalesAsAWholeAndRemembersItsSize)
{
    loadTwoLibraries();
    open();
    auto& w = *window;
    EXPECT_TRUE(w.isResizable());
    // The window's size scales with the layout: 940 x 750 at 1.5 is 1410 x 1125.
    w.setScale(1.5);
    EXPECT_EQ(w.getBounds(), Bounds(0, 0, 1410, 1125));
    // The layout is the same 940 x 750 under a scale.
    EXPECT_EQ(w.getContent().getBounds(), Bounds(0, 0, 940, 750));
    EXPECT_EQ(w.getHeader().playTabButton.getBounds(), Bounds(384, 26, 106, 52));
    // The tab's bounds in the window's space are scaled: (384, 26, 106, 52) at 1.5 is (576, 39,
    // 159, 78).
    EXPECT_EQ(w.getLocalArea(&w.getContent(), w.getHeader().playTabButton.getBounds()), Bounds(576, 39, 159, 78));
    // The scale is kept on the processor, so it can go into the saved state.
    EXPECT_DOUBLE_EQ(processor.getEditorScale(), 1.5);

    // A scale of 5 is limited to 2: 1880 x 1500.
    w.setScale(5.0);
    EXPECT_EQ(w.getBounds(), Bounds(0, 0, 1880, 1500));
    // A scale of 0.1 is limited to 0.75: 705 x 562.5, rounded to 563.
    w.setScale(0.1);
    EXPECT_EQ(w.getBounds(), Bounds(0, 0, 705, 563));
    // A size off the aspect ratio is brought back to it.
    auto* constrainer = w.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    // The constrainer keeps the ratio at 940 / 750, about 1.253.
    EXPECT_NEAR(constrainer->getFixedAspectRatio(), 940.0 / 750.0, 1e-9);

    w.setScale(1.25);
    juce::MemoryBlock state;
    // The state is taken after setting 1.25 and before the editor goes, then restored into a new
    // processor.
    processor.getStateInformation(state);
    editor.reset();
    CantrelAudioProcessor restored;
    restored.setStateInformation(state.getData(), (int)state.getSize());
    EXPECT_DOUBLE_EQ(restored.getEditorScale(), 1.25);
    std::unique_ptr<juce::AudioProcessorEditor> again(restored.createEditorIfNeeded());
    // A new editor opens at the saved scale: 940 x 750 at 1.25 is 1175 x 937.5, rounded to 938.
    EXPECT_EQ(again->getBounds(), Bounds(0, 0, 1175, 938));
    again.reset();
    // Setting the state may start a background restore, so the test waits for it before the
    // processor is destroyed.
    ASSERT_TRUE(restored.waitForBackgroundRestore(30000));
}

TEST_F(WindowTest, ChangedSoundControlsShowTheyAreUnsaved)
{
    loadTwoLibraries();
    open();
    auto& w = *window;
    click(w.getHeader().soundTabButton);
    EXPECT_FALSE(w.getPatchCard().hasUnsavedSoundChanges());
    // Setting a sound slider marks the patch changed once the check runs.
    w.getSoundPage().soundSliders[8].setValue(1.2, juce::sendNotificationSync);
    w.getPatchCard().checkForUnsavedSoundChanges();
    EXPECT_TRUE(w.getPatchCard().hasUnsavedSoundChanges());
    EXPECT_EQ(w.getPatchCard().currentPatchCaption.getText(), "Current Patch  (unsaved changes)");
    saveSnapshot(w, "classic-sound-unsaved");
    // Saving clears the mark and the caption's suffix.
    click(w.getPatchCard().saveButton);
    w.getPatchCard().checkForUnsavedSoundChanges();
    EXPECT_FALSE(w.getPatchCard().hasUnsavedSoundChanges());
    EXPECT_EQ(w.getPatchCard().currentPatchCaption.getText(), "Current Patch");
}

TEST_F(WindowTest, UpdateFailuresAndAMissingBrowserAreSaid)
{
    open();
    auto& w = *window;
    UpdateCheck::Cache failed;
    // A non-zero check time marks the cache as checked, with an error instead of a version.
    failed.lastCheckedAtMs = 1;
    failed.lastError = "no answer from updates.sondrel.example.com";
    w.getSettingsPage().applyUpdateCache(failed);
    // A failed check offers no update, and the notice says why.
    EXPECT_FALSE(w.getSettingsPage().isUpdateAvailable());
    EXPECT_EQ(w.getSettingsPage().updateNoticeLabel.getText(),
              "Couldn't check for updates: no answer from updates.sondrel.example.com");
    click(w.getHeader().settingsTabButton);
    EXPECT_TRUE(w.getSettingsPage().updateNoticeLabel.isVisible());

    // The browser launch is replaced by one that fails, so the fallback message appears.
    w.getSettingsPage().onLaunchBrowser = [](const juce::URL&) { return false; };
    click(w.getSettingsPage().latestVersionButton);
    // Without a browser the message gives the download page and says its address was copied.
    EXPECT_EQ(processor.getStatusText(),
              juce::String("No web browser could be opened. The download page is ") +
                  UpdateCheck::defaultDownloadPage + " (its address is on the clipboard).");

    // Whether a browser can be started at all: without a display, or with no launcher on the path, none can.
    const auto folder = juce::File::createTempFile("path");
    ASSERT_TRUE(folder.createDirectory());
    const juce::StringArray path{folder.getFullPathName(), "relative/bin"};
    // With the second flag true and the third false, nothing is available until a launcher file
    // exists in a listed folder; with the third true it is available anyway.
    EXPECT_FALSE(SettingsPage::webBrowserAvailable(path, true, false));
    EXPECT_TRUE(SettingsPage::webBrowserAvailable(path, true, true));
    // A file named xdg-open in a PATH folder counts as a launcher.
    ASSERT_TRUE(folder.getChildFile("xdg-open").replaceWithText("#!/bin/sh\n"));
    EXPECT_TRUE(SettingsPage::webBrowserAvailable(path, true, false));
    // With the second flag false nothing is available, whatever the third.
    EXPECT_FALSE(SettingsPage::webBrowserAvailable(path, false, true));
    // The temp folder and its launcher file are deleted at the end.
    folder.deleteRecursively();
}

// The pictures a person looks at after a change to the drawing: both themes at 75% and 150%.
TEST_F(WindowTest, SnapshotsAtOtherScales)
{
    loadTwoLibraries();
    processor.toggleFavoriteInstrument(0, 0, 5);
    deliverRefresh(processor);
    for (int theme : {0, 1})
    {
        PluginEditorShared::currentTheme = theme;
        open();
        auto& w = *window;
        const juce::String themeName = theme == 1 ? "modern" : "classic";
        // Each scale comes with its picture suffix and the window width it must give: 1.5 is 1410
        // and 0.75 is 705.
        for (const auto& [scale, suffix, width] : {std::tuple<double, const char*, int>{1.5, "-150", 1410},
                                                   std::tuple<double, const char*, int>{0.75, "-75", 705}})
        {
            // All four tabs are saved at each scale, and the width is checked after the last.
            w.setScale(scale);
            for (const auto& [button, name] : std::vector<std::pair<juce::TextButton*, const char*>>{
                     {&w.getHeader().playTabButton, "play"},
                     {&w.getHeader().soundTabButton, "sound"},
                     {&w.getHeader().libraryTabButton, "library"},
                     {&w.getHeader().settingsTabButton, "settings"}})
            {
                click(*button);
                saveSnapshot(w, themeName + "-" + name + suffix);
            }
            EXPECT_EQ(w.getWidth(), width);
        }
        // The Sound page's other views at the smallest scale too, where secondary text must stay readable.
        click(w.getHeader().soundTabButton);
        // The effects view is saved at the last scale set, 0.75.
        click(w.getSoundPage().effectsPanel->effectsButton);
        saveSnapshot(w, themeName + "-sound-effects-75");
        // The envelopes are shown again before the editor is reset.
        click(w.getSoundPage().effectsPanel->envelopesButton);
        editor.reset();
    }
}

// The reverb and chorus knobs lie over the envelope column when chosen; they set the parameters, and only
// the two switching buttons take clicks while the envelopes show.
TEST_F(WindowTest, SoundPageShowsTheEffectsOverTheEnvelopes)
{
    loadTwoLibraries();
    for (int theme : {0, 1})
    {
        PluginEditorShared::currentTheme = theme;
        open();
        auto& w = *window;
        click(w.getHeader().soundTabButton);
        auto& panel = *w.getSoundPage().effectsPanel;
        ASSERT_TRUE(panel.isVisible());
        // The effects panel is shown, but its knobs are hidden until the effects view is chosen.
        EXPECT_FALSE(panel.sliders[0].isVisible());
        // Over the envelopes the panel lets clicks through to them (all but its buttons').
        const auto knob = w.getSoundPage().soundSliders[8].getBounds().getCentre() - panel.getPosition();
        // A null component means the panel does not take clicks there, so they reach the envelope
        // slider under it.
        EXPECT_EQ(panel.getComponentAt(knob), nullptr);
        EXPECT_EQ(panel.getComponentAt(panel.effectsButton.getBounds().getCentre()), &panel.effectsButton);

        click(panel.effectsButton);
        ASSERT_TRUE(panel.showsEffects());
        // In the effects view the panel takes clicks at the same place.
        EXPECT_NE(panel.getComponentAt(knob), nullptr);
        const juce::String themeName = theme == 1 ? "modern" : "classic";
        saveSnapshot(w, themeName + "-sound-effects");

        std::vector<juce::Component*> shown{&panel.envelopesButton, &panel.effectsButton};
        for (size_t i = 0; i < panel.sliders.size(); ++i)
        {
            shown.push_back(&panel.captions[i]);
            shown.push_back(&panel.sliders[i]);
            EXPECT_TRUE(panel.sliders[i].isVisible());
            // The text fits its box.
            const auto& caption = panel.captions[i];
            // Each caption's text must fit its width in its own font.
            EXPECT_LE(caption.getFont().getStringWidthFloat(caption.getText()), (float)caption.getWidth());
        }
        for (size_t i = 0; i < shown.size(); ++i)
        {
            EXPECT_TRUE(panel.getLocalBounds().contains(shown[i]->getBounds())) << shown[i]->getName();
            // Every caption, knob and switch must lie inside the panel and overlap no other.
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->getBounds().intersects(shown[j]->getBounds())) << i << " " << j;
        }

        // Turning a knob sets its parameter.
        panel.sliders[6].setValue(1.5, juce::sendNotificationSync);
        // Knob 6 sets the chorus rate and knob 0 the reverb send, through their attachments.
        EXPECT_NEAR(processor.getParameterState().getRawParameterValue(ParameterIds::chorusRate)->load(), 1.5f, 1e-4f);
        EXPECT_EQ(panel.sliders[6].getTextFromValue(1.5), "1.50 Hz");
        EXPECT_EQ(panel.sliders[1].getTextFromValue(0.7), "70%");
        panel.sliders[0].setValue(0.4, juce::sendNotificationSync);
        EXPECT_NEAR(processor.getParameterState().getRawParameterValue(ParameterIds::reverbSend)->load(), 0.4f, 1e-4f);

        click(panel.envelopesButton);
        EXPECT_FALSE(panel.sliders[0].isVisible());
        // Back in the envelopes view clicks pass through again.
        EXPECT_EQ(panel.getComponentAt(knob), nullptr);
        editor.reset();
    }
}
} // namespace

TEST_F(WindowTest, TypedNameSurvivesRefreshesAndAnotherInstancesImportIsListed)
{
    loadTwoLibraries();
    open();
    auto& w = *window;
    deliverRefresh(processor);
    ASSERT_EQ(w.getLibraryPage().renameField.getText(), "Keys");
    // Text is set without a change notification, as if typing were half done and nothing sent.
    w.getLibraryPage().renameField.setText("Stage Ke", false); // typing, half-way

    // Another instance imports meanwhile; this window follows the library and keeps the typed text.
    {
        // A second processor adds a library and is destroyed before the refresh, so this window
        // learns of Brass only through what that instance left behind.
        CantrelAudioProcessor other;
        other.addImportedLibrary(importedEntry("brass-id", writeBank(scratch.getChildFile("Brass.sf2"), {{0, 0, "Horn"}})));
    }
    deliverRefresh(processor);
    // Three items before, plus Brass, make four.
    EXPECT_EQ(w.getPatchCard().libraryFileBox.getNumItems(), 4);
    // The refresh keeps text being typed rather than resetting it to the library's name.
    EXPECT_EQ(w.getLibraryPage().renameField.getText(), "Stage Ke");
    EXPECT_EQ(w.getSettingsPage().storagePathField.getText(), processor.getLibraryStoragePathDisplayText());

    // Choosing another library shows its name.
    processor.selectImportedLibrary(1);
    deliverRefresh(processor);
    // Choosing another library replaces the field with that library's name.
    EXPECT_EQ(w.getLibraryPage().renameField.getText(), "Pads");
}

//==============================================================================
// The Play page's preset browser on a bank laid out as General MIDI: 40 melodic presets in bank 0 and two
// drum kits in bank 128.
struct PresetBrowserTest : WindowTest
{
    // Programs 0 to 39 in bank 0 and two kits in bank 128; the third preset field counts them in
    // file order, 0 to 41.
    void loadGeneralMidiBank(int program = 0)
    {
        std::vector<PresetSpec> specs;
        std::vector<SoundFontEngine::PresetInfo> infos;
        for (int p = 0; p < 40; ++p)
            specs.push_back({0, p, "Melodic " + std::to_string(p)});
        specs.push_back({128, 0, "Standard Kit"});
        specs.push_back({128, 25, "Electronic Kit"});
        for (size_t i = 0; i < specs.size(); ++i)
            infos.push_back({specs[i].bank, specs[i].program, (int)i, specs[i].name});
        const auto file = writeBank(scratch.getChildFile("General.sf2"), specs);
        setCatalogue(processor, {importedEntry("gm-id", file, infos)});
        ASSERT_TRUE(processor.selectImportedLibrary(0));
        ASSERT_TRUE(processor.loadImportedPreset(0, 0, program));
        ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
        deliverRefresh(processor);
    }

    // The Play list's rows as (bank, program) pairs, in list order.
    std::vector<std::pair<int, int>> listed() const
    {
        std::vector<std::pair<int, int>> rows;
        for (const auto& r : window->getPlayPage().getMainPresetResults())
            rows.emplace_back(r.bank, r.program);
        return rows;
    }

    // Whether the row lies wholly inside the list's visible part.
    bool rowIsShown(int row) const
    {
        auto& list = window->getPlayPage().presetList;
        // The row's position relative to the list's viewport; it is shown only if its top is at or
        // below 0 and its bottom within the viewport's height.
        const int top = list.getRowPosition(row, true).getY();
        return top >= 0 && top + list.getRowHeight() <= list.getViewport()->getHeight();
    }
};

TEST_F(PresetBrowserTest, GeneralMidiFamiliesNarrowTheListAndDrumKitsReachTheDrumBank)
{
    loadGeneralMidiBank();
    open();
    auto& page = window->getPlayPage();
    ASSERT_TRUE(page.categoryBox.isVisible());
    // All 40 melodic presets of bank 0, the bank playing, are listed.
    EXPECT_EQ(page.getMainPresetResults().size(), 40u);
    // The category box takes room, but the list still shows more than seven rows.
    EXPECT_GT(page.presetList.getHeight() / page.presetList.getRowHeight(), 7) << "more rows than before";

    struct Case
    {
        int category;
        const char* name;
        std::vector<std::pair<int, int>> rows;
    };
    // Each family covers eight programs: family 0 is programs 0 to 7, family 3 is 24 to 31; drum
    // kits come from bank 128, and family 15 would be 120 to 127, none of which exist.
    const std::vector<Case> cases{
        {0, "Piano", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}},
        {3, "Guitar", {{0, 24}, {0, 25}, {0, 26}, {0, 27}, {0, 28}, {0, 29}, {0, 30}, {0, 31}}},
        {GeneralMidiCategory::drumKits, "Drum Kits", {{128, 0}, {128, 25}}},
        {15, "Sound Effects", {}}};
    for (const auto& c : cases)
    {
        page.setCategory(c.category);
        EXPECT_EQ(page.categoryBox.getText(), c.name);
        EXPECT_EQ(listed(), c.rows) << c.name;
    }
    // With no rows, the list's text names the family that was empty.
    EXPECT_EQ(page.getEmptyListText(), "This instrument has no Sound Effects presets.");

    // A drum kit chosen from the family plays from the drum bank, and the list stays on the kits.
    page.setCategory(GeneralMidiCategory::drumKits);
    // Row 1 of the kits is the Electronic Kit, bank 128 program 25.
    page.presetList.selectRow(1);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    EXPECT_EQ(processor.getUiSnapshot().currentBank, 128);
    EXPECT_EQ(processor.getUiSnapshot().currentProgram, 25);
    // Playing a kit leaves the list on the kits rather than on the drum bank's whole list.
    EXPECT_EQ(listed(), (std::vector<std::pair<int, int>>{{128, 0}, {128, 25}}));
    EXPECT_TRUE(page.isPlayingMainPresetRow(1));
    // From the drum bank a melodic family lists bank 0's presets.
    page.setCategory(2);
    // Family 2 begins at program 16, and the list comes from bank 0 even while bank 128 plays.
    EXPECT_EQ(listed().front(), std::make_pair(0, 16));
    // Everything again: the bank playing.
    page.setCategory(GeneralMidiCategory::all);
    // "All" lists the bank playing, bank 128, with its two kits.
    EXPECT_EQ(listed().size(), 2u);

    // Another instrument (General MIDI too) is listed whole, whatever family was chosen for the last.
    page.setCategory(2);
    const auto otherFile =
        writeBank(scratch.getChildFile("Other.sf2"), {{0, 3, "Other Piano"}, {128, 0, "Other Kit"}});
    // The new entry is added to the current libraries; a new catalogue then loads the other file's
    // bank 0 program 3.
    auto entries = processor.getUiSnapshot().libraries;
    entries.push_back(
        importedEntry("other-id", otherFile, {{0, 3, 0, "Other Piano"}, {128, 0, 1, "Other Kit"}}));
    setCatalogue(processor, entries);
    ASSERT_TRUE(processor.selectImportedLibrary(1));
    ASSERT_TRUE(processor.loadImportedPreset(1, 0, 3));
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    // A new instrument starts on "all", whatever family was chosen before.
    EXPECT_EQ(page.getCategory(), GeneralMidiCategory::all);
    EXPECT_TRUE(page.categoryBox.isVisible());
    // Only bank 0's one preset is listed, since bank 0 plays.
    EXPECT_EQ(listed(), (std::vector<std::pair<int, int>>{{0, 3}}));
}

TEST_F(PresetBrowserTest, ABankThatIsNotGeneralMidiHasNoFamilies)
{
    // Two melodic presets and no drum bank: nothing to narrow; the list keeps the box's room.
    const auto file =
        writeBank(scratch.getChildFile("Pads.sf2"), {{0, 88, "Warm Pad"}, {0, 89, "Glass Pad"}});
    setCatalogue(processor,
                 {importedEntry("pads-id", file, {{0, 88, 0, "Warm Pad"}, {0, 89, 1, "Glass Pad"}})});
    ASSERT_TRUE(processor.selectImportedLibrary(0));
    ASSERT_TRUE(processor.loadImportedPreset(0, 0, 88));
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    open();
    auto& page = window->getPlayPage();
    // With no drum bank and only two presets the family box is hidden and the category stays
    // "all".
    EXPECT_FALSE(page.categoryBox.isVisible());
    EXPECT_EQ(page.getCategory(), GeneralMidiCategory::all);
    // The list keeps the bounds it has in the plain Play layout.
    EXPECT_EQ(page.presetList.getBounds(), Bounds(42, 340, 285, 244));
    EXPECT_EQ(page.getMainPresetResults().size(), 2u);
}

TEST_F(PresetBrowserTest, ArrowKeysMoveAVisibleCursorApartFromThePlayingRow)
{
    loadGeneralMidiBank();
    open();
    auto& page = window->getPlayPage();
    // Captures the window and cuts out the given row's area, moved into the window's space.
    auto rowPicture = [&](int row)
    {
        auto picture = window->createComponentSnapshot(window->getLocalBounds());
        const auto area = window->getLocalArea(&page.presetList, page.presetList.getRowPosition(row, true));
        return picture.getClippedImage(area);
    };
    // Counts differing pixels; both images come from the same row area, so their sizes match.
    auto differ = [](const juce::Image& a, const juce::Image& b)
    {
        int changed = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                changed += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return changed;
    };
    const auto plainRow = rowPicture(3);
    ASSERT_EQ(page.getCursorRow(), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(page.listKeys.handleListKey(page.presetList, juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(page.getCursorRow(), 3);
    // More than 200 changed pixels shows the cursor row is marked on screen.
    EXPECT_GT(differ(rowPicture(3), plainRow), 200) << "the cursor's row is plainly marked";
    saveSnapshot(*window, "classic-play-cursor");
    // Moving the cursor does not play; row 0 stays the playing row.
    EXPECT_TRUE(page.isPlayingMainPresetRow(0)) << "the arrows did not play";
    EXPECT_FALSE(page.isPlayingMainPresetRow(3));

    // A refresh that changes nothing playing (a favourite added) leaves the cursor where the keys put it.
    processor.toggleFavoriteInstrument(0, 0, 30);
    deliverRefresh(processor);
    EXPECT_EQ(page.getCursorRow(), 3);

    // Return plays the row; the cursor and the playing row are one again.
    page.presetList.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    // Return plays row 3, program 3.
    EXPECT_EQ(processor.getUiSnapshot().currentProgram, 3);
    EXPECT_TRUE(page.isPlayingMainPresetRow(3));
    EXPECT_EQ(page.getCursorRow(), 3);
}

TEST_F(PresetBrowserTest, ThePlayingPresetIsScrolledIntoView)
{
    loadGeneralMidiBank();
    open();
    auto& w = *window;
    auto& page = w.getPlayPage();
    ASSERT_TRUE(rowIsShown(0));
    // Row 37 starts out of view in a list of 40.
    ASSERT_FALSE(rowIsShown(37));

    // Chosen elsewhere (a program change, the bank box): the list follows.
    processor.selectPreset(0, 37);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    EXPECT_EQ(page.getCursorRow(), 37);
    EXPECT_TRUE(rowIsShown(37));

    // Scrolled away while another page shows, the list comes back to it when Play shows again.
    click(w.getHeader().libraryTabButton);
    // The list is scrolled back to the top while another page shows.
    page.presetList.scrollToEnsureRowIsOnscreen(0);
    ASSERT_FALSE(rowIsShown(37));
    click(w.getHeader().playTabButton);
    // Showing Play again scrolls back to the playing row.
    EXPECT_TRUE(rowIsShown(37));
}

TEST_F(WindowTest, ThePlayTabKeepsNoFocusRingWhileAnotherPageShows)
{
    // Without a screen nothing can hold the focus, so the test asks the header what a click on a tab does
    // with a focus another tab holds, and where the ring then goes.
    loadTwoLibraries();
    open();
    auto& w = *window;
    auto& header = w.getHeader();
    // The Play tab itself is a valid ring target.
    ASSERT_EQ(w.focusRingTargetFor(&header.playTabButton), &header.playTabButton);
    for (auto* tab : {&header.libraryTabButton, &header.soundTabButton, &header.settingsTabButton})
    {
        // With the focus on the Play tab, choosing another tab moves the focus to that tab, which
        // then gets the ring.
        auto* next = header.focusAfterChoosing(*tab, &header.playTabButton);
        EXPECT_EQ(next, tab) << "the focus leaves the Play tab for the tab chosen";
        EXPECT_EQ(w.focusRingTargetFor(next), tab);
    }
    // A focus elsewhere (a slider, the keys) stays where it is.
    EXPECT_EQ(header.focusAfterChoosing(header.libraryTabButton, &w.getPlayPage().playSliders[0]), nullptr);
    // Choosing the tab that already has the focus changes nothing either.
    EXPECT_EQ(header.focusAfterChoosing(header.playTabButton, &header.playTabButton), nullptr);
}

TEST_F(WindowTest, OneWordNamesWhatPlaysAndTheControlsExplainThemselves)
{
    loadTwoLibraries();
    open();
    auto& w = *window;
    EXPECT_STREQ(playingTag, "PLAYING");
    auto& header = w.getHeader();
    auto& play = w.getPlayPage();
    // Every control of the header and the Play page in this list must have a tooltip.
    for (juce::SettableTooltipClient* c : std::initializer_list<juce::SettableTooltipClient*>{
             &header.playTabButton, &header.soundTabButton, &header.libraryTabButton,
             &header.settingsTabButton, &header.importButton, &header.unloadButton, &play.bankModeButton,
             &play.favouritesModeButton, &play.presetSearchField, &play.categoryBox, &play.presetList,
             &play.addFavouriteButton, &play.glideModeBox, &play.playSliders[0], &play.playSliders[1],
             &play.playSliders[2], &play.playSliders[3], &play.playSliders[4], &play.playSliders[5]})
        EXPECT_TRUE(c->getTooltip().isNotEmpty());
}

// Dialogs take the window's look: its colours and type, the icon whole inside the box. Without a screen a
// dialog cannot be made, so its box is drawn as the look draws it for one.
TEST_F(WindowTest, DialogsWearTheWindowsLookWithTheirIconInside)
{
    open();
    auto& look = dynamic_cast<EditorLookAndFeel&>(window->getLookAndFeel());
    // The dialog's message font matches the window's 15 px interface font.
    EXPECT_EQ(look.getAlertWindowMessageFont().getHeight(), PluginEditorShared::uiFont(15.0f).getHeight());
    for (int theme : {0, 1})
    {
        PluginEditorShared::currentTheme = theme;
        juce::AttributedString text;
        // The title and the message are laid out together, as a dialog would, 300 px wide.
        text.append("Remove Keys?", look.getAlertWindowTitleFont(), PluginEditorShared::textColour());
        text.append("\n\nIts files are deleted from the library folder.", look.getAlertWindowMessageFont(),
                    PluginEditorShared::textColour());
        juce::TextLayout layout;
        layout.createLayout(text, 300.0f);
        // A transparent 420 x 170 picture stands in for the dialog's box.
        juce::Image picture(juce::Image::ARGB, 420, 170, true);
        {
            juce::Graphics g(picture);
            look.drawDialogBox(g, {0, 0, 420, 170}, juce::MessageBoxIconType::QuestionIcon,
                               PluginEditorShared::insetFillColour(), PluginEditorShared::outlineColour(),
                               layout);
        }
        saveImage(picture, juce::String(theme == 1 ? "modern" : "classic") + "-dialog");
        // The panel's fill is a soft gradient around the theme's colour.
        const auto near = [](juce::Colour a, juce::Colour b)
        {
            return std::abs(a.getRed() - b.getRed()) < 16 && std::abs(a.getGreen() - b.getGreen()) < 16 &&
                   std::abs(a.getBlue() - b.getBlue()) < 16;
        };
        // Near the bottom middle, away from text and icon, the box shows the theme's fill.
        EXPECT_TRUE(near(picture.getPixelAt(200, 150), PluginEditorShared::insetFillColour()))
            << "the theme's fill";
        // The icon's badge lies wholly inside the box: accent at its edges, the box's own fill around it.
        for (const auto& [x, y] : {std::pair<int, int>{42, 32}, {42, 68}, {24, 50}, {60, 50}})
            EXPECT_EQ(picture.getPixelAt(x, y), PluginEditorShared::accentColour()) << x << "," << y;
        // Points just outside the badge and one near the corner show the box's own fill, so the
        // badge lies wholly inside the box.
        for (const auto& [x, y] : {std::pair<int, int>{42, 24}, {16, 50}, {6, 6}})
            EXPECT_TRUE(near(picture.getPixelAt(x, y), PluginEditorShared::insetFillColour()))
                << x << "," << y;
    }
    // The theme is put back to 0 by hand, as this test sets it without a guard.
    PluginEditorShared::currentTheme = 0;
}
