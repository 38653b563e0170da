// A plug-in that leaves a load running past its own end keeps its code in memory: a host unloading the
// library must not pull the code from under the thread.

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
bool stillLoaded(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// Loads the library, asks it to stay (or not), and unloads it as a host does.
void loadAndUnload(const char* path, bool askToStay)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    if (askToStay)
    {
        auto* keep = reinterpret_cast<bool (*)()>(dlsym(handle, "sondrel_probe_keep_loaded"));
        ASSERT_NE(keep, nullptr);
        EXPECT_TRUE(keep());
    }
    dlclose(handle);
}
} // namespace

TEST(KeepCodeLoaded, ALibraryThatAskedToStayOutlivesItsHostsUnload)
{
    loadAndUnload(SONDREL_PIN_PROBE_CONTROL, false);
    EXPECT_FALSE(stillLoaded(SONDREL_PIN_PROBE_CONTROL)) << "an unpinned library goes with the host's unload";
    loadAndUnload(SONDREL_PIN_PROBE, true);
    EXPECT_TRUE(stillLoaded(SONDREL_PIN_PROBE));
}
