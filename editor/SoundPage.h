#pragma once

#include "core/PluginProcessor.h"
#include "editor/EffectsPanel.h"
#include "editor/EnvelopeControl.h"
#include "editor/FilterControl.h"
#include "editor/InstrumentControls.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

// The Sound page below the Current Patch card: the filter card on the left, and on the right the volume and
// filter envelopes, or the shared effects or the instrument's own controls in their place; Undo and Redo
// sit at the top of the filter card. It lies over the whole 940 x 750 layout, so its widgets keep the
// window's coordinates; only its widgets take clicks. The preset's Save buttons are the PatchCard's: they sit
// in the header's band and Tab reaches them before the Current Patch card.
class SoundPage : public juce::Component, private juce::ChangeListener
{
  public:
    explicit SoundPage(CantrelAudioProcessor& processor);
    ~SoundPage() override;

    // The sound controls, with their captions.
    static const std::array<const char*, 11> parameterIds;
    static const std::array<const char*, 11> parameterLabels;
    // What a slider shows for a value, and what a typed text means: a number typed without a unit is in the
    // unit the box shows for `shownValue` ("500" in a box showing "0 ms" is 500 ms; "2" in one showing
    // "1.50 s" is 2 s), and a unit typed with it wins.
    static juce::String valueText(int soundIndex, double value);
    static double valueFromText(int soundIndex, const juce::String& text, double shownValue);

    // Ctrl+Z undoes the last edit of the sound controls, Ctrl+Shift+Z (or Ctrl+Y) redoes it, while the page
    // shows and no text field takes the keys. Also reached from the window's top level, which gets the keys
    // nothing focused takes.
    bool keyPressed(const juce::KeyPress& key) override;
    void parentHierarchyChanged() override;

    // Shows or hides the page with each of its widgets (what the effects cover stays hidden).
    void setShown(bool shown);

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The Tab stops of the page, in reading order (the effects panel stands for its own controls).
    std::vector<juce::Component*> getFocusOrder();

    juce::ComboBox filterTypeBox;
    std::array<juce::Label, 11> soundCaptions;
    std::array<juce::Slider, 11> soundSliders;
    // A button that shows a curved arrow: back for Undo, forward for Redo.
    struct ArrowButton : juce::TextButton
    {
        explicit ArrowButton(bool forward) : pointsForward(forward) {}
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
        const bool pointsForward;
    };
    ArrowButton undoButton{false}, redoButton{true};

  private:
    void filterTypeChanged();
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // The instrument's controls follow what is loaded (the processor tells of every change).
    void refreshInstrumentControls();
    void updateUndoButtons();
    void visibilityChanged() override;

    // Hands the top level's keys to the page (the ones no focused component took).
    struct TopLevelKeys : juce::KeyListener
    {
        explicit TopLevelKeys(SoundPage& p) : page(p) {}
        bool keyPressed(const juce::KeyPress& key, juce::Component*) override { return page.keyPressed(key); }
        SoundPage& page;
    } topLevelKeys{*this};
    juce::Component::SafePointer<juce::Component> keysFrom;

    CantrelAudioProcessor& processorRef;
    bool pageShown = false;
    // Attachments go after the widgets they are bound to, so that they go first.
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> filterTypeAttachment;

  public:
    // Graphs, made after the sliders they read.
    std::unique_ptr<FilterControl> filterControl;
    std::unique_ptr<EnvelopeControl> volumeEnvelope, filterEnvelope;
    // The instrument's own controls, then the shared reverb and chorus with the view switch, over the
    // envelope column.
    std::unique_ptr<InstrumentControls> instrumentControls;
    std::unique_ptr<EffectsPanel> effectsPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SoundPage)
};
