// Line view widget: curves, mapping, the merged-column drawing, grid labels, selection mask, throttling.
#include "displays/lineview.h"
#include "displays/lvcurve.h"
#include "displays/raster.h"
#include "displays/scalegraph.h"

#include <QApplication>
#include <QBitmap>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QColor kBg(Qt::black);

// A shown view of the given size whose grid and labels are invisible (grid colour = background), so that only the
// curves differ from the background.
struct PlainView
{
    // The second LineView argument switches point mode, as PointModeDrawsOnlyPoints shows;
    // LineView_Throttle shows that a view that is never shown sets no paint or reset blocks.
    explicit PlainView(int w = 300, int h = 200, bool pointMode = false) : view(nullptr, pointMode)
    {
        view.resize(w, h);
        view.show();
        // The fourth colour is the marker colour (cyan in MarkerLinesAndStatusText). Tick labels
        // still appear as opaque boxes, so picture comparisons leave out a strip on the left and
        // one at the bottom.
        view.setColors(kBg, kBg, Qt::white, Qt::cyan);
    }
    // getPixmap gives the view's current picture, and the tests also call it alone to make the
    // view draw what it has so far. Converting to RGB32 matches referencePicture's format, so
    // pixel values compare directly with it and with qRgb constants.
    QImage image() { return view.getPixmap().toImage().convertToFormat(QImage::Format_RGB32); }
    LineView view;
};

// Draws every segment the way the view's rule says (skip when neither end is inside), one QPainter call each.
QImage referencePicture(const LineView& v, const LvCurve& c, bool stepMode)
{
    // Shared by every view and by this picture, kBg marks exactly the pixels where nothing was
    // drawn.
    const int W = v.width(), H = v.height();
    QImage ref(W, H, QImage::Format_RGB32);
    ref.fill(kBg);
    QPainter p(&ref);
    // A pen width of 0 is Qt's cosmetic one-pixel pen.
    p.setPen(QPen(c.color, 0));
    // Works in pixels, not units: a point is inside when it maps to a column in [0, W) and a row
    // in [0, H).
    auto inside = [&](QPoint q) { return q.x() >= 0 && q.x() < W && q.y() >= 0 && q.y() < H; };
    // Segment i joins points i-1 and i, so a curve with fewer than two points draws nothing.
    for (int i = 1; i < c.points.size(); ++i) {
        const QPoint a = v.unit2Pixel(c.points.at(i - 1)), b = v.unit2Pixel(c.points.at(i));
        // A segment with both ends outside is skipped even when it would cross the picture, and
        // the view has to skip the same segments for the pictures to match.
        if (!inside(a) && !inside(b))
            continue;
        if (stepMode) {
            // A step goes across to the middle column, then up or down to the new height, then
            // across again. For a = (10, 5) and b = (14, 9), m = 12, giving (10,5)-(12,5),
            // (12,5)-(12,9) and (12,9)-(14,9). The division truncates toward zero, so a.x = -3 and
            // b.x = 0 give m = -1.
            const int m = (a.x() + b.x()) / 2;
            p.drawLine(a, QPoint(m, a.y()));
            p.drawLine(QPoint(m, a.y()), QPoint(m, b.y()));
            p.drawLine(QPoint(m, b.y()), b);
        } else {
            p.drawLine(a, b);
        }
    }
    return ref;
}

// Both edges of the area are included: QRect(40, 0, 260, 170) covers x 40..299 and y 0..169, which
// is 44200 pixels.
int countDiff(const QImage& a, const QImage& b, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// A view inside a parent widget (masks are for child widgets).
struct FramedView
{
    // frame is declared before view, so it exists when view takes it as parent and is destroyed
    // after view. With the order swapped, the frame's destructor would delete the member view as
    // its child. Showing the frame also shows the view.
    FramedView(int w, int h) : view(&frame, false)
    {
        frame.resize(w, h);
        view.resize(w, h);
        frame.show();
    }
    QWidget frame;
    LineView view;
};

void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // sendEvent delivers the event synchronously, so the selection state and signals can be
    // checked right after the call. For moves the tests pass NoButton as the changing button while
    // LeftButton is held, which makes a drag.
    QMouseEvent ev(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

} // namespace

// With a limit of 1000 the curve may grow by one percent before anything is cut: 1010 points stay,
// while 1011 are cut to 1000, removing 11. drawn drops by the number removed but not below zero,
// so 5 drawn with 11 removed gives 0.
TEST(LvCurve_Truncate, CutsOnlyBeyondOnePercent)
{
    struct Case
    {
        int size;
        int drawn;
        int removed;
        int drawnAfter;
    } cases[] = {{1010, 1010, 0, 1010}, {1011, 1011, 11, 1000}, {1011, 5, 11, 0}, {500, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        LvCurve curve;
        for (int i = 0; i < c.size; ++i)
            curve.points.append(QPointF(i, -i));
        curve.drawn = c.drawn;
        EXPECT_EQ(curve.truncate(1000), c.removed);
        EXPECT_EQ(curve.drawn, c.drawnAfter);
        EXPECT_EQ(curve.points.size(), c.size - c.removed);
        // The newest points stay, in order.
        EXPECT_EQ(curve.points.last(), QPointF(c.size - 1, -(c.size - 1)));
        EXPECT_EQ(curve.points.first(), QPointF(c.removed, -c.removed));
    }
}

TEST(LvCurve_Points, RollingAppendAndCutKeepsOrder)
{
    LvCurve curve;
    int next = 0;
    // Each round adds 37 points, and truncate(500) lets the curve hold up to 505. After 14 rounds
    // the 518 points are cut to 500. The inner check confirms that the kept x values are the
    // newest, consecutive and ending at next - 1.
    for (int round = 0; round < 300; ++round) {
        for (int k = 0; k < 37; ++k, ++next)
            curve.points.append(QPointF(next, 0));
        curve.truncate(500);
        ASSERT_LE(curve.points.size(), 505);
        for (int i = 0; i < curve.points.size(); ++i)
            ASSERT_EQ(curve.points.at(i).x(), next - curve.points.size() + i);
    }
    const LvCurve copy = curve; // the snapshot copies curves by value
    EXPECT_EQ(copy.points, curve.points);
}

TEST(LvCurve_Ranges, RangeAverageAndDirection)
{
    LvCurve c;
    // Without points, the range keeps the given x and width and reports a height of -1.
    EXPECT_EQ(c.getRangeY(QRectF(0, 0, 10, 1)), QRectF(0, 0, 10, -1));
    for (int i = 0; i < 5; ++i)
        c.points.append(QPointF(i, 3));
    // A flat curve at y = 3 gets a height of 1 starting at 3.
    EXPECT_EQ(c.getRangeY(QRectF(0, 0, 10, 1)), QRectF(0, 3, 10, 1.0)); // flat
    c.points[2].setY(-1);
    c.points[0].setY(100); // the first point does not count
    // The first point's y = 100 is ignored, so y runs from -1 to 3, a height of 4.
    EXPECT_EQ(c.getRangeY(QRectF(0, 0, 10, 1)), QRectF(0, -1, 10, 4));
    // The points with x from 1 to 3 have y values 3, -1 and 3, giving a mean x of 2 and a mean y
    // of 5/3.
    EXPECT_EQ(c.getAverage(1, 3), QPointF(2, 5.0 / 3));
    // All five y values sum to 100 + 3 - 1 + 3 + 3 = 108, divided over 5 points.
    EXPECT_EQ(c.getAverage(5, 5), QPointF(2, 108.0 / 5)); // x0 >= x1: all points
    // No point has x in [20, 30], and the average is then (0, 0).
    EXPECT_EQ(c.getAverage(20, 30), QPointF(0, 0));
    EXPECT_FALSE(c.isReverse());
    c.points[0].setX(9);
    // The first x is now 9 and the last is 4, so x runs backwards.
    EXPECT_TRUE(c.isReverse());
}

TEST(LineView_Mapping, CurveLandsOnMappedPixels)
{
    PlainView pv(200, 100);
    pv.view.setWindow(QRectF(0, -1, 10, 2), "+s", "+V");
    LvCurve* c = pv.view.addCurve(1); // red
    c->points.append(QPointF(1, 0.5));
    c->points.append(QPointF(9, 0.5));
    const QImage img = pv.image();
    const QPoint a = pv.view.unit2Pixel(QPointF(1, 0.5)), b = pv.view.unit2Pixel(QPointF(9, 0.5));
    // px = trunc(200 * 1 / 10) = 20; py = 99 - trunc(1.5 * 100 / 2) = 24
    EXPECT_EQ(a, QPoint(20, 24));
    EXPECT_EQ(b, QPoint(180, 24));
    // The line fills every column from one end to the other, both ends included. Rows 23 and 25
    // stay background, so the line is one pixel thick.
    for (int x = a.x(); x <= b.x(); ++x)
        ASSERT_EQ(img.pixel(x, 24), qRgb(255, 0, 0)) << x;
    EXPECT_EQ(img.pixel(100, 23), kBg.rgb());
    EXPECT_EQ(img.pixel(100, 25), kBg.rgb());
    // pixel2Unit is the centre of the pixel.
    EXPECT_DOUBLE_EQ(pv.view.pixel2Unit(QPoint(20, 24)).x(), 20.5 * 10 / 200);
    EXPECT_DOUBLE_EQ(pv.view.pixel2Unit(QPoint(20, 24)).y(), (100 - 24 - 0.5) * 2 / 100 - 1);
}

TEST(LineView_Drawing, MergedColumnsGiveTheSamePictureAsEverySegment)
{
    // Dense columns are taken as runs of points that lie clearly inside a column; the shapes below put points on the
    // column borders, move x back and forth within a column, and leave the height or hold NaN amid a run.
    enum Shape { Plain, OnBorders, Jitter, Gaps };
    struct Case
    {
        const char* name;
        int points;
        double xSpan;
        bool stepMode;
        bool incremental;
        Shape shape;
    } cases[] = {{"dense", 50000, 10, false, false, Plain},
                 {"sparse", 60, 10, false, false, Plain},
                 {"dense steps", 30000, 10, true, false, Plain},
                 {"sparse steps", 80, 10, true, false, Plain},
                 {"dense, drawn in pieces", 40000, 10, false, true, Plain},
                 {"wider than the window", 40000, 30, false, false, Plain},
                 {"very dense, on the column borders", 300 * 400, 10, false, false, OnBorders},
                 {"very dense steps, on the column borders", 300 * 400, 10, true, false, OnBorders},
                 {"dense, x back and forth", 120000, 10, false, false, Jitter},
                 {"dense with NaN and far points", 120000, 10, false, true, Gaps}};
    // Each case draws into a fresh 300 x 200 view, whose columns are 10 / 300 units wide. It then
    // compares every pixel outside the label strips with the segment-by-segment reference.
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        PlainView pv(300, 200);
        pv.view.setStepMode(cs.stepMode);
        pv.view.setWindow(QRectF(0, -1.2, 10, 2.4), "+s", "+V");
        LvCurve* c = pv.view.addCurve(2);
        // A fixed seed makes every run produce the same points.
        unsigned seed = 12345;
        for (int i = 0; i < cs.points; ++i) {
            seed = seed * 1103515245u + 12345u;
            // noise lies in [-0.5, 0.499], in steps of 0.001.
            const double noise = ((seed >> 8) % 1000) / 1000.0 - 0.5;
            // With xSpan 30, two thirds of the points lie right of the window, where segments with
            // both ends outside are skipped.
            double x = cs.xSpan * i / cs.points;
            // With 120000 points over 300 columns, each column gets 400 points. Point i = 800 is
            // set to exactly 2 * (10.0 / 300), the left border of column 2.
            if (cs.shape == OnBorders && i % 400 == 0)
                x = (i / 400) * (10.0 / 300); // exactly on the border of column i / 400
            if (cs.shape == Jitter)
                x += noise * 0.05; // about 1.5 columns either way
            // Leaves the window at the top and bottom now and then.
            double y = 1.3 * std::sin(x * 2.1) + noise * 0.6;
            // i = 0 matches both rules and the second one wins, so the first point is -1e30 (i is
            // even) rather than NaN.
            if (cs.shape == Gaps && i % 997 == 0)
                y = std::nan("");
            if (cs.shape == Gaps && i % 1409 == 0)
                y = (i % 2 ? 1e30 : -1e30);
            c->points.append(QPointF(x, y));
            // In incremental cases the view draws after points 0, 7001, 14002 and so on, so each
            // later draw has to add to the earlier ones and still match the reference.
            if (cs.incremental && i % 7001 == 0)
                pv.view.getPixmap();
        }
        const QImage img = pv.image();
        const QImage ref = referencePicture(pv.view, *c, cs.stepMode);
        // Labels (opaque boxes) sit along the left and bottom edges.
        EXPECT_EQ(countDiff(img, ref, QRect(40, 0, 260, 170)), 0);
        EXPECT_GT(countDiff(ref, QImage(ref.size(), ref.format()), QRect(40, 0, 260, 170)), 100);
    }
}

TEST(LineView_Drawing, PointModeDrawsOnlyPoints)
{
    // One unit equals one pixel here: x 70.5 maps to column 70, and y 50.5 maps to row 99 - 50 =
    // 49.
    PlainView pv(100, 100, true);
    pv.view.setWindow(QRectF(0, 0, 100, 100), "+", "+");
    LvCurve* c = pv.view.addCurve(0);
    c->points.append(QPointF(50.5, 50.5));
    c->points.append(QPointF(70.5, 50.5));
    const QImage img = pv.image();
    const QPoint q = pv.view.unit2Pixel(QPointF(70.5, 50.5));
    EXPECT_EQ(img.pixel(q), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(60, q.y()), kBg.rgb()); // no line between the points
}

TEST(LineView_Drawing, AverageModeNeedsCurvesOfEqualLength)
{
    PlainView pv(100, 100);
    pv.view.setWindow(QRectF(0, 0, 10, 10), "+", "+");
    pv.view.setAvgMode(true);
    LvCurve* a = pv.view.addCurve(1);
    LvCurve* b = pv.view.addCurve(2);
    for (int i = 0; i < 10; ++i) {
        a->points.append(QPointF(i, 2));
        b->points.append(QPointF(i, 6));
    }
    // b now has 11 points against a's 10, and nothing is drawn at row 4, where their mean would
    // be.
    b->points.append(QPointF(10, 6));
    // setChanged follows every direct edit of the points, before the next picture is taken.
    pv.view.setChanged();
    QImage img = pv.image();
    // With 10 units over 100 rows, y = 4 maps to row 99 - 40 = 59.
    const int row4 = pv.view.unit2Pixel(QPointF(0, 4)).y();
    EXPECT_EQ(img.pixel(50, row4), kBg.rgb());
    // Dropping b's first point leaves both curves at 10 points, and the mean of 2 and 6 is 4.
    b->points.removeFirst(1);
    pv.view.setChanged();
    img = pv.image();
    // The mean 4 is drawn in the first curve's colour; neither curve itself is drawn.
    EXPECT_EQ(img.pixel(50, row4), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(50, pv.view.unit2Pixel(QPointF(0, 6)).y()), kBg.rgb());
}

TEST(LineView_Bounds, YCountsOnlyInsideTheColumns)
{
    PlainView pv(100, 100);
    pv.view.setWindow(QRectF(0, 0, 10, 10), "+", "+");
    LvCurve* c = pv.view.addCurve(1);
    c->points.append(QPointF(0, 500)); // the first point is never a segment end
    c->points.append(QPointF(2, 3));
    c->points.append(QPointF(5, 7));
    c->points.append(QPointF(20, -50)); // right of the widget: x counts, y not
    // The bounds are read after getPixmap has drawn the curve.
    pv.view.getPixmap();
    bool valid = false;
    const QRectF b = pv.view.getDataBounds(&valid);
    EXPECT_TRUE(valid);
    // x runs from 2 (the first point is left out) to 20, and y from 3 to 7, since y = -50 belongs
    // to a point right of the widget.
    EXPECT_EQ(b, QRectF(2, 3, 18, 4));
    // The data average looks only at points inside the shown window.
    EXPECT_EQ(pv.view.getDataAverage(), QPointF((0 + 2 + 5) / 3.0, (500 + 3 + 7) / 3.0));
}

TEST(LineView_Window, SetWindowAndMoveWindowRules)
{
    PlainView pv(100, 100);
    pv.view.setWindow(QRectF(0, 0, 10, 1), "+s", "+V");
    pv.view.getPixmap();
    ASSERT_TRUE(pv.view.isGridValid());
    pv.view.setWindow(QRectF(0, 0, 10, 1 + 1e-14), "+s", "+V"); // equal within the fuzz
    EXPECT_TRUE(pv.view.isGridValid());
    pv.view.setWindow(QRectF(5, 0, 0, 1), "+m", "+A"); // no width: units only
    EXPECT_FALSE(pv.view.isGridValid());
    // The window stays as it was, and only the unit strings are taken.
    EXPECT_EQ(pv.view.getWindow(false), QRectF(0, 0, 10, 1));
    EXPECT_EQ(pv.view.getUnitX(), "+m");
    EXPECT_EQ(pv.view.getUnitY(), "+A");

    // x = 5 already lies left of 0.99 of the width (9.9), so the window stays and the call returns
    // false.
    EXPECT_FALSE(pv.view.moveWindow(5, 0.99));
    // x = 20 lies beyond that mark, so the window moves until 20 sits at 0.99 of its width, with
    // its left edge at 20 - 0.99 * 10 = 10.1.
    EXPECT_TRUE(pv.view.moveWindow(20, 0.99));
    EXPECT_DOUBLE_EQ(pv.view.getWindow(false).x(), 20 - 9.9);
    pv.view.getPixmap();
    pv.view.freezeWindow(true);
    // While frozen, moveWindow still returns true, but the left edge stays at 10.1.
    EXPECT_TRUE(pv.view.moveWindow(100, 0.5));
    EXPECT_DOUBLE_EQ(pv.view.getWindow(false).x(), 20 - 9.9);
}

TEST(LineView_Grid, TickLabelsUnderTheUnitLabelAreLeftOut)
{
    LineView view(nullptr, false);
    view.resize(400, 300);
    view.show();
    const QColor grid(0, 255, 0);
    view.setColors(Qt::black, grid, Qt::white, Qt::cyan);
    const QString unit = "+WWWWWWWWWWWW"; // a wide X unit label at the right edge
    view.setWindow(QRectF(0, 0, 10, 1), unit, "+V");
    const QImage img = view.getPixmap().toImage().convertToFormat(QImage::Format_RGB32);
    // Raster gives the tick start and step for this window and size, and the grid is checked at
    // those ticks.
    const Raster r(QRectF(0, 0, 10, 1), view.size());
    // The unit label text is the unit without its first character; x = 10000 lies far right of the
    // 400-pixel view.
    const QRect unitRect = view.calcTagPosition(unit.mid(1), 10000, false);
    int kept = 0, dropped = 0;
    for (double x = r.xStart; x < 10; x += r.xStep) {
        // Tick x maps to column trunc(400 * x / 10); for example, x = 2.5 gives column 100.
        const int px = int(400 * x / 10);
        const QRect label = view.calcTagPosition(QString::number(x, 'g', 6), px, false);
        const bool expectLine = !label.intersects(unitRect);
        // Horizontal grid lines cross every column: compare with the column beside it.
        int here = 0, beside = 0;
        for (int y = 40; y < 200; ++y) { // above the labels, below the Y unit label
            here += img.pixel(px, y) == grid.rgb();
            beside += img.pixel(px + 2, y) == grid.rgb();
        }
        // A vertical grid line adds about 160 grid pixels to its own column over rows 40..199. The
        // margin of 10 over the neighbouring column absorbs the horizontal lines that cross both
        // columns.
        const bool hasGrid = here > beside + 10;
        EXPECT_EQ(hasGrid, expectLine) << "tick " << x;
        (expectLine ? kept : dropped)++;
    }
    EXPECT_GT(kept, 3);
    // At least one tick has to fall under the unit label, or the dropping rule is never exercised.
    EXPECT_GE(dropped, 1);
}

TEST(LineView_Grid, OverlayIsCompositedWhereItWasDrawn)
{
    // The overlay is blended only where labels and markers were drawn: the picture must be the one that blending
    // the whole overlay gives, for labels of several sizes, markers at the edges and a small view.
    class View : public LineView
    {
    public:
        // The subclass can reach the protected drawToDblBuf and the grid, overlay and buffer
        // pixmaps.
        View() : LineView(nullptr, false) {}
        QImage whole()
        {
            // drawToDblBuf runs first; the whole overlay is then painted over a copy of gridPix,
            // and shown() has to give the same image.
            drawToDblBuf();
            QImage img = gridPix.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter p(&img);
            p.drawPixmap(0, 0, overlayPix);
            return img;
        }
        // Both sides use premultiplied ARGB, so the QImage comparison sees the same pixel format.
        QImage shown() { return bufferPix.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }
    };
    struct Case
    {
        const char* name;
        QSize size;
        QRectF window;
        QVector<double> vertical, horizontal;
    } cases[] = {{"plain", {400, 300}, {0, -1, 10, 2}, {}, {}},
                 {"markers at the edges", {400, 300}, {0, -1, 10, 2}, {0, 4.3, 9.99}, {-0.99, 0.13, 0.99}},
                 {"long labels", {300, 200}, {1e6, -123456.7, 0.003, 1e-3}, {1e6 + 0.001}, {}},
                 {"small view", {60, 40}, {0, 0, 1, 1}, {0.5}, {0.5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        v.resize(c.size);
        v.show();
        v.setColors(Qt::black, Qt::darkGray, Qt::white, Qt::cyan);
        v.setWindow(c.window, "+s", "+V");
        v.setVerticalLines(c.vertical);
        v.setHorizontalLines(c.horizontal);
        EXPECT_EQ(v.shown(), v.whole());
    }
}

TEST(LineView_Grid, MarkerLinesAndStatusText)
{
    LineView view(nullptr, false);
    QLabel status;
    view.setStatusWidget(&status);
    view.resize(200, 100);
    view.show();
    view.setWindow(QRectF(0, 0, 10, 1000), "+s", "+V");
    view.setColors(Qt::black, Qt::black, Qt::white, Qt::cyan);
    view.setVerticalLines({5.0, 50.0});
    view.setHorizontalLines({0.5}); // in label units: 0.5 kV
    const QImage img = view.getPixmap().toImage().convertToFormat(QImage::Format_RGB32);
    // x = 5 of 10 units across 200 columns gives column 100. The grid colour equals the
    // background, so cyan there can only come from the marker.
    EXPECT_EQ(img.pixel(100, 10), QColor(Qt::cyan).rgb());           // x = 5 at column 100
    // 0.5 kV is 500 V of a 1000 V range over 100 rows, which gives row 99 - 50 = 49.
    EXPECT_EQ(img.pixel(150, 100 - 1 - 50), QColor(Qt::cyan).rgb()); // 500 V at row 49
    EXPECT_TRUE(status.text().startsWith("X: 0 s   + 1 s/div    Y: 0 kV   + 0.2 kV/div"))
        << status.text().toStdString();
}

TEST(LineView_Selection, RangeOutlineIsCutIntoTheMask)
{
    FramedView fv(200, 100);
    LineView& view = fv.view;
    view.setWindow(QRectF(0, 0, 20, 10), "+s", "+V");
    view.setSelectionMode(LineView::SelRangeX);
    QSignalSpy sel(&view, &LineView::selected);
    sendMouse(&view, QEvent::MouseButtonPress, QPoint(50, 40), Qt::LeftButton, Qt::LeftButton);
    sendMouse(&view, QEvent::MouseMove, QPoint(120, 60), Qt::NoButton, Qt::LeftButton);
    // The press and the drag each emit selected, making two signals in all.
    EXPECT_EQ(sel.count(), 2);
    const QRegion mask = view.mask();
    EXPECT_TRUE(mask.contains(QPoint(80, 40)));
    for (int edge : {50, 120}) {
        for (int y : {0, 50, 99}) {
            SCOPED_TRACE(edge);
            // An outline is cut along each range edge: at rows 0, 50 and 99, either the edge
            // column or the one left of it is missing from the mask.
            EXPECT_FALSE(mask.contains(QPoint(edge, y)) && mask.contains(QPoint(edge - 1, y)));
        }
    }
    const QRectF s = view.getSelection();
    // The selection spans the units of the press pixel and the drag pixel.
    EXPECT_DOUBLE_EQ(s.x(), view.pixel2Unit(QPoint(50, 40)).x());
    EXPECT_DOUBLE_EQ(s.right(), view.pixel2Unit(QPoint(120, 60)).x());
    // The right button does nothing; mode 0 clears the mask.
    sendMouse(&view, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(sel.count(), 2);
    view.setSelectionMode(LineView::SelNone);
    EXPECT_TRUE(view.mask().isEmpty());
}

TEST(LineView_Selection, PointModesMoveTheMarkerWithThePointer)
{
    FramedView fv(200, 100);
    LineView& view = fv.view;
    view.setSelectionMode(LineView::SelPointY);
    sendMouse(&view, QEvent::MouseButtonPress, QPoint(30, 30), Qt::LeftButton, Qt::LeftButton);
    sendMouse(&view, QEvent::MouseMove, QPoint(80, 70), Qt::NoButton, Qt::LeftButton);
    // The selection is the single pixel under the pointer, which has moved on from the press at
    // (30, 30).
    EXPECT_EQ(view.getSelRect(), QRect(80, 70, 1, 1));
    const QRegion mask = view.mask();
    // The mask keeps row 70, the marker line at the pointer's height. Beside it, at most one row
    // of each pair 68/69 and 71/72 remains.
    EXPECT_TRUE(mask.contains(QPoint(10, 70)));
    EXPECT_FALSE(mask.contains(QPoint(10, 69)) && mask.contains(QPoint(10, 68)));
    EXPECT_FALSE(mask.contains(QPoint(190, 72)) && mask.contains(QPoint(190, 71)));
}

TEST(LineView_Selection, ZoomIconsAcceptOnlyOnLargeRectangles)
{
    struct Case
    {
        QPoint end;
        QPoint click;
        int accepted; // 0: the click starts a new rectangle
    } cases[] = {{{150, 90}, {148, 22}, 1},
                 {{150, 90}, {52, 22}, 2},
                 {{150, 90}, {100, 60}, 0},
                 {{60, 30}, {58, 21}, 0}}; // 11x11: too small for icons
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accepted);
        FramedView fv(200, 100);
        LineView& view = fv.view;
        view.setSelectionMode(LineView::SelZoom);
        QSignalSpy acc(&view, &LineView::selAccepted);
        sendMouse(&view, QEvent::MouseButtonPress, QPoint(50, 20), Qt::LeftButton, Qt::LeftButton);
        EXPECT_TRUE(view.mask().isEmpty()); // an empty zoom rectangle shows nothing
        sendMouse(&view, QEvent::MouseMove, c.end, Qt::NoButton, Qt::LeftButton);
        // A QRect built from two corners includes both of them, so (50, 20) to (60, 30) is 11 x
        // 11, the last case.
        EXPECT_EQ(view.getSelRect(), QRect(QPoint(50, 20), c.end));
        // Icons are checked only on rectangles wider than 35 pixels. The top-left block 52..67 by
        // 22..37 must have more than 10 cut pixels, while (100, 30) between the icons stays in the
        // mask.
        if (c.end.x() - 50 > 35) {
            // The icons are holes in the mask: some icon pixels are cut, the area between them is not.
            const QRegion mask = view.mask();
            int holes = 0;
            for (int y = 22; y < 38; ++y)
                for (int x = 52; x < 68; ++x)
                    holes += !mask.contains(QPoint(x, y));
            EXPECT_GT(holes, 10);
            EXPECT_TRUE(mask.contains(QPoint(100, 30)));
        }
        // A click near the top-right corner accepts with 1 and one near the top-left accepts with
        // 2. A click in the middle, or on a rectangle too small for icons, starts a new rectangle.
        sendMouse(&view, QEvent::MouseButtonPress, c.click, Qt::LeftButton, Qt::LeftButton);
        if (c.accepted) {
            ASSERT_EQ(acc.count(), 1);
            EXPECT_EQ(acc.first().first().toInt(), c.accepted);
        } else {
            EXPECT_EQ(acc.count(), 0);
        }
        // After the click the rectangle is gone in every case, whether accepted or not.
        EXPECT_FALSE(view.getSelRect().isValid());
    }
}

TEST(LineView_Selection, ZoomFromLeftStartsAtTheLeftEdge)
{
    FramedView fv(200, 100);
    LineView& view = fv.view;
    view.setSelectionMode(LineView::SelZoomFromLeft);
    sendMouse(&view, QEvent::MouseButtonPress, QPoint(50, 20), Qt::LeftButton, Qt::LeftButton);
    sendMouse(&view, QEvent::MouseMove, QPoint(120, 80), Qt::NoButton, Qt::LeftButton);
    // The press sets only the top; the rectangle starts at column 0 and runs to the pointer.
    EXPECT_EQ(view.getSelRect(), QRect(QPoint(0, 20), QPoint(120, 80)));
}

TEST(LineView_Throttle, CurveEndBlocksPaintsThenReleases)
{
    LineView view(nullptr, false);
    view.resize(100, 100);
    view.show();
    view.updateCurves();
    EXPECT_TRUE(view.isPaintBlocked());
    // qWaitFor runs the event loop while it waits, so the view's timers can release the block
    // within 2 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.isPaintBlocked(); }, 2000));
    view.finishCurve(false);
    EXPECT_TRUE(view.isPaintBlocked());
    // finishCurve blocks both paints and resets.
    EXPECT_TRUE(view.isResetBlocked());
    view.updateCurves(); // coalesced into the running block
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.isResetBlocked(); }, 2000));
    EXPECT_TRUE(view.isPaintBlocked()); // 50 ms < 200 ms
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.isPaintBlocked(); }, 2000));

    LineView hidden(nullptr, false);
    // This view was never shown, so neither call sets a block.
    hidden.updateCurves();
    hidden.finishCurve(false);
    EXPECT_FALSE(hidden.isPaintBlocked());
    EXPECT_FALSE(hidden.isResetBlocked());
}

TEST(LineView_Curves, ColourTableAndRemoval)
{
    LineView view(nullptr, false);
    LvCurve* a = view.addCurve(17);
    // Index 17 gives pure red.
    EXPECT_EQ(a->color.rgb(), QColor(255, 0, 0).rgb());
    view.addCurve(0);
    // With two curves already added, -1 means index 2, which is expected to be pure green.
    LvCurve* b = view.addCurve(-1); // index = number of curves
    EXPECT_EQ(b->color.rgb(), QColor(0, 255, 0).rgb());
    LvCurve stranger;
    // A curve the view does not hold leaves all three curves in place.
    view.removeCurve(&stranger);
    EXPECT_EQ(view.getCurves().size(), 3);
    // removeCurves(b) removes every curve except b.
    view.removeCurves(b);
    ASSERT_EQ(view.getCurves().size(), 1);
    EXPECT_EQ(view.getCurves().first(), b);
}

TEST(ScaleGraph_Paint, BarShowsTheWindowWithinTheRange)
{
    ScaleGraph g;
    g.resize(30, 102);
    g.setAbsMin(0);
    g.setAbsMax(100);
    // The window 50..100 of the 0..100 range is drawn in the bar colour at row 20 but not at row
    // 80, and column 2 shows the colour left of the bar.
    g.setWindow(QRectF(0, 50, 1, 50)); // the upper half
    const QImage img = g.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb blue = qRgb(173, 216, 230);
    EXPECT_EQ(img.pixel(15, 20), blue);
    EXPECT_NE(img.pixel(15, 80), blue);
    EXPECT_EQ(img.pixel(2, 20), qRgb(255, 255, 224)); // left of the bar
}

TEST(LineView_Grid, YTickLabelsTellNeighbouringTicksApart)
{
    struct Case
    {
        const char* name;
        QRectF window;
        const char* unitY;
    } cases[] = {{"narrow window far from zero", QRectF(0, 10.0, 10, 0.01), "-V"},
                 {"narrow negative window", QRectF(0, -20.01, 10, 0.01), "-V"},
                 {"large offset", QRectF(0, 123456.0, 10, 1.0), "-V"},
                 {"around zero", QRectF(0, -1.0, 10, 2.0), "+V"},
                 {"with a prefix", QRectF(0, 0.0, 10, 5000.0), "+V"}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        LineView view(nullptr, false);
        view.resize(300, 400);
        view.show();
        view.setWindow(cs.window, "+s", cs.unitY);
        view.getPixmap();
        // The labels are read after getPixmap has drawn the grid.
        const QStringList labels = view.getTickLabelsY();
        ASSERT_GE(labels.size(), 3) << labels.join(' ').toStdString();
        // Ticks are equidistant: neighbouring labels differ, and by the same amount.
        const double step = labels.at(1).toDouble() - labels.at(0).toDouble();
        EXPECT_GT(step, 0) << labels.join(' ').toStdString();
        for (int i = 1; i < labels.size(); ++i)
            EXPECT_NEAR(labels.at(i).toDouble() - labels.at(i - 1).toDouble(), step, step * 1e-6)
                << labels.join(' ').toStdString();
    }
}

TEST(LineView_Drawing, RedrawsFromKeptColumnsMatchTheCurve)
{
    // Each step changes the curve or the view and redraws from the grid; the picture and the data bounds must be
    // those of the curve as it is now, whatever the view kept from earlier draws.
    auto fill = [](LvCurve* c, int from, int count, double phase) {
        for (int i = from; i < from + count; ++i) {
            // With x = 10 * i / 40000, 40000 points cover the window 0..10. The second sine,
            // driven by the index, makes the curve wiggle within each column.
            const double x = 10.0 * i / 40000;
            c->points.append(QPointF(x, 1.3 * std::sin(x * 2.1 + phase) + 0.3 * std::sin(i * 0.7)));
        }
    };
    struct Step
    {
        const char* name;
        std::function<void(PlainView&, LvCurve*)> change;
    };
    const Step steps[] = {
        {"nothing new (overlay change)", [](PlainView& pv, LvCurve*) { pv.view.setHorizontalLines({}); }},
        {"new points", [&](PlainView&, LvCurve* c) { fill(c, c->points.size(), 5000, 0); }},
        {"points cleared and refilled",
         [&](PlainView&, LvCurve* c) {
             c->points.clear();
             // These 30000 points exceed the 20200 that truncate(20000) allows, so the next step
             // cuts the 10000 oldest. Index 100 is then the point with i = 10100, at x = 2.525,
             // and the step after that moves it back to x = 0.03.
             fill(c, 0, 30000, 1.0);
         }},
        {"oldest points cut", [](PlainView&, LvCurve* c) { c->truncate(20000); }},
        {"a point overwritten", [](PlainView&, LvCurve* c) { c->points[100] = QPointF(0.03, 1.0); }},
        {"curve assigned",
         [&](PlainView&, LvCurve* c) {
             LvCurve other;
             fill(&other, 0, 25000, 2.0);
             // Assigning the list replaces all points at once: 25000 points in place of 20000.
             c->points = other.points;
         }},
        {"resized", [](PlainView& pv, LvCurve*) { pv.view.resize(280, 190); }},
        {"window moved", [](PlainView& pv, LvCurve*) { pv.view.setWindow(QRectF(1, -1.5, 8, 3), "+s", "+V"); }},
        {"step mode", [](PlainView& pv, LvCurve*) { pv.view.setStepMode(true); }},
    };
    PlainView pv(300, 200);
    pv.view.setWindow(QRectF(0, -1.2, 10, 2.4), "+s", "+V");
    LvCurve* c = pv.view.addCurve(2);
    fill(c, 0, 40000, 0);
    // The first picture draws all 40000 points, so the first step already redraws on top of a full
    // earlier draw.
    pv.image();
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        st.change(pv, c);
        // setChanged is called after every step, including the steps that change only the view.
        pv.view.setChanged();
        const QImage img = pv.image();
        const QImage ref = referencePicture(pv.view, *c, pv.view.isStepMode());
        // The area follows the current size, since one step resizes the view to 280 x 190; the
        // area then covers x 40..279 and y 0..159.
        const QRect area(40, 0, pv.view.width() - 40, pv.view.height() - 30);
        EXPECT_EQ(countDiff(img, ref, area), 0);
        EXPECT_GT(countDiff(ref, QImage(ref.size(), ref.format()), area), 100);
        // dataBounds: x over the points from the second on, y over those in the visible columns.
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        // Starting at 1 leaves out the first point. y counts only for points that map to a column
        // in [0, width).
        for (int i = 1; i < c->points.size(); ++i) {
            const QPointF p = c->points.at(i);
            x0 = std::min(x0, p.x());
            x1 = std::max(x1, p.x());
            const int px = pv.view.unit2Pixel(p).x();
            if (px >= 0 && px < pv.view.width()) {
                y0 = std::min(y0, p.y());
                y1 = std::max(y1, p.y());
            }
        }
        bool valid = false;
        const QRectF b = pv.view.getDataBounds(&valid);
        EXPECT_TRUE(valid);
        // right() and bottom() of a QRectF are x + width and y + height, so they compare with the
        // largest values.
        EXPECT_DOUBLE_EQ(b.left(), x0);
        EXPECT_DOUBLE_EQ(b.right(), x1);
        EXPECT_DOUBLE_EQ(b.top(), y0);
        EXPECT_DOUBLE_EQ(b.bottom(), y1);
    }
}
