#include "framework/AudioThreadScope.h"

#include "framework/MessageThreadWake.h"

namespace Velmora
{

namespace
{
thread_local int audioCallDepth = 0;
}

AudioThreadScope::AudioThreadScope() noexcept
{
    ++audioCallDepth;
}

AudioThreadScope::~AudioThreadScope()
{
    // The host's audio call is done: the message thread is woken only now, so that its work never competes with the
    // block it was asked for in.
    if (--audioCallDepth == 0)
        MessageThreadWake::writeDeferredRequests();
}

bool AudioThreadScope::isCurrentThreadInside() noexcept
{
    return audioCallDepth > 0;
}

} // namespace Velmora
