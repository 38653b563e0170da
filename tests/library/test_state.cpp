// The plug-in state blob and the background restore thread, driven the way a host drives them.

#include "LibraryTestSupport.h"

#include "core/OfflineRenderer.h"
#include "support/SmallStack.h"

using namespace librarytest;

namespace
{
juce::MemoryBlock stateOf(CantrelAudioProcessor& processor)
{
    // Calling getStateInformation also counts as a host save; the last test in this file relies on
    // that.
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

juce::String xmlOf(const juce::MemoryBlock& block)
{
    // Skips the 8-byte header (magic and text length) and the trailing zero byte, 9 bytes in all;
    // a 100-byte blob gives 91 characters of text. The block must be at least 9 bytes long.
    return juce::String::fromUTF8((const char*)block.getData() + 8, (int)block.getSize() - 9);
}

void restore(CantrelAudioProcessor& processor, const juce::MemoryBlock& block)
{
    // Hands the bytes over as a host would; a restore that needs a load runs on the background
    // thread.
    processor.setStateInformation(block.getData(), (int)block.getSize());
}

// A blob built from XML text in the host envelope.
juce::MemoryBlock blobFromXml(const juce::String& xml)
{
    juce::MemoryBlock block;
    // XML that fails to parse leaves the block empty.
    if (auto element = juce::parseXML(xml))
        juce::AudioProcessor::copyXmlToBinary(*element, block);
    return block;
}

// Raw text in the envelope, without parsing it first.
juce::MemoryBlock envelope(const std::string& text)
{
    juce::MemoryOutputStream out;
    // Written little-endian, the same layout copyXmlToBinary produces and SavedStateComesBackWhole
    // checks byte by byte.
    out.writeInt(0x21324356);
    // Length of the text only, without the terminating zero.
    out.writeInt((int)text.size());
    out.write(text.data(), text.size());
    // The zero after the text, which the envelope counts outside the length.
    out.writeByte(0);
    return out.getMemoryBlock();
}

float valueOf(CantrelAudioProcessor& processor, const char* id)
{
    return processor.getParameterState().getRawParameterValue(id)->load();
}

void setValue(CantrelAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterState().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

float peakOfOneNote(CantrelAudioProcessor& processor)
{
    // 44.1 kHz, 512-sample blocks, set up before every measurement.
    processor.prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Note 60 at velocity 100 on channel 1, starting at sample 0.
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
    processor.processBlock(buffer, midi);
    // The peak of the first block: above 0.01 means an instrument sounded, 0.0 means silence.
    const float peak = buffer.getMagnitude(0, 512);
    juce::MidiBuffer off;
    // All notes off, so a later call starts from silence.
    off.addEvent(juce::MidiMessage::allNotesOff(1), 0);
    processor.processBlock(buffer, off);
    return peak;
}
} // namespace

TEST_F(LibraryTest, SavedStateComesBackWhole)
{
    // Programs 0 and 48 in bank 0, so restoring 48 shows the saved program wins over the first
    // one.
    const auto bank = writeBank(scratch.getChildFile("Strings.sf2"), {{0, 0, "Violin"}, {0, 48, "Ensemble"}});
    // 32 hex characters, the same form as custom-preset ids.
    const juce::String id = "0123456789abcdef0123456789abcdef";
    CantrelAudioProcessor saved;
    // Catalogue entry with its preset list, plus one favourite for 0:48.
    setCatalogue(saved, {importedEntry(id, bank, {{0, 0, 0, "Violin"}, {0, 48, 1, "Ensemble"}})},
                 {{id, 0, 48}});
    // Captures the log from here on.
    const LogWatch log;
    ASSERT_TRUE(saved.loadImportedPreset(0, 0, 48));
    ASSERT_TRUE(saved.waitForBackgroundRestore(10000));
    // The loading status is logged exactly once for this load.
    EXPECT_EQ(log.count("status: Loading Strings..."), 1);
    setValue(saved, ParameterIds::filterCutoffHz, 1234.0f);
    // Polyphony changed as well, though only cutoff is checked after the restore.
    setValue(saved, ParameterIds::polyphony, 17.0f);
    // A custom storage path that has to travel in the state.
    saved.setCustomStoragePath(scratch.getChildFile("store").getFullPathName());
    // Sound presets travel with the state, unchanged.
    const auto withPresets =
        blobFromXml(xmlOf(stateOf(saved))
                        .replace("<SoundPresets/>",
                                 "<SoundPresets><SoundPreset id=\"\" path=\"x.sf2\" bank=\"0\" program=\"1\" "
                                 "filterCutoffHz=\"500.0\"/></SoundPresets>"));
    restore(saved, withPresets);
    ASSERT_TRUE(saved.waitForBackgroundRestore(10000));
    // The state whose bytes are checked and restored below.
    const auto block = stateOf(saved);

    // The envelope: magic, text length, one-line XML with its declaration, a terminating zero.
    ASSERT_GT(block.getSize(), 9u);
    const auto* bytes = (const juce::uint8*)block.getData();
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes), 0x21324356u);
    // Stored length = total size minus 8 header bytes minus the terminator.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), (juce::uint32)block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    const auto xml = xmlOf(block);
    // The declaration and root sit on one line with a space between, so the text has no line
    // breaks.
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <CantrelState ")) << xml;
    EXPECT_FALSE(xml.containsAnyOf("\r\n"));

    CantrelAudioProcessor restored;
    restore(restored, block);
    // The restore names the bank file, so it loads on the background thread.
    ASSERT_TRUE(restored.waitForBackgroundRestore(10000));
    const auto snapshot = restored.getUiSnapshot();
    EXPECT_EQ(snapshot.sf2Path, bank.getFullPathName());
    EXPECT_EQ(snapshot.loadedFileName, "Strings.sf2");
    EXPECT_EQ(snapshot.currentProgram, 48);
    // The catalogue index comes back as 0 alongside the path.
    EXPECT_EQ(snapshot.selectedLibraryIndex, 0);
    EXPECT_EQ(snapshot.statusText, "Loaded Strings.sf2");
    // The favourite written by setCatalogue comes back.
    EXPECT_EQ(snapshot.favorites.size(), 1u);
    EXPECT_NEAR(valueOf(restored, ParameterIds::filterCutoffHz), 1234.0f, 0.5f);
    EXPECT_EQ(restored.getCustomStoragePath(), scratch.getChildFile("store").getFullPathName());
    // The hand-made sound preset comes back as the one child.
    EXPECT_EQ(restored.getSoundPresetTree().getNumChildren(), 1);
    EXPECT_GT(peakOfOneNote(restored), 0.01f) << "the restored instrument plays through processBlock";
    // Saving again gives the same blob.
    EXPECT_EQ(xmlOf(stateOf(restored)), xml);
}

TEST_F(LibraryTest, DamagedBlobsChangeNothing)
{
    const auto bank = writeBank(scratch.getChildFile("Keep.sf2"), {{0, 0, "Keep"}});
    CantrelAudioProcessor processor;
    // Loads the bank with no catalogue entry, straight through the restore thread.
    processor.startBackgroundRestore(bank.getFullPathName(), 0, 0);
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    setValue(processor, ParameterIds::filterCutoffHz, 777.0f);
    // Saved state text and status that every damaged blob must leave as they are.
    const auto before = xmlOf(stateOf(processor));
    const auto status = processor.getStatusText();

    auto good =
        blobFromXml("<CantrelState sf2Path=\"\"><PARAM id=\"filterCutoffHz\" value=\"50\"/></CantrelState>");
    auto withMagic = [&](juce::uint32 magic)
    {
        auto b = good;
        *(juce::uint32*)b.getData() = juce::ByteOrder::swapIfBigEndian(magic);
        return b;
    };
    auto withLength = [&](juce::int32 length)
    {
        auto b = good;
        ((juce::int32*)b.getData())[1] = (juce::int32)juce::ByteOrder::swapIfBigEndian((juce::uint32)length);
        return b;
    };
    // Text with no envelope around it.
    auto raw = [](const std::string& text) { return juce::MemoryBlock(text.data(), text.size()); };
    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    std::vector<Case> cases{{"empty", {}},
                            {"eight bytes", juce::MemoryBlock(good.getData(), 8)},
                            {"other magic", withMagic(0x21324357)},
                            {"zero length", withLength(0)},
                            {"negative length", withLength(-5)},
                            {"another program's state", blobFromXml("<OtherState sf2Path=\"\"/>")},
                            {"text only", raw("<CantrelState/>")}};
    // Cut short inside the XML: the parse fails.
    cases.push_back({"cut short", juce::MemoryBlock(good.getData(), good.getSize() / 2)});
    // Broken XML inside a good envelope.
    {
        const std::string text = "<CantrelState sf2Path=\"\"><PARAM id=";
        // A valid envelope around XML that ends inside a tag.
        cases.push_back({"unterminated XML", envelope(text)});
    }
    // Not UTF-8: a stray lead byte once carried the XML reader past the end of its text.
    {
        const std::string text = "<CantrelState sf2Path=\"\"><FavoriteInstruments></Import\xa3"
                                 "dLibrari\xff\xff\xff"
                                 "trelState>";
        cases.push_back({"invalid UTF-8", envelope(text)});
    }
    // A comment or processing instruction followed by text once sent the XML reader round for ever.
    for (const std::string inner : {"<!--c-->text", "<?x?>text"})
    {
        const std::string text = "<CantrelState sf2Path=\"\"><FavoriteInstruments>" + inner +
                                 "</FavoriteInstruments></CantrelState>";
        cases.push_back({"markup the state never holds", envelope(text)});
    }
    // Nested far deeper than any state of ours: refused rather than parsed recursively.
    {
        std::string text = "<CantrelState sf2Path=\"\">";
        for (int i = 0; i < 200000; ++i)
            text += "<a x=\"/>\">";
        cases.push_back({"deeply nested", envelope(text)});
    }
    for (const auto& c : cases)
    {
        // Each blob must start no restore, leave the saved XML identical and leave the status
        // unchanged.
        processor.setStateInformation(c.blob.getData(), (int)c.blob.getSize());
        EXPECT_FALSE(processor.isRestoring()) << c.name;
        EXPECT_EQ(xmlOf(stateOf(processor)), before) << c.name;
        EXPECT_EQ(processor.getStatusText(), status) << c.name;
    }
    // A null pointer with a nonzero size must also change nothing.
    processor.setStateInformation(nullptr, 100);
    EXPECT_EQ(xmlOf(stateOf(processor)), before);
}

TEST_F(LibraryTest, OldStatesGetLowPassAndTheStarterBank)
{
    // The starter bank is present in the included folder.
    writeStarterBank(userIncludedFolder().getChildFile("Starter Sounds.sf2"));
    // An included-folder path that is never written, so the named file does not exist.
    const auto legacy = userIncludedFolder().getChildFile("03-clarinet.sf2");
    CantrelAudioProcessor processor;
    // Starting value, to tell the filter type a restore gives from the one an instance starts
    // with.
    ASSERT_EQ(valueOf(processor, ParameterIds::filterType), 4.0f)
        << "a new instance starts with the filter off";
    // Reverb at normalised 0, so a return to the default after the restore is visible.
    processor.getParameterState().getParameter(ParameterIds::reverbLevel)->setValueNotifyingHost(0.0f);

    // An old state: cutoff only, no filter type, no effect parameters, and a selection of 3:9.
    restore(processor, blobFromXml("<CantrelState sf2Path=\"" + legacy.getFullPathName() +
                                   "\" selectedBank=\"3\" selectedProgram=\"9\">"
                                   "<PARAM id=\"filterCutoffHz\" value=\"900\"/></CantrelState>"));
    // Checked before the background load ends: the filter type is set as part of the restore
    // itself.
    EXPECT_EQ(valueOf(processor, ParameterIds::filterType), 0.0f) << "Low Pass";
    EXPECT_FLOAT_EQ(valueOf(processor, ParameterIds::reverbLevel), EffectSettings{}.reverbLevel)
        << "a state from before the effects existed restores their defaults";
    // The named file is missing; the snapshot expects the starter bank.
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    const auto snapshot = processor.getUiSnapshot();
    EXPECT_EQ(snapshot.loadedFileName, "Starter Sounds.sf2");
    EXPECT_EQ(snapshot.currentBank, 0);
    // Program 71 in bank 0, not the saved 3:9.
    EXPECT_EQ(snapshot.currentProgram, 71);
    EXPECT_EQ(snapshot.statusText, "Loaded Starter Sounds.sf2");
}

// A state that names only some parameters (an older version's, or one a host trimmed) gives the others
// their defaults, and the next save writes every parameter with its value, so nothing drifts on the restore
// after that.
TEST_F(LibraryTest, PartialStatesSaveEveryParameterWithItsValue)
{
    CantrelAudioProcessor first;
    // Only cutoff and filter type are named; every other parameter takes its default.
    restore(first, blobFromXml("<CantrelState sf2Path=\"\"><PARAM id=\"filterCutoffHz\" value=\"900\"/>"
                               "<PARAM id=\"filterType\" value=\"1\"/></CantrelState>"));
    ASSERT_TRUE(first.waitForBackgroundRestore(10000));
    auto* volume = first.getParameterState().getParameter(ParameterIds::masterVolume);
    volume->setValueNotifyingHost(volume->convertTo0to1(0.4f));
    auto* depth = first.getParameterState().getParameter(ParameterIds::chorusDepth);
    // Two parameters changed after the restore, one of them an effect the partial state never
    // named.
    depth->setValueNotifyingHost(depth->convertTo0to1(0.8f));

    const auto saved = juce::parseXML(xmlOf(stateOf(first)));
    ASSERT_NE(saved, nullptr);
    int params = 0;
    // Every PARAM the next save writes must carry a value.
    for (auto* child : saved->getChildWithTagNameIterator("PARAM"))
    {
        ++params;
        EXPECT_TRUE(child->hasAttribute("value")) << child->getStringAttribute("id");
    }
    // One PARAM per parameter of the processor.
    EXPECT_EQ(params, (int)first.getParameters().size());

    CantrelAudioProcessor second;
    // A fresh instance restored from the full state has to match the first one value for value.
    restore(second, stateOf(first));
    ASSERT_TRUE(second.waitForBackgroundRestore(10000));
    for (auto* id : {ParameterIds::masterVolume, ParameterIds::filterCutoffHz, ParameterIds::filterType,
                     ParameterIds::polyphony, ParameterIds::chorusDepth, ParameterIds::reverbLevel})
        EXPECT_FLOAT_EQ(valueOf(second, id), valueOf(first, id)) << id;
    // Also checks the volume against the 0.4 that was set, not just against the first instance.
    EXPECT_NEAR(valueOf(second, ParameterIds::masterVolume), 0.4f, 1e-4f);
}

TEST_F(LibraryTest, OnlyTheNewestRequestMadeDuringALoadRuns)
{
    const auto a = writeBank(scratch.getChildFile("A.sf2"), {{0, 0, "A"}});
    const auto b = writeBank(scratch.getChildFile("B.sf2"), {{0, 0, "B"}});
    const auto c = writeBank(scratch.getChildFile("C.sf2"), {{0, 0, "C"}, {0, 2, "C2"}});
    // A file whose load stays blocked until release, so requests can be made while a load is
    // running.
    BlockingFile slow(scratch.getChildFile("Slow.sf2"));
    CantrelAudioProcessor processor;
    const ReleaseAtExit unblock{slow};
    const LogWatch log;

    // Requests after this one are queued while it runs.
    processor.startBackgroundRestore(slow.file.getFullPathName(), 0, 0);
    // Waits until the slow load is inside its preset scan before queuing.
    ASSERT_TRUE(waitUntil(
        [&] { return log.count("BEGIN scanSoundFontPresets " + slow.file.getFullPathName()) == 1; }));
    processor.startBackgroundRestore(a.getFullPathName(), 0, 0);
    processor.startBackgroundRestore(b.getFullPathName(), 0, 0);
    // Three requests in a row; each replaces the one pending before it, so only C at 0:2 remains.
    processor.startBackgroundRestore(c.getFullPathName(), 0, 2);
    // The snapshot reports the restore as well as the processor.
    EXPECT_TRUE(processor.isRestoring());
    EXPECT_TRUE(processor.getUiSnapshot().isRestoring);
    slow.release();
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));

    // All three were logged as queued, though only one runs.
    EXPECT_EQ(log.count("Queued pending background restore request"), 3);
    EXPECT_EQ(log.count("Processing queued background restore request path=" + c.getFullPathName()), 1);
    const auto text = log.text();
    // A and B never reached a load.
    EXPECT_FALSE(text.contains("restoreSoundFontFromPath path=" + a.getFullPathName()));
    EXPECT_FALSE(text.contains("restoreSoundFontFromPath path=" + b.getFullPathName()));
    const auto snapshot = processor.getUiSnapshot();
    EXPECT_EQ(snapshot.loadedFileName, "C.sf2");
    // The newest request's program, 2, is the one loaded.
    EXPECT_EQ(snapshot.currentProgram, 2);

    // A request after the thread finished joins it and starts a new one.
    processor.startBackgroundRestore(a.getFullPathName(), 0, 0);
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    EXPECT_EQ(processor.getUiSnapshot().loadedFileName, "A.sf2");
}

TEST_F(LibraryTest, RestoredParametersSurviveThePresetSelectionAndLaterSelectionsRecall)
{
    const auto bank = writeBank(scratch.getChildFile("Two.sf2"), {{0, 0, "Zero"}, {0, 1, "One"}});
    const auto path = bank.getFullPathName();
    CantrelAudioProcessor processor;
    // The state carries parameters (cutoff 5000, type 2) and stored settings for 0:0 (1234, type
    // 1) and 0:1 (300, no type).
    restore(processor, blobFromXml("<CantrelState sf2Path=\"" + path +
                                   "\" selectedBank=\"0\" selectedProgram=\"0\">"
                                   "<PARAM id=\"filterCutoffHz\" value=\"5000\"/>"
                                   "<PARAM id=\"filterType\" value=\"2\"/>"
                                   "<SoundPresets>"
                                   "<SoundPreset id=\"\" path=\"" +
                                   path +
                                   "\" bank=\"0\" program=\"0\" "
                                   "filterCutoffHz=\"1234\" filterType=\"1\"/>"
                                   "<SoundPreset id=\"\" path=\"" +
                                   path +
                                   "\" bank=\"0\" program=\"1\" "
                                   "filterCutoffHz=\"300\"/>"
                                   "</SoundPresets></CantrelState>"));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    processor.handleUpdateNowIfNeeded(); // what the message loop would deliver
    // After the restore, the state's own parameter values win over the stored settings for the
    // restored preset 0:0.
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), 5000.0f, 1.0f);
    EXPECT_EQ(valueOf(processor, ParameterIds::filterType), 2.0f);

    // A later selection (here on the message thread) recalls the stored settings.
    ASSERT_TRUE(processor.selectPreset(0, 1));
    // Selecting a preset recalls its stored settings at once, with no extra update step.
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), 300.0f, 1.0f);
    EXPECT_EQ(valueOf(processor, ParameterIds::filterType), 0.0f) << "stored without a filter type: Low Pass";
    // The status shows bank:program and the preset name.
    EXPECT_EQ(processor.getStatusText(), "Ready: [0:1] One");
    ASSERT_TRUE(processor.selectPreset(0, 0));
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), 1234.0f, 1.0f);
    EXPECT_EQ(valueOf(processor, ParameterIds::filterType), 1.0f);
    // A preset the bank does not have is refused.
    EXPECT_FALSE(processor.selectPreset(5, 5));

    // A selection made by the restore thread reaches the parameters through the refresh.
    processor.startBackgroundRestore(path, 0, 1);
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    processor.handleUpdateNowIfNeeded();
    EXPECT_NEAR(valueOf(processor, ParameterIds::filterCutoffHz), 300.0f, 1.0f);
}

TEST_F(LibraryTest, MissingOrBrokenInstrumentsLeaveThePluginUsable)
{
    const auto good = writeBank(scratch.getChildFile("Good.sf2"), {{0, 0, "Good"}});
    const auto broken = scratch.getChildFile("Broken.sf2");
    // Starts like a RIFF file but is not a valid SoundFont.
    broken.replaceWithText("RIFF but not really");
    CantrelAudioProcessor processor;

    // The state names a file that does not exist.
    restore(processor, blobFromXml("<CantrelState sf2Path=\"" +
                                   scratch.getChildFile("Gone.sf2").getFullPathName() + "\"/>"));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    auto snapshot = processor.getUiSnapshot();
    EXPECT_EQ(snapshot.statusText, "The saved instrument is missing: Gone.sf2");
    EXPECT_FALSE(snapshot.hasLoadedInstrument);
    // Nothing is loaded, so the note is silent.
    EXPECT_EQ(peakOfOneNote(processor), 0.0f);

    // A stored path of thousands of folders, inside the included folder and out of it, restored from a
    // host thread with a small stack: once checked by a recursion per folder, it overflowed the stack.
    juce::String deep;
    // 20000 "d/" segments, a 40000-character path.
    for (int i = 0; i < 20000; ++i)
        deep << "d/";
    for (const auto& root : {userIncludedFolder(), scratch})
    {
        const auto blob =
            blobFromXml("<CantrelState sf2Path=\"" + root.getFullPathName() + "/" + deep + "Gone.sf2\"/>");
        // The restore has to complete on a small stack for both roots.
        ASSERT_TRUE(runOnSmallStack([&] { restore(processor, blob); }));
        ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
        EXPECT_EQ(processor.getStatusText(), "The saved instrument is missing: Gone.sf2");
    }

    // Program 7 is not in the bank, which has only 0:0.
    processor.startBackgroundRestore(good.getFullPathName(), 0, 7);
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    // The bank still loads, and the status says the saved preset was not found.
    EXPECT_EQ(processor.getStatusText(), "Loaded Good.sf2, but the saved preset was unavailable.");
    EXPECT_GT(peakOfOneNote(processor), 0.01f);

    // A failed load keeps the previous instrument playing, and the state names it, not the failed file.
    processor.startBackgroundRestore(broken.getFullPathName(), 0, 0);
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    snapshot = processor.getUiSnapshot();
    EXPECT_EQ(snapshot.statusText, "The SoundFont could not be opened. Check that it is a valid .sf2 file.");
    EXPECT_EQ(snapshot.loadedFileName, "Good.sf2");
    // The saved path still names the good file.
    EXPECT_EQ(snapshot.sf2Path, good.getFullPathName());
    EXPECT_GT(peakOfOneNote(processor), 0.01f);

    // An empty saved path unloads.
    restore(processor, blobFromXml("<CantrelState sf2Path=\"\"/>"));
    // Nothing runs in the background for an empty path.
    EXPECT_FALSE(processor.isRestoring());
    snapshot = processor.getUiSnapshot();
    EXPECT_EQ(snapshot.statusText, "Import an SF2 or SFZ to get started.");
    EXPECT_FALSE(snapshot.hasLoadedInstrument);
    EXPECT_TRUE(snapshot.sf2Path.isEmpty());
    EXPECT_EQ(peakOfOneNote(processor), 0.0f);
}

TEST_F(LibraryTest, AlreadyLoadedLibraryChangesPresetAtOnce)
{
    const auto bank =
        writeBank(scratch.getChildFile("Kit.sf2"), {{0, 0, "Acoustic Grand Pian"}, {0, 5, "Five"}});
    CantrelAudioProcessor processor;
    setCatalogue(processor, {importedEntry("0123456789abcdef0123456789abcdef", bank)});
    // Loads the whole library through the restore thread.
    ASSERT_TRUE(processor.loadImportedLibrary(0));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    EXPECT_EQ(processor.getStatusText(), "Loaded Kit.sf2");

    const LogWatch log;
    // The library is already loaded, so only the preset changes.
    ASSERT_TRUE(processor.loadImportedPreset(0, 0, 5));
    EXPECT_FALSE(processor.isRestoring());
    // No background restore was started for this change.
    EXPECT_EQ(log.count("startBackgroundRestore path=" + bank.getFullPathName() + " bank=0 program=5"), 0);
    EXPECT_EQ(processor.getStatusText(), "Loaded Kit - [0:5] Five");
    // Bank 3 program 3 is not in the bank.
    EXPECT_FALSE(processor.loadImportedPreset(0, 3, 3));
    EXPECT_EQ(processor.getStatusText(), "Could not load the selected patch from Kit.");

    processor.unloadSoundFont();
    const auto snapshot = processor.getUiSnapshot();
    EXPECT_EQ(snapshot.statusText, "Import an SF2 or SFZ to get started.");
    // Unloading also clears the library selection to -1.
    EXPECT_EQ(snapshot.selectedLibraryIndex, -1);
    EXPECT_FALSE(snapshot.hasLoadedInstrument);
}

TEST_F(LibraryTest, OfflineRenderLoadsThroughTheProcessorWithoutTheUserLibrary)
{
    // A user library that would load something else at start-up.
    const auto starter = writeStarterBank(userIncludedFolder().getChildFile("Starter Sounds.sf2"));
    userDataFolder()
        .getChildFile("default_library.txt")
        .replaceWithText(buildIncludedLibraryIdentifier(starter));
    const auto bank = writeBank(scratch.getChildFile("Render.sf2"), {{0, 3, "Three"}});
    juce::MidiMessageSequence notes;
    // Note on at tick 0, off at tick 480: half a quarter note at 960 ticks per quarter.
    notes.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0.0);
    notes.addEvent(juce::MidiMessage::noteOff(1, 60), 480.0);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(notes);
    const auto midiFile = scratch.getChildFile("one.mid");
    {
        juce::FileOutputStream stream(midiFile);
        ASSERT_TRUE(midi.writeTo(stream));
    }

    const LogWatch log;
    OfflineRenderOptions options;
    // 0.1 s rendered after the last event.
    options.tailSeconds = 0.1;
    OfflineRenderSummary summary;
    juce::String error;
    ASSERT_TRUE(
        renderMidiFileOffline(bank, midiFile, scratch.getChildFile("out.wav"), options, summary, error))
        << error;
    // With bank and program left unset in the options, the request is logged with -1 for both.
    EXPECT_EQ(log.count("startBackgroundRestore path=" + bank.getFullPathName() + " bank=-1 program=-1"), 1);
    // The global library state is never loaded for a render.
    EXPECT_EQ(log.count("BEGIN loadGlobalLibraryState"), 0);
    EXPECT_FALSE(log.text().contains("Starter Sounds.sf2"));
    // At least one voice sounded.
    EXPECT_GT(summary.peakVoices, 0);

    // A preset the instrument lacks is an error, not a render of another preset.
    options.bank = 0;
    options.program = 4;
    // Program 4 is missing from bank 0, so the render fails with an error rather than playing
    // another preset.
    EXPECT_FALSE(
        renderMidiFileOffline(bank, midiFile, scratch.getChildFile("out.wav"), options, summary, error));
    EXPECT_EQ(error, "The instrument has no preset with bank 0 and program 4.");
}

TEST_F(LibraryTest, RestoredPathDecidesTheSelectionOverTheDefaultLibrary)
{
    const auto a = writeBank(userIncludedFolder().getChildFile("A.sf2"), {{0, 0, "A"}});
    // B is written in the included folder like A.
    const auto b = writeBank(userIncludedFolder().getChildFile("B.sf2"), {{0, 0, "B"}}, 0.3);
    userDataFolder().getChildFile("default_library.txt").replaceWithText(buildIncludedLibraryIdentifier(a));
    BlockingFile slow(scratch.getChildFile("Slow.sf2"));
    CantrelAudioProcessor processor;
    const ReleaseAtExit unblock{slow};
    // The included folder gives two catalogue entries; their order is not fixed, so A's index is
    // looked up.
    const auto libraries = processor.getImportedLibraries();
    ASSERT_EQ(libraries.size(), 2u);
    const int aIndex = libraries[0].storedFilePath == a.getFullPathName() ? 0 : 1;
    EXPECT_EQ(processor.getSelectedLibraryIndex(), aIndex) << "start-up selects the default library";

    // The host's state names B and a stale selection; it arrives while the default library may still load.
    restore(processor, blobFromXml("<CantrelState sf2Path=\"" + b.getFullPathName() +
                                   "\" selectedLibraryIndex=\"" + juce::String(aIndex) + "\"/>"));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    const auto snapshot = processor.getUiSnapshot();
    EXPECT_EQ(snapshot.loadedFileName, "B.sf2");
    // The selection follows the restored path to B's index, 1 - aIndex.
    EXPECT_EQ(snapshot.selectedLibraryIndex, 1 - aIndex);

    // An empty request made while a load runs is queued and carried out after it.
    const LogWatch log;
    // A slow load that blocks, so the next restore arrives while it runs.
    processor.startBackgroundRestore(slow.file.getFullPathName(), 0, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return log.count("BEGIN scanSoundFontPresets " + slow.file.getFullPathName()) == 1; }));
    // An empty restore during a load is queued, not applied at once.
    restore(processor, blobFromXml("<CantrelState sf2Path=\"\"/>"));
    EXPECT_EQ(log.count("Queued pending background restore request"), 1);
    slow.release();
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    // After the slow load the queued request unloads.
    EXPECT_EQ(processor.getStatusText(), "Import an SF2 or SFZ to get started.");
    EXPECT_FALSE(processor.getUiSnapshot().hasLoadedInstrument);
}

// Hosts show the program under the loaded preset's name. A state the host restores leaves its session
// unmodified; a preset chosen afterwards marks it modified, until the host saves again.
TEST_F(LibraryTest, HostHearsOfPresetChangesAndOfUnsavedOnes)
{
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // One count for a program change, one for an unsaved change.
            programChanges += details.programChanged ? 1 : 0;
            unsavedChanges += details.nonParameterStateChanged ? 1 : 0;
        }
        int programChanges = 0, unsavedChanges = 0;
    };
    const auto bank = writeBank(scratch.getChildFile("Two.sf2"), {{0, 0, "Zero"}, {0, 1, "One"}});
    CantrelAudioProcessor processor;
    Listener host;
    processor.addListener(&host);
    // No instrument loaded yet.
    EXPECT_EQ(processor.getProgramName(0), "Default");

    // Restores program 1 of the two-preset bank.
    restore(processor, blobFromXml("<CantrelState sf2Path=\"" + bank.getFullPathName() +
                                   "\" selectedBank=\"0\" selectedProgram=\"1\"/>"));
    ASSERT_TRUE(processor.waitForBackgroundRestore(10000));
    processor.handleUpdateNowIfNeeded();
    EXPECT_EQ(processor.getProgramName(0), "One");
    // The restore reports a program change but no unsaved change.
    EXPECT_EQ(host.programChanges, 1);
    EXPECT_EQ(host.unsavedChanges, 0);

    // Choosing a preset after the restore reports both a program change and an unsaved change.
    ASSERT_TRUE(processor.selectPreset(0, 0));
    processor.handleUpdateNowIfNeeded();
    EXPECT_EQ(processor.getProgramName(0), "Zero");
    EXPECT_EQ(host.programChanges, 2);
    EXPECT_EQ(host.unsavedChanges, 1);

    // A refresh without a change says nothing.
    processor.triggerAsyncUpdate();
    processor.handleUpdateNowIfNeeded();
    EXPECT_EQ(host.programChanges, 2);

    // Saved at "Zero": moving away is unsaved, coming back to what the host holds is not.
    stateOf(processor);
    ASSERT_TRUE(processor.selectPreset(0, 1));
    processor.handleUpdateNowIfNeeded();
    EXPECT_EQ(host.programChanges, 3);
    // Moving away from the saved preset is a new unsaved change.
    EXPECT_EQ(host.unsavedChanges, 2);
    ASSERT_TRUE(processor.selectPreset(0, 0));
    processor.handleUpdateNowIfNeeded();
    EXPECT_EQ(host.programChanges, 4);
    // Returning to the saved preset changes the program but adds no unsaved change.
    EXPECT_EQ(host.unsavedChanges, 2);
    // Removed before the listener goes out of scope.
    processor.removeListener(&host);
}
