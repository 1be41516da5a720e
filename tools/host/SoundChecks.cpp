/*
 * Runs the sound group of host checks, each on fresh instances from makeInstance: set the preset,
 * Amount or other parameters, render a generated signal with processInBlocks, measure the output
 * and report every result through check.expect. checkAudio sweeps rates, channel layouts, block
 * sizes and presets for finite, bounded output. checkMeasures reads each measure string as a sine
 * gain or hands a "decay:" one to checkDecay, which fits an octave band's Schroeder curve.
 * checkEchoes finds each side's echo delay with an impulse and its signed gain with a 1 kHz burst,
 * and checkPitches reads a corrected sine's frequency from its zero crossings. A malformed string
 * fails its own check and the loop goes on to the next.
 */
#include "tools/host/SoundChecks.h"

#include <cmath>
#include <vector>

#include "tools/host/HostKit.h"

namespace velmora_host
{

namespace
{

/** Sets "name=value&name=value..." through the parameters' own value texts; false when a name is unknown. */
bool applySettings(juce::AudioProcessor& plugin, const juce::String& settings)
{
    for (const auto& setting : juce::StringArray::fromTokens(settings, "&", ""))
    {
        // A token without "=" is taken whole as the name, and its value text is then empty.
        auto* parameter = findParameter(plugin, setting.upToFirstOccurrenceOf("=", false, false));
        // Returns at the first unknown name, so settings before it stay applied.
        if (parameter == nullptr)
            return false;
        // The value text goes through the parameter's own text parsing, so it is written as the
        // parameter displays it.
        parameter->setValueNotifyingHost(parameter->getValueForText(setting.fromFirstOccurrenceOf("=", false, false)));
    }
    return true;
}

/** The 60 dB decay time of an octave band of the response (both channels' energy), read off its backward-
    integrated (Schroeder) curve between -5 and -35 dB. */
double octaveBandDecaySeconds(const juce::AudioBuffer<float>& response, int start, double centreHz, double sampleRate)
{
    const int n = response.getNumSamples() - start;
    std::vector<double> energy(static_cast<size_t>(n), 0.0);
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
    {
        // Each channel is filtered on its own copy, so the response buffer itself is left
        // untouched.
        std::vector<float> band(response.getReadPointer(ch) + start, response.getReadPointer(ch) + start + n);
        // Two passes of a high-pass at centre/√2 and a low-pass at centre·√2 give steeper octave
        // edges; for 1000 Hz the band runs from about 707 to 1414 Hz. Each pass makes a new
        // filter, so its state starts at zero.
        for (int k = 0; k < 2; ++k)
            for (const auto& coefficients :
                 { juce::IIRCoefficients::makeHighPass(sampleRate, centreHz / std::sqrt(2.0), 0.7071),
                   juce::IIRCoefficients::makeLowPass(sampleRate, centreHz * std::sqrt(2.0), 0.7071) })
            {
                juce::IIRFilter filter;
                filter.setCoefficients(coefficients);
                filter.processSamples(band.data(), n);
            }
        for (int i = 0; i < n; ++i)
            energy[static_cast<size_t>(i)] +=
                static_cast<double>(band[static_cast<size_t>(i)]) * band[static_cast<size_t>(i)];
    }
    // Backward integration: afterwards energy[i] is the energy from i to the end, so energy[0] is
    // the total and the curve only falls.
    for (int i = n - 1; i > 0; --i)
        energy[static_cast<size_t>(i - 1)] += energy[static_cast<size_t>(i)];
    double st = 0, sd = 0, stt = 0, std_ = 0;
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        // The level is relative to the total, so the curve starts at 0 dB.
        const double db = 10.0 * std::log10(energy[static_cast<size_t>(i)] / energy[0]);
        if (db > -5.0)
            continue;
        // The curve only falls, so once it is below -35 dB no later point can be inside the
        // window.
        if (db < -35.0)
            break;
        const double t = i / sampleRate;
        st += t;
        sd += db;
        stt += t * t;
        std_ += t * db;
        ++count;
    }
    // A line needs at least two points; 0 s is reported instead.
    if (count < 2)
        return 0.0;
    // Least-squares slope in dB per second, (nΣtd − ΣtΣd)/(nΣt² − (Σt)²); a slope of -30 dB/s
    // gives 60/30 = 2 s.
    return -60.0 / ((count * std_ - st * sd) / (count * stt - st * st));
}

/** "decay:preset,amount,band centre Hz,expected seconds,tolerance seconds": the octave band's decay time of the
    response to an impulse in both channels (the dry impulse at sample 0 left out). */
void checkDecay(Checker& check, const CheckOptions& options, const juce::String& measure)
{
    const double sampleRate = 48000.0;
    // The five fields after "decay:" are preset, Amount in percent, band centre, expected seconds
    // and tolerance.
    const auto fields = juce::StringArray::fromTokens(measure.fromFirstOccurrenceOf(":", false, false), ",", "");
    if (fields.size() != 5)
    {
        check.expect(false, "decay check \"" + measure + "\" has five fields");
        return;
    }
    auto instance = makeInstance(options, sampleRate, 2, 512);
    const int index = instance.preset != nullptr ? choiceIndexOf(*instance.preset, fields[0]) : -1;
    check.expect(index >= 0 && instance.amount != nullptr, "preset \"" + fields[0] + "\" exists");
    if (index < 0 || instance.amount == nullptr)
        return;
    setChoice(*instance.preset, index);
    // Amount is given in percent: "50" sets the normalised value 0.5.
    instance.amount->setValueNotifyingHost(fields[1].getFloatValue() / 100.0f);
    const double expected = fields[3].getDoubleValue();
    // Silence first, so the new chain's level ramps have run out; then the impulse and its tail.
    juce::AudioBuffer<float> settle(2, 4096);
    settle.clear();
    processInBlocks(*instance.plugin, settle, 512);
    // The -35 dB end of the fit comes at about 35/60 of the decay time, so 0.8 of the expected
    // time plus 0.5 s is enough; an expected 2 s gives 2.1 s, 100800 samples.
    juce::AudioBuffer<float> response(2, static_cast<int>(sampleRate * (expected * 0.8 + 0.5)));
    response.clear();
    response.setSample(0, 0, 1.0f);
    response.setSample(1, 0, 1.0f);
    processInBlocks(*instance.plugin, response, 512);
    // Start 1 leaves out the dry impulse at sample 0.
    const double measured = octaveBandDecaySeconds(response, 1, fields[2].getDoubleValue(), sampleRate);
    check.expect(std::abs(measured - expected) <= fields[4].getDoubleValue(),
                 "\"" + fields[0] + "\" at Amount " + fields[1] + ": " + fields[2] + " Hz band decays in " +
                     juce::String(measured, 3) + " s, expected " + fields[3] + " +- " + fields[4] + " s");
}

/** The frequency of a steady tone from its first and last rising zero crossings in [start, start + count). */
double zeroCrossingHz(const juce::AudioBuffer<float>& buffer, int channel, int start, int count, double sampleRate)
{
    // -1 marks that no crossing has been seen yet.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = start + 1; i < start + count; ++i)
    {
        const float a = buffer.getSample(channel, i - 1), b = buffer.getSample(channel, i);
        if (a < 0.0f && b >= 0.0f)
        {
            // Linear interpolation between the two samples: a = -0.2 and b = 0.6 put the crossing
            // 0.25 past i - 1.
            const double t = (i - 1) + static_cast<double>(a) / static_cast<double>(a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // The crossings span crossings - 1 whole periods: 11 crossings 1000 samples apart at 48 kHz
    // read as 10 periods in 1000 samples, 480 Hz.
    return crossings < 2 ? 0.0 : sampleRate * (crossings - 1) / (last - first);
}

} // namespace

void checkAudio(Checker& check, const CheckOptions& options)
{
    // Three rates by two layouts make six fresh instances, each checked on its own.
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const int numChannels : { 1, 2 })
        {
            auto instance = makeInstance(options, sampleRate, numChannels, 4096);
            if (instance.plugin == nullptr)
            {
                check.expect(false, "load at " + juce::String(sampleRate));
                continue;
            }
            check.expect(instance.plugin->getTotalNumOutputChannels() == numChannels,
                         juce::String(numChannels) + " channel layout accepted");
            const juce::String where = juce::String(sampleRate) + " Hz, " + juce::String(numChannels) + " ch";
            if (instance.amount != nullptr)
                instance.amount->setValueNotifyingHost(1.0f);
            juce::MidiBuffer midi;
            // Zero-length blocks come both first, on a fresh state, and last, after every other
            // size.
            for (const int blockSize : { 0, 1, 2, 3, 17, 64, 511, 512, 1023, 1024, 1025, 2048, 4095, 4096, 0 })
            {
                // The noise holds at least one sample so its buffer is never empty; the seed is
                // the block size.
                auto audio = noise(numChannels, std::max(blockSize, 1), static_cast<unsigned>(blockSize));
                // The block refers to audio's own channel data, so what the plug-in writes is what
                // allFiniteAndBounded then reads.
                juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), numChannels, 0, blockSize);
                instance.plugin->processBlock(block, midi);
                check.expect(allFiniteAndBounded(audio, 16.0f),
                             "finite, bounded output, block of " + juce::String(blockSize) + " at " + where);
            }
            // Every preset runs at this format.
            if (instance.preset != nullptr)
                for (int p = 0; p < instance.preset->getNumSteps(); ++p)
                {
                    setChoice(*instance.preset, p);
                    auto audio = noise(numChannels, 4096, static_cast<unsigned>(p));
                    // Blocks of 333 samples do not divide 4096 evenly, so the last block is a
                    // short one.
                    processInBlocks(*instance.plugin, audio, 333);
                    check.expect(allFiniteAndBounded(audio, 16.0f),
                                 "finite output of preset " + juce::String(p) + " at " + where);
                }
        }
}

void checkMeasures(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    for (const auto& measure : options.measures)
    {
        if (measure.startsWith("decay:"))
        {
            checkDecay(check, options, measure);
            continue;
        }
        // Fields: preset, Amount in percent or "name=value&..." settings or "-", frequency in Hz,
        // expected gain in dB, tolerance in dB.
        const auto fields = juce::StringArray::fromTokens(measure, ",", "");
        // A sixth field "side" plays the sine in antiphase (right = -left): the measure of a stereo width.
        const bool side = fields.size() == 6 && fields[5] == "side";
        if (fields.size() != 5 && !side)
        {
            check.expect(false, "measure \"" + measure + "\" has five fields, or a sixth \"side\"");
            continue;
        }
        const auto preset = fields[0];
        // "-": the preset as it loads.
        const bool byAmount = !fields[1].containsChar('=') && fields[1] != "-";
        const float amount = fields[1].getFloatValue();
        const double frequency = fields[2].getDoubleValue();
        const double expectedDb = fields[3].getDoubleValue();
        const double toleranceDb = fields[4].getDoubleValue();

        auto instance = makeInstance(options, sampleRate, 2, 512);
        // Amount is required only when the measure sets it.
        if (instance.plugin == nullptr || instance.preset == nullptr || (byAmount && instance.amount == nullptr))
        {
            check.expect(false, "load for measure \"" + measure + "\"");
            continue;
        }
        const int index = choiceIndexOf(*instance.preset, preset);
        check.expect(index >= 0, "preset \"" + preset + "\" exists");
        if (index < 0)
            continue;
        setChoice(*instance.preset, index);
        if (byAmount)
            instance.amount->setValueNotifyingHost(amount / 100.0f);
        else if (fields[1] != "-")
            check.expect(applySettings(*instance.plugin, fields[1]), "the parameters of \"" + fields[1] + "\" exist");

        // One second; the gain is read over the last half, a whole number of periods for the frequencies used.
        const int length = 48000;
        auto audio = sine(2, length, frequency, sampleRate);
        if (side)
            audio.applyGain(1, 0, length, -1.0f);
        // The input level comes from the left channel alone; in "side" mode the right differs only
        // in sign, so its RMS is the same.
        const double inputRms = rms(audio, 0, length / 2, length / 2);
        processInBlocks(*instance.plugin, audio, 512);
        for (int ch = 0; ch < 2; ++ch)
        {
            // An output at half the input's RMS reads as about -6.02 dB.
            const double gainDb = 20.0 * std::log10(rms(audio, ch, length / 2, length / 2) / inputRms);
            check.expect(std::abs(gainDb - expectedDb) <= toleranceDb,
                         "\"" + preset + "\" at " + (byAmount ? "Amount " : "") + fields[1] + ": " + fields[2] +
                             " Hz gain " + juce::String(gainDb, 3) + " dB, expected " + fields[3] + " +- " + fields[4] +
                             " dB (channel " + juce::String(ch) + ")");
        }
    }
}

/** Each side's first echo through the VST 3 interface at the host's tempo: an impulse finds where it starts (the
    output is exactly silent before it), a 1 kHz burst of 20 periods measures its signed gain. Mono runs the left
    side's settings. */
void checkEchoes(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    for (const auto& echo : options.echoes)
    {
        // Fields: preset, Amount in percent, left and right delay in samples, left and right gain,
        // gain tolerance.
        const auto fields = juce::StringArray::fromTokens(echo, ",", "");
        if (fields.size() != 7)
        {
            check.expect(false, "echo \"" + echo + "\" has seven fields");
            continue;
        }
        const int delays[2] = { fields[2].getIntValue(), fields[3].getIntValue() };
        const double gains[2] = { fields[4].getDoubleValue(), fields[5].getDoubleValue() };
        const double tolerance = fields[6].getDoubleValue();
        // 2000 samples after the later delay leave room for the burst's echo, whose fit reads up
        // to sample delay + 719.
        const int length = std::max(delays[0], delays[1]) + 2000;
        // 960 samples are 20 periods of 1 kHz at 48 kHz.
        const int burst = 960;

        for (const int numChannels : { 2, 1 })
        {
            const juce::String where =
                "\"" + fields[0] + "\" at Amount " + fields[1] + ", " + juce::String(numChannels) + " ch";
            // Each input gets a new instance, so the impulse and the burst both meet the same
            // freshly set state.
            auto run = [&](const juce::AudioBuffer<float>& input)
            {
                auto instance = makeInstance(options, sampleRate, numChannels, 512);
                auto audio = input;
                if (instance.plugin == nullptr || instance.preset == nullptr || instance.amount == nullptr)
                {
                    check.expect(false, "load for " + where);
                    return audio;
                }
                // Amount first: the preset's chain then starts on its values, with no level ramp under the echoes.
                instance.amount->setValueNotifyingHost(fields[1].getFloatValue() / 100.0f);
                const int index = choiceIndexOf(*instance.preset, fields[0]);
                check.expect(index >= 0, "preset \"" + fields[0] + "\" exists");
                // A missing preset has already failed its check; the run goes on with preset 0 so
                // the rest still reports.
                setChoice(*instance.preset, std::max(index, 0));
                processInBlocks(*instance.plugin, audio, 512);
                return audio;
            };

            juce::AudioBuffer<float> impulse(numChannels, length);
            impulse.clear();
            for (int ch = 0; ch < numChannels; ++ch)
                impulse.setSample(ch, 0, 1.0f);
            const auto impulseOut = run(impulse);

            juce::AudioBuffer<float> tone(numChannels, length);
            tone.clear();
            for (int i = 0; i < burst; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                    tone.setSample(ch, i,
                                   static_cast<float>(
                                       0.5 * std::sin(juce::MathConstants<double>::twoPi * 1000.0 * i / sampleRate)));
            const auto toneOut = run(tone);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const juce::String side = ch == 0 ? "left" : "right";
                // Sample 0 is skipped for the dry impulse; first stays 0 when nothing is heard
                // within the buffer.
                int first = 0;
                for (int i = 1; i < length && first == 0; ++i)
                    if (impulseOut.getSample(ch, i) != 0.0f)
                        first = i;
                // A gain of zero means that side must stay silent after sample 0.
                if (gains[ch] != 0.0)
                    check.expect(first == delays[ch], where + ": the " + side + " echo starts " + juce::String(first) +
                                                          " samples late, expected " + juce::String(delays[ch]));
                else
                    check.expect(first == 0,
                                 where + ": no " + side + " echo (found one at " + juce::String(first) + ")");

                // Least squares over the middle half of the burst's echo: y = a sin + b cos; the sign is a's.
                const double omega = juce::MathConstants<double>::twoPi * 1000.0 / sampleRate;
                double ys = 0, yc = 0, ss = 0, cc = 0, sc = 0;
                // Samples 240 to 719, leaving out the burst's onset and its end.
                for (int i = burst / 4; i < burst * 3 / 4; ++i)
                {
                    const double s = std::sin(omega * i), c = std::cos(omega * i);
                    const double y = toneOut.getSample(ch, delays[ch] + i);
                    ys += y * s;
                    yc += y * c;
                    ss += s * s;
                    cc += c * c;
                    sc += s * c;
                }
                // The determinant of the 2×2 normal equations for the sine and cosine weights.
                const double det = ss * cc - sc * sc;
                const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
                // The amplitude is signed by the sine weight and divided by the burst's 0.5; an
                // inverted echo at half level gives a ≈ -0.25, a gain of -0.5.
                const double gain = std::copysign(std::sqrt(a * a + b * b), a) / 0.5;
                check.expect(std::abs(gain - gains[ch]) <= tolerance,
                             where + ": the " + side + " echo's gain at 1 kHz is " + juce::String(gain, 4) +
                                 ", expected " + juce::String(gains[ch], 4) + " +- " + fields[6]);
            }
        }
    }
}

void checkPitches(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    for (const auto& pitch : options.pitches)
    {
        // Fields: preset, Amount in percent, scale, quality, input Hz, expected Hz, tolerance in
        // cents.
        const auto fields = juce::StringArray::fromTokens(pitch, ",", "");
        if (fields.size() != 7)
        {
            check.expect(false, "pitch check \"" + pitch + "\" has seven fields");
            continue;
        }
        auto instance = makeInstance(options, sampleRate, 2, 512);
        // Scale and Quality are found by their names; a plug-in without either fails the load
        // check.
        auto* scale = instance.plugin != nullptr ? findParameter(*instance.plugin, "Scale") : nullptr;
        auto* quality = instance.plugin != nullptr ? findParameter(*instance.plugin, "Quality") : nullptr;
        if (instance.preset == nullptr || instance.amount == nullptr || scale == nullptr || quality == nullptr)
        {
            check.expect(false, "load with \"Scale\" and \"Quality\" for pitch check \"" + pitch + "\"");
            continue;
        }
        const int presetIndex = choiceIndexOf(*instance.preset, fields[0]);
        const int scaleIndex = choiceIndexOf(*scale, fields[2]);
        const int qualityIndex = choiceIndexOf(*quality, fields[3]);
        check.expect(presetIndex >= 0 && scaleIndex >= 0 && qualityIndex >= 0,
                     "preset, scale and quality of \"" + pitch + "\" exist");
        if (presetIndex < 0 || scaleIndex < 0 || qualityIndex < 0)
            continue;
        setChoice(*instance.preset, presetIndex);
        instance.amount->setValueNotifyingHost(fields[1].getFloatValue() / 100.0f);
        setChoice(*scale, scaleIndex);
        setChoice(*quality, qualityIndex);

        // Three seconds of the tone; the frequency is read over the last half second.
        const int length = 3 * 48000;
        auto audio = sine(2, length, fields[4].getDoubleValue(), sampleRate);
        processInBlocks(*instance.plugin, audio, 512);
        for (int ch = 0; ch < 2; ++ch)
        {
            // The last 24000 samples are the final half second, after three seconds in which the
            // correction can settle.
            const double hz = zeroCrossingHz(audio, ch, length - 24000, 24000, sampleRate);
            // 442 Hz against an expected 440 Hz is about 7.85 cents; when no frequency reads, 1e9
            // cents makes the check fail.
            const double cents = hz > 0.0 ? 1200.0 * std::log2(hz / fields[5].getDoubleValue()) : 1e9;
            check.expect(std::abs(cents) <= fields[6].getDoubleValue(),
                         "\"" + fields[0] + "\" at Amount " + fields[1] + ", " + fields[2] + " " + fields[3] + ": " +
                             fields[4] + " Hz comes out at " + juce::String(hz, 2) + " Hz, expected " + fields[5] +
                             " Hz +- " + fields[6] + " cents (channel " + juce::String(ch) + ")");
        }
    }
}

} // namespace velmora_host
