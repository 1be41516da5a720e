#pragma once

#include "tools/host/HostKit.h"

namespace velmora_host
{

// The editors group: the plug-in's editor opened through the host.

/** Opens the editor twice, draws it at its size, and the plug-in runs on after it closed. */
void checkEditor(Checker& check, const CheckOptions& options);

/** Two instances' editors on screen, the first opened closed, then "Preset" automated on an audio thread paced in
    real time: both instances hear each change within 100 ms (and their latency). Needs a screen (Xvfb will do);
    without one it is left out, or fails when --only asked for it. */
void checkTwoEditorsFirstClosed(Checker& check, const CheckOptions& options);

/** The same with the second opened closed first. */
void checkTwoEditorsSecondClosed(Checker& check, const CheckOptions& options);

} // namespace velmora_host
