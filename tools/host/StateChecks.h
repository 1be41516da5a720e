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

} // namespace velmora_host
