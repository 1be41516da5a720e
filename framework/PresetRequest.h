#pragma once

#include <atomic>
#include <cstdint>

namespace Velmora
{

/** A "Preset" change and where it is built. Off the audio thread it is built at once, where it was chosen. On the
    audio thread (host automation) it is only noted: while the host plays in real time the message thread builds
    what the parameter shows by then (parsing and building would stall the block, and FFTW's planner lock may be
    held by another plug-in for a long time); while the host renders, the block entry builds it in place, on the
    block it came with, after that block's other parameter changes.

    Every change is counted, so that a shell's own parameter set after the n-th choice is known to belong on top of
    any preset loaded for a choice up to n. Any thread; lock-free and allocation-free. */
class PresetRequest
{
public:
    /** Where a choice is built. */
    enum class Where
    {
        here,          ///< off the audio thread: at once, by the caller
        messageThread, ///< noted; the caller has the message thread woken (after its block)
        blockEntry     ///< noted; the block entry builds it on this block
    };

    /** Counts a choice and says where it is built. */
    Where choose(bool onAudioThread, bool rendering)
    {
        choices.fetch_add(1);
        if (!onAudioThread)
        {
            // What is built here is what the parameter shows now, an earlier request's choice included.
            requested.store(false, std::memory_order_release);
            return Where::here;
        }
        requested.store(true, std::memory_order_release);
        return rendering ? Where::blockEntry : Where::messageThread;
    }

    /** Takes a noted choice: true once per noted choice, for the one that builds it. */
    bool take() { return requested.exchange(false, std::memory_order_acq_rel); }
    /** True while a noted choice waits to be built. */
    bool isWaiting() const { return requested.load(std::memory_order_acquire); }
    /** How many choices have been made. */
    std::uint64_t choiceCount() const { return choices.load(); }

private:
    std::atomic<bool> requested { false };
    std::atomic<std::uint64_t> choices { 0 };
};

} // namespace Velmora
