/*
 * Runs one host block through the active chain and every chain fading out, in pieces of at most
 * pieceLength samples, and sums their outputs back into the block. For each piece, the input is
 * copied aside and written to the active slot's dry line. Each chain then processes its own copy
 * in the shared work buffers, and addShare adds its gain times the wet/dry blend into mix before
 * the next chain reuses those buffers. The active chain's gain is one minus the fading entries'
 * gains, so the shares add up to one; only the active chain gets the block's changes, and only
 * with the first piece.
 */
#include "framework/handover/CrossfadePath.h"

#include <algorithm>

namespace Velmora
{

// Every buffer holds one piece for each of two channels, so process never allocates; a longer
// block is cut up, so 2500 samples run as 1024, 1024 and 452.
CrossfadePath::CrossfadePath()
{
    for (auto* channels : { input, work, mix, dryRead })
        for (int ch = 0; ch < 2; ++ch)
            channels[ch].resize(pieceLength);
    for (auto* gains : { &wetGains, &shareGains, &activeGains })
        gains->resize(pieceLength);
}

void CrossfadePath::addShare(const float* const* output, int numSamples, int latencySamples, const float* gains,
                             DryLine& dry)
{
    // withWet is false only while the wet ramp rests at exactly 1; then the dry line is not read
    // at all and the chain's output is taken as it is.
    const bool allWet = !withWet;
    float* dryChannels[2] = { nullptr, nullptr };
    if (!allWet)
    {
        for (int ch = 0; ch < 2; ++ch)
            if (output[ch] != nullptr)
                dryChannels[ch] = dryRead[ch].data();
        dry.readWritten(dryChannels, numSamples, latencySamples);
    }
    const float* wet = wetGains.data();
    for (int ch = 0; ch < 2; ++ch)
    {
        if (output[ch] == nullptr)
            continue;
        float* out = mix[ch].data();
        const float* processed = output[ch];
        if (allWet)
        {
            for (int i = 0; i < numSamples; ++i)
                out[i] += gains[i] * processed[i];
            continue;
        }
        const float* delayed = dryChannels[ch];
        // With wet at 0.25, a sample adds gain times a quarter of the chain's output and three
        // quarters of the input delayed by that chain's latency.
        for (int i = 0; i < numSamples; ++i)
            out[i] += gains[i] * (wet[i] * processed[i] + (1.0f - wet[i]) * delayed[i]);
    }
}

void CrossfadePath::process(float* const* channels, int numSamples, ChainSlot& active,
                            const orvane::dspprocessors::ProcessorChain::PropertyChangeList& changes, ChainFades& fades,
                            LinearRamp& wet)
{
    if (active.dry == nullptr)
        return; // the chain a processor starts with has no memory: the input passes as it is
    auto& dry = *active.dry;
    // An empty block still hands the chain its changes, as a processed one does.
    int start = 0;
    do
    {
        // The clamp keeps n between 0 and pieceLength, so the single pass of an empty block runs
        // with n = 0.
        const int n = std::clamp(numSamples - start, 0, pieceLength);
        float* piece[2] = { nullptr, nullptr };
        float* in[2] = { nullptr, nullptr };
        float* chainWork[2] = { nullptr, nullptr };
        // Null where the host's buffer has no such channel: the chains leave those alone and nothing is mixed.
        const float* present[2] = { nullptr, nullptr };
        for (int ch = 0; ch < 2; ++ch)
        {
            if (channels[ch] == nullptr)
                continue;
            piece[ch] = channels[ch] + start;
            in[ch] = input[ch].data();
            chainWork[ch] = work[ch].data();
            present[ch] = chainWork[ch];
            std::copy(piece[ch], piece[ch] + n, in[ch]);
            std::fill(mix[ch].begin(), mix[ch].begin() + n, 0.0f);
        }
        // The piece's input enters the dry line before any share reads it back at a chain's
        // latency.
        dry.write(in, n);

        withWet = !(wet.isSteady() && wet.getCurrent() == 1.0f);
        wet.fill(wetGains.data(), n);
        // Each fading entry's gain is taken off this, so with one fade at 0.3 the active chain
        // gets 0.7.
        std::fill(activeGains.begin(), activeGains.begin() + n, 1.0f);

        const auto runOnCopy = [&](orvane::dspprocessors::ProcessorChain& chain,
                                   const orvane::dspprocessors::ProcessorChain::PropertyChangeList& chainChanges)
        {
            for (int ch = 0; ch < 2; ++ch)
                if (in[ch] != nullptr)
                    std::copy(in[ch], in[ch] + n, chainWork[ch]);
            chain.process(chainWork, n, chainChanges);
        };

        for (int e = 0; e < ChainFades::maxFading; ++e)
        {
            auto& entry = fades.entries()[e];
            if (!entry.inUse)
                continue;
            entry.gain.fill(shareGains.data(), n);
            for (int i = 0; i < n; ++i)
                activeGains[static_cast<size_t>(i)] -= shareGains[static_cast<size_t>(i)];
            if (entry.slot.chain != nullptr)
            {
                // A replaced chain takes no more changes: they were computed for the chains after it.
                runOnCopy(*entry.slot.chain, noChanges);
                // Mixed at once, because the next chain's run overwrites the same work buffers.
                addShare(present, n, entry.slot.info.latencySamples, shareGains.data(), dry);
            }
            else
            {
                // Silence before a chain that starts afresh; bypassed, the input as the active chain gives it.
                for (int ch = 0; ch < 2; ++ch)
                    if (chainWork[ch] != nullptr)
                        std::fill(chainWork[ch], chainWork[ch] + n, 0.0f);
                // Its dry part uses the active chain's latency, since this entry stands in for
                // that chain's start.
                addShare(present, n, active.info.latencySamples, shareGains.data(), dry);
            }
        }

        // Changes go only with the piece at start 0, so a block cut into pieces applies them once.
        runOnCopy(*active.chain, start == 0 ? changes : noChanges);
        addShare(present, n, active.info.latencySamples, activeGains.data(), dry);

        for (int ch = 0; ch < 2; ++ch)
            if (piece[ch] != nullptr)
                std::copy(mix[ch].begin(), mix[ch].begin() + n, piece[ch]);
        start += pieceLength;
    } while (start < numSamples);
}

} // namespace Velmora
