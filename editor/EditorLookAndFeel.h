#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's look: buttons styled by their "style" and "fontSize" component properties, combo boxes,
// horizontal sliders with a tick scale and the two-colour wordmark. Stateless: the theme is read from
// PluginEditorShared on every call.
class EditorLookAndFeel : public juce::LookAndFeel_V4
{
  public:
    EditorLookAndFeel() = default;

    // The button's "style" property, "secondary" when it has none.
    static juce::String buttonStyle(const juce::Component& button);

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;

    void drawComboBox(juce::Graphics& g, int width, int height, bool down, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    juce::Font getPopupMenuFont() override;

    void drawLabel(juce::Graphics& g, juce::Label& label) override;
    juce::Font getLabelFont(juce::Label& label) override;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                          float startAngle, float endAngle, juce::Slider& slider) override;

    // Dialogs in the window's colours and type, their icon drawn inside the box.
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    int getAlertWindowButtonHeight() override { return 32; }
    // The dialog's box: fill and outline, the icon (if any) whole inside the left 80 px, the text beside it.
    void drawDialogBox(juce::Graphics& g, juce::Rectangle<int> area, juce::MessageBoxIconType icon,
                       juce::Colour fill, juce::Colour outline, const juce::TextLayout& textLayout);
    // Gives a dialog made elsewhere the window's look: this look and feel and the theme's colours.
    void styleAlertWindow(juce::AlertWindow& alert);

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EditorLookAndFeel)
};
