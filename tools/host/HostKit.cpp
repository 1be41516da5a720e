#include "tools/host/HostKit.h"

#include <cmath>
#include <iostream>
#include <random>
#include <vector>

#include "tools/host/Vst3Probe.h"

namespace velmora_host
{

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const juce::File& bundle, double sampleRate, int blockSize,
                                                      juce::String& error)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    for (auto* format : formats.getFormats())
        format->findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST 3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    auto plugin = formats.createPluginInstance(*types[0], sampleRate, blockSize, error);
    if (plugin != nullptr)
    {
        static FixedTempoPlayHead playHead(hostTempoBpm);
        plugin->setPlayHead(&playHead);
    }
    return plugin;
}

bool setLayout(juce::AudioPluginInstance& plugin, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return plugin.setBusesLayout(layout);
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(256) == name)
            return parameter;
    return nullptr;
}

static float choiceValue(juce::AudioProcessorParameter& parameter, int index)
{
    const int steps = parameter.getNumSteps();
    return steps > 1 ? static_cast<float>(index) / static_cast<float>(steps - 1) : 0.0f;
}

juce::StringArray choiceTexts(juce::AudioProcessorParameter& parameter)
{
    juce::StringArray texts;
    for (int i = 0; i < parameter.getNumSteps(); ++i)
        texts.add(parameter.getText(choiceValue(parameter, i), 1024));
    return texts;
}

int choiceIndexOf(juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    return choiceTexts(parameter).indexOf(text);
}

void setChoice(juce::AudioProcessorParameter& parameter, int index)
{
    parameter.setValueNotifyingHost(choiceValue(parameter, index));
}

void processInBlocks(juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    const int numChannels = audio.getNumChannels();
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), numChannels, start, n);
        plugin.processBlock(block, midi);
    }
}

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return worst;
}

void Checker::expect(bool condition, const juce::String& what)
{
    if (condition)
    {
        ++passes;
        if (verbose)
            std::cout << "passed: " << what << "\n";
        return;
    }
    ++failures;
    std::cout << "FAILED: " << what << "\n";
}

void Checker::stop(const juce::String& what)
{
    stopped = true;
    std::cout << "FAILED: " << what << "\n";
}

juce::AudioBuffer<float> noise(int numChannels, int numSamples, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(ch, i, uniform(random));
    return buffer;
}

juce::AudioBuffer<float> sine(int numChannels, int numSamples, double frequency, double sampleRate)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto value =
            static_cast<float>(0.25 * std::sin(juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample(ch, i, value);
    }
    return buffer;
}

double rms(const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += static_cast<double>(buffer.getSample(channel, i)) * buffer.getSample(channel, i);
    return std::sqrt(sum / count);
}

bool allFiniteAndBounded(const juce::AudioBuffer<float>& buffer, float limit)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample(ch, i);
            if (!std::isfinite(v) || std::abs(v) > limit)
                return false;
        }
    return true;
}

juce::AudioBuffer<float> lowPassedNoise(int numSamples, double sampleRate)
{
    std::mt19937 random(20261216);
    std::normal_distribution<double> normal(0.0, 1.0);
    juce::AudioBuffer<float> buffer(2, numSamples);
    const double a = std::exp(-juce::MathConstants<double>::twoPi * 125.0 / sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        double y1 = 0.0, y2 = 0.0, sumSquares = 0.0;
        std::vector<double> values(static_cast<size_t>(numSamples));
        for (int i = -4800; i < numSamples; ++i) // run in, so the filters have settled at the first sample
        {
            y1 = (1.0 - a) * normal(random) + a * y1;
            y2 = (1.0 - a) * y1 + a * y2;
            if (i >= 0)
            {
                values[static_cast<size_t>(i)] = y2;
                sumSquares += y2 * y2;
            }
        }
        const double scale = 0.2 / std::sqrt(sumSquares / numSamples);
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(ch, i, static_cast<float>(values[static_cast<size_t>(i)] * scale));
    }
    return buffer;
}

Instance makeInstance(const CheckOptions& options, double sampleRate, int numChannels, int blockSize,
                      Rendering rendering)
{
    Instance instance;
    juce::String error;
    instance.plugin = loadPlugin(options.bundle, sampleRate, blockSize, error);
    if (instance.plugin == nullptr)
    {
        std::cout << "cannot load " << options.bundle.getFullPathName() << ": " << error << "\n";
        return instance;
    }
    setLayout(*instance.plugin, numChannels);
    instance.plugin->setNonRealtime(rendering == Rendering::offline);
    instance.plugin->prepareToPlay(sampleRate, blockSize);
    instance.preset = findParameter(*instance.plugin, "Preset");
    instance.amount = findParameter(*instance.plugin, "Amount");
    return instance;
}

Reported reported(juce::AudioPluginInstance& plugin)
{
    return { vst3LatencySamples(plugin), plugin.getTailLengthSeconds() };
}

void letTheMessageLoopRun(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

void deliverParameterChanges(juce::AudioPluginInstance& plugin)
{
    auto lead = noise(2, 512, 1);
    processInBlocks(plugin, lead, 512);
    letTheMessageLoopRun(20);
}

Reported activate(juce::AudioPluginInstance& plugin, double sampleRate)
{
    plugin.releaseResources();
    plugin.prepareToPlay(sampleRate, 512);
    return reported(plugin);
}

} // namespace velmora_host
