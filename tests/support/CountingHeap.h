#pragma once

// Counts heap calls for the audio-thread allocation checks. Including this replaces the C allocation
// functions (malloc, calloc, realloc, free and the aligned ones) and every global operator new and delete for
// the whole executable, so every heap call counts, whoever makes it; calls count only on a thread that has
// switched counting on. Include it in exactly one source file of an executable (a test binary or a bench).

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* pointer, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void __libc_free(void* pointer);
}

namespace countingheap
{
inline thread_local bool counting = false;
inline thread_local long calls = 0;

inline void count()
{
    if (counting)
        ++calls;
}

// Counts this thread's heap calls while it lives.
struct Scope
{
    Scope()
    {
        calls = 0;
        counting = true;
    }
    ~Scope() { counting = false; }
    long count() const { return calls; }
};

inline void* allocate(std::size_t size)
{
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

inline void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t>(alignment);
    const auto rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace countingheap

extern "C"
{
    void* malloc(std::size_t size)
    {
        countingheap::count();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size)
    {
        countingheap::count();
        return __libc_calloc(count, size);
    }
    void* realloc(void* pointer, std::size_t size)
    {
        countingheap::count();
        return __libc_realloc(pointer, size);
    }
    void free(void* pointer)
    {
        if (pointer != nullptr)
            countingheap::count();
        __libc_free(pointer);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        countingheap::count();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        countingheap::count();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        countingheap::count();
        void* pointer = __libc_memalign(alignment, size);
        if (pointer == nullptr)
            return ENOMEM;
        *out = pointer;
        return 0;
    }
}

void* operator new(std::size_t size)
{
    return countingheap::allocate(size);
}
void* operator new[](std::size_t size)
{
    return countingheap::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return countingheap::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return countingheap::allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
