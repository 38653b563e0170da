// libFuzzer target: arbitrary bytes as the version endpoint's answer, read strictly, and the version text of
// an accepted answer put through the version comparison both ways.
#include "update/UpdateCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto answer = UpdateCheck::readVersionAnswer(data, size);
    if (answer.valid)
    {
        UpdateCheck::isNewerVersion(UpdateCheck::currentVersion, answer.version);
        UpdateCheck::isNewerVersion(answer.version, answer.notes);
        UpdateCheck::isNewerVersion(answer.downloadUrl, answer.version);
    }
    // The same bytes as plain version text, when they are text at all.
    const auto* text = reinterpret_cast<const char*>(data);
    if (size < 4096 && UpdateCheck::isWellFormedUtf8(text, size))
        UpdateCheck::parseVersion(juce::String::fromUTF8(text, (int) size));
    return 0;
}
