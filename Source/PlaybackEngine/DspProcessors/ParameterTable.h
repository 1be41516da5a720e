#pragma once

#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"

namespace orvane::dspprocessors
{

/** One parameter of a registered processor type. */
struct ParameterEntry
{
    int index = -1; ///< -1 in the miss entry
    std::string name;
    float min = 0.0f;
    float max = 0.0f;
    float defaultValue = 0.0f;
    int flags = 0;
};

/** The parameters of every registered processor type, built once by creating each processor. Read-only
    after construction, so any thread may look entries up. */
class ParameterTable
{
public:
    /** Builds the table over the process-wide registry. Allocates; message thread. */
    ParameterTable();
    /** Builds the table over a given registry. */
    explicit ParameterTable(ProcessorRegistry& registry);

    /** The entry of processorKey's parameterName (both matched exactly, letter case included), or the miss
        entry with index -1. */
    const ParameterEntry& findEntry(const std::string& processorKey, const std::string& parameterName) const;

private:
    ParameterEntry missEntry;
    std::vector<std::string> names;
    std::vector<std::vector<ParameterEntry>> entries;
};

} // namespace orvane::dspprocessors
