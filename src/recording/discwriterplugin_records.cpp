/*
 * Writes each part of a recording to the output sink in the chosen format: "binary" writes word
 * records, "debug" writes hex text lines with record names, and "hex" and "decimal" write plain
 * value lines, decimal in physical units. Every write goes through sinkWrite (or calls writeFailed
 * directly). On a failed write, writeFailed abandons the sink, clears writing and reports the
 * file, so every caller returns false and the recording stops. writeFileStart opens a file with a
 * time stamp and the current property table, writeProperty adds each later change, and
 * writeDataRecord and writeOddData write the blocks.
 */
#include "recording/discwriterplugin.h"

#include "recording/discwriterhelpers.h"
#include "recording/recordfile.h"
#include "recording/physicalscale.h"
#include "recording/timetags.h"
#include "utilif/algo.h"

#include <QDateTime>
#include <QFileInfo>

#include <vector>

using namespace discwriter;

bool DiscWriterPlugin::sinkWrite(const QByteArray& bytes)
{
    // A sink that is not open gives false without calling writeFailed, so a stopped recording is
    // not reported again.
    if (!sink->isOpen())
        return false;
    if (sink->write(bytes))
        return true;
    writeFailed();
    return false;
}

void DiscWriterPlugin::writeFailed()
{
    const QString file = QFileInfo(sink->fileName()).absoluteFilePath();
    const QString why = sink->errorString();
    sink->abandon();
    // writingChanged(false) is emitted only when a recording was running, but the sink is
    // abandoned and the error shown in either case.
    const bool was = writing;
    writing = false;
    updateControls();
    showError(QStringLiteral("Error writing output file %1\n%2\nThe recording stopped; the file holds the data up to "
                             "the last complete record.")
                  .arg(QDir::toNativeSeparators(file), why));
    if (was)
        emit writingChanged(false);
}

bool DiscWriterPlugin::writeFileStart()
{
    const StreamFormat& t = active();
    // A binary file of time tags gets no start records, so it begins straight with the data.
    if (outFormat == Binary && timeTags())
        return true;
    const QDateTime now = QDateTime::currentDateTime();
    const int stamp[6] = {now.date().year(), now.date().month(),  now.date().day(),
                          now.time().hour(), now.time().minute(), now.time().second()};
    // Binary start: RecTimestamp with count 6 and the six date and time fields, then RecInit if
    // upstream sent Init and this is not a replay, then a type and value pair for each set
    // property, in record-type order.
    if (outFormat == Binary) {
        QByteArray b = words({StreamFormat::RecTimestamp, 6});
        for (int v : stamp)
            b += words({v});
        if (upstreamInit && !replaying)
            b += words({StreamFormat::RecInit, 0});
        for (int type = 0; type < StreamFormat::RecordTypeCount; ++type) {
            StreamFormat::Property p;
            if (StreamFormat::fromRecordType(type, &p) && t.isSet(p))
                b += words({type, t.value(p)});
        }
        return sinkWrite(b);
    }
    // Debug writes the same start as text with hex values; the decimal header is written later by
    // writeTextHeader, before the first data line.
    if (outFormat == Debug) {
        QByteArray b = "Timestamp Count=6\n";
        for (int v : stamp)
            b += hex(v) + '\n';
        for (int type = 0; type < StreamFormat::RecordTypeCount; ++type) {
            StreamFormat::Property p;
            if (StreamFormat::fromRecordType(type, &p) && t.isSet(p))
                b += QByteArray(StreamFormat::recordTypeName(type)) + '=' + hex(t.value(p)) + '\n';
        }
        return sinkWrite(b);
    }
    return true;
}

bool DiscWriterPlugin::writeProperty(int type, int value)
{
    if (outFormat == Binary && !timeTags())
        return sinkWrite(words({type, value}));
    if (outFormat == Debug)
        return sinkWrite(QByteArray(StreamFormat::recordTypeName(type)) + '=' + hex(value) + '\n');
    return true;
}

QByteArray DiscWriterPlugin::decodeTimeTags(const int* data, int count, bool binary)
{
    QByteArray out;
    // A stream of plain words (tagEncoding 0) is decoded as encoding 5. In binary each event is 10
    // bytes: 8 bytes of time, then 2 bytes of channel, both little-endian. In text, time 1000 on
    // channel 3 becomes "1000 , 3".
    tdc->decode(tagEncoding() ? tagEncoding() : 5, data, count, [&out, binary](const TimeTagDecoder::Event* e, int n) {
        for (int i = 0; i < n; ++i) {
            if (binary) {
                char rec[10];
                qToLittleEndian<qint64>(e[i].time, rec);
                qToLittleEndian<quint16>(quint16(e[i].channel), rec + 8);
                out.append(rec, 10);
            } else {
                out += QByteArray::number(e[i].time) + " , " + QByteArray::number(e[i].channel) + '\n';
            }
        }
    });
    return out;
}

bool DiscWriterPlugin::writeDataRecord(const int* data, int count, int index)
{
    if (!sink->isOpen())
        return false;
    if (outFormat == Binary) {
        if (rawTags())
            return writeTags(data, count, true, QByteArray());
        // Records of at most the replay's buffer, each with its index, so that every recording replays.
        for (int pos = 0; pos < count; pos += RecordReader::bufferWords) {
            const int n = qMin(count - pos, RecordReader::bufferWords);
            const QByteArray head =
                words({StreamFormat::RecIndex, int(qint64(index) + pos), StreamFormat::RecData, n});
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            // On little-endian hosts the words go straight from the caller's buffer; other hosts
            // swap a copy.
            const char* body = reinterpret_cast<const char*>(data + pos);
#else
            std::vector<qint32> le(data + pos, data + pos + n);
            for (qint32& w : le)
                w = qToLittleEndian(w);
            const char* body = reinterpret_cast<const char*>(le.data());
#endif
            // Head and body go in one write; this path bypasses sinkWrite, so it calls writeFailed
            // itself.
            if (!sink->write(head.constData(), head.size(), body, qint64(n) * 4)) {
                writeFailed();
                return false;
            }
        }
        return true;
    }
    QByteArray head;
    if (outFormat == Debug) {
        // TimeDiff is the milliseconds since the previous debug data record; the first record
        // shows 0.
        const qint64 diff = hasLastData ? lastData.restart() : 0;
        if (!hasLastData) {
            lastData.start();
            hasLastData = true;
        }
        head += "Index=" + hex(index) + '\n';
        head += "TimeDiff=" + QByteArray::number(qAbs(diff)) + '\n';
        head += "Data Count=" + hex(count) + '\n';
    }
    if (tagEncoding())
        return writeTags(data, count, false, head);
    return writeTextWords(data, count, index, head);
}

void DiscWriterPlugin::writeOddData(const char* bytes, int byteCount, int index)
{
    if (writing && byteCount > 0 && sink->isOpen()) {
        bool ok = true;
        if (outFormat == Binary && !rawTags()) {
            // "DataOdd" records: the byte count, then the bytes padded to whole words.
            const int maxBytes = RecordReader::bufferWords * 4;
            for (int pos = 0; pos < byteCount && ok; pos += maxBytes) {
                const int n = qMin(byteCount - pos, maxBytes);
                QByteArray rec = words({StreamFormat::RecIndex, index, StreamFormat::RecDataOdd, n});
                rec.append(bytes + pos, n);
                // The padding makes the record end on a whole word: 5 bytes get 3 zero bytes, and
                // 8 bytes get none.
                rec.append(QByteArray((4 - n % 4) % 4, '\0'));
                ok = sinkWrite(rec);
            }
        } else if (outFormat != Binary && tagEncoding() == 10) {
            // 10-byte tags split at any byte: the decoder takes the bytes with a negative count.
            QByteArray head;
            if (outFormat == Debug)
                head = "Index=" + hex(index) + "\nDataOdd Count=" + hex(byteCount) + '\n';
            // The negative count tells the decoder that the buffer holds bytes, not words.
            ok = writeTags(reinterpret_cast<const int*>(bytes), -byteCount, false, head);
        } else if (outFormat != Binary) {
            // Plain words with a short last one: the bytes as little-endian words, the last padded with zeros.
            std::vector<int> padded(size_t((qint64(byteCount) + 3) / 4), 0);
            for (int i = 0; i < byteCount; ++i)
                padded[size_t(i / 4)] |= int(quint32(quint8(bytes[i])) << (8 * (i % 4)));
            QByteArray head;
            if (outFormat == Debug)
                head = "Index=" + hex(index) + "\nDataOdd Count=" + hex(byteCount) + '\n';
            ok = writeTextWords(padded.data(), int(padded.size()), index, head);
        } else {
            // Raw 56-bit tags come in whole words; a byte block cannot be one.
            ok = false;
            if (!oddWarned)
                emit statusChanged(QStringLiteral("%1: a block of %2 bytes is not a whole number of 56-bit time tags "
                                                  "and is not recorded")
                                       .arg(getName())
                                       .arg(byteCount),
                                   -1, 2);
            oddWarned = true;
        }
        // The word count is rounded up, so 5 bytes count as 2 words.
        if (ok)
            written += (byteCount + 3) / 4;
    }
    // Byte blocks are passed on whether or not they were recorded; only "block" during writing
    // holds them back.
    if (!(writing && blocked) && successor)
        successor->setDataOdd(reinterpret_cast<const int*>(bytes), byteCount, index);
}

bool DiscWriterPlugin::writeTags(const int* data, int count, bool binary, const QByteArray& prefix)
{
    return sinkWrite(prefix + decodeTimeTags(data, count, binary));
}

bool DiscWriterPlugin::writeTextWords(const int* data, int count, int index, const QByteArray& head)
{
    QByteArray text = head;
    if (outFormat == Hex || outFormat == Debug) {
        text.reserve(text.size() + count * 9);
        for (int i = 0; i < count; ++i)
            text += hex(data[i]) + '\n';
        return sinkWrite(text);
    }

    // Decimal: physical units, with the header before the first line and after a change of the units or PhysX.
    if (textHeader && !headerWritten && !writeTextHeader())
        return false;
    const PhysicalScale scale(active());
    const QByteArray ux = textHeader ? QByteArray() : scale.unitX.toLatin1();
    const QByteArray uv = textHeader ? QByteArray() : scale.unitVal.toLatin1();
    // The estimate is one number of floatAccuracy digits plus about 10 characters for the
    // exponent, sign and separators, per column.
    text.reserve(count * (twoColumn ? 2 * (floatAccuracy + 10) : floatAccuracy + 10));
    for (int k = 0; k < count; ++k) {
        if (twoColumn) {
            // x comes from the sample's position in the stream (index plus k), so a block
            // continues the x axis of the one before it.
            const double x = scale.xAt(double(qint64(index) + k));
            text += QByteArray::number(x, 'e', floatAccuracy) + ' ' + ux + " ; ";
        }
        const double v = scale.valueOf(data[k]);
        text += QByteArray::number(v, 'e', floatAccuracy) + ' ' + uv + '\n';
    }
    return sinkWrite(text);
}

bool DiscWriterPlugin::writeTextHeader()
{
    const PhysicalScale scale(active());
    const QString& ux = scale.unitX;
    const QString& uv = scale.unitVal;
    QString h =
        description.isEmpty() ? QStringLiteral("# Orvik data log\n") : QStringLiteral("# %1\n").arg(description);
    h += QStringLiteral("# %1\n").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    if (twoColumn) {
        h += QStringLiteral("# Unit X: %1\n# Unit Y: %2\n# X ; Y\n").arg(ux, uv);
    } else {
        h += QStringLiteral("# Step X: %1 %2\n# Unit Y: %3\n")
                 .arg(QString::number(scale.step, 'e', floatAccuracy), ux, uv);
    }
    // The flag is set even if the write fails, since a failure has then stopped the recording.
    headerWritten = true;
    return sinkWrite(h.toLatin1());
}
