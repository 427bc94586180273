/*
 * Handles the selection modes of the line display. The three tool buttons choose range-X, point-X
 * or point-Y mode, and the view reports the dragged or clicked rectangle. onSelChange shows that
 * rectangle in the status line and enables Accept. onSelAccept turns it into pointSelected or
 * rangeSelected signals, peer events or a zoom, then falls back to a default mode chosen from the
 * manual axes and the data order. updateSelectButtons keeps the checked state of the buttons in
 * line with the view after every change.
 */
#include "displays/lineviewplugin.h"

#include "utilif/algo.h"
#include "utilif/qthelpers.h"

#include <QPushButton>
#include <QToolButton>

namespace {

// Range selections in volts go to the server as counts of 1/3276.75 V.
constexpr double kVoltCounts = 3276.75;

// Truncation toward zero that saturates at the int range (NaN gives 0).
} // namespace

// ---- selection ----

void LineViewPlugin::updateSelectButtons()
{
    const LineView::SelectionMode m = view->getSelectionMode();
    // The blockers stop setChecked from emitting toggled back into the onSelMode slots, which
    // would call setSelectMode again with the opposite state.
    const QSignalBlocker b1(btnSelRange), b2(btnSelX), b3(btnSelY);
    btnSelRange->setChecked(m == LineView::SelRangeX);
    btnSelX->setChecked(m == LineView::SelPointX);
    btnSelY->setChecked(m == LineView::SelPointY);
}

void LineViewPlugin::setSelectMode(bool on, LineView::SelectionMode mode)
{
    LineView::SelectionMode m = mode;
    if (!on) {
        // A manual X axis counts as 1 whatever Y is, and ordered data adds 2. For example, a
        // manual axis with ordered data gives 3 and SelZoom, a manual axis with unordered data
        // gives 1 and SelZoomFromLeft, and 0 or 2 give SelNone.
        const int v = (hasXManual() ? 1 : int(hasYManual())) + 2 * int(meta.hasOrder);
        m = v == 1 ? LineView::SelZoomFromLeft : v == 3 ? LineView::SelZoom : LineView::SelNone;
    }
    // The frame colour, the cleared status and the disabled Accept apply only on a real mode
    // change; the buttons are resynchronised either way.
    if (m != view->getSelectionMode()) {
        emit statusChanged(QString(), 0, 0);
        QColor bg(255, 128, 128);
        if (m == LineView::SelNone)
            bg = Qt::black;
        else if (m == LineView::SelZoom || m == LineView::SelZoomFromLeft)
            bg = Qt::green;
        qth_setWidgetColor(frame, bg, false);
        btnAccept->setEnabled(false);
        view->setSelectionMode(m);
    }
    updateSelectButtons();
}

void LineViewPlugin::onSelModeRgX(bool on)
{
    setSelectMode(on, LineView::SelRangeX);
}

void LineViewPlugin::onSelModePtX(bool on)
{
    setSelectMode(on, LineView::SelPointX);
}

void LineViewPlugin::onSelModePtY(bool on)
{
    setSelectMode(on, LineView::SelPointY);
}

void LineViewPlugin::onSelChange()
{
    const QRectF r = view->getSelection();
    const LineView::SelectionMode m = view->getSelectionMode();
    const bool ranged = m == LineView::SelRangeX || m == LineView::SelZoom || m == LineView::SelZoomFromLeft;
    // A click without a drag gives an empty rectangle, which is not accepted in the ranged modes;
    // point modes accept any position.
    if (ranged && !(r.width() > 0 && r.height() > 0)) {
        btnAccept->setEnabled(false);
        return;
    }
    btnAccept->setEnabled(true);
    QString text;
    if (m == LineView::SelPointY)
        text = "Selection Y: " + formatValue(r.y(), meta.unitValText, 0, 4);
    else
        text = "Selection X: " + formatValue(r.x(), meta.unitXText, 0, 4);
    if (ranged)
        text += " - " + formatValue(r.x() + r.width(), meta.unitXText, 0, 4);
    emit statusChanged(text, 60000, 0);
}

void LineViewPlugin::onSelAccept(int btnNo)
{
    emit statusChanged(QString(), 0, 0);
    const QRectF r = view->getSelection();
    switch (view->getSelectionMode()) {
    case LineView::SelPointY:
        if (pointY.address >= 1)
            emit pointSelected(algoNearest(pointY.scale * r.y()), pointY.address, pointY.index);
        break;
    case LineView::SelPointX:
        if (pointX.address >= 1)
            emit pointSelected(algoNearest(pointX.scale * r.x()), pointX.address, pointX.index);
        break;
    case LineView::SelRangeX: {
        // Only when the X unit passes this mask test is the range also sent as counts. For x = 0.1
        // and width 0.2: x1 = 327, the width gives 655 counts, x2 = 327 + 655 - 1 = 981. The sum
        // is formed in 64 bits; the rectangle's y from 0 to -1 gives it zero height.
        if (((meta.unitX & ~0xff) | 0x80) == 0x280) {
            const int x1 = algoTruncate(r.x() * kVoltCounts);
            const int x2 = int(qint64(algoTruncate(r.width() * kVoltCounts)) - 1 + x1);
            emit rangeSelected(QRect(QPoint(x1, 0), QPoint(x2, -1)), meta.trigger);
        }
        if (rangeStart.address >= 1)
            emit pointSelected(algoNearest(rangeStart.scale * r.x()), rangeStart.address, rangeStart.index);
        if (rangeEnd.address >= 1)
            emit pointSelected(algoNearest((r.x() + r.width()) * rangeEnd.scale), rangeEnd.address, rangeEnd.index);
        // The peer events go out even when no target address is set; the default scale of 1 then
        // sends the plain physical edges, with 6 significant digits.
        sendEventToPeers(QStringLiteral("RangeXStart"), QString::number(rangeStart.scale * r.x(), 'g', 6), true);
        sendEventToPeers(QStringLiteral("RangeXEnd"), QString::number((r.x() + r.width()) * rangeEnd.scale, 'g', 6),
                         true);
        break;
    }
    case LineView::SelZoom:
    case LineView::SelZoomFromLeft:
        // Button 1 zooms into the rectangle. Any other button maps the present window onto the
        // rectangle. For a window 0..10 and a selection 4..6: fx = 5, the centre is 5, and the new
        // window is -20..30, in which the old window sits at 40 to 60 percent, just as the
        // selection did.
        if (btnNo == 1) {
            setWindow(r);
        } else if (r.width() > 0 && r.height() > 0) {
            // Zoom out: the present window shrinks into the rectangle.
            const QRectF win = view->getWindow(false);
            const double fx = win.width() / r.width(), fy = win.height() / r.height();
            const QPointF c = r.center();
            setWindow(QRectF(c.x() - fx * (c.x() - win.x()), c.y() - fy * (c.y() - win.y()), fx * win.width(),
                             fy * win.height()));
        }
        break;
    default:
        break;
    }
    setSelectMode(false, LineView::SelNone);
    updateSelectButtons();
    // setSelectMode disables Accept only on a mode change, so it is disabled here as well for the
    // case where the mode stays the same.
    btnAccept->setEnabled(false);
}
