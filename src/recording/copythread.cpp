#include "recording/copythread.h"

#include "recording/filenumbering.h"
#include "utilif/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <vector>

const char CopyThread::textMarker[8] = {'\x16', '\xf6', '\x19', '\x50', '\x7c', '\x40', '\x10', '\x33'};
const char CopyThread::zeroMarker[8] = {'\x45', '\xf6', '\x19', '\x50', '\x7c', '\x40', '\x10', '\x33'};
const char CopyThread::oneMarker[8] = {'\x73', '\xf6', '\x19', '\x50', '\x7c', '\x40', '\x10', '\x33'};

namespace {

// Reads a device in large pieces; the converter takes bytes from it one value at a time.
class ChunkReader
{
public:
    explicit ChunkReader(QIODevice& in) : in(in), buf(1 << 20) {}
    /// True when the end came from a read error rather than the end of the data.
    bool failed() const { return readFailed; }
    /// Copies n bytes; false at the end of the data (a short tail is dropped).
    bool take(char* to, int n)
    {
        if (end - pos < n && !refill(n))
            return false;
        std::memcpy(to, buf.data() + pos, size_t(n));
        pos += n;
        return true;
    }
    /// Calls f(const char*, int) for the bytes up to the next text end (excluded) and consumes the end byte.
    template <class F> void copyText(F&& f)
    {
        for (;;) {
            if (pos == end && !refill(1))
                return;
            const char* start = buf.data() + pos;
            const void* hit = std::memchr(start, CopyThread::textEnd, size_t(end - pos));
            if (hit) {
                const int n = int(static_cast<const char*>(hit) - start);
                f(start, n);
                pos += n + 1;
                return;
            }
            f(start, end - pos);
            pos = end;
        }
    }

private:
    bool refill(int need)
    {
        const int keep = end - pos;
        std::memmove(buf.data(), buf.data() + pos, size_t(keep));
        pos = 0;
        end = keep;
        while (end < need) {
            const qint64 got = in.read(buf.data() + end, qint64(buf.size() - end));
            if (got < 0)
                readFailed = true;
            if (got <= 0)
                return false;
            end += int(got);
        }
        return true;
    }

    QIODevice& in;
    std::vector<char> buf;
    int pos = 0;
    int end = 0;
    bool readFailed = false;
};

// Collects output and writes it in large pieces; remembers the first failure.
class ChunkWriter
{
public:
    explicit ChunkWriter(QIODevice& out) : out(out) { buf.reserve(1 << 20); }
    void put(const char* p, int n)
    {
        buf.append(p, n);
        if (buf.size() >= (1 << 20))
            flush();
    }
    void put(char c) { buf.append(c); }
    bool flush()
    {
        if (ok && !buf.isEmpty() && out.write(buf) != buf.size())
            ok = false;
        buf.clear();
        return ok;
    }
    bool ok = true;

private:
    QIODevice& out;
    QByteArray buf;
};

} // namespace

// ---- CopyThread ----

CopyThread::CopyThread(QString tempName, QString outputName, int columns, int precision)
    : tempName(std::move(tempName)), outName(std::move(outputName)), columns(qMax(1, columns)), precision(precision)
{
}

CopyThread::~CopyThread()
{
    wait();
}

bool CopyThread::convert(QIODevice& in, QIODevice& out, int columns, int precision, QString* error)
{
    ChunkReader reader(in);
    ChunkWriter writer(out);
    char v[16];
    if (precision < -1) {
        // Binary time tags: 16-byte events become 10-byte records (time, low 16 bits of the channel).
        while (reader.take(v, 8)) {
            if (std::memcmp(v, textMarker, 8) == 0) {
                reader.copyText([](const char*, int) {});
                continue;
            }
            if (!reader.take(v + 8, 8))
                break;
            qint64 time, channel;
            std::memcpy(&time, v, 8);
            std::memcpy(&channel, v + 8, 8);
            char rec[10];
            qToLittleEndian<qint64>(time, rec);
            qToLittleEndian<quint16>(quint16(channel), rec + 8);
            writer.put(rec, 10);
        }
    } else {
        char format[32];
        std::snprintf(format, sizeof format, "%%%d.%dE", precision + 8, precision);
        int column = 0;
        char number[64];
        while (reader.take(v, 8)) {
            int n;
            if (std::memcmp(v, textMarker, 8) == 0) {
                if (column > 0)
                    writer.put('\n');
                column = 0;
                reader.copyText([&writer](const char* p, int len) { writer.put(p, len); });
                continue;
            } else if (std::memcmp(v, zeroMarker, 8) == 0) {
                n = std::snprintf(number, sizeof number, "0");
            } else if (std::memcmp(v, oneMarker, 8) == 0) {
                n = std::snprintf(number, sizeof number, "1");
            } else if (precision == -1) {
                qint64 raw;
                std::memcpy(&raw, v, 8);
                n = std::snprintf(number, sizeof number, "%20lld", static_cast<long long>(raw));
            } else {
                double d;
                std::memcpy(&d, v, 8);
                n = std::snprintf(number, sizeof number, format, d);
            }
            writer.put(number, qBound(0, n, int(sizeof number) - 1));
            if (++column >= columns) {
                writer.put('\n');
                column = 0;
            } else {
                writer.put(" ; ", 3);
            }
        }
        if (column > 0)
            writer.put('\n');
    }
    if (!writer.flush()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    if (reader.failed()) {
        if (error)
            *error = QStringLiteral("the log could not be read: %1").arg(in.errorString());
        return false;
    }
    return true;
}

void CopyThread::run()
{
    QFile in(tempName);
    // Every write is checked and the file gets its final name only when complete (a plain QSaveFile takes a short
    // last write for success).
    WholeFile out(outName);
    const bool binary = precision < -1;
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Error reading temporary file %1").arg(QDir::toNativeSeparators(tempName));
    } else if (!out.open(binary ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::Text)) {
        error = QStringLiteral("Error opening output file %1").arg(QDir::toNativeSeparators(outName));
    } else {
        QString why;
        if (!convert(in, out, columns, precision, &why) || !out.commit()) {
            out.discard();
            error = QStringLiteral("Error writing output file %1\n%2")
                        .arg(QDir::toNativeSeparators(outName), why.isEmpty() ? out.errorString() : why);
        }
    }
    in.close();
    if (error.isEmpty())
        QFile::remove(tempName);
    else
        error += keepLog();
    done.store(true);
}

QString CopyThread::keepLog()
{
    // The log is the only copy of the measurement: keep it beside the output it was meant for, else where it is.
    const QFileInfo target(outName);
    const QStringList places = {target.absolutePath(), QFileInfo(tempName).absolutePath()};
    for (const QString& dir : places) {
        QString name = dir + QLatin1Char('/') + target.fileName() + QStringLiteral(".unconverted.log");
        for (int i = 0; i < 1000 && QFileInfo::exists(name); ++i)
            name = increaseFileNumber(QFileInfo(name));
        if (QFile::rename(tempName, name) || (QFile::copy(tempName, name) && QFile::remove(tempName))) {
            keptName = name;
            break;
        }
    }
    if (keptName.isEmpty())
        keptName = tempName;
    return QStringLiteral("\nThe recording is kept, not converted, in %1").arg(QDir::toNativeSeparators(keptName));
}
