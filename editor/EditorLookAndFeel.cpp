/*
 * Custom drawing for the editor's buttons, combo boxes, wordmark label, sliders and alert dialogs,
 * with colours and fonts taken from the PluginEditorShared helpers. Each button's look comes from
 * a "style" string in its component properties, read by buttonStyle and used by both
 * drawButtonBackground and drawButtonText. Selection is not a separate flag: a tab or segment
 * counts as selected when its button colour equals a particular accent colour, so the code that
 * sets those colours decides the look. Alert windows are built by the base class and then
 * restyled: colours first, then this look-and-feel, then button styles.
 */
#include "editor/EditorLookAndFeel.h"

#include "editor/PluginEditorShared.h"

#include <cmath>

namespace Shared = PluginEditorShared;

namespace
{
// Both gradient points share one x, so the colour changes only with y; passing false makes the
// gradient linear rather than radial.
juce::ColourGradient vertical(juce::Colour top, float topY, juce::Colour bottom, float bottomY, float x)
{
    return juce::ColourGradient(top, x, topY, bottom, x, bottomY, false);
}
} // namespace

juce::String EditorLookAndFeel::buttonStyle(const juce::Component& button)
{
    // A missing or empty "style" property falls back to "secondary", which takes the final else
    // branch of drawButtonBackground, using plain card colours.
    const auto& style = button.getProperties()["style"];
    return style.isVoid() || style.toString().isEmpty() ? juce::String("secondary") : style.toString();
}

void EditorLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                             const juce::Colour& backgroundColour, bool highlighted,
                                             bool down)
{
    const float W = static_cast<float>(button.getWidth());
    const float H = static_cast<float>(button.getHeight());
    // The body is inset by half a pixel so the 1 px outline falls on pixel centres; jmax keeps the
    // size at zero when the button is narrower than one pixel.
    const juce::Rectangle<float> body(0.5f, 0.5f, juce::jmax(0.0f, W - 1.0f), juce::jmax(0.0f, H - 1.0f));
    const bool enabled = button.isEnabled();
    const auto style = buttonStyle(button);
    // This works out to W / 2; the x only places the gradient line, which is vertical anyway.
    const float centreX = (W - 1.0f) / 2.0f + 0.5f;

    if (style == "tab")
    {
        // A tab counts as selected only when its background colour is exactly the shared accent
        // colour.
        const bool selected = backgroundColour == Shared::accentColour();
        auto top = selected ? Shared::accentDarkColour().brighter(0.06f)
                            : Shared::cardAccentColour().brighter(0.03f);
        auto bottom =
            selected ? Shared::accentDarkColour().darker(0.1f) : Shared::cardAccentColour().darker(0.1f);
        const auto edge = selected ? Shared::accentBorderColour() : Shared::outlineColour();
        // Enabled tabs get the shared hover and press adjustment; disabled tabs are faded to 40%
        // alpha instead.
        if (enabled)
        {
            top = Shared::withInteractionState(top, highlighted, down);
            bottom = Shared::withInteractionState(bottom, highlighted, down);
        }
        else
        {
            top = top.withAlpha(0.4f);
            bottom = bottom.withAlpha(0.4f);
        }
        g.setGradientFill(vertical(top, 0.5f, bottom, H - 0.5f, centreX));
        g.fillRoundedRectangle(body, 8.0f);

        // The gloss is a highlight band across the top, inset 1.7 px and at most 35% of the body
        // height: for H = 30 the height is min(26.6, 10.15) = 10.15.
        const juce::Rectangle<float> gloss(1.7f, 1.7f, juce::jmax(0.0f, W - 1.0f - 2.4f),
                                           juce::jmin(juce::jmax(0.0f, H - 1.0f - 2.4f), 0.35f * (H - 1.0f)));
        if (!gloss.isEmpty())
        {
            g.setGradientFill(vertical(juce::Colours::white.withAlpha(0.035f), gloss.getY(),
                                       juce::Colours::transparentBlack, gloss.getBottom(), centreX));
            g.fillRoundedRectangle(gloss, 6.0f);
        }
        g.setColour(edge);
        g.drawRoundedRectangle(body, 8.0f, 1.0f);
        return;
    }

    // Primary buttons get slightly rounder corners than every other style.
    const float radius = style == "primary" ? 8.0f : 7.0f;
    juce::Colour top, bottom, edge;
    if (style == "primary")
    {
        top = juce::Colour(0xff3a301e);
        bottom = juce::Colour(0xff241e14);
        edge = Shared::accentBorderColour();
    }
    else if (style == "danger")
    {
        top = juce::Colour(0xff36201e);
        bottom = juce::Colour(0xff221614);
        edge = Shared::removeButtonColour().withAlpha(0.3f);
    }
    else if (style == "segment-left" || style == "segment-right" || style == "segment-middle")
    {
        // Segments compare against accentDarkColour, not the accentColour that tabs use, to decide
        // whether they are selected.
        if (backgroundColour == Shared::accentDarkColour())
        {
            top = Shared::accentDarkColour().brighter(0.04f);
            bottom = juce::Colour(0xff302414);
            edge = Shared::accentBorderColour();
        }
        else
        {
            top = Shared::cardAccentColour();
            bottom = Shared::cardAccentColour().darker(0.1f);
            edge = Shared::outlineColour();
        }
    }
    else
    {
        top = Shared::cardColour().brighter(0.03f);
        bottom = Shared::cardColour().darker(0.06f);
        edge = Shared::outlineColour();
    }

    if (enabled)
    {
        // Pressing brightens more than hovering: 0.1 in the modern theme or 0.08 otherwise,
        // against 0.05 for hover.
        const float amount = down ? (Shared::isModern() ? 0.1f : 0.08f) : (highlighted ? 0.05f : 0.0f);
        if (amount > 0.0f)
        {
            top = top.brighter(amount);
            bottom = bottom.brighter(amount);
        }
    }
    else
    {
        // Disabled buttons fade the fill to 35% and the edge to 15%, so the outline fades out
        // faster than the body.
        top = top.withAlpha(0.35f);
        bottom = bottom.withAlpha(0.35f);
        edge = edge.withAlpha(0.15f);
    }

    juce::Path path;
    const bool left = style == "segment-left", right = style == "segment-right";
    // The four flags are top-left, top-right, bottom-left, bottom-right. A left segment rounds
    // only its left corners and a right segment only its right corners. A middle segment keeps all
    // four corners square, so neighbouring segments meet flush.
    const bool rounded = !left && !right && style != "segment-middle";
    path.addRoundedRectangle(body.getX(), body.getY(), body.getWidth(), body.getHeight(), radius, radius,
                             rounded || left, rounded || right, rounded || left, rounded || right);

    g.setGradientFill(vertical(top, 0.5f, bottom, H - 0.5f, centreX));
    g.fillPath(path);

    const juce::Rectangle<float> gloss(1.7f, 1.7f, juce::jmax(0.0f, W - 1.0f - 2.4f),
                                       juce::jmin(juce::jmax(0.0f, H - 1.0f - 2.4f), 0.32f * (H - 1.0f)));
    if (!gloss.isEmpty())
    {
        g.setGradientFill(vertical(juce::Colours::white.withAlpha(0.03f), gloss.getY(),
                                   juce::Colours::transparentBlack, gloss.getBottom(), centreX));
        // The gloss corner radius is two less than the body radius, with a floor of 2: 6 for
        // primary buttons and 5 for the rest.
        g.fillRoundedRectangle(gloss, juce::jmax(2.0f, radius - 2.0f));
    }

    g.setColour(edge);
    // Mitered joins with butt caps keep the square corners of segments sharp.
    g.strokePath(path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font EditorLookAndFeel::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    // A missing "fontSize" property converts to 0, so the size then follows the height. For
    // example, a 30 px button gives 12.6, clamped to 13, and a 36 px button gives 15.12.
    const double fixed = button.getProperties()["fontSize"];
    const float size = fixed > 0.0 ? static_cast<float>(fixed)
                                   : juce::jlimit(13.0f, 17.0f, static_cast<float>(buttonHeight) * 0.42f);
    return Shared::uiFont(size, juce::Font::bold);
}

void EditorLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto style = buttonStyle(button);
    auto colour = button.findColour(juce::TextButton::textColourOffId);
    const auto buttonColour = button.findColour(juce::TextButton::buttonColourId);
    // Text colour follows the background rules: an unselected tab is muted, primary text is a
    // brightened accent, and a selected segment is white. Disabling then fades whichever colour
    // was chosen.
    if (style == "tab" && buttonColour != Shared::accentColour())
        colour = Shared::mutedTextColour();
    else if (style == "primary")
        colour = Shared::accentColour().brighter(0.08f);
    else if ((style == "segment-left" || style == "segment-right" || style == "segment-middle") &&
             buttonColour == Shared::accentDarkColour())
        colour = juce::Colours::white;
    if (!button.isEnabled())
        colour = colour.withAlpha(0.45f);

    const int W = button.getWidth(), H = button.getHeight();
    g.setColour(colour);
    g.setFont(getTextButtonFont(button, H));
    // Tabs lose one pixel of text height, which moves the centred text up by half a pixel.
    const int textHeight = style == "tab" && H > 0 ? H - 1 : H;
    // The text is kept 12 px from each side and fitted to a single line.
    g.drawFittedText(button.getButtonText(), 12, 0, juce::jmax(0, W - 24), textHeight,
                     juce::Justification::centred, 1);
}

void EditorLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool down, int buttonX, int,
                                     int buttonW, int, juce::ComboBox&)
{
    const juce::Rectangle<float> r(0.5f, 0.5f, static_cast<float>(width) - 1.0f,
                                   static_cast<float>(height) - 1.0f);
    const auto top = Shared::inputBackgroundColour().brighter(down ? 0.06f : 0.02f);
    const auto bottom = juce::Colour(Shared::isModern() ? 0xff0d0d10 : 0xff10141b);
    g.setGradientFill(vertical(top, 0.5f, bottom, static_cast<float>(height) - 0.5f, 0.0f));
    g.fillRoundedRectangle(r, 7.0f);
    g.setColour(Shared::isModern() ? juce::Colours::white.withAlpha(0.07f) : juce::Colour(0xff697486));
    g.drawRoundedRectangle(r, 7.0f, 1.0f);

    // A chevron pointing down (the menu opens below), centred on the arrow button in any box height.
    const float halfWidth = juce::jlimit(2.0f, 5.0f, static_cast<float>(buttonW) / 4.0f);
    // The chevron is 2 × halfWidth wide and halfWidth tall. A 20 px arrow button gives halfWidth
    // 5: a V 10 px wide and 5 px tall, centred at cy.
    const float cx = static_cast<float>(buttonX) + static_cast<float>(buttonW) / 2.0f;
    const float cy = static_cast<float>(height) / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath(cx - halfWidth, cy - halfWidth * 0.5f);
    arrow.lineTo(cx, cy + halfWidth * 0.5f);
    arrow.lineTo(cx + halfWidth, cy - halfWidth * 0.5f);
    g.setColour(Shared::accentColour());
    g.strokePath(arrow,
                 juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font EditorLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return Shared::uiFont(16.0f, juce::Font::bold);
}

juce::Font EditorLookAndFeel::getPopupMenuFont()
{
    return Shared::uiFont(14.0f);
}

juce::Font EditorLookAndFeel::getLabelFont(juce::Label& label)
{
    // A label whose own font has a positive height keeps it; otherwise it gets 15.5.
    if (label.getFont().getHeight() > 0.0f)
        return label.getFont();
    return Shared::uiFont(15.5f);
}

void EditorLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // Only the label with component ID "product-wordmark" gets two-colour text; every other label
    // is drawn by the base class.
    if (label.getComponentID() != "product-wordmark")
    {
        juce::LookAndFeel_V4::drawLabel(g, label);
        return;
    }

    const auto name = label.getText();
    // The last three characters take the second colour. A seven-letter name splits after four
    // letters; a name of three letters or fewer gets split 0 and is drawn entirely in the second
    // colour.
    const int split = juce::jmax(0, name.length() - 3);
    juce::AttributedString text;
    text.append(name.substring(0, split), label.getFont(), juce::Colour(0xffe4e0d9));
    text.append(name.substring(split), label.getFont(), juce::Colour(0xffc9a04e));

    const auto border = label.getBorderSize();
    const float width = static_cast<float>(juce::jmax(0, label.getWidth() - border.getLeftAndRight()));
    juce::TextLayout layout;
    layout.createLayout(text, width);
    const float space = static_cast<float>(label.getHeight() - border.getTopAndBottom());
    // Centres the laid-out text vertically inside the area left by the border.
    const float y = static_cast<float>(border.getTop()) + (space - layout.getHeight()) / 2.0f;
    layout.draw(g, {static_cast<float>(border.getLeft()), y, width, layout.getHeight()});
}

void EditorLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float minSliderPos, float maxSliderPos,
                                         juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only horizontal linear sliders are custom drawn; every other style goes to the base class.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                               style, slider);
        return;
    }

    // The thumb position is worked out again from the slider value, and the passed sliderPos is
    // ignored. There is an 18 px margin on each side: with width 236, L is 200, so a proportion of
    // 0.25 puts tx at x + 18 + 50.
    const float p = static_cast<float>(slider.valueToProportionOfLength(slider.getValue()));
    const float x0 = static_cast<float>(x) + 18.0f;
    const float L = static_cast<float>(width) - 36.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f + 1.0f;
    const float tx = x0 + p * L;
    const auto shadow = Shared::shadowBaseColour();

    // Draws 33 ticks, for j from 0 to 32. Every eighth one (0, 8, 16, 24, 32) is major, drawn 14
    // px tall and more opaque; the rest are 6 px.
    for (int j = 0; j <= 32; ++j)
    {
        const bool major = j % 8 == 0;
        g.setColour(Shared::textColour().withAlpha(static_cast<juce::uint8>(major ? 0x4c : 0x1a)));
        // Rounding each tick to a whole pixel keeps the 1 px ticks sharp.
        const float tickX = std::round(x0 + static_cast<float>(j) * L / 32.0f);
        g.fillRect(tickX, static_cast<float>(y) + 7.0f, 1.0f, major ? 14.0f : 6.0f);
    }

    // The shadow sits one pixel below the groove, which is drawn over it next.
    g.setColour(shadow.withAlpha(0.3f));
    g.fillRoundedRectangle({x0 - 1.0f, cy - 0.5f, L + 2.0f, 10.0f}, 4.5f);
    const juce::Rectangle<float> groove(x0 - 1.0f, cy - 1.5f, L + 2.0f, 10.0f);
    g.setGradientFill(
        vertical(juce::Colour(0xff0c0c10), groove.getY(), juce::Colour(0xff08080a), groove.getBottom(), x0));
    g.fillRoundedRectangle(groove, 4.0f);
    g.setColour(shadow.withAlpha(0.45f));
    g.drawRoundedRectangle(groove, 4.0f, 0.8f);

    g.setColour(Shared::accentColour().withAlpha(0.12f));
    // A faint accent line runs from the start to the thumb to mark the filled part.
    g.drawLine(x0, cy + 3.5f, tx, cy + 3.5f, 1.4f);

    // The cap is 28 px wide, centred on tx, and extends from 11 px above cy to 19 px below it.
    const juce::Rectangle<float> cap(tx - 14.0f, cy - 11.0f, 28.0f, 30.0f);
    g.setGradientFill(
        vertical(juce::Colour(0xff5f5f66), cap.getY(), juce::Colour(0xff34343a), cap.getBottom(), tx));
    g.fillRoundedRectangle(cap, 7.0f);
    const juce::Rectangle<float> gloss(tx - 12.8f, cy - 9.8f, 25.6f, 9.0f);
    g.setGradientFill(vertical(juce::Colours::white.withAlpha(0.06f), gloss.getY(),
                               juce::Colours::transparentBlack, gloss.getBottom(), tx));
    g.fillRoundedRectangle(gloss, 5.5f);
    g.setColour(juce::Colours::white.withAlpha(0.04f));
    g.drawRoundedRectangle({tx - 13.2f, cy - 10.2f, 26.4f, 28.4f}, 6.5f, 0.7f);
    g.setColour(shadow.withAlpha(0.5f));
    g.drawRoundedRectangle(cap, 7.0f, 0.8f);

    g.setColour(juce::Colours::black.withAlpha(0.18f));
    // The three grip lines start from tx rounded to a whole pixel so they stay sharp.
    const float gripX = std::round(tx);
    for (float offset : {-4.0f, 0.0f, 4.0f})
        g.fillRect(gripX + offset, cy - 4.0f, 1.0f, 16.0f);

    g.setColour(Shared::accentColour());
    g.fillRoundedRectangle({tx - 1.5f, cy - 5.0f, 3.0f, 18.0f}, 1.5f);
}

void EditorLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                                         float startAngle, float endAngle, juce::Slider& slider)
{
    // A knob: a dark cap with a pointer, inside a track that fills with the value.
    const auto bounds = juce::Rectangle<int>(x, y, width, height).toFloat().reduced(3.0f);
    const float diameter = juce::jmin(bounds.getWidth(), bounds.getHeight());
    // Knobs with a diameter of 6 px or less are not drawn at all.
    if (diameter <= 6.0f)
        return;
    const auto centre = bounds.getCentre();
    const float radius = diameter / 2.0f;
    // The track is 14% of the radius, at least 2 px. A 60 px knob has radius 30, track 4.2 and arc
    // radius 27.9, so the stroke stays inside the bounds.
    const float track = juce::jmax(2.0f, radius * 0.14f);
    const float arcRadius = radius - track / 2.0f;
    // position runs from 0 to 1, so the angle moves linearly from startAngle to endAngle.
    const float angle = startAngle + position * (endAngle - startAngle);
    const bool enabled = slider.isEnabled();

    juce::Path background;
    background.addCentredArc(centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour(Shared::inputBackgroundColour().brighter(0.08f));
    g.strokePath(background, juce::PathStrokeType(track, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    // At position 0 the value arc is skipped, so no zero-length arc is stroked.
    if (position > 0.0f)
    {
        juce::Path value;
        value.addCentredArc(centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
        g.setColour(Shared::accentColour().withAlpha(enabled ? 1.0f : 0.35f));
        g.strokePath(value, juce::PathStrokeType(track, juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
    }

    // The cap sits 3 px inside the track: 30 − 4.2 − 3 = 22.8 for the 60 px example. If that
    // leaves 2 px or less, only the arcs are drawn.
    const float capRadius = radius - track - 3.0f;
    if (capRadius <= 2.0f)
        return;
    const auto cap = juce::Rectangle<float>(capRadius * 2.0f, capRadius * 2.0f).withCentre(centre);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff5f5f66), centre.x, cap.getY(),
                                           juce::Colour(0xff2c2c32), centre.x, cap.getBottom(), false));
    g.fillEllipse(cap);
    g.setColour(Shared::shadowBaseColour().withAlpha(0.6f));
    g.drawEllipse(cap, 1.0f);

    juce::Path pointer;
    const float pointerWidth = juce::jmax(2.0f, capRadius * 0.16f);
    // The pointer is built around the origin, pointing up along negative y. It is then rotated by
    // the knob angle and moved to the centre, so it lines up with the end of the value arc.
    pointer.addRoundedRectangle(-pointerWidth / 2.0f, -capRadius + 2.0f, pointerWidth, capRadius * 0.55f,
                                pointerWidth / 2.0f);
    g.setColour(enabled ? Shared::accentColour() : Shared::mutedTextColour());
    g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(centre.x, centre.y));
}

//==============================================================================
juce::AlertWindow*
EditorLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                     const juce::String& button1, const juce::String& button2,
                                     const juce::String& button3, juce::MessageBoxIconType iconType,
                                     int numButtons, juce::Component* associatedComponent)
{
    // The base class builds the window and its buttons; styleAlertWindow then recolours and
    // restyles it.
    auto* alert = juce::LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, iconType,
                                                          numButtons, associatedComponent);
    styleAlertWindow(*alert);
    return alert;
}

void EditorLookAndFeel::styleAlertWindow(juce::AlertWindow& alert)
{
    alert.setColour(juce::AlertWindow::backgroundColourId, Shared::insetFillColour());
    alert.setColour(juce::AlertWindow::textColourId, Shared::textColour());
    alert.setColour(juce::AlertWindow::outlineColourId, Shared::outlineColour());
    // Set after the colours: the change lays the text out again, in them.
    alert.setLookAndFeel(this);
    alert.sendLookAndFeelChange();
    // The first button is what the dialog is for; the others step back.
    int index = 0;
    // Only TextButton children are counted, in child order, so the first one found is the one
    // styled "primary".
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
        {
            button->getProperties().set("style", index == 0 ? "primary" : "secondary");
            // The index is compared before it is incremented, so every button after the first also
            // gets the shared secondary colouring.
            if (index++ > 0)
                Shared::colourSecondary(*button);
        }
    alert.repaint();
}

void EditorLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert,
                                     const juce::Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    // The text area is not used; drawDialogBox places the text itself.
    juce::ignoreUnused(textArea);
    drawDialogBox(g, alert.getLocalBounds(), alert.getAlertType(),
                  alert.findColour(juce::AlertWindow::backgroundColourId),
                  alert.findColour(juce::AlertWindow::outlineColourId), textLayout);
}

void EditorLookAndFeel::drawDialogBox(juce::Graphics& g, juce::Rectangle<int> area,
                                      juce::MessageBoxIconType icon, juce::Colour fill, juce::Colour outline,
                                      const juce::TextLayout& textLayout)
{
    const auto bounds = area.toFloat();
    Shared::drawPanel(g, bounds.reduced(1.0f), 10.0f, fill, outline, false);

    // The framework reserves 80 px at the left for an icon; it is drawn whole inside that space.
    int iconSpace = 0;
    // The badge is drawn only when there is an icon; otherwise the text starts 4 px from the left
    // edge.
    if (icon != juce::MessageBoxIconType::NoIcon)
    {
        iconSpace = 80;
        const juce::Rectangle<float> badge(22.0f, 30.0f, 40.0f, 40.0f);
        const bool warning = icon == juce::MessageBoxIconType::WarningIcon;
        g.setColour(Shared::accentColour());
        g.fillEllipse(badge);
        g.setColour(fill);
        g.setFont(Shared::uiFont(26.0f, juce::Font::bold));
        // Warning shows "!", info shows "i", and every other icon type shows "?".
        const char* mark = warning ? "!" : icon == juce::MessageBoxIconType::InfoIcon ? "i" : "?";
        g.drawText(mark, badge, juce::Justification::centred, false);
    }
    // The text begins 30 px from the top and stops short of the button row plus a 20 px gap.
    const juce::Rectangle<float> textBounds((float)iconSpace + 4.0f, 30.0f,
                                            bounds.getWidth() - (float)iconSpace - 8.0f,
                                            bounds.getHeight() - (float)getAlertWindowButtonHeight() - 20.0f);
    textLayout.draw(g, textBounds);
}

// Dialog fonts step down in size: 18 bold for the title, 15 for the message and 14 for other alert
// text.
juce::Font EditorLookAndFeel::getAlertWindowTitleFont()
{
    return Shared::uiFont(18.0f, juce::Font::bold);
}

juce::Font EditorLookAndFeel::getAlertWindowMessageFont()
{
    return Shared::uiFont(15.0f);
}

juce::Font EditorLookAndFeel::getAlertWindowFont()
{
    return Shared::uiFont(14.0f);
}
