#include "framework/NoticeBoard.h"

namespace Velmora
{

// A note is a few words, so every access is sequentially consistent: no fences, and the order is plain.
void NoticeBoard::post(std::uint64_t serial, ChainInfo info)
{
    // Odd while written. Only audio threads write, one block at a time; the exchange keeps two from ever writing
    // at once all the same.
    std::uint32_t sequenceNow = sequence.load();
    while ((sequenceNow & 1u) != 0 || !sequence.compare_exchange_weak(sequenceNow, sequenceNow + 1))
        sequenceNow = sequence.load();
    noteSerial.store(serial);
    noteLatency.store(info.latencySamples);
    noteTail.store(info.tailSeconds);
    sequence.store(sequenceNow + 2);
}

bool NoticeBoard::take(std::uint64_t& serial, ChainInfo& info)
{
    const std::uint32_t before = sequence.load();
    if ((before & 1u) != 0 || before == lastTaken)
        return false;
    const auto noted = noteSerial.load();
    const ChainInfo notedInfo { noteLatency.load(), noteTail.load() };
    if (sequence.load() != before)
        return false; // written meanwhile: the next look reads it whole
    lastTaken = before;
    serial = noted;
    info = notedInfo;
    return true;
}

} // namespace Velmora
