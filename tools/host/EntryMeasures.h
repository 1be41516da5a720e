#pragma once

#include <juce_core/juce_core.h>

#include <ostream>
#include <vector>

#include "tools/host/MusicSignals.h"

namespace velmora_host
{

// How a dynamics plug-in's preset enters music, as a musician hears it, measured through the VST 3 interface while
// the host exports (offline, 48 kHz, stereo): what --entry prints.

/** What --entry measures. */
struct EntryOptions
{
    juce::File bundle;
    int blockSize = 512;                          ///< the export's blocks for the preset changes
    std::vector<float> amounts { 67.0f, 100.0f }; ///< the Amounts every case is played at
    juce::String preset;                          ///< only this preset is entered (empty: every one)
};

/** A preset P chosen on the export thread right before the block that holds a moment, on an instance that played
    another preset Q from the start, against an instance that played P from the start; judged from the end of the
    10 ms crossfade after P's latency, for half a second. */
struct PresetChangeCase
{
    int preset = 0; ///< P
    int from = 0;   ///< Q
    Music music = Music::drums;
    double momentSeconds = 0.0;
    float amount = 0.0f;
    double worstDb = 0.0;    ///< the 10 ms window furthest from P's own, signed (louder is positive)
    double worstAtMs = 0.0;  ///< where that window starts, from the start of the span judged
    double peakOverDb = 0.0; ///< the changed instance's peak over the span against P's own peak over it
};

/** A fresh instance on P that plays the music from 1.5 s on, nothing before, in blocks of 64, 256, 512 and 1024. */
struct RestartCase
{
    int preset = 0;
    Music music = Music::drums;
    float amount = 0.0f;
    /** The largest change of the applied gain (1 ms RMS windows of the output over those of the latency-aligned
        input, where the input is above -60 dBFS) from one window to the next over the first 0.3 s, in %, and the
        blocks it came with. */
    double gainStepPercent = 0.0;
    int gainStepBlockSize = 0;
    int gainStepAtMs = 0; ///< its 1 ms window, from the first
    /** The same of the instance that plays P from the start, over the same span: what the preset's own attack and
        release (and its filters, in windows as short as 1 ms) move it by. */
    double runningGainStepPercent = 0.0;
    /** The largest change from one 1 ms window to the next of the restart's level against that instance's, where the
        input is above -60 dBFS, over the same span, in %, and the blocks it came with: how abruptly the restart
        moves beside the preset playing on, whatever its filters do to the music's shape. */
    double relativeStepPercent = 0.0;
    int relativeStepBlockSize = 0;
    int relativeStepAtMs = 0;
    /** The largest difference between the four block sizes' 10 ms RMS windows over the first 0.5 s, and from 0.1 s
        on, in dB. */
    double blocksApartDb = 0.0;
    double blocksApartFrom100MsDb = 0.0;
};

struct EntryFigures
{
    juce::String plugin;
    juce::StringArray presetNames;
    std::vector<int> latencies; ///< per preset, in samples
    std::vector<float> amounts;
    int blockSize = 512;
    std::vector<PresetChangeCase> changes;
    std::vector<RestartCase> restarts;
    int threads = 1;
    double seconds = 0.0; ///< how long the measuring took
    bool measured = false;
};

/** For every preset P (or the one asked for), every piece of music and every Amount: P entered from each of the next
    two presets in the list at 1.50, 1.62 and 1.77 s, and a restart from 1.5 s on in four block sizes. The renders run
    on up to four threads of their own; the instances are made, prepared and destroyed on the calling thread, which
    must be the message thread and runs its loop meanwhile. */
EntryFigures measureEntry(const EntryOptions& options);

/** The figures as Markdown tables and the summary lines. */
void printEntry(const EntryFigures& figures, std::ostream& out);

} // namespace velmora_host
