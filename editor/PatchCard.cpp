/*
 * Builds and drives the Current Patch card and the Save, Save As and Reset buttons above it.
 * refresh rebuilds both combo boxes from the window's CatalogueView and re-selects what the
 * catalogue says is playing. While it does so, the updating flags make the box handlers ignore the
 * changes. A user's choice in either box goes straight to the processor's public methods, and the
 * window is expected to call refresh again afterwards. checkForUnsavedSoundChanges compares the
 * processor's answer with the cached soundChangesUnsaved flag and restyles the caption and Save
 * button only when that answer flips.
 */
#include "editor/PatchCard.h"

#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

PatchCard::PatchCard(CantrelAudioProcessor& p, const CatalogueView& c) : processorRef(p), catalogue(c)
{
    // The card itself lets clicks through to the header and the pages it lies over.
    setInterceptsMouseClicks(false, true);

    Shared::setUpAccentCaption(currentPatchCaption, "Current Patch");
    currentPatchLabel.setJustificationType(juce::Justification::centredLeft);
    currentPatchLabel.setColour(juce::Label::textColourId, Shared::textColour());
    currentPatchLabel.setFont(Shared::uiFont(18.0f, juce::Font::bold));
    // Long preset names may squeeze to about a third of their width before the label shortens
    // them.
    currentPatchLabel.setMinimumHorizontalScale(0.32f);
    Shared::setUpAccentCaption(libraryFileCaption, "Library File");
    Shared::setUpPanelCaption(bankCaption, "Bank");
    Shared::styleComboBox(libraryFileBox);
    Shared::styleComboBox(bankBox);
    libraryFileBox.setTooltip("The imported file or included library playing: choose another to play it");
    bankBox.setTooltip("The bank whose presets the Play page lists: choosing one plays its first preset");
    // refresh clears and refills both boxes while updatingBankBox or updatingLibraryBox is set, so
    // these handlers only act on the user's own choices.
    libraryFileBox.onChange = [this] { libraryFileBoxChanged(); };
    bankBox.onChange = [this] { bankBoxChanged(); };
    // Added hidden; setShown makes them visible together with the card.
    for (juce::Component* c : {(juce::Component*)&currentPatchCaption, (juce::Component*)&currentPatchLabel,
                               (juce::Component*)&libraryFileCaption, (juce::Component*)&bankCaption,
                               (juce::Component*)&libraryFileBox, (juce::Component*)&bankBox})
        addChildComponent(c);
    // The labels pass clicks on, so the header or page beneath them still gets them.
    for (auto* label : {&currentPatchCaption, &currentPatchLabel, &libraryFileCaption, &bankCaption})
        label->setInterceptsMouseClicks(false, false);

    saveButton.setButtonText("Save");
    saveButton.setTooltip("Update the selected preset's saved sound settings");
    saveAsButton.setButtonText("Save As...");
    saveAsButton.setTooltip(
        "Save a named variation in the library. Right-click a custom preset to rename or delete it.");
    resetButton.setButtonText("Reset to defaults");
    saveButton.onClick = [this]
    {
        processorRef.saveCurrentSoundPreset();
        // Re-checking right after saving drops the "unsaved changes" caption and primary styling
        // at once instead of waiting for the next refresh.
        checkForUnsavedSoundChanges();
    };
    saveAsButton.onClick = [this]
    {
        // Save As does nothing until the window sets onSaveAs.
        if (onSaveAs != nullptr)
            onSaveAs();
    };
    resetButton.onClick = [this] { resetSoundToDefaults(); };
    for (auto* b : {&saveButton, &saveAsButton, &resetButton})
    {
        b->setColour(juce::TextButton::buttonColourId, Shared::cardAccentColour());
        addChildComponent(*b);
    }

    // The meter pulls each side's output peak from the processor through this callback, which
    // reaches the processor through this card.
    levelMeter = std::make_unique<LevelMeter>([this](int side) { return processorRef.takeOutputPeak(side); });
    addChildComponent(*levelMeter);
}

PatchCard::~PatchCard()
{
    // The meter goes first, in the body, so its callback into this card's processor reference is
    // gone before any member of the card is destroyed.
    levelMeter.reset();
}

void PatchCard::setShown(bool card, bool saveButtons)
{
    setVisible(card);
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &currentPatchCaption, &currentPatchLabel, &libraryFileCaption, &libraryFileBox, &bankCaption,
             &bankBox, levelMeter.get()})
        c->setVisible(card);
    // The Save row needs both flags, so hiding the card also hides these buttons whatever
    // saveButtons says.
    for (juce::Component* c : std::initializer_list<juce::Component*>{&saveButton, &saveAsButton, &resetButton})
        c->setVisible(card && saveButtons);
}

void PatchCard::resized()
{
    // Window coordinates: the two panels painted below span x 24 to 274 and 288 to 916. The Save
    // row at y 90 sits in the header's band above them.
    currentPatchCaption.setBounds(42, 156, 214, 20);
    currentPatchLabel.setBounds(42, 176, 214, 26);
    levelMeter->setBounds(42, 205, 214, 5);
    libraryFileCaption.setBounds(306, 158, 370, 20);
    libraryFileBox.setBounds(306, 182, 370, 22);
    bankCaption.setBounds(690, 158, 180, 20);
    bankBox.setBounds(690, 182, 180, 22);
    saveButton.setBounds(24, 90, 62, 30);
    saveAsButton.setBounds(94, 90, 100, 30);
    resetButton.setBounds(202, 90, 152, 30);
}

void PatchCard::paint(juce::Graphics& g)
{
    // No glow bar under the current patch: the level meter there is the one bar that moves.
    const auto outline = Shared::outlineColour();
    Shared::drawPanel(g, {24.0f, 144.0f, 250.0f, 74.0f}, 12.0f, Shared::cardColour(), outline, false);
    Shared::drawPanel(g, {288.0f, 144.0f, 628.0f, 74.0f}, 12.0f, Shared::cardColour(), outline, false);
}

std::vector<juce::Component*> PatchCard::getFocusOrder()
{
    return {&saveButton, &saveAsButton, &resetButton, &libraryFileBox, &bankBox};
}

//==============================================================================
void PatchCard::refresh(const UiSnapshot& snapshot, const juce::String& presetName)
{
    // Save, Save As and Reset stay disabled until an instrument is loaded; the library box only
    // needs at least one imported library.
    for (auto* b : {&saveButton, &saveAsButton, &resetButton})
        b->setEnabled(snapshot.hasLoadedInstrument);
    const auto& libraries = catalogue.libraries;
    libraryFileBox.setEnabled(!libraries.empty());

    currentPatchLabel.setText(snapshot.isRestoring ? juce::String("Loading...") : presetName,
                              juce::dontSendNotification);
    currentPatchLabel.setTooltip(snapshot.isRestoring ? juce::String("Loading selected soundbank...")
                                                      : presetName);

    const auto& bankNumbers = catalogue.bankNumbers;
    updatingBankBox = true;
    // ComboBox item ids must be non-zero, so bank i gets id i + 1. For example, bank numbers {0,
    // 128} become ids 1 and 2, and the second is labelled as the drum bank.
    bankBox.clear(juce::dontSendNotification);
    for (size_t i = 0; i < bankNumbers.size(); ++i)
        bankBox.addItem(bankNumbers[i] == 128 ? juce::String("Bank 128 (Drums)")
                                              : "Bank " + juce::String(bankNumbers[i]),
                        (int)i + 1);
    bankBox.setEnabled(!bankNumbers.empty());
    updatingBankBox = false;

    updatingLibraryBox = true;
    libraryFileBox.clear(juce::dontSendNotification);
    // "None" takes id 1 and library i takes id i + 2; for example, library 3 is id 5. Libraries
    // with an empty display name get no item.
    libraryFileBox.addItem("None", 1);
    for (size_t i = 0; i < libraries.size(); ++i)
        if (libraries[i].displayName.isNotEmpty())
            libraryFileBox.addItem(libraries[i].displayName, (int)i + 2);
    const int playing = catalogue.selectedLibraryIndex;
    // An invalid or -1 playing index shows "None".
    libraryFileBox.setSelectedId(catalogue.isValidLibraryIndex(playing) ? playing + 2 : 1,
                                 juce::dontSendNotification);
    updatingLibraryBox = false;

    updatingBankBox = true;
    // The bank is selected by its position in bankNumbers. A bank not in the list gets id 0, which
    // leaves the box with no selection.
    const auto bankPosition = std::find(bankNumbers.begin(), bankNumbers.end(), catalogue.bank);
    if (bankPosition != bankNumbers.end())
        bankBox.setSelectedItemIndex((int)(bankPosition - bankNumbers.begin()), juce::dontSendNotification);
    else
        bankBox.setSelectedId(0, juce::dontSendNotification);
    updatingBankBox = false;
    // The patch may have changed, so the unsaved state is re-read on every refresh.
    checkForUnsavedSoundChanges();
}

void PatchCard::bankBoxChanged()
{
    if (updatingBankBox)
        return;
    const auto& bankNumbers = catalogue.bankNumbers;
    const int position = bankBox.getSelectedItemIndex();
    // getSelectedItemIndex gives -1 when nothing is selected, and that is rejected here.
    if (position < 0 || position >= (int)bankNumbers.size())
        return;
    const auto presets = processorRef.getPresetsForBank(bankNumbers[(size_t)position]);
    // Choosing a bank plays its first preset. A bank with no presets changes nothing.
    if (!presets.empty())
        processorRef.selectPreset(bankNumbers[(size_t)position], presets.front().program);
}

void PatchCard::libraryFileBoxChanged()
{
    if (updatingLibraryBox)
        return;
    // Id 1 means "None". Any other id maps back to index id - 2; id 0 (no selection) gives -2,
    // which fails the validity check and does nothing.
    const int id = libraryFileBox.getSelectedId();
    if (id == 1)
    {
        // The selection is cleared before the instrument is unloaded.
        processorRef.selectImportedLibrary(-1);
        processorRef.unloadSoundFont();
        return;
    }
    const int index = id - 2;
    if (catalogue.isValidLibraryIndex(index))
    {
        // The library is selected first, then loaded by the same index.
        processorRef.selectImportedLibrary(index);
        processorRef.loadImportedLibrary(index);
    }
}

//==============================================================================
void PatchCard::checkForUnsavedSoundChanges()
{
    // The processor knows what the playing preset recalled or saved (and brings back what was left unsaved).
    const bool unsaved = processorRef.hasUnsavedSoundChanges();
    // Most refreshes leave the answer unchanged; returning early avoids resetting the caption and
    // repainting the button each time.
    if (unsaved == soundChangesUnsaved)
        return;
    soundChangesUnsaved = unsaved;
    currentPatchCaption.setText(unsaved ? "Current Patch  (unsaved changes)" : "Current Patch",
                                juce::dontSendNotification);
    // The "style" property switches Save to the primary look while changes are unsaved and back to
    // secondary otherwise.
    saveButton.getProperties().set("style", unsaved ? "primary" : "secondary");
    saveButton.setTooltip(unsaved ? "The sound controls changed: save them for this preset"
                                  : "Update the selected preset's saved sound settings");
    saveButton.repaint();
}

void PatchCard::resetSoundToDefaults()
{
    // The warning differs when a custom preset is active: its saved settings are kept, whereas a
    // plain preset forgets its own.
    const bool customPreset = processorRef.getActiveCustomSoundPreset().isNotEmpty();
    const auto message = customPreset ? juce::String("The sound controls go back to their defaults. The custom "
                                                     "preset keeps what it saved until you save it again.")
                                      : juce::String("The sound controls go back to the instrument's own and "
                                                     "this preset forgets its saved settings.");
    // The confirmation may complete after the card is gone; the SafePointer then yields null and
    // the completion does nothing.
    juce::Component::SafePointer<PatchCard> card(this);
    Shared::askToConfirm(*this, onConfirmReset, "Reset to defaults?", message + " Undo brings the controls back.",
                         "Reset",
                         [card](bool confirmed)
                         {
                             // Reset happens only on a confirmed answer, and the unsaved state is
                             // re-checked right after so the caption follows it.
                             if (auto* shown = card.getComponent(); shown != nullptr && confirmed)
                             {
                                 shown->processorRef.resetSoundControlsToDefaults();
                                 shown->checkForUnsavedSoundChanges();
                             }
                         });
}
