#pragma once

#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "library/ImportPipeline.h"
#include "update/UpdateCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The window: for now the product name and the processor's status line, refreshed on every change message,
// and the update row (version, update notice, Check and download buttons).
class CantrelAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::ChangeListener
{
public:
    explicit CantrelAudioProcessorEditor(CantrelAudioProcessor& processor);
    ~CantrelAudioProcessorEditor() override;

    static constexpr int windowWidth = 940;
    static constexpr int windowHeight = 650;

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::String getShownStatusText() const { return statusLabel.getText(); }

    // Update check: a throttled check when false (the Settings view opening), a forced one when true.
    void requestUpdateCheck(bool force);
    void applyUpdateCache(const UpdateCheck::Cache& cache);

    bool isUpdateAvailable() const { return updateAvailable; }
    juce::Label& getUpdateNoticeLabel() { return updateNoticeLabel; }
    juce::TextButton& getCheckUpdateButton() { return checkUpdateButton; }
    const juce::TextButton& getLatestVersionButton() const { return latestVersionButton; }
    // What the download button opens.
    juce::String getDownloadAddress() const;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void refreshFromProcessor();

    // The update row as one block, so the full layout can place it in its Settings card.
    void setUpUpdateRow();
    void layOutUpdateRow(int top);
    void showUpdateRow(bool settingsShown);
    void paintUpdateNotice(juce::Graphics& g);
    void updateCheckFinished(const UpdateCheck::Cache& cache);

    CantrelAudioProcessor& processorRef;
    juce::Label titleLabel;
    juce::Label statusLabel;

    std::unique_ptr<UpdateCheck::Checker> updateChecker;
    bool updateAvailable = false;
    juce::String updateDownloadUrl;
    juce::Label versionLabel;
    juce::Label updateNoticeLabel;
    juce::TextButton checkUpdateButton;
    juce::TextButton latestVersionButton;
    juce::TooltipWindow tooltipWindow{this};

    // Import pipeline
public:
    // True when any path has the extension ".sf2" or ".sfz" (case ignored), whether or not it exists.
    static bool fileArrayContainsSoundFont(const juce::StringArray& paths);
    // Starts a batch from dropped or chosen files; a batch in progress is replaced (its file in flight is
    // stopped and its partial copy removed). The copies and scans run off the message thread.
    void importDraggedFiles(const juce::StringArray& paths);
    void continuePendingSoundFontImports();
    void showFailedSoundFontImports();
    bool isImportingSoundFonts() const;
    // Set by tests: receives the failure report's title and text instead of the dialog being shown.
    std::function<void(const juce::String& title, const juce::String& message)> onSoundFontImportReport;

private:
    struct PendingSoundFontImport
    {
        juce::File file;
        bool loadAfterImport = false;
    };
    void finishSoundFontImport(ImportOutcome outcome);
    void failSoundFontImport(const juce::File& source, const juce::String& text);
    void showSoundFontImportProgress(juce::int64 copied, juce::int64 total);
    // Called by the destructor: stops a copy in flight and waits for it.
    void stopSoundFontImports();

    std::vector<PendingSoundFontImport> pendingSoundFontImports;
    juce::StringArray failedSoundFontImports;
    int importGeneration = 0;
    std::unique_ptr<ImportWorker> importWorker;
    PendingSoundFontImport importInFlight;
    bool importItemRunning = false;
    std::unique_ptr<ScopedDebugTimer> importItemTimer;
    // End of import pipeline

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CantrelAudioProcessorEditor)
};
