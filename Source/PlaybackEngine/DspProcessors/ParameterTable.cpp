/*
 * Lists each registry key's parameters by creating a throwaway processor, reading each parameter's
 * info and its value as it stands right after creation (kept as the default), and deleting it
 * again. names and entries run in parallel, one slot per registry position. findEntry scans the
 * keys in registry order and searches the parameters of the first key that matches.
 */
#include "Source/PlaybackEngine/DspProcessors/ParameterTable.h"

namespace orvane::dspprocessors
{

ParameterTable::ParameterTable() : ParameterTable(processorRegistry()) {}

ParameterTable::ParameterTable(ProcessorRegistry& registry)
{
    // Sized up front so entries[position] stays the list of key position even when a creation
    // fails and the loop skips on.
    entries.resize(registry.size());
    for (size_t position = 0; position < registry.size(); ++position)
    {
        const char* key = registry.keyAt(position);
        names.emplace_back(key);

        void* handle = registry.createProcessor(key);
        // A key whose processor cannot be created keeps its name but an empty parameter list, so
        // every lookup on it misses.
        if (handle == nullptr)
            continue;

        ProcessorBase* processor = registry.processorFromHandle(handle);
        const int numParameters = processor != nullptr ? processor->getNumParameters() : 0;
        for (int j = 0; j < numParameters; ++j)
        {
            ParameterInfo info;
            float value = 0.0f;
            if (auto* p = registry.processorFromHandle(handle))
            {
                p->getParameterInfo(j, &info);
                value = p->getParameter(PropertyKind::Parameter, j);
            }
            entries[position].push_back({ j, info.name, info.min, info.max, value, info.flags });
        }

        registry.deleteProcessor(handle);
    }
}

const ParameterEntry& ParameterTable::findEntry(const std::string& processorKey, const std::string& parameterName) const
{
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (names[i] != processorKey)
            continue;
        for (const auto& entry : entries[i])
            if (entry.name == parameterName)
                return entry;
        // Only the first key that matches is searched; a later duplicate of the same key is never
        // reached.
        return missEntry;
    }
    return missEntry;
}

} // namespace orvane::dspprocessors
