#include "editor/UnfocusedKeyForwarder.h"

UnfocusedKeyForwarder::~UnfocusedKeyForwarder()
{
    attachTo(nullptr);
}

void UnfocusedKeyForwarder::keepKeyboardFocusOnTextEditors(juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (dynamic_cast<juce::TextEditor*>(child) != nullptr)
            continue;
        child->setWantsKeyboardFocus(false);
        keepKeyboardFocusOnTextEditors(*child);
    }
}

void UnfocusedKeyForwarder::forEachTextEditor(juce::Component& root,
                                              const std::function<void(juce::TextEditor&)>& f)
{
    for (auto* child : root.getChildren())
    {
        if (auto* field = dynamic_cast<juce::TextEditor*>(child))
            f(*field);
        else
            forEachTextEditor(*child, f);
    }
}

void UnfocusedKeyForwarder::attachTo(juce::Component* topLevel)
{
    if (topLevel != nullptr && topLevel == attachedTopLevel.getComponent())
        return;
    if (auto* previous = attachedTopLevel.getComponent())
        previous->removeKeyListener(this);
    attachedTopLevel = topLevel;
    if (topLevel != nullptr)
        topLevel->addKeyListener(this);
}

void UnfocusedKeyForwarder::mouseDown(const juce::MouseEvent& e)
{
    // A click anywhere else (a list row, a menu's box, a key) ends the typing.
    lastClickedTextEditor = nullptr;
    for (auto* c = e.eventComponent; c != nullptr; c = c->getParentComponent())
        if (auto* field = dynamic_cast<juce::TextEditor*>(c))
        {
            lastClickedTextEditor = field;
            return;
        }
}

bool UnfocusedKeyForwarder::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr)
        return false;
    if (onUnfocusedKey && onUnfocusedKey(key))
        return true;
    auto* field = getFieldTakingKeys();
    // Undo and redo stay the window's: a field the host keeps the focus from would swallow them for its own
    // typing, and the sound controls' edits could not be taken back.
    if (field == nullptr || isUndoOrRedo(key))
        return onKeyWithoutField && onKeyWithoutField(key);
    const bool used = field->keyPressed(key);
    if (key == juce::KeyPress::escapeKey)
        lastClickedTextEditor = nullptr;
    return used;
}

bool UnfocusedKeyForwarder::isUndoOrRedo(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = juce::CharacterFunctions::toLowerCase((juce::juce_wchar)key.getKeyCode());
    return mods.isCommandDown() && !mods.isAltDown() && (code == 'z' || code == 'y');
}

juce::TextEditor* UnfocusedKeyForwarder::getFieldTakingKeys() const
{
    auto* field = lastClickedTextEditor.getComponent();
    // Shown within the window: a field on a page since hidden takes nothing.
    bool shown = field != nullptr && field->isEnabled();
    for (juce::Component* c = field; shown && c != nullptr && c != attachedTopLevel.getComponent();
         c = c->getParentComponent())
        shown = c->isVisible();
    return shown ? field : nullptr;
}

bool UnfocusedKeyForwarder::keyStateChanged(bool, juce::Component*)
{
    if (juce::Component::getCurrentlyFocusedComponent() == nullptr && onKeyStateWithoutField)
        onKeyStateWithoutField();
    return false;
}
