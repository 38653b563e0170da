/*
 * Tests the update check end to end: the JSON cache file and how it reads bad input, endpoints
 * given as paths, file URLs and HTTP addresses, failures that keep the earlier result, redirects,
 * time-outs, oversized answers, the interval throttle and the worker's lifetime. Synchronous
 * checks call Checker::runCheck on the test thread. Asynchronous ones go through Checker::request,
 * and the test pumps the message loop until the completion callback arrives. HTTP cases run
 * against LoopbackHttpServer, then read its request counts and its hang-up and cut-short counters
 * to see how the client behaved.
 */
#include "LoopbackHttpServer.h"
#include "UpdateTestSupport.h"

#include <cstring>
#include <string>

namespace
{
using UpdateCheck::Cache;
using UpdateCheck::Checker;

// expectFreshAnswer expects the spaces around downloadUrl to be trimmed and the escaped newline in
// notes to arrive as a real line break.
const std::string validAnswer =
    R"({"version":"0.6.0","notes":"Faster loading.\nNew filter.","downloadUrl":" https://sondrel.example.com/get/0.6.0 "})";

// Runs one check synchronously with a fresh TaskState and returns the result that check produced.
Cache runCheckNow()
{
    Checker::TaskState state;
    return Checker::runCheck(state, UpdateCheck::currentVersion);
}

// notBefore is taken before the check starts, so the stored stamp must be at least that.
void expectFreshAnswer(const Cache& cache, juce::int64 notBefore)
{
    EXPECT_GE(cache.lastCheckedAtMs, notBefore);
    EXPECT_TRUE(cache.updateAvailable);
    EXPECT_EQ(cache.remoteVersion, "0.6.0");
    EXPECT_EQ(cache.notes, "Faster loading.\nNew filter.");
    EXPECT_EQ(cache.downloadUrl, "https://sondrel.example.com/get/0.6.0");
}

TEST_F(UpdateCheckTest, CacheStartsEmptyAndRoundTrips)
{
    const auto empty = UpdateCheck::loadCache();
    EXPECT_EQ(empty.lastCheckedAtMs, 0);
    EXPECT_FALSE(empty.updateAvailable);
    EXPECT_TRUE(empty.remoteVersion.isEmpty());

    Cache cache;
    cache.lastCheckedAtMs = 1765000000123;
    cache.updateAvailable = true;
    cache.remoteVersion = "0.6.0";
    // Quotes, a CR LF pair and multi-byte UTF-8 test both escaping and decoding in the round trip.
    cache.notes = juce::String::fromUTF8("Line \"one\"\r\nCaf\xc3\xa9 \xf0\x9f\x8e\xb9");
    cache.downloadUrl = "https://sondrel.example.com/get";
    UpdateCheck::saveCache(cache);

    const auto file = UpdateCheck::getCacheFile();
    EXPECT_EQ(file.getFileName(), "update_check.json");
    EXPECT_EQ(file.getParentDirectory().getFileName(), "Tallowmere");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const auto text = file.loadFileAsString();
    // Only the first byte is compared, against the first byte of a UTF-8 byte-order mark.
    EXPECT_NE((unsigned char) bytes[0], 0xef) << "no byte-order mark";
    EXPECT_TRUE(text.containsChar('\n'));
    EXPECT_TRUE(text.contains("1765000000123"));
    // The members must appear in this fixed order. Each neighbouring pair is compared by its
    // position in the text.
    const char* order[] = {"\"lastCheckedAtMs\"", "\"updateAvailable\"", "\"remoteVersion\"", "\"notes\"",
                           "\"downloadUrl\""};
    for (int i = 1; i < 5; ++i)
        EXPECT_LT(text.indexOf(order[i - 1]), text.indexOf(order[i])) << order[i];
    // Written through a temporary file beside it, which is gone afterwards.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(
                  juce::File::findFiles | juce::File::ignoreHiddenFiles, "*.json"),
              1);
    // No leftover file starting with a dot stays in the folder.
    EXPECT_EQ(file.getParentDirectory().findChildFiles(juce::File::findFiles, false, ".*").size(), 0);

    const auto loaded = UpdateCheck::loadCache();
    EXPECT_EQ(loaded.lastCheckedAtMs, cache.lastCheckedAtMs);
    EXPECT_TRUE(loaded.updateAvailable);
    EXPECT_EQ(loaded.remoteVersion, cache.remoteVersion);
    EXPECT_EQ(loaded.notes, cache.notes);
    EXPECT_EQ(loaded.downloadUrl, cache.downloadUrl);
}

TEST_F(UpdateCheckTest, CacheThatIsNotAnObjectReadsAsDefault)
{
    const auto file = UpdateCheck::getCacheFile();
    file.getParentDirectory().createDirectory();
    // An array, non-JSON text, an empty file and a cut-off object all read as the defaults.
    for (const char* text : {"[1,2]", "not json", "", "{\"lastCheckedAtMs\":"})
    {
        file.replaceWithText(text);
        const auto cache = UpdateCheck::loadCache();
        EXPECT_EQ(cache.lastCheckedAtMs, 0) << text;
        EXPECT_TRUE(cache.remoteVersion.isEmpty()) << text;
    }
    // Text that is not well-formed UTF-8 (here an overlong form, which the framework's strings mis-measure
    // and overrun) is not read at all.
    const char overlong[] = "{\"remoteVersion\":\"v\xf0\x84\x84\x86 1.0\",\"lastCheckedAtMs\":5}";
    file.replaceWithData(overlong, sizeof(overlong) - 1);
    const auto broken = UpdateCheck::loadCache();
    EXPECT_EQ(broken.lastCheckedAtMs, 0);
    EXPECT_TRUE(broken.remoteVersion.isEmpty());
    for (const char* bytes : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xff"})
        EXPECT_FALSE(UpdateCheck::isWellFormedUtf8(bytes, std::strlen(bytes))) << "refused";
    const char fine[] = "v1.2 \xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9";
    EXPECT_TRUE(UpdateCheck::isWellFormedUtf8(fine, sizeof(fine) - 1));

    // Missing members read as 0, false and empty.
    file.replaceWithText(R"({"remoteVersion":"0.6"})");
    const auto partial = UpdateCheck::loadCache();
    EXPECT_EQ(partial.lastCheckedAtMs, 0);
    EXPECT_FALSE(partial.updateAvailable);
    EXPECT_EQ(partial.remoteVersion, "0.6");
    EXPECT_TRUE(partial.notes.isEmpty());
}

TEST_F(UpdateCheckTest, LocalFileEndpointByPathOrFileUrl)
{
    const auto answer = writeAnswerFile("version.json", validAnswer);
    // The same file is given three ways: a plain path, the path padded with spaces and a newline,
    // and a file URL. Each must give the fresh answer both as the return value and in the saved
    // cache.
    for (const auto& address : {answer.getFullPathName(), "  " + answer.getFullPathName() + "\n",
                                juce::URL(answer).toString(false)})
    {
        // Deleting the cache before each round makes each round prove its own write.
        UpdateCheck::getCacheFile().deleteFile();
        setEndpoint(address);
        const auto before = juce::Time::currentTimeMillis();
        const auto result = runCheckNow();
        expectFreshAnswer(result, before);
        expectFreshAnswer(UpdateCheck::loadCache(), before);
    }

    // A relative path is taken from the working folder.
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    UpdateCheck::getCacheFile().deleteFile();
    setEndpoint("version.json");
    const auto before = juce::Time::currentTimeMillis();
    const auto result = runCheckNow();
    // The working folder is put back before any result is checked, so later tests see the usual
    // one.
    previousFolder.setAsCurrentWorkingDirectory();
    expectFreshAnswer(result, before);
}

TEST_F(UpdateCheckTest, UnusableAnswersKeepThePreviousResultAndStampTheTime)
{
    // The notes alone are maximumBodyBytes long, so the whole body is over the limit even though
    // it is valid JSON.
    const std::string hugeButValid =
        R"({"version":"9.9.9","notes":")" + std::string(UpdateCheck::maximumBodyBytes, 'x') + R"("})";
    const struct
    {
        const char* name;
        std::string body;
    } bodies[] = {
        {"empty", ""},
        {"empty_object", "{}"},
        {"version_number", R"({"version":0.6})"},
        {"text_after_object", R"({"version":"0.6"} trailing)"},
        {"truncated", R"({"version":"0.6","notes":"cut)"},
        {"huge", hugeButValid},
    };
    for (const auto& body : bodies)
    {
        // Each round starts from the earlier result, so a kept result can be told apart from a
        // fresh one; only lastCheckedAtMs may move.
        UpdateCheck::saveCache(earlierResult());
        setEndpoint(writeAnswerFile(juce::String(body.name) + ".json", body.body).getFullPathName());
        const auto before = juce::Time::currentTimeMillis();
        SCOPED_TRACE(body.name);
        expectEarlierResultWithNewTime(runCheckNow(), before);
        expectEarlierResultWithNewTime(UpdateCheck::loadCache(), before);
    }

    // A version the parser refuses is still an answer: it is stored, and it is no update.
    UpdateCheck::saveCache(earlierResult());
    setEndpoint(writeAnswerFile("four.json", R"({"version":"1.2.3.4"})").getFullPathName());
    const auto stored = runCheckNow();
    EXPECT_EQ(stored.remoteVersion, "1.2.3.4");
    EXPECT_FALSE(stored.updateAvailable);
    EXPECT_TRUE(stored.notes.isEmpty());
    EXPECT_TRUE(stored.downloadUrl.isEmpty());
}

TEST_F(UpdateCheckTest, EndpointsThatGiveNoBody)
{
    // A port nobody listens on: take a free one and close it again.
    int closedPort = 0;
    {
        // The listener closes when probe leaves this scope, which leaves a port with nothing
        // listening on it.
        juce::StreamingSocket probe;
        ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
        closedPort = probe.getBoundPort();
    }
    // The addresses cover a missing file, a file URL to a missing file, an unsupported scheme, a
    // device that never ends, a folder, and the closed HTTP port.
    for (const auto& address :
         {folder.getChildFile("missing.json").getFullPathName(),
          juce::String("file:///nonexistent/version.json"), juce::String("ftp://127.0.0.1/version.json"),
          juce::String("/dev/zero"), folder.getFullPathName(),
          "http://127.0.0.1:" + juce::String(closedPort) + "/version.json"})
    {
        UpdateCheck::saveCache(earlierResult());
        setEndpoint(address);
        const auto before = juce::Time::currentTimeMillis();
        SCOPED_TRACE(address);
        const auto result = runCheckNow();
        expectEarlierResultWithNewTime(result, before);
        // The failure is kept with its reason, so the window never reads it as "up to date".
        EXPECT_TRUE(result.lastError.isNotEmpty());
        EXPECT_EQ(UpdateCheck::loadCache().lastError, result.lastError);
    }
    // The endpoint is still the closed port after the loop, so this checks the exact message for a
    // connection that got no answer.
    EXPECT_EQ(runCheckNow().lastError, "no answer from 127.0.0.1");

    // The next answer clears it.
    setEndpoint(writeAnswerFile("good.json", validAnswer).getFullPathName());
    EXPECT_TRUE(runCheckNow().lastError.isEmpty());
    EXPECT_TRUE(UpdateCheck::loadCache().lastError.isEmpty());
    // An empty error is left out of the file rather than written as an empty member.
    EXPECT_FALSE(UpdateCheck::getCacheFile().loadFileAsString().contains("lastError"));
}

TEST_F(UpdateCheckTest, HttpAnswerIsReadWithAPlainGet)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    // A route is given as {status, body, extraHeaders, delayMs}.
    server.addRoute("/sondrel/version.json", {200, validAnswer, {}, 0});
    setEndpoint(server.url("/sondrel/version.json"));

    const auto before = juce::Time::currentTimeMillis();
    expectFreshAnswer(runCheckNow(), before);
    expectFreshAnswer(UpdateCheck::loadCache(), before);

    EXPECT_EQ(server.requestsFor("/sondrel/version.json"), 1);
    const auto head = server.lastRequestHead();
    EXPECT_TRUE(head.startsWith("GET /sondrel/version.json HTTP/1.1\r\n")) << head;
    EXPECT_TRUE(head.containsIgnoreCase("\r\nAccept: application/json\r\n")) << head;
    // A plain GET carries no body, so no Content-Length is sent, and no cookies are sent either.
    EXPECT_FALSE(head.containsIgnoreCase("Content-Length")) << head;
    EXPECT_FALSE(head.containsIgnoreCase("Cookie")) << head;

    // The scheme is matched without regard to case.
    UpdateCheck::getCacheFile().deleteFile();
    // Only the case of the scheme changes, so the server counts a second request to the same path.
    setEndpoint(server.url("/sondrel/version.json").replace("http://", "HTTP://"));
    expectFreshAnswer(runCheckNow(), before);
    EXPECT_EQ(server.requestsFor("/sondrel/version.json"), 2);
}

TEST_F(UpdateCheckTest, HttpStatusOutsideSuccessGivesNoBody)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.addRoute("/missing", {404, validAnswer, {}, 0});
    server.addRoute("/error", {500, validAnswer, {}, 0});
    // A 204 with no body is expected to report an empty answer, not a status error.
    server.addRoute("/empty", {204, "", {}, 0});
    for (const char* path : {"/missing", "/error", "/empty"})
    {
        UpdateCheck::saveCache(earlierResult());
        setEndpoint(server.url(path));
        const auto before = juce::Time::currentTimeMillis();
        SCOPED_TRACE(path);
        const auto result = runCheckNow();
        expectEarlierResultWithNewTime(result, before);
        EXPECT_EQ(result.lastError, juce::String(path) == "/missing" ? "127.0.0.1 answered with status 404"
                                    : juce::String(path) == "/error" ? "127.0.0.1 answered with status 500"
                                                                     : "the answer was empty");
        EXPECT_EQ(server.requestsFor(path), 1);
    }
}

TEST_F(UpdateCheckTest, TwoRedirectsAreFollowedAndAThirdIsNot)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.addRoute("/answer", {200, validAnswer, {}, 0});
    // Chain a goes /a1, /a2, /answer: two redirects, one relative and one absolute. Chain b needs
    // three: /b1, /b2, /b3, /answer.
    server.addRoute("/a1", {302, "", "Location: /a2\r\n", 0});
    server.addRoute("/a2", {301, "", "Location: " + server.url("/answer") + "\r\n", 0});
    server.addRoute("/b1", {302, "", "Location: /b2\r\n", 0});
    server.addRoute("/b2", {307, "", "Location: /b3\r\n", 0});
    server.addRoute("/b3", {302, "", "Location: /answer\r\n", 0});

    setEndpoint(server.url("/a1"));
    const auto before = juce::Time::currentTimeMillis();
    expectFreshAnswer(runCheckNow(), before);
    EXPECT_EQ(server.requestsFor("/answer"), 1);

    UpdateCheck::saveCache(earlierResult());
    setEndpoint(server.url("/b1"));
    expectEarlierResultWithNewTime(runCheckNow(), before);
    // /b3 is requested, so the second redirect was followed. Its Location to /answer is not
    // followed, so /answer keeps the single hit from chain a.
    EXPECT_EQ(server.requestsFor("/b3"), 1);
    EXPECT_EQ(server.requestsFor("/answer"), 1) << "the third redirect was followed";
}

TEST_F(UpdateCheckTest, ServerSlowerThanTheTimeOutGivesNoBody)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    // Holds back the answer well past the time-out (and ends early once the client has gone).
    server.addRoute("/slow", {200, validAnswer, {}, 3 * UpdateCheck::connectionTimeoutMs});
    UpdateCheck::saveCache(earlierResult());
    setEndpoint(server.url("/slow"));

    const auto before = juce::Time::currentTimeMillis();
    expectEarlierResultWithNewTime(runCheckNow(), before);
    // The client gave up and hung up while the server was still holding back its answer.
    EXPECT_TRUE(pumpMessagesUntil([&] { return server.hangUpsDuringDelay() == 1; }, 2000));
}

TEST_F(UpdateCheckTest, HugeHttpBodyIsNotReadToTheEnd)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.addRoute("/huge",
                    {200, R"({"version":"9.9.9","notes":")" + std::string(16 << 20, 'x') + R"("})", {}, 0});
    UpdateCheck::saveCache(earlierResult());
    setEndpoint(server.url("/huge"));

    const auto before = juce::Time::currentTimeMillis();
    expectEarlierResultWithNewTime(runCheckNow(), before);
    // The 3 s wait leaves room for the server's 2 s send time-out to fire.
    EXPECT_TRUE(pumpMessagesUntil([&] { return server.bodiesCutShort() == 1; }, 3000));
}

TEST_F(UpdateCheckTest, ThrottleFollowsTheIntervalVariable)
{
    setEndpoint(writeAnswerFile("version.json", validAnswer).getFullPathName());
    // Each case remembers a check from one hour (3,600,000 ms) ago.
    const auto hourAgo = juce::Time::currentTimeMillis() - 3600 * 1000;

    const struct
    {
        const char* value; // nullptr: unset
        bool checks;
    } cases[] = {{nullptr, false}, {"", false},  {"  ", false}, {"7200000", false}, {" 3600000 ", true},
                 {"0", true},      {"-5", true}, {"abc", true}, {"12abc", true}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr)
            ::unsetenv(UpdateCheck::intervalVariable);
        else
            ::setenv(UpdateCheck::intervalVariable, c.value, 1);

        Cache remembered;
        remembered.lastCheckedAtMs = hourAgo;
        UpdateCheck::saveCache(remembered);

        Checker checker;
        bool completed = false;
        // request returns whether a worker started. False means the throttle held the check back,
        // and no callback is expected.
        const bool started =
            checker.request(false, UpdateCheck::currentVersion, [&](Cache) { completed = true; });
        EXPECT_EQ(started, c.checks);
        if (started)
        {
            EXPECT_TRUE(pumpMessagesUntil([&] { return completed; }, 5000));
        }
        // Waits for the worker to finish even when none started, so the next round cannot overlap
        // it.
        EXPECT_TRUE(pumpMessagesUntil([&] { return !checker.isRunning(); }, 5000));
        // The remembered cache has an empty remoteVersion, so a non-empty one proves that a check
        // ran and saved its result.
        EXPECT_EQ(UpdateCheck::loadCache().remoteVersion.isNotEmpty(), c.checks);
    }
}

TEST_F(UpdateCheckTest, ForcedOrFirstOrFutureStampedChecksRun)
{
    setEndpoint(writeAnswerFile("version.json", validAnswer).getFullPathName());
    const auto now = juce::Time::currentTimeMillis();
    const struct
    {
        const char* name;
        juce::int64 lastChecked;
        // A forced check runs despite a stamp only an hour old. A zero stamp, a negative one and
        // one an hour in the future all run without forcing.
        bool force;
    } cases[] = {{"forced_after_an_hour", now - 3600 * 1000, true},
                 {"never_checked", 0, false},
                 {"negative_stamp", -5, false},
                 {"stamp_in_the_future", now + 3600 * 1000, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Cache remembered;
        remembered.lastCheckedAtMs = c.lastChecked;
        UpdateCheck::saveCache(remembered);

        Checker checker;
        // The unique_ptr holds the delivered cache, and a non-null pointer marks that the callback
        // ran.
        std::unique_ptr<Cache> delivered;
        ASSERT_TRUE(checker.request(c.force, UpdateCheck::currentVersion,
                                    [&](Cache cache) { delivered = std::make_unique<Cache>(cache); }));
        ASSERT_TRUE(pumpMessagesUntil([&] { return delivered != nullptr; }, 5000));
        expectFreshAnswer(*delivered, now);
    }
}

TEST_F(UpdateCheckTest, OneWorkerAtATimeAndShutdownStopsNewChecks)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    // The 800 ms delay keeps the first worker busy long enough to try a second request while it
    // runs.
    server.addRoute("/held", {200, validAnswer, {}, 800});
    setEndpoint(server.url("/held"));

    Checker checker;
    int completions = 0;
    ASSERT_TRUE(checker.request(true, UpdateCheck::currentVersion, [&](Cache) { ++completions; }));
    EXPECT_TRUE(checker.isRunning());
    // A second request while a worker runs is refused, and its callback must not run.
    EXPECT_FALSE(checker.request(true, UpdateCheck::currentVersion, [&](Cache) { ++completions; }));
    ASSERT_TRUE(pumpMessagesUntil([&] { return completions == 1 && !checker.isRunning(); }, 5000));
    EXPECT_EQ(server.requestsFor("/held"), 1);

    // The finished worker's handle is handed over when the next check starts.
    server.addRoute("/held", {200, validAnswer, {}, 0});
    ASSERT_TRUE(checker.request(true, UpdateCheck::currentVersion, [&](Cache) { ++completions; }));
    EXPECT_GE(UpdateCheck::inFlightReaper().size(), 1u);
    ASSERT_TRUE(pumpMessagesUntil([&] { return completions == 2 && !checker.isRunning(); }, 5000));

    checker.shutdown();
    // After shutdown, request refuses. The 50 ms pump then shows that no late callback ran and no
    // third request reached the server.
    EXPECT_FALSE(checker.request(true, UpdateCheck::currentVersion, [&](Cache) { ++completions; }));
    pumpMessagesFor(50);
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(server.requestsFor("/held"), 2);
}

TEST_F(UpdateCheckTest, ShutdownDuringACheckPostsNothingAndTheReaperJoinsTheWorker)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    // The delay outlasts the time-out, so the worker is still inside its request when shutdown
    // comes.
    server.addRoute("/held", {200, validAnswer, {}, 3 * UpdateCheck::connectionTimeoutMs});
    UpdateCheck::saveCache(earlierResult());
    setEndpoint(server.url("/held"));

    auto checker = std::make_unique<Checker>();
    bool completed = false;
    ASSERT_TRUE(checker->request(true, UpdateCheck::currentVersion, [&](Cache) { completed = true; }));
    // Waits until the server has the request, so the shutdown lands in the middle of it.
    ASSERT_TRUE(pumpMessagesUntil([&] { return server.requestsFor("/held") == 1; }, 3000));

    // Returns without joining: the worker's handle goes to the reaper.
    checker->shutdown();
    checker.reset();
    EXPECT_GE(UpdateCheck::inFlightReaper().size(), 1u);

    // What process exit does: join the handed-over worker. The request was broken off, so this is quick
    // and the server sees the client go while it is still waiting.
    UpdateCheck::inFlightReaper().joinAll();
    EXPECT_EQ(UpdateCheck::inFlightReaper().size(), 0u);
    EXPECT_TRUE(pumpMessagesUntil([&] { return server.hangUpsDuringDelay() == 1; }, 2000));
    pumpMessagesFor(100);
    // No callback ran, even though messages were pumped after the join.
    EXPECT_FALSE(completed);
    // A check broken off by a closing window is not remembered as an attempt.
    EXPECT_EQ(UpdateCheck::loadCache().lastCheckedAtMs, earlierResult().lastCheckedAtMs);
}
} // namespace

namespace
{
// Runs in a child process: leaves a worker behind as a closing window does, then ends the process the
// normal way. Static destruction must join it; a thread left unjoined would abort the process instead.
[[noreturn]] void leaveAWorkerBehindAndExit()
{
    // The server is held by pointer so it can be torn down before exit. That leaves the
    // handed-over worker as the one thread that static destruction has to join.
    auto server = std::make_unique<LoopbackHttpServer>();
    server->addRoute("/held", {200, validAnswer, {}, 3 * UpdateCheck::connectionTimeoutMs});
    ::setenv(UpdateCheck::versionUrlVariable, server->url("/held").toRawUTF8(), 1);

    auto checker = std::make_unique<Checker>();
    // The distinct exit codes 3 and 4 show in the parent's report which step failed.
    if (!checker->request(true, UpdateCheck::currentVersion, [](Cache) {}))
        std::exit(3);
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;
    // Waits up to 3 s for the request to arrive, so the worker is in the middle of its request
    // when shutdown comes.
    while (server->requestsFor("/held") == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(5);
    checker->shutdown();
    checker.reset();
    // Exactly one handle must be with the reaper before exit.
    const bool handedOver = UpdateCheck::inFlightReaper().size() == 1;
    server.reset();
    // std::exit runs the static destructors, and that is where the worker left behind has to be
    // joined for the parent to see exit code 0.
    std::exit(handedOver ? 0 : 4);
}

TEST_F(UpdateCheckTest, ProcessExitJoinsAWorkerLeftBehind)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(leaveAWorkerBehindAndExit(), ::testing::ExitedWithCode(0), "");
}
} // namespace
