#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"

namespace orvane::dspprocessors
{

/** The running form of one effect: processors created from a description and run in place, in order. */
class ProcessorChain
{
public:
    /** One parameter of a description: value0 at Amount 0, value1 at Amount 100 (equal for a fixed one). */
    struct ParamData
    {
        std::string name;
        float value0 = 0.0f;
        float value1 = 0.0f;
    };

    /** One processor of a description: a registry key and its parameters in document order. */
    struct ProcessorData
    {
        std::string processorName;
        std::vector<ParamData> params;
    };

    /** An effect description: its processors in chain order. */
    struct ChainData
    {
        std::vector<ProcessorData> processors;
    };

    /** A change applied at a sample position of the block it is handed with. */
    struct PropertyChange
    {
        int samplePosition = 0;
        int processorIndex = -1; ///< description position, or negative for every processor
        int kind = 0;            ///< PropertyKind
        int parameterIndex = 0;  ///< -1 for a tempo change
        float value = 0.0f;
    };

    /** The changes of one block, in non-decreasing sample position. */
    struct PropertyChangeList
    {
        /** Appends a change; reports (and still appends) when samplePos goes backwards. May allocate. */
        void appendPropertyChange(int samplePos, int processorIndex, int kind, int parameterIndex, float value);

        std::vector<PropertyChange> changes;
    };

    /** An empty chain over the process-wide registry: processing leaves the audio unchanged. */
    ProcessorChain();
    /** An empty chain whose processors come from the given registry, which must outlive the chain. */
    explicit ProcessorChain(ProcessorRegistry& registry);
    ~ProcessorChain();

    ProcessorChain(ProcessorChain&&) noexcept;
    ProcessorChain& operator=(ProcessorChain&&) noexcept;

    /** Replaces the processors with new ones built from the description. Allocates: not for the audio thread
        unless a host-automated preset change asks for it. */
    void setup(const ChainData& chainData, int numChannels, double sampleRate);

    /** Deletes every processor, in chain order. */
    void clear();

    /** Applies the changes at their positions and runs every processor in place on sub-blocks of at most
        1024 samples. Audio thread; allocates nothing. */
    void process(float** channels, int numSamples, const PropertyChangeList& changes);

    /** Handles of the processors, in chain order. */
    const std::vector<void*>& getHandles() const;

    /** Handle of the processor built from description entry position, or null when that entry's key was
        unknown (or the position is out of range). */
    void* getHandleForDescriptionPosition(int position) const;

    int getNumChannels() const;
    double getSampleRate() const;

    /** The registry this chain creates its processors from. */
    ProcessorRegistry& getRegistry() const;

    /** The largest number of samples any processor is handed at once. */
    static constexpr int maxSubBlockSize = 1024;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    void applyChange(const PropertyChange& change);
};

/** The value of a parameter for Amount 0..100 along the curve its flags choose (bits 2, 4, 8, 16). */
float valueForAmount(const ProcessorChain::ParamData& pair, int flags, float amount);

} // namespace orvane::dspprocessors
