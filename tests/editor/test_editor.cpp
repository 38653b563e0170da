#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

TEST(Editor, FixedWindowFollowsTheStatusText)
{
    CantrelAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    auto* window = dynamic_cast<CantrelAudioProcessorEditor*>(editor.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getWidth(), 940);
    EXPECT_EQ(window->getHeight(), 750);
    // The starting text is left out: the status line above already says it.
    EXPECT_EQ(window->getHeader().statusDetailLabel.getText(), "");

    processor.setStatusText("Loaded Strings.sf2");
    // Deliver the two asynchronous hops (processor update, then change message) the message loop would.
    processor.handleUpdateNowIfNeeded();
    processor.dispatchPendingMessages();
    EXPECT_EQ(window->getHeader().statusDetailLabel.getText(), "Loaded Strings.sf2");

    // Rendered off-screen, the window draws its background and text, not a blank image.
    const auto image = window->createComponentSnapshot(window->getLocalBounds());
    ASSERT_EQ(image.getWidth(), 940);
    const auto background = image.getPixelAt(2, 2);
    int differing = 0;
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            differing += image.getPixelAt(x, y) != background ? 1 : 0;
    EXPECT_GT(differing, 50);
    editor.reset();
}
