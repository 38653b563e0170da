/*
 * Supplies the look shared by the editor's pages: themed colour and font getters, panel painting,
 * and helpers that put those colours and fonts onto labels, buttons, lists, combo boxes, text
 * fields and sliders. Each getter goes through isModern(), which reads currentTheme at the moment
 * of the call. Code that paints by calling the getters follows a theme change on its next repaint.
 * The setup helpers copy the values into the widget, so those widgets keep their old colours until
 * the helper is run again. askToConfirm sends a yes/no question either to a hook the caller
 * supplies or to an asynchronous alert window.
 */
#include "editor/PluginEditorShared.h"

#if SONDREL_HAS_WORDMARK_FONT
#include "FontBinaryData.h"
#endif

namespace PluginEditorShared
{

// Only the stored value 1 selects Modern, so 0 and every other value, including ones out of range,
// give the Classic branch of every getter below.
bool isModern()
{
    return currentTheme == 1;
}

namespace
{
// Both arguments are packed ARGB values. Each colour getter below is one call to this with its
// Classic and Modern constants, so a new themed colour needs only one more pair.
juce::Colour byTheme(juce::uint32 classic, juce::uint32 modern)
{
    return juce::Colour(isModern() ? modern : classic);
}

// A family that is not installed becomes the default sans-serif, keeping the asked-for style (a missing
// family left to the framework would lose the bold weight).
juce::String installedOrDefault(const juce::String& family)
{
    // Built once, on the first call, from the system's typeface list, so a family installed while
    // the process runs is not seen. The true argument makes the lookup ignore case.
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    return installed.contains(family, true) ? family : juce::Font::getDefaultSansSerifFontName();
}

// The style is passed by name ("Bold" or "Regular") rather than by flags. The extra kerning factor
// scales the spacing between letters with the font height.
juce::Font makeFont(const juce::String& family, const juce::String& style, float size, float kerning)
{
    juce::Font font(installedOrDefault(family), style, size);
    font.setExtraKerningFactor(kerning);
    return font;
}
} // namespace

juce::Colour cardColour()
{
    return byTheme(0xff3a4352, 0xff1e1e23);
}
juce::Colour cardAccentColour()
{
    return byTheme(0xff2a313d, 0xff26262c);
}
juce::Colour accentColour()
{
    return byTheme(0xffe5c27d, 0xffc9a04e);
}
juce::Colour accentDarkColour()
{
    return byTheme(0xff9f7736, 0xff8c6c30);
}
juce::Colour outlineColour()
{
    return byTheme(0xff697486, 0x12ffffff);
}
juce::Colour accentBorderColour()
{
    return byTheme(0x66e5c27d, 0x38c8a550);
}
juce::Colour textColour()
{
    return byTheme(0xffe3e2e4, 0xffe4e0d9);
}
juce::Colour mutedTextColour()
{
    return byTheme(0xffaeafb6, 0xffb0aa9f);
}
juce::Colour inputBackgroundColour()
{
    return byTheme(0xff11151d, 0xff0e0e11);
}

juce::Colour insetFillColour()
{
    return byTheme(0xff1b2029, 0xff16161a);
}
juce::Colour shadowBaseColour()
{
    return byTheme(0xff07090d, 0xff060608);
}
juce::Colour removeButtonColour()
{
    return byTheme(0xff763f38, 0xffc87a6e);
}

// Only the bold bit of styleFlags is read, so italic or underline flags are dropped. Modern uses
// the system sans-serif with less extra spacing (0.008) than Classic's named family (0.015), which
// falls back to the same sans-serif when it is not installed.
juce::Font uiFont(float size, int styleFlags)
{
    const bool bold = (styleFlags & juce::Font::bold) != 0;
    const juce::String style = bold ? "Bold" : "Regular";
    if (isModern())
        return makeFont(juce::Font::getDefaultSansSerifFontName(), style, size, 0.008f);
    return makeFont("Avenir Next", style, size, 0.015f);
}

// Always bold. Modern narrows the system sans-serif to 97% of its width in place of a condensed
// family. Classic asks for a condensed family, which becomes the default sans-serif if it is
// missing.
juce::Font panelLabelFont(float size)
{
    if (isModern())
    {
        auto font = makeFont(juce::Font::getDefaultSansSerifFontName(), "Bold", size, 0.03f);
        font.setHorizontalScale(0.97f);
        return font;
    }
    return makeFont("Avenir Next Condensed", "Bold", size, 0.04f);
}

// Pressed wins over hover: a button that is both down and highlighted gets only the stronger
// brightening (0.1 in Modern, 0.08 in Classic), and hover alone adds 0.05 in either theme.
juce::Colour withInteractionState(juce::Colour colour, bool highlighted, bool down)
{
    if (down)
        return colour.brighter(isModern() ? 0.1f : 0.08f);
    if (highlighted)
        return colour.brighter(0.05f);
    return colour;
}

namespace
{
// A glow bar along the bottom of a highlighted panel; near the top when the panel is too low for it.
void drawGlowBar(juce::Graphics& g, juce::Rectangle<float> r, float widthFraction, float barHeight,
                 float lowLimit, float inset, float alpha)
{
    // The bar is centred across the panel. For example, r is 100 wide at x 0 and widthFraction is
    // 0.64: the bar is 64 wide and starts at x 18, because 100 × 0.36 × 0.5 = 18.
    const float barWidth = r.getWidth() * widthFraction;
    const float barX = r.getX() + r.getWidth() * (1.0f - widthFraction) * 0.5f;
    float barY, height, corner;
    // In a panel at least lowLimit high, the bar has a fixed height and sits inset above the
    // bottom edge. Otherwise it fills the height minus the inset on each side, clamped at zero, so
    // a panel lower than twice the inset gives an empty bar and nothing is drawn.
    if (r.getHeight() >= lowLimit)
    {
        height = barHeight;
        barY = r.getBottom() - barHeight - inset;
        corner = barHeight * 0.5f;
    }
    else
    {
        height = juce::jmax(0.0f, r.getHeight() - inset * 2.0f);
        barY = r.getY() + inset;
        corner = height * 0.5f;
    }
    const juce::Rectangle<float> bar(barX, barY, barWidth, height);
    if (bar.isEmpty())
        return;
    // The gradient runs from the bar's vertical centre to its bottom edge. The upper half
    // therefore keeps the full chosen alpha and only the lower half fades out.
    juce::ColourGradient gradient(accentColour().withAlpha(alpha), bar.getCentreX(), bar.getCentreY(),
                                  juce::Colours::transparentBlack, bar.getCentreX(), bar.getBottom(), false);
    g.setGradientFill(gradient);
    g.fillRoundedRectangle(bar, corner);
}
} // namespace

// The two themes take separate paint paths. Classic draws an offset dark shadow, a vertical
// gradient, an inner white bevel and a near-black border; the outline argument is not used there.
// Modern draws a softer shadow, a gentler gradient, a top sheen and the given outline, which
// becomes the accent border when highlighted.
void drawPanel(juce::Graphics& g, juce::Rectangle<float> r, float radius, juce::Colour fill,
               juce::Colour outline, bool highlighted)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    if (!isModern())
    {
        g.setColour(juce::Colour(0xff07090d).withAlpha(0.45f));
        // The shadow is moved 2 down and its radius grown by 0.5, so it shows under the panel's
        // rounded bottom corners.
        g.fillRoundedRectangle({x, y + 2.0f, w, h}, radius + 0.5f);

        g.setGradientFill(
            juce::ColourGradient(fill, x + w / 2.0f, y, fill.darker(0.2f), x + w / 2.0f, y + h, false));
        g.fillRoundedRectangle(r, radius);

        // The bevel is inset 1.4 on every side. Its width and height clamp at zero for tiny
        // panels, and its corner radius never drops below 1.
        const juce::Rectangle<float> bevel(x + 1.4f, y + 1.4f, juce::jmax(0.0f, w - 2.8f),
                                           juce::jmax(0.0f, h - 2.8f));
        g.setColour(juce::Colours::white.withAlpha(0.08f));
        g.drawRoundedRectangle(bevel, juce::jmax(1.0f, radius - 1.5f), 1.0f);

        g.setColour(juce::Colour(0xff07090d).withAlpha(0.9f));
        g.drawRoundedRectangle(r, radius, 1.3f);

        // 6 high at h - 9 (bottom edge 3 above the panel's), or inset by 3 in a low panel.
        if (highlighted)
            drawGlowBar(g, r, 0.64f, 6.0f, 12.0f, 3.0f, 0.23f);
        return;
    }

    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.fillRoundedRectangle({x, y + 1.0f, w, h}, radius);

    g.setGradientFill(juce::ColourGradient(fill.brighter(0.04f), x, y, fill.darker(0.06f), x, y + h, false));
    g.fillRoundedRectangle(r, radius);

    // The sheen covers a top band: the inner height, capped at 35% of the panel height. For
    // example, h 100 gives min(97, 35) = 35. A panel narrower or lower than 3 gives an empty
    // sheen, which is skipped.
    const juce::Rectangle<float> sheen(x + 1.5f, y + 1.5f, juce::jmax(0.0f, w - 3.0f),
                                       juce::jmin(juce::jmax(0.0f, h - 3.0f), 0.35f * h));
    if (!sheen.isEmpty())
    {
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.025f), x, sheen.getY(),
                                               juce::Colours::transparentBlack, x, sheen.getBottom(), false));
        g.fillRoundedRectangle(sheen, juce::jmax(2.0f, radius - 2.0f));
    }

    g.setColour(highlighted ? accentBorderColour() : outline);
    g.drawRoundedRectangle(r, radius, 1.0f);

    // 4 high at h - 6, or inset by 2 in a low panel.
    if (highlighted)
        drawGlowBar(g, r, 0.5f, 4.0f, 8.0f, 2.0f, 0.08f);
}

// The static Ptr loads the embedded font data once and keeps the typeface alive for the whole
// process. When the build flag is off, no font data is compiled in and every caller gets null.
juce::Typeface::Ptr logoTypeface()
{
#if SONDREL_HAS_WORDMARK_FONT
    static juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(
        FontBinaryData::InterExtraBold_otf, static_cast<size_t>(FontBinaryData::InterExtraBold_otfSize));
    return typeface;
#else
    return nullptr;
#endif
}

// The text is white in both themes. The label may squeeze its text to 92% of its width before it
// truncates. The wordmark is found by its component ID string.
void setUpWordmarkLabel(juce::Label& label, const juce::String& productName)
{
    label.setComponentID("product-wordmark");
    label.setText(productName, juce::dontSendNotification);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setMinimumHorizontalScale(0.92f);
    if (auto typeface = logoTypeface())
    {
        juce::Font font(typeface);
        font.setHeight(35.0f);
        font.setExtraKerningFactor(-0.045f);
        label.setFont(font);
    }
}
//==============================================================================
const juce::Colour statusGrey(0xff7d786f);

// The accent colour and font are copied into the label now, so after a theme change the label
// keeps its old look until this is called again.
void setUpAccentCaption(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::Label::textColourId, accentColour());
    label.setFont(uiFont(13.0f, juce::Font::bold));
}

// Same as the accent caption, but with the theme's text colour and the bold panel font at 19.
void setUpPanelCaption(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::Label::textColourId, textColour());
    label.setFont(panelLabelFont(19.0f));
}

// Stores the style name and font size as named properties on the button. A null style or a
// non-positive size leaves any earlier property in place rather than clearing it.
void styleButton(juce::TextButton& button, const juce::String& text, const char* style, double fontSize)
{
    button.setButtonText(text);
    if (style != nullptr)
        button.getProperties().set("style", style);
    if (fontSize > 0.0)
        button.getProperties().set("fontSize", fontSize);
}

// Two joined buttons that choose between two views of a list; `choose` gets 0 (left) or 1 (right).
void setUpSegmentPair(juce::TextButton& left, juce::TextButton& right, const juce::String& leftText,
                      const juce::String& rightText, std::function<void(int)> choose)
{
    styleButton(left, leftText, "segment-left");
    styleButton(right, rightText, "segment-right");
    // Only the text colour for the off state is set here; colourSegment supplies the fill.
    for (auto* b : {&left, &right})
        b->setColour(juce::TextButton::textColourOffId, textColour());
    // Each handler captures its own copy of choose, so the callback outlives the argument passed
    // in.
    left.onClick = [choose] { choose(0); };
    right.onClick = [choose] { choose(1); };
}

void colourSecondary(juce::TextButton& button)
{
    button.setColour(juce::TextButton::buttonColourId, cardAccentColour());
    button.setColour(juce::TextButton::textColourOffId, textColour());
    button.setColour(juce::TextButton::textColourOnId, textColour());
}

void colourSegment(juce::TextButton& button, bool chosen)
{
    // The chosen segment takes the dark accent and the others take the card accent. The caller
    // must call this again on every choice, because nothing here tracks which one is chosen.
    button.setColour(juce::TextButton::buttonColourId, chosen ? accentDarkColour() : cardAccentColour());
}

void styleList(juce::ListBox& list)
{
    list.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    // The list has no fill, so the card painted behind it shows through. The thumb is the accent
    // colour at 45% alpha.
    list.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, accentColour().withAlpha(0.45f));
}

void styleComboBox(juce::ComboBox& box)
{
    box.setColour(juce::ComboBox::backgroundColourId, inputBackgroundColour());
    box.setColour(juce::ComboBox::outlineColourId, outlineColour());
    box.setColour(juce::ComboBox::textColourId, textColour());
    box.setColour(juce::ComboBox::arrowColourId, accentColour());
}

void styleTextField(juce::TextEditor& field, float fontSize, const juce::String& placeholder)
{
    field.setMultiLine(false);
    // Uses plain uiFont at the given size. The placeholder is grey in both themes, while every
    // other colour follows the theme.
    field.setFont(uiFont(fontSize));
    field.setColour(juce::TextEditor::backgroundColourId, inputBackgroundColour());
    field.setColour(juce::TextEditor::outlineColourId, outlineColour());
    field.setColour(juce::TextEditor::focusedOutlineColourId, accentColour());
    field.setColour(juce::TextEditor::textColourId, textColour());
    field.setColour(juce::CaretComponent::caretColourId, textColour());
    field.setColour(juce::TextEditor::highlightColourId, accentColour().withAlpha(0.32f));
    field.setTextToShowWhenEmpty(placeholder, juce::Colours::grey);
}

void styleSlider(juce::Slider& slider, bool soundControl)
{
    slider.setColour(juce::Slider::trackColourId, accentColour().withAlpha(0.45f));
    slider.setColour(juce::Slider::thumbColourId, accentColour());
    slider.setColour(juce::Slider::rotarySliderFillColourId, accentColour());
    slider.setColour(juce::Slider::textBoxOutlineColourId, accentDarkColour());
    slider.setColour(juce::Slider::textBoxBackgroundColourId, inputBackgroundColour());
    // With soundControl set, the value box text is the plain accent colour; otherwise it is
    // brightened by 0.08.
    slider.setColour(juce::Slider::textBoxTextColourId,
                     soundControl ? accentColour() : accentColour().brighter(0.08f));
}

void askToConfirm(juce::Component& owner, const ConfirmHook& hook, const juce::String& title,
                  const juce::String& message, const juce::String& confirmText, std::function<void(bool)> answer)
{
    // When a hook is set, no alert is shown, and the hook becomes responsible for calling answer.
    if (hook)
    {
        hook(title, message, std::move(answer));
        return;
    }
    // The alert is asynchronous, so answer runs later. Result 1 is the first button (confirmText);
    // Cancel or any other result gives false.
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::QuestionIcon)
                                     .withTitle(title)
                                     .withMessage(message)
                                     .withButton(confirmText)
                                     .withButton("Cancel")
                                     .withAssociatedComponent(&owner),
                                 [answer](int result) { answer(result == 1); });
}

} // namespace PluginEditorShared
