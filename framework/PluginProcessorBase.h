#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Source/PlaybackEngine/DspProcessors/ParameterTable.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "framework/AudioThreadScope.h"
#include "framework/ChainHandOver.h"
#include "framework/CrossfadePath.h"
#include "framework/CurrentEffect.h"
#include "framework/MessageThreadWake.h"
#include "framework/NoticeBoard.h"

namespace Velmora
{

/** The processor base of every plug-in: turns the loaded preset description into a processor chain, maps
    the host parameters onto it through the change queue and hands each new chain to the audio thread.

    Locks, outermost first: the chain lock (the hand-over's, ChainHandOver), changeLock (the queued changes and
    the description they are computed from), then the registry mutex. Both are held only for short steps: a
    chain is parsed, built and destroyed outside them, so nothing the audio thread calls waits for a rebuild.
    The block entry never holds the two together and never destroys a chain. reportLock is taken only off the
    audio thread.

    The audio thread is wherever a host's process call runs (AudioThreadScope), whichever thread of a pool that
    is. A preset chosen there (host automation) is never parsed or built there: the processor's timer builds it
    on the message thread and the block entry adopts it once it is ready, the old chain playing until then. Only
    while the host renders offline is it built in place, by the block entry of the block it came with (after the
    block's other parameter changes), so that every change lands on its own block and two renders are alike.

    A chain change, and the host's bypass, cross over within a short fade (see ChainHandOver); meanwhile every
    chain heard runs, and otherwise only the active one.

    Every queued change carries the serial number of the chain it was computed for, and the block entry hands
    a chain only its own changes: a change queued for a newer chain waits for that chain, one queued for a
    replaced chain is dropped. A change of a parameter already queued replaces the queued value, so the queue
    never holds more than one change per processor parameter. A rebuild starts its chain on everything that
    changed while it was built.

    What the host is told: the newest chain's latency and tail, right when the chain is built on a thread
    other than the audio thread; a chain built on the audio thread (a host-automated preset), or a latency or
    tail that moved with a parameter, is noticed there without locking or allocating and told from the
    message thread by the processor's timer. */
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
    /** Rebuilds the chain for the host's sample rate and channel count and reports its latency and tail before
        returning. Message thread; allocates. */
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    /** Keeps the chain. */
    void releaseResources() override;
    /** The block entry: adopts a waiting chain (offline, first builds a preset the host chose with this block),
        hands the chain its queued changes and the host tempo and runs it in place, or, while a replaced chain
        fades out or the bypass crosses over, every chain heard on a copy. Audio thread; allocates nothing in a
        block with the usual number of changes (offline, a preset built here allocates). */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** While the host bypasses the plug-in (JUCE's VST 3 client calls this instead of processBlock): the input,
        delayed by the latency the host compensates, so that the bypassed audio stays in time with the rest of
        the mix; the switch either way crosses over within 10 ms. The chain goes on running on the input
        meanwhile and takes its changes, so that processing resumes with nothing of what it heard before the
        bypass. Audio thread; allocates nothing. */
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    /** How long the newest chain rings out after its input falls silent, its latency included, in seconds:
        0 for a chain without memory, infinity where feedback can sustain it. Any thread; lock-free. */
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    /** Resets every processor of the active chain and silences its dry line. Called by the host while no block
        runs. */
    void reset() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    /** The one program is named after the plug-in (hosts list it). */
    const juce::String getProgramName(int) override { return getName(); }
    void changeProgramName(int, const juce::String&) override {}
    /** Main output mono or stereo, main input the same. */
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    //==============================================================================
    /** Called by rebuildProcessorChain while chainLock is held, right after a new chain became the waiting
        one; setProcessorParameter may be called from here (its changes reach the new chain). Empty here. */
    virtual void onChainRebuilt() {}
    /** The plug-in's "Amount" parameter, or null for a plug-in without one. */
    virtual juce::RangedAudioParameter* getAmountParameter() = 0;

    //==============================================================================
    /** The shared listener form: "Preset" chooses the preset (choosePreset), "Amount" queues the
        Amount-dependent values; other IDs are ignored. Runs on the thread that changed the parameter (the audio
        thread for host automation). */
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    /** A "Preset" change: applyChosenPreset here and now, unless this is the audio thread, where it only notes the
        request: for the message thread in real time, for the block entry offline. Any thread; on the audio
        thread realtime-safe. */
    void choosePreset();
    /** Builds the preset the audio thread asked for, if it asked, unless the host renders offline (the block
        entry builds it then). The message thread's wake-up calls it; message thread. */
    void buildRequestedPreset();
    /** True while the host renders rather than plays in real time: a preset it chooses on the audio thread is built
        there, in place, on the block it came with. Any thread. */
    bool isRendering() const { return isNonRealtime(); }
    /** True while a preset chosen on the audio thread waits to be built. */
    bool isPresetRequestWaiting() const { return presetRequested.load(std::memory_order_acquire); }

    /** Parses a "MixerEffect" document into currentEffect; a text that does not parse, has no "MixerEffect"
        root or lacks "Id" or "Name" changes nothing. Allocates; parses outside every lock. */
    void loadEffectXml(const std::string& xmlText);
    /** Builds a chain from currentEffect for the current sample rate (48000 before prepareToPlay) and output
        channel count, makes it the waiting chain and queues the values for the current Amount. Allocates;
        builds outside every lock, so concurrent Amount and parameter changes never wait for it. */
    void rebuildProcessorChain();
    /** Queues, for Amount 0..100, the value of every ranged parameter of the current description. Any thread;
        takes changeLock once for the whole walk. */
    void applyAmount(float amount);
    /** Sets a named parameter of processor 0 in the description and queues it. Any thread. */
    void setProcessorParameter(const std::string& name, ValuePair pair);
    /** Sets a named parameter of a description position in the description and queues it. Any thread. */
    void setProcessorParameter(int processorIndex, const std::string& name, ValuePair pair);
    /** setProcessorParameter for processor 0, made only while the description loaded last is the one numbered
        generation (getDescriptionGeneration): a value meant for a preset that another thread has replaced since
        (and may still be building) reaches nothing. True when it was made. Any thread. */
    bool setProcessorParameterOf(std::uint64_t generation, const std::string& name, ValuePair pair);

    //==============================================================================
    // Read-only views for the editors and the tests. Any thread; each copies under its lock.

    /** A copy of the preset record loaded last, its description a copy too: the framework edits its own in place. */
    CurrentEffect getCurrentEffect() const;
    /** A copy of the description of the loaded preset (empty when none was loaded). */
    ChainData getCurrentDescription() const;
    /** The same, and the number of that description (as getDescriptionGeneration gives it). */
    ChainData getCurrentDescription(std::uint64_t& generation) const;
    /** The number of the description loaded last: it rises with every preset loaded, before its chain is built. */
    std::uint64_t getDescriptionGeneration() const;
    /** A copy of the changes queued since the last block. */
    std::vector<PropertyChange> getPendingChanges() const;
    /** The number of processors of the newest chain (the waiting one, else the active one). */
    int getNewestChainNumProcessors() const;
    /** True while a rebuilt chain waits for the next block. */
    bool hasWaitingChain() const { return handOver.hasWaitingChain(); }
    /** Sample rate and channel count of the newest chain (the waiting one, else the active one). */
    double getNewestChainSampleRate() const;
    int getNewestChainNumChannels() const;
    /** A parameter value of the newest chain's processor at a description position (0 when absent). */
    float getNewestChainParameter(int descriptionPosition, int parameterIndex) const;
    /** The latency in samples reported to the host. */
    int getActiveChainLatency() const { return getLatencySamples(); }

    //==============================================================================
    /** Tells the host a latency or tail that the audio thread noticed (an automated preset change, a
        parameter that moves a look-ahead or a decay). The message thread's wake-up calls it; message thread. */
    void reportNoticedProcessingInfo();
    /** Destroys the chains the block entry replaced, if any still wait. The message thread's wake-up calls it; never
        the audio thread. */
    void releaseRetiredChain();
    /** The number of chains the block entry replaced that wait to be destroyed. */
    int getNumRetiredChains() const { return handOver.getNumRetired(); }

protected:
    /** Creates the parameter tree over this processor (state type "Velmora", no undo manager). JUCE's tree copies
        the parameter values into its ValueTree on a timer of its own, twice a second per instance even while nothing
        changes; the plug-ins read that ValueTree only through copyState, which copies them first, so the timer is
        stopped and an idle instance wakes nobody. Message thread; allocates. */
    void createValueTreeState(juce::AudioProcessorValueTreeState::ParameterLayout layout);

    /** Has handleMessageThreadWork (and the framework's own work: a preset the audio thread chose, a latency to
        tell, chains to destroy) run on the message thread soon. Any thread; realtime-safe. */
    void wakeMessageThread() noexcept { messageThreadWake.request(); }
    /** What a shell does on the message thread when woken; empty here. Message thread. */
    virtual void handleMessageThreadWork() {}
    /** Stops the message thread's work for good, waiting for a run in progress on another thread to end: every
        shell calls it first in its destructor, before any of its own parts goes (the work calls its overrides).
        Any thread. */
    void stopMessageThreadWork() { messageThreadWake.stop(); }

    /** While one lives, a rebuild asked for on its thread is put off until it ends and then runs once: a restored
        state builds its chain from everything it restores, the Amount and a shell's own values included, rather
        than building the restored preset on the old values and gliding from there. Message thread. */
    class RestoreScope
    {
    public:
        explicit RestoreScope(PluginProcessorBase& processor);
        ~RestoreScope();

    private:
        PluginProcessorBase& owner;
        JUCE_DECLARE_NON_COPYABLE(RestoreScope)
    };

    /** Loads the document of the preset the "Preset" parameter shows into currentEffect (a name without a
        document loads nothing). The first half of a "Preset" change; rebuildProcessorChain is the second. */
    void loadSelectedPreset();
    /** What a "Preset" change does once it may be built: loadSelectedPreset, then rebuildProcessorChain. A shell
        that edits a newly loaded description before its chain is built (a scale, rounded bands) does that in
        between. Never the audio thread of a host playing in real time. */
    virtual void applyChosenPreset();

    /** The parameter tree (created by the plug-in's constructor, destroyed after every chain) and the preset
        texts by name (filled once by the plug-in's constructor). */
    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;
    std::map<std::string, std::string> presetXmlByName;

private:
    /** A queued change and the serial of the chain it was computed for. */
    struct QueuedChange
    {
        PropertyChange change;
        std::uint64_t serial = 0;
    };

    /** A named-parameter edit made while a chain was being built, replayed onto that chain before it is
        handed over. */
    struct Edit
    {
        std::uint64_t generation = 0;
        int position = 0;
        int parameterIndex = 0;
        float value = 0.0f;
    };

    enum class Report
    {
        toHostNow,    ///< this thread may call setLatencySamples
        throughNotice ///< the audio thread: note it for the message thread
    };

    /** Builds and installs a chain; a fresh start (prepareToPlay) does not cross over from the chain before. */
    void rebuildChain(Report report, bool freshStart);
    /** What both block entries do first: adopt a waiting chain, hand the active chain its queued changes and the
        host tempo. True when a new chain was adopted. */
    bool beginBlock();
    /** Both block entries: processed, or bypassed (the chain runs on a copy, the input is given back late). */
    void runBlock(juce::AudioBuffer<float>& buffer, bool bypassed);
    /** What both do last: note a latency or tail that the block's changes moved. */
    void noticeProcessingInfo(bool adopted);
    /** What the message thread does when woken. */
    void runMessageThreadWork();
    /** True inside a host's process call. */
    static bool onAudioThread() { return AudioThreadScope::isCurrentThreadInside(); }
    /** Whether this thread may destroy chains and allocate: any thread but the audio thread of a real-time host. */
    bool mayDoHeavyWorkHere() const { return !onAudioThread() || isNonRealtime(); }
    ChainInfo chainInfo(const orvane::dspprocessors::ProcessorChain& chain) const;
    void tellHost(std::uint64_t serial, ChainInfo info);
    void queueChange(int processorIndex, int parameterIndex, float value);
    void queueAmountValues();
    void setRangedValuesOnChain(orvane::dspprocessors::ProcessorChain& chain, const ChainData& description,
                                float amount);
    float currentAmount();

    orvane::dspprocessors::ProcessorRegistry& registry;
    orvane::dspprocessors::ParameterTable parameterTable;

    // Under changeLock: the loaded preset, the changes queued for the chains and what a rebuild needs to know
    // about edits made while it builds.
    juce::CriticalSection changeLock;
    CurrentEffect currentEffect;
    std::uint64_t descriptionGeneration = 0; ///< rises with every loaded description
    std::uint64_t targetSerial = 0;          ///< the installed chain of currentEffect's description, 0 for none
    std::vector<QueuedChange> pendingChanges;
    int buildsInFlight = 0;
    std::vector<Edit> editsWhileBuilding;

    // The restore in progress: its thread, and whether it asked for a rebuild.
    std::atomic<std::thread::id> restoringThread {};
    bool rebuildPutOff = false;

    ChainHandOver handOver;
    CrossfadePath crossfadePath;
    LinearRamp wet { 1.0f }; ///< the block entry's own: 1 processing, 0 bypassed by the host
    std::atomic<bool> presetRequested { false };
    double lastTempo = 0.0; // the block entry's own
    // The host tempo the last block read from the play head (0 before any), for the next chain built.
    std::atomic<double> hostTempo { 0.0 };

    // What the host is told.
    std::atomic<std::uint64_t> newestSerial { 0 };
    std::atomic<double> reportedTailSeconds { 0.0 };
    juce::CriticalSection reportLock;
    NoticeBoard noticeBoard;
    // Last, so that it is stopped before anything it reads goes (each shell stops it first of all).
    MessageThreadWake messageThreadWake { [this] { runMessageThreadWork(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessorBase)
};

} // namespace Velmora
