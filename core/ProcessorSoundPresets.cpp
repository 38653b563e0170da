// This instance's side of the sound presets: which custom preset is in effect, recalling stored values
// into the parameters and storing the parameters' values. The presets themselves are the library's.

#include "core/PluginProcessor.h"

namespace
{
// Builds the lookup key for a custom preset from a throwaway entry that carries only its id. Keys
// used for finding and removing thus come from the same soundPresetKey function that stored
// entries go through.
juce::String customKey(const juce::String& id)
{
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("id", id, nullptr);
    return soundPresetKey(entry);
}

// The key for the plain settings of one file, bank and program: the entry carries no id.
juce::String perPresetKey(const juce::String& path, int bank, int program)
{
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("path", path, nullptr);
    entry.setProperty("bank", bank, nullptr);
    entry.setProperty("program", program, nullptr);
    return soundPresetKey(entry);
}

// A missing bank or program reads as 0, so an entry without a bank property matches bank 0. Paths
// must match exactly as strings.
bool belongsTo(const juce::ValueTree& entry, const juce::String& path, int bank, int program)
{
    return entry.getProperty("path").toString() == path && (int)entry.getProperty("bank", 0) == bank &&
           (int)entry.getProperty("program", 0) == program;
}

// Names longer than 100 characters are cut; shorter ones pass unchanged. Callers trim before
// calling, and their status messages show the uncut trimmed name.
juce::String cutPresetName(const juce::String& trimmedName)
{
    return trimmedName.substring(0, 100);
}
} // namespace

juce::ValueTree CantrelAudioProcessor::getSoundPresetTree() const
{
    return library->getSoundPresetTree();
}

// Does nothing while nothing is loaded, and then leaves a pending custom preset waiting. Otherwise
// the pending id becomes active and is cleared, so each pending id is used by one recall. With no
// pending id, active is empty and matches only entries without an id: the plain settings for this
// file, bank and program.
void CantrelAudioProcessor::recallCurrentSoundPreset()
{
    // A headless render plays exactly the parameters it was given.
    if (headless)
        return;
    juce::String file;
    int bank = 0, program = 0;
    readLoadedPreset(file, bank, program);
    if (file.isEmpty())
        return;

    juce::String active;
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        activeCustomSoundPreset = pendingCustomSoundPreset;
        pendingCustomSoundPreset.clear();
        active = activeCustomSoundPreset;
    }
    juce::ValueTree match;
    for (const auto& child : library->getSoundPresetTree())
        if (child.getProperty("id").toString() == active && belongsTo(child, file, bank, program))
            match = child; // the last match wins

    // Every sound parameter is written, match or not, so a preset with no stored entry resets them
    // all to their defaults. Stored values are plain parameter values, converted to 0..1 here,
    // which mirrors storeSoundParameterValues.
    for (const auto* id : soundParameterIds())
    {
        auto* parameter = parameters.getParameter(id);
        if (parameter == nullptr)
            continue;
        float normalised = parameter->getDefaultValue();
        if (match.isValid())
        {
            if (match.hasProperty(id))
                normalised = parameter->convertTo0to1((float)(double)match.getProperty(id));
            else if (juce::String(id) == ParameterIds::filterType)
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
    triggerAsyncUpdate();
}

// Writes each parameter's plain value as a double and skips ids with no parameter. The output
// routing is stored too; recall applies it only when the property is present.
void CantrelAudioProcessor::storeSoundParameterValues(juce::ValueTree& entry) const
{
    for (const auto* id : soundParameterIds())
        if (const auto* value = parameters.getRawParameterValue(id))
            entry.setProperty(id, (double)value->load(), nullptr);
    if (const auto* routing = parameters.getRawParameterValue(ParameterIds::outputRouting))
        entry.setProperty(ParameterIds::outputRouting, (double)routing->load(), nullptr);
}

// All three values come from one summary, so file, bank and program belong to the same snapshot.
// An empty file means nothing is loaded, and callers return early on it.
void CantrelAudioProcessor::readLoadedPreset(juce::String& file, int& bank, int& program) const
{
    const auto summary = engine.getSummary();
    file = summary->file;
    bank = summary->bank;
    program = summary->program;
}

juce::String CantrelAudioProcessor::getActiveCustomSoundPreset() const
{
    const std::lock_guard<std::mutex> guard(soundPresetsMutex);
    return activeCustomSoundPreset;
}

// Picks what to overwrite. First choice is the active custom preset, if it still exists and
// belongs to the preset playing now. Next is the plain entry for this file, bank and program, and
// failing both a new plain entry. A stale active id is cleared, so later saves and recalls use the
// plain settings. With nothing loaded, nothing is saved and no message is shown.
void CantrelAudioProcessor::saveCurrentSoundPreset()
{
    juce::String file;
    int bank = 0, program = 0;
    readLoadedPreset(file, bank, program);
    if (file.isEmpty())
        return;

    juce::String active;
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        active = activeCustomSoundPreset;
    }
    juce::ValueTree entry;
    if (active.isNotEmpty())
    {
        entry = library->findSoundPreset(customKey(active));
        if (!entry.isValid() || !belongsTo(entry, file, bank, program))
        {
            // The active custom preset belongs to another preset (or is gone): these are the settings of
            // the preset playing now.
            entry = {};
            const std::lock_guard<std::mutex> guard(soundPresetsMutex);
            activeCustomSoundPreset.clear();
        }
    }
    if (!entry.isValid())
        entry = library->findSoundPreset(perPresetKey(file, bank, program));
    if (!entry.isValid())
    {
        entry = juce::ValueTree("SoundPreset");
        entry.setProperty("path", file, nullptr);
        entry.setProperty("bank", bank, nullptr);
        entry.setProperty("program", program, nullptr);
    }
    storeSoundParameterValues(entry);
    library->putSoundPreset(entry);
    juce::String error;
    library->saveSoundPresets(error);
    setStatusText(withWriteFailure("Saved sound settings for this preset.", error));
}

// Each call makes a new entry under a fresh UUID, so saving the same name twice gives two presets.
// The new preset becomes active at once, with no recall, since the parameters already hold its
// values.
void CantrelAudioProcessor::saveCustomSoundPreset(const juce::String& name)
{
    juce::String file;
    int bank = 0, program = 0;
    readLoadedPreset(file, bank, program);
    const auto trimmed = name.trim();
    if (file.isEmpty() || trimmed.isEmpty())
        return;

    const auto id = juce::Uuid().toString();
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("id", id, nullptr);
    entry.setProperty("name", cutPresetName(trimmed), nullptr);
    entry.setProperty("path", file, nullptr);
    entry.setProperty("bank", bank, nullptr);
    entry.setProperty("program", program, nullptr);
    storeSoundParameterValues(entry);
    library->putSoundPreset(entry);
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        activeCustomSoundPreset = id;
    }
    juce::String error;
    library->saveSoundPresets(error);
    setStatusText(withWriteFailure("Added " + trimmed + " to the library.", error));
}

// A rename needs a non-empty trimmed name; a delete ignores the name. An unknown id does nothing.
// Deleting the active preset clears the active id, so the next save goes to the plain settings.
void CantrelAudioProcessor::editCustomSoundPreset(const juce::String& id, const juce::String& newName,
                                                  bool deletePreset)
{
    const auto trimmed = newName.trim();
    if ((!deletePreset && trimmed.isEmpty()) || id.isEmpty())
        return;
    auto entry = library->findSoundPreset(customKey(id));
    if (!entry.isValid())
        return;
    if (deletePreset)
    {
        library->removeSoundPreset(customKey(id));
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        if (activeCustomSoundPreset == id)
            activeCustomSoundPreset.clear();
    }
    else
    {
        entry.setProperty("name", cutPresetName(trimmed), nullptr);
        library->putSoundPreset(entry);
    }
    juce::String error;
    library->saveSoundPresets(error);
    setStatusText(withWriteFailure(deletePreset ? "Deleted custom preset." : "Renamed custom preset.", error));
}

// A missing property counts as not a favourite. A successful write only queues an async update,
// with no status text; a message appears only when the write fails.
void CantrelAudioProcessor::toggleCustomSoundPresetFavorite(const juce::String& id)
{
    if (id.isEmpty())
        return;
    auto entry = library->findSoundPreset(customKey(id));
    if (!entry.isValid())
        return;
    const bool favorite = !(bool)entry.getProperty("favorite", false);
    entry.setProperty("favorite", favorite, nullptr);
    library->putSoundPreset(entry);
    juce::String error;
    if (library->saveSoundPresets(error))
    {
        triggerAsyncUpdate();
        return;
    }
    const auto name = entry.getProperty("name").toString();
    setStatusText(withWriteFailure(favorite ? "Added " + name + " to favourites." : "Removed " + name + " from favourites.",
                                   error));
}

// The preset's file must exist and the catalogue must hold an entry with that exact stored path.
// The pending id is set before selecting and loading, so the next recallCurrentSoundPreset, which
// takes it, applies this preset. If the load fails, the pending id is cleared so a later recall
// does not apply it.
bool CantrelAudioProcessor::loadCustomSoundPreset(const juce::String& id)
{
    if (id.isEmpty())
        return false;
    const auto preset = library->findSoundPreset(customKey(id));
    if (!preset.isValid())
        return false;

    const auto path = preset.getProperty("path").toString();
    if (path.isEmpty() || !juce::File(path).existsAsFile())
    {
        setStatusText("This custom preset's original soundfont is missing: " + path);
        return false;
    }
    const int index = library->indexOfStoredPath(path);
    if (index < 0)
    {
        setStatusText("Import the original soundfont to use this custom preset.");
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        pendingCustomSoundPreset = id;
    }
    selectImportedLibrary(index);
    if (loadImportedPreset(index, (int)preset.getProperty("bank", 0), (int)preset.getProperty("program", 0)))
        return true;
    const std::lock_guard<std::mutex> guard(soundPresetsMutex);
    pendingCustomSoundPreset.clear();
    return false;
}

// Copies only entries with a non-empty id into a new tree. Plain per-preset settings are left out,
// and callers editing the copies do not change the library's entries.
juce::ValueTree CantrelAudioProcessor::getCustomSoundPresets() const
{
    juce::ValueTree view("CustomPresets");
    for (const auto& child : library->getSoundPresetTree())
        if (child.getProperty("id").toString().isNotEmpty())
            view.appendChild(child.createCopy(), nullptr);
    return view;
}

// With a custom preset active, only the parameters are reset and nothing is stored; the custom
// preset keeps its values until saved. Otherwise the plain entry is removed and written, then
// recalled. When no custom preset is pending, that recall finds no match and sets every sound
// parameter to its default.
void CantrelAudioProcessor::resetSoundControlsToDefaults()
{
    if (getActiveCustomSoundPreset().isNotEmpty())
    {
        for (const auto* id : soundParameterIds())
            if (auto* parameter = parameters.getParameter(id))
                parameter->setValueNotifyingHost(parameter->getDefaultValue());
        setStatusText("Reset sound controls. Save to update the custom preset.");
        return;
    }

    juce::String file;
    int bank = 0, program = 0;
    readLoadedPreset(file, bank, program);
    if (file.isEmpty())
        return;
    library->removeSoundPreset(perPresetKey(file, bank, program));
    juce::String error;
    const bool written = library->saveSoundPresets(error);
    recallCurrentSoundPreset();
    setStatusText(written ? juce::String("Reset this preset to soundfont defaults.")
                          : "Reset locally, but " + error.substring(0, 1).toLowerCase() + error.substring(1));
}
