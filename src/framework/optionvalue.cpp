/*
 * Reads an option number by stripping blanks, taking one sign, then one optional "0x" prefix, and
 * reading the remaining digits as an unsigned magnitude. The sign is applied only after the range
 * check.
 */
#include "framework/optionvalue.h"

#include <QString>
#include <climits>

bool parseOptionInt(const QString& text, int* value)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.at(0) == QLatin1Char('-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    // The sign is ours: a second one ("--5", "0x-5") is not a number.
    if (t.isEmpty() || t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+')) || t.at(0).isSpace())
        return false;
    bool ok = false;
    const qulonglong magnitude = t.toULongLong(&ok, base);
    // Negative numbers may reach one past INT_MAX. For example, "-2147483648" gives magnitude
    // 2147483648, which passes here, and negating it as qint64 before the int cast keeps it within
    // range.
    if (!ok || magnitude > qulonglong(INT_MAX) + (negative ? 1u : 0u))
        return false;
    if (value)
        *value = negative ? int(-qint64(magnitude)) : int(magnitude);
    return true;
}
