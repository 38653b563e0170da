/*
 * Builds data-folder paths from the framework's user location and the fixed common root, keeps
 * short path lists free of repeats, and tests containment on path strings alone.
 */
#include "library/AppDataPaths.h"

juce::File AppDataPaths::getPreferredUserProductDataDirectory(const juce::String& folderName)
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile(folderName);
}

juce::Array<juce::File> AppDataPaths::getUserProductDataDirectories(const juce::String& folderName)
{
    juce::Array<juce::File> folders;
    addUniquePath(folders, getPreferredUserProductDataDirectory(folderName));
    return folders;
}

juce::Array<juce::File> AppDataPaths::getCommonProductDataDirectories(const juce::String& folderName)
{
    juce::Array<juce::File> folders;
    addUniquePath(folders, juce::File(commonDataRoot).getChildFile(folderName));
    return folders;
}

void AppDataPaths::addUniquePath(juce::Array<juce::File>& folders, const juce::File& folder)
{
    // Matches on exact path strings, so two spellings of one folder both get added.
    for (const auto& existing : folders)
        if (existing.getFullPathName() == folder.getFullPathName())
            return;
    folders.add(folder);
}

bool AppDataPaths::isInsideFolder(const juce::File& file, const juce::File& folder)
{
    const auto folderPath = folder.getFullPathName();
    // An empty path would give the prefix "/" and match every absolute file.
    if (folderPath.isEmpty())
        return false;
    // The slash keeps "/opt/lib" from matching "/opt/library/x".
    const auto prefix = folderPath.endsWithChar('/') ? folderPath : folderPath + "/";
    const auto path = file.getFullPathName();
    // The length check excludes the folder itself: "/opt/x" is not inside "/opt/x".
    return path.length() > prefix.length() && path.startsWith(prefix);
}
