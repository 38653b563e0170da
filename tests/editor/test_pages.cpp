// Each part of the window on its own: built against a processor without the window around it, fed the
// processor's snapshot, and drawn.

#include "editor/EditorLookAndFeel.h"
#include "editor/HeaderBar.h"
#include "editor/PlayPage.h"
#include "editor/SettingsPage.h"
#include "editor/SoundPage.h"
#include "support/MessagePump.h"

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

// A page made against its own processor, over the whole layout and shown, as the window holds it.
template <typename Page> struct ShownPage
{
    CantrelAudioProcessor processor;
    EditorLookAndFeel lookAndFeel;
    Page page{processor};

    ShownPage()
    {
        page.setLookAndFeel(&lookAndFeel);
        page.setBounds(0, 0, 940, 650);
        page.setShown(true);
    }
    ~ShownPage() { page.setLookAndFeel(nullptr); }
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

TEST(Pages, PlayPageAloneBindsItsControlsAndAsksTheWindowForTheList)
{
    ShownPage<PlayPage> rig;
    auto& page = rig.page;
    EXPECT_EQ(page.presetList.getBounds(), juce::Rectangle<int>(42, 340, 285, 150));
    EXPECT_EQ(page.keyboardStrip->getBounds(), juce::Rectangle<int>(24, 546, 892, 80));

    // The glide mode box is bound to its parameter.
    page.glideModeBox.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(rig.processor.getParameterState().getRawParameterValue(ParameterIds::glideMode)->load(), 2.0f);

    // The list's mode, search and favourite go to the window; the page does not switch on its own.
    std::vector<int> modes;
    int searches = 0, favourites = 0;
    page.onListModeChosen = [&](int mode) { modes.push_back(mode); };
    page.onSearchChanged = [&] { ++searches; };
    page.onFavouriteToggled = [&] { ++favourites; };
    page.favouritesModeButton.triggerClick();
    page.addFavouriteButton.triggerClick();
    pumpPendingMessages();
    page.presetSearchField.setText("pia", true);
    pumpPendingMessages();
    EXPECT_EQ(modes, std::vector<int>{1});
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(favourites, 1);

    // An empty list says what the window tells it, over the list's place.
    const auto blankList = draw(page).getPixelAt(184, 415);
    page.emptyListText = [] { return juce::String("No presets match this search."); };
    const auto saying = draw(page);
    EXPECT_GT(paintedPixels(saying), 1000);
    bool texted = false;
    for (int x = 60; x < 310 && !texted; ++x)
        for (int y = 400; y < 430 && !texted; ++y)
            texted = saying.getPixelAt(x, y) != blankList;
    EXPECT_TRUE(texted);
    EXPECT_EQ(saying.getPixelAt(470, 100).getAlpha(), 0);

    page.setShown(false);
    EXPECT_FALSE(page.presetList.isVisible());
    EXPECT_FALSE(page.keyboardStrip->isVisible());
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
