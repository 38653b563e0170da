#pragma once

#include "core/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <set>
#include <tuple>
#include <vector>

// One row of the instrument results or of the Play page list.
struct SearchResult
{
    int libraryIndex = -1; // catalogue entry; -1 for a custom preset whose file is not in the catalogue
    int bank = 0;
    int program = 0;
    bool isFavourite = false;
    juce::String title;
    juce::String subtitle;
    juce::String customPresetId; // empty for a plain preset
};

using MainPresetResult = SearchResult;

// The tag both lists put on the row of what plays.
inline constexpr const char* playingTag = "PLAYING";

// Matching: the trimmed, lower-cased query as a substring of "title subtitle"; an empty query matches all.
juce::String makeSearchQuery(const juce::String& fieldText);
bool rowMatchesQuery(const juce::String& query, const juce::String& title, const juce::String& subtitle);

// Makes the row's preset (or custom preset) a favourite, or no longer one; nothing for a row out of range.
void toggleRowFavourite(CantrelAudioProcessor& processor, const std::vector<SearchResult>& rows, int row);

// A custom preset as the lists show it, with the catalogue entry of its file (-1 when it is not there).
struct CustomPresetRow
{
    juce::String id, name, path, subtitle;
    int bank = 0, program = 0, libraryIndex = -1;
    bool favourite = false;
};

// What the Play and Library pages list, re-read from the processor at each change message: the catalogue,
// what plays, the presets of the bank playing, and every preset's row texts. The texts change only with the
// catalogue, so they are made once per refresh and each key stroke only searches them. The window refreshes
// it (message thread); the pages only read it.
class CatalogueView
{
  public:
    void refresh(const CantrelAudioProcessor& processor, const UiSnapshot& snapshot);

    bool isValidLibraryIndex(int index) const { return index >= 0 && index < (int)libraries.size(); }
    // Whether a row is what plays: the active custom preset (or none), the bank and program playing, of the
    // library playing; a row of no library counts when `rowOfNoLibraryCounts`.
    bool isPlaying(const SearchResult& row, const juce::String& activeCustomPresetId,
                   bool rowOfNoLibraryCounts) const;
    // The favourites as (library index, bank, program) keys, read once per list rather than once per preset.
    std::set<std::tuple<int, int, int>> favouriteKeys(const CantrelAudioProcessor& processor) const;
    std::vector<CustomPresetRow> customPresets(const CantrelAudioProcessor& processor) const;

    struct PresetRowText
    {
        juce::String title, subtitle, matchText;
    };

    std::vector<ImportedSoundFont> libraries;
    int selectedLibraryIndex = -1;
    bool hasLoadedInstrument = false;
    int importedCount = 0, includedCount = 0;
    int bank = 0, program = 0;
    juce::String defaultLibraryIdentifier;
    // The banks of the instrument playing, in the engine's order, and the presets of the bank playing.
    std::vector<int> bankNumbers;
    std::vector<SoundFontEngine::PresetInfo> bankPresets;
    // Per library and preset, in catalogue order.
    std::vector<std::vector<PresetRowText>> presetTexts;
    // Whether the instrument playing lays its presets out as General MIDI does: a melodic bank 0 of at least
    // 16 presets, or a bank 0 beside a drum bank 128.
    bool followsGeneralMidi = false;
};

// The Play list's narrowing by General MIDI family: every preset, one of the 16 families by program number
// (of a melodic bank), or the drum kits (bank 128).
namespace GeneralMidiCategory
{
constexpr int all = -1;
constexpr int drumKits = 16;
constexpr int drumBank = 128;
// The category's name ("All Presets", "Piano", ..., "Drum Kits").
juce::String name(int category);
// The bank the category lists: the drum bank for drum kits, else `bankPlaying` when it is melodic, else 0.
int bankFor(int category, int bankPlaying);
bool contains(int category, int bank, int program);
} // namespace GeneralMidiCategory

// A list row's line of text: it shrinks to a minimum horizontal scale before it is cut.
void drawFittedRowText(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                       float minimumScale);

// A list of result rows (the Play page's presets, the Library Browser's instruments): its page paints the
// rows and plays the row chosen (a click, Return); a right click on a custom preset's row asks for its menu.
class SearchResultListModel : public juce::ListBoxModel
{
  public:
    using RowPainter = std::function<void(const SearchResult&, juce::Graphics&, int width, int height, bool selected)>;
    SearchResultListModel(const std::vector<SearchResult>& rows, std::function<void(int row)> rowChosen,
                          std::function<void(const juce::String& customPresetId)> customPresetMenu,
                          RowPainter paintRow);

    int getNumRows() override { return (int)rows.size(); }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override { rowChosen(lastRowSelected); }
    void returnKeyPressed(int lastRowSelected) override { rowChosen(lastRowSelected); }
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;

  private:
    const std::vector<SearchResult>& rows;
    std::function<void(int)> rowChosen;
    std::function<void(const juce::String&)> customPresetMenu;
    RowPainter paintRow;
};

// Arrow keys in a list only move its selection, without playing each row passed; Return (or a click) plays
// the row reached. A page listens to its lists' keys with one of these and asks it, when a row is chosen,
// whether the arrows chose it.
class ListKeyBrowser : public juce::KeyListener
{
  public:
    ~ListKeyBrowser() override;
    void listenTo(juce::ListBox& list);
    bool isBrowsing() const { return browsing; }
    // An arrow, page or home/end key moves the list's selection (true); any other key is the list's own.
    bool handleListKey(juce::ListBox& list, const juce::KeyPress& key);
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;

  private:
    bool browsing = false;
    std::vector<juce::Component::SafePointer<juce::ListBox>> lists;
};
