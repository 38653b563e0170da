#pragma once

#include "core/SoundEdits.h"
#include "library/InstrumentLibrary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <mutex>

// One plug-in instance's side of the sound presets: which custom preset is in effect, recalling stored
// values into the instance's sound parameters and storing the parameters' values. The presets themselves
// are the process library's (sound_presets.xml). It lives in core/ because it works on the processor's
// parameters; what else it needs of its instance comes in as callbacks.
//
// Thread-safe for the two preset ids; recalling moves parameters, so it runs on the message thread (a
// preset chosen elsewhere asks for it through `instanceChanged`, and the instance calls recallIfAsked).
class InstanceSoundPresets
{
  public:
    struct Hooks
    {
        // The file, bank and program playing now (an empty file: nothing).
        std::function<void(juce::String& file, int& bank, int& program)> playingPreset;
        std::function<void(const juce::String&)> showStatus;
        // The instance's window should look again (any thread).
        std::function<void()> instanceChanged;
    };

    // `headless` never recalls: an offline render plays exactly the parameters it was given. `edits` learns
    // which preset plays and what it recalled or saved.
    InstanceSoundPresets(juce::AudioProcessorValueTreeState& parameters, SoundEdits& edits,
                         InstrumentLibrary& library, Hooks hooks, bool headless);

    juce::ValueTree presetTree() const { return library.getSoundPresetTree(); }
    // Only the custom presets, as a `CustomPresets` tree of copies.
    juce::ValueTree customPresets() const;
    juce::String activeCustom() const;

    // Sets the sound parameters to what is stored for the playing preset (defaults when nothing is).
    void recall();
    // A preset became the playing one: its settings are recalled now (message thread) or asked for.
    void presetChosen();
    void recallIfAsked();

    void saveForPlaying();
    void saveAsCustom(const juce::String& name);
    void editCustom(const juce::String& id, const juce::String& newName, bool deletePreset);
    void toggleCustomFavourite(const juce::String& id);
    // A custom preset about to be loaded: where its instrument is (false, with a status, when it cannot be).
    // Its settings are recalled when that preset plays, unless forgetPending is called first.
    bool prepareCustomLoad(const juce::String& id, juce::String& path, int& bank, int& program);
    void forgetPending();
    // Either is one undoable step.
    void resetToDefaults();
    // The sound controls differ from what the playing preset (or custom preset) recalled or saved.
    bool hasUnsavedEdits() const { return edits.hasUnsavedChanges(playingKey()); }
    // Nothing plays any more: no custom preset is in effect.
    void forgetActive();

    // The plug-in state: the sound presets and the active custom preset.
    void writeState(juce::ValueTree& state) const;
    // Merges a saved state's presets into the library and takes its active custom preset.
    void readState(const juce::ValueTree& state);
    // A restored state's preset is loading: `keepParameters` keeps the values just restored through the
    // next preset choice (the restored preset's).
    void restoringPreset(bool keepParameters);
    // A load ended without the preset it was restoring: the next choice recalls as usual.
    void recallNextChoice() { skipNextRecall = false; }

  private:
    void storeParameterValues(juce::ValueTree& entry) const;
    // The preset playing now; false when nothing plays.
    bool readPlaying(juce::String& file, int& bank, int& program) const;
    void setActive(const juce::String& id);
    // The preset playing with the custom preset in effect: what session edits are kept under.
    juce::String playingKey() const;

    juce::AudioProcessorValueTreeState& parameters;
    SoundEdits& edits;
    InstrumentLibrary& library;
    const Hooks hooks;
    const bool headless;

    mutable std::mutex mutex; // the two ids
    juce::String active;
    juce::String pending;
    std::atomic<bool> recallAsked{false};
    std::atomic<bool> skipNextRecall{false};

    JUCE_DECLARE_NON_COPYABLE(InstanceSoundPresets)
};
