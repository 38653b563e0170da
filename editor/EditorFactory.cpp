#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

juce::AudioProcessorEditor* CantrelAudioProcessor::createEditor()
{
    return new CantrelAudioProcessorEditor(*this);
}

// The plug-in wrappers' entry point.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CantrelAudioProcessor();
}
