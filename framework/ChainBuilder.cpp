#include "framework/ChainBuilder.h"

#include <algorithm>

#include "framework/AmountValues.h"
#include "framework/handover/CrossfadePath.h"

namespace Velmora
{

namespace dsp = orvane::dspprocessors;

// Room for the changes of a busy block, so that queueing and the hand-over do not allocate.
static constexpr size_t reservedChanges = 256;

ChainBuilder::ChainBuilder(dsp::ProcessorRegistry& registryToUse, const dsp::ParameterTable& table)
    : registry(registryToUse), parameterTable(table)
{
}

ChainSlot ChainBuilder::emptySlot() const
{
    ChainSlot slot;
    slot.chain = std::make_unique<dsp::ProcessorChain>(registry);
    slot.blockChanges.changes.reserve(reservedChanges);
    return slot;
}

BuiltChain ChainBuilder::build(const ChainData& description, Format format, std::optional<float> amount,
                               double tempoBpm, std::uint64_t serial) const
{
    BuiltChain built;
    auto& slot = built.slot;
    slot.serial = serial;
    slot.chain = std::make_unique<dsp::ProcessorChain>(registry);
    auto& chain = *slot.chain;
    chain.setup(description, format.numChannels, format.sampleRate);
    if (amount.has_value())
        setAmountValues(chain, description, parameterTable, *amount);
    if (tempoBpm > 0.0)
        if (void* first = chain.getHandleForDescriptionPosition(0))
            if (auto* processor = registry.processorFromHandle(first))
                processor->setParameter(dsp::PropertyKind::Tempo, -1, static_cast<float>(tempoBpm));
    size_t numParameters = 0;
    for (void* handle : chain.getHandles())
        if (auto* processor = registry.processorFromHandle(handle))
        {
            processor->reset();
            numParameters += static_cast<size_t>(std::max(processor->getNumParameters(), 0));
        }

    // The queue holds at most one change per parameter of the chain (a newer value replaces a queued one), and a
    // block adds the tempo: storage for that many is made here, so that neither ever grows on the audio thread.
    built.changeRoom = std::max(numParameters + 1, reservedChanges);
    slot.blockChanges.changes.reserve(built.changeRoom);

    // Room for what the shell's hook reads back: every parameter of each description position's processor.
    const size_t numPositions = description.processors.size();
    built.valueOffsets.reserve(numPositions + 1);
    size_t numValues = 0;
    for (size_t position = 0; position < numPositions; ++position)
    {
        built.valueOffsets.push_back(numValues);
        void* handle = chain.getHandleForDescriptionPosition(static_cast<int>(position));
        if (auto* processor = handle != nullptr ? registry.processorFromHandle(handle) : nullptr)
            numValues += static_cast<size_t>(std::max(processor->getNumParameters(), 0));
    }
    built.valueOffsets.push_back(numValues);
    built.values.resize(numValues);

    // The dry line holds twice the latency the chain starts with, and at least a quarter of a second (the longest
    // latency of any preset), so that a latency a parameter moves later still fits, and so does the latency of a
    // chain this one replaces while the two cross over; and a piece of the crossfade beside it.
    const int dryLength = std::max(2 * infoOf(chain).latencySamples + 1, static_cast<int>(0.25 * format.sampleRate)) +
                          CrossfadePath::pieceLength;
    slot.dry = std::make_unique<DryLine>(dryLength);
    return built;
}

void ChainBuilder::readValues(BuiltChain& built) const
{
    const auto& chain = *built.slot.chain;
    for (size_t position = 0; position + 1 < built.valueOffsets.size(); ++position)
    {
        void* handle = chain.getHandleForDescriptionPosition(static_cast<int>(position));
        auto* processor = handle != nullptr ? registry.processorFromHandle(handle) : nullptr;
        for (size_t at = built.valueOffsets[position]; at < built.valueOffsets[position + 1]; ++at)
            built.values[at] =
                processor->getParameter(dsp::PropertyKind::Parameter, static_cast<int>(at - built.valueOffsets[position]));
    }
}

ChainInfo ChainBuilder::infoOf(const dsp::ProcessorChain& chain)
{
    ChainInfo info;
    double ringSeconds = 0.0;
    auto& chainRegistry = chain.getRegistry();
    for (void* handle : chain.getHandles())
    {
        if (auto* processor = chainRegistry.processorFromHandle(handle))
        {
            dsp::ProcessingInfoStruct processing;
            processor->getProcessingInfo(&processing);
            info.latencySamples += std::max(processing.latencySamples, 0);
            if (processing.tailSeconds > 0.0) // NaN counts as none, infinity stays infinite
                ringSeconds += processing.tailSeconds;
        }
    }
    const double rate = chain.getSampleRate();
    info.tailSeconds = ringSeconds + (rate > 0.0 ? info.latencySamples / rate : 0.0);
    return info;
}

} // namespace Velmora
