#pragma once

#include "core/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The window: for now the product name and the processor's status line, refreshed on every change message.
class CantrelAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::ChangeListener
{
public:
    explicit CantrelAudioProcessorEditor(CantrelAudioProcessor& processor);
    ~CantrelAudioProcessorEditor() override;

    static constexpr int windowWidth = 940;
    static constexpr int windowHeight = 650;

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::String getShownStatusText() const { return statusLabel.getText(); }

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void refreshFromProcessor();

    CantrelAudioProcessor& processorRef;
    juce::Label titleLabel;
    juce::Label statusLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CantrelAudioProcessorEditor)
};
