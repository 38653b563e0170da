#include "editor/KeyboardStrip.h"

#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

KeyboardStrip::KeyboardStrip(juce::MidiKeyboardState& state)
    : keyboard(state, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    keyboard.setName("Keyboard: click the keys, or type A to K (sharps on W, E, T, Y, U) while it has the focus");
    keyboard.setAvailableRange(lowestKey, highestKey);
    keyboard.setLowestVisibleKey(lowestKey);
    keyboard.setScrollButtonsVisible(false);
    keyboard.setOctaveForMiddleC(4);
    keyboard.setVelocity(0.8f, true);
    keyboard.setColour(juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour(0xffe9e6df));
    keyboard.setColour(juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour(0xff16161a));
    keyboard.setColour(juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colour(0x66000000));
    keyboard.setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
                       Shared::accentColour().withAlpha(0.25f));
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, Shared::accentColour());
    keyboard.setColour(juce::MidiKeyboardComponent::shadowColourId, juce::Colour(0x44000000));
    keyboard.setColour(juce::MidiKeyboardComponent::textLabelColourId, juce::Colour(0xff5a5650));
    addAndMakeVisible(keyboard);

    outputNotice.setText("No audio output is open, so nothing can be heard.", juce::dontSendNotification);
    outputNotice.setJustificationType(juce::Justification::centredLeft);
    outputNotice.setFont(Shared::uiFont(13.0f, juce::Font::bold));
    outputNotice.setColour(juce::Label::textColourId, Shared::accentColour());
    outputNotice.setMinimumHorizontalScale(0.9f);
    outputNotice.setInterceptsMouseClicks(false, false);
    addChildComponent(outputNotice);

    audioSettingsButton.setButtonText("Audio Settings...");
    audioSettingsButton.getProperties().set("style", "primary");
    audioSettingsButton.setTooltip("Choose the audio device and output (JACK or ALSA)");
    audioSettingsButton.onClick = [this]
    {
        if (openAudioSettings)
            openAudioSettings();
    };
    addChildComponent(audioSettingsButton);
    startTimerHz(30);
}

void KeyboardStrip::timerCallback()
{
    if (showHostNotes)
        showHostNotes();
    if (ticks++ % 30 == 0)
        refreshOutputNotice();
}

KeyboardStrip::~KeyboardStrip()
{
    stopTimer();
}

void KeyboardStrip::refreshOutputNotice()
{
    const bool show = isOutputOpen && !isOutputOpen();
    if (show == outputNotice.isVisible())
        return;
    outputNotice.setVisible(show);
    audioSettingsButton.setVisible(show);
    resized();
    repaint();
}

void KeyboardStrip::paint(juce::Graphics& g)
{
    Shared::drawPanel(g, getLocalBounds().toFloat(), 12.0f, Shared::insetFillColour(), Shared::outlineColour(),
                      false);
}

void KeyboardStrip::resized()
{
    auto area = getLocalBounds().reduced(14, 10);
    if (outputNotice.isVisible())
    {
        auto side = area.removeFromRight(236);
        area.removeFromRight(12);
        outputNotice.setBounds(side.removeFromTop(side.getHeight() / 2));
        audioSettingsButton.setBounds(side.withSizeKeepingCentre(side.getWidth(), 28).withX(side.getX()));
    }
    keyboard.setBounds(area);
    // Whole octaves from C2 fill the width: 36 white keys.
    const int whiteKeys = 36;
    keyboard.setKeyWidth((float)area.getWidth() / (float)whiteKeys);
}
