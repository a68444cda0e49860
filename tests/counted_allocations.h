// Counts the allocations made on a thread while it says so, for tests that
// the audio paths allocate nothing. It replaces the C library's malloc,
// calloc and realloc (through which operator new goes too) for the whole
// binary: include it in one file of a test binary only. Under a sanitizer,
// whose allocator must stay its own, nothing is counted and
// COUNTS_ALLOCATIONS is 0.
#pragma once

#include <atomic>
#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define COUNTS_ALLOCATIONS 1
#else
#define COUNTS_ALLOCATIONS 0
#endif

// Set on a thread while its allocations count.
inline thread_local bool counting_allocations = false;
inline std::atomic<int> allocations_counted{0};

#if COUNTS_ALLOCATIONS
// The C library's own allocator, under the names it exports for this.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* memory, std::size_t size);

inline void note_allocation()
{
    if (counting_allocations)
        allocations_counted.fetch_add(1, std::memory_order_relaxed);
}

extern "C" void* malloc(std::size_t size)
{
    note_allocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    note_allocation();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* memory, std::size_t size)
{
    note_allocation();
    return __libc_realloc(memory, size);
}
#endif
