/*
 * RecordingPlugin writes each call it receives as one text line in `calls`, stores the data words,
 * indices, option strings and odd bytes beside it, and then forwards the call to its base class.
 * `lastValue` and `count` read that text log back, so they depend on each line starting with the
 * setter's name followed by a space.
 */
#include "support/recordingplugin.h"

#include <climits>

RecordingPlugin::RecordingPlugin(const QString& name, QWidget* widget)
    : FunnelPlugin(nullptr, name, nullptr), widget(widget)
{
}

void RecordingPlugin::propertyChanged(StreamFormat::Property p, int value)
{
    // Written as "setter value", for example "setDataRangeX 512", which `lastValue` splits on the
    // space.
    calls << QStringLiteral("%1 %2").arg(QLatin1String(StreamFormat::info(p).setter)).arg(value);
    FunnelPlugin::propertyChanged(p, value);
}

int RecordingPlugin::lastValue(const QString& setter) const
{
    // Scans from the newest line, so the latest call of `setter` wins.
    for (int i = calls.size() - 1; i >= 0; --i) {
        const QStringList parts = calls.at(i).split(QLatin1Char(' '));
        if (parts.size() >= 2 && parts.at(0) == setter)
            return parts.at(1).toInt();
    }
    return INT_MIN;
}

int RecordingPlugin::count(const QString& setter) const
{
    int n = 0;
    // The trailing space keeps "setData" from also counting "setDataOdd" lines.
    for (const QString& c : calls)
        if (c == setter || c.startsWith(setter + QLatin1Char(' ')))
            ++n;
    return n;
}

void RecordingPlugin::clear()
{
    calls.clear();
    words.clear();
    indices.clear();
    options.clear();
}

void RecordingPlugin::setOption(QString key, QString value)
{
    options << key + QLatin1Char('=') + value;
    calls << QStringLiteral("setOption %1=%2").arg(key, value);
}

void RecordingPlugin::init()
{
    calls << QStringLiteral("init");
    GPlugin::init();
}


void RecordingPlugin::setData(const int* data, int count, int index)
{
    QString line = QStringLiteral("setData %1 @%2:").arg(count).arg(index);
    // The line shows at most 16 words, while `words` keeps every word.
    for (int i = 0; i < count && i < 16; ++i)
        line += QLatin1Char(' ') + QString::number(data[i]);
    calls << line;
    indices << index;
    for (int i = 0; i < count; ++i)
        words << data[i];
    GPlugin::setData(data, count, index);
}

void RecordingPlugin::setDataOdd(const int* data, int count, int index)
{
    calls << QStringLiteral("setDataOdd %1 @%2").arg(count).arg(index);
    // Here `count` is a number of bytes, appended only when positive.
    if (count > 0)
        oddBytes.append(reinterpret_cast<const char*>(data), count);
    GPlugin::setDataOdd(data, count, index);
}
