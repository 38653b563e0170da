#pragma once

#include "core/PluginProcessor.h"
#include "editor/KeyboardStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The Play page below the Current Patch card: the preset list card (bank or favourites, a search field,
// Add Favourite), the play controls beside it and the on-screen keyboard along the bottom. It lies over the
// whole 940 x 650 layout, so its widgets keep the window's coordinates; only its widgets take clicks. The
// list's rows are the window's: they share their texts with the Library Browser's search, so the window
// sets the list's model and answers the callbacks below.
class PlayPage : public juce::Component
{
  public:
    explicit PlayPage(CantrelAudioProcessor& processor);
    ~PlayPage() override;

    // Shows or hides the page with each of its widgets.
    void setShown(bool shown);
    // Marks the segment of the list mode shown (0 bank, 1 favourites).
    void showListMode(int mode);

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The Tab stops of the page, in reading order.
    std::vector<juce::Component*> getFocusOrder();

    // Set by the window.
    std::function<void(int mode)> onListModeChosen;
    std::function<void()> onSearchChanged, onFavouriteToggled;
    // What the empty list says (nothing while it has rows).
    std::function<juce::String()> emptyListText;

    juce::Label bankPresetsCaption, findPresetCaption;
    juce::TextButton bankModeButton, favouritesModeButton, addFavouriteButton;
    juce::TextEditor presetSearchField;
    juce::ListBox presetList;
    std::array<juce::Label, 7> playCaptions;
    std::array<juce::Slider, 6>
        playSliders; // volume, polyphony, transpose, bend range, glissando, sweep offset
    juce::ComboBox glideModeBox;

  private:
    CantrelAudioProcessor& processorRef;
    // Attachments go after the widgets they are bound to, so that they go first.
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> glideModeAttachment;

  public:
    std::unique_ptr<KeyboardStrip> keyboardStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlayPage)
};
