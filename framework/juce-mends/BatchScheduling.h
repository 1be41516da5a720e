#pragma once

#include <pthread.h>
#include <sched.h>

namespace Velmora
{

/** Moves the calling thread into the scheduler's batch class (SCHED_BATCH, priority 0, its nice value kept). A
    batch thread woken while the processor runs another thread never pre-empts it: it runs on an idle processor at
    once, or when the running thread sleeps or its time slice ends. Work that a host's audio thread wakes (a preset
    to build, a chain to destroy) then never interrupts the host's audio threads where they run without real-time
    priority, and a real-time audio thread is never pre-empted by it anyway. Returns false, leaving the thread's
    class as it was, where the system refuses. Only ever called by the thread itself, on no audio thread; allocates
    nothing. */
inline bool moveCurrentThreadToBatchScheduling() noexcept
{
    const sched_param parameters {}; // priority 0, the only one the batch class has
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters) == 0;
}

} // namespace Velmora
