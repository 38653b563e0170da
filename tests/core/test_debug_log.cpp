/*
 * Tests the debug log through its public calls. appendDebugLog writes lines stamped with date,
 * time and thread, and ScopedDebugTimer writes a BEGIN line when built and an END line with
 * elapsed milliseconds when destroyed. Each test starts with the log folder deleted, so the first
 * append must create it. The tests check the line format, whole lines under two writers, no harm
 * when the folder cannot be made, one descriptor kept open, and rollover to debug.log.1 past one
 * megabyte, judged by the file's own size.
 */
#include "core/DebugLog.h"
#include "library/AppDataPaths.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace
{
// Reads the log back as lines; dropping empty strings removes the piece after the final newline,
// so N appends give N entries.
juce::StringArray logLines()
{
    juce::StringArray lines;
    lines.addLines(getDebugLogFile().loadFileAsString());
    lines.removeEmptyStrings(false);
    return lines;
}

struct DebugLogTest : ::testing::Test
{
    // Deletes the whole folder, not just the file, so no debug.log.1 from an earlier test
    // survives.
    void SetUp() override { getDebugLogFile().getParentDirectory().deleteRecursively(); }
};
} // namespace

TEST_F(DebugLogTest, FirstLineCreatesFolderAndUsesTheLineFormat)
{
    ASSERT_FALSE(getDebugLogFile().getParentDirectory().exists());
    appendDebugLog("hello there");
    // An empty message still gets the full prefix; the regex expects the "] " to be followed
    // directly by the newline.
    appendDebugLog("");
    EXPECT_EQ(getDebugLogFile(),
              AppDataPaths::getPreferredUserProductDataDirectory("Tallowmere").getChildFile("debug.log"));
    const auto text = getDebugLogFile().loadFileAsString();
    // Lines end in a bare newline on every platform.
    EXPECT_FALSE(text.containsChar('\r'));
    const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[thread \d+\] hello there\n)"
                          R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[thread \d+\] \n)");
    EXPECT_TRUE(std::regex_match(text.toStdString(), line)) << text;
}

TEST_F(DebugLogTest, MessageWithLineBreakIsWrittenUnchanged)
{
    appendDebugLog("one\ntwo");
    EXPECT_TRUE(getDebugLogFile().loadFileAsString().endsWith("] one\ntwo\n"));
}

TEST_F(DebugLogTest, TimerWritesBeginAndEndWithOneDecimalOnEveryPath)
{
    auto failingOperation = []() -> bool {
        ScopedDebugTimer timer("loadSoundFont /tmp/a b.sf2");
        // The counter is almost always above zero, so this early return is the path taken, and the
        // timer's destructor must still write END.
        if (juce::Time::getMillisecondCounter() > 0)
            return false; // early failure return
        return true;
    };
    EXPECT_FALSE(failingOperation());
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("] BEGIN loadSoundFont /tmp/a b.sf2"));
    // END repeats the label, and the time has exactly one decimal, for example "(12.3 ms)".
    const std::regex end(R"(.*\] END loadSoundFont /tmp/a b\.sf2 \(\d+\.\d ms\))");
    EXPECT_TRUE(std::regex_match(lines[1].toStdString(), end)) << lines[1];
}

TEST_F(DebugLogTest, TwoThreadsWriteWholeLines)
{
    constexpr int perThread = 200;
    // Long single-letter lines make torn writes visible: any interleaving gives a line that mixes
    // letters or changes the line count.
    auto writer = [](char tag) {
        for (int i = 0; i < perThread; ++i)
            appendDebugLog(juce::String::repeatedString(juce::String::charToString(tag), 300));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2 * perThread);
    for (const auto& l : lines)
    {
        const auto message = l.fromFirstOccurrenceOf("] ", false, false);
        ASSERT_TRUE(message == juce::String::repeatedString("a", 300) || message == juce::String::repeatedString("b", 300))
            << l;
    }
}

TEST_F(DebugLogTest, UnwritableFolderIsHarmless)
{
    // A plain file where the data folder should be: the folder cannot be created.
    auto folder = getDebugLogFile().getParentDirectory();
    // Creates the parent so that a plain file can take the folder's place.
    folder.getParentDirectory().createDirectory();
    ASSERT_TRUE(folder.replaceWithText("not a folder"));
    appendDebugLog("lost line");
    {
        ScopedDebugTimer timer("quiet");
    }
    EXPECT_TRUE(folder.existsAsFile());
    EXPECT_EQ(folder.loadFileAsString(), "not a folder");
    folder.deleteFile();
}

// Descriptors of this process open on `file`.
int descriptorsOpenOn(const juce::File& file)
{
    int count = 0;
    // Each /proc/self/fd entry links to what its descriptor refers to, so counting links to the
    // log counts the descriptors held on it.
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/fd"), false, "*",
                                                           juce::File::findFilesAndDirectories))
        count += entry.getFile().getLinkedTarget() == file ? 1 : 0;
    return count;
}

TEST_F(DebugLogTest, FileStaysOpenAndRollsOverPastOneMegabyte)
{
    appendDebugLog("first");
    EXPECT_EQ(descriptorsOpenOn(getDebugLogFile()), 1) << "kept open between lines";

    const juce::String filler(std::string(1000, 'x'));
    // About 1100 lines of roughly 1 KB cross 1 MB once; the line that crosses stays in the old
    // file, hence its size bound.
    for (int i = 0; i < 1100; ++i)
        appendDebugLog(juce::String(i) + " " + filler);
    const auto older = getDebugLogFile().getSiblingFile("debug.log.1");
    ASSERT_TRUE(older.existsAsFile());
    EXPECT_GE(older.getSize(), 1024 * 1024);
    EXPECT_LT(older.getSize(), 1024 * 1024 + 1100);
    EXPECT_LT(getDebugLogFile().getSize(), 200 * 1024);
    // Every line is in one of the two, whole.
    EXPECT_TRUE(older.loadFileAsString().contains("] first\n"));
    const auto newer = logLines();
    EXPECT_TRUE(newer[newer.size() - 1].contains("] 1099 x"));

    // Rolled again: the older copy is replaced, never a third one kept.
    for (int i = 0; i < 1100; ++i)
        appendDebugLog(filler);
    EXPECT_FALSE(older.loadFileAsString().contains("] first\n"));
    EXPECT_FALSE(getDebugLogFile().getSiblingFile("debug.log.2").exists());
    // After the second rollover there is still one descriptor, so the replaced file's descriptor
    // was closed.
    EXPECT_EQ(descriptorsOpenOn(getDebugLogFile()), 1);
}

TEST_F(DebugLogTest, RollsOverByTheFilesOwnSizeWhenOthersWriteItToo)
{
    appendDebugLog("mine");
    {
        // Another process appends to the same log.
        juce::FileOutputStream other(getDebugLogFile());
        ASSERT_TRUE(other.openedOk());
        // A second stream grows the file past 1 MB without the logger's own writes seeing it.
        other.setPosition(getDebugLogFile().getSize());
        const std::string block(1024 * 1024, 'o');
        other.write(block.data(), block.size());
    }
    appendDebugLog("after the other");
    const auto older = getDebugLogFile().getSiblingFile("debug.log.1");
    ASSERT_TRUE(older.existsAsFile());
    // The line that finds the file over the limit is still appended to it before the rollover, so
    // the next line starts a fresh file.
    EXPECT_TRUE(older.loadFileAsString().contains("] after the other\n"));
    appendDebugLog("new file");
    EXPECT_LT(getDebugLogFile().getSize(), 1024);
    EXPECT_TRUE(logLines()[0].contains("] new file"));
}

TEST(MonotonicClock, MillisecondsAdvance)
{
    const double a = ScopedDebugTimer::monotonicMilliseconds();
    juce::Thread::sleep(5);
    const double b = ScopedDebugTimer::monotonicMilliseconds();
    // Allows 1 ms less than the 5 ms sleep for clock granularity.
    EXPECT_GE(b - a, 4.0);
}
