#pragma once

#include <vector>

#include "framework/handover/ChainSlot.h"
#include "framework/handover/LinearRamp.h"

namespace Velmora
{

/** The audio thread's side of a chain change: the chains fading out of the output after a newer one took over,
    whether anything was heard since the last reset, and how the next chain starts.

    A chain change while the output is heard crosses over: the replaced chain goes on running at full gain until the
    new one has filled its latency, then the two cross linearly within a short fade, and the gains of all the chains
    heard add up to one at every sample. A chain built for a restarted stream (prepareToPlay), or for another rate
    or channel count, starts afresh instead; when the stream was in the middle of a signal (the last block ended on
    one), it is faded in from silence after its latency, so that it neither jumps out of the silence of its latency
    nor starts its filters with a jump. With nothing heard since the last reset there is nothing to cross from.

    The audio thread's own; the calls that hand chains on (into `retired`) are made under the hand-over's chain
    lock, and none allocates as long as `retired` has room for every chain fading out and one more. */
class ChainFades
{
public:
    static constexpr int maxFading = 4;

    /** A chain on its way out of the output: it runs on while its gain holds, then falls to silence. Without a chain
        it stands for silence giving way to a chain that starts afresh. */
    struct Entry
    {
        ChainSlot slot;
        LinearRamp gain;
        bool inUse = false;
    };

    /** How a chain that becomes the active one starts. */
    enum class Start
    {
        afresh,    ///< at once, nothing fading: the first chain, a silent stream, a render
        crossOver, ///< from the chain it replaces
        fadeIn     ///< from silence, after a restart in the middle of a signal
    };

    /** How the next chain starts: sameFormat says whether it has the active chain's rate and channel count, restart
        whether the stream restarted since the active chain was adopted, mayFadeIn whether a fresh start may fade in
        (never while the host renders offline: a render starts as it always does). */
    Start decide(bool sameFormat, bool restart, bool mayFadeIn) const;
    /** True when a chain can start that way now: crossing over or fading in needs a free entry. */
    bool hasRoomFor(Start start) const { return start == Start::afresh || freeEntry() >= 0; }
    /** The number of chains fading out. */
    int getNumFading() const { return numFading; }
    bool isFading() const { return numFading > 0; }

    /** A new chain became the active one; `replaced` is the one it replaced. Crossing over, `replaced` fades out
        (after holdSamples, within rampSamples, together with every chain fading already); fading in, silence does
        and `replaced` goes into retired; starting afresh, `replaced` and every fade go into retired. Needs
        hasRoomFor(start). */
    void begin(Start start, ChainSlot&& replaced, int holdSamples, int rampSamples, std::vector<ChainSlot>& retired);

    /** After a block: whether it had samples and ended on a signal. */
    void noteBlock(int numSamples, bool signalAtEnd);
    /** True when a fade has ended and its chain can go. */
    bool anyEnded() const;
    /** Hands the chains whose fades have ended into retired. */
    void retireEnded(std::vector<ChainSlot>& retired);
    /** Ends the quietest fade at once, its chain into destroyed: room for a change while the host renders, where
        every change must land on its own block. */
    void cutQuietest(std::vector<ChainSlot>& destroyed);
    /** The host reset the plug-in: nothing fades any more, everything fading goes into retired, and the next chain
        starts without crossing over. */
    void reset(std::vector<ChainSlot>& retired);

    /** True once a block with samples ran since the last reset. */
    bool hasBeenHeard() const { return heardSinceReset; }
    /** The entries; those not in use are skipped. */
    Entry* entries() { return fading; }

private:
    int freeEntry() const;
    void dropAll(std::vector<ChainSlot>& retired);

    Entry fading[maxFading];
    int numFading = 0;
    bool heardSinceReset = false; ///< a block with samples ran since the last reset
    bool endedOnSignal = false;   ///< the last block with samples ended on a signal
};

} // namespace Velmora
