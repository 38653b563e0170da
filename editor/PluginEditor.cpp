#include "editor/PluginEditor.h"

CantrelAudioProcessorEditor::CantrelAudioProcessorEditor(CantrelAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processorRef(p)
{
    titleLabel.setText("Sondrel", juce::dontSendNotification);
    titleLabel.setJustificationType(juce::Justification::centred);
    titleLabel.setFont(juce::Font(40.0f, juce::Font::bold));
    addAndMakeVisible(titleLabel);

    statusLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(statusLabel);

    processorRef.addChangeListener(this);
    refreshFromProcessor();
    setSize(windowWidth, windowHeight);
}

CantrelAudioProcessorEditor::~CantrelAudioProcessorEditor()
{
    processorRef.removeChangeListener(this);
}

void CantrelAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1f2328));
}

void CantrelAudioProcessorEditor::resized()
{
    auto area = getLocalBounds().reduced(20);
    titleLabel.setBounds(area.removeFromTop(area.getHeight() / 2).withTrimmedTop(area.getHeight() / 4));
    statusLabel.setBounds(area.removeFromTop(40));
}

void CantrelAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refreshFromProcessor();
}

void CantrelAudioProcessorEditor::refreshFromProcessor()
{
    const auto status = processorRef.getStatusText();
    statusLabel.setText(status.isEmpty() ? juce::String("No instrument loaded.") : status, juce::dontSendNotification);
}
