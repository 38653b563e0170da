#include "editor/PluginEditor.h"

#include "editor/PluginEditorShared.h"

#include <cmath>

namespace Shared = PluginEditorShared;
using Shared::colourSecondary;
using Shared::setUpAccentCaption;
using Shared::setUpPanelCaption;
using Shared::setUpSegmentPair;
using Shared::statusGrey;
using Shared::styleButton;
using Shared::styleComboBox;
using Shared::styleSlider;
using Shared::styleTextField;

namespace
{

bool hasSoundFontExtension(const juce::StringArray& files)
{
    for (const auto& f : files)
        if (f.endsWithIgnoreCase(".sf2") || f.endsWithIgnoreCase(".sf3") || f.endsWithIgnoreCase(".sfz"))
            return true;
    return false;
}
} // namespace

CantrelAudioProcessorEditor::CantrelAudioProcessorEditor(CantrelAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processorRef(p)
{
    setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(content);
    content.setSize(windowWidth, windowHeight);
    setUpHeader();
    setUpMainTab();
    setUpPlayPage();
    setUpSoundPage();
    setUpLibraryTab();
    setUpSettingsTab();

    for (auto* label :
         {&currentPatchCaption, &currentPatchLabel, &libraryFileCaption, &bankCaption, &searchCaption,
          &searchSummaryLabel, &importedFilesCaption, &renameCaption, &resultsCaption})
        label->setInterceptsMouseClicks(false, false);

    playPage.presetList.setModel(&mainPresetListModel);
    libraryList.setModel(&libraryListModel);
    libraryList.setRowHeight(58);
    searchResultList.setModel(&searchListModel);
    searchResultList.setRowHeight(54);
    Shared::styleList(libraryList);
    Shared::styleList(searchResultList);

    levelMeter = std::make_unique<LevelMeter>([this](int side) { return processorRef.takeOutputPeak(side); });
    content.addChildComponent(*levelMeter);

    processorRef.addChangeListener(this);

    setUpKeyboardFocus();
    UnfocusedKeyForwarder::forEachTextEditor(*this, [this](juce::TextEditor& f)
                                             { f.addMouseListener(&keyForwarder, true); });
    keyForwarder.onUnfocusedKey = [this](const juce::KeyPress& key)
    { return key.getKeyCode() == juce::KeyPress::tabKey && focusFirstControl(); };
    keyForwarder.attachTo(getTopLevelComponent());
    juce::Desktop::getInstance().addFocusChangeListener(this);
    for (auto* list : {&playPage.presetList, &libraryList, &searchResultList})
        list->addKeyListener(this);

    updateVisibleTab();
    // The whole window scales with a fixed aspect ratio; hosts that cannot resize keep the size it opens at.
    // The remembered scale is read first: setting the limits resizes the window on the way.
    const double rememberedScale = processorRef.getEditorScale();
    setResizable(true, false);
    setResizeLimits(juce::roundToInt(windowWidth * minimumScale), juce::roundToInt(windowHeight * minimumScale),
                    juce::roundToInt(windowWidth * maximumScale), juce::roundToInt(windowHeight * maximumScale));
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio((double)windowWidth / (double)windowHeight);
    setScale(rememberedScale);
    scaleFollowsWindow = true;
    processorRef.refreshLibraryFromDisk();
    refreshFromProcessor();
    startTimerHz(4);
    // Once the window is up: imports an earlier window or session could not finish.
    juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
    juce::MessageManager::callAsync(
        [editor]
        {
            if (auto* window = editor.getComponent())
                window->showFailedSoundFontImports();
        });
}

CantrelAudioProcessorEditor::~CantrelAudioProcessorEditor()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    for (auto* list : {&playPage.presetList, &libraryList, &searchResultList})
        list->removeKeyListener(this);
    processorRef.removeChangeListener(this);
    keyForwarder.attachTo(nullptr);
    UnfocusedKeyForwarder::forEachTextEditor(*this, [this](juce::TextEditor& f)
                                             { f.removeMouseListener(&keyForwarder); });
    setLookAndFeel(nullptr);
    levelMeter.reset();
    for (auto* list : {&playPage.presetList, &libraryList, &searchResultList})
        list->setModel(nullptr);
    fileChooser.reset();
    // An open name dialog goes with the window: it could no longer do anything, and it points at it.
    if (auto* dialog = customPresetNameDialog.getComponent())
        delete dialog;
}

//==============================================================================
void CantrelAudioProcessorEditor::setUpHeader()
{
    header.onViewChosen = [this](HeaderBar::View view)
    {
        if (view == HeaderBar::playView || view == HeaderBar::soundView)
            selectTab(0, view == HeaderBar::playView ? 0 : 1);
        else if (view == HeaderBar::libraryView)
            selectTab(1, mainPage);
        else
        {
            selectTab(2, mainPage);
            settingsPage.requestUpdateCheck(false);
        }
    };
    header.onImport = [this] { launchFileChooser(); };
    header.onUnload = [this] { processorRef.unloadSoundFont(); };
    content.addAndMakeVisible(header);
}

void CantrelAudioProcessorEditor::setUpMainTab()
{
    setUpAccentCaption(currentPatchCaption, "Current Patch");
    currentPatchLabel.setJustificationType(juce::Justification::centredLeft);
    currentPatchLabel.setColour(juce::Label::textColourId, Shared::textColour());
    currentPatchLabel.setFont(Shared::uiFont(18.0f, juce::Font::bold));
    currentPatchLabel.setMinimumHorizontalScale(0.32f);
    setUpAccentCaption(libraryFileCaption, "Library File");
    setUpPanelCaption(bankCaption, "Bank");
    styleComboBox(libraryFileBox);
    styleComboBox(bankBox);
    libraryFileBox.onChange = [this] { libraryFileBoxChanged(); };
    bankBox.onChange = [this] { bankBoxChanged(); };
    for (juce::Component* c : {(juce::Component*)&currentPatchCaption, (juce::Component*)&currentPatchLabel,
                               (juce::Component*)&libraryFileCaption, (juce::Component*)&bankCaption,
                               (juce::Component*)&libraryFileBox, (juce::Component*)&bankBox})
        content.addChildComponent(c);

    saveButton.setButtonText("Save");
    saveButton.setTooltip("Update the selected preset's saved sound settings");
    saveAsButton.setButtonText("Save As...");
    saveAsButton.setTooltip(
        "Save a named variation in the library. Right-click a custom preset to rename or delete it.");
    resetButton.setButtonText("Reset to defaults");
    saveButton.onClick = [this]
    {
        processorRef.saveCurrentSoundPreset();
        checkForUnsavedSoundChanges();
    };
    saveAsButton.onClick = [this] { showCustomPresetNameDialog({}); };
    resetButton.onClick = [this] { resetSoundToDefaults(); };
    for (auto* b : {&saveButton, &saveAsButton, &resetButton})
    {
        b->setColour(juce::TextButton::buttonColourId, Shared::cardAccentColour());
        content.addChildComponent(*b);
    }
}

void CantrelAudioProcessorEditor::setUpPlayPage()
{
    playPage.onListModeChosen = [this](int mode)
    {
        presetListMode = mode;
        refreshMainPresetResults();
        updateVisibleTab();
        repaint();
    };
    playPage.onFavouriteToggled = [this] { toggleMainPresetRowFavourite(); };
    playPage.onSearchChanged = [this] { refreshMainPresetResults(); };
    playPage.emptyListText = [this]
    {
        if (!mainPresetResults.empty())
            return juce::String();
        return juce::String(bankPresets.empty() ? "No presets available for the selected bank."
                                                : "No presets match this search.");
    };
    content.addChildComponent(playPage);
}

void CantrelAudioProcessorEditor::setUpSoundPage()
{
    content.addChildComponent(soundPage);
}

void CantrelAudioProcessorEditor::setUpLibraryTab()
{
    setUpAccentCaption(searchCaption, "Search Instruments");
    setUpAccentCaption(importedFilesCaption, "Imported Files");
    setUpAccentCaption(renameCaption, "Rename Selected Library");
    setUpAccentCaption(resultsCaption, "Instrument Results");
    searchSummaryLabel.setJustificationType(juce::Justification::centredLeft);
    searchSummaryLabel.setColour(juce::Label::textColourId, Shared::mutedTextColour());

    styleTextField(searchField, 16.0f,
                   "Search all imported instruments by preset, bank, program, or library name");
    searchField.onTextChange = [this] { refreshSearchResults(); };
    styleTextField(renameField, 15.0f, "New library name");

    libraryList.setName("Imported files");
    searchResultList.setName("Library instruments");

    styleButton(renameButton, "Rename", "secondary");
    styleButton(removeButton, "Remove Selected", "danger");
    styleButton(setDefaultButton, "Set as Default", "secondary");
    setDefaultButton.setTooltip("Load this library in every new Sondrel instance");
    colourSecondary(renameButton);
    colourSecondary(setDefaultButton);
    removeButton.setColour(juce::TextButton::buttonColourId, Shared::removeButtonColour());
    removeButton.setColour(juce::TextButton::textColourOffId, Shared::textColour());
    renameButton.onClick = [this] { renameSelectedLibrary(); };
    removeButton.onClick = [this] { removeChosenLibrary(); };
    styleButton(loadLibraryButton, "Load Selected Library", "secondary");
    loadLibraryButton.setTooltip("Play the library chosen above (or double-click it)");
    colourSecondary(loadLibraryButton);
    loadLibraryButton.onClick = [this] { loadChosenLibrary(); };
    setDefaultButton.onClick = [this] { toggleDefaultLibrary(); };

    setUpSegmentPair(allFilterButton, favouritesFilterButton, "All", "Favourites", [this](int filter) {
        libraryFilter = filter;
        refreshSearchResults();
        updateVisibleTab();
        repaint();
    });

    styleButton(addToFavouritesButton, "Add To Favourites", "primary");
    addToFavouritesButton.setColour(juce::TextButton::buttonColourId, Shared::accentDarkColour());
    addToFavouritesButton.setColour(juce::TextButton::textColourOffId, Shared::accentColour());
    addToFavouritesButton.onClick = [this] { toggleSearchRowFavourite(); };

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &searchCaption, &searchField, &searchSummaryLabel, &importedFilesCaption, &libraryList,
             &renameCaption, &renameField, &renameButton, &removeButton, &setDefaultButton, &resultsCaption,
             &allFilterButton, &favouritesFilterButton, &searchResultList, &addToFavouritesButton,
             &loadLibraryButton})
        content.addChildComponent(c);
}

void CantrelAudioProcessorEditor::setUpSettingsTab()
{
    settingsPage.showChooser = [this](std::unique_ptr<juce::FileChooser> chooser, int flags,
                                          std::function<void(const juce::Array<juce::File>&)> use)
    {
        openFileChooser(std::move(chooser), flags,
                        [use](CantrelAudioProcessorEditor&, const juce::Array<juce::File>& files) { use(files); });
    };
    settingsPage.onThemeChanged = [this]
    {
        updateVisibleTab();
        repaint();
    };
    content.addChildComponent(settingsPage);
}

//==============================================================================
void CantrelAudioProcessorEditor::selectTab(int tab, int page)
{
    activeTab = tab;
    mainPage = page;
    updateVisibleTab();
    resized();
    repaint();
}

void CantrelAudioProcessorEditor::updateVisibleTab()
{
    const bool main = activeTab == 0;
    const bool play = main && mainPage == 0;
    const bool sound = main && mainPage == 1;
    const bool library = activeTab == 1;
    const bool settings = activeTab == 2;

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &currentPatchCaption, &currentPatchLabel, &libraryFileCaption, &libraryFileBox, &bankCaption,
             &bankBox, levelMeter.get()})
        if (c != nullptr)
            c->setVisible(main);

    playPage.setShown(play);

    for (juce::Component* c :
         std::initializer_list<juce::Component*>{&saveButton, &saveAsButton, &resetButton})
        c->setVisible(sound);
    soundPage.setShown(sound);

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &searchCaption, &searchField, &searchSummaryLabel, &importedFilesCaption, &libraryList,
             &renameCaption, &renameField, &renameButton, &removeButton, &setDefaultButton, &resultsCaption,
             &allFilterButton, &favouritesFilterButton, &searchResultList, &addToFavouritesButton,
             &loadLibraryButton})
        c->setVisible(library);

    settingsPage.setShown(settings);

    header.showView(play      ? HeaderBar::playView
                    : sound   ? HeaderBar::soundView
                    : library ? HeaderBar::libraryView
                              : HeaderBar::settingsView);

    auto colourSegment = [](juce::TextButton& b, bool on)
    {
        b.setColour(juce::TextButton::buttonColourId,
                    on ? Shared::accentDarkColour() : Shared::cardAccentColour());
    };
    colourSegment(allFilterButton, libraryFilter == 0);
    colourSegment(favouritesFilterButton, libraryFilter == 1);
    playPage.showListMode(presetListMode);
}

//==============================================================================
void CantrelAudioProcessorEditor::setScale(double scale)
{
    const double clamped = juce::jlimit(minimumScale, maximumScale, std::isfinite(scale) ? scale : 1.0);
    setSize((int)std::lround(windowWidth * clamped), (int)std::lround(windowHeight * clamped));
}

void CantrelAudioProcessorEditor::resized()
{
    // The layout stays 940 x 650; the window shows it scaled to fit (the aspect ratio is fixed, but a host
    // may still hand over another shape).
    const double fit = juce::jmin((double)getWidth() / windowWidth, (double)getHeight() / windowHeight);
    const double scale = juce::jlimit(minimumScale, maximumScale, fit);
    content.setTransform(juce::AffineTransform::scale((float)scale));
    content.setBounds(0, 0, windowWidth, windowHeight);
    if (scaleFollowsWindow)
        processorRef.setEditorScale(scale);
    header.setBounds(0, 0, windowWidth, HeaderBar::height);
    if (activeTab == 0)
        layOutMainTab();
    else if (activeTab == 1)
        layOutLibraryTab();
    playPage.setBounds(0, 0, windowWidth, windowHeight);
    soundPage.setBounds(0, 0, windowWidth, windowHeight);
    settingsPage.setBounds(0, 0, windowWidth, windowHeight);
}

void CantrelAudioProcessorEditor::layOutMainTab()
{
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

void CantrelAudioProcessorEditor::layOutLibraryTab()
{
    searchCaption.setBounds(40, 156, 860, 18);
    searchField.setBounds(40, 182, 860, 26);
    searchSummaryLabel.setBounds(40, 208, 860, 20);
    importedFilesCaption.setBounds(42, 268, 311, 22);
    libraryList.setBounds(42, 298, 311, 174);
    loadLibraryButton.setBounds(42, 478, 311, 28);
    renameCaption.setBounds(42, 514, 311, 18);
    renameField.setBounds(42, 538, 207, 30);
    renameButton.setBounds(257, 540, 96, 26);
    removeButton.setBounds(42, 580, 152, 30);
    setDefaultButton.setBounds(202, 580, 151, 30);
    resultsCaption.setBounds(403, 270, 170, 34);
    allFilterButton.setBounds(704, 272, 74, 30);
    favouritesFilterButton.setBounds(778, 272, 120, 30);
    searchResultList.setBounds(403, 312, 495, 250);
    addToFavouritesButton.setBounds(403, 572, 495, 38);
}

void CantrelAudioProcessorEditor::parentHierarchyChanged()
{
    keyForwarder.attachTo(getTopLevelComponent());
}

//==============================================================================
void CantrelAudioProcessorEditor::paint(juce::Graphics& g)
{
    // The content covers the window; this shows only while a host sizes it off the aspect ratio.
    g.fillAll(Shared::insetFillColour());
}

void CantrelAudioProcessorEditor::paintContent(juce::Graphics& g)
{
    const auto w = (float)windowWidth, h = (float)windowHeight;
    const bool modern = Shared::isModern();
    const juce::Colour top =
        modern ? juce::Colour(0xff0c0c0e).brighter(0.03f) : juce::Colour(0xff0e1218).brighter(0.03f);
    const juce::Colour bottom = modern ? juce::Colour(0xff0b0b0c) : juce::Colour(0xff0c1016);
    g.setGradientFill(juce::ColourGradient(top, w / 2.0f, 0.0f, bottom, w / 2.0f, h, false));
    g.fillAll();

    Shared::drawPanel(g, {8.0f, 8.0f, w - 16.0f, h - 16.0f}, 16.0f, Shared::insetFillColour(),
                      Shared::outlineColour(), false);
    paintCards(g);
    paintEmptyListTexts(g);
}

void CantrelAudioProcessorEditor::paintCards(juce::Graphics& g)
{
    const auto outline = Shared::outlineColour();
    auto card = [&](juce::Rectangle<float> r, bool highlighted)
    { Shared::drawPanel(g, r, 12.0f, Shared::cardColour(), outline, highlighted); };

    if (activeTab == 0)
    {
        // No glow bar under the current patch: the level meter there is the one bar that moves.
        card({24.0f, 144.0f, 250.0f, 74.0f}, false);
        card({288.0f, 144.0f, 628.0f, 74.0f}, false);
    }
    else if (activeTab == 1)
    {
        card({24.0f, 144.0f, 892.0f, 96.0f}, false);
        card({24.0f, 254.0f, 347.0f, 372.0f}, false);
        card({385.0f, 254.0f, 531.0f, 372.0f}, false);
    }
}

void CantrelAudioProcessorEditor::paintEmptyListTexts(juce::Graphics& g)
{
    g.setColour(Shared::mutedTextColour());
    g.setFont(Shared::uiFont(14.0f));
    if (activeTab == 1)
    {
        if (snapshotLibraries.empty())
            g.drawFittedText("No imported files yet.\nUse Import SF2/SFZ or drag files here.",
                             libraryList.getBounds().reduced(16), juce::Justification::centred, 2);
        if (searchResults.empty())
            g.drawFittedText(libraryFilter == 1 ? "No favourite instruments match this search."
                                                : "No instruments match this search.",
                             searchResultList.getBounds().reduced(16), juce::Justification::centred, 2);
    }
}

void CantrelAudioProcessorEditor::paintOverContent(juce::Graphics& g)
{
    // Over the widgets: painted behind them, the lists would hide the message.
    paintFocusRing(g);
    paintDropHighlight(g);
}

void CantrelAudioProcessorEditor::paintDropHighlight(juce::Graphics& g)
{
    if (activeTab != 1 || !fileDragHighlight)
        return;
    const auto w = (float)windowWidth, h = (float)windowHeight;
    const juce::Rectangle<float> area(18.0f, 18.0f, w - 36.0f, h - 36.0f);
    g.setGradientFill(juce::ColourGradient(Shared::accentColour().withAlpha(0.16f), 0.0f, 18.0f,
                                           juce::Colours::transparentBlack, 0.0f, h - 18.0f, false));
    g.fillRoundedRectangle(area, 14.0f);
    g.setColour(Shared::accentColour());
    g.drawRoundedRectangle(area, 14.0f, 2.0f);
    const juce::String message("Drop SF2 or SFZ files to import them into the local library");
    const auto font = Shared::uiFont(18.0f, juce::Font::bold);
    const juce::Rectangle<int> textArea(40, 40, windowWidth - 80, windowHeight - 80);
    const auto backing =
        textArea.withSizeKeepingCentre(juce::jmin(textArea.getWidth(), font.getStringWidth(message) + 48), 52)
            .toFloat();
    g.setColour(Shared::insetFillColour().withAlpha(0.94f));
    g.fillRoundedRectangle(backing, 12.0f);
    g.setColour(Shared::accentColour().withAlpha(0.6f));
    g.drawRoundedRectangle(backing, 12.0f, 1.0f);
    g.setColour(Shared::textColour());
    g.setFont(font);
    g.drawFittedText(message, textArea, juce::Justification::centred, 2);
}

//==============================================================================
void CantrelAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != &processorRef)
        return;
    refreshFromProcessor();
    showFailedSoundFontImports();
}

void CantrelAudioProcessorEditor::globalFocusChanged(juce::Component* focused)
{
    // The focus ring follows the focus.
    content.repaint();
    if (focused != nullptr && (focused == this || isParentOf(focused)))
        processorRef.refreshLibraryFromDisk();
}

bool CantrelAudioProcessorEditor::isValidLibraryIndex(int index) const
{
    return index >= 0 && index < (int)snapshotLibraries.size();
}

void CantrelAudioProcessorEditor::refreshFromProcessor()
{
    const auto snapshot = processorRef.getUiSnapshot();
    for (auto* b : {&saveButton, &saveAsButton, &resetButton})
        b->setEnabled(snapshot.hasLoadedInstrument);
    snapshotLibraries = snapshot.libraries;
    snapshotSelectedLibraryIndex = snapshot.selectedLibraryIndex;
    snapshotHasLoadedInstrument = snapshot.hasLoadedInstrument;
    snapshotIsRestoring = snapshot.isRestoring;
    snapshotImportedCount = snapshot.importedLibraryCount;
    snapshotIncludedCount = snapshot.includedLibraryCount;
    snapshotBank = snapshot.currentBank;
    snapshotProgram = snapshot.currentProgram;
    const bool validIndex = isValidLibraryIndex(snapshotSelectedLibraryIndex);

    header.refresh(snapshot, getCurrentLibraryDisplayName());

    // Imported Files keeps the user's choice across refreshes; it follows the processor only when the
    // processor's selection changes (a load, an import, a removal).
    int chosen = libraryList.getSelectedRow();
    if (snapshotSelectedLibraryIndex != previousProcessorLibraryIndex || !isValidLibraryIndex(chosen))
        chosen = snapshotSelectedLibraryIndex;
    // An import that found its file already in the library chooses that entry.
    if (const auto shown = processorRef.takeEntryToShow(); shown.isNotEmpty())
        for (size_t i = 0; i < snapshotLibraries.size(); ++i)
            if (snapshotLibraries[i].identifier == shown)
                chosen = (int)i;
    previousProcessorLibraryIndex = snapshotSelectedLibraryIndex;
    const ImportedSoundFont* chosenLibrary =
        isValidLibraryIndex(chosen) ? &snapshotLibraries[(size_t)chosen] : nullptr;

    removeButton.setEnabled(chosenLibrary != nullptr);
    loadLibraryButton.setEnabled(chosenLibrary != nullptr);
    renameButton.setEnabled(chosenLibrary != nullptr && !chosenLibrary->isIncludedContent);

    defaultLibraryIdentifier = processorRef.getDefaultLibraryIdentifier();
    if (chosenLibrary == nullptr)
    {
        setDefaultButton.setEnabled(false);
        setDefaultButton.setButtonText("Set as Default");
    }
    else
    {
        setDefaultButton.setEnabled(true);
        setDefaultButton.setButtonText(chosenLibrary->identifier == defaultLibraryIdentifier ? "Clear Default"
                                                                                             : "Set as Default");
    }

    libraryFileBox.setEnabled(!snapshotLibraries.empty());

    const auto presetName = getCurrentPresetDisplayName();
    currentPatchLabel.setText(snapshot.isRestoring ? juce::String("Loading...") : presetName,
                              juce::dontSendNotification);
    currentPatchLabel.setTooltip(snapshot.isRestoring ? juce::String("Loading selected soundbank...")
                                                      : presetName);

    bankNumbers.clear();
    for (const auto& preset : snapshot.presets) // the engine's preset list, copied into the snapshot
        if (std::find(bankNumbers.begin(), bankNumbers.end(), preset.bank) == bankNumbers.end())
            bankNumbers.push_back(preset.bank);

    updatingBankBox = true;
    bankBox.clear(juce::dontSendNotification);
    for (size_t i = 0; i < bankNumbers.size(); ++i)
        bankBox.addItem(bankNumbers[i] == 128 ? juce::String("Bank 128 (Drums)")
                                              : "Bank " + juce::String(bankNumbers[i]),
                        (int)i + 1);
    bankBox.setEnabled(!bankNumbers.empty());
    updatingBankBox = false;

    updatingLibraryBox = true;
    libraryFileBox.clear(juce::dontSendNotification);
    libraryFileBox.addItem("None", 1);
    for (size_t i = 0; i < snapshotLibraries.size(); ++i)
        if (snapshotLibraries[i].displayName.isNotEmpty())
            libraryFileBox.addItem(snapshotLibraries[i].displayName, (int)i + 2);
    libraryFileBox.setSelectedId(validIndex ? snapshotSelectedLibraryIndex + 2 : 1,
                                 juce::dontSendNotification);
    updatingLibraryBox = false;

    updatingBankBox = true;
    const auto bankPosition = std::find(bankNumbers.begin(), bankNumbers.end(), snapshotBank);
    if (bankPosition != bankNumbers.end())
    {
        const auto position = (int)(bankPosition - bankNumbers.begin());
        bankBox.setSelectedItemIndex(position, juce::dontSendNotification);
        bankPresets = processorRef.getPresetsForBank(bankNumbers[(size_t)position]);
    }
    else
    {
        bankBox.setSelectedId(0, juce::dontSendNotification);
        bankPresets.clear();
    }
    updatingBankBox = false;

    updatingLibraryList = true;
    libraryList.updateContent();
    if (chosenLibrary != nullptr)
        libraryList.selectRow(chosen, true, true);
    else
        libraryList.deselectAllRows();
    libraryList.repaint();
    updatingLibraryList = false;

    {
        // Text the user typed over the chosen library's name survives refreshes until another is chosen.
        const auto name = chosenLibrary != nullptr ? chosenLibrary->displayName : juce::String();
        const auto key = chosenLibrary != nullptr ? libraryEntryKey(*chosenLibrary) : juce::String();
        const auto typed = renameField.getText();
        const bool userIsTyping = key == renameFieldLibraryKey && typed != renameFieldShownText && typed.trim() != name;
        if (!userIsTyping)
        {
            if (typed != name)
                renameField.setText(name, false);
            renameFieldShownText = name;
            renameFieldLibraryKey = key;
        }
    }
    settingsPage.refresh(snapshot);

    rebuildPresetTexts();
    refreshMainPresetResults();
    refreshSearchResults();
    checkForUnsavedSoundChanges();
    repaint();
}

void CantrelAudioProcessorEditor::checkForUnsavedSoundChanges()
{
    // The first look after the window opens hands the keyboard to the on-screen keys in the standalone
    // program, so typing plays at once.
    if (!keyboardFocusOffered && playPage.keyboardStrip->isShowing())
    {
        keyboardFocusOffered = true;
        if (processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone &&
            juce::Component::getCurrentlyFocusedComponent() == nullptr)
            playPage.keyboardStrip->keyboard.grabKeyboardFocus();
    }

    // The processor knows what the playing preset recalled or saved (and brings back what was left unsaved).
    const bool unsaved = processorRef.hasUnsavedSoundChanges();
    if (unsaved == soundChangesUnsaved)
        return;
    soundChangesUnsaved = unsaved;
    currentPatchCaption.setText(unsaved ? "Current Patch  (unsaved changes)" : "Current Patch",
                                juce::dontSendNotification);
    saveButton.getProperties().set("style", unsaved ? "primary" : "secondary");
    saveButton.setTooltip(unsaved ? "The sound controls changed: save them for this preset"
                                  : "Update the selected preset's saved sound settings");
    saveButton.repaint();
}

juce::String CantrelAudioProcessorEditor::getCurrentLibraryDisplayName() const
{
    const auto snapshot = processorRef.getUiSnapshot();
    if (isValidLibraryIndex(snapshotSelectedLibraryIndex))
        return snapshotLibraries[(size_t)snapshotSelectedLibraryIndex].displayName;
    if (snapshot.hasLoadedInstrument)
        return juce::File(snapshot.loadedFileName).getFileNameWithoutExtension();
    return snapshotSelectedLibraryIndex < 0 ? "None" : "Nothing loaded";
}

juce::String CantrelAudioProcessorEditor::activeCustomPresetId() const
{
    return processorRef.getActiveCustomSoundPreset();
}

juce::String CantrelAudioProcessorEditor::getCurrentPresetDisplayName() const
{
    const auto active = activeCustomPresetId();
    if (active.isNotEmpty())
    {
        const auto presets = processorRef.getCustomSoundPresets();
        for (const auto& child : presets)
            if (child.getProperty("id").toString() == active &&
                child.getProperty("name").toString().isNotEmpty())
                return child.getProperty("name").toString();
    }
    const auto snapshot = processorRef.getUiSnapshot();
    for (const auto& preset : snapshot.presets)
        if (preset.bank == snapshot.currentBank && preset.program == snapshot.currentProgram)
            return "[" + juce::String(preset.bank) + ":" + juce::String(preset.program) + "] " +
                   processorRef.getExpandedPresetDisplayName(preset);
    if (snapshot.hasLoadedInstrument)
        return "[" + juce::String(snapshot.currentBank) + ":" + juce::String(snapshot.currentProgram) + "]";
    return "No patch loaded";
}

//==============================================================================
void CantrelAudioProcessorEditor::bankBoxChanged()
{
    if (updatingBankBox)
        return;
    const int position = bankBox.getSelectedItemIndex();
    if (position < 0 || position >= (int)bankNumbers.size())
        return;
    const auto presets = processorRef.getPresetsForBank(bankNumbers[(size_t)position]);
    if (!presets.empty())
        processorRef.selectPreset(bankNumbers[(size_t)position], presets.front().program);
}

bool CantrelAudioProcessorEditor::setProcessorSelectedLibrary(int index)
{
    // The processor's selection does exactly this: set under its mutex, save, ask for a refresh.
    return processorRef.selectImportedLibrary(index);
}

void CantrelAudioProcessorEditor::libraryFileBoxChanged()
{
    if (updatingLibraryBox)
        return;
    const int id = libraryFileBox.getSelectedId();
    if (id == 1)
    {
        setProcessorSelectedLibrary(-1);
        processorRef.unloadSoundFont();
        return;
    }
    const int index = id - 2;
    if (isValidLibraryIndex(index))
    {
        processorRef.selectImportedLibrary(index);
        processorRef.loadImportedLibrary(index);
    }
}

//==============================================================================
bool CantrelAudioProcessorEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return hasSoundFontExtension(files);
}

void CantrelAudioProcessorEditor::fileDragEnter(const juce::StringArray& files, int, int)
{
    fileDragHighlight = hasSoundFontExtension(files);
    repaint();
}

void CantrelAudioProcessorEditor::fileDragExit(const juce::StringArray&)
{
    fileDragHighlight = false;
    repaint();
}

void CantrelAudioProcessorEditor::filesDropped(const juce::StringArray& files, int, int)
{
    fileDragHighlight = false;
    repaint();
    importDraggedFiles(files);
}
