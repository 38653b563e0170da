#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// Which widgets of the window Tab stops at and in what order, and which one the focus ring goes around. The
// window sets it up once its pages are made. Message thread only.
class EditorFocus
{
  public:
    EditorFocus();
    ~EditorFocus();

    // `content` holds every widget; `order` is the Tab order over all pages; each of `pages` (children of
    // `content` that hold widgets) draws no focus of its own and takes the place of its first control.
    void setUp(juce::Component& content, const std::vector<juce::Component*>& order,
               const std::vector<juce::Component*>& pages);

    // The visible, enabled controls in Tab order.
    std::vector<juce::Component*> getFocusOrder() const;
    // The component the focus ring is drawn around for the focused component, or null (text fields on a
    // page draw their own outline).
    juce::Component* focusRingTargetFor(juce::Component* focused) const;
    // Draws the ring around `target` in the content's coordinates.
    void drawFocusRing(juce::Graphics& g, juce::Component& target) const;

  private:
    bool isPage(const juce::Component* c) const;

    juce::Component* content = nullptr;
    std::vector<juce::Component*> pageComponents;
    // Keeps sliders' own parts out of the Tab order.
    std::unique_ptr<juce::ComponentListener> controlPartsKeeper;

    JUCE_DECLARE_NON_COPYABLE(EditorFocus)
};
