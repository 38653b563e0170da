// A stand-in for a plug-in's shared object, for the test of keepCodeLoaded.
#include "core/KeepCodeLoaded.h"

extern "C" __attribute__((visibility("default"))) bool sondrel_probe_keep_loaded()
{
    return keepCodeLoaded();
}
