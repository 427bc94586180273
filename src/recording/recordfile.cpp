/*
 * Reads and writes the disc writer's record files. RecordReader::next reads a 4-byte type and, for
 * Data, Timestamp and DataOdd, a count word, then the words into its fixed buffer, converted from
 * little-endian. A Data record larger than the buffer is handed out over several calls through
 * remaining. RecordSink gathers whole records in its own buffer and writes them when the next
 * record would not fit or a second has passed. committed tracks the file bytes that form whole
 * records, and fail cuts the file back to it. close flushes, syncs on Unix and times the sync.
 */
#include "recording/recordfile.h"

#include "framework/streamformat.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>

#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// A short read is Truncated and a negative one ReadError with the device's text; n = 0 returns Ok
// without touching the device.
RecordReader::Status RecordReader::readWords(qint32* to, int n)
{
    const qint64 bytes = qint64(n) * 4;
    if (bytes == 0)
        return Ok;
    const qint64 got = device->read(reinterpret_cast<char*>(to), bytes);
    if (got < 0) {
        error = device->errorString();
        return ReadError;
    }
    if (got != bytes)
        return Truncated;
    // Words are converted in place, so the buffer holds host-order values.
    for (int i = 0; i < n; ++i)
        to[i] = qFromLittleEndian(to[i]);
    return Ok;
}

RecordReader::Status RecordReader::next()
{
    // The offset is taken before any read, so recordStart names the record that failed as well as
    // the one read.
    start = device->pos();
    // Example: a Data count of 10000 with bufferWords 4096 gives 4096 words at first (remaining
    // 5904), then 4096 here (remaining 1808), then the last 1808.
    if (remaining > 0) {
        // The next piece of a large data record.
        const int n = int(qMin<qint64>(remaining, bufferWords));
        const Status s = readWords(buffer, n);
        if (s != Ok)
            return s;
        recType = StreamFormat::RecData;
        recCount = n;
        remaining -= n;
        continuation = true;
        return Ok;
    }
    continuation = false;
    char first[4];
    const qint64 got = device->read(first, 4);
    if (got < 0) {
        error = device->errorString();
        return ReadError;
    }
    if (got == 0)
        return End;
    // One to three bytes at the end form no whole type word and count as Truncated.
    if (got < 4)
        return Truncated;
    recType = qFromLittleEndian<qint32>(first);
    // Types without a count word carry exactly one word.
    recCount = 1;
    recBytes = 0;
    if (recType < 0)
        return NegativeType;
    if (recType == StreamFormat::RecData || recType == StreamFormat::RecTimestamp ||
        recType == StreamFormat::RecDataOdd) {
        qint32 n = 0;
        const Status s = readWords(&n, 1);
        if (s != Ok)
            return s;
        if (n < 0)
            return BadCount;
        if (recType == StreamFormat::RecDataOdd) {
            recBytes = n;
            // The byte count is rounded up to whole words: 10 bytes read 3 words, padding
            // included.
            n = int((qint64(n) + 3) / 4);
        }
        // Only Data may be split. Other types report TooLarge after the count word, without
        // reading their body.
        if (n > bufferWords) {
            if (recType != StreamFormat::RecData)
                return TooLarge;
            remaining = n - bufferWords;
            n = bufferWords;
        }
        recCount = n;
    }
    const Status s = readWords(buffer, recCount);
    // After a failed body read no pieces stay pending, so the next call starts with a type word.
    if (s != Ok)
        remaining = 0;
    return s;
}

QString RecordReader::message(Status status) const
{
    switch (status) {
    case TooLarge:
        return QStringLiteral("Read buffer too small");
    case Truncated:
        return QStringLiteral("Unexpected end of input file\n(The last record is incomplete)");
    case BadCount:
        return QStringLiteral("Unexpected format of input file\n(Negative record length)");
    case NegativeType:
        return QStringLiteral("Unexpected format of input file\n(Negative record type)");
    case ReadError:
        return QStringLiteral("Error reading input file\n(%1)").arg(error);
    case Ok:
    case End:
        break;
    }
    return QString();
}

RecordSink::RecordSink() = default;

RecordSink::~RecordSink()
{
    if (isOpen())
        close();
}

bool RecordSink::isOpen() const
{
    return file && file->isOpen();
}

// Any earlier file is closed without flushing, so its buffered records are dropped; the file is
// unbuffered because all writing goes through this sink's own buffer.
bool RecordSink::open(const QString& fileName)
{
    abandon();
    name = fileName;
    error.clear();
    committed = 0;
    buffer.clear();
    buffer.reserve(bufferBytes);
    file = std::make_unique<QFile>(fileName);
    // Our own buffer keeps whole records together; QFile's would split them at its own boundaries.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = file->errorString();
        file.reset();
        return false;
    }
    sinceFlush.start();
    return true;
}

// Returns false so callers can return its result directly; the buffer is emptied because its
// records can no longer reach the file.
bool RecordSink::fail(const QString& what)
{
    error = what;
    if (file) {
        // Cut off the record that was written in part; what stays is whole.
        file->resize(committed);
        file->close();
        file.reset();
    }
    buffer.clear();
    return false;
}

// Loops over partial writes; a write of 0 or fewer bytes counts as failure.
bool RecordSink::writeOut(const char* data, qint64 length)
{
    while (length > 0) {
        const qint64 n = file->write(data, length);
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool RecordSink::flush()
{
    if (!isOpen())
        return false;
    if (!buffer.isEmpty()) {
        if (!writeOut(buffer.constData(), buffer.size()))
            return fail(file->errorString());
        // committed grows only after the whole buffer is in the file, so it always ends at a
        // record boundary.
        committed += buffer.size();
        buffer.clear();
    }
    sinceFlush.restart();
    return true;
}

bool RecordSink::write(const char* head, qint64 headLength, const char* body, qint64 bodyLength)
{
    if (!isOpen())
        return false;
    const qint64 total = headLength + bodyLength;
    // Example: 200 KiB buffered and a 100 KiB record exceed 256 KiB, so the buffer is written
    // first. A failed flush has already closed the sink through fail.
    if (buffer.size() + total > bufferBytes && !flush())
        return false;
    if (total > bufferBytes) {
        // A big record goes straight to the file (the buffer is empty now).
        if (!writeOut(head, headLength) || !writeOut(body, bodyLength))
            return fail(file->errorString());
        committed += total;
        return true;
    }
    buffer.append(head, int(headLength));
    if (bodyLength > 0)
        buffer.append(body, int(bodyLength));
    // A slow stream still reaches the disk within about a second.
    if (sinceFlush.elapsed() > 1000)
        return flush();
    return true;
}

// The sync follows the flush so syncSeconds times only the disk sync; where there is no fsync it
// measures almost nothing.
bool RecordSink::close()
{
    if (!isOpen())
        return false;
    if (!flush())
        return false;
    QElapsedTimer t;
    t.start();
#ifdef Q_OS_UNIX
    if (::fsync(file->handle()) != 0)
        return fail(QStringLiteral("The file could not be synchronised to the disk"));
#endif
    syncSeconds = t.nsecsElapsed() / 1e9;
    file->close();
    // Errors reported at close are kept in errorString.
    const bool ok = file->error() == QFileDevice::NoError;
    if (!ok)
        error = file->errorString();
    file.reset();
    return ok;
}

// committed is left as it is; open resets it.
void RecordSink::abandon()
{
    buffer.clear();
    if (file) {
        file->close();
        file.reset();
    }
}
