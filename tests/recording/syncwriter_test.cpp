// The sync writer: rows of several columns through a temporary file into text, cyclic logs per packet, time tags,
// and conversions that fail.
#include "recording/discwriterplugin.h"
#include "recording/syncwriterplugin.h"
#include "support/failingdevice.h"
#include "support/recordingplugin.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Each test gets a fresh writer with a recording plug-in as its successor, so the words the writer
// passes on can be checked apart from the file it writes.
struct SyncChain
{
    SyncChain()
    {
        // This is switched off before the writer exists; the tests learn of failures only from the
        // errors list filled below.
        SyncWriterPlugin::setMessageBoxes(false);
        writer = std::make_unique<SyncWriterPlugin>(nullptr, QStringLiteral("sync"));
        sink = new RecordingPlugin;
        writer->setSuccessor(sink);
        // Only severity 2 is gathered: a clean run compares errors with an empty list, and a
        // failed conversion expects exactly one entry. The lambda captures this, so a SyncChain
        // must stay where it was built.
        QObject::connect(writer.get(), &GPlugin::statusChanged, [this](QString text, int, int severity) {
            if (severity == 2)
                errors << text;
        });
        writer->setDataUnitX(128);
        writer->setDataUnitVal(128);
    }
    std::unique_ptr<SyncWriterPlugin> writer;
    RecordingPlugin* sink;
    QStringList errors;
};

// Only data rows are kept: empty lines and header lines that start with '#' are dropped. A file
// that cannot be opened yields one line naming it, so a row comparison fails with the path in
// view; for example, a size check for 204800 rows sees 1.
QStringList dataLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("<cannot open %1>").arg(path)};
    QStringList out;
    // Splitting a file that ends in a newline leaves an empty last element, and the isEmpty test
    // drops it along with blank lines.
    for (const QString& l : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (!l.isEmpty() && !l.startsWith(QLatin1Char('#')))
            out << l;
    return out;
}

// Points the temporary folder (TMPDIR) to a folder of the test's own while it lives: other tests that run at the
// same time make and remove temporaries too, so only an own folder tells what a test left behind.
struct OwnTemporaryFolder
{
    // qgetenv returns a null array when TMPDIR is unset, and the destructor uses that to unset the
    // variable instead of leaving it empty.
    explicit OwnTemporaryFolder(const QString& parent) : old(qgetenv("TMPDIR"))
    {
        const QString own = parent + QStringLiteral("/tmp");
        // The folder lies inside the test's QTemporaryDir, so it is removed with that directory.
        QDir().mkpath(own);
        // On Unix, QDir::tempPath reads TMPDIR, so from here on leftoverTemporaries looks only in
        // this folder.
        qputenv("TMPDIR", QFile::encodeName(own));
    }
    // Each test declares this after its QTemporaryDir, so it is destroyed first and TMPDIR points
    // back before the folder goes.
    ~OwnTemporaryFolder()
    {
        if (old.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", old);
    }
    QByteArray old;
};

// Tests take this list before and after a run and expect it to be equal, so a temporary the writer
// leaves behind shows up as an extra name.
QStringList leftoverTemporaries()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("orvik-syncwriter-*")}, QDir::Files);
}

} // namespace

TEST(SyncWriter_Text, RowsOfThreeColumnsWithHeader)
{
    QTemporaryDir dir;
    const OwnTemporaryFolder own(dir.path());
    // This is taken before the chain is built, so the writer's own temporary cannot already be on
    // it.
    const QStringList before = leftoverTemporaries();
    SyncChain c;
    // The names fill the columns after t in order. The third column has no name here and falls
    // back to X[3] in the header checked below.
    c.writer->setOption(QStringLiteral("columndescr"), QStringLiteral("Height:Current"));
    // The '@' comes out as "(at)" in the first header line, as the check below expects.
    c.writer->setOption(QStringLiteral("description"), QStringLiteral("Bench @ lab 2"));
    c.writer->setDataEncoding(GPlugin::DataEncoding(0x0701)); // 16-bit stream with three channels
    // The column count follows the encoding at once, before any data arrives.
    EXPECT_EQ(c.writer->columnCount(), 3);
    // Each raw value becomes (raw − offset) / phys. The first sample 1, 3, 5 gives 0, 1, 2, and
    // the second sample 7, 9, 11 gives 3, 4, 5, as the expected rows show.
    c.writer->setDataOffsetVal(1);
    c.writer->setDataPhysVal(2);
    const QString out = dir.filePath(QStringLiteral("rows.txt"));
    c.writer->setOutputName(out);
    c.writer->onStartWrite(true);
    EXPECT_EQ(c.writer->stateText(), QStringLiteral("Recording"));
    const int w[] = {1, 3, 5, 7, 9, 11, 13}; // two samples; the seventh word is an incomplete sample
    // The lone 13 makes no row in the file, yet it still reaches the sink.
    c.writer->setData(w, 7, 0);
    c.writer->onStartWrite(false);
    c.writer->onStartWrite(false); // a second stop without new data converts nothing
    // After the double stop at most one conversion runs, because the second stop had no data.
    EXPECT_LE(c.writer->runningConversions(), 1);
    // The file checks below run only after the conversions finish within 10000 ms; ASSERT stops
    // the test otherwise, so it never reads a half-written output.
    ASSERT_TRUE(c.writer->waitForConversions(10000));
    EXPECT_EQ(c.errors, QStringList());
    EXPECT_EQ(c.sink->words.size(), 7); // the stream passes on whole

    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The header is checked by position: the description is first, a time stamp second, and the
    // column names fifth.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines.at(0), QStringLiteral("# Bench (at) lab 2"));
    // mid(2) skips the "# " prefix. Only the form of the time is checked, not its value.
    EXPECT_TRUE(QDateTime::fromString(lines.at(1).mid(2), QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid());
    EXPECT_EQ(lines.at(4), QStringLiteral("# t ; Height ; Current ; X[3]"));
    // t counts samples 0 and 1. The values are printed with seven decimals by default, which the
    // floataccuracy test below narrows.
    EXPECT_EQ(dataLines(out), (QStringList{"  0.0000000E+00 ;   0.0000000E+00 ;   1.0000000E+00 ;   2.0000000E+00",
                                           "  1.0000000E+00 ;   3.0000000E+00 ;   4.0000000E+00 ;   5.0000000E+00"}));
    // An equal list shows that the temporary was removed after a good conversion.
    EXPECT_EQ(leftoverTemporaries(), before);
    // The state returns to Idle only once the conversion has finished.
    EXPECT_EQ(c.writer->stateText(), QStringLiteral("Idle"));
}

TEST(SyncWriter_Text, CountsAreWordsAlsoForFortyEightBitSamples)
{
    QTemporaryDir dir;
    SyncChain c;
    c.writer->setOption(QStringLiteral("decoding"), QStringLiteral("int48fps"));
    c.writer->setOption(QStringLiteral("markers"), QStringLiteral("1"));
    // Accuracy 2 gives the two decimals seen in the expected rows, against seven in the default
    // output.
    c.writer->setOption(QStringLiteral("floataccuracy"), QStringLiteral("2"));
    c.writer->setOutputName(dir.filePath(QStringLiteral("fps.txt")));
    c.writer->onStartWrite(true);
    quint32 lo, hi;
    // -5 is split into the low and high words of one 48-bit sample; the second row of each block
    // reads it back as -5.00E+00.
    StreamFormat::encode48(-5, &lo, &hi);
    // Two samples of one column: four words. The first carries marker bits 24...30 in both words.
    const int w[] = {int(0x03000007), int(0x01000000), int(lo), int(hi)};
    c.writer->setData(w, 4, 0);
    // Index 4 counts words, not samples: the repeated block produces rows with t at 2 and 3, not 4
    // and 5.
    c.writer->setData(w, 4, 4); // the next two samples: x runs on by two steps
    c.writer->onStartWrite(false);
    ASSERT_TRUE(c.writer->waitForConversions(10000));
    EXPECT_EQ(dataLines(dir.filePath(QStringLiteral("fps.txt"))),
              (QStringList{"  0.00E+00 ;   7.00E+00 ;   1.31E+02", "  1.00E+00 ;  -5.00E+00 ;   1.63E+04",
                           "  2.00E+00 ;   7.00E+00 ;   1.31E+02", "  3.00E+00 ;  -5.00E+00 ;   1.63E+04"}));
}

TEST(SyncWriter_Files, CyclicLogWritesOneNumberedFilePerPacket)
{
    QTemporaryDir dir;
    SyncChain c;
    c.writer->setDataOrder(GPlugin::cyclic);
    // A range of 100 sets the packet size, as the next line checks.
    c.writer->setDataRangeX(100);
    EXPECT_EQ(c.writer->packetSize(), 100);
    c.writer->setOutputName(dir.filePath(QStringLiteral("cyc.txt")));
    // The single-shot button is disabled while the cyclic log runs.
    c.writer->onAutoWrite(true);
    EXPECT_FALSE(c.writer->singleButton()->isEnabled());
    QVector<int> half(50);
    // Each of the four packets arrives as two halves of 50 words at indices 0 and 50, and the
    // first word of packet p is p*1000.
    for (int packet = 0; packet < 4; ++packet) {
        for (int i = 0; i < 50; ++i)
            half[i] = packet * 1000 + i;
        c.writer->setData(half.constData(), 50, 0);
        for (int i = 0; i < 50; ++i)
            half[i] = packet * 1000 + 50 + i;
        c.writer->setData(half.constData(), 50, 50);
    }
    c.writer->onAutoWrite(false);
    ASSERT_TRUE(c.writer->waitForConversions(20000));
    EXPECT_EQ(c.errors, QStringList());
    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    // The first file keeps the plain name and later ones get _0, _1, _2. In name order '.' sorts
    // before '_', so the file at position k holds packet k.
    EXPECT_EQ(files, (QStringList{"cyc.txt", "cyc_0.txt", "cyc_1.txt", "cyc_2.txt"}));
    for (int k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(qPrintable(files.at(k)));
        const QStringList rows = dataLines(dir.filePath(files.at(k)));
        ASSERT_EQ(rows.size(), 100);
        // The first field after ';' must be k*1000 for file k, so packets are neither merged nor
        // reordered.
        EXPECT_DOUBLE_EQ(rows.first().section(QLatin1Char(';'), 1).trimmed().toDouble(), k * 1000);
    }
}

TEST(SyncWriter_Files, FailedConversionKeepsTheLogAndSaysWhere)
{
    QTemporaryDir dir;
    const OwnTemporaryFolder own(dir.path());
    const QStringList before = leftoverTemporaries();
    SyncChain c;
    // The missing/dir folders are never made: recording succeeds, and only the conversion into the
    // output fails.
    const QString out = dir.filePath(QStringLiteral("missing/dir/out.txt"));
    c.writer->setOutputName(out);
    c.writer->onStartWrite(true);
    const int w[] = {1, 2, 3};
    c.writer->setData(w, 3, 0);
    c.writer->onStartWrite(false);
    ASSERT_TRUE(c.writer->waitForConversions(10000));
    ASSERT_EQ(c.errors.size(), 1);
    const QString error = c.errors.first();
    EXPECT_TRUE(error.contains(QStringLiteral("Error opening output file"))) << qPrintable(error);
    // The message gives the output path with native separators.
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(out)));
    EXPECT_FALSE(QFileInfo::exists(out));
    // The folder of the output does not exist: the log stays in the temporary folder under a name that says what
    // it is, and the message gives it.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("kept, not converted, in (.*)$")).match(error);
    ASSERT_TRUE(m.hasMatch()) << qPrintable(error);
    const QString kept = QDir::fromNativeSeparators(m.captured(1));
    EXPECT_TRUE(kept.endsWith(QStringLiteral("out.txt.unconverted.log"))) << qPrintable(kept);
    QFile log(kept);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("# t ; X[1]")); // the header and the rows are all there
    // With the kept log removed by hand, the temporary folder must match the earlier list, so the
    // writer left nothing else there.
    log.remove();
    EXPECT_EQ(leftoverTemporaries(), before);

    // A log that cannot be read converts to nothing and says so; it is not taken for a short log.
    FailingDevice failing;
    QByteArray converted;
    QBuffer dst(&converted);
    dst.open(QIODevice::WriteOnly);
    QString why;
    EXPECT_FALSE(CopyThread::convert(failing, dst, 2, 7, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("could not be read"))) << qPrintable(why);
}

TEST(SyncWriter_Files, ReSentEncodingKeepsOneHeaderAndLogButtonFollowsACyclicLog)
{
    QTemporaryDir dir;
    SyncChain c;
    const QString out = dir.filePath(QStringLiteral("one.txt"));
    c.writer->setOutputName(out);
    // With this option the single button starts a log, and its checked state follows isLogging.
    c.writer->setOption(QStringLiteral("cyclic"), QStringLiteral("1"));
    c.writer->setDataEncoding(GPlugin::Int32Enc);
    c.writer->singleButton()->click();
    EXPECT_TRUE(c.writer->isLogging());
    EXPECT_TRUE(c.writer->singleButton()->isChecked()); // logging runs: the button stays down
    const int w[] = {1, 2};
    c.writer->setData(w, 2, 0);
    // The same encoding arriving again during the log must not start a second header; the count
    // below expects the column header once.
    c.writer->setDataEncoding(GPlugin::Int32Enc); // re-sent, unchanged
    c.writer->setData(w, 2, 2);
    // The second click ends the log and starts the conversion.
    c.writer->singleButton()->click();
    ASSERT_TRUE(c.writer->waitForConversions(10000));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count("# t ; X[1]"), 1);
}

TEST(SyncWriter_Files, QuittingDuringALogConvertsItCompletely)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("quit.txt"));
    {
        SyncChain c;
        c.writer->setOutputName(out);
        c.writer->onStartWrite(true);
        // There are 50 blocks of 4096 words each, with indices that run on without a gap, so
        // 204800 rows are expected.
        QVector<int> block(4096, 3);
        for (int i = 0; i < 50; ++i)
            c.writer->setData(block.constData(), block.size(), i * block.size());
    } // the writer goes while logging
    EXPECT_EQ(dataLines(out).size(), 50 * 4096);
    // Hidden files are counted too, so a partial output under a dot name would also fail the
    // check.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 1); // no stray partial output
}

TEST(SyncWriter_TimeTags, EventsAsTextAndAsBinaryRecords)
{
    QTemporaryDir dir;
    // Encoding 5: a high word sets the base, then two events on channels 1 and 3.
    const int w[] = {int(0x10000001), 0x00000010, int(0x40000020)};
    // The same three words go once to text and once, through the .bin name, to binary records.
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        SyncChain c;
        c.writer->setDataEncoding(GPlugin::DataEncoding(5));
        EXPECT_EQ(c.writer->decoding(), 2);
        const QString out = dir.filePath(binary ? QStringLiteral("tags.bin") : QStringLiteral("tags.txt"));
        c.writer->setOutputName(out);
        c.writer->onStartWrite(true);
        c.writer->setData(w, 3, 0);
        c.writer->onStartWrite(false);
        ASSERT_TRUE(c.writer->waitForConversions(10000));
        EXPECT_EQ(c.errors, QStringList());
        if (!binary) {
            // The channel is the decoder's (1 to 8), as in every file of the system.
            EXPECT_EQ(dataLines(out), (QStringList{"           268435472 ;                    1",
                                                   "           268435488 ;                    3"}));
            continue;
        }
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        // Each record is an 8-byte little-endian time followed by a 2-byte channel, so the two
        // events take 20 bytes.
        ASSERT_EQ(b.size(), 20);
        EXPECT_EQ(qFromLittleEndian<qint64>(b.constData()), 0x10000010);
        EXPECT_EQ(qFromLittleEndian<quint16>(b.constData() + 8), 1);
        EXPECT_EQ(qFromLittleEndian<qint64>(b.constData() + 10), 0x10000020);
        EXPECT_EQ(qFromLittleEndian<quint16>(b.constData() + 18), 3);
    }
}

TEST(CopyThread_Convert, MarkersTextAndTailOfTheTemporaryFile)
{
    QByteArray in;
    // The raw 8 bytes of the double are appended in host byte order.
    auto number = [&in](double d) { in.append(reinterpret_cast<const char*>(&d), 8); };
    // Text after a text marker is copied up to the '@', which does not appear in the output.
    in.append(CopyThread::textMarker, 8);
    in.append("# head\n@");
    number(1.5);
    in.append(CopyThread::zeroMarker, 8);
    in.append(CopyThread::oneMarker, 8);
    number(-2);
    in.append(CopyThread::textMarker, 8); // ends the begun row
    in.append("# more\n@");
    in.append("\x01\x02\x03", 3); // a cut value at the end is dropped
    QBuffer src(&in);
    src.open(QIODevice::ReadOnly);
    QByteArray out;
    QBuffer dst(&out);
    dst.open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(CopyThread::convert(src, dst, 3, 1, &error));
    // The values 1.5, zero and one fill one row. -2 begins the next row, which the text marker
    // ends with a trailing " ; ". The three cut bytes leave no trace.
    EXPECT_EQ(out.toStdString(), "# head\n  1.5E+00 ; 0 ; 1\n -2.0E+00 ; \n# more\n");
}

TEST(DiscWriter_TimeTags, TimeTagsAsTextAndAsRawRecords)
{
    QTemporaryDir dir;
    const int w[] = {0x00000005, int(0x10000001), 0x00000010, int(0x40000020)}; // the first event has no base yet
    for (const auto format : {DiscWriterPlugin::Hex, DiscWriterPlugin::Binary}) {
        DiscWriterPlugin::setMessageBoxes(false);
        DiscWriterPlugin writer(nullptr, QStringLiteral("tags"));
        const QString out = dir.filePath(QStringLiteral("tags%1").arg(int(format)));
        writer.setDataEncoding(GPlugin::DataEncoding(5));
        writer.setFormat(format);
        // The output file is opened before writing starts; the file is read back only after the
        // stop.
        writer.openOutFile(out);
        writer.startWrite(true);
        writer.setData(w, 4, 0);
        writer.startWrite(false);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        if (format == DiscWriterPlugin::Hex) {
            // The first event, which has no base yet, is missing; the rest are written as decimal
            // time and channel, separated by " , ".
            EXPECT_EQ(b, QByteArray("268435472 , 1\n268435488 , 3\n"));
        } else {
            ASSERT_EQ(b.size(), 20); // no records: just the events
            EXPECT_EQ(qFromLittleEndian<qint64>(b.constData() + 10), 0x10000020);
            EXPECT_EQ(qFromLittleEndian<quint16>(b.constData() + 18), 3);
        }
    }
}

TEST(TimeTags_BothWriters, OneTagCarriesOneChannelNumberInEveryFile)
{
    QTemporaryDir dir;
    // Encoding 5: a high word, then events on every channel 1 to 8.
    QVector<int> w{int(0x10000001)};
    for (int ch = 0; ch < 8; ++ch)
        w << int((quint32(ch) << 29) | quint32(0x10 + ch));
    // The second field, after the separator, holds the channel.
    auto channels = [](const QStringList& lines, const QString& sep) {
        QStringList out;
        for (const QString& l : lines)
            out << l.section(sep, 1).trimmed();
        return out;
    };

    SyncChain sync;
    sync.writer->setDataEncoding(GPlugin::DataEncoding(5));
    const QString syncOut = dir.filePath(QStringLiteral("sync.txt"));
    sync.writer->setOutputName(syncOut);
    sync.writer->onStartWrite(true);
    sync.writer->setData(w.constData(), w.size(), 0);
    sync.writer->onStartWrite(false);
    ASSERT_TRUE(sync.writer->waitForConversions(10000));

    DiscWriterPlugin::setMessageBoxes(false);
    DiscWriterPlugin disc(nullptr, QStringLiteral("disc"));
    disc.setDataEncoding(GPlugin::DataEncoding(5));
    disc.setFormat(DiscWriterPlugin::Decimal);
    disc.openOutFile(dir.filePath(QStringLiteral("disc.txt")));
    disc.startWrite(true);
    disc.setData(w.constData(), w.size(), 0);
    disc.startWrite(false);

    const QStringList expected{"1", "2", "3", "4", "5", "6", "7", "8"};
    EXPECT_EQ(channels(dataLines(syncOut), QStringLiteral(";")), expected);
    // The disc writer's file separates its fields with ',' instead of ';'.
    EXPECT_EQ(channels(dataLines(disc.outFileName()), QStringLiteral(",")), expected);
}
