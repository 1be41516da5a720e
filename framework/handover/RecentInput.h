#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Velmora
{

/** The input of the last blocks of a stream, numbered from the stream's first sample on, for a chain built on
    another thread to hear before it is heard: the audio thread writes each block's input as it comes, and any
    thread copies the newest part of it while the blocks go on. The writer never waits: a reader that was outrun
    (the part it copied was overwritten meanwhile) learns which of it is sound. A restart or a host reset marks
    where the stream starts anew, and nothing before that mark is handed out.

    | function      | thread                     | lock                | allocates |
    |---------------|----------------------------|---------------------|-----------|
    | prepare       | while no block runs        | its own, briefly    | yes       |
    | startAnew     | while no block runs        | none                | no        |
    | write         | audio (the one writer)     | none                | no        |
    | copy          | any                        | its own, briefly    | no        |
    | getWritten    | any                        | none                | no        |
    | readWritten   | audio (the writer)         | none                | no        | */
class RecentInput
{
public:
    static constexpr int numChannels = 2;

    /** Holds the newest capacitySamples of each channel (none: nothing is kept, and copies find nothing). What was
        written before is forgotten. Allocates. */
    void prepare(int capacitySamples);
    /** The stream starts anew here (a restart, a reset): what was written before is never handed out. */
    void startAnew() noexcept;

    /** Notes a block of input; a missing channel counts as silence. The audio thread; realtime-safe. */
    void write(const float* const* channels, int numSamples) noexcept;

    /** The number of samples written since prepare, and so the position the next one takes. */
    std::uint64_t getWritten() const noexcept { return written.load(std::memory_order_acquire); }
    /** The first position that may be handed out: where the stream last started anew. */
    std::uint64_t getStart() const noexcept { return streamStart.load(std::memory_order_acquire); }
    int getCapacity() const noexcept { return capacity; }

    /** What copy hands out: the positions [from, to) of the input, at destination + offset. Empty when from == to. */
    struct Span
    {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        int offset = 0;
        int length() const noexcept { return static_cast<int>(to - from); }
    };
    /** Copies the input from position `from` on (or from the earliest the stream still holds), at most maxSamples,
        into destination[numChannels], and answers which part of it is sound. Any thread. */
    Span copy(std::uint64_t from, int maxSamples, float* const* destination) const;
    /** The writer's own read of positions [from, from + numSamples), which it must still hold (from no earlier than
        getWritten() - getCapacity()). The audio thread; realtime-safe. */
    void readWritten(std::uint64_t from, int numSamples, float* const* destination) const noexcept;

private:
    int capacity = 0;
    std::unique_ptr<std::atomic<float>[]> samples[numChannels];
    /** Positions: begun is where the block being written ends, written where the last written block ends. */
    std::atomic<std::uint64_t> begun { 0 };
    std::atomic<std::uint64_t> written { 0 };
    std::atomic<std::uint64_t> streamStart { 0 };
    mutable std::mutex storageLock; // prepare against copy; never the writer's
};

} // namespace Velmora
