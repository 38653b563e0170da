/*
 * Handles one instance's side of the sound presets, using two ids held under a mutex. The active
 * id is the custom preset in effect; the pending id is set by prepareCustomLoad and becomes active
 * in recall. Library lookups build their keys from a throwaway SoundPreset tree passed to
 * soundPresetKey, so they match the keys of stored entries. A custom entry is keyed by its id, and
 * a per-preset entry by path, bank and program. Each save or edit updates the library first and
 * then writes the file. SoundEdits is told what was recalled or saved under playingKey.
 */
#include "core/InstanceSoundPresets.h"

#include "core/Parameters.h"

namespace
{
// The key of a custom preset, built from its id alone.
juce::String customKey(const juce::String& id)
{
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("id", id, nullptr);
    return soundPresetKey(entry);
}

// The key of a per-preset entry, which has no id.
juce::String perPresetKey(const juce::String& path, int bank, int program)
{
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("path", path, nullptr);
    entry.setProperty("bank", bank, nullptr);
    entry.setProperty("program", program, nullptr);
    return soundPresetKey(entry);
}

// A missing bank or program reads as 0, so an entry saved for bank 0 and program 0 matches even
// without those properties.
bool belongsTo(const juce::ValueTree& entry, const juce::String& path, int bank, int program)
{
    return entry.getProperty("path").toString() == path && (int)entry.getProperty("bank", 0) == bank &&
           (int)entry.getProperty("program", 0) == program;
}

// Names longer than 100 characters keep only their first 100; shorter names stay as they are.
juce::String cutPresetName(const juce::String& trimmedName)
{
    return trimmedName.substring(0, 100);
}
} // namespace

InstanceSoundPresets::InstanceSoundPresets(juce::AudioProcessorValueTreeState& parametersToUse,
                                           SoundEdits& editsToUse, InstrumentLibrary& libraryToUse,
                                           Hooks hooksToUse, bool isHeadless)
    : parameters(parametersToUse), edits(editsToUse), library(libraryToUse), hooks(std::move(hooksToUse)),
      headless(isHeadless)
{
}

juce::String InstanceSoundPresets::playingKey() const
{
    juce::String file;
    int bank = 0, program = 0;
    if (!readPlaying(file, bank, program))
        return {};
    // Example: file "a.sf2", bank 0, program 5 and no custom preset gives "a.sf2\n0\n5\n", so each
    // custom preset of one instrument keeps its edits under a different key.
    return file + "\n" + juce::String(bank) + "\n" + juce::String(program) + "\n" + activeCustom();
}

bool InstanceSoundPresets::readPlaying(juce::String& file, int& bank, int& program) const
{
    hooks.playingPreset(file, bank, program);
    return file.isNotEmpty();
}

void InstanceSoundPresets::setActive(const juce::String& id)
{
    const std::lock_guard<std::mutex> guard(mutex);
    active = id;
}

juce::String InstanceSoundPresets::activeCustom() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return active;
}

void InstanceSoundPresets::recall()
{
    if (headless)
        return;
    juce::String file;
    int bank = 0, program = 0;
    if (!readPlaying(file, bank, program))
        return;

    // This runs before the pending id takes over and before any parameter moves.
    edits.keepEditsOfPresetLeft();
    juce::String id;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // A plain preset choice leaves pending empty, so it also ends any custom preset that was
        // in effect.
        active = pending;
        pending.clear();
        id = active;
    }
    juce::ValueTree match;
    // With an empty id, only entries that have no id match, which means the per-preset entry of
    // the playing preset.
    for (const auto& child : library.getSoundPresetTree())
        if (child.getProperty("id").toString() == id && belongsTo(child, file, bank, program))
            match = child; // the last match wins

    for (const auto* parameterId : processorSoundParameterIds)
    {
        auto* parameter = parameters.getParameter(parameterId);
        if (parameter == nullptr)
            continue;
        // Defaults apply when nothing matches and for any parameter the entry lacks.
        float normalised = parameter->getDefaultValue();
        if (match.isValid())
        {
            if (match.hasProperty(parameterId))
                normalised = parameter->convertTo0to1((float)(double)match.getProperty(parameterId));
            else if (juce::String(parameterId) == ParameterIds::filterType)
                normalised = parameter->convertTo0to1(0.0f); // saved before the filter type existed: low-pass
        }
        parameter->setValueNotifyingHost(normalised);
    }
    // The output routing is kept with a preset too, but one saved without it leaves the routing as it is: a
    // mixer set up for this instance does not fall back to one output at a preset change.
    if (auto* routing = parameters.getParameter(ParameterIds::outputRouting);
        routing != nullptr && match.isValid() && match.hasProperty(ParameterIds::outputRouting))
        routing->setValueNotifyingHost(
            routing->convertTo0to1((float)(double)match.getProperty(ParameterIds::outputRouting)));
    // The true flag marks these values as the ones recalled.
    edits.presetArrived(playingKey(), true);
    hooks.instanceChanged();
}

void InstanceSoundPresets::presetChosen()
{
    // The flag set by restoringPreset is used up by this one choice.
    if (skipNextRecall.exchange(false))
    {
        edits.presetArrived(playingKey(), false); // the values a host restored are this preset's own
        return;
    }
    // Recall moves parameters, so it runs only on the message thread; any other thread raises
    // recallAsked and asks the instance to call recallIfAsked.
    if (juce::MessageManager::existsAndIsCurrentThread())
        recall();
    else
    {
        recallAsked = true;
        hooks.instanceChanged();
    }
}

void InstanceSoundPresets::recallIfAsked()
{
    if (recallAsked.exchange(false))
        recall();
}

void InstanceSoundPresets::storeParameterValues(juce::ValueTree& entry) const
{
    // Raw parameter values are plain values, not normalised ones.
    for (const auto* id : processorSoundParameterIds)
        if (const auto* value = parameters.getRawParameterValue(id))
            entry.setProperty(id, (double)value->load(), nullptr);
    if (const auto* routing = parameters.getRawParameterValue(ParameterIds::outputRouting))
        entry.setProperty(ParameterIds::outputRouting, (double)routing->load(), nullptr);
}

void InstanceSoundPresets::saveForPlaying()
{
    juce::String file;
    int bank = 0, program = 0;
    if (!readPlaying(file, bank, program))
        return;

    const auto id = activeCustom();
    juce::ValueTree entry;
    // A custom preset is updated only while it still exists and belongs to the preset playing now.
    if (id.isNotEmpty())
    {
        entry = library.findSoundPreset(customKey(id));
        if (!entry.isValid() || !belongsTo(entry, file, bank, program))
        {
            // The active custom preset belongs to another preset (or is gone): these are the settings of
            // the preset playing now.
            entry = {};
            setActive({});
        }
    }
    if (!entry.isValid())
        entry = library.findSoundPreset(perPresetKey(file, bank, program));
    if (!entry.isValid())
    {
        entry = juce::ValueTree("SoundPreset");
        entry.setProperty("path", file, nullptr);
        entry.setProperty("bank", bank, nullptr);
        entry.setProperty("program", program, nullptr);
    }
    storeParameterValues(entry);
    library.putSoundPreset(entry);
    // The library and SoundEdits are updated before the file write, so a write failure only adds
    // to the status message.
    edits.valuesSaved(playingKey());
    juce::String error;
    library.saveSoundPresets(error);
    hooks.showStatus(appendWriteFailure("Saved sound settings for this preset.", error));
}

void InstanceSoundPresets::saveAsCustom(const juce::String& name)
{
    juce::String file;
    int bank = 0, program = 0;
    hooks.playingPreset(file, bank, program);
    const auto trimmed = name.trim();
    if (file.isEmpty() || trimmed.isEmpty())
        return;

    // Every call makes a fresh id, so saving the same name twice gives two custom presets.
    const auto id = juce::Uuid().toString();
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("id", id, nullptr);
    entry.setProperty("name", cutPresetName(trimmed), nullptr);
    entry.setProperty("path", file, nullptr);
    entry.setProperty("bank", bank, nullptr);
    entry.setProperty("program", program, nullptr);
    storeParameterValues(entry);
    library.putSoundPreset(entry);
    setActive(id);
    edits.valuesSaved(playingKey());
    juce::String error;
    library.saveSoundPresets(error);
    hooks.showStatus(appendWriteFailure("Added " + trimmed + " to the library.", error));
}

void InstanceSoundPresets::editCustom(const juce::String& id, const juce::String& newName, bool deletePreset)
{
    const auto trimmed = newName.trim();
    // Deleting needs no name, but renaming needs a name that is not blank.
    if ((!deletePreset && trimmed.isEmpty()) || id.isEmpty())
        return;
    auto entry = library.findSoundPreset(customKey(id));
    if (!entry.isValid())
        return;
    if (deletePreset)
    {
        library.removeSoundPreset(customKey(id));
        {
            const std::lock_guard<std::mutex> guard(mutex);
            if (active == id)
                active.clear();
        }
        // Clearing the active id changes playingKey, so SoundEdits learns the new key.
        edits.presetArrived(playingKey(), false);
    }
    else
    {
        entry.setProperty("name", cutPresetName(trimmed), nullptr);
        library.putSoundPreset(entry);
    }
    juce::String error;
    library.saveSoundPresets(error);
    hooks.showStatus(
        appendWriteFailure(deletePreset ? "Deleted custom preset." : "Renamed custom preset.", error));
}

void InstanceSoundPresets::toggleCustomFavourite(const juce::String& id)
{
    if (id.isEmpty())
        return;
    auto entry = library.findSoundPreset(customKey(id));
    if (!entry.isValid())
        return;
    const bool favorite = !(bool)entry.getProperty("favorite", false);
    entry.setProperty("favorite", favorite, nullptr);
    library.putSoundPreset(entry);
    juce::String error;
    // A successful write only refreshes the window; a status message appears only when the write
    // fails.
    if (library.saveSoundPresets(error))
    {
        hooks.instanceChanged();
        return;
    }
    const auto name = entry.getProperty("name").toString();
    hooks.showStatus(appendWriteFailure(
        favorite ? "Added " + name + " to favourites." : "Removed " + name + " from favourites.", error));
}

bool InstanceSoundPresets::prepareCustomLoad(const juce::String& id, juce::String& path, int& bank,
                                             int& program)
{
    if (id.isEmpty())
        return false;
    const auto preset = library.findSoundPreset(customKey(id));
    if (!preset.isValid())
        return false;

    path = preset.getProperty("path").toString();
    // The soundfont must exist on disk and be among the library's stored paths before the load may
    // go ahead.
    if (path.isEmpty() || !juce::File(path).existsAsFile())
    {
        hooks.showStatus("This custom preset's original soundfont is missing: " + path);
        return false;
    }
    if (library.indexOfStoredPath(path) < 0)
    {
        hooks.showStatus("Import the original soundfont to use this custom preset.");
        return false;
    }
    bank = (int)preset.getProperty("bank", 0);
    program = (int)preset.getProperty("program", 0);
    const std::lock_guard<std::mutex> guard(mutex);
    // Pending is set only after every check has passed, so a refused load leaves the next recall
    // alone.
    pending = id;
    return true;
}

void InstanceSoundPresets::forgetPending()
{
    const std::lock_guard<std::mutex> guard(mutex);
    pending.clear();
}

void InstanceSoundPresets::forgetActive()
{
    const std::lock_guard<std::mutex> guard(mutex);
    active.clear();
    pending.clear();
}

juce::ValueTree InstanceSoundPresets::customPresets() const
{
    juce::ValueTree view("CustomPresets");
    for (const auto& child : library.getSoundPresetTree())
        if (child.getProperty("id").toString().isNotEmpty())
            view.appendChild(child.createCopy(), nullptr);
    return view;
}

void InstanceSoundPresets::resetToDefaults()
{
    // While a custom preset is in effect, only the controls return to defaults, as one undo step,
    // and the stored preset stays untouched.
    if (activeCustom().isNotEmpty())
    {
        edits.recordAsOneStep(
            [this]
            {
                for (const auto* id : processorSoundParameterIds)
                    if (auto* parameter = parameters.getParameter(id))
                        parameter->setValueNotifyingHost(parameter->getDefaultValue());
            });
        hooks.showStatus("Reset sound controls. Save to update the custom preset.");
        return;
    }

    juce::String file;
    int bank = 0, program = 0;
    if (!readPlaying(file, bank, program))
        return;
    // The entry is removed before recall, so recall finds no match and sets the defaults.
    library.removeSoundPreset(perPresetKey(file, bank, program));
    juce::String error;
    const bool written = library.saveSoundPresets(error);
    edits.recordAsOneStep(
        [this]
        {
            edits.forgetEdits();
            recall();
        });
    // Example: an error "Could not write file" shows as "Reset locally, but could not write file".
    hooks.showStatus(written
                         ? juce::String("Reset this preset to soundfont defaults.")
                         : "Reset locally, but " + error.substring(0, 1).toLowerCase() + error.substring(1));
}

void InstanceSoundPresets::writeState(juce::ValueTree& state) const
{
    // The loop counts down so that removing a child does not move the ones still to be visited,
    // and a repeated write leaves only one SoundPresets child.
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild(i).hasType("SoundPresets"))
            state.removeChild(i, nullptr);
    state.appendChild(library.getSoundPresetTree(), nullptr);
    state.setProperty("activeCustomSoundPreset", activeCustom(), nullptr);
}

void InstanceSoundPresets::readState(const juce::ValueTree& state)
{
    // The project's sound presets join the library; nothing in it is removed.
    const auto saved = state.getChildWithName("SoundPresets");
    if (saved.isValid())
    {
        juce::String error;
        if (!library.mergeSoundPresets(saved, error))
            hooks.showStatus(error);
        // The active id is taken only from a state that holds saved presets.
        setActive(state.getProperty("activeCustomSoundPreset").toString());
    }
}

void InstanceSoundPresets::restoringPreset(bool keepParameters)
{
    // A restore discards any custom load prepared earlier and any recall already asked for.
    forgetPending();
    recallAsked = false;
    skipNextRecall = keepParameters;
}
