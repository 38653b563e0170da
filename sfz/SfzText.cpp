/*
 * Turns SFZ source text into usable pieces. It loads a file into a string, splits it into lines,
 * strips comments and quotes, and reads integers, floats and note names from opcode values. The
 * number readers report no errors: unreadable text gives 0, overflow saturates, and floats stay
 * within ±1e9. Sample and include references are resolved against the including file's folder.
 * addUniqueFile, with a caller-held set of seen paths, keeps each resolved file once, in
 * first-seen order.
 */
#include "sfz/SfzText.h"

#include "core/RegularFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sfz::text
{
namespace
{
// Float opcodes are kept finite and far from the float range so later arithmetic cannot overflow.
constexpr double floatValueLimit = 1.0e9;
} // namespace

bool isSpace(char c)
{
    // ASCII whitespace only, the same set std::isspace uses in the C locale, but with no
    // dependence on the locale.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isIdentifierChar(char c)
{
    // ASCII only, so any byte of a multibyte UTF-8 sequence ends an identifier.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '$';
}

std::string trimmed(const std::string& s)
{
    size_t begin = 0, end = s.size();
    // An all-space string leaves begin equal to end, so the result is empty.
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
    // Only s is lowered, so the prefix must already be lowercase to match. An empty prefix matches
    // any string.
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
        // Each quote flips the state, so a "//" inside a quoted path survives. With an odd number
        // of quotes, the rest of the line counts as quoted.
        if (line[i] == '"')
            inQuotes = !inQuotes;
        else if (!inQuotes && line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/')
            return line.substr(0, i);
    }
    return line;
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
    // The cap is one past INT_MAX so that "-2147483648" reaches INT_MIN exactly; a positive value
    // at the cap is clamped down to INT_MAX below.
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
    // The sign is handled here because from_chars for double does not accept a leading '+'.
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
    // Text with no digit before or after the point, such as "." or "-e3", reads as 0.
    if (digits == 0)
        return 0.0f;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E'))
    {
        size_t e = i + 1;
        if (e < t.size() && (t[e] == '-' || t[e] == '+'))
            ++e;
        // An exponent is taken only when a digit follows it, so "2e" and "2e+" both read as 2.
        if (e < t.size() && isDigit(t[e]))
        {
            i = e;
            while (i < t.size() && isDigit(t[i]))
                ++i;
        }
    }

    double value = 0.0;
    const auto result = std::from_chars(t.data() + numberStart, t.data() + i, value);
    // from_chars leaves value untouched on this error, so it is set here: "1e400" gives 1e9 and
    // "1e-400" gives 0.
    if (result.ec == std::errc::result_out_of_range)
    {
        // Tell overflow from underflow by the exponent's sign.
        const auto ePos = t.find_first_of("eE", numberStart);
        const bool tiny = ePos != std::string::npos && ePos < i && ePos + 1 < i && t[ePos + 1] == '-';
        value = tiny ? 0.0 : floatValueLimit;
    }
    else if (result.ec != std::errc() || !std::isfinite(value))
        value = 0.0;
    // In-range values beyond the limit are clamped as well, so "5e9" gives 1e9.
    value = std::clamp(value, -floatValueLimit, floatValueLimit);
    return (float)(negative ? -value : value);
}

int parseNote(const std::string& rawText)
{
    const auto text = trimmed(rawText);
    if (text.empty())
        return 60;
    // Text of only signs and digits is a plain note number, such as "64".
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
        // Octave -1 starts at note 0. C4 gives 0 + 12 * 4 + 12 = 60, and C#-1 gives 1.
        note += 12 * octave + 12;
        return (int)std::clamp<int64_t>(note, 0, 127);
    }
    // Anything else, such as "+64" or "x", goes to the integer reader, which gives 0 when the text
    // has no leading number.
    return std::clamp(parseIntegerValue(text), 0, 127);
}

juce::File resolveReference(const juce::File& baseFile, const std::string& defaultPath,
                            const std::string& reference)
{
    auto clean = [](const std::string& s)
    {
        auto r = withoutQuotes(trimmed(s));
        // Backslashes become '/', so references written with either separator resolve alike.
        std::replace(r.begin(), r.end(), '\\', '/');
        return r;
    };
    const auto ref = clean(reference);
    const auto dir = clean(defaultPath);
    if (ref.empty())
        return {};
    // A leading '/' makes the reference absolute, ignoring both the base folder and the default
    // path.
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
    // A relative reference goes under the base file's folder, then the default path. With base
    // /a/b.sfz, default "s" and reference "x.wav", the result is /a/s/x.wav.
    auto folder = baseFile.getParentDirectory();
    if (!dir.empty())
        folder = folder.getChildFile(toJuce(dir));
    return folder.getChildFile(toJuce(ref));
}

void addUniqueFile(std::vector<juce::File>& files, std::unordered_set<std::string>& seenPaths,
                   const juce::File& file)
{
    // insert reports false for a path already in the set. Duplicates are therefore dropped, and
    // the first-seen order is kept.
    if (seenPaths.insert(toStd(file.getFullPathName())).second)
        files.push_back(file);
}

// Devices and pipes count as missing: reading one could block or never end.
bool isRegularFile(const juce::File& file)
{
    struct stat info;
    // An empty path is rejected before stat is called. stat follows symbolic links, so a link to a
    // regular file counts as regular.
    return file.getFullPathName().isNotEmpty() && ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

// Reads the file as text. Invalid UTF-8 bytes become '?', so arbitrary bytes still give a usable string.
bool readText(const juce::File& file, std::string& text)
{
    text.clear();
    const auto stream = RegularFile::openStream(file);
    if (stream == nullptr)
        return false;
    juce::MemoryBlock block;
    // Reading stops at maximumSfzTextBytes, so a larger file yields only its first part.
    stream->readIntoMemoryBlock(block, (ssize_t)maximumSfzTextBytes);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    size_t size = block.getSize();
    if (size == 0)
        return true;

    // A UTF-16 byte-order mark in either byte order hands the decoding to JUCE.
    if (size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
    {
        text = toStd(juce::String::createStringFromData(bytes, (int)size)); // UTF-16 with a byte-order mark
        return true;
    }

    // A UTF-8 byte-order mark is skipped so that it does not become part of the first line.
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        bytes += 3, size -= 3;
    text.assign(reinterpret_cast<const char*>(bytes), size);
    // Everything from the first NUL byte on is dropped.
    const auto nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    // Once any sequence is invalid, every byte at or above 0x80 becomes '?', including valid
    // multibyte characters.
    if (!juce::CharPointer_UTF8::isValidString(text.c_str(), (int)text.size()))
        for (auto& c : text)
            if ((unsigned char)c >= 0x80)
                c = '?';
    return true;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // "\n", "\r" and "\r\n" each end one line; the pair is skipped as one terminator.
        if (text[i] == '\n' || text[i] == '\r')
        {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    // A final line without a terminator is kept, but a trailing terminator adds no empty line.
    // "a\n" gives one line, and empty text gives none.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

} // namespace sfz::text
