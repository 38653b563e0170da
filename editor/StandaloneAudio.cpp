/*
 * Tells the editor whether the plugin runs as the standalone app and whether that app's audio
 * output is open, and opens the app's audio settings dialog. Each answer starts from findHolder,
 * which finds the standalone window among the desktop's components and takes its plugin holder.
 */
#include "editor/StandaloneAudio.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// The framework's own lookup answers only in the wrapper's build of this header, so the window is found here.
juce::StandalonePluginHolder* findHolder()
{
    // In any other wrapper this returns null without scanning the desktop.
    if (juce::PluginHostType::getPluginLoadedAs() != juce::AudioProcessor::wrapperType_Standalone)
        return nullptr;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::StandaloneFilterWindow*>(desktop.getComponent(i)))
            return window->getPluginHolder();
    return nullptr;
}
} // namespace

namespace StandaloneAudio
{
bool isRunningStandalone()
{
    return findHolder() != nullptr;
}

bool isOutputOpen()
{
    auto* holder = findHolder();
    // Outside the standalone app, the output is reported as open.
    if (holder == nullptr)
        return true;
    auto* device = holder->deviceManager.getCurrentAudioDevice();
    // Open means a current device that is open and has at least one active output channel.
    return device != nullptr && device->isOpen() && device->getActiveOutputChannels().countNumberOfSetBits() > 0;
}

void showSettings()
{
    // Outside the standalone app, this does nothing.
    if (auto* holder = findHolder())
        holder->showAudioSettingsDialog();
}
} // namespace StandaloneAudio
