#pragma once

#include <functional>
#include <memory>

namespace Velmora
{

/** Runs a processor's message-thread work soon after any thread asks for it, the audio thread included, and costs
    nothing while nobody asks: an eventfd (and a timerfd for a run asked for later) that JUCE's event loop watches
    (the library's own message thread, or the host's run loop once an editor has attached to it). A request writes
    to the descriptor only when no wake-up is pending already: at most one system call, no lock and no allocation;
    inside a host's audio call (AudioThreadScope) the write waits until the call ends, so that the work never
    competes with the block it was asked for in. Requests made before a run starts are all answered by it.

    A run has two parts. First the work, under the run lock. Then the calls into the host the work left (a latency,
    a parameter's new value), one at a time, each with the run lock released: a host may delete the plug-in on
    another thread while it holds a lock its own listener needs, so stopping never waits on them, and once stopped a
    run makes no further call and touches nothing of its owner.

    | function               | thread                          | lock          | allocates |
    |------------------------|---------------------------------|---------------|-----------|
    | constructor            | message or set-up thread        | none          | yes       |
    | request                | any (realtime-safe)             | none          | no        |
    | requestAfter           | message                         | none          | no        |
    | stop                   | any, also from inside a run     | the run lock  | no        |
    | Section                | message                         | the run lock  | no        |
    | writeDeferredRequests  | audio (AudioThreadScope)        | none          | no        | */
class MessageThreadWake
{
public:
    /** work is what a run does; nextHostCall, asked under the run lock after the work and after every call it gave,
        answers the next call into the host to make with the run lock released, or an empty function when there is
        none. Registers with JUCE's event loop (nothing is registered without a message manager, and requests then
        do nothing). Message thread or set-up thread; allocates. */
    explicit MessageThreadWake(std::function<void()> work, std::function<std::function<void()>()> nextHostCall = {});
    /** stop(). */
    ~MessageThreadWake();

    /** Has a run happen on the message thread soon. Any thread; realtime-safe. */
    void request() noexcept;
    /** Has a run happen no sooner than milliseconds from now, unless one is due earlier already. Message thread. */
    void requestAfter(int milliseconds) noexcept;
    /** From now on nothing runs, and the work of a run in progress on another thread has ended when this returns
        (its calls into the host are not waited for). Any thread, also from inside a run. */
    void stop();

    /** True on a thread that is inside a run, its work or its calls into the host. */
    static bool isInsideRun() noexcept;

    /** Holds off stop() while it lives, for message-thread work that JUCE calls outside a run (a value's listener);
        converts to false once stopped, and the caller then does nothing. The work inside must not call the host. */
    class Section
    {
    public:
        explicit Section(MessageThreadWake& wake);
        ~Section();
        explicit operator bool() const noexcept { return running; }

        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;

    private:
        MessageThreadWake& owner;
        bool running = false;
    };

    /** Writes the wake-ups asked for on this thread during the audio call that ends. AudioThreadScope calls it. */
    static void writeDeferredRequests() noexcept;

private:
    struct Shared;
    struct DeferredRequests;
    /** This thread's wake-ups asked for during the audio call in progress. */
    static DeferredRequests& deferredRequests() noexcept;

    std::shared_ptr<Shared> shared;
};

} // namespace Velmora
