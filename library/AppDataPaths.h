#pragma once

#include <juce_core/juce_core.h>

// Where per-user and common data live. Pure path computations: nothing is checked or created here.
struct AppDataPaths
{
    static juce::File getPreferredUserProductDataDirectory(const juce::String& folderName);
    static juce::Array<juce::File> getUserProductDataDirectories(const juce::String& folderName);
    static juce::Array<juce::File> getCommonProductDataDirectories(const juce::String& folderName);
    // Adds `folder` unless an entry has the identical path string.
    static void addUniquePath(juce::Array<juce::File>& folders, const juce::File& folder);
    // True when `file` lies somewhere below `folder`. Unlike the framework's check, which recurses once
    // per path component, this is safe for a stored path with thousands of them.
    static bool isInsideFolder(const juce::File& file, const juce::File& folder);

    static constexpr const char* makerFolderName = "Tallowmere";
    static constexpr const char* legacyFolderName = "Cantrel";
    static constexpr const char* commonDataRoot = "/opt";
};
