#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora_host
{

/** The latency a hosted VST 3 plug-in answers right now through its own audio-processor interface, as a host
    reads it after activating the plug-in (JUCE's hosting class keeps the value it read before activation); -1
    when the plug-in is not a VST 3 one. Message thread. */
int vst3LatencySamples(juce::AudioPluginInstance& plugin);

/** The names of every program of every program list the plug-in's VST 3 unit information offers, in order, as a
    host or a validator lists them (JUCE's hosting class lists them only for a program-change parameter). Message
    thread. */
juce::StringArray vst3ProgramNames(juce::AudioPluginInstance& plugin);

} // namespace velmora_host
