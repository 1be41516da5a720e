#pragma once

#include <juce_core/juce_core.h>

#include "tools/host/HostKit.h"

namespace velmora_host
{

/** What the threads a bundle started did over a window in which every instance of it sat idle: prepared, after a
    few blocks, with no audio, no editor and nothing pending, while the host slept. */
struct IdleFigures
{
    int instances = 0;
    int threads = 0;                    ///< the bundle's threads alive at the end of the window
    double seconds = 0.0;               ///< the window's length
    double wakeUpsPerSecond = 0.0;      ///< their voluntary and involuntary context switches, per second
    double cpuPercent = 0.0;            ///< their time on a processor, in percent of one core
    juce::String perThread;             ///< the same for each thread, by name, for the log
    double timerWakeUpsPerSecond = 0.0; ///< the wake-ups of JUCE's timer thread of the bundle, per second
};

/** At most this many wake-ups a second for all the threads of one bundle, whatever the number of its instances. */
constexpr double maxIdleWakeUpsPerSecond = 60.0;

/** At most this many wake-ups a second for the bundle's JUCE timer thread: no timer runs while the plug-in idles,
    and the thread then sleeps until one starts (JUCE's own looked again ten times a second). A thread asleep is not
    woken by a busy machine; the margin is for a stray wake-up. */
constexpr double maxIdleTimerWakeUpsPerSecond = 1.0;

/** Loads the bundle and measures its threads idle with one instance and with 32. The bundle must not have been
    loaded into this process before: the threads that appear from then on are its own (the host starts its own timer
    thread first). Then chooses a preset of one instance through the host from another thread, with the host's message
    loop asleep, plays blocks and checks that the plug-in built it itself and plays it: the output leaves that of a
    twin left on the old preset and, once the new chain has taken over (its latency and a crossfade later), is
    sample for sample that of a new instance started on the new preset. The bundle's own message thread runs at
    SCHED_BATCH. Message thread; takes about ten seconds.
    The idle group: it runs first, before anything else has loaded the bundle. */
void checkIdleThreads(Checker& check, const CheckOptions& options);

} // namespace velmora_host
