#include "core/StateBlob.h"

#include <limits>
#include <string>

namespace
{
// Our state is plain elements four levels deep after an XML declaration, every attribute value quoted.
// Anything else is refused before it reaches the framework's XML reader, which recurses once per level
// (thousands of open tags could exhaust the stack), loops for ever on a comment or processing
// instruction followed by text inside an element, and takes any character after "=" as a quote.
constexpr int maximumNesting = 64;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameCharacter(char c)
{
    return c != 0 && !isSpace(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' &&
           c != '?' && c != '!';
}

// Reads one tag starting at text[i] == '<'. Sets `opens` when it opens an element (not a closing or
// self-closing tag); returns the index after its '>' or -1 when the tag is not plainly formed.
int readPlainTag(const char* text, int length, int i, bool& opens)
{
    auto at = [&](int k) { return k < length ? text[k] : (char)0; };
    ++i;
    const bool closing = at(i) == '/';
    if (closing)
        ++i;
    const int nameStart = i;
    while (isNameCharacter(at(i)))
        ++i;
    if (i == nameStart)
        return -1;
    for (;;)
    {
        const int beforeSpace = i;
        while (isSpace(at(i)))
            ++i;
        if (at(i) == '>')
        {
            opens = !closing;
            return i + 1;
        }
        if (!closing && at(i) == '/' && at(i + 1) == '>')
        {
            opens = false;
            return i + 2;
        }
        if (closing || i == beforeSpace)
            return -1;
        const int attributeStart = i;
        while (isNameCharacter(at(i)))
            ++i;
        if (i == attributeStart)
            return -1;
        while (isSpace(at(i)))
            ++i;
        if (at(i) != '=')
            return -1;
        ++i;
        while (isSpace(at(i)))
            ++i;
        const char quote = at(i);
        if (quote != '"' && quote != '\'')
            return -1;
        ++i;
        while (i < length && text[i] != quote)
        {
            if (text[i] == '<')
                return -1;
            ++i;
        }
        if (i >= length)
            return -1;
        ++i;
    }
}

bool markupIsPlain(const char* text, int length)
{
    int depth = 0;
    bool rootSeen = false;
    int i = 0;
    while (i < length)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (i + 1 < length && text[i + 1] == '?' && !rootSeen)
        {
            while (i + 1 < length && !(text[i] == '?' && text[i + 1] == '>'))
                ++i;
            i += 2;
            continue;
        }
        bool opens = false;
        const int next = readPlainTag(text, length, i, opens);
        if (next < 0)
            return false;
        const bool closing = text[i + 1] == '/';
        rootSeen = true;
        if (opens && ++depth > maximumNesting)
            return false;
        if (closing)
            depth = std::max(0, depth - 1);
        i = next;
    }
    return true;
}

// Length of the text up to its first zero byte, or -1 when it is not well-formed UTF-8. The framework's
// XML reader steps over a multi-byte sequence by its lead byte alone, so a stray lead byte near the end
// would carry it past the terminator.
int wellFormedUtf8Length(const unsigned char* text, int length)
{
    int i = 0;
    while (i < length && text[i] != 0)
    {
        const unsigned char lead = text[i];
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte
        if (lead < 0x80)
            extra = 0;
        else if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
            high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf; // nothing above U+10FFFF
        }
        else
            return -1;
        if (i + extra >= length)
            return -1;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char c = text[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf))
                return -1;
        }
        i += extra + 1;
    }
    return i;
}
// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not one.
int utf8SequenceLength(const unsigned char* text, size_t length, size_t i)
{
    const unsigned char lead = text[i];
    int extra = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        extra = 1;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        extra = 2;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        extra = 3;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    else
        return 0;
    if (i + (size_t)extra >= length)
        return 0;
    for (int k = 1; k <= extra; ++k)
    {
        const unsigned char c = text[i + (size_t)k];
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf))
            return 0;
    }
    return extra + 1;
}

// Well-formed UTF-8 up to the first zero byte; a byte that starts no valid sequence is a Latin-1
// character (an older editor, or a file saved in another encoding).
std::string utf8WithLatin1Fallback(const unsigned char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    size_t i = 0;
    if (length >= 3 && text[0] == 0xef && text[1] == 0xbb && text[2] == 0xbf)
        i = 3; // a byte-order mark
    while (i < length && text[i] != 0)
    {
        const int sequence = utf8SequenceLength(text, length, i);
        if (sequence > 0)
        {
            out.append(reinterpret_cast<const char*>(text + i), (size_t)sequence);
            i += (size_t)sequence;
            continue;
        }
        out.push_back((char)(0xc0 | (text[i] >> 6)));
        out.push_back((char)(0x80 | (text[i] & 0x3f)));
        ++i;
    }
    return out;
}

// The text without comments, DOCTYPE (internal subset included) and processing instructions, none of
// which our files need and all of which the framework's reader mishandles. Tags are copied whole, quoted
// values and all. False when one of them is never closed.
bool stripMarkupDeclarations(const std::string& in, std::string& out)
{
    out.clear();
    out.reserve(in.size());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n)
    {
        if (in[i] != '<')
        {
            out.push_back(in[i++]);
            continue;
        }
        if (in.compare(i, 4, "<!--") == 0)
        {
            const auto end = in.find("-->", i + 4);
            if (end == std::string::npos)
                return false;
            i = end + 3;
            continue;
        }
        if (in.compare(i, 2, "<?") == 0)
        {
            const auto end = in.find("?>", i + 2);
            if (end == std::string::npos)
                return false;
            i = end + 2;
            continue;
        }
        if (in.compare(i, 2, "<!") == 0 && in.compare(i, 9, "<![CDATA[") != 0)
        {
            // <!DOCTYPE ... [ ... ]> with quoted strings that may hold '>' or ']'.
            int brackets = 0;
            char quote = 0;
            size_t k = i + 2;
            for (; k < n; ++k)
            {
                const char c = in[k];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '[')
                    ++brackets;
                else if (c == ']')
                    --brackets;
                else if (c == '>' && brackets <= 0)
                    break;
            }
            if (k >= n)
                return false;
            i = k + 1;
            continue;
        }
        char quote = 0;
        size_t k = i;
        for (; k < n; ++k)
        {
            const char c = in[k];
            out.push_back(c);
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        i = k + 1;
    }
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseStateBlob(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != magic)
        return nullptr;
    const auto stored = (juce::int64)(juce::int32)juce::ByteOrder::littleEndianInt(bytes + 4);
    const auto length = (int)std::min<juce::int64>(stored, (juce::int64)sizeInBytes - 8);
    if (length <= 0)
        return nullptr;
    return parsePlainXml(bytes + 8, length);
}

std::unique_ptr<juce::XmlElement> parsePlainXml(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return nullptr;
    const auto* text = static_cast<const char*>(data);
    const int textLength = wellFormedUtf8Length(reinterpret_cast<const unsigned char*>(text), sizeInBytes);
    if (textLength <= 0 || !markupIsPlain(text, textLength))
        return nullptr;
    return juce::parseXML(juce::String::fromUTF8(text, textLength));
}

std::unique_ptr<juce::XmlElement> parsePlainXmlFile(const juce::File& file)
{
    juce::MemoryBlock data;
    if (file.getSize() > std::numeric_limits<int>::max() || !file.loadFileAsData(data))
        return nullptr;
    return parsePlainXml(data.getData(), (int)data.getSize());
}

std::unique_ptr<juce::XmlElement> parseLibraryXml(const void* data, size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes == 0 || sizeInBytes > (size_t)std::numeric_limits<int>::max() / 2)
        return nullptr;
    const auto text = utf8WithLatin1Fallback(static_cast<const unsigned char*>(data), sizeInBytes);
    std::string plain;
    if (!stripMarkupDeclarations(text, plain))
        return nullptr;
    return parsePlainXml(plain.data(), (int)plain.size());
}
