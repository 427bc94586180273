/*
 * Implements the line display plug-in: three descriptors and factories create a LineViewPlugin,
 * which builds a LineView inside a frame together with a scale graph, a status label, a tool bar,
 * a ranges dialog and a context menu. Incoming integer blocks are converted through `meta` into
 * points of LvCurve objects kept in `lines`, a list of slots that each hold one curve per channel;
 * `slot` is the one being filled and moves on cyclically at each line start of ordered data.
 * Stream format setters record values in `meta` and set pending bits, and runPending carries out
 * that work before the next block is drawn. Once the plug-in widget is destroyed, data only passes
 * through to the base class.
 */
#include "displays/lineviewplugin.h"

#include "displays/scalegraph.h"
#include "framework/gpluginwidget.h"
#include "framework/logging.h"
#include "framework/mobiletooltip.h"
#include "framework/optionvalue.h"
#include "snapshot/snapshotmgr.h"
#include "utilif/algo.h"
#include "utilif/error.h"
#include "utilif/qthelpers.h"
#include "utilif/substitutablewidget.h"
#include "utilif/unitedit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <new>

namespace {

// Each descriptor pairs a display name and description with one of the factories below.
const GPlugin::PluginDescriptor lineDisplay2(QStringLiteral("Line Display 2"),
                                             QStringLiteral("Two dimensional y(x) or y(t) display."), 0x1001,
                                             lineViewFactory);
const GPlugin::PluginDescriptor doubleLineDisplay2(QStringLiteral("Double Line Display 2"),
                                                   QStringLiteral("y(x) or y(t) display for two input streams."),
                                                   0x10c1, doubleLineViewFactory);
const GPlugin::PluginDescriptor parametricDisplay(
    QStringLiteral("Parametric Display"),
    QStringLiteral("Displays two data streams as a parametric curve,\ni.e. the set of points x(t),y(t) ."), 0x1041,
    corrViewFactory);

// Curves of ordered data are cut only at this size: a stream whose lines never end (or are announced absurdly long)
// must not take all memory.
constexpr int kHardMaxPoints = 1 << 24;
// A server-side marker position is a fraction of 2^31 of 12.5 MHz worth of ticks.
constexpr double kMarkerScale = 12500000 * 4.656612873077393e-10;

// A small glyph icon for the tool bar buttons.
QIcon glyphIcon(const QString& glyph)
{
    // Glyphs of more than one character get a smaller pixel size (9 instead of 13), so that two
    // characters fit in the 16x16 pixmap.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QFont f = p.font();
    f.setPixelSize(glyph.size() > 1 ? 9 : 13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(30, 30, 30));
    p.drawText(pm.rect(), Qt::AlignCenter, glyph);
    return QIcon(pm);
}

} // namespace

// Both line displays are non-parametric and differ only in their descriptor; with no view factory
// the constructor creates a plain LineView.
GPlugin* lineViewFactory(QWidget* parent, QString name)
{
    return new LineViewPlugin(parent, name, false, nullptr, &lineDisplay2);
}

GPlugin* doubleLineViewFactory(QWidget* parent, QString name)
{
    return new LineViewPlugin(parent, name, false, nullptr, &doubleLineDisplay2);
}

GPlugin* corrViewFactory(QWidget* parent, QString name)
{
    // `parametric` also becomes the view's point mode, and it makes setData skip the line and
    // x-origin handling.
    return new LineViewPlugin(parent, name, true, nullptr, &parametricDisplay);
}

LineViewPlugin::LineViewPlugin(QWidget* parent, QString name, bool parametric, ViewFactory viewFactory,
                               const PluginDescriptor* descriptor)
    : GPlugin(parent, name, descriptor), parametric(parametric)
{
    const PrefData* prefs = GPlugin::prefs();
    // Created without a parent, so the destructor deletes it explicitly.
    substitute = new SubstituteWidget(nullptr);
    pluginWidget = new GPluginWidget(substitute, name, this, prefs->detachOnTop, true);
    frame = new QWidget(pluginWidget);
    frame->setAutoFillBackground(true);
    qth_setWidgetColor(frame, Qt::black, false);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // A view factory lets a caller supply its own LineView subclass; either way `parametric` is
    // passed as the point mode.
    view = viewFactory ? viewFactory(frame, parametric) : new LineView(frame, parametric);
    view->setParent(frame);
    view->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    view->setMinimumSize(200, 150);
    view->resize(400, 300);
    frameLayout->addWidget(view);
    // The view filters the frame's events, and the plug-in filters the view's, which eventFilter
    // below uses to keep the indicator in the corner on resize.
    frame->installEventFilter(view);
    view->installEventFilter(this);
    new MobileToolTip(this, view);

    scaleGraph = new ScaleGraph(pluginWidget);
    scaleGraph->hide();
    statusLabel = new QLabel(pluginWidget);
    statusLabel->setAutoFillBackground(true);
    qth_setWidgetColor(statusLabel, Qt::darkGray, false);
    statusLabel->hide();
    view->setStatusWidget(statusLabel);

    snapshotMgr = new SnapshotMgr(name, prefs, this, -1, this);
    snapshotMgr->getIndicator(view);

    autoscaleTimer = new QTimer(this);
    autoscaleTimer->setSingleShot(true);
    // Single-shot, so several starts before it fires lead to one autoscale of the Y range.
    connect(autoscaleTimer, &QTimer::timeout, this, [this] { autoscaleRgY(false); });

    // The controls, dialog and menu must exist before the layout below and the initial settings,
    // which use their buttons, check boxes and spin boxes.
    buildControls();
    buildDialog();
    buildMenu();

    // Row 0 holds the view and the scale graph, row 1 the status label, row 2 is an empty spacer
    // of the preferred layout spacing, and row 3 the tool bar; the stretch of 1000 gives the view
    // nearly all extra space.
    auto* grid = new QGridLayout(pluginWidget);
    qth_setLayoutParams(grid, 0, 0);
    grid->addWidget(frame, 0, 0);
    grid->addWidget(scaleGraph, 0, 1);
    grid->addWidget(statusLabel, 1, 0, 1, 2);
    grid->setRowMinimumHeight(2, prefs->layoutSpacing ? *prefs->layoutSpacing : 0);
    grid->addWidget(toolbar, 3, 0, 1, 2);
    grid->setRowStretch(0, 1000);
    grid->setColumnStretch(0, 1000);

    // The page may delete our widget before us; from then on data only passes through.
    connect(pluginWidget, &QObject::destroyed, this, [this] {
        widgetAlive = false;
        // Stopping the timer keeps a pending autoscaleRgY from running once the widgets are gone.
        autoscaleTimer->stop();
    });
    connect(view, &LineView::selected, this, &LineViewPlugin::onSelChange);
    connect(view, &LineView::selAccepted, this, &LineViewPlugin::onSelAccept);
    connect(view, &LineView::wheelEventReceived, this, &LineViewPlugin::onWheel);
    // Right clicks in the view open the plug-in's menu through popupMenu.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &LineViewPlugin::popupMenu);

    updateRgXBoxes();
    onRgXEdit();
    {
        // The blocker silences only the plug-in's own signals; the toggled signals of the buttons
        // and check boxes still reach their slots.
        const QSignalBlocker block(this);
        onRgYModeChg(yAuto);
        btnXManual->setChecked(false);
        chkXManual->setChecked(false);
        btnYManual->setChecked(false);
        updateRgXBoxes();
        onRgXEdit();
        setSelectMode(false, LineView::SelNone);
        chkRolling->setChecked(false);
    }
    // With fewer than two slots the display is rebuilt keeping the reference curve, and
    // pendClearKeep repeats that when runPending next runs, after the stream format has been
    // applied.
    if (lines.size() < 2) {
        clearDisplay(true);
        setPending(pendClearKeep);
    }
    GPlugin::init();
    autoscaleRgY();
}

LineViewPlugin::~LineViewPlugin()
{
    // The manager refers to us as its provider: it goes first.
    delete snapshotMgr;
    snapshotMgr = nullptr;
    // The widget's destroyed handler runs during the delete below, while autoscaleTimer, a child
    // of the plug-in, still exists.
    widgetAlive = false;
    delete pluginWidget.data();
    // `substitute` has no parent, so nothing else deletes it.
    delete substitute;
}

void LineViewPlugin::buildControls()
{
    toolbar = new QWidget(pluginWidget);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    int side = 0;
    // `side` is captured by reference: the first button's height hint fixes the square size of
    // every button.
    auto make = [&](const QString& glyph, const QString& tip, bool checkable) {
        auto* b = new QToolButton(toolbar);
        b->setIcon(glyphIcon(glyph));
        b->setToolTip(tip);
        b->setCheckable(checkable);
        if (!side)
            side = b->sizeHint().height();
        b->setFixedSize(side, side);
        row->addWidget(b);
        return b;
    };
    btnXManual = make("X", tr("Rescale X range manually."), true);
    btnYManual = make("Y", tr("Rescale Y range manually."), true);
    row->addSpacing(8);
    btnZoomIn = make("+", tr("Zoom in."), false);
    btnZoomOut = make("-", tr("Zoom out."), false);
    btnXEnlarge = make("<>", tr("Enlarge X range."), false);
    btnXReduce = make("><", tr("Reduce X range."), false);
    row->addSpacing(8);
    btnSelRange = make("[]", tr("Select X range."), true);
    btnSelX = make("|", tr("Select X Value."), true);
    btnSelY = make("_", tr("Select Y Value."), true);
    btnAccept = make("ok", tr("Accept selected X range."), false);
    row->addSpacing(8);
    btnStop = make("#", tr("Stop display."), true);
    btnClear = make("C", tr("Clear display."), false);
    btnStopAll = make("##", tr("Stop all displays."), true);
    btnClearAll = make("CC", tr("Clear all displays."), false);
    row->addStretch(1);
    // These stay hidden until the display options in setOption show them.
    for (QToolButton* b : {btnZoomIn, btnZoomOut, btnXEnlarge, btnXReduce, btnStopAll, btnClearAll})
        b->hide();
    // The point selection buttons are enabled by setOption once their target address is positive.
    btnSelX->setEnabled(false);
    btnSelY->setEnabled(false);
    btnAccept->setEnabled(false);

    // The tool bar button and the dialog check box both drive the same manual X handler.
    connect(btnXManual, &QToolButton::toggled, this, &LineViewPlugin::onRgXManuChg);
    connect(btnYManual, &QToolButton::toggled, this, &LineViewPlugin::onRgYManuChg);
    connect(btnZoomIn, &QToolButton::clicked, this, &LineViewPlugin::onRgYDec);
    connect(btnZoomOut, &QToolButton::clicked, this, &LineViewPlugin::onRgYInc);
    connect(btnXEnlarge, &QToolButton::clicked, this, &LineViewPlugin::onRgXInc);
    connect(btnXReduce, &QToolButton::clicked, this, &LineViewPlugin::onRgXDec);
    connect(btnSelRange, &QToolButton::toggled, this, &LineViewPlugin::onSelModeRgX);
    connect(btnSelX, &QToolButton::toggled, this, &LineViewPlugin::onSelModePtX);
    connect(btnSelY, &QToolButton::toggled, this, &LineViewPlugin::onSelModePtY);
    // The accept button reports button number 0 to onSelAccept.
    connect(btnAccept, &QToolButton::clicked, this, [this] { onSelAccept(0); });
    connect(btnStop, &QToolButton::toggled, this, &LineViewPlugin::onStop);
    connect(btnClear, &QToolButton::clicked, this, [this] { clearDisplay(); });
    // Stop all toggles this display too; other displays attach to this button through
    // checkForPartner.
    connect(btnStopAll, &QToolButton::toggled, this, &LineViewPlugin::onStop);
    connect(btnClearAll, &QToolButton::clicked, this, [this] { clearDisplay(); });
}

void LineViewPlugin::buildDialog()
{
    rangeDialog = new QDialog(pluginWidget);
    rangeDialog->setWindowTitle(tr("Line View Ranges"));
    rangeDialog->setWindowFlags(rangeDialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* g = new QGridLayout(rangeDialog);
    // Columns: 0 labels, 1 and 2 mode controls, 3 start, 4 width.
    qth_setLayoutParams(g, 15, 10);
    g->addWidget(new QLabel(tr("Start"), rangeDialog), 0, 3);
    g->addWidget(new QLabel(tr("Width"), rangeDialog), 0, 4);

    g->addWidget(new QLabel(tr("X Range:"), rangeDialog), 1, 0);
    chkXManual = new QCheckBox(tr("Manual"), rangeDialog);
    chkXManual->setToolTip(tr("Ignore X range from data if available."));
    chkRolling = new QCheckBox(tr("Rolling"), rangeDialog);
    chkRolling->setToolTip(tr("Display rolling X range."));
    edXStart = new DblEdit(rangeDialog);
    edXStart->setToolTip(tr("X range minimum."));
    edXWidth = new DblEdit(rangeDialog);
    edXWidth->setToolTip(tr("X range width."));
    g->addWidget(chkXManual, 1, 1);
    g->addWidget(chkRolling, 1, 2);
    g->addWidget(edXStart, 1, 3);
    g->addWidget(edXWidth, 1, 4);

    g->addWidget(new QLabel(tr("Y Range:"), rangeDialog), 2, 0);
    cbYMode = new QComboBox(rangeDialog);
    cbYMode->setToolTip(tr("Scaling mode for Y range."));
    cbYMode->addItems({tr("Auto"), tr("Fixed Div"), tr("Manual")});
    edYStart = new DblEdit(rangeDialog);
    edYStart->setToolTip(tr("Y range minimum."));
    edYWidth = new DblEdit(rangeDialog);
    edYWidth->setToolTip(tr("Y range Width."));
    g->addWidget(cbYMode, 2, 1, 1, 2);
    g->addWidget(edYStart, 2, 3);
    g->addWidget(edYWidth, 2, 4);

    g->addWidget(new QLabel(tr("Curves:"), rangeDialog), 3, 0);
    spLines = qth_makeSpinBox(1, 128, 1, rangeDialog);
    spLines->setSingleStep(1);
    spLines->setToolTip(tr("Number of curves to be kept in the display."));
    chkAverage = new QCheckBox(tr("Average"), rangeDialog);
    chkAverage->setToolTip(tr("Average over all curves."));
    g->addWidget(spLines, 3, 1);
    g->addWidget(chkAverage, 3, 2);

    g->addWidget(new QLabel(tr("Max Points:"), rangeDialog), 4, 0);
    // The spin box counts in units of 1024 points, so its maximum of 1048576 stands for 2^30
    // points; the start value truncates maxPoints to whole units.
    spMaxPts = qth_makeSpinBox(1, 1048576, maxPoints / 1024, rangeDialog);
    spMaxPts->setSuffix(QStringLiteral("k"));
    spMaxPts->setToolTip(tr("Maximum number of data points in a curve."));
    g->addWidget(spMaxPts, 4, 1);

    auto* close = new QPushButton(tr("Close"), rangeDialog);
    g->addWidget(close, 5, 4);
    // Closing only hides the dialog, so its settings stay in place for the next popupRgDialog.
    connect(close, &QPushButton::clicked, rangeDialog, &QDialog::hide);

    connect(chkXManual, &QCheckBox::toggled, this, &LineViewPlugin::onRgXManuChg);
    connect(chkRolling, &QCheckBox::toggled, this, &LineViewPlugin::onXRollChg);
    connect(edXStart, &DblEdit::changed, this, [this] { onRgXEdit(); });
    connect(edXWidth, &DblEdit::changed, this, [this] { onRgXEdit(); });
    // `activated` is emitted only on a user's choice, so programmatic index changes do not reach
    // onRgYModeChg.
    connect(cbYMode, QOverload<int>::of(&QComboBox::activated), this, &LineViewPlugin::onRgYModeChg);
    connect(edYStart, &DblEdit::changed, this, [this] { onRgYEdit(); });
    connect(edYWidth, &DblEdit::changed, this, [this] { onRgYEdit(); });
    connect(spLines, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { onLineCntChg(); });
    // The average check box drives the view directly, without the plug-in.
    connect(chkAverage, &QCheckBox::toggled, view, &LineView::setAvgMode);
    connect(spMaxPts, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { onMaxPtsChg(); });
}

void LineViewPlugin::buildMenu()
{
    menu = new QMenu(pluginWidget);
    menu->addAction(tr("Ranges..."), this, &LineViewPlugin::popupRgDialog);
    // The checkable action's triggered(bool) passes its new checked state to showToolbar.
    actToolbar = menu->addAction(tr("Show Toolbar"), this, &LineViewPlugin::showToolbar);
    actToolbar->setCheckable(true);
    actToolbar->setChecked(true);
    actEnlarge = menu->addAction(tr("Enlarge Status Bar"), this, &LineViewPlugin::enlargeStatusbar);
    actShrink = menu->addAction(tr("Shrink Status Bar"), this, &LineViewPlugin::shrinkStatusbar);
    actShrink->setEnabled(false);
    menu->addSeparator();
    menu->addAction(tr("Freeze Curve"), this, &LineViewPlugin::onFreeze);
    menu->addAction(tr("Clear Display"), this, [this] { clearDisplay(); });
    menu->addAction(tr("Rename..."), this, &LineViewPlugin::renameView);
    // Left without text; popupMenu lets the plug-in widget set it before each popup.
    actDetach = menu->addAction(QString());
}

QWidget* LineViewPlugin::getWidget()
{
    return pluginWidget;
}

QString LineViewPlugin::getToolTip(const QPoint& p) const
{
    // Both points come from the view's mapping, so the tool tip follows the present window.
    const QPointF a = view->pixel2Unit(p);
    const QPointF b = view->pixel2Unit(p + QPoint(2, 2));
    // The resolution is what two pixels are worth, so the digits follow the zoom.
    const QString dname = snapshotMgr->getName().isEmpty() ? name : snapshotMgr->getName();
    return dname + "\nX: " + formatValue(a.x(), meta.unitXText, b.x() - a.x(), 4) +
           "\nY: " + formatValue(a.y(), meta.unitValText, b.y() - a.y(), 4);
}

QToolButton* LineViewPlugin::getButton(const QString& toolTip) const
{
    // Tool tips are the translated texts set in buildControls, so a caller must pass the same
    // text; the first match wins and null means none.
    for (QToolButton* b : toolbar->findChildren<QToolButton*>())
        if (b->toolTip() == toolTip)
            return b;
    return nullptr;
}

int LineViewPlugin::getYMode() const
{
    // Indices follow the combo box: 0 Auto, 1 Fixed Div, 2 Manual, and 3 Maximum once a zoomymin
    // option has added it.
    return cbYMode->currentIndex();
}

QStringList LineViewPlugin::getYModes() const
{
    QStringList l;
    for (int i = 0; i < cbYMode->count(); ++i)
        l << cbYMode->itemText(i);
    return l;
}

QRectF LineViewPlugin::getRangeEdits() const
{
    // Starts go into x and y, widths into width and height, as typed, without normalising.
    return QRectF(edXStart->getValue(), edYStart->getValue(), edXWidth->getValue(), edYWidth->getValue());
}

void LineViewPlugin::setRangeEditsX(double start, double width)
{
    // The blockers keep each edit from calling onRgXEdit with half-updated values; callers apply
    // the pair afterwards.
    const QSignalBlocker b1(edXStart), b2(edXWidth);
    edXStart->setValue(start);
    edXWidth->setValue(width);
}

void LineViewPlugin::setRangeEditsY(double start, double width)
{
    const QSignalBlocker b1(edYStart), b2(edYWidth);
    edYStart->setValue(start);
    edYWidth->setValue(width);
}

void LineViewPlugin::setLineCount(int n)
{
    // The spin box clamps to 1..128 and, on a change, its valueChanged signal runs onLineCntChg.
    spLines->setValue(n);
}

void LineViewPlugin::setRolling(bool on)
{
    // A change of state runs onXRollChg through the check box's toggled signal.
    chkRolling->setChecked(on);
}

bool LineViewPlugin::isRolling() const
{
    return chkRolling->isChecked();
}

void LineViewPlugin::setXManual(bool on)
{
    // Only the tool bar button is set; its toggled signal runs onRgXManuChg, while the dialog
    // check box keeps its state.
    btnXManual->setChecked(on);
}

bool LineViewPlugin::hasXManual() const
{
    return btnXManual->isChecked();
}

bool LineViewPlugin::hasYManual() const
{
    return btnYManual->isChecked();
}

// ---- data properties ----

void LineViewPlugin::setDataRangeX(int value)
{
    // X format changes mark an update, a clear and new X range boxes; since the work waits for
    // runPending, several settings in a row cause one clear.
    if (meta.accept(StreamFormat::RangeX, value)) {
        setPending(pendUpdate | pendClear | pendRangeX);
    }
    GPlugin::setDataRangeX(value);
}

void LineViewPlugin::setDataOffsetX(int value)
{
    if (meta.accept(StreamFormat::OffsetX, value)) {
        setPending(pendUpdate | pendClear | pendRangeX);
    }
    GPlugin::setDataOffsetX(value);
}

void LineViewPlugin::setDataPhysX(int value)
{
    if (meta.accept(StreamFormat::PhysX, value)) {
        setPending(pendUpdate | pendClear | pendRangeX);
    }
    GPlugin::setDataPhysX(value);
}

void LineViewPlugin::setDataUnitX(int unit)
{
    if (meta.accept(StreamFormat::UnitX, unit)) {
        setPending(pendUpdate | pendClear | pendRangeX);
    }
    GPlugin::setDataUnitX(unit);
}

void LineViewPlugin::setDataUnitVal(int unit)
{
    // A positive fixedunitval option overrides the stream's unit in `meta`, while the base class
    // still receives the stream's value.
    if (meta.accept(StreamFormat::UnitVal, fixedUnitVal > 0 ? fixedUnitVal : unit)) {
        setPending(pendUpdate | pendClear | pendRangeX);
    }
    GPlugin::setDataUnitVal(unit);
}

void LineViewPlugin::setDataOffsetVal(int value)
{
    if (meta.accept(StreamFormat::OffsetVal, value)) {
        // Offset and scale of values only change the conversion, so the curves are kept and only
        // `meta` is refreshed.
        setPending(pendUpdate);
    }
    GPlugin::setDataOffsetVal(value);
}

void LineViewPlugin::setDataPhysVal(int value)
{
    if (meta.accept(StreamFormat::PhysVal, fixedPhysVal > 0 ? fixedPhysVal : value)) {
        setPending(pendUpdate);
    }
    GPlugin::setDataPhysVal(value);
}

void LineViewPlugin::setDataPhysValNumerator(int value)
{
    if (meta.accept(StreamFormat::PhysValNumerator, value)) {
        setPending(pendUpdate);
    }
    GPlugin::setDataPhysValNumerator(value);
}

void LineViewPlugin::setDataOrder(GPlugin::DataOrder order)
{
    if (meta.accept(StreamFormat::Order, int(order))) {
        // The order also decides the number of slots (one without order), so the line count is
        // brought up to date too.
        setPending(pendUpdate | pendClear | pendRangeX | pendLineCount);
    }
    GPlugin::setDataOrder(order);
}

void LineViewPlugin::setDataTrigger(GPlugin::DataTrigger trigger)
{
    // The trigger is recorded in `meta` only; no display work follows.
    meta.accept(StreamFormat::Trigger, int(trigger));
    GPlugin::setDataTrigger(trigger);
}

void LineViewPlugin::setDataEncoding(GPlugin::DataEncoding encoding)
{
    // `meta` is updated at once so the comparison sees the new encoding; slots hold one curve per
    // channel, so only a change of type, channel count or mask needs a clear.
    const int oldType = meta.encType, oldChannels = meta.channels, oldMask = meta.channelMask;
    meta.accept(StreamFormat::Encoding, int(encoding));
    meta.update();
    if (meta.encType != oldType || meta.channels != oldChannels || meta.channelMask != oldMask)
        setPending(pendClear);
    GPlugin::setDataEncoding(encoding);
}

void LineViewPlugin::init()
{
    // Same as in the constructor: too few slots means the display is rebuilt keeping the reference
    // curve.
    if (lines.size() < 2) {
        clearDisplay(true);
        setPending(pendClearKeep);
    }
    GPlugin::init();
}

void LineViewPlugin::runPending()
{
    // `pending` is cleared before the work, so bits set during it are kept for the next run
    // instead of being erased.
    const int p = pending;
    if (!p)
        return;
    pending = 0;
    // `meta` is updated first, so a clear builds its slots for the new channel count, mask and
    // order.
    if (p & pendUpdate)
        meta.update();
    if (p & pendClear)
        clearDisplay(false);
    if (p & pendClearKeep)
        clearDisplay(true);
    if (p & pendRangeX) {
        updateRgXBoxes();
        onRgXEdit();
    }
    // The Y range boxes follow a clear or a new X range.
    if (p & (pendClear | pendRangeX))
        updateRgYBoxes();
    if (p & pendLineCount)
        onLineCntChg();
}

// ---- data ----

void LineViewPlugin::setData(const int* data, int count, int index)
{
    // Without a widget the data only passes through to the base class.
    if (!widgetAlive) {
        GPlugin::setData(data, count, index);
        return;
    }
    // Pending format work is done before any point of this block is converted.
    runPending();
    // The slot after a finished line is emptied only now, so the finished line stays visible until
    // the next block arrives.
    if (pendingClear >= 0) {
        emptySlot(pendingClear);
        pendingClear = -1;
    }
    // With synthIndex the stream's index is replaced by a running count of words.
    if (synthIndex) {
        index = indexCounter;
        // Wraps to 0 instead of overflowing after 2^31 words.
        indexCounter = int((quint32(indexCounter) + quint32(std::max(count, 0))) & 0x7fffffffu);
    }
    // Interleaved channels share one x: a group of words per x position.
    const int group = meta.wordsPerValue * meta.channels;
    // Only whole groups are used; leftover words at the end of a block are dropped. `s` is the
    // first x position of the block.
    int n = (data && count > 0) ? count / group : 0;
    const int s = index / group;
    // Keeps s + n within int range.
    if (s > 0 && n > INT_MAX - s)
        n = INT_MAX - s;

    // For triggered data the line length is learned from the indices. Example: with 1000 points
    // per line, a block ending at 800 sets lastIndex 800; a following block at 0..100 ends at or
    // before 800 while 800 < 1000, so a new line began and the length becomes 800.
    if (meta.order == GPlugin::triggered) {
        const int end = s + n;
        if (end > meta.pointsPerLine) {
            meta.pointsPerLine = meta.pointsPerCurve = end; // a longer line
            setPending(pendRangeX);
            // Run at once so the X range matches the new length before the points are added.
            runPending();
        } else if (end <= meta.lastIndex && meta.lastIndex < meta.pointsPerLine) {
            meta.pointsPerLine = meta.pointsPerCurve = meta.lastIndex; // a new line began after a shorter one
            setPending(pendRangeX);
            runPending();
        }
        meta.lastIndex = end;
    }

    // `limit` is nonzero only for unordered, non-rolling data, where it is the window width; idx2X
    // gets curveStartX plus that width as its end.
    const bool rolling = isRolling();
    double limit = 0;
    if (!rolling)
        limit = meta.hasOrder ? 0.0 : view->getWindow(false).width();

    // A stopped display, an empty block or a display without slots only forwards the data.
    if (!stopped && n > 0 && !lines.isEmpty()) {
        double xmax = -HUGE_VAL;
        const int channels = meta.channels, wpv = meta.wordsPerValue;
        // Without line order and sweep end, x grows with the index and only index 0 starts a curve: the block
        // after its first point is appended in bulk (appendPlain does what the loop below does for such points).
        const bool plainX = !meta.hasOrder && limit == 0 && !parametric;
        // Example: plain x with s = 0 and n = 500 sends one point through the loop, which sets
        // curveStartX, and appendPlain takes points 1 to 499; a later block with s > 0 sends none
        // through the loop.
        const int slow = plainX ? std::min(n, s == 0 || !curveStartSet ? 1 : 0) : n;
        for (int i = 0; i < slow; ++i) {
            bool first = false, last = false;
            double x = meta.idx2X(s + i, xFromView, limit != 0 ? curveStartX + limit : 0.0, &first, &last);
            if (!parametric) {
                // A line start closes the previous line first, but only if it received points.
                processEol(first && pointCount != 0);
                // Without order the start is set once, so x counts from the first point of the
                // stream.
                if (!meta.hasOrder && !curveStartSet) {
                    curveStartX = x;
                    curveStartSet = true;
                }
                // A new line moves to the next slot cyclically, empties it and has the view redraw
                // all curves at its next paint.
                if (first) {
                    slot = (slot + 1) % lines.size();
                    emptySlot(slot);
                    // The slot marked for clearing is the one this line now fills: clearing it at the next block
                    // would lose the line's start.
                    if (pendingClear == slot)
                        pendingClear = -1;
                    if (!view->isPaintBlocked())
                        view->startCurve();
                    // With a sweep end, each line restarts the x origin at its first point.
                    if (limit != 0) {
                        curveStartX = x;
                        curveStartSet = true;
                    }
                }
                x -= curveStartX;
                if (x > xmax)
                    xmax = x;
            }
            // Parametric data skips the line handling above and keeps x as idx2X gave it.
            const QVector<LvCurve*>& curves = lines.at(slot);
            // Group i starts channels * wpv * i words in, and channel c sits c * wpv words into
            // the group; size_t keeps the offset from overflowing int.
            const int* v = data + size_t(channels) * i * wpv;
            // A mask with fewer curves than channels limits the channels taken.
            for (int c = 0; c < channels && c < curves.size(); ++c) {
                curves.at(c)->points.append(QPointF(x, meta.int2Y(v + c * wpv)));
                ++pointCount;
            }
            // Called after the point is appended, so the last point belongs to the line it ends.
            processEol(last);
        }
        if (slow < n)
            xmax = std::max(xmax, appendPlain(data, s, slow, n));

        // Ordered curves are cut only at kHardMaxPoints; unordered ones at maxPoints, and a cut
        // curve is finished at once, the first cut being enough.
        if (meta.hasOrder) {
            for (LvCurve* c : lines.at(slot))
                c->truncate(kHardMaxPoints);
        } else {
            for (LvCurve* c : lines.at(slot)) {
                if (c->truncate(unsigned(maxPoints)) > 0) {
                    view->finishCurve(false);
                    break;
                }
            }
            const QRectF win = view->getWindow(false);
            // Example: window width 10 and moveXStep 0.25 with xmax 23 beyond the window scroll it
            // to start at 20.5, so xmax sits a quarter width from the left edge; frozen windows do
            // not move.
            if (rolling && !parametric && !view->isFrozen() && (xmax < win.x() || xmax > win.x() + win.width())) {
                view->finishCurve(false);
                view->scrollTo(xmax - win.width() * moveXStep);
            }
        }
        // One update for the whole block.
        view->updateCurves();
    }
    GPlugin::setData(data, count, index);
}

double LineViewPlugin::appendPlain(const int* data, int s, int from, int to)
{
    const int channels = meta.channels, wpv = meta.wordsPerValue;
    const QVector<LvCurve*>& curves = lines.at(slot);
    const double x0 = meta.x0, dx = meta.dx, start = curveStartX;
    const int k = to - from;
    for (int c = 0; c < channels && c < curves.size(); ++c) {
        // grow provides room for k more points and returns where they start; every one of them is
        // written below.
        QPointF* out = curves.at(c)->points.grow(k);
        const int* v = data + size_t(channels) * from * wpv + c * wpv;
        const size_t step = size_t(channels) * wpv;
        // With one word per value the conversion is done inline as (word - yOffset) * yScale.
        if (wpv == 1) {
            const double yOffset = meta.yOffset, yScale = meta.yScale;
            for (int i = 0; i < k; ++i) {
                double x = x0 + (s + from + i) * dx;
                x -= start;
                out[i] = QPointF(x, (double(v[i * step]) - yOffset) * yScale);
            }
        } else {
            for (int i = 0; i < k; ++i) {
                double x = x0 + (s + from + i) * dx;
                x -= start;
                out[i] = QPointF(x, meta.int2Y(v + i * step));
            }
        }
        // Counted per channel, as in setData's loop.
        pointCount += k;
    }
    // x is monotonic in the index (each step of the arithmetic is), so the largest lies at an end.
    auto xAt = [&](int i) {
        double x = x0 + (s + i) * dx;
        x -= start;
        return x;
    };
    // Example: x0 0, dx 0.5, s 100, from 1, to 4 and start 0 give 50.5 and 51.5, so 51.5 is
    // returned; with a negative dx the first end wins.
    return std::max(xAt(from), xAt(to - 1));
}

void LineViewPlugin::emptySlot(int s)
{
    // Indices out of range, such as a pendingClear of -1, are ignored.
    if (s < 0 || s >= lines.size())
        return;
    for (LvCurve* c : lines.at(s)) {
        c->points.clear();
        // `drawn` goes back to 0 so the view draws the slot's new points from its start.
        c->drawn = 0;
    }
}

void LineViewPlugin::processEol(bool eol)
{
    // Parametric curves never end.
    if (!eol || parametric)
        return;
    autoscaleRgY(false);
    // The snapshot trigger fires only when the finished line received points.
    if (pointCount != 0) {
        snapshotMgr->executeTrigger(SnapshotMgr::trgDisplayComplete);
        pointCount = 0;
    }
    view->finishCurve(false);
    // The slot after this one is emptied at the start of the next block, unless a new line begins
    // filling it first.
    pendingClear = lines.isEmpty() ? -1 : (slot + 1) % lines.size();
    // With a positive address a parameter snapshot is requested; if it returns values, the first,
    // scaled by kMarkerScale, becomes the only vertical marker line.
    if (verticalAddr >= 1) {
        DataList values;
        QString text;
        emit requestParamSnapshot(QStringList{QStringLiteral("x:%1").arg(verticalAddr)}, values, text, QString());
        if (!values.isEmpty())
            view->setVerticalLines({values.first() * kMarkerScale});
    }
}

QVector<LvCurve*> LineViewPlugin::makeSlot(int* colorCounter)
{
    QVector<LvCurve*> slotCurves;
    // Colours advance for each mask bit, set or not, so a channel keeps its colour whatever the
    // mask. Example: mask 0b101 with two channels and counter 0 gives curves coloured 0 and 2, and
    // the next slot starts at 3.
    for (int bit = 0; bit < 16 && slotCurves.size() < meta.channels; ++bit) {
        const int color = (*colorCounter)++;
        if (meta.channelMask & (1 << bit))
            slotCurves.append(view->addCurve(color));
    }
    return slotCurves;
}

void LineViewPlugin::clearDisplay(bool keepReference)
{
    // A clear restarts the x origin, the slot cycle and the synthetic index.
    curveStartX = 0;
    curveStartSet = false;
    slot = 0;
    indexCounter = 0;
    if (!keepReference)
        reference = nullptr;
    // Deletes every view curve except the reference, when one is kept.
    view->removeCurves(reference);
    lines.clear();
    // Colours continue across slots, so each slot's curves differ from the others.
    const int n = meta.hasOrder ? spLines->value() : 1;
    int color = 0;
    for (int s = 0; s < n; ++s)
        lines.append(makeSlot(&color));
}

void LineViewPlugin::onLineCntChg()
{
    // New slots get one curve per channel, coloured by the present number of view curves modulo
    // 16; removed slots are taken from the end, their curves deleted with a refresh each.
    const int target = meta.hasOrder ? spLines->value() : 1;
    while (lines.size() < target) {
        QVector<LvCurve*> slotCurves;
        for (int c = 0; c < meta.channels; ++c)
            slotCurves.append(view->addCurve(view->getCurves().size() % 16));
        lines.append(slotCurves);
    }
    while (lines.size() > target) {
        for (LvCurve* c : lines.last())
            view->removeCurve(c);
        lines.removeLast();
    }
    // Filling starts over at slot 0 when the slot in use was removed.
    if (slot >= lines.size())
        slot = 0;
}

void LineViewPlugin::onMaxPtsChg()
{
    // Applies from the next truncation in setData.
    maxPoints = spMaxPts->value() * 1024;
}

// ---- commands ----

void LineViewPlugin::onFreeze()
{
    // The old reference is always dropped; a new one is made only from a single-channel slot with
    // points.
    if (reference) {
        view->removeCurve(reference);
        reference = nullptr;
    }
    if (slot < lines.size() && lines.at(slot).size() == 1 && !lines.at(slot).first()->points.isEmpty()) {
        // A copy of the points in colour 6, which later data does not change and
        // clearDisplay(true) keeps.
        reference = view->addCurve(6);
        reference->points = lines.at(slot).first()->points;
        view->setChanged();
    }
}

void LineViewPlugin::onStop(bool stop)
{
    // setData stops appending points while this is set.
    stopped = stop;
    {
        // The blocker keeps the toggled signal from calling onStop again when the call comes from
        // stop all or a partner.
        const QSignalBlocker b(btnStop);
        btnStop->setChecked(stop);
    }
    view->freezeWindow(stop);
    view->update();
}

void LineViewPlugin::checkForPartner(QString partnerName, GPlugin* p)
{
    // Without a plug-in, a search is broadcast; replies arrive here with the plug-in set.
    if (!p) {
        emit searchPartner(name, this);
        return;
    }
    // Only the display named by the stopmaster option becomes the master.
    if (stopMaster.isEmpty() || partnerName != stopMaster)
        return;
    auto* master = qobject_cast<LineViewPlugin*>(p);
    if (!master || master == this)
        return;
    // UniqueConnection keeps repeated replies from connecting twice. The clicked signal's checked
    // argument, false for the non-checkable clear button, becomes clearDisplay's keepReference.
    connect(master->btnStopAll, &QToolButton::toggled, this, &LineViewPlugin::onStop, Qt::UniqueConnection);
    connect(master->btnClearAll, &QToolButton::clicked, this, &LineViewPlugin::clearDisplay, Qt::UniqueConnection);
}

void LineViewPlugin::postMessage(QString text, int time, int severity)
{
    emit statusChanged(text, time, severity);
}

void LineViewPlugin::provokeFullTrigger()
{
    // Fires the trigger at once only when no points of an unfinished line are pending; otherwise
    // processEol fires it when the line ends.
    if (pointCount == 0)
        snapshotMgr->executeTrigger(SnapshotMgr::trgDisplayComplete);
}

void LineViewPlugin::popupMenu(const QPoint& pos)
{
    // The page may have deleted the widget, so the detach item is updated only while it exists.
    if (pluginWidget)
        pluginWidget->updateDetachMenuItem(actDetach);
    menu->popup(view->mapToGlobal(pos));
}

void LineViewPlugin::popupRgDialog()
{
    // Sized to its layout's hint at every popup, then raised above other windows.
    rangeDialog->resize(rangeDialog->layout()->sizeHint());
    rangeDialog->show();
    rangeDialog->raise();
}

void LineViewPlugin::showToolbar(bool show)
{
    toolbar->setVisible(show);
    actToolbar->setChecked(show);
}

void LineViewPlugin::enlargeStatusbar()
{
    // `b` is the widget font's point size, at least 1. Example with b = 9: sizes 9, 12, 15, 18,
    // 21, 24; enlarging stays enabled below 22 (5 * 9 / 2), so it stops after 24.
    const int b = std::max(1, pluginWidget->font().pointSize());
    statusFontSize = statusFontSize == 0 ? b : statusFontSize + b / 3;
    QFont f = statusLabel->font();
    f.setPointSize(statusFontSize);
    statusLabel->setFont(f);
    statusLabel->show();
    actEnlarge->setEnabled(statusFontSize < 5 * b / 2);
    actShrink->setEnabled(true);
}

void LineViewPlugin::shrinkStatusbar()
{
    const int b = std::max(1, pluginWidget->font().pointSize());
    // Shrinks by b / 3 while above b; at b or below the label is hidden and its size reset to 0.
    // Example from 15 with b = 9: 12, 9, then hidden.
    if (statusFontSize > b) {
        statusFontSize -= b / 3;
        QFont f = statusLabel->font();
        f.setPointSize(statusFontSize);
        statusLabel->setFont(f);
    } else {
        statusFontSize = 0;
        statusLabel->hide();
    }
    actEnlarge->setEnabled(true);
    actShrink->setEnabled(statusFontSize != 0);
}

void LineViewPlugin::renameView()
{
    snapshotMgr->editName(pluginWidget, tr("Name of the display:"));
}

bool LineViewPlugin::eventFilter(QObject* obj, QEvent* ev)
{
    // The snapshot indicator stays in the view's top right corner.
    if (obj == view && ev->type() == QEvent::Resize) {
        // Each direct label child of the view is moved to the top right corner on every resize.
        for (QLabel* l : view->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            l->move(view->width() - l->width(), 0);
    }
    return GPlugin::eventFilter(obj, ev);
}

// ---- options ----

void LineViewPlugin::setOption(QString key, QString value)
{
    // Keys are compared in lower case; the stopmaster value is kept as given.
    const QString k = key.toLower();
    if (k == QLatin1String("stopmaster")) {
        stopMaster = value;
        return;
    }
    // `dbls` gets every numeric part, skipping others; `n` and `d` come from the first part only,
    // and the lambdas below act only when it parses as an integer.
    const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVector<double> dbls;
    for (const QString& p : parts) {
        bool ok = false;
        const double d = p.toDouble(&ok);
        if (ok)
            dbls.append(d);
    }
    int n = 0;
    const bool intOk = !parts.isEmpty() && parseOptionInt(parts.first(), &n);
    bool dblOk = false;
    const double d = parts.isEmpty() ? 0.0 : parts.first().toDouble(&dblOk);

    auto setTargetAddr = [&](Target& t) {
        if (intOk)
            t.address = n;
    };
    auto setTargetIdx = [&](Target& t) {
        if (intOk)
            t.index = n;
    };
    auto showButtons = [&](std::initializer_list<QToolButton*> buttons) {
        if (intOk)
            for (QToolButton* b : buttons)
                b->setVisible(n != 0);
    };

    if (k == QLatin1String("selectpointaddress") || k == QLatin1String("selectpointxaddress")) {
        setTargetAddr(pointX);
        // Each selection button is enabled only while its address is positive; the range button
        // needs both addresses.
        btnSelX->setEnabled(pointX.address > 0);
    } else if (k == QLatin1String("selectpointindex") || k == QLatin1String("selectpointxindex")) {
        setTargetIdx(pointX);
    } else if (k == QLatin1String("selectpointyaddress")) {
        setTargetAddr(pointY);
        btnSelY->setEnabled(pointY.address > 0);
    } else if (k == QLatin1String("selectpointyindex")) {
        setTargetIdx(pointY);
    } else if (k == QLatin1String("selectrangestartaddress") || k == QLatin1String("selectrangeendaddress")) {
        setTargetAddr(k == QLatin1String("selectrangestartaddress") ? rangeStart : rangeEnd);
        btnSelRange->setEnabled(rangeStart.address > 0 && rangeEnd.address > 0);
    } else if (k == QLatin1String("selectrangestartindex")) {
        setTargetIdx(rangeStart);
    } else if (k == QLatin1String("selectrangeendindex")) {
        setTargetIdx(rangeEnd);
    } else if (k == QLatin1String("displaytoolbar")) {
        if (intOk)
            showToolbar(n != 0);
    } else if (k == QLatin1String("displaystatusline")) {
        // Each step enlarges the status line once, capped at 16 steps.
        for (int i = 0; intOk && i < std::min(n, 16); ++i)
            enlargeStatusbar();
    } else if (k == QLatin1String("displayxrangebuttons") || k == QLatin1String("displayrangebuttons")) {
        showButtons({btnZoomIn, btnZoomOut, btnXEnlarge, btnXReduce});
    } else if (k == QLatin1String("displaystopbuttons")) {
        showButtons({btnStop, btnClear});
    } else if (k == QLatin1String("displaymultibuttons")) {
        showButtons({btnStopAll, btnClearAll});
    } else if (k == QLatin1String("displayselectbuttons")) {
        showButtons({btnSelRange, btnSelX, btnSelY, btnAccept});
    } else if (k == QLatin1String("storelocal")) {
        if (intOk)
            snapshotMgr->setFlag(SnapshotMgr::flagStoreLocal, n != 0);
    } else if (k == QLatin1String("storeretrigger")) {
        if (intOk)
            snapshotMgr->setFlag(SnapshotMgr::flagStoreRetrigger, n != 0);
    } else if (k == QLatin1String("synthindex")) {
        if (intOk)
            synthIndex = n != 0;
    } else if (k == QLatin1String("histogrammode")) {
        if (intOk)
            view->setStepMode(n != 0);
    } else if (k == QLatin1String("maxdatapoints")) {
        // At least two points, at most what the spin box can show.
        if (intOk && n >= 2) {
            // Capped at the spin box maximum of 2^30 points. The spin box shows whole units of
            // 1024 (3000 shows 2), and its signal is blocked so onMaxPtsChg does not replace 3000
            // by 2048.
            maxPoints = std::min(n, spMaxPts->maximum() * 1024);
            const QSignalBlocker b(spMaxPts);
            spMaxPts->setValue(maxPoints / 1024);
        }
    } else if (k == QLatin1String("verticaladdr")) {
        if (intOk)
            verticalAddr = n;
    } else if (k == QLatin1String("displayyscale")) {
        if (intOk)
            scaleGraph->setVisible(n != 0);
    } else if (k == QLatin1String("fixedphysval")) {
        if (intOk) {
            // Stored so later stream values of setDataPhysVal are overridden by it.
            fixedPhysVal = n;
            setDataPhysVal(n);
        }
    } else if (k == QLatin1String("fixedunitval")) {
        if (intOk) {
            fixedUnitVal = n;
            setDataUnitVal(n);
        }
    } else if (k == QLatin1String("fixedyscale")) {
        if (dblOk) {
            // Two numbers give start and width; one gives a width centred on zero, so 4 yields -2
            // to 2.
            onRgYModeChg(yManual);
            if (dbls.size() >= 2)
                setRangeEditsY(dbls.at(0), dbls.at(1));
            else
                setRangeEditsY(-d / 2, d);
            onRgYEdit();
        }
    } else if (k == QLatin1String("initialxrange")) {
        if (dblOk) {
            // One number gives a width starting at 0; two give start and width.
            initialXMin = dbls.size() >= 2 ? dbls.at(0) : 0.0;
            initialXWidth = dbls.size() >= 2 ? dbls.at(1) : d;
            setRangeEditsX(initialXMin, initialXWidth);
            onRgXEdit();
        }
    } else if (k == QLatin1String("selectxscale")) {
        if (dblOk)
            pointX.scale = d;
    } else if (k == QLatin1String("selectyscale")) {
        if (dblOk)
            pointY.scale = d;
    } else if (k == QLatin1String("zoomymin")) {
        if (dblOk) {
            zoomYMin = d;
            scaleGraph->setAbsMin(d);
            // The fourth Y mode is added once, by the first zoomymin option.
            if (cbYMode->count() == 3)
                cbYMode->addItem(tr("Maximum"));
        }
    } else if (k == QLatin1String("zoomymax")) {
        if (dblOk) {
            zoomYMax = d;
            scaleGraph->setAbsMax(d);
        }
    } else if (k == QLatin1String("selectrangexscale")) {
        if (dblOk)
            rangeStart.scale = rangeEnd.scale = d;
    } else if (k == QLatin1String("movexstep")) {
        if (dblOk)
            moveXStep = d;
    } else if (k == QLatin1String("horizontallines")) {
        // Lines are set from every numeric part of the value.
        view->setHorizontalLines(dbls);
    } else if (k == QLatin1String("verticallines")) {
        view->setVerticalLines(dbls);
    }
}
