// Command-line companion of the instrument: lists the presets (and optionally the final region values) of
// an SF2 or SFZ file, in the order and with the indices the engine uses.
//
//   sondrel-render --list [--regions] INSTRUMENT

#include "engine/SoundFontEngine.h"
#include "sf2/tsf.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace
{
void printUsage(std::ostream& out)
{
    out << "Usage: sondrel-render --list [--regions] INSTRUMENT\n"
           "  --list      print one line per preset: bank<TAB>program<TAB>presetIndex<TAB>name\n"
           "  --regions   with --list, also print every region of each SF2 preset with its final values\n";
}

struct CommandLine
{
    bool list = false;
    bool regions = false;
    bool help = false;
    std::vector<juce::String> positional;
    juce::String problem; // set when the arguments make no sense
};

CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine cl;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8(argv[i]);
        if (arg == "--list")
            cl.list = true;
        else if (arg == "--regions")
            cl.regions = true;
        else if (arg == "--help" || arg == "-h")
            cl.help = true;
        else if (arg.startsWith("--"))
            cl.problem = "Unknown option " + arg + ".";
        else
            cl.positional.push_back(arg);
    }
    return cl;
}

juce::String fixed(double value, int decimals)
{
    return juce::String(value, decimals);
}

// Envelope times are seconds, except a hold or decay scaled by key, which stays in timecents.
juce::String envelopeText(const tsf_envelope_params& e)
{
    juce::String hold = e.key_to_hold != 0.0f ? fixed(e.hold, 0) + "tc" : fixed(e.hold, 4) + "s";
    juce::String decay = e.key_to_decay != 0.0f ? fixed(e.decay, 0) + "tc" : fixed(e.decay, 4) + "s";
    return "delay=" + fixed(e.delay, 4) + "s attack=" + fixed(e.attack, 4) + "s hold=" + hold +
           " decay=" + decay + " sustain=" + fixed(e.sustain, 4) + " release=" + fixed(e.release, 4) +
           "s keyToHold=" + fixed(e.key_to_hold, 0) + " keyToDecay=" + fixed(e.key_to_decay, 0);
}

juce::String regionText(int index, const tsf_region_entry& r)
{
    return "\tregion " + juce::String(index) + "\tkeys=" + juce::String(r.key_low) + "-" +
           juce::String(r.key_high) + " vel=" + juce::String(r.velocity_low) + "-" +
           juce::String(r.velocity_high) + " sample=" + juce::String(r.sample_start) + "-" +
           juce::String(r.sample_end) + " loop=" + juce::String(r.loop_start) + "-" +
           juce::String(r.loop_end) + " loopMode=" + juce::String(r.loop_mode) +
           " rate=" + juce::String(r.sample_rate) + " root=" + juce::String(r.root_key) +
           " transpose=" + juce::String(r.transpose) + " tune=" + juce::String(r.tune) +
           " keyTracking=" + juce::String(r.key_tracking) + " attenuation=" + fixed(r.attenuation, 2) +
           "dB pan=" + fixed(r.pan, 3) + " exclusive=" + juce::String(r.exclusive_group) +
           " cutoff=" + juce::String(r.filter_cutoff) + " q=" + juce::String(r.filter_q) +
           "\n\t\tamp: " + envelopeText(r.amp_envelope) + "\n\t\tmod: " + envelopeText(r.mod_envelope);
}

void printLine(const juce::String& line)
{
    std::cout << line.toStdString() << '\n';
}

// --list: the scan's presets, and with `withRegions` each SF2 preset's regions from a full load.
int runListMode(const juce::File& instrument, bool withRegions)
{
    std::vector<SoundFontEngine::PresetInfo> presets;
    juce::String error;
    if (!SoundFontEngine::scanSoundFontPresets(instrument, presets, error))
    {
        std::cerr << error.toStdString() << '\n';
        return 1;
    }

    tsf_synth* synth = nullptr;
    if (withRegions && instrument.hasFileExtension(".sf2"))
    {
        std::FILE* file = std::fopen(instrument.getFullPathName().toRawUTF8(), "rb");
        if (file)
        {
            const tsf_source source = tsf_stdio_source(file);
            synth = tsf_load(&source);
            std::fclose(file);
        }
        if (!synth)
        {
            std::cerr << "The SoundFont could not be opened. Check that it is a valid .sf2 file.\n";
            return 1;
        }
    }

    for (const auto& p : presets)
    {
        printLine(juce::String(p.bank) + "\t" + juce::String(p.program) + "\t" + juce::String(p.presetIndex) +
                  "\t" + p.name);
        if (synth && p.presetIndex >= 0 && p.presetIndex < synth->preset_count)
        {
            const tsf_preset_entry& preset = synth->presets[p.presetIndex];
            for (int i = 0; i < preset.region_count; ++i)
                printLine(regionText(i, preset.regions[i]));
        }
    }
    tsf_close(synth);
    std::cout.flush();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const CommandLine cl = parseCommandLine(argc, argv);
    if (cl.help)
    {
        printUsage(std::cout);
        return 0;
    }
    if (cl.problem.isNotEmpty())
    {
        std::cerr << cl.problem.toStdString() << '\n';
        printUsage(std::cerr);
        return 2;
    }
    if (cl.list && cl.positional.size() == 1)
        return runListMode(juce::File::getCurrentWorkingDirectory().getChildFile(cl.positional[0]),
                           cl.regions);

    printUsage(std::cerr);
    return 2;
}
