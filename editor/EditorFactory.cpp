/*
 * Creates the processor's editor window after requesting the processor's first start.
 */
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

juce::AudioProcessorEditor* CantrelAudioProcessor::createEditor()
{
    requestFirstStart();
    return new CantrelAudioProcessorEditor(*this);
}
