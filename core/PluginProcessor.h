#pragma once

#include "core/CallbackTiming.h"
#include "core/InstanceSoundPresets.h"
#include "core/InstrumentLoader.h"
#include "core/KeyboardBridge.h"
#include "core/Parameters.h"
#include "core/SoundEdits.h"
#include "engine/SoundFontEngine.h"
#include "library/InstanceLibrary.h"
#include "library/LibraryCatalogue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A value copy of everything the window draws, taken on the message thread.
struct UiSnapshot
{
    juce::String loadedFileName;
    juce::String sf2Path;
    juce::String statusText;
    int currentBank = 0;
    int currentProgram = 0;
    int selectedLibraryIndex = -1;
    bool hasLoadedInstrument = false;
    bool isRestoring = false;
    int importedLibraryCount = 0;
    int includedLibraryCount = 0;
    bool hasHiddenIncludedLibraries = false;
    std::vector<SoundFontEngine::PresetInfo> presets;
    std::vector<ImportedSoundFont> libraries;
    std::vector<FavoriteInstrument> favorites;
};

// The loaded instrument's keyboard, for the on-screen keys: the runs of keys the playing preset sounds, and
// the keys that switch its articulations with the names the instrument gives them (empty when none).
struct KeyboardLayout
{
    struct KeyRange
    {
        int low = 0, high = 127;
    };
    struct Keyswitch
    {
        int key = 0;
        juce::String label;
    };
    std::vector<KeyRange> playable;
    std::vector<Keyswitch> keyswitches;
};

// A controller the loaded instrument names (an SFZ label_ccN), with the value it starts at (its set_ccN).
struct InstrumentController
{
    int number = 0;
    juce::String label;
    int defaultValue = 0; // 0..127
};

// The plug-in: owns the parameters and the engine and turns each audio block's MIDI into sample-accurate
// engine calls. See CONTRIBUTING.md for which of these calls run on the audio thread. Its parts: the
// library side (`InstanceLibrary`: selection, storage folder, imports, favourites, removal over the
// process's one InstrumentLibrary), the sound presets (`InstanceSoundPresets`), the restore thread
// (`InstrumentLoader`) and the on-screen keyboard's bridge (`KeyboardBridge`). The processor forwards to
// them and joins them: what a load does, the status line, the saved state, the window's snapshot.
class CantrelAudioProcessor : public juce::AudioProcessor,
                              public juce::ChangeBroadcaster,
                              public juce::AsyncUpdater
{
public:
    // `headless` skips everything that reads the user's library and sound presets at start-up (and the
    // recall of stored sound settings), so an offline render depends only on its own arguments.
    // `plugin` is how the plug-in formats start: as `loadLibrary`, and once the plug-in is really used (its
    // audio prepared or its window opened) without a state from the host or a default library, it writes the
    // starter bank it carries where included sounds are found (when missing) and plays the first included
    // library, so a first start sounds at once. Describing the plug-in (an LV2 manifest) does neither.
    enum class Startup
    {
        loadLibrary,
        headless,
        plugin
    };
    explicit CantrelAudioProcessor(Startup startup = Startup::loadLibrary);
    ~CantrelAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static const std::array<const char*, 20>& soundParameterIds() { return processorSoundParameterIds; }

    // Audio side
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // While the host bypasses the instrument its output stays silent and note-ons are dropped, but every other
    // message still acts (note-offs, the sustain pedal, controllers 120/121/123, the wheel...), so no note or
    // bend comes back stuck.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void syncParametersToEngine();

    // Fixed properties
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    const juce::String getName() const override { return "Sondrel"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsDoublePrecisionProcessing() const override { return false; }
    // The shared reverb's ring after the last note (0 with the reverb off).
    double getTailLengthSeconds() const override { return engine.getTailSeconds(); }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // The one program is named after the loaded preset, so hosts never list a nameless program.
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Status line shown by the window.
    juce::String getStatusText() const;
    void setStatusText(const juce::String& text);
    UiSnapshot getUiSnapshot() const;

    // Storage locations
    juce::File getLibraryStorageDirectory() const;
    // The folder `customStoragePath` names (none when empty), and whether it is still only a request: named
    // by a project, not chosen by the user here or earlier.
    juce::File getRequestedStorageFolder() const;
    bool isStorageRequestPending() const;
    juce::String getLibraryStoragePathDisplayText() const;
    juce::Array<juce::File> getManagedLibraryStorageDirectories() const;
    juce::String getCustomStoragePath() const;
    void setCustomStoragePath(const juce::String& path);
    static juce::File getDefaultLibraryStorageDirectory();
    // Settings-tab actions: a chosen folder (created when missing) or back to the default one.
    bool chooseLibraryStorageFolder(const juce::File& folder);
    void resetLibraryStorageFolder();
    // Settings: imports use the chosen files where they are instead of copying them (copying is the default).
    bool getImportsUseFilesInPlace() const;
    void setImportsUseFilesInPlace(bool inPlace);

    // How the host's audio callbacks went since the processor was made (logged after every load).
    CallbackTiming::Figures getCallbackTiming() const { return callbackTiming.read(); }

    // Loading. Every load runs on the restore thread; these return once it is requested.
    // `presetChoice`: the request chooses a preset; when that file is already playing by the time it runs,
    // only the preset changes (otherwise the file is loaded again, as a restored state wants).
    void startBackgroundRestore(const juce::String& path, int bank, int program, bool presetChoice = false);
    bool selectPreset(int bank, int program);
    bool loadImportedPreset(int libraryIndex, int bank, int program);
    bool loadImportedLibrary(int libraryIndex);
    void unloadSoundFont();
    bool isRestoring() const { return loader.isLoading(); }
    // Blocks until no load is running or queued (tools and tests); false when the time ran out.
    bool waitForBackgroundRestore(int timeoutMs);

    // Library catalogue (the process's InstrumentLibrary, seen from this instance)
    InstrumentLibrary& getLibrary() { return instanceLibrary.shared(); }
    // Saves library_state.xml; a failure goes to the status line.
    bool saveGlobalLibraryState();
    void serialiseImportedLibraries(juce::ValueTree& tree) const;
    void serialiseFavoriteInstruments(juce::ValueTree& tree) const;
    // A saved catalogue adds what the library lacks and removes nothing; its selection is this instance's.
    void deserialiseImportedLibraries(const juce::ValueTree& tree);
    void deserialiseFavoriteInstruments(const juce::ValueTree& tree);
    bool syncIncludedLibrariesFromDisk();
    juce::StringArray loadHiddenIncludedLibraryNames() const;
    juce::String getDefaultLibraryIdentifier() const;
    bool isIncludedLibraryPath(const juce::String& path) const;
    bool selectImportedLibrary(int index);
    void renameImportedLibrary(int index, const juce::String& newName);
    void setDefaultLibrary(int index);
    void restoreStarterSounds();
    std::vector<ImportedSoundFont> getImportedLibraries() const;
    int getImportedLibraryCount() const;
    std::vector<FavoriteInstrument> getFavoriteInstruments() const;
    int getSelectedLibraryIndex() const;
    static juce::File getLibraryStateFile();
    // Picks up what other processes wrote to the library's files (a window opening or gaining focus).
    void refreshLibraryFromDisk();

    // Preset catalogue
    bool ensureImportedLibraryPresetsLoaded(int index, ImportedSoundFont& library, juce::String& error);
    void startBackgroundLibraryHydration();
    bool isHydrating() const { return instanceLibrary.shared().isHydrating(); }
    std::vector<SoundFontEngine::PresetInfo> getPresetsForBank(int bank) const;
    juce::String getExpandedPresetDisplayName(const SoundFontEngine::PresetInfo& preset) const;
    juce::String getPresetDisplayName(int bank, int program) const;
    static const std::array<const char*, 128> gmProgramNames;

    // Sound settings stored per preset
    void recallCurrentSoundPreset();
    juce::ValueTree getSoundPresetTree() const;
    void saveCurrentSoundPreset();
    void saveCustomSoundPreset(const juce::String& name);
    void editCustomSoundPreset(const juce::String& id, const juce::String& newName, bool deletePreset);
    void toggleCustomSoundPresetFavorite(const juce::String& id);
    bool loadCustomSoundPreset(const juce::String& id);
    juce::ValueTree getCustomSoundPresets() const;
    juce::String getActiveCustomSoundPreset() const;
    // "Reset to defaults": only the controls while a custom preset plays, else forgets this preset's settings.
    // Either is one undoable step.
    void resetSoundControlsToDefaults();
    // The session's edits of the sound controls: the unsaved ones of each preset come back when it is chosen
    // again, and the playing preset's can be undone (message thread).
    SoundEdits& getSoundEdits() { return soundEdits; }
    // Whether the sound controls differ from what the playing preset (or custom preset) recalled or saved.
    bool hasUnsavedSoundChanges() const { return soundPresets.hasUnsavedEdits(); }

    // Favourites
    bool isFavoriteInstrument(int libraryIndex, int bank, int program) const;
    void toggleFavoriteInstrument(int libraryIndex, int bank, int program);

    // Importing and removing libraries
    // Queues dropped or chosen files; they are copied one at a time, also after the window closes.
    void importFiles(const juce::StringArray& paths);
    bool isImporting() const { return instanceLibrary.importing(); }
    // Lines "file: reason" of imports that failed, or were stopped by an earlier unloading, since the last call.
    juce::StringArray takeImportFailures();
    // The identifier of a library entry an import found already there (once), for the window to choose.
    juce::String takeEntryToShow() { return instanceLibrary.takeShownEntry(); }
    // Appends an entry made by an import and selects it; returns its index.
    int addImportedLibrary(const ImportedSoundFont& library);
    void removeImportedLibrary(int index);

    // The starter bank the plug-in binary carries (set once by its entry point; not copied).
    static void setBundledStarterSounds(const void* data, size_t size);
    // Asks for the first start on the message thread (see Startup::plugin); later calls do nothing.
    void requestFirstStart();
    // What the loaded instrument shows of itself: its keys and keyswitches, and the controllers it names.
    KeyboardLayout getKeyboardLayout() const;
    std::vector<InstrumentController> getInstrumentControllers() const;
    // Message thread: a controller of MIDI channel 1 moved in the window; it reaches the instrument at the
    // start of the next block (a few queued at most; more wait for the block after).
    void sendInstrumentController(int number, int value);
    // The on-screen keyboard's notes, merged into every block's MIDI; incoming notes light its keys.
    juce::MidiKeyboardState& getKeyboardState() { return keyboard.getState(); }
    // Message thread: lights the on-screen keys the host holds (the window calls it on a timer).
    void showHostNotesOnKeyboard() { keyboard.showHostNotes(); }
    // The loudest sample of a channel (0 left, 1 right) since the last call, which resets it.
    float takeOutputPeak(int channel);
    // The loudest sample of a side (0 left, 1 right) of output k (1..16) since the last call, which resets it;
    // measured only while voices are routed and a window shows the meters.
    float takeAuxOutputPeak(int output, int side);
    void setAuxOutputMetersShown(bool shown) { auxMetersShown.store(shown, std::memory_order_relaxed); }
    // Bit k set: the host gives output k (1..16), as the last block found the buses.
    uint32_t getEnabledAuxOutputs() const { return enabledAuxOutputs.load(std::memory_order_relaxed); }
    // Bit k set: output k got sound in the last block (the others were left silent).
    uint32_t getSoundingAuxOutputs() const { return soundingAuxOutputs.load(std::memory_order_relaxed); }
    // The buses: the main output, then the other outputs, off until the host turns them on.
    static BusesProperties outputBuses();
    // The window's scale (1 = 940 x 750), saved in the plug-in state; clamped to 0.75 to 2.
    double getEditorScale() const { return editorScale.load(); }
    void setEditorScale(double scale) { editorScale.store(juce::jlimit(0.75, 2.0, std::isfinite(scale) ? scale : 1.0)); }

    juce::AudioProcessorValueTreeState& getParameterState() { return parameters; }
    SoundFontEngine& getEngine() { return engine; }
    uint64_t getPackedEnvelopeReadout() const { return engine.packedEnvelopeReadout.load(std::memory_order_relaxed); }

    void handleAsyncUpdate() override;
    // A status text followed by why a file write failed (the change itself is kept).
    static juce::String withWriteFailure(const juce::String& text, const juce::String& error);
    // The shared body of processBlock and processBlockBypassed; bypassed blocks drop note-ons and render into
    // the buffer only to let releases run, then clear it.
    void renderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed);

private:
    // The block's channel messages (at most three bytes each) and the on-screen keyboard's notes, in
    // `blockMidi`, without allocating.
    void gatherBlockMidi(const juce::MidiBuffer& midi, int numSamples);
    // A block that cannot take the engine keeps its messages (and the keyboard's) for the next one that can.
    void keepBlockMidi(const juce::MidiBuffer& midi, int numSamples, bool bypassed);
    void storeOutputPeaks(const juce::AudioBuffer<float>& buffer, int numSamples);
    // The block's other outputs the host gives, when voices are routed to them; false when none plays.
    bool findAuxOutputs(juce::AudioBuffer<float>& buffer, OutputTable& outputs);
    void runFirstStart();
    using LoadJob = InstrumentLoader::Job;
    // Posts an instrument (null: none) to the engine and waits until the audio thread has taken it; with no
    // audio running, takes the engine lock and swaps it in itself. Never called on the audio thread.
    void handOver(std::unique_ptr<SoundFontEngine::PreparedInstrument> prepared);
    // True while the host calls processBlock regularly.
    bool audioRunning() const;
    // What follows a preset becoming the playing one: its sound settings, the library selection.
    void presetSelected();
    // The parts of a load that use the processor, both quick and free of disk access (the restore thread
    // calls them): what to read, and then what to do with what was read.
    void beginLoad(LoadJob& job);
    void finishLoad(LoadJob& job, bool cancelled);
    // A copy of the catalogue entry with its presets read; false when the index is out of range, or (with
    // the reason in the status text) when its presets cannot be read.
    bool takeImportedLibraryWithPresets(int libraryIndex, ImportedSoundFont& library);
    // A preset of a library whose presets are known: loads the library's file, or selects within it.
    bool loadPresetOfImportedLibrary(const ImportedSoundFont& library, int bank, int program);
    void readLoadedPreset(juce::String& file, int& bank, int& program) const;
    juce::String getLoadedPath() const;

    juce::AudioProcessorValueTreeState parameters;
    SoundEdits soundEdits;
    SoundFontEngine engine;

    struct RawParameters
    {
        std::atomic<float>* masterVolume = nullptr;
        std::atomic<float>* polyphony = nullptr;
        std::atomic<float>* transpose = nullptr;
        std::atomic<float>* pitchBendRange = nullptr;
        std::atomic<float>* glissandoTimeMs = nullptr;
        std::atomic<float>* glideMode = nullptr;
        std::atomic<float>* sweepOffsetSemitones = nullptr;
        std::atomic<float>* filterCutoffHz = nullptr;
        std::atomic<float>* filterResonance = nullptr;
        std::atomic<float>* filterEnvelopeAmount = nullptr;
        std::atomic<float>* ampAttackSeconds = nullptr;
        std::atomic<float>* ampDecaySeconds = nullptr;
        std::atomic<float>* ampReleaseSeconds = nullptr;
        std::atomic<float>* filterAttackSeconds = nullptr;
        std::atomic<float>* filterDecaySeconds = nullptr;
        std::atomic<float>* filterReleaseSeconds = nullptr;
        std::atomic<float>* ampSustain = nullptr;
        std::atomic<float>* filterSustain = nullptr;
        std::atomic<float>* filterType = nullptr;
        std::atomic<float>* reverbLevel = nullptr;
        std::atomic<float>* reverbSize = nullptr;
        std::atomic<float>* reverbDamping = nullptr;
        std::atomic<float>* chorusLevel = nullptr;
        std::atomic<float>* chorusRate = nullptr;
        std::atomic<float>* chorusDepth = nullptr;
        std::atomic<float>* outputRouting = nullptr;
        std::atomic<float>* reverbSend = nullptr;
        std::atomic<float>* chorusSend = nullptr;
    } raw;

    CallbackTiming callbackTiming;
    std::atomic<double> lastBlockStart{-1.0e9}; // CallbackTiming::now() of the last block
    std::atomic<uint32_t> blocksWithoutEngine{0}; // blocks left silent because the engine lock was busy

    // What the host was last told of the loaded preset (its program name), and the preset its saved state
    // holds: a change the host did not cause itself marks its session as modified.
    std::mutex hostPresetMutex;
    juce::String presetAnnouncedToHost = presetKey({}, 0, 0), presetKnownToHost = presetKey({}, 0, 0);
    static juce::String presetKey(const juce::String& file, int bank, int program);
    void announcePresetChangeToHost();

    const bool headless;
    const bool playsIncludedLibraryFirst;
    std::atomic<bool> firstStartRequested{false}, firstStartPending{false}, stateRestoredByHost{false};

    KeyboardBridge keyboard;
    // Controllers the window sent, for the audio thread to take: one writer (the message thread), one reader.
    static constexpr int windowControllerRoom = 64;
    juce::AbstractFifo windowControllers{windowControllerRoom};
    std::array<std::array<juce::uint8, 3>, windowControllerRoom> windowControllerMessages{};
    // Reserved at construction; never grows on the audio thread (what would not fit is dropped).
    juce::MidiBuffer blockMidi;
    // Messages of blocks that found the engine busy, played at the start of the next block (reserved alike).
    juce::MidiBuffer keptMidi;
    static constexpr int blockMidiBytes = 65536;
    std::array<std::atomic<float>, 2> outputPeaks{};
    std::array<std::atomic<float>, 2 * (auxOutputCount + 1)> auxOutputPeaks{};
    std::atomic<uint32_t> enabledAuxOutputs{0}, soundingAuxOutputs{0};
    std::atomic<bool> auxMetersShown{false};
    std::atomic<double> editorScale{1.0};

    // Guards this instance's current path and status text. Never held while loading, scanning or touching
    // the disk, nor while calling a part.
    mutable std::mutex instanceMutex;
    juce::String sf2Path;
    juce::String statusText{"Import an SF2 or SFZ to get started."};

    // The parts, made after everything their callbacks use; the loader goes first at destruction.
    InstanceLibrary instanceLibrary;
    InstanceSoundPresets soundPresets;
    InstrumentLoader loader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CantrelAudioProcessor)
};
