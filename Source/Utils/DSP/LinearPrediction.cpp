/*
 * Fits an all-pole model to a block by Burg's recursion and extends the block backwards in time
 * with it. burgModel fills a, which backcast then reads, so it runs first on the same samples.
 * backcast predicts each earlier sample from the order samples that follow it, starting from x's
 * first samples.
 */
#include "Source/Utils/DSP/LinearPrediction.h"

#include <algorithm>
#include <cmath>

namespace orvane::audio
{

// J. P. Burg, 1967; the recursion as in Press et al., Numerical Recipes, "memcof".
void burgModel(const float* x, int n, int order, double* a, double* forward, double* backward)
{
    for (int i = 0; i < n; ++i)
        forward[i] = backward[i] = static_cast<double>(x[i]);
    a[0] = 1.0;
    for (int j = 1; j <= order; ++j)
        a[j] = 0.0;
    for (int m = 0; m < order; ++m)
    {
        double numerator = 0.0, denominator = 0.0;
        for (int i = m + 1; i < n; ++i)
        {
            numerator += forward[i] * backward[i - 1];
            denominator += forward[i] * forward[i] + backward[i - 1] * backward[i - 1];
        }
        // The reflection coefficient is -2 Σ f·b over Σ(f² + b²). A zero denominator, as in a
        // silent block, gives 0 and leaves the model unchanged.
        const double k = denominator > 0.0 ? std::clamp(-2.0 * numerator / denominator, -1.0, 1.0) : 0.0;
        // Updates a[j] and a[m+1-j] together from their old values, so neither entry is read after
        // it has already been updated.
        for (int j = 1; 2 * j <= m + 1; ++j)
        {
            const double low = a[j], high = a[m + 1 - j];
            a[j] = low + k * high;
            a[m + 1 - j] = high + k * low;
        }
        a[m + 1] = k;
        // Runs downward so that backward[i - 1] still holds the previous stage's value when it is
        // read.
        for (int i = n - 1; i > m; --i)
        {
            const double f = forward[i];
            forward[i] = f + k * backward[i - 1];
            backward[i] = backward[i - 1] + k * f;
        }
    }
}

int backcast(const float* x, int n, const double* a, int order, float* past, int length, double bound)
{
    double later[maxPredictionOrder] = {}; // x[t + 1], x[t + 2], ...
    for (int j = 0; j < order && j < n; ++j)
        later[j] = static_cast<double>(x[j]);
    for (int t = length - 1; t >= 0; --t)
    {
        double v = 0.0;
        for (int j = 0; j < order; ++j)
            v -= a[j + 1] * later[j];
        // Written as a negation so that a NaN also stops the extrapolation.
        if (!(std::abs(v) <= bound))
            return length - 1 - t;
        past[t] = static_cast<float>(v);
        for (int j = order - 1; j > 0; --j)
            later[j] = later[j - 1];
        later[0] = v;
    }
    return length;
}

} // namespace orvane::audio
