#include "tools/host/TransitionChecks.h"

#include <cmath>
#include <vector>

#include "tools/host/HostKit.h"
#include "tools/host/Vst3Probe.h"

namespace velmora_host
{

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int settleBlocks = 141;     // about 1.5 s before the transition
constexpr int spanBlocks = 96;        // about a second from the transition on
constexpr int bypassToggleBlocks = 9; // about every 96 ms
constexpr int transitionStart = settleBlocks * blockSize;
// The settled outputs' peaks are read from here on: long enough for a preset's modulation (a rotor, a chorus) to
// meet the signal's peaks in every phase, since a chain that starts afresh meets them in another phase than one
// that has run from the start.
constexpr int settledFrom = 48 * blockSize;
constexpr int totalSamples = (settleBlocks + spanBlocks) * blockSize;
// Each preset alone plays on for four more seconds of the same noise, so that its settled peak is the one of its
// modulation meeting the signal's peaks in every phase.
constexpr int referenceBlocks = settleBlocks + spanBlocks + 375;
constexpr int inputSamples = referenceBlocks * blockSize;

float largestStep(const juce::AudioBuffer<float>& audio, int start, int end)
{
    float largest = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = std::max(start, 1); i < end; ++i)
            largest = std::max(largest, std::abs(audio.getSample(ch, i) - audio.getSample(ch, i - 1)));
    return largest;
}

float peakOf(const juce::AudioBuffer<float>& audio, int start, int end)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = std::max(start, 0); i < end; ++i)
            peak = std::max(peak, std::abs(audio.getSample(ch, i)));
    return peak;
}

/** One hosted instance playing the input from its start, block by block. */
struct Player
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* preset = nullptr;
    juce::AudioBuffer<float> output;
    int position = 0;
    bool offline = true;

    Player(const juce::File& bundle, bool renderOffline, const juce::AudioBuffer<float>& input) : offline(renderOffline)
    {
        juce::String error;
        plugin = loadPlugin(bundle, sampleRate, blockSize, error);
        if (plugin == nullptr)
            return;
        setLayout(*plugin, 2);
        plugin->setNonRealtime(offline);
        plugin->prepareToPlay(sampleRate, blockSize);
        preset = findParameter(*plugin, "Preset");
        output.makeCopyOf(input);
    }

    bool choose(const juce::String& name)
    {
        const int index = preset != nullptr ? choiceIndexOf(*preset, name) : -1;
        if (index >= 0)
            setChoice(*preset, index);
        return index >= 0;
    }

    /** Plays the next blocks. In real time each block takes a little wall-clock time, as blocks do in a host. */
    void play(int numBlocks)
    {
        juce::MidiBuffer midi;
        for (int b = 0; b < numBlocks && position < output.getNumSamples(); ++b)
        {
            juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), 2, position, blockSize);
            plugin->processBlock(block, midi);
            position += blockSize;
            if (!offline)
                juce::Thread::sleep(1);
        }
    }
};

} // namespace

std::vector<TransitionFigures> measureTransitions(const juce::File& bundle, juce::StringArray presets, bool offline)
{
    std::vector<TransitionFigures> rows;
    const auto input = lowPassedNoise(inputSamples, sampleRate);
    const int end = totalSamples;
    const float inputStep = largestStep(input, transitionStart, end);

    if (presets.isEmpty())
    {
        Player probe(bundle, offline, input);
        if (probe.preset == nullptr)
            return rows;
        const auto names = choiceTexts(*probe.preset);
        presets = { names[0], names[names.size() / 2], names[names.size() - 1] };
    }

    // Each preset alone, settled from the start: what every transition is compared with.
    std::vector<std::unique_ptr<Player>> alone;
    for (const auto& name : presets)
    {
        auto player = std::make_unique<Player>(bundle, offline, input);
        if (player->plugin == nullptr || !player->choose(name))
            return rows;
        player->play(referenceBlocks);
        alone.push_back(std::move(player));
    }

    for (int p = 0; p < presets.size(); ++p)
    {
        const auto& from = presets[p];
        const auto& to = presets[(p + 1) % presets.size()];
        const auto& fromAlone = *alone[static_cast<size_t>(p)];
        const auto& toAlone = *alone[static_cast<size_t>((p + 1) % presets.size())];

        // A preset change while playing.
        {
            TransitionFigures row;
            row.what = "\"" + from + "\" -> \"" + to + "\"";
            Player player(bundle, offline, input);
            if (player.plugin != nullptr && player.choose(from))
            {
                player.play(settleBlocks);
                player.choose(to);
                player.play(spanBlocks);
                row.largestStep = largestStep(player.output, transitionStart, end);
                row.inputStep = inputStep;
                row.peak = peakOf(player.output, transitionStart, end);
                row.settledPeak = std::max(peakOf(fromAlone.output, settledFrom, inputSamples),
                                           peakOf(toAlone.output, settledFrom, inputSamples));
                row.measured = true;
            }
            rows.push_back(row);
        }

        // The host's bypass toggled on and off.
        {
            TransitionFigures row;
            row.what = "bypass toggles on \"" + from + "\"";
            Player player(bundle, offline, input);
            auto* bypass = player.plugin != nullptr ? player.plugin->getBypassParameter() : nullptr;
            if (bypass != nullptr && player.choose(from))
            {
                player.play(settleBlocks);
                const int latency = vst3LatencySamples(*player.plugin);
                for (int b = 0; b < spanBlocks; b += bypassToggleBlocks)
                {
                    bypass->setValueNotifyingHost((b / bypassToggleBlocks) % 2 == 0 ? 1.0f : 0.0f);
                    player.play(std::min(bypassToggleBlocks, spanBlocks - b));
                }
                bypass->setValueNotifyingHost(0.0f);
                row.largestStep = largestStep(player.output, transitionStart, end);
                row.inputStep = inputStep;
                row.peak = peakOf(player.output, transitionStart, end);
                row.settledPeak = std::max(peakOf(fromAlone.output, settledFrom, inputSamples),
                                           peakOf(input, settledFrom - latency, inputSamples - latency));
                row.measured = true;
            }
            rows.push_back(row);
        }

        // The host releases and prepares the plug-in again while the signal goes on.
        {
            TransitionFigures row;
            row.what = "reactivation on \"" + from + "\"";
            Player player(bundle, offline, input);
            if (player.plugin != nullptr && player.choose(from))
            {
                player.play(settleBlocks);
                player.plugin->releaseResources();
                player.plugin->prepareToPlay(sampleRate, blockSize);
                player.play(spanBlocks);
                // From the first sample after the restart on: the step into it is the host's (the plug-in was
                // inactive, and its state reset).
                row.largestStep = largestStep(player.output, transitionStart + 1, end);
                row.inputStep = inputStep;
                row.peak = peakOf(player.output, transitionStart, end);
                row.settledPeak = peakOf(fromAlone.output, settledFrom, inputSamples);
                row.measured = true;
            }
            rows.push_back(row);
        }
    }
    return rows;
}

/** A host that bypasses the plug-in through its bypass parameter keeps compensating the latency: the bypassed
    audio must come out exactly as late as the reported latency, for every preset. */
void checkBypassKeepsTheLatency(Checker& check, const CheckOptions& options)
{
    auto instance = makeInstance(options, sampleRate, 2, 512);
    if (instance.plugin == nullptr || instance.preset == nullptr)
    {
        check.expect(false, "load for the bypass checks");
        return;
    }
    auto* bypass = instance.plugin->getBypassParameter();
    check.expect(bypass != nullptr, "has the host's bypass parameter");
    if (bypass == nullptr)
        return;
    const auto texts = choiceTexts(*instance.preset);
    for (int p = 0; p < texts.size(); ++p)
    {
        bypass->setValueNotifyingHost(0.0f);
        setChoice(*instance.preset, p);
        deliverParameterChanges(*instance.plugin);
        const int latency = activate(*instance.plugin, sampleRate).latency;

        bypass->setValueNotifyingHost(1.0f);
        const int length = latency + 2048;
        juce::AudioBuffer<float> audio(2, length);
        audio.clear();
        audio.setSample(0, 700, 1.0f);
        audio.setSample(1, 700, 0.5f);
        processInBlocks(*instance.plugin, audio, 512);
        int found = -1;
        float peak = 0.0f;
        for (int i = 0; i < length; ++i)
            if (std::abs(audio.getSample(0, i)) > peak)
            {
                peak = std::abs(audio.getSample(0, i));
                found = i;
            }
        check.expect(found == 700 + latency && std::abs(peak - 1.0f) < 1.0e-6f &&
                         std::abs(audio.getSample(1, found) - 0.5f) < 1.0e-6f,
                     "\"" + texts[p] + "\" bypassed gives the input back " + juce::String(found - 700) +
                         " samples late, its latency being " + juce::String(latency));
    }
    bypass->setValueNotifyingHost(0.0f);
}

/** The host's bypass, with every preset chosen in turn while bypassed, on a steady tone. Two instances hear the
    same tone and the same preset changes; one is bypassed around each change. While bypassed it gives the tone
    back exactly as late as its reported latency once the change has crossed over (within the new chain's latency
    and 10 ms); once it processes again and its bypass has crossed back (10 ms), its output is exactly the other
    one's: nothing from before the bypass comes back, and nothing is missing. */
void checkBypassAcrossPresetChanges(Checker& check, const CheckOptions& options)
{
    const int phase = 24 * blockSize; // about a quarter of a second
    const int crossfade = 480;        // 10 ms
    auto plain = makeInstance(options, sampleRate, 2, blockSize);
    auto bypassed = makeInstance(options, sampleRate, 2, blockSize);
    if (plain.plugin == nullptr || bypassed.plugin == nullptr || plain.preset == nullptr ||
        bypassed.preset == nullptr || bypassed.plugin->getBypassParameter() == nullptr)
    {
        check.expect(false, "load for the bypass checks across preset changes");
        return;
    }
    auto* bypass = bypassed.plugin->getBypassParameter();
    const auto texts = choiceTexts(*plain.preset);
    const auto tone = sine(2, 4 * phase * (texts.size() + 1), 440.0, sampleRate);
    // Each preset's latency as the host reads it right after activating it on that preset (told at once then).
    std::vector<int> latencies;
    {
        auto probe = makeInstance(options, sampleRate, 2, blockSize);
        for (int p = 0; p < texts.size() && probe.plugin != nullptr; ++p)
        {
            setChoice(*probe.preset, p);
            deliverParameterChanges(*probe.plugin);
            latencies.push_back(activate(*probe.plugin, sampleRate).latency);
        }
    }
    if (static_cast<int>(latencies.size()) != texts.size())
    {
        check.expect(false, "load for the latencies of the bypass checks across preset changes");
        return;
    }
    int position = 0;
    // Runs one phase of the tone through both instances; the bypassed one's input and output are kept.
    const auto run = [&](juce::AudioBuffer<float>& plainOut, juce::AudioBuffer<float>& bypassedOut)
    {
        for (auto* out : { &plainOut, &bypassedOut })
        {
            out->setSize(2, phase);
            for (int ch = 0; ch < 2; ++ch)
                out->copyFrom(ch, 0, tone, ch, position, phase);
        }
        processInBlocks(*plain.plugin, plainOut, blockSize);
        processInBlocks(*bypassed.plugin, bypassedOut, blockSize);
        position += phase;
    };
    // The largest difference of two outputs from a sample on.
    const auto differenceFrom = [](const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start)
    {
        float worst = 0.0f;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = start; i < a.getNumSamples(); ++i)
                worst = std::max(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
        return worst;
    };
    juce::AudioBuffer<float> plainOut, bypassedOut;
    run(plainOut, bypassedOut);
    for (int p = 0; p < texts.size(); ++p)
    {
        bypass->setValueNotifyingHost(1.0f);
        run(plainOut, bypassedOut);
        setChoice(*plain.preset, p);
        setChoice(*bypassed.preset, p);
        const int start = position;
        run(plainOut, bypassedOut); // the change arrives with this phase's first block
        const int latency = latencies[static_cast<size_t>(p)];
        // The host hears of it from the plug-in's message thread.
        check.expect(eventually([&] { return vst3LatencySamples(*bypassed.plugin) == latency; }),
                     "\"" + texts[p] + "\" chosen while bypassed reports its latency " + juce::String(latency));
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = latency + crossfade; i < phase; ++i)
            {
                const int source = start + i - latency;
                const float expected = source >= 0 ? tone.getSample(ch, source) : 0.0f;
                worst = std::max(worst, std::abs(bypassedOut.getSample(ch, i) - expected));
            }
        check.expect(worst < 1.0e-6f, "\"" + texts[p] + "\" chosen while bypassed gives the tone back " +
                                          juce::String(latency) + " samples late, no gap (max difference " +
                                          juce::String(worst) + ")");

        bypass->setValueNotifyingHost(0.0f);
        run(plainOut, bypassedOut);
        float difference = differenceFrom(plainOut, bypassedOut, crossfade);
        run(plainOut, bypassedOut);
        difference = std::max(difference, maxDifference(plainOut, bypassedOut));
        check.expect(difference < 1.0e-5f, "\"" + texts[p] +
                                               "\" after the bypass plays as if never bypassed (max "
                                               "difference " +
                                               juce::String(difference) + ")");
    }
}

/** Musicians click through presets, and hosts toggle bypass and restart plug-ins, while the transport plays: on
    low-passed noise (its own steps about 0.015), the output never steps by more than 0.1 from one sample to the
    next, and never peaks more than 1 dB above the louder of the two settled outputs it goes between. The host
    plays in real time, so that a preset it chooses is built on the plug-in's message thread. */
void checkTransitions(Checker& check, const CheckOptions& options)
{
    const auto rows = measureTransitions(options.bundle, options.transitionPresets, false);
    check.expect(!rows.empty(), "the transition checks run");
    const float peakLimit = std::pow(10.0f, allowedPeakRiseDb / 20.0f);
    for (const auto& row : rows)
    {
        check.expect(row.measured, row.what + " is measured");
        if (!row.measured)
            continue;
        check.expect(row.largestStep <= largestAllowedStep, row.what + ": the output steps by at most " +
                                                                juce::String(largestAllowedStep) + " (largest " +
                                                                juce::String(row.largestStep, 3) + ")");
        check.expect(row.peak <= row.settledPeak * peakLimit, row.what + ": the peak " + juce::String(row.peak, 3) +
                                                                  " is within 1 dB of the settled " +
                                                                  juce::String(row.settledPeak, 3));
    }
}

} // namespace velmora_host
