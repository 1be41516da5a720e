#include "framework/HostReport.h"

#include <utility>

#include "framework/MessageThreadWake.h"
#include "framework/handover/ChainHandOver.h"

namespace Velmora
{

HostReport::HostReport(const ChainHandOver& handOver, std::function<void(int)> latencySetter)
    : chains(handOver), setLatency(std::move(latencySetter))
{
}

void HostReport::tell(std::uint64_t serial, ChainInfo info)
{
    const juce::ScopedLock lock(reportLock);
    // A newer chain tells the host about itself.
    if (serial != chains.getNewestSerial())
        return;
    reportedTailSeconds.store(info.tailSeconds, std::memory_order_release);
    if (MessageThreadWake::isInsideRun())
    {
        deferredLatency = info.latencySamples;
        return;
    }
    setLatency(info.latencySamples); // the VST 3 client restarts the host's delay compensation
}

std::function<void()> HostReport::nextHostCall()
{
    const juce::ScopedLock lock(reportLock);
    if (deferredLatency < 0)
        return {};
    const int latency = std::exchange(deferredLatency, -1);
    // The call holds its own copy of the setter: it touches nothing of this object once the host has it.
    return [setter = setLatency, latency] { setter(latency); };
}

void HostReport::tellNoticed()
{
    const juce::ScopedLock lock(reportLock);
    std::uint64_t serial = 0;
    ChainInfo info;
    if (noticeBoard.take(serial, info))
        tell(serial, info);
}

} // namespace Velmora
