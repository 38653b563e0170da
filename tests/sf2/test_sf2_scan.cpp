// The preset scan: messages, order and indices, agreement of the fast header scan with a full load.

#include "core/DebugLog.h"
#include "engine/SoundFontEngine.h"
#include "sf2/tsf.h"
#include "support/Sf2Writer.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

using namespace sf2test;
using PresetInfo = SoundFontEngine::PresetInfo;

namespace
{
// The exact user-facing messages the scan must return; each case compares its error string to one
// of these.
const juce::String missingFile = "The selected instrument file does not exist.";
const juce::String wrongExtension = "Only .sf2, .sf3 and .sfz files are supported.";
const juce::String cannotOpen = "The SoundFont could not be opened. Check that it is a valid .sf2 file.";
const juce::String noPresets = "The SoundFont contains no presets.";

// Builds a bank from one sine sample and one instrument, giving every preset the same single zone,
// so presets differ only in name, bank and program.
Sf2Writer bankWith(std::vector<std::tuple<std::string, uint16_t, uint16_t>> presets)
{
    Sf2Writer w;
    w.addSineSample(64, 440.0);
    w.addInstrument("i", {Sf2Zone{{}, -1, 0, {}}});
    for (const auto& [name, bank, program] : presets)
        w.addPreset(name, bank, program, {Sf2Zone{{}, 0, -1, {}}});
    return w;
}

// Fails the current test but still returns the file, so the caller goes on to scan whatever was or
// was not written.
juce::File writeFile(const sfzfixtures::TempFolder& folder, const juce::String& name,
                     const std::vector<uint8_t>& bytes)
{
    const juce::File f = folder.file(name);
    EXPECT_TRUE(writeBytes(f.getFullPathName().toStdString(), bytes));
    return f;
}

// The list a full load gives: what the synthesiser plays, by preset index.
bool loadPresetList(const juce::File& file, std::vector<PresetInfo>& out)
{
    out.clear();
    std::FILE* handle = std::fopen(file.getFullPathName().toRawUTF8(), "rb");
    if (!handle)
        return false;
    const tsf_source source = tsf_stdio_source(handle);
    tsf_synth* synth = tsf_load(&source);
    std::fclose(handle);
    if (!synth)
        return false;
    // Presets are read in the synthesiser's own index order, which is the order the scan has to
    // reproduce.
    for (int i = 0; i < synth->preset_count; ++i)
    {
        PresetInfo p;
        p.bank = synth->presets[i].bank;
        p.program = synth->presets[i].preset_number;
        p.presetIndex = i;
        p.name = juce::String::fromUTF8(synth->presets[i].name);
        out.push_back(p);
    }
    tsf_close(synth);
    return true;
}

// Field-by-field comparison; streaming the index into each message shows which entry differs.
void expectSameLists(const std::vector<PresetInfo>& scanned, const std::vector<PresetInfo>& loaded)
{
    ASSERT_EQ(scanned.size(), loaded.size());
    for (size_t i = 0; i < scanned.size(); ++i)
    {
        EXPECT_EQ(scanned[i].bank, loaded[i].bank) << i;
        EXPECT_EQ(scanned[i].program, loaded[i].program) << i;
        EXPECT_EQ(scanned[i].presetIndex, loaded[i].presetIndex) << i;
        EXPECT_EQ(scanned[i].name, loaded[i].name) << i;
    }
}
} // namespace

// Presets are written out of order; the scan must sort them by bank and then program, keeping the
// two presets with equal bank and program in file order (Twin A before Twin B), and must number
// presetIndex by that sorted position.
TEST(Sf2Scan, OrderAndIndicesMatchTheLoadedSynthesiser)
{
    sfzfixtures::TempFolder folder;
    const auto file = writeFile(
        folder, "order.sf2",
        bankWith({{"Bank1Prog0", 1, 0}, {"Bank0Prog5", 0, 5}, {"Twin A", 0, 7}, {"Twin B", 0, 7}}).bytes());
    std::vector<PresetInfo> presets;
    // Set to a non-empty value so the test can see that a successful scan clears it.
    juce::String error = "stale";
    ASSERT_TRUE(SoundFontEngine::scanSoundFontPresets(file, presets, error));
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(presets.size(), 4u);
    EXPECT_EQ(presets[0].name, "Bank0Prog5");
    EXPECT_EQ(presets[0].bank, 0);
    EXPECT_EQ(presets[0].program, 5);
    EXPECT_EQ(presets[0].presetIndex, 0);
    EXPECT_EQ(presets[1].name, "Twin A");
    EXPECT_EQ(presets[2].name, "Twin B");
    EXPECT_EQ(presets[3].name, "Bank1Prog0");
    EXPECT_EQ(presets[3].bank, 1);
    EXPECT_EQ(presets[3].presetIndex, 3);

    std::vector<PresetInfo> loaded;
    ASSERT_TRUE(loadPresetList(file, loaded));
    expectSameLists(presets, loaded);
}

// A name that fills its 20 bytes has no terminating zero and is whole; a zero inside a field ends the name.
TEST(Sf2Scan, NamesOfTwentyBytesAreWhole)
{
    sfzfixtures::TempFolder folder;
    // The first name is exactly 20 characters, the second 19, and the third is built from 18 bytes
    // with a zero after "Cut", so the scan must stop there rather than at the field's end.
    const auto file = writeFile(folder, "names.sf2",
                                bankWith({{"Syn. Strings 1 Expr.", 0, 0},
                                          {"Nineteen characters", 0, 1},
                                          {std::string("Cut\0after the zero", 18), 0, 2}})
                                    .bytes());
    std::vector<PresetInfo> presets;
    juce::String error;
    ASSERT_TRUE(SoundFontEngine::scanSoundFontPresets(file, presets, error)) << error;
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0].name, "Syn. Strings 1 Expr.");
    EXPECT_EQ(presets[1].name, "Nineteen characters");
    EXPECT_EQ(presets[2].name, "Cut");

    std::vector<PresetInfo> loaded;
    ASSERT_TRUE(loadPresetList(file, loaded));
    expectSameLists(presets, loaded);
}

// Each case writes one file and expects the scan's result and message.
struct ScanCase
{
    // Used as the test's display and instance name through PrintTo and the name generator.
    const char* name;
    const char* fileName;
    std::function<std::vector<uint8_t>()> bytes; // null: the file is not written
    // Expected return value of the scan; presetCount is checked only when this is true.
    bool ok;
    juce::String error;
    int presetCount;
};

// Short case names in test listings instead of a byte dump.
inline void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class Sf2ScanCases : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P(Sf2ScanCases, ResultAndMessage)
{
    const auto& c = GetParam();
    sfzfixtures::TempFolder folder;
    juce::File file = folder.file(c.fileName);
    if (c.bytes)
        file = writeFile(folder, c.fileName, c.bytes());
    // Pre-filled with one stale entry, so a successful scan must replace the list rather than
    // append to it for the size check to pass.
    std::vector<PresetInfo> presets{PresetInfo{}};
    juce::String error = "stale";
    EXPECT_EQ(SoundFontEngine::scanSoundFontPresets(file, presets, error), c.ok);
    EXPECT_EQ(error, c.error);
    if (c.ok)
    {
        EXPECT_EQ((int)presets.size(), c.presetCount);
    }
}

std::vector<uint8_t> twoPresets()
{
    return bankWith({{"A", 0, 0}, {"B", 0, 1}}).bytes();
}

// Serialises a one-preset bank after removing the named sub-chunk from the pdta list, leaving
// every other chunk intact.
std::vector<uint8_t> withoutPdtaChunk(const char* id)
{
    RiffChunk layout = bankWith({{"A", 0, 0}}).layout();
    layout.child("pdta")->removeChild(id);
    return layout.serialise();
}

// The cases cover the accepted extensions in either case, the missing file, a bank whose only
// header is the terminal one, missing tables, too little sample data, a wrong RIFF form type and a
// truncated header table.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sf2ScanCases,
    ::testing::Values(
        ScanCase{"valid", "bank.sf2", twoPresets, true, "", 2},
        ScanCase{"upperCaseExtension", "song.SF2", twoPresets, true, "", 2},
        ScanCase{"missingFile", "absent.sf2", nullptr, false, missingFile, 0},
        ScanCase{"sf3Accepted", "song.sf3", twoPresets, true, "", 2},
        ScanCase{"sf4Rejected", "song.sf4", twoPresets, false, wrongExtension, 0},
        ScanCase{"noExtension", "song", twoPresets, false, wrongExtension, 0},
        ScanCase{"onlyTerminalPreset", "empty.sf2", [] { return bankWith({}).bytes(); }, false, noPresets, 0},
        ScanCase{"pmodMissing", "nopmod.sf2", [] { return withoutPdtaChunk("pmod"); }, false, cannotOpen, 0},
        ScanCase{"shdrMissing", "noshdr.sf2", [] { return withoutPdtaChunk("shdr"); }, false, cannotOpen, 0},
        ScanCase{"oneByteSmpl", "tiny.sf2",
                 []
                 {
                     RiffChunk l = bankWith({{"A", 0, 0}}).layout();
                     // Shrinks the sample data to a single byte while the sample header stays as
                     // written, so a one-byte smpl must be rejected as unopenable.
                     l.child("sdta")->child("smpl")->data.resize(1);
                     return l.serialise();
                 },
                 false, cannotOpen, 0},
        ScanCase{"emptyFile", "zero.sf2", [] { return std::vector<uint8_t>{}; }, false, cannotOpen, 0},
        ScanCase{"waveFile", "wave.sf2",
                 []
                 {
                     RiffChunk l = bankWith({{"A", 0, 0}}).layout();
                     // Only the form type of the top RIFF list changes; the rest of the file stays
                     // a well-formed bank.
                     l.id = "WAVE";
                     return l.serialise();
                 },
                 false, cannotOpen, 0},
        ScanCase{"truncatedPhdr", "cut.sf2",
                 []
                 {
                     // Keep the pdta list last and cut it inside phdr: the headers cannot be read in full.
                     RiffChunk l = bankWith({{"A", 0, 0}, {"B", 0, 1}}).layout();
                     auto& kids = l.child("pdta")->children;
                     // Moves the first pdta child to the end, placing phdr last so the cut below
                     // falls inside it.
                     std::rotate(kids.begin(), kids.begin() + 1, kids.end()); // phdr last
                     auto bytes = l.serialise();
                     // phdr holds three 38-byte records here (A, B and the terminal one), 114
                     // bytes, so removing 40 leaves 74, which is less than two whole records.
                     bytes.resize(bytes.size() - 40);
                     return bytes;
                 },
                 false, cannotOpen, 0}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// The scan must log a BEGIN line and an END line carrying the full path, and the END line must be
// followed by " (".
TEST(Sf2Scan, ScanWritesATimedLogScope)
{
    sfzfixtures::TempFolder folder;
    const auto file = writeFile(folder, "logged.sf2", twoPresets());
    std::vector<PresetInfo> presets;
    juce::String error;
    ASSERT_TRUE(SoundFontEngine::scanSoundFontPresets(file, presets, error));
    const auto log = getDebugLogFile().loadFileAsString();
    EXPECT_TRUE(log.contains("BEGIN scanSoundFontPresets " + file.getFullPathName()));
    EXPECT_TRUE(log.contains("END scanSoundFontPresets " + file.getFullPathName() + " ("));
}

// An .sfz file yields exactly one preset at bank 0, program 0, index 0, named after the file
// without its extension.
TEST(Sf2Scan, SfzGivesOnePresetNamedAfterTheFile)
{
    sfzfixtures::TempFolder folder;
    ASSERT_TRUE(sfzfixtures::writeShortWav(folder.file("tone.wav")));
    const auto good = sfzfixtures::writeText(folder.file("Soft Piano.sfz"), "<region> sample=tone.wav\n");
    std::vector<PresetInfo> presets;
    juce::String error = "stale";
    ASSERT_TRUE(SoundFontEngine::scanSoundFontPresets(good, presets, error)) << error;
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].name, "Soft Piano");
    EXPECT_EQ(presets[0].bank, 0);
    EXPECT_EQ(presets[0].program, 0);
    EXPECT_EQ(presets[0].presetIndex, 0);

    const auto bad = sfzfixtures::writeText(folder.file("broken.sfz"), "<region> sample=absent.wav\n");
    // The same presets vector is reused; only the result and the start of the message are checked
    // for the broken file.
    EXPECT_FALSE(SoundFontEngine::scanSoundFontPresets(bad, presets, error));
    EXPECT_TRUE(error.startsWith("Missing sample referenced by ")) << error;
}

// Banks written by the test writer with several shapes: the fast scan and a full load agree on all of them.
TEST(Sf2Scan, FastScanAgreesWithFullLoadOnWrittenBanks)
{
    sfzfixtures::TempFolder folder;
    std::vector<std::vector<uint8_t>> banks;
    // Two presets share bank 5, program 9, bank 128 sorts after bank 0, and the rest sit at the
    // program extremes 0 and 127.
    banks.push_back(bankWith({{"Z", 5, 9}, {"Y", 5, 9}, {"X", 0, 127}, {"W", 128, 0}, {"V", 0, 0}}).bytes());
    {
        // Tables in an unusual order, INFO after the data and an extra unknown chunk in pdta.
        RiffChunk l = bankWith({{"A", 2, 3}, {"B", 1, 3}}).layout();
        auto& kids = l.child("pdta")->children;
        // Reversing the pdta children and then inserting the unknown chunk at position 3 means the
        // scan cannot rely on chunk order or on knowing every chunk id.
        std::reverse(kids.begin(), kids.end());
        kids.insert(kids.begin() + 3, RiffChunk::plain("xtra", {1, 2, 3, 4, 5, 6}));
        // Moves the first top-level child to the end of the RIFF list.
        std::rotate(l.children.begin(), l.children.begin() + 1, l.children.end());
        banks.push_back(l.serialise());
    }
    {
        // A repeated phdr: the first one counts for both.
        RiffChunk l = bankWith({{"First", 0, 0}}).layout();
        // Appends a second phdr of three 38-byte records filled with one repeated byte; both
        // readers must ignore it and keep the first table.
        l.child("pdta")->children.push_back(RiffChunk::plain("phdr", std::vector<uint8_t>(38 * 3, 0x41)));
        banks.push_back(l.serialise());
    }
    for (size_t i = 0; i < banks.size(); ++i)
    {
        const auto file = writeFile(folder, "bank" + juce::String((int)i) + ".sf2", banks[i]);
        std::vector<PresetInfo> scanned, loaded;
        juce::String error;
        ASSERT_TRUE(SoundFontEngine::scanSoundFontPresets(file, scanned, error)) << i << " " << error;
        ASSERT_TRUE(loadPresetList(file, loaded)) << i;
        SCOPED_TRACE(i);
        expectSameLists(scanned, loaded);
    }
}

// A file cut short inside its last chunk must not be catalogued by the fast scan when a load would fail:
// seeking past the end of a file succeeds, so the scan has to notice the missing bytes itself.
TEST(Sf2Scan, FileCutShortIsRefusedLikeAFullLoad)
{
    sfzfixtures::TempFolder folder;
    const auto whole = bankWith({{"A", 0, 0}, {"B", 0, 1}}).bytes();
    // Each cut removes bytes from the end of the file; the full load must fail for every cut, and
    // the scan must fail with the same cannotOpen message.
    for (size_t cut : {size_t(1), size_t(20), size_t(46)})
    {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> bytes(whole.begin(), whole.end() - (std::ptrdiff_t)cut);
        const auto file = writeFile(folder, "cut" + juce::String((int)cut) + ".sf2", bytes);
        std::vector<PresetInfo> scanned, loaded;
        juce::String error;
        EXPECT_FALSE(loadPresetList(file, loaded));
        EXPECT_FALSE(SoundFontEngine::scanSoundFontPresets(file, scanned, error));
        EXPECT_EQ(error, cannotOpen);
    }
}

// Parameterised over installed system bank paths; a path that is not present skips instead of
// failing.
class Sf2ScanRealBank : public ::testing::TestWithParam<const char*>
{
};

TEST_P(Sf2ScanRealBank, FastScanAgreesWithFullLoad)
{
    const juce::File file(GetParam());
    if (!file.existsAsFile())
        GTEST_SKIP() << GetParam() << " is not installed";
    std::vector<PresetInfo> scanned, loaded;
    juce::String error;
    ASSERT_TRUE(SoundFontEngine::scanSoundFontPresets(file, scanned, error)) << error;
    ASSERT_TRUE(loadPresetList(file, loaded));
    // Each real bank is expected to hold more than 100 presets, so the comparison covers a
    // full-sized bank and not a trivial one.
    EXPECT_GT(scanned.size(), 100u);
    expectSameLists(scanned, loaded);
}

INSTANTIATE_TEST_SUITE_P(Banks, Sf2ScanRealBank,
                         ::testing::Values("/usr/share/sounds/sf2/TimGM6mb.sf2",
                                           "/usr/share/sounds/sf2/FluidR3_GM.sf2"));
