// The demo's first screen at common window sizes: every page without a horizontal scroll bar, and no widget that
// clips its text.
#include "testtypes.h"
#include "viewerwindow.h"

#include "connection/channel.h"
#include "connection/viewpage.h"
#include "simserver.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

QString pageOf(const QWidget* w)
{
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (const auto* page = qobject_cast<const ViewPage*>(p))
            return page->getName();
    return QStringLiteral("(window)");
}

QString describe(const QWidget* w, const QString& text)
{
    return QStringLiteral("page \"%1\": %2%3 \"%4\"")
        .arg(pageOf(w), QString::fromLatin1(w->metaObject()->className()),
             w->objectName().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(w->objectName()), text);
}

QString plainText(const QLabel* l)
{
    if (l->textFormat() == Qt::PlainText || (l->textFormat() == Qt::AutoText && !Qt::mightBeRichText(l->text())))
        return l->text();
    QTextDocument doc;
    doc.setHtml(l->text());
    return doc.toPlainText();
}

// Room the text of a widget needs and has, in pixels; `needs` 0 when the widget has no text to check.
struct Fit
{
    int needs = 0;
    int has = 0;
    QString text;
};

Fit fitOf(QWidget* w)
{
    Fit f;
    if (auto* l = qobject_cast<QLabel*>(w)) {
        f.text = plainText(l);
        if (f.text.isEmpty() || l->wordWrap() || !l->pixmap(Qt::ReturnByValue).isNull())
            return f;
        for (const QString& line : f.text.split(QLatin1Char('\n')))
            f.needs = qMax(f.needs, l->fontMetrics().horizontalAdvance(line));
        f.has = l->contentsRect().width() - 2 * l->margin() - qMax(0, l->indent());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        f.text = e->text();
        if (f.text.isEmpty())
            return f;
        f.needs = e->fontMetrics().horizontalAdvance(f.text);
        // The frame and the line edit's own inner margin of 2 pixels on each side.
        const QMargins m = e->textMargins();
        const int frame = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e) : 0;
        f.has = e->width() - 2 * frame - 4 - m.left() - m.right();
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        f.text = c->currentText();
        if (f.text.isEmpty())
            return f;
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        opt.frame = c->hasFrame();
        opt.currentText = f.text;
        f.needs = c->fontMetrics().horizontalAdvance(f.text);
        f.has = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).width();
        // A combo box squeezed to its least width (a narrow page) may shorten its text when its tool tip carries it.
        const bool narrow = c->width() <= qMax(c->minimumWidth(), c->minimumSizeHint().width());
        if (f.needs > f.has && narrow && c->toolTip().contains(f.text))
            f.needs = 0;
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        f.text = b->text();
        if (f.text.isEmpty())
            return f;
        f.needs = b->sizeHint().width();
        f.has = b->width();
    }
    return f;
}

void checkScreen(const QSize& size)
{
    SimServer sim;
    ASSERT_TRUE(sim.listen(0)) << qPrintable(sim.errorString());
    ViewerWindow w;
    w.setAskBeforeLeaving(false);
    ViewerLayout layout;
    QString error;
    ASSERT_TRUE(LayoutFile::parse(LayoutFile::demoLayout(), QStringLiteral("demo"), &layout, &error) &&
                w.loadLayout(layout, &error))
        << qPrintable(error);
    w.resize(size);
    w.show();
    w.connectTo(QStringLiteral("127.0.0.1"), sim.serverPort());
    // The channel names come with the server's configuration, the displays' texts with the data.
    ASSERT_TRUE(pollUntil([&w] {
        for (ViewPage* p : w.pages()) {
            const auto* combo = p->findChild<QComboBox*>();
            if (combo && combo->isVisible() && combo->currentText().isEmpty())
                return false;
        }
        return w.isConnected();
    }));
    // The texts that grow with the data (counts, ranges, the spectrum) are there once the sine has filled two
    // frames of the demo's spectrum and the scan has finished a frame.
    ASSERT_TRUE(pollUntil([&w] {
        const QVector<Channel*> channels = w.subscribedChannels();
        return channels.size() > 1 && channels.at(1)->health().words > 2 * 32768 && channels.at(0)->health().frames > 0;
    }));
    ASSERT_EQ(w.size(), size);

    auto* scroll = qobject_cast<QScrollArea*>(w.centralWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
        << "the pages need " << scroll->widget()->minimumSizeHint().width() << " px, the window has "
        << scroll->viewport()->width();

    QStringList clipped;
    const QRect viewport(scroll->viewport()->mapTo(&w, QPoint(0, 0)), scroll->viewport()->size());
    for (QWidget* child : scroll->widget()->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(&w))
            continue;
        const Fit f = fitOf(child);
        if (f.needs > f.has)
            clipped << QStringLiteral("%1 needs %2 px, has %3").arg(describe(child, f.text)).arg(f.needs).arg(f.has);
        // Nothing reaches out of the window's right edge.
        const QRect r(child->mapTo(&w, QPoint(0, 0)), child->size());
        if (f.needs > 0 && r.right() > viewport.right())
            clipped << QStringLiteral("%1 ends at x = %2, beyond the view's edge at %3")
                           .arg(describe(child, f.text))
                           .arg(r.right())
                           .arg(viewport.right());
    }
    EXPECT_TRUE(clipped.isEmpty()) << qPrintable(clipped.join(QLatin1Char('\n')));
}

} // namespace

TEST(ScreenFit, DemoFitsAt1280x800)
{
    checkScreen(QSize(1280, 800));
}

TEST(ScreenFit, DemoFitsAt1920x1080)
{
    checkScreen(QSize(1920, 1080));
}

TEST(ScreenFit, ColumnsFollowTheWindowsWidth)
{
    ViewerWindow w;
    w.setAskBeforeLeaving(false);
    ViewerLayout layout;
    QString error;
    ASSERT_TRUE(LayoutFile::parse(LayoutFile::demoLayout(), QStringLiteral("demo"), &layout, &error));
    ASSERT_TRUE(w.loadLayout(layout, &error)) << qPrintable(error);
    w.resize(1920, 1080);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto columns = [&w] {
        auto* scroll = qobject_cast<QScrollArea*>(w.centralWidget());
        auto* grid = scroll ? qobject_cast<QGridLayout*>(scroll->widget()->layout()) : nullptr;
        return grid ? grid->columnCount() : 0;
    };
    EXPECT_TRUE(pollUntil([&] { return columns() == 3; })) << columns();
    // A layout opened in the shown window is placed for its width too.
    ASSERT_TRUE(w.loadLayout(layout, &error)) << qPrintable(error);
    EXPECT_TRUE(pollUntil([&] { return columns() == 3; })) << columns();
    w.resize(1280, 800);
    EXPECT_TRUE(pollUntil([&] { return columns() == 2; })) << columns();
    w.resize(700, 800);
    EXPECT_TRUE(pollUntil([&] { return columns() == 1; })) << columns();
}
