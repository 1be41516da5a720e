#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include "tools/host/HostKit.h"

namespace velmora_host
{

// Preset automation on a host's audio thread: the automation group of checks, and the forms --automation-timing
// prints (what the host's audio engine feels).

/** After a fast start (1 s of blocks as fast as they come right after prepareToPlay, then real time) and across a
    stall of 0.5 s and one of 2 s with their catch-ups, "Preset" changed on the audio thread every 0.1 s: no
    change is built on the audio thread (none lands on the block it came with), and each is heard on a later
    block. */
void checkRealTimeAutomation(Checker& check, const CheckOptions& options);

/** How long the blocks of a host playing in real time take while it changes "Preset" every 250 ms for 5 s (48 kHz,
    blocks of 512 samples, paced as a sound card would), optionally while another thread of the process plans FFTs
    with FFTW_MEASURE now and then, as another plug-in in the host does while it loads. */
struct AutomationTiming
{
    double slowestBlockMs = 0.0;
    double meanBlockMs = 0.0;
    int blocks = 0;
    bool measured = false;
};

/** Plays the bundle as above; message thread. */
AutomationTiming timePresetAutomation(const juce::File& bundle, bool withPlanner);

/** How often a thread gave up the processor over a span: to wait (on a lock, or asleep), or taken from it by
    another thread. */
struct Switches
{
    int waits = 0;
    int preempted = 0;
};

/** The same storm of 20 presets (5 s, "Preset" changed every 250 ms on the audio thread, blocks paced at the wall
    clock) as a host with a pool of audio threads without real-time priority runs it: the blocks alternate between
    two pool threads at SCHED_OTHER, and the whole process (the plug-in library's own message thread included,
    which builds what the audio thread asks for) is pinned to two cores. One storm per run, each on a new
    instance; the slowest block of each run and their median. */
struct PoolTiming
{
    std::vector<double> slowestBlockMs;         ///< per run
    std::vector<int> slowestBlockAfterChange;   ///< per run: how many blocks after the last change its slowest came
    std::vector<double> slowestBlockCpuMs;      ///< per run: the processor time its pool thread spent in that block
    std::vector<Switches> slowestBlockSwitches; ///< per run: how its pool thread gave up the processor in that block
    /** Per run, the slowest block in which its pool thread gave up the processor (waited or was pre-empted): what
        another thread of the machine cost it. A slow block without either, and with little processor time, is a
        stall of the machine itself (a virtual machine's processor not running). */
    std::vector<double> slowestLosingBlockMs;
    double medianSlowestBlockMs = 0.0;
    double medianSlowestLosingBlockMs = 0.0;
    double meanBlockMs = 0.0; ///< over every block of every run
    juce::String cores;       ///< the two the process ran on
    bool measured = false;
};

/** How much of every block period each pool thread spends on the host's other tracks, unless told otherwise. */
constexpr int defaultPoolLoadPercent = 30;

/** Pins the process to two cores (for good), then plays the storm runs times. In every block period each of the
    two pool threads also keeps the processor busy for otherTracksShare of it (0 to 0.9), as the host's other
    tracks do: without that the figures depend on what else the machine runs on those cores. Message thread. */
PoolTiming timePresetAutomationOnAPool(const juce::File& bundle, int runs, double otherTracksShare);

/** A bounce as some hosts run it: the blocks as fast as they go while the host says it plays in real time, with
    "Preset" changed every 250 ms from the third second on, against an export of the same automation (offline):
    the largest difference of the two outputs (0 when the bounce lands every preset on its block, as the export
    does), and the number of preset changes. */
struct BounceFigures
{
    float largestDifference = 0.0f;
    int presetChanges = 0;
    bool measured = false;
};

/** Renders the bundle both ways; message thread. */
BounceFigures compareBounceWithExport(const juce::File& bundle);

} // namespace velmora_host
