/*
 * Reads the version endpoint's JSON body and compares release numbers. readVersionAnswer walks the
 * bytes with JsonCursor, a bounded reader that checks string escapes and UTF-8 and skips unwanted
 * values without recursion. It keeps only the version, notes and downloadUrl string members. The
 * answer is valid only when the body is one object with a non-blank version and nothing after it
 * but white space. parseVersion turns text such as "v1.4-rc.2" into numbers plus a pre-release
 * flag, which isNewerVersion orders; isWellFormedUtf8 applies the cursor's UTF-8 rules to raw
 * bytes.
 */
#include "update/UpdateCheck.h"

#include <cstring>
#include <string>
#include <vector>

// Reading the endpoint's answer and comparing versions: pure functions over bytes and text, kept apart
// from the network and the message loop so the reader can be fuzzed on its own.
namespace UpdateCheck
{
namespace
{
// The C library's white space in the "C" locale.
bool isJsonSpace(unsigned char c)
{
    // Vertical tab and form feed pass as well as JSON's four space characters, so the reader is
    // slightly looser than JSON between tokens.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns -1 for anything that is not a hex digit, which readHex4 treats as a syntax error.
int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Callers pass only values up to U+10FFFF that are not lone surrogates, so the four branches cover
// every input. Example: U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, juce::uint32 codePoint)
{
    if (codePoint < 0x80)
    {
        out += (char) codePoint;
    }
    else if (codePoint < 0x800)
    {
        out += (char) (0xc0 | (codePoint >> 6));
        out += (char) (0x80 | (codePoint & 0x3f));
    }
    else if (codePoint < 0x10000)
    {
        out += (char) (0xe0 | (codePoint >> 12));
        out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
        out += (char) (0x80 | (codePoint & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (codePoint >> 18));
        out += (char) (0x80 | ((codePoint >> 12) & 0x3f));
        out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
        out += (char) (0x80 | (codePoint & 0x3f));
    }
}

// A strict reader over the response bytes. Any syntax error clears `ok`; nothing is read past the end.
struct JsonCursor
{
    // Borrowed bytes, not owned; position only moves forward and never passes length, so the
    // `length - position` checks cannot wrap.
    const unsigned char* text = nullptr;
    size_t length = 0;
    size_t position = 0;
    bool ok = true;

    bool atEnd() const { return position >= length; }
    // Returns -1 at the end, which matches no character, so callers can compare without a separate
    // bounds check.
    int peek() const { return atEnd() ? -1 : (int) text[position]; }

    // Returns false so callers can write `return fail();`; nothing sets `ok` back to true.
    bool fail()
    {
        ok = false;
        return false;
    }

    void skipWhiteSpace()
    {
        while (!atEnd() && isJsonSpace(text[position]))
            ++position;
    }

    bool expect(char c)
    {
        if (peek() != (unsigned char) c)
            return fail();
        ++position;
        return true;
    }

    bool readHex4(juce::uint32& value)
    {
        if (length - position < 4)
            return fail();
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = hexValue(text[position++]);
            if (digit < 0)
                return fail();
            value = (value << 4) | (juce::uint32) digit;
        }
        return true;
    }

    // Copies one well-formed UTF-8 sequence starting at a byte from 0x80 up. A text that is not UTF-8
    // would reach the rest of the program as a broken string, so it counts as malformed.
    bool copyUtf8Sequence(std::string& out)
    {
        // Called only when the current byte is 0x80 or above. Leads 0x80–0xC1 (continuation bytes
        // and overlong two-byte forms) and 0xF5 up are rejected at once.
        const unsigned char lead = text[position];
        int extra = 0;
        juce::uint32 minimum = 0;
        juce::uint32 codePoint = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            minimum = 0x80;
            codePoint = lead & 0x1f;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            minimum = 0x800;
            codePoint = lead & 0x0f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            minimum = 0x10000;
            codePoint = lead & 0x07;
        }
        else
        {
            return fail();
        }

        // The lead byte counts too, so `<=` rejects a sequence whose last continuation byte is
        // missing.
        if (length - position <= (size_t) extra)
            return fail();
        for (int i = 1; i <= extra; ++i)
        {
            const unsigned char next = text[position + (size_t) i];
            if ((next & 0xc0) != 0x80)
                return fail();
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        // E0 80 80 decodes to 0, below 0x800, and is rejected as overlong; ED A0 80 decodes to
        // 0xD800 and is rejected as a surrogate.
        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return fail();

        // The original bytes are copied rather than re-encoded, since they have just been shown to
        // be well-formed.
        out.append((const char*) text + position, (size_t) extra + 1);
        position += (size_t) extra + 1;
        return true;
    }

    // Reads a string whose opening quote is at the current position, up to its closing quote.
    bool parseString(std::string& out)
    {
        // On failure `out` may keep a partial value; every caller then discards the whole answer.
        out.clear();
        if (!expect('"'))
            return false;

        for (;;)
        {
            if (atEnd())
                return fail();

            const unsigned char c = text[position];
            if (c == '"')
            {
                ++position;
                return true;
            }
            // Raw control characters, including a bare newline, are not allowed inside a string.
            if (c < 0x20)
                return fail();
            if (c >= 0x80)
            {
                if (!copyUtf8Sequence(out))
                    return false;
                continue;
            }
            // Steps past either a plain character or the backslash that starts an escape.
            ++position;
            if (c != '\\')
            {
                out += (char) c;
                continue;
            }

            if (atEnd())
                return fail();
            const unsigned char escape = text[position++];
            switch (escape)
            {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
            {
                juce::uint32 unit = 0;
                if (!readHex4(unit))
                    return false;
                if (unit >= 0xdc00 && unit <= 0xdfff)
                    return fail();
                if (unit >= 0xd800 && unit <= 0xdbff)
                {
                    juce::uint32 low = 0;
                    if (!expect('\\') || !expect('u') || !readHex4(low))
                        return fail();
                    if (low < 0xdc00 || low > 0xdfff)
                        return fail();
                    unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(out, unit);
                break;
            }
            default:
                return fail();
            }
        }
    }

    bool skipDigits()
    {
        const size_t start = position;
        while (!atEnd() && text[position] >= '0' && text[position] <= '9')
            ++position;
        return position > start;
    }

    // The number is only skipped, never converted; leading zeros such as "007" are accepted.
    bool skipNumber()
    {
        if (peek() == '-')
            ++position;
        if (!skipDigits())
            return fail();
        if (peek() == '.')
        {
            ++position;
            if (!skipDigits())
                return fail();
        }
        if (peek() == 'e' || peek() == 'E')
        {
            ++position;
            if (peek() == '+' || peek() == '-')
                ++position;
            if (!skipDigits())
                return fail();
        }
        return true;
    }

    bool skipLiteral(const char* word)
    {
        const size_t wordLength = std::strlen(word);
        if (length - position < wordLength || std::memcmp(text + position, word, wordLength) != 0)
            return fail();
        position += wordLength;
        return true;
    }

    bool skipScalar()
    {
        std::string ignored;
        switch (peek())
        {
        case '"':
            return parseString(ignored);
        case 't':
            return skipLiteral("true");
        case 'f':
            return skipLiteral("false");
        case 'n':
            return skipLiteral("null");
        // Any other character goes to skipNumber, which fails unless it sees a digit or a minus
        // sign.
        default:
            return skipNumber();
        }
    }

    // Reads `"name":` after an object's `{` or `,`, so the next loop pass in skipValue reads that
    // member's value.
    bool skipMemberName()
    {
        std::string ignored;
        skipWhiteSpace();
        if (peek() != '"')
            return fail();
        if (!parseString(ignored))
            return false;
        skipWhiteSpace();
        return expect(':');
    }

    // Any JSON value. Nesting is tracked on the heap rather than by recursion, so a body of thousands of
    // opening brackets cannot exhaust the worker's stack.
    bool skipValue()
    {
        // `open` holds one '{' or '[' per container still open. Example `[1,[2]]`: push, read 1,
        // see ',', push, read 2, pop on ']', pop on ']', stack empty, done.
        std::vector<char> open;
        for (;;)
        {
            skipWhiteSpace();
            const int c = peek();
            if (c == '{' || c == '[')
            {
                ++position;
                skipWhiteSpace();
                // An empty container closes at once and counts as one completed value.
                if (peek() == (c == '{' ? '}' : ']'))
                {
                    ++position;
                }
                else
                {
                    open.push_back((char) c);
                    if (c == '{' && !skipMemberName())
                        return false;
                    continue;
                }
            }
            else if (!skipScalar())
            {
                return false;
            }

            // One value is complete: close containers until one expects another element.
            for (;;)
            {
                if (open.empty())
                    return true;
                skipWhiteSpace();
                const int next = peek();
                if (next == ',')
                {
                    ++position;
                    // In an object a comma must be followed by a member name; in an array the next
                    // loop pass reads a value, so `[1,]` fails in skipNumber.
                    if (open.back() == '{' && !skipMemberName())
                        return false;
                    break;
                }
                if (next != (open.back() == '{' ? '}' : ']'))
                    return fail();
                ++position;
                open.pop_back();
            }
        }
    }
};

juce::String toJuceString(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.data(), (int) utf8.size());
}

} // namespace

// Applies the same lead, length, overlong, surrogate and range rules as copyUtf8Sequence; zero
// bytes count as well-formed.
bool isWellFormedUtf8(const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < numBytes;)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        juce::uint32 codePoint = 0, minimum = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1, codePoint = lead & 0x1fu, minimum = 0x80;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2, codePoint = lead & 0x0fu, minimum = 0x800;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3, codePoint = lead & 0x07u, minimum = 0x10000;
        else
            return false;
        if (numBytes - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = bytes[i + (size_t) k];
            if ((next & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

// Cuts at the first '-' or '+'. Only a '-' there marks a pre-release, and the text after it is
// ignored. Example: "v1.4-rc.2" gives 1.4.0 pre-release; "2.0.0+build5" gives 2.0.0 without one.
ParsedVersion parseVersion(const juce::String& input)
{
    ParsedVersion result;
    auto text = input.trim();
    if (text.isEmpty())
        return result;
    if (text[0] == 'v' || text[0] == 'V')
        text = text.substring(1);
    if (text.isEmpty())
        return result;

    const int end = text.indexOfAnyOf("-+");
    const auto numeric = end < 0 ? text : text.substring(0, end);
    // Text such as "-beta" or "v-1" has no numbers before the cut and is invalid.
    if (numeric.isEmpty())
        return result;
    const bool preRelease = end >= 0 && text[end] == '-';

    juce::StringArray components;
    components.addTokens(numeric, ".", "");
    if (components.size() < 1 || components.size() > 3)
        return result;

    int values[3] = {0, 0, 0};
    for (int i = 0; i < components.size(); ++i)
    {
        const auto& component = components[i];
        if (component.isEmpty())
            return result;
        int value = 0;
        for (int j = 0; j < component.length(); ++j)
        {
            const auto c = component[j];
            if (c < '0' || c > '9')
                return result;
            // Stops before int overflow: "10000009" is the largest eight-digit value reached, and
            // any ninth digit makes the version invalid.
            if (j > 0 && value > 1000000)
                return result;
            value = value * 10 + (int) (c - '0');
        }
        values[i] = value;
    }

    result.valid = true;
    result.major = values[0];
    result.minor = values[1];
    result.patch = values[2];
    result.preRelease = preRelease;
    return result;
}

// Missing components count as 0, so "1.2" equals "1.2.0" and is not newer.
bool isNewerVersion(const juce::String& current, const juce::String& remote)
{
    const auto a = parseVersion(current);
    const auto b = parseVersion(remote);
    if (!a.valid || !b.valid)
        return false;
    if (a.major != b.major)
        return b.major > a.major;
    if (a.minor != b.minor)
        return b.minor > a.minor;
    if (a.patch != b.patch)
        return b.patch > a.patch;
    // Equal numbers: current "1.2.0-rc" with remote "1.2.0" is newer; the reverse, or two
    // pre-releases with any tags, is not.
    return a.preRelease && !b.preRelease;
}

VersionAnswer readVersionAnswer(const void* data, size_t numBytes)
{
    VersionAnswer answer;
    JsonCursor cursor;
    cursor.text = static_cast<const unsigned char*>(data);
    // A null pointer is read as an empty body, which then fails the '{' check.
    cursor.length = data == nullptr ? 0 : numBytes;

    // A leading UTF-8 byte-order mark is skipped.
    if (cursor.length >= 3 && cursor.text[0] == 0xef && cursor.text[1] == 0xbb && cursor.text[2] == 0xbf)
        cursor.position = 3;

    cursor.skipWhiteSpace();
    if (!cursor.expect('{'))
        return {};
    cursor.skipWhiteSpace();
    // "{}" is rejected early because it can hold no version.
    if (cursor.atEnd() || cursor.peek() == '}')
        return {};

    std::string version, notes, downloadUrl;
    bool versionGiven = false;
    for (;;)
    {
        cursor.skipWhiteSpace();
        if (cursor.peek() != '"')
            return {};
        std::string name;
        if (!cursor.parseString(name))
            return {};
        cursor.skipWhiteSpace();
        if (!cursor.expect(':'))
            return {};
        cursor.skipWhiteSpace();

        // Members with other names are skipped, but their values are still checked for syntax.
        std::string* target = nullptr;
        if (name == "version")
            target = &version;
        else if (name == "notes")
            target = &notes;
        else if (name == "downloadUrl")
            target = &downloadUrl;

        // A known member whose value is not a string is skipped, so `"version": 2` leaves no
        // version. A repeated member replaces the earlier one, and versionGiven is worked out
        // again each time.
        if (target != nullptr && cursor.peek() == '"')
        {
            if (!cursor.parseString(*target))
                return {};
            if (target == &version)
                versionGiven = toJuceString(version).trim().isNotEmpty();
        }
        else if (!cursor.skipValue())
        {
            return {};
        }

        cursor.skipWhiteSpace();
        if (cursor.peek() == ',')
        {
            ++cursor.position;
            continue;
        }
        if (!cursor.expect('}'))
            return {};
        break;
    }

    cursor.skipWhiteSpace();
    // Anything but white space after the closing brace makes the whole answer invalid.
    if (!cursor.atEnd() || !cursor.ok || !versionGiven)
        return {};

    answer.valid = true;
    // Version and address are trimmed; notes are kept exactly as sent.
    answer.version = toJuceString(version).trim();
    answer.notes = toJuceString(notes);
    answer.downloadUrl = toJuceString(downloadUrl).trim();
    return answer;
}

} // namespace UpdateCheck
