/*
 * Tests the Tonalis one-knob processor: its defaults, the document behind each preset, the byte
 * layout and round trip of its saved state, that malformed states change nothing, how a restore
 * maps Amount onto the restored preset, that block entry allocates nothing, a race between editor
 * and audio thread, and the measured bell gain of each preset. The helpers reach the two
 * parameters through the value tree state by the ids "Preset" and "Amount", and move state through
 * getStateInformation and setStateInformation. Several tests run one block first so that the
 * waiting chain is adopted and the queue emptied before they look at what a later change leaves
 * behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "core/AllocationCounter.h"
#include "core/TestProcessors.h"
#include "plugins/one-knob/OneKnobProcessor.h"

namespace
{

using Processor = Velmora::Tonalis::PluginProcessor;

// Creates a processor under the key and deletes it at once; the key counts as registered when
// creation gave a non-null handle, and tests that read chain values or measure audio skip when it
// did not.
bool processorRegistered(const char* key)
{
    void* handle = orvane::dspprocessors::createProcessor(key);
    orvane::dspprocessors::deleteProcessor(handle);
    return handle != nullptr;
}

// Assumes "Preset" is a choice parameter: the dynamic_cast result is dereferenced without a check.
juce::AudioParameterChoice& presetOf(Processor& p)
{
    return *dynamic_cast<juce::AudioParameterChoice*>(p.getValueTreeState().getParameter("Preset"));
}

juce::RangedAudioParameter& amountOf(Processor& p)
{
    return *p.getValueTreeState().getParameter("Amount");
}

void select(Processor& p, int index)
{
    presetOf(p) = index;
}
// Takes Amount in percent and hands the host a normalised value, so 25 % becomes 0.25; the
// round-trip test reads back exactly that normalised value.
void setAmount(Processor& p, float percent)
{
    amountOf(p).setValueNotifyingHost(percent / 100.0f);
}

juce::MemoryBlock stateOf(Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Runs one block with an empty MIDI buffer; the block's entry is where a waiting chain is adopted
// and queued changes are taken.
void runBlock(Processor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
}

/** The state block of an XML document, written the way the plug-in writes it. */
juce::MemoryBlock blockOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

const juce::StringArray tonalisPresets {
    "Air",         "Backing Vocals", "Bass Body",   "Boost Vocals 1", "Boost Vocals 2", "Clarity",        "Low Thump",
    "Mix Low End", "Mud Reduction",  "Presence",    "Reduce Sizzle",  "Scoop",          "Strings Lustre", "Sub Bass",
    "Tame Rumble", "Tight Attack",   "Vintage Vibe"
};

TEST(OneKnobShell, NewTonalisStartsOnPresenceAtAmount67)
{
    Processor p;
    EXPECT_EQ(p.getName(), "Tonalis");
    EXPECT_EQ(presetOf(p).choices, tonalisPresets);
    EXPECT_EQ(presetOf(p).getIndex(), 9);
    EXPECT_FLOAT_EQ(amountOf(p).convertFrom0to1(amountOf(p).getDefaultValue()), 67.0f);
    EXPECT_FLOAT_EQ(amountOf(p).convertFrom0to1(amountOf(p).getValue()), 67.0f);
    EXPECT_EQ(p.getCurrentEffect().name, "Presence");
    // A new processor already has a chain built for Presence at 67, waiting for the first block to
    // adopt it.
    EXPECT_TRUE(p.hasWaitingChain());
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    // Presence's bell (4 kHz, Q 0.5, +8 dB at Amount 67) rings for well under a millisecond.
    EXPECT_GT(p.getTailLengthSeconds(), 0.0);
    EXPECT_LT(p.getTailLengthSeconds(), 0.001);
    EXPECT_EQ(p.getProgramName(0), "Tonalis");
    EXPECT_EQ(p.getParameters().size(), 2);
    // Preset comes first in host order, while the saved XML lists Amount before Preset.
    EXPECT_EQ(p.getParameters()[0]->getName(64), "Preset"); // host order
}

TEST(OneKnobShell, EveryPresetLoadsItsDocument)
{
    // AmountDefault of each preset, in list order.
    const float amountDefaults[] = { 25, 55, 60, 55, 55, 30, 40, 40, 50, 50, 60, 50, 38, 60, 60, 45, 45 };
    Processor p;
    for (int i = 0; i < tonalisPresets.size(); ++i)
    {
        // Selecting a preset swaps both the effect record and the processor description that the
        // checks below read.
        select(p, i);
        const auto effect = p.getCurrentEffect();
        EXPECT_EQ(effect.name, tonalisPresets[i].toStdString());
        EXPECT_EQ(effect.effectsGroup, "all");
        EXPECT_TRUE(effect.useAmount);
        EXPECT_FLOAT_EQ(effect.amountDefault, amountDefaults[i]) << effect.name;
        EXPECT_EQ(effect.color, 0xFF0040D0u);
        const auto description = p.getCurrentDescription();
        ASSERT_EQ(description.processors.size(), 1u);
        EXPECT_EQ(description.processors[0].processorName, "ParametricEqBand");
        std::vector<std::string> names;
        // Description order is Gain, Freq, Q; the queued changes and getNewestChainParameter
        // further down use a different order.
        for (const auto& param : description.processors[0].params)
            names.push_back(param.name);
        EXPECT_EQ(names, (std::vector<std::string> { "Gain", "Freq", "Q" })) << effect.name;
        // Every preset starts flat at Amount 0: Gain moves from 0.
        EXPECT_EQ(description.processors[0].params[0].value0, 0.0f) << effect.name;
        EXPECT_NE(description.processors[0].params[0].value1, 0.0f) << effect.name;
    }
}

TEST(OneKnobShell, SavedStateIsTheVelmoraDocumentInJucesBinaryForm)
{
    Processor p;
    const auto block = stateOf(p);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    // The layout is four magic bytes, a 32-bit little-endian text length n, n bytes of XML, then
    // one zero byte, so a block is 8 + n + 1 bytes long; the size check above leaves room for at
    // least one text byte.
    const juce::uint32 n = juce::ByteOrder::littleEndianInt(bytes + 4);
    ASSERT_EQ(block.getSize(), 8u + n + 1u);
    EXPECT_EQ(bytes[8 + n], 0);

    const std::string text(reinterpret_cast<const char*>(bytes + 8), n);
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_EQ(text.find('\n'), std::string::npos); // one line
    auto xml = juce::parseXML(juce::String::fromUTF8(text.c_str()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("Velmora"));
    ASSERT_EQ(xml->getNumAttributes(), 2);
    EXPECT_EQ(xml->getAttributeName(0), "Plugin");
    EXPECT_EQ(xml->getAttributeValue(0), "Tonalis");
    EXPECT_EQ(xml->getAttributeName(1), "Version");
    EXPECT_EQ(xml->getAttributeValue(1), "0.9.0");
    ASSERT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("id"), "Amount");
    // Amount is stored as its plain value (67), not as its normalised value, and Preset as its
    // index (9).
    EXPECT_DOUBLE_EQ(xml->getChildElement(0)->getDoubleAttribute("value"), 67.0);
    EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("id"), "Preset");
    EXPECT_DOUBLE_EQ(xml->getChildElement(1)->getDoubleAttribute("value"), 9.0);
}

TEST(OneKnobShell, StateRoundTripRestoresPresetAmountAndEffect)
{
    Processor original;
    select(original, 3);
    setAmount(original, 25.0f);
    const auto block = stateOf(original);

    Processor restored;
    restored.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(presetOf(restored).getIndex(), 3);
    EXPECT_NEAR(amountOf(restored).getValue(), 0.25f, 1.0e-6f);
    EXPECT_EQ(restored.getCurrentEffect().name, "Boost Vocals 1");
    // The restored processor writes the very same bytes, so nothing is lost or added in the round
    // trip.
    EXPECT_EQ(stateOf(restored), block);
}

/** Every kind of block that must change nothing. */
std::vector<std::pair<std::string, juce::MemoryBlock>> malformedStates(const juce::MemoryBlock& good)
{
    std::vector<std::pair<std::string, juce::MemoryBlock>> states;
    // A cut of size minus 1 would drop only the zero byte, so cuts stop one short of it; every
    // kept cut lacks at least the last text byte. For a 100-byte block the cuts run from 0 to 98.
    for (size_t cut = 0; cut < good.getSize() - 1; ++cut) // without the last text byte the XML is broken
        states.emplace_back("cut to " + std::to_string(cut), juce::MemoryBlock(good.getData(), cut));

    // A fixed seed gives the same garbage on every run, so a failure can be reproduced.
    std::mt19937 random(5);
    for (const size_t size : { 1u, 8u, 9u, 12u, 100u, 5000u })
        for (int seed = 0; seed < 4; ++seed)
        {
            juce::MemoryBlock bytes(size);
            for (size_t i = 0; i < size; ++i)
                static_cast<unsigned char*>(bytes.getData())[i] = static_cast<unsigned char>(random());
            // Odd seeds of eight bytes or more carry the right magic, so the reader gets past the
            // magic check and has to reject the block on its length or its text.
            if (seed % 2 == 1 && size >= 8) // a valid magic number in front of the garbage
                bytes.copyFrom("VC2!", 0, 4);
            states.emplace_back("random " + std::to_string(size) + "/" + std::to_string(seed), bytes);
        }

    auto xml = juce::AudioProcessor::getXmlFromBinary(good.getData(), static_cast<int>(good.getSize()));
    // Each variant edits its own copy of the good document, so every change stands alone against
    // otherwise good content.
    auto variant = [&](const std::string& what, auto&& change)
    {
        auto copy = *xml;
        change(copy);
        states.emplace_back(what, blockOf(copy));
    };
    variant("another plug-in", [](juce::XmlElement& e) { e.setAttribute("Plugin", "Sibilex"); });
    variant("no Plugin", [](juce::XmlElement& e) { e.removeAttribute("Plugin"); });
    variant("Plugin in other case", [](juce::XmlElement& e) { e.setAttribute("Plugin", "tonalis"); });
    variant("another root", [](juce::XmlElement& e) { e.setTagName("Orvane"); });
    variant("Preset not a number", [](juce::XmlElement& e) { e.getChildElement(1)->setAttribute("value", "x"); });
    variant("Amount NaN", [](juce::XmlElement& e) { e.getChildElement(0)->setAttribute("value", "nan"); });
    variant("Amount infinite", [](juce::XmlElement& e) { e.getChildElement(0)->setAttribute("value", "inf"); });
    variant("Preset without value", [](juce::XmlElement& e) { e.getChildElement(1)->removeAttribute("value"); });

    // Rewrites only the eight header bytes (stored little-endian on any host) and keeps the good
    // text behind them.
    auto withHeader = [&](const std::string& what, juce::uint32 magic, juce::int32 length)
    {
        juce::MemoryBlock block(good);
        const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian(magic),
                                         juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint32>(length)) };
        block.copyFrom(header, 0, sizeof(header));
        states.emplace_back(what, block);
    };
    // The first entry keeps the true text length, size minus the 8 header bytes and the zero byte,
    // so only its magic is off; the other three use the magic it differs from and give lengths
    // that do not fit the text.
    withHeader("wrong magic", 0x21324357u, static_cast<juce::int32>(good.getSize() - 9));
    withHeader("length 0", 0x21324356u, 0);
    withHeader("negative length", 0x21324356u, -5);
    withHeader("length short of the text", 0x21324356u, 20);
    return states;
}

TEST(OneKnobShell, MalformedStatesChangeNothing)
{
    // The good state names another preset and Amount than the victim's, so applying any of it would show.
    Processor source;
    select(source, 2);
    setAmount(source, 10.0f);
    const auto good = stateOf(source);

    Processor victim;
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    // Running a block first leaves no waiting chain and an empty queue, so any chain or change a
    // malformed block causes shows up in the checks below.
    runBlock(victim, buffer); // adopt the first chain and take the queue
    const auto before = stateOf(victim);
    const auto description = victim.getCurrentDescription();

    for (const auto& [what, block] : malformedStates(good))
    {
        victim.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_EQ(stateOf(victim), before) << what;
        EXPECT_TRUE(velmora_test::sameDescription(victim.getCurrentDescription(), description)) << what;
        EXPECT_FALSE(victim.hasWaitingChain()) << what;
        EXPECT_TRUE(victim.getPendingChanges().empty()) << what;
    }
    // Null data with a nonzero size is ignored in the same way.
    victim.setStateInformation(nullptr, 100);
    EXPECT_EQ(stateOf(victim), before);
}

TEST(OneKnobShell, RestoringTheCurrentValuesBuildsNoChainAndQueuesNothing)
{
    Processor p;
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    runBlock(p, buffer);
    const auto block = stateOf(p);
    // Restoring the values the processor already holds must build no chain and queue no change.
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_FALSE(p.hasWaitingChain());
    EXPECT_TRUE(p.getPendingChanges().empty());
}

TEST(OneKnobShell, StateWithoutPresetRestoresAmountAndKeepsThePreset)
{
    Processor source;
    setAmount(source, 40.0f);
    auto xml =
        juce::AudioProcessor::getXmlFromBinary(stateOf(source).getData(), static_cast<int>(stateOf(source).getSize()));
    // Drops only the Preset element, so the document still names the plug-in and carries Amount at
    // 40.
    xml->removeChildElement(xml->getChildByAttribute("id", "Preset"), true);

    Processor p;
    select(p, 5);
    const auto block = blockOf(*xml);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_NEAR(amountOf(p).getValue(), 0.40f, 1.0e-6f);
    EXPECT_EQ(presetOf(p).getIndex(), 5);
}

TEST(OneKnobShell, RestoreMapsAmountOntoTheRestoredPreset)
{
    if (!processorRegistered("ParametricEqBand"))
        GTEST_SKIP() << "needs the ParametricEqBand processor";

    Processor source;
    select(source, 0); // "Air"
    setAmount(source, 100.0f);
    const auto block = stateOf(source);

    Processor p; // "Presence" at 67
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    // Adopts Presence's first chain, so every queued change below comes from the restore.
    runBlock(p, buffer);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(p.getCurrentEffect().name, "Air");

    // Everything queued comes from Air's description ("Gain" 0 to 10): nothing from Presence's (0 to 12),
    // and the last value of each parameter is Air's at Amount 100.
    const auto changes = p.getPendingChanges();
    ASSERT_FALSE(changes.empty());
    // Keeps the last queued value of each parameter index, since later entries overwrite earlier
    // ones; these indices are the processor's own (0 Freq, 1 Gain, 2 Q), not description order.
    std::map<int, float> last;
    for (const auto& change : changes)
    {
        EXPECT_EQ(change.processorIndex, 0);
        last[change.parameterIndex] = change.value;
        if (change.parameterIndex == 1) // Gain
        {
            EXPECT_LE(change.value, 10.0f + 1.0e-5f);
        }
    }
    // Air at Amount 100 lands on its value1s: Freq 20000, Gain 10, Q 0.3.
    EXPECT_NEAR(last.at(0), 20000.0f, 0.05f); // Freq 10000 -> 20000
    EXPECT_NEAR(last.at(1), 10.0f, 1.0e-5f);  // Gain 0 -> 10
    EXPECT_NEAR(last.at(2), 0.3f, 1.0e-6f);   // Q 1 -> 0.3
}

// A restore that changes the preset builds one chain on the restored Amount: before any block, the new chain
// already holds the Amount's values, with nothing left to glide.
TEST(OneKnobShell, ARestoredChainStartsOnTheRestoredAmount)
{
    if (!processorRegistered("ParametricEqBand"))
        GTEST_SKIP() << "needs the ParametricEqBand processor";
    Processor source;
    select(source, 13); // "Sub Bass": Freq 30 -> 40, Gain 0 -> 6
    setAmount(source, 100.0f);
    const auto state = stateOf(source);

    Processor p;
    // Starting this processor at Amount 0 means any value left over from it would differ from Sub
    // Bass at 100.
    setAmount(p, 0.0f);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    runBlock(p, buffer);
    p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_EQ(p.getCurrentEffect().name, "Sub Bass");
    EXPECT_TRUE(p.hasWaitingChain());
    // Read before any block runs: the restore built the chain on Amount 100, not on a value it
    // would still have to glide to.
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, 0), 40.0f); // Freq at Amount 100
    EXPECT_FLOAT_EQ(p.getNewestChainParameter(0, 1), 6.0f);  // Gain at Amount 100
}

TEST(OneKnobShell, BlockEntryAllocatesNothing)
{
    Processor p;
    // Preparing happens outside the counted scope, so allocations made there are not counted.
    p.setRateAndBufferSizeDetails(48000.0, 4096);
    p.prepareToPlay(48000.0, 4096);
    juce::AudioBuffer<float> buffer(2, 4096);
    buffer.clear();
    juce::MidiBuffer midi;

    // A waiting chain and queued Amount changes, handed over inside the counted scope.
    select(p, 4);
    setAmount(p, 80.0f);
    size_t allocations = 0;
    {
        velmora_test::ScopedAllocationCounter counter;
        // The sizes cover zero, one, odd, just above a power of two, and the full prepared size.
        for (const int n : { 512, 1, 0, 17, 1024, 1025, 4096 })
        {
            // This buffer refers to the first n samples of the prepared buffer's channels instead
            // of owning storage of its own.
            juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, 0, n);
            p.processBlock(block, midi);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    // The first counted block adopted the chain that select and setAmount left waiting.
    EXPECT_FALSE(p.hasWaitingChain());
}

TEST(OneKnobShell, EditorAndAutomationChangesWhileAudioRunsStayConsistent)
{
    // The editor (message thread) picks presets and moves Amount while the audio thread processes blocks and
    // automates Amount itself: nothing may deadlock, crash or produce a non-finite sample, and once both stop the
    // chain runs the last chosen preset.
    Processor p;
    p.setRateAndBufferSizeDetails(48000.0, 512);
    p.prepareToPlay(48000.0, 512);

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            std::mt19937 random(7u);
            std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
            for (int block = 0; !stop.load(); ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample(ch, i, noise(random));
                // Every third block the audio thread moves Amount itself, cycling through 0 to 1
                // in steps of 0.01; block 300 sets 300 % 101 = 98, so 0.98.
                if (block % 3 == 0)
                    amountOf(p).setValueNotifyingHost(static_cast<float>(block % 101) / 100.0f);
                p.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        if (!std::isfinite(buffer.getSample(ch, i)))
                            finite = false;
                ++blocks;
            }
        });

    // At least 300 editor changes, and on until the audio thread has run 200 blocks beside them.
    for (int step = 0; step < 300 || blocks.load() < 200; ++step)
    {
        // As 7 and 17 share no factor, stepping by 7 modulo 17 visits every preset in turn.
        select(p, (step * 7) % tonalisPresets.size());
        setAmount(p, static_cast<float>((step * 13) % 101));
        // Every 50th step round-trips the state while audio runs.
        if (step % 50 == 0)
        {
            const auto state = stateOf(p);
            p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        }
    }
    // The last selection is made before stop is set, so the final check knows which preset must
    // win.
    select(p, 9);
    stop = true;
    audio.join();

    EXPECT_TRUE(finite.load());
    EXPECT_GE(blocks.load(), 200);
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    // One more block adopts any chain still waiting from the last selection.
    runBlock(p, buffer);
    EXPECT_FALSE(p.hasWaitingChain());
    EXPECT_EQ(p.getCurrentEffect().name, "Presence");
}

//==============================================================================
// Measured preset responses: the bell's gain at its centre is exactly the preset's gain (the bell design is
// matched at the centre), so at Amount 100 a sine at "Freq"'s value1 is lifted or cut by "Gain"'s value1.

double measureGainDb(Processor& p, double frequency, double sampleRate)
{
    const int settle = static_cast<int>(sampleRate);
    // A whole number of periods (about a second's worth), so the RMS is exact.
    const int periods = std::max(1, static_cast<int>(std::floor(frequency)));
    const int window = static_cast<int>(std::lround(periods * sampleRate / frequency));
    const int total = settle + window;

    juce::AudioBuffer<float> audio(2, total);
    for (int i = 0; i < total; ++i)
    {
        const float v =
            static_cast<float>(0.25 * std::sin(juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
        audio.setSample(0, i, v);
        audio.setSample(1, i, v);
    }
    double inSum = 0.0;
    // The input energy is summed from channel 0 before processing, because the blocks are
    // processed in place.
    for (int i = settle; i < total; ++i)
        inSum += static_cast<double>(audio.getSample(0, i)) * audio.getSample(0, i);

    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += 512)
    {
        // The last block is shorter when total is not a multiple of 512.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, start, std::min(512, total - start));
        p.processBlock(block, midi);
    }
    double outSum = 0.0;
    for (int i = settle; i < total; ++i)
        outSum += static_cast<double>(audio.getSample(1, i)) * audio.getSample(1, i);
    // Output energy over input energy in dB; both channels carry the same sine, so channel 1
    // stands for the output.
    return 10.0 * std::log10(outSum / inSum);
}

class TonalisPresetResponse : public testing::TestWithParam<int>
{
};

TEST_P(TonalisPresetResponse, AtAmount100TheCentreMovesByThePresetGain)
{
    if (!processorRegistered("ParametricEqBand"))
        GTEST_SKIP() << "needs the ParametricEqBand processor";

    Processor p;
    p.setRateAndBufferSizeDetails(48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    select(p, GetParam());
    setAmount(p, 100.0f);
    const auto params = p.getCurrentDescription().processors[0].params;
    // The processor clamps "Gain" into -24 to 24 dB ("Tame Rumble" asks for -30).
    const double gainDb = juce::jlimit(-24.0, 24.0, static_cast<double>(params[0].value1));
    // Description order puts Freq second, so params[1] is the bell's centre.
    const double centreHz = params[1].value1;

    EXPECT_NEAR(measureGainDb(p, centreHz, 48000.0), gainDb, 0.15) << p.getCurrentEffect().name;

    setAmount(p, 0.0f); // Gain 0 dB: flat
    // Measuring again runs a fresh settle second, so the Amount change has settled before the gain
    // is read.
    EXPECT_NEAR(measureGainDb(p, centreHz, 48000.0), 0.0, 0.02) << p.getCurrentEffect().name;
}

// One test per preset: indices 0 to 16 cover all 17 names.
INSTANTIATE_TEST_SUITE_P(OneKnobShell, TonalisPresetResponse, testing::Range(0, 17));

} // namespace
