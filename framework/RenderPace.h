#pragma once

namespace Velmora
{

/** Tells from the blocks' own timing whether a host renders: some hosts bounce or freeze a track as fast as they can
    while they say they play in real time (at hundreds of times real time). The lead of the audio over the wall clock
    is followed as it builds up, leaking away with a time constant of a second: a host that plays in real time keeps
    it near zero (however it bunches its blocks), one that runs ahead of real time by more than any host buffers
    (half a second) counts as rendering until its lead has shrunk to half that. One thread (the audio thread);
    realtime-safe. */
class RenderPace
{
public:
    /** Notes a block of audioSeconds that began wallSeconds after the previous one began (the previous one's
        duration is what the wall clock is measured against). A negative wallSeconds starts afresh. */
    void noteBlock(double audioSeconds, double wallSecondsSincePreviousBlock);
    /** Forgets everything: the next block starts the count. */
    void restart();

    /** True while the blocks run well ahead of real time. */
    bool isAhead() const { return ahead; }
    /** How far the audio has run ahead of the wall clock, in seconds (leaking away), at most a second. */
    double getLeadSeconds() const { return lead; }

    static constexpr double aheadFromSeconds = 0.5;
    static constexpr double backFromSeconds = 0.25;

private:
    double lead = 0.0;
    double previousAudioSeconds = -1.0; ///< the previous block's duration, -1 before any
    bool ahead = false;
};

} // namespace Velmora
