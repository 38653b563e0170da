#include "sfz/SfzPreprocessor.h"

#include "sfz/SfzText.h"

#include <unordered_map>

using namespace sfz::text;

namespace
{
// Deeper nesting than any library uses; beyond it an include is skipped.
constexpr size_t maximumIncludeDepth = 256;
// Bounds the work of files that include each other many times over (each inclusion is cheap, but their
// number can grow with every level).
constexpr size_t maximumInclusions = 100000;
// What the expansion may produce: every line is counted with what keeping it costs beyond its characters,
// so many short lines are bounded as well as a few long ones. Defines are expanded as they are made, so one
// that names an earlier one twice doubles; its value is bounded on its own.
constexpr size_t maximumExpandedBytes = 32 * 1024 * 1024;
constexpr size_t lineOverheadBytes = sizeof(std::string) + 16;
constexpr size_t maximumDefineBytes = 64 * 1024;
// How often, in lines, a long expansion looks at the cancel flag.
constexpr size_t cancelCheckLines = 4096;

using Defines = std::vector<std::pair<std::string, std::string>>;

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
}

enum class Directive
{
    none,
    include,
    define,
};

// Finds the first "#include" or "#define" (any case) outside double quotes, from `from` on. Libraries put
// them anywhere in a line: after a header, between opcodes.
size_t findDirective(const std::string& line, size_t from, Directive& kind)
{
    bool inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] == '"')
            inQuotes = !inQuotes;
        // A directive starts a word: the '#' of a name such as "C#4.wav" is no directive.
        else if (i >= from && !inQuotes && line[i] == '#' &&
                 (i == 0 || isSpace(line[i - 1]) || line[i - 1] == '>'))
        {
            if (startsWithIgnoringCase(line.substr(i, 8), "#include"))
                return kind = Directive::include, i;
            if (startsWithIgnoringCase(line.substr(i, 7), "#define"))
                return kind = Directive::define, i;
        }
    }
    kind = Directive::none;
    return std::string::npos;
}

// Where the value of a mid-line #define ends: at the end of the line, or at a whitespace run followed by a
// header, another directive or an opcode (a name directly followed by '='), as opcode values end.
size_t defineValueEnd(const std::string& s, size_t i)
{
    const size_t n = s.size();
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
        if (next >= n || s[next] == '<' || s[next] == '#')
            return i;
        size_t identEnd = next;
        while (identEnd < n && isIdentifierChar(s[identEnd]))
            ++identEnd;
        if (identEnd > next && identEnd < n && s[identEnd] == '=')
            return i;
        i = next;
    }
    return n;
}

struct Expander
{
    juce::File root;
    SfzPreprocessed& out;
    Defines defines;
    std::vector<std::string> chain; // full paths of the files being included, outermost first
    std::unordered_map<std::string, std::string> texts;
    const std::atomic<bool>* cancel = nullptr;
    size_t inclusions = 0;
    size_t totalBytes = 0;
    size_t producedBytes = 0;
    size_t linesSeen = 0;

    bool cancelled()
    {
        return cancel != nullptr && cancel->load(std::memory_order_relaxed);
    }

    bool tooLarge(juce::String& error) const
    {
        error = root.getFileName() + " is too large to load: its text grows past " +
                juce::String((juce::int64)(maximumExpandedBytes >> 20)) + " MB once its #define and #include "
                "directives are expanded.";
        return false;
    }

    // The line with its defines in place, or false when it would take the expansion past its bound.
    bool substitute(const std::string& line, std::string& result, juce::String& error) const
    {
        const size_t room = maximumExpandedBytes - std::min(maximumExpandedBytes, producedBytes);
        if (!sfz::detail::substituteDefines(line, defines, room, result))
            return tooLarge(error);
        return true;
    }

    bool expandFile(const juce::File& file, juce::String& error)
    {
        const auto path = toStd(file.getFullPathName());
        if (std::find(chain.begin(), chain.end(), path) != chain.end() || chain.size() >= maximumIncludeDepth)
            return true; // a cycle, or nesting no library needs: the include contributes nothing
        if (cancelled())
            return false;
        if (++inclusions > maximumInclusions)
        {
            error = "The SFZ file includes too many files to load.";
            return false;
        }

        auto cached = texts.find(path);
        if (cached == texts.end())
        {
            std::string text;
            if (!readText(file, text))
            {
                const auto folder = root.getParentDirectory();
                error = chain.empty() ? juce::String("The selected SFZ file does not exist.")
                                      : juce::File(toJuce(chain.back())).getFileName() + " includes " +
                                            (file.isAChildOf(folder) ? file.getRelativePathFrom(folder)
                                                                     : file.getFullPathName()) +
                                            ", which does not exist.";
                return false;
            }
            cached = texts.emplace(path, std::move(text)).first;
        }
        addUniqueFile(out.requiredFiles, out.requiredPaths, file);
        const auto& text = cached->second;
        if (text.empty())
        {
            error = "The selected SFZ file is empty.";
            return false;
        }
        totalBytes += text.size();
        if (totalBytes > (size_t)maximumSfzTextBytes)
        {
            error = "The SFZ file and its includes are too large to load.";
            return false;
        }

        chain.push_back(path);
        // The text may be replaced in the cache while this file is being expanded; work on a copy.
        const auto lines = splitLines(std::string(text));
        for (const auto& line : lines)
        {
            if (++linesSeen % cancelCheckLines == 0 && cancelled())
                return false;
            if (!expandLine(stripComment(line), file, error))
                return false;
        }
        chain.pop_back();
        return true;
    }

    // Emits the line's text with the defines in force at each point, acting on its directives in order.
    bool expandLine(const std::string& line, const juce::File& file, juce::String& error)
    {
        std::string rest = trimmed(line);
        for (;;)
        {
            Directive kind;
            const auto at = findDirective(rest, 0, kind);
            std::string before;
            if (!substitute(rest.substr(0, at), before, error))
                return false;
            if (!trimmed(before).empty())
            {
                producedBytes += before.size() + lineOverheadBytes;
                if (producedBytes > maximumExpandedBytes)
                    return tooLarge(error);
                out.lines.push_back(std::move(before));
            }
            if (at == std::string::npos)
                return true;

            if (kind == Directive::define)
            {
                const size_t valueEnd = defineValueEnd(rest, skipName(rest, at + 7));
                if (!define(rest.substr(at + 7, valueEnd - at - 7), error))
                    return false;
                rest = rest.substr(valueEnd);
                continue;
            }

            // The path is quoted, or runs to the next whitespace; it may use the names defined so far.
            size_t i = at + 8;
            while (i < rest.size() && isSpace(rest[i]))
                ++i;
            std::string path;
            if (i < rest.size() && rest[i] == '"')
            {
                const auto close = rest.find('"', i + 1);
                const size_t end = close == std::string::npos ? rest.size() : close;
                path = rest.substr(i + 1, end - i - 1);
                i = close == std::string::npos ? rest.size() : close + 1;
            }
            else
            {
                const size_t start = i;
                while (i < rest.size() && !isSpace(rest[i]))
                    ++i;
                path = rest.substr(start, i - start);
            }
            std::string substituted;
            if (!substitute(path, substituted, error))
                return false;
            path = trimmed(substituted);
            if (path.empty())
            {
                error = "Encountered an empty #include in " + file.getFileName() + ".";
                return false;
            }
            if (!expandFile(resolveInclude(path, file), error))
                return false;
            rest = rest.substr(i);
        }
    }

    // Past the whitespace and the $NAME that follow "#define".
    static size_t skipName(const std::string& s, size_t i)
    {
        while (i < s.size() && isSpace(s[i]))
            ++i;
        if (i < s.size() && s[i] == '$')
            ++i;
        while (i < s.size() && isNameChar(s[i]))
            ++i;
        return i;
    }

    juce::File resolveInclude(const std::string& path, const juce::File& includer) const
    {
        const auto fromRoot = resolveReference(root, {}, path);
        if (isRegularFile(fromRoot))
            return fromRoot;
        const auto fromIncluder = resolveReference(includer, {}, path);
        return isRegularFile(fromIncluder) ? fromIncluder : fromRoot;
    }

    // "$NAME value": the value may hold spaces and earlier names; a later definition replaces it.
    bool define(const std::string& text, juce::String& error)
    {
        size_t i = 0;
        while (i < text.size() && isSpace(text[i]))
            ++i;
        const size_t nameStart = i;
        if (i < text.size() && text[i] == '$')
            ++i;
        while (i < text.size() && isNameChar(text[i]))
            ++i;
        std::string name = text.substr(nameStart, i - nameStart);
        if (name.empty() || name == "$")
            return true;
        if (name.front() != '$')
            name.insert(name.begin(), '$');
        std::string value;
        if (!sfz::detail::substituteDefines(trimmed(text.substr(i)), defines, maximumDefineBytes, value))
        {
            error = root.getFileName() + " is too large to load: the value of " + toJuce(name) +
                    " grows past " + juce::String((int)maximumDefineBytes) + " characters.";
            return false;
        }
        for (auto& entry : defines)
            if (entry.first == name)
            {
                entry.second = std::move(value);
                return true;
            }
        defines.emplace_back(name, std::move(value));
        return true;
    }
};
} // namespace

bool preprocessSfzFile(const juce::File& root, SfzPreprocessed& result, juce::String& error,
                       const std::atomic<bool>* cancel)
{
    result = SfzPreprocessed();
    Expander expander{root, result, {}, {}, {}, cancel};
    if (expander.expandFile(root, error))
        return true;
    if (expander.cancelled())
        error.clear();
    result = SfzPreprocessed(); // what was expanded so far goes now, not with the caller's copy
    return false;
}

namespace sfz::detail
{
std::string substituteDefines(const std::string& line, const Defines& defines)
{
    std::string result;
    substituteDefines(line, defines, std::string::npos, result);
    return result;
}

bool substituteDefines(const std::string& line, const Defines& defines, size_t limit, std::string& result)
{
    result.clear();
    if (defines.empty() || line.find('$') == std::string::npos)
    {
        if (line.size() > limit)
            return false;
        result = line;
        return true;
    }
    result.reserve(std::min(line.size(), limit));
    size_t i = 0;
    while (i < line.size())
    {
        if (result.size() >= limit)
            return false;
        if (line[i] != '$')
        {
            result.push_back(line[i++]);
            continue;
        }
        size_t end = i + 1;
        while (end < line.size() && isNameChar(line[end]))
            ++end;
        // The longest definition that the name starts with, so $KEY and $KEY_HI can both be defined.
        const std::pair<std::string, std::string>* best = nullptr;
        for (const auto& entry : defines)
            if (entry.first.size() <= end - i && line.compare(i, entry.first.size(), entry.first) == 0 &&
                (best == nullptr || entry.first.size() > best->first.size()))
                best = &entry;
        const size_t length = best == nullptr ? end - i : best->second.size();
        if (length > limit - result.size())
            return false;
        if (best == nullptr)
        {
            result.append(line, i, end - i);
            i = end;
            continue;
        }
        result += best->second;
        i += best->first.size();
    }
    return result.size() <= limit;
}
} // namespace sfz::detail
