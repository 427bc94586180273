/*
 * Replays a recording file into the plugin. openInFile checks the chosen input, refuses the file
 * the sink is writing, and reads a leading time stamp. startRead reopens that file from its start
 * with a fresh RecordReader and resets the index and counters. Each doRead call pulls up to
 * recordsPerTick records and hands them to writeData, writeOddData, initInt or propertyInt.
 * stopRead ends a replay at the file's end, on an error or on request. The methods share
 * replaying, reader, inFile, replayIndex and readCount, and updateProgress reports the file
 * position and an estimate of the time left.
 */
#include "recording/discwriterplugin.h"

#include "recording/discwriterhelpers.h"
#include "recording/recordfile.h"

#include <QFile>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <QtMath>

#include <climits>

using namespace discwriter;

// Any running replay is stopped and the old reader and file are dropped first, so a failed open
// never leaves a stale reader behind; an empty name only clears the selection.
void DiscWriterPlugin::openInFile(QString name)
{
    if (replaying)
        stopRead(QString());
    reader.reset();
    inFile.reset();
    recorded = QDateTime();
    inName = name;
    inFileNamePart = QFileInfo(name).fileName();
    if (name.isEmpty()) {
        updateControls();
        return;
    }
    // Reading the file the sink is writing is refused, and inName is cleared so the selection
    // cannot be started.
    if (sink->isOpen() && sameFile(name, outName)) {
        inName.clear();
        showError(conflictText(name));
        updateControls();
        return;
    }
    inFile = std::make_unique<QFile>(name);
    if (!inFile->open(QIODevice::ReadOnly)) {
        inFile.reset();
        inName.clear();
        showError(QStringLiteral("Error opening input file"));
        updateControls();
        return;
    }
    reader = std::make_unique<RecordReader>(inFile.get());
    // Only a first record that is a time stamp with exactly 6 words gives the recording time
    // (year, month, day, hour, minute, second); otherwise recorded stays invalid.
    if (reader->next() == RecordReader::Ok && reader->type() == StreamFormat::RecTimestamp && reader->count() == 6) {
        const qint32* w = reader->words();
        recorded = QDateTime(QDate(w[0], w[1], w[2]), QTime(w[3], w[4], w[5]));
    }
    updateControls();
}

// With on true the input is reopened by name, so the time stamp read by openInFile is read again
// here and passed over in doRead.
void DiscWriterPlugin::startRead(bool on)
{
    if (!on) {
        stopRead(QString());
        return;
    }
    if (replaying)
        stopRead(QString());
    reader.reset();
    inFile.reset();
    // The index and word count restart at 0 for every replay.
    replayIndex = 0;
    readCount = 0;
    if (!inName.isEmpty()) {
        inFile = std::make_unique<QFile>(inName);
        if (!inFile->open(QIODevice::ReadOnly))
            inFile.reset();
    }
    if (!inFile) {
        stopRead(QStringLiteral("Error opening input file"));
        return;
    }
    reader = std::make_unique<RecordReader>(inFile.get());
    output.clear();
    replaying = true;
    // computeFrameSize runs after replaying is set here, and again in stopRead after it is
    // cleared.
    computeFrameSize();
    replayClock.start();
    // Estimates measure progress from byte 0.
    replayStartPos = 0;
    updateProgress();
    replayTimer->start();
    updateControls();
    emit readingChanged(true);
}

void DiscWriterPlugin::updateProgress()
{
    if (!progressBar)
        return;
    progressBar->setVisible(replaying);
    if (!replaying || !inFile)
        return;
    const qint64 total = inFile->size();
    const qint64 pos = inFile->pos();
    // The value is in thousandths of the file: 250 bytes of 1000 give 250; an empty file gives 0.
    progressBar->setValue(total > 0 ? int(pos * 1000 / total) : 0);
    const qint64 ms = replayClock.elapsed();
    const qint64 done = pos - replayStartPos;
    QString left = QStringLiteral("…");
    // Time left = elapsed × bytes left / bytes done, shown only after 200 ms and some progress.
    // Example: 2000 ms for 10 MB with 30 MB left gives 6 s; 90 s shows as "1.5 min".
    if (done > 0 && ms > 200) {
        const double seconds = double(ms) / 1000.0 * double(total - pos) / double(done);
        left = seconds < 60 ? QStringLiteral("%1 s").arg(qCeil(seconds))
                            : QStringLiteral("%1 min").arg(QString::number(seconds / 60.0, 'f', 1));
    }
    const double mb = 1024.0 * 1024.0;
    progressBar->setFormat(QStringLiteral("%1 of %2 MB, %3 left")
                               .arg(QString::number(pos / mb, 'f', 1), QString::number(total / mb, 'f', 1), left));
}

// Also runs when no replay is active: then it only stops the timer, hides the bar and updates the
// controls, with no refresh flag and no signal.
void DiscWriterPlugin::stopRead(const QString& error)
{
    replayTimer->stop();
    const bool was = replaying;
    replaying = false;
    updateProgress();
    if (was)
        refreshPending = true;
    computeFrameSize();
    updateControls();
    if (!error.isEmpty())
        showError(error);
    if (was)
        emit readingChanged(false);
}

// The loop also ends once stopRead clears replaying. Any status other than Ok stops the replay,
// and End also reports the words read.
void DiscWriterPlugin::doRead()
{
    for (int k = 0; k < recordsPerTick && replaying && reader; ++k) {
        const RecordReader::Status status = reader->next();
        if (status == RecordReader::End) {
            stopRead(QString());
            emit statusChanged(QStringLiteral("%1: replay of %2 finished, %3 words read")
                                   .arg(getName(), inFileNamePart)
                                   .arg(readCount),
                               -1, 0);
            return;
        }
        if (status != RecordReader::Ok) {
            stopRead(QStringLiteral("%1\n%2 (at byte %3)")
                         .arg(reader->message(status), inFileNamePart)
                         .arg(reader->recordStart()));
            return;
        }
        const int type = reader->type();
        const qint32* w = reader->words();
        StreamFormat::Property p;
        if (type == StreamFormat::RecData) {
            readCount += reader->count();
            // The index is clamped to int for writeData. Because replayIndex advances by each
            // record's count, the pieces of a large record continue one another until an Index
            // record sets it anew.
            writeData(w, reader->count(), int(qBound<qint64>(INT_MIN, replayIndex, INT_MAX)));
            replayIndex += reader->count();
        } else if (type == StreamFormat::RecDataOdd) {
            readCount += reader->count();
            // Odd data counts its words in readCount but passes its byte count and does not move
            // replayIndex.
            writeOddData(reinterpret_cast<const char*>(w), reader->byteCount(),
                         int(qBound<qint64>(INT_MIN, replayIndex, INT_MAX)));
        } else if (type == StreamFormat::RecIndex) {
            replayIndex = w[0];
        } else if (type == StreamFormat::RecInit) {
            initInt();
        } else if (type == StreamFormat::RecTimestamp) {
            // The start time of a (possibly appended) file: nothing to pass on.
        } else if (StreamFormat::fromRecordType(type, &p)) {
            propertyInt(p, w[0]);
        } else {
            stopRead(QStringLiteral("Unexpected format of input file\n(Unknown record type)"));
            return;
        }
    }
    updateProgress();
}
