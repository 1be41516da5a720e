#pragma once

namespace orvane::audio
{

/** The most coefficients a model of the linear-prediction functions below may have. */
constexpr int maxPredictionOrder = 16;

/** Burg's method: the all-pole model x[t] + a[1] x[t-1] + ... + a[order] x[t-order] = e[t] of n samples that
    minimises their forward and backward prediction errors together. Its reflection coefficients stay within
    [-1, 1], so the model is stable run either way in time. a receives order + 1 entries (a[0] = 1); forward and
    backward are scratch of n values each. order at most maxPredictionOrder and below n. Realtime-safe. */
void burgModel(const float* x, int n, int order, double* a, double* forward, double* backward);

/** The model run backwards in time from the first samples of x (n of them): past[length - 1] becomes the sample
    before x[0], past[0] the earliest. Stops where the extrapolation leaves [-bound, bound] and answers how many
    samples before x it reached (length when it never left). Realtime-safe. */
int backcast(const float* x, int n, const double* a, int order, float* past, int length, double bound);

} // namespace orvane::audio
