#pragma once
// Small helpers shared by the FFT filter's source files (fftfilter*.cpp).

#include <QString>

namespace fftfilter {

/// The connection string of the persisted settings' change slot.
constexpr const char* kSlot = "1savableChanged(QString,QString)";

inline int windowOf(int index)
{
    return index >= 0 && index < 4 ? index : 0;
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
