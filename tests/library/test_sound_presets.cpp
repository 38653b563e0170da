// Sound settings saved per preset and as named custom presets, and their shared file.
#include "LibraryTestSupport.h"

using namespace librarytest;

namespace
{
float valueOf(CantrelAudioProcessor& processor, const char* id)
{
    // Reads the parameter's current value in its own units (Hz, seconds, choice index), not the
    // normalised 0..1 form, so tests compare against the numbers they set.
    return processor.getParameterState().getRawParameterValue(id)->load();
}

void setValue(CantrelAudioProcessor& processor, const char* id, float value)
{
    // Lookup by id through the parameter state; the ids used here all come from ParameterIds.
    auto* parameter = processor.getParameterState().getParameter(id);
    // The plain value goes through the parameter's own range into 0..1, then is set with host
    // notification, the same path a change from a host or editor takes.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

float defaultOf(CantrelAudioProcessor& processor, const char* id)
{
    // Parameter lookup mirrors setValue.
    auto* parameter = processor.getParameterState().getParameter(id);
    // getDefaultValue is normalised, so it is mapped back to plain units to be comparable with
    // valueOf.
    return parameter->convertFrom0to1(parameter->getDefaultValue());
}

juce::File soundPresetsFile()
{
    // The shared file that saveCurrentSoundPreset and the custom-preset calls write; tests read it
    // directly to see what reached disk, not only what the instance holds.
    return userDataFolder().getChildFile("sound_presets.xml");
}

juce::ValueTree readSoundPresetsFile()
{
    // A missing or unparsable file yields an invalid ValueTree instead of an exception.
    if (auto xml = juce::parseXML(soundPresetsFile()))
        return juce::ValueTree::fromXml(*xml);
    return {};
}

// Loads a library of the catalogue through the restore thread and delivers the recall it schedules.
void loadAndSettle(CantrelAudioProcessor& processor, int index, int bank, int program)
{
    // ASSERT_TRUE in a void helper returns only from this helper on failure; the calling test
    // keeps running.
    ASSERT_TRUE(processor.loadImportedPreset(index, bank, program));
    // The load runs on the restore thread; this blocks for up to ten seconds until it finishes.
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    // Delivers the pending async update now, which applies the sound settings recalled for the
    // loaded preset; without it the parameters would still hold their old values.
    processor.handleUpdateNowIfNeeded();
}

class SoundPresetTest : public LibraryTest
{
  protected:
    void SetUp() override
    {
        // Base setup runs first, before anything is written to scratch.
        LibraryTest::SetUp();
        // Two presets in bank 0, programs 0 ("Zero") and 1 ("One"), so tests can move between a
        // preset with saved settings and one without.
        bank = writeBank(scratch.getChildFile("Two.sf2"), {{0, 0, "Zero"}, {0, 1, "One"}});
        // Entries in the sound-preset file are keyed by this full path, so countEntries compares
        // against it.
        path = bank.getFullPathName();
    }
    // A processor whose catalogue holds the bank, with preset 0:0 loaded.
    std::unique_ptr<CantrelAudioProcessor> makeLoaded()
    {
        auto processor = std::make_unique<CantrelAudioProcessor>();
        // One imported entry whose id is "two", pointing at the bank; index 0 in the catalogue.
        setCatalogue(*processor, {importedEntry("two", bank)});
        // Catalogue index 0, bank 0, program 0.
        loadAndSettle(*processor, 0, 0, 0);
        return processor;
    }
    int countEntries(const juce::ValueTree& tree, const juce::String& id, int program) const
    {
        int n = 0;
        // Counts children whose id, path and program all match; bank is not compared. A missing id
        // property reads as an empty string, so passing an empty id counts a preset's own settings
        // entry and a 32-hex id counts a custom preset. Example: a file with an own entry and a
        // custom entry, both for program 0, gives 1 for {} and 1 for the custom id.
        for (const auto& child : tree)
            n += child.getProperty("id").toString() == id && child.getProperty("path").toString() == path &&
                         (int)child.getProperty("program") == program
                     ? 1
                     : 0;
        return n;
    }

    juce::File bank;
    juce::String path;
};
} // namespace

TEST_F(SoundPresetTest, SavedSettingsComeBackWhenThePresetIsSelectedAgain)
{
    auto processor = makeLoaded();
    // Three controls of different kinds (frequency, choice, time) to show the whole set is stored,
    // not just one.
    setValue(*processor, ParameterIds::filterCutoffHz, 1234.0f);
    setValue(*processor, ParameterIds::filterType, 2.0f);
    setValue(*processor, ParameterIds::ampAttackSeconds, 0.75f);
    processor->saveCurrentSoundPreset();
    EXPECT_EQ(processor->getStatusText(), "Saved sound settings for this preset.");
    // Exactly one own-settings entry for program 0 after the first save.
    EXPECT_EQ(countEntries(readSoundPresetsFile(), {}, 0), 1);

    // A preset without saved settings gets every control's default (filter "Off").
    ASSERT_TRUE(processor->selectPreset(0, 1));
    // Program 1 has no entry, so cutoff falls back to its default, not to the 1234 just set.
    EXPECT_EQ(valueOf(*processor, ParameterIds::filterCutoffHz),
              defaultOf(*processor, ParameterIds::filterCutoffHz));
    EXPECT_EQ(valueOf(*processor, ParameterIds::filterType), 4.0f);
    EXPECT_EQ(valueOf(*processor, ParameterIds::ampAttackSeconds),
              defaultOf(*processor, ParameterIds::ampAttackSeconds));

    ASSERT_TRUE(processor->selectPreset(0, 0));
    // A tolerance because the value makes a round trip through normalised form and the file's
    // text.
    EXPECT_NEAR(valueOf(*processor, ParameterIds::filterCutoffHz), 1234.0f, 1.0f);
    EXPECT_EQ(valueOf(*processor, ParameterIds::filterType), 2.0f);
    // 0.75 s attack returns within 1e-4.
    EXPECT_NEAR(valueOf(*processor, ParameterIds::ampAttackSeconds), 0.75f, 1e-4f);

    // Saving again replaces the entry instead of adding one.
    setValue(*processor, ParameterIds::filterCutoffHz, 800.0f);
    processor->saveCurrentSoundPreset();
    // Read after the second save; the fresh file holds only this one entry, so getChild(0) is it.
    const auto file = readSoundPresetsFile();
    ASSERT_EQ(countEntries(file, {}, 0), 1);
    EXPECT_NEAR((double)file.getChild(0).getProperty("filterCutoffHz"), 800.0, 1.0);
    // Own-settings entries carry no id attribute at all; only custom presets have one.
    EXPECT_FALSE(file.getChild(0).hasProperty("id"));
}

TEST_F(SoundPresetTest, EntryWithoutFilterTypeReadAtStartupRecallsLowPass)
{
    // The user data folder has to exist before the file can be written into it.
    userDataFolder().createDirectory();
    // The hand-written file is in place before any processor exists, so it is read at start-up;
    // the entry for program 1 has a cutoff but no filterType.
    ASSERT_TRUE(
        soundPresetsFile().replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SoundPresets>"
                                           "<SoundPreset path=\"" +
                                           path +
                                           "\" bank=\"0\" program=\"1\" filterCutoffHz=\"300\"/>"
                                           "</SoundPresets>"));
    auto processor = makeLoaded();
    // Program 0 has no entry, so the filter stays Off (4).
    EXPECT_EQ(valueOf(*processor, ParameterIds::filterType), 4.0f);
    ASSERT_TRUE(processor->selectPreset(0, 1));
    // The missing filterType is recalled as 0, which the test name calls low pass, not as the Off
    // default.
    EXPECT_EQ(valueOf(*processor, ParameterIds::filterType), 0.0f);
    EXPECT_NEAR(valueOf(*processor, ParameterIds::filterCutoffHz), 300.0f, 1.0f);
}

TEST_F(SoundPresetTest, TwoInstancesSavingDifferentPresetsBothKeepTheirEntries)
{
    // Both instances read the file at start-up, while it is still empty.
    auto first = makeLoaded();
    auto second = makeLoaded();
    // The second moves to program 1 so the two saves go to different keys.
    ASSERT_TRUE(second->selectPreset(0, 1));

    setValue(*first, ParameterIds::filterCutoffHz, 1000.0f);
    first->saveCurrentSoundPreset();
    // The second instance read the file before the first saved; its write must not drop that entry.
    setValue(*second, ParameterIds::filterCutoffHz, 2000.0f);
    // This save has to merge with the file as it is on disk, or program 0's entry written at 134
    // would be lost.
    second->saveCurrentSoundPreset();

    const auto file = readSoundPresetsFile();
    // One entry per program shows neither save overwrote the other.
    EXPECT_EQ(countEntries(file, {}, 0), 1);
    EXPECT_EQ(countEntries(file, {}, 1), 1);

    // A third instance starts with both.
    auto third = makeLoaded();
    // makeLoaded selects program 0, so the recall at start-up already shows the first instance's
    // 1000 Hz.
    EXPECT_NEAR(valueOf(*third, ParameterIds::filterCutoffHz), 1000.0f, 1.0f);
    ASSERT_TRUE(third->selectPreset(0, 1));
    EXPECT_NEAR(valueOf(*third, ParameterIds::filterCutoffHz), 2000.0f, 1.0f);
}

TEST_F(SoundPresetTest, CustomPresetsAreNamedRenamedFavouredAndDeleted)
{
    auto processor = makeLoaded();
    setValue(*processor, ParameterIds::filterCutoffHz, 1500.0f);
    // 150 characters, more than the 100 the stored name keeps.
    const auto longName = juce::String::repeatedString("n", 150);
    // Surrounding spaces are trimmed before the name is used.
    processor->saveCustomSoundPreset("  " + longName + " ");
    // The status names the trimmed name in full, before the cut to 100 characters.
    EXPECT_EQ(processor->getStatusText(), "Added " + longName + " to the library.");

    const auto custom = processor->getCustomSoundPresets();
    ASSERT_EQ(custom.getNumChildren(), 1);
    const auto id = custom.getChild(0).getProperty("id").toString();
    // Custom ids are 32 lowercase hex characters.
    EXPECT_EQ(id.length(), 32);
    EXPECT_TRUE(id.containsOnly("0123456789abcdef"));
    // The stored name is cut to its first 100 characters.
    EXPECT_EQ(custom.getChild(0).getProperty("name").toString(), longName.substring(0, 100));
    // Saving a custom preset also makes it the active one.
    EXPECT_EQ(processor->getActiveCustomSoundPreset(), id);
    // The file entry carries the custom id and the program it was saved on.
    EXPECT_EQ(countEntries(readSoundPresetsFile(), id, 0), 1);

    // "Save" while it is active updates the custom preset, not the preset's own settings.
    setValue(*processor, ParameterIds::filterCutoffHz, 900.0f);
    processor->saveCurrentSoundPreset();
    // No own-settings entry was ever written, so zero shows the save went to the custom preset.
    EXPECT_EQ(countEntries(readSoundPresetsFile(), {}, 0), 0);
    EXPECT_NEAR((double)processor->getCustomSoundPresets().getChild(0).getProperty("filterCutoffHz"), 900.0,
                1.0);

    processor->editCustomSoundPreset(id, "   ", false); // an empty name changes nothing
    // Trimmed to "Warm" before it is stored.
    processor->editCustomSoundPreset(id, " Warm ", false);
    EXPECT_EQ(processor->getStatusText(), "Renamed custom preset.");
    // The custom preset is the file's only entry, hence getChild(0).
    EXPECT_EQ(readSoundPresetsFile().getChild(0).getProperty("name").toString(), "Warm");

    processor->toggleCustomSoundPresetFavorite(id);
    // The toggle writes the favourite flag to the file at once; a second call clears it.
    EXPECT_TRUE((bool)readSoundPresetsFile().getChild(0).getProperty("favorite"));
    processor->toggleCustomSoundPresetFavorite(id);
    EXPECT_FALSE((bool)readSoundPresetsFile().getChild(0).getProperty("favorite"));

    // Deleting the active custom preset makes the next "Save" write the preset's own settings.
    processor->editCustomSoundPreset(id, {}, true);
    EXPECT_EQ(processor->getStatusText(), "Deleted custom preset.");
    EXPECT_TRUE(processor->getActiveCustomSoundPreset().isEmpty());
    EXPECT_EQ(processor->getCustomSoundPresets().getNumChildren(), 0);
    // The entry is removed from the file too, not only from memory.
    EXPECT_EQ(countEntries(readSoundPresetsFile(), id, 0), 0);
    processor->saveCurrentSoundPreset();
    EXPECT_EQ(countEntries(readSoundPresetsFile(), {}, 0), 1);
}

TEST_F(SoundPresetTest, PlayingACustomPresetLoadsItsPresetAndValues)
{
    auto processor = makeLoaded();
    // The custom preset is tied to program 1, so loading it later has to switch programs.
    ASSERT_TRUE(processor->selectPreset(0, 1));
    setValue(*processor, ParameterIds::filterCutoffHz, 4321.0f);
    processor->saveCustomSoundPreset("Bright");
    // The id of the preset just saved, taken from the active one.
    const auto id = processor->getActiveCustomSoundPreset();
    ASSERT_TRUE(id.isNotEmpty());

    ASSERT_TRUE(processor->selectPreset(0, 0)); // another selection ends the custom preset
    EXPECT_TRUE(processor->getActiveCustomSoundPreset().isEmpty());
    // With nothing loaded, loading the custom preset has to read the bank from disk again.
    processor->unloadSoundFont();

    // Loading goes through the restore thread, so it is waited for and its recall delivered, as in
    // loadAndSettle.
    ASSERT_TRUE(processor->loadCustomSoundPreset(id));
    ASSERT_TRUE(processor->waitForBackgroundRestore(10000));
    processor->handleUpdateNowIfNeeded();
    // The custom preset brings back its own program 1, not the 0:0 selected before.
    EXPECT_EQ(processor->getUiSnapshot().currentProgram, 1);
    EXPECT_NEAR(valueOf(*processor, ParameterIds::filterCutoffHz), 4321.0f, 1.0f);
    EXPECT_EQ(processor->getActiveCustomSoundPreset(), id);
    // An unknown id returns false.
    EXPECT_FALSE(processor->loadCustomSoundPreset("nosuchid"));

    // Its file present on disk but gone from the catalogue, then gone from disk.
    juce::String error;
    // The catalogue index for the bank's path picks the entry whose key removeLibrary needs.
    const auto entry = processor->getImportedLibraries()[(size_t)processor->getLibrary().indexOfStoredPath(path)];
    // Removes the entry from the catalogue only; the bank file stays on disk.
    ASSERT_TRUE(processor->getLibrary().removeLibrary(libraryEntryKey(entry), error)) << error;
    // Two failures with different statuses: file present but not imported, then file missing from
    // disk.
    EXPECT_FALSE(processor->loadCustomSoundPreset(id));
    EXPECT_EQ(processor->getStatusText(), "Import the original soundfont to use this custom preset.");
    bank.deleteFile();
    EXPECT_FALSE(processor->loadCustomSoundPreset(id));
    // The missing-file message carries the stored full path.
    EXPECT_EQ(processor->getStatusText(), "This custom preset's original soundfont is missing: " + path);
}

TEST_F(SoundPresetTest, ResetForgetsThePresetsSettingsButNotACustomPreset)
{
    auto processor = makeLoaded();
    setValue(*processor, ParameterIds::filterCutoffHz, 1234.0f);
    // Writes an own-settings entry for program 0 to be forgotten.
    processor->saveCurrentSoundPreset();

    // With no custom preset active, reset restores defaults and drops the stored entry.
    processor->resetSoundControlsToDefaults();
    EXPECT_EQ(processor->getStatusText(), "Reset this preset to soundfont defaults.");
    EXPECT_EQ(valueOf(*processor, ParameterIds::filterCutoffHz),
              defaultOf(*processor, ParameterIds::filterCutoffHz));
    EXPECT_EQ(countEntries(readSoundPresetsFile(), {}, 0), 0);
    // The entry leaves both the file and the in-memory tree.
    EXPECT_EQ(countEntries(processor->getSoundPresetTree(), {}, 0), 0);

    // With a custom preset active only the controls go back; the stored preset keeps its values.
    setValue(*processor, ParameterIds::filterCutoffHz, 2222.0f);
    // Only the custom entry is in the file from here on.
    processor->saveCustomSoundPreset("Keep");
    const auto id = processor->getActiveCustomSoundPreset();
    // With a custom preset active, reset changes only the controls and keeps it active.
    processor->resetSoundControlsToDefaults();
    EXPECT_EQ(processor->getStatusText(), "Reset sound controls. Save to update the custom preset.");
    EXPECT_EQ(valueOf(*processor, ParameterIds::filterCutoffHz),
              defaultOf(*processor, ParameterIds::filterCutoffHz));
    EXPECT_EQ(processor->getActiveCustomSoundPreset(), id);
    // The stored custom preset keeps 2222; getChild(0) is it because the own entry was removed
    // above.
    EXPECT_NEAR((double)readSoundPresetsFile().getChild(0).getProperty("filterCutoffHz"), 2222.0, 1.0);
}

TEST_F(SoundPresetTest, SaveWithAnActiveCustomPresetOfAnotherPresetWritesThisPresetsSettings)
{
    // A saved project can name an active custom preset that belongs to another preset of the file.
    auto element =
        juce::parseXML("<CantrelState sf2Path=\"" + path +
                       "\" selectedBank=\"0\" selectedProgram=\"0\" activeCustomSoundPreset=\"c1\">"
                       "<SoundPresets><SoundPreset id=\"c1\" name=\"Other\" path=\"" +
                       path +
                       "\" bank=\"0\" program=\"1\" filterCutoffHz=\"300\"/></SoundPresets>"
                       "</CantrelState>");
    ASSERT_NE(element, nullptr);
    juce::MemoryBlock blob;
    // Wraps the XML in the binary envelope hosts pass to setStateInformation.
    juce::AudioProcessor::copyXmlToBinary(*element, blob);
    CantrelAudioProcessor processor;
    processor.setStateInformation(blob.getData(), (int)blob.getSize());
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    // Delivers the recall scheduled by the restore, as the message loop would.
    processor.handleUpdateNowIfNeeded();

    setValue(processor, ParameterIds::filterCutoffHz, 1800.0f);
    // Because c1 belongs to program 1, saving on program 0 writes this preset's own entry instead
    // of changing c1.
    processor.saveCurrentSoundPreset();
    EXPECT_EQ(processor.getStatusText(), "Saved sound settings for this preset.");
    const auto file = readSoundPresetsFile();
    ASSERT_EQ(countEntries(file, {}, 0), 1) << "the settings reach the file under this preset's key";
    // c1 keeps its 300 Hz.
    EXPECT_NEAR((double)processor.getCustomSoundPresets().getChild(0).getProperty("filterCutoffHz"), 300.0,
                1.0);
}

TEST_F(SoundPresetTest, RoutingComesBackWithItsPresetAndStaysWhereNoneWasSaved)
{
    auto processor = makeLoaded();
    // Routing 1 is stored with program 0's settings.
    setValue(*processor, ParameterIds::outputRouting, 1.0f);
    processor->saveCurrentSoundPreset();
    const auto file = readSoundPresetsFile();
    ASSERT_EQ(countEntries(file, {}, 0), 1);
    // Routing is saved as an attribute named by its parameter id, like the other controls.
    EXPECT_EQ((int)file.getChild(0).getProperty(ParameterIds::outputRouting), 1);

    // A preset without saved settings leaves the mixer as it is set up.
    setValue(*processor, ParameterIds::outputRouting, 2.0f);
    // Unlike the other controls, which go to their defaults on a preset without an entry, routing
    // keeps the 2 set just before.
    ASSERT_TRUE(processor->selectPreset(0, 1));
    EXPECT_EQ(valueOf(*processor, ParameterIds::outputRouting), 2.0f);

    // The preset saved with its routing brings it back.
    ASSERT_TRUE(processor->selectPreset(0, 0));
    // Program 0's entry restores routing 1 over the current 2.
    EXPECT_EQ(valueOf(*processor, ParameterIds::outputRouting), 1.0f);
}
