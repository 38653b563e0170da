#pragma once

#include <memory>

// A process-wide object that a thread left behind may still use while the process exits or the host unloads
// the plug-in: made on first use, owned through shared pointers, and kept alive by whoever took
// `keepAlive()` until the last of them lets go, even after static destruction has let go of the first.
template <typename T>
class SharedSingleton
{
  public:
    static T& get() { return *instance(); }
    static std::shared_ptr<void> keepAlive() { return owner(); }

  private:
    static std::shared_ptr<T>& owner()
    {
        static std::shared_ptr<T> made = std::make_shared<T>();
        return made;
    }
    // Kept apart from the owner, whose destruction clears it: the object may outlive that owner.
    static T* instance()
    {
        static T* const object = owner().get();
        return object;
    }
};
