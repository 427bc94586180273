// The batch log10 of the FFT filter's dB scalings against std::log10, with the fast and the portable kernels.
#include "filters/fastlog.h"
#include "filters/realfft.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace {

struct PortableKernels
{
    explicit PortableKernels(bool on) { RealFft::forcePortableKernels(on); }
    ~PortableKernels() { RealFft::forcePortableKernels(false); }
    PortableKernels(const PortableKernels&) = delete;
    PortableKernels& operator=(const PortableKernels&) = delete;
};

} // namespace

TEST(FastLog10, StaysWithinItsBoundOverTheWholeDoubleRange)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-1022, 1023);
    std::vector<double> x;
    for (int i = 0; i < 200000; ++i)
        x.push_back(std::ldexp(mantissa(rng), exponent(rng)));
    // Where spectra live (0.001 up), powers of ten and two, around 1 (results near 0) and around sqrt(2) (where the
    // reduction switches), and the ends of the normal range.
    std::uniform_real_distribution<double> decades(-3.0, 12.0);
    for (int i = 0; i < 100000; ++i)
        x.push_back(std::pow(10.0, decades(rng)));
    for (int k = -307; k <= 308; ++k)
        x.push_back(std::pow(10.0, k));
    for (int k = -1022; k <= 1023; ++k)
        x.push_back(std::ldexp(1.0, k));
    for (double centre : {1.0, 1.4142135623730951, 0.7071067811865476}) {
        double up = centre, down = centre;
        for (int i = 0; i < 2000; ++i) {
            up = std::nextafter(up, 2.0);
            down = std::nextafter(down, 0.0);
            x.push_back(up);
            x.push_back(down);
        }
    }
    x.push_back(DBL_MIN);
    x.push_back(DBL_MAX);
    for (bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable" : "fastest");
        PortableKernels choice(portable);
        std::vector<double> y(x.size());
        log10Array(x.data(), y.data(), int(x.size()));
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double want = std::log10(x[i]);
            const double error = std::abs(y[i] - want) / std::max(1.0, std::abs(want));
            if (error > worst) {
                worst = error;
                at = i;
            }
        }
        EXPECT_LE(worst, kLog10RelativeError) << "at " << x[at];
    }
}

TEST(FastLog10, SpecialValuesGetWhatStdLog10Gives)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each one among ordinary values, at every place of a group of four and in the tail after the groups.
    const double special[] = {0.0, -0.0, -1.0, -inf, inf, nan, DBL_TRUE_MIN, 1e-310, DBL_MIN / 3, -DBL_MAX};
    for (bool portable : {false, true}) {
        PortableKernels choice(portable);
        for (double s : special) {
            for (int count = 1; count <= 9; ++count) {
                for (int place = 0; place < count; ++place) {
                    SCOPED_TRACE(testing::Message() << (portable ? "portable " : "fastest ") << s << " count " << count
                                                    << " place " << place);
                    std::vector<double> x(static_cast<size_t>(count));
                    for (int i = 0; i < count; ++i)
                        x[size_t(i)] = 0.5 + 7.25 * i;
                    x[size_t(place)] = s;
                    const std::vector<double> in(x);
                    log10Array(x.data(), x.data(), count); // in place
                    for (int i = 0; i < count; ++i) {
                        const double want = std::log10(in[size_t(i)]);
                        if (std::isnan(want))
                            EXPECT_TRUE(std::isnan(x[size_t(i)])) << i;
                        else if (i == place)
                            EXPECT_EQ(x[size_t(i)], want) << i;
                        else
                            EXPECT_NEAR(x[size_t(i)], want, kLog10RelativeError * std::max(1.0, std::abs(want))) << i;
                    }
                }
            }
        }
    }
}

TEST(FastLog10, DecibelCountsMatchThePlainFormula)
{
    // The plain way: one std::log10 per value, saturated to int, NaN to 0.
    auto plain = [](double a, const DecibelScale& d) {
        const double v = d.perDecade * std::log10(std::max(a * d.factor, d.floor)) + d.offset;
        if (std::isnan(v))
            return 0;
        if (v >= 2147483647.0)
            return 2147483647;
        if (v <= -2147483648.0)
            return -2147483647 - 1;
        return int(v);
    };
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> decades(-12.0, 15.0);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> a;
    for (int i = 0; i < 50001; ++i) // not a multiple of four: the tail too
        a.push_back(std::pow(10.0, decades(rng)));
    for (double s : {0.0, -1.0, 1e-310, DBL_MAX, inf, std::numeric_limits<double>::quiet_NaN(), 1e300})
        a.insert(a.begin() + 4 * int(a.size() / 9) + 1, s);
    // Counts per dB as the filter sends them (2.5e6), with and without an offset, and one that saturates.
    const DecibelScale scales[] = {{0.0123, 0.001, 5e7, -3.1e7}, {1.0, 0.001, 5e7, 0.0}, {1e3, 1e-6, 1e9, 0.0}};
    for (bool portable : {false, true}) {
        PortableKernels choice(portable);
        for (const DecibelScale& d : scales) {
            SCOPED_TRACE(testing::Message() << (portable ? "portable " : "fastest ") << d.perDecade);
            std::vector<int> out(a.size());
            decibels(a.data(), int(a.size()), d, out.data());
            for (size_t i = 0; i < a.size(); ++i) {
                // The logarithms differ in the last bits at most: one count where a value sits on a boundary.
                ASSERT_LE(std::abs(double(out[i]) - double(plain(a[i], d))), 1.0) << a[i];
                if (!(a[i] > 0 && a[i] < inf)) {
                    ASSERT_EQ(out[i], plain(a[i], d)) << a[i];
                }
            }
        }
    }
}
