#pragma once

#include <juce_core/juce_core.h>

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
