/*
 * Shared processor plumbing: do-nothing defaults in ProcessorBase, and a parameter table in
 * Processor that clamps incoming values and calls parameterChanged only on a real change. A
 * registry builds processors by case-insensitive name from a fixed table. Handles handed out by
 * createProcessor are kept in a set guarded by a mutex; processorFromHandle and deleteProcessor
 * accept only handles in that set and report any other. The free functions at the end forward to
 * one registry built on first use.
 */
#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Source/PlaybackEngine/DspProcessors/CompressorProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/DoublerProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/HushmarkProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/IntonexProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/LoHiCutProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/MasteringProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/ParametricEqBandProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/RotaryProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/SibilexerProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/SyncDelayProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/VfdnReverbProcessor.h"
#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

// ProcessorBase answers every query with nothing: no parameters, reads of 0 and ignored writes.
float ProcessorBase::getParameter(int, int)
{
    return 0.0f;
}
void ProcessorBase::setParameter(int, int, float) {}
int ProcessorBase::getNumParameters()
{
    return 0;
}
void ProcessorBase::getParameterInfo(int, ParameterInfo*) {}

// Reports zero latency, tail and history, so a processor that does not override this reports none.
void ProcessorBase::getProcessingInfo(ProcessingInfoStruct* info) const
{
    if (info != nullptr)
    {
        info->latencySamples = 0;
        info->tempoSynced = false;
        info->tailSeconds = 0.0;
        info->historySamples = 0;
    }
}

// The base prepare accepts any format.
bool ProcessorBase::prepare(int, int, double, int)
{
    return true;
}
void ProcessorBase::reset() {}

//==============================================================================
float Processor::getParameter(int kind, int index)
{
    // An index outside the table, or a kind other than Parameter or Tempo, reads as 0.
    if (kind == PropertyKind::Parameter)
    {
        if (index < 0 || index >= static_cast<int>(parameters.size()))
            return 0.0f;
        return parameters[static_cast<size_t>(index)].value;
    }
    if (kind == PropertyKind::Tempo)
        return tempo;
    return 0.0f;
}

// Clamps into the range of the two bounds, whichever way round they are stored; NaN becomes the larger bound.
static float clampToParameterRange(float value, float min, float max)
{
    // Example with min -60 and max 0: 5 gives 0, -80 gives -60 and -12 stays. Stored the other way
    // round (min 0, max -60), the same values give the same results.
    if (!(min > max))
    {
        if (value > max || std::isnan(value))
            return max;
        if (value >= min)
            return value;
        return min;
    }
    if (value > min || std::isnan(value))
        return min;
    if (value < max)
        return max;
    return value;
}

void Processor::setParameter(int kind, int index, float value)
{
    // Writing the value a parameter already holds does not call parameterChanged; resendParameter
    // exists to force that call.
    if (kind == PropertyKind::Parameter)
    {
        if (index < 0 || index >= static_cast<int>(parameters.size()))
            return;
        auto& parameter = parameters[static_cast<size_t>(index)];
        const float clamped = clampToParameterRange(value, parameter.min, parameter.max);
        // An unordered comparison counts as equal.
        if (clamped < parameter.value || clamped > parameter.value)
        {
            parameter.value = clamped;
            parameterChanged(index, clamped);
        }
    }
    else if (kind == PropertyKind::Tempo)
    {
        // Tempo is not clamped, and a NaN value leaves it unchanged.
        if (value < tempo || value > tempo)
        {
            tempo = value;
            tempoChanged(value);
        }
    }
}

int Processor::getNumParameters()
{
    return static_cast<int>(parameters.size());
}

void Processor::getParameterInfo(int index, ParameterInfo* info)
{
    if (info == nullptr || index < 0 || index >= static_cast<int>(parameters.size()))
        return;
    const auto& parameter = parameters[static_cast<size_t>(index)];
    // A name too long for the fixed buffer is cut, leaving room for the terminator, which is
    // always written.
    const size_t length = std::min(parameter.name.size(), sizeof(info->name) - 1);
    std::memcpy(info->name, parameter.name.data(), length);
    info->name[length] = '\0';
    info->min = parameter.min;
    info->max = parameter.max;
    info->flags = parameter.flags;
}

void Processor::parameterChanged(int, float) {}
void Processor::tempoChanged(float) {}

// Grows the table to cover the index and leaves any skipped slots default-constructed. Defining
// the same index again overwrites it. The default is stored without calling parameterChanged.
void Processor::defineParameter(int index, const std::string& name, Range range, float defaultValue, int flags)
{
    if (index < 0)
        return;
    if (parameters.size() < static_cast<size_t>(index) + 1)
        parameters.resize(static_cast<size_t>(index) + 1);
    auto& parameter = parameters[static_cast<size_t>(index)];
    parameter.name = name;
    parameter.min = range.min;
    parameter.max = range.max;
    parameter.value = defaultValue;
    parameter.flags = flags;
}

void Processor::resendParameter(int index)
{
    if (index < 0 || index >= static_cast<int>(parameters.size()))
        return;
    parameterChanged(index, parameters[static_cast<size_t>(index)].value);
}

bool Processor::isSupportedLayout(int numIn, int numOut)
{
    // Only mono to mono and stereo to stereo are accepted.
    return numIn == numOut && (numIn == 1 || numIn == 2);
}

void Processor::storeFormat(int numIn, int numOut, double newSampleRate, int newMaxBlockSize)
{
    // Records the format that process and getProcessingInfo read later; the doubler, for one,
    // turns its tail into seconds through inverseSampleRate.
    numInputChannels = numIn;
    numOutputChannels = numOut;
    sampleRate = newSampleRate;
    inverseSampleRate = 1.0 / newSampleRate;
    maxBlockSize = newMaxBlockSize;
}

//==============================================================================
bool keysMatch(const char* a, const char* b)
{
    // Case folding covers ASCII letters only, so "doubler" matches "Doubler". When one key ends
    // first, its terminator differs from the other key's character, so a prefix never matches. A
    // null pointer matches nothing.
    if (a == nullptr || b == nullptr)
        return false;
    for (;; ++a, ++b)
    {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(*a) != lower(*b))
            return false;
        if (*a == '\0')
            return true;
    }
}

ProcessorRegistry::ProcessorRegistry(const ProcessorRegistration* table_, size_t tableSize_)
    : table(table_), tableSize(tableSize_)
{
}

ProcessorRegistry::~ProcessorRegistry() = default;

void* ProcessorRegistry::createProcessor(const char* name)
{
    // The first matching entry wins. A null factory, or a factory returning null, yields null and
    // records nothing.
    for (size_t i = 0; i < tableSize; ++i)
    {
        if (!keysMatch(table[i].name, name))
            continue;
        // The processor is built before the lock is taken, so a slow constructor holds up no other
        // lookup.
        ProcessorBase* processor = table[i].factory != nullptr ? table[i].factory() : nullptr;
        if (processor == nullptr)
            return nullptr;
        // The handle is the ProcessorBase pointer itself, which lets processorFromHandle and
        // deleteProcessor cast it straight back.
        void* handle = processor;
        std::lock_guard<std::mutex> lock(processorsCreatedMutex);
        processorsCreated.insert(handle);
        return handle;
    }
    return nullptr;
}

ProcessorBase* ProcessorRegistry::processorFromHandle(void* handle)
{
    {
        std::lock_guard<std::mutex> lock(processorsCreatedMutex);
        // A handle is accepted only between its creation and its deletion; any other value is
        // reported and answered with null.
        if (processorsCreated.find(handle) != processorsCreated.end())
            return static_cast<ProcessorBase*>(handle);
    }
    QVK_REPORT("processorsCreated.find(handle) != processorsCreated.end()",
               "dspprocessors: accessing a processor handle not created by dspprocessors.");
    return nullptr;
}

void ProcessorRegistry::deleteProcessor(void* handle)
{
    if (handle == nullptr)
        return;
    bool live = false;
    {
        std::lock_guard<std::mutex> lock(processorsCreatedMutex);
        // Erasing under the lock means a later lookup or a second delete of the same handle finds
        // nothing and is reported.
        auto found = processorsCreated.find(handle);
        if (found != processorsCreated.end())
        {
            processorsCreated.erase(found);
            live = true;
        }
    }
    // Destroyed outside the mutex: a destructor may wait (releasing FFT plans takes the planner lock that every
    // FFT user in the process shares), and no other lookup or creation may wait behind it.
    if (live)
    {
        delete static_cast<ProcessorBase*>(handle);
        return;
    }
    QVK_REPORT("processorsCreated.find(handle) != processorsCreated.end()",
               "dspprocessors: trying to delete a processor not created by dspprocessors.");
}

//==============================================================================
template <typename P> static ProcessorBase* make()
{
    // The new object stays in the registry's set from createProcessor until deleteProcessor
    // destroys it.
    return new P();
}

// The shipped table. Its order is the order in which the parameter table is built.
// clang-format off
static const ProcessorRegistration shippedRegistrations[] = {
    { "Null", &make<NullProcessor> },
    { "SyncDelay", &make<SyncDelayProcessor> },
    { "LowHighCut", &make<LoHiCutProcessor> },
    { "ParametricEqBand", &make<ParametricEqBandProcessor> },
    { "Hushmark", &make<HushmarkProcessor> },
    { "Doubler", &make<DoublerProcessor> },
    { "VfdnReverb", &make<VfdnReverbProcessor> },
    { "Compressor", &make<CompressorProcessor> },
    { "Rotary", &make<RotaryProcessor> },
    { "Sibilexer", &make<SibilexerProcessor> },
    { "Intonex", &make<IntonexProcessor> },
    { "Mastering", &make<MasteringProcessor> },
};
// clang-format on

ProcessorRegistry& processorRegistry()
{
    // Built on first call; C++ runs this initialisation once even when several threads reach it
    // together.
    static ProcessorRegistry registry(shippedRegistrations, std::size(shippedRegistrations));
    return registry;
}

void* createProcessor(const char* name)
{
    // Every free function goes through this one registry, so a handle from createProcessor is
    // known to processorFromHandle and deleteProcessor here.
    return processorRegistry().createProcessor(name);
}
ProcessorBase* processorFromHandle(void* handle)
{
    return processorRegistry().processorFromHandle(handle);
}
void deleteProcessor(void* handle)
{
    processorRegistry().deleteProcessor(handle);
}

} // namespace orvane::dspprocessors
