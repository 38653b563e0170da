/*
 * Tracks user edits of a fixed list of parameters. The constructor listens to each named
 * parameter. Gestures on the message thread are collected into before and after snapshots, and
 * `record` turns the parameters that moved into one `Step` of the undo manager. The playing key,
 * saved values and kept edits are guarded by the mutex and may change on any thread. `historyKey`
 * trails `playingKey` until `followPlayingPreset` runs on the message thread and clears the
 * history when they differ. `applying` is set around every value write this class makes, so the
 * gestures that write raises are not recorded again.
 */
#include "core/SoundEdits.h"

#include <cmath>

namespace
{
// Normalised values closer than this are the same setting.
constexpr float sameValue = 1.0e-6f;

// A size mismatch always counts as different. Values closer than `sameValue` count as the same:
// 0.5 and 0.5000005 differ by 5e-7, so they are the same setting.
bool differ(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > sameValue)
            return true;
    return false;
}

// The history keeps the last edits of the playing preset; more would only grow.
constexpr int historyLength = 200;
} // namespace

// One undoable edit: the parameters it changed, with their values before and after.
class SoundEdits::Step : public juce::UndoableAction
{
  public:
    // `indices` point into the owner's parameter list; `before` and `after` run parallel to them.
    Step(SoundEdits& owner, std::vector<size_t> changed, std::vector<float> before, std::vector<float> after)
        : edits(owner), indices(std::move(changed)), valuesBefore(std::move(before)), valuesAfter(std::move(after))
    {
    }
    // `UndoManager::perform` calls this at once with the values the parameters already hold, so
    // `applyValues` skips every one and nothing reaches the host.
    bool perform() override { return apply(valuesAfter); }
    bool undo() override { return apply(valuesBefore); }
    int getSizeInUnits() override { return 1; }

  private:
    // Starts from all the current values and overwrites only this step's indices, so parameters
    // the step never touched keep what they hold now.
    bool apply(const std::vector<float>& values)
    {
        auto all = edits.currentValues();
        for (size_t i = 0; i < indices.size(); ++i)
            all[indices[i]] = values[i];
        edits.applyValues(all);
        return true;
    }

    SoundEdits& edits;
    std::vector<size_t> indices;
    std::vector<float> valuesBefore, valuesAfter;
};

// Each step weighs one unit, so up to 200 steps are kept. Ids the state does not know are skipped,
// so `parameters` holds only the parameters that were found, and step indices refer to that list.
SoundEdits::SoundEdits(juce::AudioProcessorValueTreeState& s, std::vector<const char*> parameterIds)
    : state(s), undoManager(historyLength, 1)
{
    for (const auto* id : parameterIds)
        if (auto* parameter = state.getParameter(id))
        {
            parameters.push_back(parameter);
            parameter->addListener(this);
        }
    savedValues = currentValues();
}

SoundEdits::~SoundEdits()
{
    for (auto* parameter : parameters)
        parameter->removeListener(this);
}

std::vector<float> SoundEdits::currentValues() const
{
    std::vector<float> values;
    values.reserve(parameters.size());
    for (const auto* parameter : parameters)
        values.push_back(parameter->getValue());
    return values;
}

void SoundEdits::applyValues(const std::vector<float>& values)
{
    // Set for the whole loop, so the gestures begun below reach `parameterGestureChanged` and
    // return there without being recorded.
    const juce::ScopedValueSetter<bool> quiet(applying, true);
    for (size_t i = 0; i < parameters.size() && i < values.size(); ++i)
    {
        auto* parameter = parameters[i];
        if (std::abs(parameter->getValue() - values[i]) <= sameValue)
            continue;
        // As a gesture of its own, so a host that records automation takes it like a turn of the knob.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(values[i]);
        parameter->endChangeGesture();
    }
}

void SoundEdits::keepEditsOfPresetLeft()
{
    // The values are read before the lock is taken; only the bookkeeping is guarded.
    const auto values = currentValues();
    const std::lock_guard<std::mutex> guard(mutex);
    if (playingKey.isEmpty())
        return;
    // Values equal to the saved ones erase any older copy, so stale edits cannot come back later.
    if (differ(values, savedValues))
        keptEdits[playingKey] = values;
    else
        keptEdits.erase(playingKey);
}

void SoundEdits::presetArrived(const juce::String& key, bool bringBackEdits)
{
    std::vector<float> kept;
    {
        const auto values = currentValues();
        const std::lock_guard<std::mutex> guard(mutex);
        playingKey = key;
        savedValues = values;
        // Kept values are taken out of the map only when they are to come back; otherwise they
        // stay stored for a later visit.
        if (const auto found = keptEdits.find(key); found != keptEdits.end() && bringBackEdits)
        {
            kept = found->second;
            keptEdits.erase(found);
        }
    }
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return; // the history follows when the message thread next looks at it
    // The history is cleared before the kept values are applied. Those values go in with
    // `applying` set, so they form no undo step, and they differ from the new `savedValues`, so
    // the preset shows unsaved changes.
    followPlayingPreset();
    if (!kept.empty())
        applyValues(kept);
}

void SoundEdits::valuesSaved(const juce::String& key)
{
    const auto values = currentValues();
    const std::lock_guard<std::mutex> guard(mutex);
    keptEdits.erase(playingKey);
    keptEdits.erase(key);
    // The edits just saved stay undoable in the preset they were saved as.
    if (historyKey == playingKey)
        historyKey = key;
    playingKey = key;
    savedValues = values;
}

void SoundEdits::forgetEdits()
{
    const auto values = currentValues();
    const std::lock_guard<std::mutex> guard(mutex);
    keptEdits.erase(playingKey);
    savedValues = values;
}

bool SoundEdits::hasUnsavedChanges(const juce::String& key) const
{
    const auto values = currentValues();
    const std::lock_guard<std::mutex> guard(mutex);
    return key.isNotEmpty() && key == playingKey && differ(values, savedValues);
}

void SoundEdits::followPlayingPreset()
{
    bool stale = false;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // Adopts the key under the lock but clears the history outside it, since clearing notifies
        // the history's listeners.
        stale = historyKey != playingKey;
        historyKey = playingKey;
    }
    if (stale)
        undoManager.clearUndoHistory();
}

void SoundEdits::recordAsOneStep(const std::function<void()>& change)
{
    const auto before = currentValues();
    {
        // Gestures raised by `change` itself are ignored, so the whole difference becomes a single
        // step.
        const juce::ScopedValueSetter<bool> quiet(applying, true);
        change();
    }
    record(before, currentValues());
}

void SoundEdits::record(const std::vector<float>& before, const std::vector<float>& after)
{
    // Runs first, so a step is never added to the history of a preset that was left.
    followPlayingPreset();
    std::vector<size_t> changed;
    std::vector<float> from, to;
    // Before {0.2, 0.5, 0.9} and after {0.2, 0.7, 0.9} give changed {1}, from {0.5}, to {0.7}.
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (std::abs(before[i] - after[i]) > sameValue)
        {
            changed.push_back(i);
            from.push_back(before[i]);
            to.push_back(after[i]);
        }
    if (changed.empty())
        return;
    // A new transaction for each step, so each undo reverts exactly one edit.
    undoManager.beginNewTransaction();
    undoManager.perform(new Step(*this, std::move(changed), std::move(from), std::move(to)));
}

void SoundEdits::parameterGestureChanged(int, bool gestureIsStarting)
{
    if (applying || !juce::MessageManager::existsAndIsCurrentThread())
        return;
    if (gestureIsStarting)
    {
        // The count spans all parameters. If A starts, then B starts, then A ends, the count goes
        // 1, 2, 1, and only B's end records: two knobs moved together make one step.
        if (openGestures++ == 0)
            valuesBeforeGesture = currentValues();
        return;
    }
    // An end without a matching start is ignored.
    if (openGestures == 0 || --openGestures > 0)
        return;
    // The last gesture ended: what it changed is one step.
    record(valuesBeforeGesture, currentValues());
}

bool SoundEdits::canUndo()
{
    // Brings the history up to date with a preset change reported from another thread before the
    // buttons ask about it.
    followPlayingPreset();
    return undoManager.canUndo();
}

bool SoundEdits::canRedo()
{
    followPlayingPreset();
    return undoManager.canRedo();
}

bool SoundEdits::undo()
{
    followPlayingPreset();
    const juce::ScopedValueSetter<bool> quiet(applying, true);
    return undoManager.undo();
}

bool SoundEdits::redo()
{
    followPlayingPreset();
    const juce::ScopedValueSetter<bool> quiet(applying, true);
    return undoManager.redo();
}
