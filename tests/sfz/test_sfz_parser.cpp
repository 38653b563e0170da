/*
 * Tests the SFZ parser in two layers: table-driven checks of its standalone helpers (note names,
 * number text, line comments, tokenising, path resolution), then whole parses of files that the
 * fixture writes into a temporary folder. Each fixture test builds short WAV samples and SFZ text
 * on disk, then calls parseSfzFile through parseOk or parseError, which also check the success
 * flag and the error string. The later tests cover header inheritance, opcode clamping, includes
 * and cycles, exact failure messages, hostile input, the debug log and the WAV writer the fixtures
 * rely on.
 */
#include "sfz/SfzParser.h"

#include "core/DebugLog.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <climits>
#include <sys/stat.h>
#include <functional>

using namespace sfzfixtures;
using sfz::detail::parseMidiNote;

namespace
{
// gtest builds a new fixture object for each TEST_F, so every test gets its own empty TempFolder
// and files cannot leak between tests.
struct SfzParserTest : ::testing::Test
{
    TempFolder temp;

    // Writes a short WAV at a path relative to the temp folder and returns the file, so tests can
    // compare a region's resolved sample against it.
    juce::File sample(const juce::String& relative)
    {
        auto f = temp.file(relative);
        EXPECT_TRUE(writeShortWav(f));
        return f;
    }

    juce::File sfz(const juce::String& relative, const juce::String& text)
    {
        return writeText(temp.file(relative), text);
    }

    // Presets the error to a non-empty text so the check below proves that a successful parse
    // clears the error string rather than merely leaving it alone.
    ParsedSfzDocument parseOk(const juce::File& f)
    {
        ParsedSfzDocument doc;
        juce::String error = "unchanged";
        EXPECT_TRUE(parseSfzFile(f, doc, error)) << error;
        EXPECT_TRUE(error.isEmpty());
        return doc;
    }

    // Returns only the message; the half-filled document from a failed parse is discarded.
    juce::String parseError(const juce::File& f)
    {
        ParsedSfzDocument doc;
        juce::String error;
        EXPECT_FALSE(parseSfzFile(f, doc, error));
        return error;
    }
};
} // namespace

// The expected notes follow note = semitone + (octave + 1) * 12 with C4 = 60: a0 gives 9 + 1 * 12
// = 21 and Bb3 gives 11 - 1 + 48 = 58. Empty text gives 60, a bare "C" counts as octave 0 (12),
// and results are clamped to 0..127. Extreme octaves such as INT_MIN must saturate instead of
// wrapping.
TEST(SfzMidiNote, NamesAndNumbers)
{
    const struct
    {
        const char* text;
        int note;
    } cases[] = {
        {"", 60},
        {"60", 60},
        {"C4", 60},
        {"c4", 60},
        {"C#4", 61},
        {"Bb3", 58},
        {"bb3", 58},
        {"BB3", 58},
        {"C-1", 0},
        {"C", 12},
        {"Cb4", 59},
        {"E#4", 65},
        {"a0", 21},
        {"G9", 127},
        {"G#9", 127},
        {"200", 127},
        {"-5", 0},
        {"xyz", 0},
        {"72.9", 72},
        {"C99999999999999", 127},
        {"A-99999999999", 0},
        {"C#-2147483648", 0},
    };
    // Streams the input text so a failing row names the case that broke.
    for (const auto& c : cases)
        EXPECT_EQ(parseMidiNote(c.text), c.note) << c.text;
}

// Integers take the leading number and ignore trailing text, yield 0 when no digit leads, and
// saturate to INT_MAX or INT_MIN. Floats map NaN and text to 0, clamp overflow to plus or minus
// 1e9 and flush underflow to 0.
TEST(SfzNumbers, IntegersSaturateAndFloatsStayFinite)
{
    EXPECT_EQ(sfz::detail::parseIntegerText("  42abc"), 42);
    EXPECT_EQ(sfz::detail::parseIntegerText("-17"), -17);
    EXPECT_EQ(sfz::detail::parseIntegerText("x1"), 0);
    EXPECT_EQ(sfz::detail::parseIntegerText("99999999999999999999999"), INT_MAX);
    EXPECT_EQ(sfz::detail::parseIntegerText("-99999999999999999999999"), INT_MIN);

    EXPECT_FLOAT_EQ(sfz::detail::parseFloatText(" -2.5dB"), -2.5f);
    EXPECT_FLOAT_EQ(sfz::detail::parseFloatText(".25"), 0.25f);
    EXPECT_FLOAT_EQ(sfz::detail::parseFloatText("1e3"), 1000.0f);
    EXPECT_FLOAT_EQ(sfz::detail::parseFloatText("abc"), 0.0f);
    EXPECT_FLOAT_EQ(sfz::detail::parseFloatText("nan"), 0.0f);
    EXPECT_FLOAT_EQ(sfz::detail::parseFloatText("1e999"), 1.0e9f);
    EXPECT_FLOAT_EQ(sfz::detail::parseFloatText("-1e99999999999999999999"), -1.0e9f);
    EXPECT_FLOAT_EQ(sfz::detail::parseFloatText("1e-999"), 0.0f);
}

// Only a // outside double quotes starts a comment, and the text before it, including its trailing
// space, is kept. A quote that never closes keeps the rest of the line.
TEST(SfzLineComment, CutsOnlyOutsideQuotes)
{
    const struct
    {
        const char* line;
        const char* expected;
    } cases[] = {
        {"sample=a.wav // comment", "sample=a.wav "},
        {"sample=\"a // b.wav\" // comment", "sample=\"a // b.wav\" "},
        {"// whole line", ""},
        {"a/b/c.wav", "a/b/c.wav"},
        {"no comment", "no comment"},
        {"\"open quote // kept", "\"open quote // kept"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sfz::detail::stripLineComment(c.line), juce::String(c.expected)) << c.line;
}

// A value runs until the next key= or header token, so unquoted values may contain spaces.
// Trailing blanks are trimmed and surrounding quotes removed. Words before the first opcode and an
// unclosed "<region" yield no token, and "=7" with no key stays part of the previous value.
TEST(SfzTokeniser, HeadersOpcodesAndValuesWithSpaces)
{
    const struct
    {
        const char* line;
        std::vector<const char*> tokens;
    } cases[] = {
        {"sample=My Piano C4.wav lokey=60", {"sample=My Piano C4.wav", "lokey=60"}},
        {"key = 60", {"= 60"}}, // an empty key: the parser drops it
        {"<region> sample=a.wav", {"<region>", "sample=a.wav"}},
        {"<region>sample=a.wav", {"<region>", "sample=a.wav"}},
        {"sample=\"x y.wav\" key=60", {"sample=x y.wav", "key=60"}},
        {"sample=\"unterminated value", {"sample=unterminated value"}},
        {"sample=piano   <region> key=1", {"sample=piano", "<region>", "key=1"}},
        {"sample=a b  c   ", {"sample=a b  c"}},
        {"<region", {}},
        {"bare words sample=x", {"sample=x"}},
        {"a=b=c", {"a=b=c"}},
        {"$var=5 lo$x=1", {"$var=5", "lo$x=1"}},
        {"sample=x.wav =7", {"sample=x.wav =7"}},
    };
    for (const auto& c : cases)
    {
        const auto tokens = sfz::detail::tokeniseLine(c.line);
        // ASSERT ends the whole test on a count mismatch, so the index loop below never reads past
        // either list; the joined tokens show what the tokeniser actually produced.
        ASSERT_EQ(tokens.size(), (int)c.tokens.size()) << c.line << " -> " << tokens.joinIntoString("|");
        for (int i = 0; i < tokens.size(); ++i)
            EXPECT_EQ(tokens[i], juce::String(c.tokens[(size_t)i])) << c.line;
    }
}

// Backslashes become slashes, default_path is joined to the SFZ file's folder, and quotes and
// spaces around the name are stripped. An absolute or ~ path ignores default_path, and a blank
// name gives an empty juce::File.
TEST(SfzReference, PathForms)
{
    const juce::File base("/a/b/piano.sfz");
    // "../samples/" from /a/b climbs to /a, then samples/drums/kick.wav is appended.
    EXPECT_EQ(sfz::detail::resolveSfzReference(base, "../samples/", "drums\\kick.wav").getFullPathName(),
              "/a/samples/drums/kick.wav");
    EXPECT_EQ(sfz::detail::resolveSfzReference(base, "..\\samples", " \"drums/kick.wav\" ").getFullPathName(),
              "/a/samples/drums/kick.wav");
    EXPECT_EQ(sfz::detail::resolveSfzReference(base, "", "x.wav").getFullPathName(), "/a/b/x.wav");
    EXPECT_EQ(sfz::detail::resolveSfzReference(base, "sub", "/abs/x.wav").getFullPathName(), "/abs/x.wav");
    EXPECT_EQ(sfz::detail::resolveSfzReference(base, "", "~/s/x.wav"),
              juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("s/x.wav"));
    EXPECT_EQ(sfz::detail::resolveSfzReference(base, "sub", "  "), juce::File());
}

// The headers trace the inheritance order: global, then master, then group, then region. Each
// later level overrides earlier ones, and a new header clears the levels at or below it.
TEST_F(SfzParserTest, GroupInheritanceAndHeaderClearing)
{
    sample("a.wav");
    const auto doc =
        parseOk(sfz("piano.sfz", "<control> default_path=\n"
                                 "<global> volume=-6 tune=7\n"
                                 "<group> volume=0 lokey=60\n"
                                 "<region> sample=a.wav\n"
                                 "<region> sample=a.wav hikey=72\n"
                                 "<global> pan=10\n"
                                 "<region> sample=a.wav\n"
                                 "<master> transpose=3 <group> lokey=5 <master> <region> sample=a.wav\n"
                                 "<group> hikey=20 <curve> lokey=9 <region> sample=a.wav\n"));
    ASSERT_EQ(doc.regions.size(), 5u);
    EXPECT_EQ(doc.name, "piano");
    // The group overrides the global and both regions inherit its lokey; only the second sets hikey.
    EXPECT_FLOAT_EQ(doc.regions[0].volumeGain, 1.0f);
    EXPECT_FLOAT_EQ(doc.regions[0].tune, 7.0f);
    EXPECT_EQ(doc.regions[0].loKey, 60);
    EXPECT_EQ(doc.regions[0].hiKey, 127);
    EXPECT_EQ(doc.regions[1].loKey, 60);
    EXPECT_EQ(doc.regions[1].hiKey, 72);
    // A new global clears the old global and the group.
    EXPECT_FLOAT_EQ(doc.regions[2].volumeGain, 1.0f);
    EXPECT_FLOAT_EQ(doc.regions[2].tune, 0.0f);
    EXPECT_EQ(doc.regions[2].loKey, 0);
    // The global pan=10 is expected as 0.1, so pan is stored as a fraction of full scale.
    EXPECT_FLOAT_EQ(doc.regions[2].pan, 0.1f);
    // A new master clears the master and the group but keeps the global.
    EXPECT_EQ(doc.regions[3].transpose, 0);
    EXPECT_EQ(doc.regions[3].loKey, 0);
    EXPECT_FLOAT_EQ(doc.regions[3].pan, 0.1f);
    // An unknown header drops its opcodes without clearing the group.
    EXPECT_EQ(doc.regions[4].hiKey, 20);
    EXPECT_EQ(doc.regions[4].loKey, 0);
}

// Each row is appended to one "<region> sample=a.wav" line, so it yields exactly one region. Later
// opcodes in a row are applied after earlier ones.
TEST_F(SfzParserTest, OpcodeValueRules)
{
    sample("a.wav");
    using Check = std::function<void(const ParsedSfzRegion&)>;
    const struct
    {
        const char* opcodes;
        Check check;
    } cases[] = {
        {"",
         [](auto& r)
         {
             EXPECT_EQ(r.loKey, 0);
             EXPECT_EQ(r.hiKey, 127);
             EXPECT_EQ(r.loVel, 1);
             EXPECT_EQ(r.hiVel, 127);
             // With no key opcodes the centre is the midpoint of 0..127, (0 + 127) / 2 = 63 in
             // integer maths; the lokey=40 hikey=50 row gives 45 the same way.
             EXPECT_EQ(r.pitchKeycenter, 63);
             EXPECT_EQ(r.end, -1);
             EXPECT_EQ(r.loopStart, -1);
             EXPECT_EQ(r.loopEnd, -1);
             EXPECT_FLOAT_EQ(r.ampegAttack, 0.005f);
             EXPECT_FLOAT_EQ(r.ampegRelease, 0.05f);
             EXPECT_FLOAT_EQ(r.ampegSustain, 1.0f);
             EXPECT_FLOAT_EQ(r.pitchKeytrack, 100.0f);
             EXPECT_FLOAT_EQ(r.ampVeltrack, 100.0f);
             EXPECT_FLOAT_EQ(r.hiRand, 1.0f);
             EXPECT_EQ(r.loopMode, 0);
             EXPECT_FALSE(r.releaseTrigger);
         }},
        {"pan=50", [](auto& r) { EXPECT_FLOAT_EQ(r.pan, 0.5f); }},
        {"pan=0.5", [](auto& r) { EXPECT_FLOAT_EQ(r.pan, 0.5f); }},
        {"pan=-150", [](auto& r) { EXPECT_FLOAT_EQ(r.pan, -1.0f); }},
        {"pan=1", [](auto& r) { EXPECT_FLOAT_EQ(r.pan, 1.0f); }},
        {"key=C#4",
         [](auto& r)
         {
             EXPECT_EQ(r.loKey, 61);
             EXPECT_EQ(r.hiKey, 61);
             EXPECT_EQ(r.pitchKeycenter, 61);
         }},
        // Later opcodes override the parts of key= they name.
        {"key=60 lokey=10 hikey=90",
         [](auto& r)
         {
             EXPECT_EQ(r.loKey, 10);
             EXPECT_EQ(r.hiKey, 90);
             EXPECT_EQ(r.pitchKeycenter, 60);
         }},
        {"lokey=10 hikey=90 key=60",
         [](auto& r)
         {
             EXPECT_EQ(r.loKey, 60);
             EXPECT_EQ(r.hiKey, 60);
         }},
        {"lokey=40 hikey=50", [](auto& r) { EXPECT_EQ(r.pitchKeycenter, 45); }},
        {"\nkey = 72 hikey=90",
         [](auto& r)
         {
             EXPECT_EQ(r.loKey, 0);
             EXPECT_EQ(r.hiKey, 90);
         }},
        {"lokey=c4 hikey=e4 root_key=70", [](auto& r) { EXPECT_EQ(r.pitchKeycenter, 70); }},
        {"pitch_keycenter=c4 root_key=70 key=80", [](auto& r) { EXPECT_EQ(r.pitchKeycenter, 80); }},
        {"key=80 pitch_keycenter=c4 root_key=70", [](auto& r) { EXPECT_EQ(r.pitchKeycenter, 60); }},
        {"ampeg_release=0 ampeg_sustain=150",
         [](auto& r)
         {
             EXPECT_FLOAT_EQ(r.ampegRelease, 0.001f);
             EXPECT_FLOAT_EQ(r.ampegSustain, 1.0f);
         }},
        {"ampeg_attack=-1 ampeg_decay=-2 ampeg_sustain=-5 ampeg_release=2.5",
         [](auto& r)
         {
             EXPECT_FLOAT_EQ(r.ampegAttack, 0.0f);
             EXPECT_FLOAT_EQ(r.ampegDecay, 0.0f);
             EXPECT_FLOAT_EQ(r.ampegSustain, 0.0f);
             EXPECT_FLOAT_EQ(r.ampegRelease, 2.5f);
         }},
        {"volume=-6", [](auto& r) { EXPECT_NEAR(r.volumeGain, 0.501187f, 1e-5f); }},
        {"volume=1e30", [](auto& r) { EXPECT_TRUE(std::isfinite(r.volumeGain)); }},
        {"lovel=0 hivel=300",
         [](auto& r)
         {
             EXPECT_EQ(r.loVel, 1);
             EXPECT_EQ(r.hiVel, 127);
         }},
        {"lovel=100 hivel=20", [](auto& r) { EXPECT_EQ(r.hiVel, 100); }},
        {"lorand=0.7 hirand=0.2",
         [](auto& r)
         {
             EXPECT_FLOAT_EQ(r.loRand, 0.7f);
             EXPECT_FLOAT_EQ(r.hiRand, 0.7f);
         }},
        {"lorand=-1 hirand=3",
         [](auto& r)
         {
             EXPECT_FLOAT_EQ(r.loRand, 0.0f);
             EXPECT_FLOAT_EQ(r.hiRand, 1.0f);
         }},
        {"offset=-5 end=900 loop_start=10 loop_end=800",
         [](auto& r)
         {
             EXPECT_EQ(r.offset, 0);
             EXPECT_EQ(r.end, 900);
             EXPECT_EQ(r.loopStart, 10);
             EXPECT_EQ(r.loopEnd, 800);
         }},
        {"group=-3 off_by=-1 seq_length=-2 seq_position=-4 transpose=-12",
         [](auto& r)
         {
             EXPECT_EQ(r.group, 0);
             EXPECT_EQ(r.offBy, 0);
             EXPECT_EQ(r.seqLength, 0);
             EXPECT_EQ(r.seqPosition, 0);
             EXPECT_EQ(r.transpose, -12);
         }},
        {"group=3 off_by=4 seq_length=2 seq_position=1",
         [](auto& r)
         {
             EXPECT_EQ(r.group, 3);
             EXPECT_EQ(r.offBy, 4);
             EXPECT_EQ(r.seqLength, 2);
             EXPECT_EQ(r.seqPosition, 1);
         }},
        {"tune=-25 pitch_keytrack=50 amp_veltrack=30",
         [](auto& r)
         {
             EXPECT_FLOAT_EQ(r.tune, -25.0f);
             EXPECT_FLOAT_EQ(r.pitchKeytrack, 50.0f);
             EXPECT_FLOAT_EQ(r.ampVeltrack, 30.0f);
         }},
        {"loop_mode=ONE_SHOT trigger=Release",
         [](auto& r)
         {
             EXPECT_EQ(r.loopMode, 1);
             EXPECT_TRUE(r.releaseTrigger);
         }},
        {"loop_mode=loop_continuous", [](auto& r) { EXPECT_EQ(r.loopMode, 2); }},
        {"loop_mode=loop_sustain trigger=attack",
         [](auto& r)
         {
             EXPECT_EQ(r.loopMode, 2);
             EXPECT_FALSE(r.releaseTrigger);
         }},
        {"loop_mode=no_loop", [](auto& r) { EXPECT_EQ(r.loopMode, 0); }},
        {"LoKey=50 HIKEY=55",
         [](auto& r)
         {
             EXPECT_EQ(r.loKey, 50);
             EXPECT_EQ(r.hiKey, 55);
         }},
    };
    for (const auto& c : cases)
    {
        // Tags every failure with the opcode text, since all the rows reuse the same values.sfz
        // path.
        SCOPED_TRACE(c.opcodes);
        const auto doc = parseOk(sfz("values.sfz", juce::String("<region> sample=a.wav ") + c.opcodes));
        ASSERT_EQ(doc.regions.size(), 1u);
        c.check(doc.regions[0]);
    }
}

// defs.sfzh lives in common/ but its ../samples/ resolves from b/, the folder of the top-level
// file, giving samples/. default_path and lokey=10 from its group still apply to the kick region
// written after the include returns.
TEST_F(SfzParserTest, DefaultPathAndRequiredFilesInOrderOfFirstUse)
{
    const auto kick = sample("samples/drums/kick.wav");
    const auto snare = sample("samples/drums/snare.wav");
    const auto defs = sfz("common/defs.sfzh", "<group> default_path=../samples/ lokey=10\n"
                                              "<region> sample=drums\\snare.wav\n");
    const auto main = sfz("b/kit.sfz", "#include \"../common/defs.sfzh\"\n"
                                       "<region> sample=drums\\kick.wav\n"
                                       "#INCLUDE \"../common/defs.sfzh\"\n"
                                       "<region> sample=drums/snare.wav // again\n");
    const auto doc = parseOk(main);
    // A file included twice contributes its lines twice.
    ASSERT_EQ(doc.regions.size(), 4u);
    // Samples resolve from the top-level file's folder, also when written in an included file.
    EXPECT_EQ(doc.regions[0].sample, snare);
    EXPECT_EQ(doc.regions[1].sample, kick);
    EXPECT_EQ(doc.regions[1].loKey, 10);
    EXPECT_EQ(doc.regions[2].sample, snare);
    EXPECT_EQ(doc.regions[3].sample, snare);
    // requiredFiles lists each file once, in order of first use: the top file, the include, then
    // the samples.
    const std::vector<juce::File> expected{main, defs, snare, kick};
    EXPECT_EQ(doc.requiredFiles, expected);
}

// A file that includes itself contributes its region once, and requiredFiles holds just the file
// and a.wav.
TEST_F(SfzParserTest, SelfIncludeAndCyclesParseOnce)
{
    sample("a.wav");
    const auto self = sfz("self.sfz", "#include \"self.sfz\"\n<region> sample=a.wav\n");
    const auto doc = parseOk(self);
    EXPECT_EQ(doc.regions.size(), 1u);
    EXPECT_EQ(doc.requiredFiles.size(), 2u);

    sfz("x.sfzh", "#include \"y.sfzh\"\n<region> sample=a.wav key=1\n");
    sfz("y.sfzh", "#include \"x.sfzh\"\n<region> sample=a.wav key=2\n");
    // cycle includes x, x includes y, and y's include of x is skipped while x is still being
    // expanded. So y's key=2 region comes first, then x's key=1 region, unlike the sequential
    // double include above.
    const auto cycle = parseOk(sfz("cycle.sfz", "#include \"x.sfzh\"\n"));
    ASSERT_EQ(cycle.regions.size(), 2u);
    EXPECT_EQ(cycle.regions[0].loKey, 2);
    EXPECT_EQ(cycle.regions[1].loKey, 1);
}

// The first line's lokey and hikey come before any header and are dropped, so the third region
// keeps hiKey 127.
TEST_F(SfzParserTest, QuotedValuesAndComments)
{
    const auto spaced = sample("My Sample.wav");
    const auto doc = parseOk(sfz("q.sfz", "lokey=9 hikey=10 // opcodes before any header are dropped\n"
                                          "<region> sample=\"My Sample.wav\" // a // comment\n"
                                          "<region> sample=My Sample.wav    // comment\n"
                                          "<region> sample=My Sample.wav lokey=3\n"));
    ASSERT_EQ(doc.regions.size(), 3u);
    for (const auto& r : doc.regions)
        EXPECT_EQ(r.sample, spaced);
    EXPECT_EQ(doc.regions[2].loKey, 3);
    EXPECT_EQ(doc.regions[2].hiKey, 127);
}

// Each failure has one exact message, and the tests compare it in full.
TEST_F(SfzParserTest, FailureMessages)
{
    sample("a.wav");
    writeText(temp.file("notes.txt"), "not audio");

    EXPECT_EQ(parseError(temp.file("absent.sfz")), "The selected SFZ file does not exist.");
    EXPECT_EQ(parseError(sfz("empty.sfz", "")), "The selected SFZ file is empty.");
    EXPECT_EQ(parseError(sfz("inc.sfz", "#include \"\"\n<region> sample=a.wav")),
              "Encountered an empty #include in inc.sfz.");
    EXPECT_EQ(parseError(sfz("inc2.sfz", "#include \"nowhere.sfzh\"\n<region> sample=a.wav")),
              "inc2.sfz includes nowhere.sfzh, which does not exist.");
    // A missing sample is reported with its full resolved path.
    EXPECT_EQ(parseError(sfz("piano.sfz", "<region> sample=missing.wav")),
              "Missing sample referenced by piano.sfz: " +
                  temp.path().getChildFile("missing.wav").getFullPathName());
    // A file that exists but is not audio is named by its text in the SFZ, not by its full path.
    EXPECT_EQ(parseError(sfz("text.sfz", "<region> sample=notes.txt")),
              "Unsupported sample format in text.sfz: notes.txt");
    // Regions without a sample= opcode are not playable, so none survive here.
    EXPECT_EQ(parseError(sfz("none.sfz", "<control> default_path=x/\n<group> lokey=1\n<region> lokey=2\n")),
              "The SFZ contains no playable regions.");
    // Text under an .sfz name, with no header an instrument has.
    EXPECT_EQ(parseError(sfz("letter.sfz", "Dear all,\nsee you at the rehearsal.\n<control> x=1\n")),
              "letter.sfz is not an SFZ instrument: no region or group found.");
    // A device is not a file, so a hostile include of one cannot block the parse.
    EXPECT_EQ(parseError(sfz("dev.sfz", "#include /dev/zero\n<region> sample=a.wav")),
              "dev.sfz includes /dev/zero, which does not exist.");
    // Nor can a sample that is a pipe block the loader that would read it.
    const auto pipe = temp.path().getChildFile("pipe.wav");
    // Creates a named pipe with POSIX mkfifo; the ASSERT stops the test if it fails, since the
    // check below needs the pipe in place.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(parseError(sfz("fifo.sfz", "<region> sample=pipe.wav")),
              "Missing sample referenced by fifo.sfz: " + pipe.getFullPathName());
}

// The message names the top-level kit.sfz, and gone.wav resolves against the temp folder, not
// parts/.
TEST_F(SfzParserTest, MissingSampleInAnIncludedFileNamesTheTopLevelFile)
{
    sfz("parts/inc.sfzh", "<region> sample=gone.wav\n");
    EXPECT_EQ(parseError(sfz("kit.sfz", "#include \"parts/inc.sfzh\"\n")),
              "Missing sample referenced by kit.sfz: " +
                  temp.path().getChildFile("gone.wav").getFullPathName());
}

TEST_F(SfzParserTest, HostileTextNeitherCrashesNorHangs)
{
    sample("a.wav");
    juce::MemoryBlock garbage;
    // A fixed seed makes the 200000 random bytes the same on every run, so a failure can be
    // reproduced.
    juce::Random random(1234);
    for (int i = 0; i < 200000; ++i)
    {
        const auto byte = (uint8_t)random.nextInt(256);
        garbage.append(&byte, 1);
    }
    const auto binary = temp.file("garbage.sfz");
    binary.replaceWithData(garbage.getData(), garbage.getSize());
    ParsedSfzDocument doc;
    juce::String error;
    EXPECT_FALSE(parseSfzFile(binary, doc, error));
    EXPECT_FALSE(error.isEmpty());

    // One very long line of opcodes with spaced values and overflowing numbers.
    juce::String longLine = "<region> sample=a.wav";
    // Each repeat ends the tune value with "value with spaces". lokey saturates to 127, and the
    // oversized tune, clamped to 1e9, stays finite.
    for (int i = 0; i < 20000; ++i)
        longLine << " lokey=99999999999999999999 tune=1e99999 value with spaces";
    const auto doc2 = parseOk(sfz("long.sfz", longLine));
    ASSERT_EQ(doc2.regions.size(), 1u);
    EXPECT_EQ(doc2.regions[0].loKey, 127);
    EXPECT_TRUE(std::isfinite(doc2.regions[0].tune));

    // A deep chain of distinct includes.
    for (int i = 0; i < 200; ++i)
        sfz("chain/" + juce::String(i) + ".sfzh", "#include \"" + juce::String(i + 1) + ".sfzh\"\n");
    // The 201 chained includes (0 to 200), the top file and a.wav make 203 required files;
    // ../a.wav resolves from chain/, the folder of top.sfz.
    sfz("chain/200.sfzh", "<region> sample=../a.wav\n");
    const auto doc3 = parseOk(sfz("chain/top.sfz", "#include \"0.sfzh\"\n"));
    EXPECT_EQ(doc3.requiredFiles.size(), 203u);
}

TEST_F(SfzParserTest, ParseIsTimedInTheLog)
{
    sample("a.wav");
    const auto file = sfz("logged.sfz", "<region> sample=a.wav");
    parseOk(file);
    // The parse must write BEGIN and END lines with the file's full path, and the END line carries
    // a bracketed suffix.
    const auto log = getDebugLogFile().loadFileAsString();
    EXPECT_TRUE(log.contains("BEGIN parseSfzFile " + file.getFullPathName()));
    EXPECT_TRUE(log.contains("END parseSfzFile " + file.getFullPathName() + " ("));
}

TEST(SfzFixtures, WavWriterKeepsSamplesAndLoopPoints)
{
    TempFolder temp;
    // Checks the writeWav fixture that the other tests' audio depends on.
    const auto file = temp.file("loops/ramp.wav");
    const auto data = ramp(500, 2);
    ASSERT_TRUE(writeWav(file, data, 48000.0, 32, {100, 399}));

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 500);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_DOUBLE_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->metadataValues.getValue("Loop0Start", ""), "100");
    EXPECT_EQ(reader->metadataValues.getValue("Loop0End", ""), "399");
    juce::AudioBuffer<float> back(2, 500);
    ASSERT_TRUE(reader->read(&back, 0, 500, 0, true, true));
    // Frame 321 on channel 1 reads back as 321.0, so the ramp values and the 32-bit format survive
    // the round trip.
    EXPECT_EQ(back.getSample(1, 321), 321.0f);
}
