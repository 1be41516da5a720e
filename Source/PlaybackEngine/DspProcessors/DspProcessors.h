#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane::dspprocessors
{

/** What a property access or change addresses. */
enum PropertyKind : int
{
    Parameter = 0, ///< a processor parameter by index
    Tempo = 1      ///< the host tempo in beats per minute; the index is ignored
};

/** Bits of a parameter's flags. Only the Amount mapping reads them (bits 2, 4, 8, 16). */
enum ParameterFlags : int
{
    Stepped = 1,
    Logarithmic = 2,
    Square = 4,
    Cubic = 8,
    Quartic = 16,
    Toggle = 32,
    ReadOut = 128
};

/** A parameter's description as handed out by getParameterInfo. */
struct ParameterInfo
{
    char name[32] = {}; ///< at most 31 characters, NUL-terminated
    float min = 0.0f;
    float max = 0.0f;
    int flags = 0;
};

/** A processor's latency, how long it rings out, whether it is tempo-synced and how much past it wants to hear. */
struct ProcessingInfoStruct
{
    /** The most input a processor asks to hear before it is heard: a quarter of a second. */
    static constexpr double historyMaximumSeconds = 0.25;

    int latencySamples = 0;
    bool tempoSynced = false;
    /** How long the output can go on after the input falls silent, in seconds, not counting the latency:
        0 for a processor without memory, infinity where feedback can sustain the output for ever. */
    double tailSeconds = 0.0;
    /** How much of the input just before its start the processor wants to hear after a reset, in samples at its
        rate, at most historyMaximumSeconds worth: run over that input (its output thrown away) and heard from the
        sample after it, it plays as if it had been running all along. Fewer samples help as far as they go, and
        none is a start with nothing before it. 0 for a processor that starts as it is: one whose output does not
        depend on what it heard before its start for longer than its latency, or that runs as it would without it. */
    int historySamples = 0;
};

/** The interface of every effect processor. Not thread-safe: its owner calls it from one thread at a time. */
class ProcessorBase
{
public:
    virtual ~ProcessorBase() = default;

    /** Kind 0: parameter value by index (0 outside the list); kind 1: tempo in bpm. */
    virtual float getParameter(int kind, int index);
    /** Kind 0: clamps and stores a parameter; kind 1: stores the tempo. Unknown kinds are ignored. */
    virtual void setParameter(int kind, int index, float value);
    virtual int getNumParameters();
    /** Fills info for an index inside the list; leaves it untouched otherwise. */
    virtual void getParameterInfo(int index, ParameterInfo* info);
    virtual void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const;

    /** Message thread (or the thread building a chain); may allocate. */
    virtual bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize);
    virtual void reset();
    /** Audio thread, in place. channels[1] is null on one channel; numSamples is at most maxBlockSize. */
    virtual void process(float** channels, int numSamples) = 0;
};

/** One entry of a processor's parameter list. */
struct ProcessorParameter
{
    std::string name;
    float min = 0.0f;
    float max = 1.0f;
    float value = 0.0f;
    int flags = 0;
};

/** Common base of the effect processors: holds the parameter list and the prepared format. */
class Processor : public ProcessorBase
{
public:
    struct Range
    {
        float min;
        float max;
    };

    float getParameter(int kind, int index) override;
    void setParameter(int kind, int index, float value) override;
    int getNumParameters() override;
    void getParameterInfo(int index, ParameterInfo* info) override;

    /** Called when a stored parameter value changes (after clamping). */
    virtual void parameterChanged(int index, float value);
    /** Called when the stored tempo changes. */
    virtual void tempoChanged(float bpm);

protected:
    /** Defines (or redefines) parameter index; grows the list as needed. Does not call parameterChanged. */
    void defineParameter(int index, const std::string& name, Range range, float defaultValue, int flags);
    /** Calls parameterChanged with the stored value, to recompute rate-dependent state. */
    void resendParameter(int index);

    /** True when a processor accepts this channel layout: equal counts, 1 or 2. */
    static bool isSupportedLayout(int numInputChannels, int numOutputChannels);
    /** Stores an accepted format in the members below. */
    void storeFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize);

    std::vector<ProcessorParameter> parameters;
    int numInputChannels = 2;
    int numOutputChannels = 2;
    double sampleRate = 44100.0;
    double inverseSampleRate = 1.0 / 44100.0;
    int maxBlockSize = 512;
    float tempo = 120.0f;
};

/** Does nothing: no parameters, the audio passes unchanged. */
class NullProcessor : public ProcessorBase
{
public:
    void process(float**, int) override {}
};

/** One row of a registry table: a key and a factory. */
struct ProcessorRegistration
{
    const char* name;
    ProcessorBase* (*factory)();
};

/** Creates processors by key and hands them out as checked opaque handles. Thread-safe. */
class ProcessorRegistry
{
public:
    ProcessorRegistry(const ProcessorRegistration* table, size_t tableSize);
    ~ProcessorRegistry();

    /** New processor for a key (ASCII case-insensitive, whole-length match), or null. May allocate. */
    void* createProcessor(const char* name);
    /** The processor of a live handle; reports and answers null for any other handle. */
    ProcessorBase* processorFromHandle(void* handle);
    /** Destroys the processor of a live handle; reports for a handle that is not live; null does nothing. */
    void deleteProcessor(void* handle);

    size_t size() const { return tableSize; }
    const char* keyAt(size_t position) const { return table[position].name; }

private:
    const ProcessorRegistration* table;
    size_t tableSize;
    std::unordered_set<void*> processorsCreated;
    std::mutex processorsCreatedMutex;
};

/** The process-wide registry over the shipped table. */
ProcessorRegistry& processorRegistry();

void* createProcessor(const char* name);
ProcessorBase* processorFromHandle(void* handle);
void deleteProcessor(void* handle);

/** True when the two keys are equal ignoring ASCII letter case. */
bool keysMatch(const char* a, const char* b);

} // namespace orvane::dspprocessors
