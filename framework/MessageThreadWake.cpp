#include "framework/MessageThreadWake.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <new>
#include <type_traits>

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include "framework/AudioThreadScope.h"

namespace Velmora
{

namespace
{
/** Set while this thread is inside a run. */
thread_local int runDepth = 0;

struct InsideRun
{
    InsideRun() { ++runDepth; }
    ~InsideRun() { --runDepth; }
};

/** Empties a descriptor; answers whether it held anything. */
bool drain(int fd)
{
    std::uint64_t count = 0;
    bool held = false;
    while (::read(fd, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count)))
        held = true;
    return held;
}
} // namespace

// What the event loop's callbacks hold: a run may still go on after the owner has gone (the loop calls a copy of
// it, and a call into the host is never waited for), so the descriptors close only when the last holder lets go.
struct MessageThreadWake::Shared
{
    int fd = -1;
    int timerFd = -1;
    std::atomic<bool> registered { false };
    std::atomic<bool> pending { false };
    std::recursive_mutex running; // held while the work runs, so that stop() can wait for it
    bool alive = true;            // under running
    std::function<void()> work;
    std::function<std::function<void()>()> nextHostCall;

    ~Shared()
    {
        if (fd >= 0)
            ::close(fd);
        if (timerFd >= 0)
            ::close(timerFd);
    }

    void write() noexcept
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof(one));
    }

    /** Answers the next host call, or nothing once stopped or done; under the lock. */
    std::function<void()> takeHostCall()
    {
        const std::lock_guard<std::recursive_mutex> lock(running);
        if (!alive || !nextHostCall)
            return {};
        return nextHostCall();
    }

    static void run(const std::shared_ptr<Shared>& self)
    {
        // Both descriptors ready at once call this twice; the first run answers both, and the second finds nothing.
        const bool asked = drain(self->fd);
        const bool due = drain(self->timerFd);
        if (!asked && !due)
            return;
        // Cleared before the work runs: whatever is asked for from here on wakes it once more.
        self->pending.store(false);
        const InsideRun inside;
        {
            const std::lock_guard<std::recursive_mutex> lock(self->running);
            if (!self->alive)
                return;
            self->work();
        }
        // The calls into the host, with the lock released; self keeps what they need of this object alive.
        while (auto call = self->takeHostCall())
            call();
    }
};

/** The wake-ups asked for on an audio thread during the audio call in progress, written when it ends. A thread's
    list has no destructor (it is always empty once a call has ended): registering one with the C++ runtime would
    allocate on the audio thread's first call. */
struct MessageThreadWake::DeferredRequests
{
    static constexpr size_t capacity = 16;
    alignas(std::weak_ptr<Shared>) unsigned char storage[capacity][sizeof(std::weak_ptr<Shared>)];
    size_t count = 0;

    std::weak_ptr<Shared>& at(size_t i) noexcept { return *std::launder(reinterpret_cast<std::weak_ptr<Shared>*>(storage[i])); }
    /** Copying a weak reference only counts it: nothing is allocated. */
    void add(const std::shared_ptr<Shared>& shared) noexcept { new (storage[count++]) std::weak_ptr<Shared>(shared); }
};

MessageThreadWake::DeferredRequests& MessageThreadWake::deferredRequests() noexcept
{
    static_assert(std::is_trivially_destructible_v<DeferredRequests>);
    thread_local DeferredRequests requests;
    return requests;
}

MessageThreadWake::MessageThreadWake(std::function<void()> work, std::function<std::function<void()>()> nextHostCall)
    : shared(std::make_shared<Shared>())
{
    shared->work = std::move(work);
    shared->nextHostCall = std::move(nextHostCall);
    shared->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    shared->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (shared->fd >= 0 && shared->timerFd >= 0 && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        juce::LinuxEventLoop::registerFdCallback(shared->fd, [held = shared](int) { Shared::run(held); });
        juce::LinuxEventLoop::registerFdCallback(shared->timerFd, [held = shared](int) { Shared::run(held); });
        shared->registered.store(true);
    }
}

MessageThreadWake::~MessageThreadWake()
{
    stop();
}

void MessageThreadWake::request() noexcept
{
    if (!shared->registered || shared->pending.exchange(true))
        return;
    auto& deferred = deferredRequests();
    if (AudioThreadScope::isCurrentThreadInside() && deferred.count < DeferredRequests::capacity)
    {
        deferred.add(shared);
        return;
    }
    shared->write();
}

void MessageThreadWake::writeDeferredRequests() noexcept
{
    auto& deferred = deferredRequests();
    for (size_t i = 0; i < deferred.count; ++i)
    {
        auto& request = deferred.at(i);
        if (auto owner = request.lock())
            owner->write();
        request.~weak_ptr();
    }
    deferred.count = 0;
}

void MessageThreadWake::requestAfter(int milliseconds) noexcept
{
    if (!shared->registered)
        return;
    const long ms = milliseconds > 1 ? milliseconds : 1;
    itimerspec current {};
    if (::timerfd_gettime(shared->timerFd, &current) == 0 &&
        (current.it_value.tv_sec != 0 || current.it_value.tv_nsec != 0))
    {
        const long armedMs = current.it_value.tv_sec * 1000 + current.it_value.tv_nsec / 1000000;
        if (armedMs <= ms)
            return; // an earlier run is due already
    }
    itimerspec due {};
    due.it_value.tv_sec = ms / 1000;
    due.it_value.tv_nsec = (ms % 1000) * 1000000;
    ::timerfd_settime(shared->timerFd, 0, &due, nullptr);
}

bool MessageThreadWake::isInsideRun() noexcept
{
    return runDepth > 0;
}

void MessageThreadWake::stop()
{
    if (shared->registered.exchange(false))
    {
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            juce::LinuxEventLoop::unregisterFdCallback(shared->fd);
            juce::LinuxEventLoop::unregisterFdCallback(shared->timerFd);
        }
        const itimerspec disarmed {};
        ::timerfd_settime(shared->timerFd, 0, &disarmed, nullptr);
    }
    const std::lock_guard<std::recursive_mutex> lock(shared->running);
    shared->alive = false;
}

MessageThreadWake::Section::Section(MessageThreadWake& wake) : owner(wake)
{
    owner.shared->running.lock();
    running = owner.shared->alive;
}

MessageThreadWake::Section::~Section()
{
    owner.shared->running.unlock();
}

} // namespace Velmora
