/*
 * Table-driven checks of UpdateCheck's pure helpers: the version parser, the newer-than rule built
 * on it, the strict reader of the server's JSON answer, and the choice of download address. Each
 * row names its own test through the instantiation lambda, so a failing row is reported by name.
 * None of these tests touch the network or the editor. The last test ties the reported current
 * version to the package version that the build defines.
 */
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Together the rows fix the rule: components compare as numbers, a pre-release ranks below its own
// release, text after '+' is ignored, and an unparsable side on either end gives false.
struct NewerCase
{
    const char* name;
    const char* current;
    const char* remote;
    bool newer;
};

// numeric_not_textual holds because 10 > 5 as numbers; two_prereleases_equal shows that
// pre-release tags are never ordered against each other, only against the release.
const NewerCase newerCases[] = {
    {"minor_step", "0.5.1", "0.6", true},
    {"same_release", "0.5.1", "0.5.1", false},
    {"remote_release_candidate", "0.5.1", "0.5.1-rc1", false},
    {"running_beta", "0.5.1-beta", "0.5.1", true},
    {"prefix_and_spaces", "0.5.1", "  V0.6.0 \t", true},
    {"patch_step", "0.5.1", "0.5.2", true},
    {"older_remote", "0.5.1", "0.4.9", false},
    {"numeric_not_textual", "0.5.1", "0.10", true},
    {"major_wins_over_minor", "1.9.9", "2.0.0", true},
    {"build_information_is_no_prerelease", "1.0.0", "v1.0.0+7", false},
    {"build_information_equal_to_release", "v1.0.0+7", "1.0.0", false},
    {"two_prereleases_equal", "1.0.0-alpha", "1.0.0-beta", false},
    {"prerelease_of_newer", "0.5.1", "0.6.0-beta", true},
    {"four_components", "0.5.1", "1.2.3.4", false},
    {"empty_remote", "0.5.1", "", false},
    {"only_prefix", "0.5.1", "v", false},
    {"invalid_current", "x", "9.9.9", false},
    {"letters_in_component", "0.5.1", "0.6a", false},
};

class NewerThan : public ::testing::TestWithParam<NewerCase>
{
};

TEST_P(NewerThan, FollowsTheRule)
{
    const auto& c = GetParam();
    // The streamed operands put the failing pair into the failure message.
    EXPECT_EQ(UpdateCheck::isNewerVersion(c.current, c.remote), c.newer) << c.current << " vs " << c.remote;
}

INSTANTIATE_TEST_SUITE_P(Versions, NewerThan, ::testing::ValuesIn(newerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Expected parse: one to three dot-separated components, with missing ones read as zero, an
// optional v or V prefix, surrounding spaces allowed, a '-' suffix marking a pre-release and a '+'
// suffix ignored, so "1.2.3+build-5" is no pre-release.
struct ParseCase
{
    const char* name;
    const char* text;
    bool valid;
    int major, minor, patch;
    bool preRelease;
};

// largest_accepted and too_large bound the per-component limit between 10000009 and 100000000;
// leading zeros read as decimal, so "007.01" is 7.1.0.
const ParseCase parseCases[] = {
    {"one_component", "2", true, 2, 0, 0, false},
    {"three_components", "1.2.3", true, 1, 2, 3, false},
    {"prefix_lower", "v1.2", true, 1, 2, 0, false},
    {"prefix_upper_and_spaces", " V3 ", true, 3, 0, 0, false},
    {"prerelease", "1.2.3-rc.1", true, 1, 2, 3, true},
    {"build_then_dash", "1.2.3+build-5", true, 1, 2, 3, false},
    {"leading_zeros", "007.01", true, 7, 1, 0, false},
    {"largest_accepted", "10000009", true, 10000009, 0, 0, false},
    {"too_large", "100000000", false, 0, 0, 0, false},
    {"empty", "   ", false, 0, 0, 0, false},
    {"dash_only", "v-1", false, 0, 0, 0, false},
    {"leading_dot", ".1", false, 0, 0, 0, false},
    {"doubled_dot", "1..2", false, 0, 0, 0, false},
    {"trailing_dot", "1.", false, 0, 0, 0, false},
    {"dash_after_dot", "1.-2", false, 0, 0, 0, false},
    {"four_components", "1.2.3.4", false, 0, 0, 0, false},
    {"sign", "+1", false, 0, 0, 0, false},
    {"inner_space", "1. 2", false, 0, 0, 0, false},
};

class VersionText : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(VersionText, Parses)
{
    const auto& c = GetParam();
    const auto parsed = UpdateCheck::parseVersion(c.text);
    ASSERT_EQ(parsed.valid, c.valid) << c.text;
    // The component fields mean something only for a valid parse, so invalid rows stop after
    // checking validity.
    if (!c.valid)
        return;
    EXPECT_EQ(parsed.major, c.major);
    EXPECT_EQ(parsed.minor, c.minor);
    EXPECT_EQ(parsed.patch, c.patch);
    EXPECT_EQ(parsed.preRelease, c.preRelease);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionText, ::testing::ValuesIn(parseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Passes the exact byte count of the body, so the reader sees the same bytes and length a server
// response would give it.
UpdateCheck::VersionAnswer readAnswer(const std::string& body)
{
    return UpdateCheck::readVersionAnswer(body.data(), body.size());
}

// The body is a std::string so rows can hold raw bytes; valid means one top-level object with a
// non-blank string version and nothing but white space after it.
struct AnswerCase
{
    const char* name;
    std::string body;
    bool valid;
};

// The rows show that values under other names are skipped, including numbers with a leading zero,
// and that a leading byte-order mark and the white-space kinds listed are accepted; malformed
// JSON, bad escapes, unpaired surrogates and invalid UTF-8 are refused even inside notes.
const AnswerCase answerCases[] = {
    {"plain", R"({"version":"0.6.0"})", true},
    {"bom_and_line_breaks", "\xef\xbb\xbf\r\n\n  {\"version\": \"0.6.0\"}\n", true},
    {"all_white_space_kinds", " \t\n\v\f\r{ \"version\" \t:\n\"1\" \r}\v\f", true},
    {"other_members_ignored",
     R"({"a":[1,-2.5e+3,{"b":[true,false,null,{}],"c":""}],"version":"1","d":{"e":[[],[[]]]},"f":0})", true},
    {"notes_not_a_string_is_skipped", R"({"version":"1","notes":["x"],"downloadUrl":7})", true},
    {"leading_zero_number", R"({"n":01,"version":"1"})", true},
    {"empty_object", "{}", false},
    {"empty_object_spaced", " {  } ", false},
    {"empty_body", "", false},
    {"only_open_brace", "{", false},
    {"not_an_object", R"(["version","1"])", false},
    {"version_number", R"({"version":1})", false},
    {"version_missing", R"({"notes":"n"})", false},
    {"version_blank", R"({"version":"  \t "})", false},
    {"later_blank_version_wins", R"({"version":"1","version":" "})", false},
    {"trailing_text", R"({"version":"1"} x)", false},
    {"second_object", R"({"version":"1"}{})", false},
    {"trailing_comma", R"({"version":"1",})", false},
    {"missing_colon", R"({"version" "1"})", false},
    {"unquoted_name", R"({version:"1"})", false},
    {"single_quotes", R"({'version':'1'})", false},
    {"unterminated_string", R"({"version":"1)", false},
    {"control_character", "{\"version\":\"1\x01\"}", false},
    {"raw_line_break_in_string", "{\"version\":\"1\n\"}", false},
    {"unknown_escape", R"({"version":"1\x41"})", false},
    {"short_unicode_escape", R"({"version":"1\u00e"})", false},
    {"lone_low_surrogate", R"({"version":"1","notes":"\udc00"})", false},
    {"unpaired_high_surrogate", R"({"version":"1","notes":"\ud83d x"})", false},
    {"high_then_non_low", R"({"version":"1","notes":"\ud83d\u0041"})", false},
    {"fraction_without_digits", R"({"n":1.,"version":"1"})", false},
    {"exponent_without_digits", R"({"n":1e+,"version":"1"})", false},
    {"bare_minus", R"({"n":-,"version":"1"})", false},
    {"misspelt_literal", R"({"n":nul,"version":"1"})", false},
    {"unclosed_array", R"({"n":[1,2,"version":"1"})", false},
    {"mismatched_brackets", R"({"n":[1},"version":"1"})", false},
    {"invalid_utf8", "{\"version\":\"1\",\"notes\":\"\xc3\x28\"}", false},
    {"overlong_utf8", "{\"version\":\"1\",\"notes\":\"\xc0\xaf\"}", false},
    {"utf8_cut_at_end", "{\"version\":\"1\",\"notes\":\"\xe2\x80", false},
};

class AnswerBody : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(AnswerBody, IsReadStrictly)
{
    const auto& c = GetParam();
    EXPECT_EQ(readAnswer(c.body).valid, c.valid) << c.body;
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerBody, ::testing::ValuesIn(answerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Notes keep their spaces, line breaks and escaped quotes exactly; version and downloadUrl are
// trimmed, and the v prefix stays in the stored version text.
TEST(Answers, KeepNotesAsSentAndTrimTheRest)
{
    const auto answer = readAnswer(
        R"({"downloadUrl":" https://x.example.com/d ","notes":"  Line one\r\nLine \"two\"\t ","version":" v0.7 "})");
    ASSERT_TRUE(answer.valid);
    EXPECT_EQ(answer.version, "v0.7");
    EXPECT_EQ(answer.notes, "  Line one\r\nLine \"two\"\t ");
    EXPECT_EQ(answer.downloadUrl, "https://x.example.com/d");
}

// For duplicate names the last string value wins; the final notes, being the number 5, is skipped,
// which leaves "b".
TEST(Answers, LaterMemberOfTheSameNameWins)
{
    const auto answer = readAnswer(R"({"version":"1","notes":"a","version":"2","notes":"b","notes":5})");
    ASSERT_TRUE(answer.valid);
    EXPECT_EQ(answer.version, "2");
    EXPECT_EQ(answer.notes, "b");
}

// Escapes, including a surrogate pair, decode to UTF-8 bytes; an escaped member name matches by
// its decoded text.
TEST(Answers, EscapesBecomeUtf8)
{
    const auto answer =
        readAnswer(R"({"version":"1","notes":"\u00e9\u20ac\ud83c\udfb9\/\b\f\n\r\t\\\"","n\u0061me":"x"})");
    ASSERT_TRUE(answer.valid);
    EXPECT_EQ(answer.notes, juce::String::fromUTF8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9/\b\f\n\r\t\\\""));
    // Raw UTF-8 passes unchanged, and an escaped member name is matched by its meaning.
    const auto raw = readAnswer("{\"vers\\u0069on\":\"1\",\"notes\":\"Caf\xc3\xa9 \xf0\x9f\x8e\xb9\"}");
    ASSERT_TRUE(raw.valid);
    EXPECT_EQ(raw.notes, juce::String::fromUTF8("Caf\xc3\xa9 \xf0\x9f\x8e\xb9"));
}

// Nesting of 200000 brackets must not exhaust the stack: a balanced run is skipped, an unclosed
// run is refused, and 20000 nested objects after the version still give a valid answer.
TEST(Answers, DeepNestingIsSkippedOrRefusedWithoutExhaustingTheStack)
{
    const size_t depth = 200000;
    const auto balanced =
        "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"version\":\"1\"}";
    EXPECT_TRUE(readAnswer(balanced).valid);

    const auto unbalanced = "{\"deep\":" + std::string(depth, '[') + ",\"version\":\"1\"}";
    EXPECT_FALSE(readAnswer(unbalanced).valid);

    std::string objects = "{\"version\":\"1\",\"deep\":";
    for (size_t i = 0; i < depth / 10; ++i)
        objects += "{\"k\":";
    objects += "0" + std::string(depth / 10, '}') + "}";
    EXPECT_TRUE(readAnswer(objects).valid);
}

// The closing brace is byte 15, so a length of 15 ends just after it and 14 cuts it off; a null
// pointer is refused whatever length comes with it.
TEST(Answers, NothingIsReadPastTheGivenLength)
{
    const std::string text = R"({"version":"1"} trailing)";
    EXPECT_TRUE(UpdateCheck::readVersionAnswer(text.data(), 15).valid);
    EXPECT_FALSE(UpdateCheck::readVersionAnswer(text.data(), 14).valid);
    EXPECT_FALSE(UpdateCheck::readVersionAnswer(nullptr, 10).valid);
}

// Only a shown update with an https address, in any case and trimmed, is opened; http, other
// schemes, empty text and a hidden update all give the default page.
TEST(DownloadAddress, OnlyHttpsFromAShownUpdateElseTheDownloadPage)
{
    using UpdateCheck::chooseDownloadAddress;
    const juce::String page = UpdateCheck::defaultDownloadPage;
    EXPECT_TRUE(page.startsWith("https://"));
    EXPECT_TRUE(page.endsWith("/sondrel/#download"));

    EXPECT_EQ(chooseDownloadAddress(true, " HTTPS://sondrel.example.com/get?v=0.6&os=linux "),
              "HTTPS://sondrel.example.com/get?v=0.6&os=linux");
    EXPECT_EQ(chooseDownloadAddress(true, "http://sondrel.example.com/get"), page);
    EXPECT_EQ(chooseDownloadAddress(true, "javascript:alert(1)"), page);
    EXPECT_EQ(chooseDownloadAddress(true, ""), page);
    EXPECT_EQ(chooseDownloadAddress(false, "https://sondrel.example.com/get"), page);
}

// Characters a shell could act on become percent escapes, and non-ASCII text becomes escapes of
// its UTF-8 bytes; parentheses, semicolons, slashes and ~ pass through unchanged, as the expected
// string shows.
TEST(DownloadAddress, NothingAShellCouldRunSurvives)
{
    const auto opened = UpdateCheck::chooseDownloadAddress(
        true, juce::String::fromUTF8(
                  "https://x.example.com/$(touch /tmp/owned)`id`\"; rm\t-rf ~ \\ \x7f\xc3\xa9/end"));
    for (const char* c : {"$", "`", "\"", "\\", " ", "\t", "\x7f"})
        EXPECT_FALSE(opened.contains(c)) << c;
    EXPECT_EQ(
        opened,
        "https://x.example.com/%24(touch%20/tmp/owned)%60id%60%22;%20rm%09-rf%20~%20%5C%20%7F%C3%A9/end");
}
} // namespace

// The version the window shows and the update check reports is the package's.
TEST(Version, ShownVersionIsThePackages)
{
    EXPECT_STREQ(UpdateCheck::currentVersion, SONDREL_PACKAGE_VERSION);
}
