// Favourites and sound-preset operations the window calls, in a simple form kept until the full versions
// (with their files on disk) replace this file.

#include "core/PluginProcessor.h"

// A favourite is matched by the library's identifier plus bank and program, not by list index, so
// it still matches after the library list changes order. An index outside the list is never a
// favourite.
bool CantrelAudioProcessor::isFavoriteInstrument(int libraryIndex, int bank, int program) const
{
    const std::lock_guard<std::mutex> guard(libraryMutex);
    if (libraryIndex < 0 || libraryIndex >= (int)importedLibraries.size())
        return false;
    const FavoriteInstrument wanted{importedLibraries[(size_t)libraryIndex].identifier, bank, program};
    return std::find(favoriteInstruments.begin(), favoriteInstruments.end(), wanted) !=
           favoriteInstruments.end();
}

// Adds the favourite if it is absent and removes it if present, so two calls cancel out. The
// status, the save and the update run after libraryMutex is released; an out-of-range index
// returns before any of them.
void CantrelAudioProcessor::toggleFavoriteInstrument(int libraryIndex, int bank, int program)
{
    juce::String displayName;
    bool removed = false;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        if (libraryIndex < 0 || libraryIndex >= (int)importedLibraries.size())
            return;
        const auto& library = importedLibraries[(size_t)libraryIndex];
        displayName = library.displayName;
        const FavoriteInstrument wanted{library.identifier, bank, program};
        const auto found = std::find(favoriteInstruments.begin(), favoriteInstruments.end(), wanted);
        removed = found != favoriteInstruments.end();
        if (removed)
            favoriteInstruments.erase(found);
        else
            favoriteInstruments.push_back(wanted);
    }
    // The removal message names only the preset. The addition also names the library, using the
    // display name taken under the lock.
    setStatusText(removed ? "Removed " + getPresetDisplayName(bank, program) + " from favourites."
                          : "Added " + displayName + " - " + getPresetDisplayName(bank, program) +
                                " to favourites.");
    saveGlobalLibraryState();
    triggerAsyncUpdate();
}

juce::ValueTree CantrelAudioProcessor::getCustomSoundPresets() const
{
    // Each preset with a non-empty id is deep-copied, so callers can read or change the result
    // without touching soundPresets or holding its mutex.
    juce::ValueTree result("CustomPresets");
    const std::lock_guard<std::mutex> guard(soundPresetsMutex);
    for (const auto& child : soundPresets)
        if (child.getProperty("id").toString().isNotEmpty())
            result.appendChild(child.createCopy(), nullptr);
    return result;
}

juce::String CantrelAudioProcessor::getActiveCustomSoundPreset() const
{
    const std::lock_guard<std::mutex> guard(soundPresetsMutex);
    return activeCustomSoundPreset;
}

void CantrelAudioProcessor::toggleCustomSoundPresetFavorite(const juce::String& id)
{
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        juce::ValueTree found;
        // The loop does not stop at the first match, so when ids are duplicated the last match is
        // the one changed.
        for (auto child : soundPresets)
            if (child.getProperty("id").toString() == id)
                found = child;
        if (!found.isValid())
            return;
        // A preset without the property counts as not a favourite, so its first toggle sets it to
        // true.
        found.setProperty("favorite", !(bool)found.getProperty("favorite", false), nullptr);
    }
    triggerAsyncUpdate();
}

bool CantrelAudioProcessor::loadCustomSoundPreset(const juce::String& id)
{
    juce::ValueTree preset;
    // The search runs over the copies, so no preset lock is held while the library lock is taken
    // below.
    for (const auto& child : getCustomSoundPresets())
        if (child.getProperty("id").toString() == id)
            preset = child;
    if (!preset.isValid())
        return false;
    const auto path = preset.getProperty("path").toString();
    // A relative or stale path fails here, with a status that names it, before any library lookup.
    if (!juce::File::isAbsolutePath(path) || !juce::File(path).existsAsFile())
    {
        setStatusText("This custom preset's original soundfont is missing: " + path);
        return false;
    }
    int entry = -1;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        entry = findImportedLibraryByStoredPath(path);
    }
    if (entry < 0)
    {
        setStatusText("Import the original soundfont to use this custom preset.");
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        // The preset is marked pending before the load is asked for, and cleared if
        // loadImportedPreset reports that nothing started, so a failed start leaves nothing
        // pending. A missing bank or program reads as 0.
        pendingCustomSoundPreset = id;
    }
    selectImportedLibrary(entry);
    const bool started =
        loadImportedPreset(entry, (int)preset.getProperty("bank", 0), (int)preset.getProperty("program", 0));
    if (!started)
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        pendingCustomSoundPreset.clear();
    }
    return started;
}

void CantrelAudioProcessor::saveCurrentSoundPreset()
{
}

// Kept in memory only here: the sound-preset file is written by the full version.
void CantrelAudioProcessor::saveCustomSoundPreset(const juce::String& name)
{
    const auto trimmed = name.trim();
    juce::ValueTree preset("SoundPreset");
    {
        // Holding the engine lock keeps the loaded file, bank and program describing the same
        // instrument. With nothing loaded, or with an empty name, no preset is made.
        const juce::ScopedLock sl(engine.getLock());
        if (engine.getLoadedFile().isEmpty() || trimmed.isEmpty())
            return;
        preset.setProperty("id", juce::Uuid().toString(), nullptr);
        // A name keeps at most its first 100 characters, both here and when it is renamed.
        preset.setProperty("name", trimmed.substring(0, 100), nullptr);
        preset.setProperty("path", engine.getLoadedFile(), nullptr);
        preset.setProperty("bank", engine.getCurrentBank(), nullptr);
        preset.setProperty("program", engine.getCurrentProgram(), nullptr);
    }
    // Values are stored in each parameter's own units through convertFrom0to1, for example seconds
    // for an attack rather than its 0-to-1 position. An ID that the parameter tree does not have
    // is skipped.
    for (const auto* id : soundParameterIds())
        if (auto* parameter = parameters.getParameter(id))
            preset.setProperty(id, parameter->convertFrom0to1(parameter->getValue()), nullptr);
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        soundPresets.appendChild(preset, nullptr);
        activeCustomSoundPreset = preset.getProperty("id").toString();
    }
    setStatusText("Added " + trimmed + " to the library.");
    triggerAsyncUpdate();
}

void CantrelAudioProcessor::editCustomSoundPreset(const juce::String& id, const juce::String& newName,
                                                  bool deletePreset)
{
    const auto trimmed = newName.trim();
    // A rename to an empty or blank name is ignored and sets no status. A delete needs no name.
    if (!deletePreset && trimmed.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        juce::ValueTree found;
        for (auto child : soundPresets)
            if (child.getProperty("id").toString() == id)
                found = child;
        if (!found.isValid())
            return;
        if (deletePreset)
        {
            soundPresets.removeChild(found, nullptr);
            // Deleting the active preset clears the active id, so nothing names a preset that is
            // gone.
            if (activeCustomSoundPreset == id)
                activeCustomSoundPreset.clear();
        }
        else
            found.setProperty("name", trimmed.substring(0, 100), nullptr);
    }
    setStatusText(deletePreset ? "Deleted custom preset." : "Renamed custom preset.");
    triggerAsyncUpdate();
}

bool CantrelAudioProcessor::writeSoundPresets(const juce::String&, int, int, const juce::String&)
{
    return false;
}

void CantrelAudioProcessor::removeImportedLibrary(int)
{
}
