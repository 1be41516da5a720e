#pragma once

// Processors that record what the chain does to them, and a registry over them, so tests can watch a chain
// without adding rows to the shipped table.

#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"

namespace velmora_test
{

using namespace orvane::dspprocessors;

/** One event seen by a RecordingProcessor, in order. */
struct RecordedEvent
{
    enum Type
    {
        Prepare,
        Reset,
        Process,
        ParameterSet,
        TempoSet
    } type;
    int processorId = 0;
    int numSamples = 0;        // Process
    float* channel0 = nullptr; // Process
    float* channel1 = nullptr; // Process
    int index = 0;             // ParameterSet
    float value = 0.0f;        // ParameterSet, TempoSet
};

/** A log shared by every RecordingProcessor of a test. */
inline std::vector<RecordedEvent>& eventLog()
{
    static std::vector<RecordedEvent> log;
    return log;
}

inline int& nextProcessorId()
{
    static int id = 0;
    return id;
}

inline int& liveRecorders()
{
    static int count = 0;
    return count;
}

/** Three parameters ("Gain" 0..2 default 1, "Freq" 20..20000 default 1000, "gain" duplicate lower-case);
    process multiplies by Gain and records the call. */
class RecordingProcessor : public Processor
{
public:
    RecordingProcessor()
    {
        id = nextProcessorId()++;
        ++liveRecorders();
        defineParameter(0, "Gain", { 0.0f, 2.0f }, 1.0f, 0);
        defineParameter(1, "Freq", { 20.0f, 20000.0f }, 1000.0f, Logarithmic);
        defineParameter(2, "gain", { 0.0f, 10.0f }, 5.0f, 0);
    }
    ~RecordingProcessor() override { --liveRecorders(); }

    bool prepare(int numIn, int numOut, double rate, int maxBlock) override
    {
        eventLog().push_back({ RecordedEvent::Prepare, id, maxBlock });
        preparedChannels = numIn;
        storeFormat(numIn, numOut, rate, maxBlock);
        return true;
    }
    void reset() override { eventLog().push_back({ RecordedEvent::Reset, id }); }
    void process(float** channels, int numSamples) override
    {
        eventLog().push_back({ RecordedEvent::Process, id, numSamples, channels[0], channels[1] });
        const float gain = parameters[0].value;
        for (int ch = 0; ch < 2; ++ch)
            if (channels[ch] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    channels[ch][i] *= gain;
    }
    void parameterChanged(int index, float value) override
    {
        eventLog().push_back({ RecordedEvent::ParameterSet, id, 0, nullptr, nullptr, index, value });
    }
    void tempoChanged(float bpm) override
    {
        eventLog().push_back({ RecordedEvent::TempoSet, id, 0, nullptr, nullptr, 0, bpm });
    }

    int id = 0;
    int preparedChannels = 0;
};

inline ProcessorBase* makeRecorder()
{
    return new RecordingProcessor();
}
inline ProcessorBase* makeNothing()
{
    return nullptr;
}
inline ProcessorBase* makeNull()
{
    return new NullProcessor();
}

inline const ProcessorRegistration testRegistrations[] = {
    { "Null", &makeNull },
    { "Recorder", &makeRecorder },
    { "Broken", &makeNothing },
    { "Recorder", &makeNull }, // shadowed by the first "Recorder"
};

/** A fresh registry over the test table. */
inline ProcessorRegistry makeTestRegistry()
{
    return ProcessorRegistry(testRegistrations, std::size(testRegistrations));
}

inline void clearLog()
{
    eventLog().clear();
    nextProcessorId() = 0;
}

/** The events of one type, in order. */
inline std::vector<RecordedEvent> eventsOfType(RecordedEvent::Type type)
{
    std::vector<RecordedEvent> result;
    for (const auto& e : eventLog())
        if (e.type == type)
            result.push_back(e);
    return result;
}

/** Two descriptions with the same processors and the same parameter pairs, in the same order. */
inline bool sameDescription(const ProcessorChain::ChainData& a, const ProcessorChain::ChainData& b)
{
    if (a.processors.size() != b.processors.size())
        return false;
    for (size_t i = 0; i < a.processors.size(); ++i)
    {
        const auto& pa = a.processors[i];
        const auto& pb = b.processors[i];
        if (pa.processorName != pb.processorName || pa.params.size() != pb.params.size())
            return false;
        for (size_t k = 0; k < pa.params.size(); ++k)
            if (pa.params[k].name != pb.params[k].name || pa.params[k].value0 != pb.params[k].value0 ||
                pa.params[k].value1 != pb.params[k].value1)
                return false;
    }
    return true;
}

} // namespace velmora_test
