// Sound settings stored per preset: reading sound_presets.xml and recalling the stored values.

#include "core/PluginProcessor.h"
#include "core/StateBlob.h"
#include "library/AppDataPaths.h"

// Replaces the in-memory preset tree with the contents of sound_presets.xml in the user data
// folder. A missing file, unparseable XML or a root tag other than SoundPresets leaves the current
// tree as it was.
void CantrelAudioProcessor::loadSoundPresetsFile()
{
    const auto file = AppDataPaths::getPreferredUserProductDataDirectory(AppDataPaths::makerFolderName)
                          .getChildFile("sound_presets.xml");
    if (!file.existsAsFile())
        return;
    auto xml = parsePlainXmlFile(file);
    if (xml == nullptr || !xml->hasTagName("SoundPresets"))
        return;
    const auto tree = juce::ValueTree::fromXml(*xml);
    const std::lock_guard<std::mutex> guard(soundPresetsMutex);
    soundPresets = tree;
}

juce::ValueTree CantrelAudioProcessor::getSoundPresetTree() const
{
    const std::lock_guard<std::mutex> guard(soundPresetsMutex);
    // Returns a deep copy, so callers can read or change it without holding soundPresetsMutex and
    // without touching the shared tree.
    return soundPresets.createCopy();
}

void CantrelAudioProcessor::recallCurrentSoundPreset()
{
    // A headless render plays exactly the parameters it was given.
    if (headless)
        return;
    juce::String file;
    int bank = 0, program = 0;
    {
        // File, bank and program are read together under the engine lock, so they describe one
        // loaded preset.
        const juce::ScopedLock sl(engine.getLock());
        file = engine.getLoadedFile();
        bank = engine.getCurrentBank();
        program = engine.getCurrentProgram();
    }
    if (file.isEmpty())
        return;

    juce::ValueTree match;
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        // The pending custom id is used up here: it becomes active for this recall and is cleared.
        // With nothing pending, the active id becomes empty, and then only entries without an id
        // can match, because a missing id reads as an empty string.
        activeCustomSoundPreset = pendingCustomSoundPreset;
        pendingCustomSoundPreset.clear();
        for (const auto& child : soundPresets)
            if (child.getProperty("id").toString() == activeCustomSoundPreset &&
                child.getProperty("path").toString() == file && (int)child.getProperty("bank", 0) == bank &&
                (int)child.getProperty("program", 0) == program)
                match = child; // the last match wins
        // The match is copied before the lock is released, so the parameter updates below work on
        // a private tree while other threads may edit soundPresets.
        match = match.createCopy();
    }

    for (const auto* id : soundParameterIds())
    {
        auto* parameter = parameters.getParameter(id);
        if (parameter == nullptr)
            continue;
        // With no matching entry, every sound parameter goes back to its default. With a match,
        // only the ids stored in it take a saved value.
        float normalised = parameter->getDefaultValue();
        if (match.isValid())
        {
            // storeSoundParameterValues saves plain values, so they are converted back to the 0..1
            // range before being sent to the host.
            if (match.hasProperty(id))
                normalised = parameter->convertTo0to1((float)(double)match.getProperty(id));
            else if (juce::String(id) == ParameterIds::filterType)
                normalised = parameter->convertTo0to1(0.0f); // saved before the filter type existed: low-pass
        }
        parameter->setValueNotifyingHost(normalised);
    }
    triggerAsyncUpdate();
}

// ---------------------------------------------------------------------------------------------------------------
// Saving, custom presets and the shared file

namespace
{
juce::File soundPresetsFile()
{
    return AppDataPaths::getPreferredUserProductDataDirectory(AppDataPaths::makerFolderName)
        .getChildFile("sound_presets.xml");
}

// Every instance in the process merges into the same file; one writer at a time.
std::mutex& soundPresetDiskMutex()
{
    // A function-local static is created once and shared by every processor instance in the
    // process, which lets writeSoundPresets run one read-modify-write of the file at a time.
    static std::mutex mutex;
    return mutex;
}

bool matchesPreset(const juce::ValueTree& child, const juce::String& id, const juce::String& path, int bank,
                   int program)
{
    // A missing bank or program reads as 0 and a missing id as an empty string. So an empty id
    // matches only per-preset entries: an entry with path /a.sf2, program 5 and no bank matches
    // ({}, "/a.sf2", 0, 5).
    return child.getProperty("id").toString() == id && child.getProperty("path").toString() == path &&
           (int)child.getProperty("bank", 0) == bank && (int)child.getProperty("program", 0) == program;
}

// The last child carrying this custom id, or an invalid tree.
juce::ValueTree findCustomChild(const juce::ValueTree& tree, const juce::String& id)
{
    // An empty id would match every per-preset entry, which is why each caller rules out an empty
    // id first.
    juce::ValueTree found;
    for (const auto& child : tree)
        if (child.getProperty("id").toString() == id)
            found = child;
    return found;
}

// The last per-preset entry (no custom id) of this file, bank and program, or an invalid tree.
juce::ValueTree findPerPresetChild(const juce::ValueTree& tree, const juce::String& path, int bank,
                                   int program)
{
    juce::ValueTree found;
    for (const auto& child : tree)
        if (matchesPreset(child, {}, path, bank, program))
            found = child;
    return found;
}

juce::String cutPresetName(const juce::String& trimmedName)
{
    // Keeps at most the first 100 characters; shorter names pass unchanged.
    return trimmedName.substring(0, 100);
}
} // namespace

void CantrelAudioProcessor::storeSoundParameterValues(juce::ValueTree& entry) const
{
    // Stores each parameter's plain value as a double under its own id. Ids with no raw value are
    // skipped, so an existing entry keeps what it held for them.
    for (const auto* id : soundParameterIds())
        if (const auto* value = parameters.getRawParameterValue(id))
            entry.setProperty(id, (double)value->load(), nullptr);
}

void CantrelAudioProcessor::readLoadedPreset(juce::String& file, int& bank, int& program) const
{
    const juce::ScopedLock sl(engine.getLock());
    file = engine.getLoadedFile();
    bank = engine.getCurrentBank();
    program = engine.getCurrentProgram();
}

juce::String CantrelAudioProcessor::getActiveCustomSoundPreset() const
{
    const std::lock_guard<std::mutex> guard(soundPresetsMutex);
    return activeCustomSoundPreset;
}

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
        // The active id is copied so the file write below looks up the same key as the in-memory
        // search.
        active = activeCustomSoundPreset;
        juce::ValueTree match;
        for (const auto& child : soundPresets)
            if (matchesPreset(child, active, file, bank, program))
                match = child;
        if (!match.isValid() && active.isNotEmpty())
        {
            // The active custom preset belongs to another preset (or is gone): these are the settings of
            // the preset playing now, and the file write below must find the entry under that key.
            active.clear();
            activeCustomSoundPreset.clear();
            for (const auto& child : soundPresets)
                if (matchesPreset(child, {}, file, bank, program))
                    match = child;
        }
        // A first save for this file, bank and program creates a per-preset entry with no id. It
        // is added in memory so writeSoundPresets can find and copy it.
        if (!match.isValid())
        {
            match = juce::ValueTree("SoundPreset");
            match.setProperty("path", file, nullptr);
            match.setProperty("bank", bank, nullptr);
            match.setProperty("program", program, nullptr);
            soundPresets.appendChild(match, nullptr);
        }
        storeSoundParameterValues(match);
    }
    // Only the disk write decides the status text; the in-memory entry is updated either way.
    setStatusText(writeSoundPresets(file, bank, program, active)
                      ? "Saved sound settings for this preset."
                      : "Could not save the sound settings on this device.");
}

void CantrelAudioProcessor::saveCustomSoundPreset(const juce::String& name)
{
    juce::String file;
    int bank = 0, program = 0;
    readLoadedPreset(file, bank, program);
    const auto trimmed = name.trim();
    if (file.isEmpty() || trimmed.isEmpty())
        return;

    // A fresh Uuid keys the entry, so two custom presets with the same name and source preset
    // never share a key.
    const auto id = juce::Uuid().toString();
    juce::ValueTree entry("SoundPreset");
    entry.setProperty("id", id, nullptr);
    entry.setProperty("name", cutPresetName(trimmed), nullptr);
    entry.setProperty("path", file, nullptr);
    entry.setProperty("bank", bank, nullptr);
    entry.setProperty("program", program, nullptr);
    storeSoundParameterValues(entry);
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        // The entry is added before writing because writeSoundPresets copies it from soundPresets
        // by id. After a failed write it is removed again.
        soundPresets.appendChild(entry, nullptr);
    }
    if (writeSoundPresets({}, 0, 0, id))
    {
        {
            const std::lock_guard<std::mutex> guard(soundPresetsMutex);
            // The id becomes active only once the entry is on disk. While the same preset stays
            // loaded, saveCurrentSoundPreset then updates this entry.
            activeCustomSoundPreset = id;
        }
        setStatusText("Added " + trimmed + " to the library.");
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        soundPresets.removeChild(entry, nullptr);
    }
    setStatusText("Could not save the custom preset on this device.");
}

void CantrelAudioProcessor::editCustomSoundPreset(const juce::String& id, const juce::String& newName,
                                                  bool deletePreset)
{
    const auto trimmed = newName.trim();
    // Renaming needs a non-blank name; deleting ignores the name.
    if ((!deletePreset && trimmed.isEmpty()) || id.isEmpty())
        return;

    juce::ValueTree kept;
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        auto child = findCustomChild(soundPresets, id);
        if (!child.isValid())
            return;
        // This copy, taken before the change, is what gets restored if the write fails.
        kept = child.createCopy();
        if (deletePreset)
            soundPresets.removeChild(child, nullptr);
        else
            child.setProperty("name", cutPresetName(trimmed), nullptr);
    }

    // After a delete, writeSoundPresets finds nothing under the id and only removes it from the
    // file. After a rename, it replaces the file's entry with the renamed one.
    if (writeSoundPresets({}, 0, 0, id))
    {
        if (deletePreset)
        {
            const std::lock_guard<std::mutex> guard(soundPresetsMutex);
            // The active id is cleared only once the deletion has reached the disk.
            if (activeCustomSoundPreset == id)
                activeCustomSoundPreset.clear();
        }
        setStatusText(deletePreset ? "Deleted custom preset." : "Renamed custom preset.");
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        if (!deletePreset)
        {
            // The renamed child is swapped for the saved copy, while a failed delete just adds the
            // copy back. Either way it lands at the end of the tree, which findCustomChild still
            // finds because it returns the last match.
            auto renamed = findCustomChild(soundPresets, id);
            if (renamed.isValid())
                soundPresets.removeChild(renamed, nullptr);
        }
        soundPresets.appendChild(kept, nullptr);
    }
    setStatusText("Could not update the saved custom preset.");
}

void CantrelAudioProcessor::toggleCustomSoundPresetFavorite(const juce::String& id)
{
    if (id.isEmpty())
        return;
    // The lambda returns false for an unknown id. Running it a second time restores the original
    // flag, which is how a failed write is undone.
    const auto flip = [this, &id]
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        auto child = findCustomChild(soundPresets, id);
        if (!child.isValid())
            return false;
        child.setProperty("favorite", !(bool)child.getProperty("favorite", false), nullptr);
        return true;
    };
    if (!flip())
        return;
    if (writeSoundPresets({}, 0, 0, id))
    {
        triggerAsyncUpdate();
        return;
    }
    flip();
    setStatusText("Could not save the favourite.");
}

bool CantrelAudioProcessor::loadCustomSoundPreset(const juce::String& id)
{
    juce::ValueTree preset;
    if (id.isNotEmpty())
        for (const auto& child : getCustomSoundPresets())
            if (child.getProperty("id").toString() == id)
                preset = child;
    if (!preset.isValid())
        return false;

    const auto path = preset.getProperty("path").toString();
    if (path.isEmpty() || !juce::File(path).existsAsFile())
    {
        setStatusText("This custom preset's original soundfont is missing: " + path);
        return false;
    }
    int index = -1;
    {
        const std::lock_guard<std::mutex> guard(libraryMutex);
        // A custom preset can only be loaded through the imported library entry whose stored path
        // matches, looked up under libraryMutex.
        index = findImportedLibraryByStoredPath(path);
    }
    if (index < 0)
    {
        setStatusText("Import the original soundfont to use this custom preset.");
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        // The pending id is set before the load so that the next recallCurrentSoundPreset, which
        // uses it up, applies this custom preset's values. It is cleared again if the load fails.
        pendingCustomSoundPreset = id;
    }
    selectImportedLibrary(index);
    if (loadImportedPreset(index, (int)preset.getProperty("bank", 0), (int)preset.getProperty("program", 0)))
        return true;
    const std::lock_guard<std::mutex> guard(soundPresetsMutex);
    pendingCustomSoundPreset.clear();
    return false;
}

juce::ValueTree CantrelAudioProcessor::getCustomSoundPresets() const
{
    juce::ValueTree view("CustomPresets");
    const std::lock_guard<std::mutex> guard(soundPresetsMutex);
    for (const auto& child : soundPresets)
        if (child.getProperty("id").toString().isNotEmpty())
            view.appendChild(child.createCopy(), nullptr);
    return view;
}

void CantrelAudioProcessor::resetSoundControlsToDefaults()
{
    // While a custom preset is active, only the live parameters are reset; memory and disk keep
    // the entry until the user saves.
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
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        // The loop walks backwards so that removing a child does not shift indices still to visit.
        // Every per-preset entry for this key goes, and custom entries stay.
        for (int i = soundPresets.getNumChildren(); --i >= 0;)
            if (matchesPreset(soundPresets.getChild(i), {}, file, bank, program))
                soundPresets.removeChild(i, nullptr);
    }
    // No entry is left in memory, so the write removes this key from the file.
    const bool written = writeSoundPresets(file, bank, program, {});
    // Unless the processor is headless, recall now finds no match and sets every sound parameter
    // to its default.
    recallCurrentSoundPreset();
    setStatusText(written ? "Reset this preset to soundfont defaults."
                          : "Reset locally, but could not update the saved settings on this device.");
}

bool CantrelAudioProcessor::writeSoundPresets(const juce::String& path, int bank, int program,
                                              const juce::String& customId)
{
    // The disk mutex is held across the whole read, merge and replace of the file.
    // soundPresetsMutex is taken inside it only briefly.
    const std::lock_guard<std::mutex> diskGuard(soundPresetDiskMutex());

    juce::ValueTree entry;
    {
        const std::lock_guard<std::mutex> guard(soundPresetsMutex);
        // A non-empty customId selects the entry by id alone and ignores path, bank and program.
        const auto target = customId.isNotEmpty() ? findCustomChild(soundPresets, customId)
                                                  : findPerPresetChild(soundPresets, path, bank, program);
        if (target.isValid())
            entry = target.createCopy();
    }

    const auto file = soundPresetsFile();
    juce::ValueTree disk("SoundPresets");
    // The file is read again on every write, so entries other instances wrote since this one
    // loaded are kept.
    if (file.existsAsFile())
        if (auto xml = parsePlainXmlFile(file))
            if (xml->hasTagName("SoundPresets"))
                disk = juce::ValueTree::fromXml(*xml);

    // Every file entry with the same key is removed before at most one fresh copy is appended.
    for (int i = disk.getNumChildren(); --i >= 0;)
    {
        const auto child = disk.getChild(i);
        const bool sameKey = customId.isNotEmpty() ? child.getProperty("id").toString() == customId
                                                   : matchesPreset(child, {}, path, bank, program);
        if (sameKey)
            disk.removeChild(i, nullptr);
    }
    if (entry.isValid())
        disk.appendChild(entry, nullptr);

    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return false;
    return replaceFileAtomically(file, toXmlDocumentText(disk));
}
