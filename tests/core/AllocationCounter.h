#pragma once

#include <cstddef>

namespace velmora_test
{

/** Counts global operator new calls made on the current thread while it lives. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    size_t count() const;

private:
    size_t start;
};

} // namespace velmora_test
