#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace velmora_host
{

/** What one transition did to the output, on low-passed noise at 48 kHz in stereo blocks of 512 samples. */
struct TransitionFigures
{
    juce::String what;        ///< e.g. "\"Air\" -> \"Presence\"", "bypass toggles on \"Air\""
    float largestStep = 0.0f; ///< the largest sample-to-sample step of the output from the transition on (after
                              ///< a reactivation, within the output that follows it)
    float inputStep = 0.0f;   ///< the input's own largest step over the same span
    float peak = 0.0f;        ///< the output's peak from the transition on
    float settledPeak = 0.0f; ///< the louder of the two settled outputs' peaks over the same span
    bool measured = false;    ///< false when the plug-in could not be loaded or a preset is missing
};

/** The largest step the output may take across a transition, and how far above the louder settled output its
    peak may go. */
constexpr float largestAllowedStep = 0.1f;
constexpr float allowedPeakRiseDb = 1.0f;

/** Runs, for each preset named (by default the first, the middle and the last), a preset change to the next one
    named, a host bypass toggled every 96 ms for a second, and a reactivation (the host releases and prepares
    the plug-in while the signal goes on). Each is compared with the settled outputs it goes between: the presets
    alone, or the preset and the input as late as the latency. Offline, the host renders faster than real time
    and the plug-in works in place; in real time, the blocks are paced so that the plug-in's message thread can
    build what the audio thread asked for. Message thread. */
std::vector<TransitionFigures> measureTransitions(const juce::File& bundle, juce::StringArray presets, bool offline);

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
