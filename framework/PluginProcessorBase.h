#pragma once

#include <atomic>
#include <chrono>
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
#include "framework/RenderPace.h"

namespace Velmora
{

/** A chain just installed, as a shell's onChainRebuilt sees it: which description it was built from, its serial,
    and the values its processors held when it was handed over (the description's, the Amount's and every edit made
    while it was built). */
class RebuiltChain
{
public:
    using ChainData = orvane::dspprocessors::ProcessorChain::ChainData;

    RebuiltChain(std::uint64_t generationBuilt, std::uint64_t serialBuilt, const ChainData& descriptionBuilt,
                 const std::vector<float>& valuesHeld, const std::vector<size_t>& firstValueOfPosition)
        : generation(generationBuilt), serial(serialBuilt), description(descriptionBuilt), values(valuesHeld),
          offsets(firstValueOfPosition)
    {
    }

    /** The number of the description it was built from (PluginProcessorBase::getDescriptionGeneration). */
    const std::uint64_t generation;
    /** Its serial: chains installed later have larger ones. */
    const std::uint64_t serial;
    /** The description it was built from. */
    const ChainData& description;

    /** A parameter value of the processor at a description position; 0 when there is no such processor (an unknown
        key) or parameter. */
    float parameter(int descriptionPosition, int parameterIndex) const
    {
        if (descriptionPosition < 0 || parameterIndex < 0 ||
            static_cast<size_t>(descriptionPosition) + 1 >= offsets.size())
            return 0.0f;
        const size_t at = offsets[static_cast<size_t>(descriptionPosition)] + static_cast<size_t>(parameterIndex);
        return at < offsets[static_cast<size_t>(descriptionPosition) + 1] ? values[at] : 0.0f;
    }

private:
    const std::vector<float>& values;
    const std::vector<size_t>& offsets;
};

/** The processor base of every plug-in: turns the loaded preset description into a processor chain, maps
    the host parameters onto it through the change queue and hands each new chain to the audio thread.

    Locks, outermost first: changeLock (the queued changes and the description they are computed from), the chain
    lock (the hand-over's, ChainHandOver), then the registry mutex. Both are held only for short steps: a chain is
    parsed, built and destroyed outside them, and the shells' hooks run after them, so nothing the audio thread calls
    waits for a rebuild. The block entry never holds the two together. reportLock is taken only off the audio
    thread.

    The audio thread is wherever a host's process call runs (AudioThreadScope), whichever thread of a pool that
    is. A preset chosen there (host automation) is never parsed or built there while the host plays in real time:
    the message thread is woken, builds it and the block entry adopts it once it is ready, the old chain playing
    until then. While the host renders (offline, or running its blocks far ahead of real time, RenderPace) it is
    built in place, by the block entry of the block it came with (after the block's other parameter changes), so
    that every change lands on its own block and two renders are alike.

    A chain change, and the host's bypass, cross over within a short fade (ChainFades); meanwhile every chain heard
    runs, and otherwise only the active one. After prepareToPlay nothing of before it is heard again.

    Three numbers keep the chains and their changes apart:
    - the description's generation rises with every description loaded (before its chain is built);
    - a chain's serial is given when its build starts, and the chains installed one after another have rising
      serials (ChainHandOver);
    - targetSerial is the serial of the installed chain of the loaded description, 0 while that chain is built.
    Every queued change carries the serial of the chain it was computed for, and the block entry hands a chain only
    its own changes: a change queued for a newer chain waits for that chain, one queued for a replaced chain is
    dropped. A change of a parameter already queued replaces the queued value, so the queue never holds more than
    one change per processor parameter. A rebuild starts its chain on everything that changed while it was built.

    What the host is told: the newest chain's latency and tail, right when the chain is built on a thread other
    than the audio thread; a chain built on the audio thread (a host-automated preset while rendering), or a
    latency or tail that moved with a parameter, is noticed there without locking or allocating and told from the
    message thread. The message thread's work is woken, never polled: an idle instance costs nothing. */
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
    /** Rebuilds the chain for the host's sample rate and channel count, as a restart: the chain starts afresh, with
        nothing of before it (no fade, no dry input), whatever another thread does meanwhile. Reports its latency and
        tail before returning. Message thread; allocates. */
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    /** Keeps the chain. */
    void releaseResources() override;
    /** The block entry: adopts a waiting chain (while rendering, first builds a preset the host chose with this
        block), hands the chain its queued changes and the host tempo and runs it in place, or, while a replaced
        chain fades out or the bypass crosses over, every chain heard on a copy. Audio thread; allocates nothing in
        a block with the usual number of changes (while rendering, a preset built here allocates). */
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
    /** Called by every rebuild right after its chain was installed as the waiting one, with no lock of the
        framework held, on the rebuilding thread: the chain it was built for, which a newer one may already have
        replaced (compare serials). Empty here; the Delay and Spectrel read values back. */
    virtual void onChainRebuilt(const RebuiltChain& chain) { juce::ignoreUnused(chain); }
    /** The plug-in's "Amount" parameter, or null for a plug-in without one. */
    virtual juce::RangedAudioParameter* getAmountParameter() = 0;

    //==============================================================================
    /** The shared listener form: "Preset" chooses the preset (choosePreset), "Amount" queues the
        Amount-dependent values; other IDs are ignored. Runs on the thread that changed the parameter (the audio
        thread for host automation). */
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    /** A "Preset" change: applyChosenPreset here and now, unless this is the audio thread, where it only notes the
        request: for the message thread in real time, for the block entry while the host renders. Any thread; on
        the audio thread realtime-safe. */
    void choosePreset();
    /** Builds the preset the audio thread asked for, if it asked, unless the host renders (the block entry builds
        it then). The message thread's wake-up calls it; message thread. */
    void buildRequestedPreset();
    /** True while a preset chosen on the audio thread waits to be built. */
    bool isPresetRequestWaiting() const { return presetRequested.load(std::memory_order_acquire); }
    /** True while the host renders rather than plays in real time: offline, or with its blocks running far ahead of
        real time (a bounce that says it plays). A preset it chooses on the audio thread is then built there, in
        place, on the block it came with. Any thread; lock-free. */
    bool isRendering() const { return isNonRealtime() || renderingFast.load(std::memory_order_relaxed); }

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
    /** Everything the message thread does when woken: builds a preset the audio thread asked for, tells the host a
        latency or tail the audio thread noticed, destroys the chains the block entry replaced, then the shell's
        own work. Message thread (tests call it in place of the event loop). */
    void runMessageThreadWork();
    /** Tells the host a latency or tail that the audio thread noticed (an automated preset change, a
        parameter that moves a look-ahead or a decay). Message thread. */
    void reportNoticedProcessingInfo();
    /** Destroys the chains the block entry replaced, if any still wait. Never the audio thread. */
    void releaseRetiredChain();
    /** The number of chains the block entry replaced that wait to be destroyed. */
    int getNumRetiredChains() const { return handOver.getNumRetired(); }

protected:
    /** Creates the parameter tree over this processor (state type "Velmora", no undo manager). JUCE's tree copies
        the parameter values into its ValueTree on a timer of its own, twice a second per instance even while nothing
        changes; the plug-ins read that ValueTree only through copyState, which copies them first, so the timer is
        stopped and an idle instance wakes nobody. Message thread; allocates. */
    void createValueTreeState(juce::AudioProcessorValueTreeState::ParameterLayout layout);

    /** Has runMessageThreadWork run on the message thread soon. Any thread; realtime-safe. */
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
        document loads nothing). The first half of a "Preset" change; rebuildProcessorChain is the second. Answers
        the number of the "Preset" change it loaded (presetChoiceCount when it read the parameter). */
    std::uint64_t loadSelectedPreset();
    /** What a "Preset" change does once it may be built: loadSelectedPreset, then rebuildProcessorChain. A shell
        that edits a newly loaded description before its chain is built (a scale, rounded bands) does that in
        between. Never the audio thread of a host playing in real time. */
    virtual void applyChosenPreset();
    /** How many times "Preset" has changed: a shell's own parameter set while this count was n was set after the n-th
        choice, and belongs on top of any preset loadSelectedPreset answers n or less for. Any thread. */
    std::uint64_t presetChoiceCount() const { return presetChoices.load(); }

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

    /** What a build starts from, taken under changeLock: a copy of the description and what to know of it. */
    struct BuildSnapshot
    {
        ChainData description;
        std::uint64_t generation = 0;
        std::uint64_t serial = 0;
        size_t firstEdit = 0; ///< edits from here on were made while the chain was built
        float amount = 0.0f;
        bool withAmount = false;
        double sampleRate = 48000.0;
        int numChannels = 2;
    };

    /** A chain built from a snapshot, with the room its hand-over needs made beforehand. */
    struct BuiltChain
    {
        ChainSlot slot;
        std::vector<QueuedChange> freshQueue; ///< storage for the queue, sized for the chain
        size_t changeRoom = 0;
        std::vector<float> values;        ///< every parameter value of the chain, read when it is handed over
        std::vector<size_t> valueOffsets; ///< where each description position's values start, and the end
    };

    /** Builds and installs a chain in three steps; a restart (prepareToPlay) starts afresh. */
    void rebuildChain(Report report, bool restart);
    BuildSnapshot takeBuildSnapshot();
    BuiltChain buildChain(const BuildSnapshot& snapshot);
    /** Brings the chain up to what changed while it was built, installs it, runs the shell's hook and tells the
        host. */
    void installChain(const BuildSnapshot& snapshot, BuiltChain& built, Report report);
    /** Replays the edits made while a chain was built onto it. Under changeLock. */
    void applyEditsMadeDuringBuild(const BuildSnapshot& snapshot, orvane::dspprocessors::ProcessorChain& chain);

    /** What both block entries do first: adopt a waiting chain, hand the active chain its queued changes and the
        host tempo. */
    ChainHandOver::Adoption beginBlock();
    /** Both block entries: processed, or bypassed (the chain runs on a copy, the input is given back late). */
    void runBlock(juce::AudioBuffer<float>& buffer, bool bypassed);
    /** Follows how fast the blocks come, to tell a host that renders. */
    void notePace(int numSamples);
    /** What both do last: note a latency or tail that the block's changes moved. */
    void noticeProcessingInfo(bool adopted);
    /** True inside a host's process call. */
    static bool onAudioThread() { return AudioThreadScope::isCurrentThreadInside(); }
    /** Whether this thread may destroy chains and allocate: any thread but the audio thread of a host playing in
        real time. */
    bool mayDoHeavyWorkHere() const { return !onAudioThread() || isRendering(); }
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
    std::uint64_t descriptionGeneration = 0;
    std::uint64_t targetSerial = 0;
    std::vector<QueuedChange> pendingChanges;
    int buildsInFlight = 0;
    std::vector<Edit> editsWhileBuilding;

    // The restore in progress: its thread, and whether it asked for a rebuild.
    std::atomic<std::thread::id> restoringThread {};
    bool rebuildPutOff = false;

    ChainHandOver handOver;
    CrossfadePath crossfadePath;
    std::vector<ChainSlot> destroyedInPlace; ///< the block entry's, while rendering
    LinearRamp wet { 1.0f };                 ///< the block entry's own: 1 processing, 0 bypassed by the host
    std::atomic<bool> presetRequested { false };
    std::atomic<std::uint64_t> presetChoices { 0 };
    double lastTempo = 0.0; // the block entry's own
    // The host tempo the last block read from the play head (0 before any), for the next chain built.
    std::atomic<double> hostTempo { 0.0 };

    // How fast the blocks come (the block entry's own), and what it concluded.
    RenderPace renderPace;
    std::chrono::steady_clock::time_point lastBlockStart {};
    std::atomic<bool> paceRestart { true };
    std::atomic<bool> renderingFast { false };

    // What the host is told.
    std::atomic<double> reportedTailSeconds { 0.0 };
    juce::CriticalSection reportLock;
    NoticeBoard noticeBoard;
    // Last, so that it is stopped before anything it reads goes (each shell stops it first of all).
    MessageThreadWake messageThreadWake { [this] { runMessageThreadWork(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessorBase)
};

} // namespace Velmora
