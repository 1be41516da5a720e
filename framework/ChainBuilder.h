#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ParameterTable.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "framework/handover/ChainSlot.h"

namespace Velmora
{

/** A chain built from a description, with the room its hand-over needs made beforehand, and the values a shell's
    hook reads back from it. */
struct BuiltChain
{
    ChainSlot slot;
    /** How many changes can be queued for the chain at once: one per parameter, the tempo, and a busy block's. */
    size_t changeRoom = 0;
    std::vector<float> values;        ///< every parameter value of the chain, read when it is handed over
    std::vector<size_t> valueOffsets; ///< where each description position's values start, and the end
};

/** Builds processor chains from descriptions, and reads what the host and the shells learn of them. Holds no state
    of its own between calls and takes no lock but the registry's: every call works on the chain it is given, on the
    thread that builds it (any thread; the audio thread only while the host renders).

    | function     | thread            | allocates |
    |--------------|-------------------|-----------|
    | build        | the building one  | yes       |
    | emptySlot    | any               | yes       |
    | readValues   | the building one  | no        |
    | infoOf       | the chain's owner | no        |
*/
class ChainBuilder
{
public:
    using ChainData = orvane::dspprocessors::ProcessorChain::ChainData;

    /** The sample rate and channel count a chain is built for. */
    struct Format
    {
        double sampleRate = 48000.0;
        int numChannels = 2;
    };

    /** The registry and the table must outlive the builder. */
    ChainBuilder(orvane::dspprocessors::ProcessorRegistry& registry,
                 const orvane::dspprocessors::ParameterTable& table);

    /** A chain set up from description for format, numbered serial: the Amount's values set (with an Amount) and the
        host tempo given (when known, tempoBpm > 0) before every processor is reset, so that it starts settled on them
        rather than gliding there, and what it reports (a tempo-synced delay's tail) is right before its first block.
        Its dry line, its queue storage and the room for its read-back are sized here. */
    BuiltChain build(const ChainData& description, Format format, std::optional<float> amount, double tempoBpm,
                     std::uint64_t serial) const;
    /** The empty (pass-through) chain a processor starts with. */
    ChainSlot emptySlot() const;
    /** Reads every parameter of every description position's processor into built.values: what the shell's hook
        sees. Call while the chain is still the building thread's alone. */
    void readValues(BuiltChain& built) const;
    /** What the host is told of a chain: processors in series add their latencies, and the times each rings on
        after its input fell silent; the host needs the tail from the moment the input fell silent, so the latency
        is part of it. */
    static ChainInfo infoOf(const orvane::dspprocessors::ProcessorChain& chain);

private:
    orvane::dspprocessors::ProcessorRegistry& registry;
    const orvane::dspprocessors::ParameterTable& parameterTable;
};

} // namespace Velmora
