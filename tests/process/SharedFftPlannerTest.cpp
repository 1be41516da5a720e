// Two plug-ins in one host process share FFTW's planner whatever their symbol visibility. Two separately built
// libraries, each with its own copy of RealFft, plan and destroy transforms at the same time from several threads.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using RoundTrips = int (*)(int rounds, unsigned seed);

struct Library
{
    explicit Library(const char* path)
    {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            roundTrips = reinterpret_cast<RoundTrips>(dlsym(handle, "velmoraFftUserRoundTrips"));
        else
            error = dlerror();
    }
    ~Library()
    {
        if (handle != nullptr)
            dlclose(handle);
    }

    void* handle = nullptr;
    RoundTrips roundTrips = nullptr;
    std::string error;
};

/** Ends the process when the work has not finished in time: a corrupted planner may hang instead of crashing. */
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread(
              [this, limit]
              {
                  std::unique_lock<std::mutex> lock(mutex);
                  if (!done.wait_for(lock, limit, [this] { return finished; }))
                  {
                      std::fprintf(stderr, "FFT planning from two libraries did not finish in %d s\n",
                                   static_cast<int>(limit.count()));
                      std::_Exit(1);
                  }
              })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

} // namespace

TEST(SharedFftPlanner, TwoLibrariesPlanAndDestroyAtOnceFromSeveralThreads)
{
    Library a(VELMORA_FFT_USER_A), b(VELMORA_FFT_USER_B);
    ASSERT_NE(a.roundTrips, nullptr) << a.error;
    ASSERT_NE(b.roundTrips, nullptr) << b.error;
    ASSERT_NE(a.handle, b.handle) << "two separate libraries";

    const Watchdog watchdog(std::chrono::seconds(60));
    constexpr int threadsPerLibrary = 3;
    constexpr int rounds = 400;
    std::atomic<int> failures { 0 };
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2 * threadsPerLibrary; ++t)
        threads.emplace_back(
            [&, t]
            {
                const RoundTrips roundTrips = t % 2 == 0 ? a.roundTrips : b.roundTrips;
                while (!go)
                    std::this_thread::yield();
                failures += roundTrips(rounds, static_cast<unsigned>(t + 1));
            });
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0) << "round trips that did not return N times their input";
}
