// The keyboard strip under every page and the computer keys: they play from any page unless a text field is
// being typed in, a click elsewhere or a menu gives them back, Z and X shift the octave, the velocity
// control sets how hard they play, and the instrument's ranges and keyswitches are marked on the keys. Undo
// and redo stay the Sound page's while the strip shows under it.

#include "editor/PluginEditor.h"
#include "editor/PluginEditorShared.h"
#include "library/LibraryTestSupport.h"
#include "support/MessagePump.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace librarytest;

void deliverRefresh(CantrelAudioProcessor& processor)
{
    for (int i = 0; i < 3; ++i)
    {
        processor.handleUpdateNowIfNeeded();
        processor.dispatchPendingMessages();
    }
}

// A click as the window's mouse listeners see it (the forwarder listens to every component of the window).
void clickOn(juce::MouseListener& listener, juce::Component& target)
{
    listener.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f,
                                        0.0f, 0.0f, &target, &target, juce::Time::getCurrentTime(), {},
                                        juce::Time::getCurrentTime(), 1, false));
}

// Remembers the velocity of every note started on the keyboard state.
struct NoteCatcher : juce::MidiKeyboardState::Listener
{
    void handleNoteOn(juce::MidiKeyboardState*, int, int note, float velocity) override
    {
        notes.push_back(note);
        velocities.push_back(velocity);
    }
    void handleNoteOff(juce::MidiKeyboardState*, int, int, float) override {}
    std::vector<int> notes;
    std::vector<float> velocities;
};

struct KeyboardTest : LibraryTest
{
    void SetUp() override
    {
        LibraryTest::SetUp();
        PluginEditorShared::currentTheme = 0;
        const auto keysFile = writeBank(scratch.getChildFile("Keys.sf2"), {{0, 0, "Grand Piano"}});
        const auto padsFile = writeBank(scratch.getChildFile("Pads.sf2"), {{0, 88, "Warm Pad"}});
        setCatalogue(processor, {importedEntry("keys-id", keysFile, {{0, 0, 0, "Grand Piano"}}),
                                 importedEntry("pads-id", padsFile, {{0, 88, 0, "Warm Pad"}})});
        ASSERT_TRUE(processor.selectImportedLibrary(0));
        ASSERT_TRUE(processor.loadImportedPreset(0, 0, 0));
        ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
        deliverRefresh(processor);
        editor.reset(processor.createEditorIfNeeded());
        window = dynamic_cast<CantrelAudioProcessorEditor*>(editor.get());
        ASSERT_NE(window, nullptr);
        processor.prepareToPlay(44100.0, 512);
        processor.getKeyboardState().addListener(&catcher);
    }

    void TearDown() override
    {
        processor.getKeyboardState().removeListener(&catcher);
        editor.reset();
        processor.releaseResources();
        LibraryTest::TearDown();
    }

    // Whether the processor sounds: a few blocks with no MIDI of their own, only what the keys queued.
    bool sounds()
    {
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        float loudest = 0.0f;
        for (int i = 0; i < 8; ++i)
        {
            processor.processBlock(block, midi);
            loudest = juce::jmax(loudest, block.getMagnitude(0, 0, 512));
        }
        return loudest > 0.01f;
    }

    // Every key let go (no key of the test machine is down), and the voices rung out.
    void releaseAll()
    {
        window->getKeyboardStrip().releaseKeysUp();
        processor.getKeyboardState().allNotesOff(0);
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 200; ++i)
            processor.processBlock(block, midi);
    }

    CantrelAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    CantrelAudioProcessorEditor* window = nullptr;
    NoteCatcher catcher;
};
} // namespace

TEST_F(KeyboardTest, AKeyPressOnTheSoundAndLibraryPagesSounds)
{
    auto& w = *window;
    for (auto* tab : {&w.getHeader().soundTabButton, &w.getHeader().libraryTabButton})
    {
        tab->triggerClick();
        pumpPendingMessages();
        ASSERT_TRUE(w.getKeyboardStrip().isVisible()) << tab->getButtonText();
        // A key that no control used comes up to the window.
        EXPECT_TRUE(w.keyPressed(juce::KeyPress('a')));
        EXPECT_TRUE(processor.getKeyboardState().isNoteOn(1, 60)) << tab->getButtonText();
        EXPECT_TRUE(sounds()) << tab->getButtonText();
        // Let go, the note ends.
        w.keyStateChanged(false);
        EXPECT_FALSE(processor.getKeyboardState().isNoteOn(1, 60));
        releaseAll();
    }
    // Keys held with Ctrl stay the window's shortcuts.
    EXPECT_FALSE(w.keyPressed(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ(w.getKeyboardStrip().getKeyOctave(), 4);
}

TEST_F(KeyboardTest, AfterTheSearchFieldAndTheLibraryMenuTheKeysPlay)
{
    auto& w = *window;
    auto& forwarder = w.getKeyForwarder();
    auto& search = w.getPlayPage().presetSearchField;
    ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), nullptr) << "the host keeps the focus";

    // A click into the search field: the keys type there, the field shows it and nothing plays.
    clickOn(forwarder, search);
    EXPECT_TRUE(forwarder.keyPressed(juce::KeyPress('s', {}, 's'), nullptr));
    EXPECT_EQ(search.getText(), "s");
    EXPECT_TRUE(catcher.notes.empty());
    w.getKeyboardStrip().refreshHint();
    EXPECT_TRUE(w.getKeyboardStrip().getHintText().startsWith("Typing in a text field"));

    // A preset row clicked since: the keys play again and the field is left as it was.
    clickOn(forwarder, *w.getPlayPage().presetList.getViewport()->getViewedComponent());
    EXPECT_TRUE(forwarder.keyPressed(juce::KeyPress('a', {}, 'a'), nullptr));
    EXPECT_EQ(search.getText(), "s");
    ASSERT_EQ(catcher.notes, std::vector<int>{60});
    w.getKeyboardStrip().refreshHint();
    EXPECT_TRUE(w.getKeyboardStrip().getHintText().startsWith("A to K play C4"));
    EXPECT_TRUE(sounds());
    forwarder.keyStateChanged(false, nullptr);
    EXPECT_FALSE(processor.getKeyboardState().isNoteOn(1, 60));
    releaseAll();

    // Escape in the field gives the keys back too.
    clickOn(forwarder, search);
    forwarder.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey), nullptr);
    EXPECT_TRUE(forwarder.keyPressed(juce::KeyPress('s', {}, 's'), nullptr));
    EXPECT_EQ(search.getText(), "s");
    EXPECT_EQ(catcher.notes.back(), 62);
    forwarder.keyStateChanged(false, nullptr);

    // The Library File menu: a library chosen there, then A plays it, with or without the box keeping the focus.
    auto& box = w.getPatchCard().libraryFileBox;
    clickOn(forwarder, box);
    box.setSelectedId(3, juce::sendNotificationSync);
    ASSERT_TRUE(processor.waitForBackgroundRestore(30000));
    deliverRefresh(processor);
    ASSERT_EQ(processor.getUiSnapshot().selectedLibraryIndex, 1);
    releaseAll();
    EXPECT_TRUE(forwarder.keyPressed(juce::KeyPress('a', {}, 'a'), nullptr));
    EXPECT_TRUE(sounds());
    forwarder.keyStateChanged(false, nullptr);
    releaseAll();
    EXPECT_TRUE(w.keyPressed(juce::KeyPress('a'))) << "a key the box did not use reaches the window";
    EXPECT_TRUE(sounds());
}

TEST_F(KeyboardTest, OctaveShiftVelocityAndTheWholeRange)
{
    auto& w = *window;
    auto& strip = w.getKeyboardStrip();
    EXPECT_EQ(strip.keyboard.getRangeStart(), 0);
    EXPECT_EQ(strip.keyboard.getRangeEnd(), 127);
    EXPECT_EQ(strip.keyboard.getLowestVisibleKey(), 36);
    EXPECT_EQ(strip.octaveLabel.getText(), "A = C4");

    // X raises the octave, Z lowers it; the buttons do the same and stop at the ends.
    EXPECT_TRUE(w.keyPressed(juce::KeyPress('x')));
    EXPECT_EQ(strip.getKeyOctave(), 5);
    strip.velocitySlider.setValue(64.0, juce::sendNotificationSync);
    w.keyPressed(juce::KeyPress('k'));
    ASSERT_EQ(catcher.notes, std::vector<int>{84});
    EXPECT_FLOAT_EQ(catcher.velocities.back(), 64.0f / 127.0f);
    w.keyPressed(juce::KeyPress('k')); // the key repeating while held
    EXPECT_EQ(catcher.notes.size(), 1u);
    w.keyStateChanged(false);

    for (int i = 0; i < 12; ++i)
        strip.octaveDownButton.triggerClick();
    pumpPendingMessages();
    EXPECT_EQ(strip.getKeyOctave(), 0);
    EXPECT_FALSE(strip.octaveDownButton.isEnabled());
    EXPECT_EQ(strip.octaveLabel.getText(), "A = C0");
    // The keys they play scroll into view: the lowest keys are in reach.
    EXPECT_LE(strip.keyboard.getLowestVisibleKey(), 12);
    w.keyPressed(juce::KeyPress('a'));
    EXPECT_EQ(catcher.notes.back(), 12);
    w.keyStateChanged(false);
}

TEST_F(KeyboardTest, TheInstrumentsRangesAndKeyswitchesAreMarked)
{
    auto& w = *window;
    auto& strip = w.getKeyboardStrip();
    const auto keyCentre = [&](int note)
    {
        return (strip.keyboard.getRectangleForKey(note).getCentre() + strip.keyboard.getPosition().toFloat() +
                strip.getPosition().toFloat())
            .toInt();
    };
    const auto before = w.getContent().createComponentSnapshot(w.getContent().getLocalBounds());
    EXPECT_TRUE(strip.getHintText().startsWith("A to K play C4 to C5"));

    strip.setKeyMarks({{48, 72, "Piano", false}, {37, 37, "Legato", true}});
    const auto after = w.getContent().createComponentSnapshot(w.getContent().getLocalBounds());
    EXPECT_TRUE(strip.getHintText().contains("Keyswitches: C#2 Legato")) << strip.getHintText();
    // Inside the range a key looks as before; outside it is dimmed; the keyswitch is coloured.
    const auto inside = keyCentre(60), outside = keyCentre(84);
    EXPECT_EQ(after.getPixelAt(inside.x, inside.y), before.getPixelAt(inside.x, inside.y));
    EXPECT_LT(after.getPixelAt(outside.x, outside.y).getBrightness(),
              before.getPixelAt(outside.x, outside.y).getBrightness() - 0.2f);
    const auto switchKey = strip.keyboard.getRectangleForKey(37);
    const auto front = (juce::Point<float>(switchKey.getCentreX(), switchKey.getBottom() - 4.0f) +
                        strip.keyboard.getPosition().toFloat() + strip.getPosition().toFloat())
                           .toInt();
    EXPECT_GT(after.getPixelAt(front.x, front.y).getBlue(), after.getPixelAt(front.x, front.y).getRed() + 40);

    // For a look: next to the window's other pictures.
    auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                      .getParentDirectory()
                      .getChildFile("window-snapshots");
    folder.createDirectory();
    auto file = folder.getChildFile("classic-play-key-marks.png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(after, out);
}

// What the loaded instrument tells of its keys reaches the strip: its playable range, and its keyswitches
// under their sw_label names, in the hint line too.
TEST_F(KeyboardTest, AnSfzInstrumentsKeyswitchNamesReachTheStrip)
{
    auto& strip = window->getKeyboardStrip();
    sfzfixtures::TempFolder folder;
    ASSERT_TRUE(sfzfixtures::writeWav(folder.file("tone.wav"), sfzfixtures::sine(440.0, 44100.0, 4410)));
    const auto file = sfzfixtures::writeText(
        folder.file("switches.sfz"), "<global> sw_lokey=24 sw_hikey=25 sw_default=24\n"
                                     "<region> sample=tone.wav sw_last=24 sw_label=Sustain lokey=48 hikey=72\n"
                                     "<region> sample=tone.wav sw_last=25 sw_label=Staccato lokey=60 hikey=84\n");
    juce::String error;
    ASSERT_TRUE(proctest::loadInstrument(processor, file, error)) << error;
    deliverRefresh(processor);
    pumpPendingMessages();

    std::vector<std::pair<int, juce::String>> switches;
    std::vector<std::pair<int, int>> ranges;
    for (const auto& mark : strip.getKeyMarks())
    {
        if (mark.isKeyswitch)
            switches.emplace_back(mark.lowKey, mark.name);
        else
            ranges.emplace_back(mark.lowKey, mark.highKey);
    }
    EXPECT_EQ(switches, (std::vector<std::pair<int, juce::String>>{{24, "Sustain"}, {25, "Staccato"}}));
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{48, 84}}));
    EXPECT_TRUE(strip.getHintText().endsWith("Keyswitches: C1 Sustain, C#1 Staccato")) << strip.getHintText();

    // An instrument without keyswitches leaves none behind.
    const auto plain = sfzfixtures::writeText(folder.file("plain.sfz"), "<region> sample=tone.wav\n");
    ASSERT_TRUE(proctest::loadInstrument(processor, plain, error)) << error;
    deliverRefresh(processor);
    pumpPendingMessages();
    for (const auto& mark : strip.getKeyMarks())
        EXPECT_FALSE(mark.isKeyswitch) << mark.name;
    EXPECT_FALSE(strip.getHintText().contains("Keyswitches")) << strip.getHintText();
}

// Ctrl+Z on the Sound page takes back the last edit and Ctrl+Shift+Z brings it again, with the strip shown
// under the page: whether nothing has the focus (the keys arrive through the window's peer) or the on-screen
// keys have it (they pass the key up to the window, as the peer hands a focused component's unused keys to
// its parents), and Z (the strip's octave down) is not played on the way.
TEST_F(KeyboardTest, CtrlZOnTheSoundPageUndoesWhileTheStripShows)
{
    auto& w = *window;
    auto& strip = w.getKeyboardStrip();
    w.getHeader().soundTabButton.triggerClick();
    pumpPendingMessages();
    w.addToDesktop(0);
    w.setVisible(true);
    auto* peer = w.getPeer();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(strip.isShowing());
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        focused->giveAwayKeyboardFocus();

    auto* type = processor.getParameterState().getParameter(ParameterIds::filterType);
    auto& box = w.getSoundPage().filterTypeBox;
    const float before = type->getValue();
    box.setSelectedItemIndex(box.getSelectedItemIndex() == 0 ? 1 : 0, juce::sendNotificationSync); // an edit
    const float edited = type->getValue();
    const int editedIndex = box.getSelectedItemIndex();
    ASSERT_NE(edited, before);

    const auto fromTheKeys = [&](const juce::KeyPress& key)
    {
        for (juce::Component* c = &strip.keyboard; c != nullptr; c = c->getParentComponent())
            if (c->keyPressed(key))
                return;
    };
    const juce::KeyPress undo('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redo('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
    for (const bool throughPeer : {true, false})
    {
        SCOPED_TRACE(throughPeer ? "nothing has the focus" : "the on-screen keys have the focus");
        const auto deliver = [&](const juce::KeyPress& key)
        {
            if (throughPeer)
                peer->handleKeyPress(key);
            else
                fromTheKeys(key);
            pumpPendingMessages();
        };
        deliver(undo);
        EXPECT_FLOAT_EQ(type->getValue(), before);
        EXPECT_NE(box.getSelectedItemIndex(), editedIndex);
        deliver(redo);
        EXPECT_FLOAT_EQ(type->getValue(), edited);
        EXPECT_EQ(box.getSelectedItemIndex(), editedIndex);
        EXPECT_EQ(strip.getKeyOctave(), 4);
        EXPECT_TRUE(catcher.notes.empty());
    }
    // A plain Z still shifts the strip's octave, and undoes nothing.
    peer->handleKeyPress(juce::KeyPress('z', {}, 'z'));
    EXPECT_EQ(strip.getKeyOctave(), 3);
    EXPECT_FLOAT_EQ(type->getValue(), edited);
    w.removeFromDesktop();
}

// A text field the host keeps the focus from types what it is sent, but never Ctrl+Z or Ctrl+Shift+Z: those
// go on to the window.
TEST(UnfocusedKeys, LeaveUndoAndRedoToTheWindow)
{
    juce::Component top;
    juce::TextEditor field;
    top.setSize(300, 200);
    field.setBounds(10, 10, 200, 24);
    top.addAndMakeVisible(field);
    UnfocusedKeyForwarder forwarder;
    forwarder.attachTo(&top);
    juce::StringArray window;
    forwarder.onKeyWithoutField = [&](const juce::KeyPress& key)
    {
        window.add(key.getTextDescription());
        return false;
    };
    const auto now = juce::Time::getCurrentTime();
    forwarder.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, {}, 0.0f,
                                         0.0f, 0.0f, 0.0f, 0.0f, &field, &field, now, {5.0f, 5.0f}, now, 1, false));
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        focused->giveAwayKeyboardFocus();
    ASSERT_EQ(forwarder.getFieldTakingKeys(), &field);

    EXPECT_TRUE(forwarder.keyPressed(juce::KeyPress('q', {}, 'q'), &top));
    EXPECT_EQ(field.getText(), "q");
    for (const auto& key : {juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0),
                            juce::KeyPress('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0),
                            juce::KeyPress('y', juce::ModifierKeys::commandModifier, 0)})
        EXPECT_FALSE(forwarder.keyPressed(key, &top)) << key.getTextDescription();
    EXPECT_EQ(field.getText(), "q");
    EXPECT_EQ(window.size(), 3);
    // Other shortcuts are still the field's.
    EXPECT_EQ(forwarder.isUndoOrRedo(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0)), false);
}
