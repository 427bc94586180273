/*
 * Logs incoming data streams to text or binary files. The property setters keep the stream's
 * properties in props and mark the header for rewriting when the format changes. setData and
 * setDataOdd pass blocks to writeBlock, which writes rows of doubles (x, then the physical values)
 * or decoded time tags as (time, channel) pairs of qint64 into a temporary file, after a text
 * header block. startLog(false) closes the temporary file and hands it to a CopyThread with the
 * column count and precision for the final output. updateStateDisplay reaps finished threads and
 * shows their messages, and packets of RangeX samples in cyclic order close one log and, if cyclic
 * is set, open the next.
 */
#include "recording/syncwriterplugin.h"

#include "recording/errorbox.h"
#include "recording/filenumbering.h"
#include "recording/physicalscale.h"
#include "recording/timetags.h"
#include "utilif/algo.h"
#include "utilif/wholefile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <QtEndian>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

const GPlugin::PluginDescriptor SyncWriterPlugin::_descriptor(QStringLiteral("Sync Writer"),
                                                              QStringLiteral("Saves multiple data streams to disk."),
                                                              0x18001a0, syncWriterFactory);

// Shared by all instances; when false, errors go only to the status line.
bool SyncWriterPlugin::_messageBoxes = true;

GPlugin* syncWriterFactory(QWidget* parent, QString name)
{
    return new SyncWriterPlugin(parent, name);
}

// The default output is the plugin name with spaces turned into dashes plus ".txt", e.g. "Sync
// Writer 2" gives "Sync-Writer-2.txt", placed in the snapshot directory when one is set.
SyncWriterPlugin::SyncWriterPlugin(QWidget* parent, QString name)
    : GPlugin(parent, std::move(name), &_descriptor), decoder(std::make_unique<TimeTagDecoder>())
{
    panelFrame = new QFrame(parent);
    panelFrame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* grid = new QGridLayout(panelFrame);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(3);
    captionLabel = new QLabel(panelFrame);
    captionLabel->hide();
    outFileBtn = new QPushButton(QStringLiteral("Out..."), panelFrame);
    outFileBtn->setToolTip(QStringLiteral("Select ASCII output file."));
    singleBtn = new QPushButton(QStringLiteral("Log"), panelFrame);
    singleBtn->setToolTip(QStringLiteral("Single logging of incoming data."));
    singleBtn->setCheckable(true);
    cyclicBtn = new QPushButton(QStringLiteral("Cyclic"), panelFrame);
    cyclicBtn->setToolTip(QStringLiteral("Cyclic logging of incoming data."));
    cyclicBtn->setCheckable(true);
    stateLabel = new QLabel(QStringLiteral("Idle"), panelFrame);
    stateLabel->setToolTip(QStringLiteral("State of the Data Logger."));
    grid->addWidget(captionLabel, 0, 0, 1, 4);
    grid->addWidget(outFileBtn, 1, 0);
    grid->addWidget(singleBtn, 1, 1);
    grid->addWidget(cyclicBtn, 1, 2);
    grid->addWidget(stateLabel, 1, 3);
    grid->setColumnStretch(3, 1);
    connect(outFileBtn, &QPushButton::clicked, this, &SyncWriterPlugin::selectOutFile);
    connect(singleBtn, &QPushButton::clicked, this, &SyncWriterPlugin::onStartWrite);
    connect(cyclicBtn, &QPushButton::clicked, this, &SyncWriterPlugin::onAutoWrite);

    // Single-shot and re-armed by updateStateDisplay while conversions run, so finished threads
    // are collected every 200 ms.
    stateTimer = new QTimer(this);
    stateTimer->setSingleShot(true);
    stateTimer->setInterval(200);
    connect(stateTimer, &QTimer::timeout, this, &SyncWriterPlugin::updateStateDisplay);

    const QString dir = GPlugin::prefs() && GPlugin::prefs()->snapshotDir ? *GPlugin::prefs()->snapshotDir : QString();
    QString file = getName() + QStringLiteral(".txt");
    file.replace(QLatin1Char(' '), QLatin1Char('-'));
    outName = dir.isEmpty() ? file : dir + QLatin1Char('/') + file;
}

// Messages of conversions that end here go to qWarning instead of the error box.
SyncWriterPlugin::~SyncWriterPlugin()
{
    // A log still open is converted like any other; quitting waits for every conversion, so no recording is lost
    // and no output is left half-written.
    startLog(false);
    for (CopyThread* t : copyThreads) {
        t->wait();
        if (!t->message().isEmpty())
            qWarning("%s", qPrintable(t->message()));
        delete t;
    }
    copyThreads.clear();
    delete errorBox.data();
    delete panelFrame.data();
}

void SyncWriterPlugin::setMessageBoxes(bool on)
{
    _messageBoxes = on;
}

QWidget* SyncWriterPlugin::getWidget()
{
    return panelFrame;
}

// Keys are matched in lower case; the text options come first, and an integer option with a
// non-integer value is ignored.
void SyncWriterPlugin::setOption(QString key, QString value)
{
    key = key.toLower();
    bool isInt = false;
    const int n = value.toInt(&isInt);
    if (key == QLatin1String("description")) {
        description = value;
    } else if (key == QLatin1String("columndescr")) {
        columnDescriptions = value.split(QLatin1Char(':'));
    } else if (key == QLatin1String("snapshot")) {
        snapshotLines << value;
    } else if (key == QLatin1String("caption")) {
        captionLabel->setText(value);
        captionLabel->show();
    } else if (key == QLatin1String("decoding")) {
        // A known name sets the mode to its position plus one (1 to 5); any other name sets 0.
        static const char* const names[] = {"int48fps", "int56tdc", "int52tdc", "int60Tdc", "int60btdc"};
        decodingMode = 0;
        for (int i = 0; i < 5; ++i) {
            if (value == QLatin1String(names[i]))
                decodingMode = i + 1;
        }
        headerWritten = false;
    } else if (!isInt) {
        return;
    } else if (key == QLatin1String("displayany")) {
        if (n == 0 && panelFrame)
            panelFrame->hide();
    } else if (key == QLatin1String("floataccuracy")) {
        // Out-of-range values keep the old accuracy and report it.
        if (n >= 0 && n <= 30)
            floatAccuracy = n;
        else
            emit statusChanged(QStringLiteral("%1: floataccuracy %2 is outside 0 to 30; kept %3")
                                   .arg(getName())
                                   .arg(n)
                                   .arg(floatAccuracy),
                               -1, 2);
    } else if (key == QLatin1String("synthindex")) {
        synthIndex = n != 0;
    } else if (key == QLatin1String("cyclic")) {
        cyclic = n != 0;
    } else if (key == QLatin1String("showcyclic")) {
        cyclicBtn->setVisible(n != 0);
    } else if (key == QLatin1String("allowbinary")) {
        allowBinary = n != 0;
    } else if (key == QLatin1String("markers")) {
        markers = n != 0;
    }
}

// An empty name (a cancelled dialog) keeps the old one; nameChosen makes the next finished log use
// this name once, with no search for a free numbered name.
void SyncWriterPlugin::setOutputName(const QString& name)
{
    if (name.isEmpty())
        return;
    outName = name;
    nameChosen = true;
}

void SyncWriterPlugin::selectOutFile()
{
    const QString filter = allowBinary ? QStringLiteral("Textfiles (*.txt);;Binary Files (*.bin);;All files (*)")
                                       : QStringLiteral("Textfiles (*.txt);;All files (*)");
    const QString name =
        QFileDialog::getSaveFileName(panelFrame, QStringLiteral("Select Output File"), outName, filter);
    setOutputName(name);
}

// ---- Properties ----

void SyncWriterPlugin::setDataOrder(GPlugin::DataOrder order)
{
    props.set(StreamFormat::Order, int(order));
    // Packets exist only in cyclic order with RangeX of at least 1; -1 turns packet handling off.
    // Both this setter and setDataRangeX recompute it, so either may arrive first.
    packetSz = order == GPlugin::cyclic && props.rangeX() >= 1 ? props.rangeX() : -1;
    GPlugin::setDataOrder(order);
}

void SyncWriterPlugin::setDataRangeX(int value)
{
    props.set(StreamFormat::RangeX, value);
    packetSz = props.order() == GPlugin::cyclic && value >= 1 ? value : -1;
    GPlugin::setDataRangeX(value);
}

void SyncWriterPlugin::setDataEncoding(GPlugin::DataEncoding encoding)
{
    const int e = int(encoding);
    // The server re-sends unchanged properties (on a new page, a reconnect); only a change starts a new header.
    const bool changed = !props.isSet(StreamFormat::Encoding) || props.value(StreamFormat::Encoding) != e;
    props.set(StreamFormat::Encoding, e);
    // These four encodings select time-tag modes 2 to 5; any other keeps the current mode.
    switch (e) {
    case 5:
        decodingMode = 2;
        break;
    case 9:
        decodingMode = 3;
        break;
    case 7:
        decodingMode = 4;
        break;
    case 10:
        decodingMode = 5;
        break;
    default:
        break;
    }
    // Bits 8 to 15 are channel flags. Example: encoding 0x0501 has low byte 1 and flags 0x05, so 2
    // columns; 0x0001 gives one column.
    const int flags = (e >> 8) & 0xff;
    if ((e & 0xff) == 1 && flags) {
        // A multiplexed 16-bit stream: one column per flag bit.
        columns = qPopulationCount(quint32(flags));
        channelMask = flags;
    } else {
        columns = 1;
        channelMask = 0xffff;
    }
    if (changed)
        headerWritten = false;
    GPlugin::setDataEncoding(encoding);
}

void SyncWriterPlugin::setDataOffsetX(int value)
{
    props.set(StreamFormat::OffsetX, value);
    GPlugin::setDataOffsetX(value);
}

void SyncWriterPlugin::setDataOffsetVal(int value)
{
    props.set(StreamFormat::OffsetVal, value);
    GPlugin::setDataOffsetVal(value);
}

void SyncWriterPlugin::setDataPhysX(int value)
{
    props.set(StreamFormat::PhysX, value);
    GPlugin::setDataPhysX(value);
}

void SyncWriterPlugin::setDataPhysVal(int value)
{
    props.set(StreamFormat::PhysVal, value);
    GPlugin::setDataPhysVal(value);
}

void SyncWriterPlugin::setDataUnitX(int unit)
{
    props.set(StreamFormat::UnitX, unit);
    GPlugin::setDataUnitX(unit);
}

void SyncWriterPlugin::setDataUnitVal(int unit)
{
    // A new unit starts a new header, since the header names the units.
    if (props.value(StreamFormat::UnitVal) != unit)
        headerWritten = false;
    props.set(StreamFormat::UnitVal, unit);
    GPlugin::setDataUnitVal(unit);
}

void SyncWriterPlugin::updateCondition(int)
{
    // The host's conditions do not concern the writer.
}

void SyncWriterPlugin::setDataOdd(const int* data, int count, int index)
{
    // Only mode 5 is logged here. writeHeader can end the log through a failed write, so logging
    // is checked again.
    if (decodingMode == 5) {
        // 10-byte time-tag records arrive as byte blocks; the decoder takes them with a negative count.
        if (logging) {
            if (!headerWritten)
                writeHeader();
            if (logging)
                writeBlock(data, -count, index);
        }
    } else {
        qDebug() << "SyncWriter::setDataOdd unexpected Decoding " << decodingMode;
    }
    GPlugin::setDataOdd(data, count, index);
}

// ---- Data ----

int SyncWriterPlugin::wordsPerSample() const
{
    // Time tags take one word per call unit; mode 1 takes two words per column, which decode48
    // joins into one value.
    if (isTimeTags())
        return 1;
    return columns * (decodingMode == 1 ? 2 : 1);
}

// Words become samples: with 3 columns in mode 1 (6 words each), count 60 is 10 samples and index
// 120 is sample 20.
void SyncWriterPlugin::setData(const int* data, int count, int index)
{
    const int wps = wordsPerSample();
    const int samples = count > 0 ? count / wps : 0;
    const qint64 sampleIndex = index >= 0 ? index / wps : 0;
    const int P = packetSz;
    if (P >= 1 && !isTimeTags() && samples > 0) {
        // A packet is kept for an immediate log only up to a bound (16 MiB); larger ones are logged as they come.
        const qint64 packetWords = qint64(P) * wps;
        // Packets above 1<<22 words get capacity 0 and are not kept.
        const int capacity = packetWords <= (1 << 22) ? int(packetWords) : 0;
        if (packet.size() != capacity) {
            packet.resize(capacity);
            packetFill = 0;
        }
        if (sampleIndex % P == 0)
            packetFill = 0;
        // A block is copied only when it continues exactly where the packet stopped. Example: P =
        // 100 and 2 words per sample make a 200-word packet; a block at sample 50 is copied only
        // if 100 words are held.
        if (capacity > 0 && (sampleIndex % P) * wps == packetFill) {
            const int n = int(qMin<qint64>(qint64(samples) * wps, packet.size() - packetFill));
            std::memcpy(packet.data() + packetFill, data, size_t(n) * sizeof(int));
            packetFill += n;
        }
    }
    if (logging) {
        // At the start of a packet, once this log has its header, the log is closed and, in cyclic
        // mode, reopened, so each file holds one packet.
        if (P >= 1 && !isTimeTags() && sampleIndex % P == 0 && headerWritten) {
            startLog(false);
            if (cyclic)
                startLog(true);
        }
        // The log may have ended just above, when cyclic is off or a temporary file failed to
        // open.
        if (logging && !headerWritten)
            writeHeader();
        if (logging) {
            if (isTimeTags())
                writeBlock(data, count, index);
            else if (samples > 0)
                writeBlock(data, samples, int(qMin<qint64>(sampleIndex, INT_MAX)));
        }
    }
    GPlugin::setData(data, count, index);
}

void SyncWriterPlugin::writeBlock(const int* data, int samples, int sampleIndex)
{
    if (!isTimeTags()) {
        writeRows(data, samples, sampleIndex);
        return;
    }
    // Time tags: samples is the word count here (negative: bytes of 10-byte records).
    const int encoding = decodingMode == 2 ? 5 : decodingMode == 3 ? 9 : decodingMode == 4 ? 7 : 10;
    std::vector<qint64> out;
    // The decoder reports events in batches; each becomes two qint64, 16 bytes in the temporary
    // file.
    decoder->decode(encoding, data, samples, [&out](const TimeTagDecoder::Event* e, int n) {
        for (int i = 0; i < n; ++i) {
            out.push_back(e[i].time);
            out.push_back(e[i].channel); // counted from 1 by the decoder, as in the disc writer's files
        }
    });
    if (!out.empty())
        tempWrite(reinterpret_cast<const char*>(out.data()), qint64(out.size()) * 8);
}

// Decodes with encoding 5 and discards the events, then flushes so nothing carries over.
void SyncWriterPlugin::observe56Tdc(const int* data, int count)
{
    decoder->decode(5, data, count, [](const TimeTagDecoder::Event*, int) {});
    decoder->flush();
}

void SyncWriterPlugin::writeRows(const int* data, int samples, int sampleIndex)
{
    const PhysicalScale scale(props);
    const double step = scale.step;
    const double x0 = scale.x0;
    // A negative xBase, set by startLog(true), marks the first block of a log, whose own index
    // becomes the reference.
    if (xBase < 0) {
        xBase = 0;
        lastIndex = sampleIndex;
    }
    // With synthIndex, xBase grows by lastIndex × step, and each later block starts after the
    // previous block's sample count, whatever its index; the first block moves xBase by its own
    // index.
    if (synthIndex) {
        xBase += double(lastIndex) * step;
        lastIndex = samples;
    } else {
        // Otherwise x follows the stream index: with step 0.5, a first block at 100 gives xBase 0
        // and a block at 150 gives 25.
        xBase += double(sampleIndex - lastIndex) * step;
        lastIndex = sampleIndex;
    }

    // Each row is x, then per column the value and, in mode 1 with markers, a marker.
    const int valuesPerColumn = decodingMode == 1 && markers ? 2 : 1;
    std::vector<double> rows;
    rows.reserve(size_t(samples) * size_t(1 + columns * valuesPerColumn));
    for (int i = 0; i < samples; ++i) {
        rows.push_back(i * step + xBase + x0);
        for (int c = 0; c < columns; ++c) {
            if (decodingMode == 1) {
                const quint32 w0 = quint32(data[2 * columns * i + c]);
                const quint32 w1 = quint32(data[2 * columns * i + columns + c]);
                double v = scale.valueOf(double(StreamFormat::decode48(w0, w1)));
                if (c == 0)
                    v *= firstColumnFactor;
                rows.push_back(v);
                if (markers)
                    rows.push_back(double(((w0 >> 24) & 0x7f) | (((w1 >> 24) & 0x7f) << 7)));
            } else {
                rows.push_back(scale.valueOf(data[i * columns + c]));
            }
        }
    }
    // Rows are written as raw doubles; CopyThread formats them using the column count passed in
    // startLog.
    tempWrite(reinterpret_cast<const char*>(rows.data()), qint64(rows.size()) * 8);
}

// Without a temporary file the result is false; an empty write succeeds when the file is open.
// After a failure the partial log is still handed on for conversion.
bool SyncWriterPlugin::tempWrite(const char* bytes, qint64 length)
{
    if (!tempFile || length <= 0)
        return tempFile != nullptr;
    if (tempFile->write(bytes, length) == length)
        return true;
    const QString why = tempFile->errorString();
    showError(QStringLiteral("Error writing temporary file %1\n%2\nThe log stopped; the rows before are kept.")
                  .arg(QDir::toNativeSeparators(tempName), why));
    startLog(false);
    return false;
}

void SyncWriterPlugin::writeHeader()
{
    QString desc = description;
    if (decodingMode == 1 && desc == QLatin1String("Orvik Data Log"))
        desc = (props.value(StreamFormat::UnitVal) & ~0xff) == 0x900 ? QStringLiteral("Position 1, Angles 1/2, 1/3")
                                                                     : QStringLiteral("Positions 1..3");
    // The header holds the description, the current time, any parameter snapshot lines, the units
    // and the column names, each line starting with "# ".
    QString h = QStringLiteral("# %1\n").arg(desc);
    h += QStringLiteral("# %1\n").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    if (!snapshotLines.isEmpty()) {
        DataList data;
        QString text;
        emit requestParamSnapshot(snapshotLines, data, text, QStringLiteral("# "));
        h += text;
    }
    const int unitVal = props.value(StreamFormat::UnitVal);
    if (isTimeTags()) {
        // The time unit of the tags: 1000^(prefix power) / PhysVal seconds, as the histogram filter reads it.
        const int physVal = props.value(StreamFormat::PhysVal, 1);
        // Example: a unit low byte of 125 and PhysVal 1 give 1000^-3 s = 1e-9 s, written as
        // "1000.000ps"; a PhysVal of 0 counts as 1.
        const double tau = std::pow(1000.0, (unitVal & 0xff) - 128) / (physVal ? physVal : 1);
        h += QStringLiteral("# Unit t: %1ps\n").arg(tau * 1e12, 0, 'f', 3);
    } else {
        h += QStringLiteral("# Unit t: %1\n").arg(algoGetBaseUnit(props.value(StreamFormat::UnitX)));
    }
    if ((unitVal & ~0xff) == 0x900)
        h += QStringLiteral("# Unit X[1]: m\n# Unit X[2]: deg\n# Unit X[3]: deg\n");
    else
        h += QStringLiteral("# Unit X: %1\n").arg(algoGetBaseUnit(unitVal));
    h += QStringLiteral("# t");
    // Time tags get one "channel" column after t.
    const int shown = isTimeTags() ? 1 : columns;
    for (int c = 0; c < shown; ++c) {
        if (isTimeTags())
            h += QStringLiteral(" ; channel");
        else if (c < columnDescriptions.size() && !columnDescriptions.at(c).isEmpty())
            h += QStringLiteral(" ; %1").arg(columnDescriptions.at(c));
        else
            h += QStringLiteral(" ; X[%1]").arg(c + 1);
        if (decodingMode == 1 && markers)
            h += QStringLiteral(" ; Marker[%1]").arg(c + 1);
    }
    h += QLatin1Char('\n');
    // The byte 64 ends the text block, so it cannot appear inside it.
    h.replace(QLatin1Char(CopyThread::textEnd), QStringLiteral("(at)"));
    // The block is framed by the 8 bytes of CopyThread::textMarker and the textEnd byte, in the
    // same stream as the binary rows.
    QByteArray block(CopyThread::textMarker, 8);
    block += h.toUtf8();
    block += CopyThread::textEnd;
    headerWritten = true;
    tempWrite(block.constData(), block.size());
}

// ---- Logging ----

QString SyncWriterPlugin::nextOutputName() const
{
    // A name is taken if the file exists or a running conversion writes to it, compared as
    // absolute paths.
    auto taken = [this](const QString& name) {
        if (QFileInfo::exists(name))
            return true;
        // A conversion still running writes its output under a temporary name first.
        for (const CopyThread* t : copyThreads)
            if (QFileInfo(t->outputName()).absoluteFilePath() == QFileInfo(name).absoluteFilePath())
                return true;
        return false;
    };
    QString name = outName;
    // Numbers go up through increaseFileNumber at most a million times; the last name tried is
    // returned.
    for (int i = 0; i < 1000000 && taken(name); ++i)
        name = increaseFileNumber(QFileInfo(name));
    return name;
}

void SyncWriterPlugin::startLog(bool on)
{
    if (on) {
        // A running log is closed and converted before a new one starts.
        if (logging)
            startLog(false);
        headerWritten = false;
        xBase = -1.0;
        decoder->flush();
        QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/orvik-syncwriter-XXXXXX.tmp"));
        // The file must outlive the QTemporaryFile object, since it is reopened by name and read
        // by the conversion.
        temp.setAutoRemove(false);
        if (!temp.open()) {
            showError(QStringLiteral("Error opening temporary file"));
            logging = false;
        } else {
            tempName = temp.fileName();
            temp.close();
            tempFile = std::make_unique<QFile>(tempName);
            if (tempFile->open(QIODevice::ReadWrite)) {
                logging = true;
            } else {
                tempFile.reset();
                QFile::remove(tempName);
                showError(QStringLiteral("Error opening temporary file"));
                logging = false;
            }
        }
    } else {
        // logging is cleared first so writes arriving during the hand-over are ignored.
        logging = false;
        if (tempFile) {
            const bool flushed = tempFile->flush();
            // Destroying the QFile closes it before the conversion thread opens the file.
            tempFile.reset();
            if (!flushed)
                showError(QStringLiteral("Error writing temporary file %1").arg(QDir::toNativeSeparators(tempName)));
            if (!nameChosen)
                outName = nextOutputName();
            nameChosen = false;
            int cols, precision;
            if (isTimeTags()) {
                cols = 2;
                // Names ending in "bin" get precision -2, others -1.
                precision = outName.endsWith(QLatin1String("bin")) ? -2 : -1;
            } else {
                // Rows are x plus one column per channel, doubled when markers are written.
                cols = (decodingMode == 1 && markers ? 2 * columns : columns) + 1;
                precision = floatAccuracy;
            }
            // The thread stays in copyThreads until updateStateDisplay or the destructor deletes
            // it.
            auto* thread = new CopyThread(tempName, outName, cols, precision);
            copyThreads << thread;
            tempName.clear();
            thread->start();
        }
    }
    updateStateDisplay();
}

void SyncWriterPlugin::writePacketNow()
{
    const int wps = wordsPerSample();
    // Only a complete packet is written, as if it started at index 0.
    if (packetSz < 1 || isTimeTags() || packetFill < packet.size() || packet.isEmpty())
        return;
    if (!headerWritten)
        writeHeader();
    if (logging)
        writeBlock(packet.constData(), packet.size() / wps, 0);
    startLog(false);
    if (cyclic)
        startLog(true);
}

// A freshly started log takes the last complete packet at once, which closes that log again.
void SyncWriterPlugin::onStartWrite(bool start)
{
    if (start) {
        startLog(true);
        if (logging)
            writePacketNow();
    } else {
        startLog(false);
    }
}

void SyncWriterPlugin::onAutoWrite(bool start)
{
    cyclic = start;
    autoWriting = start;
    {
        // The single button is unchecked without emitting signals and stays disabled while cyclic
        // writing runs.
        const QSignalBlocker b(singleBtn);
        singleBtn->setChecked(false);
    }
    singleBtn->setEnabled(!start);
    onStartWrite(start);
}

void SyncWriterPlugin::updateStateDisplay()
{
    // Going backwards keeps removeAt from shifting entries not yet visited; wait joins a thread
    // that has reported it finished.
    for (int i = copyThreads.size() - 1; i >= 0; --i) {
        CopyThread* t = copyThreads.at(i);
        if (!t->finishedFlag())
            continue;
        t->wait();
        copyThreads.removeAt(i);
        const QString message = t->message();
        delete t;
        if (!message.isEmpty())
            showError(message);
    }
    // With the panel gone only reaping is done.
    if (!panelFrame)
        return;
    stateLabel->setText(stateText());
    if (!copyThreads.isEmpty())
        stateTimer->start();
    // Check states are set with signals blocked.
    const QSignalBlocker b(singleBtn);
    singleBtn->setChecked(logging && !autoWriting);
    {
        const QSignalBlocker c(cyclicBtn);
        cyclicBtn->setChecked(logging && autoWriting);
    }
    outFileBtn->setEnabled(!logging);
}

QString SyncWriterPlugin::stateText() const
{
    if (!copyThreads.isEmpty())
        return QStringLiteral("Saving");
    return logging ? QStringLiteral("Recording") : QStringLiteral("Idle");
}

bool SyncWriterPlugin::waitForConversions(int ms)
{
    // One deadline covers all threads; the first thread still running ends the wait, and those
    // after it are not waited for.
    QDeadlineTimer deadline(ms);
    for (CopyThread* t : copyThreads) {
        if (!t->wait(deadline))
            break;
    }
    updateStateDisplay();
    return copyThreads.isEmpty();
}

void SyncWriterPlugin::showError(const QString& text)
{
    // Errors always reach the status line, and the error box only when message boxes are on.
    emit statusChanged(QStringLiteral("%1: %2").arg(getName(), text), -1, 2);
    if (_messageBoxes)
        showInErrorBox(errorBox, panelFrame, text);
}
