#include <gtest/gtest.h>

#include <set>

#include "plugins/one-knob/OneKnobProcessor.h"

namespace
{

using Processor = Velmora::Tonalis::PluginProcessor;

bool processorRegistered(const char* key)
{
    void* handle = orvane::dspprocessors::createProcessor(key);
    orvane::dspprocessors::deleteProcessor(handle);
    return handle != nullptr;
}

} // namespace

// A new instance has queued Presence's Amount values (Gain and Q) and run no block. Choosing "Sub Bass",
// whose Q is fixed at 1, must not hand Presence's Q to the new chain: it would override the fixed value.
// Restoring a state into a fresh instance does exactly this (found by the host test on Compress).
TEST(ChainHandOver, ChangesQueuedForTheReplacedChainAreDropped)
{
    if (!processorRegistered("ParametricEqBand"))
        GTEST_SKIP() << "needs the ParametricEqBand processor";

    Processor p;
    ASSERT_FALSE(p.getPendingChanges().empty());
    auto& preset = *dynamic_cast<juce::AudioParameterChoice*>(p.getValueTreeState().getParameter("Preset"));
    preset = 13; // "Sub Bass": Freq 30 -> 40, Gain 0 -> 6, Q 1
    ASSERT_EQ(p.getCurrentEffect().name, "Sub Bass");

    std::set<int> parameters;
    for (const auto& change : p.getPendingChanges())
        parameters.insert(change.parameterIndex);
    EXPECT_EQ(parameters, (std::set<int> { 0, 1 })); // Freq and Gain; no Q
}
