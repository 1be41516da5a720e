// Spectrel's processor called directly: parameters, band map and read-back, presets, measured band gains and
// cut filters, saved state, and changes from two threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/AllocationCounter.h"
#include "core/TryLockFor.h"
#include "core/FilterMeasurement.h"
#include "plugins/spectrel/SpectrelProcessor.h"

namespace juce
{
// JUCE's own step of its message loop (juce_events, Linux); the plug-in's shared code leaves modal loops out.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

using Processor = Velmora::EQ::PluginProcessor;
using orvane::audio::IirBiquadFilter::Coeffs;
namespace biquad = orvane::audio::IirBiquadFilter;

constexpr int gainIndex = 1; // "ParametricEqBand" parameters: 0 "Freq", 1 "Gain", 2 "Q"
constexpr int qIndex = 2;

/** One factory preset: each band as frequency Hz / gain dB / Q, and its cut processors. */
struct PresetRow
{
    const char* name;
    float freq[4], gain[4], q[4];
    /** Each cut processor's parameters in document order, as the document writes them. */
    std::vector<std::vector<std::pair<const char*, const char*>>> cuts;
};

const std::vector<PresetRow>& presetTable()
{
    static const std::vector<PresetRow> table {
        { "Acoustic Guitar", { 110, 230, 700, 9000 }, { 1, -3, -2, 5 }, { 1, 1.3f, 0.9f, 0.7f }, {} },
        { "Airy Woodwinds", { 200, 600, 2000, 8000 }, { 1, -3, 4, 1 }, { 1.5f, 1, 0.9f, 0.5f }, {} },
        { "Big Band", { 120, 350, 4900, 12000 }, { 3, 2, 3, 1 }, { 2, 0.6f, 0.8f, 1 }, {} },
        { "Country Vocals", { 600, 950, 4000, 15000 }, { -2, 4, -1, -1 }, { 1, 0.8f, 0.7f, 0.1f }, {} },
        { "Funky Bass", { 70, 140, 200, 2000 }, { -3, 1, -3, 2 }, { 1.5f, 0.9f, 1.5f, 0.6f }, {} },
        { "Megaphone",
          { 600, 1700, 900, 2500 },
          { 5, 10, -1, -4 },
          { 2.67f, 0.82f, 2, 1.35f },
          { { { "SteepSlope", "1" }, { "LowCut", "500" } },
            { { "SteepSlope", "1" }, { "LowCut", "10" }, { "HighCut", "4000" } } } },
        { "Metal Guitar",
          { 90, 230, 800, 2200 },
          { 5, -3, -4, 3 },
          { 2, 2, 0.7f, 1.5f },
          { { { "SteepSlope", "1" }, { "LowCut", "80" } },
            { { "SteepSlope", "1" }, { "HighCut", "8000" }, { "LowCut", "10" } } } },
        { "Organic Drums", { 100, 220, 3000, 12000 }, { 1, -1, -2, -2 }, { 0.7f, 2, 2, 1 }, {} },
        { "Pop Strings", { 100, 400, 3000, 12000 }, { 2, -2, 2, 5 }, { 1.7f, 0.7f, 0.9f, 1 }, {} },
        { "Pop Vocals", { 300, 650, 4500, 15000 }, { -1, -1.5f, 4, 1.5f }, { 0.8f, 1, 0.4f, 0.2f }, {} },
        { "Rock Guitar",
          { 90, 170, 700, 2900 },
          { -1, -3, -2, 3 },
          { 1.5f, 1.38f, 2.5f, 1.5f },
          { { { "SteepSlope", "1" }, { "LowCut", "75" } }, { { "SteepSlope", "1" }, { "HighCut", "10000" } } } },
        { "Snappy Drums", { 175, 300, 2200, 7000 }, { 4, -6, 3, 1 }, { 2, 1, 1, 2 }, {} },
        { "Strings", { 100, 220, 4000, 11000 }, { 2, -2, 2, 3 }, { 1.7f, 1, 0.9f, 0.9f }, {} },
        { "Studio Bass", { 60, 100, 200, 900 }, { -1, 2, -3, -2 }, { 1.5f, 1, 2.5f, 0.4f }, {} },
    };
    return table;
}

const char* const bandIds[8] = { "GainLow",  "GainLowMids",  "GainMids",  "GainHigh",
                                 "FocusLow", "FocusLowMids", "FocusMids", "FocusHigh" };

juce::RangedAudioParameter& param(Processor& p, const char* id)
{
    return *p.getValueTreeState().getParameter(id);
}

juce::AudioParameterChoice& presetOf(Processor& p)
{
    return *dynamic_cast<juce::AudioParameterChoice*>(p.getValueTreeState().getParameter("Preset"));
}

float plain(Processor& p, const char* id)
{
    auto& parameter = param(p, id);
    return parameter.convertFrom0to1(parameter.getValue());
}

/** Sets a parameter to a plain value as the editor or a host would (notifying the listeners). */
void set(Processor& p, const char* id, float value)
{
    auto& parameter = param(p, id);
    parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
}

int presetIndex(const char* name)
{
    for (size_t i = 0; i < presetTable().size(); ++i)
        if (juce::String(presetTable()[i].name) == name)
            return static_cast<int>(i);
    ADD_FAILURE() << "no preset " << name;
    return 0;
}

void select(Processor& p, const char* name)
{
    presetOf(p).setValueNotifyingHost(presetOf(p).convertTo0to1(static_cast<float>(presetIndex(name))));
}

/** The message loop, for a while: whatever the processor woke it for runs. */
void letTheMessageLoopRun(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
        juce::Thread::sleep(1);
    }
}

void runBlock(Processor& p, int numSamples = 64)
{
    juce::AudioBuffer<float> buffer(2, numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
}

juce::MemoryBlock stateOf(Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void restore(Processor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

juce::MemoryBlock blockOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

/** A band's value in the loaded description (value0; NaN when missing). */
float described(Processor& p, int band, const char* name)
{
    const auto description = p.getCurrentDescription();
    if (band >= static_cast<int>(description.processors.size()))
        return NAN;
    for (const auto& entry : description.processors[static_cast<size_t>(band)].params)
        if (entry.name == name)
            return entry.value0;
    return NAN;
}

/** What a preset's gain shows on its control: whole decibels, halves up. */
float shownGain(float gain)
{
    return -15.0f + std::floor(gain + 15.0f + 0.5f);
}

/** The magnitude of a section's response at frequency Hz, from its coefficients. */
double sectionGain(const Coeffs<double>& c, double frequency, double sampleRate)
{
    const auto z = std::polar(1.0, -2.0 * velmora_test::kPi * frequency / sampleRate);
    return std::abs((c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z));
}

/** The steady-state gain of the processor at frequency Hz, stereo, 48 kHz, 512-sample blocks. */
double measureDb(Processor& p, double frequency)
{
    velmora_test::MeasureSettings settings;
    settings.numChannels = 2;
    // The 50 ms coefficient glides and the bells' ringing are long over: the narrowest band used (Q 16 at
    // 60 Hz, boosted) rings with a time constant of about 9600 samples.
    settings.settleSamples = 120000;
    settings.measureSamples = 9600;
    juce::MidiBuffer midi;
    const auto gains = velmora_test::measureGains(
        [&](float** channels, int n)
        {
            juce::AudioBuffer<float> block(channels, 2, n);
            p.processBlock(block, midi);
        },
        frequency, 48000.0, settings);
    EXPECT_NEAR(gains[0], gains[1], 1.0e-6) << "channels differ at " << frequency << " Hz";
    return velmora_test::toDb(gains[0]);
}

/** A processor prepared for stereo at 48 kHz, its chain adopted. */
std::unique_ptr<Processor> preparedProcessor()
{
    auto p = std::make_unique<Processor>();
    p->setRateAndBufferSizeDetails(48000.0, 512);
    p->prepareToPlay(48000.0, 512);
    runBlock(*p);
    return p;
}

/** Counts, per parameter index, what a host hears: values and gesture begins. */
struct HostRecorder : juce::AudioProcessorListener
{
    int heard(int index) const
    {
        const auto found = values.find(index);
        return found != values.end() ? found->second : 0;
    }
    std::map<int, int> values, gestures;
    std::map<int, float> last;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        ++values[index];
        last[index] = value;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { ++gestures[index]; }
};

//==============================================================================
TEST(Spectrel, HasPresetAndEightBandParametersInHostOrderAndNoAmount)
{
    Processor p;
    EXPECT_EQ(p.getName(), "Spectrel");
    EXPECT_EQ(p.getAmountParameter(), nullptr);
    EXPECT_EQ(p.getValueTreeState().getParameter("Amount"), nullptr);
    EXPECT_EQ(p.getValueTreeState().state.getType().toString(), "Velmora");

    const auto& parameters = p.getParameters();
    ASSERT_EQ(parameters.size(), 9);
    const char* ids[] = { "Preset",   "GainLow",      "GainLowMids", "GainMids", "GainHigh",
                          "FocusLow", "FocusLowMids", "FocusMids",   "FocusHigh" };
    const char* names[] = { "Preset",    "Gain Low",       "Gain Low Mids", "Gain Mids", "Gain High",
                            "Focus Low", "Focus Low Mids", "Focus Mids",    "Focus High" };
    for (int i = 0; i < 9; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->paramID, ids[i]);
        EXPECT_EQ(ranged->getName(64), names[i]);
        EXPECT_EQ(ranged->getLabel(), "");
        EXPECT_EQ(ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
        if (i == 0)
            continue;
        auto* band = dynamic_cast<juce::AudioParameterFloat*>(ranged);
        ASSERT_NE(band, nullptr) << ids[i];
        const auto& range = band->range;
        const bool gain = i <= 4;
        EXPECT_EQ(range.start, gain ? -15.0f : 0.05f);
        EXPECT_EQ(range.end, gain ? 15.0f : 16.0f);
        EXPECT_EQ(range.interval, gain ? 1.0f : 0.0f);
        EXPECT_EQ(range.skew, gain ? 1.0f : 0.21733062f);
        EXPECT_FLOAT_EQ(band->convertFrom0to1(ranged->getDefaultValue()), gain ? 0.0f : 0.5f);
    }
    // The focus skew puts 1/sqrt 2 at the middle of the travel; the gains move in whole decibels.
    EXPECT_NEAR(param(p, "FocusMids").convertFrom0to1(0.5f), 0.70711f, 1.0e-4f);
    EXPECT_EQ(param(p, "GainMids").getText(param(p, "GainMids").convertTo0to1(3.4f), 16), "3");
}

TEST(Spectrel, NewInstanceShowsPopVocalsAndPlaysWhatItShows)
{
    Processor p;
    EXPECT_EQ(presetOf(p).choices.size(), 14);
    for (size_t i = 0; i < presetTable().size(); ++i)
        EXPECT_EQ(presetOf(p).choices[static_cast<int>(i)], presetTable()[i].name);
    EXPECT_EQ(presetOf(p).getIndex(), 9);
    EXPECT_FLOAT_EQ(presetOf(p).convertFrom0to1(param(p, "Preset").getDefaultValue()), 9.0f);
    EXPECT_EQ(p.getCurrentEffect().name, "Pop Vocals");

    // -1.5 dB shows as -1, 1.5 dB as 2 (halves up).
    const float shown[8] = { -1, -1, 4, 2, 0.8f, 1, 0.4f, 0.2f };
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(plain(p, bandIds[i]), shown[i]) << bandIds[i];

    // The bands play what the controls show: the preset's half decibels are rounded before the chain is built,
    // so nothing needs to be queued for it.
    EXPECT_TRUE(p.getPendingChanges().empty());
    EXPECT_FLOAT_EQ(described(p, 1, "Gain"), -1.0f);
    EXPECT_FLOAT_EQ(described(p, 3, "Gain"), 2.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(1, gainIndex), -1.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(3, gainIndex), 2.0f);
    EXPECT_EQ(p.getNewestChainSampleRate(), 48000.0);
}

class SpectrelPreset : public testing::TestWithParam<int>
{
};

TEST_P(SpectrelPreset, LoadsItsDocumentAndShowsItsBands)
{
    const auto& row = presetTable()[static_cast<size_t>(GetParam())];
    Processor p;
    // From a preset whose bands all differ, so that every control has to move.
    select(p, juce::String(row.name) == "Big Band" ? "Studio Bass" : "Big Band");
    select(p, row.name);

    EXPECT_EQ(p.getCurrentEffect().name, row.name);
    EXPECT_EQ(p.getCurrentEffect().color, 0xFF0040D0u);
    EXPECT_FALSE(p.getCurrentEffect().useAmount);
    const auto description = p.getCurrentDescription();
    ASSERT_EQ(description.processors.size(), 4 + row.cuts.size());
    for (int band = 0; band < 4; ++band)
    {
        const auto& processor = description.processors[static_cast<size_t>(band)];
        EXPECT_EQ(processor.processorName, "ParametricEqBand");
        ASSERT_EQ(processor.params.size(), 3u);
        EXPECT_EQ(processor.params[0].name, "Q");
        EXPECT_EQ(processor.params[1].name, "Freq");
        EXPECT_EQ(processor.params[2].name, "Gain");
        EXPECT_FLOAT_EQ(processor.params[1].value0, row.freq[band]);
        for (const auto& entry : processor.params)
            EXPECT_EQ(entry.value0, entry.value1) << "fixed values only";

        EXPECT_FLOAT_EQ(plain(p, bandIds[band]), shownGain(row.gain[band])) << row.name << " band " << band;
        EXPECT_NEAR(plain(p, bandIds[band + 4]), row.q[band], 1.0e-6f) << row.name << " band " << band;
        EXPECT_FLOAT_EQ(p.getNewestChainParameter(band, gainIndex), shownGain(row.gain[band]));
        EXPECT_FLOAT_EQ(p.getNewestChainParameter(band, qIndex), row.q[band]);
        EXPECT_FLOAT_EQ(p.getNewestChainParameter(band, 0), row.freq[band]);
    }
    for (size_t c = 0; c < row.cuts.size(); ++c)
    {
        const auto& processor = description.processors[4 + c];
        EXPECT_EQ(processor.processorName, "LowHighCut");
        ASSERT_EQ(processor.params.size(), row.cuts[c].size());
        for (size_t k = 0; k < row.cuts[c].size(); ++k)
        {
            EXPECT_EQ(processor.params[k].name, row.cuts[c][k].first);
            EXPECT_FLOAT_EQ(processor.params[k].value0, juce::String(row.cuts[c][k].second).getFloatValue());
        }
    }
    EXPECT_TRUE(p.getPendingChanges().empty()) << "the read-back queues nothing";
}

INSTANTIATE_TEST_SUITE_P(
    EveryPreset, SpectrelPreset, testing::Range(0, 14),
    [](const testing::TestParamInfo<int>& info)
    { return juce::String(presetTable()[static_cast<size_t>(info.param)].name).removeCharacters(" ").toStdString(); });

TEST(Spectrel, EachBandParameterSetsItsOwnBandOnly)
{
    struct Case
    {
        const char* id;
        int band;
        int index;
        float value;
    };
    const Case cases[] = {
        { "GainLow", 0, gainIndex, -12.0f }, { "GainLowMids", 1, gainIndex, 7.0f },
        { "GainMids", 2, gainIndex, 6.0f },  { "GainHigh", 3, gainIndex, 15.0f },
        { "FocusLow", 0, qIndex, 3.5f },     { "FocusLowMids", 1, qIndex, 0.05f },
        { "FocusMids", 2, qIndex, 16.0f },   { "FocusHigh", 3, qIndex, 0.7071f },
    };
    for (const auto& c : cases)
    {
        Processor p;
        select(p, "Megaphone");
        runBlock(p);
        const auto before = p.getCurrentDescription();
        set(p, c.id, c.value);

        const auto changes = p.getPendingChanges();
        ASSERT_EQ(changes.size(), 1u) << c.id;
        EXPECT_EQ(changes[0].processorIndex, c.band) << c.id;
        EXPECT_EQ(changes[0].kind, orvane::dspprocessors::PropertyKind::Parameter) << c.id;
        EXPECT_EQ(changes[0].parameterIndex, c.index) << c.id;
        EXPECT_NEAR(changes[0].value, c.value, 1.0e-5f * std::max(1.0f, c.value)) << c.id;

        // The description holds the pair, so a rebuild keeps it; nothing else moved (Megaphone's two cut
        // processors are out of the map's reach).
        auto after = p.getCurrentDescription();
        const char* name = c.index == gainIndex ? "Gain" : "Q";
        EXPECT_NEAR(described(p, c.band, name), c.value, 1.0e-5f * std::max(1.0f, c.value)) << c.id;
        for (auto& entry : after.processors[static_cast<size_t>(c.band)].params)
            if (entry.name == name)
                entry = before.processors[static_cast<size_t>(c.band)].params[entry.name == "Q" ? 0 : 2];
        for (size_t i = 0; i < before.processors.size(); ++i)
            for (size_t k = 0; k < before.processors[i].params.size(); ++k)
                EXPECT_EQ(after.processors[i].params[k].value0, before.processors[i].params[k].value0) << c.id;

        // After the block the chain itself holds the value.
        runBlock(p);
        EXPECT_NEAR(p.getNewestChainParameter(c.band, c.index), c.value, 1.0e-5f * std::max(1.0f, c.value));
    }
}

TEST(Spectrel, PrepareToPlayKeepsEditedBandsAndShowsThem)
{
    Processor p;
    set(p, "GainMids", 6.0f);
    set(p, "FocusLow", 2.5f);
    p.setRateAndBufferSizeDetails(44100.0, 256);
    p.prepareToPlay(44100.0, 256);

    EXPECT_EQ(p.getNewestChainSampleRate(), 44100.0);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(2, gainIndex), 6.0f);
    EXPECT_NEAR(p.getNewestChainParameter(0, qIndex), 2.5f, 1.0e-5f);
    EXPECT_FLOAT_EQ(plain(p, "GainMids"), 6.0f);
    EXPECT_NEAR(plain(p, "FocusLow"), 2.5f, 1.0e-5f);
    // The untouched band plays what it shows.
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(1, gainIndex), -1.0f);
    EXPECT_FLOAT_EQ(plain(p, "GainLowMids"), -1.0f);
}

TEST(Spectrel, PresetChangeOverwritesEditedBandsWithTheValuesTheControlsShow)
{
    Processor p;
    set(p, "GainLowMids", 5.0f); // Pop Vocals band 1 now 5 dB
    select(p, "Megaphone");
    EXPECT_FLOAT_EQ(plain(p, "GainLowMids"), 10.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(1, gainIndex), 10.0f);

    // Whether the control showed -1 already or something else, Pop Vocals' band 1 plays the -1 dB it shows.
    select(p, "Pop Vocals");
    EXPECT_FLOAT_EQ(plain(p, "GainLowMids"), -1.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(1, gainIndex), -1.0f);
    set(p, "GainLowMids", 0.0f);
    set(p, "GainLowMids", -1.0f); // the user's own -1 dB is -1 dB
    EXPECT_FLOAT_EQ(described(p, 1, "Gain"), -1.0f);
    select(p, "Country Vocals");
    select(p, "Pop Vocals");
    EXPECT_FLOAT_EQ(described(p, 1, "Gain"), -1.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(1, gainIndex), -1.0f);
    EXPECT_TRUE(p.getPendingChanges().empty());
}

TEST(Spectrel, ADescriptionWithoutSomeBandsLeavesTheirControlsAlone)
{
    // Two bands, the first without "Q": the rows for band 0's focus and for bands 2 and 3 are skipped.
    const std::string twoBands =
        "<?xml version=\"1.0\"?><MixerEffect Name=\"Two Bands\" Id=\"1\">"
        "<Processor Name=\"ParametricEqBand\"><Param Name=\"Gain\" Value=\"7\"/><Param Name=\"Freq\" "
        "Value=\"500\"/></Processor>"
        "<Processor Name=\"ParametricEqBand\"><Param Name=\"Gain\" Value=\"-4\"/><Param Name=\"Q\" "
        "Value=\"3\"/></Processor></MixerEffect>";
    Processor p;
    p.loadEffectXml(twoBands);
    p.prepareToPlay(48000.0, 512);
    const float expected[8] = { 7, -4, 4, 2, 0.8f, 3, 0.4f, 0.2f };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(plain(p, bandIds[i]), expected[i], 1.0e-6f) << bandIds[i];

    // A band the description lacks changes nothing; a parameter its band lacks is added and queued.
    runBlock(p);
    set(p, "GainHigh", -5.0f);
    EXPECT_TRUE(p.getPendingChanges().empty());
    EXPECT_EQ(p.getCurrentDescription().processors.size(), 2u);
    set(p, "FocusLow", 2.0f);
    EXPECT_FLOAT_EQ(described(p, 0, "Q"), 2.0f);
    ASSERT_EQ(p.getPendingChanges().size(), 1u);
    EXPECT_EQ(p.getPendingChanges()[0].processorIndex, 0);
    EXPECT_EQ(p.getPendingChanges()[0].parameterIndex, qIndex);
}

TEST(Spectrel, AChainRebuiltWithoutShowingItsBandsShowsThemWithTheNextBlock)
{
    Processor p;
    select(p, "Organic Drums");
    // A rebuild by the framework alone, as a new path to it would make: the values are recorded...
    set(p, "GainHigh", 9.0f);
    p.setProcessorParameter(3, "Gain", { -6.0f, -6.0f });
    p.rebuildProcessorChain();
    EXPECT_FLOAT_EQ(plain(p, "GainHigh"), 9.0f);
    // ...and the next block leaves them to the message thread, in real time: the audio thread tells the host
    // nothing.
    runBlock(p);
    EXPECT_FLOAT_EQ(plain(p, "GainHigh"), 9.0f);
    letTheMessageLoopRun(20);
    EXPECT_FLOAT_EQ(plain(p, "GainHigh"), -6.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(3, gainIndex), -6.0f);
}

// Rendering offline, the block shows them itself, with the block they came with; bypassed blocks just the same.
TEST(Spectrel, OfflineTheNextBlockShowsARebuiltChainsBandsBypassedOrNot)
{
    for (const bool bypassed : { false, true })
    {
        Processor p;
        p.setNonRealtime(true);
        select(p, "Organic Drums");
        p.setProcessorParameter(3, "Gain", { -6.0f, -6.0f });
        p.rebuildProcessorChain();
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        if (bypassed)
            p.processBlockBypassed(buffer, midi);
        else
            p.processBlock(buffer, midi);
        EXPECT_FLOAT_EQ(plain(p, "GainHigh"), -6.0f) << (bypassed ? "bypassed" : "processed");
    }
}

TEST(Spectrel, ReadBackTellsTheHostWithoutAGesture)
{
    Processor p;
    HostRecorder host;
    p.addListener(&host);
    select(p, "Megaphone");
    p.removeListener(&host);

    // Preset (index 0) and every band that moved; no gesture anywhere.
    EXPECT_TRUE(host.gestures.empty());
    EXPECT_GE(host.heard(0), 1);
    for (int i = 1; i <= 8; ++i)
    {
        EXPECT_GE(host.heard(i), 1) << bandIds[i - 1];
        EXPECT_FLOAT_EQ(host.last[i], p.getParameters()[i]->getValue()) << bandIds[i - 1];
    }
}

// Host automation chooses a preset inside a process call on the audio thread: the old bands play and show on
// until the message thread has built the new preset; it shows the new bands there, telling the host of each
// (outside any parameter callback of the host, so JUCE's VST 3 client passes them on).
TEST(Spectrel, HostAutomatedPresetIsBuiltOnTheMessageThreadWhichShowsItsBands)
{
    auto p = preparedProcessor();
    HostRecorder host;
    p->addListener(&host);
    std::thread audio(
        [&]
        {
            const Velmora::AudioThreadScope processCall;
            select(*p, "Studio Bass");
            EXPECT_FLOAT_EQ(plain(*p, "GainLowMids"), -1.0f) << "Pop Vocals' still";
            EXPECT_FALSE(p->hasWaitingChain());
            runBlock(*p);
        });
    audio.join();
    ASSERT_TRUE(p->isPresetRequestWaiting());
    const auto heardBefore = host;

    p->buildRequestedPreset(); // the timer
    EXPECT_FLOAT_EQ(plain(*p, "GainLowMids"), 2.0f);
    EXPECT_FLOAT_EQ(plain(*p, "FocusMids"), 2.5f);
    EXPECT_TRUE(p->hasWaitingChain());
    // Studio Bass moves every band of Pop Vocals but GainLow (-1 dB) and FocusLowMids (Q 1): the host hears of
    // those two as well, once, as of every band after every preset.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(host.heard(i) - heardBefore.heard(i), 1) << bandIds[i - 1];
    EXPECT_TRUE(host.gestures.empty());
    p->removeListener(&host);
}

// Rendering offline, an automated preset is built in place by the block it came with: its bands show with that
// block, and the message thread tells the host of them once more (JUCE's VST 3 client hands what changes in a
// block to the host's processing side only).
TEST(Spectrel, OfflineAutomatedPresetShowsItsBandsWithItsBlockAndTheMessageThreadTellsTheHostAgain)
{
    auto p = preparedProcessor();
    p->setNonRealtime(true);
    HostRecorder host;
    p->addListener(&host);
    std::thread audio(
        [&]
        {
            const Velmora::AudioThreadScope processCall;
            select(*p, "Studio Bass");
            EXPECT_FLOAT_EQ(plain(*p, "GainLowMids"), -1.0f) << "Pop Vocals' until the block";
            runBlock(*p);
            EXPECT_FLOAT_EQ(plain(*p, "GainLowMids"), 2.0f);
            EXPECT_FLOAT_EQ(plain(*p, "FocusMids"), 2.5f);
            EXPECT_FALSE(p->hasWaitingChain());
        });
    audio.join();
    const auto heardBefore = host;

    letTheMessageLoopRun(100);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(host.heard(i) - heardBefore.heard(i), 1) << bandIds[i - 1];
    EXPECT_TRUE(host.gestures.empty());
    EXPECT_TRUE(p->getPendingChanges().empty());

    // Told once: more blocks and more of the message loop say nothing.
    const auto heard = host.values;
    runBlock(*p);
    letTheMessageLoopRun(100);
    p->removeListener(&host);
    EXPECT_EQ(host.values, heard);
}

// Off the message thread (a rendering block, or a host's own thread choosing a preset) JUCE's client hands the band
// values to the host's processing side only, with that block or the host's next one: the message thread tells the
// host's view as soon as the block after that has begun, not after the pause it keeps in real time.
TEST(Spectrel, ReadBackShownOffTheMessageThreadReachesTheHostsViewWithTheBlockAfter)
{
    for (const bool inAProcessCall : { true, false })
    {
        auto p = preparedProcessor();
        p->setNonRealtime(true);
        letTheMessageLoopRun(60);
        HostRecorder host;
        p->addListener(&host);
        std::thread hostThread(
            [&]
            {
                const auto block = [&]
                {
                    const Velmora::AudioThreadScope processCall;
                    runBlock(*p);
                };
                if (inAProcessCall)
                {
                    const Velmora::AudioThreadScope processCall;
                    select(*p, "Studio Bass");
                    runBlock(*p);
                }
                else
                {
                    select(*p, "Studio Bass");
                    block(); // brings the values to the host's processing side
                }
                block();
            });
        hostThread.join();
        const auto heardFromThatThread = host;
        letTheMessageLoopRun(15);
        p->removeListener(&host);
        for (int i = 1; i <= 8; ++i)
            EXPECT_EQ(host.heard(i) - heardFromThatThread.heard(i), 1)
                << bandIds[i - 1] << (inAProcessCall ? ", rendering block" : ", host's thread");
    }
}

// An export: the host chooses a preset (with the block that brings it, or from a thread of its own before it), then
// sets a band with the block after, as its automation does. The host's view is not told the preset's value of that
// band over the host's own edit, which the host holds until it sends it (in a host, being told would replace the
// edit); the other bands it hears of once that block has begun.
TEST(Spectrel, ABandTheHostSetsRightAfterARenderedPresetIsNeverToldBackOver)
{
    for (const bool inAProcessCall : { true, false })
    {
        const char* const how = inAProcessCall ? "rendering block" : "host's thread";
        auto p = preparedProcessor();
        p->setNonRealtime(true);
        letTheMessageLoopRun(60);
        HostRecorder host;
        p->addListener(&host);
        const int gainMids = 3; // the parameter's index: "Preset" first, then the bands
        // The export runs on a thread of its own, the message loop here.
        const auto onTheExportThread = [](auto&& work)
        {
            std::thread exportThread(work);
            exportThread.join();
        };
        onTheExportThread(
            [&]
            {
                if (!inAProcessCall)
                    select(*p, "Studio Bass");
                const Velmora::AudioThreadScope processCall;
                if (inAProcessCall)
                    select(*p, "Studio Bass");
                runBlock(*p);
            });
        ASSERT_FLOAT_EQ(plain(*p, "GainMids"), -3.0f) << "Studio Bass' own, " << how;
        const auto toldWithTheBlock = host;
        // The host's edit is made and waits for its next block: meanwhile the view hears nothing it would take for
        // the plug-in's own edit.
        letTheMessageLoopRun(20);
        for (int i = 1; i <= 8; ++i)
            EXPECT_EQ(host.heard(i), toldWithTheBlock.heard(i)) << bandIds[i - 1] << ", before the next block, " << how;
        onTheExportThread(
            [&]
            {
                const Velmora::AudioThreadScope processCall;
                set(*p, "GainMids", 7.0f);
                runBlock(*p);
            });
        const auto heardTheEdit = host;
        letTheMessageLoopRun(100);
        p->removeListener(&host);
        EXPECT_FLOAT_EQ(plain(*p, "GainMids"), 7.0f) << how;
        EXPECT_EQ(host.heard(gainMids), heardTheEdit.heard(gainMids)) << "GainMids told again, " << how;
        EXPECT_FLOAT_EQ(host.last[gainMids], param(*p, "GainMids").convertTo0to1(7.0f)) << how;
        for (int i = 1; i <= 8; ++i)
            if (i != gainMids)
            {
                EXPECT_EQ(host.heard(i) - heardTheEdit.heard(i), 1) << bandIds[i - 1] << ", " << how;
            }
    }
}

// The host sets a band right after it chose a preset, while the preset still waits to be built: the band comes
// after the preset, as the host set them.
TEST(Spectrel, ABandSetWhileAnAutomatedPresetWaitsIsKeptOverThatPreset)
{
    auto p = preparedProcessor();
    {
        const Velmora::AudioThreadScope processCall;
        select(*p, "Studio Bass");
        set(*p, "GainMids", 7.0f);
    }
    p->buildRequestedPreset();
    EXPECT_FLOAT_EQ(plain(*p, "GainMids"), 7.0f);
    EXPECT_FLOAT_EQ(described(*p, 2, "Gain"), 7.0f);
    EXPECT_FLOAT_EQ(plain(*p, "GainLowMids"), 2.0f) << "Studio Bass' own";
}

// JUCE's VST 3 client hands what the plug-in tells the host to the host as an edit, and the host sends it back
// with its next block. Told Pop Vocals' bands, the host chooses Megaphone and then sends Pop Vocals' Gain Mids
// (4 dB) back: Megaphone keeps its own (-1 dB). Two blocks after the plug-in last told the host of the band, the
// same value is the host's own edit.
TEST(Spectrel, TheHostSendingBackBandsOfTheLastPresetChangesNothing)
{
    auto p = preparedProcessor();
    p->setNonRealtime(true);
    select(*p, "Studio Bass");
    select(*p, "Pop Vocals"); // the host is told Pop Vocals' bands
    ASSERT_FLOAT_EQ(plain(*p, "GainMids"), 4.0f);
    {
        const Velmora::AudioThreadScope processCall;
        select(*p, "Megaphone");
        runBlock(*p); // Megaphone's bands, told to the host
        ASSERT_FLOAT_EQ(plain(*p, "GainMids"), -1.0f);
        set(*p, "GainMids", 4.0f); // the echo, with the next block
        runBlock(*p);
    }
    EXPECT_FLOAT_EQ(plain(*p, "GainMids"), -1.0f);
    EXPECT_FLOAT_EQ(described(*p, 2, "Gain"), -1.0f);

    {
        // The plug-in told the host -1 dB again with the block that ignored the echo; two blocks on from there.
        const Velmora::AudioThreadScope processCall;
        runBlock(*p);
        runBlock(*p);
        set(*p, "GainMids", 4.0f); // the host's own, later
        runBlock(*p);
    }
    EXPECT_FLOAT_EQ(plain(*p, "GainMids"), 4.0f);
    EXPECT_FLOAT_EQ(described(*p, 2, "Gain"), 4.0f);
}

// The same echo while the host plays in real time: the band keeps what the chain plays, and the host is told so
// again from the message thread, never from the audio thread (JUCE's client would hand it on from there only with
// the block's output, and telling the host takes locks of its own).
TEST(Spectrel, InRealTimeAnEchoIsAnsweredFromTheMessageThreadNeverTheAudioThread)
{
    auto p = preparedProcessor();
    select(*p, "Studio Bass");
    select(*p, "Pop Vocals"); // told on this thread
    select(*p, "Megaphone");
    letTheMessageLoopRun(60);
    ASSERT_FLOAT_EQ(plain(*p, "GainMids"), -1.0f);

    struct ThreadRecorder : juce::AudioProcessorListener
    {
        std::thread::id audioThread;
        std::atomic<int> toldOnTheAudioThread { 0 };
        std::atomic<int> toldElsewhere { 0 };
        float megaphonesGainMids = 0.0f;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
        {
            // The host's own echo notifies too; what counts is the plug-in telling Megaphone's value.
            if (index != 3 || value != megaphonesGainMids)
                return;
            (std::this_thread::get_id() == audioThread ? toldOnTheAudioThread : toldElsewhere)++;
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    } recorder;
    recorder.megaphonesGainMids = param(*p, "GainMids").getValue();
    p->addListener(&recorder);
    std::thread audio(
        [&]
        {
            recorder.audioThread = std::this_thread::get_id();
            const Velmora::AudioThreadScope processCall;
            set(*p, "GainMids", 4.0f); // Pop Vocals' value, sent back by the host
            runBlock(*p);
            runBlock(*p);
        });
    audio.join();
    EXPECT_EQ(recorder.toldOnTheAudioThread.load(), 0);
    letTheMessageLoopRun(60);
    p->removeListener(&recorder);
    EXPECT_GE(recorder.toldElsewhere.load(), 1) << "told from the message thread";
    EXPECT_FLOAT_EQ(plain(*p, "GainMids"), -1.0f);
    EXPECT_FLOAT_EQ(described(*p, 2, "Gain"), -1.0f);
}

TEST(Spectrel, ReadBackOnTheMessageThreadIsAnnouncedAgainFromTheMessageLoop)
{
    Processor p;
    HostRecorder host;
    p.addListener(&host);
    select(p, "Big Band"); // moves all eight
    const auto heardBefore = host;
    letTheMessageLoopRun(100);
    p.removeListener(&host);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(host.heard(i) - heardBefore.heard(i), 1) << bandIds[i - 1];
    EXPECT_TRUE(host.gestures.empty());
}

namespace
{

/** A host whose listener is slow on the first band it hears of, as a host busy with its own view may be; it counts
    the band values that reach it once its other thread has begun to delete the plug-in. */
struct SlowHost : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        if (index < 1 || index > 8)
            return;
        if (deleting.load())
            ++heardWhileDeleting;
        if (!entered.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    std::atomic<bool> entered { false };
    std::atomic<bool> deleting { false };
    std::atomic<int> heardWhileDeleting { 0 };
};

} // namespace

// Spectrel deleted on another thread while the message thread announces a preset's bands to a slow host: the
// delete never crashes, and no band it announces reaches the host from then on but the one being heard.
TEST(Spectrel, DeletedWhileAnnouncingItsBandsItTellsTheHostNothingMore)
{
    letTheMessageLoopRun(50);
    auto p = preparedProcessor();
    select(*p, "Big Band"); // moves all eight, announced again 40 ms later
    SlowHost host;
    p->addListener(&host);

    std::atomic<bool> deleted { false };
    std::thread deleter(
        [&]
        {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!host.entered.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            // The host's listener stays attached: it goes with the plug-in, as a VST 3 controller does.
            host.deleting = true;
            p.reset();
            deleted = true;
        });
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (!deleted.load() && juce::Time::getMillisecondCounter() < end)
    {
        juce::dispatchNextMessageOnSystemQueue(true);
        juce::Thread::sleep(1);
    }
    deleter.join();
    letTheMessageLoopRun(100);

    EXPECT_TRUE(host.entered.load()) << "the bands were never announced";
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(host.heardWhileDeleting.load(), 0);
}

namespace
{

/** What a parameter tells the host: its value, or the start or end of a gesture. */
enum class HostMessage
{
    value,
    gestureBegin,
    gestureEnd
};

/** A host whose listener, on the first message of one kind it hears of a band, needs a lock of the host's own that
    the host's other thread holds while it deletes the plug-in or takes a listener off the band, as a host's
    performEdit (or beginEdit, endEdit) may; it gives up after 5 s. It counts every message whose call starts once
    that thread has begun. */
struct LockedHost : juce::AudioProcessorListener
{
    explicit LockedHost(HostMessage kind = HostMessage::value) : waitsOn(kind) {}

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        hear(HostMessage::value, index);
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        hear(HostMessage::gestureBegin, index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        hear(HostMessage::gestureEnd, index);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    const HostMessage waitsOn;
    std::mutex hostLock;
    std::atomic<bool> entered { false };
    std::atomic<bool> deleting { false }; // set with hostLock held, just before the other thread acts
    std::atomic<bool> gotLock { false };
    std::atomic<int> heardWhileDeleting { 0 };

private:
    void hear(HostMessage kind, int index)
    {
        if (deleting.load())
            ++heardWhileDeleting;
        if (kind != waitsOn || index < 1 || index > 8 || entered.exchange(true))
            return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!deleting.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        if (velmora_test::tryLockFor(hostLock, std::chrono::seconds(5)))
        {
            gotLock = true;
            hostLock.unlock();
        }
    }
};

/** A listener of a parameter's own, as the plug-in and JUCE's parameter tree add to each band. */
struct BandListener : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool) override {}
};

} // namespace

// The host deletes Spectrel on another thread, holding a lock that its listener, being told a band value by the
// message thread meanwhile, waits for: the delete must not wait for that listener (which would wait for the
// delete), and nothing more reaches the host once the delete has begun.
TEST(Spectrel, AHostDeletingItUnderALockItsListenerNeedsNeverWaitsForTheListener)
{
    letTheMessageLoopRun(50);
    auto p = preparedProcessor();
    select(*p, "Big Band"); // moves all eight, announced again 40 ms later
    LockedHost host;
    p->addListener(&host);

    std::atomic<bool> deleted { false };
    std::atomic<long long> deleteMs { -1 };
    std::thread deleter(
        [&]
        {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!host.entered.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            const std::lock_guard<std::mutex> hostLock(host.hostLock);
            host.deleting = true;
            const auto start = std::chrono::steady_clock::now();
            // The host's listener stays attached: it goes with the plug-in, as a VST 3 controller does.
            p.reset();
            deleteMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            deleted = true;
        });
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (!deleted.load() && juce::Time::getMillisecondCounter() < end)
    {
        juce::dispatchNextMessageOnSystemQueue(true);
        juce::Thread::sleep(1);
    }
    deleter.join();
    letTheMessageLoopRun(100);

    EXPECT_TRUE(host.entered.load()) << "the bands were never announced";
    EXPECT_TRUE(deleted.load());
    EXPECT_TRUE(host.gotLock.load()) << "the delete waited " << deleteMs.load() << " ms for the host's listener";
    EXPECT_EQ(host.heardWhileDeleting.load(), 0);
}

struct HostMessageCase
{
    const char* name;
    HostMessage message;
};

void PrintTo(const HostMessageCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpectrelHostMessage : public testing::TestWithParam<HostMessageCase>
{
};

// Whatever a band tells the host (its value, as from a read-back, or a gesture, as from the editor's knob), the
// host's listener is called with nothing of the band's held: another thread taking a listener off the band (as the
// plug-in's destructor and JUCE's parameter tree do) while the host holds the lock its listener waits for goes on.
TEST_P(SpectrelHostMessage, TakingAListenerOffABandNeverWaitsForTheHostHearingOfIt)
{
    const auto message = GetParam().message;
    Processor p;
    auto& band = param(p, bandIds[0]);
    LockedHost host(message);
    p.addListener(&host);
    BandListener other;
    band.addListener(&other);
    if (message == HostMessage::gestureEnd)
        band.beginChangeGesture();

    std::atomic<bool> removed { false };
    std::atomic<long long> removeMs { -1 };
    std::thread remover(
        [&]
        {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!host.entered.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            const std::lock_guard<std::mutex> hostLock(host.hostLock);
            host.deleting = true;
            const auto start = std::chrono::steady_clock::now();
            band.removeListener(&other);
            removeMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            removed = true;
        });
    switch (message)
    {
    case HostMessage::value:
        band.setValueNotifyingHost(0.75f);
        break;
    case HostMessage::gestureBegin:
        band.beginChangeGesture();
        band.endChangeGesture();
        break;
    case HostMessage::gestureEnd:
        band.endChangeGesture();
        break;
    }
    remover.join();
    p.removeListener(&host);

    EXPECT_TRUE(host.entered.load());
    EXPECT_TRUE(removed.load());
    EXPECT_TRUE(host.gotLock.load()) << "taking a listener off waited " << removeMs.load() << " ms for the host";
}

INSTANTIATE_TEST_SUITE_P(Messages, SpectrelHostMessage,
                         testing::Values(HostMessageCase { "Value", HostMessage::value },
                                         HostMessageCase { "GestureBegin", HostMessage::gestureBegin },
                                         HostMessageCase { "GestureEnd", HostMessage::gestureEnd }),
                         [](const testing::TestParamInfo<HostMessageCase>& info) { return info.param.name; });

//==============================================================================
// Measured gains through the block entry. A bell is matched at its centre, so with the other three gains at
// 0 dB (flat bells) a band's gain at its centre frequency is exactly its own setting.

/** The response of a preset as loaded, computed from its four bells' and cut sections' own designs. */
double designedDb(const PresetRow& row, double frequency, const std::array<float, 4>& gains)
{
    const double rate = 48000.0, q = 0.7071067811865476;
    double gain = 1.0;
    for (int band = 0; band < 4; ++band)
        gain *= sectionGain(biquad::makePeak(row.freq[band], row.q[band], std::pow(10.0f, 0.05f * gains[band]), rate),
                            frequency, rate);
    for (const auto& cut : row.cuts)
    {
        // Every factory cut is steep; the corners not written keep their defaults (20 Hz, 20 kHz).
        double low = 20.0, high = 20000.0;
        for (const auto& [name, value] : cut)
        {
            if (juce::String(name) == "LowCut")
                low = juce::String(value).getDoubleValue();
            if (juce::String(name) == "HighCut")
                high = juce::String(value).getDoubleValue();
        }
        gain *= sectionGain(biquad::makeHighpass(low, q, rate), frequency, rate) *
                sectionGain(biquad::makeLowpass(high, q, rate), frequency, rate);
    }
    return velmora_test::toDb(gain);
}

struct BandGainCase
{
    const char* preset;
    std::vector<std::pair<const char*, float>> settings;
    double frequency;
    double expectedDb;
};

class SpectrelBandGain : public testing::TestWithParam<BandGainCase>
{
};

TEST_P(SpectrelBandGain, AtTheBandsCentre)
{
    const auto& c = GetParam();
    auto p = preparedProcessor();
    select(*p, c.preset);
    for (const char* id : { "GainLow", "GainLowMids", "GainMids", "GainHigh" })
        set(*p, id, 0.0f);
    for (const auto& [id, value] : c.settings)
        set(*p, id, value);
    // Plus what a preset's cut filters take there (0 dB without them), from their coefficients.
    const auto& row = presetTable()[static_cast<size_t>(presetIndex(c.preset))];
    const double expected = c.expectedDb + designedDb(row, c.frequency, { 0, 0, 0, 0 });
    EXPECT_NEAR(measureDb(*p, c.frequency), expected, 0.01) << c.preset << " at " << c.frequency << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpectrelBandGain,
    testing::Values(BandGainCase { "Pop Vocals", { { "GainLow", -12.0f } }, 300.0, -12.0 },
                    BandGainCase { "Pop Vocals", { { "GainLowMids", 9.0f }, { "FocusLowMids", 4.0f } }, 650.0, 9.0 },
                    BandGainCase { "Pop Vocals", { { "GainMids", 6.0f } }, 4500.0, 6.0 },
                    BandGainCase { "Pop Vocals", { { "GainHigh", -15.0f } }, 15000.0, -15.0 },
                    BandGainCase { "Pop Vocals", {}, 4500.0, 0.0 }, // all four flat
                    BandGainCase { "Studio Bass", { { "GainLow", 15.0f }, { "FocusLow", 16.0f } }, 60.0, 15.0 },
                    BandGainCase { "Studio Bass", { { "GainHigh", -7.0f }, { "FocusHigh", 0.05f } }, 900.0, -7.0 },
                    BandGainCase { "Snappy Drums", { { "GainMids", 3.0f } }, 2200.0, 3.0 },
                    // Megaphone's band 2 (900 Hz) lies below band 1: nothing relies on their order.
                    BandGainCase { "Megaphone", { { "GainMids", 8.0f } }, 900.0, 8.0 }));

TEST(Spectrel, PopVocalsAsLoadedSoundsWithTheWholeDecibelsItsControlsShow)
{
    const auto& row = presetTable()[9];
    auto p = preparedProcessor();
    const std::array<float, 4> exact { -1.0f, -1.5f, 4.0f, 1.5f };
    const std::array<float, 4> rounded { -1.0f, -1.0f, 4.0f, 2.0f };
    for (const double frequency : { 100.0, 300.0, 650.0, 1000.0, 4500.0, 15000.0 })
    {
        const double measured = measureDb(*p, frequency);
        EXPECT_NEAR(measured, designedDb(row, frequency, rounded), 0.01) << frequency << " Hz";
    }
    // The document's half decibels would sound half a decibel quieter here: the measurement tells them apart.
    EXPECT_GT(designedDb(row, 650.0, rounded) - designedDb(row, 650.0, exact), 0.4);
    EXPECT_GT(designedDb(row, 15000.0, rounded) - designedDb(row, 15000.0, exact), 0.4);
}

struct CutCase
{
    const char* preset;
    double frequency;
    double expectedDb; ///< from the cut sections' coefficients; a low corner is within 0.02 of -3.01 dB
};

class SpectrelCut : public testing::TestWithParam<CutCase>
{
};

TEST_P(SpectrelCut, CutsWhereTheDescriptionSays)
{
    const auto& c = GetParam();
    auto p = preparedProcessor();
    select(*p, c.preset);
    for (const char* id : { "GainLow", "GainLowMids", "GainMids", "GainHigh" })
        set(*p, id, 0.0f);
    const double measured = measureDb(*p, c.frequency);
    EXPECT_NEAR(measured,
                designedDb(presetTable()[static_cast<size_t>(presetIndex(c.preset))], c.frequency, { 0, 0, 0, 0 }),
                0.01);
    EXPECT_NEAR(measured, c.expectedDb, 0.01) << c.preset << " at " << c.frequency << " Hz";
}

// Two-pole sections matched to the Butterworth prototype at DC and Nyquist: -3.01 dB at a low corner; a high
// corner loses a little more as it nears Nyquist (-3.12 dB at 4 kHz, -3.54 at 8 kHz, -3.95 at 10 kHz), and two
// octaves out the prototype's 24.1 dB.
INSTANTIATE_TEST_SUITE_P(
    Table, SpectrelCut,
    testing::Values(CutCase { "Megaphone", 500.0, -3.013 }, CutCase { "Megaphone", 125.0, -24.100 },
                    CutCase { "Megaphone", 1000.0, -0.286 }, CutCase { "Megaphone", 4000.0, -3.118 },
                    CutCase { "Megaphone", 16000.0, -27.406 }, CutCase { "Metal Guitar", 80.0, -3.011 },
                    CutCase { "Metal Guitar", 20.0, -24.363 }, CutCase { "Metal Guitar", 8000.0, -3.539 },
                    CutCase { "Rock Guitar", 75.0, -3.032 }, CutCase { "Rock Guitar", 10000.0, -3.946 },
                    CutCase { "Rock Guitar", 20000.0, -17.572 }, CutCase { "Pop Vocals", 20.0, 0.0 },
                    CutCase { "Pop Vocals", 20000.0, 0.0 }));

//==============================================================================
TEST(Spectrel, SavedStateHoldsTheNineParametersInTheOrderOfTheirIds)
{
    Processor p;
    const auto block = stateOf(p);
    auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("Velmora"));
    EXPECT_EQ(xml->getAttributeName(0), "Plugin");
    EXPECT_EQ(xml->getAttributeValue(0), "Spectrel");
    EXPECT_EQ(xml->getAttributeName(1), "Version");
    EXPECT_EQ(xml->getAttributeValue(1), "0.9.0");
    const std::pair<const char*, double> expected[] = {
        { "FocusHigh", 0.2 },    { "FocusLow", 0.8 }, { "FocusLowMids", 1.0 },
        { "FocusMids", 0.4 },    { "GainHigh", 2.0 }, { "GainLow", -1.0 },
        { "GainLowMids", -1.0 }, { "GainMids", 4.0 }, { "Preset", 9.0 },
    };
    ASSERT_EQ(xml->getNumChildElements(), 9);
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(xml->getChildElement(i)->getStringAttribute("id"), expected[i].first);
        EXPECT_NEAR(xml->getChildElement(i)->getDoubleAttribute("value"), expected[i].second, 1.0e-6);
    }
}

/** Output of a fixed noise burst after a fresh prepare, so that filter histories are equal. */
juce::AudioBuffer<float> probe(Processor& p)
{
    p.prepareToPlay(48000.0, 512);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    juce::AudioBuffer<float> audio(2, 8192);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(ch, i, noise(random));
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, start, 512);
        p.processBlock(block, midi);
    }
    return audio;
}

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return worst;
}

struct StateCase
{
    const char* name;
    const char* preset;
    std::vector<std::pair<const char*, float>> edits;
};

class SpectrelState : public testing::TestWithParam<StateCase>
{
};

TEST_P(SpectrelState, RestoresThePresetAndTheBandsWhateverCameBefore)
{
    const auto& c = GetParam();
    auto original = preparedProcessor();
    select(*original, c.preset);
    for (const auto& [id, value] : c.edits)
        set(*original, id, value);
    runBlock(*original);
    const auto block = stateOf(*original);
    const auto expected = probe(*original);

    // Into a fresh instance, into one on the same preset with other edits, and into one elsewhere.
    for (const char* before : { "", c.preset, "Airy Woodwinds" })
    {
        auto restored = preparedProcessor();
        if (*before != '\0')
        {
            select(*restored, before);
            for (const char* id : bandIds)
                set(*restored, id, 3.0f);
            runBlock(*restored);
        }
        restore(*restored, block);
        EXPECT_EQ(presetOf(*restored).getIndex(), presetOf(*original).getIndex()) << c.name << " after " << before;
        for (const char* id : bandIds)
            EXPECT_NEAR(plain(*restored, id), plain(*original, id), 1.0e-5f)
                << c.name << " after " << before << ": " << id;
        // A reloaded session plays what was saved to the last bit.
        for (int band = 0; band < 4; ++band)
        {
            EXPECT_EQ(described(*restored, band, "Gain"), described(*original, band, "Gain"))
                << c.name << " after " << before << ": band " << band;
            EXPECT_EQ(described(*restored, band, "Q"), described(*original, band, "Q"))
                << c.name << " after " << before << ": band " << band;
        }
        EXPECT_EQ(maxDifference(probe(*restored), expected), 0.0f) << c.name << " after " << before;
        EXPECT_EQ(stateOf(*restored), block) << c.name << " after " << before;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpectrelState,
    testing::Values(
        StateCase { "PopVocalsAsLoaded", "Pop Vocals", {} },
        StateCase { "PopVocalsEdited", "Pop Vocals", { { "GainMids", 6.0f }, { "FocusHigh", 3.0f } } },
        StateCase { "MegaphoneEdited", "Megaphone", { { "GainLow", -15.0f }, { "FocusLowMids", 0.05f } } },
        StateCase { "StringsAsLoaded", "Strings", {} },
        // The musician's whole decibels equal to what a preset's half decibels show: they survive.
        StateCase {
            "PopVocalsBackToItsShownGain", "Pop Vocals", { { "GainLowMids", 0.0f }, { "GainLowMids", -1.0f } } },
        StateCase { "PopVocalsHighBackToItsShownGain", "Pop Vocals", { { "GainHigh", 5.0f }, { "GainHigh", 2.0f } } },
        StateCase { "PopVocalsShownGainsSetAgain", "Pop Vocals", { { "GainLowMids", -1.0f }, { "GainHigh", 2.0f } } },
        StateCase { "RockGuitarEveryBand",
                    "Rock Guitar",
                    { { "GainLow", 1.0f },
                      { "GainLowMids", 2.0f },
                      { "GainMids", 3.0f },
                      { "GainHigh", 4.0f },
                      { "FocusLow", 5.0f },
                      { "FocusLowMids", 6.0f },
                      { "FocusMids", 7.0f },
                      { "FocusHigh", 8.0f } } }),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(Spectrel, RestoringTheCurrentStateBuildsNoChainAndQueuesNothing)
{
    auto p = preparedProcessor();
    set(*p, "GainHigh", -6.0f);
    runBlock(*p);
    const auto block = stateOf(*p);
    restore(*p, block);
    EXPECT_FALSE(p->hasWaitingChain());
    EXPECT_TRUE(p->getPendingChanges().empty());
    EXPECT_EQ(stateOf(*p), block);
}

// A state that holds the preset and only some bands: the bands it lacks take the restored preset's own values
// (as the controls show them), never what was loaded or edited before, whichever preset came before.
TEST(Spectrel, APartialStateGivesThePresetsOwnValuesToTheBandsItLacks)
{
    Processor source;
    select(source, "Pop Vocals");
    set(source, "GainMids", -8.0f);
    auto xml =
        juce::AudioProcessor::getXmlFromBinary(stateOf(source).getData(), static_cast<int>(stateOf(source).getSize()));
    for (const char* id :
         { "GainLow", "GainLowMids", "GainHigh", "FocusLow", "FocusLowMids", "FocusMids", "FocusHigh" })
        xml->removeChildElement(xml->getChildByAttribute("id", id), true);
    const auto partial = blockOf(*xml);
    xml->removeChildElement(xml->getChildByAttribute("id", "GainMids"), true);
    const auto presetOnly = blockOf(*xml);

    for (const char* before : { "Pop Vocals", "Megaphone" })
    {
        for (const auto* state : { &partial, &presetOnly })
        {
            auto p = preparedProcessor();
            select(*p, before);
            for (const char* id : bandIds)
                set(*p, id, 3.0f);
            runBlock(*p);
            restore(*p, *state);
            EXPECT_EQ(p->getCurrentEffect().name, "Pop Vocals");
            const float mids = state == &partial ? -8.0f : 4.0f;
            const float gains[4] = { -1.0f, -1.0f, mids, 2.0f };
            const float qs[4] = { 0.8f, 1.0f, 0.4f, 0.2f };
            for (int band = 0; band < 4; ++band)
            {
                const auto what = std::string(before) + (state == &partial ? ", partial" : ", preset only") +
                                  ": band " + std::to_string(band);
                EXPECT_FLOAT_EQ(plain(*p, bandIds[band]), gains[band]) << what;
                EXPECT_NEAR(plain(*p, bandIds[band + 4]), qs[band], 1.0e-5f) << what;
                runBlock(*p);
                EXPECT_FLOAT_EQ(p->getNewestChainParameter(band, gainIndex), gains[band]) << what;
                EXPECT_NEAR(p->getNewestChainParameter(band, qIndex), qs[band], 1.0e-5f) << what;
            }
        }
    }
}

TEST(Spectrel, StateWithoutPresetRestoresTheBandsOnTheCurrentPreset)
{
    Processor source;
    select(source, "Big Band");
    set(source, "GainMids", -8.0f);
    auto xml =
        juce::AudioProcessor::getXmlFromBinary(stateOf(source).getData(), static_cast<int>(stateOf(source).getSize()));
    xml->removeChildElement(xml->getChildByAttribute("id", "Preset"), true);

    Processor p;
    select(p, "Strings");
    restore(p, blockOf(*xml));
    EXPECT_EQ(p.getCurrentEffect().name, "Strings");
    EXPECT_FLOAT_EQ(plain(p, "GainMids"), -8.0f);
    EXPECT_FLOAT_EQ(described(p, 2, "Gain"), -8.0f);
}

TEST(Spectrel, DamagedAndForeignStatesChangeNothing)
{
    Processor source;
    select(source, "Funky Bass");
    set(source, "GainLow", 9.0f);
    const auto good = stateOf(source);

    std::vector<std::pair<std::string, juce::MemoryBlock>> bad;
    for (size_t cut = 0; cut + 1 < good.getSize(); cut += 7)
        bad.emplace_back("cut to " + std::to_string(cut), juce::MemoryBlock(good.getData(), cut));
    std::mt19937 random(9);
    for (const size_t size : { 1u, 8u, 9u, 100u, 5000u })
    {
        juce::MemoryBlock bytes(size);
        for (size_t i = 0; i < size; ++i)
            static_cast<unsigned char*>(bytes.getData())[i] = static_cast<unsigned char>(random());
        if (size >= 8)
            bytes.copyFrom("VC2!", 0, 4);
        bad.emplace_back("random " + std::to_string(size), bytes);
    }
    auto xml = juce::AudioProcessor::getXmlFromBinary(good.getData(), static_cast<int>(good.getSize()));
    auto variant = [&](const std::string& what, auto&& change)
    {
        auto copy = *xml;
        change(copy);
        bad.emplace_back(what, blockOf(copy));
    };
    variant("Tonalis's", [](juce::XmlElement& e) { e.setAttribute("Plugin", "Tonalis"); });
    variant("no Plugin", [](juce::XmlElement& e) { e.removeAttribute("Plugin"); });
    variant("another root", [](juce::XmlElement& e) { e.setTagName("Orvane"); });
    variant("a band NaN",
            [](juce::XmlElement& e) { e.getChildByAttribute("id", "GainLow")->setAttribute("value", "nan"); });
    variant("a band infinite",
            [](juce::XmlElement& e) { e.getChildByAttribute("id", "FocusMids")->setAttribute("value", "-inf"); });
    variant("a band not a number",
            [](juce::XmlElement& e) { e.getChildByAttribute("id", "GainHigh")->setAttribute("value", "loud"); });

    auto victim = preparedProcessor();
    const auto before = stateOf(*victim);
    const auto description = victim->getCurrentDescription();
    for (const auto& [what, block] : bad)
    {
        restore(*victim, block);
        EXPECT_EQ(stateOf(*victim), before) << what;
        EXPECT_FALSE(victim->hasWaitingChain()) << what;
        EXPECT_TRUE(victim->getPendingChanges().empty()) << what;
        for (int band = 0; band < 4; ++band)
            EXPECT_EQ(described(*victim, band, "Gain"),
                      description.processors[static_cast<size_t>(band)].params[2].value0)
                << what;
    }
}

TEST(Spectrel, OutOfRangeBandValuesInAStateAreHeldInRange)
{
    Processor source;
    auto xml =
        juce::AudioProcessor::getXmlFromBinary(stateOf(source).getData(), static_cast<int>(stateOf(source).getSize()));
    xml->getChildByAttribute("id", "GainLow")->setAttribute("value", 40.0);
    xml->getChildByAttribute("id", "FocusHigh")->setAttribute("value", -3.0);
    Processor p;
    restore(p, blockOf(*xml));
    EXPECT_FLOAT_EQ(plain(p, "GainLow"), 15.0f);
    EXPECT_FLOAT_EQ(described(p, 0, "Gain"), 15.0f);
    EXPECT_FLOAT_EQ(plain(p, "FocusHigh"), 0.05f);
    EXPECT_NEAR(described(p, 3, "Q"), 0.05f, 1.0e-6f);
}

//==============================================================================
TEST(Spectrel, BandAutomationInTheBlockEntryAllocatesNothing)
{
    auto p = preparedProcessor();
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    set(*p, "GainMids", 5.0f); // allocate the description's storage before counting
    size_t allocations = 0;
    {
        velmora_test::ScopedAllocationCounter counter;
        for (int block = 0; block < 16; ++block)
        {
            set(*p, bandIds[block % 8], block % 2 == 0 ? 1.0f : 2.0f);
            p->processBlock(buffer, midi);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
}

TEST(Spectrel, BandAutomationWhilePresetsChangeNeitherDeadlocksNorLosesTheLastPreset)
{
    // A band automated on the audio thread holds that parameter's listener lock while it queues; a preset
    // chosen in the editor meanwhile rebuilds and shows every band. Neither may wait for the other for ever.
    auto p = preparedProcessor();
    std::atomic<bool> done { false }, stop { false };
    std::thread watchdog(
        [&]
        {
            for (int i = 0; i < 600 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!done.load())
            {
                std::fprintf(stderr, "deadlock: band automation against preset changes\n");
                std::_Exit(1);
            }
        });
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            for (int block = 0; !stop.load(); ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample(ch, i, 0.1f * std::sin(0.05f * (float)i));
                set(*p, bandIds[block % 8], static_cast<float>(block % 7));
                if (block % 5 == 0)
                    select(*p, presetTable()[static_cast<size_t>(block % 14)].name);
                p->processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        finite = finite.load() && std::isfinite(buffer.getSample(ch, i));
                ++blocks;
            }
        });
    for (int step = 0; step < 200 || blocks.load() < 200; ++step)
    {
        select(*p, presetTable()[static_cast<size_t>((step * 5) % 14)].name);
        set(*p, bandIds[(step * 3) % 8], static_cast<float>(step % 5));
        if (step % 40 == 0)
        {
            const auto state = stateOf(*p);
            restore(*p, state);
        }
    }
    stop = true;
    audio.join();
    // Away from "Strings" first: the threads may have left it selected, with bands moved since, and choosing the
    // preset that is already chosen changes nothing.
    select(*p, juce::String(presetTable()[0].name) == "Strings" ? presetTable()[1].name : presetTable()[0].name);
    select(*p, "Strings");
    done = true;
    watchdog.join();

    EXPECT_TRUE(finite.load());
    runBlock(*p);
    EXPECT_EQ(p->getCurrentEffect().name, "Strings");
    EXPECT_FLOAT_EQ(plain(*p, "GainHigh"), 3.0f);
    EXPECT_FLOAT_EQ(p->getNewestChainParameter(3, gainIndex), 3.0f);
}

//==============================================================================
TEST(SpectrelResources, PresetsThenFontsThenLogoInTableOrder)
{
    const auto& table = Velmora::spectrelResources();
    std::vector<std::string> names(table.names, table.names + table.numNames);
    std::vector<std::string> expected;
    for (const auto& row : presetTable())
        expected.push_back(juce::String(row.name).replaceCharacter(' ', '_').toStdString() + "_xml");
    for (const char* name : { "InterMedium_otf", "InterLight_otf", "Notarel_otf", "VelmoraLogo_svg" })
        expected.push_back(name);
    EXPECT_EQ(names, expected);
}

/** The document of one preset row, written the way the factory presets are: CR LF line ends, one space
    before each processor, two before each parameter, a band's parameters as Q, Freq, Gain. */
std::string documentOf(const PresetRow& row, const std::array<std::array<const char*, 3>, 4>& bandTexts)
{
    std::string text = "<?xml version=\"1.0\"?>\r\n<MixerEffect Name=\"" + std::string(row.name) +
                       "\" Id=\"1003\" EffectsGroup=\"all\" UseAmount=\"0\" Color=\"FF0040D0\">\r\n";
    for (const auto& band : bandTexts)
        text += std::string(" <Processor Name=\"ParametricEqBand\">\r\n") + "  <Param Name=\"Q\" Value=\"" + band[2] +
                "\"/>\r\n" + "  <Param Name=\"Freq\" Value=\"" + band[0] + "\"/>\r\n" +
                "  <Param Name=\"Gain\" Value=\"" + band[1] + "\"/>\r\n" + " </Processor>\r\n";
    for (const auto& cut : row.cuts)
    {
        text += " <Processor Name=\"LowHighCut\">\r\n";
        for (const auto& [name, value] : cut)
            text += "  <Param Name=\"" + std::string(name) + "\" Value=\"" + value + "\"/>\r\n";
        text += " </Processor>\r\n";
    }
    return text + "</MixerEffect>\r\n";
}

TEST(SpectrelResources, EveryPresetDocumentHasTheFactoryShape)
{
    // The numbers as the documents write them (the shortest text of each value).
    auto number = [](float v)
    {
        auto s = juce::String(v, 2);
        while (s.containsChar('.') && (s.endsWithChar('0') || s.endsWithChar('.')))
            s = s.dropLastCharacters(1);
        return s;
    };
    for (const auto& row : presetTable())
    {
        std::array<juce::String, 12> texts;
        std::array<std::array<const char*, 3>, 4> bands {};
        for (int b = 0; b < 4; ++b)
        {
            texts[(size_t)(3 * b)] = number(row.freq[b]);
            texts[(size_t)(3 * b + 1)] = number(row.gain[b]);
            texts[(size_t)(3 * b + 2)] = number(row.q[b]);
            for (int k = 0; k < 3; ++k)
                bands[(size_t)b][(size_t)k] = texts[(size_t)(3 * b + k)].toRawUTF8();
        }
        const auto resource = juce::String(row.name).replaceCharacter(' ', '_') + "_xml";
        int size = 0;
        const char* data = Velmora::getNamedResource(Velmora::spectrelResources(), resource.toRawUTF8(), size);
        ASSERT_NE(data, nullptr) << resource;
        EXPECT_EQ(std::string(data, static_cast<size_t>(size)), documentOf(row, bands)) << row.name;
    }
}

} // namespace

// The host sets a band between the control's steps (0.537, 1.1 dB, shown and played as 1 dB) just before, with or
// just after it chooses a preset: each way, with every preset and every gain band, and also where the band already
// holds 1 dB from the preset before (so the parameter tree sees no change), the new preset plays and shows what the
// host's order gives: set before, the preset's own band; set with it (host automation, one block) or after, 1 dB on
// top of the preset; and the host is told the value the control holds.
TEST(Spectrel, ABandSetAroundAPresetChangeEndsAsTheHostsOrderHasItForEveryPreset)
{
    enum Order
    {
        bandThenPreset,
        presetThenBandInOneBlock,
        presetThenBand
    };
    for (const auto& row : presetTable())
        for (int band = 0; band < 4; ++band)
            for (const auto order : { bandThenPreset, presetThenBandInOneBlock, presetThenBand })
            {
                Processor p;
                // Organic Drums' GainLow and Big Band's GainHigh are 1 dB: the value the host is about to set.
                select(p, row.name == std::string("Organic Drums") ? "Big Band" : "Organic Drums");
                letTheMessageLoopRun(5);
                auto& gain = param(p, bandIds[band]);
                HostRecorder host;
                p.addListener(&host);
                if (order == bandThenPreset)
                {
                    gain.setValueNotifyingHost(0.537f);
                    select(p, row.name);
                }
                else if (order == presetThenBand)
                {
                    select(p, row.name);
                    gain.setValueNotifyingHost(0.537f);
                }
                else
                {
                    std::thread audio(
                        [&]
                        {
                            const Velmora::AudioThreadScope processCall;
                            select(p, row.name);
                            gain.setValueNotifyingHost(0.537f);
                            runBlock(p);
                        });
                    audio.join();
                }
                letTheMessageLoopRun(10);
                runBlock(p);
                p.removeListener(&host);
                const float expected = order == bandThenPreset ? shownGain(row.gain[band]) : 1.0f;
                const auto what = std::string(row.name) + " band " + std::to_string(band) + " order " +
                                  std::to_string(static_cast<int>(order));
                EXPECT_FLOAT_EQ(p.getNewestChainParameter(band, gainIndex), expected) << what;
                EXPECT_FLOAT_EQ(plain(p, bandIds[band]), expected) << what;
                if (order == bandThenPreset)
                {
                    EXPECT_FLOAT_EQ(host.last[band + 1], gain.getValue()) << what << ": told as the control holds it";
                }
            }
}
