/*
 * Brings a newly built chain up to date with the input heard before it. historyOf works out how
 * many past samples the chain wants. warm runs the chain over that much of RecentInput in up to
 * eight passes that chase the still-growing input, and returns the position it reached. catchUp
 * takes that position as heardUpTo and runs the chain on to the newest sample in scratch-sized
 * pieces. forget resets every processor of a chain.
 */
#include "framework/ChainWarmUp.h"

#include <algorithm>
#include <vector>

namespace Velmora
{

namespace dsp = orvane::dspprocessors;

namespace
{
const dsp::ProcessorChain::PropertyChangeList noChanges {};

/** A mono chain runs on the first channel alone. */
void runOver(dsp::ProcessorChain& chain, float* const* channels, int offset, int numSamples)
{
    // A mono chain gets a null second pointer; the offset lets warm start inside the span that
    // copy placed in scratch.
    float* pointers[2] = { channels[0] + offset, chain.getNumChannels() > 1 ? channels[1] + offset : nullptr };
    chain.process(pointers, numSamples, noChanges);
}
} // namespace

int ChainWarmUp::historyOf(const dsp::ProcessorChain& chain)
{
    const double rate = chain.getSampleRate();
    // The negated test also turns a NaN rate into no history.
    if (!(rate > 0.0))
        return 0;
    auto& registry = chain.getRegistry();
    int latencyBefore = 0;
    int wanted = 0;
    for (void* handle : chain.getHandles())
    {
        auto* processor = registry.processorFromHandle(handle);
        if (processor == nullptr)
            continue;
        dsp::ProcessingInfoStruct info;
        processor->getProcessingInfo(&info);
        // History counts from the chain's input, so the latency of the processors before this one
        // is added: 100 samples of history behind 64 of latency want 164.
        if (info.historySamples > 0)
            wanted = std::max(wanted, info.historySamples + latencyBefore);
        latencyBefore += std::max(info.latencySamples, 0);
    }
    // The wish is capped at historyMaximumSeconds of the chain's rate.
    const int most = static_cast<int>(dsp::ProcessingInfoStruct::historyMaximumSeconds * rate);
    return std::min(wanted, most);
}

std::uint64_t ChainWarmUp::warm(dsp::ProcessorChain& chain, const RecentInput& recent, int historySamples,
                                int closeEnough)
{
    if (historySamples <= 0 || recent.getCapacity() <= 0)
        return 0;
    std::vector<float> storage[RecentInput::numChannels];
    float* scratch[RecentInput::numChannels] {};
    for (int ch = 0; ch < RecentInput::numChannels; ++ch)
    {
        storage[ch].resize(static_cast<size_t>(historySamples));
        scratch[ch] = storage[ch].data();
    }

    const auto newest = recent.getWritten();
    // With fewer samples written than wanted, the run starts from position 0.
    std::uint64_t from = newest > static_cast<std::uint64_t>(historySamples) ? newest - historySamples : 0;
    std::uint64_t heard = 0;
    // The blocks go on while the chain runs: it catches up on them a few times, each time on less.
    for (int pass = 0; pass < 8; ++pass)
    {
        const auto span = recent.copy(from, historySamples, scratch);
        if (span.length() <= 0)
            break;
        if (heard != 0 && span.from != heard)
            break; // outrun: the block entry goes on from what was heard
        runOver(chain, scratch, span.offset, span.length());
        heard = from = span.to;
        // A closeEnough below 1 counts as 1.
        if (recent.getWritten() - heard < static_cast<std::uint64_t>(std::max(closeEnough, 1)))
            break;
    }
    // Returns 0 when nothing ran, which catchUp treats as nothing to catch up on.
    return heard;
}

void ChainWarmUp::catchUp(dsp::ProcessorChain& chain, const RecentInput& recent, std::uint64_t heardUpTo,
                          float* const* scratch)
{
    const auto newest = recent.getWritten();
    if (heardUpTo == 0 || heardUpTo >= newest)
        return;
    const auto held = newest - std::min<std::uint64_t>(newest, static_cast<std::uint64_t>(recent.getCapacity()));
    const auto most = newest - std::min<std::uint64_t>(newest, maxCatchUpSamples);
    // Starts from the latest of these, so older input that is gone or too far back is skipped:
    // newest 10000, capacity 4096 and heardUpTo 2000 start at 5904.
    auto from = std::max({ heardUpTo, held, most, recent.getStart() });
    while (from < newest)
    {
        const int n = static_cast<int>(std::min<std::uint64_t>(newest - from, scratchLength));
        recent.readWritten(from, n, scratch);
        runOver(chain, scratch, 0, n);
        from += static_cast<std::uint64_t>(n);
    }
}

void ChainWarmUp::forget(dsp::ProcessorChain& chain)
{
    auto& registry = chain.getRegistry();
    for (void* handle : chain.getHandles())
        if (auto* processor = registry.processorFromHandle(handle))
            processor->reset();
}

} // namespace Velmora
