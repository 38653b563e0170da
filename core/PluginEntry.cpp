// The plug-in wrappers' entry point, built into the plug-in only (tests and tools make their processors
// themselves). The plug-in carries the starter bank in its own binary, so a bundle copied alone, without
// the package's shared folder, still has sounds on its first start.

#include "core/PluginProcessor.h"
#include "library/LibraryCatalogue.h"

#ifndef SONDREL_STARTER_SOUNDS_FILE
    #error "SONDREL_STARTER_SOUNDS_FILE must name the synthesised starter bank"
#endif

// The bank's bytes, placed in the read-only data by the assembler at build time.
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global sondrel_starter_sounds_begin\n"
        ".hidden sondrel_starter_sounds_begin\n"
        "sondrel_starter_sounds_begin:\n"
        ".incbin \"" SONDREL_STARTER_SOUNDS_FILE "\"\n"
        ".global sondrel_starter_sounds_end\n"
        ".hidden sondrel_starter_sounds_end\n"
        "sondrel_starter_sounds_end:\n"
        ".previous\n");
extern "C" const char sondrel_starter_sounds_begin[];
extern "C" const char sondrel_starter_sounds_end[];

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Nothing is written here: a host describing the plug-in (the LV2 manifest at build time) makes one too.
    CantrelAudioProcessor::setBundledStarterSounds(
        sondrel_starter_sounds_begin, (size_t)(sondrel_starter_sounds_end - sondrel_starter_sounds_begin));
    return new CantrelAudioProcessor(CantrelAudioProcessor::Startup::plugin);
}
