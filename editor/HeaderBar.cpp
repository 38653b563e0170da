/*
 * Builds the header's widgets once in the constructor, wires each tab button to pass focus along
 * and report its view through onViewChosen, and forwards Import and Unload clicks to callbacks the
 * window sets. showView records which view is shown, recolours the four tabs and lays them out
 * again, because resized places the status line differently on the Sound page. refresh rewrites
 * both status lines and Unload's enabled state from a processor snapshot, so it has to be called
 * again whenever that snapshot changes. Every widget gets fixed window coordinates in resized,
 * whatever the bar's own size.
 */
#include "editor/HeaderBar.h"

#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

HeaderBar::HeaderBar()
{
    // Only the widgets take clicks.
    setInterceptsMouseClicks(false, true);

    Shared::setUpWordmarkLabel(wordmarkLabel, "Sondrel");
    addAndMakeVisible(wordmarkLabel);

    playTabButton.setName("Main");
    Shared::styleButton(playTabButton, "Play", "tab", 18.5);
    Shared::styleButton(soundTabButton, "Sound", "tab", 18.5);
    Shared::styleButton(libraryTabButton, "Library Browser", "tab", 18.5);
    Shared::styleButton(settingsTabButton, "Settings", "tab", 18.5);
    // Pairing each tab with its view lets one loop wire all four buttons the same way.
    const std::pair<juce::TextButton*, View> tabs[] = {{&playTabButton, playView},
                                                       {&soundTabButton, soundView},
                                                       {&libraryTabButton, libraryView},
                                                       {&settingsTabButton, settingsView}};
    for (auto [button, view] : tabs)
    {
        // The init-captures copy button and view because C++17 lambdas cannot capture structured
        // bindings directly.
        button->onClick = [this, button = button, view = view]
        {
            // Focus moves before onViewChosen runs, so the view change happens with the chosen tab
            // already holding the focus.
            if (auto* next = focusAfterChoosing(*button, juce::Component::getCurrentlyFocusedComponent()))
                next->grabKeyboardFocus();
            if (onViewChosen)
                onViewChosen(view);
        };
        // Only a starting colour: showView overwrites each tab's colours to mark which one is on.
        button->setColour(juce::TextButton::textColourOffId, Shared::textColour());
        addAndMakeVisible(*button);
    }

    playTabButton.setTooltip("Choose and play presets");
    soundTabButton.setTooltip("Shape the sound: filter, envelopes, reverb and chorus");
    libraryTabButton.setTooltip("Search every instrument you imported and manage the files");
    settingsTabButton.setTooltip("Storage folder, theme and updates");

    Shared::styleButton(importButton, "Import SF2/SFZ", "secondary", 16.5);
    importButton.setTooltip("Add SoundFont (.sf2) or SFZ instruments to your library");
    unloadButton.setTooltip("Stop the instrument playing and free its memory");
    Shared::styleButton(unloadButton, "Unload", "secondary", 16.5);
    Shared::colourSecondary(importButton);
    Shared::colourSecondary(unloadButton);
    // Each callback is checked first because calling an empty std::function throws.
    importButton.onClick = [this]
    {
        if (onImport)
            onImport();
    };
    unloadButton.onClick = [this]
    {
        if (onUnload)
            onUnload();
    };
    addAndMakeVisible(importButton);
    addAndMakeVisible(unloadButton);

    statusLabel.setFont(Shared::uiFont(14.0f));
    statusLabel.setColour(juce::Label::textColourId, Shared::statusGrey);
    statusLabel.setMinimumHorizontalScale(0.72f);
    statusLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(statusLabel);

    statusDetailLabel.setFont(Shared::uiFont(13.0f, juce::Font::bold));
    statusDetailLabel.setColour(juce::Label::textColourId, Shared::accentColour().withAlpha(0.8f));
    statusDetailLabel.setMinimumHorizontalScale(0.72f);
    statusDetailLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(statusDetailLabel);

    for (auto* label : {&wordmarkLabel, &statusLabel, &statusDetailLabel})
        label->setInterceptsMouseClicks(false, false);
}

// Returns the chosen tab only when a different tab had the focus; if the chosen tab itself, a
// non-tab component or nothing (null) has it, the result is nullptr and the caller leaves focus
// alone. Example: Sound focused and Play clicked gives Play.
juce::Component* HeaderBar::focusAfterChoosing(juce::Button& chosen, juce::Component* focused)
{
    // A click takes no focus, so a tab that held it would keep its ring beside the page now shown: the focus
    // goes along to the tab chosen.
    for (auto* tab : {&playTabButton, &soundTabButton, &libraryTabButton, &settingsTabButton})
        if (tab != &chosen && tab == focused)
            return &chosen;
    return nullptr;
}

void HeaderBar::showView(View view)
{
    shownView = view;
    auto colourTab = [](juce::TextButton& b, bool on)
    {
        b.setColour(juce::TextButton::buttonColourId, on ? Shared::accentColour() : Shared::outlineColour());
        b.setColour(juce::TextButton::textColourOffId, on ? Shared::textColour() : Shared::mutedTextColour());
    };
    colourTab(playTabButton, view == playView);
    colourTab(soundTabButton, view == soundView);
    colourTab(libraryTabButton, view == libraryView);
    colourTab(settingsTabButton, view == settingsView);
    // resized runs again because the status label's place depends on shownView.
    resized();
}

void HeaderBar::refresh(const UiSnapshot& snapshot, const juce::String& libraryName)
{
    // A negative or out-of-range index leaves selected null, and the restoring message then
    // carries no name after the colon.
    const bool validIndex =
        snapshot.selectedLibraryIndex >= 0 && snapshot.selectedLibraryIndex < (int)snapshot.libraries.size();
    const ImportedSoundFont* selected =
        validIndex ? &snapshot.libraries[(size_t)snapshot.selectedLibraryIndex] : nullptr;

    // Restoring takes precedence over a loaded instrument, which takes precedence over the
    // empty-state prompt.
    if (snapshot.isRestoring)
        statusLabel.setText("Loading library in the background" +
                                (selected != nullptr ? ": " + selected->displayName : juce::String()),
                            juce::dontSendNotification);
    else if (snapshot.hasLoadedInstrument)
        statusLabel.setText("Loaded: " + libraryName, juce::dontSendNotification);
    else
        statusLabel.setText(
            "No patch loaded. Drag and drop an SF2 or SFZ file here, or click Import SF2/SFZ to get started.",
            juce::dontSendNotification);

    juce::String detail = snapshot.statusText;
    // Said once: a detail that only repeats the first line ("Loaded" and the file) gives way to the hint.
    const bool repeatsStatus = snapshot.hasLoadedInstrument && detail.startsWith("Loaded ") &&
                               detail.endsWith(snapshot.loadedFileName) && !snapshot.isRestoring;
    // Example: statusText "Loaded piano.sf2" with loadedFileName "piano.sf2" and an instrument
    // loaded repeats the first line; with no imported libraries it becomes the playing hint, with
    // three it becomes empty. While restoring, the detail is always the loading text, and the
    // exact stock prompt is dropped when nothing is loaded.
    if (snapshot.isRestoring)
        detail = "Loading selected soundbank...";
    else if (!snapshot.hasLoadedInstrument && detail == "Import an SF2 or SFZ to get started.")
        detail.clear();
    else if (repeatsStatus)
        detail = snapshot.importedLibraryCount == 0
                     ? "Play the keyboard below (or keys A to K). Add instruments with Import SF2/SFZ or by "
                       "dropping files on the window."
                     : juce::String();
    statusDetailLabel.setText(detail, juce::dontSendNotification);
    // Unload is clickable only while an instrument is loaded.
    unloadButton.setEnabled(snapshot.hasLoadedInstrument);
}

void HeaderBar::resized()
{
    // The status label is left out of the table because its bounds depend on the shown view and
    // are set just below.
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        {&wordmarkLabel, {24, 36, 330, 50}},      {&playTabButton, {384, 26, 106, 52}},
        {&soundTabButton, {502, 26, 106, 52}},    {&libraryTabButton, {620, 26, 162, 52}},
        {&settingsTabButton, {794, 26, 120, 52}}, {&importButton, {652, 91, 148, 28}},
        {&unloadButton, {810, 91, 106, 28}},      {&statusDetailLabel, {24, 130, 892, 14}}};
    for (const auto& [widget, place] : places)
        widget->setBounds(place);
    // On the Sound page the Save, Save As and Reset buttons take the row's left end; the status line moves
    // to their right rather than being covered by them.
    if (shownView == soundView)
        statusLabel.setBounds(366, 108, 270, 22);
    else
        statusLabel.setBounds(24, 108, 612, 22);
}
