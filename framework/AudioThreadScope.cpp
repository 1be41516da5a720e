#include "framework/AudioThreadScope.h"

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
    --audioCallDepth;
}

bool AudioThreadScope::isCurrentThreadInside() noexcept
{
    return audioCallDepth > 0;
}

} // namespace Velmora
