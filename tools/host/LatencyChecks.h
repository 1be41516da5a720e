#pragma once

#include "tools/host/HostKit.h"

namespace velmora_host
{

// The latency group: the latency and tail the host is told, and what the tail covers.

/** The latency and tail reported right after activation are the running chain's, for every preset at three rates,
    the expected latencies, and what the host is told after a preset change while running. */
void checkLatencyAndTail(Checker& check, const CheckOptions& options);

/** The output has died away by the reported tail, for every preset. */
void checkTailCoversTheRing(Checker& check, const CheckOptions& options);

} // namespace velmora_host
