#include "framework/MessageThreadWake.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

namespace Velmora
{

// What the event loop's callback holds: it may still run once after the owner has gone (the loop calls a copy of
// it), so the descriptor closes only when the last holder lets go.
struct MessageThreadWake::Shared
{
    int fd = -1;
    std::atomic<bool> registered { false };
    std::atomic<bool> pending { false };
    std::recursive_mutex running; // held while the callback runs, so that stop() can wait for it
    bool alive = true;            // under running
    std::function<void()> callback;

    ~Shared()
    {
        if (fd >= 0)
            ::close(fd);
    }

    void run()
    {
        std::uint64_t count = 0;
        while (::read(fd, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count)))
        {
        }
        // Cleared before the callback runs: whatever is asked for from here on wakes it once more.
        pending.store(false);
        const std::lock_guard<std::recursive_mutex> lock(running);
        if (alive)
            callback();
    }
};

MessageThreadWake::MessageThreadWake(std::function<void()> callback) : shared(std::make_shared<Shared>())
{
    shared->callback = std::move(callback);
    shared->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared->fd >= 0 && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        juce::LinuxEventLoop::registerFdCallback(shared->fd, [held = shared](int) { held->run(); });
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
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(shared->fd, &one, sizeof(one));
}

void MessageThreadWake::stop()
{
    if (shared->registered.exchange(false))
    {
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::LinuxEventLoop::unregisterFdCallback(shared->fd);
    }
    const std::lock_guard<std::recursive_mutex> lock(shared->running);
    shared->alive = false;
}

} // namespace Velmora
