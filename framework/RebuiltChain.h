#pragma once

#include <cstdint>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"

namespace Velmora
{

/** A chain just installed, as a shell's onChainRebuilt sees it: which description it was built from, its serial,
    and the values its processors held when it was handed over (the description's, the Amount's and every edit made
    while it was built). */
class RebuiltChain
{
public:
    using ChainData = orvane::dspprocessors::ProcessorChain::ChainData;

    RebuiltChain(std::uint64_t generationBuilt, std::uint64_t serialBuilt, const ChainData& descriptionBuilt,
                 const std::vector<float>& valuesHeld, const std::vector<size_t>& firstValueOfPosition)
        : generation(generationBuilt), serial(serialBuilt), description(descriptionBuilt), values(valuesHeld),
          offsets(firstValueOfPosition)
    {
    }

    /** The number of the description it was built from (PluginProcessorBase::getDescriptionGeneration). */
    const std::uint64_t generation;
    /** Its serial: chains installed later have larger ones. */
    const std::uint64_t serial;
    /** The description it was built from. */
    const ChainData& description;

    /** A parameter value of the processor at a description position; 0 when there is no such processor (an unknown
        key) or parameter. */
    float parameter(int descriptionPosition, int parameterIndex) const
    {
        if (descriptionPosition < 0 || parameterIndex < 0 ||
            static_cast<size_t>(descriptionPosition) + 1 >= offsets.size())
            return 0.0f;
        const size_t at = offsets[static_cast<size_t>(descriptionPosition)] + static_cast<size_t>(parameterIndex);
        return at < offsets[static_cast<size_t>(descriptionPosition) + 1] ? values[at] : 0.0f;
    }

private:
    const std::vector<float>& values;
    const std::vector<size_t>& offsets;
};

} // namespace Velmora
