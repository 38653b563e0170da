#pragma once

#include "support/HeldRead.h"
#include "support/Sf2Writer.h"
#include "core/DebugLog.h"
#include "core/PluginProcessor.h"
#include "library/AppDataPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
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

// For its lifetime this thread (and the threads it starts) obeys file permissions even as root, who
// otherwise passes every check: the capabilities that override them are dropped from this thread only.
class NoPermissionOverride
{
  public:
    NoPermissionOverride()
    {
        if (::geteuid() == 0)
            set(false);
    }
    ~NoPermissionOverride()
    {
        if (::geteuid() == 0)
            set(true);
    }

  private:
    static void set(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        const auto bit = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective = on ? (data[0].effective | bit) : (data[0].effective & ~bit);
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    }
};

// An empty file with an .sf2 name whose reads wait until `release` lets them through. Lets a test hold a
// load or a scan at a known point.
using BlockingFile = HeldRead;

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
