// The library without a processor: the three-way merge of the shared files, and two InstrumentLibrary
// objects standing for two processes that share one per-user folder.

#include "LibraryTestSupport.h"

#include "library/InstrumentLibrary.h"
#include "library/LibraryMerge.h"

using namespace librarytest;

namespace
{
ImportedSoundFont entry(const char* id, const char* name = "Name")
{
    ImportedSoundFont e;
    e.identifier = id;
    e.displayName = name;
    e.storedFilePath = juce::String("/banks/") + id + ".sf2";
    return e;
}

juce::String describe(const std::vector<ImportedSoundFont>& libraries)
{
    juce::StringArray parts;
    for (const auto& library : libraries)
        parts.add(library.identifier + "=" + library.displayName);
    return parts.joinIntoString(" ");
}

juce::String describe(const std::vector<FavoriteInstrument>& favorites)
{
    juce::StringArray parts;
    for (const auto& favorite : favorites)
        parts.add(favorite.libraryIdentifier + ":" + juce::String(favorite.program));
    return parts.joinIntoString(" ");
}
} // namespace

TEST(LibraryMerge, EachSideKeepsWhatItChangedAndNothingElseIsLost)
{
    struct Case
    {
        const char* what;
        std::vector<ImportedSoundFont> base, mine, disk;
        const char* expected;
    };
    const Case cases[] = {
        {"both added", {entry("a")}, {entry("a"), entry("m")}, {entry("a"), entry("d")}, "a=Name m=Name d=Name"},
        {"removed here", {entry("a"), entry("b")}, {entry("b")}, {entry("a"), entry("b")}, "b=Name"},
        {"removed elsewhere", {entry("a"), entry("b")}, {entry("a"), entry("b")}, {entry("b")}, "b=Name"},
        {"renamed here", {entry("a")}, {entry("a", "Mine")}, {entry("a")}, "a=Mine"},
        {"renamed elsewhere", {entry("a")}, {entry("a")}, {entry("a", "Theirs")}, "a=Theirs"},
        {"removed elsewhere, renamed here", {entry("a")}, {entry("a", "Mine")}, {}, ""},
        {"added elsewhere keeps its place", {entry("a"), entry("c")}, {entry("a"), entry("c")},
         {entry("a"), entry("b"), entry("c")}, "a=Name b=Name c=Name"},
        {"added here keeps its place", {entry("a"), entry("c")}, {entry("a"), entry("b"), entry("c")},
         {entry("a"), entry("c"), entry("d")}, "a=Name b=Name c=Name d=Name"},
    };
    for (const auto& c : cases)
    {
        LibraryStateData base, mine, disk;
        base.libraries = c.base;
        mine.libraries = c.mine;
        disk.libraries = c.disk;
        EXPECT_EQ(describe(mergeLibraryStates(base, mine, disk).libraries), c.expected) << c.what;
    }
}

TEST(LibraryMerge, FavouritesMergeAndFollowTheirLibraries)
{
    LibraryStateData base, mine, disk;
    base.libraries = mine.libraries = disk.libraries = {entry("a"), entry("b")};
    base.favorites = {{"a", 0, 1}, {"a", 0, 2}};
    mine.favorites = {{"a", 0, 2}, {"a", 0, 3}};           // 1 removed, 3 added here
    disk.favorites = {{"a", 0, 1}, {"a", 0, 2}, {"b", 0, 4}}; // 4 added elsewhere
    EXPECT_EQ(describe(mergeLibraryStates(base, mine, disk).favorites), "a:2 a:3 b:4");

    // A favourite whose library went elsewhere goes with it.
    disk.libraries = {entry("a")};
    EXPECT_EQ(describe(mergeLibraryStates(base, mine, disk).favorites), "a:2 a:3");
}

TEST(LibraryMerge, SoundPresetsMergeByTheirKey)
{
    auto preset = [](const char* id, const char* path, int program, int cutoff)
    {
        juce::ValueTree p("SoundPreset");
        if (*id != 0)
            p.setProperty("id", id, nullptr);
        p.setProperty("path", path, nullptr);
        p.setProperty("bank", 0, nullptr);
        p.setProperty("program", program, nullptr);
        p.setProperty("filterCutoffHz", cutoff, nullptr);
        return p;
    };
    auto tree = [](std::initializer_list<juce::ValueTree> children)
    {
        juce::ValueTree t("SoundPresets");
        for (const auto& child : children)
            t.appendChild(child.createCopy(), nullptr);
        return t;
    };
    const auto base = tree({preset("", "/a.sf2", 1, 100), preset("x", "/a.sf2", 1, 200)});
    const auto mine = tree({preset("", "/a.sf2", 1, 150), preset("x", "/a.sf2", 1, 200), preset("", "/a.sf2", 2, 300)});
    const auto disk = tree({preset("", "/a.sf2", 1, 100), preset("y", "/b.sf2", 0, 400)}); // x deleted elsewhere
    const auto merged = mergeSoundPresetTrees(base, mine, disk);
    juce::StringArray keys;
    for (const auto& child : merged)
        keys.add(soundPresetKey(child) + "@" + child.getProperty("filterCutoffHz").toString());
    EXPECT_EQ(keys.joinIntoString(" | "), "preset:/a.sf2\n0\n1@150 | preset:/a.sf2\n0\n2@300 | id:y@400");
}

TEST_F(LibraryTest, TwoLibrariesSharingOneFolderInterleaveTheirChanges)
{
    // Two library objects on one folder behave as two processes would: each holds its own copy.
    InstrumentLibrary first, second;
    first.loadFromDisk();
    second.loadFromDisk();
    juce::String error;
    first.addLibrary(entry("aaaa", "First"), error);
    second.addLibrary(entry("bbbb", "Second"), error);
    bool added = false;
    first.toggleFavorite("bbbb", 0, 1, added, error);   // a library first has not seen yet
    second.toggleFavorite("aaaa", 0, 2, added, error);
    second.renameLibrary("aaaa", "Renamed by second", error);
    first.removeLibrary("bbbb", error);
    ASSERT_TRUE(error.isEmpty()) << error;

    // What each holds after the other's writes, once it looks again, is what the file holds.
    first.refreshFromDiskIfChanged();
    second.refreshFromDiskIfChanged();
    EXPECT_EQ(describe(first.getLibraries()), "aaaa=Renamed by second");
    EXPECT_EQ(describe(second.getLibraries()), "aaaa=Renamed by second");
    EXPECT_EQ(describe(first.getFavorites()), "aaaa:2");
    EXPECT_EQ(describe(second.getFavorites()), "aaaa:2");
}
