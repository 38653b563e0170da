#pragma once

#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "library/ImportPipeline.h"
#include "editor/EditorLookAndFeel.h"
#include "editor/EditorLists.h"
#include "editor/HeaderBar.h"
#include "editor/LevelMeter.h"
#include "editor/PlayPage.h"
#include "editor/SettingsPage.h"
#include "editor/SoundPage.h"
#include "editor/UnfocusedKeyForwarder.h"
#include "update/UpdateCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The window: a header with the wordmark, the tab buttons, Import and Unload and two status lines, and one
// of three tabs below it (Main with its Play and Sound pages, Library Browser, Settings). Everything shown
// comes from the processor's UiSnapshot, re-read on every change message.
class CantrelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::FileDragAndDropTarget,
                                    private juce::ChangeListener,
                                    private juce::FocusChangeListener,
                                    private juce::KeyListener,
                                    private juce::Timer
{
    // First, so that it goes last: every widget below draws with it.
    CantrelAudioProcessor& processorRef;
    EditorLookAndFeel lookAndFeel;

  public:
    explicit CantrelAudioProcessorEditor(CantrelAudioProcessor& processor);
    ~CantrelAudioProcessorEditor() override;

    // The layout's size. The window shows it scaled as a whole, from 75% to 200%.
    static constexpr int windowWidth = 940;
    static constexpr int windowHeight = 650;
    static constexpr double minimumScale = 0.75, maximumScale = 2.0;
    double getScale() const { return (double)getWidth() / (double)windowWidth; }
    // Sets the window's size for a scale (clamped to the range).
    void setScale(double scale);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

    void refreshFromProcessor();
    void updateVisibleTab();
    juce::String getCurrentLibraryDisplayName() const;
    juce::String getCurrentPresetDisplayName() const;

    // Lists (EditorLists.cpp).
    void refreshSearchResults();
    void refreshMainPresetResults();

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // The pages.
    HeaderBar& getHeader() { return header; }
    PlayPage& getPlayPage() { return playPage; }
    SoundPage& getSoundPage() { return soundPage; }
    SettingsPage& getSettingsPage() { return settingsPage; }


    // Actions (EditorActions.cpp).
    void showCustomPresetNameDialog(const juce::String& id);
    void showCustomPresetMenu(const juce::String& id);
    // What the name dialog does with its text once confirmed (a new preset for an empty id, else a rename).
    void customPresetNameChosen(const juce::String& id, const juce::String& typedName);
    void launchFileChooser();
    // Where the import chooser opens: the folder of the last import, else the home folder.
    static juce::File getImportChooserStartFolder();
    void resetSoundToDefaults();
    void renameSelectedLibrary();
    void toggleDefaultLibrary();

    // What a chooser's completion receives: the chosen files, empty when cancelled.
    using ChooserCompletion = std::function<void(const juce::Array<juce::File>&)>;
    using MenuCompletion = std::function<void(int)>;
    // Set by tests: each receives what would be shown, with the completion it would call, instead of it
    // being shown. The completions hold only a weak reference to the window.
    std::function<void(juce::FileChooser&, int flags, ChooserCompletion)> onFileChooserLaunch;
    struct NameDialogContent
    {
        juce::String title, initialName, confirmText;
    };
    // The name dialog's answer: its result (1 confirmed, 0 cancelled) and the text in its field.
    using NameDialogCompletion = std::function<void(int result, const juce::String& typedName)>;
    std::function<void(const NameDialogContent&, NameDialogCompletion)> onCustomPresetNameDialog;
    std::function<void(const juce::PopupMenu&, MenuCompletion)> onCustomPresetMenu;

    // Keyboard: the controls of the shown page in Tab order, and what Tab does when nothing has the focus
    // (the first of them takes it).
    std::vector<juce::Component*> getFocusOrder() const;
    bool focusFirstControl();
    // The component the focus ring is drawn around (for the focused component), or null.
    juce::Component* getFocusRingTarget() const { return focusRingTargetFor(juce::Component::getCurrentlyFocusedComponent()); }
    juce::Component* focusRingTargetFor(juce::Component* focused) const;
    void drawFocusRing(juce::Graphics& g, juce::Component& target);
    // A key in one of the three lists (the window listens to them): arrows only move the selection.
    bool handleListKey(juce::ListBox& list, const juce::KeyPress& key);

    // Library Browser: the library chosen in Imported Files (-1 none). Choosing one only selects it;
    // `loadChosenLibrary` (double click, Return, "Load") plays it.
    int getChosenLibraryIndex() const;
    void loadChosenLibrary();
    // Remove, Reset to defaults and Delete preset ask first; the answer (true: go ahead) goes to the
    // completion. Tests set the hook.
    std::function<void(const juce::String& title, const juce::String& message, std::function<void(bool)>)>
        onConfirmRemoval;
    void askToConfirm(const juce::String& title, const juce::String& message, const juce::String& confirmText,
                      std::function<void(bool)> answer);
    void removeChosenLibrary();
    void confirmCustomPresetDeletion(const juce::String& id);
    // Whether the Sound page's controls differ from what the preset last saved or recalled.
    bool hasUnsavedSoundChanges() const { return soundChangesUnsaved; }
    void checkForUnsavedSoundChanges();

    // Read-only views for tests and the screenshot tool.
    int getActiveTab() const { return activeTab; }
    int getMainPage() const { return mainPage; }
    int getLibraryFilter() const { return libraryFilter; }
    int getPresetListMode() const { return presetListMode; }
    bool isFileDragHighlighted() const { return fileDragHighlight; }
    const std::vector<SearchResult>& getSearchResults() const { return searchResults; }
    const std::vector<MainPresetResult>& getMainPresetResults() const { return mainPresetResults; }
    juce::FileChooser* getOpenFileChooser() const { return fileChooser.get(); }
    // The Play page row marked LIVE: the preset playing, of the library playing.
    bool isLiveMainPresetRow(int row) const;

    // Header
    HeaderBar header;

    // Main tab
    juce::Label currentPatchCaption, currentPatchLabel, libraryFileCaption, bankCaption;
    juce::ComboBox libraryFileBox, bankBox;
    juce::TextButton saveButton, saveAsButton, resetButton;

    // Play page
    PlayPage playPage{processorRef};

    // Sound page
    SoundPage soundPage{processorRef};

    // Library Browser tab
    juce::Label searchCaption, searchSummaryLabel, importedFilesCaption, renameCaption, resultsCaption;
    juce::TextEditor searchField, renameField;
    juce::ListBox libraryList, searchResultList;
    juce::TextButton renameButton, removeButton, setDefaultButton;
    juce::TextButton allFilterButton, favouritesFilterButton, addToFavouritesButton;

    // Settings tab
    SettingsPage settingsPage{processorRef};

    // The output level in the Current Patch card.
    std::unique_ptr<LevelMeter> levelMeter;
    juce::TextButton loadLibraryButton;

    // Every widget above lives in this 940 x 650 component, which the window scales as a whole.
    class Content : public juce::Component
    {
      public:
        explicit Content(CantrelAudioProcessorEditor& e) : editor(e) {}
        void paint(juce::Graphics& g) override { editor.paintContent(g); }
        void paintOverChildren(juce::Graphics& g) override { editor.paintOverContent(g); }

      private:
        CantrelAudioProcessorEditor& editor;
    };
    Content content{*this};

  private:
    friend class LibraryListModel;
    void paintContent(juce::Graphics& g);
    void paintOverContent(juce::Graphics& g);
    void paintFocusRing(juce::Graphics& g);
    // The content or one of the pages on it: what a text field's own outline shows focus on.
    bool isPage(const juce::Component* c) const;
    void globalFocusChanged(juce::Component* focused) override;
    // Arrow keys in a list only move its selection; Return (or a click) plays the row.
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    void timerCallback() override { checkForUnsavedSoundChanges(); }
    void setUpKeyboardFocus();
    // Keeps sliders' own parts out of the Tab order (EditorFocus.cpp).
    std::unique_ptr<juce::ComponentListener> controlPartsKeeper;
    bool browsingListByKeys = false;
    int previousProcessorLibraryIndex = -2;
    bool soundChangesUnsaved = false;
    bool keyboardFocusOffered = false;
    bool scaleFollowsWindow = false; // set once the window has its first size
    friend class SearchListModel;
    friend class MainPresetListModel;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // Gaining focus picks up what another process changed in the library.

    void setUpHeader();
    void setUpMainTab();
    void setUpPlayPage();
    void setUpSoundPage();
    void setUpLibraryTab();
    void setUpSettingsTab();
    void selectTab(int tab, int page);
    void layOutMainTab();
    void layOutLibraryTab();
    void bankBoxChanged();
    void libraryFileBoxChanged();
    void paintCards(juce::Graphics& g);
    void paintEmptyListTexts(juce::Graphics& g);
    void paintDropHighlight(juce::Graphics& g);
    bool isValidLibraryIndex(int index) const;
    juce::String activeCustomPresetId() const;
    // Sets the processor's selected library under its mutex, saves and asks for a refresh; false when the
    // index is neither -1 nor inside the catalogue.
    bool setProcessorSelectedLibrary(int index);

    // List rows chosen (EditorLists.cpp).
    void libraryRowChosen(int row);
    void libraryRowLoaded(int row);
    void searchRowChosen(int row);
    void mainPresetRowChosen(int row);
    void toggleSearchRowFavourite();
    void refreshSearchFavouriteButton();
    void refreshMainFavouriteButton();
    void toggleMainPresetRowFavourite();

    int activeTab = 0;
    int mainPage = 0;
    int libraryFilter = 0;
    int presetListMode = 0;
    bool fileDragHighlight = false;
    bool updatingBankBox = false, updatingLibraryList = false, updatingSearchList = false,
         updatingLibraryBox = false, updatingPresetList = false;

    std::vector<ImportedSoundFont> snapshotLibraries;
    int snapshotSelectedLibraryIndex = -1;
    bool snapshotHasLoadedInstrument = false, snapshotIsRestoring = false;
    int snapshotImportedCount = 0, snapshotIncludedCount = 0;
    int snapshotBank = 0, snapshotProgram = 0;
    juce::String defaultLibraryIdentifier;
    std::vector<int> bankNumbers;
    std::vector<SoundFontEngine::PresetInfo> bankPresets;
    // Per library and preset: title, subtitle and lower-case match text, made at each refresh.
    struct PresetRowText
    {
        juce::String title, subtitle, matchText;
    };
    std::vector<std::vector<PresetRowText>> presetTexts;
    void rebuildPresetTexts();
    std::vector<SearchResult> searchResults;
    std::vector<MainPresetResult> mainPresetResults;
    int selectedSearchRow = -1;
    int selectedMainPresetRow = -1;

    UnfocusedKeyForwarder keyForwarder;

    LibraryListModel libraryListModel{*this};
    SearchListModel searchListModel{*this};
    MainPresetListModel mainPresetListModel{*this};

    std::unique_ptr<juce::FileChooser> fileChooser;
    // Raised by every chooser opened, so that only the latest one's result is taken.
    int chooserGeneration = 0;
    using ChosenFilesUse = std::function<void(CantrelAudioProcessorEditor&, const juce::Array<juce::File>&)>;
    void openFileChooser(std::unique_ptr<juce::FileChooser> chooser, int flags, ChosenFilesUse use);
    void importChooserFinished(const juce::Array<juce::File>& files);
    // The name dialog while it is open; it goes with the window.
    juce::Component::SafePointer<juce::AlertWindow> customPresetNameDialog;

    juce::TooltipWindow tooltipWindow{this};

    // Import pipeline (the queue itself is the processor's, so copies go on after the window closes)
public:
    // True when any path has the extension ".sf2", ".sf3" or ".sfz" (case ignored), whether or not it exists.
    static bool fileArrayContainsSoundFont(const juce::StringArray& paths);
    // Adds dropped or chosen files to the import queue; nothing already queued is dropped.
    void importDraggedFiles(const juce::StringArray& paths);
    // Shows the files that could not be imported (also those an earlier unloading stopped), once the
    // queue is empty.
    void showFailedSoundFontImports();
    bool isImportingSoundFonts() const;
    // Set by tests: receives the failure report's title and text instead of the dialog being shown.
    std::function<void(const juce::String& title, const juce::String& message)> onSoundFontImportReport;

private:
    // What the editor last put into the rename field, and for which library: text the user typed over
    // it survives refreshes until another library is selected.
    juce::String renameFieldShownText, renameFieldLibraryKey;
    // End of import pipeline

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CantrelAudioProcessorEditor)
};
