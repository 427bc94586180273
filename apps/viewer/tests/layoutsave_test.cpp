// Saving the layout as it stands, the recent layouts, and editing pages in the window.
#include "layoutsave.h"
#include "pagedialog.h"
#include "testtypes.h"
#include "viewerwindow.h"

#include "connection/viewpage.h"
#include "utilif/savable.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The parse failure is only reported; the layout is returned however far it was filled.
ViewerLayout demo()
{
    ViewerLayout l;
    QString error;
    EXPECT_TRUE(LayoutFile::parse(LayoutFile::demoLayout(), QStringLiteral("demo"), &l, &error)) << qPrintable(error);
    return l;
}

// A display state as it matters for the screen: a line display's Y range counts only where it is set by hand (in
// the automatic modes it follows the data).
QVariantMap shownState(QVariantMap state)
{
    if (state.contains(QStringLiteral("yMode")) && state.value(QStringLiteral("yMode")).toInt() != 2) {
        state.remove(QStringLiteral("yStart"));
        state.remove(QStringLiteral("yHeight"));
    }
    return state;
}

// Compares what two layouts put on the screen: pages in order with name, channel, chain, options and display state.
void expectSameScreen(const ViewerLayout& a, const ViewerLayout& b, bool states = true)
{
    // A failed ASSERT returns only from this helper; the calling test goes on.
    ASSERT_EQ(a.pages.size(), b.pages.size());
    EXPECT_EQ(a.tabs, b.tabs);
    EXPECT_EQ(a.columns, b.columns);
    for (int i = 0; i < a.pages.size(); ++i) {
        const PageLayout& p = a.pages.at(i);
        const PageLayout& q = b.pages.at(i);
        SCOPED_TRACE(qPrintable(p.name));
        EXPECT_EQ(p.name, q.name);
        EXPECT_EQ(p.channel, q.channel);
        EXPECT_EQ(p.selectMode, q.selectMode);
        ASSERT_EQ(p.chain.size(), q.chain.size());
        for (int k = 0; k < p.chain.size(); ++k) {
            SCOPED_TRACE(qPrintable(p.chain.at(k).name));
            EXPECT_EQ(p.chain.at(k).type, q.chain.at(k).type);
            EXPECT_EQ(p.chain.at(k).name, q.chain.at(k).name);
            EXPECT_EQ(p.chain.at(k).keys, q.chain.at(k).keys);
            EXPECT_EQ(p.chain.at(k).values, q.chain.at(k).values);
            if (!states)
                continue;
            EXPECT_EQ(p.chain.at(k).settingKeys, q.chain.at(k).settingKeys);
            EXPECT_EQ(p.chain.at(k).settingValues, q.chain.at(k).settingValues);
            EXPECT_EQ(shownState(p.chain.at(k).display), shownState(q.chain.at(k).display));
        }
    }
}

// Walks each page's chain from its receiver along the successors and returns the first plug-in
// with that name, or null if none has it.
GPlugin* pluginNamed(ViewerWindow& w, const QString& name)
{
    for (ViewPage* p : w.pages())
        for (GPlugin* g = p->getReceiver(); g; g = g->getSuccessor())
            if (g->getName() == name)
                return g;
    return nullptr;
}

ViewerLayout twoTestPages()
{
    ViewerLayout l;
    l.channelCount = 4;
    for (int i = 0; i < 2; ++i) {
        PageLayout p;
        p.name = QStringLiteral("Edit%1").arg(i);
        p.channel = i;
        ChainEntry e;
        e.type = viewerTestType();
        e.name = QStringLiteral("Edit%1.0").arg(i);
        p.chain << e;
        l.pages << p;
    }
    return l;
}

} // namespace

// Changes made in a running window must be saved, read back the same, and shown the same by a new
// window with other settings.
TEST(LayoutSave, DemoRoundTripGivesTheSameScreen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.json"));
    ViewerLayout saved;
    {
        ViewerWindow w;
        QString error;
        ASSERT_TRUE(w.loadLayout(demo(), &error)) << qPrintable(error);
        // The persisted settings are restored from the event loop, at zero delay: let them come first.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // The user changed the scan's colours and zoom and set a Y range by hand.
        GPlugin* scan = pluginNamed(w, QStringLiteral("DemoScan"));
        GPlugin* signal = pluginNamed(w, QStringLiteral("DemoSignal"));
        ASSERT_TRUE(scan && signal);
        // Display states set directly on the plug-ins must end up in the saved entries (checked
        // for colorTable below).
        scan->applyDisplayState({{QStringLiteral("colorTable"), QStringLiteral("Grayscale")},
                                 {QStringLiteral("magnification"), 3},
                                 {QStringLiteral("gradationMin"), -500},
                                 {QStringLiteral("gradationMax"), 700}});
        signal->applyDisplayState(
            {{QStringLiteral("yMode"), 2}, {QStringLiteral("yStart"), -0.02}, {QStringLiteral("yHeight"), 0.04}});
        // ... and chose another window function in the FFT's controls (a persisted setting of the filter).
        Savable(nullptr, QStringLiteral("WindowFunction"), QStringLiteral("DemoFFT"), false, nullptr).setValue(3);
        // Moves the first page to index 2, which the checks below expect to be Scan.
        ASSERT_TRUE(w.movePage(0, 2));
        ASSERT_TRUE(w.saveLayoutTo(path, &error)) << qPrintable(error);
        // Saving clears the modified mark and makes the saved file the window's layout file,
        // stored as an absolute path.
        EXPECT_FALSE(w.isModified());
        EXPECT_EQ(w.layoutFile(), QFileInfo(path).absoluteFilePath());
        saved = w.currentLayout();
        EXPECT_EQ(saved.pages.at(2).name, QStringLiteral("Scan"));
        EXPECT_EQ(saved.pages.at(2).chain.at(0).display.value(QStringLiteral("colorTable")).toString(),
                  QStringLiteral("Grayscale"));
    }
    ViewerLayout read;
    QString error;
    ASSERT_TRUE(LayoutFile::load(path, &read, &error)) << qPrintable(error);
    expectSameScreen(saved, read);

    // The Spectrum page is found by name, since the move changed the positions of the pages.
    int fft = 0;
    while (fft < saved.pages.size() && saved.pages.at(fft).name != QLatin1String("Spectrum"))
        ++fft;
    ASSERT_LT(fft, saved.pages.size());
    ASSERT_EQ(saved.pages.at(fft).chain.at(0).name, QStringLiteral("DemoFFT"));
    const ChainEntry& fftEntry = saved.pages.at(fft).chain.at(0);
    // value() on a missing index gives an empty string, so a missing key fails the comparison
    // instead of crashing.
    EXPECT_EQ(fftEntry.settingValues.value(fftEntry.settingKeys.indexOf(QStringLiteral("WindowFunction"))),
              QStringLiteral("3"));

    // Opened in a new window with settings of its own (another user's), the pages show what was saved.
    const QString settings = Savable::storageFile();
    Savable::setStorageFile(dir.filePath(QStringLiteral("fresh.ini")));
    struct Restore
    {
        QString file;
        ~Restore() { Savable::setStorageFile(file); }
    } restore{settings};
    ViewerWindow w;
    ASSERT_TRUE(w.openLayoutFile(path, &error)) << qPrintable(error);
    // The display state reaches the plug-in later, so this polls until the new window's state
    // equals the saved one.
    EXPECT_TRUE(pollUntil(
        [&] { return w.currentLayout().pages.at(2).chain.at(0).display == saved.pages.at(2).chain.at(0).display; }));
    expectSameScreen(saved, w.currentLayout());
    // Opening a file does not count as a change.
    EXPECT_FALSE(w.isModified());
}

TEST(LayoutSave, WriteFailureNamesTheFullPathAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    const ViewerLayout l = twoTestPages();
    QString error;
    // The parent folders do not exist, and write must fail without making them.
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/lab.json"));
    EXPECT_FALSE(LayoutSave::write(missing, l, &error));
    // The message shows the path with the platform's separators.
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(missing))) << qPrintable(error);
    EXPECT_FALSE(QFile::exists(missing));

    // A folder where the file should go: nothing is replaced, and the message names it.
    const QString folder = dir.filePath(QStringLiteral("taken.json"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(LayoutSave::write(folder, l, &error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(folder))) << qPrintable(error);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// Adding l0 to l11 keeps the newest ten, l11 down to l2. Adding l5 again moves it to the front
// without a copy: l5, l11, l10, l9, l8, l7, l6, l4, l3, l2, so l1 is gone.
TEST(LayoutSave, RecentLayoutsKeepTheLastTenNewestFirst)
{
    QTemporaryDir dir;
    for (int i = 0; i < 12; ++i)
        LayoutSave::addRecent(dir.filePath(QStringLiteral("l%1.json").arg(i)));
    LayoutSave::addRecent(dir.filePath(QStringLiteral("l5.json"))); // used again: moves to the top, not twice
    const QStringList recent = LayoutSave::recentLayouts();
    ASSERT_EQ(recent.size(), LayoutSave::maxRecent);
    EXPECT_EQ(recent.at(0), dir.filePath(QStringLiteral("l5.json")));
    EXPECT_EQ(recent.at(1), dir.filePath(QStringLiteral("l11.json")));
    EXPECT_EQ(recent.count(dir.filePath(QStringLiteral("l5.json"))), 1);
    EXPECT_FALSE(recent.contains(dir.filePath(QStringLiteral("l1.json"))));
    LayoutSave::removeRecent(dir.filePath(QStringLiteral("l5.json")));
    EXPECT_FALSE(LayoutSave::recentLayouts().contains(dir.filePath(QStringLiteral("l5.json"))));

    // Saving a layout puts it on the list.
    ViewerWindow w;
    QString error;
    ASSERT_TRUE(w.loadLayout(twoTestPages(), &error)) << qPrintable(error);
    const QString path = dir.filePath(QStringLiteral("saved.json"));
    ASSERT_TRUE(w.saveLayoutTo(path, &error)) << qPrintable(error);
    // A successful save puts the file's absolute path at the top of the list.
    EXPECT_EQ(LayoutSave::recentLayouts().value(0), QFileInfo(path).absoluteFilePath());
}

// Adding, renaming, moving and removing pages change the current layout and mark it modified.
// Refused edits leave the page names as they were.
TEST(LayoutSave, PageEditsChangeTheLayoutAndRefuseWhatCannotBe)
{
    ViewerWindow w;
    QString error;
    ASSERT_TRUE(w.loadLayout(twoTestPages(), &error)) << qPrintable(error);
    EXPECT_FALSE(w.isModified());

    PageLayout added;
    added.name = QStringLiteral("Edit2");
    added.channel = 3;
    ChainEntry e;
    e.type = viewerTestType();
    e.name = QStringLiteral("Edit2.0");
    e.keys << QStringLiteral("k");
    e.values << QStringLiteral("v");
    added.chain << e;
    // addPage marks the layout modified and puts the page at the end.
    ASSERT_TRUE(w.addPage(added, &error)) << qPrintable(error);
    EXPECT_TRUE(w.isModified());
    EXPECT_EQ(w.pageNames(), (QStringList{"Edit0", "Edit1", "Edit2"}));
    EXPECT_EQ(w.currentLayout().pages.at(2).chain.at(0).keys, QStringList{QStringLiteral("k")});
    // The new page takes its channel later, so this polls until page 2 reports channel 3.
    EXPECT_TRUE(pollUntil([&w] { return w.pages().at(2)->getChannelNo() == 3; }));

    ASSERT_TRUE(w.renamePage(0, QStringLiteral("First"), &error)) << qPrintable(error);
    // Moving index 2 to 0 turns First, Edit1, Edit2 into Edit2, First, Edit1.
    ASSERT_TRUE(w.movePage(2, 0));
    EXPECT_EQ(w.pageNames(), (QStringList{"Edit2", "First", "Edit1"}));
    EXPECT_EQ(w.currentLayout().pages.at(0).name, QStringLiteral("Edit2"));
    // Index 2 is now Edit1.
    ASSERT_TRUE(w.removePage(2, &error)) << qPrintable(error);
    EXPECT_EQ(w.pageNames(), (QStringList{"Edit2", "First"}));

    // Faults leave the pages as they are.
    struct Case
    {
        const char* what;
        std::function<bool(QString*)> edit;
        const char* message;
    };
    // A copy of the added page under a name already in use.
    PageLayout duplicate = added;
    duplicate.name = QStringLiteral("First");
    const Case cases[] = {
        {"rename to an empty name", [&w](QString* e) { return w.renamePage(0, QStringLiteral("  "), e); },
         "needs a name"},
        {"rename to a name in use", [&w](QString* e) { return w.renamePage(0, QStringLiteral("First"), e); },
         "Another page is called \"First\""},
        {"add a page with a name in use", [&](QString* e) { return w.addPage(duplicate, e); }, "used twice"},
        {"rename a page that is not there", [&w](QString* e) { return w.renamePage(7, QStringLiteral("X"), e); },
         "no page 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString message;
        EXPECT_FALSE(c.edit(&message));
        EXPECT_TRUE(message.contains(QLatin1String(c.message))) << qPrintable(message);
        EXPECT_EQ(w.pageNames(), (QStringList{"Edit2", "First"}));
    }
    // With one page left, removing it is refused and a move has no second place to go to.
    ASSERT_TRUE(w.removePage(0, &error));
    EXPECT_FALSE(w.removePage(0, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("last page"))) << qPrintable(error);
    EXPECT_FALSE(w.movePage(0, 1));
}

// Runs the real viewer executable twice: the first saves the demo layout as it started, and the
// second loads that file and saves it again.
TEST(LayoutSave, ProgramSavesTheLayoutItQuitsWith)
{
    QTemporaryDir dir;
    auto run = [&dir](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(ORVIK_VIEWER_EXE),
                QStringList{QStringLiteral("--offscreen"), QStringLiteral("--settings"),
                            dir.filePath(QStringLiteral("settings.ini")), QStringLiteral("--run-for"),
                            QStringLiteral("2")} +
                    args);
        // After 90 seconds the process is killed; a crash or kill gives -1 instead of an exit
        // code.
        if (!p.waitForFinished(90000))
            p.kill();
        p.waitForFinished();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString a = dir.filePath(QStringLiteral("a.json"));
    const QString b = dir.filePath(QStringLiteral("b.json"));
    // Without --layout the viewer starts from the demo, so a.json must hold the demo's pages
    // (compared without states).
    ASSERT_EQ(run({QStringLiteral("--save-layout"), a}), 0);
    ASSERT_EQ(run({QStringLiteral("--layout"), a, QStringLiteral("--save-layout"), b}), 0);
    ViewerLayout la, lb;
    QString error;
    ASSERT_TRUE(LayoutFile::load(a, &la, &error)) << qPrintable(error);
    ASSERT_TRUE(LayoutFile::load(b, &lb, &error)) << qPrintable(error);
    expectSameScreen(demo(), la, false); // the demo's pages and chains as they started
    // Loading a.json and saving it again must give the same screen, states included.
    expectSameScreen(la, lb);

    // A layout that cannot be written fails the run and says where.
    const QString bad = dir.filePath(QStringLiteral("missing/c.json"));
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(ORVIK_VIEWER_EXE),
            {QStringLiteral("--offscreen"), QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings.ini")),
             QStringLiteral("--run-for"), QStringLiteral("0"), QStringLiteral("--save-layout"), bad});
    ASSERT_TRUE(p.waitForFinished(90000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(QDir::toNativeSeparators(bad)));
}

// An unchanged window closes at once; a changed one asks, and only Discard lets it close.
TEST(LayoutSave, AChangedLayoutAsksBeforeItIsLeft)
{
    ViewerWindow w;
    QString error;
    ASSERT_TRUE(w.loadLayout(twoTestPages(), &error)) << qPrintable(error);
    w.show();
    // Counts the window's closed signal, which must fire once for each close that goes through.
    QSignalSpy closed(&w, &ViewerWindow::closed);
    // Unchanged: the window closes without a question.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(closed.count(), 1);

    w.show();
    ASSERT_TRUE(w.movePage(1, 0));
    EXPECT_TRUE(w.isModified());
    // Qt's [*] placeholder in the title marks the modified state.
    EXPECT_TRUE(w.windowTitle().contains(QStringLiteral("[*]")));
    // The answer comes from the question's own event loop.
    auto answer = [](QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->text().contains(QStringLiteral("changed")));
            box->button(button)->click();
        });
    };
    answer(QMessageBox::Cancel);
    // Cancel keeps the window open and does not emit closed.
    EXPECT_FALSE(w.close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(w.isVisible());
    answer(QMessageBox::Discard);
    EXPECT_TRUE(w.close());
    EXPECT_EQ(closed.count(), 2);
}

TEST(LayoutSave, MenusOfferSavingRecentLayoutsAndPageEdits)
{
    ViewerWindow w;
    QString error;
    ASSERT_TRUE(w.loadLayout(twoTestPages(), &error)) << qPrintable(error);
    QStringList texts;
    for (QAction* menu : w.menuBar()->actions()) {
        // The page and recent menus are filled in aboutToShow, so the signal is emitted by hand
        // before the actions are read; each submenu entry is recorded as "parent > entry".
        emit menu->menu()->aboutToShow(); // the page and recent menus are filled when they open
        for (QAction* a : menu->menu()->actions()) {
            texts << a->text();
            if (a->menu()) {
                emit a->menu()->aboutToShow();
                for (QAction* sub : a->menu()->actions())
                    texts << a->text() + QStringLiteral(" > ") + sub->text();
            }
        }
    }
    // The & marks the menu shortcut letter and belongs to the text.
    for (const char* expected :
         {"Sa&ve layout", "Save layout &as...", "Recent &layouts", "&New page...", "&Rename page > Edit1...",
          "Re&move page > Edit0...", "Move page &earlier > Edit1", "Move page &later > Edit0"})
        EXPECT_TRUE(texts.contains(QLatin1String(expected))) << expected << "\n" << qPrintable(texts.join('\n'));

    // In tabs, dragging a tab moves its page.
    w.setTabbed(true);
    auto* tabs = qobject_cast<QTabWidget*>(w.centralWidget());
    ASSERT_NE(tabs, nullptr);
    // Moving the tab through the tab bar must reorder the window's pages and the layout it would
    // save.
    tabs->tabBar()->moveTab(0, 1);
    EXPECT_EQ(w.pageNames(), (QStringList{"Edit1", "Edit0"}));
    EXPECT_EQ(w.currentLayout().pages.at(0).name, QStringLiteral("Edit1"));
    EXPECT_TRUE(w.currentLayout().tabs);
}

TEST(LayoutSave, NewPageFromTheMenuJoinsTheLayout)
{
    ViewerWindow w;
    // The added page marks the layout modified, and turning the question off keeps a question from
    // appearing when the window is destroyed.
    w.setAskBeforeLeaving(false);
    QString error;
    ASSERT_TRUE(w.loadLayout(twoTestPages(), &error)) << qPrintable(error);
    // newPageDialog blocks in the dialog's modal loop; this timer runs inside it, fills in the
    // dialog and accepts it.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<PageDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        // Offered: the channels by number.
        EXPECT_EQ(d->channelBox()->count(), 4);
        EXPECT_TRUE(d->channelBox()->itemText(2).startsWith(QStringLiteral("2")));
        d->nameEdit()->setText(QStringLiteral("Added"));
        d->channelBox()->setCurrentIndex(2);
        d->addType(viewerTestType());
        d->accept();
    });
    w.newPageDialog();
    EXPECT_EQ(w.pageNames(), (QStringList{"Edit0", "Edit1", "Added"}));
    EXPECT_EQ(w.currentLayout().pages.at(2).channel, 2);
    // The added entry is named from the page name and its index, "Added" and 0.
    EXPECT_EQ(w.currentLayout().pages.at(2).chain.at(0).name, QStringLiteral("Added_0"));
    EXPECT_TRUE(w.isModified());
}
