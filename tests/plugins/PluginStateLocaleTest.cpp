// A host that calls setlocale(LC_ALL, "") under a locale with a decimal comma: presets and saved states read
// as they do under the "C" locale.

#include <gtest/gtest.h>

#include <clocale>
#include <random>

#include "core/CommaLocale.h"
#include "plugins/one-knob/OneKnobProcessor.h"

namespace
{

using Processor = Velmora::Tonalis::PluginProcessor;

// Casts the "Preset" parameter to a choice so a test can assign an index to it; the dereference
// relies on the layout holding a choice under that ID.
juce::AudioParameterChoice& presetOf(Processor& p)
{
    return *dynamic_cast<juce::AudioParameterChoice*>(p.getValueTreeState().getParameter("Preset"));
}

juce::RangedAudioParameter& amountOf(Processor& p)
{
    return *p.getValueTreeState().getParameter("Amount");
}

// Creates a processor for the key and deletes it again before returning, answering only whether
// the creation gave a non-null handle.
bool processorRegistered(const char* key)
{
    void* handle = orvane::dspprocessors::createProcessor(key);
    orvane::dspprocessors::deleteProcessor(handle);
    return handle != nullptr;
}

/** A second of noise through a new processor on a preset at an Amount. */
juce::AudioBuffer<float> render(int preset, float amountPercent)
{
    Processor p;
    p.setRateAndBufferSizeDetails(48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    presetOf(p) = preset;
    amountOf(p).setValueNotifyingHost(amountPercent / 100.0f);
    // A fixed seed gives the same noise on every call, so two renders can differ only by what the
    // processor does with it.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    juce::AudioBuffer<float> audio(2, 48000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(c, i, noise(random));
    juce::MidiBuffer midi;
    // Processes in place in blocks of 512: 48000 samples make 93 full blocks and a last one of
    // 48000 - 93 * 512 = 384.
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        // The block is a view over the buffer's own channel pointers from start, so processBlock
        // writes straight into audio, and its length is clipped to the samples left.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, start,
                                       std::min(512, audio.getNumSamples() - start));
        p.processBlock(block, midi);
    }
    return audio;
}

// Gives these tests a fixture name of their own; the base supplies the locale member the preset
// test switches to.
class PluginUnderCommaLocale : public velmora_test::CommaLocaleTest
{
};

} // namespace

TEST_F(PluginUnderCommaLocale, StateRoundTripKeepsAFractionalAmount)
{
    // The block outlives the original processor, so the restored state comes only from its bytes.
    juce::MemoryBlock block;
    {
        Processor original;
        presetOf(original) = 11;
        // The normalised 0.425 is expected to read back as 42.5 in the Amount's own units.
        amountOf(original).setValueNotifyingHost(0.425f);
        original.getStateInformation(block);
    }
    auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    // The written text is checked, not only the value read back, because a writer and a reader
    // that both used a comma would round-trip without showing it.
    EXPECT_EQ(xml->getChildByAttribute("id", "Amount")->getStringAttribute("value"), "42.5")
        << "the state is written with a decimal point whatever the locale";

    Processor restored;
    restored.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(presetOf(restored).getIndex(), 11);
    // Compares in the parameter's own units with a tolerance, since the value comes back through
    // float normalisation.
    EXPECT_NEAR(amountOf(restored).convertFrom0to1(amountOf(restored).getValue()), 42.5f, 1e-4f);
    EXPECT_EQ(restored.getCurrentEffect().name, "Scoop");
}

// Tonalis's presets carry decimal Q values; each one sounds exactly as it does under the "C" locale.
TEST_F(PluginUnderCommaLocale, EveryTonalisPresetSoundsAsUnderTheCLocale)
{
    if (!processorRegistered("ParametricEqBand"))
        GTEST_SKIP() << "needs the ParametricEqBand processor";
    // Presets 0 to 16, each rendered twice with a fresh processor and the same noise.
    for (int preset = 0; preset < 17; ++preset)
    {
        // The reference is rendered under "C" and the candidate under the fixture's locale, so any
        // difference in how a decimal value is parsed shows as a changed sample.
        std::setlocale(LC_ALL, "C");
        const auto reference = render(preset, 50.0f);
        std::setlocale(LC_ALL, locale->name().c_str());
        const auto audio = render(preset, 50.0f);
        // Counts exact inequalities, with no tolerance: the same parse must give bit-identical
        // output.
        int differing = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                differing += audio.getSample(c, i) != reference.getSample(c, i) ? 1 : 0;
        EXPECT_EQ(differing, 0) << "preset " << preset;
    }
}
