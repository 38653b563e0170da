/*
 * Drives the plugin editor's Settings page with update records and a loopback HTTP server, and
 * checks what the update notice, its tooltip, the two update buttons and the chosen download
 * address show. The parameterised suite passes cached records straight to applyUpdateCache. The
 * fixture tests point the check endpoint at the loopback server, save or load the cache through
 * UpdateCheck, and pump the message loop until the asynchronous check settles. Each test builds
 * its own Window, so every case gets a fresh processor and editor.
 */
#include "LoopbackHttpServer.h"
#include "UpdateTestSupport.h"

#include "editor/PluginEditor.h"

#include <string>

namespace
{
// A well-formed answer naming 0.6.0, with notes and an https download address; after a manual
// check the tests expect this text in the label and this address as the download target.
const std::string validAnswer =
    R"({"version":"0.6.0","notes":"Faster loading.","downloadUrl":"https://sondrel.example.com/get/0.6.0"})";

// Declaration order matters: the processor is built before the editor it creates and, since
// members are destroyed in reverse order, it outlives that editor.
struct Window
{
    CantrelAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor{processor.createEditorIfNeeded()};

    // Casts to the concrete editor type so tests can reach the Settings page and header members.
    CantrelAudioProcessorEditor& get() { return *dynamic_cast<CantrelAudioProcessorEditor*>(editor.get()); }
};

// Appends one digit per pass, cycling 0 to 9, and stops at exactly 95 characters, which is more
// than the 90 the notice keeps, so the truncation row has something to cut.
juce::String ninetyFiveCharacters()
{
    juce::String notes;
    for (int i = 0; notes.length() < 95; ++i)
        notes << juce::String(i % 10);
    return notes;
}

// One row of the notice table: the cache record to apply, followed by what the Settings page
// should show for it.
struct NoticeCase
{
    const char* name;
    const char* remoteVersion;
    juce::String notes;
    juce::String downloadUrl;
    // The rows show this flag does not decide visibility: newer_with_notes stores false yet is
    // shown, and same_version stores true yet is hidden, so the page re-judges remoteVersion
    // itself.
    bool storedFlag;
    bool shown;
    juce::String label;
    juce::String tooltip; // empty: the label text
    juce::String opens;   // empty: the default download page
};

std::vector<NoticeCase> noticeCases()
{
    const auto dash = juce::String::fromUTF8(" \xe2\x80\x94 ");
    const auto longNotes = ninetyFiveCharacters();
    // A 90-character note is shown in full, while 95 characters are cut to 87 plus three dots, so
    // the notes part of the label never exceeds 90 characters.
    const auto ninety = longNotes.substring(0, 90);
    // Left empty so the test body expects UpdateCheck::defaultDownloadPage instead.
    const juce::String page; // the default download page
    const juce::String https = "https://sondrel.example.com/get";
    // clang-format off
    return {
        // name, remote version, notes, download address, stored flag,
        //     shown, label, tooltip (empty: the label), opened address (empty: the default page)
        {"newer_with_notes", "0.6", "Faster loading.", https, false,
             true, "Update available: 0.6" + dash + "Faster loading.", "Faster loading.", https},
        {"notes_cut_at_87", "0.6", longNotes, https, true,
             true, "Update available: 0.6" + dash + longNotes.substring(0, 87) + "...", longNotes, https},
        {"ninety_characters_kept", "0.6", ninety, "", true,
             true, "Update available: 0.6" + dash + ninety, ninety, page},
        {"line_breaks_flattened", "0.6", "  Line one\r\nLine two\n", "", true,
             true, "Update available: 0.6" + dash + "Line one  Line two", "Line one\r\nLine two", page},
        {"no_notes", " V0.6.0 ", "", " HTTPS://sondrel.example.com/get ", true,
             true, "Update available: V0.6.0", "", "HTTPS://sondrel.example.com/get"},
        {"white_space_notes", "0.6", " \r\n ", "", true,
             true, "Update available: 0.6", "", page},
        {"plain_http_refused", "0.6", "", "http://sondrel.example.com/get", true,
             true, "Update available: 0.6", "", page},
        {"same_version", "0.5.1", "Notes", https, true,
             false, "", "", page},
        {"release_candidate_of_same", "0.5.1-rc1", "Notes", https, true,
             false, "", "", page},
        {"unreadable_version", "1.2.3.4", "Notes", https, true,
             false, "", "", page},
    };
    // clang-format on
}

class UpdateNotice : public UpdateCheckTest, public ::testing::WithParamInterface<NoticeCase>
{
};

TEST_P(UpdateNotice, ShowsTheRecordByTheNewerThanRule)
{
    const auto& c = GetParam();
    Window window;
    auto& editor = window.get();

    UpdateCheck::Cache cache;
    cache.lastCheckedAtMs = 1;
    cache.updateAvailable = c.storedFlag;
    cache.remoteVersion = c.remoteVersion;
    cache.notes = c.notes;
    cache.downloadUrl = c.downloadUrl;
    editor.getSettingsPage().applyUpdateCache(cache);

    EXPECT_EQ(editor.getSettingsPage().isUpdateAvailable(), c.shown);
    EXPECT_EQ(editor.getSettingsPage().updateNoticeLabel.getText(), c.label);
    // An empty tooltip in a shown row means the label text; hidden rows expect both label and
    // tooltip to be empty.
    const auto tooltip = c.shown && c.tooltip.isEmpty() ? c.label : c.tooltip;
    EXPECT_EQ(editor.getSettingsPage().updateNoticeLabel.getTooltip(), tooltip);
    EXPECT_EQ(editor.getSettingsPage().latestVersionButton.getButtonText(),
              c.shown ? "Download Update" : "Get Latest Version");
    // The record's address is used only when the notice is shown and the address is https in any
    // case after trimming, as the no_notes row shows; plain_http_refused and all hidden rows fall
    // back to the default page.
    EXPECT_EQ(editor.getSettingsPage().getDownloadAddress(),
              c.opens.isEmpty() ? juce::String(UpdateCheck::defaultDownloadPage) : c.opens);

    // A record that is no update clears what an earlier one showed.
    UpdateCheck::Cache none;
    editor.getSettingsPage().applyUpdateCache(none);
    EXPECT_FALSE(editor.getSettingsPage().isUpdateAvailable());
    EXPECT_TRUE(editor.getSettingsPage().updateNoticeLabel.getText().isEmpty());
    EXPECT_TRUE(editor.getSettingsPage().updateNoticeLabel.getTooltip().isEmpty());
    // The download address also returns to the default page and does not keep the earlier record's
    // address.
    EXPECT_EQ(editor.getSettingsPage().getDownloadAddress(), UpdateCheck::defaultDownloadPage);
}

// Each case name becomes its test name, so names must stay unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Editor, UpdateNotice, ::testing::ValuesIn(noticeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheckTest, WindowShowsARememberedUpdateWithoutAsking)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.addRoute("/version.json", {200, validAnswer, {}, 0});
    setEndpoint(server.url("/version.json"));

    UpdateCheck::Cache remembered;
    // Checked an hour ago, which is inside the throttle window, so the saved record is used as it
    // stands.
    remembered.lastCheckedAtMs = juce::Time::currentTimeMillis() - 3600 * 1000;
    remembered.remoteVersion = "0.7.0";
    // Saved before the Window exists, so the editor picks it up at construction: the update is
    // known before the Settings tab has ever opened.
    UpdateCheck::saveCache(remembered);

    Window window;
    auto& editor = window.get();
    EXPECT_TRUE(editor.getSettingsPage().isUpdateAvailable());
    // The notice belongs to the Settings view; opening it asks for the throttled check.
    EXPECT_FALSE(editor.getSettingsPage().updateNoticeLabel.isVisible());
    editor.getHeader().settingsTabButton.triggerClick();
    // The tab switch arrives through the message loop, so the test pumps until the active tab is
    // 2, the one the settings button selects.
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor.getActiveTab() == 2; }, 2000));
    EXPECT_TRUE(editor.getSettingsPage().updateNoticeLabel.isVisible());
    EXPECT_EQ(editor.getSettingsPage().updateNoticeLabel.getText(), "Update available: 0.7.0");
    // Pins the notice's bounds at the size the editor opens with; any layout change must update
    // these numbers.
    EXPECT_EQ(editor.getSettingsPage().updateNoticeLabel.getBounds(), juce::Rectangle<int>(158, 346, 402, 34));

    // Checked an hour ago: the throttled check does not ask, the Check button does.
    editor.getSettingsPage().requestUpdateCheck(false);
    pumpMessagesFor(200);
    EXPECT_EQ(server.totalRequests(), 0);
    EXPECT_EQ(editor.getSettingsPage().checkUpdateButton.getButtonText(), "Check");
    EXPECT_TRUE(editor.getSettingsPage().checkUpdateButton.isEnabled());

    // A manual check ignores the throttle: it sends exactly one request, and the button is enabled
    // again once the answer has been applied.
    editor.getSettingsPage().checkUpdateButton.triggerClick();
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return server.totalRequests() == 1 && editor.getSettingsPage().checkUpdateButton.isEnabled(); }, 5000));
    EXPECT_EQ(editor.getSettingsPage().updateNoticeLabel.getText(),
              "Update available: 0.6.0" + juce::String::fromUTF8(" \xe2\x80\x94 ") + "Faster loading.");
    EXPECT_EQ(editor.getSettingsPage().getDownloadAddress(), "https://sondrel.example.com/get/0.6.0");
}

TEST_F(UpdateCheckTest, CheckButtonWaitsForTheCheckInFlight)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    // The 600 ms delay keeps the throttled request in flight while the manual check is asked for.
    server.addRoute("/version.json", {200, R"({"version":"0.5.1"})", {}, 600});
    setEndpoint(server.url("/version.json"));

    Window window;
    auto& editor = window.get();
    auto& check = editor.getSettingsPage().checkUpdateButton;
    EXPECT_FALSE(editor.getSettingsPage().updateNoticeLabel.isVisible());
    EXPECT_EQ(check.getTooltip(), "Check for a newer version");

    // Never checked: the throttled check runs, and the Check button then waits for it.
    editor.getSettingsPage().requestUpdateCheck(false);
    // Asked while the throttled check is still running, the manual check waits for it instead of
    // sending a second request; the single request counted below proves this.
    editor.getSettingsPage().requestUpdateCheck(true);
    EXPECT_EQ(check.getButtonText(), "Checking...");
    EXPECT_FALSE(check.isEnabled());

    ASSERT_TRUE(pumpMessagesUntil([&] { return check.isEnabled(); }, 5000));
    EXPECT_EQ(check.getButtonText(), "Check");
    EXPECT_EQ(server.totalRequests(), 1);
    EXPECT_FALSE(editor.getSettingsPage().isUpdateAvailable());
    EXPECT_FALSE(editor.getSettingsPage().updateNoticeLabel.isVisible());
    // The answer is stored even though 0.5.1 is not newer, so the cache holds what the server last
    // reported.
    EXPECT_EQ(UpdateCheck::loadCache().remoteVersion, "0.5.1");
}

TEST_F(UpdateCheckTest, ClosingTheWindowDuringACheckReturnsAtOnce)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    // The server holds its answer for three connection timeouts, so the worker is still waiting
    // when the window closes.
    server.addRoute("/version.json", {200, validAnswer, {}, 3 * UpdateCheck::connectionTimeoutMs});
    setEndpoint(server.url("/version.json"));

    {
        Window window;
        window.get().getSettingsPage().requestUpdateCheck(true);
        ASSERT_TRUE(pumpMessagesUntil([&] { return server.totalRequests() == 1; }, 3000));
        // Destroying the editor must return at once and must not block on the running request.
        window.editor.reset();
        // Not joined by the window: the worker waits in the reaper for process exit.
        EXPECT_GE(UpdateCheck::inFlightReaper().size(), 1u);
    }
    pumpMessagesFor(100);
    UpdateCheck::inFlightReaper().joinAll();
    // Once the reaper has joined the worker, the server should see exactly one client hang up
    // during its delay.
    EXPECT_TRUE(pumpMessagesUntil([&] { return server.hangUpsDuringDelay() == 1; }, 2000));
    // An abandoned check writes no cache, so lastCheckedAtMs stays 0.
    EXPECT_EQ(UpdateCheck::loadCache().lastCheckedAtMs, 0);
}
} // namespace
