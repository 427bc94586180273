// The disc writer as a chain element: recording formats, per-frame files, replay of binary recordings and what
// happens to damaged files and failed writes.
#include "recording/discwriterplugin.h"
#include "recording/filenumbering.h"
#include "recording/recordfile.h"
#include "support/failingdevice.h"
#include "support/recordingplugin.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

struct Chain
{
    Chain()
    {
        // Message boxes are turned off before the writer is built, so failures reach the test as
        // statusChanged messages, which the lambda below collects, rather than as dialogs.
        DiscWriterPlugin::setMessageBoxes(false);
        writer = std::make_unique<DiscWriterPlugin>(nullptr, QStringLiteral("rec writer"));
        sink = new RecordingPlugin;
        writer->setSuccessor(sink);
        // Each status message is stored as "severity:text", for example "2:Error opening output
        // file ...", so errors() can pick out severity 2 by prefix.
        QObject::connect(writer.get(), &GPlugin::statusChanged, [this](QString text, int, int severity) {
            messages << QStringLiteral("%1:%2").arg(severity).arg(text);
        });
    }
    /// Replays `file` to the end (or the first error).
    bool replay(const QString& file)
    {
        // The file is opened first and replay then started; replay() is false only if the writer
        // is still replaying after 10 s. A damaged file that stops with an error message still
        // ends the replay, so it gives true.
        writer->openInFile(file);
        writer->startRead(true);
        return QTest::qWaitFor([this] { return !writer->isReplaying(); }, 10000);
    }
    bool record(const QString& file, DiscWriterPlugin::Format format)
    {
        // The format is set before the file is opened, because a format change is refused while an
        // output file is open (see the layout options test).
        writer->setFormat(format);
        writer->openOutFile(file);
        writer->startWrite(true);
        // The writer's own state is returned, so a file that could not be opened or written shows
        // up as false here.
        return writer->isWriting();
    }
    // Only severity 2 messages are kept, joined with '|', so an empty string means no error was
    // reported.
    QString errors() const { return messages.filter(QRegularExpression(QStringLiteral("^2:"))).join(QLatin1Char('|')); }

    std::unique_ptr<DiscWriterPlugin> writer;
    RecordingPlugin* sink;
    QStringList messages;
};

// A stream with every recordable property, init and data blocks; no value repeats.
void feedStream(GPlugin* p)
{
    // The stream holds 5 + 3 + 8 + 2 = 18 data words in all, which is the wordsRead() count the
    // round-trip test expects.
    p->init();
    p->setDataOrder(GPlugin::forBack);
    p->setDataEncoding(GPlugin::Int32Enc);
    p->setDataBinning(3);
    p->setDataRangeX(4);
    p->setDataRangeY(2);
    p->setDataRangeZ(7);
    p->setDataOffsetX(-5);
    p->setDataOffsetY(6);
    p->setDataOffsetZ(8);
    p->setDataOffsetVal(9);
    p->setDataPhysX(1000);
    p->setDataPhysY(2000);
    p->setDataPhysZ(3000);
    p->setDataPhysVal(11);
    p->setDataTrigger(GPlugin::scanner);
    p->setDataRotation(12);
    p->setDataUnitX(0x17E);
    p->setDataUnitZ(0x180);
    p->setDataUnitVal(0x280);
    // The largest and smallest int check that words round-trip bit for bit, sign included.
    const int a[] = {1, -2, 3, 0x7fffffff, -0x7fffffff - 1};
    p->setData(a, 5, 0);
    // Three words starting at the second element, placed at index 5, right after the first five.
    p->setData(a + 1, 3, 5);
    // A second init followed by a new RangeX checks that a property change between two inits is
    // recorded and replayed in place.
    p->init();
    p->setDataRangeX(8);
    const int b[] = {10, 20, 30, 40, 50, 60, 70, 80};
    p->setData(b, 8, 0);
    p->setData(b, 2, 8);
}

// A file that cannot be opened reads as an empty array, so a missing file simply compares unequal
// to the expected bytes.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each word becomes 4 little-endian bytes, so le({0, 1, 5}) is 12 bytes: record type 0, count 1
// and the data word 5, the layout the damaged-file cases build by hand.
QByteArray le(std::initializer_list<qint32> words)
{
    QByteArray b;
    for (qint32 w : words) {
        char c[4];
        qToLittleEndian(w, c);
        b.append(c, 4);
    }
    return b;
}

// ASSERT_TRUE in a void helper returns only from the helper; the QFile is closed when f goes out
// of scope, so the bytes are on disk before the caller replays them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Each case is traced by its input path: an existing number after the last underscore is increased
// (run_9 gives run_10), otherwise _0 is added before the extension; -3, an empty suffix and a
// number too long for an int all count as no number.
TEST(IncreaseFileNumber, FollowsTheNumberingRule)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"/d/run.txt", "/d/run_0.txt"},
        {"/d/run_0.txt", "/d/run_1.txt"},
        {"/d/run_9.txt", "/d/run_10.txt"},
        {"/d/a_b.txt", "/d/a_b_0.txt"},
        {"/d/a.b.txt", "/d/a_0.txt"},
        {"/d/noext", "/d/noext_0"},
        {"/d/2024.log", "/d/2024_2025.log"}, // a base name that is a number counts as the number
        {"/d/x_.txt", "/d/x__0.txt"},
        {"/d/x_-3.txt", "/d/x_-3_0.txt"},
        {"/d/x_99999999999999999999.txt", "/d/x_99999999999999999999_0.txt"},
    };
    // SCOPED_TRACE names the input path in any failure, since all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(increaseFileNumber(QFileInfo(QLatin1String(c.in))), QLatin1String(c.out));
    }
}

// A binary recording replayed through a fresh chain must reach the sink with the same calls, in
// the same order, as the live stream did.
TEST(DiscWriter_Replay, BinaryRecordingReplaysTheSameCallsInOrder)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("stream.dat"));
    Chain live;
    ASSERT_TRUE(live.record(file, DiscWriterPlugin::Binary));
    feedStream(live.writer.get());
    // Stopping the write closes the file, so it is complete before it is opened for reading.
    live.writer->startWrite(false);
    ASSERT_TRUE(QFileInfo::exists(file));

    Chain replayed;
    ASSERT_TRUE(replayed.replay(file));
    EXPECT_EQ(replayed.errors(), QString());
    // The sink records each call as a string, so this comparison covers order, values and indices
    // at once.
    EXPECT_EQ(replayed.sink->calls, live.sink->calls);
    EXPECT_EQ(replayed.writer->wordsRead(), 18);
    EXPECT_TRUE(replayed.writer->recordedDateTime().isValid());
}

// Two recordings that differ only in how often the same two property values are set before each
// data block.
TEST(DiscWriter_Replay, UnchangedPropertiesAreNotRecordedAgain)
{
    QTemporaryDir dir;
    const QString once = dir.filePath(QStringLiteral("once.dat")), twice = dir.filePath(QStringLiteral("twice.dat"));
    for (const QString& file : {once, twice}) {
        Chain c;
        ASSERT_TRUE(c.record(file, DiscWriterPlugin::Binary));
        const int w[] = {1};
        // The first file gets one pass, the second five, each pass with the same RangeX and
        // UnitVal.
        for (int i = 0; i < (file == once ? 1 : 5); ++i) {
            c.writer->setDataRangeX(512);
            c.writer->setDataUnitVal(0x280);
            c.writer->setData(w, 1, i);
        }
        c.writer->startWrite(false);
    }
    // The second file holds four more index and data records (4 x 20 bytes) and no more property records.
    EXPECT_EQ(QFileInfo(twice).size() - QFileInfo(once).size(), 4 * 20);
}

TEST(DiscWriter_Replay, PassesOverTimeStampsAndForwardsZRecordsOnlyDuringReplay)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("z.dat"));
    // No leading time stamp (null recorded date), a time stamp in the middle (two recordings joined), z records.
    writeFile(file, le({22, 5, 19, 6, 1, 0, 0, 2, 7, 8}) + le({18, 6, 2024, 1, 2, 3, 4, 5}) +
                        le({20, 9, 21, 0x180, 1, 2, 0, 1, 42}));
    Chain c;
    // A live property set before the replay; the sink is cleared next so only the replayed calls
    // are compared.
    c.writer->setDataRangeX(100); // live, before the replay
    c.sink->clear();
    ASSERT_TRUE(c.replay(file));
    EXPECT_EQ(c.errors(), QString());
    // The file has no time stamp at its start, so the recorded date stays null; the time stamp in
    // the middle does not set it.
    EXPECT_FALSE(c.writer->recordedDateTime().isValid());
    // The expected calls show how the hand-built words pair up: type 22 with value 5 becomes
    // setDataRangeZ 5, 19/6 setDataPhysZ 6, and so on, with the time stamp record passed over
    // without any call.
    EXPECT_EQ(c.sink->calls, (QStringList{QStringLiteral("setDataRangeZ 5"), QStringLiteral("setDataPhysZ 6"),
                                          QStringLiteral("setData 2 @0: 7 8"), QStringLiteral("setDataOffsetZ 9"),
                                          QStringLiteral("setDataUnitZ 384"), QStringLiteral("setData 1 @2: 42")}));
    // The next live call brings back the live values, not the replayed z values.
    c.sink->clear();
    // The first live call after the replay sends the live RangeX 100 again before its own call, so
    // the sink does not keep the replayed z values.
    c.writer->setDataRangeY(3);
    EXPECT_EQ(c.sink->calls, (QStringList{QStringLiteral("setDataRangeX 100"), QStringLiteral("setDataRangeY 3")}));
}

// Each case pairs the bytes with the message the replay must stop with, and with how many data
// words reached the sink before it stopped.
TEST(DiscWriter_Replay, DamagedFilesStopWithTheirMessage)
{
    QTemporaryDir dir;
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* message; // empty: a clean end
        int wordsBefore;
    } cases[] = {
        {"unknown type", le({0, 1, 5, 24, 1, 0, 1, 6}), "(Unknown record type)", 1},
        {"negative type", le({0, 1, 5, -1, 1}), "(Negative record type)", 1},
        {"data record cut off", le({0, 1, 5, 0, 4097}), "Unexpected end of input file", 1},
        {"time stamp above the buffer", le({0, 1, 5, 18, 4097}), "Read buffer too small", 1},
        {"odd block above the buffer", le({0, 1, 5, 23, 4096 * 4 + 1}), "Read buffer too small", 1},
        {"negative count", le({0, 1, 5, 0, -4}), "(Negative record length)", 1},
        {"huge count", le({0, 0x7fffffff}), "Unexpected end of input file", 0},
        {"buffer-sized record", le({0, 4096}) + QByteArray(4096 * 4, '\0'), "", 4096},
        {"empty file", QByteArray(), "", 0},
    };
    // All cases reuse one file name; writeFile truncates it each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("damaged.dat"));
        writeFile(file, c.bytes);
        Chain chain;
        ASSERT_TRUE(chain.replay(file));
        // wordsBefore counts the words delivered before the damage, e.g. the single word 5 of the
        // first data record in most cases.
        EXPECT_EQ(chain.sink->words.size(), c.wordsBefore);
        if (*c.message)
            EXPECT_TRUE(chain.errors().contains(QLatin1String(c.message))) << qPrintable(chain.errors());
        else
            EXPECT_EQ(chain.errors(), QString());
        // Every case, including an empty file, must leave the writer out of replay mode.
        EXPECT_FALSE(chain.writer->isReplaying());
    }
}

// A recording is cut at each byte of its last data record; what precedes the cut must still
// replay.
TEST(DiscWriter_Replay, CutAtEveryByteOfTheLastRecordReplaysWhatComesBefore)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("whole.dat"));
    Chain live;
    ASSERT_TRUE(live.record(file, DiscWriterPlugin::Binary));
    live.writer->setDataRangeX(16);
    const int a[] = {1, 2, 3}, b[] = {4, 5, 6, 7, 8};
    live.writer->setData(a, 3, 0);
    live.writer->setData(b, 5, 3);
    live.writer->startWrite(false);
    const QByteArray whole = readAll(file);
    // The last data record is 8 + 5 * 4 = 28 bytes: type, count and the five words of b.
    const int lastStart = whole.size() - (8 + 5 * 4); // the last data record; its index record comes before it
    // The cut runs from the start of the last data record up to one byte short of the whole file.
    for (int cut = lastStart; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const QString part = dir.filePath(QStringLiteral("cut.dat"));
        writeFile(part, whole.left(cut));
        Chain c;
        ASSERT_TRUE(c.replay(part));
        EXPECT_EQ(c.sink->words, QVector<int>({1, 2, 3}));
        EXPECT_EQ(c.sink->lastValue(QStringLiteral("setDataRangeX")), 16);
        // Cutting exactly at the record start ends between two records, which is a clean end with
        // no error.
        if (cut == lastStart)
            EXPECT_EQ(c.errors(), QString()); // ends between two records
        else
            EXPECT_TRUE(c.errors().contains(QStringLiteral("Unexpected end of input file"))) << qPrintable(c.errors());
    }
}

TEST(DiscWriter_Formats, TextFormatsOfASmallStream)
{
    QTemporaryDir dir;
    // Records a small stream in the given format with the given options and returns the written
    // file's text, removing the file so the next run starts fresh.
    auto run = [&dir](DiscWriterPlugin::Format format, const QStringList& options) {
        const QString file = dir.filePath(QStringLiteral("out.txt"));
        Chain c;
        for (const QString& o : options)
            c.writer->setOption(o.section(QLatin1Char('='), 0, 0), o.section(QLatin1Char('='), 1));
        EXPECT_TRUE(c.record(file, format));
        c.writer->setDataOrder(GPlugin::cyclic);
        c.writer->setDataRangeX(4);
        c.writer->setDataPhysX(3);
        c.writer->setDataUnitX(0x180);   // m
        c.writer->setDataUnitVal(0x280); // V
        c.writer->setDataPhysVal(2);
        c.writer->setDataOffsetVal(1);
        const int w[] = {1, 3, 5, -1};
        // Only three of the four words are written; the -1 never reaches the file.
        c.writer->setData(w, 3, 0);
        c.writer->startWrite(false);
        const QString written = c.writer->outFileName();
        const QString text = QString::fromLatin1(readAll(written));
        QFile::remove(written);
        return text;
    };
    // Hex writes the raw words; Decimal writes 0, 1, 2 for the words 1, 3, 5 with OffsetVal 1 and
    // PhysVal 2, each followed by the value unit V.
    EXPECT_EQ(run(DiscWriterPlugin::Hex, {}), QStringLiteral("1\n3\n5\n"));
    EXPECT_EQ(run(DiscWriterPlugin::Decimal, {}),
              QStringLiteral("0.000000000e+00 V\n1.000000000e+00 V\n2.000000000e+00 V\n"));

    QStringList debug = run(DiscWriterPlugin::Debug, {}).split(QLatin1Char('\n'));
    ASSERT_GT(debug.size(), 7);
    // The debug format starts with a time stamp record of six words, whose six lines are then
    // skipped.
    EXPECT_EQ(debug.takeFirst(), QStringLiteral("Timestamp Count=6"));
    debug = debug.mid(6);
    // Every property set before the data is listed in call order, then the index, a time
    // difference and the three data words.
    EXPECT_EQ(debug, (QStringList{"Order=2", "RangeX=4", "PhysX=3", "UnitX=180", "UnitVal=280", "Physval=2",
                                  "OffsetV=1", "Index=0", "TimeDiff=0", "Data Count=3", "1", "3", "5", ""}));

    // Two columns with the header: x centred on the offset (odd PhysX 3: x0 = 0 - 3/2 = -1), unit names in the header.
    const QStringList lines =
        run(DiscWriterPlugin::Decimal, {"textheader=1", "twocolumn=1", "floataccuracy=3", "description=Cell 4"})
            .split(QLatin1Char('\n'));
    // With both header options the output has two comment lines, two unit lines, the column line,
    // three data lines and a trailing empty string.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines.at(0), QStringLiteral("# Cell 4"));
    // The second header line is the recording time in the shown pattern, after the "# " prefix.
    EXPECT_TRUE(QDateTime::fromString(lines.at(1).mid(2), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).isValid());
    EXPECT_EQ(lines.mid(2), (QStringList{"# Unit X: m", "# Unit Y: V", "# X ; Y", "-1.000e+00  ; 0.000e+00 ",
                                         "0.000e+00  ; 1.000e+00 ", "1.000e+00  ; 2.000e+00 ", ""}));

    // With the header but one column, the header names the X step (PhysX 3 over RangeX... shown as
    // 1.0 m here) and the value unit.
    const QStringList oneColumn = run(DiscWriterPlugin::Decimal, {"textheader=1"}).split(QLatin1Char('\n'));
    ASSERT_GE(oneColumn.size(), 4);
    EXPECT_EQ(oneColumn.at(0), QStringLiteral("# Orvik data log"));
    EXPECT_EQ(oneColumn.at(2), QStringLiteral("# Step X: 1.000000000e+00 m"));
    EXPECT_EQ(oneColumn.at(3), QStringLiteral("# Unit Y: V"));
}

// In per-frame mode each frame of RangeX words goes to its own numbered file, even in binary
// format under a .txt name.
TEST(DiscWriter_Files, PerFrameFilesAreNumbered)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("run.txt"));
    Chain c;
    c.writer->setOption(QStringLiteral("fragment"), QStringLiteral("1"));
    c.writer->setDataOrder(GPlugin::cyclic);
    c.writer->setDataRangeX(512);
    // In cyclic order the frame size equals RangeX, here 512 words.
    EXPECT_EQ(c.writer->frameSize(), 512);
    ASSERT_TRUE(c.record(base, DiscWriterPlugin::Binary));
    QVector<int> block(1024);
    for (int i = 0; i < block.size(); ++i)
        block[i] = i;
    // 1024 words fill two frames: words 0..511 go to run.txt and 512..1023 to run_0.txt.
    c.writer->setData(block.constData(), 1024, 0);
    // A block at index 0 again starts a new frame and so run_1.txt with its 100 words.
    c.writer->setData(block.constData(), 100, 0);
    c.writer->startWrite(false);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{"run.txt", "run_0.txt", "run_1.txt"}));
    const struct
    {
        const char* file;
        int first, count;
    } expected[] = {{"run.txt", 0, 512}, {"run_0.txt", 512, 512}, {"run_1.txt", 0, 100}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        Chain r;
        ASSERT_TRUE(r.replay(dir.filePath(QLatin1String(e.file))));
        ASSERT_EQ(r.sink->words.size(), e.count);
        EXPECT_EQ(r.sink->words.first(), e.first);
        // Each file replays on its own, so each must repeat the properties at its start.
        EXPECT_EQ(r.sink->lastValue(QStringLiteral("setDataRangeX")), 512); // every file starts with the properties
    }
}

// A recording that received no data leaves no file behind; block(true) holds data back from the
// successor only while writing.
TEST(DiscWriter_Files, OutputWithoutDataIsRemovedAndBlockStopsTheStream)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("empty.txt"));
    Chain c;
    ASSERT_TRUE(c.record(file, DiscWriterPlugin::Binary));
    c.writer->setDataRangeX(3);
    // Only a property was set, no data, so stopping removes the empty file.
    c.writer->startWrite(false);
    EXPECT_FALSE(QFileInfo::exists(file));

    ASSERT_TRUE(c.record(file, DiscWriterPlugin::Hex));
    c.writer->block(true);
    const int w[] = {7};
    // While blocked the word is written to the file but not passed downstream.
    c.writer->setData(w, 1, 0);
    EXPECT_TRUE(c.sink->words.isEmpty());
    c.writer->startWrite(false);
    // After the write stops the block no longer applies, so the word goes downstream but not into
    // the file, which holds only "7\n".
    c.writer->setData(w, 1, 0); // not writing: block no longer applies
    EXPECT_EQ(c.sink->words, QVector<int>({7}));
    EXPECT_EQ(readAll(file), QByteArray("7\n"));
}

TEST(DiscWriter_Files, FailedWritesStopTheRecordingAndKeepWholeRecords)
{
    QTemporaryDir dir;
    {
        Chain c;
        QSignalSpy stopped(c.writer.get(), &DiscWriterPlugin::writingChanged);
        // /dev/full accepts the open but fails every write, so the recording must stop with a
        // write error.
        c.record(QStringLiteral("/dev/full"), DiscWriterPlugin::Binary);
        EXPECT_FALSE(c.writer->isWriting());
        EXPECT_TRUE(c.errors().contains(QStringLiteral("Error writing output file /dev/full")))
            << qPrintable(c.errors());
        EXPECT_FALSE(c.writer->outFileButton()->isEnabled() == false && c.writer->isWriting());
    }
    {
        Chain c;
        // The parent folders do not exist, so the open fails and the write button is disabled.
        c.record(dir.filePath(QStringLiteral("no/such/dir/x.txt")), DiscWriterPlugin::Binary);
        EXPECT_FALSE(c.writer->isWriting());
        EXPECT_TRUE(c.errors().contains(QStringLiteral("Error opening output file")));
        EXPECT_FALSE(c.writer->writeButton()->isEnabled());
    }

    // The disk fills in the middle of a recording: a file size limit makes the writes fail.
    const QString file = dir.filePath(QStringLiteral("full.dat"));
    // With SIGXFSZ ignored, a write past the file size limit fails with an error instead of ending
    // the test process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    Chain c;
    QSignalSpy stopped(c.writer.get(), &DiscWriterPlugin::writingChanged);
    ASSERT_TRUE(c.record(file, DiscWriterPlugin::Binary));
    rlimit limit = old;
    // The limit is set only after the file is open; 700001 bytes lands inside a record, so a write
    // fails partway.
    limit.rlim_cur = 700001; // not on a record boundary
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Each block costs 8 bytes of index record plus 8 + 1019 * 4 bytes of data record, 4100 bytes
    // in all, so the limit is reached after about 170 blocks.
    QVector<int> block(1019, 5);
    int blocks = 0;
    // The cap of 1000 blocks ends the loop even if writing never fails.
    while (c.writer->isWriting() && blocks < 1000) {
        c.writer->setData(block.constData(), block.size(), 0);
        ++blocks;
    }
    // The old limit is restored before any assert, so a failed assert cannot leave later tests
    // unable to write.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(c.writer->isWriting());
    // The spy sees writing turned on by record() and off by the failure, two changes.
    EXPECT_EQ(stopped.count(), 2); // on, then off by the failure
    EXPECT_TRUE(c.errors().contains(QStringLiteral("Error writing output file"))) << qPrintable(c.errors());
    EXPECT_TRUE(c.errors().contains(QDir::toNativeSeparators(file)));
    // Every block reached the sink, including those after the failure.
    EXPECT_EQ(c.sink->words.size(), blocks * 1019); // the stream went on downstream

    // The file is cut back to whole records, so it replays without error and holds a multiple of
    // 1019 words.
    Chain r;
    ASSERT_TRUE(r.replay(file));
    EXPECT_EQ(r.errors(), QString()); // whole records only
    EXPECT_GT(r.sink->words.size(), 0);
    EXPECT_EQ(r.sink->words.size() % 1019, 0);
    EXPECT_LE(QFileInfo(file).size(), 700001);
}

// The foreign menu has three actions, Off, Permanent and Per Frame, whose checks and the writer's
// controls follow the writing state.
TEST(DiscWriter_Controls, MenuAndButtonsFollowTheState)
{
    QTemporaryDir dir;
    Chain c;
    QMenu* menu = c.writer->getForeignMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions.at(0)->isChecked());
    c.writer->openOutFile(dir.filePath(QStringLiteral("m.txt")));
    // Choosing Per Frame starts writing with fragmenting and locks the format box and output file
    // button.
    actions.at(2)->trigger(); // "Per Frame"
    EXPECT_TRUE(c.writer->isWriting());
    EXPECT_TRUE(c.writer->isFragmenting());
    EXPECT_TRUE(actions.at(2)->isChecked());
    EXPECT_FALSE(c.writer->formatBox()->isEnabled());
    EXPECT_FALSE(c.writer->outFileButton()->isEnabled());
    actions.at(1)->trigger(); // "Permanent"
    EXPECT_TRUE(c.writer->isWriting());
    EXPECT_FALSE(c.writer->isFragmenting());
    actions.at(0)->trigger(); // "Off"
    EXPECT_FALSE(c.writer->isWriting());
    EXPECT_TRUE(c.writer->formatBox()->isEnabled());
    // With no file being written or read, the tooltip shows a dash for both.
    EXPECT_TRUE(c.writer->getToolTip(QPoint()).startsWith(QStringLiteral("Writer: -\nReader: -")));

    // A file that is being written cannot be opened for reading.
    const QString file = dir.filePath(QStringLiteral("busy.dat"));
    // The same file cannot be open for writing and reading at once; the read button stays
    // disabled.
    ASSERT_TRUE(c.record(file, DiscWriterPlugin::Binary));
    c.writer->openInFile(file);
    EXPECT_TRUE(c.errors().contains(QStringLiteral("for reading and writing at the same time")));
    EXPECT_FALSE(c.writer->readButton()->isEnabled());
    // A float accuracy that is not a number is ignored without throwing.
    c.writer->setOption(QStringLiteral("floataccuracy"), QStringLiteral("x")); // ignored, no throw
}

TEST(RecordReader, ReadsLargeDataRecordsInPiecesAndReportsReadErrors)
{
    // An older recording may hold a data record larger than the buffer: it comes out in pieces of the buffer.
    const int big = 2 * RecordReader::bufferWords + 3;
    // An index record with value 100, then one data record of 2 * bufferWords + 3 words holding 0,
    // 1, 2, ...
    QByteArray bytes = le({1, 100, 0, big});
    for (int i = 0; i < big; ++i)
        bytes += le({i});
    // A time stamp record one word larger than the buffer follows the data.
    bytes += le({18, RecordReader::bufferWords + 1});
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    RecordReader r(&in);
    ASSERT_EQ(r.next(), RecordReader::Ok); // the index
    int next = 0;
    // The data comes out in three pieces, buffer, buffer and 3 words; only pieces after the first
    // are flagged as continuations and the words run on unbroken.
    for (const int piece : {RecordReader::bufferWords, RecordReader::bufferWords, 3}) {
        ASSERT_EQ(r.next(), RecordReader::Ok);
        EXPECT_EQ(r.type(), 0);
        EXPECT_EQ(r.isContinuation(), next > 0);
        ASSERT_EQ(r.count(), piece);
        EXPECT_EQ(r.words()[0], next);
        EXPECT_EQ(r.words()[piece - 1], next + piece - 1);
        next += piece;
    }
    // A time stamp larger than the buffer is reported as TooLarge rather than split.
    EXPECT_EQ(r.next(), RecordReader::TooLarge); // a time stamp is never split

    // A device that fails is an error, not the end of the file.
    FailingDevice failing;
    // A device whose reads fail gives ReadError, with its own message, rather than the end of the
    // file.
    RecordReader bad(&failing);
    EXPECT_EQ(bad.next(), RecordReader::ReadError);
    EXPECT_TRUE(bad.message(RecordReader::ReadError).startsWith(QStringLiteral("Error reading input file")));
}

// Data blocks from one word up to a 1024 x 1024 frame, plus byte blocks, must replay word for word
// and byte for byte.
TEST(DiscWriter_Replay, EveryBlockSizeAndOddBlockReplaysWordForWord)
{
    QTemporaryDir dir;
    const struct
    {
        const char* name;
        int words; // a data block of this many words
        int odd;   // then a byte block of this many bytes (0: none)
    } cases[] = {
        {"one word", 1, 0},       {"the buffer", 4096, 0},      {"one past the buffer", 4097, 0},
        {"64 Ki words", 65536, 0}, {"a 1024x1024 frame", 1 << 20, 0}, {"odd blocks", 7, 10},
        {"odd block beyond the buffer", 3, 4096 * 4 * 2 + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<int> words(c.words);
        for (int i = 0; i < c.words; ++i)
            words[i] = int(quint32(i) * 2654435761u);
        QByteArray odd(c.odd, Qt::Uninitialized);
        for (int i = 0; i < c.odd; ++i)
            odd[i] = char(i * 7 + 1);
        const QString file = dir.filePath(QStringLiteral("%1.dat").arg(c.words));
        QFile::remove(file);
        Chain live;
        ASSERT_TRUE(live.record(file, DiscWriterPlugin::Binary));
        feedStream(live.writer.get());
        // The block is placed at index 100, after the stream from feedStream.
        live.writer->setData(words.constData(), c.words, 100);
        if (c.odd) {
            // The byte block is handed over as an int pointer with a byte count; a second 3-byte
            // block follows at index 9, so the sink holds odd + 3 bytes.
            live.writer->setDataOdd(reinterpret_cast<const int*>(odd.constData()), c.odd, 7);
            live.writer->setDataOdd(reinterpret_cast<const int*>(odd.constData()), 3, 9);
        }
        live.writer->startWrite(false);
        EXPECT_EQ(live.errors(), QString());
        EXPECT_EQ(live.sink->oddBytes.size(), c.odd ? c.odd + 3 : 0);

        Chain replayed;
        ASSERT_TRUE(replayed.replay(file));
        EXPECT_EQ(replayed.errors(), QString());
        EXPECT_TRUE(replayed.sink->words == live.sink->words);
        EXPECT_TRUE(replayed.sink->oddBytes == live.sink->oddBytes);
        // Every property and init as recorded; the large block arrives in pieces at consecutive indices.
        auto withoutData = [](QStringList calls) {
            // Removes data and byte-block calls, which may arrive in pieces, so the remaining
            // property and init calls can be compared exactly.
            calls.erase(std::remove_if(calls.begin(), calls.end(),
                                       [](const QString& l) { return l.startsWith(QLatin1String("setData ")) ||
                                                                     l.startsWith(QLatin1String("setDataOdd")); }),
                        calls.end());
            return calls;
        };
        EXPECT_EQ(withoutData(replayed.sink->calls), withoutData(live.sink->calls));
        const int n = replayed.sink->indices.size();
        int expectIndex = 100;
        // The large block arrives in (words + 4095) / 4096 pieces at consecutive indices, e.g.
        // 4097 words give two pieces, at 100 and 4196.
        for (int k = n - (c.words + 4095) / 4096; k < n; ++k, expectIndex += 4096)
            EXPECT_EQ(replayed.sink->indices.at(k), expectIndex);
    }
}

// Restarting a take in any way writes to the next free numbered name and leaves the first file
// untouched.
TEST(DiscWriter_Files, ASecondTakeNeverOverwritesTheFirst)
{
    QTemporaryDir dir;
    const QString run = dir.filePath(QStringLiteral("run.dat"));
    Chain c;
    QMenu* menu = c.writer->getForeignMenu();
    QAction* permanent = menu->actions().at(1);
    QAction* perFrame = menu->actions().at(2);
    ASSERT_TRUE(c.record(run, DiscWriterPlugin::Binary));
    const int w[] = {1, 2, 3};
    c.writer->setData(w, 3, 0);
    EXPECT_EQ(c.writer->fileLabel()->text(), QStringLiteral("writing run.dat"));
    // Choosing the mode already running changes nothing; the take goes on in run.dat.
    permanent->trigger(); // the mode that runs: nothing changes
    c.writer->setData(w, 3, 3);
    // With no frame size set, switching to Per Frame keeps the take in the same file, so run.dat
    // ends with nine words.
    perFrame->trigger(); // no frame size yet: the take goes on in the same file
    permanent->trigger();
    c.writer->setData(w, 3, 6);
    c.writer->startWrite(false);
    const QByteArray first = readAll(run);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("run.dat")});

    // Write off and on again; the chosen name again; the menu: each take gets the next free name.
    c.writer->startWrite(true);
    // The second take goes to run_0.dat since run.dat holds a recording.
    c.writer->setData(w, 3, 0);
    c.writer->startWrite(false);
    // Choosing run.dat again does not truncate it; the next take started from the menu gets
    // run_1.dat.
    c.writer->openOutFile(run); // a chosen name that holds a recording is not truncated by starting a take
    c.writer->closeOutFile();
    permanent->trigger();
    EXPECT_EQ(c.writer->fileLabel()->text(), QStringLiteral("writing run_1.dat"));
    c.writer->setData(w, 3, 0);
    // Switching to Per Frame during a take keeps writing run_1.dat; only the next frame would
    // start a new file.
    perFrame->trigger(); // the take goes on: the next frame would start the next file
    EXPECT_TRUE(c.writer->isWriting());
    EXPECT_EQ(c.writer->outFileName(), dir.filePath(QStringLiteral("run_1.dat")));
    c.writer->startWrite(false);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"run.dat", "run_0.dat", "run_1.dat"}));
    Chain r;
    // run.dat still holds the first take's nine words, untouched by the later takes.
    ASSERT_TRUE(r.replay(run));
    EXPECT_EQ(r.sink->words, QVector<int>({1, 2, 3, 1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(c.errors(), QString());
    Q_UNUSED(first);
}

// If the next per-frame file cannot be opened, the recording stops with an error naming that file,
// while the stream still flows downstream.
TEST(DiscWriter_Files, APerFrameFileThatCannotBeOpenedStopsTheRecordingAndNamesIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("frames"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Chain c;
    QSignalSpy changed(c.writer.get(), &DiscWriterPlugin::writingChanged);
    c.writer->setOption(QStringLiteral("fragment"), QStringLiteral("1"));
    c.writer->setDataOrder(GPlugin::cyclic);
    c.writer->setDataRangeX(4);
    // Cyclic order with RangeX 4 makes each 4-word block a frame and so a new file.
    ASSERT_TRUE(c.record(folder + QStringLiteral("/f.dat"), DiscWriterPlugin::Binary));
    const int w[] = {1, 2, 3, 4};
    c.writer->setData(w, 4, 0);
    // The folder goes (a disk unmounted, a folder deleted); with it the first file, so the next free name is f.dat.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The second frame needs a new file; with f.dat gone its name is free again, and the open
    // fails because the folder is gone.
    c.writer->setData(w, 4, 4);
    EXPECT_FALSE(c.writer->isWriting());
    EXPECT_FALSE(c.writer->writeButton()->isChecked());
    EXPECT_TRUE(c.writer->getForeignMenu()->actions().at(0)->isChecked()); // "Off"
    // Writing turned on and then off by the failure, two changes.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(c.errors().contains(QStringLiteral("Error opening output file ") +
                                    QDir::toNativeSeparators(folder + QStringLiteral("/f.dat"))))
        << qPrintable(c.errors());
    EXPECT_EQ(c.sink->words.size(), 8); // the stream went on downstream
}

// When the encoding changes between the record encoding and the raw tag encoding, the writer moves
// on to the next numbered file, so one file never holds both.
TEST(DiscWriter_Files, AnEncodingChangeNeverMixesRecordsAndRawTags)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mix.dat"));
    Chain c;
    c.writer->setDataEncoding(GPlugin::Int32Enc);
    ASSERT_TRUE(c.record(file, DiscWriterPlugin::Binary));
    const int words[] = {1, 2};
    c.writer->setData(words, 2, 0);
    // The switch to encoding 5 starts mix_0.dat, and the switch back starts mix_1.dat.
    c.writer->setDataEncoding(GPlugin::DataEncoding(5)); // records -> raw tags: the next file
    const int tags[] = {int(0x10000001), 0x00000010};
    c.writer->setData(tags, 2, 0);
    c.writer->setDataEncoding(GPlugin::Int32Enc); // and back: the file after
    c.writer->setData(words, 2, 2);
    c.writer->startWrite(false);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{"mix.dat", "mix_0.dat", "mix_1.dat"}));
    // The note about the encoding change may have any severity, so all messages are searched.
    EXPECT_TRUE(c.messages.join(QLatin1Char('|')).contains(QStringLiteral("the encoding changed")));
    for (const char* name : {"mix.dat", "mix_1.dat"}) {
        SCOPED_TRACE(name);
        Chain r;
        ASSERT_TRUE(r.replay(dir.filePath(QLatin1String(name))));
        EXPECT_EQ(r.errors(), QString());
        EXPECT_EQ(r.sink->words.size(), 2);
    }
    // The raw tag file is 10 bytes, not a multiple of the record layout.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("mix_0.dat"))).size(), 10); // one raw tag, no records
}

TEST(DiscWriter_Files, LayoutOptionsRecordFromTheStartAndTheDefaultNameKeepsItsFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("my snapshots"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A copy of the default preferences with the snapshot folder set to a folder whose name holds
    // a space.
    GPlugin::PrefData prefs = GPlugin::dfltPrefs;
    QString snapshotDir = folder;
    prefs.snapshotDir = &snapshotDir;
    const GPlugin::PrefData* old = GPlugin::prefs();
    GPlugin::setPrefs(&prefs);
    Chain c;
    // The old preferences are restored right after construction; the expected name below shows the
    // default output name is fixed when the writer is built.
    GPlugin::setPrefs(old);
    // The writer name "rec writer" becomes the file name rec-writer.txt, with the space replaced,
    // in the snapshot folder.
    EXPECT_EQ(c.writer->outFileName(), folder + QStringLiteral("/rec-writer.txt"));

    const QString file = dir.filePath(QStringLiteral("opt.dat"));
    c.writer->setOption(QStringLiteral("outfile"), file);
    c.writer->setOption(QStringLiteral("format"), QStringLiteral("binary"));
    // Options apply in the order given: output file and format first, then writing starts.
    c.writer->setOption(QStringLiteral("write"), QStringLiteral("1"));
    EXPECT_TRUE(c.writer->isWriting());
    EXPECT_EQ(c.writer->format(), DiscWriterPlugin::Binary);
    // The format cannot change while the file is open, so the recording stays binary and replays
    // as such.
    c.writer->setOption(QStringLiteral("format"), QStringLiteral("hex")); // refused while the file is open
    EXPECT_TRUE(c.errors().contains(QStringLiteral("format hex is not taken"))) << qPrintable(c.errors());
    const int w[] = {5};
    c.writer->setData(w, 1, 0);
    c.writer->setOption(QStringLiteral("write"), QStringLiteral("0"));
    EXPECT_FALSE(c.writer->isWriting());
    Chain r;
    ASSERT_TRUE(r.replay(file));
    EXPECT_EQ(r.sink->words, QVector<int>({5}));
    // An unknown format name is rejected with a message listing the accepted formats.
    c.writer->setOption(QStringLiteral("format"), QStringLiteral("tiff"));
    EXPECT_TRUE(c.errors().contains(QStringLiteral("format tiff is not one of"))) << qPrintable(c.errors());
}

TEST(DiscWriter_Replay, ProgressShowsPositionTotalAndHides)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("long.dat"));
    Chain live;
    ASSERT_TRUE(live.record(file, DiscWriterPlugin::Binary));
    // 200 blocks of 4096 words, each block an 8-byte index and a 16392-byte data record, about
    // 3,280,000 bytes in all.
    QVector<int> block(4096, 1);
    for (int i = 0; i < 200; ++i)
        live.writer->setData(block.constData(), block.size(), i * 4096);
    live.writer->startWrite(false);
    Chain c;
    // The widget is shown so that the progress bar can report itself visible.
    c.writer->getWidget()->show();
    c.writer->openInFile(file);
    c.writer->startRead(true);
    // One read tick replays only part of the file, so progress is between the start and the end.
    c.writer->doRead(); // one tick: 50 records of 200 blocks
    EXPECT_TRUE(c.writer->replayProgress()->isVisible());
    EXPECT_GT(c.writer->replayProgress()->value(), 0);
    EXPECT_LT(c.writer->replayProgress()->value(), 1000);
    // 3,280,000 bytes over 1,048,576 bytes per MB gives 3.1 MB.
    EXPECT_TRUE(c.writer->replayProgress()->text().contains(QStringLiteral(" of 3.1 MB"))) <<
        qPrintable(c.writer->replayProgress()->text());
    // Stopping the replay hides the progress bar.
    c.writer->startRead(false); // the user stops it
    EXPECT_FALSE(c.writer->replayProgress()->isVisible());
    EXPECT_FALSE(c.writer->isReplaying());
}

TEST(DiscWriter_Replay, FuzzCorpusReplaysEndCleanly)
{
    // The replay fuzzer's inputs (first byte: its mode) as regression inputs: each ends, with or without a message.
    QTemporaryDir dir;
    // Every file in the replay corpus folder is replayed; an empty folder fails the test.
    const QDir corpus(QStringLiteral(ORVIK_SOURCE_DIR "/fuzz/corpus/replay"));
    const QFileInfoList inputs = corpus.entryInfoList(QDir::Files, QDir::Name);
    EXPECT_FALSE(inputs.isEmpty());
    for (const QFileInfo& input : inputs) {
        SCOPED_TRACE(qPrintable(input.fileName()));
        const QString file = dir.filePath(QStringLiteral("input.dat"));
        // The first byte is dropped because the fuzzer uses it to pick its mode; the rest is the
        // replayed file.
        writeFile(file, readAll(input.filePath()).mid(1));
        Chain c;
        // Only that replay ends within the 10 s wait is checked, whatever messages it gives.
        EXPECT_TRUE(c.replay(file));
    }
}
