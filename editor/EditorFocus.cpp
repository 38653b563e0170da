// The keyboard side of the window: which widgets Tab stops at and in what order, the focus ring drawn
// around the focused one, and arrow keys in the lists. A click on a control never takes the keyboard
// from the host (only text fields, the lists and the on-screen keyboard take it when clicked); Tab does.

#include "editor/PluginEditor.h"
#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

namespace
{
bool isControl(const juce::Component* c)
{
    return dynamic_cast<const juce::Button*>(c) != nullptr || dynamic_cast<const juce::ComboBox*>(c) != nullptr ||
           dynamic_cast<const juce::Slider*>(c) != nullptr || dynamic_cast<const juce::ListBox*>(c) != nullptr ||
           dynamic_cast<const juce::TextEditor*>(c) != nullptr ||
           dynamic_cast<const juce::MidiKeyboardComponent*>(c) != nullptr;
}

// A control's own parts (a slider's text box, a list's rows) are no stops of their own. A click on a list
// row still focuses the list, so its arrow keys work at once.
void makePartsUnfocusable(juce::Component& control, bool clickFocusesControl)
{
    for (auto* part : control.getChildren())
    {
        part->setWantsKeyboardFocus(false);
        part->setMouseClickGrabsKeyboardFocus(clickFocusesControl);
        makePartsUnfocusable(*part, clickFocusesControl);
    }
}

// A slider makes its text box focusable again whenever it is enabled again or its look changes (the
// theme); this keeps the box out of the Tab order all the same.
class ControlPartsKeeper : public juce::ComponentListener
{
public:
    ~ControlPartsKeeper() override
    {
        for (auto& control : controls)
            if (control != nullptr)
                control->removeComponentListener(this);
    }

    void watch(juce::Component& control)
    {
        controls.emplace_back(&control);
        control.addComponentListener(this);
    }

    void componentEnablementChanged(juce::Component& control) override { makePartsUnfocusable(control, false); }
    void componentChildrenChanged(juce::Component& control) override { makePartsUnfocusable(control, false); }

private:
    std::vector<juce::Component::SafePointer<juce::Component>> controls;
};

void setUpFocus(juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (dynamic_cast<juce::TextEditor*>(child) != nullptr)
            continue; // a click into a text field focuses it, as it always has
        if (isControl(child))
        {
            const bool clickFocuses = dynamic_cast<juce::ListBox*>(child) != nullptr ||
                                      dynamic_cast<juce::MidiKeyboardComponent*>(child) != nullptr;
            child->setWantsKeyboardFocus(true);
            child->setMouseClickGrabsKeyboardFocus(clickFocuses);
            makePartsUnfocusable(*child, clickFocuses);
            continue;
        }
        child->setWantsKeyboardFocus(false);
        child->setMouseClickGrabsKeyboardFocus(false);
        setUpFocus(*child);
    }
}
} // namespace

void CantrelAudioProcessorEditor::setUpKeyboardFocus()
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    content.setWantsKeyboardFocus(false);
    content.setMouseClickGrabsKeyboardFocus(false);
    setUpFocus(content);
    auto keeper = std::make_unique<ControlPartsKeeper>();
    std::function<void(juce::Component&)> watchSliders = [&](juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* slider = dynamic_cast<juce::Slider*>(child))
                keeper->watch(*slider);
            else
                watchSliders(*child);
        }
    };
    watchSliders(content);
    controlPartsKeeper = std::move(keeper);

    // Tab follows the page from top to bottom and from left to right within each card.
    std::vector<juce::Component*> order{&header.playTabButton,
                                        &header.soundTabButton,
                                        &header.libraryTabButton,
                                        &header.settingsTabButton,
                                        &header.importButton,
                                        &header.unloadButton,
                                        &saveButton,
                                        &saveAsButton,
                                        &resetButton,
                                        &libraryFileBox,
                                        &bankBox};
    for (auto* c : playPage.getFocusOrder())
        order.push_back(c);
    for (auto* c : soundPage.getFocusOrder())
        order.push_back(c);
    for (auto* c : std::initializer_list<juce::Component*>{
             &searchField, &libraryList, &loadLibraryButton, &renameField, &renameButton, &removeButton,
             &setDefaultButton, &allFilterButton, &favouritesFilterButton, &searchResultList,
             &addToFavouritesButton})
        order.push_back(c);
    for (auto* c : settingsPage.getFocusOrder())
        order.push_back(c);
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->setExplicitFocusOrder((int)i + 1);
    // A page takes the place of its first control, so that the framework's traverser, which sorts each
    // parent's children on their own, walks the pages in the same order.
    for (auto* page :
         {static_cast<juce::Component*>(&header), static_cast<juce::Component*>(&playPage),
          static_cast<juce::Component*>(&soundPage), static_cast<juce::Component*>(&settingsPage)})
    {
        int first = std::numeric_limits<int>::max();
        for (auto* c : order)
            if (page->isParentOf(c))
                first = juce::jmin(first, c->getExplicitFocusOrder());
        page->setExplicitFocusOrder(first);
    }

    // Escape leaves a text field; Return in the rename field renames.
    UnfocusedKeyForwarder::forEachTextEditor(content, [](juce::TextEditor& field)
                                             { field.onEscapeKey = [&field] { field.giveAwayKeyboardFocus(); }; });
    renameField.onReturnKey = [this] { renameSelectedLibrary(); };
}

std::vector<juce::Component*> CantrelAudioProcessorEditor::getFocusOrder() const
{
    std::vector<juce::Component*> controls;
    std::function<void(juce::Component&)> collect = [&](juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (!child->isVisible() || !child->isEnabled())
                continue;
            if (child->getWantsKeyboardFocus())
                controls.push_back(child);
            else
                collect(*child);
        }
    };
    collect(const_cast<Content&>(content));
    std::stable_sort(controls.begin(), controls.end(),
                     [](juce::Component* a, juce::Component* b)
                     {
                         const auto order = [](juce::Component* c)
                         {
                             // Parts of a nested strip sort with the strip itself.
                             for (auto* p = c; p != nullptr; p = p->getParentComponent())
                                 if (p->getExplicitFocusOrder() > 0)
                                     return p->getExplicitFocusOrder();
                             return std::numeric_limits<int>::max();
                         };
                         return order(a) < order(b);
                     });
    return controls;
}

bool CantrelAudioProcessorEditor::focusFirstControl()
{
    if (!isShowing())
        return false;
    const auto controls = getFocusOrder();
    if (controls.empty())
        return false;
    controls.front()->grabKeyboardFocus();
    return true;
}

juce::Component* CantrelAudioProcessorEditor::focusRingTargetFor(juce::Component* focused) const
{
    if (focused == nullptr || !content.isParentOf(focused))
        return nullptr;
    // A slider's text being typed, or a list's row, rings the control it belongs to.
    for (auto* c = focused; c != nullptr && c != &content; c = c->getParentComponent())
        if (isControl(c))
            return dynamic_cast<juce::TextEditor*>(c) != nullptr && isPage(c->getParentComponent())
                       ? nullptr // text fields draw their own focused outline
                       : c;
    return nullptr;
}

bool CantrelAudioProcessorEditor::isPage(const juce::Component* c) const
{
    return c == &content || c == &playPage || c == &soundPage || c == &settingsPage;
}

void CantrelAudioProcessorEditor::paintFocusRing(juce::Graphics& g)
{
    auto* target = getFocusRingTarget();
    if (target != nullptr && target->isShowing())
        drawFocusRing(g, *target);
}

void CantrelAudioProcessorEditor::drawFocusRing(juce::Graphics& g, juce::Component& target)
{
    const auto area = content.getLocalArea(&target, target.getLocalBounds()).toFloat().expanded(2.5f);
    g.setColour(Shared::accentColour());
    g.drawRoundedRectangle(area, 8.0f, 2.0f);
}

bool CantrelAudioProcessorEditor::keyPressed(const juce::KeyPress& key, juce::Component* origin)
{
    auto* list = dynamic_cast<juce::ListBox*>(origin);
    return list != nullptr && handleListKey(*list, key);
}

bool CantrelAudioProcessorEditor::handleListKey(juce::ListBox& list, const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const bool moves = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey ||
                       code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey ||
                       code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey;
    if (!moves)
        return false;
    // The selection moves without loading each row on the way; Return plays the row reached.
    const juce::ScopedValueSetter<bool> browsing(browsingListByKeys, true);
    return list.keyPressed(key);
}
