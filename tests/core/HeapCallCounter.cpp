#include "HeapCallCounter.h"

#include <cerrno>
#include <cstdlib>

// The test binary replaces the C heap entry points with counting ones that forward to glibc's own
// implementations, so a test can prove that code it watches makes no heap call at all. A sanitizer build owns
// the heap entry points itself: there the counter sees nothing and says so.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_HEAP_CALLS_COUNTED 0
#else
#define VELMORA_HEAP_CALLS_COUNTED 1
#endif

extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* p, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
}

namespace
{
[[maybe_unused]] thread_local size_t heapCalls = 0;
thread_local int activeCounters = 0;

[[maybe_unused]] inline void countCall()
{
    if (activeCounters > 0)
        ++heapCalls;
}
} // namespace

#if VELMORA_HEAP_CALLS_COUNTED
extern "C"
{
    void* malloc(size_t size)
    {
        countCall();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        countCall();
        return __libc_calloc(count, size);
    }

    void* realloc(void* p, size_t size)
    {
        countCall();
        return __libc_realloc(p, size);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        countCall();
        return __libc_memalign(alignment, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        countCall();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        countCall();
        if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr && size != 0)
            return ENOMEM;
        *result = p;
        return 0;
    }
}

#endif

namespace velmora_test
{
ScopedHeapCallCounter::ScopedHeapCallCounter() : start(heapCalls)
{
    ++activeCounters;
}
ScopedHeapCallCounter::~ScopedHeapCallCounter()
{
    --activeCounters;
}
bool ScopedHeapCallCounter::isAvailable()
{
    return VELMORA_HEAP_CALLS_COUNTED != 0;
}
size_t ScopedHeapCallCounter::count() const
{
    return heapCalls - start;
}
} // namespace velmora_test
