// The cost of one plug-in's whole block entry at each of its factory presets: 48 kHz, 512-sample blocks, the
// preset at its own default Amount, a play head at 120 bpm, in stereo and in mono. The input is what a musician
// runs through the plug-in: noise at about -20 dBFS RMS, and for the pitch corrector a sung-like tone it has to
// correct (446 Hz with harmonics, between two notes) and, as between phrases, pink noise at -20 dBFS RMS (breath
// and room noise, in which its detector finds a pitch now and then). The tempo-synced Delay also runs at a host
// tempo that moves with every block. Built once per plug-in against that plug-in's shared code, so the same source
// measures every shell. "ns_per_sample_channel" is nanoseconds per sample of one channel (a stereo frame costs twice
// that).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include <juce_audio_processors/juce_audio_processors.h>

#include "framework/PluginProcessorBase.h"
#include "tests/core/PitchMeasurement.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

constexpr int kBlockSize = 512;
constexpr double kSampleRate = 48000.0;
// A second of input, walked block by block, so that level detectors see a signal that changes.
constexpr int kInputBlocks = 94;
// The pitch corrector's unpitched input: ten seconds.
constexpr int kNoiseBlocks = 938;

juce::RangedAudioParameter* findParameter(juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

/** A host tempo of 120 bpm, or one that moves by a little with every block, as a tempo ramp does. */
class BenchPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setIsPlaying(true);
        return info;
    }
    void nextBlock()
    {
        if (moving)
            bpm = 100.0 + 40.0 * std::abs(std::sin(0.05 * static_cast<double>(++blocks)));
    }

    double bpm = 120.0;
    bool moving = false;
    long blocks = 0;
};

struct Plugin
{
    Plugin(int channels, bool unpitched) : numChannels(channels)
    {
        processor.reset(createPluginFilter());
        processor->setPlayConfigDetails(numChannels, numChannels, kSampleRate, kBlockSize);
        processor->setPlayHead(&playHead);
        processor->prepareToPlay(kSampleRate, kBlockSize);

        input.setSize(numChannels, kBlockSize * kInputBlocks);
        if (unpitched)
        {
            // Ten seconds, so that the detector's chance finds come and go as they do between phrases.
            input.setSize(numChannels, kBlockSize * kNoiseBlocks);
            const auto noise = velmora_test::pinkNoise(input.getNumSamples(), 0.1f, 13);
            for (int ch = 0; ch < numChannels; ++ch)
                input.copyFrom(ch, 0, noise.data(), input.getNumSamples());
        }
        else if (processor->getName() == "Intonex")
        {
            // A voice between two notes: 446 Hz with its first harmonics, falling off as a voice's do.
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const double t = static_cast<double>(i) / kSampleRate;
                double x = 0.0;
                for (int h = 1; h <= 5; ++h)
                    x += std::sin(2.0 * juce::MathConstants<double>::pi * 446.0 * h * t) / (h * h);
                for (int ch = 0; ch < numChannels; ++ch)
                    input.setSample(ch, i, static_cast<float>(0.15 * x));
            }
        }
        else
        {
            // Pink-ish noise is not needed for cost: white noise at -20 dBFS RMS (uniform, peak 0.173).
            std::mt19937 rng(11);
            std::uniform_real_distribution<float> dist(-0.1732f, 0.1732f);
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    input.setSample(ch, i, dist(rng));
        }
        work.setSize(numChannels, kBlockSize);
    }

    /** Chooses a preset as a host would, then its default Amount, and runs a second of audio so that the new
        chain is adopted and its ramps have settled before timing. */
    void choosePreset(int index, bool movingTempo)
    {
        playHead.moving = movingTempo;
        auto* preset = findParameter(*processor, "Preset");
        preset->setValueNotifyingHost(preset->convertTo0to1(static_cast<float>(index)));
        if (auto* base = dynamic_cast<Velmora::PluginProcessorBase*>(processor.get()))
        {
            if (auto* amount = base->getAmountParameter())
                amount->setValueNotifyingHost(amount->convertTo0to1(base->getCurrentEffect().amountDefault));
            base->releaseRetiredChain(); // the message thread's timer, which does not run here
        }
        for (int i = 0; i < kInputBlocks; ++i)
            runBlock();
    }

    void runBlock()
    {
        for (int ch = 0; ch < numChannels; ++ch)
            work.copyFrom(ch, 0, input, ch, position * kBlockSize, kBlockSize);
        position = (position + 1) % (input.getNumSamples() / kBlockSize);
        playHead.nextBlock();
        processor->processBlock(work, midi);
    }

    const int numChannels;
    BenchPlayHead playHead;
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> work;
    juce::MidiBuffer midi;
    int position = 0;
};

/** JUCE first, then the instances, destroyed in the opposite order; the pitch corrector's instances on
    unpitched input are made when first asked for. */
struct Plugins
{
    juce::ScopedJuceInitialiser_GUI juce;
    Plugin stereo { 2, false };
    Plugin mono { 1, false };
    std::unique_ptr<Plugin> unpitchedStereo, unpitchedMono;
};

Plugins& instances()
{
    static Plugins plugins;
    return plugins;
}

Plugin& plugin(int numChannels, bool unpitched = false)
{
    auto& all = instances();
    if (!unpitched)
        return numChannels == 1 ? all.mono : all.stereo;
    auto& instance = numChannels == 1 ? all.unpitchedMono : all.unpitchedStereo;
    if (instance == nullptr)
        instance = std::make_unique<Plugin>(numChannels, true);
    return *instance;
}

void runPreset(benchmark::State& state, int index, int numChannels, bool movingTempo, bool unpitched)
{
    auto& p = plugin(numChannels, unpitched);
    p.choosePreset(index, movingTempo);
    for (auto _ : state)
    {
        p.runBlock();
        benchmark::DoNotOptimize(p.work.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * kBlockSize * numChannels;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    auto& p = plugin(2);
    const auto name = p.processor->getName();
    const bool tempoSynced = name == "Delay";
    const bool pitchCorrector = name == "Intonex";
    if (auto* preset = findParameter(*p.processor, "Preset"))
    {
        const auto choices = preset->getAllValueStrings();
        for (int i = 0; i < choices.size(); ++i)
            for (const bool unpitched : { false, true })
                for (const int channels : { 2, 1 })
                    for (const bool moving : { false, true })
                    {
                        if ((moving && !tempoSynced) || (unpitched && !pitchCorrector))
                            continue;
                        const auto label = (name + "/" + choices[i] + (unpitched ? "/noise" : "") +
                                            (channels == 1 ? "/mono" : "") + (moving ? "/moving tempo" : ""))
                                               .toStdString();
                        benchmark::RegisterBenchmark(label.c_str(),
                                                     [i, channels, moving, unpitched](benchmark::State& state)
                                                     { runPreset(state, i, channels, moving, unpitched); });
                    }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
