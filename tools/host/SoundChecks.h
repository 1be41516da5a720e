#pragma once

#include "tools/host/HostKit.h"

namespace velmora_host
{

// The sound group: what comes out of the plug-in, at every format and as measured against the expected effects.

/** Finite, bounded output at 44.1, 48 and 96 kHz, mono and stereo, blocks of 0 to 4096 samples, every preset. */
void checkAudio(Checker& check, const CheckOptions& options);

/** The measured gains and octave-band decay times of the options' measures. */
void checkMeasures(Checker& check, const CheckOptions& options);

/** Each side's first echo at the host's tempo: where it starts and its gain at 1 kHz, in stereo and mono. */
void checkEchoes(Checker& check, const CheckOptions& options);

/** The frequency a pitch corrector turns a steady sine into. */
void checkPitches(Checker& check, const CheckOptions& options);

} // namespace velmora_host
