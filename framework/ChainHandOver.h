#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "framework/CrossfadePath.h"
#include "framework/LinearRamp.h"

namespace Velmora
{

/** What the host is told about a chain. */
struct ChainInfo
{
    int latencySamples = 0;
    double tailSeconds = 0.0;

    bool operator==(const ChainInfo& other) const
    {
        return latencySamples == other.latencySamples && tailSeconds == other.tailSeconds;
    }
    bool operator!=(const ChainInfo& other) const { return !(*this == other); }
};

/** A chain with what the audio thread needs beside it. */
struct ChainSlot
{
    std::unique_ptr<orvane::dspprocessors::ProcessorChain> chain;
    std::uint64_t serial = 0; ///< rises with every installed chain; 0 for the one a processor starts with
    ChainInfo info;
    std::unique_ptr<DryLine> dry; ///< null for the empty chain a processor starts with
    /** The changes of the current block, its storage sized when the chain is built for everything that can be
        queued for it, so that the block entry never grows it. */
    orvane::dspprocessors::ProcessorChain::PropertyChangeList blockChanges;
    /** Built by prepareToPlay: the host (re)started the stream, so the chain starts afresh instead of crossing
        from the one before, whose state is of before the restart. */
    bool freshStart = false;
};

/** A chain on its way out of the output: it runs on while its gain holds, then falls to silence. Without a chain
    it stands for silence giving way to a chain that starts afresh. */
struct FadingSlot
{
    ChainSlot slot;
    LinearRamp gain;
    bool inUse = false;
};

/** The chains of one plug-in processor on their way to the audio thread: the active chain the block entry runs,
    a newly built chain waiting for the next block, the chains that fade out of the output after a newer one took
    over, and the chains the block entry replaced, which wait for another thread to destroy them. Destroying a
    chain can wait on a lock of the whole process (FFTW's planner, while another plug-in plans), so the audio thread
    never does: it adopts a waiting chain only when there is room to put the active one aside.

    A chain change while the output is heard crosses over: the replaced chain goes on running at full gain until
    the new one has filled its latency, then the two cross linearly within a short fade, and the gains of all the
    chains heard add up to one at every sample. A chain built for a restarted stream (prepareToPlay), or for
    another rate or channel count, starts afresh instead; when the stream was in the middle of a signal (the last
    block ended on one), it is faded in from silence after its latency, so that it neither jumps out of the
    silence of its latency nor starts its filters with a jump. With nothing heard since the last reset there is
    nothing to cross from.

    Builds are numbered when they start, and one installs only when no build that started later has installed
    already: a slow build never replaces what a newer one made for another sample rate or channel count.

    Every exchange happens under the chain lock; whether a chain waits is read without it. */
class ChainHandOver
{
public:
    /** Starts with the given chain active. Allocates. */
    explicit ChainHandOver(ChainSlot initial);
    ~ChainHandOver();

    //==============================================================================
    /** The number of a build about to start. Any thread; lock-free. */
    std::uint64_t startBuild() { return ++buildsStarted; }

    /** Makes a built chain the waiting one, unless a build that started after this one has installed already.
        Under the chain lock, accept(serial) is called first with the serial the chain would have and may refuse
        it (answering false); then the chain is installed and installed() is called. When it is not installed,
        the slot keeps its chain. A waiting chain that no block adopted goes into released, and with
        mayDestroyHere so do the chains the block entry put aside; otherwise (on the audio thread) they stay put
        aside for releaseRetired. The caller destroys what released holds after its locks. Allocates. */
    template <typename Accept, typename Installed>
    bool install(ChainSlot& slot, std::uint64_t buildNumber, bool mayDestroyHere, std::vector<ChainSlot>& released,
                 Accept&& accept, Installed&& installed)
    {
        const juce::ScopedLock lock(chainLock);
        if (buildNumber <= newestInstalledBuild || !accept(lastSerial + 1))
            return false;
        newestInstalledBuild = buildNumber;
        slot.serial = ++lastSerial;
        if (mayDestroyHere)
            takeRetired(released);
        if (pendingSlot.chain != nullptr)
        {
            if (mayDestroyHere)
                released.push_back(std::move(pendingSlot));
            else
            {
                retired.push_back(std::move(pendingSlot));
                retiredWaiting.store(true, std::memory_order_release);
            }
        }
        pendingSlot = std::move(slot);
        slot = {};
        waiting.store(true, std::memory_order_release);
        installed();
        return true;
    }

    //==============================================================================
    /** The block entry: makes a waiting chain the active one when there is room to put the active one aside,
        carrying the dry line over and starting its fade (over fadeSeconds at the new chain's rate; a fresh start
        is faded in only with mayFadeIn). True when a new chain became active. Audio thread; allocates nothing and
        destroys nothing. */
    bool adopt(double fadeSeconds, bool mayFadeIn = true);
    /** The block entry, after a block: chains that have faded out go aside for another thread to destroy; the
        output counts as heard when the block had samples, and signalAtEnd says whether its input ended on a
        signal. Audio thread; allocates nothing. */
    void afterBlock(int numSamples, bool signalAtEnd);
    /** True once a block with samples ran since the last reset. Audio thread. */
    bool hasBeenHeard() const { return heardSinceReset; }
    /** True while a chain fades out. Audio thread. */
    bool isFading() const { return numFading > 0; }
    /** The chains fading out; entries not in use are skipped. Audio thread. */
    FadingSlot* getFading() { return fading; }
    static constexpr int maxFading = 4;
    /** The host reset the plug-in: nothing fades any more, and the next chain starts without crossing over. Called
        while no block runs. */
    void resetFades();
    /** True while a chain waits for a block. Any thread; lock-free. */
    bool hasWaitingChain() const { return waiting.load(std::memory_order_acquire); }
    /** The chain the block entry runs. Audio thread (or while no block runs). */
    ChainSlot& active() { return activeSlot; }

    /** Puts a chain aside for releaseRetired to destroy, for the audio thread, which never destroys one. May
        allocate: only a rebuild on the audio thread (which allocates anyway) calls it. */
    void putAside(ChainSlot slot);
    /** Destroys the chains the block entry put aside. Never the audio thread. */
    void releaseRetired();
    /** The number of chains put aside and not yet destroyed. */
    int getNumRetired() const;
    /** True while chains put aside wait to be destroyed. Any thread; lock-free. */
    bool hasRetired() const { return retiredWaiting.load(std::memory_order_acquire); }

    /** Calls visit(const ProcessorChain&) with the newest chain (the waiting one, else the active one) under the
        chain lock, and answers what it answers. */
    template <typename Visit> auto withNewestChain(Visit&& visit) const
    {
        const juce::ScopedLock lock(chainLock);
        return visit(pendingSlot.chain != nullptr ? *pendingSlot.chain : *activeSlot.chain);
    }

private:
    void takeRetired(std::vector<ChainSlot>& released);

    // Room for the chains the block entry puts aside before another thread destroys them, those still fading out
    // counted: a waiting chain is only adopted while there is room, so a burst of hand-overs within one timer
    // period waits at most that long.
    static constexpr size_t retiredCapacity = 8;

    int freeFadingEntry() const;
    /** Every chain fading out goes aside at once (under the chain lock). */
    void dropFades();

    mutable juce::CriticalSection chainLock;
    ChainSlot activeSlot;
    ChainSlot pendingSlot;
    std::vector<ChainSlot> retired;             ///< never beyond its reserved room on the audio thread's side
    std::atomic<bool> retiredWaiting { false }; ///< retired is not empty
    std::uint64_t lastSerial = 0;
    std::uint64_t newestInstalledBuild = 0;
    std::atomic<bool> waiting { false };
    std::atomic<std::uint64_t> buildsStarted { 0 };

    // The audio thread's own.
    FadingSlot fading[maxFading];
    int numFading = 0;
    bool heardSinceReset = false; ///< a block with samples ran since the last reset
    bool endedOnSignal = false;   ///< the last block with samples ended on a signal
};

} // namespace Velmora
