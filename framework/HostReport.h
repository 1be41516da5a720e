#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <juce_core/juce_core.h>

#include "framework/NoticeBoard.h"
#include "framework/handover/ChainSlot.h"

namespace Velmora
{

class ChainHandOver;

/** What the host is told of the chains: the newest chain's latency and tail. A chain built off the audio thread is
    told at once, by its building thread; what the audio thread notices (a chain it built while the host renders, a
    latency or tail a parameter moved) goes on a notice board without locking or allocating, and the message thread
    tells it. Only the newest chain tells the host about itself, so an older build or notice that comes late never
    overwrites a newer report.

    | function     | thread                  | lock       | allocates |
    |--------------|-------------------------|------------|-----------|
    | tell         | any but the audio thread| reportLock | no        |
    | notice       | audio                   | none       | no        |
    | tellNoticed  | message                 | reportLock | no        |
    | nextHostCall | message                 | reportLock | yes       |
    | tailSeconds  | any                     | none       | no        |

    reportLock is taken only off the audio thread, and held around the call that reports the latency only when
    that call is made outside a run of the message thread's work. */
class HostReport
{
public:
    /** setLatency tells the host a latency in samples (the processor's setLatencySamples); the hand-over says which
        chain is the newest. Both must outlive the report. */
    HostReport(const ChainHandOver& handOver, std::function<void(int)> setLatency);

    /** Tells the host what the chain of that serial reports, if it is still the newest one. Inside a run of the
        message thread's work the latency is left for that run to tell after its work (nextHostCall), with no lock of
        the processor's held: a host may delete the plug-in while its own listener waits. */
    void tell(std::uint64_t serial, ChainInfo info);
    /** Notes what the chain of that serial reports, for tellNoticed; the caller wakes the message thread. */
    void notice(std::uint64_t serial, ChainInfo info) { noticeBoard.post(serial, info); }
    /** Tells the host the newest notice, if there is one. */
    void tellNoticed();
    /** The latency a run of the message thread left to tell, as a call into the host; empty when there is none.
        Message thread, under the run's lock. */
    std::function<void()> nextHostCall();
    /** The tail reported last, in seconds. */
    double tailSeconds() const { return reportedTailSeconds.load(std::memory_order_acquire); }

private:
    const ChainHandOver& chains;
    const std::function<void(int)> setLatency;
    juce::CriticalSection reportLock;
    std::atomic<double> reportedTailSeconds { 0.0 };
    NoticeBoard noticeBoard;
    int deferredLatency = -1; ///< under reportLock: what a run of the message thread is to tell, -1 for nothing
};

} // namespace Velmora
