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

/** Reads a saved-state block written by the plug-in of this display name, without applying it: the document, or
    null when it is refused (too short, wrong magic or length, text that is not a plain well-formed document,
    see parseStateXml, another root or "Plugin", a parameter value that is not a finite number). Any thread. */
std::unique_ptr<juce::XmlElement> readPluginStateXml(juce::AudioProcessorValueTreeState& tree,
                                                     const juce::String& displayName, const void* data,
                                                     int sizeInBytes);

/** Applies a document that readPluginStateXml accepted. The tree takes the parameters in the order of their IDs
    ("Amount" before "Preset"), those named in appliedFirst before all others, and each one that changes notifies
    its listeners on this thread; a parameter without an element keeps its value. The first child named extraTag
    is detached before and handed back (null when there is none or no tag is given). Message thread. */
std::unique_ptr<juce::XmlElement> applyPluginState(juce::AudioProcessorValueTreeState& tree,
                                                   std::unique_ptr<juce::XmlElement> xml,
                                                   const juce::String& extraTag = {},
                                                   const juce::StringArray& appliedFirst = {});

/** Both: reads a saved-state block and applies it; false, changing nothing, when it is refused. */
bool readPluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName, const void* data,
                     int sizeInBytes);

} // namespace Velmora
