#pragma once

#include <cmath>

#include "Source/PlaybackEngine/DspProcessors/ParameterTable.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"

namespace Velmora
{

/** Calls visit(description position, parameter index, value) for every parameter of a description that the Amount
    moves, with its value at amount (0 to 100): a ranged pair (a NaN difference counts as fixed, as the chain's
    setup sets those) whose processor key and name the table knows exactly. Any thread; allocates nothing. */
template <typename Visit>
void forEachAmountValue(const orvane::dspprocessors::ProcessorChain::ChainData& description,
                        const orvane::dspprocessors::ParameterTable& table, float amount, Visit&& visit)
{
    const auto& processors = description.processors;
    for (size_t i = 0; i < processors.size(); ++i)
    {
        for (const auto& param : processors[i].params)
        {
            const float span = param.value1 - param.value0;
            if (span == 0.0f || std::isnan(span))
                continue;
            const auto& entry = table.findEntry(processors[i].processorName, param.name);
            if (entry.index != -1)
                visit(static_cast<int>(i), entry.index,
                      orvane::dspprocessors::valueForAmount(param, entry.flags, amount));
        }
    }
}

/** Sets the value of every Amount-moved parameter of description at amount on the processors of a chain built from
    it. The chain's own thread; allocates nothing. */
inline void setAmountValues(orvane::dspprocessors::ProcessorChain& chain,
                            const orvane::dspprocessors::ProcessorChain::ChainData& description,
                            const orvane::dspprocessors::ParameterTable& table, float amount)
{
    auto& registry = chain.getRegistry();
    forEachAmountValue(description, table, amount,
                       [&](int position, int index, float value)
                       {
                           void* handle = chain.getHandleForDescriptionPosition(position);
                           if (auto* processor = handle != nullptr ? registry.processorFromHandle(handle) : nullptr)
                               processor->setParameter(orvane::dspprocessors::PropertyKind::Parameter, index, value);
                       });
}

} // namespace Velmora
