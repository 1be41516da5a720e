#pragma once

#include <juce_core/juce_core.h>

namespace velmora_host
{

/** What a bundle is expected to be, and how the checks run. Filled from the command line through the table of
    check options (CheckOptions.cpp), which is the one definition of each option's flag, its value and its help. */
struct CheckOptions
{
    juce::File bundle;
    juce::String name, vendor, version, defaultPreset;
    int numPresets = 0;
    int defaultIndex = 0;
    /** "preset,settings,frequency Hz,expected gain dB,tolerance dB[,side]": a sine's measured gain, with "side"
        played in antiphase on the two channels. The settings are the Amount (0 to 100) or "name=value&...":
        parameters set by name from their value texts. Or "decay:preset,amount,band centre Hz,expected seconds,
        tolerance seconds": an octave band's decay time. */
    juce::StringArray measures;
    /** "preset,amount,left delay,right delay,left gain,right gain,tolerance": each side's first echo at
        hostTempoBpm and 48 kHz, in samples, and its signed gain at 1 kHz. */
    juce::StringArray echoes;
    /** False for a plug-in that must have no "Amount" parameter (Spectrel). */
    bool hasAmount = true;
    int editorWidth = 459, editorHeight = 510;
    /** "preset:ID=value&ID=value...": after the host chooses the preset (an empty name: a new instance), the
        plug-in's saved state holds these parameter values. */
    juce::StringArray presetValues;
    /** "preset,sample rate,samples": the latency reported right after activation. */
    juce::StringArray latencies;
    /** "preset,amount,Scale,Quality,input Hz,expected Hz,tolerance cents": the frequency a pitch corrector turns
        a steady sine into, with its "Scale" and "Quality" choices given by their texts. */
    juce::StringArray pitches;
    /** True for a plug-in whose presets set other host parameters (Spectrel's bands): the host must read them
        back after a preset change. */
    bool readsBack = false;
    /** The presets whose changes, bypass toggles and reactivations are checked for steps and blasts; empty: the
        first, the middle and the last. */
    juce::StringArray transitionPresets;

    /** The checks to run: a check's or a group's name (see HostChecks.cpp); empty: all of them. */
    juce::String only;
    /** Print every check made, passed or failed, and how long each check took. */
    bool verbose = false;
};

/** Sets the option of that flag ("--measure") from its value (ignored by an option that takes none). Answers false
    for a flag no option has. */
bool setCheckOption(CheckOptions& options, const juce::String& flag, const juce::String& value);

/** True when the option of that flag takes a value. */
bool checkOptionTakesValue(const juce::String& flag);

/** The options' part of the usage text, one line per option, indented by the given text. */
juce::String checkOptionsUsage(const juce::String& indent);

} // namespace velmora_host
