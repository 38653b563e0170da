#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A host may keep the keyboard focus for itself; key presses then reach the editor's top-level window with
// no component focused. This passes them to the text field the user last clicked into, while it shows and
// until a click lands anywhere else in the window or Escape leaves it; with no such field, and for undo and
// redo (Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y), to the window's own handler (the computer keys that play), and past it
// to the window's other key listeners.
class UnfocusedKeyForwarder : public juce::MouseListener, public juce::KeyListener
{
  public:
    ~UnfocusedKeyForwarder() override;

    // Every child that is not a text field stops wanting the keyboard focus; text fields keep theirs.
    static void keepKeyboardFocusOnTextEditors(juce::Component& root);
    // Calls f on every text field in the tree, without descending into text fields.
    static void forEachTextEditor(juce::Component& root, const std::function<void(juce::TextEditor&)>& f);

    // Listens for keys at this top-level component; null only detaches.
    void attachTo(juce::Component* topLevel);
    juce::Component* getAttachedTopLevel() const { return attachedTopLevel.getComponent(); }
    juce::TextEditor* getLastClickedTextEditor() const { return lastClickedTextEditor.getComponent(); }
    // The field the keys go to while nothing has the focus: the last clicked one while it shows, else null.
    juce::TextEditor* getFieldTakingKeys() const;
    // Ctrl+Z, Ctrl+Shift+Z or Ctrl+Y (Command on a Mac).
    static bool isUndoOrRedo(const juce::KeyPress& key);

    // Asked first about a key that arrives with nothing focused (the window's Tab, which starts the focus).
    std::function<bool(const juce::KeyPress&)> onUnfocusedKey;
    // Asked about a key that arrives with nothing focused and no text field to type into, and told when a
    // key goes up or down then.
    std::function<bool(const juce::KeyPress&)> onKeyWithoutField;
    std::function<void()> onKeyStateWithoutField;

    void mouseDown(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged(bool isKeyDown, juce::Component* origin) override;

  private:
    juce::Component::SafePointer<juce::TextEditor> lastClickedTextEditor;
    juce::Component::SafePointer<juce::Component> attachedTopLevel;
};
