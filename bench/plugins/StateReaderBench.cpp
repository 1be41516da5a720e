// The saved-state reader on wide states, as a crafted project file would hand them to a plug-in: one element with
// a great many attributes, one element with a great many children, one long attribute value, and the largest
// shape the reader accepts (every element as wide as allowed, attribute names all different), each at 16 KB,
// 64 KB, the longest text the reader takes and 1 MB. "accepted" tells whether the reader took the text in. A cost
// in proportion to the size shows as a level "bytes_per_second" (a rising one where the text is refused before
// its end); a cost in the square of the size would fall by the factor between the sizes. Beside the reader
// alone, the whole restore of the largest accepted shape through Tonalis's setStateInformation (the tree, the
// sort and the parameter tree's replaceState).

#include <benchmark/benchmark.h>

#include <string>

#include <juce_events/juce_events.h>

#include "framework/StateXml.h"
#include "plugins/one-knob/OneKnobProcessor.h"

namespace
{

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string head = declaration + "<Velmora Plugin=\"Tonalis\" Version=\"0.9.0\"";
const std::string params = "<PARAM id=\"Amount\" value=\"42.0\"/><PARAM id=\"Preset\" value=\"4.0\"/>";
const std::string tail = "</Velmora>";

/** The root with distinct attributes a0, a1... until the text holds about `bytes`. */
std::string wideElement(std::size_t bytes)
{
    std::string text = head;
    for (int i = 0; text.size() + params.size() + tail.size() + 12 < bytes; ++i)
        text += " a" + std::to_string(i) + "=\"1\"";
    return text + ">" + params + tail;
}

/** The root with empty children until the text holds about `bytes`. */
std::string manyChildren(std::size_t bytes)
{
    std::string text = head + ">" + params;
    while (text.size() + tail.size() + 4 <= bytes)
        text += "<a/>";
    return text + tail;
}

/** The root with one attribute value of about `bytes`. */
std::string longValue(std::size_t bytes)
{
    const std::size_t fixed = head.size() + std::string(" Note=\"\">").size() + params.size() + tail.size();
    return head + " Note=\"" + std::string(bytes > fixed ? bytes - fixed : 0, 'x') + "\">" + params + tail;
}

/** As many elements as fit in `bytes` (never more), each as wide as the reader allows and with attribute names
    used nowhere else in the document: the root with its two parameters and groups, each group with children. */
std::string largestShape(std::size_t bytes)
{
    int name = 0;
    const auto attributes = [&name](int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += " n" + std::to_string(name++) + "=\"1\"";
        return text;
    };
    std::string text = head + attributes(Velmora::maxStateAttributes - 2) + ">" + params;
    const std::string groupEnd = "</g>";
    for (int group = 2; group < Velmora::maxStateChildren; ++group)
    {
        std::string open = "<g" + attributes(Velmora::maxStateAttributes) + ">";
        if (text.size() + open.size() + groupEnd.size() + tail.size() > bytes)
            break;
        text += open;
        for (int child = 0; child < Velmora::maxStateChildren; ++child)
        {
            const std::string element = "<e" + attributes(Velmora::maxStateAttributes) + "/>";
            if (text.size() + element.size() + groupEnd.size() + tail.size() > bytes)
                break;
            text += element;
        }
        text += groupEnd;
    }
    return text + tail;
}

juce::MemoryBlock blockOf(const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return block;
}

void report(benchmark::State& state, std::size_t bytes, bool accepted)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.SetComplexityN(static_cast<int64_t>(bytes));
    state.counters["accepted"] = accepted ? 1.0 : 0.0;
}

template <std::string (*shape)(std::size_t)> void StateReader(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto text = shape(static_cast<std::size_t>(state.range(0)));
    const auto block = blockOf(text);
    bool accepted = false;
    for (auto _ : state)
    {
        auto xml = Velmora::parseStateBlock(block.getData(), static_cast<int>(block.getSize()));
        accepted = xml != nullptr;
        benchmark::DoNotOptimize(xml);
    }
    report(state, text.size(), accepted);
}

/** 16 KB and 64 KB, the largest text the reader takes, and 1 MB. */
void sizes(benchmark::internal::Benchmark* b)
{
    for (const int bytes : { 16 << 10, 64 << 10, Velmora::maxStateBytes, 1 << 20 })
        b->Arg(bytes);
    b->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(StateReader, wideElement)->Apply(sizes);
BENCHMARK_TEMPLATE(StateReader, manyChildren)->Apply(sizes);
BENCHMARK_TEMPLATE(StateReader, longValue)->Apply(sizes);
BENCHMARK_TEMPLATE(StateReader, largestShape)->Apply(sizes);

/** The whole restore of the largest accepted shape, parameters and all. Each pass gives the same values, so the
    chain is built once, before timing. */
void StateRestoreLargestShape(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Velmora::Tonalis::PluginProcessor processor;
    const auto text = largestShape(static_cast<std::size_t>(state.range(0)));
    const auto block = blockOf(text);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    for (auto _ : state)
        processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    const auto* amount = processor.getValueTreeState().getParameter("Amount");
    report(state, text.size(), amount->convertFrom0to1(amount->getValue()) == 42.0f);
}
BENCHMARK(StateRestoreLargestShape)
    ->Arg(16 << 10)
    ->Arg(64 << 10)
    ->Arg(Velmora::maxStateBytes)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

} // namespace
