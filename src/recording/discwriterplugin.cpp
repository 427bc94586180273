/*
 * Records the upstream stream into numbered output files, optionally one per frame, through a
 * panel of buttons, a format box and a menu, and can pick a file to replay. Stream properties are
 * first stored in the upstream table and, unless a replay runs, copied into the output table by
 * propertyInt, which writes them to the open file and forwards them to the successor. Data go
 * through writeData, which cuts them at frame boundaries when fragmenting, then pass on unless
 * writing and blocking are both on. The sink holds the open file. closeOutput removes files that
 * got no data, and opening a take never truncates a file that exists but moves on to the next free
 * numbered name.
 */
#include "recording/discwriterplugin.h"

#include "recording/discwriterhelpers.h"
#include "recording/errorbox.h"
#include "recording/filenumbering.h"
#include "recording/recordfile.h"
#include "recording/timetags.h"
#include "utilif/algo.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtEndian>
#include <QtMath>

#include <climits>
#include <vector>

const GPlugin::PluginDescriptor
    DiscWriterPlugin::_descriptor(QStringLiteral("Disc Writer"),
                                  QStringLiteral("Saves data stream to disk or replays saved file."), 0x1010,
                                  discWriterFactory);

// Shared by every instance: when false, errors go only to the status line through statusChanged.
bool DiscWriterPlugin::_messageBoxes = true;

GPlugin* discWriterFactory(QWidget* parent, QString name)
{
    return new DiscWriterPlugin(parent, name);
}

using namespace discwriter;

DiscWriterPlugin::DiscWriterPlugin(QWidget* parent, QString name)
    : FunnelPlugin(parent, std::move(name), &_descriptor), sink(std::make_unique<RecordSink>()),
      tdc(std::make_unique<TimeTagDecoder>())
{
    panelFrame = new QFrame(parent);
    panelFrame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* grid = new QGridLayout(panelFrame);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(3);

    auto button = [this](const QString& text, const QString& tip, bool checkable) {
        auto* b = new QPushButton(text, panelFrame);
        b->setToolTip(tip);
        b->setCheckable(checkable);
        return b;
    };
    readBtn = button(QStringLiteral("Read"), QStringLiteral("Start reading data from file."), true);
    inFileBtn = button(QStringLiteral("In..."), QStringLiteral("Select file for reading."), false);
    writeBtn = button(QStringLiteral("Write"), QStringLiteral("Write all data to output file."), true);
    outFileBtn = button(QStringLiteral("Out..."), QStringLiteral("Select file for writing."), false);
    fragmentBtn = button(QStringLiteral("Frames"), QStringLiteral("Fragment data stream into multiple files."), true);
    blockBtn = button(QStringLiteral("Block"), QStringLiteral("Cut off further data processing."), true);
    formatCombo = new QComboBox(panelFrame);
    formatCombo->addItems(
        {QStringLiteral("decimal"), QStringLiteral("hex"), QStringLiteral("binary"), QStringLiteral("debug")});
    formatCombo->setToolTip(QStringLiteral("File format of output file.\ndecimal: human readable, in physical units\n"
                                           "hex:     human readable, hexadecimal, raw data\n"
                                           "binary:  fast recording, can be read back,\n"
                                           "debug:   like hex with additional debug data."));
    // Read and Write start disabled; updateControls enables them once an input file or an output
    // name exists.
    readBtn->setEnabled(false);
    writeBtn->setEnabled(false);
    grid->addWidget(readBtn, 0, 0);
    grid->addWidget(inFileBtn, 0, 1);
    grid->addWidget(writeBtn, 1, 0);
    grid->addWidget(outFileBtn, 1, 1);
    grid->addWidget(fragmentBtn, 1, 2);
    grid->addWidget(blockBtn, 1, 3);
    grid->addWidget(formatCombo, 1, 4);
    outLabel = new QLabel(panelFrame);
    outLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(outLabel, 2, 0, 1, 5);
    progressBar = new QProgressBar(panelFrame);
    progressBar->setRange(0, 1000);
    progressBar->setToolTip(QStringLiteral("Position in the file being replayed; uncheck Read to stop."));
    progressBar->hide();
    grid->addWidget(progressBar, 0, 2, 1, 3);
    grid->setColumnStretch(3, 1);
    // By default only Write, Out... and the format box show; the display options of setOption
    // reveal the others.
    for (QPushButton* b : {inFileBtn, readBtn, blockBtn, fragmentBtn})
        b->hide();

    connect(readBtn, &QPushButton::clicked, this, &DiscWriterPlugin::startRead);
    connect(inFileBtn, &QPushButton::clicked, this, &DiscWriterPlugin::selectInFile);
    connect(writeBtn, &QPushButton::clicked, this, &DiscWriterPlugin::startWrite);
    connect(outFileBtn, &QPushButton::clicked, this, &DiscWriterPlugin::selectOutFile);
    connect(fragmentBtn, &QPushButton::clicked, this, &DiscWriterPlugin::fragment);
    connect(blockBtn, &QPushButton::clicked, this, &DiscWriterPlugin::block);

    replayTimer = new QTimer(this);
    // An interval of zero makes doRead fire on every pass of the event loop, so a replay runs as
    // fast as the chain takes it while the panel stays responsive.
    replayTimer->setInterval(0);
    connect(replayTimer, &QTimer::timeout, this, &DiscWriterPlugin::doRead);

    // The menu is created without a parent widget, so the destructor deletes it.
    menu = new QMenu(getName());
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    offAction = menu->addAction(QStringLiteral("Off"));
    permanentAction = menu->addAction(QStringLiteral("Permanent"));
    perFrameAction = menu->addAction(QStringLiteral("Per Frame"));
    for (QAction* a : {offAction, permanentAction, perFrameAction}) {
        a->setCheckable(true);
        group->addAction(a);
        connect(a, &QAction::triggered, this, &DiscWriterPlugin::teleMenuAction);
    }
    offAction->setChecked(true);

    // Blanks of the plug-in's name become dashes; the folder is taken as it is.
    const QString dir = GPlugin::prefs() && GPlugin::prefs()->snapshotDir ? *GPlugin::prefs()->snapshotDir : QString();
    // For example, a plug-in named "Disc Writer 2" writes "Disc-Writer-2.txt" inside the snapshot
    // folder. Without a folder the name stays relative to the working directory.
    const QString file = QString(getName()).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".txt");
    outName = dir.isEmpty() ? file : dir + QLatin1Char('/') + file;
    updateControls();
}

DiscWriterPlugin::~DiscWriterPlugin()
{
    // The replay timer stops first so doRead cannot fire during teardown, and writing is cleared
    // so no later call records into the closing file. Deleting through data() does nothing when a
    // pointer is already null.
    replayTimer->stop();
    writing = false;
    closeOutput();
    inFile.reset();
    delete menu;
    delete errorBox.data();
    delete panelFrame.data();
}

void DiscWriterPlugin::setMessageBoxes(bool on)
{
    _messageBoxes = on;
}

QWidget* DiscWriterPlugin::getWidget()
{
    return panelFrame;
}

DiscWriterPlugin::Format DiscWriterPlugin::format() const
{
    return Format(formatCombo->currentIndex());
}

void DiscWriterPlugin::setFormat(Format f)
{
    // Out-of-range values are clamped to the nearest entry: Format(7) selects index 3, the last
    // one.
    formatCombo->setCurrentIndex(qBound(0, int(f), 3));
}

void DiscWriterPlugin::setOption(QString key, QString value)
{
    // Only the key is lowercased. The value is parsed once as an int here, and the branches that
    // need a number use n and isInt.
    key = key.toLower();
    bool isInt = false;
    const int n = value.toInt(&isInt);
    auto refuse = [this](const QString& text) { emit statusChanged(getName() + QStringLiteral(": ") + text, -1, 2); };
    if (key == QLatin1String("description")) {
        description = value;
    } else if (key == QLatin1String("decoding")) {
        // Taken before forcedEncoding changes, so checkRawSwitch can tell whether the raw layout
        // of a binary file switched.
        const bool wasRaw = rawTags();
        // "int32" forces encoding 0 and "int56tdc" forces encoding 5. Any other text, empty
        // included, clears the forcing, so the stream's own Encoding counts again.
        if (value == QLatin1String("int32"))
            forcedEncoding = 0;
        else if (value == QLatin1String("int56tdc"))
            forcedEncoding = 5;
        else
            forcedEncoding = -1;
        checkRawSwitch(wasRaw);
    } else if (key == QLatin1String("outfile")) {
        // Refused while a file is open, so outName keeps naming the open file until it closes.
        if (sink->isOpen())
            refuse(QStringLiteral("outfile %1 is not taken while %2 is open").arg(value, nativePath(outName)));
        else if (value.isEmpty())
            refuse(QStringLiteral("outfile needs a file name"));
        else if (inFile && sameFile(value, inName))
            refuse(conflictText(value));
        else {
            outName = value;
            updateControls();
        }
    } else if (key == QLatin1String("format")) {
        // Accepts a number or a name. findText gives -1 for an unknown name, which fails the range
        // check; "HEX" is lowercased to "hex" and gives 1.
        const int f = isInt ? n : formatCombo->findText(value.toLower());
        if (f < Decimal || f > Debug)
            refuse(QStringLiteral("format %1 is not one of decimal, hex, binary, debug").arg(value));
        else if (sink->isOpen())
            refuse(QStringLiteral("format %1 is not taken while %2 is open").arg(value, nativePath(outName)));
        else
            setFormat(Format(f));
    } else if (key == QLatin1String("write")) {
        // "write 0" is always accepted and closes the take; a non-zero value needs an output name
        // first.
        if (!isInt)
            refuse(QStringLiteral("write %1 is not a number").arg(value));
        else if (n && outName.isEmpty())
            refuse(QStringLiteral("write needs an output file (option outfile)"));
        else
            startWrite(n != 0);
    } else if (!isInt) {
        // Every key below needs a number; a non-number, or an unknown key, is ignored without a
        // message.
        return;
    } else if (key == QLatin1String("displayread")) {
        // The display options only reveal controls, except displaymode and displayany, where zero
        // hides them instead; any other value leaves them as they are.
        if (n) {
            inFileBtn->show();
            readBtn->show();
        }
    } else if (key == QLatin1String("displayblock")) {
        if (n)
            blockBtn->show();
    } else if (key == QLatin1String("displayfragment")) {
        if (n)
            fragmentBtn->show();
    } else if (key == QLatin1String("displaymode")) {
        if (n == 0)
            formatCombo->hide();
    } else if (key == QLatin1String("displayany")) {
        if (n == 0 && panelFrame)
            panelFrame->hide();
    } else if (key == QLatin1String("fragment")) {
        // Only switches fragmenting on; a zero leaves the current state.
        if (n)
            fragment(true);
    } else if (key == QLatin1String("twocolumn")) {
        twoColumn = n != 0;
    } else if (key == QLatin1String("textheader")) {
        textHeader = n != 0;
    } else if (key == QLatin1String("floataccuracy")) {
        // Values outside 1 to 17 are refused and the previous accuracy stays, as the message
        // reports.
        if (n >= 1 && n <= 17)
            floatAccuracy = n;
        else
            emit statusChanged(QStringLiteral("%1: floataccuracy %2 is outside 1 to 17; kept %3")
                                   .arg(getName())
                                   .arg(n)
                                   .arg(floatAccuracy),
                               -1, 2);
    }
}

QString DiscWriterPlugin::getToolTip(const QPoint&) const
{
    QString text = sink->isOpen() ? QStringLiteral("Writer: %1\n  %2 records written\n").arg(outName).arg(written)
                                  : QStringLiteral("Writer: -\n");
    if (inFile && inFile->isOpen())
        text += QStringLiteral("Reader: %1\n  recorded %2\n  %3 records read")
                    .arg(inFileNamePart, QLocale().toString(recorded, QLocale::ShortFormat))
                    .arg(readCount);
    else
        text += QStringLiteral("Reader: -");
    return text;
}

void DiscWriterPlugin::checkForPartner(QString partner, GPlugin* ptr)
{
    if (!ptr)
        emit searchPartner(getName(), this);
    Q_UNUSED(partner);
}

// ---- The stream from upstream ----

void DiscWriterPlugin::init()
{
    // Remembered so that refresh can send the init again later. During a replay the upstream init
    // is only noted and reaches neither the file nor the chain.
    upstreamInit = true;
    if (replaying)
        return;
    if (refreshPending)
        refresh(); // sends init among the stored values
    else
        initInt();
}

void DiscWriterPlugin::propertyChanged(StreamFormat::Property p, int value)
{
    // A property with a negative record type is never recorded. It passes straight to the
    // successor, even during a replay.
    if (StreamFormat::info(p).recordType < 0)
        FunnelPlugin::propertyChanged(p, value); // not part of a recording
    else
        fromUpstream(p, value);
}

void DiscWriterPlugin::fromUpstream(StreamFormat::Property p, int value)
{
    // Stored even during a replay, so refresh can later bring the file and the chain to upstream's
    // current state.
    upstream.set(p, value);
    if (replaying)
        return;
    if (refreshPending)
        refresh(); // sends every stored value, this one included
    else
        propertyInt(p, value);
}

void DiscWriterPlugin::setData(const int* data, int count, int index)
{
    // Live data that arrive during a replay are neither written nor forwarded.
    if (replaying)
        return;
    if (refreshPending)
        refresh();
    writeData(data, count, index);
}

void DiscWriterPlugin::setDataOdd(const int* data, int count, int index)
{
    if (replaying)
        return; // the replay feeds the chain; live data wait
    if (refreshPending)
        refresh();
    // The odd-format words are written as raw bytes.
    writeOddData(reinterpret_cast<const char*>(data), count, index);
}

void DiscWriterPlugin::initInt()
{
    // When fragmenting, each init that follows recorded data starts a new file, so a frame file
    // begins at an init.
    if (writing && fragmenting && written > 0)
        startNextFile();
    if (writing)
        writeProperty(StreamFormat::RecInit, 0);
    if (successor)
        successor->init();
}

void DiscWriterPlugin::propertyInt(StreamFormat::Property p, int value)
{
    // What was recorded so far follows the output table (the upstream table may hold the new value already).
    const int wasTags = tagEncoding(output);
    // Nothing is written when output.set reports no change, but the value is still forwarded
    // below.
    if (output.set(p, value)) {
        const int type = StreamFormat::info(p).recordType;
        const int tags = tagEncoding(output);
        // A change of the tag encoding ends the decoder's current stream, so no tag state crosses
        // into the new encoding.
        if (p == StreamFormat::Encoding && tags != wasTags)
            tdc->flush(); // a new stream of tags starts (or none)
        // In binary files, moving into or out of encoding 5 (the one rawTags tests) changes the
        // file layout. checkRawSwitch then starts the file anew instead of writing the property
        // into the old one.
        if (p == StreamFormat::Encoding && writing && outFormat == Binary && (tags == 5) != (wasTags == 5))
            checkRawSwitch(wasTags == 5); // the new file starts with the new encoding among its properties
        else if (writing)
            writeProperty(type, value);
        if (p == StreamFormat::Order || p == StreamFormat::RangeX || p == StreamFormat::RangeY)
            computeFrameSize();
        if (p == StreamFormat::UnitX || p == StreamFormat::UnitVal || p == StreamFormat::PhysX)
            headerWritten = false; // the decimal format repeats its header before the next data line
    }
    // Forwarded whether or not the output table changed.
    deliverProperty(successor, p, value);
}

void DiscWriterPlugin::refresh()
{
    // Cleared first, so the calls below that reach propertyInt and initInt run this refresh only
    // once.
    refreshPending = false;
    if (upstreamInit)
        initInt();
    // Record types are walked in ascending order, after the init, so the file and the chain
    // receive the stored values in that order.
    for (int type = 0; type < StreamFormat::RecordTypeCount; ++type) {
        StreamFormat::Property p;
        if (StreamFormat::fromRecordType(type, &p) && upstream.isSet(p))
            propertyInt(p, upstream.value(p));
    }
}

void DiscWriterPlugin::computeFrameSize()
{
    // -1 means "no frame cuts" and is the result unless fragmenting is on and Order and RangeX are
    // set.
    frameSz = -1;
    const StreamFormat& t = active();
    if (!fragmenting || !t.isSet(StreamFormat::Order) || !t.isSet(StreamFormat::RangeX))
        return;
    // The products are formed in qint64, so x times y cannot overflow the int range before the
    // check below.
    const qint64 x = t.rangeX();
    const qint64 y = t.rangeY();
    qint64 size = -1;
    // For example, with x 512 and y 256, Order 3 or 5 gives 131072 values per frame and Order 4 or
    // 6 gives 262144. Order 2 gives 512, and any other Order gives none.
    switch (t.value(StreamFormat::Order)) {
    case 2:
        size = x;
        break;
    case 3:
    case 5:
        size = t.isSet(StreamFormat::RangeY) ? x * y : -1;
        break;
    case 4:
    case 6:
        size = t.isSet(StreamFormat::RangeY) ? 2 * x * y : -1;
        break;
    default:
        break;
    }
    // A size the stream cannot have (zero, negative, beyond an int) splits nothing.
    frameSz = size > 0 && size <= INT_MAX ? int(size) : -1;
}

bool DiscWriterPlugin::timeTags() const
{
    return rawTags();
}

int DiscWriterPlugin::tagEncoding() const
{
    return tagEncoding(active());
}

int DiscWriterPlugin::tagEncoding(const StreamFormat& table) const
{
    // A forced encoding overrides the table. Any encoding that isTagEncoding rejects maps to 0:
    // with no forcing, table Encoding 7 gives 7 and table Encoding 3 gives 0.
    const int encoding = forcedEncoding >= 0 ? forcedEncoding : table.value(StreamFormat::Encoding);
    return isTagEncoding(encoding) ? encoding : 0;
}

bool DiscWriterPlugin::rawTags() const
{
    return tagEncoding() == 5;
}

void DiscWriterPlugin::checkRawSwitch(bool wasRaw)
{
    // Only a binary take whose raw state actually changed needs a new file.
    if (!writing || outFormat != Binary || rawTags() == wasRaw)
        return;
    // Records and raw 10-byte tags cannot share a file: neither a replay nor a reader could tell them apart.
    const QString old = outName;
    // When the file holds no data yet, closeOutput deletes it, so openOutFile's search for a free
    // name returns the same name and the take starts over in the new layout.
    if (written == 0) {
        // Nothing recorded yet: the file starts again in the new layout.
        closeOutput();
        openOutFile(old);
        writing = sink->isOpen();
        if (!writing)
            emit writingChanged(false);
        updateControls();
        return;
    }
    // When the file holds data, it stays whole and the take moves on to the next numbered file.
    if (startNextFile())
        emit statusChanged(QStringLiteral("%1: the encoding changed while recording; %2 is closed, the recording goes "
                                          "on in %3")
                               .arg(getName(), nativePath(old), nativePath(outName)),
                           -1, 0);
}

bool DiscWriterPlugin::startNextFile()
{
    const QString previous = outName;
    // The name is chosen while the current file still exists, so it can never be the file that is
    // about to be closed.
    const QString next = getNextFrameFilename();
    closeOutput();
    headerWritten = false;
    outName = next;
    // Format and integer style are read again from the combo box for each new file.
    outFormat = formatCombo->currentIndex();
    hexIntegers = outFormat != Decimal;
    written = 0;
    hasLastData = false;
    if (sink->open(next)) {
        if (writeFileStart() && !sink->flush())
            writeFailed();
        updateControls();
        // Returns writing rather than the result of open, because writing the start of the file
        // can fail as well.
        return writing;
    }
    const QString reason = sink->errorString();
    // After a failed open the previous name stays, so the next take starts from it.
    outName = previous; // the name stays for the next take
    writing = false;
    updateControls();
    showError(QStringLiteral("Error opening output file %1\n%2\nThe recording stopped; the files before it are whole.")
                  .arg(nativePath(next), reason));
    emit writingChanged(false);
    return false;
}

void DiscWriterPlugin::writeData(const int* data, int count, int index)
{
    if (writing && count > 0) {
        // Without a frame size or with a negative index, the block goes to the current file whole.
        if (frameSz <= 0 || index < 0) {
            if (writeDataRecord(data, count, index))
                written += count;
        } else {
            int pos = 0;
            while (pos < count && writing) {
                // For example, with frameSz 100, index 250 and count 120, 50 values go to the
                // current file. At 300 a new file starts and takes the other 70.
                const qint64 i = qint64(index) + pos;
                const int inFrame = int(i % frameSz);
                const int end = int(qMin<qint64>(count, pos + qint64(frameSz - inFrame)));
                // A new file starts only when the current one already holds data, so a take that
                // begins on a frame boundary leaves no empty file behind.
                if (inFrame == 0 && written > 0 && !startNextFile())
                    break;
                if (writeDataRecord(data + pos, end - pos, int(i)))
                    written += end - pos;
                pos = end;
            }
        }
    }
    // Blocking takes effect only while writing; otherwise data always reach the successor.
    if (!(writing && blocked) && successor)
        successor->setData(data, count, index);
}

// ---- Files ----

namespace {

// The first name from `name` on (by the numbering rule) that holds no file yet.
QString nextFreeName(QString name)
{
    // A bound keeps a folder full of numbered names from stalling the chain; the numbers only grow.
    for (int i = 0; i < 1000000 && nameTaken(name); ++i)
        name = increaseFileNumber(QFileInfo(name));
    return name;
}

} // namespace

QString DiscWriterPlugin::getNextFrameFilename() const
{
    return nextFreeName(outName);
}

void DiscWriterPlugin::closeOutput()
{
    if (!sink->isOpen())
        return;
    const QString file = sink->fileName();
    // Taken before close, because the removal below depends on it.
    const bool empty = written == 0;
    // A file that fails to close is left as it is, even when it is empty.
    if (!sink->close()) {
        const QString why = sink->errorString();
        showError(QStringLiteral("Error writing output file %1\n%2\nThe file may be incomplete.")
                      .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()), why));
        return;
    }
    // A file that received no data is removed rather than left as a header without a recording (a device such as
    // /dev/null is left alone).
    if (empty && QFileInfo(file).isFile())
        QFile::remove(file);
}

void DiscWriterPlugin::openOutFile(QString name)
{
    closeOutput();
    headerWritten = false;
    outName = name;
    // An empty name means no output; the controls then show "no output file".
    if (name.isEmpty()) {
        updateControls();
        return;
    }
    // A file that is open for reading is never opened for writing; the output name is dropped
    // instead.
    if (inFile && sameFile(name, inName)) {
        outName.clear();
        showError(conflictText(name));
        updateControls();
        return;
    }
    // A file that holds a recording is never truncated: the next free numbered name is opened instead.
    name = nextFreeName(name);
    outName = name;
    outFormat = formatCombo->currentIndex();
    hexIntegers = outFormat != Decimal;
    written = 0;
    hasLastData = false;
    // A failed open clears outName, which disables Write until another name is given.
    if (!sink->open(name)) {
        outName.clear();
        showError(QStringLiteral("Error opening output file %1\n%2").arg(nativePath(name), sink->errorString()));
        updateControls();
        return;
    }
    // The file is flushed right after its start is written, so a failure shows now rather than at
    // the first data. The flush runs only when writing the start succeeded.
    if (writeFileStart() && !sink->flush())
        writeFailed();
    updateControls();
}

void DiscWriterPlugin::closeOutFile()
{
    const bool was = writing;
    writing = false;
    closeOutput();
    updateControls();
    // writingChanged is emitted only when a take was actually running.
    if (was)
        emit writingChanged(false);
}

void DiscWriterPlugin::startWrite(bool on)
{
    if (on) {
        if (writing) {
            updateControls();
            return; // the take goes on
        }
        if (outName.isEmpty()) {
            showError(QStringLiteral("No output file chosen"));
            updateControls();
            return;
        }
        // The decoder and the odd-data warning are reset, so a new take keeps no tag state and
        // warns again.
        tdc->flush();
        oddWarned = false;
        closeOutput(); // a file opened only to check the name goes before the next free name is looked for
        // A new take never overwrites an earlier one: it goes to the next free numbered name.
        openOutFile(getNextFrameFilename());
        // Writing follows whether the sink opened; openOutFile has already reported any failure.
        writing = sink->isOpen();
        updateControls();
        if (writing)
            emit writingChanged(true);
    } else {
        closeOutFile();
    }
}

void DiscWriterPlugin::block(bool on)
{
    blocked = on;
    updateControls();
}

void DiscWriterPlugin::fragment(bool on)
{
    fragmenting = on;
    // Recomputed because computeFrameSize gives -1 whenever fragmenting is off.
    computeFrameSize();
    updateControls();
}

void DiscWriterPlugin::selectOutFile()
{
    const QString dir = GPlugin::prefs() && GPlugin::prefs()->snapshotDir ? *GPlugin::prefs()->snapshotDir : QString();
    const QString name = QFileDialog::getSaveFileName(panelFrame, QStringLiteral("Select Output File"),
                                                      outName.isEmpty() ? dir : outName,
                                                      QStringLiteral("Textfiles (*.txt);;All files (*)"));
    if (name.isEmpty() || !resolveConflict(name, true))
        return;
    // An existing file is not opened here; startWrite picks the next free numbered name when the
    // take begins.
    if (nameTaken(name)) {
        // An existing file is kept: the take goes to the next free numbered name.
        outName = name;
    } else {
        // The new file is created only to check that it can be. closeOutput removes it again
        // because it holds no data.
        openOutFile(name);
        closeOutput(); // the file was created to check that it can be; it fills when writing starts
    }
    updateControls();
}

void DiscWriterPlugin::selectInFile()
{
    const QString dir = GPlugin::prefs() && GPlugin::prefs()->snapshotDir ? *GPlugin::prefs()->snapshotDir : QString();
    const QString name =
        QFileDialog::getOpenFileName(panelFrame, QStringLiteral("Select Input File"), inName.isEmpty() ? dir : inName,
                                     QStringLiteral("Textfiles (*.txt);;All files (*)"));
    if (name.isEmpty() || !resolveConflict(name, false))
        return;
    openInFile(name);
}

bool DiscWriterPlugin::resolveConflict(const QString& file, bool forWriting)
{
    // A file chosen for writing conflicts with any open input; a file chosen for reading conflicts
    // only with an open output.
    const bool conflict = forWriting ? (inFile && sameFile(file, inName)) : (sink->isOpen() && sameFile(file, outName));
    if (!conflict)
        return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("File conflict"), conflictText(file), QMessageBox::NoButton,
                    panelFrame);
    QPushButton* close =
        box.addButton(forWriting ? QStringLiteral("Close for reading") : QStringLiteral("Close for writing"),
                      QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    // Closing the box or pressing Cancel leaves both files as they are.
    if (box.clickedButton() != close)
        return false;
    if (forWriting) {
        stopRead(QString());
        inFile.reset();
        reader.reset();
        inName.clear();
    } else {
        closeOutFile();
    }
    updateControls();
    return true;
}

// ---- Controls and messages ----

void DiscWriterPlugin::updateControls()
{
    if (!panelFrame)
        return;
    const bool outOpen = sink->isOpen();
    // The blockers keep the state set below from emitting the buttons' signals back into the
    // plug-in.
    const QSignalBlocker b1(readBtn), b2(writeBtn), b3(fragmentBtn), b4(blockBtn);
    readBtn->setEnabled(inFile != nullptr);
    readBtn->setChecked(replaying);
    inFileBtn->setEnabled(!replaying);
    writeBtn->setEnabled(!outName.isEmpty());
    writeBtn->setChecked(writing);
    formatCombo->setEnabled(!outOpen);
    outFileBtn->setEnabled(!outOpen);
    const QString shown = QFileInfo(outName).fileName();
    outLabel->setText(outName.isEmpty() ? QStringLiteral("no output file")
                                        : (writing ? QStringLiteral("writing %1") : QStringLiteral("next: %1")).arg(shown));
    outLabel->setToolTip(outName.isEmpty() ? QString() : nativePath(outName));
    fragmentBtn->setChecked(fragmenting);
    blockBtn->setChecked(blocked);
    // The action group is exclusive, so checking one mode unchecks the other two.
    QAction* checked = !writing ? offAction : (fragmenting ? perFrameAction : permanentAction);
    checked->setChecked(true);
}

void DiscWriterPlugin::showError(const QString& text)
{
    emit statusChanged(QStringLiteral("%1: %2").arg(getName(), text), -1, 2);
    // With message boxes off, errors reach only the status line.
    if (_messageBoxes)
        showInErrorBox(errorBox, panelFrame, text);
}

void DiscWriterPlugin::teleMenuAction()
{
    auto* action = qobject_cast<QAction*>(sender());
    // Choosing the mode that runs already changes nothing.
    const bool current = (action == offAction && !writing) ||
                         (action == permanentAction && writing && !fragmenting) ||
                         (action == perFrameAction && writing && fragmenting);
    if (current) {
        updateControls();
        return;
    }
    // Starting a take without a name asks for one first; cancelling that dialog changes nothing.
    if (outName.isEmpty() && action != offAction) {
        selectOutFile();
        if (outName.isEmpty()) {
            updateControls();
            return;
        }
    }
    if (action == offAction) {
        startWrite(false);
    } else if (action == permanentAction) {
        // fragment runs before startWrite. While a take is already running, startWrite(true)
        // returns early, so switching between Permanent and Per Frame only changes the frame cuts
        // and keeps the current file.
        fragment(false);
        startWrite(true);
    } else if (action == perFrameAction) {
        fragment(true);
        startWrite(true);
    }
    updateControls();
}
