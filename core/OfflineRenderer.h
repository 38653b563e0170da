#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

// Renders a Standard MIDI File through the processor's real audio path into a WAV file, faster than real
// time.
struct OfflineRenderOptions
{
    int bank = -1;    // -1 with program -1: the instrument's first preset; otherwise -1 means 0
    int program = -1; //
    double sampleRate = 44100.0;
    int blockSize = 512;
    // Parameter ID and value in the parameter's own units (seconds, Hz, semitones, choice index...).
    std::vector<std::pair<juce::String, float>> parameterOverrides;
    // Silence rendered after the last event; negative: the reverb's ring at its settings, at least 2 s.
    double tailSeconds = -1.0;
    int bitsPerSample = 24; // 16 or 24 integer, 32 float
    // The other stereo outputs turned on (0 to 16); the file holds every output mixed into one pair.
    int auxOutputs = 0;
    // Called after every block with the fraction done, 0 to 1, on the rendering thread.
    std::function<void(double)> progress;
};

struct OfflineRenderSummary
{
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;     // thread CPU time spent in the audio callback
    double realTimeFactor = 0.0; // audio seconds per CPU second
    int peakVoices = 0;
    juce::int64 samples = 0;
    // Frames of streamed SFZ samples played as silence because the disk was late (offline rendering waits
    // for it, so this stays 0 unless a sample could not be read).
    juce::int64 lateStreamFrames = 0;
};

// Loads `instrument` (SF2 or SFZ) on the calling thread, plays every event of every track of `midiFile` at
// its exact sample (tempo changes included), adds `tailSeconds` of silence input and writes `output`. On
// failure returns false with a sentence in `error`; the output file is then left as it was.
bool renderMidiFileOffline(const juce::File& instrument, const juce::File& midiFile, const juce::File& output,
                           const OfflineRenderOptions& options, OfflineRenderSummary& summary,
                           juce::String& error);
