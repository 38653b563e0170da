// The keyboard side of the window: which widgets Tab stops at and in what order, and the focus ring drawn
// around the focused one. A click on a control never takes the keyboard
// from the host (only text fields, the lists and the on-screen keyboard take it when clicked); Tab does.

#include "editor/EditorFocus.h"

#include "editor/PluginEditorShared.h"
#include "editor/UnfocusedKeyForwarder.h"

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

EditorFocus::EditorFocus() = default;
EditorFocus::~EditorFocus() = default;

void EditorFocus::setUp(juce::Component& root, const std::vector<juce::Component*>& order,
                        const std::vector<juce::Component*>& pages)
{
    content = &root;
    pageComponents = pages;
    root.setWantsKeyboardFocus(false);
    root.setMouseClickGrabsKeyboardFocus(false);
    setUpFocus(root);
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
    watchSliders(root);
    controlPartsKeeper = std::move(keeper);

    for (size_t i = 0; i < order.size(); ++i)
        order[i]->setExplicitFocusOrder((int)i + 1);
    // A page takes the place of its first control, so that the framework's traverser, which sorts each
    // parent's children on their own, walks the pages in the same order.
    for (auto* page : pages)
    {
        int first = std::numeric_limits<int>::max();
        for (auto* c : order)
            if (page->isParentOf(c))
                first = juce::jmin(first, c->getExplicitFocusOrder());
        page->setExplicitFocusOrder(first);
    }

    // Escape leaves a text field.
    UnfocusedKeyForwarder::forEachTextEditor(root, [](juce::TextEditor& field)
                                             { field.onEscapeKey = [&field] { field.giveAwayKeyboardFocus(); }; });
}

std::vector<juce::Component*> EditorFocus::getFocusOrder() const
{
    if (content == nullptr)
        return {};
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
    collect(*content);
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

juce::Component* EditorFocus::focusRingTargetFor(juce::Component* focused) const
{
    if (focused == nullptr || content == nullptr || !content->isParentOf(focused))
        return nullptr;
    // A slider's text being typed, or a list's row, rings the control it belongs to.
    for (auto* c = focused; c != nullptr && c != content; c = c->getParentComponent())
        if (isControl(c))
            return dynamic_cast<juce::TextEditor*>(c) != nullptr && isPage(c->getParentComponent())
                       ? nullptr // text fields draw their own focused outline
                       : c;
    return nullptr;
}

bool EditorFocus::isPage(const juce::Component* c) const
{
    return c == content || std::find(pageComponents.begin(), pageComponents.end(), c) != pageComponents.end();
}

void EditorFocus::drawFocusRing(juce::Graphics& g, juce::Component& target) const
{
    if (content == nullptr)
        return;
    const auto area = content->getLocalArea(&target, target.getLocalBounds()).toFloat().expanded(2.5f);
    g.setColour(Shared::accentColour());
    g.drawRoundedRectangle(area, 8.0f, 2.0f);
}
