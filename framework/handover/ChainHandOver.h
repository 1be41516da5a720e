#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "framework/handover/ChainFades.h"
#include "framework/handover/ChainSlot.h"

namespace Velmora
{

/** The chains of one plug-in processor on their way to the audio thread: the active chain the block entry runs, a
    newly built chain waiting for the next block, the chains fading out of the output (ChainFades), and the chains the
    block entry replaced, which wait for another thread to destroy them. Destroying a chain can wait on a lock of the
    whole process (FFTW's planner, while another plug-in plans), so the audio thread of a host playing in real time
    never does: it adopts a waiting chain only when there is room to put the active one aside. While the host
    renders, the block entry makes that room in place, so that every change lands on its own block.

    Chains are numbered when their builds start (startBuild), and one installs only when no build that started later
    has installed already: a slow build never replaces what a newer one made for another sample rate or channel
    count. A restart (markRestart, from prepareToPlay) also refuses every build that started before it, and the
    first chain adopted after it starts afresh, with a silent dry line, whichever build that chain came from.

    | function            | thread                         | chain lock               | allocates              |
    |---------------------|--------------------------------|--------------------------|------------------------|
    | startBuild          | any                            | no                       | no                     |
    | markRestart         | any but the audio thread       | yes                      | no                     |
    | install             | any (the audio thread: render) | yes                      | no                     |
    | adopt               | audio                          | when a chain waits       | no (render: destroys)  |
    | afterBlock          | audio                          | when a fade has ended    | no                     |
    | resetFades          | while no block runs            | yes                      | no                     |
    | releaseRetired      | any but the audio thread       | yes                      | yes, outside the lock  |
    | withNewestChain     | any                            | yes                      | no                     |
    | hasWaitingChain,    | any                            | no                       | no                     |
    | hasRetired,         |                                |                          |                        |
    | getNewestSerial     |                                |                          |                        |

    The chain lock is taken inside the processor's change lock, never around it, and is held only for the exchange
    of slots. */
class ChainHandOver
{
public:
    /** Starts with the given chain active. Allocates. */
    explicit ChainHandOver(ChainSlot initial);
    ~ChainHandOver();

    //==============================================================================
    /** The number of a build about to start, which its chain keeps as its serial. */
    std::uint64_t startBuild() { return ++buildsStarted; }
    /** The host (re)starts the stream: builds started before now never install, and the next chain adopted starts
        afresh. */
    void markRestart();

    /** Makes a built chain (its serial from startBuild) the waiting one, unless a build that started after it has
        installed already, or accept() (called under the chain lock, before anything changes) answers false. When it
        is not installed, the slot keeps its chain. A waiting chain that no block adopted goes into released, and
        with mayDestroyHere so do the chains the block entry put aside; otherwise (the audio thread) they stay put
        aside for releaseRetired. The caller destroys what released holds, after its locks; released must have room
        for retiredCapacity + 1 chains. */
    template <typename Accept>
    bool install(ChainSlot& slot, bool mayDestroyHere, std::vector<ChainSlot>& released, Accept&& accept)
    {
        const juce::ScopedLock lock(chainLock);
        if (slot.serial <= newestInstalled.load(std::memory_order_relaxed) || !accept())
            return false;
        newestInstalled.store(slot.serial, std::memory_order_release);
        if (mayDestroyHere)
            takeRetired(released);
        if (pendingSlot.chain != nullptr)
            (mayDestroyHere ? released : retired).push_back(std::move(pendingSlot));
        pendingSlot = std::move(slot);
        slot = {};
        noteRetired();
        waiting.store(true, std::memory_order_release);
        return true;
    }

    //==============================================================================
    /** How the block entry adopts a waiting chain. */
    struct Adoption
    {
        bool adopted = false;    ///< a new chain is the active one
        bool restarted = false;  ///< it is the first after a restart
        bool crossesOver = false; ///< it crosses over from the chain it replaced, which ran on the same stream
    };

    /** The block entry: makes a waiting chain the active one, carrying the dry line over (not after a restart) and
        starting its fade over fadeSeconds at the new chain's rate (a fresh start fades in only with mayFadeIn). In
        real time that waits for room to put the active chain aside (destroyHere null); while the host renders the
        room is made at once, what must go moving into destroyHere, which the caller then destroys. Audio thread. */
    Adoption adopt(double fadeSeconds, bool mayFadeIn, std::vector<ChainSlot>* destroyHere);
    /** The block entry, after a block: chains that have faded out go aside for another thread to destroy; the output
        counts as heard when the block had samples, and signalAtEnd says whether its input ended on a signal. Audio
        thread. */
    void afterBlock(int numSamples, bool signalAtEnd);
    /** The chains fading out of the output. Audio thread. */
    ChainFades& fades() { return fading; }
    /** The host reset the plug-in: nothing fades any more, and the next chain starts without crossing over. Called
        while no block runs. */
    void resetFades();
    /** The chain the block entry runs. Audio thread (or while no block runs). */
    ChainSlot& active() { return activeSlot; }

    /** True while a chain waits for a block. */
    bool hasWaitingChain() const { return waiting.load(std::memory_order_acquire); }
    /** True while chains put aside wait to be destroyed. */
    bool hasRetired() const { return retiredWaiting.load(std::memory_order_acquire); }
    /** The serial of the chain installed last (0 before any). */
    std::uint64_t getNewestSerial() const { return newestInstalled.load(std::memory_order_acquire); }

    /** Destroys the chains the block entry put aside. */
    void releaseRetired();
    /** The number of chains put aside and not yet destroyed. */
    int getNumRetired() const;

    /** Calls visit(const ProcessorChain&) with the newest chain (the waiting one, else the active one) under the
        chain lock, and answers what it answers. */
    template <typename Visit> auto withNewestChain(Visit&& visit) const
    {
        const juce::ScopedLock lock(chainLock);
        return visit(pendingSlot.chain != nullptr ? *pendingSlot.chain : *activeSlot.chain);
    }

    /** Room for the chains the block entry puts aside before another thread destroys them, those still fading out
        counted: a waiting chain is only adopted (in real time) while there is room, so a burst of hand-overs waits
        for the message thread at most. */
    static constexpr size_t retiredCapacity = 8;

private:
    void takeRetired(std::vector<ChainSlot>& released);
    /** Keeps hasRetired true to what retired holds. Under the chain lock. */
    void noteRetired() { retiredWaiting.store(!retired.empty(), std::memory_order_release); }

    mutable juce::CriticalSection chainLock;
    ChainSlot activeSlot;
    ChainSlot pendingSlot;
    std::vector<ChainSlot> retired; ///< never beyond its reserved room on the audio thread's side
    bool restartPending = false;
    std::atomic<bool> waiting { false };
    std::atomic<bool> retiredWaiting { false };
    std::atomic<std::uint64_t> buildsStarted { 0 };
    std::atomic<std::uint64_t> newestInstalled { 0 };
    ChainFades fading; // the audio thread's; chains leave it under the chain lock
};

} // namespace Velmora
