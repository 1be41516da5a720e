#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Velmora
{

/** Writes the parameter tree as the saved-state block: JUCE's binary XML form of root "Velmora" with the
    attributes "Plugin" (the display name) and "Version", one "PARAM" child per parameter. Message thread. */
void writePluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName,
                      juce::MemoryBlock& destData);

/** Applies a saved-state block written by the plug-in of this display name; anything else (too short, wrong
    magic or length, text that does not parse, another root or "Plugin", a parameter value that is not a
    finite number) changes nothing and answers false. "Preset" is applied before the other parameters, so
    that "Amount" is mapped onto the restored preset. Each changed parameter notifies its listeners on this
    thread. Message thread. */
bool readPluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName, const void* data,
                     int sizeInBytes);

} // namespace Velmora
