/*
 * Checks the app-data path helpers and how the processor picks its library storage folder. The
 * helpers only compute paths: one folder under the user root, one under the common root, and
 * nothing is created. addUniquePath skips duplicates by exact string, and isInsideFolder tests
 * strict containment, checked here down to thousands of levels on a reduced stack. The processor
 * test runs its cases in order on one processor, so the folder is chosen only in the last case,
 * after the earlier cases have checked requests that were never chosen.
 */
#include "core/PluginProcessor.h"
#include "library/AppDataPaths.h"
#include "support/SmallStack.h"

#include <gtest/gtest.h>

TEST(AppDataPaths, FoldersAreChildrenOfTheirRoots)
{
    const auto userRoot = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    // The preferred user folder is the product name as a direct child of the user application-data
    // root, with no further nesting.
    EXPECT_EQ(AppDataPaths::getPreferredUserProductDataDirectory("Tallowmere"), userRoot.getChildFile("Tallowmere"));
    // Tests run with a private home: nothing here may point into the real one.
    EXPECT_TRUE(userRoot.getFullPathName().contains("sondrel-test-home-"));

    const auto user = AppDataPaths::getUserProductDataDirectories("Tallowmere");
    ASSERT_EQ(user.size(), 1);
    EXPECT_EQ(user[0], userRoot.getChildFile("Tallowmere"));

    const auto common = AppDataPaths::getCommonProductDataDirectories("Tallowmere");
    ASSERT_EQ(common.size(), 1);
    // The common folder is compared as a full path string under /opt, not built from a special
    // location as the user one is.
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
    // "/tmp/a" is added once even though it is offered twice, while "/tmp/A" differs only in case
    // and still counts as new, so two entries remain: the comparison is case-sensitive.
    EXPECT_EQ(folders.size(), 2);
}

TEST(AppDataPaths, InsideFolderMeansStrictlyBelowIt)
{
    struct Case
    {
        const char* file;
        const char* folder;
        bool inside;
    };
    // A file is never inside itself. "/ab/c" starts with the text "/a" but is not below the folder
    // "/a". The root "/" holds "/x". A difference in case alone means not inside.
    for (const auto& c : {Case{"/a/b", "/a", true}, Case{"/a/b/c/d.sf2", "/a", true}, Case{"/a", "/a", false},
                          Case{"/ab/c", "/a", false}, Case{"/a", "/a/b", false}, Case{"/x", "/", true},
                          Case{"/A/b", "/a", false}})
        EXPECT_EQ(AppDataPaths::isInsideFolder(juce::File(c.file), juce::File(c.folder)), c.inside)
            << c.file << " in " << c.folder;
    // An empty File as the folder contains nothing.
    EXPECT_FALSE(AppDataPaths::isInsideFolder(juce::File("/a/b"), juce::File()));

    // Thousands of folders deep, on a small stack: the framework's own check recursed once per folder.
    juce::String deep("/top");
    // 20000 levels of "/d" under "/top"; both checks must complete on the reduced stack for
    // runOnSmallStack to report success.
    for (int i = 0; i < 20000; ++i)
        deep << "/d";
    ASSERT_TRUE(runOnSmallStack(
        [&]
        {
            EXPECT_TRUE(AppDataPaths::isInsideFolder(juce::File(deep), juce::File("/top")));
            EXPECT_FALSE(AppDataPaths::isInsideFolder(juce::File(deep), juce::File("/other")));
        }));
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
        bool chosen; // in the window, not only named by a restored project
        juce::File expected;
    };
    const auto custom = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("my banks");
    // Empty or whitespace-only requests fall back to the default folder. A path that is only set,
    // and never chosen, also falls back. Only the last case, chosen first, makes the custom folder
    // the one in use.
    for (const auto& c : {Case{"", false, defaultFolder}, Case{"   ", false, defaultFolder},
                          Case{custom.getFullPathName(), false, defaultFolder},
                          Case{custom.getFullPathName(), true, custom}})
    {
        if (c.chosen)
        {
            // chooseLibraryStorageFolder runs before setCustomStoragePath, so the chosen path is
            // already accepted when it is set again.
            ASSERT_TRUE(processor.chooseLibraryStorageFolder(custom));
        }
        processor.setCustomStoragePath(c.custom);
        EXPECT_EQ(processor.getLibraryStorageDirectory(), c.expected) << c.custom;
        // When the request is blank or was chosen, the display text is just the folder in use;
        // otherwise it also shows the requested path.
        if (c.custom.trim().isEmpty() || c.chosen)
            EXPECT_EQ(processor.getLibraryStoragePathDisplayText(), c.expected.getFullPathName());
        else // the request is shown beside the folder in use
            EXPECT_TRUE(processor.getLibraryStoragePathDisplayText().contains(custom.getFullPathName()));
        const auto managed = processor.getManagedLibraryStorageDirectories();
        // The list always has three entries: the folder in use, the default and the legacy folder.
        ASSERT_EQ(managed.size(), 3) << "a folder only requested is none of the library's";
        EXPECT_EQ(managed[0], c.expected);
        EXPECT_EQ(managed[1], defaultFolder);
        EXPECT_EQ(managed[2], legacyFolder);
    }
}
