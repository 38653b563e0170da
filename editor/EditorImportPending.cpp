// Stands in for the import pipeline until it joins the window.

#include "editor/PluginEditor.h"

void CantrelAudioProcessorEditor::importDraggedFiles(const juce::StringArray& paths)
{
    juce::ignoreUnused(paths);
}
