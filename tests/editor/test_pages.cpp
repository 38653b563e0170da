// Each part of the window on its own: built against a processor without the window around it, fed the
// processor's snapshot, and drawn.

#include "editor/EditorLookAndFeel.h"
#include "editor/PluginEditorShared.h"
#include "editor/HeaderBar.h"
#include "editor/LibraryPage.h"
#include "editor/PatchCard.h"
#include "editor/PlayPage.h"
#include "editor/SettingsPage.h"
#include "editor/SoundPage.h"
#include "engine/EngineTestSupport.h"
#include "library/LibraryTestSupport.h"
#include "support/MessagePump.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

namespace
{
// How many sampled pixels of the picture are not fully transparent.
int paintedPixels(const juce::Image& image)
{
    int painted = 0;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            painted += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    return painted;
}

juce::Image draw(juce::Component& part)
{
    return part.createComponentSnapshot(part.getLocalBounds(), false);
}

// A page made against its own processor (and the catalogue view the window would keep for it), over the
// whole layout and shown, as the window holds it.
template <typename Page> struct ShownPage
{
    CantrelAudioProcessor processor;
    CatalogueView catalogue;
    EditorLookAndFeel lookAndFeel;
    Page page = makePage();

    ShownPage()
    {
        page.setLookAndFeel(&lookAndFeel);
        page.setBounds(0, 0, 940, 650);
        if constexpr (std::is_same_v<Page, PatchCard>)
            page.setShown(true, true);
        else
            page.setShown(true);
    }
    ~ShownPage() { page.setLookAndFeel(nullptr); }

    Page makePage()
    {
        if constexpr (std::is_constructible_v<Page, CantrelAudioProcessor&, const CatalogueView&>)
            return Page(processor, catalogue);
        else
            return Page(processor);
    }
    // What the window does at each change message: re-reads the processor into the catalogue view.
    void refreshCatalogue() { catalogue.refresh(processor, processor.getUiSnapshot()); }
};
} // namespace

TEST(Pages, HeaderAloneShowsTheSnapshotAndMarksTheView)
{
    CantrelAudioProcessor processor;
    EditorLookAndFeel lookAndFeel;
    HeaderBar header;
    header.setLookAndFeel(&lookAndFeel);
    header.setBounds(0, 0, 940, HeaderBar::height);

    std::vector<HeaderBar::View> chosen;
    header.onViewChosen = [&](HeaderBar::View view) { chosen.push_back(view); };
    header.refresh(processor.getUiSnapshot(), "None");
    EXPECT_TRUE(header.statusLabel.getText().startsWith("No patch loaded."));
    EXPECT_FALSE(header.unloadButton.isEnabled());

    // The status line moves aside for the Sound page's buttons, and back.
    header.showView(HeaderBar::soundView);
    EXPECT_EQ(header.statusLabel.getBounds(), juce::Rectangle<int>(366, 108, 270, 22));
    EXPECT_NE(header.soundTabButton.findColour(juce::TextButton::buttonColourId),
              header.playTabButton.findColour(juce::TextButton::buttonColourId));
    header.showView(HeaderBar::libraryView);
    EXPECT_EQ(header.statusLabel.getBounds(), juce::Rectangle<int>(24, 108, 612, 22));

    // A tab button asks the window for its view; the header does not switch on its own.
    header.settingsTabButton.triggerClick();
    pumpPendingMessages();
    EXPECT_EQ(chosen, std::vector<HeaderBar::View>{HeaderBar::settingsView});

    EXPECT_GT(paintedPixels(draw(header)), 200);
    header.setLookAndFeel(nullptr);
}

TEST(Pages, SettingsPageAloneShowsTheStorageFolderAndDraws)
{
    ShownPage<SettingsPage> rig;
    auto& processor = rig.processor;
    auto& page = rig.page;
    page.refresh(processor.getUiSnapshot());
    EXPECT_EQ(page.storagePathField.getText(), processor.getLibraryStoragePathDisplayText());
    EXPECT_EQ(page.themeBox.getBounds(), juce::Rectangle<int>(58, 268, 200, 34));

    // Without a window to lend it a chooser, Choose Folder opens nothing (and does not fail).
    page.chooseFolderButton.triggerClick();
    pumpPendingMessages();

    // It draws its card and widgets inside the layout; above the card (the header's place) stays clear.
    const auto picture = draw(page);
    EXPECT_GT(paintedPixels(picture), 1000);
    EXPECT_EQ(picture.getPixelAt(470, 60).getAlpha(), 0);
    EXPECT_GT(picture.getPixelAt(470, 600).getAlpha(), 0);

    // Hidden, none of its widgets shows.
    page.setShown(false);
    EXPECT_FALSE(page.themeBox.isVisible());
    EXPECT_FALSE(page.updateNoticeLabel.isVisible());
}

TEST(Pages, SoundPageAloneFollowsTheFilterTypeAndSwapsInTheEffects)
{
    ShownPage<SoundPage> rig;
    auto& processor = rig.processor;
    auto& page = rig.page;
    EXPECT_EQ(page.filterTypeBox.getBounds(), juce::Rectangle<int>(257, 242, 170, 28));

    // The filter type box is bound to the parameter: "Off" disables the filter's controls, not the volume's.
    page.filterTypeBox.setSelectedItemIndex(4, juce::sendNotificationSync);
    EXPECT_EQ(processor.getParameterState().getRawParameterValue(ParameterIds::filterType)->load(), 4.0f);
    EXPECT_FALSE(page.soundSliders[0].isEnabled());
    EXPECT_TRUE(page.soundSliders[7].isEnabled());
    page.filterTypeBox.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(page.soundCaptions[0].getText(), "Frequency");
    EXPECT_TRUE(page.soundSliders[0].isEnabled());

    // The effects cover the envelope column: its knobs hide, so Tab cannot reach them, and come back.
    page.effectsPanel->showEffects(true);
    EXPECT_FALSE(page.volumeEnvelope->isVisible());
    EXPECT_FALSE(page.soundSliders[7].isVisible());
    EXPECT_TRUE(page.soundSliders[0].isVisible());
    page.effectsPanel->showEffects(false);
    EXPECT_TRUE(page.volumeEnvelope->isVisible());
    EXPECT_TRUE(page.soundSliders[7].isVisible());

    // It draws its three cards below the Current Patch card; above them (header and patch card) stays clear.
    const auto picture = draw(page);
    EXPECT_GT(paintedPixels(picture), 1000);
    EXPECT_EQ(picture.getPixelAt(470, 100).getAlpha(), 0);
    EXPECT_GT(picture.getPixelAt(200, 600).getAlpha(), 0);
    EXPECT_GT(picture.getPixelAt(700, 600).getAlpha(), 0);

    page.setShown(false);
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(page.filterTypeBox.isVisible());
    EXPECT_FALSE(page.soundSliders[7].isVisible());
}

namespace
{
// Whether any pixel of an area differs between two pictures.
bool differsIn(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return true;
    return false;
}

struct PagesWithLibrary : librarytest::LibraryTest
{
    // "Keys" (two presets) and "Pads" (two presets), the first of each a favourite; nothing loaded.
    template <typename Rig> void setUpCatalogue(Rig& rig)
    {
        using namespace librarytest;
        keysFile = writeBank(scratch.getChildFile("Keys.sf2"), {{0, 0, "Grand Piano"}, {0, 5, "Electric Piano"}});
        padsFile = writeBank(scratch.getChildFile("Pads.sf2"), {{0, 88, "Warm Pad"}, {0, 89, "Glass Pad"}});
        setCatalogue(rig.processor,
                     {importedEntry("keys-id", keysFile, {{0, 0, 0, "Grand Piano"}, {0, 5, 1, "Electric Piano"}}),
                      importedEntry("pads-id", padsFile, {{0, 88, 0, "Warm Pad"}, {0, 89, 1, "Glass Pad"}})},
                     {{"keys-id", 0, 0}, {"pads-id", 0, 89}});
        rig.refreshCatalogue();
    }
    juce::File keysFile, padsFile;
};
} // namespace

TEST_F(PagesWithLibrary, PlayPageAloneListsFromTheCatalogueAndPlaysTheRowChosen)
{
    ShownPage<PlayPage> rig;
    setUpCatalogue(rig);
    auto& page = rig.page;
    EXPECT_EQ(page.presetList.getBounds(), juce::Rectangle<int>(42, 340, 285, 244));

    // The glide mode box is bound to its parameter.
    page.glideModeBox.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(rig.processor.getParameterState().getRawParameterValue(ParameterIds::glideMode)->load(), 2.0f);

    // Nothing plays: the bank list is empty and says so over the list's place.
    page.refreshPresetResults();
    EXPECT_TRUE(page.getMainPresetResults().empty());
    EXPECT_EQ(page.getEmptyListText(), "No presets available for the selected bank.");
    const auto saying = draw(page);
    EXPECT_GT(paintedPixels(saying), 1000);
    EXPECT_EQ(saying.getPixelAt(470, 100).getAlpha(), 0);

    // Favourites list every library's favourites; the search narrows them.
    page.favouritesModeButton.triggerClick();
    pumpPendingMessages();
    EXPECT_EQ(page.getPresetListMode(), 1);
    ASSERT_EQ(page.getMainPresetResults().size(), 2u);
    EXPECT_EQ(page.bankPresetsCaption.getText(), "Favourites  (2)");
    page.presetSearchField.setText("glass", true);
    pumpPendingMessages();
    ASSERT_EQ(page.getMainPresetResults().size(), 1u);
    EXPECT_EQ(page.getMainPresetResults()[0].title, "Glass Pad");
    EXPECT_EQ(page.getEmptyListText(), "");
    EXPECT_TRUE(differsIn(draw(page), saying, {60, 447, 250, 30})) << "a row in place of the text";
    EXPECT_FALSE(page.addFavouriteButton.isEnabled());

    // A row chosen plays: its library is selected and its preset loaded.
    page.presetList.selectRow(0);
    ASSERT_TRUE(rig.processor.waitForBackgroundRestore(30000));
    const auto snapshot = rig.processor.getUiSnapshot();
    EXPECT_EQ(snapshot.selectedLibraryIndex, 1);
    EXPECT_EQ(snapshot.currentProgram, 89);
    // Re-read as the window does at the change message: the row is the playing one, and a favourite.
    rig.refreshCatalogue();
    page.refreshPresetResults();
    EXPECT_TRUE(page.isPlayingMainPresetRow(0));
    EXPECT_EQ(page.presetList.getSelectedRow(), 0);
    EXPECT_EQ(page.addFavouriteButton.getButtonText(), "Remove Favourite");

    page.setShown(false);
    EXPECT_FALSE(page.presetList.isVisible());
    EXPECT_FALSE(page.glideModeBox.isVisible());
}

TEST_F(PagesWithLibrary, LibraryPageAloneSearchesChoosesAndAsksBeforeRemoving)
{
    ShownPage<LibraryPage> rig;
    setUpCatalogue(rig);
    auto& page = rig.page;
    EXPECT_EQ(page.searchResultList.getBounds(), juce::Rectangle<int>(403, 312, 495, 250));
    const auto empty = draw(page);
    page.refresh();
    EXPECT_EQ(page.libraryList.getModel()->getNumRows(), 2);
    EXPECT_EQ(page.getSearchResults().size(), 4u);
    EXPECT_EQ(page.getChosenLibraryIndex(), -1) << "nothing selected in the processor, nothing chosen";
    EXPECT_FALSE(page.removeButton.isEnabled());

    page.searchField.setText("pad", true);
    pumpPendingMessages();
    EXPECT_EQ(page.getSearchResults().size(), 2u);
    EXPECT_TRUE(page.searchSummaryLabel.getText().endsWith("2 matching instruments"));
    page.favouritesFilterButton.triggerClick();
    pumpPendingMessages();
    EXPECT_EQ(page.getLibraryFilter(), 1);
    ASSERT_EQ(page.getSearchResults().size(), 1u);
    EXPECT_EQ(page.getSearchResults()[0].title, "Glass Pad");

    // Choosing an imported file selects it (to rename or remove); Remove asks first.
    page.libraryList.selectRow(1);
    EXPECT_EQ(page.getChosenLibraryIndex(), 1);
    EXPECT_EQ(page.renameField.getText(), "Pads");
    EXPECT_TRUE(page.removeButton.isEnabled());
    juce::String asked;
    page.onConfirmRemoval = [&](const juce::String& title, const juce::String&, std::function<void(bool)> done)
    {
        asked = title;
        done(false);
    };
    page.removeButton.triggerClick();
    pumpPendingMessages();
    EXPECT_EQ(asked, "Remove Pads?");
    EXPECT_EQ(rig.processor.getImportedLibraries().size(), 2u);

    // It draws its three cards and lists below the header's place, which stays clear.
    const auto picture = draw(page);
    EXPECT_GT(paintedPixels(picture), 1000);
    EXPECT_TRUE(differsIn(picture, empty, {42, 298, 311, 174}));
    EXPECT_EQ(picture.getPixelAt(470, 60).getAlpha(), 0);
    EXPECT_GT(picture.getPixelAt(200, 600).getAlpha(), 0);

    page.setShown(false);
    EXPECT_FALSE(page.searchField.isVisible());
    EXPECT_FALSE(page.libraryList.isVisible());
}

TEST_F(PagesWithLibrary, PatchCardAloneOffersTheLibrariesAndHidesItsSaveButtonsOffTheSoundPage)
{
    ShownPage<PatchCard> rig;
    setUpCatalogue(rig);
    auto& card = rig.page;
    card.refresh(rig.processor.getUiSnapshot(), "No patch loaded");
    EXPECT_EQ(card.currentPatchLabel.getText(), "No patch loaded");
    EXPECT_EQ(card.libraryFileBox.getNumItems(), 3) << "None and the two libraries";
    EXPECT_FALSE(card.bankBox.isEnabled());
    EXPECT_FALSE(card.saveButton.isEnabled()) << "nothing to save while nothing plays";
    EXPECT_TRUE(card.saveButton.isVisible());

    // Choosing a library in the box plays it.
    card.libraryFileBox.setSelectedId(3, juce::sendNotificationSync);
    ASSERT_TRUE(rig.processor.waitForBackgroundRestore(30000));
    EXPECT_EQ(rig.processor.getUiSnapshot().selectedLibraryIndex, 1);

    // It draws its two cards and nothing below them; the Play page shows it without the Save buttons.
    const auto picture = draw(card);
    EXPECT_GT(picture.getPixelAt(150, 190).getAlpha(), 0);
    EXPECT_GT(picture.getPixelAt(600, 190).getAlpha(), 0);
    EXPECT_EQ(picture.getPixelAt(470, 400).getAlpha(), 0);
    card.setShown(true, false);
    EXPECT_FALSE(card.saveButton.isVisible());
    EXPECT_TRUE(card.bankBox.isVisible());
    card.setShown(false, false);
    EXPECT_FALSE(card.currentPatchLabel.isVisible());
}

TEST(Pages, SettingsPageChoosesWhetherImportsCopyTheirFiles)
{
    ShownPage<SettingsPage> rig;
    auto& processor = rig.processor;
    auto& page = rig.page;
    page.refresh(processor.getUiSnapshot());
    EXPECT_EQ(page.importModeBox.getSelectedItemIndex(), 0) << "copying is the default";

    page.importModeBox.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_TRUE(processor.getImportsUseFilesInPlace());
    EXPECT_EQ(processor.getStatusText(),
              "New imports use the files where they are; removing one never deletes them.");

    // Another window changed it back: the page shows what the library holds.
    processor.setImportsUseFilesInPlace(false);
    page.refresh(processor.getUiSnapshot());
    EXPECT_EQ(page.importModeBox.getSelectedItemIndex(), 0);
}

// An SFZ instrument that names its controllers (label_ccN, starting at set_ccN) gets a knob for each on the
// Sound page, behind an "Instrument" view; turning one sends its controller, and the instrument hears it. Its
// keys and its keyswitches with their sw_label names are told to the keyboard.
TEST(Pages, SoundPageKnobsSendTheInstrumentsOwnControllers)
{
    sfzfixtures::TempFolder folder;
    ASSERT_TRUE(sfzfixtures::writeWav(folder.file("tone.wav"), sfzfixtures::sine(440.0, 44100.0, 44100)));
    // The regions sound only with controller 20 at 64 or more; it starts at 10.
    const auto file = sfzfixtures::writeText(
        folder.file("controls.sfz"),
        "<control> label_cc20=Brightness set_cc20=10 label_cc21=Air\n"
        "<global> sw_lokey=24 sw_hikey=25 sw_default=24 locc20=64 loop_mode=loop_continuous\n"
        "<region> sample=tone.wav sw_last=24 sw_label=Sustain lokey=48 hikey=72\n"
        "<region> sample=tone.wav sw_last=25 sw_label=Staccato lokey=60 hikey=84\n");
    proctest::ProcessorRig rig;
    juce::String error;
    ASSERT_TRUE(rig.load(file, error)) << error;

    const auto layout = rig.processor.getKeyboardLayout();
    ASSERT_EQ(layout.playable.size(), 1u);
    EXPECT_EQ(layout.playable[0].low, 48);
    EXPECT_EQ(layout.playable[0].high, 84);
    ASSERT_EQ(layout.keyswitches.size(), 2u);
    EXPECT_EQ(layout.keyswitches[0].key, 24);
    EXPECT_EQ(layout.keyswitches[0].label, "Sustain");
    EXPECT_EQ(layout.keyswitches[1].key, 25);
    EXPECT_EQ(layout.keyswitches[1].label, "Staccato");
    const auto controllers = rig.processor.getInstrumentControllers();
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllers[0].number, 20);
    EXPECT_EQ(controllers[0].label, "Brightness");
    EXPECT_EQ(controllers[0].defaultValue, 10);
    EXPECT_EQ(controllers[1].defaultValue, 0);

    EditorLookAndFeel lookAndFeel;
    SoundPage page(rig.processor);
    page.setLookAndFeel(&lookAndFeel);
    page.setBounds(0, 0, 940, 650);
    page.setShown(true);
    ASSERT_TRUE(page.effectsPanel->instrumentButton.isVisible());
    EXPECT_FALSE(page.instrumentControls->isVisible());
    page.effectsPanel->instrumentButton.triggerClick();
    pumpPendingMessages();
    ASSERT_TRUE(page.instrumentControls->isVisible());
    EXPECT_FALSE(page.volumeEnvelope->isVisible());
    auto& knobs = page.instrumentControls->knobs;
    ASSERT_EQ(knobs.size(), 2u);
    EXPECT_EQ(page.instrumentControls->captions[0]->getText(), "Brightness");
    EXPECT_EQ(knobs[0]->getValue(), 10.0);
    for (auto& knob : knobs)
        EXPECT_TRUE(page.getLocalBounds().contains(knob->getBounds() + page.instrumentControls->getPosition()));
    // Pictures of the view for a person to look at, in both themes at 100% and 75%.
    const auto pictures = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                              .getParentDirectory()
                              .getChildFile("window-snapshots");
    pictures.createDirectory();
    for (int theme : {0, 1})
        for (float scale : {1.0f, 0.75f})
        {
            PluginEditorShared::currentTheme = theme;
            page.instrumentControls->setVisible(false);
            page.instrumentControls->setVisible(true); // takes the theme's colours
            const auto image = page.createComponentSnapshot(page.getLocalBounds(), true, scale);
            auto out = pictures.getChildFile(juce::String(theme == 1 ? "modern" : "classic") + "-sound-instrument-" +
                                           juce::String(juce::roundToInt(scale * 100)) + ".png");
            out.deleteFile();
            juce::FileOutputStream stream(out);
            juce::PNGImageFormat().writeImageToStream(image, stream);
        }
    PluginEditorShared::currentTheme = 0;

    // At its start the controller keeps the regions silent; the knob turned up lets the note sound.
    rig.play(4410, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});
    EXPECT_LT(proctest::levelAt(rig, 0.05), 1.0e-4);
    rig.play(4410, {juce::MidiMessage::noteOff(1, 60)});
    knobs[0]->setValue(100.0, juce::sendNotificationSync);
    rig.play(4410, {juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)});

    EXPECT_GT(proctest::levelAt(rig, 0.05), 0.05);

    // An instrument without named controllers offers no such view.
    const auto plain = sfzfixtures::writeText(folder.file("plain.sfz"), "<region> sample=tone.wav\n");
    ASSERT_TRUE(rig.load(plain, error)) << error;
    rig.processor.handleUpdateNowIfNeeded();
    rig.processor.dispatchPendingMessages();
    pumpPendingMessages();
    EXPECT_FALSE(page.effectsPanel->instrumentButton.isVisible());
    EXPECT_FALSE(page.instrumentControls->isVisible());
    EXPECT_TRUE(page.volumeEnvelope->isVisible());
    EXPECT_TRUE(rig.processor.getKeyboardLayout().keyswitches.empty());
    page.setLookAndFeel(nullptr);
}

// A project's state may name a bank outside the library: its presets are listed all the same, and the one
// chosen plays on that bank.
TEST(Pages, PlayPageListsAndPlaysTheBankOfAnInstrumentOutsideTheLibrary)
{
    ShownPage<PlayPage> rig;
    sfzfixtures::TempFolder temp;
    sf2test::Sf2Writer writer;
    for (int program : {0, 5})
    {
        sf2test::Sf2Zone instrumentZone;
        instrumentZone.sample = writer.addSineSample(4410, 440.0 * (1 + program));
        sf2test::Sf2Zone presetZone;
        presetZone.instrument = writer.addInstrument("i" + std::to_string(program), {instrumentZone});
        writer.addPreset(program == 0 ? "Outside One" : "Outside Two", 0, (uint16_t)program, {presetZone});
    }
    juce::String error;
    ASSERT_TRUE(proctest::loadInstrument(rig.processor, enginetest::writeSf2(temp.file("elsewhere.sf2"), writer),
                                         error))
        << error;
    rig.refreshCatalogue();
    ASSERT_LT(rig.catalogue.selectedLibraryIndex, 0) << "the bank is not in the library";

    auto& page = rig.page;
    page.refreshPresetResults();
    ASSERT_EQ(page.getMainPresetResults().size(), 2u);
    EXPECT_TRUE(page.getMainPresetResults()[1].title.contains("Outside Two"));
    EXPECT_TRUE(page.isPlayingMainPresetRow(0));

    page.presetList.selectRow(1);
    ASSERT_TRUE(rig.processor.waitForBackgroundRestore(30000));
    EXPECT_EQ(rig.processor.getUiSnapshot().currentProgram, 5);
}
