#pragma once
// CopyThread: the sync writer's conversion of its temporary log (64-bit values, text blocks and markers) into the
// output file, as text rows or as binary 10-byte time tags.

#include "utilif/ithread.h"

#include <QString>
#include <atomic>

class QIODevice;

/// Converts a sync writer's temporary file into its output file on a thread of its own. It owns the temporary file
/// from the start: after a success it is removed; after a failure it is kept as the only copy of the measurement,
/// renamed beside the intended output (or where it was) as NAME.unconverted.log.
class CopyThread : public IThread
{
    Q_OBJECT
public:
    /// `precision`: digits of the text numbers; -1 prints each 64-bit word as an integer; below -1 copies time-tag
    /// events into 10-byte binary records.
    CopyThread(QString tempName, QString outputName, int columns, int precision);
    ~CopyThread() override;

    bool finishedFlag() const { return done.load(); }
    /// Empty on success; read it once finishedFlag() is true.
    QString message() const { return error; }
    QString outputName() const { return outName; }
    /// Where the log was kept after a failed conversion (empty after a success).
    QString keptLogName() const { return keptName; }

    /// The conversion itself, from any device to any device (tests and benchmarks call it directly).
    static bool convert(QIODevice& in, QIODevice& out, int columns, int precision, QString* error);

    /// The 8-byte markers of the temporary file, in file order.
    static const char textMarker[8];
    static const char zeroMarker[8];
    static const char oneMarker[8];
    /// The byte that ends a text block of the temporary file ('@').
    static constexpr char textEnd = 64;

protected:
    void run() override;

private:
    /// Renames the log after a failed conversion; returns the sentence that says where it is.
    QString keepLog();
    QString tempName;
    QString keptName;
    QString outName;
    int columns;
    int precision;
    QString error;
    std::atomic<bool> done{false};
};
