#pragma once

#include "core/DebugLog.h"

#include <juce_core/juce_core.h>

// How many lines of the debug log contain `text`.
inline int countLogLines(const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines(getDebugLogFile().loadFileAsString());
    int count = 0;
    for (const auto& line : lines)
        count += line.contains(text) ? 1 : 0;
    return count;
}
