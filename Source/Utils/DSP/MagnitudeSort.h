#pragma once

#include "Source/Utils/DSP/PhaseHeap.h"

namespace orvane::audio
{

/** Sorts entries in place by descending packed magnitude; equal magnitudes end in any order. Fewer than 128
    entries take a comparison sort; more, an in-place radix sort on the key's high byte and then, inside each
    bucket of two or more, on its low byte (buckets under 128 entries by the comparison sort). Linear time for the
    large lists of a spectrum frame. Allocates nothing; realtime-safe. */
void sortByDescendingMagnitude(phase_heap_entry* begin, phase_heap_entry* end);

} // namespace orvane::audio
