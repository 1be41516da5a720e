#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Velmora
{

/** Writes the parameter tree as the saved-state block: JUCE's binary XML form of root "Velmora" with the
    attributes "Plugin" (the display name) and "Version", one "PARAM" child per parameter. Message thread. */
void writePluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName,
                      juce::MemoryBlock& destData);

/** The document writePluginState stores, for a plug-in that appends elements of its own before storing it with
    juce::AudioProcessor::copyXmlToBinary. Message thread. */
std::unique_ptr<juce::XmlElement> makePluginStateXml(juce::AudioProcessorValueTreeState& tree,
                                                     const juce::String& displayName);

/** Applies a saved-state block written by the plug-in of this display name; anything else (too short, wrong
    magic or length, text that does not parse, another root or "Plugin", a parameter value that is not a
    finite number) changes nothing and answers false. "Preset" is applied before the other parameters, so
    that "Amount" is mapped onto the restored preset. Each changed parameter notifies its listeners on this
    thread. Message thread. */
bool readPluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName, const void* data,
                     int sizeInBytes);

/** The same for a plug-in that keeps an element of its own in the state: the first child named extraTag is
    detached before the parameters are applied and handed out in extraElement (null when the state has none).
    Nothing is handed out when the state is refused. */
bool readPluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName, const void* data,
                     int sizeInBytes, const juce::String& extraTag, std::unique_ptr<juce::XmlElement>& extraElement);

} // namespace Velmora
