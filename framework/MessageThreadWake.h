#pragma once

#include <functional>
#include <memory>

namespace Velmora
{

/** Runs a callback on the message thread soon after any thread asks for it, the audio thread included, and costs
    nothing while nobody asks: an eventfd that JUCE's event loop watches (the library's own message thread, or the
    host's run loop once an editor has attached to it). A request writes to the descriptor only when no wake-up is
    pending already: at most one system call, no lock and no allocation. Requests made before the callback starts
    are all answered by that one run. */
class MessageThreadWake
{
public:
    /** Registers with JUCE's event loop (nothing is registered without a message manager, and requests then do
        nothing). Message thread or set-up thread; allocates. */
    explicit MessageThreadWake(std::function<void()> callback);
    /** stop(). */
    ~MessageThreadWake();

    /** Has the callback run on the message thread soon. Any thread; realtime-safe. */
    void request() noexcept;
    /** From now on the callback never runs, and one running on another thread has ended when this returns. Any
        thread, also from inside the callback. */
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

} // namespace Velmora
