/*
 * Provides a line edit that holds a numeric value in raw units and shows it as raw * inputFactor +
 * inputOffset, followed by a prefix and a unit. Editing runs through commitText, parse, storeValue
 * and refresh. parse undoes the display transform and the typed prefix, storeValue rounds through
 * the subclass's representable() and clamps to the limits, and refresh rewrites the text. The
 * change signal is sent only when the stored value actually differs. UnitEdit rounds to integers
 * over the int range; DblEdit is set up for ±1e300.
 */
#include "utilif/unitedit.h"

#include "utilif/algo.h"

#include <QRegularExpression>
#include <QStyle>
#include <cmath>

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent)
{
    // Return or loss of focus commits the typed text.
    connect(this, &QLineEdit::editingFinished, this, [this]() { commitText(); });
}

void NumberEdit::setUnit(const QString& unit, char prefix)
{
    unitText = unit;
    // Both 'X' and '\0' are stored as ' ', so the field's prefix factor is 1 and no prefix is
    // printed.
    prefixChar = (prefix == 'X' || prefix == 0) ? ' ' : prefix;
    refresh();
}

void NumberEdit::configureField(const QString& unit, char prefix, double minimum, double maximum, int resolution,
                                double factor, double offset)
{
    unitText = unit;
    prefixChar = (prefix == 'X' || prefix == 0) ? ' ' : prefix;
    digits = qBound(0, resolution, 17);
    // A zero or non-finite factor becomes 1 because parse divides by it. Every setting is stored
    // before setLimits, which re-stores the value and refreshes the text with them.
    inputFactor = (factor != 0.0 && std::isfinite(factor)) ? factor : 1.0;
    inputOffset = std::isfinite(offset) ? offset : 0.0;
    setLimits(minimum, maximum);
}

void NumberEdit::setLimits(double minimum, double maximum)
{
    // Reversed bounds are swapped. The current value is re-clamped into the new range, for example
    // 25 becomes 10 for limits 0..10, but no change signal is sent from here.
    min = qMin(minimum, maximum);
    max = qMax(minimum, maximum);
    storeValue(current);
}

bool NumberEdit::storeValue(double raw)
{
    if (!std::isfinite(raw)) {
        refresh();
        return false;
    }
    // Example for a UnitEdit limited to 0..100: a raw 150.4 rounds to 150 and is clamped to 100.
    const double v = qBound(min, representable(raw), max);
    const bool differs = v != current;
    current = v;
    refresh();
    return differs;
}

void NumberEdit::commitText()
{
    double raw = 0;
    if (!parse(text(), &raw)) {
        refresh(); // not a number: the previous value comes back
        return;
    }
    // Retyping the value already held emits nothing.
    if (storeValue(raw))
        emitChanged();
}

void NumberEdit::refresh()
{
    // The width is compared before and after so that layouts are asked to update only when the new
    // text needs a different width.
    const int before = minimumSizeHint().width();
    setText(format(current));
    if (minimumSizeHint().width() != before)
        updateGeometry();
}

QSize NumberEdit::minimumSizeHint() const
{
    QSize s = QLineEdit::minimumSizeHint();
    // The text, the line edit's inner margins of 2 pixels a side, its text margins and its frame.
    const QMargins m = textMargins();
    const int frame = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) : 0;
    // Adds the text width to the line edit's fixed insets, so the hint grows with the text shown.
    s.setWidth(qMax(s.width(), fontMetrics().horizontalAdvance(text()) + 4 + m.left() + m.right() + 2 * frame + 2));
    return s;
}

void NumberEdit::setInputFactor(double factor)
{
    if (factor != 0.0 && std::isfinite(factor))
        inputFactor = factor;
    refresh();
}

void NumberEdit::setInputOffset(double offset)
{
    if (std::isfinite(offset))
        inputOffset = offset;
    refresh();
}

void NumberEdit::setResolution(int d)
{
    digits = qBound(0, d, 17);
    refresh();
}

QString NumberEdit::format(double raw) const
{
    // Example: raw 0.5 with factor 2 and offset 1 shows 2, and with 3 digits, prefix 'k' and unit
    // "m" reads "2 km". A resolution of 0 prints 15 significant digits.
    const double shown = raw * inputFactor + inputOffset;
    const QString number = digits > 0 ? QString::number(shown, 'g', digits) : QString::number(shown, 'g', 15);
    const QString suffix = algoGetPrintablePrefix(prefixChar) + unitText;
    return suffix.isEmpty() ? number : number + QLatin1Char(' ') + suffix;
}

bool NumberEdit::parse(const QString& text, double* raw) const
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)\\s*(\\S*)\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    double v = m.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    // A bare number is in the field's prefix; with a unit it is in that unit with whatever prefix is typed.
    QString rest = m.captured(2);
    char typed = prefixChar;
    if (!unitText.isEmpty() && rest.endsWith(unitText)) {
        rest.chop(unitText.size());
        typed = ' ';
    }
    if (!rest.isEmpty()) {
        if (rest == QString::fromUtf8("µ"))
            typed = 'u';
        else if (rest.size() == 1 && QByteArrayLiteral("afpnumkMGTPE").contains(rest.at(0).toLatin1()))
            typed = rest.at(0).toLatin1();
        else
            return false;
    }
    // The typed number is in units of `typed`; the field counts in units of its own prefix.
    v *= algoGetPrefixFactor(typed) / algoGetPrefixFactor(prefixChar);
    *raw = (v - inputOffset) / inputFactor;
    return std::isfinite(*raw);
}

UnitEdit::UnitEdit(QWidget* parent) : NumberEdit(parent)
{
    // The limits span the full int range, and a resolution of 0 shows up to 15 digits.
    configureField(QString(), ' ', -2147483647.0 - 1.0, 2147483647.0, 0, 1.0, 0.0);
}

void UnitEdit::configure(const QString& unit, char prefix, int minimum, int maximum, int resolution, double factor,
                         double offset)
{
    configureField(unit, prefix, minimum, maximum, resolution, factor, offset);
}

double UnitEdit::representable(double raw) const
{
    // Halves round away from zero and values saturate at the int range, so the stored value is
    // always a whole number.
    return algoNearest(raw);
}

DblEdit::DblEdit(QWidget* parent) : NumberEdit(parent)
{
    configureField(QString(), ' ', -1e300, 1e300, 0, 1.0, 0.0);
}

void DblEdit::configure(const QString& unit, char prefix, double minimum, double maximum, int resolution,
                        double factor, double offset)
{
    configureField(unit, prefix, minimum, maximum, resolution, factor, offset);
}
