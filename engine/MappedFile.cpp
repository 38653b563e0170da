#include "engine/MappedFile.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace MappedFile
{
namespace
{
// The guarded ranges, read by the signal handler without locks: a slot is in use while its end is not 0.
// Writers (map, unmap) take the mutex among themselves.
constexpr int slotCount = 256;
struct Slot
{
    std::atomic<uintptr_t> begin{0}, end{0};
};
Slot slots[slotCount];
std::mutex slotsMutex;
std::atomic<int> repaired{0};
struct sigaction previousAction;

uintptr_t pageSize()
{
    static const uintptr_t size = (uintptr_t)sysconf(_SC_PAGESIZE);
    return size;
}

void passOn(int signal, siginfo_t* info, void* context)
{
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr)
    {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN)
    {
        previousAction.sa_handler(signal);
        return;
    }
    // The default action: the faulting access runs again on return and ends the process as it would have.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

void onBusError(int signal, siginfo_t* info, void* context)
{
    const uintptr_t at = (uintptr_t)info->si_addr;
    for (auto& slot : slots)
    {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (end == 0 || at < begin || at >= end)
            continue;
        // The file ends before this page now, so it ends before every later one: all of them read zeros
        // from here on, and the access that faulted runs again on return.
        const uintptr_t page = at & ~(pageSize() - 1);
        if (mmap((void*)page, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
        {
            repaired.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        break;
    }
    passOn(signal, info, context);
}

// The handler is there only while some map is: installed with the first, and the one before it put back
// after the last (unless someone installed another meanwhile), so a library unloaded after its banks leaves
// no handler of its own behind. Both under slotsMutex.
int liveMaps = 0;

bool installHandler()
{
    if (liveMaps > 0)
        return true;
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &previousAction) == 0;
}

void removeHandler()
{
    if (liveMaps > 0)
        return;
    struct sigaction current = {};
    if (sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == onBusError)
        sigaction(SIGBUS, &previousAction, nullptr);
}

uintptr_t roundedEnd(const Mapping& mapping)
{
    const uintptr_t page = pageSize();
    return ((uintptr_t)mapping.bytes + (uintptr_t)mapping.size + page - 1) & ~(page - 1);
}
} // namespace

Mapping map(int fd, uint64_t size)
{
    if (fd < 0 || size == 0 || size > (uint64_t)SIZE_MAX)
        return {};
    const std::lock_guard<std::mutex> lock(slotsMutex);
    for (auto& slot : slots)
    {
        if (slot.end.load(std::memory_order_relaxed) != 0)
            continue;
        if (!installHandler())
            return {};
        void* at = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED)
        {
            removeHandler();
            return {};
        }
        const Mapping mapping{(const uint8_t*)at, size};
        slot.begin.store((uintptr_t)at, std::memory_order_release);
        slot.end.store(roundedEnd(mapping), std::memory_order_release);
        ++liveMaps;
        return mapping;
    }
    return {};
}

void unmap(const Mapping& mapping)
{
    if (!mapping)
        return;
    {
        const std::lock_guard<std::mutex> lock(slotsMutex);
        for (auto& slot : slots)
            if (slot.begin.load(std::memory_order_relaxed) == (uintptr_t)mapping.bytes &&
                slot.end.load(std::memory_order_relaxed) != 0)
            {
                slot.end.store(0, std::memory_order_release);
                slot.begin.store(0, std::memory_order_release);
                munmap(const_cast<uint8_t*>(mapping.bytes), (size_t)mapping.size);
                --liveMaps;
                removeHandler();
                return;
            }
    }
}

void prefetch(const Mapping& mapping, const uint8_t* at, uint64_t bytes)
{
    if (!mapping || at < mapping.bytes || at >= mapping.bytes + mapping.size)
        return;
    const uintptr_t page = pageSize();
    const uintptr_t begin = (uintptr_t)at & ~(page - 1);
    const uintptr_t end = std::min((uintptr_t)at + (uintptr_t)bytes, (uintptr_t)mapping.bytes + (uintptr_t)mapping.size);
    madvise((void*)begin, end - begin, MADV_WILLNEED);
}

int repairedFaults()
{
    return repaired.load(std::memory_order_relaxed);
}
} // namespace MappedFile
