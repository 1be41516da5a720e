#pragma once

#include <cstddef>

namespace velmora_test
{

/** Counts C heap calls (malloc, calloc, realloc and the aligned forms) made on the current thread while it lives.
    ScopedAllocationCounter sees only operator new; the rings and signal buffers come from the C heap. */
class ScopedHeapCallCounter
{
public:
    ScopedHeapCallCounter();
    ~ScopedHeapCallCounter();
    size_t count() const;
    /** False in a sanitizer build, where the sanitizer owns the heap entry points and nothing is counted. */
    static bool isAvailable();

private:
    size_t start;
};

} // namespace velmora_test
