#pragma once

#include "core/PluginProcessor.h"
#include "editor/CatalogueView.h"
#include "editor/EditorDialogs.h"
#include "editor/EditorFocus.h"
#include "editor/EditorLookAndFeel.h"
#include "editor/HeaderBar.h"
#include "editor/KeyboardStrip.h"
#include "editor/LibraryPage.h"
#include "editor/PatchCard.h"
#include "editor/PlayPage.h"
#include "editor/SettingsPage.h"
#include "editor/SoundPage.h"
#include "editor/UnfocusedKeyForwarder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The window: a shell around its parts. The header (wordmark, tab buttons, Import and Unload, status lines)
// sits on top, the keyboard strip along the bottom; between them one of the pages: Play or Sound (both under
// the Current Patch card), Library Browser or Settings. Every computer key that no text field or control
// takes comes up to the window and plays the strip. The window makes the parts, switches between them,
// scales the 940 x 750 layout as a whole,
// and routes the processor's change messages to them: each message re-reads the processor's UiSnapshot
// into the CatalogueView the pages list from, then refreshes each part.
class CantrelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::FileDragAndDropTarget,
                                    private juce::ChangeListener,
                                    private juce::FocusChangeListener,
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
    static constexpr int windowHeight = 750;
    static constexpr double minimumScale = 0.75, maximumScale = 2.0;
    double getScale() const { return (double)getWidth() / (double)windowWidth; }
    // Sets the window's size for a scale (clamped to the range).
    void setScale(double scale);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    // The computer keys that reach the window: the Sound page's undo and redo, else they play the keyboard
    // strip.
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;

    // Re-reads the processor and refreshes every part.
    void refreshFromProcessor();
    // The loaded instrument's playable keys and keyswitches, marked on the keyboard strip.
    void showKeyMarks();
    juce::String getCurrentLibraryDisplayName() const;
    juce::String getCurrentPresetDisplayName() const;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // The parts.
    HeaderBar& getHeader() { return header; }
    PatchCard& getPatchCard() { return patchCard; }
    PlayPage& getPlayPage() { return playPage; }
    SoundPage& getSoundPage() { return soundPage; }
    LibraryPage& getLibraryPage() { return libraryPage; }
    SettingsPage& getSettingsPage() { return settingsPage; }
    EditorDialogs& getDialogs() { return dialogs; }
    KeyboardStrip& getKeyboardStrip() { return keyboardStrip; }
    UnfocusedKeyForwarder& getKeyForwarder() { return keyForwarder; }
    // The 940 x 750 layout the parts lie on.
    juce::Component& getContent() { return content; }

    // Keyboard: the controls of the shown page in Tab order, and what Tab does when nothing has the focus
    // (the first of them takes it).
    std::vector<juce::Component*> getFocusOrder() const { return focus.getFocusOrder(); }
    bool focusFirstControl();
    // The component the focus ring is drawn around (for the focused component), or null.
    juce::Component* focusRingTargetFor(juce::Component* focused) const { return focus.focusRingTargetFor(focused); }
    void drawFocusRing(juce::Graphics& g, juce::Component& target) { focus.drawFocusRing(g, target); }

    // Read-only views for tests and the screenshot tool.
    int getActiveTab() const { return activeTab; }
    int getMainPage() const { return mainPage; }
    bool isFileDragHighlighted() const { return fileDragHighlight; }

    // True when any path has the extension ".sf2", ".sf3" or ".sfz" (case ignored), whether or not it exists.
    static bool fileArrayContainsSoundFont(const juce::StringArray& paths);
    // Adds dropped or chosen files to the processor's import queue (so copies go on after the window
    // closes); nothing already queued is dropped.
    void importDraggedFiles(const juce::StringArray& paths);
    bool isImportingSoundFonts() const;

  private:
    // Every part lives in this 940 x 750 component, which the window scales as a whole.
    class Content : public juce::Component
    {
      public:
        explicit Content(CantrelAudioProcessorEditor& e) : editor(e) {}
        void paint(juce::Graphics& g) override { editor.paintContent(g); }
        void paintOverChildren(juce::Graphics& g) override { editor.paintOverContent(g); }

      private:
        CantrelAudioProcessorEditor& editor;
    };

    void paintContent(juce::Graphics& g);
    void paintOverContent(juce::Graphics& g);
    void paintDropHighlight(juce::Graphics& g);
    void selectTab(int tab, int page);
    void updateVisibleTab();
    void setUpKeyboardFocus();
    // The first look after the window opens hands the keyboard to the on-screen keys in the standalone
    // program, so typing plays at once.
    void offerKeyboardToTheKeys();
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // Gaining focus picks up what another process changed in the library.
    void globalFocusChanged(juce::Component* focused) override;
    void timerCallback() override;

    CatalogueView catalogue;
    Content content{*this};
    HeaderBar header;
    PatchCard patchCard{processorRef, catalogue};
    PlayPage playPage{processorRef, catalogue};
    SoundPage soundPage{processorRef};
    LibraryPage libraryPage{processorRef, catalogue};
    SettingsPage settingsPage{processorRef};
    KeyboardStrip keyboardStrip{processorRef.getKeyboardState()};
    EditorDialogs dialogs{processorRef, *this, [this] { return getCurrentPresetDisplayName(); }};
    EditorFocus focus;
    UnfocusedKeyForwarder keyForwarder;
    juce::TooltipWindow tooltipWindow{this};

    int activeTab = 0;
    int mainPage = 0;
    bool fileDragHighlight = false;
    bool keyboardFocusOffered = false;
    bool scaleFollowsWindow = false; // set once the window has its first size

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CantrelAudioProcessorEditor)
};
