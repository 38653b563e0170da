#pragma once

#include "core/PluginProcessor.h"
#include "editor/CatalogueView.h"
#include "editor/PluginEditorShared.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The Library Browser: the search over every imported instrument with its results (All or Favourites, Add
// To Favourites), and the imported files with Load, Rename, Remove and Set as Default. It lies over the
// whole 940 x 750 layout, so its widgets keep the window's coordinates; only its widgets take clicks. Its
// rows come from the window's CatalogueView; what it does goes to the processor's public methods. Message
// thread only.
class LibraryPage : public juce::Component
{
  public:
    LibraryPage(CantrelAudioProcessor& processor, const CatalogueView& catalogue);
    ~LibraryPage() override;

    // Shows or hides the page with each of its widgets.
    void setShown(bool shown);
    // Re-reads both lists (after the window re-read the catalogue view). Imported Files keeps the user's
    // choice; it follows the processor only when the processor's selection changes.
    void refresh();
    // Rebuilds the instrument results from the search field and the filter.
    void refreshSearchResults();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The Tab stops of the page, in reading order.
    std::vector<juce::Component*> getFocusOrder();

    // The library chosen in Imported Files (-1 none). Choosing one only selects it; `loadChosenLibrary`
    // (double click, Return, "Load") plays it.
    int getChosenLibraryIndex() const;
    void loadChosenLibrary();
    void renameSelectedLibrary();
    void toggleDefaultLibrary();
    // Remove asks first; the answer (true: remove) goes to the completion. Tests set the hook.
    void removeChosenLibrary();
    PluginEditorShared::ConfirmHook onConfirmRemoval;

    // 0 all instruments, 1 favourites only.
    int getLibraryFilter() const { return libraryFilter; }
    const std::vector<SearchResult>& getSearchResults() const { return searchResults; }

    // Set by the window: a right click on a custom preset's row asks for its menu.
    std::function<void(const juce::String& customPresetId)> onCustomPresetMenu;

    juce::Label searchCaption, searchSummaryLabel, importedFilesCaption, renameCaption, resultsCaption;
    juce::TextEditor searchField, renameField;
    juce::ListBox libraryList, searchResultList;
    juce::TextButton renameButton, removeButton, setDefaultButton;
    juce::TextButton allFilterButton, favouritesFilterButton, addToFavouritesButton;
    juce::TextButton loadLibraryButton;
    // Arrows in either list only move through it.
    ListKeyBrowser listKeys;

  private:
    class LibraryListModel;
    void paintSearchRow(const SearchResult& result, juce::Graphics& g, int width, int height, bool selected) const;
    void showChosenLibrary(int chosen);
    void libraryRowChosen(int row);
    void libraryRowLoaded(int row);
    void searchRowChosen(int row);
    void refreshSearchFavouriteButton();
    bool isPlaying(const SearchResult& row) const;

    CantrelAudioProcessor& processorRef;
    const CatalogueView& catalogue;
    int libraryFilter = 0;
    std::vector<SearchResult> searchResults;
    int selectedSearchRow = -1;
    int previousProcessorLibraryIndex = -2;
    bool updatingLibraryList = false, updatingSearchList = false;
    // What the page last put into the rename field, and for which library: text the user typed over it
    // survives refreshes until another library is chosen.
    juce::String renameFieldShownText, renameFieldLibraryKey;
    std::unique_ptr<LibraryListModel> libraryListModel;
    std::unique_ptr<SearchResultListModel> searchListModel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LibraryPage)
};
