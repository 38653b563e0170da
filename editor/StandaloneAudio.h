#pragma once

// The standalone program's own audio device, which only the standalone host holds. Outside it (in a
// plug-in host, in tests) there is none: `isRunningStandalone` is false and the others do nothing.
namespace StandaloneAudio
{
bool isRunningStandalone();
// True when an audio device is open with at least one output channel.
bool isOutputOpen();
// The standalone host's audio and MIDI settings dialog.
void showSettings();
} // namespace StandaloneAudio
