// libFuzzer target: arbitrary bytes as a plug-in state blob, decoded the way the processor's state
// restore does (envelope, XML, value tree) and its library catalogue and favourites read and written
// back. Legacy starter identifiers make the favourites reader probe the included folders. The same bytes
// also go through the lenient reader of the library's own files (comments, DOCTYPE, Latin-1).
#include "core/StateBlob.h"
#include "library/LibraryCatalogue.h"

#include <juce_data_structures/juce_data_structures.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
struct PrivateHome
{
    PrivateHome()
    {
        const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("sondrel-fuzz-state-" + juce::String((juce::int64)getpid()));
        home.createDirectory();
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PrivateHome home;
    if (const auto file = parseLibraryXml(data, size))
        juce::ignoreUnused(juce::ValueTree::fromXml(*file));
    const auto xml = parseStateBlob(data, (int)std::min<size_t>(size, INT_MAX));
    if (xml == nullptr || !xml->hasTagName("CantrelState"))
        return 0;
    const auto state = juce::ValueTree::fromXml(*xml);
    if (!state.isValid())
        return 0;

    bool hasFilterType = false;
    for (const auto& child : state)
        hasFilterType = hasFilterType || child.getProperty("id").toString() == "filterType";
    const auto path = state.getProperty("sf2Path").toString();
    int program = (int)state.getProperty("selectedProgram", 0);
    if (isPathInsideIncludedFolders(path))
        findStarterSoundsReplacement(juce::File::getCurrentWorkingDirectory().getChildFile(path), program);

    const auto libraries = readImportedLibrariesTree(state.getChildWithName("ImportedLibraries"));
    const auto favorites = readFavoriteInstrumentsTree(state.getChildWithName("FavoriteInstruments"));
    juce::ValueTree copy("CantrelState");
    copy.appendChild(buildImportedLibrariesTree(libraries), nullptr);
    copy.appendChild(buildFavoriteInstrumentsTree(favorites), nullptr);
    // Written back, a tree always converts to text.
    if (toXmlDocumentText(copy).isEmpty())
        std::abort();
    juce::ignoreUnused(hasFilterType);
    return 0;
}
