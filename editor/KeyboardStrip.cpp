/*
 * Combines a MIDI keyboard that shades keys from the instrument's key marks with octave buttons, a
 * velocity bar, a hint line and a notice shown when no audio output is open. The keyboard
 * component's own key mappings are cleared; instead playKey takes key presses from outside, sends
 * a note-on on channel 1 of the shared MidiKeyboardState and records the key code with its note in
 * heldKeys. Releases are found by polling: keyStateChanged and a 30 Hz timer both call
 * releaseKeysUp, which sends a note-off for every recorded key that is no longer down. The same
 * timer runs showHostNotes each tick, checks the audio output about once a second and keeps the
 * hint line current.
 */
#include "editor/KeyboardStrip.h"

#include "editor/PluginEditorShared.h"

namespace Shared = PluginEditorShared;

namespace
{
// The computer keys in note order from C: the home row plays the white keys, the row above the sharps.
const juce::String noteKeys("awsedftgyhujkolp;");
// These bound keyOctave; at octave 9 the base is 120, so keys past index 7 would go beyond 127 and
// play nothing.
constexpr int lowestOctave = 0, highestOctave = 9;
constexpr int scrollButtonWidth = 14;

juce::String noteName(int note)
{
    // Sharps, with the octave number, and middle C as octave 4 to match setOctaveForMiddleC(4):
    // note 60 is "C4".
    return juce::MidiMessage::getMidiNoteName(note, true, true, 4);
}
} // namespace

// The keyboard with the instrument's marks drawn over its keys.
class KeyboardStrip::MarkedKeyboard : public juce::MidiKeyboardComponent
{
  public:
    // marks is a reference to the strip's keyMarks vector, so setKeyMarks is seen at the next
    // repaint; that vector must stay alive as long as the keyboard does.
    MarkedKeyboard(juce::MidiKeyboardState& state, const std::vector<KeyMark>& m)
        : juce::MidiKeyboardComponent(state, horizontalKeyboard), marks(m)
    {
    }

    void drawWhiteNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour lineColour, juce::Colour textColour) override
    {
        // A transparent text colour stops the base class drawing the key's label, which
        // drawKeyLabel then draws in its own place.
        juce::MidiKeyboardComponent::drawWhiteNote(note, g, area, isDown, isOver, lineColour,
                                                   juce::Colours::transparentBlack);
        // The mark goes on top of the key but under the label, so the octave name stays readable.
        drawMark(note, g, area, isDown);
        drawKeyLabel(note, g, area, textColour);
    }

    void drawBlackNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour fill) override
    {
        juce::MidiKeyboardComponent::drawBlackNote(note, g, area, isDown, isOver, fill);
        drawMark(note, g, area, isDown);
    }

  private:
    // The octave's name on its C key, moved right of the scroll arrow when the arrow lies over the key's
    // middle (the lowest key shown would lose its name under it).
    void drawKeyLabel(int note, juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
    {
        const auto text = getWhiteNoteText(note);
        if (text.isEmpty())
            return;
        const float arrowRight = (float)::scrollButtonWidth; // the strip always shows its arrows
        auto place = area.withTrimmedBottom(2.0f);
        // Example: a C key at x 5 and 20 wide has its right edge at 25, which is past 16, so its
        // label box moves to x 15 with width max(20, 18) = 20, clear of the arrow.
        if (place.getRight() < arrowRight + 2.0f)
            return; // off the strip or wholly under the arrow
        if (place.getX() < arrowRight)
            place = place.withLeft(arrowRight + 1.0f).withWidth(juce::jmax(place.getWidth(), 18.0f));
        g.setColour(colour);
        g.setFont(PluginEditorShared::uiFont(12.0f).withHorizontalScale(0.85f));
        g.drawText(text, place, juce::Justification::centredBottom, false);
    }

    void drawMark(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown) const
    {
        // A pressed key shows only the down overlay, and without marks nothing is drawn.
        if (marks.empty() || isDown)
            return;
        bool inRange = false, hasRange = false;
        // A keyswitch wins: the first keyswitch covering the note draws its band and returns, so
        // the key is never darkened. Other marks are playable ranges, and a key is darkened only
        // when at least one range exists and none contains it; example: with one range 21 to 108,
        // note 110 is darkened.
        for (const auto& mark : marks)
        {
            const bool here = note >= mark.lowKey && note <= mark.highKey;
            if (mark.isKeyswitch)
            {
                if (here)
                {
                    // A keyswitch: a coloured band at the front of the key.
                    g.setColour(juce::Colour(0xff4f8fd8).withAlpha(0.85f));
                    g.fillRect(area.withTrimmedTop(area.getHeight() * 0.55f).reduced(1.0f, 0.0f));
                    return;
                }
                continue;
            }
            hasRange = true;
            inRange = inRange || here;
        }
        if (hasRange && !inRange)
        {
            // Outside every playable range: nothing sounds there.
            g.setColour(juce::Colour(0x99000000));
            g.fillRect(area);
        }
    }

    const std::vector<KeyMark>& marks;
};

// keyboard refers to the object that keyboardComponent owns, so it is usable only once
// keyboardComponent has been made.
KeyboardStrip::KeyboardStrip(juce::MidiKeyboardState& state)
    : keyboardComponent(std::make_unique<MarkedKeyboard>(state, keyMarks)), keyboard(*keyboardComponent),
      keyboardState(state)
{
    keyboard.setName("Keyboard: click the keys, or type A to K (sharps on W, E, T, Y, U); Z and X shift the octave");
    keyboard.setAvailableRange(0, 127);
    keyboard.setScrollButtonsVisible(true);
    keyboard.setScrollButtonWidth(::scrollButtonWidth);
    keyboard.setLowestVisibleKey(lowestKey);
    keyboard.setOctaveForMiddleC(4);
    // The strip plays the computer keys itself, from wherever the window has them.
    keyboard.clearKeyMappings();
    keyboard.setColour(juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour(0xffe9e6df));
    keyboard.setColour(juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour(0xff16161a));
    keyboard.setColour(juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colour(0x66000000));
    keyboard.setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
                       Shared::accentColour().withAlpha(0.25f));
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, Shared::accentColour());
    keyboard.setColour(juce::MidiKeyboardComponent::shadowColourId, juce::Colour(0x44000000));
    keyboard.setColour(juce::MidiKeyboardComponent::textLabelColourId, juce::Colour(0xff5a5650));
    keyboard.setColour(juce::MidiKeyboardComponent::upDownButtonBackgroundColourId, Shared::cardAccentColour());
    keyboard.setColour(juce::MidiKeyboardComponent::upDownButtonArrowColourId, Shared::accentColour());
    addAndMakeVisible(keyboard);

    // setKeyOctave clamps the octave and disables whichever button has reached its end.
    Shared::styleButton(octaveDownButton, "-", "secondary", 13.0);
    Shared::styleButton(octaveUpButton, "+", "secondary", 13.0);
    octaveDownButton.setTooltip("Computer keys an octave lower (Z)");
    octaveUpButton.setTooltip("Computer keys an octave higher (X)");
    octaveDownButton.onClick = [this] { setKeyOctave(keyOctave - 1); };
    octaveUpButton.onClick = [this] { setKeyOctave(keyOctave + 1); };
    octaveLabel.setJustificationType(juce::Justification::centred);
    octaveLabel.setFont(Shared::uiFont(13.0f, juce::Font::bold));
    octaveLabel.setColour(juce::Label::textColourId, Shared::textColour());
    octaveLabel.setInterceptsMouseClicks(false, false);
    for (juce::Component* c : {(juce::Component*)&octaveDownButton, (juce::Component*)&octaveLabel,
                               (juce::Component*)&octaveUpButton})
        addAndMakeVisible(c);

    velocitySlider.setName("Velocity");
    velocitySlider.setSliderStyle(juce::Slider::LinearBar);
    velocitySlider.setRange(1.0, 127.0, 1.0);
    velocitySlider.setValue(102.0, juce::dontSendNotification);
    velocitySlider.setTextValueSuffix(" vel");
    velocitySlider.setTooltip("How hard the computer keys and the mouse play (1 to 127)");
    Shared::styleSlider(velocitySlider, false);
    // Passing false stops the click position from setting velocity, so the mouse plays at the
    // slider's value.
    velocitySlider.onValueChange = [this] { keyboard.setVelocity((float)velocitySlider.getValue() / 127.0f, false); };
    // Needed at start because setting 102 without notification skipped onValueChange; 102 / 127 is
    // about 0.8.
    keyboard.setVelocity((float)velocitySlider.getValue() / 127.0f, false);
    addAndMakeVisible(velocitySlider);

    outputNotice.setText("No audio output is open, so nothing can be heard.", juce::dontSendNotification);
    outputNotice.setJustificationType(juce::Justification::centredLeft);
    outputNotice.setFont(Shared::uiFont(13.0f, juce::Font::bold));
    outputNotice.setColour(juce::Label::textColourId, Shared::accentColour());
    outputNotice.setMinimumHorizontalScale(0.9f);
    outputNotice.setInterceptsMouseClicks(false, false);
    // Hidden until refreshOutputNotice finds the output closed; the settings button is added the
    // same way.
    addChildComponent(outputNotice);

    audioSettingsButton.setButtonText("Audio Settings...");
    audioSettingsButton.getProperties().set("style", "primary");
    audioSettingsButton.setTooltip("Choose the audio device and output (JACK or ALSA)");
    audioSettingsButton.onClick = [this]
    {
        if (openAudioSettings)
            openAudioSettings();
    };
    addChildComponent(audioSettingsButton);
    // Runs once for the starting octave so the label, the button states and the scroll position
    // agree with it.
    setKeyOctave(keyOctave);
    startTimerHz(30);
}

KeyboardStrip::~KeyboardStrip()
{
    stopTimer();
}

void KeyboardStrip::timerCallback()
{
    if (showHostNotes)
        showHostNotes();
    // At 30 Hz this checks the output on the first tick and then about once a second.
    if (ticks++ % 30 == 0)
        refreshOutputNotice();
    // A key let go while another component had the keys still ends its note.
    if (!heldKeys.empty())
        releaseKeysUp();
    // Called every tick because focus entering or leaving a text editor sends nothing here.
    refreshHint();
}

void KeyboardStrip::refreshOutputNotice()
{
    // Without an isOutputOpen callback, show stays false; returning early when nothing changes
    // avoids a relayout every second.
    const bool show = isOutputOpen && !isOutputOpen();
    if (show == outputNotice.isVisible())
        return;
    outputNotice.setVisible(show);
    audioSettingsButton.setVisible(show);
    resized();
    repaint();
}

//==============================================================================
bool KeyboardStrip::playKey(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Shortcuts with Ctrl, Cmd or Alt return false so other handlers get them; Shift is allowed
    // since the character is lowercased.
    if (mods.isCtrlDown() || mods.isCommandDown() || mods.isAltDown())
        return false;
    const auto code = key.getKeyCode();
    const auto character = juce::CharacterFunctions::toLowerCase((juce::juce_wchar)code);
    if (character == 'z' || character == 'x')
    {
        setKeyOctave(keyOctave + (character == 'z' ? -1 : 1));
        return true;
    }
    // Only codes below 256 are looked up as characters; any other code, or a character not in
    // noteKeys, returns false.
    const int index = code < 256 ? noteKeys.indexOfChar(character) : -1;
    if (index < 0)
        return false;
    for (const auto& held : heldKeys)
        if (held.first == code)
            return true; // the key repeats while held: its note already sounds
    const int note = (keyOctave + 1) * 12 + index;
    // Returning true swallows the key even though no note is in range, so it plays nothing and
    // does not go elsewhere.
    if (note > 127)
        return true;
    heldKeys.emplace_back(code, note);
    keyboardState.noteOn(1, note, (float)getVelocity() / 127.0f);
    return true;
}

void KeyboardStrip::releaseKeysUp()
{
    for (auto held = heldKeys.begin(); held != heldKeys.end();)
    {
        // The key's state is polled rather than taken from events, so a release that happened
        // while another component had focus still ends its note on the next tick.
        if (juce::KeyPress::isKeyCurrentlyDown(held->first))
        {
            ++held;
            continue;
        }
        keyboardState.noteOff(1, held->second, 0.0f);
        held = heldKeys.erase(held);
    }
}

// Reports the key event as used only when it ended at least one note.
bool KeyboardStrip::keyStateChanged(bool)
{
    const auto before = heldKeys.size();
    releaseKeysUp();
    return heldKeys.size() != before;
}

void KeyboardStrip::setKeyOctave(int octave)
{
    keyOctave = juce::jlimit(lowestOctave, highestOctave, octave);
    // Example: octave 4 gives base note 60, so the label reads "A = C4".
    octaveLabel.setText("A = " + noteName((keyOctave + 1) * 12), juce::dontSendNotification);
    octaveDownButton.setEnabled(keyOctave > lowestOctave);
    octaveUpButton.setEnabled(keyOctave < highestOctave);
    // The keys the computer keys play come into view.
    const int a = (keyOctave + 1) * 12;
    const int lowest = keyboard.getLowestVisibleKey();
    const int visibleWhiteKeys = 36;
    // 36 white keys span 36 × 12 / 7 = 61 semitones in integer maths. Example: lowest visible 36
    // and octave 6 give a = 84, and 84 + 16 = 100 is past 97, so the view starts at 72, an octave
    // below the A key.
    if (a < lowest || a + 16 > lowest + visibleWhiteKeys * 12 / 7)
        keyboard.setLowestVisibleKey(juce::jlimit(0, 127, a - 12));
    refreshHint();
}

void KeyboardStrip::setKeyMarks(std::vector<KeyMark> marks)
{
    keyMarks = std::move(marks);
    refreshHint();
    // The keyboard reads marks only while painting, so it must be repainted to show the new ones.
    keyboard.repaint();
}

void KeyboardStrip::refreshHint()
{
    juce::String text;
    // Either a showing text editor holds the focus or the window reports a text field taking the
    // keys; in both cases the hint says the keys are elsewhere.
    auto* focused = dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
    if ((focused != nullptr && focused->isShowing()) || (isTextFieldTakingKeys && isTextFieldTakingKeys()))
        text = "Typing in a text field: Esc or a click elsewhere gives the keys back to the keyboard";
    else
    {
        const int a = (keyOctave + 1) * 12;
        // jmin keeps the top note a real MIDI note: at octave 9, a + 12 = 132 is shown as 127.
        text = "A to K play " + noteName(a) + " to " + noteName(juce::jmin(127, a + 12)) + ", Z and X shift the octave";
        juce::StringArray switches;
        for (const auto& mark : keyMarks)
            if (mark.isKeyswitch)
                switches.add(noteName(mark.lowKey) + " " + mark.name);
        if (!switches.isEmpty())
            text << "   Keyswitches: " << switches.joinIntoString(", ");
    }
    // Repaints only on a change, since this runs 30 times a second.
    if (text == hintText)
        return;
    hintText = text;
    repaint();
}

//==============================================================================
void KeyboardStrip::paint(juce::Graphics& g)
{
    Shared::drawPanel(g, getLocalBounds().toFloat(), 12.0f, Shared::insetFillColour(), Shared::outlineColour(),
                      false);
    g.setColour(Shared::mutedTextColour());
    g.setFont(Shared::uiFont(12.5f));
    const auto keys = keyboard.getBounds();
    // The hint is aligned with the keyboard's left edge and fills the 12 px strip that resized
    // leaves above the keys, on one line shrunk to no less than 0.8 of its width.
    g.drawFittedText(hintText, keys.getX(), 4, keys.getWidth(), 14, juce::Justification::centredLeft, 1, 0.8f);
}

void KeyboardStrip::resized()
{
    // A 124 px column on the left holds the octave row and velocity bar; a 236 px column on the
    // right appears only while the notice is visible.
    auto area = getLocalBounds().reduced(12, 8);
    auto controls = area.removeFromLeft(124);
    area.removeFromLeft(10);
    auto octaveRow = controls.removeFromTop(26);
    octaveDownButton.setBounds(octaveRow.removeFromLeft(32));
    octaveUpButton.setBounds(octaveRow.removeFromRight(32));
    octaveLabel.setBounds(octaveRow);
    controls.removeFromTop(8);
    velocitySlider.setBounds(controls.removeFromTop(26));
    if (outputNotice.isVisible())
    {
        auto side = area.removeFromRight(236);
        area.removeFromRight(12);
        outputNotice.setBounds(side.removeFromTop(side.getHeight() / 2));
        audioSettingsButton.setBounds(side.withSizeKeepingCentre(side.getWidth(), 28).withX(side.getX()));
    }
    area.removeFromTop(12); // the hint line
    keyboard.setBounds(area);
    // Five octaves of white keys fill the width between the scroll arrows.
    const int whiteKeys = 36;
    // Example: an area 600 wide gives keys (600 − 30) / 36.5, about 15.6 px wide.
    keyboard.setKeyWidth((float)(area.getWidth() - 30) / ((float)whiteKeys + 0.5f));
}
