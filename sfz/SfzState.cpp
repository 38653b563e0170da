#include "sfz/SfzState.h"


#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <limits>

namespace
{
using SfzState = SoundFontEngine::SfzState;

constexpr uint64_t randomMask = (uint64_t(1) << 48) - 1;
// Voices for the largest polyphony are reserved up front, so a polyphony change never allocates.
constexpr size_t reservedVoices = 256;
// Pitch offsets beyond +-100 octaves only come from absurd opcodes; the limit keeps the step finite.
constexpr double pitchLimitSemitones = 1200.0;
// Modulation of the pitch and of the region filter's cutoff is worked out every this many frames.
constexpr int controlInterval = 16;
// How long a voice takes to fade out before a late stream's frames run out, and back in after.
constexpr double lateFadeSeconds = 0.003;

void resetVisualEnvelope(VisualEnvelope& envelope)
{
    envelope.adsr.reset();
    envelope.level = 0.0f;
    envelope.progress = 0.0f;
    envelope.stage = EnvelopeStage::idle;
    envelope.releaseStartLevel = 0.0f;
    envelope.releasing = false;
}

// The engine's envelope, one frame on. Holding its sustain level it stays there until released (or reset,
// which leaves it idle), so stepping it would change nothing.
inline bool heldAtSustain(const VisualEnvelope& envelope)
{
    return envelope.stage == EnvelopeStage::sustain && envelope.level == envelope.sustain &&
           !envelope.releasing;
}

inline float stepEngineEnvelope(VisualEnvelope& envelope)
{
    if (heldAtSustain(envelope))
        return envelope.level;
    return envelope.step();
}

bool validChannel(int channel)
{
    return channel >= 0 && channel < SoundFontEngine::channelCount;
}

// The constant-power pan curve scaled to unity at the centre: hard to one side is +3 dB there and silence on
// the other.
void unityPan(float pan, float& left, float& right)
{
    if (pan == 0.0f)
    {
        left = right = 1.0f; // exactly, where most regions sit
        return;
    }
    // The angle (pan + 1) pi / 4 as a phase of the sine's cycle; controllers move it every control block.
    const double phase = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * 0.125;
    left = 1.41421356f * sfzSineOfPhase(phase + 0.25);
    right = 1.41421356f * sfzSineOfPhase(phase);
}

// A frame's share of the 5 ms glide by which controllers move sounding voices.
float frameSmoothingFor(double rate)
{
    return 1.0f - std::exp(-1.0f / (0.005f * (float)rate));
}

// Targets a controller moves while a voice sounds; the others are read when it starts or is released.
bool followedWhileSounding(SfzCcTarget target)
{
    if (sfzIsAmpegTarget(target))
        return false;
    switch (target)
    {
    case SfzCcTarget::offset:
    case SfzCcTarget::ampVeltrack:
    case SfzCcTarget::lfoDelay:
    case SfzCcTarget::lfoFade:
    case SfzCcTarget::pitcheg:
    case SfzCcTarget::egTime:
    case SfzCcTarget::egLevel:
        return false;
    default:
        return true;
    }
}
} // namespace

void SfzState::panGains(float pan, float position, bool stereo, float& left, float& right)
{
    if (!stereo)
    {
        unityPan(pan + position, left, right);
        return;
    }
    float positionLeft, positionRight;
    unityPan(pan, left, right);
    unityPan(position, positionLeft, positionRight);
    left *= positionLeft;
    right *= positionRight;
}

SfzState::Region SfzState::Region::fromParsed(const ParsedSfzRegion& parsed,
                                              std::shared_ptr<const juce::AudioBuffer<float>> data,
                                              double rate, SampleLoop fileLoop)
{
    return fromParsed(parsed, SfzSample::inMemory(std::move(data), rate, fileLoop));
}

SfzState::Region SfzState::Region::fromParsed(const ParsedSfzRegion& parsed,
                                              std::shared_ptr<const SfzSample> sample)
{
    Region r;
    const SampleLoop fileLoop = sample != nullptr ? sample->fileLoop() : SampleLoop{};
    r.sampleRate = sample != nullptr ? sample->getSampleRate() : 44100.0;
    r.sample = std::move(sample);
    r.loKey = parsed.loKey;
    r.hiKey = parsed.hiKey;
    r.loVel = parsed.loVel;
    r.hiVel = parsed.hiVel;
    r.pitchKeycenter = parsed.pitchKeycenter;
    r.loopStart = parsed.loopStart;
    // loop_end names the loop's last frame, as a sample file's own loop does; kept as the frame after it.
    r.loopEnd = parsed.loopEnd > 0 && parsed.loopEnd < std::numeric_limits<int>::max() ? parsed.loopEnd + 1
                                                                                        : parsed.loopEnd;
    r.volumeGain = parsed.volumeGain;
    r.pan = parsed.pan;
    r.ampegAttack = parsed.ampegAttack;
    r.ampegDecay = parsed.ampegDecay;
    r.ampegSustain = parsed.ampegSustain;
    r.ampegRelease = parsed.ampegRelease;
    r.tune = parsed.tune;
    r.pitchKeytrack = parsed.pitchKeytrack;
    r.ampVeltrack = parsed.ampVeltrack;
    r.loRand = parsed.loRand;
    r.hiRand = parsed.hiRand;
    r.transpose = parsed.transpose;
    r.group = parsed.group;
    r.offBy = parsed.offBy;
    r.seqLength = parsed.seqLength;
    r.seqPosition = parsed.seqPosition;
    r.loopMode = parsed.loopMode;
    r.sustainLoop = parsed.sustainLoop;
    r.releaseTrigger = parsed.releaseTrigger;
    r.model = parsed.model;
    const auto& m = r.model;
    const auto hasTarget = [&m](SfzCcTarget target) { return m.hasModulation(target); };
    r.hasFilter = m.cutoff >= 0.0f;
    r.stereo = r.sample != nullptr && r.sample->getNumChannels() > 1;
    r.ampLfoRuns = m.lfoRuns(m.amplfo, SfzCcTarget::ampLfoDepth);
    r.pitchLfoRuns = m.lfoRuns(m.pitchlfo, SfzCcTarget::pitchLfoDepth);
    r.filLfoRuns = m.lfoRuns(m.fillfo, SfzCcTarget::filLfoDepth);
    // The v2 LFOs and flex envelopes run when some route uses them.
    const auto routesTo = [](const std::vector<SfzModRoute>& routes, auto test)
    { return std::any_of(routes.begin(), routes.end(), test); };
    const auto routeTo = [&](SfzModDest dest)
    {
        const auto same = [dest](const SfzModRoute& route) { return route.dest == dest; };
        return routesTo(m.lfoRoutes, same) || routesTo(m.egRoutes, same);
    };
    r.flexLfos = m.lfoRoutes.empty() ? 0 : (int)m.lfos.size();
    r.flexEgs = m.egRoutes.empty() ? 0 : (int)m.egs.size();
    r.hasFilter2 = m.cutoff2 >= 0.0f;
    r.slotModulated =
        std::any_of(m.ccModulations.begin(), m.ccModulations.end(),
                    [](const SfzCcModulation& mod)
                    { return mod.target >= SfzCcTarget::lfoFreq && mod.target <= SfzCcTarget::eqBw; }) ||
        hasTarget(SfzCcTarget::egDepth) || hasTarget(SfzCcTarget::egTime) || hasTarget(SfzCcTarget::egLevel);
    r.eqModulated = routeTo(SfzModDest::eqGain) || routeTo(SfzModDest::eqFreq) || routeTo(SfzModDest::eqBw) ||
                    hasTarget(SfzCcTarget::eqGain) || hasTarget(SfzCcTarget::eqFreq) ||
                    hasTarget(SfzCcTarget::eqBw);
    r.hasEq = m.eqUsed() || r.eqModulated;
    r.anyVoiceFilter = m.cutoff >= 0.0f || r.hasFilter2 || r.hasEq;
    r.cutoff2Modulated = r.hasFilter2 && routeTo(SfzModDest::cutoff2);
    r.panModulated = routeTo(SfzModDest::pan);
    r.filegUsed = m.fileg.depth != 0.0f || m.filegVel2depth != 0.0f || hasTarget(SfzCcTarget::filegDepth);
    r.pitchegUsed = m.pitcheg.depth != 0.0f || hasTarget(SfzCcTarget::pitchegDepth);
    // Modulations read only at the start or the release of a note keep a region on the plain path; envelope
    // times on controllers are followed while the note sounds when the region asks for it (ampeg_dynamic).
    r.controllerDriven =
        !m.ccCrossfades.empty() || std::any_of(m.ccModulations.begin(), m.ccModulations.end(),
                                               [&m](const SfzCcModulation& mod) {
                                                   return followedWhileSounding(mod.target) ||
                                                          (m.ampegDynamic && sfzIsAmpegTarget(mod.target));
                                               });
    r.releaseModulated = hasTarget(SfzCcTarget::ampegRelease);
    r.modulated = r.controllerDriven || r.filegUsed || r.pitchegUsed || r.ampLfoRuns || r.pitchLfoRuns ||
                  r.filLfoRuns || r.flexLfos > 0 || r.flexEgs > 0 || r.hasFilter2 || r.hasEq ||
                  m.bendSmooth > 0.0f;
    r.controllerOnly = r.controllerDriven && !r.hasFilter && !r.filegUsed && !r.pitchegUsed &&
                       !r.ampLfoRuns && !r.pitchLfoRuns && !r.filLfoRuns && r.flexLfos == 0 &&
                       r.flexEgs == 0 && !r.hasFilter2 && !r.hasEq && !r.slotModulated &&
                       !(m.bendSmooth > 0.0f) && !m.ampegDynamic && !hasTarget(SfzCcTarget::pitch) &&
                       !hasTarget(SfzCcTarget::width);
    r.cutoffModulated = r.hasFilter && (r.filegUsed || r.filLfoRuns || hasTarget(SfzCcTarget::cutoff) ||
                                        routeTo(SfzModDest::cutoff));
    r.pitchModulated = r.pitchegUsed || r.pitchLfoRuns || hasTarget(SfzCcTarget::pitch) ||
                       routeTo(SfzModDest::pitch) || m.bendSmooth > 0.0f;
    r.hasConditions = m.swLast >= 0 || m.swDown >= 0 || m.swUp >= 0 || m.swPrevious >= 0 || m.triggerFirst ||
                      m.triggerLegato || (m.swLoKey >= 0 && m.swHiKey >= 0) || !m.ccRanges.empty();
    r.controllerTriggered = !m.ccTriggers.empty();
    r.stereoShaped =
        r.stereo && (m.width != 100.0f || hasTarget(SfzCcTarget::width) || routeTo(SfzModDest::width));
    if (fileLoop.present())
    {
        if (r.loopStart < 0)
            r.loopStart = fileLoop.start;
        if (r.loopEnd < 0)
            r.loopEnd = fileLoop.end;
        if (!parsed.loopModeGiven)
            r.loopMode = 2; // loop_continuous
    }

    const int frames = r.frameCount();
    r.offset = std::max(0, std::min(parsed.offset, frames - 1));
    r.end = parsed.end < 1 ? frames : std::max(r.offset + 1, std::min(parsed.end, frames));
    if (frames < 1)
        r.end = 0;
    return r;
}

void SfzState::Voice::stop()
{
    if (streamed != nullptr)
        streamed->endUse();
    streamed = nullptr;
    region.reset();
    channel = -1;
    key = -1;
    active = false;
    held = false;
    deferredRelease = false;
    looping = false;
    envelopeOverride = false;
    position = 0.0;
    step = 1.0;
    gainLeft = 1.0f;
    gainRight = 1.0f;
    ampeg.reset();
    ampegLevel = 0.0f;
    soundKey = -1;
    velocity = 0;
    pitchCents = 0.0f;
    delayLeft = 0;
    fadeGain = fadeLeft = 1.0f;
    fadeStep = 0.0f;
    noteEvent = 0;
    lastPan = lastPosition = std::numeric_limits<float>::quiet_NaN();
    panLeft = panRight = 1.0f;
    panLeftStep = panRightStep = 0.0f;
    modWidth = keyPan = bendCents = fadeShape = 0.0f;
    filegDepth = pitchegDepth = 0.0f;
    filter2.clear();
    eq.clear();
    streamGain = 1.0f;
    fileg.reset();
    pitcheg.reset();
    amplfo = pitchlfo = fillfo = SfzLfo();
    regionFilter.clear();
    modPitchFactor = 1.0f;
    ampLfoGain = 1.0f;
    ccPitchCents = targetPitchCents = 0.0f;
    ccCutoffCents = targetCutoffCents = 0.0f;
    width = targetWidth = 1.0f;
    controlLeft = 0;
    triggerCc = -1;
    resetVisualEnvelope(ampOverride);
    resetVisualEnvelope(filterEnvelope);
    filter.resetTo(FilterMode::off);
    group = 0;
}

SfzState::SfzState()
{
    setSampleRate(outputSampleRate);
    formatManager.registerFormat(new juce::WavAudioFormat(), true);
    formatManager.registerFormat(new juce::AiffAudioFormat(), false);
    formatManager.registerFormat(new juce::FlacAudioFormat(), false);
    formatManager.registerFormat(new juce::OggVorbisAudioFormat(), false);

    randomState = (uint64_t)juce::Random::getSystemRandom().nextInt64() & randomMask;
    voices.reserve(reservedVoices);
    initialControllers.fill(-1.0f);
    for (auto& channel : channels)
        channel.controls.reset(initialControllers, -1);
}

SfzState::~SfzState()
{
    // Voices still sounding let go of their streamed samples, which may be shared with other instruments.
    for (auto& voice : voices)
        voice.stop();
}

// ---------------------------------------------------------------------------------------------------------------
// Loading and settings

void SfzState::setRegions(std::vector<RegionPtr> newRegions)
{
    regions = std::move(newRegions);
    regionTurns.assign(regions.size(), 0);
    controllerRegions.clear();
    std::vector<SfzRegionIndex::Range> ranges(regions.size(), SfzRegionIndex::Range{0, -1, 0, -1});
    for (size_t i = 0; i < regions.size(); ++i)
    {
        const auto* region = regions[i].get();
        if (region == nullptr)
            continue;
        if (region->controllerTriggered)
            controllerRegions.push_back(i);
        ranges[i] = {region->loKey, region->hiKey, region->loVel, region->hiVel};
    }
    regionIndex.build(ranges);
    noteCandidates.assign(regions.size(), 0);

    switchKeys.fill(false);
    defaultSwitch = -1;
    anyControllerTriggers = false;
    std::array<bool, 128> bound{};
    for (const auto& region : regions)
    {
        if (region == nullptr)
            continue;
        const auto& m = region->model;
        if (m.swLoKey >= 0 && m.swHiKey >= 0)
            for (int k = std::max(0, m.swLoKey); k <= std::min(127, m.swHiKey); ++k)
                switchKeys[(size_t)k] = true;
        if (m.swLast >= 0)
            switchKeys[(size_t)m.swLast] = true;
        if (defaultSwitch < 0 && m.swDefault >= 0)
            defaultSwitch = m.swDefault;
        anyControllerTriggers = anyControllerTriggers || region->controllerTriggered;
        for (const auto& mod : m.ccModulations)
            bound[(size_t)mod.cc] = true;
        for (const auto* windows : {&m.ccRanges, &m.ccTriggers})
            for (const auto& window : *windows)
                bound[(size_t)window.cc] = true;
        for (const auto& fade : m.ccCrossfades)
            bound[(size_t)fade.cc] = true;
    }
    sustainCc = 64;
    for (const auto& region : regions)
        if (region != nullptr && region->model.sustainCc != 64)
        {
            sustainCc = region->model.sustainCc;
            break;
        }
    followsVolume = !bound[7];
    followsPan = !bound[10];
    followsExpression = !bound[11];
    for (int c = 0; c < channelCount; ++c)
    {
        channels[(size_t)c].controls.reset(initialControllers, defaultSwitch);
        updateChannelMix(c, true);
    }
}

void SfzState::updateChannelMix(int channel, bool immediately)
{
    if (!validChannel(channel))
        return;
    auto& c = channels[(size_t)channel];
    const auto& cc = c.controls.cc;
    // Volume and expression through the squared curve; pan bipolar with 64 at the centre.
    c.gain = (followsVolume ? cc[7] * cc[7] : 1.0f) * (followsExpression ? cc[11] * cc[11] : 1.0f);
    c.balanceLeft = c.balanceRight = 1.0f;
    if (followsPan)
    {
        const float value = cc[10] * 127.0f;
        unityPan(value >= 64.0f ? (value - 64.0f) / 63.0f : (value - 64.0f) / 64.0f, c.balanceLeft,
                 c.balanceRight);
    }
    if (immediately)
    {
        c.renderedLeft = c.gain * c.balanceLeft;
        c.renderedRight = c.gain * c.balanceRight;
    }
}

void SfzState::setInstrumentControls(const std::array<float, 128>& controllers, int offset)
{
    initialControllers = controllers;
    keyOffset = std::clamp(offset, -127, 127);
    for (int c = 0; c < channelCount; ++c)
    {
        channels[(size_t)c].controls.reset(initialControllers, defaultSwitch);
        updateChannelMix(c, true);
    }
}

void SfzState::setInstrumentControls(const ParsedSfzDocument& document)
{
    setInstrumentControls(document.initialControllers, document.keyOffset);
    programs.clear();
    for (const auto& entry : document.programs)
        programs.push_back(entry.first);
    controllerLabels = document.controllerLabels;
    keyswitchLabels = document.keyswitchLabels;
}

void SfzState::resetControllers(int channel)
{
    if (!validChannel(channel))
        return;
    auto& controls = channels[(size_t)channel].controls;
    for (size_t i = 0; i < controls.cc.size(); ++i)
        if (i != 7 && i != 10) // as on a MIDI device, the reset leaves the channel's volume and pan
            controls.cc[i] = SfzChannelControls::defaultValue(initialControllers, i);
    ++controls.changes;
    updateChannelMix(channel, false);
}

void SfzState::selectProgram(int program)
{
    for (auto& channel : channels)
        channel.program = programs.empty() ? 0 : program;
}

void SfzState::setVoiceLimit(int count)
{
    const size_t size = (size_t)std::max(0, count);
    for (size_t i = size; i < voices.size(); ++i)
        voices[i].stop();
    voices.resize(size);
}

void SfzState::setSampleRate(double rate)
{
    outputSampleRate = rate > 0.0 ? rate : 44100.0;
    controlSmoothing = 1.0f - std::exp(-(float)controlInterval / (0.005f * (float)outputSampleRate));
    repitchAllVoices();
    for (auto& voice : voices)
        voice.appliedCutoffCents = std::numeric_limits<float>::quiet_NaN(); // made for the old rate
}

void SfzState::applyEnvelopeSettings(const EnvelopeSettings& amp, const EnvelopeSettings& filter)
{
    // Applied even when the copy already matches: callers may store the new values before calling.
    settings.ampEnvelope = amp;
    settings.filterEnvelope = filter;
    const auto adjusted = adjustedAmpEnvelope(amp);
    for (auto& voice : voices)
    {
        if (!voice.active)
            continue;
        voice.ampOverride.setParameters(adjusted.attack, adjusted.decay, adjusted.sustain, adjusted.release);
        voice.filterEnvelope.setParameters(filter.attack, filter.decay, filter.sustain, filter.release);
    }
}

FilterMode SfzState::effectiveFilterMode() const
{
    return ::effectiveFilterMode(settings.filterType, settings.cutoffHz, settings.filterEnvelopeAmount);
}

void SfzState::updateStep(Voice& voice) const
{
    if (voice.region == nullptr || !validChannel(voice.channel))
        return;
    const auto& region = *voice.region;
    if (!(region.sampleRate > 0.0))
        return;
    const auto& channel = channels[(size_t)voice.channel];
    const double glide = channel.glideOffset;
    // A smoothed wheel reaches the voice through its modulated pitch instead.
    const double bend = region.model.bendSmooth > 0.0f ? 0.0 : bendSemitones(region, voice.channel);
    const int key = voice.soundKey >= 0 ? voice.soundKey : voice.key;
    double semitones = region.tune / 100.0 + voice.pitchCents / 100.0 +
                       (key - region.pitchKeycenter) * (double)region.pitchKeytrack / 100.0 +
                       region.transpose + settings.transpose + glide + bend;
    if (!std::isfinite(semitones))
        return;
    semitones = std::clamp(semitones, -pitchLimitSemitones, pitchLimitSemitones);
    voice.step = std::exp2(semitones / 12.0) * (region.sampleRate / outputSampleRate);
}

double SfzState::bendSemitones(const Region& region, int channel) const
{
    const int wheel = channels[(size_t)channel].pitchWheel - 8192;
    if (region.model.bendGiven)
        return wheel >= 0 ? wheel / 8191.0 * region.model.bendUp / 100.0
                          : wheel / 8192.0 * -region.model.bendDown / 100.0;
    return wheel / 8192.0 * (double)settings.pitchBendRange;
}

void SfzState::repitchAllVoices()
{
    for (auto& voice : voices)
        if (voice.active)
            updateStep(voice);
}

void SfzState::repitchChannel(int channel)
{
    for (auto& voice : voices)
        if (voice.active && voice.channel == channel)
            updateStep(voice);
}

// ---------------------------------------------------------------------------------------------------------------
// Notes

double SfzState::nextRandom()
{
    randomState = (randomState * 25214903917ull + 11ull) & randomMask;
    const double r = (double)(randomState >> 16) * (1.0 / 4294967296.0);
    return std::min(r, 0.9999999);
}

uint64_t SfzState::regionTurn(size_t regionIndex) const
{
    return regionIndex < regionTurns.size() ? regionTurns[regionIndex] : 0;
}

size_t SfzState::findNoteCandidates(int key, int velocity)
{
    // Regions installed by setRegions only: the index and the room for its answer are made there.
    if (regionIndex.regionCount() != regions.size() || noteCandidates.size() != regions.size())
        return 0;
    return regionIndex.find(key, velocity, noteCandidates.data());
}

void SfzState::startVoicesForNote(int channel, int key, int velocity, SfzTriggerMode mode)
{
    if (!validChannel(channel))
        return;
    auto& controls = channels[(size_t)channel].controls;
    // The instrument's note offset moves incoming keys before anything looks at them.
    const int shifted = key + keyOffset;
    const bool inRange = shifted >= 0 && shifted < 128;

    if (velocity < 1)
    {
        if (inRange && controls.keyDown[(size_t)shifted])
        {
            controls.keyDown[(size_t)shifted] = false;
            --controls.keysDown;
        }
        for (auto& voice : voices)
            if (voice.active && voice.channel == channel && voice.key == key && voice.triggerCc < 0)
                applyReleaseRule(voice);
        return;
    }

    const bool releaseTrigger = mode == SfzTriggerMode::release;
    if (!releaseTrigger && inRange)
    {
        if (!controls.keyDown[(size_t)shifted])
            ++controls.keysDown;
        controls.keyDown[(size_t)shifted] = true;
        controls.keyOnFrame[(size_t)shifted] = frameClock;
        controls.keyVelocity[(size_t)shifted] = (uint8_t)std::clamp(velocity, 1, 127);
        if (switchKeys[(size_t)shifted])
            controls.lastSwitch = shifted;
    }

    // A key-up sample sounds at the velocity the key went down with; most note-offs carry none.
    if (releaseTrigger && inRange && controls.keyVelocity[(size_t)shifted] > 0)
        velocity = controls.keyVelocity[(size_t)shifted];
    ++noteEvents;
    const double r = nextRandom();
    const bool countersReady = regionTurns.size() == regions.size();

    // Only the regions whose keys and velocities hold the note are looked at, in their order.
    const size_t candidateCount = findNoteCandidates(shifted, velocity);
    for (size_t candidate = 0; candidate < candidateCount; ++candidate)
    {
        const size_t index = noteCandidates[candidate];
        const auto& regionPtr = regions[index];
        if (regionPtr == nullptr)
            continue;
        const auto& region = *regionPtr;
        if (shifted < region.loKey || shifted > region.hiKey || velocity < region.loVel ||
            velocity > region.hiVel || r < region.loRand || r > region.hiRand ||
            region.releaseTrigger != releaseTrigger || region.controllerTriggered ||
            !programAllows(region, channel))
            continue;
        if (region.hasConditions && !(sfz::keyswitchAllows(region.model, controls, shifted) &&
                                      sfz::controllersAllow(region.model, controls)))
            continue;
        if (region.seqLength > 1 && region.seqPosition > 0)
        {
            const uint64_t count = countersReady ? regionTurns[index] : 0;
            if ((int64_t)(count % (uint64_t)region.seqLength) + 1 != region.seqPosition)
                continue;
        }
        if (!startRegion(index, channel, key, velocity, releaseTrigger))
            return;
    }

    // A note-on is a turn for every sequenced region whose keys and velocities hold it, whether or not it
    // answered. A key going up starts its release samples through here too, but it is not a new turn, and
    // a keyswitch is no note.
    if (!releaseTrigger)
    {
        if (countersReady && !(inRange && switchKeys[(size_t)shifted]))
            for (size_t candidate = 0; candidate < candidateCount; ++candidate)
            {
                const size_t index = noteCandidates[candidate];
                if (regions[index]->seqLength > 1)
                    ++regionTurns[index];
            }
        if (inRange)
            controls.previousNote = shifted;
    }
}

bool SfzState::startRegion(size_t regionIndex, int channel, int key, int velocity, bool keyless,
                           int triggerCc)
{
    const auto& regionPtr = regions[regionIndex];
    const auto& region = *regionPtr;
    if (voices.empty())
        return false;
    auto& controls = channels[(size_t)channel].controls;
    const int soundKey = std::clamp(key + keyOffset, 0, 127);

    if (region.group > 0)
        chokeGroup(channel, region.group);
    if (region.model.polyphony > 0 || region.model.notePolyphony > 0)
        enforceVoiceLimits(region, channel, soundKey);

    size_t chosen = voices.size();
    for (size_t i = 0; i < voices.size() && chosen == voices.size(); ++i)
        if (!voices[i].active)
            chosen = i;
    if (chosen == voices.size())
    {
        chosen = 0;
        for (size_t i = 1; i < voices.size(); ++i)
            if (voices[i].age < voices[chosen].age)
                chosen = i;
    }

    const auto& m = region.model;
    const float v = std::clamp(velocity / 127.0f, 0.0f, 1.0f);
    auto& voice = voices[chosen];
    voice.stop();
    voice.region = regionPtr;
    voice.channel = channel;
    voice.key = key;
    voice.soundKey = soundKey;
    voice.velocity = velocity;
    voice.active = true;
    voice.held = true;
    voice.deferredRelease = false;
    voice.group = region.group;
    voice.noteEvent = noteEvents;
    voice.output = routing == OutputRouting::perChannel ? channel + 1
                   : routing == OutputRouting::bySfzOutput ? m.output
                                                           : 0;
    if (voice.output < 0 || voice.output > auxOutputCount)
        voice.output = 0;
    voice.envelopeOverride = !settings.ampEnvelope.isNeutral();
    voice.looping = region.loopMode == 2 && region.sample != nullptr;
    if (region.sample != nullptr && region.sample->isStreamed())
    {
        region.sample->beginUse();
        voice.streamed = region.sample.get();
    }

    SfzControllerSums sums;
    if (!m.ccModulations.empty())
        sums = sfz::controllerSums(m, controls);

    double position = region.offset;
    if (m.offsetRandom > 0.0f)
        position += std::floor(nextRandom() * m.offsetRandom);
    position += sums.offset;
    voice.position =
        std::clamp(position, (double)region.offset, (double)std::max(region.offset, region.end - 1));
    voice.pitchCents = m.pitchVeltrack * v;
    if (m.pitchRandom > 0.0f)
        voice.pitchCents += (float)(nextRandom() * 2.0 - 1.0) * m.pitchRandom;
    voice.delayLeft = m.delay > 0.0f ? (int)std::min(1.0e9, m.delay * outputSampleRate) : 0;

    float gain = region.volumeGain * sfz::velocityGain(m, region.ampVeltrack + sums.ampVeltrack, velocity) *
                 sfz::velocityCrossfade(m, velocity);
    if (m.ampRandom > 0.0f)
        gain *= std::pow(10.0f, -(float)nextRandom() * m.ampRandom / 20.0f);
    if (m.ampKeytrack != 0.0f)
        gain *= std::pow(
            10.0f, std::clamp(m.ampKeytrack * (float)(soundKey - m.ampKeycenter), -144.0f, 48.0f) / 20.0f);
    if (keyless && region.releaseTrigger && m.rtDecay > 0.0f && soundKey >= 0)
    {
        // A key-up sample is quieter the longer the key was held, as the string it imitates has decayed.
        const double held = (double)(frameClock - controls.keyOnFrame[(size_t)soundKey]) / outputSampleRate;
        gain *= std::pow(10.0f, (float)std::max(-144.0, -m.rtDecay * held) / 20.0f);
    }
    voice.baseGain = gain;
    voice.keyPan = std::clamp(m.panKeytrack * (float)(soundKey - m.panKeycenter) / 100.0f, -2.0f, 2.0f);
    float panLeft, panRight;
    panGains(region.pan + voice.keyPan, m.position / 100.0f, region.stereo, panLeft, panRight);
    const float level = m.amplitude / 100.0f;
    voice.gainLeft = gain * level * panLeft;
    voice.gainRight = gain * level * panRight;
    voice.width = voice.targetWidth = std::clamp(m.width, -100.0f, 100.0f) / 100.0f;
    if (region.controllerDriven)
    {
        updateControllerTargets(voice, 0);
        voice.gainLeft = voice.targetLeft;
        voice.gainRight = voice.targetRight;
        voice.width = voice.targetWidth;
    }

    const float* egMod = sums.ampeg; // delay, start, attack, hold, decay, sustain, release
    voice.ampeg.setup(
        outputSampleRate, m.ampegDelay + m.ampegVel2delay * v + egMod[0], (m.ampegStart + egMod[1]) / 100.0f,
        region.ampegAttack + m.ampegVel2attack * v + egMod[2], m.ampegHold + m.ampegVel2hold * v + egMod[3],
        region.ampegDecay + m.ampegVel2decay * v + egMod[4],
        region.ampegSustain + (m.ampegVel2sustain * v + egMod[5]) / 100.0f,
        std::max(0.001f, region.ampegRelease + m.ampegVel2release * v + egMod[6]));
    voice.ampeg.setShapes(m.ampegAttackShape, m.ampegDecayShape, m.ampegReleaseShape);
    voice.ampeg.noteOn();
    voice.ampegLevel = voice.ampeg.level;

    const auto amp = adjustedAmpEnvelope(settings.ampEnvelope);
    voice.ampOverride.setSampleRate(outputSampleRate);
    voice.ampOverride.setParameters(amp.attack, amp.decay, amp.sustain, amp.release);
    voice.ampOverride.noteOn();
    voice.filterEnvelope.setSampleRate(outputSampleRate);
    voice.filterEnvelope.setParameters(settings.filterEnvelope.attack, settings.filterEnvelope.decay, settings.filterEnvelope.sustain,
                                       settings.filterEnvelope.release);
    voice.filterEnvelope.noteOn();

    voice.filter.resetTo(effectiveFilterMode());
    if (region.modulated || region.hasFilter)
        setupModulation(voice, region, sums);
    if (keyless && triggerCc >= 0)
        voice.triggerCc = triggerCc; // held while its controller stays inside the window that started it
    else if (keyless)
    {
        // A key-up sample answers no key that will go up later: it plays its sample once rather than
        // holding or looping.
        voice.held = false;
        voice.looping = false;
    }
    voice.age = ++noteCounter;
    updateStep(voice);
    return true;
}

void SfzState::setupModulation(Voice& voice, const Region& region, const SfzControllerSums& sums)
{
    const auto& m = region.model;
    const float v = std::clamp(voice.velocity / 127.0f, 0.0f, 1.0f);
    const auto setupEnvelope = [&](SfzEnvelope& envelope, const SfzEnvelopeParams& p)
    {
        envelope.setup(outputSampleRate, p.delay + p.vel2delay * v, p.start / 100.0f,
                       p.attack + p.vel2attack * v, p.hold + p.vel2hold * v, p.decay + p.vel2decay * v,
                       (p.sustain + p.vel2sustain * v) / 100.0f, p.release + p.vel2release * v);
        envelope.noteOn();
    };
    if (region.filegUsed)
        setupEnvelope(voice.fileg, m.fileg);
    if (region.pitchegUsed)
    {
        // Its stages may take controller values, read now.
        auto p = m.pitcheg;
        const float* mod = sums.pitcheg; // delay, start, attack, hold, decay, sustain, release
        p.delay += mod[0], p.start += mod[1], p.attack += mod[2], p.hold += mod[3], p.decay += mod[4];
        p.sustain += mod[5], p.release += mod[6];
        setupEnvelope(voice.pitcheg, p);
    }
    voice.filegDepth = m.fileg.depth + m.filegVel2depth * v + sums.filegDepth;
    voice.pitchegDepth = m.pitcheg.depth + sums.pitchegDepth;
    SfzModulatorSums slots;
    slots.clear();
    if (region.slotModulated)
        sfz::controllerSums(m, channels[(size_t)voice.channel].controls, &slots);
    for (int i = 0; i < region.flexLfos; ++i)
    {
        const auto& p = m.lfos[(size_t)i];
        voice.lfoHz[(size_t)i] = p.freq + slots.lfoFreq[i];
        voice.lfos[(size_t)i].setup(p, voice.lfoHz[(size_t)i], p.delay + slots.lfoDelay[i],
                                    p.fade + slots.lfoFade[i], outputSampleRate,
                                    (uint32_t)(nextRandom() * 4.0e9));
    }
    for (int i = 0; i < region.flexEgs; ++i)
    {
        // Its points' times and levels may take controller values, read now.
        auto p = m.egs[(size_t)i];
        const int first = i * SfzFlexEgParams::maximumPoints;
        for (int k = 0; k < p.points; ++k)
        {
            p.time[k] = std::clamp(p.time[k] + slots.egTime[first + k], 0.0f, 100.0f);
            p.level[k] = std::clamp(p.level[k] + slots.egLevel[first + k], -1.0f, 1.0f);
        }
        voice.egs[(size_t)i].setup(p, outputSampleRate);
    }
    for (size_t i = 0; i < m.lfoRoutes.size(); ++i)
        voice.lfoRouteDepth[i] = m.lfoRoutes[i].depth + slots.lfoDepth[i];
    for (size_t i = 0; i < m.egRoutes.size(); ++i)
        voice.egRouteDepth[i] = m.egRoutes[i].depth + slots.egDepth[i];
    voice.bendCents = (float)(bendSemitones(region, voice.channel) * 100.0);
    voice.panLeft = voice.panRight = 1.0f;
    voice.modWidth = 0.0f;
    voice.amplfo.setup(m.amplfo, outputSampleRate, region.ampLfoRuns);
    voice.pitchlfo.setup(m.pitchlfo, outputSampleRate, region.pitchLfoRuns);
    voice.fillfo.setup(m.fillfo, outputSampleRate, region.filLfoRuns);
    if (region.controllerDriven)
        updateControllerTargets(voice, 0); // the LFO depths the controllers add

    voice.ccPitchCents = voice.targetPitchCents = std::clamp(sums.pitchCents, -12000.0f, 12000.0f);
    voice.ccCutoffCents = voice.targetCutoffCents = std::clamp(sums.cutoffCents, -12000.0f, 12000.0f);
    voice.modPitchFactor =
        std::exp2((voice.ccPitchCents + (m.bendSmooth > 0.0f ? voice.bendCents : 0.0f)) / 1200.0f);
    voice.ampLfoGain = 1.0f;
    voice.controlLeft = 0;

    if (region.hasFilter)
    {
        float tracking = m.filVeltrack * v + m.filKeytrack * (float)(voice.soundKey - m.filKeycenter);
        if (m.filRandom > 0.0f)
            tracking += (float)(nextRandom() * 2.0 - 1.0) * m.filRandom;
        voice.baseCutoff = m.cutoff * std::exp2(std::clamp(tracking, -12000.0f, 12000.0f) / 1200.0f);
        voice.regionFilter.type = m.filType;
        voice.regionFilter.setResonance(m.resonance);
        voice.regionFilter.setCutoff(voice.baseCutoff * std::exp2(voice.ccCutoffCents / 1200.0f),
                                     outputSampleRate);
        voice.regionFilter.clear();
        voice.appliedCutoffCents = std::numeric_limits<float>::quiet_NaN();
    }
    if (region.hasFilter2)
    {
        voice.baseCutoff2 = m.cutoff2;
        voice.filter2.type = m.fil2Type;
        voice.filter2.setResonance(m.resonance2);
        voice.filter2.setCutoff(voice.baseCutoff2, outputSampleRate);
        voice.filter2.clear();
    }
    if (region.hasEq)
    {
        for (int b = 0; b < sfzEqBands; ++b)
        {
            const auto& band = m.eq[b];
            voice.eqGain[b] = band.gain + band.vel2gain * v + slots.eqGain[b];
            voice.eqFreq[b] = band.freq + slots.eqFreq[b];
            voice.eqBw[b] = band.bw + slots.eqBw[b];
        }
        setEqBands(voice, nullptr);
        voice.eq.clear();
    }
}

void SfzState::setEqBands(Voice& voice, const FlexOutput* flex)
{
    for (int b = 0; b < sfzEqBands; ++b)
        voice.eq.set(b, voice.eqFreq[b] + (flex != nullptr ? flex->eqFreq[b] : 0.0f),
                     voice.eqBw[b] + (flex != nullptr ? flex->eqBw[b] : 0.0f),
                     voice.eqGain[b] + (flex != nullptr ? flex->eqGain[b] : 0.0f), outputSampleRate);
}

void SfzState::runFlexModulators(Voice& voice, int frames, FlexOutput& out)
{
    const auto& region = *voice.region;
    const auto& m = region.model;
    for (int i = 0; i < region.flexLfos; ++i)
    {
        const auto& p = m.lfos[(size_t)i];
        float hz = voice.lfoHz[(size_t)i];
        if (p.freqFrom >= 0 && p.freqFrom < region.flexLfos)
            hz += voice.lfos[(size_t)p.freqFrom].value * p.freqFromDepth;
        voice.lfos[(size_t)i].advance(frames, hz, outputSampleRate);
    }
    for (int i = 0; i < region.flexEgs; ++i)
        voice.egs[(size_t)i].advance(frames);
    const auto route = [&out](const SfzModRoute& r, float amount)
    {
        switch (r.dest)
        {
        case SfzModDest::pitch:
            out.pitchCents += amount;
            break;
        case SfzModDest::volume:
            out.volumeDb += amount;
            break;
        case SfzModDest::amplitude:
            break; // below: it multiplies
        case SfzModDest::pan:
            out.pan += amount;
            break;
        case SfzModDest::width:
            out.width += amount;
            break;
        case SfzModDest::cutoff:
            out.cutoffCents += amount;
            break;
        case SfzModDest::cutoff2:
            out.cutoff2Cents += amount;
            break;
        case SfzModDest::eqGain:
            out.eqGain[r.band] += amount;
            break;
        case SfzModDest::eqFreq:
            out.eqFreq[r.band] += amount;
            break;
        case SfzModDest::eqBw:
            out.eqBw[r.band] += amount;
            break;
        }
    };
    // An LFO's amplitude route swings the gain about unity; an envelope's shapes the level itself (at 100%
    // the level is the envelope's).
    const auto apply = [&](const std::vector<SfzModRoute>& routes, const float* depths, int sources,
                           auto valueOf, float amplitudeRest)
    {
        for (size_t i = 0; i < routes.size(); ++i)
        {
            const auto& r = routes[i];
            if (r.source >= sources)
                continue;
            const float value = valueOf(r.source);
            if (r.dest == SfzModDest::amplitude)
                out.amplitude *= std::max(0.0f, 1.0f + depths[i] / 100.0f * (value - amplitudeRest));
            else
                route(r, depths[i] * value);
        }
    };
    apply(
        m.lfoRoutes, voice.lfoRouteDepth.data(), region.flexLfos,
        [&voice](int source) { return voice.lfos[(size_t)source].value; }, 0.0f);
    apply(
        m.egRoutes, voice.egRouteDepth.data(), region.flexEgs,
        [&voice](int source) { return voice.egs[(size_t)source].level; }, 1.0f);
}

void SfzState::updateControllerTargets(Voice& voice, int frames)
{
    const auto& region = *voice.region;
    const auto& m = region.model;
    const auto& controls = channels[(size_t)voice.channel].controls;
    // With the controllers where they were and every glide towards them over, the targets stand (a dynamic
    // envelope is retimed every time, as before).
    if (frames > 0 && voice.controlsSettled && voice.controlsSeen == controls.changes && !m.ampegDynamic)
        return;
    voice.controlsSeen = controls.changes;
    voice.controlsSettled = true;
    const size_t count = m.ccModulations.size();
    SfzControllerSums sums;
    SfzModulatorSums slots; // filled only for a region whose v2 modulators follow controllers
    SfzModulatorSums* const slotSums = region.slotModulated ? &slots : nullptr;
    if (count <= Voice::smoothedModulations)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const auto& mod = m.ccModulations[i];
            const float target = sfz::modulationValue(m, mod, controls);
            float& value = voice.modulationValues[i];
            if (frames > 0 && mod.smoothMs > 0.0f)
                value +=
                    (target - value) *
                    (1.0f - std::exp(-(float)frames / (mod.smoothMs * 0.001f * (float)outputSampleRate)));
            else
                value = target;
            voice.controlsSettled = voice.controlsSettled && value == target;
        }
        sums = sfz::controllerSums(m, voice.modulationValues.data(), slotSums);
    }
    else
        sums = sfz::controllerSums(m, controls, slotSums);

    // Absurd depths and curves stop at +40 dB rather than overflowing.
    const float level = std::max(0.0f, m.amplitude / 100.0f) * std::min(sums.amplitude, 100.0f) *
                        std::pow(10.0f, std::clamp(sums.volumeDb, -144.0f, 48.0f) / 20.0f) *
                        sfz::controllerCrossfade(m, controls);
    // The pan law only when the pan or position moved: controllers rest far more than they move.
    const float pan = region.pan + voice.keyPan + sums.pan / 100.0f,
                position = (m.position + sums.position) / 100.0f;
    if (pan != voice.lastPan || position != voice.lastPosition)
    {
        voice.lastPan = pan;
        voice.lastPosition = position;
        panGains(pan, position, region.stereo, voice.lastPanLeft, voice.lastPanRight);
    }
    voice.targetLeft = voice.baseGain * level * voice.lastPanLeft;
    voice.targetRight = voice.baseGain * level * voice.lastPanRight;
    voice.targetPitchCents = std::clamp(sums.pitchCents, -12000.0f, 12000.0f);
    voice.targetCutoffCents = std::clamp(sums.cutoffCents, -12000.0f, 12000.0f);
    voice.targetWidth = std::clamp(m.width + sums.width, -100.0f, 100.0f) / 100.0f;
    const float v = std::clamp(voice.velocity / 127.0f, 0.0f, 1.0f);
    if (slotSums != nullptr)
    {
        for (int i = 0; i < region.flexLfos; ++i)
            voice.lfoHz[(size_t)i] = m.lfos[(size_t)i].freq + slots.lfoFreq[i];
        for (size_t i = 0; i < m.lfoRoutes.size(); ++i)
            voice.lfoRouteDepth[i] = m.lfoRoutes[i].depth + slots.lfoDepth[i];
        for (size_t i = 0; i < m.egRoutes.size(); ++i)
            voice.egRouteDepth[i] = m.egRoutes[i].depth + slots.egDepth[i];
        if (region.hasEq)
            for (int b = 0; b < sfzEqBands; ++b)
            {
                voice.eqGain[b] = m.eq[b].gain + m.eq[b].vel2gain * v + slots.eqGain[b];
                voice.eqFreq[b] = m.eq[b].freq + slots.eqFreq[b];
                voice.eqBw[b] = m.eq[b].bw + slots.eqBw[b];
            }
    }
    voice.filegDepth = m.fileg.depth + m.filegVel2depth * v + sums.filegDepth;
    voice.pitchegDepth = m.pitcheg.depth + sums.pitchegDepth;
    if (m.ampegDynamic)
        voice.ampeg.retime(region.ampegAttack + m.ampegVel2attack * v + sums.ampeg[2],
                           region.ampegDecay + m.ampegVel2decay * v + sums.ampeg[4],
                           region.ampegSustain + (m.ampegVel2sustain * v + sums.ampeg[5]) / 100.0f,
                           std::max(0.001f, region.ampegRelease + m.ampegVel2release * v + sums.ampeg[6]));
    if (region.ampLfoRuns)
        voice.amplfo.depth = std::clamp(m.amplfo.depth + sums.ampLfoDb, -96.0f, 96.0f);
    if (region.pitchLfoRuns)
        voice.pitchlfo.depth = std::clamp(m.pitchlfo.depth + sums.pitchLfoCents, -12000.0f, 12000.0f);
    if (region.filLfoRuns)
        voice.fillfo.depth = std::clamp(m.fillfo.depth + sums.filLfoCents, -12000.0f, 12000.0f);
}

void SfzState::enforceVoiceLimits(const Region& region, int channel, int soundKey)
{
    const auto limit = [&](int maximum, bool sameKey)
    {
        if (maximum <= 0)
            return;
        for (;;)
        {
            int count = 0;
            Voice* oldest = nullptr;
            for (auto& voice : voices)
            {
                if (!voice.active || voice.channel != channel || voice.group != region.group ||
                    voice.fadeStep > 0.0f || (sameKey && voice.soundKey != soundKey))
                    continue;
                ++count;
                if (oldest == nullptr || voice.age < oldest->age)
                    oldest = &voice;
            }
            if (count < maximum || oldest == nullptr)
                return;
            fadeOutVoice(*oldest, 0.006f);
        }
    };
    limit(region.model.polyphony, false);
    limit(region.model.notePolyphony, true);
}

void SfzState::fadeOutVoice(Voice& voice, float seconds, float shape)
{
    if (!voice.active)
        return;
    voice.fadeShape = shape;
    voice.held = false;
    voice.deferredRelease = false;
    const double frames = std::max(1.0, (double)seconds * outputSampleRate);
    voice.fadeStep = (float)(1.0 / frames);
}

void SfzState::controllerChanged(int channel, int controller, int value, bool startsRegions)
{
    if (!validChannel(channel) || controller < 0 || controller >= 128)
        return;
    auto& controls = channels[(size_t)channel].controls;
    const int before = (int)std::lround(controls.cc[(size_t)controller] * 127.0f);
    value = std::clamp(value, 0, 127);
    controls.cc[(size_t)controller] = (float)value / 127.0f;
    ++controls.changes;
    if (controller == 7 || controller == 10 || controller == 11)
        updateChannelMix(channel, false);
    if (!anyControllerTriggers)
        return;
    // A voice this controller started is released when the controller leaves the window that started it
    // (a pedal-down layer ends with pedal-up).
    for (auto& voice : voices)
    {
        if (!voice.active || voice.triggerCc != controller || voice.channel != channel || !voice.held)
            continue;
        bool inside = false;
        for (const auto& trigger : voice.region->model.ccTriggers)
            inside = inside || (trigger.cc == controller && value >= trigger.lo && value <= trigger.hi);
        if (!inside)
            applyReleaseRule(voice);
    }
    if (!startsRegions)
        return;
    ++noteEvents; // the layers one move starts are one event
    for (const size_t index : controllerRegions)
    {
        const auto& region = regions[index];
        for (const auto& trigger : region->model.ccTriggers)
        {
            if (trigger.cc != controller)
                continue;
            const bool inside = value >= trigger.lo && value <= trigger.hi;
            const bool wasInside = before >= trigger.lo && before <= trigger.hi;
            if (inside && !wasInside && programAllows(*region, channel) &&
                sfz::controllersAllow(region->model, controls))
                if (!startRegion(index, channel, region->pitchKeycenter - keyOffset, std::max(1, value), true,
                                 controller))
                    return;
        }
    }
}

void SfzState::applyReleaseRule(Voice& voice)
{
    if (!voice.active || voice.region == nullptr)
        return;
    // A one-shot plays to its end unless the engine's envelope governs it.
    if (voice.region->loopMode == 1 && !voice.envelopeOverride)
        return;
    voice.held = false;
    if (validChannel(voice.channel) && channels[(size_t)voice.channel].sustainPedal)
    {
        voice.deferredRelease = true;
        return;
    }
    beginRelease(voice);
}

void SfzState::beginRelease(Voice& voice)
{
    if (voice.region != nullptr && voice.region->releaseModulated && validChannel(voice.channel))
    {
        // A release time on a controller is read as the release starts.
        const auto& region = *voice.region;
        const auto sums = sfz::controllerSums(region.model, channels[(size_t)voice.channel].controls);
        const float v = std::clamp(voice.velocity / 127.0f, 0.0f, 1.0f);
        voice.ampeg.setRelease(
            std::max(0.001f, region.ampegRelease + region.model.ampegVel2release * v + sums.ampeg[6]));
    }
    if (!voice.envelopeOverride && voice.region != nullptr && voice.region->sustainLoop)
        voice.looping = false; // the sample plays out past its loop while the region's release runs
    voice.ampeg.noteOff();
    if (voice.region != nullptr)
        for (int i = 0; i < voice.region->flexEgs; ++i)
            voice.egs[(size_t)i].release();
    voice.ampOverride.startRelease();
    voice.filterEnvelope.startRelease();
}

void SfzState::chokeGroup(int channel, int group)
{
    for (auto& other : voices)
        if (other.active && other.channel == channel && other.region != nullptr &&
            other.region->offBy == group && other.noteEvent != noteEvents)
            chokeVoice(other);
}

void SfzState::chokeVoice(Voice& voice)
{
    if (!voice.active || voice.region == nullptr)
        return;
    // An off_by group (a closing hi-hat) silences its targets even when they are one-shots or held by the
    // pedal: that is what the group is for.
    switch (voice.region->model.offMode)
    {
    case SfzOffMode::fast:
        fadeOutVoice(voice, 0.006f, voice.region->model.offShape);
        return;
    case SfzOffMode::time:
        fadeOutVoice(voice, voice.region->model.offTime, voice.region->model.offShape);
        return;
    case SfzOffMode::normal:
        break;
    }
    voice.held = false;
    voice.deferredRelease = false;
    beginRelease(voice);
}

void SfzState::releaseVoice(Voice& voice, bool immediately)
{
    if (immediately)
        voice.stop();
    else
        applyReleaseRule(voice);
}

void SfzState::releaseDeferredVoices(int channel)
{
    for (auto& voice : voices)
    {
        if (!voice.active || voice.channel != channel || !voice.deferredRelease)
            continue;
        voice.deferredRelease = false;
        beginRelease(voice);
    }
}

void SfzState::setGlideOffset(int channel, float semitones)
{
    if (!validChannel(channel))
        return;
    channels[(size_t)channel].glideOffset = semitones;
    repitchChannel(channel);
}

void SfzState::reset()
{
    for (auto& voice : voices)
        voice.stop();
    for (int c = 0; c < channelCount; ++c)
    {
        auto& state = channels[(size_t)c];
        state.pitchWheel = 8192;
        state.sustainPedal = false;
        state.controls.reset(initialControllers, defaultSwitch);
        state.glideOffset = 0.0f;
        updateChannelMix(c, true);
    }
}

bool SfzState::hasActiveVoiceOnChannel(int channel) const
{
    return std::any_of(voices.begin(), voices.end(),
                       [channel](const Voice& v) { return v.active && v.channel == channel; });
}

bool SfzState::anyVoiceActive() const
{
    return std::any_of(voices.begin(), voices.end(), [](const Voice& v) { return v.active; });
}

// ---------------------------------------------------------------------------------------------------------------
// Rendering

// Once per control block of a shaped voice: controllers, LFOs and envelopes reach its pitch, level, pan and
// filters. Kept out of the per-frame loop so the loop's own values stay in registers. Returns the step by
// which the amplitude modulation moves each frame of the block.
float SfzState::runControlBlock(Voice& voice, float filegLevel, float pitchegLevel)
{
    const auto& region = *voice.region;
    const auto& m = region.model;
    if (region.controllerDriven)
        updateControllerTargets(voice, controlInterval);
    FlexOutput flex;
    if (region.flexLfos > 0 || region.flexEgs > 0)
        runFlexModulators(voice, controlInterval, flex);
    float ampLfoDb = voice.amplfo.advance(controlInterval) + flex.volumeDb;
    if (flex.amplitude != 1.0f)
        ampLfoDb += 20.0f * std::log10(std::max(flex.amplitude, 1.0e-5f));
    // 10^(dB/20) as 2^(dB·log2(10)/20): the cheaper call, every control block.
    const float ampLfoTarget =
        ampLfoDb != 0.0f ? std::exp2(std::clamp(ampLfoDb, -144.0f, 48.0f) * (3.32192809f / 20.0f)) : 1.0f;
    const float ampLfoStep = (ampLfoTarget - voice.ampLfoGain) / (float)controlInterval;
    if (region.pitchModulated)
    {
        voice.ccPitchCents += (voice.targetPitchCents - voice.ccPitchCents) * controlSmoothing;
        float cents = voice.ccPitchCents + pitchegLevel * voice.pitchegDepth +
                      voice.pitchlfo.advance(controlInterval) + flex.pitchCents;
        if (m.bendSmooth > 0.0f)
        {
            // The wheel reaches the voice over bend_smooth.
            const float target = (float)(bendSemitones(region, voice.channel) * 100.0);
            voice.bendCents += (target - voice.bendCents) *
                               (1.0f - std::exp(-(float)controlInterval /
                                                (m.bendSmooth * 0.001f * (float)outputSampleRate)));
            cents += voice.bendCents;
        }
        voice.modPitchFactor = std::exp2(std::clamp(cents, -12000.0f, 12000.0f) * (1.0f / 1200.0f));
    }
    if (region.cutoffModulated)
    {
        voice.ccCutoffCents += (voice.targetCutoffCents - voice.ccCutoffCents) * controlSmoothing;
        const float cents = voice.ccCutoffCents + filegLevel * voice.filegDepth +
                            voice.fillfo.advance(controlInterval) + flex.cutoffCents;
        // A cutoff that holds (an envelope at its sustain, no LFO) keeps its coefficients.
        if (!(cents == voice.appliedCutoffCents))
        {
            voice.appliedCutoffCents = cents;
            voice.regionFilter.setCutoff(voice.baseCutoff *
                                             std::exp2(std::clamp(cents, -12000.0f, 12000.0f) / 1200.0f),
                                         outputSampleRate);
        }
    }
    if (region.cutoff2Modulated)
        voice.filter2.setCutoff(voice.baseCutoff2 *
                                    std::exp2(std::clamp(flex.cutoff2Cents, -12000.0f, 12000.0f) / 1200.0f),
                                outputSampleRate);
    if (region.eqModulated)
        setEqBands(voice, &flex);
    if (region.panModulated)
    {
        float left, right;
        unityPan(flex.pan / 100.0f, left, right);
        voice.panLeftStep = (left - voice.panLeft) / (float)controlInterval;
        voice.panRightStep = (right - voice.panRight) / (float)controlInterval;
    }
    voice.modWidth = flex.width / 100.0f;
    return ampLfoStep;
}

// Whether every control block and frame of the shaped loop would leave a controller-only voice as it is: the
// channel's controllers have not moved since its targets were made and every glide towards them is over, to
// the last step the float can take. It then renders, to the bit, as a plain voice.
bool SfzState::controllersAtRest(const Voice& voice) const
{
    const float smoothing = frameSmoothingFor(outputSampleRate);
    const auto settled = [smoothing](float gain, float target)
    { return gain + (target - gain) * smoothing == gain; };
    return voice.controlsSettled && voice.controlsSeen == channels[(size_t)voice.channel].controls.changes &&
           voice.ampLfoGain == 1.0f && voice.fadeGain == 1.0f && !(voice.fadeStep > 0.0f) &&
           voice.modPitchFactor == 1.0f && settled(voice.gainLeft, voice.targetLeft) &&
           settled(voice.gainRight, voice.targetRight);
}

template <bool shaped>
void SfzState::renderVoice(Voice& voice, juce::AudioBuffer<float>& buffer, int start, int count,
                           FilterMode mode, float staticG, float k)
{
    const auto& region = *voice.region;
    const auto& sample = *region.sample;
    const int frames = sample.getNumFrames();
    if (frames < 1 || !validChannel(voice.channel))
    {
        voice.stop(); // nothing to play
        return;
    }

    if (voice.delayLeft > 0)
    {
        // The region's delay: the voice starts later in the block, or not in this one.
        const int wait = std::min(count, voice.delayLeft);
        voice.delayLeft -= wait;
        start += wait;
        count -= wait;
        if (count < 1)
            return;
    }

    if (voice.filter.currentMode != mode)
        voice.filter.startCrossfade(mode, std::max(1, (int)(0.005 * outputSampleRate)));
    if constexpr (!shaped)
    {
        // A controller-only voice at rest: its control blocks keep their places, as if the shaped loop had
        // run them (the first comes at once).
        if (region.controllerOnly)
            voice.controlLeft =
                (std::max(1, voice.controlLeft) - 1 - count % controlInterval + controlInterval) %
                    controlInterval +
                1;
    }

    const int offset = std::max(0, std::min(region.offset, frames - 1));
    const int end = std::max(offset + 1, std::min(region.end < 1 ? frames : region.end, frames));
    const int loopStart =
        (region.loopStart < 0 || region.loopStart < offset) ? offset : std::min(region.loopStart, end - 1);
    const int loopEnd = region.loopEnd > loopStart ? std::min(end, region.loopEnd) : end;
    const double loopLength = (double)(loopEnd - loopStart);
    // Where the cubic's four points are the frames either side of the read position, with no seam or end
    // to wrap around or hold at: most of a voice's life, so it is tested first.
    const int seam = voice.looping ? loopStart : -1;
    const int fastEnd = (voice.looping ? loopEnd : end) - 2;

    // A streamed sample has its first frames in memory and the rest as the streaming thread reads them. A
    // frame that has not come yet plays as silence (offline, the render waits for the frames the block
    // reaches instead); time runs on, so the voice is where it should be when the frames arrive. The voice
    // fades out over a few milliseconds before the frames present run out, and back in once more arrive.
    auto data = sample.available();
    if (data.left == nullptr)
    {
        voice.stop();
        return;
    }
    constexpr int complete = std::numeric_limits<int>::max();
    int readable = 0;
    // A sample whole in memory (or its preload) is one array per channel, read directly; streamed frames
    // are read through their table of chunks.
    const float* leftFrames = nullptr;
    const float* rightFrames = nullptr;
    // The gain follows the edge of the frames present only in real time and while some are still to come.
    bool watchEdge = false;
    const auto look = [&]
    {
        readable = data.ready >= end ? complete : data.ready;
        const bool contiguous = data.shift >= 31;
        leftFrames = contiguous ? data.left[0] : nullptr;
        rightFrames = contiguous ? data.right[0] : nullptr;
        watchEdge = readable != complete && !waitForStreams;
    };
    look();
    const float lateFadeFrames = std::max(1.0f, (float)(lateFadeSeconds * outputSampleRate));
    struct LateTally
    {
        SfzState& state;
        int frames = 0;
        ~LateTally()
        {
            if (frames < 1)
                return;
            state.lateFrames.fetch_add((uint64_t)frames, std::memory_order_relaxed);
            state.lateReads.fetch_add(1, std::memory_order_relaxed);
            SfzSampleStore::countLate(frames);
        }
    } late{*this};
    float* outLeft = buffer.getWritePointer(0, start);
    float* outRight = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1, start) : nullptr;

    const auto& channel = channels[(size_t)voice.channel];
    // The channel's volume, expression and pan glide across the range from where the last one left them.
    float channelLeft = channel.renderedLeft * masterGain, channelRight = channel.renderedRight * masterGain;
    const float channelLeftStep =
        (channel.gain * channel.balanceLeft * masterGain - channelLeft) / (float)count;
    const float channelRightStep =
        (channel.gain * channel.balanceRight * masterGain - channelRight) / (float)count;
    const bool sweepCutoff = mode != FilterMode::off && settings.filterEnvelopeAmount != 0.0f;

    // Runs of frames whose four points all lie inside the frames present are read in one tight loop; the
    // frames around a seam, the sample's ends and the edge of the streamed frames one at a time.
    constexpr int runCapacity = 64;
    float runFraction[runCapacity];
    int runIndex[runCapacity];
    // Reads up to `limit` frames from the voice's position on at `runStep`, into `left` and `right`; leaves
    // the position at the last frame read. 0 where the next frame needs the frame-by-frame path (a position
    // past the frames, from an absurd pitch, takes that path too, which ends the voice).
    const auto readRun = [&](int limit, double runStep, float* left, float* right) -> int
    {
        if (leftFrames == nullptr || rightFrames == nullptr || watchEdge || voice.streamGain < 1.0f ||
            !(voice.position < (double)fastEnd))
            return 0;
        const double at = voice.position;
        const int first = (int)at;
        int last = std::min(fastEnd - 1, readable - 3); // the highest frame a run may read at
        if (first < seam)
            last = std::min(last, seam - 1);
        if (!(runStep > 0.0 && at >= (double)offset && first > offset && first != seam && first <= last))
            return 0;
        // Most runs end well before the last frame they may read: no division to learn that.
        const int most = std::min(limit, runCapacity);
        const double room = (double)last + 1.0 - at;
        const int frames =
            room >= (double)(most + 1) * runStep ? most : std::min(most, std::max(1, (int)(room / runStep)));
        double position = at;
        for (int j = 0; j < frames; ++j)
        {
            runIndex[j] = (int)position;
            runFraction[j] = (float)(position - runIndex[j]);
            if (j + 1 < frames)
                position += runStep;
        }
        sfzCubicRun(leftFrames, runIndex, runFraction, left, frames);
        sfzCubicRun(rightFrames, runIndex, runFraction, right, frames);
        voice.position = position;
        return frames;
    };
    // One frame at the voice's position, wherever it lies; false when the voice ends there. Frame `n` of the
    // range: offline, the frames still to come in it are waited for.
    const auto readFrame = [&](int n, float& l, float& r) -> bool
    {
        l = r = 0.0f;
        if (voice.looping && voice.position >= loopEnd)
            voice.position = loopStart + std::fmod(voice.position - loopStart, loopLength);
        if (voice.position >= end)
            return false;

        const double clamped = std::clamp(voice.position, (double)offset, (double)(end - 1));
        const int i = (int)clamped;
        const float fraction = (float)(voice.position - i);
        // Four points for the cubic: while looping, after the loop's last frame comes its first and before
        // its first its last; otherwise they are held inside offset..end-1.
        const auto ahead = [&](int k)
        {
            if (voice.looping && k >= loopEnd && i < loopEnd)
                return loopStart + (k - loopEnd) % (loopEnd - loopStart);
            return std::min(k, end - 1);
        };
        const bool inside = i > offset && i != seam && i < fastEnd;
        const int p0 = inside                            ? i - 1
                       : voice.looping && i == loopStart ? loopEnd - 1
                                                         : std::max(i - 1, offset);
        const int p2 = inside ? i + 1 : ahead(i + 1), p3 = inside ? i + 2 : ahead(i + 2);
        const auto cubic = [&](const float* direct, const float* const* chunks)
        {
            float s0, s1, s2, s3;
            if (direct != nullptr)
                s0 = direct[p0], s1 = direct[i], s2 = direct[p2], s3 = direct[p3];
            else
                s0 = data.at(chunks, p0), s1 = data.at(chunks, i), s2 = data.at(chunks, p2),
                s3 = data.at(chunks, p3);
            return sfzCubic(s0, s1, s2, s3, fraction);
        };
        // Across a loop's seam the points come from its far end, which may not have come from disk yet.
        const int furthest = inside ? p3 : std::max(std::max(p0, i), std::max(p2, p3));
        if (furthest >= readable && waitForStreams && !sample.unreadable())
        {
            // Offline: the frames this block reaches, with a little to spare, not the whole sample.
            const double reach = std::ceil((double)(count - n) * std::abs(voice.step)) + 4.0;
            sample.waitForFrames((int)std::min<double>(end, furthest + 1 + reach));
            data = sample.available();
            look();
        }
        if (furthest < readable)
        {
            l = cubic(leftFrames, data.left);
            r = cubic(rightFrames, data.right);
            if (watchEdge)
            {
                // Output frames left before the frames present run out; the gain reaches 0 there.
                const float margin = (float)(readable - 1 - furthest) /
                                     (float)std::max(1e-6, std::abs(voice.step * voice.modPitchFactor));
                voice.streamGain = std::min(std::min(1.0f, margin / lateFadeFrames),
                                            voice.streamGain + 1.0f / lateFadeFrames);
            }
            else if (voice.streamGain < 1.0f)
                voice.streamGain = std::min(1.0f, voice.streamGain + 1.0f / lateFadeFrames);
            if (voice.streamGain < 1.0f)
            {
                l *= voice.streamGain;
                r *= voice.streamGain;
            }
        }
        else if (sample.unreadable())
            return false; // the file could not be read on, or ended early: the voice ends here
        else
        {
            voice.streamGain = 0.0f;
            ++late.frames;
        }
        return true;
    };

    if constexpr (shaped)
    {
        // In chunks that end before the next control block: the control values first, then the frames are
        // read, filtered, shaped and mixed pass by pass, each pass over the whole chunk.
        const float smoothing = frameSmoothingFor(outputSampleRate);
        float ampLfoStep = 0.0f;
        float left[controlInterval], right[controlInterval], amps[controlInterval],
            filterLevels[controlInterval];
        const auto stepModulationEnvelopes = [&](int frames)
        {
            // An envelope the region does not use has no depth: its level would count for nothing.
            if (region.filegUsed)
                voice.fileg.advance(frames);
            if (region.pitchegUsed)
                voice.pitcheg.advance(frames);
        };
        for (int n = 0; n < count;)
        {
            int frames;
            if (voice.controlLeft <= 1)
            {
                // A control block starts at this frame and reaches it.
                const float filegLevel = region.filegUsed ? voice.fileg.next() : 0.0f;
                const float pitchegLevel = region.pitchegUsed ? voice.pitcheg.next() : 0.0f;
                ampLfoStep = runControlBlock(voice, filegLevel, pitchegLevel);
                frames = std::min(count - n, controlInterval);
                stepModulationEnvelopes(frames - 1);
                voice.controlLeft = controlInterval - (frames - 1);
            }
            else
            {
                frames = std::min({count - n, voice.controlLeft - 1, controlInterval});
                stepModulationEnvelopes(frames);
                voice.controlLeft -= frames;
            }

            // The frames, at the pitch the control block set.
            const double step = voice.step * voice.modPitchFactor;
            bool ends = false;
            int live = 0;
            while (live < frames)
            {
                const int got = readRun(frames - live, step, left + live, right + live);
                if (got > 0)
                    live += got;
                else if (!readFrame(n + live, left[live], right[live]))
                {
                    ends = true; // after the frames before this one
                    break;
                }
                else
                    ++live;
                voice.position += step;
            }

            // The envelopes; the voice ends after the frame where the one that governs it falls silent.
            const bool lingers = voice.held || voice.deferredRelease;
            // Only straight ramps move the gains (no controller glide, fade or modulated pan).
            const bool straight =
                !region.controllerDriven && !region.panModulated && !(voice.fadeStep > 0.0f);
            float heldAmp = -1.0f; // the envelope's level over the whole chunk; below 0: it moves, see amps
            if (live > 0 && heldAtSustain(voice.filterEnvelope) &&
                (voice.envelopeOverride ? heldAtSustain(voice.ampOverride)
                                        : voice.ampeg.stage == SfzEnvelope::Stage::sustain))
            {
                // Both held at their sustain, as they stay while the range renders.
                if (!voice.envelopeOverride)
                    voice.ampegLevel = voice.ampeg.next();
                heldAmp = voice.envelopeOverride ? voice.ampOverride.level : voice.ampegLevel;
                if (!straight)
                    std::fill(amps, amps + live, heldAmp);
                if (sweepCutoff)
                    std::fill(filterLevels, filterLevels + live, voice.filterEnvelope.level);
            }
            else
                for (int j = 0; j < live; ++j)
                {
                    bool idle;
                    if (!voice
                             .envelopeOverride) // under the engine's envelope the region's own is never heard
                    {
                        amps[j] = voice.ampegLevel = voice.ampeg.next();
                        idle = !voice.ampeg.isActive();
                    }
                    else
                    {
                        stepEngineEnvelope(voice.ampOverride);
                        amps[j] = voice.ampOverride.level;
                        idle = voice.ampOverride.isIdle();
                    }
                    filterLevels[j] = stepEngineEnvelope(voice.filterEnvelope);
                    if (idle && !lingers)
                    {
                        live = j + 1;
                        ends = true;
                        break;
                    }
                }

            // Both stereo sides go through each filter at once.
            if (region.hasFilter)
                voice.regionFilter.process(left, right, live);
            if (region.hasFilter2)
                voice.filter2.process(left, right, live);
            if (region.hasEq)
                voice.eq.process(left, right, live);
            if (region.stereoShaped)
            {
                float width = voice.width;
                for (int j = 0; j < live; ++j)
                {
                    width += (voice.targetWidth - width) * smoothing;
                    const float mid = 0.5f * (left[j] + right[j]),
                                side = 0.5f * (left[j] - right[j]) *
                                       std::clamp(width + voice.modWidth, -1.0f, 1.0f);
                    left[j] = mid + side;
                    right[j] = mid - side;
                }
                voice.width = width;
            }
            if (!voice.filter.isBypassed())
                for (int j = 0; j < live && !voice.filter.isBypassed(); ++j)
                {
                    const float g = sweepCutoff
                                        ? filterCoefficientFor(
                                              settings.cutoffHz *
                                                  std::exp2(filterLevels[j] * settings.filterEnvelopeAmount),
                                              outputSampleRate)
                                        : staticG;
                    voice.filter.stepCrossfade();
                    left[j] = voice.filter.process(0, left[j], g, k);
                    right[j] = voice.filter.process(1, right[j], g, k);
                }

            // The gains: controllers' glide, the amplitude LFO's ramp, a fade, the modulators' pan, the
            // envelope and the channel, in locals the output's stores cannot alias.
            float gainLeft = voice.gainLeft, gainRight = voice.gainRight, ampLfoGain = voice.ampLfoGain;
            const float targetLeft = voice.targetLeft, targetRight = voice.targetRight;
            float panLeft = voice.panLeft, panRight = voice.panRight;
            const float panLeftStep = voice.panLeftStep, panRightStep = voice.panRightStep;
            float fadeGain = voice.fadeGain, fadeLeft = voice.fadeLeft;
            const float fadeStep = voice.fadeStep, fadeShape = voice.fadeShape;
            const bool glides = region.controllerDriven, pans = region.panModulated, fades = fadeStep > 0.0f;
            float* const toLeft = outLeft + n;
            float* const toRight = outRight != nullptr ? outRight + n : nullptr;
            // One loop for each common mix of what moves (the flags come as constants), so none asks per
            // frame.
            const auto mix = [&](auto glidesNow, auto pansNow, auto fadesNow)
            {
                for (int j = 0; j < live; ++j)
                {
                    if (glidesNow)
                    {
                        gainLeft += (targetLeft - gainLeft) * smoothing;
                        gainRight += (targetRight - gainRight) * smoothing;
                    }
                    ampLfoGain += ampLfoStep;
                    const float extra = ampLfoGain * fadeGain;
                    float frameLeft = gainLeft * extra, frameRight = gainRight * extra;
                    if (pansNow)
                    {
                        panLeft += panLeftStep;
                        panRight += panRightStep;
                        frameLeft *= panLeft;
                        frameRight *= panRight;
                    }
                    channelLeft += channelLeftStep;
                    channelRight += channelRightStep;
                    toLeft[j] += left[j] * frameLeft * amps[j] * channelLeft;
                    if (toRight != nullptr)
                        toRight[j] += right[j] * frameRight * amps[j] * channelRight;
                    if (fadesNow)
                    {
                        fadeLeft -= fadeStep;
                        fadeGain = fadeShape != 0.0f ? sfzShaped(fadeLeft, fadeShape) : fadeLeft;
                        if (fadeLeft <= 0.0f)
                        {
                            ends = true; // the fade is over after this frame
                            break;
                        }
                    }
                }
            };
            using Yes = std::true_type;
            using No = std::false_type;
            if (fades)
                mix(glides, pans, Yes{}); // rare and short: a loop that asks
            else if (glides)
                pans ? mix(Yes{}, Yes{}, No{}) : mix(Yes{}, No{}, No{});
            else if (pans)
                mix(No{}, Yes{}, No{});
            else
            {
                // Only straight ramps move: each frame's gains from the chunk's start, so the loops carry
                // nothing from frame to frame and run four frames at a time.
                const float lfoFrom = ampLfoGain, leftFrom = channelLeft, rightFrom = channelRight;
                const auto ramps = [&](float* __restrict to, const float* __restrict from, float fixed,
                                       float channelFrom, float channelStep, auto ampAt)
                {
                    const int frames = live; // the output never overlaps the chunk's own frames
                    for (int j = 0; j < frames; ++j)
                    {
                        const float after = (float)(j + 1);
                        to[j] += from[j] * (fixed * (lfoFrom + ampLfoStep * after)) * ampAt(j) *
                                 (channelFrom + channelStep * after);
                    }
                };
                const auto side =
                    [&](float* to, const float* from, float gain, float channelFrom, float channelStep)
                {
                    if (heldAmp >= 0.0f) // the envelope held: its level joins the fixed gain
                        ramps(to, from, gain * fadeGain * heldAmp, channelFrom, channelStep,
                              [](int) { return 1.0f; });
                    else
                        ramps(to, from, gain * fadeGain, channelFrom, channelStep,
                              [&amps](int j) { return amps[j]; });
                };
                side(toLeft, left, gainLeft, leftFrom, channelLeftStep);
                if (toRight != nullptr)
                    side(toRight, right, gainRight, rightFrom, channelRightStep);
                ampLfoGain = lfoFrom + ampLfoStep * (float)live;
                channelLeft = leftFrom + channelLeftStep * (float)live;
                channelRight = rightFrom + channelRightStep * (float)live;
            }
            voice.gainLeft = gainLeft;
            voice.gainRight = gainRight;
            voice.ampLfoGain = ampLfoGain;
            voice.panLeft = panLeft;
            voice.panRight = panRight;
            voice.fadeGain = fadeGain;
            voice.fadeLeft = fadeLeft;
            if (ends)
            {
                voice.stop();
                return;
            }
            n += live;
        }
        return;
    }

    float runLeft[runCapacity], runRight[runCapacity];
    int run = 0, inRun = 0;
    for (int n = 0; n < count; ++n)
    {
        float l = 0.0f, r = 0.0f;
        if (inRun == run)
            run = inRun = 0;
        if (run == 0)
            run = readRun(count - n, voice.step, runLeft, runRight);
        if (run > 0)
        {
            l = runLeft[inRun];
            r = runRight[inRun];
            ++inRun;
        }
        else if (!readFrame(n, l, r))
        {
            voice.stop();
            return;
        }

        if (!voice.envelopeOverride) // under the engine's envelope the region's own is never heard or shown
            voice.ampegLevel = voice.ampeg.next();
        else
            stepEngineEnvelope(voice.ampOverride); // only heard, and shown, while it governs
        const float filterLevel = stepEngineEnvelope(voice.filterEnvelope);

        float g = staticG;
        if (sweepCutoff)
            g = filterCoefficientFor(settings.cutoffHz * std::exp2(filterLevel * settings.filterEnvelopeAmount),
                                     outputSampleRate);
        if (!voice.filter.isBypassed())
        {
            voice.filter.stepCrossfade();
            l = voice.filter.process(0, l, g, k);
            r = voice.filter.process(1, r, g, k);
        }

        const float amp = voice.envelopeOverride ? voice.ampOverride.level : voice.ampegLevel;
        channelLeft += channelLeftStep;
        channelRight += channelRightStep;
        outLeft[n] += l * voice.gainLeft * amp * channelLeft;
        if (outRight != nullptr)
            outRight[n] += r * voice.gainRight * amp * channelRight;

        if (inRun == run) // a run's frames before its last are stepped already
            voice.position += voice.step;

        const bool governingIdle =
            voice.envelopeOverride ? voice.ampOverride.isIdle() : !voice.ampeg.isActive();
        if (governingIdle && !voice.held && !voice.deferredRelease)
        {
            voice.stop();
            return;
        }
    }
}

void SfzState::renderRange(juce::AudioBuffer<float>& buffer, int start, int count)
{
    if (count < 1 || buffer.getNumChannels() < 1)
        return;
    // Never write outside the buffer, whatever range the caller asks for.
    start = std::max(0, start);
    count = std::min(count, buffer.getNumSamples() - start);
    if (count < 1)
        return;
    buffer.getWritePointer(0); // marks the buffer as not clear

    const FilterMode mode = effectiveFilterMode();
    const float k = 1.0f / std::max(settings.resonance, 0.01f);
    const float staticG = filterCoefficientFor(settings.cutoffHz, outputSampleRate);

    // The engine renders a glide in short pieces, so the pitch holds over one call.
    const int position = start;
    const int frames = count;
    for (auto& voice : voices)
    {
        if (!voice.active)
            continue;
        if (voice.region == nullptr || voice.region->sample == nullptr)
        {
            voice.stop(); // a voice without sample data would never end
            continue;
        }
        const auto& region = *voice.region;
        // Regions that use nothing beyond the basic opcodes take the plain loop, and so does a voice moved
        // only by controllers while they rest.
        const bool shaped =
            (region.hasFilter || region.modulated || region.stereoShaped || voice.fadeStep > 0.0f) &&
            !(region.controllerOnly && controllersAtRest(voice));
        const float toReverb = region.model.reverbSend, toChorus = region.model.chorusSend;
        // A routed voice plays into its output, aligned with the buffer (an output the host does not give
        // points at the main).
        juce::AudioBuffer<float> routed;
        if (outputs != nullptr && voice.output > 0)
        {
            float* const sides[2] = {outputs->left[(size_t)voice.output], outputs->right[(size_t)voice.output]};
            routed.setDataToReferTo(sides, 2, buffer.getNumSamples());
            outputs->touched |= 1u << voice.output;
        }
        auto& target = routed.getNumChannels() > 0 ? routed : buffer;
        if (sendBuses != nullptr && sendBuses->wants(toReverb, toChorus) && frames <= sendBuses->capacity)
        {
            // Rendered on its own, then into the output and the shared effects' inputs.
            juce::AudioBuffer<float> own(sendBuses->voice, 2, frames);
            own.clear();
            if (shaped)
                renderVoice<true>(voice, own, 0, frames, mode, staticG, k);
            else
                renderVoice<false>(voice, own, 0, frames, mode, staticG, k);
            sendBuses->mixVoice(own.getReadPointer(0), own.getReadPointer(1), target.getWritePointer(0, position),
                                target.getWritePointer(1, position), position - start, frames, toReverb,
                                toChorus);
        }
        else if (shaped)
            renderVoice<true>(voice, target, position, frames, mode, staticG, k);
        else
            renderVoice<false>(voice, target, position, frames, mode, staticG, k);
    }

    for (auto& channel : channels)
    {
        channel.renderedLeft = channel.gain * channel.balanceLeft;
        channel.renderedRight = channel.gain * channel.balanceRight;
    }
    frameClock += (uint64_t)count;
    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear(c, start, count);
}

uint64_t SfzState::envelopeReadout() const
{
    const Voice* newest = nullptr;
    for (const auto& voice : voices)
        if (voice.active && (newest == nullptr || voice.age > newest->age))
            newest = &voice;
    if (newest == nullptr)
        return 0;
    const EnvelopeReadout amp =
        newest->envelopeOverride ? newest->ampOverride.readout()
                                 : EnvelopeReadout{(int)EnvelopeStage::instrument, newest->ampegLevel, 0.5f};
    return packEnvelopeReadouts(amp, newest->filterEnvelope.readout());
}
