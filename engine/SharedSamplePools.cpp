#include "engine/SharedSamplePools.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace SharedSamplePools
{
namespace
{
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
    std::map<Key, std::weak_ptr<const Pool>, KeyOrder> pools;

    void dropExpired()
    {
        for (auto it = pools.begin(); it != pools.end();)
            it = it->second.expired() ? pools.erase(it) : std::next(it);
    }
};

Registry& registry()
{
    static Registry instance;
    return instance;
}
} // namespace

Pool::~Pool()
{
    std::free(samples);
}

Key keyFor(const juce::File& file)
{
    Key key;
    key.path = file.getFullPathName();
    key.size = file.getSize();
    key.modified = file.getLastModificationTime().toMilliseconds();
    return key;
}

Handle find(const Key& key)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    const auto it = r.pools.find(key);
    return it == r.pools.end() ? nullptr : it->second.lock();
}

Handle adopt(const Key& key, int16_t* samples, uint32_t size)
{
    Pool* raw = new (std::nothrow) Pool;
    if (raw == nullptr)
    {
        std::free(samples);
        return nullptr;
    }
    raw->samples = samples;
    raw->size = size;
    Handle pool;
    try
    {
        pool.reset(raw); // frees the pool itself if its control block cannot be made
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    r.dropExpired();
    r.pools[key] = pool;
    return pool;
}

int liveCount()
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    r.dropExpired();
    return (int)r.pools.size();
}
} // namespace SharedSamplePools
