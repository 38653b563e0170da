#pragma once

#include "core/PluginProcessor.h"
#include "editor/CatalogueView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The Play page below the Current Patch card: the preset list card (bank or favourites, a search field,
// Add Favourite) and the play controls beside it (the keyboard strip under it is the window's). It lies over
// the whole 940 x 750 layout, so its widgets keep the window's coordinates; only its widgets take clicks. Its
// rows come from the window's CatalogueView (their texts are shared with the Library Browser's search);
// choosing one asks the processor to play it. Message thread only.
class PlayPage : public juce::Component
{
  public:
    PlayPage(CantrelAudioProcessor& processor, const CatalogueView& catalogue);
    ~PlayPage() override;

    // Shows or hides the page with each of its widgets.
    void setShown(bool shown);
    // Rebuilds the list from the catalogue view (after the window re-read it) and the search field.
    void refreshPresetResults();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The Tab stops of the page, in reading order.
    std::vector<juce::Component*> getFocusOrder();

    // The list shows the bank playing (0) or the favourites of every library (1).
    int getPresetListMode() const { return presetListMode; }
    const std::vector<MainPresetResult>& getMainPresetResults() const { return mainPresetResults; }
    // The row marked PLAYING: the preset playing, of the library playing.
    bool isPlayingMainPresetRow(int row) const;
    // The row the arrow keys are on (drawn with its own outline), or -1.
    int getCursorRow() const { return selectedMainPresetRow; }
    // The General MIDI family the list is narrowed to (GeneralMidiCategory::all when it is not), shown while
    // the instrument follows General MIDI.
    int getCategory() const;
    void setCategory(int category);
    // What the empty list says (nothing while it has rows).
    juce::String getEmptyListText() const;

    // Set by the window: a right click on a custom preset's row asks for its menu.
    std::function<void(const juce::String& customPresetId)> onCustomPresetMenu;

    juce::Label bankPresetsCaption, findPresetCaption;
    juce::TextButton bankModeButton, favouritesModeButton, addFavouriteButton;
    juce::TextEditor presetSearchField;
    juce::ListBox presetList;
    juce::ComboBox categoryBox;
    std::array<juce::Label, 7> playCaptions;
    std::array<juce::Slider, 6>
        playSliders; // volume, polyphony, transpose, bend range, glissando, sweep offset
    juce::ComboBox glideModeBox;

    // Arrows in the list only move through it.
    ListKeyBrowser listKeys;

  private:
    void showListMode(int mode);
    void paintPresetRow(const SearchResult& result, juce::Graphics& g, int width, int height, bool selected) const;
    void presetRowChosen(int row);
    void refreshFavouriteButton();
    void layOutList();
    void scrollToPlayingRow();
    juce::String rowKey(int row) const;

    CantrelAudioProcessor& processorRef;
    const CatalogueView& catalogue;
    int presetListMode = 0;
    std::vector<MainPresetResult> mainPresetResults;
    int selectedMainPresetRow = -1; // the cursor
    int playingMainPresetRow = -1;
    // The cursor's and the playing row's keys at the last rebuild: a rebuild keeps the cursor where it was
    // unless what plays changed, when the cursor goes to the playing row and the list scrolls to it.
    juce::String cursorKey, playingKey;
    juce::String listedInstrument; // the catalogue identifier of the instrument listed
    bool updatingPresetList = false;
    std::unique_ptr<SearchResultListModel> presetListModel;
    // Attachments go after the widgets they are bound to, so that they go first.
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> glideModeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlayPage)
};
