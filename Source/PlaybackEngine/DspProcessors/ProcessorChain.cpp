/*
 * Builds a chain of processors from a description and runs it. setup creates each processor
 * through the registry, prepares it for sub-blocks of maxSubBlockSize, sets its fixed parameters,
 * and resets the whole chain at the end. It also records, for each description entry, where its
 * processor sits in the chain. process clears non-finite samples, then cuts the block at every
 * change position and at 1024 samples, applying the changes due before each sub-block runs through
 * every processor in order. valueForAmount maps an Amount onto a parameter's range.
 */
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "CoreUtils/Utils/MathEx.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

struct ProcessorChain::Impl
{
    explicit Impl(ProcessorRegistry& r) : registry(&r) {}

    ProcessorRegistry* registry;
    int numChannels = 0;
    // Only what getSampleRate answers before the first setup.
    double sampleRate = 48000.0;
    std::vector<void*> handles;
    // For each description entry, its position in handles, or -1 when its key was unknown. Changes are
    // addressed by description position, so an unknown key never shifts a change onto the next processor.
    std::vector<int> chainPositionOfEntry;
};

void ProcessorChain::PropertyChangeList::appendPropertyChange(int samplePos, int processorIndex, int kind,
                                                              int parameterIndex, float value)
{
    // Only reports a backward position. process applies changes in list order, so such a change
    // takes effect as soon as the scan reaches it.
    QVK_CHECK(changes.size() == 0 || samplePos >= changes.back().samplePosition);
    changes.push_back({ samplePos, processorIndex, kind, parameterIndex, value });
}

ProcessorChain::ProcessorChain() : ProcessorChain(processorRegistry()) {}

ProcessorChain::ProcessorChain(ProcessorRegistry& registry) : impl(std::make_unique<Impl>(registry)) {}

ProcessorChain::~ProcessorChain()
{
    // A moved-from chain holds no Impl, and clear would dereference it.
    if (impl != nullptr)
        clear();
}

ProcessorChain::ProcessorChain(ProcessorChain&&) noexcept = default;

ProcessorChain& ProcessorChain::operator=(ProcessorChain&& other) noexcept
{
    if (this != &other)
    {
        // Our own processors are deleted before we take over the other's Impl; the other is left
        // empty.
        if (impl != nullptr)
            clear();
        impl = std::move(other.impl);
    }
    return *this;
}

// Lowercases only A to Z and leaves every other byte as it is, so names match without regard to
// ASCII letter case.
static std::string toLowerAscii(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void ProcessorChain::setup(const ChainData& chainData, int numChannels, double sampleRate)
{
    QVK_CHECK(numChannels == 1 || numChannels == 2);
    QVK_CHECK(sampleRate > 0.0);

    // The old processors are deleted before any new one is created.
    clear();
    impl->numChannels = numChannels;
    impl->sampleRate = sampleRate;

    auto& registry = *impl->registry;
    for (const auto& entry : chainData.processors)
    {
        void* handle = registry.createProcessor(entry.processorName.c_str());
        if (handle == nullptr)
        {
            // Keeps later description positions aligned: entry 2 still maps to its own processor
            // when entry 1's key is unknown.
            impl->chainPositionOfEntry.push_back(-1);
            continue;
        }

        if (auto* processor = registry.processorFromHandle(handle))
        {
            // Prepared for maxSubBlockSize because process never hands any processor more samples
            // at once.
            processor->prepare(numChannels, numChannels, sampleRate, maxSubBlockSize);

            std::unordered_map<std::string, int> indexOfName;
            const int numParameters = processor->getNumParameters();
            for (int j = 0; j < numParameters; ++j)
            {
                ParameterInfo info;
                processor->getParameterInfo(j, &info);
                // emplace keeps the first insertion: with "Gain" at 1 and "gain" at 4, both names
                // map to 1.
                indexOfName.emplace(toLowerAscii(info.name), j); // the lower index keeps a duplicate name
            }

            for (const auto& param : entry.params)
            {
                auto found = indexOfName.find(toLowerAscii(param.name));
                if (found == indexOfName.end())
                    continue;
                // Equal ends (span 0) make a fixed parameter, set here to value0; a NaN span
                // counts as fixed too. Any other span is left to the Amount mapping.
                const float span = param.value1 - param.value0;
                if (span != 0.0f && !std::isnan(span))
                    continue; // ranged: the Amount mapping sets it
                processor->setParameter(PropertyKind::Parameter, found->second, param.value0);
            }
        }

        impl->chainPositionOfEntry.push_back(static_cast<int>(impl->handles.size()));
        impl->handles.push_back(handle);
    }

    // Reset only after every processor is prepared and its fixed values set, so each starts clear
    // on its configured state.
    for (void* handle : impl->handles)
        if (auto* processor = registry.processorFromHandle(handle))
            processor->reset();
}

void ProcessorChain::clear()
{
    for (void* handle : impl->handles)
        impl->registry->deleteProcessor(handle);
    impl->handles.clear();
    impl->chainPositionOfEntry.clear();
}

void ProcessorChain::applyChange(const PropertyChange& change)
{
    auto& registry = *impl->registry;
    if (change.processorIndex < 0)
    {
        // A negative index sends the change to every processor, each with the same kind, index and
        // value.
        for (void* handle : impl->handles)
            if (auto* processor = registry.processorFromHandle(handle))
                processor->setParameter(change.kind, change.parameterIndex, change.value);
        return;
    }

    void* handle = getHandleForDescriptionPosition(change.processorIndex);
    // An entry with an unknown key, or a position out of range, drops the change.
    if (handle == nullptr)
        return;
    if (auto* processor = registry.processorFromHandle(handle))
        processor->setParameter(change.kind, change.parameterIndex, change.value);
}

// A NaN or infinity from the host or an upstream plug-in would settle in every recursive state of the chain
// (filters, envelopes, delay lines) and silence it for good; such samples become silence at the door instead.
static void silenceNonFinite(float* samples, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof(bits));
        // All exponent bits set marks an infinity or a NaN. memcpy reads the bits without breaking
        // aliasing rules.
        const bool nonFinite = (bits & 0x7f800000u) == 0x7f800000u;
        samples[i] = nonFinite ? 0.0f : samples[i];
    }
}

void ProcessorChain::process(float** channels, int numSamples, const PropertyChangeList& changeList)
{
    orvane::audio::DenormalGuard denormalGuard;

    // Clamped to 0..2, matching the two local slots.
    const int numChannels = std::min(std::max(impl->numChannels, 0), 2);
    float* local[2] = { nullptr, nullptr };
    if (channels != nullptr)
    {
        if (numChannels >= 1)
            local[0] = channels[0];
        if (numChannels == 2)
            local[1] = channels[1];
    }
    // Never hand a processor a null channel it expects to hold audio.
    const bool channelsValid = numChannels >= 1 && local[0] != nullptr && (numChannels < 2 || local[1] != nullptr);

    // With no processors the audio passes through untouched, non-finite samples included.
    if (channelsValid && !impl->handles.empty())
        for (int ch = 0; ch < numChannels; ++ch)
            silenceNonFinite(local[ch], numSamples);

    auto& registry = *impl->registry;
    const auto& changes = changeList.changes;
    const size_t numChanges = changes.size();
    size_t c = 0;
    int pos = 0;

    for (;;)
    {
        // Changes at or before pos go in before the sub-block that starts at pos. With changes at
        // 0 and 300 in a 2048-sample block, the sub-blocks are 0..300, 300..1324 and 1324..2048.
        while (c < numChanges && changes[c].samplePosition <= pos)
            applyChange(changes[c++]);

        // end is worked out before the exit test, so changes placed at exactly numSamples are
        // still applied once pos reaches it; changes beyond numSamples never are.
        const int end = c < numChanges ? changes[c].samplePosition : numSamples;
        if (pos >= numSamples)
            break;

        // Always at least 1: every change at or before pos has just been applied, so end lies
        // beyond pos.
        const int n = std::min({ numSamples - pos, end - pos, maxSubBlockSize });

        // Invalid channels still have their changes applied and positions advanced, with the audio
        // left untouched.
        if (channelsValid)
            for (void* handle : impl->handles)
                if (auto* processor = registry.processorFromHandle(handle))
                    processor->process(local, n);

        // Only the local copies advance; the caller's channel array is left as it was.
        for (int ch = 0; ch < numChannels; ++ch)
            if (local[ch] != nullptr)
                local[ch] += n;
        pos += n;
    }
}

const std::vector<void*>& ProcessorChain::getHandles() const
{
    return impl->handles;
}

void* ProcessorChain::getHandleForDescriptionPosition(int position) const
{
    if (position < 0 || position >= static_cast<int>(impl->chainPositionOfEntry.size()))
        return nullptr;
    const int chainPosition = impl->chainPositionOfEntry[static_cast<size_t>(position)];
    // -1 marks an entry whose key was unknown.
    return chainPosition < 0 ? nullptr : impl->handles[static_cast<size_t>(chainPosition)];
}

int ProcessorChain::getNumChannels() const
{
    return impl->numChannels;
}
double ProcessorChain::getSampleRate() const
{
    return impl->sampleRate;
}
ProcessorRegistry& ProcessorChain::getRegistry() const
{
    return *impl->registry;
}

float valueForAmount(const ProcessorChain::ParamData& pair, int flags, float amount)
{
    // Amount 0..100 becomes t in 0..1. A NaN fails both comparisons and becomes 0.
    float t = amount * 0.01f;
    if (t > 1.0f)
        t = 1.0f;
    else
        t = t > 0.0f ? t : 0.0f; // NaN becomes 0

    const float v0 = pair.value0;
    const float v1 = pair.value1;
    // Computed in double for the power curves: Square from 0 to 10 at Amount 50 gives 2.5, Cubic
    // 1.25 and Quartic 0.625.
    const double span = static_cast<double>(v1) - static_cast<double>(v0);
    const double td = t;

    // The first flag set wins, in this order, so Logarithmic overrides the power curves.
    if (flags & ParameterFlags::Logarithmic)
        return orvane::MathEx::mapLog(t, v0, v1);
    if (flags & ParameterFlags::Square)
        return static_cast<float>(v0 + span * td * td);
    if (flags & ParameterFlags::Cubic)
        return static_cast<float>(v0 + span * td * td * td);
    if (flags & ParameterFlags::Quartic)
        return static_cast<float>(v0 + span * td * td * td * td);
    // Linear in float: 0 to 10 at Amount 50 gives 5.
    return v0 + (v1 - v0) * t;
}

} // namespace orvane::dspprocessors
