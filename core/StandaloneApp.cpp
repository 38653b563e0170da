// The standalone program: the framework's standalone window and its settings, with two changes. The JACK
// device is our own, with a port pair per auxiliary output and a MIDI port; and the player plays the
// instrument through a bridge that turns those outputs on. Built into the standalone program only.

#include "core/JackOutputs.h"
#include "core/StandaloneBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
class SondrelStandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    SondrelStandaloneApp()
    {
        // The same settings file as earlier versions, so the device choices and the last state carry over.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        window = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        playThroughBridge();
        useOwnJackDevice();
        window->setVisible(true);
        // The window's "Reset to default state" makes a new instrument and plays it directly; take it back.
        startTimer(500);
    }

    void shutdown() override
    {
        stopTimer();
        window = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    void timerCallback() override { playThroughBridge(); }

    void playThroughBridge()
    {
        auto* holder = window != nullptr ? window->getPluginHolder() : nullptr;
        if (holder == nullptr || holder->processor == nullptr)
            return;
        if (holder->player.getCurrentProcessor() == &bridge && bridge.getTarget() == holder->processor.get())
            return;
        // Detached first, so the instrument is released before the bridge prepares it again.
        holder->player.setProcessor(nullptr);
        bridge.setTarget(holder->processor.get());
        holder->player.setProcessor(&bridge);
    }

    // Swaps the framework's JACK device type for ours, reopening JACK if it was the device in use.
    void useOwnJackDevice()
    {
        auto& devices = window->getPluginHolder()->deviceManager;
        const bool onJack = devices.getCurrentAudioDeviceType() == "JACK";
        auto setup = devices.getAudioDeviceSetup();
        if (onJack)
            devices.closeAudioDevice();
        for (auto* type : devices.getAvailableDeviceTypes())
            if (type->getTypeName() == "JACK")
            {
                devices.removeAudioDeviceType(type);
                break;
            }
        devices.addAudioDeviceType(makeJackOutputsType(exchange));
        if (!onJack)
            return;
        setup.inputDeviceName = {};
        setup.useDefaultInputChannels = true;
        setup.useDefaultOutputChannels = true;
        const auto names = devices.getCurrentDeviceTypeObject()->getDeviceNames(false);
        if (!names.contains(setup.outputDeviceName))
            setup.outputDeviceName = names[0];
        const auto error = devices.setAudioDeviceSetup(setup, false);
        if (error.isNotEmpty())
            DBG("JACK outputs: " << error);
    }

    juce::ApplicationProperties appProperties;
    std::shared_ptr<ExtraOutputs> exchange = std::make_shared<ExtraOutputs>();
    // Declared before the window so it outlives the player that plays it.
    StandaloneBridge bridge{*exchange};
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE(SondrelStandaloneApp)
