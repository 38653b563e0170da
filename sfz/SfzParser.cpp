#include "sfz/SfzParser.h"

#include "core/DebugLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace
{
using OpcodeMap = std::unordered_map<std::string, std::string>;

// Nobody writes an SFZ text this large; the cap keeps a hostile include of a device or a huge file bounded.
constexpr int64_t maximumSfzTextBytes = 32 * 1024 * 1024;
// Float opcodes are kept finite and far from the float range so later arithmetic cannot overflow.
constexpr double floatValueLimit = 1.0e9;
// A gain of +-144 dB is far beyond any instrument and keeps 10^(dB/20) finite.
constexpr float volumeLimitDb = 144.0f;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '$';
}

std::string trimmed(const std::string& s)
{
    size_t begin = 0, end = s.size();
    while (begin < end && isSpace(s[begin]))
        ++begin;
    while (end > begin && isSpace(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

std::string lowerCased(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

bool startsWithIgnoringCase(const std::string& s, const char* prefix)
{
    for (size_t i = 0; prefix[i] != 0; ++i)
    {
        if (i >= s.size())
            return false;
        char a = s[i];
        if (a >= 'A' && a <= 'Z')
            a = (char)(a - 'A' + 'a');
        if (a != prefix[i])
            return false;
    }
    return true;
}

std::string toStd(const juce::String& s)
{
    return s.toStdString();
}

juce::String toJuce(const std::string& s)
{
    return juce::String::fromUTF8(s.data(), (int)s.size());
}

// Drops one leading and one trailing double quote.
std::string withoutQuotes(std::string s)
{
    if (!s.empty() && s.front() == '"')
        s.erase(0, 1);
    if (!s.empty() && s.back() == '"')
        s.pop_back();
    return s;
}

std::string stripComment(const std::string& line)
{
    bool inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] == '"')
            inQuotes = !inQuotes;
        else if (!inQuotes && line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/')
            return line.substr(0, i);
    }
    return line;
}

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
        if (i >= n || s[i] != '=')
            continue; // a bare word, or "key = value" with spaces around '=': not an opcode
        const auto key = trimmed(s.substr(wordStart, i - wordStart));
        ++i;

        std::string value;
        if (i < n && s[i] == '"')
        {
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
        tokens.push_back(key + "=" + value);
    }
    return tokens;
}

// Leading decimal integer with optional sign, saturated instead of overflowing.
int parseIntegerValue(const std::string& text)
{
    const auto t = trimmed(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        negative = t[i++] == '-';
    int64_t value = 0;
    constexpr int64_t limit = (int64_t)std::numeric_limits<int>::max() + 1;
    for (; i < t.size() && isDigit(t[i]); ++i)
        value = std::min(limit, value * 10 + (t[i] - '0'));
    if (negative)
        value = -value;
    return (int)std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// Leading decimal number (sign, digits, fraction, exponent), read locale-independently and kept finite.
float parseFloatValue(const std::string& text)
{
    const auto t = trimmed(text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        negative = t[i++] == '-';
    const size_t numberStart = i;
    size_t digits = 0;
    while (i < t.size() && isDigit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.')
    {
        ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0.0f;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E'))
    {
        size_t e = i + 1;
        if (e < t.size() && (t[e] == '-' || t[e] == '+'))
            ++e;
        if (e < t.size() && isDigit(t[e]))
        {
            i = e;
            while (i < t.size() && isDigit(t[i]))
                ++i;
        }
    }

    double value = 0.0;
    const auto result = std::from_chars(t.data() + numberStart, t.data() + i, value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Tell overflow from underflow by the exponent's sign.
        const auto ePos = t.find_first_of("eE", numberStart);
        const bool tiny = ePos != std::string::npos && ePos < i && ePos + 1 < i && t[ePos + 1] == '-';
        value = tiny ? 0.0 : floatValueLimit;
    }
    else if (result.ec != std::errc() || !std::isfinite(value))
        value = 0.0;
    value = std::clamp(value, -floatValueLimit, floatValueLimit);
    return (float)(negative ? -value : value);
}

int parseNote(const std::string& rawText)
{
    const auto text = trimmed(rawText);
    if (text.empty())
        return 60;
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        return std::clamp(parseIntegerValue(text), 0, 127);

    const char first = (char)(text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' + 'A' : text[0]);
    if (first >= 'A' && first <= 'G')
    {
        static constexpr int letterValues[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
        int64_t note = letterValues[first - 'A'];
        size_t rest = 1;
        if (text.size() > 1 && text[1] == '#')
            ++note, rest = 2;
        else if (text.size() > 1 && (text[1] == 'b' || text[1] == 'B'))
            --note, rest = 2;
        const int64_t octave = parseIntegerValue(text.substr(rest));
        note += 12 * octave + 12;
        return (int)std::clamp<int64_t>(note, 0, 127);
    }
    return std::clamp(parseIntegerValue(text), 0, 127);
}

std::optional<std::string> findProperty(const OpcodeMap& opcodes, const char* name)
{
    const auto it = opcodes.find(name);
    if (it == opcodes.end())
        return std::nullopt;
    return it->second;
}

int parseInteger(const std::optional<std::string>& value, int defaultValue)
{
    return value ? parseIntegerValue(*value) : defaultValue;
}

float parseFloat(const std::optional<std::string>& value, float defaultValue)
{
    return value ? parseFloatValue(*value) : defaultValue;
}

juce::File resolveReference(const juce::File& baseFile, const std::string& defaultPath,
                            const std::string& reference)
{
    auto clean = [](const std::string& s)
    {
        auto r = withoutQuotes(trimmed(s));
        std::replace(r.begin(), r.end(), '\\', '/');
        return r;
    };
    const auto ref = clean(reference);
    const auto dir = clean(defaultPath);
    if (ref.empty())
        return {};
    if (ref[0] == '/')
        return juce::File(toJuce(ref));
    if (ref[0] == '~')
    {
        auto rest = ref.substr(1);
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
        return rest.empty() ? home : home.getChildFile(toJuce(rest));
    }
    auto folder = baseFile.getParentDirectory();
    if (!dir.empty())
        folder = folder.getChildFile(toJuce(dir));
    return folder.getChildFile(toJuce(ref));
}

void addUniqueFile(std::vector<juce::File>& files, std::unordered_set<std::string>& seenPaths,
                   const juce::File& file)
{
    if (seenPaths.insert(toStd(file.getFullPathName())).second)
        files.push_back(file);
}

// Devices and pipes count as missing: reading one could block or never end.
bool isRegularFile(const juce::File& file)
{
    struct stat info;
    return file.getFullPathName().isNotEmpty() && ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

// Reads the file as text. Invalid UTF-8 bytes become '?', so arbitrary bytes still give a usable string.
std::string readText(const juce::File& file)
{
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return {};
    juce::MemoryBlock block;
    stream.readIntoMemoryBlock(block, (ssize_t)maximumSfzTextBytes);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    size_t size = block.getSize();
    if (size == 0)
        return {};

    if (size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
        return toStd(juce::String::createStringFromData(bytes, (int)size)); // UTF-16 with a byte-order mark

    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        bytes += 3, size -= 3;
    std::string text(reinterpret_cast<const char*>(bytes), size);
    const auto nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    if (!juce::CharPointer_UTF8::isValidString(text.c_str(), (int)text.size()))
        for (auto& c : text)
            if ((unsigned char)c >= 0x80)
                c = '?';
    return text;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' || text[i] == '\r')
        {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

struct ParseContext
{
    std::vector<std::string> lines;
    std::unordered_set<std::string> visitedPaths;
    std::vector<juce::File>* requiredFiles = nullptr;
    std::unordered_set<std::string> requiredPaths;
};

bool expandSfzLinesWithIncludes(const juce::File& file, ParseContext& context, juce::String& error)
{
    if (!context.visitedPaths.insert(toStd(file.getFullPathName())).second)
        return true; // cycles and repeated includes contribute their lines once

    if (!isRegularFile(file))
    {
        error = "The selected SFZ file does not exist.";
        return false;
    }
    addUniqueFile(*context.requiredFiles, context.requiredPaths, file);

    const auto text = readText(file);
    if (text.empty())
    {
        error = "The selected SFZ file is empty.";
        return false;
    }

    for (auto& line : splitLines(text))
    {
        const auto content = trimmed(stripComment(line));
        if (!startsWithIgnoringCase(content, "#include"))
        {
            context.lines.push_back(std::move(line));
            continue;
        }
        const auto path = trimmed(withoutQuotes(trimmed(content.substr(8))));
        if (path.empty())
        {
            error = "Encountered an empty #include in " + file.getFileName() + ".";
            return false;
        }
        if (!expandSfzLinesWithIncludes(resolveReference(file, {}, path), context, error))
            return false;
    }
    return true;
}

bool finaliseSfzRegion(const OpcodeMap& opcodes, const juce::File& sfzFile,
                       std::vector<ParsedSfzRegion>& regions, std::vector<juce::File>& requiredFiles,
                       std::unordered_set<std::string>& requiredSet, juce::String& error)
{
    const auto sampleValue = findProperty(opcodes, "sample");
    if (!sampleValue || trimmed(*sampleValue).empty())
        return true; // a region without a sample is not playable; it is skipped silently

    const auto sample =
        resolveReference(sfzFile, findProperty(opcodes, "default_path").value_or(""), *sampleValue);
    if (!isRegularFile(sample))
    {
        error = "Missing sample referenced by " + sfzFile.getFileName() + ": " + sample.getFullPathName();
        return false;
    }
    if (!sample.hasFileExtension(".wav;.aif;.aiff;.flac;.ogg;.mp3"))
    {
        error = "Unsupported sample format in " + sfzFile.getFileName() + ": " + sample.getFileName();
        return false;
    }

    ParsedSfzRegion r;
    r.sample = sample;

    const auto key = findProperty(opcodes, "key");
    if (key)
        r.loKey = r.hiKey = parseNote(*key);
    else
    {
        if (const auto lo = findProperty(opcodes, "lokey"))
            r.loKey = parseNote(*lo);
        if (const auto hi = findProperty(opcodes, "hikey"))
            r.hiKey = parseNote(*hi);
    }

    r.loVel = std::clamp(parseInteger(findProperty(opcodes, "lovel"), 1), 1, 127);
    r.hiVel = std::clamp(parseInteger(findProperty(opcodes, "hivel"), 127), r.loVel, 127);

    if (const auto centre = findProperty(opcodes, "pitch_keycenter"))
        r.pitchKeycenter = parseNote(*centre);
    else if (const auto root = findProperty(opcodes, "root_key"))
        r.pitchKeycenter = parseNote(*root);
    else if (key)
        r.pitchKeycenter = parseNote(*key);
    else
    {
        // A midpoint lies within the key range; min/max keep it there even for a reversed range.
        const int mid = (r.loKey + r.hiKey) / 2;
        r.pitchKeycenter = std::max(std::min(r.loKey, r.hiKey), std::min(mid, std::max(r.loKey, r.hiKey)));
    }

    r.offset = std::max(0, parseInteger(findProperty(opcodes, "offset"), 0));
    r.end = parseInteger(findProperty(opcodes, "end"), -1);
    r.loopStart = parseInteger(findProperty(opcodes, "loop_start"), -1);
    r.loopEnd = parseInteger(findProperty(opcodes, "loop_end"), -1);

    const float volumeDb =
        std::clamp(parseFloat(findProperty(opcodes, "volume"), 0.0f), -volumeLimitDb, volumeLimitDb);
    r.volumeGain = std::pow(10.0f, volumeDb / 20.0f);

    float pan = parseFloat(findProperty(opcodes, "pan"), 0.0f);
    if (std::abs(pan) > 1.0f)
        pan /= 100.0f;
    r.pan = std::clamp(pan, -1.0f, 1.0f);

    const float attack = parseFloat(findProperty(opcodes, "ampeg_attack"), 0.005f);
    r.ampegAttack = attack > 0.0f ? attack : 0.0f;
    const float decay = parseFloat(findProperty(opcodes, "ampeg_decay"), 0.0f);
    r.ampegDecay = decay > 0.0f ? decay : 0.0f;
    r.ampegSustain =
        std::clamp(parseFloat(findProperty(opcodes, "ampeg_sustain"), 100.0f) / 100.0f, 0.0f, 1.0f);
    const float release = parseFloat(findProperty(opcodes, "ampeg_release"), 0.05f);
    r.ampegRelease = release > 0.001f ? release : 0.001f;

    r.tune = parseFloat(findProperty(opcodes, "tune"), 0.0f);
    r.pitchKeytrack = parseFloat(findProperty(opcodes, "pitch_keytrack"), 100.0f);
    r.ampVeltrack = parseFloat(findProperty(opcodes, "amp_veltrack"), 100.0f);
    r.loRand = std::clamp(parseFloat(findProperty(opcodes, "lorand"), 0.0f), 0.0f, 1.0f);
    r.hiRand = std::clamp(parseFloat(findProperty(opcodes, "hirand"), 1.0f), r.loRand, 1.0f);

    r.transpose = parseInteger(findProperty(opcodes, "transpose"), 0);
    r.group = std::max(0, parseInteger(findProperty(opcodes, "group"), 0));
    r.offBy = std::max(0, parseInteger(findProperty(opcodes, "off_by"), 0));
    r.seqLength = std::max(0, parseInteger(findProperty(opcodes, "seq_length"), 0));
    r.seqPosition = std::max(0, parseInteger(findProperty(opcodes, "seq_position"), 0));

    if (const auto mode = findProperty(opcodes, "loop_mode"))
    {
        const auto m = lowerCased(trimmed(*mode));
        r.loopModeGiven = true;
        r.loopMode = m == "one_shot" ? 1 : (m == "loop_continuous" || m == "loop_sustain") ? 2 : 0;
    }
    if (const auto trigger = findProperty(opcodes, "trigger"))
        r.releaseTrigger = lowerCased(trimmed(*trigger)) == "release";

    regions.push_back(std::move(r));
    addUniqueFile(requiredFiles, requiredSet, sample);
    return true;
}

enum class Section
{
    none,
    control,
    global,
    master,
    group,
    region
};
} // namespace

bool parseSfzFile(const juce::File& file, ParsedSfzDocument& document, juce::String& error)
{
    const ScopedDebugTimer timer("parseSfzFile " + file.getFullPathName());
    document = ParsedSfzDocument();
    if (!isRegularFile(file))
    {
        error = "The selected SFZ file does not exist.";
        return false;
    }
    document.name = file.getFileNameWithoutExtension();

    ParseContext context;
    context.requiredFiles = &document.requiredFiles;
    if (!expandSfzLinesWithIncludes(file, context, error))
        return false;

    OpcodeMap control, global, master, group, region;
    Section section = Section::none;

    auto finishRegion = [&]()
    {
        return finaliseSfzRegion(region, file, document.regions, document.requiredFiles,
                                 context.requiredPaths, error);
    };

    for (const auto& line : context.lines)
    {
        for (const auto& token : tokenise(trimmed(stripComment(line))))
        {
            if (token.size() >= 2 && token.front() == '<' && token.back() == '>')
            {
                if (section == Section::region && !finishRegion())
                    return false;
                const auto header = lowerCased(trimmed(token.substr(1, token.size() - 2)));
                if (header == "control")
                    section = Section::control;
                else if (header == "global")
                {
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
                    group.clear();
                    section = Section::group;
                }
                else if (header == "region")
                {
                    region.clear();
                    for (const auto* inherited : {&control, &global, &master, &group})
                        for (const auto& entry : *inherited)
                            region[entry.first] = entry.second;
                    section = Section::region;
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
            case Section::none:
                break;
            }
            if (target != nullptr)
                (*target)[lowerCased(trimmed(token.substr(0, equals)))] = trimmed(token.substr(equals + 1));
        }
    }

    if (section == Section::region && !finishRegion())
        return false;

    if (document.regions.empty())
    {
        error = "The SFZ contains no playable regions.";
        return false;
    }
    error.clear();
    return true;
}

namespace sfz::detail
{
juce::String stripLineComment(const juce::String& line)
{
    return toJuce(stripComment(toStd(line)));
}

juce::StringArray tokeniseLine(const juce::String& line)
{
    juce::StringArray result;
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
