/*
 * Turns one of the stored velvet-noise sequences into the taps of a sparse FIR filter. The table
 * holds every gain first and then every delay in milliseconds, each half ordered by sequence and
 * then tap. tapGain and tapDelayMs read single entries from it. configure sizes the history for 30
 * ms, drops the old taps, then appends one impulse per tap.
 */
#include "Source/Utils/DSP/IvnDecorrelation.h"

#include "assert/QvkAssert.h"

namespace orvane::audio
{

namespace
{
#include "Source/Utils/DSP/IvnDecorrelationTables.inc"

constexpr int tableSize = ImprovedVelvetNoiseDecorrelation::numSequences * ImprovedVelvetNoiseDecorrelation::numTaps;
static_assert(sizeof(velvetSequenceTable) / sizeof(velvetSequenceTable[0]) == 2 * tableSize,
              "one gain and one delay per tap of every sequence");

bool insideTable(int sequence, int tap)
{
    return sequence >= 0 && sequence < ImprovedVelvetNoiseDecorrelation::numSequences && tap >= 0 &&
           tap < ImprovedVelvetNoiseDecorrelation::numTaps;
}
} // namespace

float ImprovedVelvetNoiseDecorrelation::tapGain(int sequence, int tap)
{
    return insideTable(sequence, tap) ? velvetSequenceTable[sequence * numTaps + tap] : 0.0f;
}

float ImprovedVelvetNoiseDecorrelation::tapDelayMs(int sequence, int tap)
{
    // Delays follow all the gains, so sequence 2, tap 3 reads entry tableSize + 33.
    return insideTable(sequence, tap) ? velvetSequenceTable[tableSize + sequence * numTaps + tap] : 0.0f;
}

void ImprovedVelvetNoiseDecorrelation::configure(int sequence_number, double sampleRate, int blockSize)
{
    QVK_CHECK(sequence_number >= 0 && sequence_number < 64);
    setup(blockSize, static_cast<int>(sampleRate * maxDelaySeconds));
    clearImpulses();
    if (sequence_number < 0 || sequence_number >= numSequences)
        return;
    for (int i = 0; i < numTaps; ++i)
    {
        const float gain = tapGain(sequence_number, i);
        const float seconds = tapDelayMs(sequence_number, i) * 0.001f;
        // Rounds the delay to the nearest sample: 1.01 ms at 48 kHz is 48.48 samples, which
        // becomes 48.
        appendImpulse(static_cast<int>(static_cast<double>(seconds) * sampleRate + 0.5), gain);
    }
}

} // namespace orvane::audio
