// Favourite presets: toggling, surviving renames, leaving with their library, reading without repeats.
#include "LibraryTestSupport.h"

using namespace librarytest;

// Favourites are keyed by library index, bank and program together. Each toggle flips membership,
// sets a status text and rewrites the library state file.
TEST_F(LibraryTest, FavouriteToggledTwiceIsGoneAgainAndEachToggleIsReported)
{
    const auto bank = writeBank(scratch.getChildFile("Keys.sf2"), {{0, 4, "Rhodes"}});
    CantrelAudioProcessor processor;
    setCatalogue(processor, {importedEntry("keys", bank)});

    processor.toggleFavoriteInstrument(0, 0, 4);
    EXPECT_TRUE(processor.isFavoriteInstrument(0, 0, 4));
    // A different program, or a different library index with the same bank and program, is not a
    // favourite. All three values have to match.
    EXPECT_FALSE(processor.isFavoriteInstrument(0, 0, 5));
    EXPECT_FALSE(processor.isFavoriteInstrument(1, 0, 4));
    // Nothing is loaded, so the preset shows as bracketed numbers.
    EXPECT_EQ(processor.getStatusText(), "Added Keys - [0:4] to favourites.");
    // The state file stores the favourite under the library's identifier "keys", not under its
    // catalogue index.
    EXPECT_TRUE(CantrelAudioProcessor::getLibraryStateFile().loadFileAsString().contains(
        "libraryIdentifier=\"keys\""));

    processor.toggleFavoriteInstrument(0, 0, 4);
    EXPECT_FALSE(processor.isFavoriteInstrument(0, 0, 4));
    EXPECT_EQ(processor.getStatusText(), "Removed [0:4] from favourites.");
    EXPECT_TRUE(processor.getFavoriteInstruments().empty());
    // The trailing space matches only the single-favourite element, not the enclosing
    // FavoriteInstruments element, so the enclosing list may remain while its entries are gone.
    EXPECT_FALSE(
        CantrelAudioProcessor::getLibraryStateFile().loadFileAsString().contains("FavoriteInstrument "));

    // Only one library exists, so index 3 matches nothing and no favourite is added.
    processor.toggleFavoriteInstrument(3, 0, 4); // no such library
    EXPECT_TRUE(processor.getFavoriteInstruments().empty());
}

TEST_F(LibraryTest, FavouritesFollowTheirLibraryThroughRenameAndRemoval)
{
    const auto storage = CantrelAudioProcessor::getDefaultLibraryStorageDirectory();
    // Bank a sits in the default storage directory under a folder named with a 32-character
    // identifier. Bank b sits in scratch, outside that storage.
    const auto a = writeBank(storage.getChildFile("0123456789abcdef0123456789abcdef_A/A.sf2"), {{0, 0, "P"}});
    const auto b = writeBank(scratch.getChildFile("B.sf2"), {{0, 0, "P"}});
    CantrelAudioProcessor processor;
    // Same display name, different identifiers: separate favourites.
    auto second = importedEntry("b", b);
    // Giving the second entry the display name "A" leaves the identifier as the only thing that
    // tells the two libraries apart.
    second.displayName = "A";
    setCatalogue(processor, {importedEntry("a", a), second});
    processor.toggleFavoriteInstrument(0, 0, 0);
    processor.toggleFavoriteInstrument(1, 0, 0);

    // A rename keeps the favourite because it is tied to the identifier, not to the name.
    processor.renameImportedLibrary(0, "Grand");
    EXPECT_TRUE(processor.isFavoriteInstrument(0, 0, 0));

    // Removal deletes a's storage folder and its favourite, but b's file stays. Library b then
    // moves to index 0, so index 0 now refers to b's favourite.
    processor.removeImportedLibrary(0);
    EXPECT_FALSE(a.getParentDirectory().exists());
    EXPECT_TRUE(b.existsAsFile());
    ASSERT_EQ(processor.getImportedLibraries().size(), 1u);
    EXPECT_TRUE(processor.isFavoriteInstrument(0, 0, 0)) << "the other library keeps its favourite";
    ASSERT_EQ(processor.getFavoriteInstruments().size(), 1u);
    EXPECT_EQ(processor.getFavoriteInstruments()[0].libraryIdentifier, "b");
    EXPECT_FALSE(
        CantrelAudioProcessor::getLibraryStateFile().loadFileAsString().contains("libraryIdentifier=\"a\""));
}

// The stored list holds the same favourite twice and one favourite for "gone", which has no
// imported library.
TEST_F(LibraryTest, RepeatedFavouritesInTheLibraryFileReadOnce)
{
    const auto bank = writeBank(scratch.getChildFile("Keys.sf2"), {{0, 0, "P"}});
    userDataFolder().createDirectory();
    ASSERT_TRUE(CantrelAudioProcessor::getLibraryStateFile().replaceWithText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CantrelState><ImportedLibraries>"
        "<ImportedLibrary identifier=\"keys\" displayName=\"Keys\" storedFilePath=\"" +
        bank.getFullPathName() +
        "\" isIncludedContent=\"0\"/></ImportedLibraries><FavoriteInstruments>"
        "<FavoriteInstrument libraryIdentifier=\"keys\" selectedBank=\"0\" selectedProgram=\"7\"/>"
        "<FavoriteInstrument libraryIdentifier=\"keys\" selectedBank=\"0\" selectedProgram=\"7\"/>"
        "<FavoriteInstrument libraryIdentifier=\"gone\" selectedBank=\"0\" selectedProgram=\"7\"/>"
        "</FavoriteInstruments></CantrelState>"));
    // The constructor reads the state file written above.
    CantrelAudioProcessor processor;
    // Only one of the three favourites is kept: the duplicate collapses into one entry and the one
    // for "gone" is dropped.
    ASSERT_EQ(processor.getFavoriteInstruments().size(), 1u);
    EXPECT_TRUE(processor.isFavoriteInstrument(0, 0, 7));
}
