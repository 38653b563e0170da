#include "core/PluginProcessor.h"
#include "library/AppDataPaths.h"

#include <gtest/gtest.h>

TEST(AppDataPaths, FoldersAreChildrenOfTheirRoots)
{
    const auto userRoot = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    EXPECT_EQ(AppDataPaths::getPreferredUserProductDataDirectory("Tallowmere"), userRoot.getChildFile("Tallowmere"));
    // Tests run with a private home: nothing here may point into the real one.
    EXPECT_TRUE(userRoot.getFullPathName().contains("sondrel-test-home-"));

    const auto user = AppDataPaths::getUserProductDataDirectories("Tallowmere");
    ASSERT_EQ(user.size(), 1);
    EXPECT_EQ(user[0], userRoot.getChildFile("Tallowmere"));

    const auto common = AppDataPaths::getCommonProductDataDirectories("Tallowmere");
    ASSERT_EQ(common.size(), 1);
    EXPECT_EQ(common[0].getFullPathName(), "/opt/Tallowmere");
    // Pure path computation: asking for a folder does not create it.
    EXPECT_FALSE(AppDataPaths::getPreferredUserProductDataDirectory("NeverCreatedHere").exists());
}

TEST(AppDataPaths, AddUniquePathComparesExactStrings)
{
    juce::Array<juce::File> folders;
    AppDataPaths::addUniquePath(folders, juce::File("/tmp/a"));
    AppDataPaths::addUniquePath(folders, juce::File("/tmp/a"));
    AppDataPaths::addUniquePath(folders, juce::File("/tmp/A"));
    EXPECT_EQ(folders.size(), 2);
}

TEST(StorageFolders, CustomPathAndManagedList)
{
    CantrelAudioProcessor processor;
    const auto defaultFolder =
        AppDataPaths::getPreferredUserProductDataDirectory("Tallowmere").getChildFile("ImportedSoundFonts");
    const auto legacyFolder =
        AppDataPaths::getPreferredUserProductDataDirectory("Cantrel").getChildFile("ImportedSoundFonts");

    struct Case
    {
        juce::String custom;
        juce::File expected;
    };
    const auto custom = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("my banks");
    for (const auto& c : {Case{"", defaultFolder}, Case{"   ", defaultFolder}, Case{custom.getFullPathName(), custom}})
    {
        processor.setCustomStoragePath(c.custom);
        EXPECT_EQ(processor.getLibraryStorageDirectory(), c.expected) << c.custom;
        EXPECT_EQ(processor.getLibraryStoragePathDisplayText(), c.expected.getFullPathName());
        const auto managed = processor.getManagedLibraryStorageDirectories();
        ASSERT_EQ(managed.size(), 3);
        EXPECT_EQ(managed[0], c.expected);
        EXPECT_EQ(managed[1], defaultFolder);
        EXPECT_EQ(managed[2], legacyFolder);
    }
}
