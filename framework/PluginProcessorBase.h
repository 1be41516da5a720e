#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Source/PlaybackEngine/DspProcessors/ParameterTable.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "framework/AudioThreadScope.h"
#include "framework/BlockEntry.h"
#include "framework/ChainBuilder.h"
#include "framework/ChainWarmUp.h"
#include "framework/CurrentEffect.h"
#include "framework/DescriptionSession.h"
#include "framework/HostReport.h"
#include "framework/MessageThreadWake.h"
#include "framework/PresetRequest.h"
#include "framework/RebuiltChain.h"
#include "framework/handover/ChainHandOver.h"
#include "framework/handover/RecentInput.h"

namespace Velmora
{

/** The processor base of every plug-in: turns the loaded preset description into a processor chain, maps the host
    parameters onto it through the change queue and hands each new chain to the audio thread. It holds the JUCE
    operations and the shells' hooks; the work is done by its parts:

    | part                 | job                                                              | lock         |
    |----------------------|------------------------------------------------------------------|--------------|
    | DescriptionSession   | the loaded description, the change queue, the edits made while a chain builds | the change lock |
    | ChainBuilder         | builds chains, reads their values back and what they report     | none         |
    | ChainHandOver        | the chains on their way to the audio thread and out of it       | the chain lock |
    | BlockEntry           | the block: pace, adoption, changes, paths, bypass ramp           | none of its own |
    | RecentInput          | the stream's recent input, for a new chain to hear first (ChainWarmUp) | its own, never the writer's |
    | PresetRequest        | a "Preset" change and where it is built                          | none         |
    | HostReport           | the latency and tail the host is told                            | reportLock   |
    | MessageThreadWake    | the message thread's wake-up                                     | its own, around a run |

    Locks, outermost first: the change lock, the chain lock, the registry mutex. A chain is parsed, built and
    destroyed outside them, and the shells' hooks run after them, so nothing the audio thread calls waits for a
    rebuild. The chain lock is taken inside the change lock only when a build installs its chain (on whichever thread
    builds: the block entry too, while the host renders); the block entry's own steps take the two one after the
    other. reportLock is taken only off the audio thread.

    The audio thread is wherever a host's process call runs (AudioThreadScope), whichever thread of a pool that is.
    A preset chosen there (host automation) is never parsed or built there while the host plays in real time: the
    message thread is woken, builds it and the block entry adopts it once it is ready, the old chain playing until
    then. While the host renders (offline, or running its blocks far ahead of real time, RenderPace) it is built in
    place, by the block entry of the block it came with (after the block's other parameter changes), so that every
    change lands on its own block and two renders are alike.

    A chain change, and the host's bypass, cross over within a short fade (ChainFades); meanwhile every chain heard
    runs, and otherwise only the active one. A new chain whose processors ask to hear what came before them
    (a compressor's detector) runs over the recent input first, on the thread that builds it (ChainWarmUp), and
    crosses over from where the running chain is. After prepareToPlay nothing of before it is heard again.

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
    using ValuePair = DescriptionSession::ValuePair;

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
    double getTailLengthSeconds() const override { return hostReport.tailSeconds(); }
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
    bool isPresetRequestWaiting() const { return presetRequest.isWaiting(); }
    /** True while the host renders rather than plays in real time: offline, or with its blocks running far ahead of
        real time (a bounce that says it plays). A preset it chooses on the audio thread is then built there, in
        place, on the block it came with. Any thread; lock-free. */
    bool isRendering() const { return isNonRealtime() || blockEntry.isRenderingFast(); }

    /** Parses a "MixerEffect" document into currentEffect; a text that does not parse, has no "MixerEffect"
        root or lacks "Id" or "Name" changes nothing. Allocates; parses outside every lock. */
    void loadEffectXml(const std::string& xmlText);
    /** Builds a chain from currentEffect for the current sample rate (48000 before prepareToPlay) and output
        channel count, makes it the waiting chain and queues the values for the current Amount. Allocates;
        builds outside every lock, so concurrent Amount and parameter changes never wait for it. */
    void rebuildProcessorChain();
    /** Queues, for Amount 0..100, the value of every ranged parameter of the current description. Any thread;
        takes the change lock once for the whole walk. */
    void applyAmount(float amount) { session.queueAmount(amount); }
    /** Sets a named parameter of processor 0 in the description and queues it. Any thread. */
    void setProcessorParameter(const std::string& name, ValuePair pair) { setProcessorParameter(0, name, pair); }
    /** Sets a named parameter of a description position in the description and queues it. Any thread. */
    void setProcessorParameter(int processorIndex, const std::string& name, ValuePair pair);
    /** setProcessorParameter for processor 0, made only while the description loaded last is the one numbered
        generation (getDescriptionGeneration): a value meant for a preset that another thread has replaced since
        (and may still be building) reaches nothing. True when it was made. Any thread. */
    bool setProcessorParameterOf(std::uint64_t generation, const std::string& name, ValuePair pair);

    //==============================================================================
    // Read-only views for the editors and the tests. Any thread; each copies under its lock.

    /** A copy of the preset record loaded last, its description a copy too: the framework edits its own in place. */
    CurrentEffect getCurrentEffect() const { return session.copyEffect(); }
    /** A copy of the description of the loaded preset (empty when none was loaded). */
    ChainData getCurrentDescription() const { return session.description(); }
    /** The same, and the number of that description (as getDescriptionGeneration gives it). */
    ChainData getCurrentDescription(std::uint64_t& generation) const { return session.description(&generation); }
    /** The number of the description loaded last: it rises with every preset loaded, before its chain is built. */
    std::uint64_t getDescriptionGeneration() const { return session.generation(); }
    /** A copy of the changes queued since the last block. */
    std::vector<PropertyChange> getPendingChanges() const { return session.pendingChanges(); }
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
    void reportNoticedProcessingInfo() { hostReport.tellNoticed(); }
    /** Destroys the chains the block entry replaced, if any still wait. Never the audio thread. */
    void releaseRetiredChain() { handOver.releaseRetired(); }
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
    /** The next call into the host that the shell's message-thread work left (a parameter's new value), which the run
        makes after its work, without its lock, so that stopping it never waits for the host; empty when there is
        none (here always). Message thread, inside a run (MessageThreadWake::isInsideRun). */
    virtual std::function<void()> nextShellHostCall() { return {}; }
    /** Has a run of the message thread's work happen no sooner than milliseconds from now. Message thread. */
    void wakeMessageThreadAfter(int milliseconds) noexcept { messageThreadWake.requestAfter(milliseconds); }
    /** Holds off stopMessageThreadWork while it lives, for a shell's message-thread work that JUCE calls itself (a
        value's listener); false once stopped, and the shell then does nothing. Message thread. */
    MessageThreadWake::Section messageThreadSection() { return MessageThreadWake::Section(messageThreadWake); }
    /** Stops the message thread's work for good, waiting for the work of a run in progress on another thread to end
        (not for the calls into the host it left, which never touch the processor once stopped): every shell calls it
        first in its destructor, before any of its own parts goes (the work calls its overrides). Any thread. */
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
    std::uint64_t presetChoiceCount() const { return presetRequest.choiceCount(); }

    /** The parameter tree (created by the plug-in's constructor, destroyed after every chain) and the preset
        texts by name (filled once by the plug-in's constructor). */
    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;
    std::map<std::string, std::string> presetXmlByName;

private:
    enum class Report
    {
        toHostNow,    ///< this thread may call setLatencySamples
        throughNotice ///< the audio thread: note it for the message thread
    };

    /** Builds and installs a chain, runs the shell's hook and tells the host; a restart (prepareToPlay) starts
        afresh. */
    void rebuildChain(Report report, bool restart);
    /** Both block entries: processed, or bypassed (the chain runs on a copy, the input is given back late). */
    void runBlock(juce::AudioBuffer<float>& buffer, bool bypassed);
    /** True inside a host's process call. */
    static bool onAudioThread() { return AudioThreadScope::isCurrentThreadInside(); }
    /** Whether this thread may destroy chains and allocate: any thread but the audio thread of a block that plays in
        real time (the block's own decision). */
    bool mayDoHeavyWorkHere() const { return !onAudioThread() || blockEntry.isRenderingBlock(); }
    /** The next call into the host a run of the message thread left: a latency, then the shell's. */
    std::function<void()> nextHostCall();
    /** The Amount now (0 to 100), or nothing for a plug-in without one. */
    std::optional<float> currentAmount();
    /** The rate and output channels JUCE holds now (the host sets them before it prepares). */
    DescriptionSession::StreamFormat hostStreamFormat() const;
    /** The Amount's normalised value (0 to 1), or nothing for a plug-in without one. */
    std::optional<float> normalisedAmount();

    orvane::dspprocessors::ProcessorRegistry& registry;
    orvane::dspprocessors::ParameterTable parameterTable;
    DescriptionSession session;
    ChainBuilder builder;
    PresetRequest presetRequest;

    // The restore in progress: its thread, and whether it asked for a rebuild.
    std::atomic<std::thread::id> restoringThread {};
    bool rebuildPutOff = false;

    // The chains (and their processors) go with the hand-over, before the parameter tree.
    ChainHandOver handOver;
    HostReport hostReport;
    RecentInput recentInput;
    /** Set once a chain built here asked to hear the input before it: the recent input is kept from then on. */
    std::atomic<bool> historyWanted { false };
    BlockEntry blockEntry;
    // Last, so that it is stopped before anything it reads goes (each shell stops it first of all).
    MessageThreadWake messageThreadWake { [this] { runMessageThreadWork(); }, [this] { return nextHostCall(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessorBase)
};

} // namespace Velmora
