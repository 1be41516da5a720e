#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

#include "tools/host/HostKit.h"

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

// The transitions group: the host's bypass, preset changes and reactivations while the audio plays.

/** The bypassed audio comes out exactly as late as the reported latency, for every preset. */
void checkBypassKeepsTheLatency(Checker& check, const CheckOptions& options);

/** Every preset chosen while bypassed on a steady tone: no gap, and processing resumes as if never bypassed. */
void checkBypassAcrossPresetChanges(Checker& check, const CheckOptions& options);

/** Preset changes, bypass toggles and reactivations in real time neither step nor peak above the settled
    outputs (measureTransitions). */
void checkTransitions(Checker& check, const CheckOptions& options);

} // namespace velmora_host
