#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

juce::AudioProcessorEditor* CantrelAudioProcessor::createEditor()
{
    return new CantrelAudioProcessorEditor(*this);
}
