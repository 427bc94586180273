/*
 * Converts doubles to integers without overflow, maps decimal prefix characters to and from powers
 * of 1000, and decodes unit codes into a unit text, a prefix and a factor to the base unit. On top
 * of these it rescales values to engineering notation, counts the significant digits needed to
 * tell two numbers apart, and picks 1-2-5 steps for axis ticks and scale bars. Prefix characters
 * are positions in kPrefixes offset by 6. Kind codes carry their power of 1000 in the low byte,
 * biased by 128, so every rescale rewrites that byte.
 */
#include "utilif/algo.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const char kPrefixes[] = "afpnum kMGTPE"; // 1000^-6 .. 1000^6, index 6 is no prefix

struct BasicUnit
{
    const char* text;
    double factor;
};
// The basic codes: a fixed unit, applied through the factor and never rescaled on labels.
const BasicUnit kBasicUnits[] = {{"m", 1e-12}, {"V", 1e-6}, {"Hz", 1.0}, {"s", 1e-9},
                                 {"V", 1.0},   {"s", 1e-3}, {"cos", 1.0}};

// Base unit of each kind (code >> 8). Kinds 13..24 are the kinds 1..12 per second (the derivative filter adds 12).
const char* const kKindUnits[] = {
    "",    // 0 plain number
    "m",   // 1
    "V",   // 2
    "Hz",  // 3
    "s",   // 4
    "°",   // 5 angle in degrees (polar plots)
    "A",   // 6
    "K",   // 7
    "cps", // 8 counts per second
    "m",   // 9 position record (m, deg, deg)
    "%",   // 10
    "dBm", // 11
    "W",   // 12
};
constexpr int kKindCount = int(sizeof(kKindUnits) / sizeof(kKindUnits[0]));

// Splits a kind code into kind and power, e.g. 0x0283 gives kind 2 and power 3, which is 'G' on
// "V". Codes 0x80..0xff are kind 0, a plain number. Any code below 0x80 or with a kind of 25 or
// more is rejected, so basic codes never reach here.
bool kindOf(int code, int* kind, int* power)
{
    if (code < 0x80)
        return false;
    const int k = code >> 8;
    int p = (code & 0xff) - 128;
    if (p < -6 || p > 6)
        p = 0; // a prefix byte outside the table (e.g. 0x900) means no prefix
    if (k >= kKindCount + 12)
        return false;
    *kind = k;
    *power = p;
    return true;
}

} // namespace

// The clamps come before the cast because converting an out-of-range double to int is undefined
// behaviour; a NaN compares false to both bounds, which is why it is tested first.
int algoTruncate(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}

int algoNearest(double value)
{
    // std::round takes halves away from zero; NaN stays NaN and gives 0.
    return algoTruncate(std::round(value));
}

// The thresholds sit at the ends of the qint64 range, so values beyond it saturate instead of
// reaching llround.
qint64 algoNearestLongLong(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9.2233720368547748e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(std::llround(value));
}

// Counts the right shifts until one bit is left: 1000 gives 9, while 0 and 1 both give 0.
int algoLogb(quint64 n)
{
    int r = 0;
    while (n > 1) {
        n >>= 1;
        ++r;
    }
    return r;
}

// The zero test is needed because strchr finds the terminator for '\0'. As examples, 'k' sits at
// index 7 and gives 1, ' ' sits at index 6 and gives 0, and 'X' is not found and gives 0.
int algoPrefixPower(char prefix)
{
    const char* p = prefix ? std::strchr(kPrefixes, prefix) : nullptr;
    return p ? int(p - kPrefixes) - 6 : 0;
}

char algoPrefixOfPower(int power)
{
    return kPrefixes[qBound(-6, power, 6) + 6];
}

// Basic codes 0..6 report the prefix 'X' and their table factor. Kind codes report the prefix of
// their power and 1000^power. Negative codes and any other codes leave the defaults: an empty
// text, the prefix ' ' and a factor of 1.
QString algoGetBaseUnit(int unitCode, char* prefix, double* factor)
{
    char pre = ' ';
    double f = 1.0;
    QString text;
    int kind = 0, power = 0;
    if (unitCode >= 0 && unitCode < int(sizeof(kBasicUnits) / sizeof(kBasicUnits[0]))) {
        pre = 'X';
        f = kBasicUnits[unitCode].factor;
        text = QString::fromUtf8(kBasicUnits[unitCode].text);
    } else if (kindOf(unitCode, &kind, &power)) {
        pre = algoPrefixOfPower(power);
        f = std::pow(1000.0, power);
        if (kind < kKindCount)
            text = QString::fromUtf8(kKindUnits[kind]);
        else
            text = QString::fromUtf8(kKindUnits[kind - 12]) + QStringLiteral("/s");
    }
    if (prefix)
        *prefix = pre;
    if (factor)
        *factor = f;
    return text;
}

double algoGetPrefixFactor(char prefix)
{
    return std::pow(1000.0, algoPrefixPower(prefix));
}

QString algoGetPrintablePrefix(char prefix)
{
    if (prefix == 'u')
        return QString::fromUtf8("µ");
    // The prefix == 0 test is needed because strchr(kPrefixes, 0) matches the terminator and would
    // otherwise let '\0' through.
    if (prefix == ' ' || prefix == 'X' || !std::strchr(kPrefixes, prefix) || prefix == 0)
        return QString();
    return QString(QChar(prefix));
}

char algoNormalize(double* value, char prefix, const char* allowed, int threshold)
{
    if (prefix == 'X' || !prefix || !std::strchr(kPrefixes, prefix))
        prefix = ' ';
    if (!value || *value == 0.0 || !std::isfinite(*value))
        return prefix;
    // With the default threshold of 100 the mantissa is kept in [1, 1000). For example, 1500 with
    // ' ' becomes 1.5 with 'k', and 0.002 becomes 2 with 'm'. Prefixes not in `allowed` are
    // skipped, so one step may divide by 1000^2.
    const double upper = threshold > 0 ? threshold * 10.0 : 1000.0;
    int power = algoPrefixPower(prefix);
    double v = *value;
    auto ok = [allowed](int p) { return !allowed || std::strchr(allowed, algoPrefixOfPower(p)); };
    // Walk up while the mantissa is too big, down while it is below 1, staying within the allowed prefixes.
    while (std::fabs(v) >= upper && power < 6) {
        int next = power + 1;
        while (next <= 6 && !ok(next))
            ++next;
        if (next > 6)
            break;
        v /= std::pow(1000.0, next - power);
        power = next;
    }
    // This loop also runs after the upward walk. If skipping a disallowed prefix left the mantissa
    // below 1, it walks back down to the nearest allowed prefix.
    while (std::fabs(v) < 1.0 && power > -6) {
        int next = power - 1;
        while (next >= -6 && !ok(next))
            --next;
        if (next < -6)
            break;
        v *= std::pow(1000.0, power - next);
        power = next;
    }
    *value = v;
    return algoPrefixOfPower(power);
}

char algoNormalizeFixed(double* value, char from, char to)
{
    if (value)
        *value *= algoGetPrefixFactor(from) / algoGetPrefixFactor(to);
    return to;
}

int algoDigits(double a, double b)
{
    const double diff = std::fabs(a - b);
    const double mag = std::max(std::fabs(a), std::fabs(b));
    if (!std::isfinite(diff) || !std::isfinite(mag) || diff == 0.0 || mag == 0.0)
        return 1;
    // A small allowance keeps a difference of 1e-4 computed as 9.99999e-05 in its decade.
    const int digits = int(std::floor(std::log10(mag) + 1e-9)) - int(std::floor(std::log10(diff) + 1e-9)) + 1;
    return qBound(1, digits, 17);
}

// Example: 2500 in a kind code with power 0 normalises to 2.5 with 'k'. The low byte becomes 129
// and the returned factor is 1000^(0-1) = 0.001. A zero value keeps its power and returns 1.
double algoRescaleUnit(double* value, int* unitCode, bool integerOnly)
{
    int kind = 0, power = 0;
    if (!value || !unitCode || *unitCode < 0x80 || !kindOf(*unitCode, &kind, &power))
        return 1.0;
    double v = *value;
    char pre = algoNormalize(&v, algoPrefixOfPower(power), nullptr, 100);
    if (integerOnly && std::fabs(v) < 1.0)
        return 1.0;
    const int newPower = algoPrefixPower(pre);
    const double factor = std::pow(1000.0, power - newPower);
    *value = v;
    *unitCode = (*unitCode & ~0xff) | (128 + newPower);
    return factor;
}

// Example: 25000 with power 0 becomes 25 with power 1. 1500 becomes 2 with power 1 by rounding,
// but with `exact` it stays 1500 because it is not divisible by 1000. Working in qint64 lets
// llround absorb values near the int limits.
int algoRescaleUnitInt(int value, int* unitCode, bool exact)
{
    int kind = 0, power = 0;
    if (value == 0 || !unitCode || *unitCode < 0x80 || !kindOf(*unitCode, &kind, &power))
        return value;
    qint64 v = value;
    while ((v >= 1000 || v <= -1000) && power < 6 && (!exact || v % 1000 == 0)) {
        v = exact ? v / 1000 : algoNearestLongLong(double(v) / 1000.0);
        ++power;
    }
    *unitCode = (*unitCode & ~0xff) | (128 + power);
    return int(v);
}

bool algoCalcScaleTics(double min, double max, int count, double* start, double* step, double* factor)
{
    double s = 1.0, st = 0.0, f = 1.0;
    const bool valid = std::isfinite(min) && std::isfinite(max) && max > min;
    if (valid) {
        // Example: 0..7 with count 5 gives raw 1.4 and decade 1; m = 1.4 rounds up to the step 2,
        // and the start is ceil(0/2)*2 = 0. A maximum of 25000 gives floor(4.4/3) = 1 and a factor
        // of 1000. A count below 1 is treated as 1.
        const double raw = (max - min) / std::max(1, count);
        const double decade = std::pow(10.0, std::floor(std::log10(raw)));
        const double m = raw / decade;
        s = (m <= 1.0 ? 1.0 : m <= 2.0 ? 2.0 : m <= 5.0 ? 5.0 : 10.0) * decade;
        st = std::ceil(min / s) * s;
        const double mag = std::max(std::fabs(min), std::fabs(max));
        f = mag > 0 ? std::pow(1000.0, std::floor(std::log10(mag) / 3.0)) : 1.0;
    }
    if (start)
        *start = st;
    if (step)
        *step = s;
    if (factor)
        *factor = f;
    return valid;
}

bool algoCalcGaugeDisplay(int pixels, double length, char prefix, int* barPixels, double* barValue, char* barPrefix)
{
    if (pixels <= 0 || !(length > 0) || !std::isfinite(length)) {
        if (barPixels)
            *barPixels = 0;
        if (barValue)
            *barValue = 0;
        if (barPrefix)
            *barPrefix = ' ';
        return false;
    }
    const double target = length / 4.0;
    const double decade = std::pow(10.0, std::floor(std::log10(target)));
    const double m = target / decade;
    // Takes the largest 1-2-5 value not above a quarter of the length. Example: 400 pixels over 37
    // gives a target of 9.25, so the value is 5 and the bar is round(400*5/37) = 54 pixels. The
    // bar value is rounded to 1e-9 to drop float noise from normalisation.
    const double value = (m >= 5.0 ? 5.0 : m >= 2.0 ? 2.0 : 1.0) * decade;
    double v = value;
    const char pre = algoNormalize(&v, prefix, nullptr, 100);
    if (barPixels)
        *barPixels = std::max(1, algoNearest(pixels * value / length));
    if (barValue)
        *barValue = std::round(v * 1e9) / 1e9;
    if (barPrefix)
        *barPrefix = pre;
    return true;
}
