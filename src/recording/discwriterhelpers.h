#pragma once
// Small helpers shared by the disc writer's source files (discwriterplugin*.cpp): record heads, names of files.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtEndian>

#include <initializer_list>

namespace discwriter {

constexpr int recordsPerTick = 50;

// Little-endian words of a record head.
inline QByteArray words(std::initializer_list<qint32> list)
{
    QByteArray b(int(list.size()) * 4, Qt::Uninitialized);
    char* p = b.data();
    for (qint32 w : list) {
        qToLittleEndian(w, p);
        p += 4;
    }
    return b;
}

inline QByteArray hex(qint64 v)
{
    return QByteArray::number(quint32(v), 16);
}

inline bool sameFile(const QString& a, const QString& b)
{
    return !a.isEmpty() && !b.isEmpty() && QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

inline QString conflictText(const QString& file)
{
    return QStringLiteral("Can't use file '%1'\nfor reading and writing at the same time.").arg(file);
}

inline QString nativePath(const QString& file)
{
    return QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
}

// A name that holds a file (or a folder) already; a device such as /dev/null holds no recording to keep.
inline bool nameTaken(const QString& name)
{
    const QFileInfo fi(name);
    return fi.exists() && (fi.isFile() || fi.isDir());
}

inline bool isTagEncoding(int encoding)
{
    return encoding == 5 || encoding == 7 || encoding == 9 || encoding == 10;
}

} // namespace discwriter
