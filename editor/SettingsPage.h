#pragma once

#include "core/PluginProcessor.h"
#include "editor/LevelMeter.h"
#include "update/UpdateCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The Settings tab: the saved-bank storage folder, the theme, the version with its update check, the
// starter sounds and the output routing, with a meter for each other output the host gives while voices are
// routed. It lies over the whole 940 x 750 layout, so its widgets keep the window's coordinates; only its
// widgets take clicks.
class SettingsPage : public juce::Component, private juce::Timer
{
  public:
    explicit SettingsPage(CantrelAudioProcessor& processor);
    ~SettingsPage() override;

    static constexpr int top = 144;

    // Shows or hides the page with each of its widgets (the update notice only while it has something to
    // say).
    void setShown(bool shown);
    // Re-reads what the page shows from the processor's snapshot.
    void refresh(const UiSnapshot& snapshot);

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Update check: a throttled check when false (the page opening), a forced one when true.
    void requestUpdateCheck(bool force);
    void applyUpdateCache(const UpdateCheck::Cache& cache);
    bool isUpdateAvailable() const { return updateAvailable; }
    // What the download button opens.
    juce::String getDownloadAddress() const;
    // Opens the download page; when no browser could be started, says so with the address and puts the
    // address on the clipboard. Tests set the hook.
    std::function<bool(const juce::URL&)> onLaunchBrowser;
    void openDownloadPage();
    // Whether a web browser can be started at all: a display, and $BROWSER or a known launcher in one of the
    // `searchPath` folders. The framework's own launch reports success whenever it could start a shell.
    static bool webBrowserAvailable(const juce::StringArray& searchPath, bool hasDisplay, bool browserVariableSet);

    void useDefaultStorageFolder();
    void restoreStarterSoundsClicked();
    // Where a chosen storage folder goes; the folder chooser's completion calls it.
    void applyChosenStorageFolder(const juce::File& folder);

    // Set by the window: opens its one file chooser and hands the chosen files (empty when cancelled) on.
    std::function<void(std::unique_ptr<juce::FileChooser>, int flags,
                       std::function<void(const juce::Array<juce::File>&)>)>
        showChooser;
    // Set by the window: the theme changed, so everything repaints in it.
    std::function<void()> onThemeChanged;

    // The Tab stops of the page, in reading order.
    std::vector<juce::Component*> getFocusOrder();

    juce::Label storageCaption, themeCaption, versionCaption, starterCaption, storageNoteLabel;
    juce::TextEditor storagePathField;
    juce::TextButton chooseFolderButton, useDefaultButton, restoreStarterButton;
    juce::ComboBox themeBox;
    juce::Label versionLabel, updateNoticeLabel;
    juce::TextButton checkUpdateButton, latestVersionButton;
    juce::Label routingCaption, routingNoteLabel;
    juce::ComboBox routingBox;
    // Output k's meter and its number at [k - 1]; shown for the outputs the host gives while voices are routed.
    std::array<std::unique_ptr<LevelMeter>, auxOutputCount> outputMeters;
    std::array<juce::Label, auxOutputCount> outputMeterLabels;
    // Shows the meters of the outputs in use and says what the routing needs (also on the page's timer).
    void showRouting();
    // How new imports store their files: copied (the default) or used where they are.
    juce::Label importModeCaption;
    juce::ComboBox importModeBox;

  private:
    void timerCallback() override { showRouting(); }
    void showImportMode();
    void launchStorageFolderChooser();
    void themeChanged();
    void updateCheckFinished(const UpdateCheck::Cache& cache);

    CantrelAudioProcessor& processorRef;
    std::unique_ptr<UpdateCheck::Checker> updateChecker;
    bool updateAvailable = false;
    // The notice shows an update or why the last check failed.
    bool updateNoticeShown = false;
    bool pageShown = false;
    juce::String updateDownloadUrl;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> routingAttachment;
    uint32_t shownOutputs = 0xffffffffu; // the meters shown (bit k: output k), so a look that changes nothing lays out nothing
    int shownRouting = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsPage)
};
