#pragma once

#include <cstdint>
#include <memory>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "framework/handover/DryLine.h"

namespace Velmora
{

/** What the host is told about a chain. */
struct ChainInfo
{
    int latencySamples = 0;
    double tailSeconds = 0.0;

    bool operator==(const ChainInfo& other) const
    {
        return latencySamples == other.latencySamples && tailSeconds == other.tailSeconds;
    }
    bool operator!=(const ChainInfo& other) const { return !(*this == other); }
};

/** A chain with what the audio thread needs beside it. */
struct ChainSlot
{
    std::unique_ptr<orvane::dspprocessors::ProcessorChain> chain;
    /** The chain's number: given when its build starts, so that the chains installed one after the other have
        rising numbers (a build installs only when no build that started later has). 0 for the empty chain a
        processor starts with. */
    std::uint64_t serial = 0;
    ChainInfo info;
    std::unique_ptr<DryLine> dry; ///< null for the empty chain a processor starts with
    /** The position of the stream's recent input (RecentInput) the chain has heard up to before it is heard, or 0
        when it has heard none. */
    std::uint64_t heardUpTo = 0;
    /** The changes of the current block, its storage sized when the chain is built for everything that can be
        queued for it, so that the block entry never grows it. */
    orvane::dspprocessors::ProcessorChain::PropertyChangeList blockChanges;
};

} // namespace Velmora
