/*
 * Hosts the plug-in under test as a VST 3 host does, and gives the checks their building blocks:
 * loading and preparing instances, stepping choice parameters, making repeatable test signals and
 * measuring buffers. makeInstance ties loading, layout, rendering mode and preparation together,
 * then looks up the Preset and Amount parameters. Twins builds on it to feed a reference instance
 * and its changed twins identical blocks. playPaced drives Twins::playBlock from its own audio
 * thread while the calling thread pumps the message loop. A parameter change takes hold only after
 * a processed block and a turn of the message loop, which deliverParameterChanges runs in that
 * order.
 */
#include "tools/host/HostKit.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>
#include <time.h>
#include <vector>

#include "tools/host/Vst3Probe.h"

namespace velmora_host
{

// Only the first type the scan finds is instantiated. An empty scan fills error itself, while a
// failed creation leaves createPluginInstance's own error text.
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
        // A single play head, made on the first successful load, is shared by every instance this
        // process loads; a function-local static outlives them all.
        static FixedTempoPlayHead playHead(hostTempoBpm);
        plugin->setPlayHead(&playHead);
    }
    return plugin;
}

bool setLayout(juce::AudioPluginInstance& plugin, int numChannels)
{
    // Any count other than 1 asks for stereo, so 2 and also 0 or 3 become stereo. Input and output
    // always get the same set.
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return plugin.setBusesLayout(layout);
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& plugin, const juce::String& name)
{
    // Matches the name exactly, as read up to 256 characters, and answers the first match, so a
    // later parameter with the same name is never found.
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(256) == name)
            return parameter;
    return nullptr;
}

// Spreads the steps evenly over 0 to 1, so with 5 steps index 2 maps to 2/4 = 0.5. A parameter
// with one step or none always gets 0.
static float choiceValue(juce::AudioProcessorParameter& parameter, int index)
{
    const int steps = parameter.getNumSteps();
    return steps > 1 ? static_cast<float>(index) / static_cast<float>(steps - 1) : 0.0f;
}

juce::StringArray choiceTexts(juce::AudioProcessorParameter& parameter)
{
    juce::StringArray texts;
    // Reads each step's text at the value that selects it, so entry i is exactly what setChoice(i)
    // chooses.
    for (int i = 0; i < parameter.getNumSteps(); ++i)
        texts.add(parameter.getText(choiceValue(parameter, i), 1024));
    return texts;
}

int choiceIndexOf(juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    // Answers -1 when no choice has this text; the comparison is case-sensitive.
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
    // The last block is short when the length is no multiple of blockSize: 1000 samples at 512 run
    // as 512, then 488.
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, audio.getNumSamples() - start);
        // The block points into the caller's channels instead of copying them, so processing is in
        // place and the caller's buffer ends up holding the output.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), numChannels, start, n);
        plugin.processBlock(block, midi);
    }
}

// Only a's shape drives the loops, so b needs at least a's channels and samples.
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
    // Failures always print, so even a quiet run lists every one of them.
    ++failures;
    std::cout << "FAILED: " << what << "\n";
}

void Checker::stop(const juce::String& what)
{
    // stop does not add to failures; stopped alone marks the run as over.
    stopped = true;
    std::cout << "FAILED: " << what << "\n";
}

juce::AudioBuffer<float> noise(int numChannels, int numSamples, unsigned seed)
{
    // A seeded Mersenne Twister, so the same seed, channel count and length give the same samples
    // on every run with the same standard library.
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
        // Each channel gets the identical sample, and the phase is 0 at sample 0. At 48 kHz a 1
        // kHz sine spans 48 samples per cycle.
        const auto value =
            static_cast<float>(0.25 * std::sin(juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample(ch, i, value);
    }
    return buffer;
}

// Sums squares in double. count must be positive and the window must lie inside the buffer. The
// 0.25 sine from sine() gives about 0.177 over whole cycles.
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
            // A NaN or infinity fails at its first sample, as does any sample beyond plus or minus
            // limit.
            if (!std::isfinite(v) || std::abs(v) > limit)
                return false;
        }
    return true;
}

juce::AudioBuffer<float> lowPassedNoise(int numSamples, double sampleRate)
{
    // With a fixed seed the result depends only on numSamples and sampleRate. The channels draw
    // from one generator in turn, so they differ.
    std::mt19937 random(20261216);
    std::normal_distribution<double> normal(0.0, 1.0);
    juce::AudioBuffer<float> buffer(2, numSamples);
    // The pole of a one-pole low-pass at 125 Hz. At 48 kHz, a = exp(-2π·125/48000) ≈ 0.9838, so
    // each step moves about 1.6% of the way toward its input.
    const double a = std::exp(-juce::MathConstants<double>::twoPi * 125.0 / sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        double y1 = 0.0, y2 = 0.0, sumSquares = 0.0;
        std::vector<double> values(static_cast<size_t>(numSamples));
        // 4800 samples is 0.1 s at 48 kHz, many times the time constant 1/(1-a) ≈ 62 samples.
        for (int i = -4800; i < numSamples; ++i) // run in, so the filters have settled at the first sample
        {
            // Two cascaded stages, the second fed by the first, roll off more steeply than one
            // alone.
            y1 = (1.0 - a) * normal(random) + a * y1;
            y2 = (1.0 - a) * y1 + a * y2;
            if (i >= 0)
            {
                values[static_cast<size_t>(i)] = y2;
                sumSquares += y2 * y2;
            }
        }
        // Scales each channel on its own so its RMS over the kept samples is exactly 0.2. For
        // example, a raw RMS of 0.05 gives a scale of 4.
        const double scale = 0.2 / std::sqrt(sumSquares / numSamples);
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(ch, i, static_cast<float>(values[static_cast<size_t>(i)] * scale));
    }
    return buffer;
}

juce::AudioBuffer<float> bandLoop(int numSamples, double sampleRate)
{
    // At 100 bpm a beat is 0.6 s and an eighth is 0.3 s, which is 14400 samples at 48 kHz.
    const double beat = 60.0 / hostTempoBpm;
    const double notesHz[] = { 55.0, 65.41, 82.41, 98.0 };
    std::mt19937 random(42);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer(2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double inBeat = std::fmod(t, beat);
        const int beatNumber = static_cast<int>(t / beat);
        const double inEighth = std::fmod(t, beat / 2.0);
        const int eighth = static_cast<int>(t / (beat / 2.0));
        // Each note holds for two eighths and the four notes cycle: eighths 0–1 play 55 Hz, 2–3
        // play 65.41 Hz, and eighth 8 comes back to 55 Hz.
        const double hz = notesHz[(eighth / 2) % 4];
        const double saw = 2.0 * std::fmod(t * hz, 1.0) - 1.0;
        // The envelope restarts every eighth. At the eighth's end (0.3 s) it has fallen to e^-1.8
        // ≈ 0.165.
        const double bass = 0.25 * saw * std::exp(-inEighth * 6.0);
        // A kick: a sine falling from 120 to 50 Hz, gone within 0.3 s.
        const double kickPhase =
            juce::MathConstants<double>::twoPi * (50.0 * inBeat + 70.0 * (1.0 - std::exp(-inBeat * 30.0)) / 30.0);
        const double kick = 0.35 * std::sin(kickPhase) * std::exp(-inBeat * 12.0);
        // A snare on two and four: noise and a 200 Hz body.
        const double snareEnvelope = beatNumber % 2 == 1 ? std::exp(-inBeat * 25.0) : 0.0;
        // A noise value is drawn on every sample, even where the envelope is 0, so the random
        // sequence follows the sample index alone.
        const double snare = snareEnvelope * (0.15 * uniform(random) +
                                              0.1 * std::sin(juce::MathConstants<double>::twoPi * 200.0 * inBeat));
        // Left gets the full bass and 0.8 of the snare, right gets 0.9 of the bass and the full
        // snare, so the channels differ.
        buffer.setSample(0, i, static_cast<float>(bass + kick + 0.8 * snare));
        buffer.setSample(1, i, static_cast<float>(0.9 * bass + kick + snare));
    }
    return buffer;
}

/** The processor time the calling thread has used, in milliseconds. */
static double threadCpuMs()
{
    timespec now {};
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's processor time, so time spent sleeping or
    // preempted is left out, unlike the steady_clock wall time in playBlock.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

bool Twins::loadReference(const CheckOptions& options, double sampleRate, int blockSize)
{
    reference = makeInstance(options, sampleRate, 2, blockSize, Rendering::realTime);
    referenceBlock.setSize(2, blockSize);
    // A reference without a Preset parameter counts as not loaded, since every change and
    // startAllOn go through that parameter.
    return reference.plugin != nullptr && reference.preset != nullptr;
}

Twin* Twins::addTwin(const CheckOptions& options, double sampleRate, int blockSize)
{
    Twin twin;
    twin.instance = makeInstance(options, sampleRate, 2, blockSize, Rendering::realTime);
    // A twin lacking a plug-in or Preset is dropped along with this local, and the call answers
    // null.
    if (twin.instance.plugin == nullptr || twin.instance.preset == nullptr)
        return nullptr;
    twin.block.setSize(2, blockSize);
    changed.push_back(std::move(twin));
    return &changed.back();
}

std::vector<juce::AudioPluginInstance*> Twins::instances()
{
    std::vector<juce::AudioPluginInstance*> all { reference.plugin.get() };
    for (auto& twin : changed)
        all.push_back(twin.instance.plugin.get());
    return all;
}

void Twins::startAllOn(int presetIndex, double sampleRate, int blockSize)
{
    for (auto* plugin : instances())
    {
        // Non-real-time rendering makes the preset chosen here build within the next block, so one
        // silent block installs it. The release and prepare that follow restart the instance in
        // real time from that state.
        plugin->setNonRealtime(true);
        setChoice(*findParameter(*plugin, "Preset"), presetIndex);
        juce::AudioBuffer<float> block(2, blockSize);
        block.clear();
        juce::MidiBuffer midi;
        plugin->processBlock(block, midi);
        plugin->setNonRealtime(false);
        plugin->releaseResources();
        plugin->prepareToPlay(sampleRate, blockSize);
    }
}

void Twins::playBlock(const juce::AudioBuffer<float>& input, int blockNumber, int blockSize)
{
    // Wraps so every read is a whole block inside input, which must be at least blockSize long.
    // With 10000 samples and blocks of 512 the modulus is 9489: block 18 starts at 9216, and block
    // 19 at 9728 mod 9489 = 239.
    const int start = (blockNumber * blockSize) % (input.getNumSamples() - blockSize + 1);
    juce::MidiBuffer midi;
    for (int ch = 0; ch < 2; ++ch)
        referenceBlock.copyFrom(ch, 0, input, ch, start, blockSize);
    // The reference's processor time is taken around its own call alone, so a twin's change block
    // can be set against what the unchanged instance needed for the same samples.
    const double referenceStarted = threadCpuMs();
    reference.plugin->processBlock(referenceBlock, midi);
    const double referenceCpu = threadCpuMs() - referenceStarted;
    for (auto& twin : changed)
    {
        for (int ch = 0; ch < 2; ++ch)
            twin.block.copyFrom(ch, 0, input, ch, start, blockSize);
        const auto started = std::chrono::steady_clock::now();
        const double cpuStarted = threadCpuMs();
        // The preset is set just before the process call of the change block, so the change
        // arrives with that block.
        if (blockNumber == twin.changeBlock)
            setChoice(*twin.instance.preset, twin.toIndex);
        twin.instance.plugin->processBlock(twin.block, midi);
        if (blockNumber == twin.changeBlock)
        {
            // Both timings include the setChoice call as well as processBlock.
            twin.changeBlockCpuMs = threadCpuMs() - cpuStarted;
            twin.referenceCpuMs = referenceCpu;
            twin.changeBlockMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        }
        // The comparison is exact: before the change, any bit of difference counts. Once a
        // difference is recorded the scan is skipped, so firstDifference keeps the earliest index,
        // counted as blockNumber·blockSize plus the offset.
        for (int i = 0; i < blockSize && twin.firstDifference < 0; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (twin.block.getSample(ch, i) != referenceBlock.getSample(ch, i))
                    twin.firstDifference = static_cast<juce::int64>(blockNumber) * blockSize + i;
    }
}

std::vector<BlockPhase> playPaced(Twins& twins, const juce::AudioBuffer<float>& input, int numBlocks,
                                  const Pacing& pacing, double sampleRate, int blockSize)
{
    // Every block starts as onTime; the audio thread overwrites only the fast and catching-up
    // entries.
    std::vector<BlockPhase> phases(static_cast<size_t>(numBlocks), BlockPhase::onTime);
    std::atomic<bool> done { false };
    // The lambda captures by reference; the join below keeps phases, done, twins and pacing alive
    // until the thread ends.
    std::thread audio(
        [&]
        {
            using clock = std::chrono::steady_clock;
            const auto period =
                std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(blockSize / sampleRate));
            // Rounded to whole blocks: at 48 kHz with 512-sample blocks, 1 s of fast start is
            // lround(93.75) = 94 blocks.
            const int fastBlocks = static_cast<int>(std::lround(pacing.fastSeconds * sampleRate / blockSize));
            const int stallBlock = static_cast<int>(std::lround(pacing.stallAtSeconds * sampleRate / blockSize));
            auto origin = clock::now(); // the wall time block fastBlocks is due at
            for (int b = 0; b < numBlocks; ++b)
            {
                if (b < fastBlocks)
                {
                    phases[static_cast<size_t>(b)] = BlockPhase::fast;
                }
                else
                {
                    // Real time restarts when the fast start ends: block fastBlocks is due at
                    // once, and block fastBlocks+k is due k periods later.
                    if (b == fastBlocks && fastBlocks > 0)
                        origin = clock::now();
                    // The stall sleeps before its block plays, so that block and the ones after it
                    // find their due times already past.
                    if (pacing.stallSeconds > 0.0 && b == stallBlock)
                        std::this_thread::sleep_for(std::chrono::duration<double>(pacing.stallSeconds));
                    const auto due = origin + (b - fastBlocks) * period;
                    // A block whose time has passed comes at once.
                    if (clock::now() > due + period)
                        phases[static_cast<size_t>(b)] = BlockPhase::catchingUp;
                    std::this_thread::sleep_until(due);
                }
                twins.playBlock(input, b, blockSize);
            }
            done = true;
        });
    // Pumps the message loop in 2 ms slices while the audio thread plays, so anything the plug-in
    // posts meanwhile gets delivered.
    while (!done)
        letTheMessageLoopRun(2);
    audio.join();
    return phases;
}

std::vector<int> presetLatencies(const CheckOptions& options, double sampleRate)
{
    std::vector<int> latencies;
    // Uses offline rendering at 512-sample blocks, so each preset chosen below is built within the
    // block that deliverParameterChanges runs.
    auto probe = makeInstance(options, sampleRate, 2, 512);
    if (probe.plugin == nullptr || probe.preset == nullptr)
        return latencies;
    for (int p = 0; p < probe.preset->getNumSteps(); ++p)
    {
        setChoice(*probe.preset, p);
        deliverParameterChanges(*probe.plugin);
        // Each preset's latency is read after a fresh activation, before any further block is
        // processed.
        latencies.push_back(activate(*probe.plugin, sampleRate).latency);
    }
    return latencies;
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
    // The layout's answer is not checked. The request comes before prepareToPlay so the buses are
    // set when the plug-in prepares.
    setLayout(*instance.plugin, numChannels);
    instance.plugin->setNonRealtime(rendering == Rendering::offline);
    instance.plugin->prepareToPlay(sampleRate, blockSize);
    // Exact-name lookups; either may stay null, and callers test for that.
    instance.preset = findParameter(*instance.plugin, "Preset");
    instance.amount = findParameter(*instance.plugin, "Amount");
    return instance;
}

Reported reported(juce::AudioPluginInstance& plugin)
{
    // Latency is read through vst3LatencySamples instead of JUCE's getLatencySamples.
    return { vst3LatencySamples(plugin), plugin.getTailLengthSeconds() };
}

void letTheMessageLoopRun(int milliseconds)
{
    // Blocks the calling thread for the given time, dispatching messages as they come.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

void deliverParameterChanges(juce::AudioPluginInstance& plugin)
{
    // One 512-sample block of noise with seed 1 carries the queued changes to the audio side. The
    // 20 ms of message loop that follows lets the controller side catch up.
    auto lead = noise(2, 512, 1);
    processInBlocks(plugin, lead, 512);
    letTheMessageLoopRun(20);
}

Reported activate(juce::AudioPluginInstance& plugin, double sampleRate)
{
    plugin.releaseResources();
    // Restarts at a fixed 512-sample block size whatever size the instance was prepared with; what
    // it reports is read before any block.
    plugin.prepareToPlay(sampleRate, 512);
    return reported(plugin);
}

} // namespace velmora_host
