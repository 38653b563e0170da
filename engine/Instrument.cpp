// Which implementation reads a file: the one place that knows both kinds of instrument.

#include "engine/Instrument.h"

#include "sf2/Sf2Instrument.h"
#include "sfz/SfzInstrument.h"

const char* const Instrument::cancelledText = "The load was cancelled.";

std::unique_ptr<Instrument> Instrument::open(const juce::File& file, const InstrumentSetup& setup,
                                             const std::atomic<bool>* cancel, juce::String& error,
                                             juce::String& notice)
{
    if (file.hasFileExtension(".sfz"))
        return SfzInstrument::open(file, setup, cancel, error, notice);
    return Sf2Instrument::open(file, setup, cancel, error);
}
