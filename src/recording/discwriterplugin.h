#pragma once
// DiscWriterPlugin ("Disc Writer"): records the stream that passes through it (data blocks and every data property)
// to a file in one of four formats, and replays a binary recording into the downstream chain in place of the live
// stream. It can split a recording into one file per frame.
//
// The stream passes on unchanged unless "block" is set while writing. While replaying, the live stream from upstream
// is held back (its properties are kept and sent again when the replay ends).
//
// A recording never overwrites another: every take goes to the next free numbered name (run.txt, run_0.txt, …),
// and the panel shows the file in use. A write that fails, or a per-frame file that cannot be opened, stops the
// recording with a message naming the file; the file keeps every whole record written before.
//
// "binary" writes data records of at most RecordReader::bufferWords words (a larger block becomes several records,
// each with its index record) and byte blocks ("DataOdd") of at most that many words of bytes, so every binary
// recording replays word for word. A replay reads older files with larger records in pieces. A file that is cut off
// or corrupt stops the replay with a message. The text formats write time tags (encodings 5, 7, 9, 10) decoded, one
// "time , channel" line per tag; "binary" writes encoding 5 as raw 10-byte tags and every other encoding as records.
// An encoding change that would switch a binary file between records and raw tags starts the next numbered file.

#include "framework/funnelplugin.h"
#include "framework/streamformat.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QFile;
class QLabel;
class QProgressBar;

class QMenu;
class QMessageBox;
class QPushButton;
class QTimer;
class RecordReader;
class RecordSink;
class TimeTagDecoder;

class DiscWriterPlugin : public FunnelPlugin
{
    Q_OBJECT
public:
    /// The output formats, in the order of the format box.
    enum Format { Decimal = 0, Hex = 1, Binary = 2, Debug = 3 };

    DiscWriterPlugin(QWidget* parent, QString name);
    ~DiscWriterPlugin() override;

    QWidget* getWidget() override;
    int getStretch() override { return 0; }
    QString getToolTip(const QPoint& pos) const override;
    void setOption(QString key, QString value) override;

    void init() override;
    void setData(const int* data, int count, int index) override;
    void setDataOdd(const int* data, int count, int index) override;

    // State, for the host and the tests.
    bool isWriting() const { return writing; }
    bool isReplaying() const { return replaying; }
    bool isFragmenting() const { return fragmenting; }
    bool isBlocking() const { return blocked; }
    int frameSize() const { return frameSz; }
    QString outFileName() const { return outName; }
    QString inFileName() const { return inName; }
    qint64 wordsWritten() const { return written; }
    qint64 wordsRead() const { return readCount; }
    /// Date and time of the start of the recording being replayed (null when its file has no time stamp).
    QDateTime recordedDateTime() const { return recorded; }
    Format format() const;
    void setFormat(Format f);
    /// The upstream table (the last value of each property from the predecessor).
    const StreamFormat& upstreamTable() const { return upstream; }
    /// When false, errors are reported through statusChanged only (no message box); for scripted runs.
    static void setMessageBoxes(bool on);

    QPushButton* readButton() const { return readBtn; }
    QPushButton* writeButton() const { return writeBtn; }
    QPushButton* inFileButton() const { return inFileBtn; }
    QPushButton* outFileButton() const { return outFileBtn; }
    QPushButton* fragmentButton() const { return fragmentBtn; }
    QPushButton* blockButton() const { return blockBtn; }
    QComboBox* formatBox() const { return formatCombo; }
    QFrame* panel() const { return panelFrame; }
    /// The name of the output file in use (or chosen for the next take), as the panel shows it.
    QLabel* fileLabel() const { return outLabel; }
    /// The replay's progress (position, total and time left), shown while replaying.
    QProgressBar* replayProgress() const { return progressBar; }

    static const GPlugin::PluginDescriptor _descriptor;

public slots:
    void selectInFile();
    void selectOutFile();
    void openInFile(QString name);
    void openInFile() { openInFile(inName); }
    void openOutFile(QString name);
    void openOutFile() { openOutFile(outName); }
    void closeOutFile();
    void startRead(bool on);
    void startWrite(bool on);
    void doRead();
    void block(bool on);
    void fragment(bool on);
    void teleMenuAction();
    QMenu* getForeignMenu() const override { return menu; }
    void checkForPartner(QString name, GPlugin* ptr) override;

signals:
    /// The replay started (true) or stopped (false: end of file, an error or the user).
    void readingChanged(bool on);
    /// Writing started or stopped (a failed write stops it too).
    void writingChanged(bool on);

protected:
    /// Every recordable property from upstream (see fromUpstream); the others pass on unchanged.
    void propertyChanged(StreamFormat::Property p, int value) override;

private:
    // The internal setters used by the replay and the refresh: output table, record, forwarding.
    void setDataOrderInt(int v) { propertyInt(StreamFormat::Order, v); }
    void setDataEncodingInt(int v) { propertyInt(StreamFormat::Encoding, v); }
    void setDataRangeXInt(int v) { propertyInt(StreamFormat::RangeX, v); }
    void setDataRangeYInt(int v) { propertyInt(StreamFormat::RangeY, v); }
    void initInt();
    void propertyInt(StreamFormat::Property p, int value);
    void fromUpstream(StreamFormat::Property p, int value);
    void refresh();
    /// Step 2 and 3 of a data block: record it (split per frame) and pass it on.
    void writeData(const int* data, int count, int index);
    void writeOddData(const char* bytes, int byteCount, int index);
    /// Opens the next numbered file of a per-frame recording or after an encoding change; on failure writing stops.
    bool startNextFile();
    /// The time-tag encoding the text formats decode (5, 7, 9 or 10), or 0 for a stream of plain words.
    int tagEncoding() const;
    int tagEncoding(const StreamFormat& table) const;
    /// True when "binary" writes raw 10-byte tags instead of records (encoding 5).
    bool rawTags() const;
    /// Starts the next file when an encoding change switched a binary file between records and raw tags.
    void checkRawSwitch(bool wasRaw);
    void updateProgress();
    void computeFrameSize();
    const StreamFormat& active() const { return replaying ? output : upstream; }
    bool timeTags() const;

    // Writing records to the output file; each returns false after a failure has stopped the recording.
    bool writeFileStart();
    bool writeProperty(int type, int value);
    bool writeDataRecord(const int* data, int count, int index);
    bool writeTextWords(const int* data, int count, int index, const QByteArray& debugHead);
    bool writeTextHeader();
    bool sinkWrite(const QByteArray& bytes);
    void writeFailed();
    QByteArray decodeTimeTags(const int* data, int count, bool binary);
    bool writeTags(const int* data, int count, bool binary, const QByteArray& prefix);
    QString getNextFrameFilename() const;
    void closeOutput();
    void stopRead(const QString& error);
    void updateControls();
    void showError(const QString& text);
    /// The file conflict question; true when the caller may go on with `file`.
    bool resolveConflict(const QString& file, bool forWriting);

    // Tables of the properties, by StreamFormat property; Init is kept beside them.
    StreamFormat upstream;
    StreamFormat output;
    bool upstreamInit = false;

    // Output.
    std::unique_ptr<RecordSink> sink;
    QString outName;
    qint64 written = 0;
    int outFormat = Decimal;
    bool hexIntegers = false;
    bool writing = false;
    bool fragmenting = false;
    bool blocked = false;
    bool twoColumn = false;
    bool textHeader = false;
    bool headerWritten = false;
    bool refreshPending = false;
    int frameSz = -1;
    int floatAccuracy = 9;
    QString description;
    int forcedEncoding = -1; // -1: the stream's encoding; 0 or 5 forced by the option "decoding"
    std::unique_ptr<TimeTagDecoder> tdc;
    QElapsedTimer lastData;
    bool hasLastData = false;

    // Input.
    std::unique_ptr<QFile> inFile;
    std::unique_ptr<RecordReader> reader;
    QString inName;
    QString inFileNamePart;
    qint64 readCount = 0;
    QDateTime recorded;
    qint64 replayIndex = 0;
    bool replaying = false;
    QTimer* replayTimer = nullptr;
    QElapsedTimer replayClock;
    qint64 replayStartPos = 0;
    bool oddWarned = false;

    // Controls.
    QPointer<QFrame> panelFrame;
    QPushButton* readBtn = nullptr;
    QPushButton* inFileBtn = nullptr;
    QPushButton* writeBtn = nullptr;
    QPushButton* outFileBtn = nullptr;
    QPushButton* fragmentBtn = nullptr;
    QPushButton* blockBtn = nullptr;
    QComboBox* formatCombo = nullptr;
    QLabel* outLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QMenu* menu = nullptr;
    QAction* offAction = nullptr;
    QAction* permanentAction = nullptr;
    QAction* perFrameAction = nullptr;
    QPointer<QMessageBox> errorBox;
    static bool _messageBoxes;
};

GPlugin* discWriterFactory(QWidget* parent, QString name);
