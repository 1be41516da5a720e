#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmora_host
{

/** What a bundle is expected to be. */
struct CheckOptions
{
    juce::File bundle;
    juce::String name, vendor, version, category, defaultPreset;
    int numPresets = 0;
    int defaultIndex = 0;
    /** "preset,amount,frequency Hz,expected gain dB,tolerance dB": a sine's measured gain. */
    juce::StringArray measures;
    /** "preset,amount,Scale,Quality,input Hz,expected Hz,tolerance cents": the frequency a pitch corrector turns
        a steady sine into, with its "Scale" and "Quality" choices given by their texts. */
    juce::StringArray pitches;
};

/** Loads the bundle's first plug-in as a host would (VST3PluginFormat through AudioPluginFormatManager). */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const juce::File& bundle, double sampleRate, int blockSize,
                                                      juce::String& error);
/** Asks for equal mono (1) or stereo (2) main buses; false when refused. */
bool setLayout(juce::AudioPluginInstance& plugin, int numChannels);
/** The parameter of that name, or null. */
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& plugin, const juce::String& name);
/** The texts of a stepped parameter's choices, in index order. */
juce::StringArray choiceTexts(juce::AudioProcessorParameter& parameter);
int choiceIndexOf(juce::AudioProcessorParameter& parameter, const juce::String& text);
void setChoice(juce::AudioProcessorParameter& parameter, int index);
/** Runs the whole buffer through the plug-in in blocks of at most blockSize samples. */
void processInBlocks(juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int blockSize);

/** Runs every check, prints each failure and a summary; answers the process exit code. */
int runChecks(const CheckOptions& options);

} // namespace velmora_host
