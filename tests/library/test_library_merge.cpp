// The library without a processor: the three-way merge of the shared files, and two InstrumentLibrary
// objects standing for two processes that share one per-user folder.

#include "LibraryTestSupport.h"

#include "core/StateBlob.h"
#include "library/InstrumentLibrary.h"
#include "library/LibraryMerge.h"

#include <set>

using namespace librarytest;

namespace
{
// Builds an entry whose stored path comes from its identifier ("b" gives "/banks/b.sf2"), so
// distinct identifiers mean distinct files unless a test overwrites the path.
ImportedSoundFont entry(const char* id, const char* name = "Name")
{
    ImportedSoundFont e;
    e.identifier = id;
    e.displayName = name;
    e.storedFilePath = juce::String("/banks/") + id + ".sf2";
    return e;
}

// Renders entries in order as "identifier=name" separated by spaces, the form the expected strings
// use.
juce::String describe(const std::vector<ImportedSoundFont>& libraries)
{
    juce::StringArray parts;
    for (const auto& library : libraries)
        parts.add(library.identifier + "=" + library.displayName);
    return parts.joinIntoString(" ");
}

// Entries whose attributes wrap, characters that need escaping, presets with several values.
LibraryStateData sampleState()
{
    LibraryStateData state;
    state.theme = 1;
    // The name holds an ampersand, quotes and angle brackets, all of which XML has to escape.
    auto keys = entry("0123456789abcdef0123456789abcdef", "Keys & \"Pads\" <live>");
    // Two presets, the second with a long name, so written attributes run long.
    keys.presets = {{0, 0, 0, "Piano"}, {128, 5, 1, "A rather long preset name for wrapping"}};
    // Entry c has a name with a non-ASCII character, given as UTF-8 bytes.
    state.libraries = {keys, entry("b"), entry("c", "Caf\xc3\xa9")};
    // One favourite on the long-identifier entry and one on b, so favourites refer to more than
    // one library.
    state.favorites = {{"0123456789abcdef0123456789abcdef", 0, 5}, {"b", 1, 2}};
    return state;
}

// Three presets, /banks/0.sf2 to /banks/2.sf2 with programs 0 to 2. Their cutoffs are 1234.5,
// 1235.5 and 1236.5, so fractional numbers appear in the written text.
juce::ValueTree samplePresets()
{
    juce::ValueTree presets("SoundPresets");
    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree p("SoundPreset");
        p.setProperty("path", "/banks/" + juce::String(i) + ".sf2", nullptr);
        p.setProperty("bank", 0, nullptr);
        p.setProperty("program", i, nullptr);
        p.setProperty("filterCutoffHz", 1234.5 + i, nullptr);
        p.setProperty("ampSustain", 0.25, nullptr);
        presets.appendChild(p, nullptr);
    }
    return presets;
}

// Renders favourites as "library:program"; the bank is left out, since every test here keeps it
// constant within a comparison.
juce::String describe(const std::vector<FavoriteInstrument>& favorites)
{
    juce::StringArray parts;
    for (const auto& favorite : favorites)
        parts.add(favorite.libraryIdentifier + ":" + juce::String(favorite.program));
    return parts.joinIntoString(" ");
}
} // namespace

// base is the common starting point, mine this process's state and disk the file's current
// content. Each case names which side changed what, and the expected string shows the merged
// order.
TEST(LibraryMerge, EachSideKeepsWhatItChangedAndNothingElseIsLost)
{
    struct Case
    {
        const char* what;
        std::vector<ImportedSoundFont> base, mine, disk;
        const char* expected;
    };
    // "removed elsewhere, renamed here" gives an empty list, so a removal wins over a rename. In
    // "added here keeps its place", b lands between a and c and disk's d follows c.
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
        // Only the library lists are set; every other field stays at its default on all three
        // sides.
        EXPECT_EQ(describe(mergeLibraryStates(base, mine, disk).libraries), c.expected) << c.what;
    }
}

// Favourites merge as changes against base: mine dropped 1 and added 3, disk added 4, so the
// result is a:2 a:3 b:4.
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
    // With b removed on disk, b:4 is dropped along with it while a's favourites stay.
    EXPECT_EQ(describe(mergeLibraryStates(base, mine, disk).favorites), "a:2 a:3");
}

// A preset is keyed by its id when it has one, otherwise by path, bank and program joined with
// newlines, as the expected keys show.
TEST(LibraryMerge, SoundPresetsMergeByTheirKey)
{
    auto preset = [](const char* id, const char* path, int program, int cutoff)
    {
        juce::ValueTree p("SoundPreset");
        // An empty id means the property is not set at all, so the key falls back to path, bank
        // and program.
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
    // The id-less program-1 preset changes 100 to 150 here and stays unchanged on disk, so 150
    // wins. x is unchanged here but deleted on disk, so it goes. Program 2 is added here and y on
    // disk, so both stay.
    const auto base = tree({preset("", "/a.sf2", 1, 100), preset("x", "/a.sf2", 1, 200)});
    const auto mine = tree({preset("", "/a.sf2", 1, 150), preset("x", "/a.sf2", 1, 200), preset("", "/a.sf2", 2, 300)});
    const auto disk = tree({preset("", "/a.sf2", 1, 100), preset("y", "/b.sf2", 0, 400)}); // x deleted elsewhere
    const auto merged = mergeSoundPresetTrees(base, mine, disk);
    juce::StringArray keys;
    for (const auto& child : merged)
        keys.add(soundPresetKey(child) + "@" + child.getProperty("filterCutoffHz").toString());
    // Mine's surviving presets come first in their order; disk's addition y comes after them.
    EXPECT_EQ(keys.joinIntoString(" | "), "preset:/a.sf2\n0\n1@150 | preset:/a.sf2\n0\n2@300 | id:y@400");
}

// Within one entry, each field takes whichever side changed it. When both sides change the same
// field, mine wins.
TEST(LibraryMerge, FieldsOfOneEntryMergeEachByItsOwnChange)
{
    auto withPresets = [](ImportedSoundFont e)
    {
        e.presets = {{0, 0, 0, "Piano"}, {0, 1, 1, "Bright"}};
        return e;
    };
    struct Case
    {
        const char* what;
        ImportedSoundFont mine, disk;
        const char* name;
        size_t presets;
    };
    // In the third case neither side has presets, so the count is 0 and only the name conflict is
    // tested.
    const Case cases[] = {
        {"renamed here, presets filled elsewhere", entry("a", "Mine"), withPresets(entry("a")), "Mine", 2},
        {"presets filled here, renamed elsewhere", withPresets(entry("a")), entry("a", "Theirs"), "Theirs", 2},
        {"both renamed: this write is the newest", entry("a", "Mine"), entry("a", "Theirs"), "Mine", 0},
    };
    for (const auto& c : cases)
    {
        LibraryStateData base, mine, disk;
        base.libraries = {entry("a")};
        mine.libraries = {c.mine};
        disk.libraries = {c.disk};
        const auto merged = mergeLibraryStates(base, mine, disk).libraries;
        ASSERT_EQ(merged.size(), 1u) << c.what;
        EXPECT_EQ(merged[0].displayName, c.name) << c.what;
        EXPECT_EQ(merged[0].presets.size(), c.presets) << c.what;
    }
}

TEST(LibraryMerge, FavouritesOfAHiddenIncludedLibrarySurviveEveryMerge)
{
    // Neither side lists the hidden starter bank; its favourites wait for it to come back.
    LibraryStateData base, mine, disk;
    base.libraries = mine.libraries = disk.libraries = {entry("a")};
    // No side's libraries list this identifier, yet its favourite must survive, unlike b:4 above,
    // whose library was removed.
    const juce::String hidden = "included-0123456789abcdef01234567";
    base.favorites = disk.favorites = {{hidden, 0, 16}, {"a", 0, 1}};
    mine.favorites = {{hidden, 0, 16}, {"a", 0, 1}, {"a", 0, 2}};
    EXPECT_EQ(describe(mergeLibraryStates(base, mine, disk).favorites), hidden + ":16 a:1 a:2");
    // A process that never knew it (an empty base) keeps it too.
    EXPECT_EQ(describe(mergeLibraryStates({}, {}, disk).favorites), hidden + ":16 a:1");
}

// The merge works per property inside one preset, keyed by id "x", rather than taking a whole
// preset from one side.
TEST(LibraryMerge, EachValueOfASoundSettingMergesByItsOwnChange)
{
    auto setting = [](double cutoff, double resonance, const char* name)
    {
        juce::ValueTree p("SoundPreset");
        p.setProperty("id", "x", nullptr);
        p.setProperty("name", name, nullptr);
        p.setProperty("filterCutoffHz", cutoff, nullptr);
        p.setProperty("filterResonance", resonance, nullptr);
        return p;
    };
    auto tree = [](const juce::ValueTree& child)
    {
        juce::ValueTree t("SoundPresets");
        t.appendChild(child, nullptr);
        return t;
    };
    // Here the cutoff changed, elsewhere the resonance and the name: all three stay.
    const auto merged = mergeSoundPresetTrees(tree(setting(100, 0.5, "Pad")), tree(setting(150, 0.5, "Pad")),
                                              tree(setting(100, 0.9, "Warm Pad")));
    ASSERT_EQ(merged.getNumChildren(), 1);
    EXPECT_EQ((double)merged.getChild(0).getProperty("filterCutoffHz"), 150.0);
    EXPECT_EQ((double)merged.getChild(0).getProperty("filterResonance"), 0.9);
    EXPECT_EQ(merged.getChild(0).getProperty("name").toString(), "Warm Pad");

    // A value removed here (a favourite flag cleared by hand) goes; one added elsewhere stays.
    auto mine = setting(100, 0.5, "Pad");
    auto before = setting(100, 0.5, "Pad");
    before.setProperty("favorite", true, nullptr);
    auto onDisk = before.createCopy();
    onDisk.setProperty("ampSustain", 0.3, nullptr);
    const auto second = mergeSoundPresetTrees(tree(before), tree(mine), tree(onDisk));
    EXPECT_FALSE(second.getChild(0).hasProperty("favorite"));
    EXPECT_EQ((double)second.getChild(0).getProperty("ampSustain"), 0.3);
}

// 1000 identifiers (1, 4, 7, ...) exist only on disk; they must land at their disk positions, not
// be appended at the end.
TEST(LibraryMerge, LargeListsKeepTheirOrder)
{
    // Entries added elsewhere between this process's entries stay where the file put them.
    LibraryStateData base, mine, disk;
    for (int i = 0; i < 3000; ++i)
    {
        const auto id = juce::String(i).toStdString();
        if (i % 3 != 1)
            base.libraries.push_back(entry(id.c_str()));
        disk.libraries.push_back(entry(id.c_str()));
    }
    mine = base;
    mine.libraries.push_back(entry("mine"));
    const auto merged = mergeLibraryStates(base, mine, disk).libraries;
    // 2000 shared entries plus 1000 from disk plus mine's one addition make 3001.
    ASSERT_EQ(merged.size(), 3001u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(merged[(size_t)i].identifier, juce::String(i));
    EXPECT_EQ(merged.back().identifier, "mine");
}

// LibraryTextWriter must produce exactly what the general XML rendering of the same tree gives, on
// a first write, after edits and on empty lists.
TEST(LibraryText, WrittenTextIsTheFrameworksLayoutBeforeAndAfterAChange)
{
    // Entries whose attributes wrap, characters that need escaping, empty lists, and the same writer
    // again after changes (texts kept from the first call must not leak into the second).
    auto state = sampleState();
    auto presets = samplePresets();

    LibraryTextWriter writer;
    // Both texts are compared against the full tree-to-XML rendering using the same writer object
    // each time.
    const auto same = [&](const char* what)
    {
        EXPECT_EQ(writer.libraryStateText(state), toXmlDocumentText(buildLibraryStateTree(state))) << what;
        EXPECT_EQ(writer.soundPresetsText(presets), toXmlDocumentText(presets)) << what;
    };
    same("first");
    state.libraries[1].displayName = "Renamed";
    state.libraries.erase(state.libraries.begin() + 2);
    state.favorites.pop_back();
    presets.getChild(1).setProperty("filterCutoffHz", 99.0, nullptr);
    presets.removeChild(2, nullptr);
    same("changed");
    // Resets every field of the state to its default, so the last round writes empty lists.
    state = {};
    presets.removeAllChildren(nullptr);
    same("empty");
}

// The writer's own reader has to match a full XML parse. Given any other layout, it returns false
// so that the caller falls back to the full parse.
TEST(LibraryText, ReadingTheWrittenLayoutGivesWhatAFullParseGives)
{
    auto state = sampleState();
    // The duplicate reads as one favourite; the size check confirms that both readers agree.
    state.favorites.push_back(state.favorites.back()); // a favourite listed twice reads as one
    auto presets = samplePresets();
    const auto bytesOf = [](const juce::String& text) { return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    const auto describeState = [](const LibraryStateData& d)
    { return toXmlDocumentText(buildLibraryStateTree(d)); };

    // The text comes from a separate writer, so writer reads without having produced it. Its
    // second pass runs with the entries from the first pass already known.
    LibraryTextWriter writer, otherProcess;
    for (const char* what : {"as written", "after a change elsewhere", "empty"})
    {
        SCOPED_TRACE(what);
        // Written by another process; read here once with nothing known, then with the entries known.
        const auto libraryText = otherProcess.libraryStateText(state);
        const auto presetsText = otherProcess.soundPresetsText(presets);
        // The reference result: the text parsed fully into a tree and then converted into state.
        const auto full = readLibraryStateTree(juce::ValueTree::fromXml(*parseLibraryXml(libraryText.toRawUTF8(), libraryText.getNumBytesAsUTF8())));
        for (int pass = 0; pass < 2; ++pass)
        {
            LibraryStateData read;
            ASSERT_TRUE(writer.readLibraryState(bytesOf(libraryText), read));
            EXPECT_EQ(describeState(read), describeState(full));
            EXPECT_EQ(read.favorites.size(), full.favorites.size());
            juce::ValueTree readPresets;
            ASSERT_TRUE(writer.readSoundPresets(bytesOf(presetsText), readPresets));
            // Presets are compared structurally with the tree that was written.
            EXPECT_TRUE(readPresets.isEquivalentTo(presets));
        }
        // Stops after the empty round, since there is nothing left to change.
        if (state.libraries.empty())
            break;
        // After each round the next round reads a renamed entry, one favourite fewer and a changed
        // cutoff. After the second round everything is cleared instead, so the third reads empty
        // lists.
        state.libraries[0].displayName = "Stage & Keys";
        state.favorites.pop_back();
        presets.getChild(2).setProperty("filterCutoffHz", 77.0, nullptr);
        if (juce::String(what) == "after a change elsewhere")
        {
            state = {};
            presets.removeAllChildren(nullptr);
        }
    }

    // Text in another layout (edited by hand) is left to the full parse.
    LibraryStateData unused;
    juce::ValueTree unusedTree;
    // A root element the writer never produces, so the fast reader declines it.
    EXPECT_FALSE(writer.readLibraryState(bytesOf("<?xml version=\"1.0\"?><CantrelState/>"), unused));
    // Presets in a different layout from the writer's, so this is declined as well.
    EXPECT_FALSE(writer.readSoundPresets(bytesOf("<SoundPresets>\n  <SoundPreset path=\"x\"/>\n</SoundPresets>"), unusedTree));
}

// One object renames while the other fills the preset list. The file a fresh reader loads must
// hold both changes.
TEST_F(LibraryTest, RenameBesideAPresetListFillKeepsBoth)
{
    // Two library objects on one folder stand for two processes. The bank is not there yet when the
    // second starts, so its background pass leaves the preset list empty.
    const auto bankFile = scratch.getChildFile("Keys.sf2");
    const juce::String id = "0123456789abcdef0123456789abcdef";
    InstrumentLibrary renaming, filling;
    juce::String error;
    renaming.loadFromDisk();
    renaming.addLibrary(importedEntry(id, bankFile), error);
    filling.loadFromDisk();
    // Both background passes must have finished before the rename and the fill, and they find no
    // bank yet.
    ASSERT_TRUE(waitUntil([&] { return !renaming.isHydrating() && !filling.isHydrating(); }));

    ASSERT_TRUE(renaming.renameLibrary(id, "Stage Keys", error)) << error;
    // The bank appears only after the rename, so the filling object's explicit load finds two
    // presets.
    writeBank(bankFile, {{0, 0, "Piano"}, {0, 4, "Electric"}});
    ImportedSoundFont filled;
    ASSERT_TRUE(filling.ensurePresetsLoaded(0, filled, error)) << error; // writes the list it found

    // A fresh object reads only the file, so what it sees is what was written.
    InstrumentLibrary reader;
    reader.loadFromDisk();
    const auto libraries = reader.getLibraries();
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(libraries[0].displayName, "Stage Keys");
    EXPECT_EQ(libraries[0].presets.size(), 2u);
    // Waits for the reader's background pass before the object is destroyed at the end of the
    // test.
    ASSERT_TRUE(waitUntil([&] { return !reader.isHydrating(); }));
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
    // Removing bbbb, which second added and first favourited, takes first's bbbb:1 with it and
    // leaves only aaaa:2.
    first.removeLibrary("bbbb", error);
    ASSERT_TRUE(error.isEmpty()) << error;

    // What each holds after the other's writes, once it looks again, is what the file holds.
    first.refreshFromDiskIfChanged();
    second.refreshFromDiskIfChanged();
    // Both objects end with second's rename and second's favourite, whichever wrote last.
    EXPECT_EQ(describe(first.getLibraries()), "aaaa=Renamed by second");
    EXPECT_EQ(describe(second.getLibraries()), "aaaa=Renamed by second");
    EXPECT_EQ(describe(first.getFavorites()), "aaaa:2");
    EXPECT_EQ(describe(second.getFavorites()), "aaaa:2");
}

// ---------------------------------------------------------------------------------------------------------------
// Entries sharing one identifier (a hand-edited file, an old merge)

TEST(LibraryMerge, EntriesSharingAnIdentifierAreKeptOrFoldedNeverLost)
{
    // Builds an entry with the given identifier, name and an explicit stored path.
    const auto at = [](const char* id, const char* name, const char* path)
    {
        auto e = entry(id, name);
        e.storedFilePath = path;
        return e;
    };
    // Same identifier and same file as the first Keys entry, but with a preset; the first Keys
    // entry has none.
    auto withPresets = at("k", "Keys again", "/banks/keys.sf2");
    withPresets.presets = {{0, 0, 0, "Piano"}};
    struct Case
    {
        const char* what;
        std::vector<ImportedSoundFont> read;
        std::vector<const char*> names; // what stays, in order
        std::vector<const char*> paths;
        // The number of notice sentences that reconcileDuplicateEntries returns.
        int sentences;
    };
    // A shared identifier on two files keeps both entries and gives the second a new identifier. A
    // shared identifier on one file folds them into one. Strings 2 shares both the identifier and
    // the file with Strings, so it folds into Strings.
    const std::vector<Case> cases{
        {"two files",
         {at("k", "Keys", "/banks/keys.sf2"), at("k", "Strings", "/banks/strings.sf2")},
         {"Keys", "Strings"},
         {"/banks/keys.sf2", "/banks/strings.sf2"},
         1},
        {"one file", {at("k", "Keys", "/banks/keys.sf2"), withPresets}, {"Keys"}, {"/banks/keys.sf2"}, 1},
        {"a third entry on the second's file",
         {at("k", "Keys", "/banks/keys.sf2"), at("k", "Strings", "/banks/strings.sf2"),
          at("k", "Strings 2", "/banks/strings.sf2")},
         {"Keys", "Strings"},
         {"/banks/keys.sf2", "/banks/strings.sf2"},
         2},
        {"no identifier, one file",
         {at("", "Old", "/banks/old.sf2"), at("", "Old copy", "/banks/old.sf2")},
         {"Old"},
         {"/banks/old.sf2"},
         1},
        {"nothing shared",
         {at("a", "A", "/banks/a.sf2"), at("b", "B", "/banks/a.sf2")},
         {"A", "B"},
         {"/banks/a.sf2", "/banks/a.sf2"},
         0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto libraries = c.read;
        // Works on the vector in place and returns the sentences describing what it did.
        const auto sentences = reconcileDuplicateEntries(libraries);
        EXPECT_EQ(sentences.size(), c.sentences) << sentences.joinIntoString(" ");
        ASSERT_EQ(libraries.size(), c.names.size()) << describe(libraries);
        std::set<juce::String> keys;
        for (size_t i = 0; i < libraries.size(); ++i)
        {
            EXPECT_EQ(libraries[i].displayName, c.names[i]);
            EXPECT_EQ(libraries[i].storedFilePath, c.paths[i]);
            // After reconciling, no two remaining entries share a key.
            EXPECT_TRUE(keys.insert(libraryEntryKey(libraries[i])).second) << describe(libraries);
        }
        // The first keeps its identifier (its favourites point at it); every reader agrees on the others.
        EXPECT_EQ(libraries[0].identifier, c.read[0].identifier);
        // A second run on a fresh copy must give the same identifiers, so a repeat read cannot
        // invent new ones.
        auto again = c.read;
        reconcileDuplicateEntries(again);
        EXPECT_EQ(describe(again), describe(libraries));
    }
    // A folded entry fills in only what the first lacked.
    std::vector<ImportedSoundFont> folded{at("k", "Keys", "/banks/keys.sf2"), withPresets};
    reconcileDuplicateEntries(folded);
    ASSERT_EQ(folded.size(), 1u);
    ASSERT_EQ(folded[0].presets.size(), 1u);
    EXPECT_EQ(folded[0].presets[0].name, "Piano");
}

TEST(LibraryMerge, EntriesSharingAnIdentifierOnDiskAllSurviveTheMerge)
{
    // The file holds two entries with one identifier on two files; this process read it (reconciled) and
    // renamed the second, another process added an entry meanwhile.
    LibraryStateData base;
    // The second entry is given its own file, so reconciling keeps it and gives it a new
    // identifier rather than folding it.
    base.libraries = {entry("k", "Keys"), entry("k", "Strings")};
    base.libraries[1].storedFilePath = "/banks/strings.sf2";
    base.favorites = {{"k", 0, 3}};
    auto mine = base;
    // One sentence: the second entry was given a new identifier in mine.
    ASSERT_EQ(reconcileDuplicateEntries(mine.libraries).size(), 1);
    mine.libraries[1].displayName = "Violins";
    auto disk = base;
    disk.libraries.push_back(entry("n", "New"));

    const auto merged = mergeLibraryStates(base, mine, disk);
    // The rename survives under mine's new identifier, the shared-identifier entry is not listed
    // twice, and disk's addition follows.
    EXPECT_EQ(describe(merged.libraries), "k=Keys " + mine.libraries[1].identifier + "=Violins n=New");
    // The favourite stays on k, the first entry, which kept its identifier.
    EXPECT_EQ(describe(merged.favorites), "k:3");

    // A process that changed nothing keeps both as well.
    EXPECT_EQ(mergeLibraryStates(base, base, disk).libraries.size(), 3u);
}

TEST_F(LibraryTest, AHandEditedFileWithOneIdentifierTwiceKeepsBothEntriesAndSaysSo)
{
    const auto keys = writeBank(scratch.getChildFile("Keys.sf2"), {{0, 0, "Piano"}});
    const auto strings = writeBank(scratch.getChildFile("Strings.sf2"), {{0, 0, "Violin"}});
    const juce::String id = "0123456789abcdef0123456789abcdef";
    LibraryStateData state;
    // id appears on two files, and other appears twice on the same file. Three entries are
    // expected: the second id entry is kept with a new identifier, and the two other entries fold
    // into one.
    state.libraries = {importedEntry(id, keys), importedEntry(id, strings), importedEntry("other", keys),
                       importedEntry("other", keys)};
    state.libraries[0].displayName = "Keys";
    state.libraries[1].displayName = "Strings";
    state.favorites = {{id, 0, 0}};
    // The state file is written before any library object reads it.
    ASSERT_TRUE(InstrumentLibrary::getDataFolder().createDirectory());
    ASSERT_TRUE(InstrumentLibrary::getLibraryStateFile().replaceWithText(
        toXmlDocumentText(buildLibraryStateTree(state))));

    {
        InstrumentLibrary library;
        library.loadFromDisk();
        ASSERT_TRUE(waitUntil([&] { return !library.isHydrating(); }));
        const auto libraries = library.getLibraries();
        ASSERT_EQ(libraries.size(), 3u) << describe(libraries);
        EXPECT_EQ(libraries[0].identifier, id);
        EXPECT_EQ(libraries[1].displayName, "Strings");
        EXPECT_EQ(libraries[1].storedFilePath, strings.getFullPathName());
        EXPECT_NE(libraries[1].identifier, id);
        EXPECT_EQ(libraries[2].identifier, "other");
        EXPECT_EQ(describe(library.getFavorites()), id + ":0");
        int serial = 0;
        const auto notice = library.getNotice(serial);
        EXPECT_TRUE(notice.contains("\"Strings\"")) << notice;
        // The notice names the entry that was given a new identifier and mentions the one that was
        // folded.
        EXPECT_TRUE(notice.contains("kept once")) << notice;

        // Another process reading the same file meanwhile gives the second entry the same identifier.
        InstrumentLibrary other;
        other.loadFromDisk();
        ASSERT_TRUE(waitUntil([&] { return !other.isHydrating(); }));
        // An independent read of the same file assigns the same identifiers.
        EXPECT_EQ(describe(other.getLibraries()), describe(libraries));
    } // closing writes the reconciled file

    InstrumentLibrary later;
    later.loadFromDisk();
    ASSERT_TRUE(waitUntil([&] { return !later.isHydrating(); }));
    EXPECT_EQ(later.getLibraries().size(), 3u);
    // Serial 0 means no notice was raised, so the rewritten file holds nothing left to reconcile.
    EXPECT_EQ(later.getNoticeSerial(), 0) << "the file was written reconciled";
}

// Both Keys entries default to /banks/k.sf2, so "Keys again" folds into Keys. Strings lies on its
// own file, so it stays under a new identifier.
TEST_F(LibraryTest, AProjectListingOneIdentifierTwiceAddsBothEntriesOnce)
{
    InstrumentLibrary library;
    library.loadFromDisk();
    auto strings = entry("k", "Strings");
    strings.storedFilePath = "/banks/strings.sf2";
    const std::vector<ImportedSoundFont> saved{entry("k", "Keys"), strings, entry("k", "Keys again")};
    juce::String error;
    ASSERT_TRUE(library.mergeCatalogue(saved, {}, error)) << error;
    const auto libraries = library.getLibraries();
    ASSERT_EQ(libraries.size(), 2u) << describe(libraries);
    EXPECT_EQ(libraries[0].displayName, "Keys");
    EXPECT_EQ(libraries[1].displayName, "Strings");
    EXPECT_NE(libraries[1].identifier, "k");
    int serial = 0;
    EXPECT_TRUE(library.getNotice(serial).contains("\"Strings\""));

    // Restoring the same project again finds both already there.
    library.mergeCatalogue(saved, {}, error);
    EXPECT_EQ(describe(library.getLibraries()), describe(libraries));
}
