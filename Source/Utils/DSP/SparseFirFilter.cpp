#include "Source/Utils/DSP/SparseFirFilter.h"

#include <algorithm>

#include "Source/Utils/DSP/Signals.h"
#include "assert/QvkAssert.h"

namespace orvane::audio
{

void SparseFirFilter::setup(int blockSize, int maxAllowedOffset)
{
    growHistory(blockSize + maxAllowedOffset + 1);
    _blockSize = blockSize;
    _maxAllowedOffset = maxAllowedOffset;
}

void SparseFirFilter::growHistory(int n)
{
    const int before = _history.getAllocatedSize();
    _history.ensureSize(n);
    // A grown ring has uninitialised slots, and its old samples no longer sit where the taps look for them.
    if (_history.getAllocatedSize() != before)
        _history.reset();
}

void SparseFirFilter::appendImpulse(int offset, float gain)
{
    QVK_CHECK(offset >= 0 && offset <= _maxAllowedOffset);
    const int32_t delay = offset < 0 ? 0 : offset;
    _impulses.push_back({ delay, gain });
    // The block just written occupies the newest slots: a tap reaching back further than the ring holds beyond
    // that block would read samples the block has overwritten.
    growHistory(std::max(_blockSize, 1) + delay + 1);
}

void SparseFirFilter::processBlock(const float* in, float* out, int n)
{
    QVK_CHECK(n <= _blockSize);
    QVK_CHECK(_impulses.size() > 0);
    if (n <= 0)
        return;
    // A longer block runs in parts the history was sized for, so it gives the same output as those parts would.
    const int part = _blockSize > 0 ? _blockSize : 1;
    for (int start = 0; start < n; start += part)
        processPart(in + start, out + start, std::min(part, n - start));
}

void SparseFirFilter::processPart(const float* in, float* out, int n)
{
    _history.writeBlock(0, n, in);
    if (_impulses.empty())
    {
        vectorZero(out, n);
    }
    else
    {
        const auto& first = _impulses.front();
        _history.readBlockWithGain(-first.offset, n, out, first.gain);
        for (size_t k = 1; k < _impulses.size(); ++k)
            _history.readAddBlockWithGain(-_impulses[k].offset, n, out, _impulses[k].gain);
    }
    _history.advance(n);
}

} // namespace orvane::audio
