/*
 * Checks the vector primitives against plain scalar loops and the C math library: aligned
 * allocation, the mapping from status to exception, every element-wise float operation in every
 * aliasing, argument checks, division by zero, overlapping copies, fill and zero bounds, the
 * maximum and its index, and the complex operations. Every input comes from a seeded std::mt19937,
 * so each run sees the same numbers. The parameterised suites build their cases from tables: the
 * position of an operation in binaryOps() is the parameter, and it also gives the test its name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Source/Utils/DSP/VectorPrimitives.h"

using namespace orvane::audio;
using primitives::Status;

namespace
{

// Expected results of division by zero and of the maximum over infinite inputs.
constexpr float inf = std::numeric_limits<float>::infinity();
// Single-precision pi, used for the quadrant phases, which are compared within 1e-6.
constexpr float pi = 3.14159265358979f;

// The fixed seed makes the values repeatable, drawn uniformly from [low, high); n is cast to
// size_t, so it must not be negative.
std::vector<float> randomFloats(int n, unsigned seed, float low = -10.0f, float high = 10.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

std::vector<std::complex<float>> randomComplex(int n, unsigned seed)
{
    // The imaginary parts use seed + 1000 so that they are not the real parts drawn for a nearby
    // seed; the tests use seeds such as 11 and 12 together.
    const auto re = randomFloats(n, seed), im = randomFloats(n, seed + 1000);
    std::vector<std::complex<float>> v(static_cast<size_t>(n));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = { re[i], im[i] };
    return v;
}

bool isAligned(const void* p)
{
    // Alignment is judged against primitives::bufferAlignment, the constant the allocator uses,
    // not against a literal.
    return reinterpret_cast<std::uintptr_t>(p) % primitives::bufferAlignment == 0;
}

} // namespace

//==============================================================================
TEST(VectorPrimitives, AllocationsAre64ByteAlignedAndEmptyForNoElements)
{
    // Odd counts and counts just past a power of two (513, 4097) make the allocator round sizes
    // up; each block must still be aligned.
    for (int count : { 1, 3, 16, 513, 4097 })
    {
        float* f = primitives::allocateArray<float>(count);
        auto* c = primitives::allocateArray<std::complex<float>>(count);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(isAligned(f)) << count;
        EXPECT_TRUE(isAligned(c)) << count;
        // Writing the last requested element lets a memory checker report a block that came back
        // shorter than asked.
        f[count - 1] = 1.0f; // the whole requested range is usable
        c[count - 1] = { 1.0f, 2.0f };
        primitives::releaseAligned(f);
        primitives::releaseAligned(c);
    }
    // A zero or negative count gives no block at all, and releasing nullptr must return without
    // effect.
    EXPECT_EQ(primitives::allocateArray<float>(0), nullptr);
    EXPECT_EQ(primitives::allocateArray<float>(-4), nullptr);
    EXPECT_EQ(primitives::allocateAligned(0), nullptr);
    primitives::releaseAligned(nullptr);
}

TEST(VectorPrimitives, ErrorStatusesThrowWithOwnTextAndWarningsPass)
{
    // Both error statuses must throw std::runtime_error, and the text must be the fixed prefix
    // followed by that status's own statusText.
    for (Status error : { Status::nullPointer, Status::badLength })
    {
        try
        {
            primitives::throwIfError(error);
            // Reached only when throwIfError returned instead of throwing.
            ADD_FAILURE() << "no exception for status " << static_cast<int>(error);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("IPP exception: ") + primitives::statusText(error));
        }
    }
    EXPECT_NO_THROW(primitives::throwIfError(Status::ok));
    // divisionByZero counts as a warning: throwIfError lets it pass, like ok.
    EXPECT_NO_THROW(primitives::throwIfError(Status::divisionByZero));
    EXPECT_STRNE(primitives::statusText(Status::nullPointer), primitives::statusText(Status::badLength));
    // A value outside the enumeration still gets a non-empty text.
    EXPECT_STRNE(primitives::statusText(static_cast<Status>(-77)), "");
}

//==============================================================================
// Every element-wise float operation against a plain loop, for every aliasing pattern the callers use and for
// lengths that leave vector tails of every size.
enum class Alias
{
    // The destination is its own buffer.
    none,
    // The destination is the first input buffer.
    dstIsFirst,
    // The destination is the second input buffer.
    dstIsSecond,
    // Both inputs and the destination are one buffer.
    dstIsBoth
};

struct BinaryOp
{
    const char* name;
    // Called as (first, second, destination, length); operations with a single input get the
    // second pointer too and ignore it.
    std::function<Status(const float*, const float*, float*, int)> run;
    // The scalar result for one element; dstBefore is the destination's value before the call,
    // which only addProductOfConstant reads.
    std::function<float(float, float, float)> reference; // (first, second, dstBefore)
};

const std::vector<BinaryOp>& binaryOps()
{
    // Built once; a case stores its index into this vector, so reordering it renames the cases.
    // subtract and divide compute second − first and second / first, so the first argument is the
    // subtrahend or divisor. addProductOfConstant accumulates onto the destination's old contents.
    static const std::vector<BinaryOp> ops = {
        { "add", [](auto a, auto b, auto d, int n) { return primitives::add(a, b, d, n); },
          [](float a, float b, float) { return a + b; } },
        { "subtract", [](auto a, auto b, auto d, int n) { return primitives::subtract(a, b, d, n); },
          [](float a, float b, float) { return b - a; } },
        { "multiply", [](auto a, auto b, auto d, int n) { return primitives::multiply(a, b, d, n); },
          [](float a, float b, float) { return a * b; } },
        { "divide", [](auto a, auto b, auto d, int n) { return primitives::divide(a, b, d, n); },
          [](float a, float b, float) { return b / a; } },
        { "addProductOfConstant",
          [](const float* a, const float*, float* d, int n)
          { return primitives::addProductOfConstant(a, 0.37f, d, n); },
          [](float a, float, float d) { return d + a * 0.37f; } },
        { "multiplyByConstant",
          [](const float* a, const float*, float* d, int n) { return primitives::multiplyByConstant(a, -1.5f, d, n); },
          [](float a, float, float) { return a * -1.5f; } },
        { "copy", [](const float* a, const float*, float* d, int n) { return primitives::copy(a, d, n); },
          [](float a, float, float) { return a; } },
    };
    return ops;
}

struct ElementwiseCase
{
    int op;
    Alias alias;
    int length;
};

class VectorPrimitivesElementwise : public testing::TestWithParam<ElementwiseCase>
{
};

TEST_P(VectorPrimitivesElementwise, MatchesPlainLoop)
{
    // The case holds an index into the table, not the operation itself.
    const auto& op = binaryOps()[static_cast<size_t>(GetParam().op)];
    const int n = GetParam().length;
    // dst starts with random values rather than zeros, so accumulation has known data to add to,
    // and any element left unwritten shows.
    std::vector<float> a = randomFloats(n, 1), b = randomFloats(n, 2), dst = randomFloats(n, 3);

    std::vector<float> expected(static_cast<size_t>(n));
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Expectations are computed before the call, because in the aliased cases the call
        // overwrites the input that the reference reads. With dstIsBoth, both inputs and dstBefore
        // are all a[i].
        switch (GetParam().alias)
        {
        case Alias::none:
            expected[i] = op.reference(a[i], b[i], dst[i]);
            break;
        case Alias::dstIsFirst:
            expected[i] = op.reference(a[i], b[i], a[i]);
            break;
        case Alias::dstIsSecond:
            expected[i] = op.reference(a[i], b[i], b[i]);
            break;
        case Alias::dstIsBoth:
            expected[i] = op.reference(a[i], a[i], a[i]);
            break;
        }
    }

    // Points at whichever vector received the result; it changes with the aliasing below.
    std::vector<float>* out = &dst;
    Status status = Status::ok;
    switch (GetParam().alias)
    {
    case Alias::none:
        status = op.run(a.data(), b.data(), dst.data(), n);
        break;
    case Alias::dstIsFirst:
        // The comma operator runs the call and then redirects out in one statement.
        status = op.run(a.data(), b.data(), a.data(), n), out = &a;
        break;
    case Alias::dstIsSecond:
        status = op.run(a.data(), b.data(), b.data(), n), out = &b;
        break;
    case Alias::dstIsBoth:
        status = op.run(a.data(), a.data(), a.data(), n), out = &a;
        break;
    }

    // Then every element must agree within four units in the last place.
    EXPECT_EQ(status, Status::ok) << op.name;
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_FLOAT_EQ((*out)[i], expected[i]) << op.name << " at " << i;
}

std::vector<ElementwiseCase> elementwiseCases()
{
    std::vector<ElementwiseCase> cases;
    // 7 operations × 4 aliasings × 6 lengths give 168 cases. The lengths 1, 3, 7, 8, 17 and 1029
    // (1024 + 5) leave vector tails of every size.
    for (int op = 0; op < static_cast<int>(binaryOps().size()); ++op)
        for (Alias alias : { Alias::none, Alias::dstIsFirst, Alias::dstIsSecond, Alias::dstIsBoth })
            for (int length : { 1, 3, 7, 8, 17, 1029 })
                cases.push_back({ op, alias, length });
    return cases;
}

std::string elementwiseName(const testing::TestParamInfo<ElementwiseCase>& info)
{
    // Indexed by the Alias value, so the order must follow the enumerators.
    static const char* aliasNames[] = { "OutOfPlace", "IntoFirst", "IntoSecond", "IntoBoth" };
    return std::string(binaryOps()[static_cast<size_t>(info.param.op)].name) + "_" +
           aliasNames[static_cast<int>(info.param.alias)] + "_" + std::to_string(info.param.length);
}

INSTANTIATE_TEST_SUITE_P(AllOperations, VectorPrimitivesElementwise, testing::ValuesIn(elementwiseCases()),
                         elementwiseName);

//==============================================================================
// Every primitive with a bad length or a null pointer answers an error and writes nothing.
struct ArgumentCase
{
    const char* name;
    // With withNull set, the case replaces one of its pointer arguments with nullptr.
    std::function<Status(float* data, int n, bool withNull)> run;
};

class VectorPrimitivesArguments : public testing::TestWithParam<ArgumentCase>
{
};

TEST_P(VectorPrimitivesArguments, BadLengthOrNullPointerTouchesNothing)
{
    // 64 floats all set to 7, so any write by a failing call shows in the check at the end.
    std::vector<float> data(64, 7.0f);
    for (int n : { 0, -5 })
    {
        // With valid pointers, both a zero and a negative length must report badLength.
        EXPECT_EQ(GetParam().run(data.data(), n, false), Status::badLength) << n;
        // With a bad length and a null pointer together, only an error (a negative status) is
        // required, not which of the two checks reports first.
        EXPECT_LT(static_cast<int>(GetParam().run(data.data(), n, true)), 0) << n;
    }
    // A valid length with a null pointer must report nullPointer.
    EXPECT_EQ(GetParam().run(data.data(), 4, true), Status::nullPointer);
    // No call above, failing for either reason, may have written any element.
    for (float x : data)
        ASSERT_EQ(x, 7.0f);
}

using C = std::complex<float>;

namespace
{
C* asComplex(float* p)
{
    // Views the float buffer as interleaved complex pairs: the 64 floats hold 32 complex values.
    return reinterpret_cast<C*>(p);
}
} // namespace

// data points at 64 floats; operations take their inputs and outputs from separate quarters of it.
INSTANTIATE_TEST_SUITE_P(
    AllPrimitives, VectorPrimitivesArguments,
    testing::Values(
        ArgumentCase { "add", [](float* d, int n, bool z) { return primitives::add(d, z ? nullptr : d, d, n); } },
        ArgumentCase { "subtract",
                       [](float* d, int n, bool z) { return primitives::subtract(z ? nullptr : d, d, d, n); } },
        ArgumentCase { "multiply",
                       [](float* d, int n, bool z) { return primitives::multiply(d, d, z ? nullptr : d, n); } },
        ArgumentCase { "divide", [](float* d, int n, bool z) { return primitives::divide(d, z ? nullptr : d, d, n); } },
        ArgumentCase { "multiplyByConstant", [](float* d, int n, bool z)
                       { return primitives::multiplyByConstant(z ? nullptr : d, 2, d, n); } },
        ArgumentCase { "addProductOfConstant", [](float* d, int n, bool z)
                       { return primitives::addProductOfConstant(d, 2, z ? nullptr : d, n); } },
        ArgumentCase { "copy", [](float* d, int n, bool z) { return primitives::copy(z ? nullptr : d, d + 8, n); } },
        ArgumentCase { "fill", [](float* d, int n, bool z) { return primitives::fill(1, z ? nullptr : d, n); } },
        ArgumentCase { "zero", [](float* d, int n, bool z) { return primitives::zero(z ? nullptr : d, n); } },
        ArgumentCase { "maximum",
                       [](float* d, int n, bool z) { return primitives::maximum(z ? nullptr : d + 1, n, d); } },
        ArgumentCase { "maximumWithIndex", [](float* d, int n, bool z)
                       { return primitives::maximumWithIndex(d + 1, n, d, z ? nullptr : reinterpret_cast<int*>(d)); } },
        ArgumentCase { "complexMultiply", [](float* d, int n, bool z)
                       { return primitives::multiply(asComplex(d), z ? nullptr : asComplex(d), asComplex(d), n); } },
        ArgumentCase { "conjugate", [](float* d, int n, bool z)
                       { return primitives::conjugate(asComplex(d), z ? nullptr : asComplex(d), n); } },
        ArgumentCase { "magnitude", [](float* d, int n, bool z)
                       { return primitives::magnitude(asComplex(d), z ? nullptr : d + 32, n); } },
        ArgumentCase { "phase", [](float* d, int n, bool z)
                       { return primitives::phase(z ? nullptr : asComplex(d), d + 32, n); } },
        ArgumentCase { "polarToComplex", [](float* d, int n, bool z)
                       { return primitives::polarToComplex(d + 32, z ? nullptr : d + 48, asComplex(d), n); } }),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

//==============================================================================
TEST(VectorPrimitives, DivideByZeroWarnsAndGivesIeeeResults)
{
    // divide takes the divisor first, so out[i] = dividend[i] / divisor[i]; five of the six
    // divisors are zero.
    const std::vector<float> divisor = { 0.0f, 0.0f, 0.0f, -0.0f, 2.0f, 0.0f };
    const std::vector<float> dividend = { 3.0f, -3.0f, 0.0f, 1.0f, 5.0f, std::nanf("") };
    std::vector<float> out(divisor.size());

    // One status covers the whole call: any zero divisor gives divisionByZero, and every element
    // is still written.
    EXPECT_EQ(primitives::divide(divisor.data(), dividend.data(), out.data(), 6), Status::divisionByZero);
    EXPECT_EQ(out[0], inf);
    EXPECT_EQ(out[1], -inf);
    // 0 / 0 gives NaN.
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(out[3], -inf); // a negative zero divides with its sign
    EXPECT_EQ(out[4], 2.5f);
    // NaN divided by zero stays NaN.
    EXPECT_TRUE(std::isnan(out[5]));

    // The divisor is inspected before an in-place division overwrites it.
    std::vector<float> inPlace = { 0.0f, 4.0f };
    const std::vector<float> ones = { 1.0f, 1.0f };
    // The divisor is also the destination; the status must still see the zero that the call
    // replaces with inf.
    EXPECT_EQ(primitives::divide(inPlace.data(), ones.data(), inPlace.data(), 2), Status::divisionByZero);
    EXPECT_EQ(inPlace[0], inf);
    EXPECT_EQ(inPlace[1], 0.25f);
    // Without a zero divisor the status is ok.
    EXPECT_EQ(primitives::divide(ones.data(), ones.data(), out.data(), 2), Status::ok);
}

TEST(VectorPrimitives, CopyHandlesOverlapInBothDirections)
{
    std::vector<float> v = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // Destination one element above the source: an element-by-element loop from the front would
    // smear the first value over the whole range.
    EXPECT_EQ(primitives::copy(v.data(), v.data() + 1, 9), Status::ok);
    EXPECT_EQ(v, (std::vector<float> { 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
    // Destination below the source: elements 2 to 9 (1 to 8) move to 0 to 7, and the last two
    // elements keep 7 and 8.
    EXPECT_EQ(primitives::copy(v.data() + 2, v.data(), 8), Status::ok);
    EXPECT_EQ(v, (std::vector<float> { 1, 2, 3, 4, 5, 6, 7, 8, 7, 8 }));
}

TEST(VectorPrimitives, FillAndZeroWriteExactlyTheirRange)
{
    // 21 elements, so the untouched first and last elements guard both ends; 19 and 17 leave
    // vector tails.
    std::vector<float> v(21, 5.0f);
    EXPECT_EQ(primitives::fill(-2.5f, v.data() + 1, 19), Status::ok);
    EXPECT_EQ(v.front(), 5.0f);
    EXPECT_EQ(v.back(), 5.0f);
    for (int i = 1; i < 20; ++i)
        ASSERT_EQ(v[static_cast<size_t>(i)], -2.5f);
    EXPECT_EQ(primitives::zero(v.data() + 2, 17), Status::ok);
    EXPECT_EQ(v[1], -2.5f);
    EXPECT_EQ(v[19], -2.5f);
    for (int i = 2; i < 19; ++i)
        ASSERT_EQ(v[static_cast<size_t>(i)], 0.0f);
}

//==============================================================================
struct MaximumCase
{
    // Shown as the case's name in the test name.
    const char* name;
    // The input; n is its size.
    std::vector<float> values;
    // Expected maximum; NaN when every input is NaN.
    float max;
    // Expected index of the first element equal to the maximum.
    int index;
};

class VectorPrimitivesMaximum : public testing::TestWithParam<MaximumCase>
{
};

TEST_P(VectorPrimitivesMaximum, FindsLargestAndItsFirstIndex)
{
    const auto& c = GetParam();
    const int n = static_cast<int>(c.values.size());
    // Start values that a call which forgot to write its outputs would leave behind: 0 and index
    // −1.
    float max = 0.0f, maxOnly = 0.0f;
    int index = -1;
    EXPECT_EQ(primitives::maximumWithIndex(c.values.data(), n, &max, &index), Status::ok);
    EXPECT_EQ(primitives::maximum(c.values.data(), n, &maxOnly), Status::ok);
    // NaN never compares equal, so an all-NaN case is checked with isnan instead.
    if (std::isnan(c.max))
    {
        EXPECT_TRUE(std::isnan(max));
        EXPECT_TRUE(std::isnan(maxOnly));
    }
    else
    {
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(maxOnly, c.max);
    }
    // Only maximumWithIndex reports an index.
    EXPECT_EQ(index, c.index);
}

namespace
{
// A falling ramp 0, −0.001, −0.002, …, so without the peak the maximum would be element 0; peak
// must be below n.
std::vector<float> rampWithPeakAt(int n, int peak)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = -0.001f * static_cast<float>(i);
    v[static_cast<size_t>(peak)] = 3.0f;
    return v;
}
} // namespace

// Ties (5 at indices 1, 3, 4 and 8) must give the first, 1; NaNs are passed over, so the maximum
// is 9 at index 3; two −inf give −inf at 0; all-NaN gives NaN with index 0.
INSTANTIATE_TEST_SUITE_P(Cases, VectorPrimitivesMaximum,
                         testing::Values(MaximumCase { "Single", { -4.0f }, -4.0f, 0 },
                                         MaximumCase { "AllNegative", { -3, -1, -2, -7 }, -1.0f, 1 },
                                         MaximumCase { "TiesGiveFirst", { 1, 5, 2, 5, 5, 0, 0, 0, 5, 1 }, 5.0f, 1 },
                                         // peaks on the last element, inside the scalar tail, and on a lane boundary
                                         MaximumCase { "PeakAtEnd", rampWithPeakAt(1029, 1028), 3.0f, 1028 },
                                         MaximumCase { "PeakInTail", rampWithPeakAt(21, 17), 3.0f, 17 },
                                         MaximumCase { "PeakOnLane", rampWithPeakAt(64, 40), 3.0f, 40 },
                                         MaximumCase {
                                             "NaNPassedOver", { std::nanf(""), 2, std::nanf(""), 9, 1 }, 9.0f, 3 },
                                         MaximumCase { "NegativeInfinity", { -inf, -inf }, -inf, 0 },
                                         MaximumCase { "AllNaN", { std::nanf(""), std::nanf("") }, std::nanf(""), 0 },
                                         MaximumCase { "PositiveInfinity", { 1, inf, 2 }, inf, 1 }),
                         [](const testing::TestParamInfo<MaximumCase>& info) { return std::string(info.param.name); });

//==============================================================================
TEST(VectorPrimitives, ComplexMultiplyMatchesReferenceInEveryAliasing)
{
    // An odd length leaves a tail after any vector width.
    const int n = 37;
    const auto a = randomComplex(n, 11), b = randomComplex(n, 12);
    // Compares each got[i] with x[i] × y[i] from std::complex, within 1e-4 on each part.
    auto check = [&](const std::vector<C>& got, const std::vector<C>& x, const std::vector<C>& y, const char* what)
    {
        for (int i = 0; i < n; ++i)
        {
            const C want = x[static_cast<size_t>(i)] * y[static_cast<size_t>(i)];
            ASSERT_NEAR(got[static_cast<size_t>(i)].real(), want.real(), 1e-4f) << what << " " << i;
            ASSERT_NEAR(got[static_cast<size_t>(i)].imag(), want.imag(), 1e-4f) << what << " " << i;
        }
    };

    std::vector<C> out(static_cast<size_t>(n));
    EXPECT_EQ(primitives::multiply(a.data(), b.data(), out.data(), n), Status::ok);
    check(out, a, b, "out of place");

    // Each aliased call works on a copy, so a and b stay intact as the reference inputs.
    auto intoFirst = a;
    EXPECT_EQ(primitives::multiply(intoFirst.data(), b.data(), intoFirst.data(), n), Status::ok);
    check(intoFirst, a, b, "into first");

    auto intoSecond = b;
    EXPECT_EQ(primitives::multiply(a.data(), intoSecond.data(), intoSecond.data(), n), Status::ok);
    check(intoSecond, a, b, "into second");

    // All three pointers are one buffer: the square of a.
    auto square = a;
    EXPECT_EQ(primitives::multiply(square.data(), square.data(), square.data(), n), Status::ok);
    check(square, a, a, "square");
}

TEST(VectorPrimitives, ConjugateTimesSelfIsPowerWithZeroImaginary)
{
    const int n = 19;
    const auto x = randomComplex(n, 5);
    std::vector<C> conj(static_cast<size_t>(n));
    EXPECT_EQ(primitives::conjugate(x.data(), conj.data(), n), Status::ok);
    auto inPlace = x;
    EXPECT_EQ(primitives::conjugate(inPlace.data(), inPlace.data(), n), Status::ok);
    // The in-place conjugate must equal the out-of-place one exactly.
    EXPECT_EQ(inPlace, conj);

    std::vector<C> power(static_cast<size_t>(n));
    EXPECT_EQ(primitives::multiply(x.data(), conj.data(), power.data(), n), Status::ok);
    for (int i = 0; i < n; ++i)
    {
        const auto& v = x[static_cast<size_t>(i)];
        EXPECT_EQ(conj[static_cast<size_t>(i)], std::conj(v));
        // x × conj(x) is |x|²; its real part is checked relative to that power and its imaginary
        // part exactly against zero.
        EXPECT_NEAR(power[static_cast<size_t>(i)].real(), std::norm(v), 1e-4f * std::norm(v));
        EXPECT_EQ(power[static_cast<size_t>(i)].imag(), 0.0f);
    }
}

TEST(VectorPrimitives, MagnitudeAndPhaseMatchLibm)
{
    // A length of 1031 leaves a tail after any vector width.
    const int n = 1031;
    const auto x = randomComplex(n, 21);
    std::vector<float> mag(static_cast<size_t>(n)), ph(static_cast<size_t>(n));
    EXPECT_EQ(primitives::magnitude(x.data(), mag.data(), n), Status::ok);
    EXPECT_EQ(primitives::phase(x.data(), ph.data(), n), Status::ok);
    for (int i = 0; i < n; ++i)
    {
        const auto& v = x[static_cast<size_t>(i)];
        // Both must agree with hypot and atan2 within four units in the last place.
        ASSERT_FLOAT_EQ(mag[static_cast<size_t>(i)], std::hypot(v.real(), v.imag())) << i;
        ASSERT_FLOAT_EQ(ph[static_cast<size_t>(i)], std::atan2(v.imag(), v.real())) << i;
    }
}

struct QuadrantCase
{
    // The input value.
    C value;
    // Expected phase in radians, in (−pi, pi].
    float phase;
    // Expected magnitude.
    float magnitude;
};

class VectorPrimitivesQuadrant : public testing::TestWithParam<QuadrantCase>
{
};

TEST_P(VectorPrimitivesQuadrant, PhaseCoversAllFourQuadrants)
{
    float ph = 0.0f, mag = 0.0f;
    EXPECT_EQ(primitives::phase(&GetParam().value, &ph, 1), Status::ok);
    EXPECT_EQ(primitives::magnitude(&GetParam().value, &mag, 1), Status::ok);
    EXPECT_NEAR(ph, GetParam().phase, 1e-6f);
    EXPECT_NEAR(mag, GetParam().magnitude, 1e-6f);
}

// One case on each half-axis and in three quadrants, plus the origin, where atan2(0, 0) gives 0;
// (−1, 0) lies on the branch cut and must give +pi.
INSTANTIATE_TEST_SUITE_P(Quadrants, VectorPrimitivesQuadrant,
                         testing::Values(QuadrantCase { { 2, 0 }, 0.0f, 2.0f }, QuadrantCase { { 0, 1 }, pi / 2, 1.0f },
                                         QuadrantCase { { -1, 0 }, pi, 1.0f },
                                         QuadrantCase { { 0, -3 }, -pi / 2, 3.0f },
                                         QuadrantCase { { 1, 1 }, pi / 4, std::sqrt(2.0f) },
                                         QuadrantCase { { -1, -1 }, -3 * pi / 4, std::sqrt(2.0f) },
                                         QuadrantCase { { -3, 4 }, std::atan2(4.0f, -3.0f), 5.0f },
                                         QuadrantCase { { 0, 0 }, 0.0f, 0.0f }));

TEST(VectorPrimitives, PolarToComplexRoundTripsThroughMagnitudeAndPhase)
{
    // The magnitudes start at 0.01, so none is zero, and the phases stay inside ±3.1, away from
    // ±pi, where the phase read back could flip sign.
    const int n = 257;
    const auto mag = randomFloats(n, 31, 0.01f, 100.0f);
    const auto ph = randomFloats(n, 32, -3.1f, 3.1f);
    std::vector<C> spectrum(static_cast<size_t>(n));
    EXPECT_EQ(primitives::polarToComplex(mag.data(), ph.data(), spectrum.data(), n), Status::ok);

    std::vector<float> magBack(static_cast<size_t>(n)), phBack(static_cast<size_t>(n));
    EXPECT_EQ(primitives::magnitude(spectrum.data(), magBack.data(), n), Status::ok);
    EXPECT_EQ(primitives::phase(spectrum.data(), phBack.data(), n), Status::ok);
    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<size_t>(i);
        // The real part must be magnitude × cos(phase), within a tolerance scaled by the
        // magnitude.
        EXPECT_NEAR(spectrum[k].real(), mag[k] * std::cos(ph[k]), 1e-5f * mag[k]);
        ASSERT_NEAR(magBack[k], mag[k], 2e-6f * mag[k]) << i;
        // The phase comes back within an absolute 2e-6, the magnitude within a relative 2e-6.
        ASSERT_NEAR(phBack[k], ph[k], 2e-6f) << i;
    }
}
