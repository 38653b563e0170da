// Loading and unloading instruments: everything slow happens away from the engine (prepareInstrument); the
// lock is held only to swap the finished instrument in, and what it replaces is freed on the freeing thread.

#include "engine/SoundFontEngine.h"

#include "core/DebugLog.h"
#include "engine/LoadGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int heldNotesPerChannel = 128;
} // namespace

SoundFontEngine::SoundFontEngine() : summary(std::make_shared<const InstrumentSummary>())
{
    // Held-note lists never grow on the audio thread for any sane number of keys.
    for (auto& g : glide)
        g.heldNotes.reserve(heldNotesPerChannel);
    tailSeconds.store((float) sendEffects.tailSeconds());
}

SoundFontEngine::~SoundFontEngine()
{
    unload();
    delete handOver.exchange(nullptr);
}

SoundFontEngine::LoadSettings SoundFontEngine::captureLoadSettings() const
{
    // Without the lock, so a load never holds up a block: the device's rate and block size are all a load
    // needs ahead; the sound settings reach the new instrument when it is handed over.
    LoadSettings settings;
    settings.sampleRate = preparedSampleRate.load();
    settings.blockSize = preparedBlockSize.load();
    return settings;
}

bool SoundFontEngine::loadSoundFont(const juce::File& file, int maxVoices,
                                    const std::vector<PresetInfo>* knownPresets, juce::String& error,
                                    const std::atomic<bool>* cancel)
{
    const ScopedDebugTimer timer("loadSoundFont " + file.getFullPathName());
    auto prepared = prepareInstrument(file, maxVoices, knownPresets, captureLoadSettings(), cancel, error);
    if (prepared == nullptr)
        return false;
    installInstrument(std::move(prepared));
    error.clear();
    return true;
}

std::unique_ptr<SoundFontEngine::PreparedInstrument>
SoundFontEngine::prepareInstrument(const juce::File& file, int maxVoices,
                                   const std::vector<PresetInfo>* knownPresets, const LoadSettings& settings,
                                   const std::atomic<bool>* cancel, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "The selected instrument file does not exist.";
        return nullptr;
    }
    if (!LoadGuards::isRegularFile(file))
    {
        error = LoadGuards::notRegularText(file);
        return nullptr;
    }

    // Whatever the file holds, the load ends in an instrument or a sentence: memory it cannot have, or any
    // other failure below, is a failed load, never the end of the loading thread.
    try
    {
        return prepareOpenedInstrument(file, maxVoices, knownPresets, settings, cancel, error);
    }
    catch (const std::bad_alloc&)
    {
        error = LoadGuards::tooLargeText(file);
    }
    catch (const std::exception& failure)
    {
        error = "The instrument could not be loaded: " + file.getFileName() + " (" + failure.what() + ").";
    }
    catch (...)
    {
        error = "The instrument could not be loaded: " + file.getFileName();
    }
    return nullptr;
}

std::unique_ptr<SoundFontEngine::PreparedInstrument>
SoundFontEngine::prepareOpenedInstrument(const juce::File& file, int maxVoices,
                                         const std::vector<PresetInfo>* knownPresets,
                                         const LoadSettings& settings, const std::atomic<bool>* cancel,
                                         juce::String& error)
{
    auto prepared = std::make_unique<PreparedInstrument>();
    if (knownPresets != nullptr && !knownPresets->empty())
        prepared->presets = *knownPresets;
    else if (file.hasFileExtension(".sfz"))
    {
        // An SFZ file is one preset named after it; the instrument's own parse below reads the text once.
        PresetInfo info;
        info.name = file.getFileNameWithoutExtension();
        prepared->presets.push_back(info);
    }
    else if (!scanSoundFontPresets(file, prepared->presets, error))
        return nullptr;
    // The voice arrays are reserved for at most this many.
    maxVoices = juce::jlimit(1, minimumVoiceCapacity, maxVoices);
    prepared->file = file.getFullPathName();

    const InstrumentSetup setup{settings.sampleRate, settings.blockSize, maxVoices};
    prepared->instrument = Instrument::open(file, setup, cancel, error, prepared->notice);
    if (prepared->instrument == nullptr)
        return nullptr;
    // A multi-program SFZ file lists its programs, which its own parse has just read.
    if (const auto programs = prepared->instrument->ownPrograms();
        !programs.empty() && (knownPresets == nullptr || knownPresets->empty()))
    {
        prepared->presets.clear();
        for (const auto& [program, name] : programs)
        {
            PresetInfo info;
            info.program = program;
            info.presetIndex = (int)prepared->presets.size();
            info.name = name;
            prepared->presets.push_back(info);
        }
    }
    prepared->bank = prepared->presets.empty() ? 0 : prepared->presets.front().bank;
    prepared->program = prepared->presets.empty() ? 0 : prepared->presets.front().program;
    if (settings.bank >= 0)
        for (const auto& preset : prepared->presets)
            if (preset.bank == settings.bank && preset.program == settings.program)
            {
                prepared->bank = preset.bank;
                prepared->program = preset.program;
            }
    prepared->presetFound = settings.bank < 0 || prepared->instrument->hasPreset(settings.bank, settings.program);
    return prepared;
}

void SoundFontEngine::installInstrument(std::unique_ptr<PreparedInstrument> prepared)
{
    jassert(prepared != nullptr && prepared->instrument != nullptr);
    postInstrument(std::move(prepared));
    const juce::ScopedLock sl(lock);
    applyPosted();
    dropOutgoing(true);
}

void SoundFontEngine::unload()
{
    postInstrument(nullptr);
    const juce::ScopedLock sl(lock);
    applyPosted();
    dropOutgoing(true);
}

void SoundFontEngine::postInstrument(std::unique_ptr<PreparedInstrument> prepared)
{
    Retirement::retire(nullptr); // the freeing thread runs before the audio thread may hand anything to it
    if (prepared == nullptr)
        prepared = std::make_unique<PreparedInstrument>(); // the hand-over of "no instrument"
    prepared->loadEpoch = prepared->loadEpoch != 0 ? prepared->loadEpoch : loadEpoch.load();
    auto next = std::make_shared<InstrumentSummary>();
    next->kind = prepared->kind();
    if (next->kind != EngineKind::none)
    {
        next->file = prepared->file;
        next->notice = prepared->notice;
        next->presets = prepared->presets;
        next->bank = prepared->bank;
        next->program = prepared->program;
        // Not yet handed over: this thread is still the instrument's only user.
        next->layout = std::make_shared<const InstrumentLayout>(prepared->instrument->describeLayout());
    }
    // A preset chosen for the instrument that is being replaced no longer applies.
    requestedPreset.store(0);
    publishSummary(std::move(next));
    if (auto* dropped = handOver.exchange(prepared.release()))
    {
        // Off the audio thread, so the pool registry forgets at once a pool nobody plays.
        if (dropped->instrument != nullptr)
            dropped->instrument->releaseSharedSamples();
        Retirement::retire(dropped);
    }
}

void SoundFontEngine::applyPosted()
{
    if (auto* posted = handOver.exchange(nullptr))
        handOverTo(std::unique_ptr<PreparedInstrument>(posted));
    if (const uint64_t request = requestedPreset.exchange(0); request != 0)
        selectLoadedPreset((int)((request >> 16) & 0xffff), (int)(request & 0xffff));
}

void SoundFontEngine::handOverTo(std::unique_ptr<PreparedInstrument> prepared)
{
    const bool wasPlaying = instrument != nullptr;
    // The prepared record now takes the instrument that played; it fades while the new one plays.
    instrument.swap(prepared->instrument);
    loadedFile.swapWith(prepared->file);
    presets.swap(prepared->presets);
    currentBank = instrument != nullptr ? prepared->bank : 0;
    currentProgram = instrument != nullptr ? prepared->program : 0;
    const uint32_t epoch = prepared->loadEpoch;
    packedEnvelopeReadout.store(0);
    prepared->fadeRemaining = wasPlaying && fadeMix.getNumSamples() > 0 ? fadeLength : 0;
    // Instruments replaced a moment ago keep fading beside it; cutting one off would be a step. With every
    // slot taken, the oldest (the quietest, as all fade alike) goes. One without a fade waits here too, so a
    // caller off the audio thread can let go of its samples at once (dropOutgoing).
    if (outgoingCount == maxOutgoing)
        retireOutgoing(0, false);
    outgoing[(size_t)outgoingCount++] = std::move(prepared);

    // Settings that moved while it was read (a new device rate, a parameter) apply now.
    if (instrument != nullptr)
    {
        instrument->start(sampleRate, currentBank, currentProgram, polyphony, sound);
        instrument->setOutputRouting(outputRouting);
    }
    resetAllGlideState();
    if (instrument != nullptr)
        replayChannelMemory(epoch);
}

void SoundFontEngine::retireOutgoing(int slot, bool releasePool)
{
    auto* old = outgoing[(size_t)slot].release();
    // Off the audio thread the shared samples go at once, so the pool registry forgets a pool nobody plays;
    // the memory is freed on the freeing thread either way.
    if (releasePool && old->instrument != nullptr)
        old->instrument->releaseSharedSamples();
    Retirement::retire(old);
    for (int i = slot; i + 1 < outgoingCount; ++i)
        outgoing[(size_t)i] = std::move(outgoing[(size_t)i + 1]);
    --outgoingCount;
}

void SoundFontEngine::dropOutgoing(bool releasePool)
{
    while (outgoingCount > 0)
        retireOutgoing(outgoingCount - 1, releasePool);
}

void SoundFontEngine::renderOutgoing(juce::AudioBuffer<float>& buffer, int count, const OutputTable* aux)
{
    for (int slot = 0; slot < outgoingCount;)
    {
        if (renderFading(*outgoing[(size_t)slot], buffer, count, aux))
            ++slot;
        else
            retireOutgoing(slot, false);
    }
}

bool SoundFontEngine::renderFading(PreparedInstrument& old, juce::AudioBuffer<float>& buffer, int count,
                                   const OutputTable* aux)
{
    if (old.fadeRemaining <= 0)
        return false;
    if (count <= 0)
        return true;
    const int n = std::min({count, old.fadeRemaining, fadeMix.getNumSamples(), buffer.getNumSamples()});
    // Routed voices fade on their own outputs: each output the host gives renders into its own pair of
    // fadeMix, the others fall to the main's.
    OutputTable fadeOutputs;
    int pairs = 1;
    for (int k = 0; k <= auxOutputCount; ++k)
    {
        const bool own = k == 0 || (aux != nullptr && aux->left[(size_t)k] != nullptr &&
                                    fadeMix.getNumChannels() >= 2 * (k + 1));
        const int pair = own ? k : 0;
        fadeOutputs.left[(size_t)k] = fadeMix.getWritePointer(2 * pair);
        fadeOutputs.right[(size_t)k] = fadeMix.getWritePointer(2 * pair + 1);
        if (own)
        {
            fadeMix.clear(2 * k, 0, n);
            fadeMix.clear(2 * k + 1, 0, n);
            pairs = k + 1;
        }
    }
    // Dry and without glides: the effects and the channels belong to the new instrument.
    RenderContext context{sound, sampleRate, nullptr, offlineRendering};
    context.outputs = aux != nullptr ? &fadeOutputs : nullptr;
    if (old.instrument != nullptr)
        old.instrument->render(fadeMix, 0, n, context);
    // A straight line from where the fade stands to silence.
    const float step = 1.0f / (float)std::max(1, fadeLength);
    for (int k = 0; k < pairs; ++k)
    {
        if (k > 0 && fadeOutputs.left[(size_t)k] == fadeOutputs.left[0])
            continue;
        float gain = (float)old.fadeRemaining * step;
        float* left = fadeOutputs.left[(size_t)k];
        float* right = fadeOutputs.right[(size_t)k];
        for (int i = 0; i < n; ++i)
        {
            gain -= step;
            left[i] *= gain;
            right[i] *= gain;
        }
        if (k > 0)
        {
            aux->touched |= 1u << k;
            juce::FloatVectorOperations::add(aux->left[(size_t)k], left, n);
            juce::FloatVectorOperations::add(aux->right[(size_t)k], right, n);
            continue;
        }
        if (buffer.getNumChannels() == 1)
        {
            float* out = buffer.getWritePointer(0);
            for (int i = 0; i < n; ++i)
                out[i] += 0.5f * (left[i] + right[i]);
        }
        else
        {
            buffer.addFrom(0, 0, fadeMix, 0, 0, n);
            buffer.addFrom(1, 0, fadeMix, 1, 0, n);
        }
    }
    old.fadeRemaining -= n;
    return old.fadeRemaining > 0;
}
