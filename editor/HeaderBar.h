#pragma once

#include "core/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The top of the window: the wordmark, the four tab buttons, Import and Unload, and the two status lines.
// It lies at the top left of the 940 x 750 layout, so its widgets keep the window's coordinates.
class HeaderBar : public juce::Component
{
  public:
    HeaderBar();

    // Where the pages' cards begin.
    static constexpr int height = 144;

    // The views the tab buttons choose.
    enum View
    {
        playView,
        soundView,
        libraryView,
        settingsView
    };
    // Marks the tab of the view shown (the status line moves aside on the Sound page).
    void showView(View view);
    // Re-reads the status lines and Unload from the processor's snapshot; `libraryName` names what plays.
    void refresh(const UiSnapshot& snapshot, const juce::String& libraryName);

    void resized() override;

    // What takes the keyboard focus when `chosen` is clicked while `focused` has it: the chosen tab when
    // another tab held it (its ring would stay behind), else nothing.
    juce::Component* focusAfterChoosing(juce::Button& chosen, juce::Component* focused);

    // Set by the window.
    std::function<void(View)> onViewChosen;
    std::function<void()> onImport, onUnload;

    juce::Label wordmarkLabel;
    juce::TextButton playTabButton, soundTabButton, libraryTabButton, settingsTabButton;
    juce::TextButton importButton, unloadButton;
    juce::Label statusLabel, statusDetailLabel;

  private:
    View shownView = playView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HeaderBar)
};
