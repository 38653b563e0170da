#include "core/KeepCodeLoaded.h"

#include <dlfcn.h>

bool keepCodeLoaded()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&keepCodeLoaded), &info) == 0 || info.dli_fname == nullptr)
        return false;
    // One more reference, never given back, on an object marked never to be unloaded.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
