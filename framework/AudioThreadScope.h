#pragma once

namespace Velmora
{

/** Marks the calling thread as running a host's audio call for as long as it lives: JUCE's VST 3 client enters
    one at the top of every process call, before it applies the block's parameter changes, and the block entry
    enters one too. What happens inside (a preset chosen by host automation, a latency to tell) then knows it
    runs on the audio thread, whichever thread of a host's pool that is and from the very first block on. The
    message thread's wake-ups asked for inside are written when the outermost one ends (MessageThreadWake), after
    the block's audio. Nests; costs a thread-local counter. */
class AudioThreadScope
{
public:
    AudioThreadScope() noexcept;
    ~AudioThreadScope();

    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

    /** True while the calling thread is inside a host's audio call. */
    static bool isCurrentThreadInside() noexcept;
};

} // namespace Velmora
