// The Delay plug-in's processor, called directly: its presets and note indices, the stereo link, the saved
// state with its "INTERNAL" element, and the host tempo through the block entry, measured as echo positions.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>

#include "Source/PlaybackEngine/DspProcessors/SyncDelayProcessor.h"
#include "core/AllocationCounter.h"
#include "core/HeapCallCounter.h"
#include "framework/AudioThreadScope.h"
#include "plugins/delay/DelayProcessor.h"

namespace juce
{
// JUCE's own step of its message loop (juce_events, Linux).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

using Processor = Velmora::Delay::PluginProcessor;
using orvane::dspprocessors::SyncDelayProcessor;

/** Delivers the pending messages: the values' notifications and the hand-over of rebuilt indices. */
void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

juce::AudioParameterChoice& presetOf(Processor& p)
{
    return *dynamic_cast<juce::AudioParameterChoice*>(p.getValueTreeState().getParameter("Preset"));
}

void select(Processor& p, const juce::String& name)
{
    const int index = presetOf(p).choices.indexOf(name);
    ASSERT_GE(index, 0) << name;
    presetOf(p) = index;
}

void setAmount(Processor& p, float percent)
{
    p.getValueTreeState().getParameter("Amount")->setValueNotifyingHost(percent / 100.0f);
}

int indexOf(const juce::Value& v)
{
    return (int)v.getValue();
}

/** "DelayL" or "DelayR" in the description the next rebuild uses. */
float describedDivision(Processor& p, const char* name)
{
    const auto description = p.getCurrentDescription();
    for (const auto& param : description.processors.at(0).params)
        if (param.name == name)
            return param.value0;
    return 0.0f;
}

juce::MemoryBlock stateOf(Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

juce::MemoryBlock blockOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

/** A Delay state for a preset with an "INTERNAL" element carrying the given attributes. */
juce::MemoryBlock stateWith(int presetIndex, const juce::StringPairArray& internal)
{
    juce::XmlElement root("Velmora");
    root.setAttribute("Plugin", "Delay");
    root.setAttribute("Version", "0.9.0");
    auto* amount = root.createNewChildElement("PARAM");
    amount->setAttribute("id", "Amount");
    amount->setAttribute("value", 67.0);
    auto* preset = root.createNewChildElement("PARAM");
    preset->setAttribute("id", "Preset");
    preset->setAttribute("value", presetIndex);
    auto* element = root.createNewChildElement("INTERNAL");
    for (const auto& key : internal.getAllKeys())
        element->setAttribute(key, internal[key]);
    return blockOf(root);
}

void applyState(Processor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

struct FixedTempo : juce::AudioPlayHead
{
    explicit FixedTempo(double b) : bpm(b) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (giveTempo)
            info.setBpm(bpm);
        return info;
    }
    double bpm;
    bool giveTempo = true;
};

/** Runs silence through the plug-in, then an impulse on every channel, and answers where each channel's first
    echo starts (0 when none within maxDelay). */
std::array<int, 2> echoStart(Processor& p, int numChannels, int silenceFirst, int maxDelay)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(numChannels, 512);
    for (int done = 0; done < silenceFirst; done += 512)
    {
        block.clear();
        p.processBlock(block, midi);
    }
    std::array<int, 2> first { 0, 0 };
    for (int start = 0; start < maxDelay + 512; start += 512)
    {
        block.clear();
        if (start == 0)
            for (int ch = 0; ch < numChannels; ++ch)
                block.setSample(ch, 0, 1.0f);
        p.processBlock(block, midi);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < 512; ++i)
                if (first[static_cast<size_t>(ch)] == 0 && start + i > 0 && block.getSample(ch, i) != 0.0f)
                    first[static_cast<size_t>(ch)] = start + i;
    }
    return first;
}

/** An impulse on both channels through a processor that has run no block since it was last changed, and the
    peak of each channel's first echo in decibels. */
std::array<double, 2> firstEchoPeakDb(Processor& p)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, 512);
    std::array<int, 2> first { 0, 0 };
    std::array<float, 2> peak { 0.0f, 0.0f };
    for (int start = 0; start < 48000; start += 512)
    {
        block.clear();
        if (start == 0)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample(ch, 0, 1.0f);
        p.processBlock(block, midi);
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const int n = start + i;
                if (first[ch] == 0 && n > 0 && block.getSample(static_cast<int>(ch), i) != 0.0f)
                    first[ch] = n;
                if (first[ch] != 0 && n < first[ch] + 64)
                    peak[ch] = std::max(peak[ch], std::abs(block.getSample(static_cast<int>(ch), i)));
            }
    }
    return { 20.0 * std::log10(peak[0]), 20.0 * std::log10(peak[1]) };
}

const juce::StringArray delayPresets { "Acoustic Air",    "Analog Slapback", "Bumble Beat",
                                       "Guitar Solo",     "Mix Exciter",     "Spacey Vocals",
                                       "Stereo Arpeggio", "Triplet Delay",   "Vintage Doubler" };

} // namespace

//==============================================================================
TEST(DelayShell, NewInstanceShowsTripletDelayWithQuarterTripletsAndTheLinkOff)
{
    Processor p;
    EXPECT_EQ(p.getName(), "Delay");
    EXPECT_EQ(presetOf(p).choices, delayPresets);
    EXPECT_EQ(presetOf(p).getIndex(), 7);
    EXPECT_EQ(p.getCurrentEffect().name, "Triplet Delay");
    EXPECT_FLOAT_EQ(p.getAmountParameter()->convertFrom0to1(p.getAmountParameter()->getValue()), 67.0f);
    EXPECT_EQ(indexOf(p.delayL), 4);
    EXPECT_EQ(indexOf(p.delayR), 4);
    EXPECT_FALSE((bool)p.stereoLink.getValue());
    EXPECT_EQ(p.getNoteDurations()[4].name, "1/4t");
    // One SyncDelay with the preset's 1/4 triplet on both sides.
    EXPECT_EQ(p.getNewestChainNumProcessors(), 1);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayL), 6.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayR), 6.0f);
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 4);
}

TEST(DelayShell, EmbedsItsPresetsTheLinkDrawingTheFontsAndTheLogo)
{
    const auto& table = Velmora::delayResources();
    EXPECT_EQ(table.numNames, 14);
    for (const char* name :
         { "Acoustic_Air_xml", "Analog_Slapback_xml", "Bumble_Beat_xml", "Guitar_Solo_xml", "Mix_Exciter_xml",
           "Spacey_Vocals_xml", "Stereo_Arpeggio_xml", "Triplet_Delay_xml", "Vintage_Doubler_xml", "Chain_Link_svg",
           "InterMedium_otf", "InterLight_otf", "Notarel_otf", "VelmoraLogo_svg" })
    {
        int size = 0;
        EXPECT_NE(Velmora::getNamedResource(table, name, size), nullptr) << name;
        EXPECT_GT(size, 0) << name;
    }
    int size = 0;
    Velmora::getNamedResource(table, "Triplet_Delay_xml", size);
    EXPECT_EQ(size, 441);
}

struct PresetIndices
{
    const char* preset;
    int left, right;
    float divisionLeft, divisionRight;
};

class DelayPresets : public testing::TestWithParam<PresetIndices>
{
};

// After each preset's rebuild the pickers' indices are those of the chain's note divisions.
TEST_P(DelayPresets, SetTheNoteIndicesFromTheRebuiltChain)
{
    const auto& c = GetParam();
    Processor p;
    select(p, c.preset);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayL), c.divisionLeft);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayR), c.divisionRight);
    EXPECT_EQ(indexOf(p.delayL), c.left);
    EXPECT_EQ(indexOf(p.delayR), c.right);
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), c.left);
    EXPECT_EQ(indexOf(p.delayR), c.right);
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayL"), p.getNoteDurations()[static_cast<size_t>(c.left)].division);
}

INSTANTIATE_TEST_SUITE_P(Factory, DelayPresets,
                         testing::Values(PresetIndices { "Acoustic Air", 6, 5, 5.3333335f, 8.0f },
                                         PresetIndices { "Analog Slapback", 10, 8, 24.0f, 16.0f },
                                         PresetIndices { "Bumble Beat", 7, 7, 12.0f, 12.0f },
                                         PresetIndices { "Guitar Solo", 2, 3, 4.0f, 2.6666667f },
                                         PresetIndices { "Mix Exciter", 7, 10, 12.0f, 24.0f },
                                         PresetIndices { "Spacey Vocals", 5, 5, 8.0f, 8.0f },
                                         PresetIndices { "Stereo Arpeggio", 5, 6, 8.0f, 5.3333335f },
                                         PresetIndices { "Triplet Delay", 4, 4, 6.0f, 6.0f },
                                         PresetIndices { "Vintage Doubler", 13, 14, 48.0f, 64.0f }),
                         [](const testing::TestParamInfo<PresetIndices>& info)
                         { return juce::String(info.param.preset).removeCharacters(" ").toStdString(); });

/** Every factory document: its root attributes and each named parameter's value at Amount 0 and 100. */
TEST(DelayShell, FactoryPresetsHoldTheirSettings)
{
    struct Value
    {
        float at0, at100;
    };
    using Settings = std::map<std::string, Value>;
    const std::map<std::string, std::pair<float, Settings>> expected = {
        { "Acoustic Air",
          { 75.0f,
            { { "WetLevel", { 0, 30 } },
              { "DelayL", { 5.33333349f, 5.33333349f } },
              { "DelayR", { 8, 8 } },
              { "FeedbackL", { 50, 50 } },
              { "FeedbackR", { 30, 30 } },
              { "LowpassL", { 18000, 18000 } },
              { "LowpassR", { 18000, 18000 } },
              { "CrossfeedLtoR", { 8, 8 } },
              { "CrossfeedRtoL", { -15, -15 } },
              { "HighpassL", { 500, 500 } },
              { "HighpassR", { 500, 500 } } } } },
        { "Analog Slapback",
          { 50.0f,
            { { "WetLevel", { 5, 75 } },
              { "DelayL", { 24, 24 } },
              { "DelayR", { 16, 16 } },
              { "FeedbackL", { 25, 25 } },
              { "FeedbackR", { 25, 25 } },
              { "LowpassL", { 3000, 3000 } },
              { "LowpassR", { 3000, 3000 } } } } },
        { "Bumble Beat",
          { 100.0f,
            { { "WetLevel", { 0, 100 } },
              { "DelayL", { 12, 12 } },
              { "DelayR", { 12, 12 } },
              { "FeedbackL", { 0, 0 } },
              { "FeedbackR", { 0, 0 } },
              { "LowpassL", { 8000, 8000 } },
              { "LowpassR", { 8000, 8000 } },
              { "CrossfeedLtoR", { 0, 0 } },
              { "CrossfeedRtoL", { 0, 0 } },
              { "HighpassL", { 50, 50 } },
              { "HighpassR", { 50, 50 } } } } },
        { "Guitar Solo",
          { 70.0f,
            { { "WetLevel", { 0, 40 } },
              { "DelayL", { 4, 4 } },
              { "DelayR", { 2.66666675f, 2.66666675f } },
              { "FeedbackL", { 30, 30 } },
              { "FeedbackR", { 30, 30 } },
              { "LowpassL", { 2000, 2000 } },
              { "LowpassR", { 2000, 2000 } },
              { "CrossfeedLtoR", { 25, 25 } },
              { "CrossfeedRtoL", { 25, 25 } },
              { "HighpassL", { 120, 120 } },
              { "HighpassR", { 120, 120 } } } } },
        { "Mix Exciter",
          { 80.0f,
            { { "WetLevel", { 0, 17 } },
              { "DelayL", { 12, 12 } },
              { "DelayR", { 24, 24 } },
              { "FeedbackL", { 0, -15 } },
              { "FeedbackR", { 0, -25 } },
              { "LowpassL", { 6000, 6000 } },
              { "LowpassR", { 6000, 6000 } },
              { "CrossfeedLtoR", { 20, 20 } },
              { "CrossfeedRtoL", { 20, 20 } },
              { "HighpassL", { 150, 150 } },
              { "HighpassR", { 150, 150 } } } } },
        { "Spacey Vocals",
          { 75.0f,
            { { "WetLevel", { 0, 30 } },
              { "DelayL", { 8, 8 } },
              { "DelayR", { 8, 8 } },
              { "FeedbackL", { 50, 50 } },
              { "FeedbackR", { 50, 50 } },
              { "LowpassL", { 25000, 25000 } },
              { "LowpassR", { 25000, 25000 } },
              { "CrossfeedLtoR", { 8, 8 } },
              { "CrossfeedRtoL", { -15, -15 } },
              { "HighpassL", { 400, 400 } },
              { "HighpassR", { 400, 400 } } } } },
        { "Stereo Arpeggio",
          { 50.0f,
            { { "WetLevel", { 0, 100 } },
              { "DelayL", { 8, 8 } },
              { "DelayR", { 5.33333349f, 5.33333349f } },
              { "FeedbackL", { 50, 50 } },
              { "FeedbackR", { 40, 40 } },
              { "LowpassL", { 4000, 4000 } } } } },
        { "Triplet Delay",
          { 60.0f,
            { { "WetLevel", { 0, 100 } },
              { "DelayL", { 6, 6 } },
              { "DelayR", { 6, 6 } },
              { "FeedbackL", { 45, 45 } },
              { "FeedbackR", { 45, 45 } },
              { "LowpassL", { 4000, 4000 } } } } },
        { "Vintage Doubler",
          { 50.0f,
            { { "WetLevel", { 25, 90 } },
              { "DelayL", { 48, 48 } },
              { "DelayR", { 64, 64 } },
              { "FeedbackL", { 10, 10 } },
              { "FeedbackR", { 10, 10 } },
              { "LowpassL", { 3000, 3000 } },
              { "LowpassR", { 3000, 3000 } },
              { "CrossfeedLtoR", { 15, 15 } },
              { "CrossfeedRtoL", { 15, 15 } } } } },
    };
    Processor p;
    for (const auto& name : delayPresets)
    {
        SCOPED_TRACE(name);
        select(p, name);
        const auto effect = p.getCurrentEffect();
        const auto& [amountDefault, settings] = expected.at(name.toStdString());
        EXPECT_EQ(effect.effectsGroup, "all");
        EXPECT_TRUE(effect.useAmount);
        EXPECT_FLOAT_EQ(effect.amountDefault, amountDefault);
        EXPECT_EQ(effect.color, 0xFF842121u);
        const auto description = p.getCurrentDescription();
        ASSERT_EQ(description.processors.size(), 1u);
        EXPECT_EQ(description.processors[0].processorName, "SyncDelay");
        const auto& params = description.processors[0].params;
        ASSERT_EQ(params.size(), settings.size());
        for (const auto& param : params)
        {
            const auto found = settings.find(param.name);
            ASSERT_NE(found, settings.end()) << param.name;
            EXPECT_FLOAT_EQ(param.value0, found->second.at0) << param.name;
            EXPECT_FLOAT_EQ(param.value1, found->second.at100) << param.name;
        }
    }
}

//==============================================================================
TEST(DelayShell, ANoteIndexSetsTheDelayAndSurvivesARebuild)
{
    Processor p;
    p.prepareToPlay(48000.0, 512);
    p.delayL = 2; // 1/4
    pumpMessages();
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayL"), 4.0f);
    bool queued = false;
    for (const auto& change : p.getPendingChanges())
        queued = queued || (change.parameterIndex == SyncDelayProcessor::DelayL && change.value == 4.0f);
    EXPECT_TRUE(queued);
    EXPECT_EQ(indexOf(p.delayR), 4) << "not linked";

    // prepareToPlay rebuilds from the description: the note stays, and reads back as index 2.
    p.prepareToPlay(44100.0, 512);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayL), 4.0f);
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 2);
    // Another preset brings back its own note lengths.
    select(p, "Bumble Beat");
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 7);
}

TEST(DelayShell, LinkedSidesMoveTogether)
{
    Processor p;
    p.stereoLink = true;
    pumpMessages();
    p.delayR = 8; // 1/16
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 8);
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayL"), 16.0f);
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayR"), 16.0f);
    p.delayL = 12;
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayR), 12);
}

TEST(DelayShell, TurningTheLinkOnCopiesTheLeftNoteAndOffLeavesBoth)
{
    Processor p;
    select(p, "Guitar Solo"); // 2 and 3
    pumpMessages();
    p.stereoLink = true;
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 2);
    EXPECT_EQ(indexOf(p.delayR), 2);
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayR"), 4.0f);
    p.stereoLink = false;
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 2);
    EXPECT_EQ(indexOf(p.delayR), 2);
}

TEST(DelayShell, WithTheLinkOnAPresetEndsWithBothSidesOnItsLeftNote)
{
    Processor p;
    p.stereoLink = true;
    pumpMessages();
    select(p, "Analog Slapback"); // 10 and 8
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 10);
    EXPECT_EQ(indexOf(p.delayR), 10);
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayR"), 24.0f);
}

TEST(DelayShell, RebuildOffTheMessageThreadReachesTheIndicesOnTheMessageThread)
{
    Processor p;
    pumpMessages();
    // Host automation of "Preset" arrives on the audio thread, which rebuilds there.
    std::thread audio([&p] { presetOf(p).setValueNotifyingHost(presetOf(p).convertTo0to1(8.0f)); });
    audio.join();
    EXPECT_EQ(p.getCurrentEffect().name, "Vintage Doubler");
    EXPECT_EQ(indexOf(p.delayL), 4) << "not yet: the values belong to the message thread";
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 13);
    EXPECT_EQ(indexOf(p.delayR), 14);
    // A prepareToPlay from a host's set-up thread likewise.
    p.delayL = 0;
    pumpMessages();
    std::thread setUp([&p] { p.prepareToPlay(96000.0, 256); });
    setUp.join();
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 0);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayL), 2.0f);
}

// A host may destroy the Delay on any thread while the message thread still has its update of the note values to
// do, or their notifications to deliver: nothing of the Delay runs after it has gone.
TEST(DelayShell, DestroyedOnAnotherThreadItLeavesTheMessageLoopNothingToRun)
{
    pumpMessages();
    for (const bool valuesSetBeforeTheDelete : { false, true })
    {
        auto p = std::make_unique<Processor>();
        pumpMessages();
        // Host automation on the audio thread rebuilds there and leaves the values to the message thread.
        std::thread audio([&p] { presetOf(*p).setValueNotifyingHost(presetOf(*p).convertTo0to1(8.0f)); });
        audio.join();
        if (valuesSetBeforeTheDelete)
        {
            // The update ran, and the values' notifications wait in the loop.
            p->delayL = 3;
            p->stereoLink = true;
        }
        std::thread host([&p] { p.reset(); });
        host.join();
        int delivered = 0;
        while (delivered < 1000 && juce::dispatchNextMessageOnSystemQueue(true))
            ++delivered;
        // The values' own notifications are JUCE's messages, cancelled with the values (delivered, they do
        // nothing); the Delay's wake-up went with it.
        if (!valuesSetBeforeTheDelete)
        {
            EXPECT_EQ(delivered, 0) << "the loop still ran the update of a Delay that has gone";
        }
    }
}

// A host exporting offline loads a preset on its render thread; while that thread builds the chain, the message
// thread delivers a notification of the values, which still show the preset before. Those notes belong to the
// preset before: the new chain plays its own, the pickers then show them, and the next edit sets the delay.
TEST(DelayShell, ValuesOfThePresetBeforeNeverReachAPresetLoadedSince)
{
    Processor p;
    pumpMessages(); // "Triplet Delay": 1/8T on both sides, index 4
    std::map<std::string, std::string> presetXmlByName;
    Velmora::buildPresetList(Velmora::delayResources(), presetXmlByName);

    // The same order of events on one thread: the load, the notifications, then the build.
    p.loadEffectXml(presetXmlByName.at("Analog Slapback")); // 10 and 8: 1/16T and 1/16
    p.valueChanged(p.delayL);
    p.valueChanged(p.delayR);
    p.valueChanged(p.stereoLink);
    p.rebuildProcessorChain();
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayL"), 24.0f);
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayR"), 16.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayL), 24.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayR), 16.0f);
    bool staleNoteQueued = false; // 6 is the 1/8T of the preset before
    for (const auto& change : p.getPendingChanges())
        staleNoteQueued = staleNoteQueued || ((change.parameterIndex == SyncDelayProcessor::DelayL ||
                                               change.parameterIndex == SyncDelayProcessor::DelayR) &&
                                              change.value == 6.0f);
    EXPECT_FALSE(staleNoteQueued);
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 10);
    EXPECT_EQ(indexOf(p.delayR), 8);

    // The pickers show the loaded preset again: an edit reaches its delay.
    p.delayL = 2; // 1/4
    pumpMessages();
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayL"), 4.0f);
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayR"), 16.0f);
}

// The hook of a chain arrives late: another thread has loaded another preset since the chain was installed. The
// hook is told which description the chain was built from, so the notes it reads back (Bumble Beat's 1/16 and 1/16,
// division 12) belong to no chain now: the preset loaded since (Vintage Doubler, 48 and 64) plays its own, and the
// pickers show them once its own chain is built. Hooks of two chains in either order leave the newer one's.
TEST(DelayShell, AHookOfAReplacedPresetsChainSetsNothingOnThePresetLoadedSince)
{
    struct LateHooks : Processor
    {
        void onChainRebuilt(const Velmora::RebuiltChain& chain) override
        {
            if (holdBack)
            {
                held.push_back({ chain.generation, chain.serial, chain.description, {}, {} });
                for (int k = 0; k < 32; ++k)
                    held.back().values.push_back(chain.parameter(0, k));
                held.back().offsets = { 0, held.back().values.size() };
                return;
            }
            Processor::onChainRebuilt(chain);
        }
        void release(size_t which)
        {
            const auto& h = held[which];
            Processor::onChainRebuilt(
                Velmora::RebuiltChain(h.generation, h.serial, h.description, h.values, h.offsets));
        }
        struct Held
        {
            std::uint64_t generation, serial;
            ChainData description;
            std::vector<float> values;
            std::vector<size_t> offsets;
        };
        std::vector<Held> held;
        bool holdBack = false;
    };

    std::map<std::string, std::string> presetXmlByName;
    Velmora::buildPresetList(Velmora::delayResources(), presetXmlByName);
    for (const bool newerFirst : { false, true })
    {
        LateHooks p;
        pumpMessages();
        p.holdBack = true;
        p.loadEffectXml(presetXmlByName.at("Bumble Beat"));
        p.rebuildProcessorChain(); // its hook waits
        p.loadEffectXml(presetXmlByName.at("Vintage Doubler"));
        if (!newerFirst)
        {
            p.release(0); // Bumble Beat's hook, after Vintage Doubler loaded
            pumpMessages();
        }
        p.rebuildProcessorChain();
        p.release(1);
        if (newerFirst)
            p.release(0); // the older chain's hook, after the newer one's
        pumpMessages();
        const auto what = newerFirst ? "newer hook first" : "older hook first";
        EXPECT_FLOAT_EQ(describedDivision(p, "DelayL"), 48.0f) << what;
        EXPECT_FLOAT_EQ(describedDivision(p, "DelayR"), 64.0f) << what;
        EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayL), 48.0f) << what;
        EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayR), 64.0f) << what;
        const auto& notes = p.getNoteDurations();
        ASSERT_GE(indexOf(p.delayL), 0);
        ASSERT_GE(indexOf(p.delayR), 0);
        EXPECT_FLOAT_EQ(notes[static_cast<size_t>(indexOf(p.delayL))].division, 48.0f) << what;
        EXPECT_FLOAT_EQ(notes[static_cast<size_t>(indexOf(p.delayR))].division, 64.0f) << what;
    }
}

// The same race through the block entry, as an export runs it: the render thread builds every preset the host
// chooses on its block, while the message thread delivers the values' notifications whenever it gets round to
// them. Every preset's chain plays that preset's notes.
TEST(DelayShell, OfflinePresetChangesKeepTheirNotesWhileTheMessageThreadCatchesUp)
{
    Processor p;
    p.setNonRealtime(true);
    p.prepareToPlay(48000.0, 512);
    pumpMessages();
    const std::map<juce::String, std::pair<float, float>> divisions {
        { "Acoustic Air", { 5.3333335f, 8.0f } },    { "Analog Slapback", { 24.0f, 16.0f } },
        { "Bumble Beat", { 12.0f, 12.0f } },         { "Guitar Solo", { 4.0f, 2.6666667f } },
        { "Mix Exciter", { 12.0f, 24.0f } },         { "Spacey Vocals", { 8.0f, 8.0f } },
        { "Stereo Arpeggio", { 8.0f, 5.3333335f } }, { "Triplet Delay", { 6.0f, 6.0f } },
        { "Vintage Doubler", { 48.0f, 64.0f } }
    };
    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::string firstWrong;
    juce::String last;
    std::thread render(
        [&]
        {
            const Velmora::AudioThreadScope audioCall;
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> block(2, 512);
            for (int round = 0; round < 40; ++round)
                for (int i = 0; i < delayPresets.size(); ++i)
                {
                    const auto& name = delayPresets[(i * 4 + round) % delayPresets.size()];
                    last = name;
                    presetOf(p).setValueNotifyingHost(
                        presetOf(p).convertTo0to1(static_cast<float>(presetOf(p).choices.indexOf(name))));
                    block.clear();
                    p.processBlock(block, midi);
                    const auto expected = divisions.at(name);
                    const float left = p.getNewestChainParameter(0, SyncDelayProcessor::DelayL);
                    const float right = p.getNewestChainParameter(0, SyncDelayProcessor::DelayR);
                    if ((left != expected.first || right != expected.second) && wrong++ == 0)
                        firstWrong =
                            name.toStdString() + " plays " + std::to_string(left) + " and " + std::to_string(right);
                }
            stop = true;
        });
    while (!stop)
    {
        pumpMessages();
        std::this_thread::yield();
    }
    render.join();
    EXPECT_EQ(wrong.load(), 0) << firstWrong;
    // The pickers end on the last preset's notes.
    pumpMessages();
    EXPECT_FLOAT_EQ(p.getNoteDurations()[static_cast<size_t>(indexOf(p.delayL))].division, divisions.at(last).first);
    EXPECT_FLOAT_EQ(p.getNoteDurations()[static_cast<size_t>(indexOf(p.delayR))].division, divisions.at(last).second);
}

//==============================================================================
TEST(DelayState, WritesTheInternalElementAfterTheParameters)
{
    Processor p;
    p.stereoLink = true;
    pumpMessages();
    p.delayL = 9;
    pumpMessages();
    const auto block = stateOf(p);
    auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Velmora");
    EXPECT_EQ(xml->getStringAttribute("Plugin"), "Delay");
    EXPECT_EQ(xml->getStringAttribute("Version"), "0.9.0");
    ASSERT_EQ(xml->getNumChildElements(), 3);
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("id"), "Amount");
    EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("id"), "Preset");
    const auto* internal = xml->getChildElement(2);
    EXPECT_EQ(internal->getTagName(), "INTERNAL");
    ASSERT_EQ(internal->getNumAttributes(), 3);
    EXPECT_EQ(internal->getAttributeName(0), "StereoLink");
    EXPECT_EQ(internal->getAttributeValue(0), "1");
    EXPECT_EQ(internal->getAttributeName(1), "DelayL");
    EXPECT_EQ(internal->getAttributeValue(1), "9");
    EXPECT_EQ(internal->getAttributeName(2), "DelayR");
    EXPECT_EQ(internal->getAttributeValue(2), "9");
}

TEST(DelayState, RoundTripRestoresPresetNotesAndLink)
{
    Processor original;
    select(original, "Mix Exciter");
    setAmount(original, 30.0f);
    pumpMessages();
    original.delayR = 1; // 1/2t
    original.stereoLink = true;
    pumpMessages();
    const auto block = stateOf(original);

    Processor restored;
    applyState(restored, block);
    pumpMessages();
    EXPECT_EQ(restored.getCurrentEffect().name, "Mix Exciter");
    EXPECT_EQ(indexOf(restored.delayL), indexOf(original.delayL));
    EXPECT_EQ(indexOf(restored.delayR), indexOf(original.delayR));
    EXPECT_TRUE((bool)restored.stereoLink.getValue());
    EXPECT_EQ(restored.getCurrentDescription().processors[0].params.size(),
              original.getCurrentDescription().processors[0].params.size());
    EXPECT_FLOAT_EQ(describedDivision(restored, "DelayL"), describedDivision(original, "DelayL"));
    EXPECT_FLOAT_EQ(describedDivision(restored, "DelayR"), describedDivision(original, "DelayR"));
}

TEST(DelayState, SavedNotesWinOverThePresetsAndReachTheDescriptionAtOnce)
{
    Processor p;
    // "Bumble Beat" would set 7 and 7.
    juce::StringPairArray internal;
    internal.set("StereoLink", "0");
    internal.set("DelayL", "2");
    internal.set("DelayR", "3");
    applyState(p, stateWith(2, internal));
    EXPECT_EQ(p.getCurrentEffect().name, "Bumble Beat");
    // A host that prepares before its message loop runs again rebuilds with the saved note lengths.
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayL"), 4.0f);
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayR"), 2.6666667f);
    p.prepareToPlay(48000.0, 512);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayL), 4.0f);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayR), 2.6666667f);
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 2);
    EXPECT_EQ(indexOf(p.delayR), 3);
    EXPECT_FALSE((bool)p.stereoLink.getValue());
}

TEST(DelayState, AMissingAttributeKeepsWhatTheRestoredPresetSet)
{
    Processor p;
    juce::StringPairArray internal;
    internal.set("DelayL", "0");
    applyState(p, stateWith(8, internal)); // "Vintage Doubler": 13 and 14
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 0);
    EXPECT_EQ(indexOf(p.delayR), 14);
    EXPECT_FALSE((bool)p.stereoLink.getValue());

    // Without "INTERNAL" at all the preset decides.
    juce::XmlElement root("Velmora");
    root.setAttribute("Plugin", "Delay");
    auto* preset = root.createNewChildElement("PARAM");
    preset->setAttribute("id", "Preset");
    preset->setAttribute("value", 1);
    applyState(p, blockOf(root));
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), 10);
    EXPECT_EQ(indexOf(p.delayR), 8);
}

// A restore builds its chain on the restored Amount: the first echo after restoring "Vintage Doubler" at Amount
// 100 over an instance at another preset and Amount 0 is as loud as once everything has settled, not on its way
// up from Amount 0.
TEST(DelayState, ARestoredChainStartsOnTheRestoredAmountWithoutGliding)
{
    Processor source;
    select(source, "Vintage Doubler");
    setAmount(source, 100.0f);
    const auto state = stateOf(source);

    Processor settled;
    applyState(settled, state);
    echoStart(settled, 2, 96000, 0); // two seconds for every ramp to end
    const auto expected = firstEchoPeakDb(settled);

    for (const char* before : { "Acoustic Air", "Triplet Delay" })
    {
        Processor restored;
        select(restored, before);
        setAmount(restored, 0.0f);
        echoStart(restored, 2, 48000, 0);
        applyState(restored, state);
        const auto measured = firstEchoPeakDb(restored);
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(measured[ch], expected[ch], 0.05) << "after " << before << ", channel " << ch;
    }
}

struct BadIndexCase
{
    const char* text;
    bool kept;    // the value takes it
    int expected; // the index afterwards
};

class DelayStateIndex : public testing::TestWithParam<BadIndexCase>
{
};

// An index outside the list stays in the value and in the next saved state, but sets no division: the delay
// keeps the preset's. A text that is no number leaves the preset's index. The next rebuild reads the index back
// from the chain, so the pickers then show what plays.
TEST_P(DelayStateIndex, OutsideTheListIsKeptButSetsNothing)
{
    const auto& c = GetParam();
    const bool inList = c.expected >= 0 && c.expected < 16;
    Processor p;
    juce::StringPairArray internal;
    internal.set("DelayL", c.text);
    applyState(p, stateWith(2, internal)); // "Bumble Beat": 12 on both sides, index 7
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), c.expected);
    const float playing = inList ? p.getNoteDurations()[(size_t)c.expected].division : 12.0f;
    EXPECT_FLOAT_EQ(describedDivision(p, "DelayL"), playing);
    if (c.kept)
    {
        const auto block = stateOf(p);
        auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getChildByName("INTERNAL")->getIntAttribute("DelayL"), c.expected);
    }
    p.prepareToPlay(48000.0, 512);
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, SyncDelayProcessor::DelayL), playing);
    pumpMessages();
    EXPECT_EQ(indexOf(p.delayL), inList ? c.expected : 7);
}

INSTANTIATE_TEST_SUITE_P(Restored, DelayStateIndex,
                         testing::Values(BadIndexCase { "99", true, 99 }, BadIndexCase { "-1", true, -1 },
                                         BadIndexCase { "16", true, 16 }, BadIndexCase { " 5", true, 5 },
                                         BadIndexCase { "+3", true, 3 }, BadIndexCase { "12abc", true, 12 },
                                         BadIndexCase { "abc", false, 7 }, BadIndexCase { "", false, 7 },
                                         BadIndexCase { "99999999999999999999", false, 7 }));

TEST(DelayState, ForeignOrDamagedStatesChangeNothing)
{
    Processor p;
    p.delayL = 3;
    pumpMessages();
    juce::StringPairArray internal;
    internal.set("DelayL", "11");
    auto good = stateWith(2, internal);
    auto xml = juce::AudioProcessor::getXmlFromBinary(good.getData(), static_cast<int>(good.getSize()));
    ASSERT_NE(xml, nullptr);
    auto foreign = *xml;
    foreign.setAttribute("Plugin", "Tonalis");
    auto noName = *xml;
    noName.removeAttribute("Plugin");
    const juce::MemoryBlock cut(good.getData(), good.getSize() / 2);
    for (const auto& block : { blockOf(foreign), blockOf(noName), cut, juce::MemoryBlock(8) })
    {
        applyState(p, block);
        pumpMessages();
        EXPECT_EQ(p.getCurrentEffect().name, "Triplet Delay");
        EXPECT_EQ(indexOf(p.delayL), 3);
    }
}

//==============================================================================
TEST(DelayAudio, FollowsTheHostTempoFromThePlayHeadOnEveryBlock)
{
    Processor p;
    p.setRateAndBufferSizeDetails(48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    // "Bumble Beat": a 1/8 triplet on both sides and no feedback, so one impulse gives one echo.
    select(p, "Bumble Beat");
    FixedTempo playHead(90.0);
    p.setPlayHead(&playHead);
    // (4 / 12) x 48000 x 60 / 90 = 10666.7
    const auto at90 = echoStart(p, 2, 0, 30000);
    EXPECT_EQ(at90[0], 10667);
    EXPECT_EQ(at90[1], 10667);

    // The host speeds up: after the tap's crossfade the echo sits at the new tempo's note, 6857.1 samples.
    playHead.bpm = 140.0;
    EXPECT_EQ(echoStart(p, 2, 48000, 30000)[0], 6857);

    // A host that stops giving a tempo: the framework's 120 bpm.
    playHead.giveTempo = false;
    EXPECT_EQ(echoStart(p, 2, 48000, 30000)[0], 8000);
    // A tempo of 0, then of -1: ignored, the last valid one (120) stays.
    playHead.giveTempo = true;
    playHead.bpm = 0.0;
    EXPECT_EQ(echoStart(p, 2, 48000, 30000)[0], 8000);
    playHead.bpm = -1.0;
    EXPECT_EQ(echoStart(p, 2, 48000, 30000)[0], 8000);
    // 1e-3 bpm is held at the slowest tempo followed, 20 bpm: 48000 samples.
    playHead.bpm = 1e-3;
    EXPECT_EQ(echoStart(p, 2, 48000, 60000)[0], 48000);
    p.setPlayHead(nullptr);
}

TEST(DelayAudio, WithoutAPlayHeadTheDelayRunsAt120Bpm)
{
    Processor p;
    p.setRateAndBufferSizeDetails(44100.0, 512);
    p.prepareToPlay(44100.0, 512);
    p.delayL = 0;  // 1/2
    p.delayR = 14; // 1/64
    pumpMessages();
    const auto first = echoStart(p, 2, 0, 50000);
    EXPECT_EQ(first[0], 44100);
    EXPECT_EQ(first[1], 1378); // 44100 x 0.5 / 16 = 1378.1
}

TEST(DelayAudio, MonoRunsTheLeftNote)
{
    Processor p;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(p.setBusesLayout(mono));
    p.setRateAndBufferSizeDetails(48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    p.delayL = 5;  // 1/8
    p.delayR = 14; // ignored
    pumpMessages();
    EXPECT_EQ(echoStart(p, 1, 0, 20000)[0], 12000);
}

TEST(DelayAudio, BlockEntryAllocatesNothingAtAnyTempoTheHostGives)
{
    Processor p;
    p.setRateAndBufferSizeDetails(48000.0, 1024);
    p.prepareToPlay(48000.0, 1024);
    FixedTempo playHead(120.0);
    p.setPlayHead(&playHead);
    p.delayL = 0; // the longest note
    pumpMessages();
    juce::AudioBuffer<float> buffer(2, 1024);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi); // adopts the prepared chain

    size_t allocations = 0, heapCalls = 0;
    {
        velmora_test::ScopedAllocationCounter counter;
        velmora_test::ScopedHeapCallCounter heap;
        for (const double bpm : { 20.0, 1e-3, 0.0, -1.0, 999.0, 5000.0, 37.5, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), 20.0 })
        {
            playHead.bpm = bpm;
            for (const int n : { 512, 1, 1024, 17 })
            {
                juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, 0, n);
                p.processBlock(block, midi);
            }
        }
        allocations = counter.count();
        heapCalls = heap.count();
    }
    EXPECT_EQ(allocations, 0u);
    if (velmora_test::ScopedHeapCallCounter::isAvailable())
    {
        EXPECT_EQ(heapCalls, 0u);
    }
    p.setPlayHead(nullptr);
}
