#pragma once

#include <cstdint>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "framework/handover/RecentInput.h"

namespace Velmora
{

/** A new chain hears the input the running chain heard before it is heard, as much as its processors ask for
    (historySamples), so that a compressor's level detector, a crossover or a look-ahead enters where the running
    chain would be rather than from rest: run over that input with its output thrown away. The building thread runs
    it over a copy of the recent input and then over what came since, until less than a block is left; the block
    entry runs it over the rest when it adopts the chain. A chain whose processors ask for nothing is left as it is.

    | function    | thread                                   | allocates |
    |-------------|------------------------------------------|-----------|
    | historyOf   | any                                      | no        |
    | warm        | the building thread (audio: rendering)   | yes       |
    | catchUp     | audio                                    | no        | */
class ChainWarmUp
{
public:
    /** How much input the chain asks to hear, in samples at its rate: the most any of its processors asks for,
        counted with the latency of the processors before it, and at most a quarter of a second. */
    static int historyOf(const orvane::dspprocessors::ProcessorChain& chain);

    /** Runs the chain over the newest historySamples of recent input, and over what came since, until less than
        closeEnough samples remain; answers the position heard up to (0 when nothing was heard). */
    static std::uint64_t warm(orvane::dspprocessors::ProcessorChain& chain, const RecentInput& recent,
                              int historySamples, int closeEnough);

    /** The scratch catchUp runs through, per channel. */
    static constexpr int scratchLength = 1024;
    /** The most catchUp runs in one adoption: what a message thread that fell that far behind leaves is not heard. */
    static constexpr int maxCatchUpSamples = 8192;

    /** Runs an adopted chain over the recent input from heardUpTo to the newest, through scratch (two channels of
        scratchLength samples). The audio thread, before the block's input is written; realtime-safe. */
    static void catchUp(orvane::dspprocessors::ProcessorChain& chain, const RecentInput& recent,
                        std::uint64_t heardUpTo, float* const* scratch);

    /** Back to rest: what an adopted chain heard does not belong to the stream it starts on. Realtime-safe. */
    static void forget(orvane::dspprocessors::ProcessorChain& chain);
};

} // namespace Velmora
