#include "engine/Retirement.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <semaphore.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Retirement
{
namespace
{
constexpr std::uint64_t pieceBytes = 8u << 20;

// Lives as long as the library: its destructor (process exit, or the plug-in unloaded) frees what is left
// and stops the thread.
struct FreeingThread
{
    std::atomic<Retiree*> pending{nullptr};
    std::atomic<std::uint64_t> handedOver{0};
    std::atomic<std::uint64_t> freed{0};
    std::atomic<bool> stopping{false};
    sem_t wake{};
    std::thread thread;

    FreeingThread()
    {
        sem_init(&wake, 0, 0);
        thread = std::thread([this] { run(); });
    }

    ~FreeingThread()
    {
        stopping.store(true);
        sem_post(&wake);
        if (thread.joinable())
            thread.join();
        freeAll(); // anything handed over while the thread stopped
        sem_destroy(&wake);
    }

    void freeAll()
    {
        // Taken as a whole; deleted oldest first.
        Retiree* list = pending.exchange(nullptr, std::memory_order_acquire);
        Retiree* reversed = nullptr;
        while (list != nullptr)
        {
            Retiree* next = list->nextRetiree;
            list->nextRetiree = reversed;
            reversed = list;
            list = next;
        }
        while (reversed != nullptr)
        {
            Retiree* next = reversed->nextRetiree;
            delete reversed;
            freed.fetch_add(1);
            reversed = next;
        }
    }

    void run()
    {
        // The lowest ordinary priority: freeing can always wait for playing and loading.
        setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 19);
        while (!stopping.load())
        {
            while (sem_wait(&wake) != 0)
            {
            }
            freeAll();
        }
    }
};

FreeingThread& freeingThread()
{
    static FreeingThread instance;
    return instance;
}

std::atomic<bool> libraryUnloading{false};

// Marks the freeing thread as gone once static destruction reaches it, so later hand-overs free at once.
struct UnloadMark
{
    ~UnloadMark() { libraryUnloading.store(true); }
};
} // namespace

void retire(Retiree* object)
{
    if (libraryUnloading.load())
    {
        delete object;
        return;
    }
    auto& freer = freeingThread();
    static UnloadMark mark; // made after the thread, so destroyed before it
    (void)mark;
    if (object == nullptr)
        return;
    freer.handedOver.fetch_add(1);
    Retiree* head = freer.pending.load(std::memory_order_relaxed);
    do
        object->nextRetiree = head;
    while (!freer.pending.compare_exchange_weak(head, object, std::memory_order_release,
                                                std::memory_order_relaxed));
    sem_post(&freer.wake);
}

void waitUntilFreed()
{
    auto& freer = freeingThread();
    const auto target = freer.handedOver.load();
    while (freer.freed.load() < target && !freer.stopping.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void releaseInPieces(void* data, std::uint64_t bytes)
{
    const auto page = (std::uintptr_t)sysconf(_SC_PAGESIZE);
    auto begin = ((std::uintptr_t)data + page - 1) / page * page;
    const auto end = ((std::uintptr_t)data + bytes) / page * page;
    while (begin + pieceBytes < end)
    {
        madvise((void*)begin, pieceBytes, MADV_DONTNEED);
        begin += pieceBytes;
        std::this_thread::yield();
    }
}
} // namespace Retirement
