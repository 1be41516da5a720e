#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

#include "tools/host/CheckOptions.h"

namespace velmora_host
{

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

/** Counts what the checks expect; prints each failure (with verbose, each pass too). */
class Checker
{
public:
    explicit Checker(bool printPasses = false) : verbose(printPasses) {}

    void expect(bool condition, const juce::String& what);
    /** A failure after which nothing else can be checked: printed, and the run ends without a summary. */
    void stop(const juce::String& what);

    int passes = 0;
    int failures = 0;
    bool stopped = false;

private:
    bool verbose = false;
};

/** Uniform noise of +-0.5, the same for the same seed. */
juce::AudioBuffer<float> noise(int numChannels, int numSamples, unsigned seed);
/** A sine of amplitude 0.25 on every channel. */
juce::AudioBuffer<float> sine(int numChannels, int numSamples, double frequency, double sampleRate);
double rms(const juce::AudioBuffer<float>& buffer, int channel, int start, int count);
bool allFiniteAndBounded(const juce::AudioBuffer<float>& buffer, float limit);
/** Stereo noise through two one-pole low-passes at 125 Hz, at -14 dB RMS over its length: its own largest step is
    about 0.015 at 48 kHz. The same for the same length. */
juce::AudioBuffer<float> lowPassedNoise(int numSamples, double sampleRate);

/** A hosted plug-in with the two parameters every check looks for (null where it has none). */
struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* preset = nullptr;
    juce::AudioProcessorParameter* amount = nullptr;
};

/** How the host runs the plug-in. Offline (a host exporting), a preset chosen through its parameter is built in
    the block it arrives with, so that what follows hears it; in real time, the plug-in builds it on its message
    thread and plays the old preset until then. */
enum class Rendering
{
    offline,
    realTime
};

/** Loads the bundle, sets the layout and the rendering, and prepares it; prints why when it does not load. */
Instance makeInstance(const CheckOptions& options, double sampleRate, int numChannels, int blockSize,
                      Rendering rendering = Rendering::offline);

/** What musicians play, for checks that follow a signal block by block: a bass line of eighth notes (a decaying
    sawtooth on A1, C2, E2, G2) under a kick on every beat and a snare on two and four, at hostTempoBpm, in stereo,
    peaking below 0.9. */
juce::AudioBuffer<float> bandLoop(int numSamples, double sampleRate);

/** An instance the host changes, beside a reference it does not change: the two are loaded and prepared alike and
    fed the same blocks, so they play sample for sample alike until the change is heard. */
struct Twin
{
    Instance instance;
    juce::String what;                ///< the change, for the log ("\"Air\" -> \"Presence\"")
    int toIndex = -1;                 ///< the preset chosen
    int latency = 0;                  ///< the chosen preset's latency, in samples
    int changeBlock = -1;             ///< the block whose process call brings the change; -1: none
    juce::int64 firstDifference = -1; ///< the first sample at which it differs from the reference; -1: none yet
    double changeBlockMs = 0.0;       ///< how long its process call of changeBlock took
    double changeBlockCpuMs = 0.0;    ///< the processor time the audio thread spent in that call
    double referenceCpuMs = 0.0;      ///< the processor time the reference's call of the same block took
    juce::AudioBuffer<float> block;   ///< scratch
};

/** A reference instance and the twins it is compared with. */
struct Twins
{
    Instance reference;
    std::vector<Twin> changed;
    juce::AudioBuffer<float> referenceBlock; ///< scratch

    /** Loads the reference (real time, stereo); false when it does not load. Message thread. */
    bool loadReference(const CheckOptions& options, double sampleRate, int blockSize);
    /** Loads one more twin like the reference; null when it does not load (the twins move: a pointer to one is
        good until the next is added). Message thread. */
    Twin* addTwin(const CheckOptions& options, double sampleRate, int blockSize);
    /** Every instance, the reference first. */
    std::vector<juce::AudioPluginInstance*> instances();
    /** Puts every instance on the preset, built in place as an export builds it, then restarts them in real time,
        so that they all start afresh on it alike. Message thread. */
    void startAllOn(int presetIndex, double sampleRate, int blockSize);
    /** Plays block blockNumber of input (cut into whole blocks of blockSize, from its start again at its end)
        through every instance, choosing each twin's preset first on the block that brings its change, and notes
        where each first differs from the reference. The host's audio thread. */
    void playBlock(const juce::AudioBuffer<float>& input, int blockNumber, int blockSize);
};

/** How a host's audio thread paces its blocks: as a sound card asks for them (the default), after a fast start, or
    with a stall that it then catches up on. */
struct Pacing
{
    double fastSeconds = 0.0;    ///< right after the start, this much audio as fast as the blocks go, then real time
    double stallAtSeconds = 0.0; ///< the audio at which the audio thread stalls once, for stallSeconds
    double stallSeconds = 0.0;   ///< 0: no stall; after one, the blocks come back to back until they are on time
};

/** Where a host's audio thread was when a block came. */
enum class BlockPhase
{
    fast,       ///< running ahead at the start
    catchingUp, ///< more than a block late, after a stall
    onTime
};

/** Plays numBlocks blocks through the twins (Twins::playBlock) on an audio thread of its own, paced as given, while
    the calling thread (the host's message thread) runs its loop as a host's does; answers each block's phase. */
std::vector<BlockPhase> playPaced(Twins& twins, const juce::AudioBuffer<float>& input, int numBlocks,
                                  const Pacing& pacing, double sampleRate, int blockSize);

/** The latency of each preset at the rate, as reported right after activation on it (offline). Message thread. */
std::vector<int> presetLatencies(const CheckOptions& options, double sampleRate);

/** What a plug-in tells the host: its latency (read through its VST 3 interface, as a host reads it after
    activation) and its tail. */
struct Reported
{
    int latency = 0;
    double tailSeconds = 0.0;
};

Reported reported(juce::AudioPluginInstance& plugin);

/** A host's message thread keeps running its loop: parameter changes reach the plug-in's controller, and what
    the plug-in's timers tell the host (on Linux through the host's run loop) arrives. Runs it for a while. */
void letTheMessageLoopRun(int milliseconds);

/** A parameter a host changes reaches the plug-in with its next block (JUCE's host queues it for the audio
    thread and the edit controller): runs one block of noise and the message loop. */
void deliverParameterChanges(juce::AudioPluginInstance& plugin);

/** Activates the plug-in anew, as a host restarts it, and answers what it reports before its first block. */
Reported activate(juce::AudioPluginInstance& plugin, double sampleRate);

/** What the plug-in's audio thread noticed reaches the host from the plug-in's message thread: waits up to two
    seconds for it, then answers whether it came. */
template <typename Done> bool eventually(Done&& done)
{
    for (int i = 0; i < 400 && !done(); ++i)
        letTheMessageLoopRun(5);
    return done();
}

} // namespace velmora_host
