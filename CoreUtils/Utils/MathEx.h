#pragma once

#include <cmath>

#include "assert/QvkAssert.h"

namespace orvane::MathEx
{

/** value0 * (value1 / value0)^t: moves by equal ratios from value0 (t = 0) to value1 (t = 1).
    Both values must be positive; otherwise the failure is reported and the formula still computed. */
template <typename T> T mapLog(T t, T value0, T value1)
{
    QVK_CHECK(value0 > T(0) && value1 > T(0));
    return value0 * std::pow(value1 / value0, t);
}

} // namespace orvane::MathEx
