#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Source/PlaybackEngine/DspProcessors/ParameterTable.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "framework/CurrentEffect.h"

namespace Velmora
{

/** The processor base of every plug-in: turns the loaded preset description into a processor chain, maps
    the host parameters onto it through the change queue and hands each new chain to the audio thread.

    Locks, outermost first: effectLock (currentEffect and its description), chainLock (the waiting chain),
    changeLock (the queued changes), then the registry mutex. The block entry never takes effectLock and
    never holds chainLock and changeLock together. */
class PluginProcessorBase : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
public:
    using ChainData = orvane::dspprocessors::ProcessorChain::ChainData;
    using ParamData = orvane::dspprocessors::ProcessorChain::ParamData;
    using PropertyChange = orvane::dspprocessors::ProcessorChain::PropertyChange;

    /** value0 at Amount 0 and value1 at Amount 100; equal values set a fixed value. */
    struct ValuePair
    {
        float value0 = 0.0f;
        float value1 = 0.0f;
    };

    /** Stereo "Input" and "Output" buses, the parameter table and an empty (pass-through) chain. Message
        thread; allocates. */
    PluginProcessorBase();
    /** The same over another registry (which must outlive the processor), so tests can watch the chain. */
    explicit PluginProcessorBase(orvane::dspprocessors::ProcessorRegistry& registry);
    ~PluginProcessorBase() override;

    //==============================================================================
    /** Rebuilds the chain for the host's sample rate and channel count. Message thread; allocates. */
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    /** Keeps the chain. */
    void releaseResources() override;
    /** The block entry: adopts a waiting chain, hands the queued changes and the host tempo to the chain and
        runs it in place. Audio thread; allocates nothing in a block with the usual number of changes. */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    /** Resets every processor of the active chain. Called by the host while no block runs. */
    void reset() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    /** Main output mono or stereo, main input the same. */
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    //==============================================================================
    /** Called by rebuildProcessorChain while chainLock (and effectLock) is held, right after a new chain
        became the waiting one. Empty here. */
    virtual void onChainRebuilt() {}
    /** The plug-in's "Amount" parameter, or null for a plug-in without one. */
    virtual juce::RangedAudioParameter* getAmountParameter() = 0;

    //==============================================================================
    /** The shared listener form: "Preset" loads the chosen preset and rebuilds the chain, "Amount" queues the
        Amount-dependent values; other IDs are ignored. Runs on the thread that changed the parameter (the
        audio thread for host automation, where a preset change parses and builds there). */
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    /** Parses a "MixerEffect" document into currentEffect; a text that does not parse, has no "MixerEffect"
        root or lacks "Id" or "Name" changes nothing. Allocates. */
    void loadEffectXml(const std::string& xmlText);
    /** Builds a chain from currentEffect for the current sample rate (48000 before prepareToPlay) and output
        channel count, makes it the waiting chain and queues the values for the current Amount. Allocates. */
    void rebuildProcessorChain();
    /** Queues, for Amount 0..100, the value of every ranged parameter of the current description. */
    void applyAmount(float amount);
    /** Sets a named parameter of processor 0 in the description and queues it. */
    void setProcessorParameter(const std::string& name, ValuePair pair);
    /** Sets a named parameter of a description position in the description and queues it. */
    void setProcessorParameter(int processorIndex, const std::string& name, ValuePair pair);

    //==============================================================================
    // Read-only views for the editors and the tests. Any thread; each copies under its lock.

    /** A copy of the preset record loaded last (its description is shared, not copied). */
    CurrentEffect getCurrentEffect() const;
    /** A copy of the description of the loaded preset (empty when none was loaded). */
    ChainData getCurrentDescription() const;
    /** A copy of the changes queued since the last block. */
    std::vector<PropertyChange> getPendingChanges() const;
    /** The number of processors of the newest chain (the waiting one, else the active one). */
    int getNewestChainNumProcessors() const;
    /** True while a rebuilt chain waits for the next block. */
    bool hasWaitingChain() const { return chainWaiting.load(std::memory_order_acquire); }
    /** Sample rate and channel count of the newest chain (the waiting one, else the active one). */
    double getNewestChainSampleRate() const;
    int getNewestChainNumChannels() const;
    /** A parameter value of the newest chain's processor at a description position (0 when absent). */
    float getNewestChainParameter(int descriptionPosition, int parameterIndex) const;
    /** The latency of the active chain in samples, as reported to the host. */
    int getActiveChainLatency() const { return getLatencySamples(); }

protected:
    /** The parameter tree (created by the plug-in's constructor, destroyed after every chain) and the preset
        texts by name (filled once by the plug-in's constructor). */
    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;
    std::map<std::string, std::string> presetXmlByName;

private:
    /** A chain with the latency its processors report. */
    struct ChainSlot
    {
        std::unique_ptr<orvane::dspprocessors::ProcessorChain> chain;
        int latencySamples = 0;
    };

    static int chainLatency(const orvane::dspprocessors::ProcessorChain& chain);
    void queueChange(int processorIndex, int parameterIndex, float value);
    void setRangedValuesOnChain(orvane::dspprocessors::ProcessorChain& chain, float amount);
    float currentAmount();
    const orvane::dspprocessors::ProcessorChain& newestChain() const;

    orvane::dspprocessors::ProcessorRegistry& registry;
    CurrentEffect currentEffect;
    orvane::dspprocessors::ParameterTable parameterTable;

    juce::CriticalSection changeLock;
    orvane::dspprocessors::ProcessorChain::PropertyChangeList pendingChanges;
    orvane::dspprocessors::ProcessorChain::PropertyChangeList blockChanges;

    juce::CriticalSection chainLock;
    ChainSlot activeChain;
    ChainSlot pendingChain;
    std::atomic<bool> chainWaiting { false };
    double lastTempo = 0.0;

    // Serialises currentEffect and its description between the message thread (editor, state) and the
    // audio thread (automation). Taken before chainLock and changeLock, never by the block entry.
    juce::CriticalSection effectLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessorBase)
};

} // namespace Velmora
