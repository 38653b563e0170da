#pragma once

#include "core/DebugLog.h"
#include "library/ImportPipeline.h"
#include "library/LibraryCatalogue.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class InstrumentLibrary;

// The imports of one plug-in instance, worked off one file at a time on the import worker. Files dropped
// or chosen while others are copied join the queue; nothing is dropped. The queue belongs to the
// instance, not to its window, so closing the window lets the copies go on. Unloading the instance stops
// the copy in flight (its partial folder is removed) and records every file not imported, for the next
// window to report. Message thread only, apart from the worker's hand-over.
class ImportQueue : private juce::AsyncUpdater
{
  public:
    // What the queue needs from its instance, as callbacks (message thread).
    struct Hooks
    {
        std::function<juce::File()> folderForImports;
        std::function<void(const juce::String&)> reportStatus;
        // Enters a staged instrument into the catalogue (and loads it when asked); the failure text, or
        // empty when it went well.
        std::function<juce::String(const ImportedSoundFont&, const juce::File& storageFolder,
                                   bool loadAfterImport)>
            enterIntoCatalogue;
        // The queue ran empty or its failures changed.
        std::function<void()> queueChanged;
        // A file already in the library (same contents) was dropped: that entry is to be shown.
        std::function<void(const juce::String& identifier)> revealEntry;
    };

    ImportQueue(Hooks hooks, InstrumentLibrary& library);
    ~ImportQueue() override;

    // Queues the existing ".sf2"/".sfz" files among the paths; the last of them is loaded once imported.
    void add(const juce::StringArray& paths);
    bool isBusy() const { return running || !pending.empty(); }
    // "name: reason" for each file that failed since the last call.
    juce::StringArray takeFailures();

  private:
    struct Item
    {
        juce::File file;
        bool loadAfterImport = false;
    };

    void handleAsyncUpdate() override;
    void startNext();
    void finish(ImportOutcome outcome);
    void fail(const juce::File& source, const juce::String& text);

    const Hooks hooks;
    InstrumentLibrary& library;
    std::deque<Item> pending;
    Item inFlight;
    juce::File inFlightStorage;
    bool running = false;
    juce::StringArray failures;
    std::unique_ptr<ScopedDebugTimer> itemTimer;
    ImportWorker worker;

    // Handed over from the worker thread.
    std::mutex handOverMutex;
    std::unique_ptr<ImportOutcome> finishedOutcome;
    juce::int64 progressCopied = -1, progressTotal = 0;
    juce::uint32 lastProgressMs = 0;

    JUCE_DECLARE_NON_COPYABLE(ImportQueue)
};
