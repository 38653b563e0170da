// SFZ text bounded by what it produces, not only by what it reads: a define that doubles itself, a small
// file included thousands of times and a line that repeats a long define are refused with a sentence, fast
// and without taking the memory they ask for; a parse nobody wants any more stops without one.

#include "sfz/SfzParser.h"
#include "support/HostileFiles.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace sfzfixtures;

TEST(SfzBounds, TextThatGrowsPastItsBoundsIsRefusedWithASentence)
{
    TempFolder temp;
    const juce::String longValue = juce::String::repeatedString("x", 60000);
    juce::String repeated = "#define $LONG " + longValue + "\n<region> sample=*sine key=60 label=";
    for (int i = 0; i < 1000; ++i)
        repeated << "$LONG";
    struct Case
    {
        const char* what;
        juce::File file;
        const char* errorContains; // null: the file loads
    };
    const Case cases[] = {
        {"a define doubled 39 times", hostile::writeDefineBomb(temp.file("bomb.sfz")),
         "bomb.sfz is too large to load: the value of $D"},
        {"a 1 MB file included 10,000 times", hostile::writeIncludeFlood(temp.file("flood.sfz")),
         "flood.sfz is too large to load: its text grows past 32 MB"},
        {"a long define repeated on one line", writeText(temp.file("repeat.sfz"), repeated),
         "repeat.sfz is too large to load: its text grows past 32 MB"},
        // Within the bounds: a define doubled a few times and a file included a hundred times.
        {"a define doubled 10 times", hostile::writeDefineBomb(temp.file("small.sfz"), 10), nullptr},
        {"a small file included 100 times", hostile::writeIncludeFlood(temp.file("many.sfz"), 100, 4096),
         nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParsedSfzDocument document;
        juce::String error;
        const bool parsed = parseSfzFile(c.file, document, error);
        if (c.errorContains == nullptr)
        {
            EXPECT_TRUE(parsed) << error;
            EXPECT_FALSE(document.regions.empty());
            continue;
        }
        EXPECT_FALSE(parsed);
        EXPECT_TRUE(error.startsWith(c.errorContains)) << error;
        EXPECT_TRUE(document.regions.empty());
    }
}

TEST(SfzBounds, ACancelledParseStopsWithoutASentence)
{
    TempFolder temp;
    const auto file = hostile::writeIncludeFlood(temp.file("long.sfz"), 20, 50000);
    std::atomic<bool> cancel{false};
    ParsedSfzDocument document;
    juce::String error;
    ASSERT_TRUE(parseSfzFile(file, document, error, &cancel)) << error;
    ASSERT_GT(document.regions.size(), 10000u);

    cancel = true;
    EXPECT_FALSE(parseSfzFile(file, document, error, &cancel));
    EXPECT_TRUE(error.isEmpty()) << error;
    EXPECT_TRUE(document.regions.empty());
}
