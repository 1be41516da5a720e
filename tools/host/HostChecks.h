#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmora_host
{

/** What a bundle is expected to be. */
struct CheckOptions
{
    juce::File bundle;
    juce::String name, vendor, version, defaultPreset;
    int numPresets = 0;
    int defaultIndex = 0;
    /** "preset,settings,frequency Hz,expected gain dB,tolerance dB[,side]": a sine's measured gain, with "side"
        played in antiphase on the two channels. The settings are the Amount (0 to 100) or "name=value&...":
        parameters set by name from their value texts. Or "decay:preset,amount,band centre Hz,expected seconds,
        tolerance seconds": an octave band's decay time. */
    juce::StringArray measures;
    /** "preset,amount,left delay,right delay,left gain,right gain,tolerance": each side's first echo at
        hostTempoBpm and 48 kHz, in samples, and its signed gain at 1 kHz. */
    juce::StringArray echoes;
    /** False for a plug-in that must have no "Amount" parameter (Spectrel). */
    bool hasAmount = true;
    int editorWidth = 459, editorHeight = 510;
    /** "preset:ID=value&ID=value...": after the host chooses the preset (an empty name: a new instance), the
        plug-in's saved state holds these parameter values. */
    juce::StringArray presetValues;
    /** "preset,sample rate,samples": the latency reported right after activation. */
    juce::StringArray latencies;
    /** "preset,amount,Scale,Quality,input Hz,expected Hz,tolerance cents": the frequency a pitch corrector turns
        a steady sine into, with its "Scale" and "Quality" choices given by their texts. */
    juce::StringArray pitches;
    /** True for a plug-in whose presets set other host parameters (Spectrel's bands): the host must read them
        back after a preset change. */
    bool readsBack = false;
    /** The presets whose changes, bypass toggles and reactivations are checked for steps and blasts; empty: the
        first, the middle and the last. */
    juce::StringArray transitionPresets;
};

/** The tempo the host gives every plug-in it loads, through its play head. */
constexpr double hostTempoBpm = 100.0;

/** A play head that reports a fixed tempo and a running transport, as a host would while playing. */
class FixedTempoPlayHead : public juce::AudioPlayHead
{
public:
    explicit FixedTempoPlayHead(double bpm) : tempo(bpm) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(tempo);
        info.setIsPlaying(true);
        return info;
    }

private:
    double tempo;
};

/** Loads the bundle's first plug-in as a host would (VST3PluginFormat through AudioPluginFormatManager), with a
    play head at hostTempoBpm. */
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
/** The largest difference between two buffers of the same shape, over every channel and sample. */
float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** Runs every check, prints each failure and a summary; answers the process exit code. */
int runChecks(const CheckOptions& options);

} // namespace velmora_host
