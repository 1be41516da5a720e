#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Velmora
{

/** The host parameters every plug-in with an Amount control starts with, in host order: "Preset", a choice over
    the sorted preset names with the default preset's index, and "Amount", 0 to 100, linear, default 67. Further
    parameters may be added to the layout before the parameter tree is made. Message thread; allocates. */
juce::AudioProcessorValueTreeState::ParameterLayout makePresetAndAmountLayout(const juce::StringArray& presetNames,
                                                                              int defaultPresetIndex);

} // namespace Velmora
