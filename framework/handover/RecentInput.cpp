/*
 * Keeps the newest input of a stream in two rings of atomic floats, placed by absolute sample
 * position modulo capacity, so positions keep counting across prepare and each new start. The
 * audio thread's write raises begun before it touches any sample and raises written after. copy
 * reads the ring under a lock that only prepare also takes, then rechecks begun, as a sequence
 * lock does, to trim whatever the writer may have overwritten meanwhile. streamStart bounds every
 * copy from below.
 */
#include "framework/handover/RecentInput.h"

#include <algorithm>

namespace Velmora
{

void RecentInput::prepare(int capacitySamples)
{
    // Taken so that no copy reads a ring while it is being replaced.
    const std::lock_guard<std::mutex> lock(storageLock);
    capacity = std::max(capacitySamples, 0);
    for (auto& channel : samples)
    {
        channel.reset(capacity > 0 ? new std::atomic<float>[static_cast<size_t>(capacity)] : nullptr);
        for (int i = 0; i < capacity; ++i)
            channel[static_cast<size_t>(i)].store(0.0f, std::memory_order_relaxed);
    }
    // written is not reset, so positions go on from where they were, and this mark keeps every
    // earlier position from being handed out.
    startAnew();
}

void RecentInput::startAnew() noexcept
{
    streamStart.store(written.load(std::memory_order_relaxed), std::memory_order_release);
}

void RecentInput::write(const float* const* channels, int numSamples) noexcept
{
    if (capacity <= 0 || numSamples <= 0)
        return;
    const auto at = written.load(std::memory_order_relaxed);
    // Of a block longer than the ring only its end is kept.
    const int kept = std::min(numSamples, capacity);
    const int skipped = numSamples - kept;
    // A reader that finds begun past its copy knows which of it may have been overwritten (a sequence lock).
    begun.store(at + static_cast<std::uint64_t>(numSamples), std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* source = channels[ch];
        auto* ring = samples[ch].get();
        // Capacity 4, at 10, a block of 6: kept 4 and skipped 2, so source samples 2 to 5 go to
        // positions 12 to 15, which are ring slots 0 to 3.
        auto position = static_cast<size_t>((at + static_cast<std::uint64_t>(skipped)) % static_cast<std::uint64_t>(capacity));
        for (int i = 0; i < kept; ++i)
        {
            // A null channel writes zeros, so both rings stay in step with the same positions.
            ring[position].store(source != nullptr ? source[skipped + i] : 0.0f, std::memory_order_relaxed);
            if (++position == static_cast<size_t>(capacity))
                position = 0;
        }
    }
    // Published last, with release, so a reader that acquires it also sees every sample stored
    // before it.
    written.store(at + static_cast<std::uint64_t>(numSamples), std::memory_order_release);
}

RecentInput::Span RecentInput::copy(std::uint64_t from, int maxSamples, float* const* destination) const
{
    const std::lock_guard<std::mutex> lock(storageLock);
    const auto end = written.load(std::memory_order_acquire);
    if (capacity <= 0 || maxSamples <= 0)
        return { end, end, 0 };
    // held is the oldest position the ring can still contain.
    const auto held = end > static_cast<std::uint64_t>(capacity) ? end - static_cast<std::uint64_t>(capacity) : 0;
    auto start = std::max({ from, held, streamStart.load(std::memory_order_acquire) });
    if (start >= end)
        return { end, end, 0 };
    // destination must have room for maxSamples per channel, and it is filled from index 0
    // whatever the start.
    const auto stop = std::min(end, start + static_cast<std::uint64_t>(maxSamples));
    const int length = static_cast<int>(stop - start);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* ring = samples[ch].get();
        auto position = static_cast<size_t>(start % static_cast<std::uint64_t>(capacity));
        for (int i = 0; i < length; ++i)
        {
            destination[ch][i] = ring[position].load(std::memory_order_relaxed);
            if (++position == static_cast<size_t>(capacity))
                position = 0;
        }
    }
    // What the writer had begun to overwrite by now is not sound; nor what came before a new start meanwhile.
    std::atomic_thread_fence(std::memory_order_acquire);
    const auto overwrittenUpTo = begun.load(std::memory_order_relaxed);
    auto sound = start;
    // Capacity 100, written 500, from 0, maxSamples 64: start 400, stop 464. If the writer
    // meanwhile began a block ending at 530, positions below 430 may hold new data, so the answer
    // is [430, 464) at offset 30.
    if (overwrittenUpTo > static_cast<std::uint64_t>(capacity))
        sound = std::max(sound, overwrittenUpTo - static_cast<std::uint64_t>(capacity));
    sound = std::max(sound, streamStart.load(std::memory_order_acquire));
    // With nothing sound, the span is empty and placed at stop.
    if (sound >= stop)
        return { stop, stop, 0 };
    return { sound, stop, static_cast<int>(sound - start) };
}

void RecentInput::readWritten(std::uint64_t from, int numSamples, float* const* destination) const noexcept
{
    if (capacity <= 0)
        return;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* ring = samples[ch].get();
        // The slot is the position modulo capacity, as write placed it; no lock is taken, and the
        // storage only changes in prepare, while no block runs.
        auto position = static_cast<size_t>(from % static_cast<std::uint64_t>(capacity));
        for (int i = 0; i < numSamples; ++i)
        {
            destination[ch][i] = ring[position].load(std::memory_order_relaxed);
            if (++position == static_cast<size_t>(capacity))
                position = 0;
        }
    }
}

} // namespace Velmora
