#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CantrelAudioProcessorEditor;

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

// Matching: the trimmed, lower-cased query as a substring of "title subtitle"; an empty query matches all.
juce::String makeSearchQuery(const juce::String& fieldText);
bool rowMatchesQuery(const juce::String& query, const juce::String& title, const juce::String& subtitle);

// The library list of the Library Browser tab.
class LibraryListModel : public juce::ListBoxModel
{
  public:
    explicit LibraryListModel(CantrelAudioProcessorEditor& e) : editor(e) {}
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& e) override;
    void returnKeyPressed(int lastRowSelected) override;

  private:
    CantrelAudioProcessorEditor& editor;
};

// The instrument results of the Library Browser tab.
class SearchListModel : public juce::ListBoxModel
{
  public:
    explicit SearchListModel(CantrelAudioProcessorEditor& e) : editor(e) {}
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;

  private:
    CantrelAudioProcessorEditor& editor;
};

// The preset list of the Play page.
class MainPresetListModel : public juce::ListBoxModel
{
  public:
    explicit MainPresetListModel(CantrelAudioProcessorEditor& e) : editor(e) {}
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;

  private:
    CantrelAudioProcessorEditor& editor;
};
