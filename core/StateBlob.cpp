#include "core/StateBlob.h"

namespace
{
// Our state nests four levels deep. The XML reader recurses per level, so a hostile blob of many
// thousands of open tags could exhaust the stack; such text is refused before it is parsed.
constexpr int maximumNesting = 64;

bool nestingWithinLimit(const char* text, int length)
{
    int depth = 0;
    for (int i = 0; i + 1 < length; ++i)
    {
        if (text[i] == '<' && text[i + 1] != '/' && text[i + 1] != '?' && text[i + 1] != '!')
        {
            if (++depth > maximumNesting)
                return false;
        }
        else if ((text[i] == '<' && text[i + 1] == '/') || (text[i] == '/' && text[i + 1] == '>'))
            depth = std::max(0, depth - 1);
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
    const auto stored = (juce::int64) (juce::int32) juce::ByteOrder::littleEndianInt(bytes + 4);
    const auto length = (int) std::min<juce::int64>(stored, (juce::int64) sizeInBytes - 8);
    if (length <= 0 || !nestingWithinLimit(bytes + 8, length))
        return nullptr;
    return juce::parseXML(juce::String::fromUTF8(bytes + 8, length));
}
