/*
 * Keeps one process-wide registry, behind one mutex, that maps a file's key to a weak handle of
 * its sample pool, plus the set of keys some load is reading now. A load calls reserve, which
 * hands back the live pool, or gives it the read duty by putting the key in `reading`, or waits on
 * the condition variable while another load holds that duty. The duty ends through adopt or
 * adoptMapped, which build a pool whose deleter retires it to the freeing thread, list it, then
 * release the reservation. Releasing removes the key and wakes every waiter to look again. Dead
 * entries are pruned only when a pool is listed or counted.
 */
#include "engine/SharedSamplePools.h"

#include "core/SharedSingleton.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <tuple>

namespace SharedSamplePools
{
namespace
{
// Orders by path, then size, then modification time, so two keys share an entry only when all
// three match; std::cref makes the tuple hold a reference, so the path string is not copied for
// each comparison.
struct KeyOrder
{
    bool operator()(const Key& a, const Key& b) const
    {
        return std::make_tuple(std::cref(a.path), a.size, a.modified) <
               std::make_tuple(std::cref(b.path), b.size, b.modified);
    }
};

// The cache holds its pools weakly: a pool lives exactly as long as some engine plays it.
struct Registry
{
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Key, std::weak_ptr<const Pool>, KeyOrder> pools;
    std::set<Key, KeyOrder> reading; // files some load is reading now

    // Caller holds the mutex; without this pass the map would keep a dead entry for every file
    // ever loaded.
    void dropExpired()
    {
        for (auto it = pools.begin(); it != pools.end();)
            it = it->second.expired() ? pools.erase(it) : std::next(it);
    }

    // Caller holds the mutex. An entry whose pool has been freed locks to null, so it counts as
    // absent.
    Handle alive(const Key& key)
    {
        const auto it = pools.find(key);
        return it == pools.end() ? nullptr : it->second.lock();
    }
};

Registry& registry()
{
    return SharedSingleton<Registry>::get();
}

// The last holder lets go wherever it is; the memory goes back on the freeing thread.
void retirePool(const Pool* pool)
{
    // The cast is needed because the handle holds a const Pool while retire takes a mutable
    // pointer.
    Retirement::retire(const_cast<Pool*>(pool));
}

// Takes what the samples live in (`allocated` or `mapping`) even when it fails.
Handle makePool(int16_t* allocated, const MappedFile::Mapping& mapping, const int16_t* samples, uint32_t size)
{
    // With nothrow new a failure returns null instead of throwing; the storage is given back here,
    // so the caller never has to.
    Pool* raw = new (std::nothrow) Pool;
    if (raw == nullptr)
    {
        std::free(allocated);
        MappedFile::unmap(mapping);
        return nullptr;
    }
    raw->samples = samples;
    raw->size = size;
    raw->allocated = allocated;
    raw->mapping = mapping;
    Retirement::retire(nullptr); // the freeing thread exists before the pool can need it
    try
    {
        return Handle(raw, retirePool);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr; // the control block could not be made; the deleter has taken the pool
    }
}

// A null pool from a failed makePool passes straight through and leaves the registry alone.
// Assigning overwrites whatever entry the key had, dead or alive.
Handle listed(const Key& key, Handle pool)
{
    if (pool == nullptr)
        return nullptr;
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    r.dropExpired();
    r.pools[key] = pool;
    return pool;
}
} // namespace

Pool::~Pool()
{
    if (allocated != nullptr)
    {
        // The byte count is widened to 64 bits before the multiply: 3,000,000,000 samples are
        // 6,000,000,000 bytes, more than 32 bits hold.
        Retirement::releaseInPieces(allocated, (std::uint64_t)size * sizeof(int16_t));
        std::free(allocated);
    }
    MappedFile::unmap(mapping);
}

Key keyFor(const juce::File& file)
{
    Key key;
    key.path = file.getFullPathName();
    // A file rewritten in place gets a new size or time, so its old pool is never reused for it.
    key.size = file.getSize();
    key.modified = file.getLastModificationTime().toMilliseconds();
    return key;
}

Handle find(const Key& key)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    return r.alive(key);
}

Reservation::Reservation(Reservation&& other) noexcept
    : pool(std::move(other.pool)), cancelled(other.cancelled), key(std::move(other.key)), owned(other.owned)
{
    // Only one reservation may ever release a key, so the moved-from one gives up its duty.
    other.owned = false;
}

Reservation& Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other)
    {
        // Any duty this one held is released first; otherwise its key would stay in `reading` and
        // its waiters would never be woken.
        release();
        pool = std::move(other.pool);
        cancelled = other.cancelled;
        key = std::move(other.key);
        owned = other.owned;
        other.owned = false;
    }
    return *this;
}

Reservation::~Reservation()
{
    release();
}

void Reservation::release()
{
    // Clearing owned first makes a second call do nothing.
    if (!owned)
        return;
    owned = false;
    auto& r = registry();
    {
        const std::lock_guard<std::mutex> guard(r.mutex);
        r.reading.erase(key);
    }
    // Notified after unlocking, and to all: waiters may be waiting on other keys, and each one
    // checks its own.
    r.changed.notify_all();
}

Reservation reserve(const Key& key, const std::atomic<bool>* cancel)
{
    Reservation reservation;
    auto& r = registry();
    std::unique_lock<std::mutex> guard(r.mutex);
    for (;;)
    {
        // A live pool wins over the duty. A waiter woken after a load failed finds the key gone
        // from `reading` and takes the duty itself.
        if (auto pool = r.alive(key))
        {
            reservation.pool = std::move(pool);
            return reservation;
        }
        if (r.reading.count(key) == 0)
        {
            r.reading.insert(key);
            reservation.key = key;
            reservation.owned = true;
            return reservation;
        }
        if (cancel != nullptr && cancel->load())
        {
            reservation.cancelled = true;
            return reservation;
        }
        // Woken when the other load ends; the timeout only notices a cancellation.
        r.changed.wait_for(guard, std::chrono::milliseconds(20));
    }
}

Handle adopt(const Key& key, int16_t* samples, uint32_t size)
{
    // No reservation: the pool is listed, but no read duty is taken or ended.
    return listed(key, makePool(samples, {}, samples, size));
}

Handle adopt(Reservation& reservation, int16_t* samples, uint32_t size)
{
    Handle pool = makePool(samples, {}, samples, size);
    // Only the holder of the duty lists the pool. A reservation that got its pool from another
    // load, or was cancelled, only releases, which does nothing. If makePool failed, the release
    // passes the duty to the next waiter.
    if (reservation.owned)
        listed(reservation.key, pool);
    reservation.release();
    return pool;
}

Handle adoptMapped(Reservation& reservation, const MappedFile::Mapping& mapping, const int16_t* samples,
                   uint32_t size)
{
    Handle pool = makePool(nullptr, mapping, samples, size);
    if (reservation.owned)
        listed(reservation.key, pool);
    reservation.release();
    return pool;
}

int liveCount()
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    // Dead entries are pruned first so only living pools are counted.
    r.dropExpired();
    return (int)r.pools.size();
}
std::shared_ptr<void> keepAlive()
{
    return SharedSingleton<Registry>::keepAlive();
}
} // namespace SharedSamplePools
