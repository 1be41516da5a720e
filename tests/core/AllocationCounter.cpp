/*
 * Replaces the global new and delete operators so tests can count the heap allocations made on the
 * current thread while a ScopedAllocationCounter lives. Each thread keeps its own tally, which
 * grows only while at least one counter on that thread is active.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local size_t allocations = 0;
thread_local int activeCounters = 0;

void* countedAllocate(size_t size)
{
    if (activeCounters > 0)
        ++allocations;
    // A zero-size request asks malloc for one byte, since malloc(0) may return null, which would
    // be thrown as bad_alloc.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(size_t size)
{
    return countedAllocate(size);
}
void* operator new[](size_t size)
{
    return countedAllocate(size);
}
// The non-throwing forms too, so that every form of new pairs with the deletes below (a sanitizer checks it).
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form turns bad_alloc into nullptr.
    try
    {
        return countedAllocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

namespace velmora_test
{
// If the tally is 5 here and three allocations follow, count() returns 3.
ScopedAllocationCounter::ScopedAllocationCounter() : start(allocations)
{
    ++activeCounters;
}
ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --activeCounters;
}
size_t ScopedAllocationCounter::count() const
{
    return allocations - start;
}
} // namespace velmora_test
