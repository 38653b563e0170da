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

using Defines = std::vector<std::pair<std::string, std::string>>;

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
}

// Finds "#include" (any case) outside double quotes, from `from` on.
size_t findInclude(const std::string& line, size_t from)
{
    bool inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] == '"')
            inQuotes = !inQuotes;
        else if (i >= from && !inQuotes && line[i] == '#' &&
                 startsWithIgnoringCase(line.substr(i, 8), "#include"))
            return i;
    }
    return std::string::npos;
}

struct Expander
{
    juce::File root;
    SfzPreprocessed& out;
    Defines defines;
    std::vector<std::string> chain; // full paths of the files being included, outermost first
    std::unordered_map<std::string, std::string> texts;
    size_t inclusions = 0;
    size_t totalBytes = 0;

    bool expandFile(const juce::File& file, juce::String& error)
    {
        const auto path = toStd(file.getFullPathName());
        if (std::find(chain.begin(), chain.end(), path) != chain.end() || chain.size() >= maximumIncludeDepth)
            return true; // a cycle, or nesting no library needs: the include contributes nothing
        if (++inclusions > maximumInclusions)
        {
            error = "The SFZ file includes too many files to load.";
            return false;
        }

        auto cached = texts.find(path);
        if (cached == texts.end())
        {
            if (!isRegularFile(file))
            {
                error = "The selected SFZ file does not exist.";
                return false;
            }
            cached = texts.emplace(path, readText(file)).first;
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
            if (!expandLine(stripComment(line), file, error))
                return false;
        chain.pop_back();
        return true;
    }

    bool expandLine(const std::string& line, const juce::File& file, juce::String& error)
    {
        const auto content = trimmed(line);
        if (startsWithIgnoringCase(content, "#define"))
        {
            define(content.substr(7));
            return true;
        }

        auto rest = sfz::detail::substituteDefines(content, defines);
        for (;;)
        {
            const auto at = findInclude(rest, 0);
            if (at == std::string::npos)
            {
                if (!trimmed(rest).empty())
                    out.lines.push_back(rest);
                return true;
            }
            if (at > 0)
                out.lines.push_back(rest.substr(0, at));

            // The path is quoted, or runs to the next whitespace.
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
            path = trimmed(path);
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

    juce::File resolveInclude(const std::string& path, const juce::File& includer) const
    {
        const auto fromRoot = resolveReference(root, {}, path);
        if (isRegularFile(fromRoot))
            return fromRoot;
        const auto fromIncluder = resolveReference(includer, {}, path);
        return isRegularFile(fromIncluder) ? fromIncluder : fromRoot;
    }

    // "$NAME value": the value may hold spaces and earlier names; a later definition replaces it.
    void define(const std::string& text)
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
            return;
        if (name.front() != '$')
            name.insert(name.begin(), '$');
        const auto value = sfz::detail::substituteDefines(trimmed(text.substr(i)), defines);
        for (auto& entry : defines)
            if (entry.first == name)
            {
                entry.second = value;
                return;
            }
        defines.emplace_back(name, value);
    }
};
} // namespace

bool preprocessSfzFile(const juce::File& root, SfzPreprocessed& result, juce::String& error)
{
    result = SfzPreprocessed();
    Expander expander{root, result, {}, {}, {}, 0, 0};
    return expander.expandFile(root, error);
}

namespace sfz::detail
{
std::string substituteDefines(const std::string& line, const Defines& defines)
{
    if (defines.empty() || line.find('$') == std::string::npos)
        return line;
    std::string result;
    result.reserve(line.size());
    size_t i = 0;
    while (i < line.size())
    {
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
        if (best == nullptr)
        {
            result.append(line, i, end - i);
            i = end;
            continue;
        }
        result += best->second;
        i += best->first.size();
    }
    return result;
}
} // namespace sfz::detail
