#pragma once
// Small helpers shared by the FFT filter's source files (fftfilter*.cpp).

#include <QString>

#include <limits>

namespace fftfilter {

/// The connection string of the persisted settings' change slot.
constexpr const char* kSlot = "1savableChanged(QString,QString)";

inline int windowOf(int index)
{
    return index >= 0 && index < 4 ? index : 0;
}

inline int saturate(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return int(v);
}

inline bool parseInt(const QString& value, int* n)
{
    bool ok = false;
    const int v = value.trimmed().toInt(&ok, 10);
    if (ok)
        *n = v;
    return ok;
}

} // namespace fftfilter
