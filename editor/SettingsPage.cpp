/*
 * Builds the settings page that lies over the editor: storage folder, theme, version and update
 * check, starter-sound restore, import mode, and output routing with level meters for each output.
 * The constructor adds every child hidden, and setShown then shows or hides them together and
 * starts or stops a 4 Hz timer. showRouting keeps the meters, the routing note and the layout in
 * step with the routing choice and the host's enabled outputs, and it skips the work when neither
 * has changed. refresh receives a UI snapshot from outside and brings the storage path and import
 * mode up to date. Update results come back through a SafePointer into applyUpdateCache, which
 * sets the notice text, its tooltip and the download button's label.
 */
#include "editor/SettingsPage.h"

#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

SettingsPage::SettingsPage(CantrelAudioProcessor& p) : processorRef(p)
{
    // The page itself lets clicks through to the header it lies over.
    setInterceptsMouseClicks(false, true);

    Shared::setUpAccentCaption(storageCaption, "Saved Banks Storage Folder");
    Shared::setUpAccentCaption(themeCaption, "App Theme");
    Shared::setUpAccentCaption(versionCaption, "Version");
    Shared::setUpAccentCaption(starterCaption, "Starter Sounds");

    Shared::styleTextField(storagePathField, 16.0f, {});
    storagePathField.setReadOnly(true);

    Shared::styleButton(chooseFolderButton, "Choose Folder", "secondary");
    Shared::styleButton(useDefaultButton, "Use Default", "secondary");
    Shared::styleButton(restoreStarterButton, "Restore Starter Sounds", "secondary");
    restoreStarterButton.setTooltip("Show starter sounds you removed from the Library Browser");
    for (auto* b : {&chooseFolderButton, &useDefaultButton, &restoreStarterButton})
        Shared::colourSecondary(*b);
    chooseFolderButton.onClick = [this] { launchStorageFolderChooser(); };
    useDefaultButton.onClick = [this] { useDefaultStorageFolder(); };
    restoreStarterButton.onClick = [this] { restoreStarterSoundsClicked(); };

    themeBox.addItem("Classic (Metallic)", 1);
    themeBox.addItem("Modern (Flat)", 2);
    Shared::styleComboBox(themeBox);
    // Item index 1 is Modern, and any stored theme other than 1 shows Classic, which matches
    // isModern. dontSendNotification keeps this setup from firing themeChanged and saving state.
    themeBox.setSelectedItemIndex(Shared::currentTheme.load() == 1 ? 1 : 0, juce::dontSendNotification);
    themeBox.onChange = [this] { themeChanged(); };

    Shared::setUpAccentCaption(importModeCaption, "Imports");
    importModeBox.addItem("Copy into the storage folder", 1);
    importModeBox.addItem("Use files where they are", 2);
    Shared::styleComboBox(importModeBox);
    importModeBox.setTooltip(
        "A big bank can stay where it is; removing it from the library never deletes it");
    // Index 1 means files stay where they are. The box is set back from the processor by
    // showImportMode each time the page shows or refreshes.
    importModeBox.onChange = [this]
    { processorRef.setImportsUseFilesInPlace(importModeBox.getSelectedItemIndex() == 1); };
    // Added hidden, like the other children, so the only thing that makes it visible is setShown.
    importModeCaption.setInterceptsMouseClicks(false, false);
    addChildComponent(importModeCaption);
    addChildComponent(importModeBox);

    storageNoteLabel.setText(
        "Storage changes apply to future imports. Existing imported libraries stay where they are.",
        juce::dontSendNotification);
    storageNoteLabel.setJustificationType(juce::Justification::topLeft);
    storageNoteLabel.setColour(juce::Label::textColourId, Shared::statusGrey);
    storageNoteLabel.setFont(Shared::uiFont(13.0f));

    // The version text comes from the compiled-in constant, with "v" in front of it.
    versionLabel.setText("v" + juce::String(UpdateCheck::currentVersion), juce::dontSendNotification);
    versionLabel.setJustificationType(juce::Justification::centredLeft);
    versionLabel.setColour(juce::Label::textColourId, Shared::textColour());
    versionLabel.setFont(Shared::uiFont(17.0f, juce::Font::bold));

    // The notice keeps its mouse clicks so that its tooltip (the full notes) can show.
    updateNoticeLabel.setJustificationType(juce::Justification::centredLeft);
    updateNoticeLabel.setColour(juce::Label::textColourId, Shared::mutedTextColour());
    updateNoticeLabel.setFont(Shared::uiFont(13.0f));
    // A long notice shrinks to 70% of its width before it is cut off.
    updateNoticeLabel.setMinimumHorizontalScale(0.7f);

    Shared::styleButton(checkUpdateButton, "Check", "secondary", 13.5);
    checkUpdateButton.setTooltip("Check for a newer version");
    checkUpdateButton.onClick = [this] { requestUpdateCheck(true); };
    Shared::styleButton(latestVersionButton, "Get Latest Version", "secondary");
    latestVersionButton.onClick = [this] { openDownloadPage(); };
    Shared::colourSecondary(checkUpdateButton);
    Shared::colourSecondary(latestVersionButton);

    for (auto* label :
         {&storageCaption, &themeCaption, &versionCaption, &starterCaption, &storageNoteLabel, &versionLabel})
        label->setInterceptsMouseClicks(false, false);
    // addChildComponent adds a child without making it visible. The lists in setShown decide what
    // shows.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &storageCaption, &storagePathField, &chooseFolderButton, &useDefaultButton, &themeCaption,
             &themeBox, &versionCaption, &starterCaption, &restoreStarterButton, &storageNoteLabel,
             &versionLabel, &updateNoticeLabel, &checkUpdateButton, &latestVersionButton})
        addChildComponent(c);

    Shared::setUpAccentCaption(routingCaption, "Output Routing");
    // Combo box item IDs start at 1, so choice i gets ID i + 1.
    const auto routingChoices = outputRoutingChoices();
    for (int i = 0; i < routingChoices.size(); ++i)
        routingBox.addItem(routingChoices[i], i + 1);
    Shared::styleComboBox(routingBox);
    routingBox.setTooltip("Where voices play: the main output, one output per MIDI channel, or the output each "
                          "SFZ region names with its output opcode");
    // The attachment keeps the box and the outputRouting parameter in step. It is made after the
    // items are added, so the parameter's current value has an item to select.
    routingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        processorRef.getParameterState(), ParameterIds::outputRouting, routingBox);
    // Every routing change runs showRouting, which redoes the meters and the note for the new
    // mode.
    routingBox.onChange = [this] { showRouting(); };
    routingNoteLabel.setJustificationType(juce::Justification::centredLeft);
    routingNoteLabel.setColour(juce::Label::textColourId, Shared::statusGrey);
    routingNoteLabel.setFont(Shared::uiFont(13.0f));
    routingNoteLabel.setMinimumHorizontalScale(0.8f);
    routingNoteLabel.setInterceptsMouseClicks(false, false);
    addChildComponent(routingCaption);
    addChildComponent(routingBox);
    addChildComponent(routingNoteLabel);
    // Outputs are numbered from 1 to auxOutputCount while the arrays start at 0, hence k - 1. Each
    // meter's function captures its own k, so it asks the processor only for that output's peak.
    for (int k = 1; k <= auxOutputCount; ++k)
    {
        auto& meter = outputMeters[(size_t)(k - 1)];
        meter = std::make_unique<LevelMeter>([this, k](int side) { return processorRef.takeAuxOutputPeak(k, side); });
        meter->setTooltip("Level of output Aux " + juce::String(k));
        auto& label = outputMeterLabels[(size_t)(k - 1)];
        label.setText(juce::String(k), juce::dontSendNotification);
        label.setJustificationType(juce::Justification::centredRight);
        label.setColour(juce::Label::textColourId, Shared::mutedTextColour());
        label.setFont(Shared::uiFont(12.0f, juce::Font::bold));
        label.setInterceptsMouseClicks(false, false);
        addChildComponent(*meter);
        addChildComponent(label);
    }

    updateChecker = std::make_unique<UpdateCheck::Checker>();
    // A remembered result shows at once; the network is asked only when a check is requested.
    applyUpdateCache(UpdateCheck::loadCache());
}

// The timer stops first, so no tick runs during teardown. The meters are then switched off, so the
// audio thread stops measuring outputs that nothing shows.
SettingsPage::~SettingsPage()
{
    stopTimer();
    processorRef.setAuxOutputMetersShown(false);
    // First, and without waiting: a check still running finishes on its own and is joined at exit.
    if (updateChecker != nullptr)
        updateChecker->shutdown();
}

// Lists only the controls that take input, in the order of the layout from top to bottom and left
// to right. Labels and meters are left out.
std::vector<juce::Component*> SettingsPage::getFocusOrder()
{
    return {&storagePathField,  &chooseFolderButton,  &useDefaultButton,     &themeBox,
            &checkUpdateButton, &latestVersionButton, &restoreStarterButton, &importModeBox, &routingBox};
}

// updateNoticeLabel is left out of the loop because it shows only when there is a notice to give.
void SettingsPage::setShown(bool shown)
{
    pageShown = shown;
    setVisible(shown);
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &storageCaption, &storagePathField, &chooseFolderButton, &useDefaultButton, &themeCaption,
             &themeBox, &versionCaption, &versionLabel, &checkUpdateButton, &latestVersionButton,
             &starterCaption, &restoreStarterButton, &storageNoteLabel, &routingCaption, &routingBox,
             &routingNoteLabel, &importModeCaption, &importModeBox})
        c->setVisible(shown);
    // Shows the notice only when there is one and the page itself is shown.
    updateNoticeLabel.setVisible(shown && updateNoticeShown);
    if (shown)
        showImportMode();
    // The outputs the host gives can change at any time; looked at a few times a second while shown.
    shownOutputs = 0xffffffffu;
    shownRouting = -1;
    showRouting();
    if (shown)
        startTimerHz(4);
    else
        stopTimer();
}

void SettingsPage::showRouting()
{
    // Index 0 is the first routing choice. Only higher indexes, and only while the page shows, ask
    // the processor which outputs are enabled; every other case counts as no outputs.
    const int routing = routingBox.getSelectedItemIndex();
    const uint32_t outputs = pageShown && routing > 0 ? processorRef.getEnabledAuxOutputs() : 0u;
    // Nothing has changed since the last call, so the meters, the note and the layout stay as they
    // are.
    if (outputs == shownOutputs && routing == shownRouting)
        return;
    shownOutputs = outputs;
    shownRouting = routing;
    // The audio thread measures the outputs only while their meters show.
    processorRef.setAuxOutputMetersShown(outputs != 0);
    for (int k = 1; k <= auxOutputCount; ++k)
    {
        // Bit k of the mask stands for output Aux k, and bit 0 is not read. For example, the mask
        // 0b0110 shows meters 1 and 2.
        const bool active = (outputs & (1u << k)) != 0;
        outputMeters[(size_t)(k - 1)]->setVisible(active);
        outputMeterLabels[(size_t)(k - 1)].setVisible(active);
    }
    juce::String note;
    // The warning appears only when a routing other than the first is chosen and the host has no
    // outputs enabled. In every other case the general note shows.
    if (routing > 0 && outputs == 0)
        note = "Turn on outputs Aux 1 to Aux 16 in the host; until then voices play on the main.";
    else
        note = "Reverb and chorus return on the main output, as do voices past the outputs in use.";
    routingNoteLabel.setText(note, juce::dontSendNotification);
    // Called directly because hiding or showing meters changes which slots they fill.
    resized();
}

void SettingsPage::refresh(const UiSnapshot& snapshot)
{
    // The restore button is enabled only when the snapshot reports starter libraries that the user
    // has hidden.
    restoreStarterButton.setEnabled(snapshot.hasHiddenIncludedLibraries);
    // Set only when it changed, so a selection or caret in the field survives the refresh.
    if (storagePathField.getText() != processorRef.getLibraryStoragePathDisplayText())
        storagePathField.setText(processorRef.getLibraryStoragePathDisplayText(), false);
    // The tooltip follows the field's current text.
    storagePathField.setTooltip(storagePathField.getText()); // a long path does not fit the field
    if (pageShown)
        showImportMode();
}

void SettingsPage::showImportMode()
{
    // The setting lives in a file: read while the page shows, not at every change message.
    importModeBox.setSelectedItemIndex(processorRef.getImportsUseFilesInPlace() ? 1 : 0,
                                       juce::dontSendNotification);
}

void SettingsPage::resized()
{
    // A fixed layout in pixels, moved down by top. Every row starts at x 58, and the full-width
    // rows end at 58 + 824 = 882.
    const int t = top;
    storageCaption.setBounds(58, t + 14, 824, 22);
    storagePathField.setBounds(58, t + 46, 554, 34);
    chooseFolderButton.setBounds(622, t + 46, 134, 34);
    useDefaultButton.setBounds(764, t + 46, 118, 34);
    themeCaption.setBounds(58, t + 92, 824, 22);
    themeBox.setBounds(58, t + 124, 200, 34);
    versionCaption.setBounds(58, t + 170, 824, 22);
    versionLabel.setBounds(58, t + 202, 92, 34);
    updateNoticeLabel.setBounds(158, t + 202, 402, 34);
    checkUpdateButton.setBounds(570, t + 202, 128, 34);
    latestVersionButton.setBounds(706, t + 202, 176, 34);
    starterCaption.setBounds(58, t + 248, 604, 34);
    restoreStarterButton.setBounds(662, t + 248, 220, 34);
    // The note has no row of its own in the table; it sits below the last row, inside the card.
    storageNoteLabel.setBounds(58, t + 296, 824, 22);
    // Imports and the routing share one row, each caption before its box: with the meters below, the card
    // holds every output's meter.
    importModeCaption.setBounds(58, t + 326, 86, 34);
    importModeBox.setBounds(148, t + 326, 290, 34);
    routingCaption.setBounds(470, t + 326, 136, 34);
    routingBox.setBounds(610, t + 326, 272, 34);
    routingNoteLabel.setBounds(58, t + 366, 824, 20);
    // The meters of the outputs in use, in their order, eight to a row.
    int slot = 0;
    for (int k = 1; k <= auxOutputCount; ++k)
    {
        if (!outputMeters[(size_t)(k - 1)]->isVisible())
            continue;
        const int x = 58 + (slot % 8) * 103;
        const int y = t + 392 + (slot / 8) * 24;
        outputMeterLabels[(size_t)(k - 1)].setBounds(x, y, 26, 22);
        outputMeters[(size_t)(k - 1)]->setBounds(x + 30, y + 6, 62, 10);
        ++slot;
    }
}

void SettingsPage::paint(juce::Graphics& g)
{
    // The card's rectangle is fixed to enclose the layout above. It never shows as highlighted.
    Shared::drawPanel(g, {24.0f, 144.0f, 892.0f, 482.0f}, 12.0f, Shared::insetFillColour(),
                      Shared::outlineColour(), false);
    if (updateNoticeShown && updateNoticeLabel.isVisible())
    {
        // The notice gets a faint accent background, trimmed 2 pixels at top and bottom so it sits
        // inside the row's 34-pixel height.
        const auto area =
            updateNoticeLabel.getBounds().toFloat().withTrimmedTop(2.0f).withTrimmedBottom(2.0f);
        g.setColour(Shared::accentColour().withAlpha(0.1f));
        g.fillRoundedRectangle(area, 6.0f);
        g.setColour(Shared::accentColour().withAlpha(0.28f));
        g.drawRoundedRectangle(area, 6.0f, 1.0f);
    }
}

//==============================================================================
void SettingsPage::useDefaultStorageFolder()
{
    // Resets the folder in the processor, shows the new directory in the field, and then schedules
    // the processor's asynchronous update.
    processorRef.resetLibraryStorageFolder();
    storagePathField.setText(processorRef.getLibraryStorageDirectory().getFullPathName(), false);
    processorRef.triggerAsyncUpdate();
}

void SettingsPage::restoreStarterSoundsClicked()
{
    // Restores the starter sounds, then schedules the processor's asynchronous update.
    processorRef.restoreStarterSounds();
    processorRef.triggerAsyncUpdate();
}

void SettingsPage::applyChosenStorageFolder(const juce::File& folder)
{
    // A File with an empty path (none was picked) is ignored.
    if (folder == juce::File())
        return;
    // If the processor refuses the folder, the field and the state stay as they were.
    if (processorRef.chooseLibraryStorageFolder(folder))
    {
        processorRef.triggerAsyncUpdate();
        storagePathField.setText(processorRef.getLibraryStoragePathDisplayText(), false);
    }
}

void SettingsPage::launchStorageFolderChooser()
{
    // The owner supplies showChooser; without it, the button does nothing.
    if (!showChooser)
        return;
    // The chooser opens in the current storage folder, or in the home folder when that path is no
    // longer a directory.
    const auto current = processorRef.getLibraryStorageDirectory();
    const auto start =
        current.isDirectory() ? current : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // The window drops the answer when it has gone, and the page goes with it.
    showChooser(
        std::make_unique<juce::FileChooser>("Choose saved-bank storage folder", start, juce::String()),
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
        [this](const juce::Array<juce::File>& files)
        {
            // Only the first chosen entry is used, and an empty answer does nothing.
            if (!files.isEmpty())
                applyChosenStorageFolder(files.getFirst());
        });
}

void SettingsPage::themeChanged()
{
    // Stores 1 only for item index 1, then saves the global state so the choice lasts.
    // onThemeChanged lets the owner restyle and repaint, because these widgets had their colours
    // copied in when they were built.
    Shared::currentTheme.store(themeBox.getSelectedItemIndex() == 1 ? 1 : 0);
    processorRef.saveGlobalLibraryState();
    if (onThemeChanged)
        onThemeChanged();
}

//==============================================================================
void SettingsPage::requestUpdateCheck(bool force)
{
    // Without a checker, this does nothing. Only a forced request changes the button, which is
    // disabled so that checks cannot be stacked. The callback holds a SafePointer, so a result
    // that arrives after the page has been deleted is dropped.
    if (updateChecker == nullptr)
        return;

    if (force)
    {
        checkUpdateButton.setButtonText("Checking...");
        checkUpdateButton.setEnabled(false);
    }

    juce::Component::SafePointer<SettingsPage> page(this);
    const bool started = updateChecker->request(force, UpdateCheck::currentVersion,
                                                [page](UpdateCheck::Cache cache)
                                                {
                                                    if (auto* shown = page.getComponent())
                                                        shown->updateCheckFinished(cache);
                                                });

    // With a check already in flight, its completion restores the button.
    if (force && !started && !updateChecker->isRunning())
    {
        // No check started and none is running, so no callback will restore the button; it is
        // restored here.
        checkUpdateButton.setButtonText("Check");
        checkUpdateButton.setEnabled(true);
    }
}

void SettingsPage::updateCheckFinished(const UpdateCheck::Cache& cache)
{
    // After the cache is applied, setShown(pageShown) sets every child's visibility again,
    // including the notice, and redoes the routing state. repaint then redraws the notice's
    // background.
    applyUpdateCache(cache);
    checkUpdateButton.setButtonText("Check");
    checkUpdateButton.setEnabled(true);
    setShown(pageShown);
    repaint();
}

void SettingsPage::applyUpdateCache(const UpdateCheck::Cache& cache)
{
    // Decided afresh: a cache written by an older release may call an update what is now this one.
    if (!UpdateCheck::isNewerVersion(UpdateCheck::currentVersion, cache.remoteVersion))
    {
        // Without a newer version, the flag and the URL are cleared and the button goes back to
        // its usual text.
        updateAvailable = false;
        updateDownloadUrl.clear();
        latestVersionButton.setButtonText("Get Latest Version");
        // A check that got no answer says so, rather than looking like "up to date".
        updateNoticeShown = cache.lastError.isNotEmpty();
        const auto failure =
            updateNoticeShown ? "Couldn't check for updates: " + cache.lastError : juce::String();
        updateNoticeLabel.setText(failure, juce::dontSendNotification);
        updateNoticeLabel.setTooltip(failure);
        updateNoticeLabel.setVisible(updateNoticeShown && pageShown);
        return;
    }

    updateAvailable = true;
    updateNoticeShown = true;
    const auto address = cache.downloadUrl.trim();
    updateDownloadUrl = address.startsWithIgnoreCase("https://") ? address : juce::String();

    // Line breaks become two spaces so the notes fit the one-line label. Notes longer than 90
    // characters are cut to 87 plus "...", which makes 90 in all.
    const auto displayNotes = cache.notes.replaceCharacters("\r\n", "  ").trim();
    auto text = "Update available: " + cache.remoteVersion.trim();
    if (displayNotes.isNotEmpty())
    {
        text << juce::String::fromUTF8(" \xe2\x80\x94 ");
        text << (displayNotes.length() > 90 ? displayNotes.substring(0, 87) + "..." : displayNotes);
    }
    updateNoticeLabel.setText(text, juce::dontSendNotification);

    const auto fullNotes = cache.notes.trim();
    // The tooltip holds the full notes, or the label text when there are no notes.
    updateNoticeLabel.setTooltip(fullNotes.isNotEmpty() ? fullNotes : text);
    latestVersionButton.setButtonText("Download Update");
    updateNoticeLabel.setVisible(pageShown);
}

void SettingsPage::openDownloadPage()
{
    // When onLaunchBrowser is set, its result decides the outcome. Otherwise a launch is tried
    // only when a browser seems available, and any failure copies the address to the clipboard and
    // reports it in the status text.
    const auto address = getDownloadAddress();
    const auto url = juce::URL::createWithoutParsing(address);
    bool opened = false;
    if (onLaunchBrowser)
        opened = onLaunchBrowser(url);
    else
    {
        const auto variable = [](const char* name) { return juce::SystemStats::getEnvironmentVariable(name, {}); };
        // A display counts as present when DISPLAY or WAYLAND_DISPLAY is set. PATH is split on
        // ':'.
        const bool display = variable("DISPLAY").isNotEmpty() || variable("WAYLAND_DISPLAY").isNotEmpty();
        opened = webBrowserAvailable(juce::StringArray::fromTokens(variable("PATH"), ":", {}), display,
                                     variable("BROWSER").isNotEmpty()) &&
                 url.launchInDefaultBrowser();
    }
    if (opened)
        return;
    // Reached when nothing could be opened, whether no launch was tried or the launch failed.
    juce::SystemClipboard::copyTextToClipboard(address);
    processorRef.setStatusText("No web browser could be opened. The download page is " + address +
                               " (its address is on the clipboard).");
}

// With no display, the result is false even when BROWSER is set; otherwise BROWSER alone is
// enough. Failing that, one of the known launchers must exist as a readable file in an absolute
// PATH entry, and empty or relative entries are skipped. For example, the PATH "/usr/bin:bin" with
// /usr/bin/xdg-open present gives true.
bool SettingsPage::webBrowserAvailable(const juce::StringArray& searchPath, bool hasDisplay, bool browserVariableSet)
{
    if (!hasDisplay)
        return false;
    if (browserVariableSet)
        return true;
    for (const auto& folder : searchPath)
        for (const char* launcher : {"xdg-open", "x-www-browser", "sensible-browser", "firefox", "chromium",
                                     "chromium-browser", "google-chrome"})
            if (folder.isNotEmpty() && juce::File::isAbsolutePath(folder))
                if (const auto file = juce::File(folder).getChildFile(launcher);
                    file.existsAsFile() && file.hasReadAccess())
                    return true;
    return false;
}

juce::String SettingsPage::getDownloadAddress() const
{
    // Uses the flag and the https URL that applyUpdateCache last set.
    return UpdateCheck::chooseDownloadAddress(updateAvailable, updateDownloadUrl);
}
