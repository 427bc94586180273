#pragma once
// A plug-in for chain tests: logs every call it receives as a line of text ("setDataRangeX 512",
// "setData 3 @0: 1 2 3") and keeps the data words, then forwards like the base class.

#include "framework/funnelplugin.h"

#include <QStringList>
#include <QVector>

class RecordingPlugin : public FunnelPlugin
{
    Q_OBJECT
public:
    explicit RecordingPlugin(const QString& name = QStringLiteral("rec"), QWidget* widget = nullptr);

    QStringList calls;       // one line per call, in order
    QVector<int> words;      // every data word received, in order
    QVector<int> indices;    // the index of each setData call
    QByteArray oddBytes;     // every byte of the setDataOdd blocks, in order
    QStringList options;     // "key=value" per setOption
    int lastValue(const QString& setter) const; // value of the last call of `setter`, or INT_MIN
    int count(const QString& setter) const;     // number of calls whose line starts with `setter`
    void clear();

    QWidget* getWidget() override { return widget; }
    void setOption(QString key, QString value) override;
    void init() override;
    void setData(const int* data, int count, int index) override;
    void setDataOdd(const int* data, int count, int index) override;

protected:
    /// Logs the call by its setter's name ("setDataRangeX 512") and forwards it.
    void propertyChanged(StreamFormat::Property p, int value) override;

private:
    QWidget* widget;
};
