#pragma once

#include "core/PluginProcessor.h"
#include "editor/CatalogueView.h"
#include "editor/LevelMeter.h"
#include "editor/PluginEditorShared.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The Current Patch card that the Play and Sound pages share (the patch playing, the output level, the
// library file and bank boxes) and, in the header's band above it on the Sound page, the preset's Save,
// Save As and Reset buttons. It tells when the sound controls differ from what the preset last saved or
// recalled, as the processor keeps it. It lies over the whole 940 x 750 layout, so its widgets keep the window's coordinates; only its
// widgets take clicks. Message thread only.
class PatchCard : public juce::Component
{
  public:
    PatchCard(CantrelAudioProcessor& processor, const CatalogueView& catalogue);
    ~PatchCard() override;

    // The card shows on both Main pages; the Save buttons on the Sound page only.
    void setShown(bool card, bool saveButtons);
    // Re-reads the boxes and the patch name (after the window re-read the catalogue view).
    void refresh(const UiSnapshot& snapshot, const juce::String& presetName);

    // Whether the Sound page's controls differ from what the preset last saved or recalled.
    bool hasUnsavedSoundChanges() const { return soundChangesUnsaved; }
    void checkForUnsavedSoundChanges();
    // Reset to defaults asks first (through `onConfirmReset` when a test sets it).
    void resetSoundToDefaults();
    PluginEditorShared::ConfirmHook onConfirmReset;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The Tab stops: the Save buttons in the header's band, then the card's boxes.
    std::vector<juce::Component*> getFocusOrder();

    // Set by the window: Save As asks for a name.
    std::function<void()> onSaveAs;

    juce::Label currentPatchCaption, currentPatchLabel, libraryFileCaption, bankCaption;
    juce::ComboBox libraryFileBox, bankBox;
    juce::TextButton saveButton, saveAsButton, resetButton;
    // The output level under the patch's name.
    std::unique_ptr<LevelMeter> levelMeter;

  private:
    void bankBoxChanged();
    void libraryFileBoxChanged();

    CantrelAudioProcessor& processorRef;
    const CatalogueView& catalogue;
    bool updatingBankBox = false, updatingLibraryBox = false;
    bool soundChangesUnsaved = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchCard)
};
