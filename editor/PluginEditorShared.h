#pragma once

#include "library/LibraryCatalogue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Everything the window draws that depends on the theme. Every function reads currentTheme when called, so a
// theme change needs only a repaint.
namespace PluginEditorShared
{
// 0 = "Classic (Metallic)", 1 = "Modern (Flat)"; any other value counts as Classic. The same process-wide
// value the library state saves.
inline std::atomic<int>& currentTheme = sharedEditorTheme;

bool isModern();

juce::Colour cardColour();
juce::Colour cardAccentColour();
juce::Colour accentColour();
juce::Colour accentDarkColour();
juce::Colour outlineColour();
juce::Colour accentBorderColour();
juce::Colour textColour();
juce::Colour mutedTextColour();
juce::Colour inputBackgroundColour();

// Fixed colours of the painting code, by theme.
juce::Colour insetFillColour();
juce::Colour shadowBaseColour();
juce::Colour removeButtonColour();

// styleFlags: juce::Font::plain or juce::Font::bold.
juce::Font uiFont(float size, int styleFlags = juce::Font::plain);
juce::Font panelLabelFont(float size);

void drawPanel(juce::Graphics& g, juce::Rectangle<float> r, float radius, juce::Colour fill,
               juce::Colour outline, bool highlighted);

juce::Colour withInteractionState(juce::Colour colour, bool highlighted, bool down);

// The wordmark's typeface, made once per process from the embedded font; null when it is not available.
juce::Typeface::Ptr logoTypeface();
// Gives a label the wordmark's component ID, text and font (the default font when the typeface is missing).
void setUpWordmarkLabel(juce::Label& label, const juce::String& productName);

// How the pages style their widgets, so that every page looks alike.
extern const juce::Colour statusGrey;
void setUpAccentCaption(juce::Label& label, const juce::String& text);
void setUpPanelCaption(juce::Label& label, const juce::String& text);
void styleButton(juce::TextButton& button, const juce::String& text, const char* style, double fontSize = 0.0);
// Two joined buttons that choose between two views of a list; `choose` gets 0 (left) or 1 (right).
void setUpSegmentPair(juce::TextButton& left, juce::TextButton& right, const juce::String& leftText,
                      const juce::String& rightText, std::function<void(int)> choose);
void colourSecondary(juce::TextButton& button);
// A segment of a pair or row of view buttons: the chosen one in the dark accent, the others as cards.
void colourSegment(juce::TextButton& button, bool chosen);
void styleComboBox(juce::ComboBox& box);
// A list over its card: no fill of its own, an accent scroll bar.
void styleList(juce::ListBox& list);
void styleTextField(juce::TextEditor& field, float fontSize, const juce::String& placeholder);
void styleSlider(juce::Slider& slider, bool soundControl);

// A question before something that cannot simply be taken back (a removal, a reset): the answer (true: go
// ahead) goes to the completion. Tests set a part's hook, which then receives the question instead.
using ConfirmHook =
    std::function<void(const juce::String& title, const juce::String& message, std::function<void(bool)>)>;
void askToConfirm(juce::Component& owner, const ConfirmHook& hook, const juce::String& title,
                  const juce::String& message, const juce::String& confirmText, std::function<void(bool)> answer);
} // namespace PluginEditorShared
