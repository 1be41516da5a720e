#pragma once

#include <atomic>
#include <cstdint>

#include "framework/handover/ChainSlot.h"

namespace Velmora
{

/** The audio thread's notes of a chain's changed latency or tail, for the message thread, which tells the host:
    one writer at a time (the audio thread), lock-free and allocation-free (a sequence counter that is odd while
    a note is written). Only the newest note is kept. */
class NoticeBoard
{
public:
    /** Notes what a chain now reports. Audio thread. */
    void post(std::uint64_t serial, ChainInfo info);
    /** The newest note, once; false when there is none new or it is being written. One reader at a time. */
    bool take(std::uint64_t& serial, ChainInfo& info);

private:
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<std::uint64_t> noteSerial { 0 };
    std::atomic<int> noteLatency { 0 };
    std::atomic<double> noteTail { 0.0 };
    std::uint32_t lastTaken = 0; // the reader's own
};

} // namespace Velmora
