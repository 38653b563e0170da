// The window's side of importing: drops and the Import chooser feed the processor's import queue, and
// the files that could not be imported are reported once the queue has run empty.

#include "editor/PluginEditor.h"

bool CantrelAudioProcessorEditor::fileArrayContainsSoundFont(const juce::StringArray& paths)
{
    for (const auto& path : paths)
        if (hasImportableExtension(juce::File::getCurrentWorkingDirectory().getChildFile(path)))
            return true;
    return false;
}

bool CantrelAudioProcessorEditor::isImportingSoundFonts() const
{
    return processorRef.isImporting();
}

void CantrelAudioProcessorEditor::importDraggedFiles(const juce::StringArray& paths)
{
    processorRef.importFiles(paths);
}

void CantrelAudioProcessorEditor::showFailedSoundFontImports()
{
    if (processorRef.isImporting())
        return;
    const auto failures = processorRef.takeImportFailures();
    if (failures.isEmpty())
        return;
    const int count = failures.size();
    const auto title = count == 1 ? juce::String("Couldn't import SoundFont")
                                  : "Couldn't import " + juce::String(count) + " SoundFonts";
    const auto message = failures.joinIntoString("\n\n");

    if (onSoundFontImportReport)
    {
        onSoundFontImportReport(title, message);
        return;
    }
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::NoIcon)
                                     .withTitle(title)
                                     .withMessage(message)
                                     .withButton("OK")
                                     .withAssociatedComponent(this),
                                 nullptr);
}
