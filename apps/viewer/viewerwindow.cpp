/*
 * Main window of the viewer: it builds the menus and status bar, turns a ViewerLayout into pages,
 * and keeps the status bar and page titles in step with the connection and the channels' health.
 * loadLayout builds the new pages beside the running ones and calls teardown only once all of them
 * exist. It then makes the ViewManager and the global SnapshotRequester, wires their signals to
 * this window, and hands the pages to placePages, which puts them in tabs or in a scrolled grid
 * whose column count follows its width. The window installs its prefs record for all plug-ins and
 * restores the default in its destructor. A 500 ms timer refreshes health, per-group sequence
 * numbers live in lazily made Savables, and recordings replay offline through Disc Writer
 * plug-ins.
 */
#include "viewerwindow.h"

#include "pagedialog.h"
#include "streamsview.h"

#include "connection/channel.h"
#include "connection/viewmanager.h"
#include "connection/viewpage.h"
#include "recording/discwriterplugin.h"
#include "recording/recordfile.h"
#include "snapshot/snapshotmgr.h"
#include "snapshot/snapshotrequester.h"
#include "utilif/iqtcp.h"
#include "utilif/savable.h"
#include "utilif/substitutablewidget.h"
#include "utilif/wholefile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QDockWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Indexed by showStatus's severity after it is clamped to 0..2; index 0 is empty, so plain
// messages get no colour style.
const char* const severityColour[] = {"", "#b36b00", "#c00000"};

// Lays out the snapshot controls of a data group's managers. The controls belong to their managers: they are
// handed back (without parent, hidden) when the dialog goes, whatever way it goes.
class SnapshotSettingsDialog : public QDialog
{
public:
    // The grid has a header row and one row per manager: column 0 holds the full name (or the
    // short name when the full one is empty), and columns 1 to 6 hold the manager's first six
    // controls.
    SnapshotSettingsDialog(QWidget* parent, const QString& title, const QList<SnapshotMgr*>& managers) : QDialog(parent)
    {
        setWindowTitle(title);
        auto* layout = new QVBoxLayout(this);
        auto* grid = new QGridLayout;
        layout->addLayout(grid);
        const char* const headers[] = {"Name",          "Graphics",   "ASCII raw",    "Binary raw",
                                       "CSV displayed", "Continuous", "Snapshot name"};
        for (int c = 0; c < 7; ++c)
            grid->addWidget(new QLabel(QString::fromLatin1(headers[c]), this), 0, c);
        int row = 1;
        for (SnapshotMgr* m : managers) {
            // A null array or a null entry leaves that cell empty rather than failing.
            QWidget** controls = m->getControls();
            grid->addWidget(new QLabel(m->getFullName().isEmpty() ? m->getName() : m->getFullName(), this), row, 0);
            for (int c = 0; c < 6; ++c) {
                if (!controls || !controls[c])
                    continue;
                grid->addWidget(controls[c], row, c + 1);
                controls[c]->show();
                // QPointer, so that the destructor skips a control its manager deleted while the
                // dialog was open.
                handedOut << QPointer<QWidget>(controls[c]);
            }
            ++row;
        }
        // With no managers the only row is this message, spread over all seven columns.
        if (managers.isEmpty())
            grid->addWidget(new QLabel(QStringLiteral("No snapshot managers serve this group."), this), row, 0, 1, 7);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
        // The only button is Close; the caller sets WA_DeleteOnClose, so rejecting deletes the
        // dialog and runs the destructor below.
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
    }

    // The body runs before QWidget deletes its children, so each control still alive is taken out
    // of the dialog first and survives it. A control left parented here would be deleted with the
    // dialog while its manager still points at it.
    ~SnapshotSettingsDialog() override
    {
        for (const QPointer<QWidget>& w : handedOut) {
            if (w) {
                w->hide();
                w->setParent(nullptr);
            }
        }
    }

private:
    QList<QPointer<QWidget>> handedOut;
};

} // namespace

ViewerWindow::ViewerWindow(QWidget* parent) : QMainWindow(parent)
{
    // record holds the addresses of prefs' fields, not copies. loadLayout assigns into the same
    // prefs object, so plug-ins reading through the record see each new layout's values without
    // being told.
    record = {&prefs.graphicType, &prefs.snapshotDir, &prefs.ascMatrix,    &prefs.csvFlag,      &prefs.detachOnTop,
              &prefs.reserved1,   &prefs.reserved2,   &prefs.layoutMargin, &prefs.layoutSpacing};
    // Process-wide: every plug-in made from now on reads this window's record, until the
    // destructor puts back the default.
    GPlugin::setPrefs(&record);
    // SnapshotMgr reads the background-storage switch through this pointer, which points into
    // prefs and so must be cleared before this window goes.
    SnapshotMgr::setBackgroundSwitch(&prefs.backgroundStorage);
    // The number of the next global snapshot, kept between runs. buildStatusBar reads it, so it
    // must exist before that call.
    globalSequence = std::make_unique<Savable>(this, QStringLiteral("GlobalSequenceNumber"), QStringLiteral("Viewer"),
                                               false, nullptr, "1");
    // "[*]" is where Qt shows the modified mark once setModified sets the window modified.
    setWindowTitle(QStringLiteral("Orvik Viewer[*]"));
    // The dock must exist before buildMenus, which puts its toggle action in the View menu.
    streamsDockWidget = new QDockWidget(QStringLiteral("Streams"), this);
    streamsDockWidget->setObjectName(QStringLiteral("StreamsDock"));
    streamsView = new StreamsView(streamsDockWidget);
    streamsDockWidget->setWidget(streamsView);
    addDockWidget(Qt::BottomDockWidgetArea, streamsDockWidget);
    streamsDockWidget->hide();
    buildMenus();
    buildStatusBar();
    // Every 500 ms refreshHealth updates the streams view, the page titles and the receiving
    // label. Staleness shows up even when no signal arrives.
    healthTimer = new QTimer(this);
    healthTimer->setInterval(500);
    connect(healthTimer, &QTimer::timeout, this, &ViewerWindow::refreshHealth);
    healthTimer->start();
    resize(1280, 860);
}

ViewerWindow::~ViewerWindow()
{
    // Deletes the dialogs, pages, requester and manager before the records they read go away.
    teardown();
    // Plug-ins made after this window (a page dialog's trials, a later window's pages) must not read its records.
    if (GPlugin::prefs() == &record) {
        GPlugin::setPrefs(&GPlugin::dfltPrefs);
        SnapshotMgr::setBackgroundSwitch(nullptr);
    }
}

void ViewerWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Open layout..."), this, &ViewerWindow::openLayout, QKeySequence::Open);
    recentMenu = file->addMenu(QStringLiteral("Recent &layouts"));
    connect(recentMenu, &QMenu::aboutToShow, this, &ViewerWindow::rebuildRecentMenu);
    file->addAction(QStringLiteral("Sa&ve layout"), this, &ViewerWindow::saveLayout, QKeySequence::Save);
    file->addAction(QStringLiteral("Save layout &as..."), this, &ViewerWindow::saveLayoutAs, QKeySequence::SaveAs);
    file->addSeparator();
    file->addAction(QStringLiteral("Open &recording..."), this, &ViewerWindow::openRecording);
    // An empty path means the dialog was cancelled and nothing is shown. A failed write is an
    // error (severity 2) that stays in the status bar until the next message (display time -1).
    file->addAction(QStringLiteral("Save &screenshot..."), this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save screenshot"), QString(),
                                                          QStringLiteral("PNG images (*.png)"));
        QString error;
        if (!path.isEmpty() && !saveScreenshot(path, &error))
            showStatus(error, -1, 2);
    });
    file->addSeparator();
    // Goes through closeEvent, so unsaved changes are asked about first.
    file->addAction(QStringLiteral("&Quit"), this, &QWidget::close, QKeySequence::Quit);

    pageMenu = menuBar()->addMenu(QStringLiteral("&Page"));
    connect(pageMenu, &QMenu::aboutToShow, this, &ViewerWindow::rebuildPageMenu);
    // Built once now so the menu is not empty, and again each time it opens.
    rebuildPageMenu();

    QMenu* connection = menuBar()->addMenu(QStringLiteral("&Connection"));
    connection->addAction(QStringLiteral("&Connect to server..."), this, &ViewerWindow::connectDialog);

    QMenu* snapshots = menuBar()->addMenu(QStringLiteral("&Snapshots"));
    snapshots->addAction(QStringLiteral("Store &now (all pages)"), this, &ViewerWindow::storeNow);
    snapshots->addAction(QStringLiteral("Store when complete &next time"), this, &ViewerWindow::storeNext);
    storeAlwaysAction = snapshots->addAction(QStringLiteral("Store &always when complete"));
    storeAlwaysAction->setCheckable(true);
    connect(storeAlwaysAction, &QAction::toggled, this, &ViewerWindow::storeAlways);
    snapshots->addSeparator();
    QMenu* groupMenu = snapshots->addMenu(QStringLiteral("Snapshot &settings of group"));
    // Rebuilt at every opening from the current groups, so it follows layout changes. Before any
    // layout is loaded groups is null and the menu stays empty.
    connect(groupMenu, &QMenu::aboutToShow, this, [this, groupMenu] {
        groupMenu->clear();
        if (!groups)
            return;
        for (const DataGroup& g : *groups)
            groupMenu->addAction(g.name, this, [this, n = g.groupNumber] { channelDialogForGroup(n); });
    });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    tabsAction = view->addAction(QStringLiteral("Pages in &tabs"));
    tabsAction->setCheckable(true);
    connect(tabsAction, &QAction::toggled, this, &ViewerWindow::setTabbed);
    displayMenu = view->addMenu(QStringLiteral("&Displays"));
    QAction* streams = streamsDockWidget->toggleViewAction();
    streams->setText(QStringLiteral("&Streams"));
    streams->setToolTip(QStringLiteral("Stream health of every subscribed channel"));
    view->addAction(streams);
    // refreshHealth skips the view while it is hidden, so turning it on refreshes at once instead
    // of showing old rows for up to 500 ms.
    connect(streams, &QAction::toggled, this, [this](bool on) {
        if (on)
            refreshHealth();
    });
    connect(displayMenu, &QMenu::aboutToShow, this, &ViewerWindow::rebuildDisplayMenu);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Plug-in &catalogue"), this, &ViewerWindow::showCatalogue);
    help->addAction(QStringLiteral("&About Orvik View"), this, &ViewerWindow::showAbout);
}

void ViewerWindow::buildStatusBar()
{
    // The message label stretches (factor 1) at the left; the permanent labels keep to the right
    // in the order they are added.
    messageLabel = new QLabel(this);
    connectionLabel = new QLabel(QStringLiteral("Not connected"), this);
    receivingLabel = new QLabel(QStringLiteral("Receiving"), this);
    overloadLabel = new QLabel(QStringLiteral("Overload"), this);
    sequenceLabel = new QLabel(this);
    receivingLabel->setToolTip(QStringLiteral("Receiving: data arrived in the last 200 ms\n"
                                              "Idle: no data expected (nothing arrived yet)\n"
                                              "Stalled: a stream that was live has stopped"));
    overloadLabel->setToolTip(
        QStringLiteral("The viewer fell behind the server: the server was held back and may have dropped data"));
    // Gives the connection label its tooltip with a count of 0; it needs connectionLabel made just
    // above.
    showProtocolErrors(0);
    sequenceLabel->setToolTip(QStringLiteral("Sequence number of the next global snapshot"));
    for (QLabel* l : {receivingLabel, overloadLabel})
        l->setMargin(2);
    statusBar()->addWidget(messageLabel, 1);
    statusBar()->addPermanentWidget(connectionLabel);
    statusBar()->addPermanentWidget(receivingLabel);
    statusBar()->addPermanentWidget(overloadLabel);
    statusBar()->addPermanentWidget(sequenceLabel);
    messageTimer = new QTimer(this);
    // Single shot: showStatus starts it to clear a timed message, or stops it so that a message
    // with no display time stays.
    messageTimer->setSingleShot(true);
    connect(messageTimer, &QTimer::timeout, messageLabel, &QLabel::clear);
    setReceiving(false);
    setOverload(false);
    // Shows the stored number; the value is unchanged, so nothing is written back.
    globalSequenceChanged(globalSequence->toInt());
}

void ViewerWindow::teardown()
{
    // Dialogs closed with WA_DeleteOnClose have already gone; their QPointer is null and deleting
    // null does nothing.
    for (const QPointer<QWidget>& d : dialogs)
        delete d.data();
    dialogs.clear();
    if (viewManager) {
        // Closing the connection on purpose is not news for the status bar.
        disconnect(viewManager, nullptr, this, nullptr);
        if (viewManager->connection())
            disconnect(viewManager->connection(), nullptr, this, nullptr);
        for (ViewPage* p : pageList)
            viewManager->removePage(p);
    }
    // Pages first (their requesters disarm in the managers), then the manager with the channels.
    qDeleteAll(pageList);
    // The pages were just deleted, and clearing the list keeps later loops and pageTitle from
    // reaching them.
    pageList.clear();
    delete requester;
    requester = nullptr;
    delete viewManager;
    viewManager = nullptr;
    // A new manager starts unconnected; connectionChanged sets the flag again once it connects.
    connectedFlag = false;
    // The pages are already deleted, so deleting the area no longer reaches them among its
    // children.
    delete pageArea;
    pageArea = nullptr;
}

// On failure error (when given) names the offending entry, such as "pages[1].chain[0]: ...", and
// the running layout, prefs and stored channel numbers are put back.
bool ViewerWindow::loadLayout(const ViewerLayout& layout, QString* error)
{
    // Checked before anything changes, so a too-large layout leaves everything as it was.
    if (layout.pages.size() > LayoutFile::maxPages) {
        if (error)
            *error = QStringLiteral("pages: %1 pages are more than the %2 a layout may have")
                         .arg(layout.pages.size())
                         .arg(LayoutFile::maxPages);
        return false;
    }
    // Build the new pages beside the old ones, so that a failure leaves the running layout untouched.
    const HostPrefs oldPrefs = prefs;
    // Written into the same prefs object, so the record's addresses stay valid.
    prefs = layout.prefs;
    // A directory set by setSnapshotDir wins over the layout's, in each layout loaded.
    if (!snapshotDirOverride.isEmpty())
        prefs.snapshotDir = snapshotDirOverride;
    // The pages keep a reference to this map. Moving the unique_ptr into groups later keeps the
    // map's address, so those references stay good.
    auto newGroups = std::make_unique<QMap<int, DataGroup>>(layout.groups);
    QList<ViewPage*> newPages;
    // Channel numbers written for the new pages, with the values they replace, to put back on failure.
    QList<QPair<QString, QString>> replacedChannels;
    for (int i = 0; i < layout.pages.size(); ++i) {
        const PageLayout& spec = layout.pages.at(i);
        // The page restores its channel from "ChannelNumber" once the event loop runs; a channel named in the
        // layout is put there first, so that it wins over the one chosen in an earlier session.
        if (spec.channel >= 0) {
            // A Savable without a parent writes the persisted value at once. The old value is
            // recorded first so that a failure can put it back.
            Savable channel(nullptr, QStringLiteral("ChannelNumber"), spec.name, false, nullptr);
            replacedChannels.append({spec.name, channel.storedValue()});
            channel.setValue(spec.channel);
        }
        // Plug-ins restore their settings the same way: the layout's initial values go in where none are stored.
        for (const ChainEntry& e : spec.chain) {
            for (int k = 0; k < e.settingKeys.size(); ++k) {
                // Only where nothing is stored, so a setting the user changed in an earlier
                // session keeps its value over the layout's.
                Savable setting(nullptr, e.settingKeys.at(k), e.name, false, nullptr);
                if (setting.storedValue().isNull())
                    setting.setValue(e.settingValues.at(k));
            }
        }
        // Made without a parent; placePages gives it one later.
        auto* page = new ViewPage(nullptr, spec.name, *newGroups, spec.leftAligned);
        newPages << page;
        for (int k = 0; k < spec.chain.size(); ++k) {
            const ChainEntry& e = spec.chain.at(k);
            GPlugin* plugin = page->addPlugin(e.type, e.name, e.keys, e.values);
            if (plugin && !e.display.isEmpty()) {
                // Now, and again after the persisted settings are restored (once the event loop runs).
                plugin->applyDisplayState(e.display);
                const QVariantMap state = e.display;
                // The plug-in is the context object, so the call is dropped if the plug-in is
                // deleted first, as on the failure path below.
                QTimer::singleShot(0, plugin, [plugin, state] { plugin->applyDisplayState(state); });
            }
            // teardown has not run yet, so undoing means deleting the pages made so far (this one
            // included) and writing back prefs and the channel numbers. Channels that had no
            // stored number keep the layout's one.
            if (!plugin) {
                if (error)
                    *error = QStringLiteral("pages[%1].chain[%2]: the plug-in \"%3\" of type \"%4\" could not be "
                                            "created")
                                 .arg(i)
                                 .arg(k)
                                 .arg(e.name, e.type);
                qDeleteAll(newPages);
                prefs = oldPrefs;
                for (const auto& r : replacedChannels) {
                    if (!r.second.isNull())
                        Savable(nullptr, QStringLiteral("ChannelNumber"), r.first, false, nullptr).setValue(r.second);
                }
                return false;
            }
        }
    }

    // From here on the new layout replaces the old one, and nothing below fails.
    teardown();
    current = layout;
    groups = std::move(newGroups);
    pageList = newPages;
    setWindowTitle(layout.title.isEmpty() ? QStringLiteral("Orvik Viewer[*]")
                                          : QStringLiteral("%1[*] - Orvik Viewer").arg(layout.title));

    // A fresh manager with its own channels for each layout; layout.lossless is passed on at
    // construction.
    viewManager = new ViewManager(&record, layout.lossless, this);
    connect(viewManager, &ViewManager::statusChanged, this, &ViewerWindow::showStatus);
    connect(viewManager, &ViewManager::receiving, this, &ViewerWindow::setReceiving);
    connect(viewManager, &ViewManager::overload, this, &ViewerWindow::setOverload);
    connect(viewManager, &ViewManager::protocolErrors, this, &ViewerWindow::showProtocolErrors);
    // The new manager's count starts from zero, and the tooltip says so.
    showProtocolErrors(0);
    // The manager may have no connection object, and then nothing is wired.
    if (IQTcp* tcp = viewManager->connection()) {
        connect(tcp, &IQTcp::connected, this, &ViewerWindow::connectionChanged);
        connect(tcp, &IQTcp::error, this, &ViewerWindow::connectionError);
    }
    // The channels are made here; subscribedChannels later takes only the first channelCount minus
    // unsubscribed of them.
    viewManager->setChannelCount(layout.channelCount, layout.unsubscribed, *groups);

    // The "All" requester covers every group with fragment -1. It starts from the stored global
    // number, and each change is written back through globalSequenceChanged.
    requester = new SnapshotRequester(QStringLiteral("All"), *groups, nullptr, this);
    QList<DataGroup::FragDGroupId> all;
    for (const DataGroup& g : *groups)
        all.append({g.groupNumber, -1});
    requester->setDataGroups(all);
    requester->setSequenceNumber(globalSequence->toInt());
    connect(requester, &SnapshotRequester::seqNumberChanged, this, &ViewerWindow::globalSequenceChanged);

    for (int i = 0; i < pageList.size(); ++i) {
        ViewPage* page = pageList.at(i);
        const PageLayout& spec = layout.pages.at(i);
        connect(page, &ViewPage::statusChanged, this, &ViewerWindow::showStatus);
        connect(page, &ViewPage::searchPluginIn, this, &ViewerWindow::relaySearch);
        connect(page, &ViewPage::channelDialogRequestByDGroup, this, &ViewerWindow::channelDialogForGroup);
        // The requester expects the answer before emit returns.
        connect(page->getRequester(), &SnapshotRequester::reqSeqNumberUpdate, this, &ViewerWindow::answerSequenceNumber,
                Qt::DirectConnection);
        // Each page gets its settings from its own spec before it is handed to the manager.
        page->setSignalList(layout.signalList);
        page->setSelectMode(spec.selectMode);
        if (spec.group >= 0)
            page->setDataGroup(spec.group);
        page->showChannelControls(spec.showSource, spec.showSampleTime, spec.showAverage);
        page->showSnapshotButtons(spec.snapshotButtons);
        viewManager->addPage(page);
    }
    // After addPage, so that the manager's channels and the pages' plug-in chains all exist.
    nameSnapshotManagers();
    tabbed = layout.tabs;
    {
        // Blocked so that checking the action does not call setTabbed, which would mark the fresh
        // layout modified.
        const QSignalBlocker block(tabsAction);
        tabsAction->setChecked(tabbed);
    }
    placePages();
    // Reconnects to the kept server, which is how switchServer and applyLayout take effect; after
    // openRecording clears the host no connection is made.
    if (!serverHost.isEmpty())
        connectTo(serverHost, serverPort);
    // Emitted only when a layout was loaded in full.
    emit layoutLoaded();
    return true;
}

void ViewerWindow::nameSnapshotManagers()
{
    // Snapshot names start empty, which gives file names such as "Scan_001--.csv". Managers that were never
    // named get a readable default; a name the user gave (persisted) is left alone.
    auto nameIfUnset = [](SnapshotMgr* m, const QString& group, QString name) {
        // Skipped for a missing manager, a manager that already has a name, or one whose
        // "SnapshotName" is stored under its key. Channel managers are keyed "Channel_<n>", and
        // plug-in managers are keyed by the plug-in's name.
        if (!m || !m->getName().isEmpty() ||
            !Savable(nullptr, QStringLiteral("SnapshotName"), group, false, nullptr).storedValue().isNull())
            return;
        // Every character outside letters, digits and "_-+$=# " becomes an underscore; for example
        // "Scan/A" becomes "Scan_A".
        for (QChar& c : name) {
            if (!c.isLetterOrNumber() && !QStringLiteral("_-+$=# ").contains(c))
                c = QLatin1Char('_');
        }
        m->setName(name);
    };
    for (Channel* c : viewManager->getChannels())
        nameIfUnset(c->getSnapshotManager(), QStringLiteral("Channel_%1").arg(c->getNumber()),
                    QStringLiteral("Ch%1").arg(c->getNumber()));
    for (ViewPage* p : pageList) {
        for (GPlugin* g = p->getReceiver(); g; g = g->getSuccessor())
            nameIfUnset(g->getSnapshotManager(), g->getName(), g->getName());
    }
}

void ViewerWindow::placePages()
{
    // Take the pages out of the old area before it goes, so that they survive it.
    for (ViewPage* p : pageList)
        p->setParent(nullptr);
    delete pageArea;
    if (tabbed) {
        auto* tabs = new QTabWidget(this);
        for (ViewPage* p : pageList)
            tabs->addTab(p, p->getName());
        // Dragging a tab moves its page.
        tabs->setMovable(true);
        // Keeps pageList and current.pages in tab order; for example, dragging tab 2 to 0 moves
        // page 2 to the front of both, so a saved layout keeps the new order.
        connect(tabs->tabBar(), &QTabBar::tabMoved, this, [this](int from, int to) {
            pageList.move(from, to);
            current.pages.move(from, to);
            setModified(true);
        });
        pageArea = tabs;
        pageTabs = tabs;
        // The old boxes went with the old area; clearing the list keeps fittingColumns and
        // refreshHealth from reaching them.
        pageBoxes.clear();
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        auto* inner = new QWidget(scroll);
        pageBoxes.clear();
        pageTabs = nullptr;
        // In the grid a titled frame names each page (the tabs carry the names otherwise).
        for (int i = 0; i < pageList.size(); ++i) {
            auto* box = new QGroupBox(pageList.at(i)->getName(), inner);
            pageBoxes << box;
            auto* boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(2, 2, 2, 2);
            // A page may be narrower than it would like: the grid gives each column what it can.
            ViewPage* page = pageList.at(i);
            // Only the horizontal policy changes; the page's own vertical policy is kept.
            page->setSizePolicy(QSizePolicy::Preferred, page->sizePolicy().verticalPolicy());
            boxLayout->addWidget(page);
            page->show();
        }
        scroll->setWidget(inner);
        // Resize events of the scroll area reach eventFilter, which rearranges the columns.
        scroll->installEventFilter(this);
        pageArea = scroll;
        // Zero never equals a fitted count (at least 1), so arrangeGrid lays out the new grid.
        gridColumns = 0;
    }
    setCentralWidget(pageArea);
    arrangeGrid();
}

// Tries n from the layout's columns down to 2. Column c holds pages c, c+n, c+2n and so on, as
// arrangeGrid places them, and needs its widest box. For example, with boxes 300, 200, 250 and 100
// wide, spacing 6, margins 18 and 3 columns, the need is 18+12+300+200+250 = 780. At width 700
// that fails; 2 columns need 18+6+300+200 = 524, which fits.
int ViewerWindow::fittingColumns(int width) const
{
    // The most columns, up to the layout's, whose widest pages fit side by side into the width.
    const int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    const int margins = 2 * style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    for (int n = qMax(1, current.columns); n > 1; --n) {
        int needed = margins + (n - 1) * spacing;
        for (int c = 0; c < n; ++c) {
            int widest = 0;
            for (int i = c; i < pageBoxes.size(); i += n)
                if (pageBoxes.at(i))
                    widest = qMax(widest, pageBoxes.at(i)->minimumSizeHint().width());
            needed += widest;
        }
        if (needed <= width)
            return n;
    }
    return 1;
}

void ViewerWindow::arrangeGrid()
{
    auto* scroll = qobject_cast<QScrollArea*>(pageArea);
    // Only the grid mode has columns to arrange.
    if (tabbed || !scroll || !scroll->widget())
        return;
    // Room beside a vertical scroll bar, which a tall grid needs.
    const int width = scroll->width() - 2 * scroll->frameWidth() - scroll->verticalScrollBar()->sizeHint().width();
    const int columns = fittingColumns(width);
    // A resize that keeps the count changes nothing, so ordinary resizes stay cheap.
    if (columns == gridColumns)
        return;
    gridColumns = columns;
    QWidget* inner = scroll->widget();
    // Deleting a layout leaves its widgets; the boxes stay children of inner.
    delete inner->layout(); // the boxes stay, in a new grid
    // The grid is filled before it is installed: each widget added to an installed grid is first looked for in it,
    // which made filling a grid of thousands of pages quadratic.
    auto* grid = new QGridLayout;
    // Columns share the width evenly, beyond what their widest page needs.
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    // Row-major: box i goes to row i / columns, column i % columns.
    for (int i = 0; i < pageBoxes.size(); ++i)
        if (pageBoxes.at(i))
            grid->addWidget(pageBoxes.at(i), i / columns, i % columns);
    inner->setLayout(grid);
}

bool ViewerWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The page area gets its size from the window's layout (the window, the docks beside it): its columns follow.
    if (watched == pageArea && event->type() == QEvent::Resize)
        arrangeGrid();
    return QMainWindow::eventFilter(watched, event);
}

void ViewerWindow::setTabbed(bool tabs)
{
    // Re-placing the same mode would only rebuild the area and mark the layout modified.
    if (tabs == tabbed)
        return;
    tabbed = tabs;
    placePages();
    setModified(true);
}

void ViewerWindow::rebuildDisplayMenu()
{
    displayMenu->clear();
    // Walk the chains rather than the pages' children: a detached display lives in a window of its own.
    for (ViewPage* p : pageList) {
        for (GPlugin* g = p->getReceiver(); g; g = g->getSuccessor()) {
            // Only plug-ins whose widget is a SubstitutableWidget can be detached; the others get
            // no entry.
            auto* w = qobject_cast<SubstitutableWidget*>(g->getWidget());
            if (!w)
                continue;
            QAction* a = displayMenu->addAction(QString());
            // The widget fills in the action's text and behaviour; the page and plug-in names are
            // then put in front, as in "Page 1 / Scan: ...".
            w->updateDetachMenuItem(a);
            a->setText(QStringLiteral("%1 / %2: %3").arg(p->getName(), g->getName(), a->text()));
        }
    }
    if (displayMenu->isEmpty())
        displayMenu->addAction(QStringLiteral("(no detachable displays)"))->setEnabled(false);
}

void ViewerWindow::connectTo(const QString& host, quint16 port)
{
    // Kept even without a manager, so that the next loadLayout connects there.
    serverHost = host;
    serverPort = port;
    connectedFlag = false;
    connectionLabel->setText(QStringLiteral("Connecting to %1:%2").arg(host).arg(port));
    if (viewManager)
        viewManager->connectToServer(host, port);
}

void ViewerWindow::stopConnection()
{
    if (!viewManager)
        return;
    // Disconnected before stopping, so the stop shows no "lost" or "no server" message. The server
    // address is kept.
    if (viewManager->connection())
        disconnect(viewManager->connection(), nullptr, this, nullptr);
    viewManager->stop();
    connectedFlag = false;
    connectionLabel->setText(QStringLiteral("Not connected"));
}

void ViewerWindow::setSnapshotDir(const QString& dir)
{
    // Kept apart from prefs as well, because loadLayout replaces prefs with each layout's own.
    snapshotDirOverride = dir;
    prefs.snapshotDir = dir;
}

QString ViewerWindow::statusText() const
{
    return messageLabel->text();
}

QString ViewerWindow::connectionText() const
{
    return connectionLabel->text();
}

void ViewerWindow::showStatus(QString text, int displayTime, int severity)
{
    // Any severity outside 0..2 is clamped, which keeps the colour and prefix indexes in range.
    const int s = qBound(0, severity, 2);
    // The label shows the text on one line; the tooltip keeps it whole.
    messageLabel->setText(text.simplified());
    messageLabel->setStyleSheet(s ? QStringLiteral("color: %1").arg(QLatin1String(severityColour[s])) : QString());
    messageLabel->setToolTip(text);
    if (displayTime > 0)
        messageTimer->start(displayTime);
    else
        messageTimer->stop();
    emit statusShown(text, s);
    if (echoStatus) {
        static const char* const prefix[] = {"", "warning: ", "error: "};
        // Flushed at once, so that a process reading stderr sees each message as it happens.
        std::fprintf(stderr, "%s%s\n", prefix[s], qPrintable(text));
        std::fflush(stderr);
    }
}

void ViewerWindow::connectionChanged(bool up)
{
    connectedFlag = up;
    const QString where = QStringLiteral("%1:%2").arg(serverHost).arg(serverPort);
    if (up) {
        connectionLabel->setText(QStringLiteral("Connected to %1").arg(where));
        showStatus(QStringLiteral("Connected to %1").arg(where), 5000, 0);
    } else {
        connectionLabel->setText(QStringLiteral("Connection to %1 lost, reconnecting").arg(where));
        // A lost connection stays shown (-1) as a warning until the next message.
        showStatus(QStringLiteral("Connection to %1 lost; reconnecting").arg(where), -1, 1);
    }
}

void ViewerWindow::connectionError()
{
    // Errors while connected are left to connectionChanged, which reports the loss.
    if (connectedFlag)
        return;
    const QString where = QStringLiteral("%1:%2").arg(serverHost).arg(serverPort);
    const QString text = QStringLiteral("No server at %1; retrying").arg(where);
    // Say it once per outage, not at every retry.
    if (connectionLabel->text() != text) {
        connectionLabel->setText(text);
        showStatus(text, -1, 1);
    }
}

void ViewerWindow::setReceiving(bool on)
{
    receivingNow = on;
    const QString text = receivingText();
    receivingLabel->setText(text);
    receivingLabel->setStyleSheet(text == QLatin1String("Receiving") ? QStringLiteral("background: #2e9d3a; color: white")
                                  : text == QLatin1String("Stalled") ? QStringLiteral("background: #e08a00; color: white")
                                                                     : QStringLiteral("color: gray"));
}

QVector<Channel*> ViewerWindow::subscribedChannels() const
{
    if (!viewManager)
        return {};
    const QVector<Channel*>& all = viewManager->getChannels();
    // Clamped to 0..size; for example 8 channels with channelCount 8 and unsubscribed 2 give the
    // first 6, and a negative count gives none.
    return all.mid(0, qMax(0, qMin(int(all.size()), current.channelCount - current.unsubscribed)));
}

QString ViewerWindow::receivingText() const
{
    if (receivingNow)
        return QStringLiteral("Receiving");
    // Stalled: a stream that was live has gone quiet for longer than its frame period; idle: nothing came yet or
    // every stream ended without anyone waiting for it.
    for (const Channel* c : subscribedChannels())
        if (c->health().state() == ChannelHealth::Stale)
            return QStringLiteral("Stalled");
    return QStringLiteral("Idle");
}

QString ViewerWindow::pageTitle(int page) const
{
    if (page < 0 || page >= pageList.size())
        return QString();
    const ViewPage* p = pageList.at(page);
    // The page's channel number indexes the subscribed list; an out-of-range number gives the
    // plain name.
    const int number = p->getChannelNo();
    const QVector<Channel*> channels = subscribedChannels();
    if (number >= 0 && number < channels.size()) {
        const ChannelHealth h = channels.at(number)->health();
        if (h.state() == ChannelHealth::Stale)
            return QStringLiteral("%1  \u26a0 stale: no data for %2 s")
                .arg(p->getName())
                .arg(h.msSinceLastBlock / 1000.0, 0, 'f', 1);
    }
    return p->getName();
}

QStringList ViewerWindow::healthSummary() const
{
    QStringList lines;
    for (const Channel* c : subscribedChannels())
        lines << StreamsView::summaryLine(c->getNumber(), c->getName(), c->health());
    return lines;
}

void ViewerWindow::refreshHealth()
{
    // A hidden view is not refreshed; the toggle handler in buildMenus refreshes it when it is
    // shown.
    if (!streamsDockWidget->isHidden())
        streamsView->refresh(subscribedChannels());
    for (int i = 0; i < pageList.size(); ++i) {
        const QString title = pageTitle(i);
        // Boxes exist only in grid mode and tabs only in tab mode, hence both bounds checks. The
        // titles are set only when they change, so an unchanged title causes no relayout.
        if (i < pageBoxes.size() && pageBoxes.at(i) && pageBoxes.at(i)->title() != title)
            pageBoxes.at(i)->setTitle(title);
        if (pageTabs && i < pageTabs->count() && pageTabs->tabText(i) != title)
            pageTabs->setTabText(i, title);
    }
    // Re-evaluates Idle or Stalled from the channels' health, even when no receiving signal came.
    setReceiving(receivingNow);
}

void ViewerWindow::showProtocolErrors(int count)
{
    // Each one closed the connection, which was then opened again: rare, but worth knowing about.
    connectionLabel->setToolTip(
        QStringLiteral("Protocol errors in the server's stream since the layout was loaded: %1").arg(count));
}

void ViewerWindow::setOverload(bool on)
{
    overloadLabel->setStyleSheet(on ? QStringLiteral("background: #c00000; color: white")
                                    : QStringLiteral("color: gray"));
}

void ViewerWindow::globalSequenceChanged(int number)
{
    sequenceLabel->setText(QStringLiteral("Seq %1").arg(number));
    // Written only on change, so the startup call in buildStatusBar stores nothing.
    if (globalSequence->toInt() != number)
        globalSequence->setValue(number);
}

void ViewerWindow::relaySearch(QString name, GPlugin* ptr)
{
    // Every page hears every partner search, its own included (a fork and its union may share a page).
    const QList<ViewPage*> targets = pageList;
    for (ViewPage* p : targets)
        emit p->searchPluginOut(name, ptr);
}

Savable& ViewerWindow::sequenceSetting(int group) const
{
    // Made on first use for each group and kept in the map, so each group has a single Savable.
    // const_cast gives it this window as parent from a const method.
    std::shared_ptr<Savable>& s = sequenceSettings[group];
    if (!s) {
        s = std::make_shared<Savable>(const_cast<ViewerWindow*>(this), QStringLiteral("SequenceNumber"),
                                      QStringLiteral("Viewer.Group%1").arg(group), false, nullptr, "1");
        bool ok = false;
        const int stored = s->storedValue().toInt(&ok);
        // Only a stored value that parses as a non-negative integer is taken; otherwise the
        // Savable keeps the value it was made with.
        if (ok && stored >= 0)
            s->setValue(stored);
    }
    return *s;
}

int ViewerWindow::sequenceNumber(int group) const
{
    return sequenceSetting(group).toInt();
}

void ViewerWindow::answerSequenceNumber(int dGroup, int* usedNo)
{
    if (!usedNo)
        return;
    // With next stored as 5: a request (-1) is answered with 5 and nothing changes. A store that
    // used 7 moves it to 8 and gets 8 back. A reported 3 leaves 5 and gets 5.
    Savable& s = sequenceSetting(dGroup);
    int next = s.toInt();
    // -1: the number for a new request; otherwise the number a store just used, so the next one follows it.
    if (*usedNo >= 0 && *usedNo >= next)
        next = *usedNo + 1;
    if (next != s.toInt())
        s.setValue(next);
    *usedNo = next;
}

// Each page's own requester; storeNow uses the global "All" one instead.
void ViewerWindow::storeAllPagesNow()
{
    for (ViewPage* p : pageList)
        p->getRequester()->requestImmediate();
}

int ViewerWindow::runningStores()
{
    int n = 0;
    // Counts over every manager in SnapshotMgr's list, not just those of this window's pages.
    for (SnapshotMgr* m : SnapshotMgr::_snapshotList)
        n += m->runningThreads();
    return n;
}

void ViewerWindow::storeNow()
{
    if (requester)
        requester->requestImmediate();
}

void ViewerWindow::storeNext()
{
    if (requester)
        requester->requestDelayed();
}

void ViewerWindow::storeAlways(bool on)
{
    if (requester)
        requester->requestPerm(on);
}

bool ViewerWindow::saveScreenshot(const QString& path, QString* error)
{
    // grab renders the window itself; a null pixmap and a failed write give the same message.
    const QPixmap shot = grab();
    if (shot.isNull() || !WholeFile::saveImage(shot.toImage(), path, "PNG")) {
        if (error)
            *error = QStringLiteral("Could not write the screenshot to %1").arg(path);
        return false;
    }
    return true;
}

void ViewerWindow::openLayout()
{
    // Asks about unsaved changes before the file dialog; a refusal or a cancelled dialog changes
    // nothing.
    if (!confirmLeave())
        return;
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open layout"), QString(),
                                                      QStringLiteral("Layouts (*.json);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!openLayoutFile(path, &error)) {
        showStatus(error, -1, 2);
        QMessageBox::critical(this, QStringLiteral("Error"), error);
    }
}

bool ViewerWindow::applyLayout(const ViewerLayout& layout, QString* error)
{
    // A layout that names its server brings the viewer there; otherwise it stays with the current one.
    const QString oldHost = serverHost;
    const quint16 oldPort = serverPort;
    if (!layout.host.isEmpty()) {
        serverHost = layout.host;
        serverPort = quint16(layout.port);
    }
    if (!loadLayout(layout, error)) {
        serverHost = oldHost;
        serverPort = oldPort;
        return false;
    }
    // A layout just applied counts as unchanged.
    setModified(false);
    return true;
}

void ViewerWindow::connectDialog()
{
    const QString host = serverHost.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(serverHost) : serverHost;
    ServerDialog dialog(this, serverHost.isEmpty() ? QStringLiteral("127.0.0.1:")
                                                   : QStringLiteral("%1:%2").arg(host).arg(serverPort));
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString error;
    if (!switchServer(dialog.host(), dialog.port(), &error))
        showStatus(error, -1, 2);
}

bool ViewerWindow::switchServer(const QString& host, quint16 port, QString* error)
{
    // A new manager for the new server: the channels start afresh with its configuration.
    serverHost = host;
    serverPort = port;
    // The pages as they stand, reloaded; loadLayout's last step connects to the new host.
    const ViewerLayout layout = currentLayout(); // the pages as they stand
    return loadLayout(layout, error);
}

QString ViewerWindow::aboutText()
{
    return QStringLiteral("<h3>Orvik View %1</h3>"
                          "<p>Shows live measurement data of an acquisition server: scans, lines, spectra and "
                          "histograms, with snapshots and recordings.</p>"
                          "<p>Built with Qt %2. Released under the MIT licence.</p>")
        .arg(QStringLiteral(ORVIK_VERSION), QString::fromLatin1(qVersion()));
}

void ViewerWindow::showAbout()
{
    QMessageBox::about(this, QStringLiteral("About Orvik View"), aboutText());
}

void ViewerWindow::showCatalogue()
{
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Plug-in catalogue"));
    auto* layout = new QVBoxLayout(dialog);
    auto* table = new QTableWidget(dialog);
    table->setColumnCount(3);
    table->setHorizontalHeaderLabels({QStringLiteral("Type"), QStringLiteral("Description"), QStringLiteral("Flags")});
    // The registry may be null, and then the table has no rows.
    const QList<const GPlugin::PluginDescriptor*>* registry = ViewPage::getPluginTypes();
    const QList<const GPlugin::PluginDescriptor*> types =
        registry ? *registry : QList<const GPlugin::PluginDescriptor*>();
    table->setRowCount(types.size());
    for (int i = 0; i < types.size(); ++i) {
        table->setItem(i, 0, new QTableWidgetItem(types.at(i)->name));
        table->setItem(i, 1, new QTableWidgetItem(types.at(i)->description));
        // Flags in hexadecimal; for example 26 shows as "0x1a".
        table->setItem(i, 2, new QTableWidgetItem(QStringLiteral("0x%1").arg(types.at(i)->flags, 0, 16)));
    }
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->resizeColumnsToContents();
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(700, 420);
    // Tracked so that teardown deletes it if it is still open; WA_DeleteOnClose deletes it on
    // close otherwise.
    dialogs << dialog;
    dialog->show();
}

void ViewerWindow::channelDialogForGroup(int dGroup)
{
    QList<SnapshotMgr*> managers;
    // Matches by data group over all managers in SnapshotMgr's list, not only those of this
    // window's pages.
    for (SnapshotMgr* m : SnapshotMgr::_snapshotList) {
        if (m->getDataGroup() == dGroup)
            managers << m;
    }
    // A group not in the layout is titled by its number.
    const QString groupName =
        groups && groups->contains(dGroup) ? groups->value(dGroup).name : QStringLiteral("%1").arg(dGroup);
    auto* dialog = new SnapshotSettingsDialog(this, QStringLiteral("Snapshot settings: %1").arg(groupName), managers);
    dialog->setObjectName(QStringLiteral("SnapshotSettings"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialogs << dialog;
    dialog->show();
}

void ViewerWindow::closeEvent(QCloseEvent* event)
{
    // Declining keeps the window open, and closed is not emitted.
    if (!confirmLeave()) {
        event->ignore();
        return;
    }
    emit closed();
    event->accept();
}

// error must be non-null here, since it is written without a check. Success with order left at -1
// means no order record came before the first data record.
bool ViewerWindow::recordedOrder(const QString& file, int* order, QString* error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the recording %1: %2").arg(file, f.errorString());
        return false;
    }
    *order = -1;
    RecordReader reader(&f);
    // The properties come before the first data record; a few thousand records are plenty to find the order.
    for (int i = 0; i < 4096; ++i) {
        const RecordReader::Status status = reader.next();
        if (status == RecordReader::End)
            break;
        // Only a failing first record means the file is not a recording; a later failure ends the
        // search and still succeeds.
        if (status != RecordReader::Ok) {
            if (i == 0) {
                *error = QStringLiteral("%1 is not a binary disc-writer recording: %2")
                             .arg(file, reader.message(status).simplified());
                return false;
            }
            break;
        }
        // The order is the first word of its record.
        if (reader.type() == StreamFormat::info(StreamFormat::Order).recordType) {
            *order = reader.words()[0];
            break;
        }
        if (reader.type() == StreamFormat::RecData)
            break;
    }
    return true;
}

bool ViewerWindow::startReplay(const QString& file, QString* error)
{
    // Only pages whose first plug-in is a Disc Writer take part.
    QList<DiscWriterPlugin*> writers;
    for (ViewPage* p : pageList) {
        if (auto* w = qobject_cast<DiscWriterPlugin*>(p->getReceiver()))
            writers << w;
    }
    if (writers.isEmpty()) {
        *error = QStringLiteral("no page starts with a \"Disc Writer\" to replay %1").arg(file);
        return false;
    }
    for (DiscWriterPlugin* w : writers) {
        w->openInFile(file);
        // An empty input file name after openInFile is taken as the open failing, and the replay
        // stops there.
        if (w->inFileName().isEmpty()) {
            *error = QStringLiteral("cannot open the recording %1").arg(file);
            return false;
        }
        // replayFinished is emitted only when the last running replay stops.
        connect(w, &DiscWriterPlugin::readingChanged, this, [this](bool on) {
            if (!on && runningReplays() == 0)
                emit replayFinished();
        });
    }
    // Offline no server assigns the channels to their data groups; the snapshot managers of the pages need one.
    if (viewManager && groups && !groups->isEmpty()) {
        for (Channel* c : viewManager->getChannels()) {
            if (c->getDataGroup() < 0)
                c->setDataGroup(groups->firstKey());
        }
        for (ViewPage* p : pageList)
            p->updateSnapshotMgrs();
    }
    // Reading starts only after every writer has opened the file.
    for (DiscWriterPlugin* w : writers)
        w->startRead(true);
    return true;
}

int ViewerWindow::runningReplays() const
{
    int n = 0;
    for (ViewPage* p : pageList) {
        if (auto* w = qobject_cast<DiscWriterPlugin*>(p->getReceiver()))
            n += w->isReplaying() ? 1 : 0;
    }
    return n;
}

void ViewerWindow::openRecording()
{
    if (!confirmLeave())
        return;
    // The file dialog opens in the snapshot directory of the current prefs.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open recording"), prefs.snapshotDir,
                                                      QStringLiteral("Recordings (*.txt *.dat *.bin);;All files (*)"));
    if (path.isEmpty())
        return;
    auto refuse = [this](const QString& error) {
        showStatus(error, -1, 2);
        QMessageBox::critical(this, QStringLiteral("Error"), error);
    };
    int order = -1;
    QString error;
    ViewerLayout layout;
    // The order read from the recording picks the replay layout that is parsed.
    if (!recordedOrder(path, &order, &error) ||
        !LayoutFile::parse(LayoutFile::replayLayout(order), QStringLiteral("<replay layout>"), &layout, &error)) {
        refuse(error);
        return;
    }
    // A replay runs offline: the viewer leaves the server.
    serverHost.clear();
    serverPort = 0;
    if (!loadLayout(layout, &error) || !startReplay(path, &error)) {
        refuse(error);
        return;
    }
    connectionLabel->setText(QStringLiteral("Offline: replaying %1").arg(QFileInfo(path).fileName()));
    // The replay layout comes from no file, so no layout path is kept.
    layoutPath.clear();
    setModified(false);
}
