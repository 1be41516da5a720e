#pragma once

#include <array>

namespace Velmora
{

/** Tells from the blocks' own timing whether a host renders: some hosts bounce or freeze a track as fast as they can
    while they say they play in real time (at hundreds of times real time).

    Two measures decide. The lead is how far the audio has run ahead of the wall clock since the host was last seen
    playing at its pace; it is signed, so a stall leaves a debt that its catch-up pays back instead of counting as
    lead. The pace is judged over the latest tenth of a second of wall time (four gaps between blocks at least): the
    host is paced while that stretch holds between two thirds and one and a half times its wall time of audio and
    no single gap takes more than two thirds of it (a stall, whose blocks say nothing of the pace). Whenever the host
    is paced, the lead starts again from zero and the host plays in real time; once it leads by more than any host
    runs ahead at the start of playback (aheadFromSeconds) it renders, and goes on rendering, through a pause of its
    own (a disk read), until it is paced again. A gap longer than longestGapSeconds is a stop and starts the count
    afresh.

    One thread (the audio thread); realtime-safe: no allocation, no lock, the same small work on every block. */
class RenderPace
{
public:
    /** Notes a block of audioSeconds that began wallSeconds after the previous one began (the previous one's
        duration is what the wall clock is measured against). A negative wallSeconds starts afresh. A block of no
        audio (a host flushing parameters) is not a block: its time joins the next gap. */
    void noteBlock(double audioSeconds, double wallSecondsSincePreviousBlock);
    /** Forgets everything: the next block starts the count. */
    void restart();

    /** True while the host renders: from a lead of aheadFromSeconds until its blocks are paced again. */
    bool isAhead() const { return ahead; }
    /** How far the audio has run ahead of the wall clock (negative: behind, after a stall) since the blocks were last
        paced, in seconds, within plus or minus longestGapSeconds. */
    double getLeadSeconds() const { return lead; }

    /** The lead from which a host renders: more than any real-time host runs ahead (a buffer filled as fast as the
        blocks go at the start of playback, a second at most, and an anticipating host's lead on top). */
    static constexpr double aheadFromSeconds = 1.5;
    /** The wall time over which the pace is measured, and the fewest gaps between blocks it takes. */
    static constexpr double pacedWindowSeconds = 0.1;
    static constexpr int pacedWindowGaps = 4;
    /** How much faster or slower than real time a paced stretch may be. */
    static constexpr double pacedSpeedRatio = 1.5;
    /** A gap between two blocks longer than this is a stop, not a stall: the count starts afresh. */
    static constexpr double longestGapSeconds = 3.0;

private:
    /** Consecutive gaps between blocks, as many as take spanSeconds of wall time; a gap that long or longer is a span
        of its own. */
    struct Span
    {
        double wallSeconds = 0.0;
        double audioSeconds = 0.0; ///< the audio of the blocks that began the gaps
        double longestGapSeconds = 0.0;
        int gaps = 0;
    };

    static constexpr double spanSeconds = pacedWindowSeconds / 10.0;
    // Enough closed spans for the window: any two in a row take spanSeconds or more, so twenty take the window's
    // wall time, and pacedWindowGaps of one gap each take its gaps.
    static constexpr int numSpans = 32;

    void addGap(double audioSeconds, double wallSeconds);
    void closeSpan();
    bool isPaced() const;

    std::array<Span, numSpans> spans {}; ///< closed spans, a ring
    int newestSpan = numSpans - 1;
    int numClosedSpans = 0;
    Span openSpan;
    double lead = 0.0;
    double previousAudioSeconds = -1.0; ///< the previous block's duration, -1 before any
    double carriedWallSeconds = 0.0;    ///< the wall time of blocks of no audio since the previous block
    bool ahead = false;
};

} // namespace Velmora
