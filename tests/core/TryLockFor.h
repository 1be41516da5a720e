#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace velmora_test
{

/** Takes the mutex within the timeout, trying every millisecond: a lock a test's host holds for a while, given up
    on so that a deadlock fails the test instead of hanging it. (std::timed_mutex waits in a call the thread
    sanitizer does not follow, which then reports its unlock.) */
inline bool tryLockFor(std::mutex& mutex, std::chrono::milliseconds timeout)
{
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (!mutex.try_lock())
    {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace velmora_test
