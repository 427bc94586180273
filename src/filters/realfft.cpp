#include "filters/realfft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FFT_HAVE_AVX2_PATH 1
#endif

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr size_t kAlign = 64;
// Transforms of at least this many complex values (whose arrays no longer fit the L2 cache) run pairs of stages in
// blocks through a scratch (blockedPair()), for strides up to kPairStrideMax; the scratch holds 16 s b values per
// array, with s b = 128 or b = 1.
constexpr int kBlockedFrom = 1 << 16;
constexpr int kPairStrideMax = 1024;
constexpr size_t kScratchSize = 16 * size_t(kPairStrideMax);

// The portable kernels, built for the baseline processor...
namespace portable {
#include "filters/realfftplain.inc"
} // namespace portable

// ...and again for AVX2/FMA, where the vectoriser then uses the wider registers.
#ifdef FFT_HAVE_AVX2_PATH
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace avx2 {
#include "filters/realfftplain.inc"
} // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// Runs single(a, b) and pair(a, b) over the bins first..last (0 < first <= last < h) so that every pair k, h-k that
// lies in the range is done by one pass of pair().
template <class Single, class Pair> void splitBand(int first, int last, int h, Single single, Pair pair)
{
    auto one = [&single](int a, int b) {
        if (a <= b)
            single(a, b);
    };
    const int pa = std::max(first, h - last);
    const int pb = std::min(std::min(h / 2 - 1, last), h - first);
    if (pa > pb) {
        one(first, last);
        return;
    }
    one(first, pa - 1);
    pair(pa, pb);
    one(std::max(first, pb + 1), std::min(last, h - pb - 1));
    one(h - pa + 1, last);
}

#ifdef FFT_HAVE_AVX2_PATH
// Hand-vectorised stages for processors with AVX2 and FMA (four doubles per register); picked at run time.

bool cpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

// y = t * (c + i s) for vectors of real and imaginary parts.
#define FFT_CMUL(tr, ti, c, s, yr, yi)                                                                                 \
    do {                                                                                                               \
        yr = _mm256_fmsub_pd(tr, c, _mm256_mul_pd(ti, s));                                                             \
        yi = _mm256_fmadd_pd(tr, s, _mm256_mul_pd(ti, c));                                                             \
    } while (0)

// Butterflies p = 0..count-1 of a radix-4 stage with a stride s that is a multiple of 4 (four sequences q at a
// time), from inputs whose k-th value lies sm further on (sm = s*m for a whole
// stage), with the twiddles of butterfly first + p of a table for m butterflies.
__attribute__((target("avx2,fma"))) void radix4AvxRange(int count, int s, size_t sm, const double* xr, const double* xi,
                                                        double* yr, double* yi, const double* w, size_t m, size_t first)
{
    w += first;
    for (int p = 0; p < count; ++p) {
        const __m256d c1 = _mm256_set1_pd(w[p]), s1 = _mm256_set1_pd(w[m + p]);
        const __m256d c2 = _mm256_set1_pd(w[2 * m + p]), s2 = _mm256_set1_pd(w[3 * m + p]);
        const __m256d c3 = _mm256_set1_pd(w[4 * m + p]), s3 = _mm256_set1_pd(w[5 * m + p]);
        const double* ar = xr + size_t(s) * size_t(p);
        const double* ai = xi + size_t(s) * size_t(p);
        double* y0r = yr + size_t(s) * size_t(4 * p);
        double* y0i = yi + size_t(s) * size_t(4 * p);
        for (int q = 0; q < s; q += 4) {
            const __m256d a_r = _mm256_loadu_pd(ar + q), a_i = _mm256_loadu_pd(ai + q);
            const __m256d b_r = _mm256_loadu_pd(ar + sm + q), b_i = _mm256_loadu_pd(ai + sm + q);
            const __m256d c_r = _mm256_loadu_pd(ar + 2 * sm + q), c_i = _mm256_loadu_pd(ai + 2 * sm + q);
            const __m256d d_r = _mm256_loadu_pd(ar + 3 * sm + q), d_i = _mm256_loadu_pd(ai + 3 * sm + q);
            const __m256d apcr = _mm256_add_pd(a_r, c_r), apci = _mm256_add_pd(a_i, c_i);
            const __m256d amcr = _mm256_sub_pd(a_r, c_r), amci = _mm256_sub_pd(a_i, c_i);
            const __m256d bpdr = _mm256_add_pd(b_r, d_r), bpdi = _mm256_add_pd(b_i, d_i);
            const __m256d bmdr = _mm256_sub_pd(b_r, d_r), bmdi = _mm256_sub_pd(b_i, d_i);
            _mm256_storeu_pd(y0r + q, _mm256_add_pd(apcr, bpdr));
            _mm256_storeu_pd(y0i + q, _mm256_add_pd(apci, bpdi));
            __m256d or_, oi;
            FFT_CMUL(_mm256_add_pd(amcr, bmdi), _mm256_sub_pd(amci, bmdr), c1, s1, or_, oi);
            _mm256_storeu_pd(y0r + s + q, or_);
            _mm256_storeu_pd(y0i + s + q, oi);
            FFT_CMUL(_mm256_sub_pd(apcr, bpdr), _mm256_sub_pd(apci, bpdi), c2, s2, or_, oi);
            _mm256_storeu_pd(y0r + 2 * s + q, or_);
            _mm256_storeu_pd(y0i + 2 * s + q, oi);
            FFT_CMUL(_mm256_sub_pd(amcr, bmdi), _mm256_add_pd(amci, bmdr), c3, s3, or_, oi);
            _mm256_storeu_pd(y0r + 3 * s + q, or_);
            _mm256_storeu_pd(y0i + 3 * s + q, oi);
        }
    }
}

// A whole radix-4 stage of size 4m with stride s.
__attribute__((target("avx2,fma"))) void radix4Avx(int m, int s, const double* xr, const double* xi, double* yr,
                                                   double* yi, const double* w)
{
    radix4AvxRange(m, s, size_t(s) * size_t(m), xr, xi, yr, yi, w, size_t(m), 0);
}

// Two radix-4 stages (size 4m with stride s, twiddles w1; size m with stride 4s, twiddles w2) in blocks of b
// butterflies of the second, so that the data between the stages stay in a cache-sized scratch and the large
// arrays are read and written once for both. Block P of the second stage needs the outputs of the first stage's
// butterflies P + k m/4 (k = 0..3); in the scratch they are laid out as a stage of b butterflies.
__attribute__((target("avx2,fma"))) void blockedPair(int m, int s, const double* xr, const double* xi, double* yr,
                                                     double* yi, const double* w1, const double* w2, double* sr,
                                                     double* si)
{
    const int m2 = m / 4;
    const int b = std::max(1, std::min(m2, 128 / s));
    const size_t sm = size_t(s) * size_t(m);
    for (int first = 0; first < m2; first += b) {
        for (int k = 0; k < 4; ++k) {
            const size_t p = size_t(first) + size_t(k) * size_t(m2);
            const size_t out = 4 * size_t(s) * size_t(k) * size_t(b);
            radix4AvxRange(b, s, sm, xr + size_t(s) * p, xi + size_t(s) * p, sr + out, si + out, w1, size_t(m), p);
        }
        const size_t out = 16 * size_t(s) * size_t(first);
        radix4AvxRange(b, 4 * s, 4 * size_t(s) * size_t(b), sr, si, yr + out, yi + out, w2, size_t(m2), size_t(first));
    }
}

// Four rows of four doubles become four columns.
__attribute__((target("avx2,fma"))) inline void transpose4(__m256d& v0, __m256d& v1, __m256d& v2, __m256d& v3)
{
    const __m256d t0 = _mm256_unpacklo_pd(v0, v1), t1 = _mm256_unpackhi_pd(v0, v1);
    const __m256d t2 = _mm256_unpacklo_pd(v2, v3), t3 = _mm256_unpackhi_pd(v2, v3);
    v0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    v1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    v2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    v3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The first stage (stride 1, m a multiple of 4): four butterflies p at a time, their outputs transposed into place.
__attribute__((target("avx2,fma"))) void radix4FirstAvx(int m, const double* xr, const double* xi, double* yr,
                                                        double* yi, const double* w)
{
    for (int p = 0; p < m; p += 4) {
        const __m256d a_r = _mm256_loadu_pd(xr + p), a_i = _mm256_loadu_pd(xi + p);
        const __m256d b_r = _mm256_loadu_pd(xr + m + p), b_i = _mm256_loadu_pd(xi + m + p);
        const __m256d c_r = _mm256_loadu_pd(xr + 2 * m + p), c_i = _mm256_loadu_pd(xi + 2 * m + p);
        const __m256d d_r = _mm256_loadu_pd(xr + 3 * m + p), d_i = _mm256_loadu_pd(xi + 3 * m + p);
        const __m256d apcr = _mm256_add_pd(a_r, c_r), apci = _mm256_add_pd(a_i, c_i);
        const __m256d amcr = _mm256_sub_pd(a_r, c_r), amci = _mm256_sub_pd(a_i, c_i);
        const __m256d bpdr = _mm256_add_pd(b_r, d_r), bpdi = _mm256_add_pd(b_i, d_i);
        const __m256d bmdr = _mm256_sub_pd(b_r, d_r), bmdi = _mm256_sub_pd(b_i, d_i);
        __m256d y0r = _mm256_add_pd(apcr, bpdr), y0i = _mm256_add_pd(apci, bpdi);
        __m256d y1r, y1i, y2r, y2i, y3r, y3i;
        FFT_CMUL(_mm256_add_pd(amcr, bmdi), _mm256_sub_pd(amci, bmdr), _mm256_loadu_pd(w + p),
                 _mm256_loadu_pd(w + m + p), y1r, y1i);
        FFT_CMUL(_mm256_sub_pd(apcr, bpdr), _mm256_sub_pd(apci, bpdi), _mm256_loadu_pd(w + 2 * m + p),
                 _mm256_loadu_pd(w + 3 * m + p), y2r, y2i);
        FFT_CMUL(_mm256_sub_pd(amcr, bmdi), _mm256_add_pd(amci, bmdr), _mm256_loadu_pd(w + 4 * m + p),
                 _mm256_loadu_pd(w + 5 * m + p), y3r, y3i);
        transpose4(y0r, y1r, y2r, y3r);
        transpose4(y0i, y1i, y2i, y3i);
        double* outr = yr + 4 * p;
        double* outi = yi + 4 * p;
        _mm256_storeu_pd(outr, y0r);
        _mm256_storeu_pd(outr + 4, y1r);
        _mm256_storeu_pd(outr + 8, y2r);
        _mm256_storeu_pd(outr + 12, y3r);
        _mm256_storeu_pd(outi, y0i);
        _mm256_storeu_pd(outi + 4, y1i);
        _mm256_storeu_pd(outi + 8, y2i);
        _mm256_storeu_pd(outi + 12, y3i);
    }
}
// Four complex values z[j..j+3] from the samples x[2j..2j+7], windowed when a window is given.
__attribute__((target("avx2,fma"))) inline void loadPacked(const double* x, const double* win, size_t j, __m256d& re,
                                                           __m256d& im)
{
    __m256d lo = _mm256_loadu_pd(x + 2 * j), hi = _mm256_loadu_pd(x + 2 * j + 4);
    if (win) {
        lo = _mm256_mul_pd(lo, _mm256_loadu_pd(win + 2 * j));
        hi = _mm256_mul_pd(hi, _mm256_loadu_pd(win + 2 * j + 4));
    }
    re = _mm256_permute4x64_pd(_mm256_unpacklo_pd(lo, hi), 0xD8);
    im = _mm256_permute4x64_pd(_mm256_unpackhi_pd(lo, hi), 0xD8);
}

// The first stage straight from real samples (optionally windowed): z[j] = x[2j] + i x[2j+1] is formed on the way.
__attribute__((target("avx2,fma"))) void radix4FirstRealAvx(int m, const double* x, const double* win, double* yr,
                                                            double* yi, const double* w)
{
    for (int p = 0; p < m; p += 4) {
        __m256d a_r, a_i, b_r, b_i, c_r, c_i, d_r, d_i;
        loadPacked(x, win, size_t(p), a_r, a_i);
        loadPacked(x, win, size_t(m) + size_t(p), b_r, b_i);
        loadPacked(x, win, 2 * size_t(m) + size_t(p), c_r, c_i);
        loadPacked(x, win, 3 * size_t(m) + size_t(p), d_r, d_i);
        const __m256d apcr = _mm256_add_pd(a_r, c_r), apci = _mm256_add_pd(a_i, c_i);
        const __m256d amcr = _mm256_sub_pd(a_r, c_r), amci = _mm256_sub_pd(a_i, c_i);
        const __m256d bpdr = _mm256_add_pd(b_r, d_r), bpdi = _mm256_add_pd(b_i, d_i);
        const __m256d bmdr = _mm256_sub_pd(b_r, d_r), bmdi = _mm256_sub_pd(b_i, d_i);
        __m256d y0r = _mm256_add_pd(apcr, bpdr), y0i = _mm256_add_pd(apci, bpdi);
        __m256d y1r, y1i, y2r, y2i, y3r, y3i;
        FFT_CMUL(_mm256_add_pd(amcr, bmdi), _mm256_sub_pd(amci, bmdr), _mm256_loadu_pd(w + p),
                 _mm256_loadu_pd(w + m + p), y1r, y1i);
        FFT_CMUL(_mm256_sub_pd(apcr, bpdr), _mm256_sub_pd(apci, bpdi), _mm256_loadu_pd(w + 2 * m + p),
                 _mm256_loadu_pd(w + 3 * m + p), y2r, y2i);
        FFT_CMUL(_mm256_sub_pd(amcr, bmdi), _mm256_add_pd(amci, bmdr), _mm256_loadu_pd(w + 4 * m + p),
                 _mm256_loadu_pd(w + 5 * m + p), y3r, y3i);
        transpose4(y0r, y1r, y2r, y3r);
        transpose4(y0i, y1i, y2i, y3i);
        double* outr = yr + 4 * p;
        double* outi = yi + 4 * p;
        _mm256_storeu_pd(outr, y0r);
        _mm256_storeu_pd(outr + 4, y1r);
        _mm256_storeu_pd(outr + 8, y2r);
        _mm256_storeu_pd(outr + 12, y3r);
        _mm256_storeu_pd(outi, y0i);
        _mm256_storeu_pd(outi + 4, y1i);
        _mm256_storeu_pd(outi + 8, y2i);
        _mm256_storeu_pd(outi + 12, y3i);
    }
}

// One radix-4 butterfly on vectors: in[0], in[is], in[2 is], in[3 is] to out[0], out[os], out[2 os], out[3 os], the
// outputs 1..3 turned by the twiddles of butterfly p of a stage with m butterflies (table layout as in setSize()).
__attribute__((target("avx2,fma"), always_inline)) inline void butterflyAvx(const __m256d* inr, const __m256d* ini,
                                                                            int is, __m256d* outr, __m256d* outi,
                                                                            int os, const double* w, size_t m, size_t p)
{
    const __m256d apcr = _mm256_add_pd(inr[0], inr[2 * is]), apci = _mm256_add_pd(ini[0], ini[2 * is]);
    const __m256d amcr = _mm256_sub_pd(inr[0], inr[2 * is]), amci = _mm256_sub_pd(ini[0], ini[2 * is]);
    const __m256d bpdr = _mm256_add_pd(inr[is], inr[3 * is]), bpdi = _mm256_add_pd(ini[is], ini[3 * is]);
    const __m256d bmdr = _mm256_sub_pd(inr[is], inr[3 * is]), bmdi = _mm256_sub_pd(ini[is], ini[3 * is]);
    outr[0] = _mm256_add_pd(apcr, bpdr);
    outi[0] = _mm256_add_pd(apci, bpdi);
    FFT_CMUL(_mm256_add_pd(amcr, bmdi), _mm256_sub_pd(amci, bmdr), _mm256_broadcast_sd(w + p),
             _mm256_broadcast_sd(w + m + p), outr[os], outi[os]);
    FFT_CMUL(_mm256_sub_pd(apcr, bpdr), _mm256_sub_pd(apci, bpdi), _mm256_broadcast_sd(w + 2 * m + p),
             _mm256_broadcast_sd(w + 3 * m + p), outr[2 * os], outi[2 * os]);
    FFT_CMUL(_mm256_sub_pd(amcr, bmdi), _mm256_add_pd(amci, bmdr), _mm256_broadcast_sd(w + 4 * m + p),
             _mm256_broadcast_sd(w + 5 * m + p), outr[3 * os], outi[3 * os]);
}

// The last two stages when 8 values per sequence are left (a radix-4 stage with two butterflies, twiddles w, and a
// radix-2 stage) over s sequences, s a multiple of 4.
__attribute__((target("avx2,fma"))) void radix8LastAvx(int s, const double* xr, const double* xi, double* yr,
                                                       double* yi, const double* w)
{
    for (int q = 0; q < s; q += 4) {
        __m256d ar[8], ai[8], br[8], bi[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            ar[j] = _mm256_loadu_pd(xr + size_t(j) * size_t(s) + size_t(q));
            ai[j] = _mm256_loadu_pd(xi + size_t(j) * size_t(s) + size_t(q));
        }
        butterflyAvx(ar, ai, 2, br, bi, 1, w, 2, 0);
        butterflyAvx(ar + 1, ai + 1, 2, br + 4, bi + 4, 1, w, 2, 1);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_pd(yr + size_t(k) * size_t(s) + size_t(q), _mm256_add_pd(br[k], br[4 + k]));
            _mm256_storeu_pd(yi + size_t(k) * size_t(s) + size_t(q), _mm256_add_pd(bi[k], bi[4 + k]));
            _mm256_storeu_pd(yr + size_t(4 + k) * size_t(s) + size_t(q), _mm256_sub_pd(br[k], br[4 + k]));
            _mm256_storeu_pd(yi + size_t(4 + k) * size_t(s) + size_t(q), _mm256_sub_pd(bi[k], bi[4 + k]));
        }
    }
}
#undef FFT_CMUL
#endif

// Forcing the portable kernels (for tests).
std::atomic<bool> portableForced{false};

// What a pass may need besides its data: the size of the transform and the scratch of blocked pairs of stages.
struct PassContext
{
    int h;
    double* scratchR;
    double* scratchI;
};

// Whether the AVX2 kernels run the next two stages as a blocked pair.
bool blocked(int h, int len, int s)
{
    return h >= kBlockedFrom && s > 1 && s <= kPairStrideMax && len >= 16;
}

// The plain kernels of namespace ns as members of a kernel set.
#define FFT_PLAIN_KERNELS(ns)                                                                                          \
    static constexpr auto radix4 = &ns::radix4;                                                                        \
    static constexpr auto radix4Stride4 = &ns::radix4Stride4;                                                          \
    static constexpr auto radix4Stride16 = &ns::radix4Stride16;                                                        \
    static constexpr auto radix4First = &ns::radix4First;                                                              \
    static constexpr auto radix4Last = &ns::radix4Last;                                                                \
    static constexpr auto radix2Last = &ns::radix2Last;                                                                \
    static constexpr auto unpack = &ns::unpack;                                                                        \
    static constexpr auto unpackMagnitudes = &ns::unpackMagnitudes;                                                    \
    static constexpr auto unpackPairs = &ns::unpackPairs;                                                              \
    static constexpr auto unpackMagnitudePairs = &ns::unpackMagnitudePairs;                                            \
    static constexpr auto packReal = &ns::packReal;

// The kernels of one build. The passes: radix-4 stages while 4 or more values per sequence are left, and a last
// radix-2 stage for odd powers of two; the AVX2 kernels do the last radix-4 and radix-2 stages in one pass when 8
// values are left.
struct PortableKernels
{
    static constexpr bool wide = false;
    FFT_PLAIN_KERNELS(portable)
    static bool firstFromSamples(int, const double*, const double*, double*, double*, const double*) { return false; }
    static bool widePass(const PassContext&, int&, int&, const double*&, const double*, const double*, double*, double*)
    {
        return false;
    }
};

#ifdef FFT_HAVE_AVX2_PATH
struct Avx2Kernels
{
    static constexpr bool wide = true;
    FFT_PLAIN_KERNELS(avx2)

    // The first stage straight from the samples; false when h is too small for it.
    static bool firstFromSamples(int h, const double* samples, const double* window, double* yr, double* yi,
                                 const double* w)
    {
        if (h < 16)
            return false;
        radix4FirstRealAvx(h / 4, samples, window, yr, yi, w);
        return true;
    }
    // The passes that have a hand-vectorised kernel; false for the others.
    static bool widePass(const PassContext& c, int& len, int& s, const double*& w, const double* xr, const double* xi,
                         double* yr, double* yi)
    {
        const int m = len / 4;
        if (blocked(c.h, len, s)) {
            blockedPair(m, s, xr, xi, yr, yi, w, w + 6 * m, c.scratchR, c.scratchI);
            w += 6 * m + 6 * (m / 4);
            len = m / 4;
            s *= 16;
        } else if (s == 1) {
            if (len < 16)
                return false;
            radix4FirstAvx(m, xr, xi, yr, yi, w);
            w += 6 * m;
            len = m;
            s = 4;
        } else if (len >= 16) {
            radix4Avx(m, s, xr, xi, yr, yi, w);
            w += 6 * m;
            len = m;
            s *= 4;
        } else if (len == 8) {
            radix8LastAvx(s, xr, xi, yr, yi, w);
            len = 1;
        } else {
            return false;
        }
        return true;
    }
};
#endif

// Passes of a transform of h complex values (see the plan above).
int passCount(int h, bool wide)
{
    int count = 0;
    for (int len = h, s = 1; len >= 2; ++count) {
        if (wide && blocked(h, len, s)) {
            len /= 16;
            s *= 16;
        } else if (len == 2 || (wide && s > 1 && len == 8)) {
            len = 1;
        } else {
            len /= 4;
            s *= 4;
        }
    }
    return count;
}

// Runs the transform of h complex values from z (or from the real samples, when given) with the kernels K; the
// result is left in z or t and its place returned in resultR/resultI.
template <class K>
bool runTransform(const PassContext& context, const double* samples, const double* window, double* zr, double* zi,
                  double* tr, double* ti, const double* twiddles, const RealFft::StageHook& hook,
                  const double*& resultR, const double*& resultI)
{
    const int h = context.h;
    int left = passCount(h, K::wide);
    double *xr = zr, *xi = zi, *yr = tr, *yi = ti;
    const double* w = twiddles;
    int len = h;
    int s = 1;
    // After every pass but the last the hook may stop the transform.
    auto next = [&]() {
        std::swap(xr, yr);
        std::swap(xi, yi);
        return --left <= 0 || !hook || hook();
    };
    if (samples) {
        if (K::firstFromSamples(h, samples, window, zr, zi, w)) {
            // The first stage read the samples itself, which saves a pass over the data.
            w += 6 * (h / 4);
            len = h / 4;
            s = 4;
            if (--left > 0 && hook && !hook())
                return false;
        } else {
            K::packReal(h, samples, window, zr, zi);
        }
    }
    while (len >= 2) {
        if (!K::widePass(context, len, s, w, xr, xi, yr, yi)) {
            const int m = len / 4;
            if (len == 2) {
                K::radix2Last(s, xr, xi, yr, yi);
                len = 1;
            } else if (m == 1) {
                K::radix4Last(s, xr, xi, yr, yi);
                len = 1;
            } else {
                if (s == 1)
                    K::radix4First(m, xr, xi, yr, yi, w);
                else if (s == 4)
                    K::radix4Stride4(m, xr, xi, yr, yi, w);
                else if (s == 16)
                    K::radix4Stride16(m, xr, xi, yr, yi, w);
                else
                    K::radix4(m, s, xr, xi, yr, yi, w);
                w += 6 * m;
                len = m;
                s *= 4;
            }
        }
        if (!next())
            return false;
    }
    resultR = xr;
    resultI = xi;
    return true;
}

bool useWideKernels()
{
#ifdef FFT_HAVE_AVX2_PATH
    return cpuHasAvx2() && !portableForced.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

template <class K>
void unpackBins(int first, int last, int h, const double* zr, const double* zi, const double* c, const double* sn,
                double* re, double* im)
{
    int k = first;
    if (k == 0) {
        re[0] = zr[0] + zi[0];
        im[0] = 0.0;
        ++k;
    }
    const int inner = last < h ? last : h - 1;
    if (k <= inner) {
        splitBand(
            k, inner, h, [&](int a, int b) { K::unpack(a, b, h, zr, zi, c, sn, re + (a - first), im + (a - first)); },
            [&](int a, int b) { K::unpackPairs(a, b, h, first, zr, zi, c, sn, re, im); });
    }
    if (last == h) {
        re[h - first] = zr[0] - zi[0];
        im[h - first] = 0.0;
    }
}

template <class K>
void unpackMagnitudeBins(int first, int last, int h, const double* zr, const double* zi, const double* c,
                         const double* sn, double factor, double* acc)
{
    int k = first;
    if (k == 0) {
        acc[0] += std::fabs(zr[0] + zi[0]) * factor;
        ++k;
    }
    const int inner = last < h ? last : h - 1;
    if (k <= inner) {
        splitBand(
            k, inner, h, [&](int a, int b) { K::unpackMagnitudes(a, b, h, zr, zi, c, sn, factor, acc + (a - first)); },
            [&](int a, int b) { K::unpackMagnitudePairs(a, b, h, first, zr, zi, c, sn, factor, acc); });
    }
    if (last == h)
        acc[h - first] += std::fabs(zr[0] - zi[0]) * factor;
}
} // namespace

void RealFft::Free::operator()(double* p) const
{
    std::free(p);
}

bool RealFft::setSize(int size)
{
    memory.reset();
    n = 0;
    zr = zi = tr = ti = twiddles = postCos = postSin = scratchR = scratchI = nullptr;
    resultR = resultI = nullptr;
    if (size < 2 || size > (1 << maxLog2) || (size & (size - 1)) != 0)
        return false;
    const size_t h = size_t(size) / 2;
    // Twiddles: 6 * m values for each radix-4 stage of size 4m; m runs h/4, h/16, ... so they sum to less than 2h.
    size_t twiddleCount = 0;
    for (size_t len = h; len >= 4; len /= 4)
        twiddleCount += 6 * (len / 4);
    auto padded = [](size_t count) { return (count + kAlign / sizeof(double) - 1) & ~(kAlign / sizeof(double) - 1); };
    // The arrays are staggered by a few cache lines: at distances of whole pages, loads of one array and stores to
    // another would falsely depend on each other (4K aliasing) and stall the butterflies.
    constexpr size_t stagger = 3 * kAlign / sizeof(double);
    const size_t scratch = h >= size_t(kBlockedFrom) ? kScratchSize : 0;
    const size_t total = 4 * padded(h) + padded(twiddleCount) + 2 * padded(h + 1) + 2 * scratch + 9 * stagger;
    void* raw = std::aligned_alloc(kAlign, total * sizeof(double));
    if (!raw)
        return false;
    memory.reset(static_cast<double*>(raw));
    double* at = memory.get();
    auto take = [&at, &padded](size_t count) {
        double* p = at;
        at += padded(count) + stagger;
        return p;
    };
    zr = take(h);
    zi = take(h);
    tr = take(h);
    ti = take(h);
    twiddles = take(twiddleCount);
    postCos = take(h + 1);
    postSin = take(h + 1);
    if (scratch) {
        scratchR = take(scratch);
        scratchI = take(scratch);
    }

    double* w = twiddles;
    for (size_t len = h; len >= 4; len /= 4) {
        const size_t m = len / 4;
        for (size_t p = 0; p < m; ++p) {
            for (int k = 1; k <= 3; ++k) {
                // W_len^(k*p) = exp(-2*pi*i*k*p/len); k*p/len is exact, so the angle carries one rounding.
                const double angle = kTwoPi * (double(size_t(k) * p) / double(len));
                w[size_t(2 * (k - 1)) * m + p] = std::cos(angle);
                w[size_t(2 * (k - 1) + 1) * m + p] = -std::sin(angle);
            }
        }
        w += 6 * m;
    }
    for (size_t k = 0; k <= h; ++k) {
        const double angle = kTwoPi * (double(k) / double(size));
        postCos[k] = std::cos(angle);
        postSin[k] = std::sin(angle);
    }
    n = size;
    return true;
}

bool RealFft::fastKernels()
{
    return useWideKernels();
}

void RealFft::forcePortableKernels(bool on)
{
    portableForced.store(on, std::memory_order_relaxed);
}

int RealFft::stageCount() const
{
    return n == 0 ? 0 : passCount(n / 2, useWideKernels());
}

bool RealFft::transform(const double* samples, const double* window, const StageHook& hook)
{
    if (n == 0 || !samples)
        return false;
    return run(samples, window, hook);
}

bool RealFft::transform(const StageHook& hook)
{
    if (n == 0)
        return false;
    return run(nullptr, nullptr, hook);
}

bool RealFft::run(const double* samples, const double* window, const StageHook& hook)
{
    resultR = resultI = nullptr;
    const PassContext context{n / 2, scratchR, scratchI};
#ifdef FFT_HAVE_AVX2_PATH
    if (useWideKernels())
        return runTransform<Avx2Kernels>(context, samples, window, zr, zi, tr, ti, twiddles, hook, resultR, resultI);
#endif
    return runTransform<PortableKernels>(context, samples, window, zr, zi, tr, ti, twiddles, hook, resultR, resultI);
}

void RealFft::bins(int first, int last, double* re, double* im) const
{
    if (n == 0 || !resultR || first < 0 || last > n / 2 || first > last)
        return;
#ifdef FFT_HAVE_AVX2_PATH
    if (useWideKernels())
        return unpackBins<Avx2Kernels>(first, last, n / 2, resultR, resultI, postCos, postSin, re, im);
#endif
    unpackBins<PortableKernels>(first, last, n / 2, resultR, resultI, postCos, postSin, re, im);
}

void RealFft::addMagnitudes(int first, int last, double factor, double* acc) const
{
    if (n == 0 || !resultR || first < 0 || last > n / 2 || first > last)
        return;
#ifdef FFT_HAVE_AVX2_PATH
    if (useWideKernels())
        return unpackMagnitudeBins<Avx2Kernels>(first, last, n / 2, resultR, resultI, postCos, postSin, factor, acc);
#endif
    unpackMagnitudeBins<PortableKernels>(first, last, n / 2, resultR, resultI, postCos, postSin, factor, acc);
}
