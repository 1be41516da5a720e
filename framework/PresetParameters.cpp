/*
 * Builds a fresh parameter layout holding a "Preset" choice over the given names and a continuous
 * "Amount" float; the caller may add more parameters before the parameter tree is made.
 */
#include "framework/PresetParameters.h"

namespace Velmora
{

juce::AudioProcessorValueTreeState::ParameterLayout makePresetAndAmountLayout(const juce::StringArray& presetNames,
                                                                              int defaultPresetIndex)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "Preset", 1 }, "Preset", presetNames,
                                                            defaultPresetIndex));
    // An interval of 0 makes Amount continuous and a skew of 1.0 keeps it linear, so the default
    // of 67 sits at 0.67 normalised.
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { "Amount", 1 }, "Amount", juce::NormalisableRange<float>(0.0f, 100.0f, 0.0f, 1.0f), 67.0f));
    return layout;
}

} // namespace Velmora
