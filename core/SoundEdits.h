#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <mutex>
#include <vector>

// The user's edits of the sound parameters during a session, apart from what the sound presets store: the
// values the playing preset recalled (or last saved), the unsaved values of every preset left since, which
// come back when it is chosen again, and an undo history of the edits made to the playing preset.
//
// Only changes made inside a change gesture (a drag, a typed value, a menu choice, the filter graph) count as
// edits: recalls, restored states and host automation make none. The undo history is the message thread's;
// which preset plays may be told from any thread.
class SoundEdits : private juce::AudioProcessorParameter::Listener
{
  public:
    SoundEdits(juce::AudioProcessorValueTreeState& state, std::vector<const char*> parameterIds);
    ~SoundEdits() override;

    // Before a recall replaces the values: the preset being left keeps its values when they differ from
    // what it recalled or saved.
    void keepEditsOfPresetLeft();
    // The preset `key` plays now with the values it just recalled (or, without a recall, with the values
    // there are). With `bringBackEdits`, what was kept for it comes back (message thread). The undo history
    // is cleared when the preset changes.
    void presetArrived(const juce::String& key, bool bringBackEdits);
    // The values there are were saved, for the preset `key` (the one playing; a new one after Save As): they
    // are its own now, and nothing is kept for it or for the preset they were edited on.
    void valuesSaved(const juce::String& key);
    // The edits of the playing preset are dropped as edits: what the values are now is what it has (Reset
    // to defaults, which recalls the preset next).
    void forgetEdits();
    // The playing preset's values differ from what it recalled or saved.
    bool hasUnsavedChanges(const juce::String& playingKey) const;

    // One undoable step around changes that are not a gesture (Reset to defaults): message thread.
    void recordAsOneStep(const std::function<void()>& change);

    // Message thread.
    bool canUndo();
    bool canRedo();
    bool undo();
    bool redo();
    // Tells of every change of the history (for the Undo and Redo buttons).
    juce::ChangeBroadcaster& getHistoryBroadcaster() { return undoManager; }

  private:
    class Step;
    std::vector<float> currentValues() const;
    void applyValues(const std::vector<float>& values);
    // Adds what changed between the two as one step of the history.
    void record(const std::vector<float>& before, const std::vector<float>& after);
    // Clears the history when it belongs to another preset than the one playing.
    void followPlayingPreset();
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    juce::AudioProcessorValueTreeState& state;
    std::vector<juce::RangedAudioParameter*> parameters;
    juce::UndoManager undoManager;

    mutable std::mutex mutex; // the three below
    juce::String playingKey;
    std::vector<float> savedValues;
    std::map<juce::String, std::vector<float>> keptEdits;

    // Message thread.
    juce::String historyKey;
    int openGestures = 0;
    std::vector<float> valuesBeforeGesture;
    bool applying = false;
};
