#include "filters/fastlog.h"

#include "filters/realfft.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FASTLOG_HAVE_AVX2 1
#endif

namespace {

// log(1 + f) = f - hfsq + s (hfsq + R(s^2)) with s = f / (2 + f) and hfsq = f^2 / 2, for 1 + f in [sqrt(1/2),
// sqrt(2)); R is the minimax polynomial of the classic fdlibm log (error below 2^-58 on this interval).
constexpr double kLg1 = 6.666666666666735130e-01;
constexpr double kLg2 = 3.999999999940941908e-01;
constexpr double kLg3 = 2.857142874366239149e-01;
constexpr double kLg4 = 2.222219843214978396e-01;
constexpr double kLg5 = 1.818357216161805012e-01;
constexpr double kLg6 = 1.531383769920937332e-01;
constexpr double kLg7 = 1.479819860511658591e-01;
constexpr double kInvLn10 = 4.34294481903251816668e-01;
// log10(2) split so that e * kLog10Of2Hi is exact for every exponent e of a double.
constexpr double kLog10Of2Hi = 3.01029995663611771306e-01;
constexpr double kLog10Of2Lo = 3.69423907715893078616e-13;
constexpr double kSqrt2 = 1.41421356237309504880;

bool plainCase(double x)
{
    return !(x >= DBL_MIN && x <= DBL_MAX); // also NaN
}

double log10One(double x)
{
    if (plainCase(x))
        return std::log10(x);
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    double e = double(int(bits >> 52) - 1023);
    bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
    double m;
    std::memcpy(&m, &bits, sizeof m);
    if (m > kSqrt2) {
        m *= 0.5;
        e += 1.0;
    }
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double r = z * (kLg1 + z * (kLg2 + z * (kLg3 + z * (kLg4 + z * (kLg5 + z * (kLg6 + z * kLg7))))));
    const double hfsq = 0.5 * f * f;
    const double lnm = f - (hfsq - s * (hfsq + r));
    return e * kLog10Of2Hi + (e * kLog10Of2Lo + lnm * kInvLn10);
}

void log10Plain(const double* x, double* y, int count)
{
    for (int i = 0; i < count; ++i)
        y[i] = log10One(x[i]);
}

int saturated(double v)
{
    if (!(v == v))
        return 0;
    return int(std::min(std::max(v, -2147483648.0), 2147483647.0));
}

void decibelsPlain(const double* a, int count, const DecibelScale& d, int* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = saturated(d.perDecade * log10One(std::max(a[i] * d.factor, d.floor)) + d.offset);
}

#ifdef FASTLOG_HAVE_AVX2
// log10 of four positive normal values (others give garbage: callers check with normalLanes()).
__attribute__((target("avx2,fma"), always_inline)) inline __m256d log10Vector(__m256d v)
{
    const __m256i bits = _mm256_castpd_si256(v);
    // The exponent field becomes a double through the bits of 2^52 + field.
    __m256d e = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000ll))),
        _mm256_set1_pd(4503599627370496.0 + 1023.0));
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                                                    _mm256_set1_epi64x(0x3FF0000000000000ll)));
    const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    const __m256d big = _mm256_cmp_pd(m, _mm256_set1_pd(kSqrt2), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, half), big);
    e = _mm256_add_pd(e, _mm256_and_pd(big, one));
    const __m256d f = _mm256_sub_pd(m, one);
    const __m256d s = _mm256_div_pd(f, _mm256_add_pd(_mm256_set1_pd(2.0), f));
    const __m256d z = _mm256_mul_pd(s, s);
    __m256d r = _mm256_fmadd_pd(z, _mm256_set1_pd(kLg7), _mm256_set1_pd(kLg6));
    r = _mm256_fmadd_pd(z, r, _mm256_set1_pd(kLg5));
    r = _mm256_fmadd_pd(z, r, _mm256_set1_pd(kLg4));
    r = _mm256_fmadd_pd(z, r, _mm256_set1_pd(kLg3));
    r = _mm256_fmadd_pd(z, r, _mm256_set1_pd(kLg2));
    r = _mm256_fmadd_pd(z, r, _mm256_set1_pd(kLg1));
    r = _mm256_mul_pd(z, r);
    const __m256d hfsq = _mm256_mul_pd(_mm256_mul_pd(half, f), f);
    const __m256d lnm = _mm256_sub_pd(f, _mm256_fnmadd_pd(s, _mm256_add_pd(hfsq, r), hfsq));
    const __m256d low = _mm256_fmadd_pd(e, _mm256_set1_pd(kLog10Of2Lo), _mm256_mul_pd(lnm, _mm256_set1_pd(kInvLn10)));
    return _mm256_fmadd_pd(e, _mm256_set1_pd(kLog10Of2Hi), low);
}

// True when all four values are positive, normal and finite.
__attribute__((target("avx2,fma"), always_inline)) inline bool normalLanes(__m256d v)
{
    const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(DBL_MIN), _CMP_GE_OQ),
                                     _mm256_cmp_pd(v, _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ));
    return _mm256_movemask_pd(ok) == 0xF;
}

__attribute__((target("avx2,fma"))) void log10Avx2(const double* x, double* y, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        if (normalLanes(v))
            _mm256_storeu_pd(y + i, log10Vector(v));
        else
            log10Plain(x + i, y + i, 4); // rare: some value takes the library's result
    }
    log10Plain(x + i, y + i, count - i);
}

__attribute__((target("avx2,fma"))) void decibelsAvx2(const double* a, int count, const DecibelScale& d, int* out)
{
    const __m256d f = _mm256_set1_pd(d.factor), floor = _mm256_set1_pd(d.floor);
    const __m256d c1 = _mm256_set1_pd(d.perDecade), c0 = _mm256_set1_pd(d.offset);
    const __m256d lowest = _mm256_set1_pd(-2147483648.0), highest = _mm256_set1_pd(2147483647.0);
    // Groups with a value that the polynomial does not take are redone afterwards (they are rare), so that this loop
    // makes no calls and keeps its constants in registers.
    bool redo = false;
    const int groups = count / 4 * 4;
    for (int i = 0; i < groups; i += 4) {
        // max(floor, v) keeps a NaN v, as std::max(v, floor) does.
        const __m256d v = _mm256_max_pd(floor, _mm256_mul_pd(_mm256_loadu_pd(a + i), f));
        redo |= !normalLanes(v);
        const __m256d level = _mm256_fmadd_pd(c1, log10Vector(v), c0);
        const __m256d clamped = _mm256_min_pd(_mm256_max_pd(level, lowest), highest);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvttpd_epi32(clamped));
    }
    if (redo) {
        for (int i = 0; i < groups; i += 4) {
            if (!normalLanes(_mm256_max_pd(floor, _mm256_mul_pd(_mm256_loadu_pd(a + i), f))))
                decibelsPlain(a + i, 4, d, out + i);
        }
    }
    decibelsPlain(a + groups, count - groups, d, out + groups);
}
#endif

} // namespace

void decibels(const double* a, int count, const DecibelScale& scale, int* out)
{
#ifdef FASTLOG_HAVE_AVX2
    if (RealFft::fastKernels())
        return decibelsAvx2(a, count, scale, out);
#endif
    decibelsPlain(a, count, scale, out);
}

void log10Array(const double* x, double* y, int count)
{
#ifdef FASTLOG_HAVE_AVX2
    if (RealFft::fastKernels())
        return log10Avx2(x, y, count);
#endif
    log10Plain(x, y, count);
}
