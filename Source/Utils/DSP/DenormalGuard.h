#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace orvane::audio
{

/** Switches on flush-to-zero and denormals-are-zero for its scope and restores the previous mode after,
    also when an exception leaves the scope. Realtime-safe. */
class DenormalGuard
{
public:
    DenormalGuard() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        saved = _mm_getcsr();
        _mm_setcsr(saved | flushToZeroBit | denormalsAreZeroBit);
#endif
    }

    ~DenormalGuard() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(saved);
#endif
    }

    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
#if defined(__SSE__) || defined(__x86_64__)
    static constexpr unsigned int flushToZeroBit = 0x8000;
    static constexpr unsigned int denormalsAreZeroBit = 0x0040;
    unsigned int saved = 0;
#endif
};

} // namespace orvane::audio
