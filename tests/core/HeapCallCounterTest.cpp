#include <gtest/gtest.h>

#include <cstdlib>

#include "HeapCallCounter.h"

namespace
{

// Keeps the compiler from eliding a heap call whose result is never used.
void keep(void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

// The no-allocation proofs rely on the counter seeing every kind of C heap call.
TEST(HeapCallCounter, SeesEveryKindOfHeapCall)
{
    if (!velmora_test::ScopedHeapCallCounter::isAvailable())
        GTEST_SKIP() << "a sanitizer owns the heap entry points";
    velmora_test::ScopedHeapCallCounter counter;
    void* a = std::malloc(16);
    a = std::realloc(a, 4096);
    void* b = std::calloc(4, 8);
    void* c = std::aligned_alloc(64, 128);
    void* d = nullptr;
    const int status = posix_memalign(&d, 64, 256);
    for (void* p : { a, b, c, d })
        keep(p);
    const size_t afterAllocating = counter.count();
    std::free(a);
    std::free(b);
    std::free(c);
    std::free(d);
    const size_t afterReleasing = counter.count();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(afterAllocating, 5u);
    EXPECT_EQ(afterReleasing, 5u) << "releases are not counted";
}

TEST(HeapCallCounter, CountsNothingOutsideItsScope)
{
    size_t inside = 0;
    {
        velmora_test::ScopedHeapCallCounter counter;
        inside = counter.count();
    }
    void* p = std::malloc(32);
    keep(p);
    std::free(p);
    velmora_test::ScopedHeapCallCounter later;
    EXPECT_EQ(inside, 0u);
    EXPECT_EQ(later.count(), 0u);
}

} // namespace
