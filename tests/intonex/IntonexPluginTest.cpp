// The Intonex plug-in processor, called directly over its shared-code library: parameters, the scale mapping
// onto the note switches, presets, the saved state, the latency the host is told and the corrected pitch.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fftw3.h>

#include "core/AllocationCounter.h"
#include "core/PitchMeasurement.h"
#include "plugins/intonex/IntonexPlugin.h"
#include "plugins/intonex/IntonexScales.h"

namespace
{

using Processor = Velmora::Intonex::PluginProcessor;

juce::AudioParameterChoice& choiceOf(Processor& p, const char* id)
{
    return *dynamic_cast<juce::AudioParameterChoice*>(p.getValueTreeState().getParameter(id));
}

juce::RangedAudioParameter& amountOf(Processor& p)
{
    return *p.getValueTreeState().getParameter("Amount");
}

void setChoice(Processor& p, const char* id, const juce::String& text)
{
    auto& parameter = choiceOf(p, id);
    const int index = parameter.choices.indexOf(text);
    ASSERT_GE(index, 0) << text;
    parameter.setValueNotifyingHost(parameter.convertTo0to1(static_cast<float>(index)));
}

juce::MemoryBlock stateOf(Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void runBlocks(Processor& p, std::vector<float>& left, std::vector<float>& right, int blockSize = 512)
{
    juce::MidiBuffer midi;
    for (size_t start = 0; start < left.size(); start += static_cast<size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min(left.size() - start, static_cast<size_t>(blockSize)));
        float* channels[2] = { left.data() + start, right.data() + start };
        juce::AudioBuffer<float> buffer(channels, 2, n);
        p.processBlock(buffer, midi);
    }
}

/** One silent block: the waiting chain is adopted and the queued changes reach it. */
void settle(Processor& p)
{
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    runBlocks(p, left, right);
}

// The note switches by pitch class from C, as the processor names them.
const std::array<const char*, 12> switchNames { "NoteC",  "NoteDb", "NoteD",  "NoteEb", "NoteE",  "NoteF",
                                                "NoteGb", "NoteG",  "NoteAb", "NoteA",  "NoteBb", "NoteB" };
// Their indices in the "Intonex" processor, whose pitch classes count from A (switch 5 is A).
int processorIndexOf(int pitchClassFromC)
{
    return 5 + (pitchClassFromC + 3) % 12;
}

/** The twelve switches as the current description holds them ('1', '0', or '?' when a switch is missing or
    its two values differ). */
std::string describedSwitches(Processor& p)
{
    std::map<std::string, std::pair<float, float>> values;
    const auto description = p.getCurrentDescription();
    if (!description.processors.empty())
        for (const auto& param : description.processors[0].params)
            values[param.name] = { param.value0, param.value1 };
    std::string text;
    for (const char* name : switchNames)
    {
        const auto found = values.find(name);
        if (found == values.end() || found->second.first != found->second.second)
            text += '?';
        else
            text += found->second.first != 0.0f ? '1' : '0';
    }
    return text;
}

/** The twelve switches as the running chain's processor has them. */
std::string runningSwitches(Processor& p)
{
    std::string text;
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        text += p.getNewestChainParameter(0, processorIndexOf(pitchClass)) != 0.0f ? '1' : '0';
    return text;
}

} // namespace

TEST(IntonexShell, NewInstanceHasItsParametersAndAllRounder)
{
    Processor p;
    EXPECT_EQ(p.getName(), "Intonex");
    const juce::StringArray presets { "432 Hz",     "All-rounder", "Defective Robot", "Female Voice",
                                      "Male Voice", "Modern Pop",  "Outatune",        "Pitch-Hop" };
    EXPECT_EQ(choiceOf(p, "Preset").choices, presets);
    EXPECT_EQ(choiceOf(p, "Preset").getIndex(), 1);
    EXPECT_EQ(p.getCurrentEffect().name, "All-rounder");
    EXPECT_FLOAT_EQ(amountOf(p).convertFrom0to1(amountOf(p).getValue()), 67.0f);
    EXPECT_EQ(choiceOf(p, "Scale").choices,
              juce::StringArray({ "Chr.", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" }));
    EXPECT_EQ(choiceOf(p, "Quality").choices,
              juce::StringArray({ "Maj", "Min", "Aug", "Dim", "Dor", "Phr", "Lyd", "Mix", "Loc", "Pen", "Mm" }));
    EXPECT_EQ(choiceOf(p, "Scale").getIndex(), 0);
    EXPECT_EQ(choiceOf(p, "Quality").getIndex(), 0);

    // Host order: Preset, Amount, Scale, Quality (JUCE's bypass comes only with the VST 3 wrapper).
    const auto& parameters = p.getParameters();
    ASSERT_EQ(parameters.size(), 4);
    const char* ids[] = { "Preset", "Amount", "Scale", "Quality" };
    for (int i = 0; i < 4; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->paramID, ids[i]);
        EXPECT_EQ(ranged->getName(64), ids[i]);
        EXPECT_EQ(ranged->getLabel(), "");
    }

    // "Chr.": every switch on, in the description and in the chain once a block has run.
    EXPECT_EQ(describedSwitches(p), "111111111111");
    settle(p);
    EXPECT_EQ(runningSwitches(p), "111111111111");
}

namespace
{

struct ScaleCase
{
    const char* scale;
    const char* quality;
    const char* switches; ///< C, Db, D, Eb, E, F, Gb, G, Ab, A, Bb, B
};

class IntonexScale : public testing::TestWithParam<ScaleCase>
{
};

std::string scaleCaseName(const testing::TestParamInfo<ScaleCase>& info)
{
    std::string name = std::string(info.param.scale) + "_" + info.param.quality;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace

TEST_P(IntonexScale, TurnsTheNoteSwitchesOfItsScaleOn)
{
    const auto& c = GetParam();
    Processor p;
    setChoice(p, "Scale", c.scale);
    setChoice(p, "Quality", c.quality);
    EXPECT_EQ(describedSwitches(p), c.switches);
    settle(p);
    EXPECT_EQ(runningSwitches(p), c.switches);
}

INSTANTIATE_TEST_SUITE_P(Table, IntonexScale,
                         testing::Values(
                             // Chromatic whatever the quality.
                             ScaleCase { "Chr.", "Maj", "111111111111" }, ScaleCase { "Chr.", "Pen", "111111111111" },
                             ScaleCase { "Chr.", "Dim", "111111111111" },
                             // C major: C D E F G A B.
                             ScaleCase { "C", "Maj", "101011010101" },
                             // A minor (root pitch class 9): A B C D E F G, the same notes.
                             ScaleCase { "A", "Min", "101011010101" },
                             // E flat pentatonic (0 3 5 7 10 above E flat): E flat, G flat, A flat, B flat, D flat.
                             ScaleCase { "Eb", "Pen", "010100101010" },
                             // D Dorian: D E F G A B C; B Locrian: B C D E F G A; F Lydian: F G A B C D E.
                             ScaleCase { "D", "Dor", "101011010101" }, ScaleCase { "B", "Loc", "101011010101" },
                             ScaleCase { "F", "Lyd", "101011010101" },
                             // G harmonic-free "Mm" (0 2 4 5 7 8 10): G A B C D E flat F.
                             ScaleCase { "G", "Mm", "101101010101" },
                             // G flat augmented (0 2 4 5 8 9 11 above G flat): G flat, A flat, B flat, B, D, E flat, F.
                             ScaleCase { "Gb", "Aug", "001101101011" },
                             // B diminished (0 2 3 5 6 8 9 11): B, D flat, D, E, F, G, A flat, B flat.
                             ScaleCase { "B", "Dim", "011011011011" },
                             // D flat Phrygian (0 1 3 5 7 8 10): D flat, D, E, G flat, A flat, A, B.
                             ScaleCase { "Db", "Phr", "011010101101" },
                             // A flat Mixolydian (0 2 4 5 7 9 10): A flat, B flat, C, D flat, E flat, F, G flat.
                             ScaleCase { "Ab", "Mix", "110101101010" }),
                         scaleCaseName);

TEST(IntonexScales, QualityOutsideTheListAllowsNothingButChromaticStillAll)
{
    using Velmora::Intonex::allowedPitchClasses;
    for (bool allowed : allowedPitchClasses(3, 11))
        EXPECT_FALSE(allowed);
    for (bool allowed : allowedPitchClasses(0, 11))
        EXPECT_TRUE(allowed);
    EXPECT_EQ(Velmora::Intonex::noteSwitchName(0), "NoteC");
    EXPECT_EQ(Velmora::Intonex::noteSwitchName(11), "NoteB");
}

TEST(IntonexShell, APresetChangeKeepsTheScale)
{
    Processor p;
    setChoice(p, "Scale", "Eb");
    setChoice(p, "Quality", "Pen");
    setChoice(p, "Preset", "Male Voice");
    EXPECT_EQ(p.getCurrentEffect().name, "Male Voice");
    EXPECT_EQ(describedSwitches(p), "010100101010");
    settle(p);
    EXPECT_EQ(runningSwitches(p), "010100101010");

    // A rebuild for a new sample rate starts the chain from the description, switches included.
    p.prepareToPlay(44100.0, 512);
    settle(p);
    EXPECT_EQ(runningSwitches(p), "010100101010");
}

TEST(IntonexShell, AmountMovesThePresetsRangedValues)
{
    // "All-rounder": Attack from 100 at Amount 0 to 0 at Amount 100; Tuning and Max Pitch fixed.
    Processor p;
    amountOf(p).setValueNotifyingHost(0.25f);
    settle(p);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, 0), 75.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, 3), 440.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, 2), 2154.0f);
    // "Defective Robot": Tuning from 427.47 to 452.9.
    setChoice(p, "Preset", "Defective Robot");
    amountOf(p).setValueNotifyingHost(0.5f);
    settle(p);
    EXPECT_NEAR(p.getNewestChainParameter(0, 3), 0.5f * (427.47f + 452.9f), 1e-3f);
    EXPECT_EQ(p.getNewestChainParameter(0, 0), 0.0f);
    EXPECT_EQ(p.getNewestChainParameter(0, 4), 0.0f);
}

TEST(IntonexShell, StateKeepsScaleQualityPresetAndAmount)
{
    Processor original;
    setChoice(original, "Preset", "Female Voice");
    amountOf(original).setValueNotifyingHost(0.3f);
    setChoice(original, "Scale", "D");
    setChoice(original, "Quality", "Dor");
    const auto saved = stateOf(original);

    auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Velmora");
    EXPECT_EQ(xml->getStringAttribute("Plugin"), "Intonex");
    EXPECT_EQ(xml->getStringAttribute("Version"), "0.9.0");
    juce::StringArray order;
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
        order.add(child->getStringAttribute("id") + "=" +
                  juce::String(juce::roundToInt(child->getDoubleAttribute("value") * 1000.0)));
    // The values in each parameter's own range (thousandths): the percentage and the choice indices.
    EXPECT_EQ(order, juce::StringArray({ "Amount=30000", "Preset=3000", "Quality=4000", "Scale=3000" }));

    Processor restored;
    restored.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(choiceOf(restored, "Preset").getIndex(), 3);
    EXPECT_EQ(choiceOf(restored, "Scale").getIndex(), 3);
    EXPECT_EQ(choiceOf(restored, "Quality").getIndex(), 4);
    EXPECT_NEAR(amountOf(restored).convertFrom0to1(amountOf(restored).getValue()), 30.0f, 1e-4f);
    EXPECT_EQ(restored.getCurrentEffect().name, "Female Voice");
    EXPECT_EQ(describedSwitches(restored), "101011010101");
    settle(restored);
    EXPECT_EQ(runningSwitches(restored), "101011010101");
    EXPECT_FLOAT_EQ(restored.getNewestChainParameter(0, 0), 100.0f + 0.3f * (30.0f - 100.0f));

    // The two instances now sound the same.
    for (auto* p : { &original, &restored })
    {
        p->releaseResources();
        p->prepareToPlay(48000.0, 512);
    }
    auto a = velmora_test::sineWave(280.4, 48000.0, 512 * 60);
    auto aRight = a, b = a, bRight = a;
    runBlocks(original, a, aRight);
    runBlocks(restored, b, bRight);
    EXPECT_EQ(a, b);
}

TEST(IntonexShell, DamagedAndForeignStatesChangeNothing)
{
    Processor p;
    setChoice(p, "Scale", "G");
    setChoice(p, "Quality", "Min");
    const auto good = stateOf(p);
    auto xml = juce::AudioProcessor::getXmlFromBinary(good.getData(), static_cast<int>(good.getSize()));
    ASSERT_NE(xml, nullptr);

    std::vector<juce::MemoryBlock> bad;
    bad.emplace_back(good.getData(), good.getSize() / 2);
    bad.emplace_back(good.getData(), size_t(8));
    {
        auto foreign = *xml;
        foreign.setAttribute("Plugin", "Tonalis");
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(foreign, block);
        bad.push_back(block);
    }
    {
        auto notANumber = *xml;
        for (auto* child : notANumber.getChildWithTagNameIterator("PARAM"))
            if (child->getStringAttribute("id") == "Scale")
                child->setAttribute("value", "nan");
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(notANumber, block);
        bad.push_back(block);
    }
    Processor victim;
    setChoice(victim, "Scale", "E");
    for (const auto& block : bad)
    {
        victim.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_EQ(choiceOf(victim, "Scale").getIndex(), 5);
        EXPECT_EQ(choiceOf(victim, "Quality").getIndex(), 0);
        EXPECT_EQ(describedSwitches(victim), "010110101101"); // E major: E, G flat, A flat, A, B, D flat, E flat
    }
}

TEST(IntonexShell, TellsTheHostItsLatencyAndMatchesIt)
{
    Processor p;
    p.prepareToPlay(48000.0, 512);
    settle(p);
    EXPECT_EQ(p.getLatencySamples(), 5636);

    // Unvoiced input passes at unit ratio: the output is the input that many samples late, on both sides.
    p.reset();
    const auto input = velmora_test::noiseWave(30720, 0.2f, 3);
    auto left = input, right = velmora_test::noiseWave(30720, 0.2f, 4);
    runBlocks(p, left, right, 480);
    EXPECT_EQ(velmora_test::delayByCorrelation(input, left, 7000, 15000, 30720), p.getLatencySamples());
    EXPECT_EQ(left, right);
}

TEST(IntonexShell, CorrectsASingersPitchToTheScale)
{
    // C sharp 4 + 20 cents in C major, Attack 50 (Amount 50 of "All-rounder"): D4, 293.66 Hz.
    Processor p;
    p.prepareToPlay(48000.0, 256);
    amountOf(p).setValueNotifyingHost(0.5f);
    setChoice(p, "Scale", "C");
    setChoice(p, "Quality", "Maj");
    auto left = velmora_test::sineWave(280.40, 48000.0, 256 * 560);
    auto right = left;
    runBlocks(p, left, right, 256);
    const int n = static_cast<int>(left.size());
    const double hz = velmora_test::zeroCrossingFrequency(left, n - 24000, 24000, 48000.0);
    EXPECT_NEAR(velmora_test::centsBetween(hz, 293.665), 0.0, 2.0) << hz << " Hz";
    EXPECT_EQ(left, right);
}

TEST(IntonexShell, BlocksAndScaleAutomationAllocateNothing)
{
    Processor p;
    p.prepareToPlay(48000.0, 512);
    auto left = velmora_test::sineWave(280.4, 48000.0, 512 * 40);
    auto right = left;
    runBlocks(p, left, right);

    velmora_test::ScopedAllocationCounter allocations;
    for (int round = 0; round < 4; ++round)
    {
        // Host automation of the scale reaches parameterChanged on the audio thread, between blocks.
        auto& scale = choiceOf(p, "Scale");
        scale.setValueNotifyingHost(scale.convertTo0to1(static_cast<float>(1 + round)));
        runBlocks(p, left, right);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(runningSwitches(p), "101101011010"); // E flat major: E flat, F, G, A flat, B flat, C, D
}

namespace
{

/** Another thread in the process that plans FFTs with FFTW_MEASURE until it goes, as another plug-in may. */
class PlanningThread
{
public:
    PlanningThread()
        : worker(
              [this]
              {
                  std::vector<float> in(4096, 0.0f);
                  std::vector<fftwf_complex> out(2049);
                  while (!stop.load())
                      fftwf_destroy_plan(
                          fftwf_plan_dft_r2c_1d(4096, in.data(), out.data(), FFTW_MEASURE | FFTW_UNALIGNED));
              })
    {
    }
    ~PlanningThread()
    {
        stop = true;
        worker.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread worker;
};

} // namespace

// Presets stepped through two and three at a time, faster than the message thread's timer comes round, while
// another thread in the process plans FFTs with FFTW_MEASURE (as another plug-in may). The audio thread adopts
// each chain without allocating and without destroying one (destroying a chain's FFT plans would wait for that
// planner): every chain it replaces waits for the message thread.
TEST(IntonexShell, HandOversWhileAnotherThreadPlansAllocateAndDestroyNothingInTheBlock)
{
    Processor p;
    p.prepareToPlay(48000.0, 512);
    auto left = velmora_test::sineWave(280.4, 48000.0, 512);
    auto right = left;

    const PlanningThread planner;

    // The audio thread: one thread for every block, as a host has.
    size_t allocations = 0;
    std::mutex mutex;
    std::condition_variable changed;
    int blocksAsked = 0, blocksDone = 0;
    bool finished = false;
    std::thread audio(
        [&]
        {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;)
            {
                changed.wait(lock, [&] { return finished || blocksAsked > blocksDone; });
                if (blocksAsked == blocksDone)
                    return;
                {
                    velmora_test::ScopedAllocationCounter counter;
                    runBlocks(p, left, right);
                    allocations += counter.count();
                }
                ++blocksDone;
                changed.notify_all();
            }
        });
    const auto block = [&]
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++blocksAsked;
        changed.notify_all();
        changed.wait(lock, [&] { return blocksDone == blocksAsked; });
    };

    block();
    auto& preset = choiceOf(p, "Preset");
    int next = 0;
    for (const int handOvers : { 2, 3 })
    {
        for (int k = 0; k < handOvers; ++k)
        {
            preset = next++ % preset.choices.size(); // the editor, between two blocks
            block();
        }
        // The replaced chains fade out over the newest one's latency and 10 ms more, and then wait for the
        // message thread.
        for (int b = 0; b < 16; ++b)
            block();
        EXPECT_EQ(p.getNumRetiredChains(), handOvers) << "the replaced chains wait for the message thread";
        EXPECT_FALSE(p.hasWaitingChain());
        p.releaseRetiredChain(); // the timer comes round
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    changed.notify_all();
    audio.join();
    EXPECT_EQ(allocations, 0u);
}

// Host automation steps through the presets from inside the audio thread's process calls while another thread
// in the process plans FFTs with FFTW_MEASURE (as another plug-in may): neither the automated change nor any
// block allocates (a chain built or an FFT planned there would), the old chain plays until the message thread
// has built the new one, and every chain that is replaced waits for the message thread to be destroyed.
TEST(IntonexShell, AutomatedPresetsAllocateNothingOnTheAudioThreadWhileAnotherThreadPlans)
{
    Processor p;
    p.prepareToPlay(48000.0, 512);
    auto left = velmora_test::sineWave(280.4, 48000.0, 512);
    auto right = left;
    const PlanningThread planner;

    auto& preset = choiceOf(p, "Preset");
    const int numPresets = preset.choices.size();
    std::atomic<int> chosen { preset.getIndex() };
    std::atomic<bool> audioDone { false };
    size_t allocations = 0;
    std::thread audio(
        [&]
        {
            // Paced as a host playing in real time paces its blocks: one every 10.7 ms.
            const auto start = std::chrono::steady_clock::now();
            for (int b = 0; b < 200; ++b)
            {
                std::this_thread::sleep_until(start + std::chrono::microseconds(b * 512 * 1000000LL / 48000));
                const Velmora::AudioThreadScope processCall;
                velmora_test::ScopedAllocationCounter counter;
                if (b % 20 == 0 && b < 180)
                {
                    const int next = (chosen.load() + 1) % numPresets;
                    preset.setValueNotifyingHost(preset.convertTo0to1(static_cast<float>(next)));
                    chosen = next;
                }
                runBlocks(p, left, right);
                allocations += counter.count();
            }
            audioDone = true;
        });
    // The message thread, woken by the audio thread.
    while (!audioDone.load())
    {
        p.buildRequestedPreset();
        p.releaseRetiredChain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    audio.join();

    EXPECT_EQ(allocations, 0u);
    p.buildRequestedPreset();
    EXPECT_EQ(p.getCurrentEffect().name, preset.choices[chosen.load()].toStdString());
}

namespace
{

struct PresetCase
{
    const char* name;
    float amountDefault;
    // At Amount 0 and at Amount 100; a value a preset does not name stays at the processor's default (Attack
    // 50, Hysteresis 1, Tuning 440, Max Pitch 2154, Min Pitch 53.4).
    float attack0, attack100, hysteresis, tuning0, tuning100, maxPitch, minPitch;
};

class IntonexPreset : public testing::TestWithParam<PresetCase>
{
};

} // namespace

TEST_P(IntonexPreset, SetsItsValuesAcrossTheAmount)
{
    const auto& c = GetParam();
    Processor p;
    setChoice(p, "Preset", c.name);
    const auto effect = p.getCurrentEffect();
    EXPECT_EQ(effect.name, c.name);
    EXPECT_EQ(effect.effectsGroup, "all");
    EXPECT_TRUE(effect.useAmount);
    EXPECT_EQ(effect.amountDefault, c.amountDefault);
    EXPECT_EQ(effect.color, 0xFF842121u);
    ASSERT_EQ(p.getCurrentDescription().processors.size(), 1u);
    EXPECT_EQ(p.getCurrentDescription().processors[0].processorName, "Intonex");

    for (const float amount : { 0.0f, 100.0f })
    {
        amountOf(p).setValueNotifyingHost(amount / 100.0f);
        settle(p);
        const bool top = amount > 0.0f;
        EXPECT_NEAR(p.getNewestChainParameter(0, 0), top ? c.attack100 : c.attack0, 1e-4f) << amount;
        EXPECT_EQ(p.getNewestChainParameter(0, 4), c.hysteresis) << amount;
        EXPECT_NEAR(p.getNewestChainParameter(0, 3), top ? c.tuning100 : c.tuning0, 1e-3f) << amount;
        EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, 2), c.maxPitch) << amount;
        EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, 1), c.minPitch) << amount;
        EXPECT_EQ(runningSwitches(p), "111111111111");
    }
}

INSTANTIATE_TEST_SUITE_P(Factory, IntonexPreset,
                         testing::Values(PresetCase { "432 Hz", 75, 60, 10, 1, 432, 432, 2154, 53.4f },
                                         PresetCase { "All-rounder", 50, 100, 0, 1, 440, 440, 2154, 53.4f },
                                         PresetCase { "Defective Robot", 100, 0, 0, 0, 427.47f, 452.9f, 2154, 53.4f },
                                         PresetCase { "Female Voice", 60, 100, 30, 1, 440, 440, 1400, 146 },
                                         PresetCase { "Male Voice", 60, 100, 30, 1, 440, 440, 660, 53.4f },
                                         PresetCase { "Modern Pop", 100, 40, 0, 1, 440, 440, 2154, 53.4f },
                                         PresetCase { "Outatune", 30, 100, 30, 1, 452.9f, 452.9f, 2154, 53.4f },
                                         PresetCase { "Pitch-Hop", 100, 40, 0, 0, 440, 440, 2154, 53.4f }),
                         [](const testing::TestParamInfo<PresetCase>& info)
                         {
                             std::string name = info.param.name;
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
