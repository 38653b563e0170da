#pragma once

#include "core/PluginProcessor.h"
#include "editor/PluginEditorShared.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// What the window asks the user outside its pages: the file choosers (one open at a time), the custom
// preset name dialog and menu, and the report of files that could not be imported. Nothing here blocks:
// every chooser, dialog and menu is asynchronous, and its completion holds only a weak reference to this,
// which goes with the window. Message thread only.
class EditorDialogs
{
  public:
    // `owner` is the window the dialogs belong to; `currentPresetName` names what plays (a new preset's
    // suggested name).
    EditorDialogs(CantrelAudioProcessor& processor, juce::Component& owner,
                  std::function<juce::String()> currentPresetName);
    ~EditorDialogs();

    // What a chooser's completion receives: the chosen files, empty when cancelled.
    using ChooserCompletion = std::function<void(const juce::Array<juce::File>&)>;
    using MenuCompletion = std::function<void(int)>;
    struct NameDialogContent
    {
        juce::String title, initialName, confirmText;
    };
    // The name dialog's answer: its result (1 confirmed, 0 cancelled) and the text in its field.
    using NameDialogCompletion = std::function<void(int result, const juce::String& typedName)>;

    // Opening a chooser replaces (and closes) the previous one; only the latest one's result is used.
    void openFileChooser(std::unique_ptr<juce::FileChooser> chooser, int flags, ChooserCompletion use);
    juce::FileChooser* getOpenFileChooser() const { return fileChooser.get(); }
    // The Import chooser; the chosen files go to the processor's import queue.
    void launchImportChooser();
    // Where the import chooser opens: the folder of the last import, else the home folder.
    static juce::File getImportChooserStartFolder();

    // An empty id saves the sound as a new custom preset; another renames that preset.
    void showCustomPresetNameDialog(const juce::String& id);
    // What the name dialog does with its text once confirmed (a new preset for an empty id, else a rename).
    void customPresetNameChosen(const juce::String& id, const juce::String& typedName);
    // Rename or delete a custom preset (nothing for an empty id).
    void showCustomPresetMenu(const juce::String& id);
    // Delete asks first (through `onConfirmDeletion` when a test sets it).
    void confirmCustomPresetDeletion(const juce::String& id);

    // Shows the files that could not be imported (also those an earlier unloading stopped), once the
    // import queue is empty.
    void showFailedImports();

    // Set by tests: each receives what would be shown, with the completion it would call, instead of it
    // being shown.
    std::function<void(juce::FileChooser&, int flags, ChooserCompletion)> onFileChooserLaunch;
    std::function<void(const NameDialogContent&, NameDialogCompletion)> onCustomPresetNameDialog;
    std::function<void(const juce::PopupMenu&, MenuCompletion)> onCustomPresetMenu;
    std::function<void(const juce::String& title, const juce::String& message)> onSoundFontImportReport;
    PluginEditorShared::ConfirmHook onConfirmDeletion;

  private:
    CantrelAudioProcessor& processorRef;
    juce::Component& owner;
    std::function<juce::String()> currentPresetName;
    std::unique_ptr<juce::FileChooser> fileChooser;
    // Raised by every chooser opened, so that only the latest one's result is taken.
    int chooserGeneration = 0;
    // The name dialog while it is open; it goes with the window.
    juce::Component::SafePointer<juce::AlertWindow> customPresetNameDialog;

    JUCE_DECLARE_WEAK_REFERENCEABLE(EditorDialogs)
    JUCE_DECLARE_NON_COPYABLE(EditorDialogs)
};
