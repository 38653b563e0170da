#pragma once

// The playing instrument's own parts, for tests that look inside it: null when another kind (or nothing)
// is loaded. Call with the engine lock held, or with no audio running.

#include "engine/SoundFontEngine.h"
#include "sf2/Sf2Instrument.h"
#include "sfz/SfzInstrument.h"

inline Sf2Instrument* sf2Of(const SoundFontEngine& engine)
{
    return dynamic_cast<Sf2Instrument*>(engine.getInstrument());
}

inline tsf_synth* synthOf(const SoundFontEngine& engine)
{
    auto* instrument = sf2Of(engine);
    return instrument != nullptr ? instrument->synth() : nullptr;
}

inline SoundFontEngine::SfzState* sfzOf(const SoundFontEngine& engine)
{
    auto* instrument = dynamic_cast<SfzInstrument*>(engine.getInstrument());
    return instrument != nullptr ? instrument->state() : nullptr;
}
