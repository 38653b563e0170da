/*
 * Builds the window, wires its parts' callbacks to the processor, the dialogs and each other, and
 * keeps the parts in step with the processor. The constructor connects the header, pages, keyboard
 * strip and key forwarder, registers for the processor's change messages, sets up fixed-aspect
 * scaling and then fills every part from a first snapshot. Each later change message runs
 * refreshFromProcessor, which refreshes the shared CatalogueView before the parts that read it.
 * Tab choices go through selectTab, which sets activeTab and mainPage and shows one page. A
 * four-per-second timer hands the keyboard to the on-screen keys once and checks for unsaved sound
 * changes.
 */
#include "editor/PluginEditor.h"

#include "editor/PluginEditorShared.h"
#include "editor/StandaloneAudio.h"
#include "library/ImportPipeline.h"

#include <cmath>

namespace Shared = PluginEditorShared;

namespace
{
// True as soon as one name ends in .sf2, .sf3 or .sfz, with case ignored; only the text of the
// name is checked, and an empty list gives false.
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

    // Play and Sound are both tab 0, with mainPage 0 or 1. Library and Settings pass the current
    // mainPage, so going back to tab 0 shows whichever of Play or Sound was shown last. Choosing
    // Settings also asks its page for an update check, passing false.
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
    header.onImport = [this] { dialogs.launchImportChooser(); };
    header.onUnload = [this] { processorRef.unloadSoundFont(); };
    patchCard.onSaveAs = [this] { dialogs.showCustomPresetNameDialog({}); };
    playPage.onCustomPresetMenu = [this](const juce::String& id) { dialogs.showCustomPresetMenu(id); };
    // The Library page gets a copy of the Play page's handler, so this line relies on the
    // assignment above it having run first.
    libraryPage.onCustomPresetMenu = playPage.onCustomPresetMenu;
    settingsPage.showChooser = [this](std::unique_ptr<juce::FileChooser> chooser, int flags,
                                      std::function<void(const juce::Array<juce::File>&)> use)
    { dialogs.openFileChooser(std::move(chooser), flags, std::move(use)); };
    settingsPage.onThemeChanged = [this]
    {
        updateVisibleTab();
        repaint();
    };

    // The header goes over the top cards of the Main and Library pages (their edges reach into its status
    // line's last row), under the other pages.
    content.addChildComponent(patchCard);
    // The pages are added hidden, and updateVisibleTab decides which ones show. Children added
    // later draw over earlier ones, so the patch card and the Library page lie under the header
    // and the other pages lie over it.
    content.addChildComponent(libraryPage);
    content.addAndMakeVisible(header);
    for (juce::Component* page : std::initializer_list<juce::Component*>{&playPage, &soundPage, &settingsPage})
        content.addChildComponent(page);
    keyboardStrip.showHostNotes = [this] { processorRef.showHostNotesOnKeyboard(); };
    // Only the standalone program checks its audio output and opens audio settings from the strip;
    // in a plugin these two callbacks are not set here.
    if (processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        keyboardStrip.isOutputOpen = [] { return StandaloneAudio::isOutputOpen(); };
        keyboardStrip.openAudioSettings = [] { StandaloneAudio::showSettings(); };
    }
    content.addAndMakeVisible(keyboardStrip);

    // From here on, every broadcast from the processor reaches changeListenerCallback; the
    // destructor removes this listener again.
    processorRef.addChangeListener(this);

    // The focus order is gathered from every page, so this runs only after all the parts exist and
    // are added.
    setUpKeyboardFocus();
    // The true flag makes the forwarder receive mouse events from every nested child as well as
    // from the window.
    addMouseListener(&keyForwarder, true);
    // With nothing focused, Tab moves into the first control; any other key, or Tab when
    // focusFirstControl returns false, is reported as unused.
    keyForwarder.onUnfocusedKey = [this](const juce::KeyPress& key)
    { return key.getKeyCode() == juce::KeyPress::tabKey && focusFirstControl(); };
    keyForwarder.onKeyWithoutField = [this](const juce::KeyPress& key) { return keyboardStrip.playKey(key); };
    keyForwarder.onKeyStateWithoutField = [this] { keyboardStrip.releaseKeysUp(); };
    // The strip holds back from playing while nothing has the focus but the forwarder still has a
    // text field that takes keys.
    keyboardStrip.isTextFieldTakingKeys = [this]
    {
        return juce::Component::getCurrentlyFocusedComponent() == nullptr &&
               keyForwarder.getFieldTakingKeys() != nullptr;
    };
    // The forwarder hooks the top-level component, which may belong to a host;
    // parentHierarchyChanged hooks it again after the window's parents change.
    keyForwarder.attachTo(getTopLevelComponent());
    juce::Desktop::getInstance().addFocusChangeListener(this);

    updateVisibleTab();
    // The whole window scales with a fixed aspect ratio; hosts that cannot resize keep the size it opens at.
    // The remembered scale is read first: setting the limits resizes the window on the way.
    const double rememberedScale = processorRef.getEditorScale();
    setResizable(true, false);
    setResizeLimits(juce::roundToInt(windowWidth * minimumScale), juce::roundToInt(windowHeight * minimumScale),
                    juce::roundToInt(windowWidth * maximumScale), juce::roundToInt(windowHeight * maximumScale));
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio((double)windowWidth / (double)windowHeight);
    // scaleFollowsWindow is still false at this point, so the resize this causes does not write
    // the scale back to the processor. From the next line on, every resize stores the fitted
    // scale.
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
                window->dialogs.showFailedImports();
        });
}

CantrelAudioProcessorEditor::~CantrelAudioProcessorEditor()
{
    // The timer, the focus and change listeners, and the forwarder's hooks are released first, so
    // no callback reaches a part while the members are destroyed after this body runs.
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    processorRef.removeChangeListener(this);
    keyForwarder.attachTo(nullptr);
    removeMouseListener(&keyForwarder);
    setLookAndFeel(nullptr);
}

void CantrelAudioProcessorEditor::setUpKeyboardFocus()
{
    // The window itself never takes the keyboard focus, not even on a click, so keys go to the
    // focused control or reach the forwarder.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // Tab follows the page from top to bottom and from left to right within each card.
    std::vector<juce::Component*> order{&header.playTabButton,   &header.soundTabButton, &header.libraryTabButton,
                                        &header.settingsTabButton, &header.importButton, &header.unloadButton};
    for (auto* c : patchCard.getFocusOrder())
        order.push_back(c);
    for (auto* c : playPage.getFocusOrder())
        order.push_back(c);
    for (auto* c : soundPage.getFocusOrder())
        order.push_back(c);
    for (auto* c : libraryPage.getFocusOrder())
        order.push_back(c);
    for (auto* c : settingsPage.getFocusOrder())
        order.push_back(c);
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &keyboardStrip.octaveDownButton, &keyboardStrip.octaveUpButton, &keyboardStrip.velocitySlider,
             &keyboardStrip.keyboard})
        order.push_back(c);
    // The order holds the controls of every page at once; focus.setUp also gets the seven parts
    // that own them.
    focus.setUp(content, order,
                {&header, &patchCard, &playPage, &soundPage, &libraryPage, &settingsPage, &keyboardStrip});
}

bool CantrelAudioProcessorEditor::focusFirstControl()
{
    // A hidden window, or an empty focus order, returns false so that the caller leaves the Tab
    // key unused.
    if (!isShowing())
        return false;
    const auto controls = getFocusOrder();
    if (controls.empty())
        return false;
    controls.front()->grabKeyboardFocus();
    return true;
}

//==============================================================================
void CantrelAudioProcessorEditor::selectTab(int tab, int page)
{
    activeTab = tab;
    mainPage = page;
    updateVisibleTab();
    // Every tab switch lays out and repaints the whole window, not just the page that is now
    // shown.
    resized();
    repaint();
}

void CantrelAudioProcessorEditor::updateVisibleTab()
{
    const bool main = activeTab == 0;
    // mainPage only matters while tab 0 is active. For example, activeTab 1 with mainPage 1 shows
    // only the Library page, and the Sound page comes back on a return to tab 0.
    const bool play = main && mainPage == 0;
    const bool sound = main && mainPage == 1;
    const bool library = activeTab == 1;
    const bool settings = activeTab == 2;

    // The patch card shows above both Play and Sound; the second argument tells it that Sound is
    // the page below it.
    patchCard.setShown(main, sound);
    playPage.setShown(play);
    soundPage.setShown(sound);
    libraryPage.setShown(library);
    settingsPage.setShown(settings);

    header.showView(play      ? HeaderBar::playView
                    : sound   ? HeaderBar::soundView
                    : library ? HeaderBar::libraryView
                              : HeaderBar::settingsView);
}

//==============================================================================
void CantrelAudioProcessorEditor::setScale(double scale)
{
    // A NaN or infinite scale counts as 1.0 before clamping. For example, 3.0 clamps to 2.0 and
    // gives 1880 x 1500, while 0.5 clamps to 0.75 and gives 705 x 563, since std::lround rounds
    // 562.5 up.
    const double clamped = juce::jlimit(minimumScale, maximumScale, std::isfinite(scale) ? scale : 1.0);
    setSize((int)std::lround(windowWidth * clamped), (int)std::lround(windowHeight * clamped));
}

void CantrelAudioProcessorEditor::resized()
{
    // The layout stays 940 x 750; the window shows it scaled to fit (the aspect ratio is fixed, but a host
    // may still hand over another shape).
    const double fit = juce::jmin((double)getWidth() / windowWidth, (double)getHeight() / windowHeight);
    // For example, a 1410 x 1200 window gives min(1.5, 1.6) = 1.5, so the content draws at 1410 x
    // 1125 and the strip left below it shows paint()'s fill.
    const double scale = juce::jlimit(minimumScale, maximumScale, fit);
    content.setTransform(juce::AffineTransform::scale((float)scale));
    // The bounds stay at the layout's size and only the transform scales, so every child keeps
    // layout coordinates.
    content.setBounds(0, 0, windowWidth, windowHeight);
    if (scaleFollowsWindow)
        processorRef.setEditorScale(scale);
    header.setBounds(0, 0, windowWidth, HeaderBar::height);
    for (juce::Component* page : std::initializer_list<juce::Component*>{&patchCard, &playPage, &soundPage,
                                                                         &libraryPage, &settingsPage})
        page->setBounds(0, 0, windowWidth, windowHeight);
    // The strip sits at fixed layout coordinates, 24 px in from each side (24 + 892 + 24 = 940)
    // and ending 16 px above the bottom edge (640 + 94 = 734).
    keyboardStrip.setBounds(24, 640, 892, 94);
}

bool CantrelAudioProcessorEditor::keyPressed(const juce::KeyPress& key)
{
    // Here come the keys no text field, list or control used: undo and redo while the Sound page shows (from
    // the on-screen keys too, which the standalone program focuses), else they play, whatever page shows.
    return soundPage.keyPressed(key) || keyboardStrip.playKey(key);
}

bool CantrelAudioProcessorEditor::keyStateChanged(bool isKeyDown)
{
    return keyboardStrip.keyStateChanged(isKeyDown);
}

void CantrelAudioProcessorEditor::parentHierarchyChanged()
{
    // Hooks the forwarder again, since the top-level component can differ from the one seen in the
    // constructor.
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
    // The background gradient runs down the centre, with its top and bottom colours chosen by the
    // theme, and a panel inset 8 px on every side is drawn over it.
    const bool modern = Shared::isModern();
    const juce::Colour top =
        modern ? juce::Colour(0xff0c0c0e).brighter(0.03f) : juce::Colour(0xff0e1218).brighter(0.03f);
    const juce::Colour bottom = modern ? juce::Colour(0xff0b0b0c) : juce::Colour(0xff0c1016);
    g.setGradientFill(juce::ColourGradient(top, w / 2.0f, 0.0f, bottom, w / 2.0f, h, false));
    g.fillAll();

    Shared::drawPanel(g, {8.0f, 8.0f, w - 16.0f, h - 16.0f}, 16.0f, Shared::insetFillColour(),
                      Shared::outlineColour(), false);
}

void CantrelAudioProcessorEditor::paintOverContent(juce::Graphics& g)
{
    // Over the widgets: painted behind them, the lists would hide the message.
    auto* target = focusRingTargetFor(juce::Component::getCurrentlyFocusedComponent());
    // The ring is drawn only around a target that is showing, so a focused control on a hidden
    // page gets no ring.
    if (target != nullptr && target->isShowing())
        drawFocusRing(g, *target);
    paintDropHighlight(g);
}

void CantrelAudioProcessorEditor::paintDropHighlight(juce::Graphics& g)
{
    // The highlight is drawn only on the Library tab; a drag over any other tab sets the flag but
    // shows nothing.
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
    // The backing is the message's width plus 48 px, but no wider than the 860 px text area, and
    // 52 px tall, centred in that area; the text may wrap onto a second line.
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
    // Only the processor's own broadcasts lead to a refresh, and imports that failed since then
    // are shown afterwards.
    if (source != &processorRef)
        return;
    refreshFromProcessor();
    dialogs.showFailedImports();
}

void CantrelAudioProcessorEditor::globalFocusChanged(juce::Component* focused)
{
    // The focus ring follows the focus.
    content.repaint();
    // Focus that arrives at this window or any of its children re-reads the library from disk;
    // focus that goes elsewhere only repaints.
    if (focused != nullptr && (focused == this || isParentOf(focused)))
        processorRef.refreshLibraryFromDisk();
}

void CantrelAudioProcessorEditor::timerCallback()
{
    offerKeyboardToTheKeys();
    patchCard.checkForUnsavedSoundChanges();
}

void CantrelAudioProcessorEditor::offerKeyboardToTheKeys()
{
    // Acts at most once, on the first tick when the strip is showing; every tick after that
    // returns at once.
    if (keyboardFocusOffered || !keyboardStrip.isShowing())
        return;
    keyboardFocusOffered = true;
    if (processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone &&
        juce::Component::getCurrentlyFocusedComponent() == nullptr)
        keyboardStrip.keyboard.grabKeyboardFocus();
}

void CantrelAudioProcessorEditor::refreshFromProcessor()
{
    // One snapshot feeds every part. The catalogue is refreshed first because the header's library
    // name, the Library page, the Play page and the patch card read it.
    const auto snapshot = processorRef.getUiSnapshot();
    catalogue.refresh(processorRef, snapshot);
    header.refresh(snapshot, getCurrentLibraryDisplayName());
    libraryPage.refresh();
    settingsPage.refresh(snapshot);
    playPage.refreshPresetResults();
    patchCard.refresh(snapshot, getCurrentPresetDisplayName());
    showKeyMarks();
    repaint();
}

void CantrelAudioProcessorEditor::showKeyMarks()
{
    const auto layout = processorRef.getKeyboardLayout();
    std::vector<KeyboardStrip::KeyMark> marks;
    // Each playable range becomes an unlabelled mark, and each keyswitch becomes a labelled
    // one-key mark with the last flag set.
    for (const auto& range : layout.playable)
        marks.push_back({range.low, range.high, {}, false});
    for (const auto& keyswitch : layout.keyswitches)
        marks.push_back({keyswitch.key, keyswitch.key, keyswitch.label, true});
    keyboardStrip.setKeyMarks(std::move(marks));
}

juce::String CantrelAudioProcessorEditor::getCurrentLibraryDisplayName() const
{
    // A valid selected library gives its name; otherwise the loaded file's name without its
    // extension; otherwise "None" for a negative index, or "Nothing loaded" for an index outside
    // the list.
    const int selected = catalogue.selectedLibraryIndex;
    if (catalogue.isValidLibraryIndex(selected))
        return catalogue.libraries[(size_t)selected].displayName;
    const auto snapshot = processorRef.getUiSnapshot();
    if (snapshot.hasLoadedInstrument)
        return juce::File(snapshot.loadedFileName).getFileNameWithoutExtension();
    return selected < 0 ? "None" : "Nothing loaded";
}

juce::String CantrelAudioProcessorEditor::getCurrentPresetDisplayName() const
{
    const auto active = processorRef.getActiveCustomSoundPreset();
    // An active custom preset whose name is not empty wins. An id with no match, or a match with
    // an empty name, falls through to the bank and program.
    if (active.isNotEmpty())
    {
        const auto presets = processorRef.getCustomSoundPresets();
        for (const auto& child : presets)
            if (child.getProperty("id").toString() == active &&
                child.getProperty("name").toString().isNotEmpty())
                return child.getProperty("name").toString();
    }
    const auto snapshot = processorRef.getUiSnapshot();
    // For example, bank 0 and program 5 that are found give "[0:5] " followed by the expanded
    // name; a loaded instrument without that preset gives just "[0:5]".
    for (const auto& preset : snapshot.presets)
        if (preset.bank == snapshot.currentBank && preset.program == snapshot.currentProgram)
            return "[" + juce::String(preset.bank) + ":" + juce::String(preset.program) + "] " +
                   processorRef.getExpandedPresetDisplayName(preset);
    if (snapshot.hasLoadedInstrument)
        return "[" + juce::String(snapshot.currentBank) + ":" + juce::String(snapshot.currentProgram) + "]";
    return "No patch loaded";
}

//==============================================================================
bool CantrelAudioProcessorEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return hasSoundFontExtension(files);
}

void CantrelAudioProcessorEditor::fileDragEnter(const juce::StringArray& files, int, int)
{
    // The highlight uses the same extension test as isInterestedInFileDrag.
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
    // The whole list goes to the processor, including any file whose extension does not match.
    importDraggedFiles(files);
}

bool CantrelAudioProcessorEditor::fileArrayContainsSoundFont(const juce::StringArray& paths)
{
    // Each path is resolved against the current working directory before its extension is checked,
    // so a relative path depends on where the program runs.
    for (const auto& path : paths)
        if (hasImportableExtension(juce::File::getCurrentWorkingDirectory().getChildFile(path)))
            return true;
    return false;
}

void CantrelAudioProcessorEditor::importDraggedFiles(const juce::StringArray& paths)
{
    processorRef.importFiles(paths);
}

bool CantrelAudioProcessorEditor::isImportingSoundFonts() const
{
    return processorRef.isImporting();
}
