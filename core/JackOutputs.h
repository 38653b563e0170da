#pragma once

#include "core/ExtraOutputs.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// The standalone program's JACK device: a client named after the program with the ports "Main L",
// "Main R", "Ch 1 L" ... "Ch 16 R" and "MIDI In". The framework's own JACK device has one port per physical
// port of the machine (two on most), so it cannot carry one pair per MIDI channel. Main is connected to
// the machine's playback ports; the other ports are left for the user to connect.
//
// The device gives the framework's device layer the main pair; the other pairs and the MIDI port go
// through `exchange` (see ExtraOutputs). libjack is loaded at run time: without it, or without a running
// server, the type lists no device and the program offers its other devices as before.
std::unique_ptr<juce::AudioIODeviceType> makeJackOutputsType(std::shared_ptr<ExtraOutputs> exchange);

namespace JackOutputs
{
// The port names, in port order: the main pair, then a pair per auxiliary output.
juce::StringArray audioPortNames();
inline constexpr const char* midiPortName = "MIDI In";
} // namespace JackOutputs
