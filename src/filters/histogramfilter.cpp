/*
 * Builds histograms of time tags taken from a decoded event stream, and passes the words through
 * unchanged while the encoding is not one of the decoded ones (5, 7, 9, 10). With a start channel
 * chosen, each stop event is binned by its time since the last start. With "Global", each event on
 * a channel below 100 is binned by its time since the previous such event. With start-stop mode
 * on, raw time stamps are binned instead. histogramEvents runs the decoder with a callback that
 * feeds a Binner working on local copies, then writes the counts back into ssHist or chHist. The
 * timers send the selected histogram to the successor either at the end of each integration period
 * or every tick in Live mode, and clear both histograms; a running mean and M2 add up across those
 * clears until they are reset. create builds the panel once the event loop runs, or earlier when
 * data comes first, and replays the options stored in pendingOptions.
 */
#include "filters/histogramfilter.h"

#include "filters/histaxis.h"
#include "framework/optionvalue.h"

#include "utilif/algo.h"
#include "utilif/qthelpers.h"
#include "utilif/tdc56state.h"
#include "utilif/unitedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

const GPlugin::PluginDescriptor HistogramFilter::_descriptor(QStringLiteral("Histogram Filter"),
                                                             QStringLiteral("Histogramming of incoming 64-Bit data"),
                                                             0x800004, histoFilterFactory);

GPlugin* histoFilterFactory(QWidget* parent, QString name)
{
    return new HistogramFilter(parent, name);
}

namespace {

constexpr int kTickMs = 250;
// Period at which updateChCount polls the channel count.
constexpr int kChCountMs = 2500;
constexpr int kTimeUnit = 1152; // s, no prefix
// Channel numbers are one byte in a decoded event, so more entries could never match.
constexpr int kMaxChannels = 256;

/// Counts one value into a histogram; shared by both histograms' loops. Works on copies of the counters held in
/// locals by the caller's loop (so the compiler keeps them in registers: the bins are 32-bit and could alias int
/// members of the filter).
struct Binner
{
    // The start goes through qint64 so that a negative bin start sign-extends: with start -10, a
    // value of -4 gives x = 6 in count().
    explicit Binner(HistogramFilter::Histogram& h)
        : bins(h.bins.data()), start(quint64(qint64(h.binStart))), span(h.span), width(quint64(h.binWidth)),
          divider(h.divider)
    {
    }
    quint32* bins;
    quint64 start;
    quint64 span;
    quint64 width;
    BinDivider divider;
    qint64 inside = 0, before = 0, after = 0;
    qint64 statCount = 0;
    double statSum = 0.0, statSumSq = 0.0;

    inline void count(qint64 value)
    {
        // Offset from the lower edge; unsigned arithmetic keeps extreme times (encoding 10 takes any 64-bit time)
        // well defined: differences beyond the 64-bit range wrap.
        const quint64 x = quint64(value) - start;
        // Inside the span: with width 125 and count 1000 (span 125000), a value at start + 300
        // lands in bin 2.
        if (x < span) {
            quint32& b = bins[divider.div(x)];
            b += quint32(b != 0xFFFFFFFFu);
            ++inside;
        } else if (qint64(x) >= 0) {
            ++after;
        } else if (quint64(0) - x < width) {
            // The division truncates toward zero, so less than one width below the start still lands in bin 0.
            quint32& b = bins[0];
            b += quint32(b != 0xFFFFFFFFu);
            ++inside;
        } else {
            ++before;
        }
        // The statistics window is [start, start + count * width], bounds included.
        if (x <= span) {
            ++statCount;
            const double v = double(x);
            statSum += v;
            statSumSq += v * v;
        }
    }
    // Adds only the three counters; the caller passes the statistics sums to addStatistics itself.
    void storeInto(HistogramFilter::Histogram& h) const
    {
        h.countsInside += inside;
        h.countsBefore += before;
        h.countsAfter += after;
    }
};

} // namespace

HistogramFilter::HistogramFilter(QWidget* parent, QString name) : GPlugin(parent, std::move(name), &_descriptor)
{
    // Encoding 0 passes the stream through until a decoded encoding or a "decoding" option
    // arrives.
    input.set(StreamFormat::Encoding, 0);
    input.set(StreamFormat::UnitVal, 128);
    input.set(StreamFormat::PhysVal, 1);
    panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); // the display behind it takes the height
    decoder = tdc56Init();
    // A 1000-bin, width-1 layout until create applies the fields' values.
    initHistogram(ssHist);
    initHistogram(chHist);
    // Deferred to the event loop; histogramEvents calls create itself if data comes before then.
    QTimer::singleShot(0, this, &HistogramFilter::create);
}

HistogramFilter::~HistogramFilter()
{
    tdc56DeInit(decoder);
    deleteHistogram(ssHist);
    deleteHistogram(chHist);
    // The QPointer is null if the page has already deleted the panel, so the delete then does
    // nothing.
    delete panel.data();
}

QWidget* HistogramFilter::getWidget()
{
    return panel;
}

// --- Histogram records ---------------------------------------------------------------------------------------

void HistogramFilter::initHistogram(Histogram& h)
{
    resizeHistogram(h, 1, 0, 1000);
}

void HistogramFilter::resizeHistogram(Histogram& h, int width, int start, int count)
{
    h.binWidth = qMax(1, width);
    h.binStart = start;
    h.binCount = qMax(0, count);
    h.bins.assign(size_t(h.binCount), 0u);
    h.bins.shrink_to_fit();
    h.divider.setWidth(quint64(h.binWidth));
    // Kept in 64 bits for Binner's range test, e.g. 1000 bins of 125 give 125000.
    h.span = quint64(h.binCount) * quint64(h.binWidth);
    clearHistogram(h);
}

void HistogramFilter::clearHistogram(Histogram& h)
{
    h.countsBefore = h.countsAfter = h.countsInside = 0;
    // Clearing the event state means the first event after a clear has no predecessor: it is not
    // binned as a difference.
    h.startEvents = h.stopEvents = 0;
    h.lastStartTime = h.lastEventTime = h.firstTime = 0;
    h.hasStart = h.hasEvent = h.hasFirst = false;
    std::fill(h.bins.begin(), h.bins.end(), 0u);
}

void HistogramFilter::deleteHistogram(Histogram& h)
{
    h.bins.clear();
    h.bins.shrink_to_fit();
    h.binWidth = h.binStart = h.binCount = 0;
    h.span = 0;
}

// --- Panel ------------------------------------------------------------------------------------------------------

void HistogramFilter::create()
{
    // Runs at most once, and not at all once the panel is gone.
    if (created || !panel)
        return;
    const int margin = *prefs()->layoutMargin, spacing = *prefs()->layoutSpacing;
    auto* outer = new QVBoxLayout(panel);
    qth_setLayoutParams(outer, margin, spacing);
    auto* grid = new QGridLayout;
    qth_setLayoutParams(grid, 0, spacing);
    outer->addLayout(grid);

    auto makeField = [this](int min, int max, int value) {
        auto* e = new UnitEdit(panel);
        e->configure(QString(), ' ', min, max);
        e->setValue(value);
        return e;
    };
    auto makeReadOnly = [this]() {
        auto* e = new QLineEdit(QStringLiteral("0"), panel);
        e->setReadOnly(true);
        return e;
    };

    // Two label-field pairs per row, so that the panel stays short and leaves the page to the display behind it.
    integrationEdit = new UnitEdit(panel);
    integrationEdit->configure(QStringLiteral("s"), 'm', 10, 1000000000);
    // 1000 with the 'm' prefix on seconds, i.e. 1 s; the integration timer later takes the value
    // as milliseconds.
    integrationEdit->setValue(1000);
    startCb = new QComboBox(panel);
    stopCb = new QComboBox(panel);
    liveCb = new QCheckBox(tr("Live"), panel);
    diffsCb = new QCheckBox(tr("Diffs"), panel);
    // Field defaults (start 0, width 125, count 1000) differ from initHistogram's layout;
    // setUpHistograms in create makes the histograms follow them.
    binStartEdit = makeField(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0);
    binWidthEdit = makeField(1, 1000000, 125);
    binCountEdit = makeField(5, 10000, 1000);
    insideEdit = makeReadOnly();
    beforeEdit = makeReadOnly();
    afterEdit = makeReadOnly();
    // Narrow fields: the panel shares the page's column with the display behind it.
    for (QWidget* w :
         {static_cast<QWidget*>(integrationEdit), static_cast<QWidget*>(binStartEdit),
          static_cast<QWidget*>(binWidthEdit), static_cast<QWidget*>(binCountEdit), static_cast<QWidget*>(insideEdit),
          static_cast<QWidget*>(beforeEdit), static_cast<QWidget*>(afterEdit)})
        w->setMaximumWidth(100);
    startCb->setMaximumWidth(70);
    stopCb->setMaximumWidth(70);
    auto pair = [&](QWidget* a, QWidget* b) {
        auto* box = new QHBoxLayout;
        qth_setLayoutParams(box, 0, spacing);
        box->addWidget(a);
        box->addWidget(b);
        return box;
    };
    const struct
    {
        QString label;
        QWidget* field;
        QLayout* fields;
    } cells[] = {
        {tr("Integration Time:"), integrationEdit, nullptr},
        {tr("Bin Start:"), binStartEdit, nullptr},
        {tr("Input Channels:"), nullptr, pair(startCb, stopCb)},
        {tr("Bin Width:"), binWidthEdit, nullptr},
        {tr("Timetag Processing:"), nullptr, pair(liveCb, diffsCb)},
        {tr("Bin Count:"), binCountEdit, nullptr},
        {tr("Counts Inside:"), insideEdit, nullptr},
        {tr("Counts Before:"), beforeEdit, nullptr},
        {tr("Counts After:"), afterEdit, nullptr},
    };
    for (int i = 0; i < int(sizeof(cells) / sizeof(cells[0])); ++i) {
        // Cell i goes to row i / 2, label column (i % 2) * 2 with its field beside it: cell 4
        // ("Timetag Processing") is row 2, column 0, and the ninth cell leaves the right half of
        // row 4 empty.
        const int row = i / 2, col = (i % 2) * 2;
        grid->addWidget(new QLabel(cells[i].label, panel), row, col);
        if (cells[i].field)
            grid->addWidget(cells[i].field, row, col + 1);
        else
            grid->addLayout(cells[i].fields, row, col + 1);
    }

    statGroup = new QGroupBox(tr("Statistics of Counts Inside: "), panel);
    auto* sg = new QGridLayout(statGroup);
    qth_setLayoutParams(sg, margin, spacing);
    // The fourth line shows the RMS jitter divided by √2.
    const QString statLabels[4] = {tr("Total Count: "), tr("Average: "), tr("RMS Jitter: "),
                                   QStringLiteral("../\u221A2: ")};
    for (int i = 0; i < 4; ++i) {
        sg->addWidget(new QLabel(statLabels[i], statGroup), i, 0);
        statEdits[i] = new QLineEdit(statGroup);
        statEdits[i]->setReadOnly(true);
        sg->addWidget(statEdits[i], i, 1);
    }
    auto* resetBtn = new QPushButton(tr("Reset"), statGroup);
    sg->addWidget(resetBtn, 4, 1);
    outer->addWidget(statGroup);
    // Hidden until the "showstatistics" option asks for it.
    statGroup->hide();
    liveCb->setChecked(false);
    diffsCb->setChecked(true);

    connect(integrationEdit, &UnitEdit::changed, this, &HistogramFilter::refreshChanged);
    connect(binStartEdit, &UnitEdit::changed, this, &HistogramFilter::editsChanged);
    connect(binWidthEdit, &UnitEdit::changed, this, &HistogramFilter::editsChanged);
    connect(binCountEdit, &UnitEdit::changed, this, &HistogramFilter::editsChanged);
    // Connected to clicked rather than toggled, so setChecked calls here and in processOption do
    // not call setTDiff.
    connect(diffsCb, &QCheckBox::clicked, this, &HistogramFilter::setTDiff);
    connect(resetBtn, &QPushButton::clicked, this, &HistogramFilter::resetStatistics);

    tickTmr = new QTimer(this);
    connect(tickTmr, &QTimer::timeout, this, &HistogramFilter::updateTick);
    tickTmr->start(kTickMs);
    chCountTmr = new QTimer(this);
    connect(chCountTmr, &QTimer::timeout, this, &HistogramFilter::updateChCount);
    chCountTmr->start(kChCountMs);
    // Started only at the end of create, so options replayed before then do not trigger
    // editsChanged (see processOption's isActive check).
    integrationTmr = new QTimer(this);
    connect(integrationTmr, &QTimer::timeout, this, &HistogramFilter::refreshTimeout);

    created = true;
    // Builds the lists before the combo signals are connected; fillChCb calls channelChanged
    // itself once.
    fillChCb(0, {});
    connect(startCb, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &HistogramFilter::channelChanged);
    connect(stopCb, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &HistogramFilter::channelChanged);

    // Replays the options received before the panel existed, now that their widgets are there.
    for (auto it = pendingOptions.constBegin(); it != pendingOptions.constEnd(); ++it)
        processOption(it.key(), it.value());
    // The histograms follow the fields, so that bin options of a layout are in force from the first event on.
    setUpHistograms();
    // Clears the stored histograms and starts the timer afterwards, so the first period runs its
    // full length.
    clearBoth();
    integrationTmr->start(integrationEdit->getValue());
}

void HistogramFilter::setUpHistograms()
{
    const int width = binWidthEdit->getValue(), start = binStartEdit->getValue(), count = binCountEdit->getValue();
    resizeHistogram(ssHist, width, start, count);
    resizeHistogram(chHist, width, start, count);
    // The values counted so far keep their times: their mean moves with the reference point.
    statMean -= double(qint64(start) - statLow);
    statLow = start;
}

void HistogramFilter::addStatistics(qint64 n, double sum, double sumSq)
{
    if (n <= 0)
        return;
    // The block's mean and squared deviations, combined with those kept so far (pairwise update).
    const double blockMean = sum / double(n);
    // Sum of squared deviations of the block, sumSq - sum²/n, clamped at zero against rounding.
    const double blockM2 = qMax(0.0, sumSq - sum * blockMean);
    const double total = double(statCount + n);
    const double delta = blockMean - statMean;
    statMean += delta * double(n) / total;
    // Example: kept values 8 and 12 (mean 10, M2 8), block 18 and 22 (sum 40, sumSq 808, blockM2
    // 8). Then delta is 10, the mean becomes 15 and M2 becomes 8 + 8 + 100·2·2/4 = 116, which
    // matches the four values taken together.
    statM2 += blockM2 + delta * delta * double(statCount) * double(n) / total;
    statCount += n;
}

void HistogramFilter::fillChCb(int first, const QMap<int, QString>& names)
{
    const int oldStart = startChannel, oldStop = stopChannel;
    {
        const QSignalBlocker b1(startCb), b2(stopCb);
        startCb->clear();
        stopCb->clear();
        startCb->addItem(tr("Global"), -1);
        for (int k = 1; k <= channelCount; ++k) {
            const int ch = first + k - 1;
            // Names are looked up by channel number; without one, the label counts from 1. With
            // first 0 and 8 channels, data 0..7 are shown as "1".."8".
            const QString text = names.value(ch, QString::number(k));
            startCb->addItem(text, ch);
            stopCb->addItem(text, ch);
        }
        // Keep the chosen channels when the new lists have both; otherwise start on the first channel and stop on
        // the second, the usual wiring of a start-stop measurement.
        const int si = startCb->findData(oldStart), pi = stopCb->findData(oldStop);
        const bool keep = si >= 0 && pi >= 0;
        // The stop list has no "Global" entry, so index 1 there is the second channel, or the only
        // one when channelCount is 1.
        startCb->setCurrentIndex(keep ? si : qMin(1, startCb->count() - 1));
        stopCb->setCurrentIndex(keep ? pi : qMin(1, stopCb->count() - 1));
    }
    channelChanged();
}

// --- Options ----------------------------------------------------------------------------------------------------

void HistogramFilter::setOption(QString key, QString value)
{
    key = key.toLower();
    // Stored before processing so that create can replay it if the panel is not there yet.
    pendingOptions.insert(key, value);
    if (ready())
        processOption(key, value);
}

void HistogramFilter::processOption(const QString& key, const QString& value)
{
    int v = 0;
    auto bad = [&]() {
        emit statusChanged(tr("Histogram Filter: invalid value \"%1\" for option \"%2\"").arg(value, key), -1, 2);
    };
    if (key == QLatin1String("decoding")) {
        const QString d = value.trimmed().toLower();
        if (d == QLatin1String("int32")) {
            input.set(StreamFormat::Encoding, 0);
            // Locks encoding 0, so setDataEncoding ignores every later encoding.
            encodingLocked = true;
        } else if (d == QLatin1String("int56tdc")) {
            // Only turns pass-through into encoding 5; it neither overrides a decoded encoding
            // received from the stream nor locks it.
            if (input.value(StreamFormat::Encoding) == 0)
                input.set(StreamFormat::Encoding, 5);
        }
    } else if (key == QLatin1String("startstop")) {
        if (!parseOptionInt(value, &v))
            return bad();
        // Nonzero selects raw time stamps, shown by clearing "Diffs".
        setStartStop(v != 0);
        diffsCb->setChecked(v == 0);
    } else if (key == QLatin1String("channels") || key == QLatin1String("channels0")) {
        if (!parseOptionInt(value, &v) || v < 1 || v > kMaxChannels)
            return bad();
        channelCount = v;
        // "channels" numbers the channels from 1, "channels0" from 0; the count must be in 1..256.
        fillChCb(key == QLatin1String("channels") ? 1 : 0, {});
    } else if (key == QLatin1String("channelsaddr")) {
        if (!parseOptionInt(value, &v))
            return bad();
        // Address polled by updateChCount; a value below 1 turns the polling off.
        channelsAddr = v;
    } else if (key == QLatin1String("binstart") || key == QLatin1String("binwidth") ||
               key == QLatin1String("bincount")) {
        if (!parseOptionInt(value, &v))
            return bad();
        UnitEdit* e = key == QLatin1String("binstart")   ? binStartEdit
                      : key == QLatin1String("binwidth") ? binWidthEdit
                                                         : binCountEdit;
        e->setValue(v);
        // Once running, a new bin layout takes effect as an edit of the field would.
        if (integrationTmr->isActive())
            editsChanged();
    } else if (key == QLatin1String("showstatistics")) {
        if (!parseOptionInt(value, &v))
            return bad();
        statGroup->setVisible(v != 0);
    } else if (key == QLatin1String("channelnames")) {
        // Format "ch=name:ch=name", e.g. "0=Start:1=Stop". An entry without '=', with '=' first or
        // with a non-integer channel rejects the whole option and leaves the lists as they were.
        // Accepted names number the channels from 0.
        QMap<int, QString> names;
        for (const QString& entry : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const int eq = entry.indexOf(QLatin1Char('='));
            int ch = 0;
            if (eq < 1 || !parseOptionInt(entry.left(eq), &ch))
                return bad();
            names.insert(ch, entry.mid(eq + 1));
        }
        fillChCb(0, names);
    }
}

// --- Stream properties ------------------------------------------------------------------------------------------

void HistogramFilter::setDataEncoding(GPlugin::DataEncoding encoding)
{
    if (encodingLocked)
        return;
    // Flushes the decoder only when set reports a change, so a repeated encoding keeps a partly
    // decoded event.
    if (input.set(StreamFormat::Encoding, int(encoding)))
        tdc56Flush(decoder); // another stream starts
}

void HistogramFilter::init()
{
    // Drops any half-decoded event before the base class resets the stream.
    tdc56Flush(decoder);
    GPlugin::init();
}

void HistogramFilter::setDataUnitVal(int unit)
{
    // Stored only; outputHistogram uses it to scale tag times to seconds.
    input.set(StreamFormat::UnitVal, unit);
}

void HistogramFilter::setDataPhysVal(int value)
{
    input.set(StreamFormat::PhysVal, value);
}

bool HistogramFilter::decodes() const
{
    const int e = input.value(StreamFormat::Encoding);
    return e == 5 || e == 7 || e == 9 || e == 10;
}

// --- Event processing -------------------------------------------------------------------------------------------

template <class Decode> void HistogramFilter::histogramEvents(Decode decode)
{
    // Words can come before the event loop has built the panel (a page fed at once). They are decoded all the same
    // (the decoder must see every high word to place the events after it) and counted in the histograms of the
    // fields, which the panel brings with the options of the layout.
    if (!created)
        create();
    // -1 ("Global") selects the channel histogram below.
    if (startChannel >= 0) {
        // Start-stop histogram. The channel histogram is not sent while a start channel is chosen, and both are
        // cleared whenever the choice changes, so only this one is kept.
        Histogram& h = ssHist;
        Binner b(h);
        const int start = startChannel, stop = stopChannel;
        const bool raw = startStop;
        qint64 lastStart = h.lastStartTime, lastEvent = h.lastEventTime, firstTime = h.firstTime;
        bool hasStart = h.hasStart, hasEvent = h.hasEvent, hasFirst = h.hasFirst;
        qint64 starts = 0, stops = 0;
        decode([&](qint64 t, int c) {
            // The stop test comes before the start test, so when start and stop are the same
            // channel each event ends one interval and opens the next. Events at 100, 350 and 600
            // bin 250 twice.
            if (c == stop) {
                if (raw)
                    b.count(t);
                else if (hasStart)
                    b.count(qint64(quint64(t) - quint64(lastStart)));
                // A second stop after one start is not binned until another start comes.
                hasStart = false; // a start is used once
                if (!hasFirst) {
                    hasFirst = true;
                    firstTime = t;
                }
                ++stops;
                lastEvent = t;
                hasEvent = true;
            }
            if (c == start) {
                if (!hasFirst) {
                    hasFirst = true;
                    firstTime = t;
                }
                ++starts;
                lastStart = t;
                hasStart = true;
            }
        });
        b.storeInto(h);
        h.lastStartTime = lastStart;
        h.lastEventTime = lastEvent;
        h.firstTime = firstTime;
        h.hasStart = hasStart;
        h.hasEvent = hasEvent;
        h.hasFirst = hasFirst;
        h.startEvents += starts;
        h.stopEvents += stops;
        // Folds this block's statistics into the totals kept across clears.
        addStatistics(b.statCount, b.statSum, b.statSumSq);
    } else {
        // Channel histogram: the time between successive events of every channel below 100.
        Histogram& h = chHist;
        Binner b(h);
        const bool raw = startStop;
        // One predecessor for all channels, so a difference can span two channels: channel 0 at
        // 100 and then channel 3 at 160 bins 60.
        qint64 last = h.lastEventTime, firstTime = h.firstTime;
        bool hasEvent = h.hasEvent, hasFirst = h.hasFirst;
        qint64 events = 0;
        decode([&](qint64 t, int c) {
            if (c >= 100)
                return;
            if (raw)
                b.count(t);
            else if (hasEvent)
                b.count(qint64(quint64(t) - quint64(last)));
            if (!hasFirst) {
                hasFirst = true;
                firstTime = t;
            }
            ++events;
            last = t;
            hasEvent = true;
        });
        b.storeInto(h);
        // The channel path keeps its last event in both fields and counts every event as both
        // start and stop.
        h.lastStartTime = h.lastEventTime = last;
        h.hasStart = h.hasEvent = hasEvent;
        h.firstTime = firstTime;
        h.hasFirst = hasFirst;
        h.startEvents += events;
        h.stopEvents += events;
        addStatistics(b.statCount, b.statSum, b.statSumSq);
    }
}

void HistogramFilter::setData(const int* data, int count, int offset)
{
    if (!decodes()) {
        GPlugin::setData(data, count, offset);
        return;
    }
    if (!data || count <= 0)
        return;
    // int and quint32 may alias each other: the words are read as the unsigned raw words they are.
    const quint32* words = reinterpret_cast<const quint32*>(data);
    Tdc56State* d = decoder;
    switch (input.value(StreamFormat::Encoding)) {
    case 5:
        histogramEvents([&](auto&& f) { tdc56DecodeEach(d, words, count, f); });
        break;
    case 7:
        histogramEvents([&](auto&& f) { tdc56DecodeEach60(d, words, count, f); });
        break;
    case 9:
        histogramEvents([&](auto&& f) { tdc56DecodeEach52(d, words, count, f); });
        break;
    // Encoding 10; decodes() admits only 5, 7, 9 and 10.
    default:
        histogramEvents([&](auto&& f) { tdc56DecodeEach60b(d, words, count, f); });
        break;
    }
}

void HistogramFilter::setDataOdd(const int* data, int count, int offset)
{
    if (input.value(StreamFormat::Encoding) != 10) {
        GPlugin::setDataOdd(data, count, offset);
        return;
    }
    if (!data || count <= 0)
        return;
    const quint32* words = reinterpret_cast<const quint32*>(data);
    Tdc56State* d = decoder;
    // Same decoding as encoding 10 in setData, but with the count handed to the decoder negated.
    histogramEvents([&](auto&& f) { tdc56DecodeEach60b(d, words, -count, f); });
}

// --- Timing and output ------------------------------------------------------------------------------------------

void HistogramFilter::clearBoth()
{
    clearHistogram(ssHist);
    clearHistogram(chHist);
}

void HistogramFilter::refreshTimeout()
{
    if (!ready())
        return;
    // Outside Live mode, the end of a period is when the histogram is sent.
    if (!liveCb->isChecked())
        outputHistogram();
    // QTimer repeats by default, so a new period begins with empty histograms.
    clearBoth();
}

void HistogramFilter::refreshHistogram()
{
    refreshTimeout();
}

void HistogramFilter::updateTick()
{
    if (!ready())
        return;
    // In Live mode the histogram is sent every tick without clearing, so it grows until the
    // integration timer clears it.
    if (liveCb->isChecked())
        outputHistogram();
}

void HistogramFilter::refreshChanged()
{
    if (!ready())
        return;
    if (!liveCb->isChecked())
        outputHistogram();
    clearBoth();
    // Restarts the period with the field's value in milliseconds.
    integrationTmr->start(integrationEdit->getValue());
}

void HistogramFilter::editsChanged()
{
    if (!ready())
        return;
    // Resizing clears both histograms, so the output below sends the new layout with empty bins,
    // which carries the new axis properties to the successor at once.
    setUpHistograms();
    if (!liveCb->isChecked())
        outputHistogram();
    clearBoth();
}

void HistogramFilter::channelChanged()
{
    if (!ready())
        return;
    const int oldStart = startChannel, oldStop = stopChannel;
    // An empty combo has no current data, which gives -1, the same as "Global".
    startChannel = startCb->currentData().isValid() ? startCb->currentData().toInt() : -1;
    stopChannel = stopCb->currentData().isValid() ? stopCb->currentData().toInt() : -1;
    stopCb->setEnabled(startChannel >= 0);
    if (!liveCb->isChecked())
        outputHistogram();
    clearBoth();
    // The times of another pair of channels are another quantity: they do not mix with the old ones.
    if (startChannel != oldStart || stopChannel != oldStop)
        resetStatistics();
}

void HistogramFilter::setTDiff()
{
    if (!ready())
        return;
    setStartStop(!diffsCb->isChecked());
}

void HistogramFilter::setStartStop(bool on)
{
    // Raw time stamps and differences do not mix in one set of statistics.
    if (on != startStop)
        resetStatistics();
    startStop = on;
}

void HistogramFilter::resetStatistics()
{
    statCount = 0;
    statMean = statM2 = 0.0;
    if (ready())
        for (QLineEdit* e : statEdits)
            e->clear();
}

void HistogramFilter::outputHistogram()
{
    if (!ready() || !decodes())
        return;
    const Histogram& h = startChannel >= 0 ? ssHist : chHist;
    // The stop channel only means something while a start channel is chosen.
    stopCb->setEnabled(startChannel >= 0);

    // Seconds per time unit of the tags: the low byte of the unit code is 128 + the power of 1000.
    const int unitVal = input.value(StreamFormat::UnitVal, 128);
    int physVal = input.value(StreamFormat::PhysVal, 1);
    if (physVal == 0)
        physVal = 1;
    // Example: unit low byte 125 gives 10^-9; with PhysVal 4, one tag unit is 0.25 ns.
    const double tau = std::pow(10.0, 3.0 * ((unitVal & 0xFF) - 128)) / physVal;

    const HistAxis axis =
        histogramAxis(double(h.binWidth) * tau * double(h.binCount), double(h.binStart) * tau, kTimeUnit);
    if (!axis.valid)
        emit statusChanged(tr("Histogram Filter: the time unit of the stream is out of range"), -1, 2);

    const std::pair<StreamFormat::Property, int> props[] = {
        {StreamFormat::Encoding, 0},
        {StreamFormat::UnitX, axis.unit},
        {StreamFormat::Order, int(GPlugin::cyclic)},
        {StreamFormat::RangeX, h.binCount},
        {StreamFormat::OffsetX, axis.offsetX},
        {StreamFormat::PhysX, axis.physX},
        {StreamFormat::OffsetVal, 0},
        {StreamFormat::PhysVal, 1},
        {StreamFormat::PhysValNumerator, 1},
        {StreamFormat::UnitVal, 128},
    };
    if (successor) {
        for (const auto& p : props)
            deliverProperty(successor, p.first, p.second);
        // A bin saturates at 2^32 - 1; the successor reads signed words, so it sees at most 2^31 - 1.
        int piece[_pieceSize];
        // Sent in pieces of _pieceSize bins at their offsets: 2500 bins go as 1019, 1019 and 462
        // at 0, 1019 and 2038. The loop stops if the successor goes away during delivery.
        for (int k = 0; k < h.binCount && successor; k += _pieceSize) {
            const int n = qMin(_pieceSize, h.binCount - k);
            for (int i = 0; i < n; ++i)
                piece[i] = int(qMin<quint32>(h.bins[size_t(k + i)], 0x7FFFFFFFu));
            successor->setData(piece, n, k);
        }
    }

    insideEdit->setText(QString::number(h.countsInside));
    beforeEdit->setText(QString::number(h.countsBefore));
    afterEdit->setText(QString::number(h.countsAfter));

    // Without any counted value the fields keep their text, which resetStatistics clears.
    if (statCount >= 1) {
        // Population deviation sqrt(M2 / n), in tag units until scaled by tau.
        const double sigma = std::sqrt(qMax(0.0, statM2 / double(statCount)));
        // Absolute mean in tag units: the reference point plus the relative mean.
        const double mean = double(statLow) + statMean;
        statEdits[0]->setText(formatValue(double(statCount), 128, 1.0, ' ', 0));
        statEdits[1]->setText(formatValue(mean * tau, kTimeUnit, 0.0, ' ', 4));
        statEdits[2]->setText(formatValue(sigma * tau, kTimeUnit, 0.0, ' ', 4));
        statEdits[3]->setText(formatValue(sigma * tau / 1.4142135623730951, kTimeUnit, 0.0, ' ', 4));
    }
}

void HistogramFilter::updateChCount()
{
    if (channelsAddr < 1 || !ready())
        return;
    DataList values;
    QString text;
    emit requestParamSnapshot(QStringList{QStringLiteral("x:%1").arg(channelsAddr)}, values, text, QString());
    // A missing or negative reading leaves the channel lists as they are.
    if (values.isEmpty() || values.first() < 0)
        return;
    // A multiple of 8, at least 8 and at most 256.
    const int n = qMin(kMaxChannels, qMax(8, 8 * (algoLogb(quint64(values.first())) + 1)));
    if (n == channelCount)
        return;
    channelCount = n;
    // The rebuilt lists number the channels from 0.
    fillChCb(0, {});
}
