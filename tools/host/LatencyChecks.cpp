#include "tools/host/LatencyChecks.h"

#include <cmath>
#include <map>

#include "tools/host/HostKit.h"

namespace velmora_host
{

namespace
{

bool sameTail(double a, double b, double sampleRate)
{
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::abs(a - b) <= 1.0 / sampleRate; // the host hears whole samples
}

/** What the plug-in tells the host from its message thread (its timer comes round every 33 ms, later on a busy
    machine): the latency and tail the host reads once they have stayed the same for 120 ms, within about a second. */
Reported settledReport(juce::AudioPluginInstance& plugin)
{
    auto last = reported(plugin);
    for (int i = 0; i < 10; ++i)
    {
        letTheMessageLoopRun(120);
        const auto now = reported(plugin);
        if (now.latency == last.latency && now.tailSeconds == last.tailSeconds)
            break;
        last = now;
    }
    return last;
}

} // namespace

/** The latency and the tail a host reads right after activating the plug-in, before its first block, must be the
    ones the running chain has: for every preset at three rates, against the expected latencies given, and again
    after a preset change that arrives while the plug-in runs (as host automation brings it). */
void checkLatencyAndTail(Checker& check, const CheckOptions& options)
{
    std::map<std::pair<int, int>, Reported> settled; // (rate, preset index)
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        auto instance = makeInstance(options, sampleRate, 2, 512);
        if (instance.plugin == nullptr || instance.preset == nullptr)
        {
            check.expect(false, "load for the latency checks at " + juce::String(sampleRate));
            continue;
        }
        const auto texts = choiceTexts(*instance.preset);
        for (int p = 0; p < texts.size(); ++p)
        {
            // The choice reaches the plug-in while it plays; later the host activates it anew (a restart, a
            // change of rate).
            setChoice(*instance.preset, p);
            deliverParameterChanges(*instance.plugin);
            const juce::String where = "\"" + texts[p] + "\" at " + juce::String(sampleRate) + " Hz";
            const auto before = activate(*instance.plugin, sampleRate);
            auto audio = noise(2, 2048, static_cast<unsigned>(p));
            processInBlocks(*instance.plugin, audio, 512);
            // What the blocks noticed (the host tempo moves a delay's tail) arrives.
            const auto after = settledReport(*instance.plugin);
            check.expect(before.latency == after.latency, where + ": latency right after activation " +
                                                              juce::String(before.latency) +
                                                              " is the running chain's " + juce::String(after.latency));
            check.expect(sameTail(before.tailSeconds, after.tailSeconds, sampleRate),
                         where + ": tail right after activation " + juce::String(before.tailSeconds) +
                             " s is the running chain's " + juce::String(after.tailSeconds) + " s");
            check.expect(before.tailSeconds + 1.0 / sampleRate >= before.latency / sampleRate,
                         where + ": the tail (" + juce::String(before.tailSeconds) + " s) covers the latency");
            settled[{ static_cast<int>(sampleRate), p }] = after;
        }
    }

    for (const auto& entry : options.latencies)
    {
        const auto fields = juce::StringArray::fromTokens(entry, ",", "");
        auto probe = makeInstance(options, 48000.0, 2, 512);
        const int index = fields.size() == 3 && probe.preset != nullptr ? choiceIndexOf(*probe.preset, fields[0]) : -1;
        const auto found = settled.find({ fields[1].getIntValue(), index });
        check.expect(found != settled.end(), "latency check \"" + entry + "\" names a preset and a checked rate");
        if (found != settled.end())
            check.expect(found->second.latency == fields[2].getIntValue(),
                         "\"" + fields[0] + "\" at " + fields[1] + " Hz reports " +
                             juce::String(found->second.latency) + " samples of latency, expected " + fields[2]);
    }

    // Preset changes while the plug-in plays in real time: no new activation; the plug-in's message thread builds
    // each and the host learns of it from there.
    auto instance = makeInstance(options, 48000.0, 2, 512, Rendering::realTime);
    if (instance.plugin == nullptr || instance.preset == nullptr)
        return;
    const auto texts = choiceTexts(*instance.preset);
    for (int step = 0; step < texts.size(); ++step)
    {
        const int p = (step * 5 + 1) % texts.size(); // every preset, each from another one
        setChoice(*instance.preset, p);
        auto audio = noise(2, 1024, static_cast<unsigned>(step));
        processInBlocks(*instance.plugin, audio, 512);
        const auto expected = settled[{ 48000, p }];
        const bool arrived = eventually(
            [&]
            {
                const auto now = reported(*instance.plugin);
                return now.latency == expected.latency && sameTail(now.tailSeconds, expected.tailSeconds, 48000.0);
            });
        const auto now = reported(*instance.plugin);
        check.expect(arrived, "after changing to \"" + texts[p] + "\" while running, the host is told latency " +
                                  juce::String(expected.latency) + " and tail " + juce::String(expected.tailSeconds) +
                                  " s (has " + juce::String(now.latency) + " and " + juce::String(now.tailSeconds) +
                                  " s)");
    }
}

/** A host that stops processing once the input has been silent for the reported tail must not cut anything off:
    after a second of noise and then the tail of silence, every preset's output has died away to -60 dB below
    its level during the noise. */
void checkTailCoversTheRing(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    auto instance = makeInstance(options, sampleRate, 2, 512);
    if (instance.plugin == nullptr || instance.preset == nullptr)
    {
        check.expect(false, "load for the tail checks");
        return;
    }
    if (instance.amount != nullptr)
        instance.amount->setValueNotifyingHost(1.0f); // the strongest setting of each preset
    const auto texts = choiceTexts(*instance.preset);
    for (int p = 0; p < texts.size(); ++p)
    {
        setChoice(*instance.preset, p);
        deliverParameterChanges(*instance.plugin);
        const auto tail = activate(*instance.plugin, sampleRate).tailSeconds;
        if (std::isinf(tail))
        {
            check.expect(true, "\"" + texts[p] + "\": infinite tail");
            continue;
        }
        const int tailSamples = static_cast<int>(std::ceil(tail * sampleRate));
        const int noiseSamples = 48000;
        const int length = noiseSamples + tailSamples + 8192;
        auto audio = noise(2, noiseSamples, static_cast<unsigned>(p) + 100);
        audio.setSize(2, length, true, true);
        processInBlocks(*instance.plugin, audio, 512);

        float playing = 0.0f, after = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = noiseSamples / 2; i < noiseSamples; ++i)
                playing = std::max(playing, std::abs(audio.getSample(ch, i)));
            // The host stops at the first block boundary past the tail.
            for (int i = noiseSamples + tailSamples + 512; i < length; ++i)
                after = std::max(after, std::abs(audio.getSample(ch, i)));
        }
        check.expect(after <= playing * 1.0e-3f + 1.0e-7f,
                     "\"" + texts[p] + "\": " + juce::String(tail * 1000.0, 2) +
                         " ms after the input fell silent the output is " +
                         juce::String(20.0 * std::log10(std::max(after, 1.0e-12f) / std::max(playing, 1.0e-12f)), 1) +
                         " dB below its playing level (at most -60)");
    }
}

} // namespace velmora_host
