/*
 * Reads an SFZ instrument into a ParsedSfzDocument. preprocessSfzFile first expands includes and
 * defines into plain lines. tokenise then splits each line into header and opcode tokens, which
 * parseDocument files into one opcode map per header kind. When a region closes, its map
 * (inherited headers plus its own opcodes) goes through finaliseSfzRegion, which checks the sample
 * and computes gain, pan, key centre and loop settings. After the last line, parseDocument
 * attaches curves, reads the control opcodes, names the programs and picks an error if nothing is
 * playable; parseSfzFile resets the document on any failure or exception.
 */
#include "sfz/SfzParser.h"

#include "core/DebugLog.h"
#include "sfz/SfzPreprocessor.h"
#include "sfz/SfzText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

using namespace sfz::text;

namespace
{
using sfz::OpcodeMap;

// A gain of +-144 dB is far beyond any instrument and keeps 10^(dB/20) finite.
constexpr float volumeLimitDb = 144.0f;

// Header tokens keep their brackets; opcode tokens are key + "=" + value.
std::vector<std::string> tokenise(const std::string& s)
{
    std::vector<std::string> tokens;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n)
    {
        while (i < n && isSpace(s[i]))
            ++i;
        if (i >= n)
            break;

        if (s[i] == '<')
        {
            // A '<' with no closing '>' ends the line's tokens; whatever follows it is dropped.
            const auto close = s.find('>', i);
            if (close == std::string::npos)
                break;
            tokens.push_back(s.substr(i, close - i + 1));
            i = close + 1;
            continue;
        }

        const size_t wordStart = i;
        while (i < n && !isSpace(s[i]) && s[i] != '=')
            ++i;
        // i is left on the space, so the outer loop skips it and starts the next word there.
        if (i >= n || s[i] != '=')
            continue; // a bare word, or "key = value" with spaces around '=': not an opcode
        const auto key = trimmed(s.substr(wordStart, i - wordStart));
        // A token that begins with '=' gets an empty key here; parseDocument drops it because its
        // '=' is at position 0.
        ++i;

        std::string value;
        if (i < n && s[i] == '"')
        {
            // The quotes are not part of the value; an unclosed quote takes the rest of the line
            // as the value.
            const auto close = s.find('"', i + 1);
            const size_t valueEnd = close == std::string::npos ? n : close;
            value = s.substr(i + 1, valueEnd - i - 1);
            i = close == std::string::npos ? n : close + 1;
        }
        else
        {
            // Unquoted values may hold spaces; they end where the next header or opcode begins.
            const size_t valueStart = i;
            while (i < n)
            {
                if (!isSpace(s[i]))
                {
                    ++i;
                    continue;
                }
                // Lookahead past a whitespace run: for "sample=My Piano.wav lokey=60", the word
                // "Piano.wav" is not followed by '=' so the value goes on, while "lokey" is
                // followed by '=' and ends it, giving "My Piano.wav".
                size_t next = i;
                while (next < n && isSpace(s[next]))
                    ++next;
                if (next >= n || s[next] == '<')
                    break;
                size_t identEnd = next;
                while (identEnd < n && isIdentifierChar(s[identEnd]))
                    ++identEnd;
                if (identEnd > next && identEnd < n && s[identEnd] == '=')
                    break;
                i = next;
            }
            value = s.substr(valueStart, i - valueStart);
            while (!value.empty() && isSpace(value.back()))
                value.pop_back();
        }
        // The key holds no '=', so parseDocument's split at the first '=' recovers the key, and a
        // value that contains '=' stays whole.
        tokens.push_back(key + "=" + value);
    }
    return tokens;
}

std::optional<std::string> findProperty(const OpcodeMap& opcodes, const char* name)
{
    const auto it = opcodes.find(name);
    if (it == opcodes.end())
        return std::nullopt;
    return it->second;
}

// Only an absent opcode gets the default; a present but unreadable value gives whatever
// parseIntegerValue returns for it.
int parseInteger(const std::optional<std::string>& value, int defaultValue)
{
    return value ? parseIntegerValue(*value) : defaultValue;
}

float parseFloat(const std::optional<std::string>& value, float defaultValue)
{
    return value ? parseFloatValue(*value) : defaultValue;
}

// What the regions of one parse add up to, beyond the regions themselves.
struct ParseTally
{
    // Points at the preprocessor's set, so a sample that is also an include is listed once in
    // requiredFiles; parseDocument sets it before any region is finalised.
    std::unordered_set<std::string>* requiredPaths = nullptr;
    // Full paths already reported, so missingSamples names each absent file once however many
    // regions use it.
    std::unordered_set<std::string> missingPaths;
    // Filled by readRegionOpcodes; parseDocument logs it sorted once the parse ends.
    std::unordered_set<std::string> unknownKinds;
    // Being an ordered map, it makes document.programs come out in ascending program number.
    std::map<int, juce::String> programNames; // programs regions play in, with the first label found
};

// The name a region gives its keyswitch (sw_label with sw_last, or the held key of sw_down); the first
// name of each key is kept.
void collectKeyswitchLabel(const OpcodeMap& opcodes, ParsedSfzDocument& document)
{
    const auto label = findProperty(opcodes, "sw_label");
    if (!label || trimmed(*label).empty())
        return;
    // sw_last is preferred to sw_down when a region has both.
    auto key = findProperty(opcodes, "sw_last");
    if (!key)
        key = findProperty(opcodes, "sw_down");
    if (!key)
        return;
    const int note = parseNote(*key);
    // A linear scan keeps the first label of each note; later labels for the same key are ignored.
    for (const auto& entry : document.keyswitchLabels)
        if (entry.first == note)
            return;
    document.keyswitchLabels.emplace_back(note, toJuce(trimmed(*label)));
}

// Returns false only for an unsupported sample extension, with error set; missing or absent
// samples return true, so the parse goes on.
bool finaliseSfzRegion(const OpcodeMap& opcodes, const juce::File& sfzFile, ParsedSfzDocument& document,
                       ParseTally& tally, juce::String& error)
{
    // Runs before the sample check, so a region with no sample can still name a keyswitch.
    collectKeyswitchLabel(opcodes, document);
    const auto sampleValue = findProperty(opcodes, "sample");
    if (!sampleValue || trimmed(*sampleValue).empty())
        return true; // a region without a sample is not playable; it is skipped silently

    ParsedSfzRegion r;
    // Only a region whose sample gives SfzGenerator::none is looked up as a file; any other keeps
    // no sample path and adds no required file.
    r.generator = sfz::generatorFor(*sampleValue);
    if (r.generator == SfzGenerator::none)
    {
        // default_path comes from the merged map, so one set in <control>, <global>, <master> or
        // <group> applies here too.
        const auto sample =
            resolveReference(sfzFile, findProperty(opcodes, "default_path").value_or(""), *sampleValue);
        if (!isRegularFile(sample))
        {
            // The instrument plays without the regions of a missing sample; only an instrument left with
            // nothing to play fails, with the first missing sample named.
            if (tally.missingPaths.insert(toStd(sample.getFullPathName())).second)
                document.missingSamples.push_back(sample);
            return true;
        }
        if (!sample.hasFileExtension(".wav;.aif;.aiff;.flac;.ogg;.mp3"))
        {
            error = "Unsupported sample format in " + sfzFile.getFileName() + ": " + sample.getFileName();
            return false;
        }
        r.sample = sample;
    }

    // key= was stored as lokey, hikey and pitch_keycenter where it was written, so a later lokey still wins.
    if (const auto lo = findProperty(opcodes, "lokey"))
        r.loKey = parseNote(*lo);
    if (const auto hi = findProperty(opcodes, "hikey"))
        r.hiKey = parseNote(*hi);

    // The program range and the header volumes used below come from this call.
    sfz::readRegionOpcodes(opcodes, r, tally.unknownKinds);
    if (r.model.programGiven)
    {
        auto label = findProperty(opcodes, "master_label");
        if (!label || trimmed(*label).empty())
            label = findProperty(opcodes, "group_label");
        // An empty range (loProg above hiProg) adds no program. operator[] lists a program even
        // with no label, and a later region with a label can still fill the empty name.
        for (int program = r.model.loProg; program <= r.model.hiProg; ++program)
        {
            auto& name = tally.programNames[program];
            if (name.isEmpty() && label)
                name = toJuce(trimmed(*label));
        }
    }

    // pitch_keycenter wins over root_key; with neither, the middle of the key range is used.
    if (const auto centre = findProperty(opcodes, "pitch_keycenter"))
        r.pitchKeycenter = parseNote(*centre);
    else if (const auto root = findProperty(opcodes, "root_key"))
        r.pitchKeycenter = parseNote(*root);
    else
    {
        // A midpoint lies within the key range; min/max keep it there even for a reversed range.
        const int mid = (r.loKey + r.hiKey) / 2;
        // For loKey 60 and hiKey 63, mid is (123)/2 = 61; for a reversed 72..48, mid 60 stays
        // between 48 and 72.
        r.pitchKeycenter = std::max(std::min(r.loKey, r.hiKey), std::min(mid, std::max(r.loKey, r.hiKey)));
    }

    // The volumes of the region and of its group, master and global headers add.
    const float volumeDb = std::clamp(parseFloat(findProperty(opcodes, "volume"), 0.0f) +
                                          r.model.groupVolume + r.model.masterVolume + r.model.globalVolume,
                                      -volumeLimitDb, volumeLimitDb);
    // Converts dB to linear gain: -6 dB gives 10^(-0.3), about 0.501; the clamp keeps it finite.
    r.volumeGain = std::pow(10.0f, volumeDb / 20.0f);

    float pan = parseFloat(findProperty(opcodes, "pan"), 0.0f);
    // Values beyond +-1 are read as percent: pan=50 gives 0.5 and pan=-150 gives -1.5, clamped to
    // -1; a value such as 0.8 is kept as a fraction.
    if (std::abs(pan) > 1.0f)
        pan /= 100.0f;
    r.pan = std::clamp(pan, -1.0f, 1.0f);

    if (const auto mode = findProperty(opcodes, "loop_mode"))
    {
        const auto m = lowerCased(trimmed(*mode));
        r.loopModeGiven = true;
        // 0 stands for any other mode, no_loop included; loopModeGiven marks that the region set
        // one explicitly.
        r.loopMode = m == "one_shot" ? 1 : (m == "loop_continuous" || m == "loop_sustain") ? 2 : 0;
        r.sustainLoop = m == "loop_sustain";
    }
    if (const auto trigger = findProperty(opcodes, "trigger"))
    {
        const auto t = lowerCased(trimmed(*trigger));
        // Any other trigger value, such as attack, leaves all three flags false.
        r.releaseTrigger = t == "release";
        r.model.triggerFirst = t == "first";
        r.model.triggerLegato = t == "legato";
    }

    // Shares the set filled by the preprocessor, so requiredFiles stays in order of first use
    // without repeats.
    if (r.generator == SfzGenerator::none)
        addUniqueFile(document.requiredFiles, *tally.requiredPaths, r.sample);
    document.regions.push_back(std::move(r));
    return true;
}

// Instrument-wide opcodes of the control header: controller start values and the shift of incoming keys.
void readInstrumentControls(const OpcodeMap& control, ParsedSfzDocument& document)
{
    // -1 marks controllers the instrument leaves unset; the set_cc and set_hdcc values written
    // below are never negative.
    document.initialControllers.fill(-1.0f);
    // The controller number after a prefix, or -1.
    const auto numberAfter = [](const std::string& name, const char* prefix)
    {
        // The name must be the prefix followed by one to four digits: "set_cc7" gives 7,
        // "set_cc128" gives -1, and "set_cc" alone or "set_cc7a" is rejected.
        const size_t n = std::char_traits<char>::length(prefix);
        if (name.size() <= n || name.size() > n + 4 || name.compare(0, n, prefix) != 0 ||
            name.find_first_not_of("0123456789", n) != std::string::npos)
            return -1;
        const int cc = parseIntegerValue(name.substr(n));
        return cc < 128 ? cc : -1;
    };
    std::map<int, juce::String> labels;
    for (const auto& [name, value] : control)
    {
        // "set_hdcc" does not start with "set_cc", so the two forms never match the same name;
        // set_hdcc1=0.5 stores 63.5.
        if (const int cc = numberAfter(name, "set_cc"); cc >= 0)
            document.initialControllers[(size_t)cc] = std::clamp(parseFloatValue(value), 0.0f, 127.0f);
        else if (const int hd = numberAfter(name, "set_hdcc"); hd >= 0)
            document.initialControllers[(size_t)hd] = std::clamp(parseFloatValue(value), 0.0f, 1.0f) * 127.0f;
        else if (const int labelled = numberAfter(name, "label_cc"); labelled >= 0 && !trimmed(value).empty())
            labels[labelled] = toJuce(trimmed(value));
    }
    document.controllerLabels.assign(labels.begin(), labels.end());
    // note_offset=2 with octave_offset=-1 gives a keyOffset of 2 - 12 = -10; the clamps bound it
    // to +-247.
    const int noteOffset = std::clamp(parseInteger(findProperty(control, "note_offset"), 0), -127, 127);
    const int octaveOffset = std::clamp(parseInteger(findProperty(control, "octave_offset"), 0), -10, 10);
    document.keyOffset = noteOffset + 12 * octaveOffset;
}

// A <curve> header's points: curve_index=k and vNNN=value; missing ends are 0 and 1, linear between.
void addCurve(const OpcodeMap& opcodes, SfzCurveSet& curves)
{
    // A <curve> without curve_index, or with an index outside 0..maximumIndex, is dropped.
    const auto index = findProperty(opcodes, "curve_index");
    if (!index)
        return;
    const int k = parseIntegerValue(*index);
    if (k < 0 || k > SfzCurveSet::maximumIndex)
        return;
    std::array<float, 128> values;
    std::array<bool, 128> given{};
    values.fill(0.0f);
    for (const auto& [name, value] : opcodes)
    {
        // Accepts "v" plus one to three digits; indices 128 to 999 are skipped just below.
        if (name.size() < 2 || name.size() > 4 || name[0] != 'v' ||
            name.find_first_not_of("0123456789", 1) != std::string::npos)
            continue;
        const int at = parseIntegerValue(name.substr(1));
        if (at > 127)
            continue;
        values[(size_t)at] = std::clamp(parseFloatValue(value), -1.0e3f, 1.0e3f);
        given[(size_t)at] = true;
    }
    if (!given[0])
        values[0] = 0.0f, given[0] = true;
    if (!given[127])
        values[127] = 1.0f, given[127] = true;
    // Fills the gaps linearly between given points: with only v64=0.2, v32 becomes 0.1 and v96
    // becomes 0.2 + 0.8 x 32/63, about 0.606.
    int last = 0;
    for (int i = 1; i < 128; ++i)
    {
        if (!given[(size_t)i])
            continue;
        for (int j = last + 1; j < i; ++j)
            values[(size_t)j] = values[(size_t)last] + (values[(size_t)i] - values[(size_t)last]) *
                                                           (float)(j - last) / (float)(i - last);
        last = i;
    }
    // The table grows only to the largest index seen; `defined` marks the slots set by a header,
    // and a later curve with the same index replaces the earlier one.
    if (curves.points.size() <= (size_t)k)
    {
        curves.points.resize((size_t)k + 1);
        curves.defined.resize((size_t)k + 1, false);
    }
    curves.points[(size_t)k] = values;
    curves.defined[(size_t)k] = true;
}

enum class Section
{
    none,
    curve,
    control,
    global,
    master,
    group,
    region
};

bool parseDocument(const juce::File& file, ParsedSfzDocument& document, juce::String& error,
                   const std::atomic<bool>* cancel);
} // namespace

// On any failure, or an exception while parsing, the document is reset, so a caller never keeps a
// partial instrument.
bool parseSfzFile(const juce::File& file, ParsedSfzDocument& document, juce::String& error,
                  const std::atomic<bool>* cancel)
{
    const ScopedDebugTimer timer("parseSfzFile " + file.getFullPathName());
    // Memory a text cannot have is a refused file, never an exception on the reading thread.
    try
    {
        if (parseDocument(file, document, error, cancel))
            return true;
    }
    catch (const std::bad_alloc&)
    {
        error = file.getFileName() + " is too large to load.";
    }
    catch (const std::exception& failure)
    {
        error = "The SFZ file could not be read: " + file.getFileName() + " (" + failure.what() + ").";
    }
    document = ParsedSfzDocument();
    return false;
}

namespace
{
bool parseDocument(const juce::File& file, ParsedSfzDocument& document, juce::String& error,
                   const std::atomic<bool>* cancel)
{
    document = ParsedSfzDocument();
    if (!isRegularFile(file))
    {
        error = "The selected SFZ file does not exist.";
        return false;
    }
    document.name = file.getFileNameWithoutExtension();

    SfzPreprocessed text;
    if (!preprocessSfzFile(file, text, error, cancel))
        return false;
    // Taken before any region is finalised, so the SFZ file and its includes come ahead of the
    // samples in requiredFiles.
    document.requiredFiles = std::move(text.requiredFiles);
    ParseTally tally;
    // Both text and tally live until the function returns, so this pointer stays valid while
    // regions are finalised.
    tally.requiredPaths = &text.requiredPaths;

    // Each map holds the opcodes of the latest header of its kind; a region copies the four
    // inherited maps when its header is read.
    OpcodeMap control, global, master, group, region, curve;
    Section section = Section::none;
    // Shared so every region and the document see curves defined later in the text.
    auto curves = std::make_shared<SfzCurveSet>();
    // A text with neither header is no instrument at all, whatever its name says.
    bool hasRegionOrGroup = false;

    auto finishRegion = [&]() { return finaliseSfzRegion(region, file, document, tally, error); };

    size_t lineCount = 0;
    for (const auto& line : text.lines)
    {
        // A newer request may want another instrument: a long text stops here, with no error to show.
        if (++lineCount % 4096 == 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed))
        {
            error.clear();
            return false;
        }
        for (const auto& token : tokenise(trimmed(line)))
        {
            if (token.size() >= 2 && token.front() == '<' && token.back() == '>')
            {
                // Each header closes the open region or curve, so a region holds only the tokens
                // between its header and the next one.
                if (section == Section::region && !finishRegion())
                    return false;
                if (section == Section::curve)
                    addCurve(curve, *curves);
                const auto header = lowerCased(trimmed(token.substr(1, token.size() - 2)));
                if (header == "control")
                    section = Section::control;
                else if (header == "global")
                {
                    // A new <global> starts a fresh scope: the master and group opcodes read
                    // before it stop being inherited.
                    global.clear(), master.clear(), group.clear();
                    section = Section::global;
                }
                else if (header == "master")
                {
                    master.clear(), group.clear();
                    section = Section::master;
                }
                else if (header == "group")
                {
                    hasRegionOrGroup = true;
                    group.clear();
                    section = Section::group;
                }
                else if (header == "region")
                {
                    hasRegionOrGroup = true;
                    region.clear();
                    // Narrower headers are copied later and so win: global lokey=36 with group
                    // lokey=48 starts the region at 48, and its own opcodes then override both.
                    for (const auto* inherited : {&control, &global, &master, &group})
                        for (const auto& entry : *inherited)
                            region[entry.first] = entry.second;
                    section = Section::region;
                }
                else if (header == "curve")
                {
                    curve.clear();
                    section = Section::curve;
                }
                else
                    section = Section::none;
                continue;
            }

            const auto equals = token.find('=');
            if (equals == std::string::npos || equals == 0)
                continue;
            OpcodeMap* target = nullptr;
            switch (section)
            {
            case Section::control:
                target = &control;
                break;
            case Section::global:
                target = &global;
                break;
            case Section::master:
                target = &master;
                break;
            case Section::group:
                target = &group;
                break;
            case Section::region:
                target = &region;
                break;
            case Section::curve:
                target = &curve;
                break;
            case Section::none:
                break;
            }
            if (target == nullptr)
                continue;
            // Names are stored lowercased and in canonical form, which the lookups by name in
            // finaliseSfzRegion and the other readers rely on.
            const auto name = sfz::canonicalName(lowerCased(trimmed(token.substr(0, equals))));
            auto value = trimmed(token.substr(equals + 1));
            if (name == "key")
            {
                // One key sets the range and the key centre; an opcode written after it overrides its part.
                for (const char* part : {"lokey", "hikey", "pitch_keycenter"})
                    (*target)[part] = value;
                continue;
            }
            (*target)[name] = std::move(value);
        }
    }

    // The text ends without a closing header, so the last region or curve is finished here.
    if (section == Section::region && !finishRegion())
        return false;
    if (section == Section::curve)
        addCurve(curve, *curves);
    // Curves may be defined after the regions that use them.
    document.curves = curves;
    for (auto& parsed : document.regions)
        parsed.model.curves = curves;

    // Read once after all lines, so set_cc and label_cc from every <control> header count,
    // whatever their position.
    readInstrumentControls(control, document);
    for (const auto& [program, label] : tally.programNames)
        document.programs.emplace_back(program,
                                       label.isNotEmpty() ? label : "Program " + juce::String(program));
    if (!tally.unknownKinds.empty())
    {
        // Sorted so the log line lists the same names in the same order on every load.
        const std::set<std::string> sorted(tally.unknownKinds.begin(), tally.unknownKinds.end());
        juce::StringArray names;
        for (const auto& name : sorted)
            names.add(toJuce(name));
        appendDebugLog("SFZ " + file.getFileName() + ": ignored " + juce::String((int)sorted.size()) +
                       " unknown opcode kinds: " + names.joinIntoString(", "));
    }

    // A document with at least one region succeeds even when some samples are missing; those are
    // only reported in missingSamples.
    if (document.regions.empty())
    {
        if (!hasRegionOrGroup)
            error = file.getFileName() + " is not an SFZ instrument: no region or group found.";
        else if (!document.missingSamples.empty())
            error = "Missing sample referenced by " + file.getFileName() + ": " +
                    document.missingSamples.front().getFullPathName();
        else
            error = "The SFZ contains no playable regions.";
        return false;
    }
    // Success always leaves the error empty, even after a failure message from an earlier step.
    error.clear();
    return true;
}

} // namespace

namespace sfz::detail
{
// Each helper below converts between juce::String and std::string around the same internal
// function that parseDocument uses.
juce::String stripLineComment(const juce::String& line)
{
    return toJuce(stripComment(toStd(line)));
}

juce::StringArray tokeniseLine(const juce::String& line)
{
    juce::StringArray result;
    // No trimming here, unlike parseDocument, which trims each line before tokenising it.
    for (const auto& token : tokenise(toStd(line)))
        result.add(toJuce(token));
    return result;
}

int parseMidiNote(const juce::String& text)
{
    return parseNote(toStd(text));
}

int parseIntegerText(const juce::String& text)
{
    return parseIntegerValue(toStd(text));
}

float parseFloatText(const juce::String& text)
{
    return parseFloatValue(toStd(text));
}

juce::File resolveSfzReference(const juce::File& baseFile, const juce::String& defaultPath,
                               const juce::String& reference)
{
    return resolveReference(baseFile, toStd(defaultPath), toStd(reference));
}
} // namespace sfz::detail
