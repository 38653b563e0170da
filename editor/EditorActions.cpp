// What the window's buttons do, the two file choosers, the custom preset name dialog and menu. Nothing here
// blocks: every chooser, dialog and menu is asynchronous and holds only a weak reference to the window.

#include "editor/PluginEditor.h"

void CantrelAudioProcessorEditor::resetSoundToDefaults()
{
    // Whether a custom preset is active decides which consequence the question warns about.
    const bool customPreset = activeCustomPresetId().isNotEmpty();
    const auto message = customPreset ? juce::String("The sound controls go back to their defaults. The custom preset "
                                                     "keeps what it saved until you save it again.")
                                      : juce::String("The sound controls go back to the instrument's own and this "
                                                     "preset forgets its saved settings.");
    // The question is asynchronous and the window may close before it is answered, so the callback
    // reaches it only through this SafePointer.
    juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
    askToConfirm("Reset to defaults?", message + " Undo brings the controls back.", "Reset",
                 [editor](bool confirmed)
                 {
                     if (auto* window = editor.getComponent(); window != nullptr && confirmed)
                     {
                         // The reset runs first so that the unsaved-changes check afterwards sees
                         // the controls as they are after it.
                         window->processorRef.resetSoundControlsToDefaults();
                         window->checkForUnsavedSoundChanges();
                     }
                 });
}

void CantrelAudioProcessorEditor::askToConfirm(const juce::String& title, const juce::String& message,
                                               const juce::String& confirmText, std::function<void(bool)> answer)
{
    // When the hook is set it replaces the alert entirely and receives the answer; confirmText is
    // not passed to it.
    if (onConfirmRemoval)
    {
        onConfirmRemoval(title, message, std::move(answer));
        return;
    }
    // The answer is true only for result 1; any other result, including dismissing the box, counts
    // as no.
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::QuestionIcon)
                                     .withTitle(title)
                                     .withMessage(message)
                                     .withButton(confirmText)
                                     .withButton("Cancel")
                                     .withAssociatedComponent(this),
                                 [answer](int result) { answer(result == 1); });
}

void CantrelAudioProcessorEditor::renameSelectedLibrary()
{
    // A negative index means nothing is chosen, and nothing is renamed.
    const int chosen = getChosenLibraryIndex();
    if (chosen < 0)
        return;
    // The processor checks the index against its own catalogue and reports included entries and empty names.
    processorRef.renameImportedLibrary(chosen, renameField.getText());
}

void CantrelAudioProcessorEditor::toggleDefaultLibrary()
{
    const int chosen = getChosenLibraryIndex();
    if (chosen < 0)
        return;
    // After the default changes, the processor is asked for an asynchronous update.
    processorRef.setDefaultLibrary(chosen);
    processorRef.triggerAsyncUpdate();
}

void CantrelAudioProcessorEditor::removeChosenLibrary()
{
    const int chosen = getChosenLibraryIndex();
    if (chosen < 0)
        return;
    // The identifier is copied here because the reference into snapshotLibraries is not used once
    // the question is open.
    const auto& library = snapshotLibraries[(size_t)chosen];
    const auto identifier = library.identifier;
    const auto title = "Remove " + library.displayName + "?";
    // Included content can come back from Settings, while an imported entry loses its stored copy,
    // so the message differs.
    const auto message = library.isIncludedContent
                              ? juce::String("It leaves the Library Browser; Restore Starter Sounds in Settings "
                                             "brings it back.")
                              : juce::String("Its copy in the library storage folder is deleted. The file you "
                                             "imported it from is not touched.");
    juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
    // The entry is found again by identifier: the catalogue may have changed while the question was open.
    auto answer = [editor, identifier](bool confirmed)
    {
        auto* window = editor.getComponent();
        if (window == nullptr || !confirmed)
            return;
        // The index is looked up again in the processor's current catalogue; if no entry has the
        // identifier any more, nothing is removed.
        const auto libraries = window->processorRef.getImportedLibraries();
        for (size_t i = 0; i < libraries.size(); ++i)
            if (libraries[i].identifier == identifier)
            {
                window->processorRef.removeImportedLibrary((int)i);
                return;
            }
    };
    askToConfirm(title, message, "Remove", std::move(answer));
}

void CantrelAudioProcessorEditor::openFileChooser(std::unique_ptr<juce::FileChooser> chooser, int flags,
                                                  ChosenFilesUse use)
{
    // Opening a chooser replaces (and closes) the previous one, so at most one is ever open; a result that
    // still arrives from a replaced one is ignored.
    fileChooser = std::move(chooser);
    // Each launch bumps the counter: open chooser A (generation 1), then B (generation 2), and a
    // late result from A carries 1, not 2, and is dropped.
    const int generation = ++chooserGeneration;
    juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
    ChooserCompletion done = [editor, generation, use](const juce::Array<juce::File>& files)
    {
        // The window may have closed before the chooser answers; then the result goes nowhere.
        auto* window = editor.getComponent();
        if (window == nullptr || window->chooserGeneration != generation)
            return;
        use(*window, files);
    };
    // When the hook is set it takes the place of the native chooser and receives the same guarded
    // completion.
    if (onFileChooserLaunch)
    {
        onFileChooserLaunch(*fileChooser, flags, std::move(done));
        return;
    }
    // A cancelled chooser gives an empty result list, which reaches use like any other result.
    fileChooser->launchAsync(flags, [done](const juce::FileChooser& shown) { done(shown.getResults()); });
}

namespace
{
// The folder the last import came from, for the whole process (message thread only).
juce::File& lastImportFolder()
{
    // One function-local static shared by every window in the process; it starts as a default
    // File, which is not a directory.
    static juce::File folder;
    return folder;
}
} // namespace

juce::File CantrelAudioProcessorEditor::getImportChooserStartFolder()
{
    const auto remembered = lastImportFolder();
    // Falls back to the home folder before any import and when the remembered folder no longer
    // exists.
    return remembered.isDirectory() ? remembered : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

void CantrelAudioProcessorEditor::launchFileChooser()
{
    // Both cases of each extension are listed so the filter also matches on case-sensitive file
    // systems.
    openFileChooser(
        std::make_unique<juce::FileChooser>("Import SF2 or SFZ files", getImportChooserStartFolder(),
                                            "*.sf2;*.sf3;*.sfz;*.SF2;*.SF3;*.SFZ"),
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
            juce::FileBrowserComponent::canSelectMultipleItems,
        [](CantrelAudioProcessorEditor& window, const juce::Array<juce::File>& files)
        {
            // The folder of the first file chosen is remembered; a cancel keeps the previous
            // folder.
            if (!files.isEmpty())
                lastImportFolder() = files.getFirst().getParentDirectory();
            window.importChooserFinished(files);
        });
}

void CantrelAudioProcessorEditor::importChooserFinished(const juce::Array<juce::File>& files)
{
    // A cancelled chooser leaves alone a batch that is still being copied: starting an empty batch would
    // drop it.
    if (files.isEmpty())
        return;
    juce::StringArray paths;
    for (const auto& file : files)
        paths.add(file.getFullPathName());
    // Chosen files take the same import path as files dragged onto the window.
    importDraggedFiles(paths);
}

void CantrelAudioProcessorEditor::showCustomPresetNameDialog(const juce::String& id)
{
    // A new save starts from the current preset's name; a rename starts from the stored name, and
    // if the id is not found the current name stays.
    auto initialName = getCurrentPresetDisplayName();
    if (id.isNotEmpty())
        for (const auto& child : processorRef.getCustomSoundPresets())
            if (child.getProperty("id").toString() == id)
                initialName = child.getProperty("name").toString();

    const bool renaming = id.isNotEmpty();
    // The same content feeds either the hook or the built-in dialog.
    const NameDialogContent content{renaming ? "Rename preset" : "Save preset as", initialName,
                                    renaming ? "Rename" : "Save"};
    juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
    // Result 1 is the confirm button, as added below; Cancel gives 0 and saves nothing.
    NameDialogCompletion answer = [editor, id](int result, const juce::String& typed)
    {
        if (auto* owner = editor.getComponent(); owner != nullptr && result == 1)
            owner->customPresetNameChosen(id, typed);
    };
    if (onCustomPresetNameDialog)
    {
        onCustomPresetNameDialog(content, std::move(answer));
        return;
    }

    auto* window = new juce::AlertWindow(content.title, "Choose a name for your custom preset.",
                                         juce::MessageBoxIconType::NoIcon, this);
    window->addTextEditor("name", content.initialName, "Preset name");
    if (auto* field = window->getTextEditor("name"))
        field->setInputRestrictions(100);
    window->addButton(content.confirmText, 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    juce::Component::SafePointer<juce::AlertWindow> dialog(window);
    // Stored as a SafePointer, it becomes null once the modal manager deletes the dialog.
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

void CantrelAudioProcessorEditor::customPresetNameChosen(const juce::String& id, const juce::String& typed)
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

void CantrelAudioProcessorEditor::showCustomPresetMenu(const juce::String& id)
{
    // A plain preset has no custom id and gets no menu.
    if (id.isEmpty())
        return;
    juce::PopupMenu menu;
    // Item ids 1 and 2 are what done matches; a dismissed menu gives 0 and does nothing.
    menu.addItem(1, "Rename...");
    menu.addItem(2, "Delete preset");
    juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
    MenuCompletion done = [editor, id](int item)
    {
        auto* owner = editor.getComponent();
        if (owner == nullptr)
            return;
        if (item == 1)
            owner->showCustomPresetNameDialog(id);
        else if (item == 2)
            owner->confirmCustomPresetDeletion(id);
    };
    // When the hook is set it shows the menu in place of showMenuAsync and gets the same
    // completion.
    if (onCustomPresetMenu)
    {
        onCustomPresetMenu(menu, std::move(done));
        return;
    }
    // At the pointer (the right click that asked for it): aimed at the whole window, the menu would open
    // below or beside it.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withMousePosition(),
                       std::move(done));
}

void CantrelAudioProcessorEditor::confirmCustomPresetDeletion(const juce::String& id)
{
    // The loop keeps the last match; a preset that is gone or has an empty name gets no question.
    juce::String name;
    for (const auto& child : processorRef.getCustomSoundPresets())
        if (child.getProperty("id").toString() == id)
            name = child.getProperty("name").toString();
    if (name.isEmpty())
        return;
    juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
    askToConfirm("Delete " + name + "?", "The custom preset leaves the library for good.", "Delete",
                 [editor, id](bool confirmed)
                 {
                     if (auto* window = editor.getComponent(); window != nullptr && confirmed)
                         window->processorRef.editCustomSoundPreset(id, {}, true);
                 });
}
