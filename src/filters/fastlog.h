#pragma once
// Decimal logarithms of many values at once, for the dB scalings of spectra: one log10 per bin was most of a
// frame's time. Where the processor has AVX2, four values go through the polynomial at a time.

/// Largest difference from std::log10 for positive normal values, relative to max(1, |log10(x)|) (2.2e-16, two units
/// in the last place, measured).
constexpr double kLog10RelativeError = 5e-16;

/// y[i] = log10(x[i]) for i < count (x and y may be the same array), within kLog10RelativeError of std::log10.
/// Zero, negative, subnormal, infinite and NaN values get exactly what std::log10 gives for them.
void log10Array(const double* x, double* y, int count);

/// The dB scalings' conversion of spectral values a to output counts:
/// out = perDecade * log10(max(a * factor, floor)) + offset, truncated and saturated to int (NaN gives 0).
struct DecibelScale
{
    double factor;
    double floor;
    double perDecade;
    double offset;
};
void decibels(const double* a, int count, const DecibelScale& scale, int* out);
