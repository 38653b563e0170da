// Sound settings stored per preset: reading sound_presets.xml and recalling the stored values.

#include "core/PluginProcessor.h"
#include "core/StateBlob.h"
#include "library/AppDataPaths.h"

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
        activeCustomSoundPreset = pendingCustomSoundPreset;
        pendingCustomSoundPreset.clear();
        for (const auto& child : soundPresets)
            if (child.getProperty("id").toString() == activeCustomSoundPreset &&
                child.getProperty("path").toString() == file && (int)child.getProperty("bank", 0) == bank &&
                (int)child.getProperty("program", 0) == program)
                match = child; // the last match wins
        match = match.createCopy();
    }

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
    triggerAsyncUpdate();
}
