/*
 * Gathers the window's asynchronous dialogs in one object holding the processor, the component the
 * dialogs are placed over, and a function giving the current preset name. Every chooser, menu and
 * dialog captures a WeakReference to this object, so a reply that arrives after it is destroyed is
 * dropped. The hook members such as onFileChooserLaunch, when set, take the place of the real
 * chooser, menu, name dialog or alert and receive the same completion. Custom preset work runs as
 * a chain: the menu leads to the name dialog or the delete question, and both end in processor
 * calls; showFailedImports reports import failures once no import is running.
 */
#include "editor/EditorDialogs.h"

#include "editor/EditorLookAndFeel.h"
#include "editor/PluginEditorShared.h"

EditorDialogs::EditorDialogs(CantrelAudioProcessor& p, juce::Component& window,
                             std::function<juce::String()> presetName)
    : processorRef(p), owner(window), currentPresetName(std::move(presetName))
{
}

EditorDialogs::~EditorDialogs()
{
    // The chooser is released first, so none stays open beyond this object.
    fileChooser.reset();
    // An open name dialog goes with the window: it could no longer do anything, and it points at it.
    if (auto* dialog = customPresetNameDialog.getComponent())
        delete dialog;
}

void EditorDialogs::openFileChooser(std::unique_ptr<juce::FileChooser> chooser, int flags, ChooserCompletion use)
{
    // Opening a chooser replaces (and closes) the previous one, so at most one is ever open; a result that
    // still arrives from a replaced one is ignored.
    fileChooser = std::move(chooser);
    // Each launch bumps the counter: open chooser A (generation 1), then B (generation 2), and a
    // late result from A carries 1, not 2, and is dropped.
    const int generation = ++chooserGeneration;
    juce::WeakReference<EditorDialogs> dialogs(this);
    ChooserCompletion done = [dialogs, generation, use](const juce::Array<juce::File>& files)
    {
        // The WeakReference reads null once this object is destroyed, so a late result does
        // nothing.
        if (dialogs == nullptr || dialogs->chooserGeneration != generation)
            return;
        use(files);
    };
    // When the hook is set it takes the place of the native chooser and receives the same guarded
    // completion.
    if (onFileChooserLaunch)
    {
        onFileChooserLaunch(*fileChooser, flags, std::move(done));
        return;
    }
    fileChooser->launchAsync(flags, [done](const juce::FileChooser& shown) { done(shown.getResults()); });
}

namespace
{
// The folder the last import came from, for the whole process (message thread only).
juce::File& lastImportFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::File EditorDialogs::getImportChooserStartFolder()
{
    const auto remembered = lastImportFolder();
    // Falls back to the home folder before any import and when the remembered folder no longer
    // exists.
    return remembered.isDirectory() ? remembered : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

void EditorDialogs::launchImportChooser()
{
    // The lambda captures the processor by reference; it only runs through done, which drops
    // results once this object is gone.
    auto& processor = processorRef;
    openFileChooser(std::make_unique<juce::FileChooser>("Import SF2 or SFZ files", getImportChooserStartFolder(),
                                                        "*.sf2;*.sf3;*.sfz;*.SF2;*.SF3;*.SFZ"),
                    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                        juce::FileBrowserComponent::canSelectMultipleItems,
                    [&processor](const juce::Array<juce::File>& files)
                    {
                        // A cancelled chooser leaves alone a batch that is still being copied: starting an
                        // empty batch would drop it.
                        if (files.isEmpty())
                            return;
                        // The first file's folder becomes where the next import chooser opens.
                        lastImportFolder() = files.getFirst().getParentDirectory();
                        juce::StringArray paths;
                        for (const auto& file : files)
                            paths.add(file.getFullPathName());
                        processor.importFiles(paths);
                    });
}

void EditorDialogs::showCustomPresetNameDialog(const juce::String& id)
{
    // With no name function set, a new save starts from an empty name.
    auto initialName = currentPresetName != nullptr ? currentPresetName() : juce::String();
    if (id.isNotEmpty())
        for (const auto& child : processorRef.getCustomSoundPresets())
            if (child.getProperty("id").toString() == id)
                initialName = child.getProperty("name").toString();

    const bool renaming = id.isNotEmpty();
    const NameDialogContent content{renaming ? "Rename preset" : "Save preset as", initialName,
                                    renaming ? "Rename" : "Save"};
    juce::WeakReference<EditorDialogs> dialogs(this);
    // Result 1 is the confirm button, as added below; Cancel gives 0 and saves nothing.
    NameDialogCompletion answer = [dialogs, id](int result, const juce::String& typed)
    {
        if (dialogs != nullptr && result == 1)
            dialogs->customPresetNameChosen(id, typed);
    };
    if (onCustomPresetNameDialog)
    {
        onCustomPresetNameDialog(content, std::move(answer));
        return;
    }

    auto* window = new juce::AlertWindow(content.title, "Choose a name for your custom preset.",
                                         juce::MessageBoxIconType::NoIcon, &owner);
    window->addTextEditor("name", content.initialName, "Preset name");
    if (auto* field = window->getTextEditor("name"))
    {
        // Styled first, then limited to 100 characters.
        PluginEditorShared::styleTextField(*field, 15.0f, "Preset name");
        field->setInputRestrictions(100);
    }
    window->addButton(content.confirmText, 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // The alert is styled only when the owner's look and feel is an EditorLookAndFeel.
    if (auto* look = dynamic_cast<EditorLookAndFeel*>(&owner.getLookAndFeel()))
        look->styleAlertWindow(*window);
    juce::Component::SafePointer<juce::AlertWindow> dialog(window);
    customPresetNameDialog = dialog;
    // The modal manager owns it from here and deletes it once dismissed; nothing waits for it.
    window->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [answer, dialog](int result)
                                {
                                    // The typed text is read only while the dialog still exists;
                                    // otherwise the answer is not called.
                                    if (auto* alert = dialog.getComponent())
                                        answer(result, alert->getTextEditorContents("name"));
                                }),
                            true);
}

void EditorDialogs::customPresetNameChosen(const juce::String& id, const juce::String& typed)
{
    // Trimming makes a name of only spaces empty, so the dialog comes back until a name is given
    // or it is cancelled.
    const auto name = typed.trim();
    if (name.isEmpty())
        showCustomPresetNameDialog(id); // asked again rather than saved nameless
    else if (id.isEmpty())
        processorRef.saveCustomSoundPreset(name);
    else
        processorRef.editCustomSoundPreset(id, name, false);
}

void EditorDialogs::showCustomPresetMenu(const juce::String& id)
{
    if (id.isEmpty())
        return;
    juce::PopupMenu menu;
    // Item ids 1 and 2 are what done matches; a dismissed menu gives 0 and does nothing.
    menu.addItem(1, "Rename...");
    menu.addItem(2, "Delete preset");
    juce::WeakReference<EditorDialogs> dialogs(this);
    MenuCompletion done = [dialogs, id](int item)
    {
        if (dialogs == nullptr)
            return;
        if (item == 1)
            dialogs->showCustomPresetNameDialog(id);
        else if (item == 2)
            dialogs->confirmCustomPresetDeletion(id);
    };
    if (onCustomPresetMenu)
    {
        onCustomPresetMenu(menu, std::move(done));
        return;
    }
    // At the pointer (the right click that asked for it): aimed at the whole window, the menu would open
    // below or beside it.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&owner).withMousePosition(), std::move(done));
}

void EditorDialogs::confirmCustomPresetDeletion(const juce::String& id)
{
    juce::String name;
    // The loop keeps the last match; a preset that is gone or has an empty name gets no question.
    for (const auto& child : processorRef.getCustomSoundPresets())
        if (child.getProperty("id").toString() == id)
            name = child.getProperty("name").toString();
    if (name.isEmpty())
        return;
    juce::WeakReference<EditorDialogs> dialogs(this);
    PluginEditorShared::askToConfirm(owner, onConfirmDeletion, "Delete " + name + "?",
                                     "The custom preset leaves the library for good.", "Delete",
                                     [dialogs, id](bool confirmed)
                                     {
                                         // Deletion goes through the same call as a rename, with
                                         // an empty name and the final flag set.
                                         if (dialogs != nullptr && confirmed)
                                             dialogs->processorRef.editCustomSoundPreset(id, {}, true);
                                     });
}

void EditorDialogs::showFailedImports()
{
    // While an import runs, the failures are not taken, so they stay queued for a call after the
    // batch ends.
    if (processorRef.isImporting())
        return;
    const auto failures = processorRef.takeImportFailures();
    if (failures.isEmpty())
        return;
    const int count = failures.size();
    // One failure gives a singular title; three give "Couldn't import 3 SoundFonts".
    const auto title = count == 1 ? juce::String("Couldn't import SoundFont")
                                  : "Couldn't import " + juce::String(count) + " SoundFonts";
    // Each failure is separated from the next by a blank line.
    const auto message = failures.joinIntoString("\n\n");

    if (onSoundFontImportReport)
    {
        onSoundFontImportReport(title, message);
        return;
    }
    // With no callback, pressing OK only closes the box.
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::NoIcon)
                                     .withTitle(title)
                                     .withMessage(message)
                                     .withButton("OK")
                                     .withAssociatedComponent(&owner),
                                 nullptr);
}
