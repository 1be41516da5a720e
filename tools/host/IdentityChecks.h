#pragma once

#include "tools/host/HostKit.h"

namespace velmora_host
{

// The identity group: who the bundle says it is, and the parameters and program a host lists.

/** The plug-in the bundle holds against the options and the identity table: names, vendor, version, buses, the
    factory's classes. */
void checkIdentity(Checker& check, const CheckOptions& options);

/** "Preset" (its choices, their order, the default), the one named program, and "Amount" or its absence. Stops the
    run when the plug-in does not load. */
void checkParameters(Checker& check, const CheckOptions& options);

} // namespace velmora_host
