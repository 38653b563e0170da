// Command-line companion of the instrument: lists the presets (and optionally the final region values) of
// an SF2 or SFZ file, in the order and with the indices the engine uses.
//
//   sondrel-render --list [--regions] INSTRUMENT
//   sondrel-render [options] INSTRUMENT MIDIFILE OUT.wav   renders a MIDI file offline through the processor

#include "core/OfflineRenderer.h"
#include "core/RegularFile.h"
#include "engine/SoundFontEngine.h"
#include "sf2/tsf.h"
#include "sfz/SfzSampleStore.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace
{
// Written to stdout for --help, and to stderr, with exit code 2, when the arguments are wrong or
// the positional count fits neither mode.
void printUsage(std::ostream& out)
{
    out << "Usage: sondrel-render --list [--regions] INSTRUMENT\n"
           "       sondrel-render [options] INSTRUMENT MIDIFILE OUT.wav\n"
           "  --list            print one line per preset: bank<TAB>program<TAB>presetIndex<TAB>name\n"
           "  --regions         with --list, also print every region of each SF2 preset with its final "
           "values\n"
           "Render options:\n"
           "  --bank N          bank of the preset to play (default: the first preset)\n"
           "  --program N       program of the preset to play\n"
           "  --rate HZ         sample rate (default 44100)\n"
           "  --block N         audio block size (default 512)\n"
           "  --set ID=VALUE    set a parameter in its own units, e.g. filterCutoffHz=2000 (repeatable)\n"
           "  --tail SECONDS    silence rendered after the last event (default: the reverb's ring, at least 2)\n"
           "  --bits 16|24|32   WAV sample format: 16 or 24-bit integer, 32-bit float (default 24)\n"
           "  --preload N       frames of each SFZ sample read at load; the rest streams (default 8192)\n"
           "  --cache-mb N      memory for streamed SFZ samples no voice plays (default 512)\n"
           "  --outputs N       turn on N of the other stereo outputs (0-16); the file holds all outputs mixed\n";
}

// Filled in one pass over argv; render settings go straight into an OfflineRenderOptions, which
// runRenderMode copies and passes on.
struct CommandLine
{
    bool list = false;
    bool regions = false;
    bool help = false;
    OfflineRenderOptions render;
    std::vector<juce::String> positional;
    // Each bad option overwrites it, so only the last problem is reported, and parsing carries on
    // past it.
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
        else if (arg == "--bank" || arg == "--program" || arg == "--rate" || arg == "--block" ||
                 arg == "--set" || arg == "--tail" || arg == "--bits" || arg == "--preload" ||
                 arg == "--cache-mb" || arg == "--outputs")
        {
            // A value option that comes last in argv records its problem; since i is then the last
            // index, the loop ends.
            if (i + 1 >= argc)
            {
                cl.problem = "Option " + arg + " needs a value.";
                continue;
            }
            // The value is taken by advancing i, so a following word is consumed as the value even
            // when it starts with "--".
            const juce::String value = juce::String::fromUTF8(argv[++i]).trim();
            // integer allows digits only, so signs and negative whole numbers are refused; number
            // only checks the character set and that some digit appears, so "1e3" passes.
            const bool integer = value.containsOnly("0123456789") && value.isNotEmpty();
            const bool number = value.containsOnly("0123456789.-+eE") && value.containsAnyOf("0123456789");
            if (arg == "--set")
            {
                // Splits at the first '=': "filterCutoffHz=2000" gives the id filterCutoffHz and
                // the amount 2000, and the amount gets the same character check as number.
                const juce::String id = value.upToFirstOccurrenceOf("=", false, false).trim();
                const juce::String amount = value.fromFirstOccurrenceOf("=", false, false).trim();
                if (id.isEmpty() || !value.contains("=") || !amount.containsOnly("0123456789.-+eE") ||
                    !amount.containsAnyOf("0123456789"))
                    cl.problem = "Option --set needs ID=VALUE with a number, not " + value + ".";
                else
                    cl.render.parameterOverrides.emplace_back(id, amount.getFloatValue());
            }
            else if (arg == "--tail" || arg == "--rate")
            {
                // --tail accepts zero, while --rate must be above zero.
                if (!number || value.getDoubleValue() < 0.0 ||
                    (arg == "--rate" && value.getDoubleValue() <= 0.0))
                    cl.problem = "Option " + arg + " needs a positive number, not " + value + ".";
                else if (arg == "--tail")
                    cl.render.tailSeconds = value.getDoubleValue();
                else
                    cl.render.sampleRate = value.getDoubleValue();
            }
            else if (!integer)
                cl.problem = "Option " + arg + " needs a whole number, not " + value + ".";
            else if (arg == "--bank")
                cl.render.bank = value.getIntValue();
            else if (arg == "--program")
                cl.render.program = value.getIntValue();
            else if (arg == "--block")
                cl.render.blockSize = std::max(1, value.getIntValue());
            else if (arg == "--preload")
                SfzSampleStore::setPreloadFrames(std::max(1, value.getIntValue()));
            else if (arg == "--cache-mb")
                SfzSampleStore::setCacheBudget(value.getLargeIntValue() << 20);
            else if (arg == "--outputs")
                cl.render.auxOutputs = std::min(value.getIntValue(), auxOutputCount);
            else if (value != "16" && value != "24" && value != "32")
                cl.problem = "Option --bits takes 16, 24 or 32.";
            else
                cl.render.bitsPerSample = value.getIntValue();
        }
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

// One tab-indented line per region, plus two deeper lines for the amp and mod envelopes, so the
// --regions output nests under its preset line.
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

// Lines are not flushed one by one; both modes flush std::cout once at the end.
void printLine(const juce::String& line)
{
    std::cout << line.toStdString() << '\n';
}

// --list: the scan's presets, and with `withRegions` each SF2 preset's regions from a full load.
int runListMode(const juce::File& instrument, bool withRegions)
{
    std::vector<SoundFontEngine::PresetInfo> presets;
    juce::String error;
    // The scan decides which presets are listed and in what order; on failure its message is
    // printed and 1 is returned before any full load.
    if (!SoundFontEngine::scanSoundFontPresets(instrument, presets, error))
    {
        std::cerr << error.toStdString() << '\n';
        return 1;
    }

    tsf_synth* synth = nullptr;
    // Regions need the full load, which is done only for .sf2 and .sf3; for any other file, or
    // without --regions, synth stays null and only preset lines are printed.
    if (withRegions && instrument.hasFileExtension(".sf2;.sf3"))
    {
        std::FILE* file = RegularFile::open(instrument);
        if (file)
        {
            const tsf_source source = tsf_stdio_source(file);
            synth = tsf_load(&source);
            // The file is closed right after tsf_load; from here on only the loaded synth is read.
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
        // The scan's presetIndex is checked against the loaded synth's preset_count before
        // indexing, so an index the load does not know prints no regions.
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
// Render mode: the MIDI file through the processor into a WAV file, with a progress line on a terminal.
int runRenderMode(const CommandLine& cl)
{
    // Keeps the JUCE runtime alive for the whole render; it is torn down when the function
    // returns.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Relative paths resolve against the working directory; main calls this only with exactly
    // three positionals.
    const juce::File instrument = cwd.getChildFile(cl.positional[0]);
    const juce::File midi = cwd.getChildFile(cl.positional[1]);
    const juce::File output = cwd.getChildFile(cl.positional[2]);

    OfflineRenderOptions options = cl.render;
    // Progress is drawn only when stderr is a terminal, so redirected output gets no
    // carriage-return lines.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    double lastShownMs = startMs;
    bool shown = false;
    if (terminal)
        options.progress = [&](double fraction)
        {
            const double now = juce::Time::getMillisecondCounterHiRes();
            // Nothing is drawn in the first second, then at most one update every 100 ms, so a
            // render that finishes within a second prints no progress at all.
            if (now - startMs < 1000.0 || now - lastShownMs < 100.0)
                return;
            lastShownMs = now;
            shown = true;
            // The '\r' redraws the same line, and the cast truncates, so a fraction of 0.427
            // prints 42%.
            std::cerr << "\rRendering " << (int)(fraction * 100.0) << "%" << std::flush;
        };

    OfflineRenderSummary summary;
    juce::String error;
    const bool ok = renderMidiFileOffline(instrument, midi, output, options, summary, error);
    // Spaces blank the last progress line and a second '\r' returns to its start, so the error or
    // summary that follows begins on a clean line.
    if (shown)
        std::cerr << "\r              \r" << std::flush;
    if (!ok)
    {
        std::cerr << error.toStdString() << '\n';
        return 1;
    }
    // The summary goes to stdout while progress and errors go to stderr, so the summary can be
    // captured separately.
    printLine("Rendered " + juce::String(summary.audioSeconds, 2) + " s of audio in " +
              juce::String(summary.cpuSeconds, 3) + " s CPU (" + juce::String(summary.realTimeFactor, 1) +
              "x real time), peak " + juce::String(summary.peakVoices) + " voices, " +
              juce::String(summary.lateStreamFrames) + " frames late from disk: " + output.getFullPathName());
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
    // Help is checked before problems, so --help prints usage and exits 0 even after a bad option.
    if (cl.problem.isNotEmpty())
    {
        std::cerr << cl.problem.toStdString() << '\n';
        printUsage(std::cerr);
        return 2;
    }
    // --list needs exactly one path and rendering exactly three; any other count falls through to
    // usage and exit code 2.
    if (cl.list && cl.positional.size() == 1)
        return runListMode(juce::File::getCurrentWorkingDirectory().getChildFile(cl.positional[0]),
                           cl.regions);
    if (!cl.list && cl.positional.size() == 3)
        return runRenderMode(cl);

    printUsage(std::cerr);
    return 2;
}
