#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/AllocationCounter.h"
#include "core/HeapCallCounter.h"
#include "framework/AudioThreadScope.h"
#include "framework/MessageThreadWake.h"

namespace juce
{
// JUCE's own step of its message loop (juce_events, Linux); the plug-ins' shared code leaves modal loops out.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

// The test thread is the message thread: JUCE's loop runs here only when a test steps it. Times are measured with
// the steady clock; only "no sooner than" is asserted, the generous upper bounds just end a wait that would hang.

namespace
{

using Velmora::AudioThreadScope;
using Velmora::MessageThreadWake;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/** Steps this thread's loop until done() or the time is up; answers done(). */
template <typename Done> bool pumpUntil(Done&& done, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = Clock::now() + limit;
    while (!done())
    {
        if (Clock::now() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(1ms);
    }
    return true;
}

/** Steps this thread's loop for a while, delivering whatever comes. */
void pumpFor(std::chrono::milliseconds duration)
{
    pumpUntil([] { return false; }, duration);
}

/** A wake-up whose work counts its runs and can do more through `during`. */
struct Counted
{
    explicit Counted(std::function<std::function<void()>()> nextHostCall = {})
        : wake([this] { work(); }, std::move(nextHostCall))
    {
    }

    void work()
    {
        ++runs;
        ranAt.push_back(Clock::now());
        if (during)
            during(runs.load());
    }

    std::atomic<int> runs { 0 };
    std::vector<Clock::time_point> ranAt;
    std::function<void(int)> during; ///< called in the work with the run's number (1 for the first)
    MessageThreadWake wake;
};

double millisecondsSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

class MessageThreadWakeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Whatever an earlier test left for this thread's loop is delivered first.
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
    }
};

} // namespace

//==============================================================================
// However the requests come before a run, one run answers them all.

namespace
{

struct RequestPattern
{
    const char* name;
    void (*ask)(MessageThreadWake&);
};

void PrintTo(const RequestPattern& p, std::ostream* os)
{
    *os << p.name;
}

const RequestPattern requestPatterns[] = {
    { "One", [](MessageThreadWake& w) { w.request(); } },
    { "AHundred",
      [](MessageThreadWake& w)
      {
          for (int k = 0; k < 100; ++k)
              w.request();
      } },
    { "FromFourThreads",
      [](MessageThreadWake& w)
      {
          std::vector<std::thread> threads;
          for (int t = 0; t < 4; ++t)
              threads.emplace_back(
                  [&w]
                  {
                      for (int k = 0; k < 100; ++k)
                          w.request();
                  });
          for (auto& t : threads)
              t.join();
      } },
    { "InsideAnAudioCall",
      [](MessageThreadWake& w)
      {
          const AudioThreadScope call;
          for (int k = 0; k < 10; ++k)
              w.request();
      } },
    { "InsideAndOutsideAnAudioCall",
      [](MessageThreadWake& w)
      {
          w.request();
          const AudioThreadScope call;
          w.request();
      } },
};

class MessageThreadWakeRequests : public MessageThreadWakeTest, public testing::WithParamInterface<RequestPattern>
{
};

} // namespace

TEST_P(MessageThreadWakeRequests, AllMadeBeforeARunAreAnsweredByIt)
{
    Counted counted;
    GetParam().ask(counted.wake);
    EXPECT_EQ(counted.runs.load(), 0) << "ran before the loop was stepped";
    ASSERT_TRUE(pumpUntil([&] { return counted.runs.load() > 0; })) << "never ran";
    pumpFor(100ms);
    EXPECT_EQ(counted.runs.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(MessageThreadWake, MessageThreadWakeRequests, testing::ValuesIn(requestPatterns),
                         [](const testing::TestParamInfo<RequestPattern>& info)
                         { return std::string(info.param.name); });

// A request and a delayed run both due when the loop looks: JUCE's loop calls the callback of every descriptor that
// is ready, the event descriptor's and the timer's, and the first run answers both, so the second has nothing to do.
TEST_F(MessageThreadWakeTest, ARequestAndADelayedRunDueTogetherAreAnsweredByOneRun)
{
    Counted counted;
    counted.wake.requestAfter(1);
    counted.wake.request();
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(pumpUntil([&] { return counted.runs.load() > 0; })) << "never ran";
    pumpFor(100ms);
    EXPECT_EQ(counted.runs.load(), 1);
}

//==============================================================================
// A request made while the work runs is answered by one more run, wherever it comes from.

namespace
{

struct DuringWork
{
    const char* name;
    void (*ask)(MessageThreadWake&);
};

void PrintTo(const DuringWork& d, std::ostream* os)
{
    *os << d.name;
}

const DuringWork duringWork[] = {
    { "OneFromTheWork", [](MessageThreadWake& w) { w.request(); } },
    { "TenFromTheWork",
      [](MessageThreadWake& w)
      {
          for (int k = 0; k < 10; ++k)
              w.request();
      } },
    { "FromAnotherThread", [](MessageThreadWake& w) { std::thread([&w] { w.request(); }).join(); } },
    { "FromAnAudioCallOnAnotherThread",
      [](MessageThreadWake& w)
      {
          std::thread(
              [&w]
              {
                  const AudioThreadScope call;
                  w.request();
              })
              .join();
      } },
};

class MessageThreadWakeDuringWork : public MessageThreadWakeTest, public testing::WithParamInterface<DuringWork>
{
};

} // namespace

TEST_P(MessageThreadWakeDuringWork, ARequestMadeWhileTheWorkRunsCausesOneMoreRun)
{
    Counted counted;
    counted.during = [&](int run)
    {
        if (run == 1)
            GetParam().ask(counted.wake);
    };
    counted.wake.request();
    ASSERT_TRUE(pumpUntil([&] { return counted.runs.load() >= 2; })) << "the request made during the work was lost";
    pumpFor(100ms);
    EXPECT_EQ(counted.runs.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(MessageThreadWake, MessageThreadWakeDuringWork, testing::ValuesIn(duringWork),
                         [](const testing::TestParamInfo<DuringWork>& info) { return std::string(info.param.name); });

//==============================================================================
// A run asked for later comes no sooner than asked; a delay of nothing or less still runs.

namespace
{

struct Delays
{
    const char* name;
    int first;         ///< milliseconds of the first requestAfter
    int second;        ///< of a second one right after, or `none`
    double noSoonerMs; ///< the run comes no sooner than this many milliseconds
    double latestMs;   ///< a run later than this shows the wrong request was kept (a failure message, generous)
};

constexpr int none = -1000000;

void PrintTo(const Delays& d, std::ostream* os)
{
    *os << d.name;
}

const Delays delays[] = {
    { "Nothing", 0, none, 0.0, 5000.0 },
    { "LessThanNothing", -5, none, 0.0, 5000.0 },
    { "OneMillisecond", 1, none, 1.0, 5000.0 },
    { "TenMilliseconds", 10, none, 10.0, 5000.0 },
    { "FiftyMilliseconds", 50, none, 50.0, 5000.0 },
    { "TwoHundredMilliseconds", 200, none, 200.0, 5000.0 },
    // An earlier run is not pushed back by a later request, and a later request due sooner brings it forward.
    { "EarlierKeptOverLater", 30, 3000, 30.0, 2900.0 },
    { "SoonerReplacesLater", 3000, 30, 30.0, 2900.0 },
    { "TheSameTwice", 40, 40, 40.0, 5000.0 },
};

class MessageThreadWakeDelays : public MessageThreadWakeTest, public testing::WithParamInterface<Delays>
{
};

} // namespace

TEST_P(MessageThreadWakeDelays, ARunAskedForLaterComesNoSooner)
{
    const auto& d = GetParam();
    Counted counted;
    const auto asked = Clock::now();
    counted.wake.requestAfter(d.first);
    if (d.second != none)
        counted.wake.requestAfter(d.second);
    ASSERT_TRUE(
        pumpUntil([&] { return counted.runs.load() > 0; }, std::chrono::milliseconds(static_cast<long>(d.latestMs))))
        << "no run within " << d.latestMs << " ms";
    const double after = millisecondsSince(asked, counted.ranAt.front());
    EXPECT_GE(after, d.noSoonerMs) << "ran " << after << " ms after the request";
    pumpFor(50ms);
    EXPECT_EQ(counted.runs.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(MessageThreadWake, MessageThreadWakeDelays, testing::ValuesIn(delays),
                         [](const testing::TestParamInfo<Delays>& info) { return std::string(info.param.name); });

// A run asked for at once does not answer one asked for later: that one still comes, no sooner than asked.
TEST_F(MessageThreadWakeTest, ARunAtOnceLeavesALaterOneDue)
{
    Counted counted;
    const auto asked = Clock::now();
    counted.wake.requestAfter(60);
    counted.wake.request();
    ASSERT_TRUE(pumpUntil([&] { return counted.runs.load() > 0; }));
    ASSERT_TRUE(pumpUntil([&] { return counted.runs.load() > 1; })) << "the run asked for later never came";
    EXPECT_GE(millisecondsSince(asked, counted.ranAt[1]), 60.0);
    pumpFor(50ms);
    EXPECT_EQ(counted.runs.load(), 2);
}

//==============================================================================
// Stopping.

namespace
{

enum class StopBy
{
    stop,
    destroy
};

void PrintTo(StopBy by, std::ostream* os)
{
    *os << (by == StopBy::stop ? "stop" : "destroy");
}

class MessageThreadWakeStopping : public MessageThreadWakeTest, public testing::WithParamInterface<StopBy>
{
};

} // namespace

// Another thread stops the wake-up (or destroys it) while its work runs here: it returns only once the work has
// ended; the calls into the host the work left are not asked for once it has returned, and nothing runs again.
TEST_P(MessageThreadWakeStopping, FromAnotherThreadReturnsOnlyAfterTheWorkEnded)
{
    std::atomic<bool> started { false }, stopping { false }, ended { false }, stopped { false };
    std::atomic<bool> endedWhenStopReturned { false };
    std::atomic<int> runs { 0 }, hostCallsLeft { 0 }, hostCalls { 0 }, askedAfterStop { 0 };
    auto wake = std::make_unique<MessageThreadWake>(
        [&]
        {
            ++runs;
            hostCallsLeft = 3; // a latency and two values to tell the host
            started = true;
            const auto giveUp = Clock::now() + 5s;
            while (!stopping.load() && Clock::now() < giveUp)
                std::this_thread::yield();
            // The stopping thread is in stop() by now, or nearly: it must wait for the rest of this work.
            std::this_thread::sleep_for(50ms);
            ended = true;
        },
        [&]() -> std::function<void()>
        {
            if (stopped.load())
                ++askedAfterStop;
            if (hostCallsLeft.load() == 0)
                return {};
            --hostCallsLeft;
            return [&] { ++hostCalls; };
        });
    auto* raw = wake.get();
    raw->request();

    std::thread stopper(
        [&]
        {
            const auto giveUp = Clock::now() + 5s;
            while (!started.load() && Clock::now() < giveUp)
                std::this_thread::yield();
            stopping = true;
            if (GetParam() == StopBy::stop)
                raw->stop();
            else
                wake.reset();
            endedWhenStopReturned = ended.load();
            stopped = true;
        });
    const bool done = pumpUntil([&] { return stopped.load(); }, 10000ms);
    stopper.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(started.load()) << "the work never ran";
    EXPECT_TRUE(endedWhenStopReturned.load()) << "stop returned while the work still ran";

    if (GetParam() == StopBy::stop)
    {
        raw->request();
        raw->requestAfter(1);
    }
    pumpFor(50ms);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(askedAfterStop.load(), 0) << "a call into the host was asked for after stop";
    EXPECT_LE(hostCalls.load(), 3);
}

INSTANTIATE_TEST_SUITE_P(MessageThreadWake, MessageThreadWakeStopping, testing::Values(StopBy::stop, StopBy::destroy),
                         [](const testing::TestParamInfo<StopBy>& info)
                         { return std::string(info.param == StopBy::stop ? "Stop" : "Destroy"); });

// The work stops its own wake-up: the call returns at once (the run lock is its own), the rest of the work still
// runs, no call into the host follows, and nothing runs again.
TEST_F(MessageThreadWakeTest, StopFromInsideTheWorkEndsTheRunThere)
{
    int hostCallsAsked = 0;
    bool workFinished = false;
    std::unique_ptr<MessageThreadWake> wake;
    int runs = 0;
    wake = std::make_unique<MessageThreadWake>(
        [&]
        {
            ++runs;
            wake->stop();
            wake->request();
            wake->requestAfter(1);
            workFinished = true;
        },
        [&]() -> std::function<void()>
        {
            // A latency to tell, if it were asked for.
            return ++hostCallsAsked == 1 ? std::function<void()>([] {}) : std::function<void()>();
        });
    wake->request();
    ASSERT_TRUE(pumpUntil([&] { return runs > 0; }));
    EXPECT_TRUE(workFinished);
    pumpFor(50ms);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(hostCallsAsked, 0) << "the host was called after stop";
    wake.reset(); // stops again
}

// Once stopped, however the requests came, nothing runs: those asked for before stop included.
TEST_F(MessageThreadWakeTest, AfterStopNothingRuns)
{
    struct Case
    {
        const char* name;
        void (*before)(MessageThreadWake&);
        void (*after)(MessageThreadWake&);
    };
    const Case cases[] = {
        { "a request before stop", [](MessageThreadWake& w) { w.request(); }, [](MessageThreadWake&) {} },
        { "a delayed run asked for before stop", [](MessageThreadWake& w) { w.requestAfter(10); },
          [](MessageThreadWake&) {} },
        { "a request after stop", [](MessageThreadWake&) {}, [](MessageThreadWake& w) { w.request(); } },
        { "a delayed run asked for after stop", [](MessageThreadWake&) {},
          [](MessageThreadWake& w) { w.requestAfter(1); } },
        { "a request in an audio call after stop", [](MessageThreadWake&) {},
          [](MessageThreadWake& w)
          {
              const AudioThreadScope call;
              w.request();
          } },
        { "stop twice", [](MessageThreadWake& w) { w.request(); }, [](MessageThreadWake& w) { w.stop(); } },
    };
    for (const auto& c : cases)
    {
        Counted counted;
        c.before(counted.wake);
        counted.wake.stop();
        c.after(counted.wake);
        pumpFor(60ms);
        EXPECT_EQ(counted.runs.load(), 0) << c.name;
    }
}

// A request made in an audio call waits for the call's end; a stop in between leaves it nothing to run.
TEST_F(MessageThreadWakeTest, AWakeUpStoppedBeforeTheAudioCallEndsNeverRuns)
{
    Counted counted;
    {
        const AudioThreadScope call;
        counted.wake.request();
        counted.wake.stop();
    }
    pumpFor(60ms);
    EXPECT_EQ(counted.runs.load(), 0);
}

//==============================================================================
// The calls into the host.

namespace
{

/** Hands out the host calls of a run one at a time, then none, and counts how often it was asked. */
struct HostCalls
{
    std::vector<std::function<void()>> calls;
    size_t next = 0;
    int asked = 0;

    std::function<std::function<void()>()> source()
    {
        return [this]() -> std::function<void()>
        {
            ++asked;
            if (next >= calls.size())
                return {};
            return calls[next++];
        };
    }
};

} // namespace

// After the work, the calls it left are made one at a time in order, each asked for after the one before, inside
// the run; outside a run nothing is inside one, nor is another thread while a run goes on.
TEST_F(MessageThreadWakeTest, HostCallsFollowTheWorkInOrderInsideTheRun)
{
    std::vector<std::string> log;
    HostCalls host;
    bool otherThreadInside = true;
    for (const char* name : { "latency", "parameter", "program" })
        host.calls.push_back(
            [&log, name]
            { log.push_back(std::string(name) + (MessageThreadWake::isInsideRun() ? "" : " outside the run")); });
    MessageThreadWake wake(
        [&]
        {
            log.push_back(std::string("work") + (MessageThreadWake::isInsideRun() ? "" : " outside the run"));
            std::thread([&] { otherThreadInside = MessageThreadWake::isInsideRun(); }).join();
        },
        host.source());
    EXPECT_FALSE(MessageThreadWake::isInsideRun());
    wake.request();
    ASSERT_TRUE(pumpUntil([&] { return log.size() >= 4; }));
    pumpFor(20ms);
    EXPECT_EQ(log, (std::vector<std::string> { "work", "latency", "parameter", "program" }));
    EXPECT_EQ(host.asked, 4) << "asked after the work and after each call, until there was none";
    EXPECT_FALSE(otherThreadInside);
    EXPECT_FALSE(MessageThreadWake::isInsideRun()) << "after the run";

    // Every run asks afresh.
    wake.request();
    ASSERT_TRUE(pumpUntil([&] { return host.asked >= 5; }));
    pumpFor(20ms);
    EXPECT_EQ(host.asked, 5);
    EXPECT_EQ(log.size(), 5u);
}

// A call into the host blocks (the host waits for a lock of its own) while another thread stops the wake-up: the
// stop completes, since the call is made with the run lock released, and no further call is made. (The call gives
// up after five seconds, so that a stop waiting for it fails the test instead of hanging it.)
TEST_F(MessageThreadWakeTest, StopCompletesWhileAHostCallBlocksAndNoCallFollows)
{
    HostCalls host;
    std::atomic<bool> stopReturned { false };
    bool stopReturnedDuringTheCall = false;
    int laterCalls = 0;
    std::unique_ptr<MessageThreadWake> wake;
    std::thread stopper;
    host.calls.push_back(
        [&]
        {
            stopper = std::thread(
                [&]
                {
                    wake->stop();
                    stopReturned = true;
                });
            const auto giveUp = Clock::now() + 5s;
            while (!stopReturned.load() && Clock::now() < giveUp)
                std::this_thread::sleep_for(1ms);
            stopReturnedDuringTheCall = stopReturned.load();
        });
    host.calls.push_back([&] { ++laterCalls; });
    wake = std::make_unique<MessageThreadWake>([] {}, host.source());
    wake->request();
    const bool done = pumpUntil([&] { return stopReturned.load(); }, 10000ms);
    if (stopper.joinable())
        stopper.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(stopReturnedDuringTheCall) << "stop waited for the call into the host";
    pumpFor(20ms);
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(host.asked, 1) << "asked for another call after stop";
}

// A call into the host asks for another run: it comes after this one, as a request during the work does.
TEST_F(MessageThreadWakeTest, ARequestFromAHostCallCausesOneMoreRun)
{
    HostCalls host;
    std::unique_ptr<Counted> counted;
    host.calls.push_back([&] { counted->wake.request(); });
    counted = std::make_unique<Counted>(host.source());
    counted->wake.request();
    ASSERT_TRUE(pumpUntil([&] { return counted->runs.load() >= 2; })) << "the request made in the host call was lost";
    pumpFor(50ms);
    EXPECT_EQ(counted->runs.load(), 2);
}

//==============================================================================
// Sections: message-thread work outside a run that stop() must wait for.

TEST_F(MessageThreadWakeTest, ASectionHoldsStopOffWhileItLivesAndIsFalseOnceStopped)
{
    Counted counted;
    std::atomic<bool> stopReturned { false };
    std::thread stopper;
    {
        const MessageThreadWake::Section section(counted.wake);
        EXPECT_TRUE(static_cast<bool>(section));
        EXPECT_FALSE(MessageThreadWake::isInsideRun()) << "a section is not a run";
        stopper = std::thread(
            [&]
            {
                counted.wake.stop();
                stopReturned = true;
            });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(stopReturned.load()) << "stop returned while a section lived";
    }
    stopper.join();
    EXPECT_TRUE(stopReturned.load());
    const MessageThreadWake::Section after(counted.wake);
    EXPECT_FALSE(static_cast<bool>(after));
}

// A section may be entered inside the run's own work (the work's listener fires): it does not wait for itself.
TEST_F(MessageThreadWakeTest, ASectionInsideTheWorkDoesNotWaitForItself)
{
    bool sectionOpen = false;
    std::unique_ptr<MessageThreadWake> wake;
    int runs = 0;
    wake = std::make_unique<MessageThreadWake>(
        [&]
        {
            ++runs;
            const MessageThreadWake::Section section(*wake);
            sectionOpen = static_cast<bool>(section);
        });
    wake->request();
    ASSERT_TRUE(pumpUntil([&] { return runs > 0; }));
    EXPECT_TRUE(sectionOpen);
}

//==============================================================================
// Audio calls: a request made inside one is written only when the outermost call on that thread ends.

// A host's audio thread asks in its process call; the message thread, here, hears of it only once the call ends.
TEST_F(MessageThreadWakeTest, ARequestInAnAudioCallOnAnotherThreadWaitsForTheCallsEnd)
{
    Counted first, second;
    std::atomic<bool> asked { false }, endCall { false }, callEnded { false };
    std::thread audio(
        [&]
        {
            {
                const AudioThreadScope processCall;
                {
                    const AudioThreadScope nested;
                    first.wake.request();
                }
                second.wake.request();
                asked = true;
                const auto giveUp = Clock::now() + 5s;
                while (!endCall.load() && Clock::now() < giveUp)
                    std::this_thread::sleep_for(1ms);
            }
            callEnded = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return asked.load(); }));
    pumpFor(60ms);
    EXPECT_EQ(first.runs.load(), 0) << "woken during the audio call";
    EXPECT_EQ(second.runs.load(), 0) << "woken during the audio call";
    endCall = true;
    EXPECT_TRUE(pumpUntil([&] { return first.runs.load() > 0 && second.runs.load() > 0; }))
        << "a wake-up asked for in the audio call was lost";
    audio.join();
    EXPECT_TRUE(callEnded.load());
    pumpFor(50ms);
    EXPECT_EQ(first.runs.load(), 1);
    EXPECT_EQ(second.runs.load(), 1);
}

// Only the thread inside the audio call defers: a request from another thread meanwhile is written at once.
TEST_F(MessageThreadWakeTest, OnlyTheThreadInTheAudioCallDefersItsRequests)
{
    Counted deferred, direct;
    {
        const AudioThreadScope processCall;
        deferred.wake.request();
        std::thread([&] { direct.wake.request(); }).join();
        EXPECT_TRUE(pumpUntil([&] { return direct.runs.load() > 0; })) << "another thread's request waited";
        pumpFor(30ms);
        EXPECT_EQ(deferred.runs.load(), 0);
    }
    EXPECT_TRUE(pumpUntil([&] { return deferred.runs.load() > 0; }));
    EXPECT_EQ(direct.runs.load(), 1);
}

//==============================================================================
// request() is the audio thread's: it allocates nothing, outside an audio call, inside one and as the call ends,
// and on a thread's very first audio call too. The C heap is watched as well as operator new.

namespace
{

/** Counts operator new and the C heap calls on this thread while it lives. */
struct HeapWatch
{
    size_t count() const { return news.count() + heap.count(); }

    velmora_test::ScopedAllocationCounter news;
    velmora_test::ScopedHeapCallCounter heap;
};

} // namespace

TEST_F(MessageThreadWakeTest, ARequestAllocatesNothing)
{
    Counted a, b;
    {
        // This thread's first request sets up its own list of the wake-ups deferred in audio calls (see below).
        const AudioThreadScope call;
        a.wake.request();
    }
    ASSERT_TRUE(pumpUntil([&] { return a.runs.load() > 0; }));
    {
        const HeapWatch watch;
        a.wake.request();
        a.wake.request();
        EXPECT_EQ(watch.count(), 0u) << "outside an audio call";
    }
    ASSERT_TRUE(pumpUntil([&] { return a.runs.load() > 1; }));

    size_t inCall = 1, newsOnNewThread = 1;
    {
        const HeapWatch watch;
        {
            const AudioThreadScope call;
            a.wake.request();
            b.wake.request();
            b.wake.request();
        }
        inCall = watch.count();
    }
    ASSERT_TRUE(pumpUntil([&] { return a.runs.load() >= 3 && b.runs.load() >= 1; }));
    std::thread(
        [&]
        {
            const velmora_test::ScopedAllocationCounter counter;
            {
                const AudioThreadScope call;
                a.wake.request();
                b.wake.request();
            }
            newsOnNewThread = counter.count();
        })
        .join();
    EXPECT_EQ(inCall, 0u) << "inside an audio call and at its end";
    EXPECT_EQ(newsOnNewThread, 0u) << "operator new on a new thread's first audio call";
    EXPECT_TRUE(pumpUntil([&] { return a.runs.load() >= 4 && b.runs.load() >= 2; }));
}

// A thread's first audio call makes no C heap call either: the list of wake-ups deferred to the end of the call
// needs no destructor, whose registration with the C++ runtime would allocate on the audio thread.
TEST_F(MessageThreadWakeTest, ANewThreadsFirstAudioCallMakesNoHeapCall)
{
    if (!velmora_test::ScopedHeapCallCounter::isAvailable())
        GTEST_SKIP() << "the sanitizer owns the heap here";
    Counted counted;
    size_t nothing = 1, withRequest = 1, withoutRequest = 1;
    std::thread(
        [&]
        {
            const HeapWatch watch;
            nothing = watch.count();
        })
        .join();
    ASSERT_EQ(nothing, 0u) << "the watch itself";
    std::thread(
        [&]
        {
            const HeapWatch watch;
            {
                const AudioThreadScope call;
                counted.wake.request();
            }
            withRequest = watch.count();
        })
        .join();
    std::thread(
        [&]
        {
            const HeapWatch watch;
            {
                const AudioThreadScope call;
            }
            withoutRequest = watch.count();
        })
        .join();
    EXPECT_EQ(withRequest, 0u) << "a first audio call that asks for a wake-up";
    EXPECT_EQ(withoutRequest, 0u) << "a first audio call that asks for nothing";
    EXPECT_TRUE(pumpUntil([&] { return counted.runs.load() > 0; }));
}
