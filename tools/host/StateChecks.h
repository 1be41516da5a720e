#pragma once

#include "tools/host/HostKit.h"

namespace velmora_host
{

// The states group: what the plug-in saves, what it restores, and what it refuses.

/** The parameter values the saved state holds after the host chose a preset. */
void checkPresetValues(Checker& check, const CheckOptions& options);

/** A round trip of the state into a new instance, and damaged, foreign and crafted states refused at once. */
void checkStates(Checker& check, const CheckOptions& options);

/** States whose "JUCEPrivateData" trailer gives a size that does not fit are ignored. */
void checkDamagedTrailers(Checker& check, const CheckOptions& options);

/** The host reads back the values a preset sets, offline and in real time, and a reloaded session renders as
    saved (plug-ins that read back only). */
void checkReadBackThroughTheHost(Checker& check, const CheckOptions& options);

/** What the host shows of the values a preset sets (its own parameters' values, as a DAW displays them) after it
    chose the preset through its parameter, over 20 changes that walk every preset: offline, right after the block
    that brought the change; in real time (blocks paced at the wall clock, the host's message loop running), within
    one wake-up of the plug-in's message thread after that block; in both, still so until the next change (plug-ins
    that read back only). */
void checkHostViewOffline(Checker& check, const CheckOptions& options);
void checkHostViewInRealTime(Checker& check, const CheckOptions& options);

} // namespace velmora_host
