#pragma once

#include "tools/host/HostKit.h"

namespace velmora_host
{

// The editors group: the plug-in's editor opened through the host.

/** Opens the editor twice, draws it at its size, and the plug-in runs on after it closed. */
void checkEditor(Checker& check, const CheckOptions& options);

} // namespace velmora_host
