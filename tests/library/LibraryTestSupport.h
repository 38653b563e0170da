#pragma once

#include "support/Sf2Writer.h"
#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "library/AppDataPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace librarytest
{
struct PresetSpec
{
    int bank;
    int program;
    std::string name;
};

// A small valid SoundFont: one looping sine instrument under every listed preset. `level` changes the
// sample data, so two files of the same presets can differ in content.
inline juce::File writeBank(const juce::File& file, const std::vector<PresetSpec>& presets,
                            double level = 0.5)
{
    using namespace sf2test;
    Sf2Writer w;
    const int sample = w.addSineSample(441 * 20, 1000.0, 60, 44100, 0, 441, level);
    Sf2Zone zone;
    zone.generators = {Sf2Generator::value(genSampleModes, 1)};
    zone.sample = sample;
    const int instrument = w.addInstrument("Sine", {zone});
    for (const auto& p : presets)
    {
        Sf2Zone presetZone;
        presetZone.instrument = instrument;
        w.addPreset(p.name, (uint16_t)p.bank, (uint16_t)p.program, {presetZone});
    }
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE(writeBytes(file.getFullPathName().toStdString(), w.bytes()));
    return file;
}

inline juce::File writeStarterBank(const juce::File& file)
{
    return writeBank(file, {{0, 0, "Piano"}, {0, 16, "Organ"}, {0, 71, "Clarinet"}, {0, 118, "Synth Drum"}});
}

inline juce::File userDataFolder()
{
    return AppDataPaths::getPreferredUserProductDataDirectory("Tallowmere");
}

inline juce::File userIncludedFolder()
{
    return userDataFolder().getChildFile("IncludedSoundFonts");
}

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The debug log lines written since construction.
class LogWatch
{
  public:
    LogWatch() : start(getDebugLogFile().getSize()) {}
    // The lines since construction, also when the log has been rolled over to debug.log.1 meanwhile.
    juce::String text() const
    {
        const auto file = getDebugLogFile();
        if (file.getSize() >= start)
            return readFrom(file, start);
        return readFrom(file.getSiblingFile("debug.log.1"), start) + readFrom(file, 0);
    }
    int count(const juce::String& line) const
    {
        juce::StringArray lines;
        lines.addLines(text());
        int n = 0;
        for (const auto& l : lines)
            n += l.fromFirstOccurrenceOf("] ", false, false) == line ? 1 : 0;
        return n;
    }

  private:
    static juce::String readFrom(const juce::File& file, juce::int64 position)
    {
        juce::FileInputStream in(file);
        if (!in.openedOk())
            return {};
        in.setPosition(position);
        return in.readEntireStreamAsString();
    }
    juce::int64 start;
};

// A named pipe with an .sf2 name: whoever opens it for reading waits until `release` lets it through with
// an empty read. Lets a test hold a load or a scan at a known point.
class BlockingFile
{
  public:
    explicit BlockingFile(const juce::File& f) : file(f)
    {
        f.getParentDirectory().createDirectory();
        f.deleteFile();
        EXPECT_EQ(::mkfifo(f.getFullPathName().toRawUTF8(), 0600), 0);
    }
    ~BlockingFile()
    {
        stopReleasing();
        file.deleteFile();
    }
    // Keeps opening and closing the write end until stopped, so every reader sees end of file.
    void release()
    {
        if (releaser.joinable())
            return;
        releaser = std::thread(
            [this]
            {
                while (!stop)
                {
                    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
    }
    void stopReleasing()
    {
        stop = true;
        if (releaser.joinable())
            releaser.join();
    }
    const juce::File file;

  private:
    std::atomic<bool> stop{false};
    std::thread releaser;

  public:
    BlockingFile(const BlockingFile&) = delete;
    BlockingFile& operator=(const BlockingFile&) = delete;
};

// Declared after the processor that reads a BlockingFile: whatever way the test ends, the pipe lets the
// processor's threads through before the processor joins them.
struct ReleaseAtExit
{
    BlockingFile& blocking;
    ~ReleaseAtExit() { blocking.release(); }
};

// Every test starts from an empty per-user data folder.
class LibraryTest : public ::testing::Test
{
  protected:
    // Also before the members of a derived fixture are made: a processor among them reads the folder.
    LibraryTest() { clearUserDataFolder(); }

    static void clearUserDataFolder()
    {
        for (const auto& child : userDataFolder().findChildFiles(juce::File::findFilesAndDirectories, false))
            if (!child.getFileName().startsWith("debug.log"))
                child.deleteRecursively();
    }

    void SetUp() override
    {
        clearUserDataFolder();
        sharedEditorTheme = 0;
        scratch =
            juce::File::getSpecialLocation(juce::File::tempDirectory)
                .getChildFile("sondrel-library-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
        scratch.createDirectory();
    }
    void TearDown() override { scratch.deleteRecursively(); }

    juce::File scratch;
};

// An imported (not included) catalogue entry for `file`, presets given or empty.
inline ImportedSoundFont importedEntry(const juce::String& identifier, const juce::File& file,
                                       std::vector<SoundFontEngine::PresetInfo> presets = {})
{
    ImportedSoundFont entry;
    entry.identifier = identifier;
    entry.displayName = file.getFileNameWithoutExtension();
    entry.storedFilePath = file.getFullPathName();
    entry.isIncludedContent = false;
    entry.presets = std::move(presets);
    return entry;
}

// Replaces the processor's catalogue, the way a saved state does.
inline void setCatalogue(CantrelAudioProcessor& processor, const std::vector<ImportedSoundFont>& libraries,
                         const std::vector<FavoriteInstrument>& favorites = {})
{
    juce::ValueTree tree("CantrelState");
    tree.appendChild(buildImportedLibrariesTree(libraries), nullptr);
    tree.appendChild(buildFavoriteInstrumentsTree(favorites), nullptr);
    processor.deserialiseImportedLibraries(tree);
    processor.deserialiseFavoriteInstruments(tree);
}
} // namespace librarytest
