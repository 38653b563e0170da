/*
 * Provides an audio device type that runs the program as a JACK client with a main stereo pair, a
 * stereo pair per auxiliary output and a MIDI input. JackApi resolves the libjack entry points
 * once through dlopen, and a failed lookup leaves the type with no devices. JackOutputsType lists
 * the clients that own the machine's physical playback ports and creates a JackOutputsDevice named
 * after one of them. The device opens its client and registers its ports when constructed,
 * activates on open and connects Main. In each server period it hands the auxiliary buffers and
 * MIDI events to the shared ExtraOutputs exchange around the framework callback that fills the
 * main pair.
 */
#include "core/JackOutputs.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

#include <atomic>
#include <optional>
#include <type_traits>

namespace
{
// libjack, looked up once at run time so the program starts on machines without it.
struct JackApi
{
    // Each pointer has the exact type of its libjack function, so calls through it are
    // type-checked like direct calls; all stay null until the constructor resolves them.
    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_deactivate) deactivate = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype(&::jack_port_name) portName = nullptr;
    decltype(&::jack_connect) connect = nullptr;
    decltype(&::jack_get_ports) getPorts = nullptr;
    decltype(&::jack_free) free = nullptr;
    decltype(&::jack_get_sample_rate) sampleRate = nullptr;
    decltype(&::jack_get_buffer_size) bufferSize = nullptr;
    decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&::jack_on_shutdown) onShutdown = nullptr;
    decltype(&::jack_midi_get_event_count) midiEventCount = nullptr;
    decltype(&::jack_midi_event_get) midiEventGet = nullptr;
    // True only when the library opened and every one of the sixteen symbols resolved, so a partly
    // present library counts as absent.
    bool loaded = false;

    // A function-local static, so the library is opened and searched once, on first use, even when
    // several threads reach this first, and every caller shares the same table.
    static const JackApi& get()
    {
        static const JackApi api;
        return api;
    }

private:
    JackApi()
    {
        // The handle is never closed, so the resolved pointers stay valid for the rest of the
        // process; RTLD_LOCAL keeps libjack's symbols out of the global lookup scope.
        void* library = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        bool all = true;
        // The lambda casts dlsym's result to the pointer type of the member it is given. `all`
        // turns false at the first missing symbol and stays false.
        const auto find = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            all = all && fn != nullptr;
        };
        find(clientOpen, "jack_client_open");
        find(clientClose, "jack_client_close");
        find(activate, "jack_activate");
        find(deactivate, "jack_deactivate");
        find(portRegister, "jack_port_register");
        find(portGetBuffer, "jack_port_get_buffer");
        find(portName, "jack_port_name");
        find(connect, "jack_connect");
        find(getPorts, "jack_get_ports");
        find(free, "jack_free");
        find(sampleRate, "jack_get_sample_rate");
        find(bufferSize, "jack_get_buffer_size");
        find(setProcessCallback, "jack_set_process_callback");
        find(onShutdown, "jack_on_shutdown");
        find(midiEventCount, "jack_midi_get_event_count");
        find(midiEventGet, "jack_midi_event_get");
        loaded = all;
    }
};

constexpr const char* deviceTypeName = "JACK";
// The device offered when the server has no playback ports of a machine (nothing to connect Main to).
constexpr const char* portlessDeviceName = "JACK server";

// Names both the device's client and the scanning probe. When no application object exists, the
// fixed name is used instead.
juce::String programName()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();
    return "Sondrel";
}

// The machine's playback ports (names "client:port"), in the server's order.
juce::StringArray playbackPorts(const JackApi& api, jack_client_t* client)
{
    juce::StringArray names;
    // Physical input ports are the machine's playback side: the server writes into them, so an
    // output is connected to them. The returned array is null-terminated and is released with
    // jack_free.
    if (const char** ports = api.getPorts(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput))
    {
        for (int i = 0; ports[i] != nullptr; ++i)
            names.add(juce::CharPointer_UTF8(ports[i]));
        api.free(ports);
    }
    return names;
}

// A JACK client shown to the framework as a device with two output channels. The auxiliary pairs
// and the MIDI port are reached only through `exchange`.
class JackOutputsDevice final : public juce::AudioIODevice
{
public:
    // Failures here are kept in setupError rather than thrown. The object still exists, and open
    // and getLastError report why it cannot run.
    JackOutputsDevice(const juce::String& deviceName, std::shared_ptr<ExtraOutputs> exchangeToUse)
        : juce::AudioIODevice(deviceName, deviceTypeName), api(JackApi::get()), exchange(std::move(exchangeToUse))
    {
        if (!api.loaded)
        {
            setupError = "JACK is not installed";
            return;
        }
        jack_status_t status{};
        // With JackNoStartServer and no server running, the open fails instead of starting a
        // server, and the device reports that it cannot connect.
        client = api.clientOpen(programName().toRawUTF8(), JackNoStartServer, &status);
        if (client == nullptr)
        {
            setupError = "Unable to connect to JACK server";
            return;
        }
        rate = (double) api.sampleRate(client);
        frames = (int) api.bufferSize(client);
        const auto names = JackOutputs::audioPortNames();
        // Ports are registered in the order audioPortNames gives: Main L and R at indices 0 and 1,
        // then auxiliary pair k at 2k and 2k+1.
        for (int i = 0; i < names.size(); ++i)
            ports[(size_t) i] = api.portRegister(client, names[i].toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        midiPort = api.portRegister(client, JackOutputs::midiPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        // Any port that failed to register marks the whole device unusable, and open then returns
        // this error.
        for (auto* port : ports)
            if (port == nullptr)
                setupError = "Could not make the JACK ports";
        // `this` is the argument to both callbacks, so the device must outlive the active client;
        // the destructor closes and deactivates before it closes the client.
        api.setProcessCallback(client, &JackOutputsDevice::processCallback, this);
        api.onShutdown(client, &JackOutputsDevice::shutdownCallback, this);
    }

    ~JackOutputsDevice() override
    {
        close();
        if (client != nullptr)
            api.clientClose(client);
    }

    juce::StringArray getOutputChannelNames() override { return {"Main L", "Main R"}; }
    juce::StringArray getInputChannelNames() override { return {}; }

    // Rate and period belong to the server, so the device offers only the current values and the
    // framework has nothing else to choose.
    juce::Array<double> getAvailableSampleRates() override
    {
        return {getCurrentSampleRate()};
    }
    juce::Array<int> getAvailableBufferSizes() override { return {getCurrentBufferSizeSamples()}; }
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }

    // The requested channels, rate and size are ignored, because the server fixes them. A
    // construction error stops the open here.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        close();
        lastError = setupError;
        if (client == nullptr || lastError.isNotEmpty())
            return lastError;
        rate = (double) api.sampleRate(client);
        frames = (int) api.bufferSize(client);
        // Read by the bridge when the player prepares it, which starting the device does.
        exchange->pairs.store(ExtraOutputs::maxPairs);
        if (api.activate(client) != 0)
        {
            exchange->pairs.store(0);
            return lastError = "Could not start the JACK client";
        }
        active = true;
        // Connecting needs an active client, so it comes after activation.
        connectMainToPlayback();
        return {};
    }

    // After the server has shut down, deactivate is skipped. The client handle itself is still
    // closed by the destructor.
    void close() override
    {
        stop();
        if (active && !serverGone.load())
            api.deactivate(client);
        active = false;
        exchange->pairs.store(0);
    }

    bool isOpen() override { return active && !serverGone.load(); }

    // Starting with the callback already playing does nothing. Otherwise any previous callback is
    // stopped first, and the new one is prepared before it is published, so its first cycle finds
    // it ready.
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (!isOpen() || newCallback == nullptr || newCallback == callback.load())
            return;
        stop();
        newCallback->audioDeviceAboutToStart(this);
        callback.store(newCallback);
    }

    void stop() override
    {
        // After the exchange, no new cycle can pick up the old callback.
        auto* old = callback.exchange(nullptr);
        // A cycle that took the old callback before the exchange ends within one period.
        while (inCycle.load())
            juce::Thread::yield();
        // audioDeviceStopped is called only once no cycle can still be inside the old callback.
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback.load() != nullptr; }
    // The error from the last open wins; before any open, the error from construction is reported.
    juce::String getLastError() override { return lastError.isNotEmpty() ? lastError : setupError; }

    // The server's, read while it runs: a server gone away is asked nothing more.
    int getCurrentBufferSizeSamples() override
    {
        if (client != nullptr && !serverGone.load())
            frames = (int) api.bufferSize(client);
        return frames;
    }
    double getCurrentSampleRate() override
    {
        if (client != nullptr && !serverGone.load())
            rate = (double) api.sampleRate(client);
        return rate;
    }
    int getCurrentBitDepth() override { return 32; }

    // Channels 0 and 1 (Main L and R) while active, so the mask reads 3; when closed it is empty.
    juce::BigInteger getActiveOutputChannels() const override
    {
        juce::BigInteger bits;
        if (active)
            bits.setRange(0, 2, true);
        return bits;
    }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    // Two main ports plus a left and a right port for each auxiliary pair.
    static constexpr int portCount = 2 + 2 * ExtraOutputs::maxPairs;

    // Only ports of the client this device is named after are targets. Side 0 goes to the first
    // target and side 1 to the second. With a single target both go to it: jmin(1, 0) gives index
    // 0 for the right side. The portless device finds no targets and connects nothing.
    void connectMainToPlayback()
    {
        juce::StringArray targets;
        for (const auto& port : playbackPorts(api, client))
            if (port.upToFirstOccurrenceOf(":", false, false) == getName())
                targets.add(port);
        for (int side = 0; side < 2 && !targets.isEmpty(); ++side)
            api.connect(client, api.portName(ports[(size_t) side]),
                        targets[juce::jmin(side, targets.size() - 1)].toRawUTF8());
    }

    // Runs on the server's thread once per period; returning 0 reports the cycle as successful.
    static int processCallback(jack_nframes_t frames, void* arg)
    {
        static_cast<JackOutputsDevice*>(arg)->process((int) frames);
        return 0;
    }

    // Only sets a flag. Afterwards isOpen is false, close skips deactivate, and the size and rate
    // getters stop asking the server.
    static void shutdownCallback(void* arg) { static_cast<JackOutputsDevice*>(arg)->serverGone.store(true); }

    // inCycle spans the whole cycle, so stop can wait for a cycle that is still using the old
    // callback.
    void process(int frames)
    {
        inCycle.store(true);
        std::array<float*, portCount> buffers{};
        for (size_t i = 0; i < ports.size(); ++i)
        {
            buffers[i] = static_cast<float*>(api.portGetBuffer(ports[i], (jack_nframes_t) frames));
            // Ports the player leaves alone stay silent.
            if (i >= 2)
                juce::FloatVectorOperations::clear(buffers[i], frames);
        }

        if (auto* cb = callback.load())
        {
            // The exchange is given the auxiliary buffers, which start at port 2, and this
            // period's MIDI before the framework callback runs, and is closed after it.
            exchange->beginCycle(buffers.data() + 2, ExtraOutputs::maxPairs, frames);
            void* midi = api.portGetBuffer(midiPort, (jack_nframes_t) frames);
            const auto count = api.midiEventCount(midi);
            for (uint32_t i = 0; i < count; ++i)
            {
                jack_midi_event_t event{};
                // event.time is the frame offset inside this period. An event that fails to read
                // is skipped, and the loop goes on.
                if (api.midiEventGet(&event, midi, i) == 0)
                    exchange->addMidi((int) event.time, event.buffer, (int) event.size);
            }
            // The framework sees only the main pair: two outputs and no inputs.
            cb->audioDeviceIOCallbackWithContext(nullptr, 0, buffers.data(), 2, frames, {});
            exchange->endCycle();
        }
        else
        {
            // With no callback installed, the main pair is zeroed so the server plays silence
            // rather than whatever the buffers held.
            juce::FloatVectorOperations::clear(buffers[0], frames);
            juce::FloatVectorOperations::clear(buffers[1], frames);
        }
        inCycle.store(false);
    }

    const JackApi& api;
    std::shared_ptr<ExtraOutputs> exchange;
    jack_client_t* client = nullptr;
    std::array<jack_port_t*, portCount> ports{};
    jack_port_t* midiPort = nullptr;
    std::atomic<juce::AudioIODeviceCallback*> callback{nullptr};
    std::atomic<bool> inCycle{false}, serverGone{false};
    bool active = false;
    double rate = 48000.0;
    int frames = 512;
    juce::String setupError, lastError;
};

class JackOutputsType final : public juce::AudioIODeviceType
{
public:
    explicit JackOutputsType(std::shared_ptr<ExtraOutputs> exchangeToUse)
        : juce::AudioIODeviceType(deviceTypeName), exchange(std::move(exchangeToUse))
    {
    }

    void scanForDevices() override { names = scan(); }

    // Names are scanned on the first request and cached, and scanForDevices refreshes them. The
    // cache is mutable because this getter is const.
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        if (wantInputNames)
            return {};
        if (!names)
            names = scan();
        return *names;
    }

    // Output index 0 is the first client the scan found, or the portless entry.
    int getDefaultDeviceIndex(bool forInput) const override { return forInput ? -1 : 0; }

    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        return asInput || device == nullptr ? -1 : getDeviceNames(false).indexOf(device->getName());
    }

    bool hasSeparateInputsAndOutputs() const override { return true; }

    // An unknown or empty name falls back to the first available one, so a device is still made.
    // An empty list (no library or no server) makes none.
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName, const juce::String&) override
    {
        const auto available = getDeviceNames(false);
        if (available.isEmpty())
            return nullptr;
        const auto name = available.contains(outputDeviceName) ? outputDeviceName : available[0];
        return new JackOutputsDevice(name, exchange);
    }

private:
    // The clients owning the machine's playback ports ("system" on most machines); none without a server.
    static juce::StringArray scan()
    {
        const auto& api = JackApi::get();
        if (!api.loaded)
            return {};
        jack_status_t status{};
        // A short-lived client, separate from any device's own, closed again as soon as the ports
        // are listed.
        jack_client_t* probe = api.clientOpen((programName() + " probe").toRawUTF8(), JackNoStartServer, &status);
        if (probe == nullptr)
            return {};
        juce::StringArray clients;
        for (const auto& port : playbackPorts(api, probe))
            clients.addIfNotAlreadyThere(port.upToFirstOccurrenceOf(":", false, false));
        api.clientClose(probe);
        if (clients.isEmpty())
            clients.add(portlessDeviceName);
        return clients;
    }

    std::shared_ptr<ExtraOutputs> exchange;
    mutable std::optional<juce::StringArray> names;
};
} // namespace

// The caller owns the type, and every device it creates shares this one exchange.
std::unique_ptr<juce::AudioIODeviceType> makeJackOutputsType(std::shared_ptr<ExtraOutputs> exchange)
{
    return std::make_unique<JackOutputsType>(std::move(exchange));
}

namespace JackOutputs
{
// The order matches the port array: pair k, counted from 1, is named "Ch k L" and "Ch k R" and
// sits at ports 2k and 2k+1.
juce::StringArray audioPortNames()
{
    juce::StringArray names{"Main L", "Main R"};
    for (int k = 1; k <= ExtraOutputs::maxPairs; ++k)
    {
        names.add("Ch " + juce::String(k) + " L");
        names.add("Ch " + juce::String(k) + " R");
    }
    return names;
}
} // namespace JackOutputs
