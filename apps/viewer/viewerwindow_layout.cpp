// ViewerWindow: building pages with the mouse, saving the layout as it stands, the recent layouts.
#include "viewerwindow.h"

#include "layoutsave.h"
#include "pagedialog.h"

#include "connection/channel.h"
#include "connection/viewmanager.h"
#include "connection/viewpage.h"
#include "utilif/savable.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>

namespace {

// The persisted settings of a plug-in (its choices made in its own controls, such as an FFT's window), so that a
// saved layout brings them along to a settings file that has none. The page's channel is the page's own setting.
void addPersistedSettings(ChainEntry* e)
{
    // The entry's plug-in name picks the settings group. Every key found there except
    // ChannelNumber is merged into the entry's settingKeys/settingValues, which are kept as
    // parallel lists.
    QSettings settings(Savable::storageFile(), QSettings::IniFormat);
    QString group = e->name;
    group.replace(QLatin1Char('/'), QLatin1Char('_')); // as the settings keep it
    settings.beginGroup(group);
    for (const QString& key : settings.childKeys()) {
        if (key == QLatin1String("ChannelNumber"))
            continue;
        const QString value = settings.value(key).toString();
        // A key the entry already has is overwritten at its own index, so no key appears twice. A
        // new key is appended to both lists, keeping their sizes equal.
        const int at = e->settingKeys.indexOf(key);
        if (at >= 0) {
            e->settingValues[at] = value;
        } else {
            e->settingKeys << key;
            e->settingValues << value;
        }
    }
}

} // namespace

// Starts from the layout last loaded, so fields not read back from the pages carry over. Only
// indices present in both pageList and current.pages are refreshed from the live pages.
ViewerLayout ViewerWindow::currentLayout() const
{
    ViewerLayout l = current;
    l.tabs = tabbed;
    for (int i = 0; i < pageList.size() && i < l.pages.size(); ++i) {
        PageLayout& spec = l.pages[i];
        const ViewPage* page = pageList.at(i);
        spec.name = page->getName();
        // A negative channel number keeps the channel the layout already had.
        if (page->getChannelNo() >= 0)
            spec.channel = page->getChannelNo();
        QList<ChainEntry> chain;
        int k = 0;
        // k counts the plug-in's place in the chain, so the k-th plug-in reuses the k-th old entry
        // and the type it was named with. A plug-in beyond the old chain starts from an empty
        // entry whose type comes from its descriptor.
        for (const GPlugin* g = page->getReceiver(); g; g = g->getSuccessor(), ++k) {
            // The type as the layout named it ("Double Line Display 2" builds a plug-in of "Line Display 2").
            ChainEntry e = k < spec.chain.size() ? spec.chain.at(k) : ChainEntry();
            if (e.type.isEmpty() && g->getDescriptor())
                e.type = g->getDescriptor()->name;
            e.name = g->getName();
            // Options are replaced whole by recipeOptions(), so an option no longer reported does
            // not linger. The display state is replaced only when it is non-empty.
            e.keys.clear();
            e.values.clear();
            for (const auto& kv : g->recipeOptions()) {
                e.keys << kv.first;
                e.values << kv.second;
            }
            const QVariantMap state = g->displayState();
            if (!state.isEmpty())
                e.display = state;
            addPersistedSettings(&e);
            chain << e;
        }
        // The rebuilt chain replaces the old one, so old entries past the live chain's length are
        // dropped.
        spec.chain = chain;
    }
    return l;
}

bool ViewerWindow::saveLayoutTo(const QString& path, QString* error)
{
    // Only a successful write makes the path the layout's file and clears the changed mark; a
    // failed write leaves both as they were.
    if (!LayoutSave::write(path, currentLayout(), error))
        return false;
    setLayoutFile(path);
    setModified(false);
    return true;
}

void ViewerWindow::setLayoutFile(const QString& path)
{
    // Kept absolute so the recent list holds one form of each path whatever the working directory.
    // An empty path clears the file and adds nothing to the recent list.
    layoutPath = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (!layoutPath.isEmpty())
        LayoutSave::addRecent(layoutPath);
}

void ViewerWindow::setModified(bool on)
{
    modified = on;
    // Keeps the window's own modified flag in step with the member.
    setWindowModified(on);
}

bool ViewerWindow::openLayoutFile(const QString& path, QString* error)
{
    ViewerLayout layout;
    // applyLayout runs only when the file loads. The path becomes the layout's file only after
    // both succeed, so a failed open keeps the previous layoutPath.
    if (!LayoutFile::load(path, &layout, error) || !applyLayout(layout, error))
        return false;
    setLayoutFile(path);
    return true;
}

bool ViewerWindow::confirmLeave()
{
    // With nothing changed, or with asking turned off, leaving needs no answer.
    if (!modified || !askBeforeLeaving)
        return true;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("Layout changed"),
        QStringLiteral("The pages of this layout were changed. Save the layout before leaving it?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Save) {
        saveLayout();
        return !modified; // still changed: the save failed or was cancelled
    }
    return true;
}

void ViewerWindow::saveLayout()
{
    // A layout with no file yet goes through Save As, which sets layoutPath and comes back here.
    if (layoutPath.isEmpty()) {
        saveLayoutAs();
        return;
    }
    QString error;
    if (saveLayoutTo(layoutPath, &error)) {
        showStatus(QStringLiteral("Layout saved to %1").arg(QDir::toNativeSeparators(layoutPath)), 5000, 0);
    } else {
        showStatus(error, -1, 2);
        QMessageBox::critical(this, QStringLiteral("Error"), error);
    }
}

void ViewerWindow::saveLayoutAs()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save layout as"), layoutPath,
                                                QStringLiteral("Layouts (*.json);;All files (*)"));
    if (path.isEmpty())
        return;
    // A name typed without an extension gets ".json" (for example "lab" becomes "lab.json"). A
    // name with any suffix is kept as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".json");
    // Set before saving so that saveLayout takes its file branch instead of asking again.
    layoutPath = QFileInfo(path).absoluteFilePath();
    saveLayout();
}

QStringList ViewerWindow::pageNames() const
{
    QStringList names;
    for (const ViewPage* p : pageList)
        names << p->getName();
    return names;
}

QStringList ViewerWindow::channelDescriptions() const
{
    QStringList list;
    // Without a manager there are no channels and the list is empty.
    const QVector<Channel*> channels = viewManager ? viewManager->getChannels() : QVector<Channel*>();
    for (const Channel* c : channels) {
        // Every page describes channels alike (the same groups and signal captions).
        const QString text = pageList.isEmpty() ? QString() : pageList.first()->makeChannelDescr(c);
        // A description that already begins with the channel's number is kept. Otherwise the
        // number is prefixed: channel 1 described as "Sine" becomes "1: Sine".
        list << (text.startsWith(QString::number(c->getNumber()))
                     ? text
                     : QStringLiteral("%1: %2").arg(c->getNumber()).arg(text.isEmpty() ? c->getName() : text));
    }
    return list;
}

bool ViewerWindow::rebuildPages(const ViewerLayout& layout, QString* error)
{
    // The edited layout must be one that a layout file could hold: check it by its own text.
    ViewerLayout checked;
    // Writing the layout to bytes and parsing them back puts the edit through the same checks as a
    // file. A failure returns before loading, and loadLayout keeps the current pages when it
    // fails.
    if (!LayoutFile::parse(LayoutSave::toBytes(layout), QStringLiteral("<edited layout>"), &checked, error))
        return false;
    if (!loadLayout(checked, error))
        return false;
    // Only a rebuild that loaded marks the layout as changed.
    setModified(true);
    return true;
}

bool ViewerWindow::addPage(const PageLayout& page, QString* error)
{
    // Built from currentLayout() so the existing pages keep their channels, chains and display
    // states through the rebuild.
    ViewerLayout l = currentLayout();
    l.pages << page;
    return rebuildPages(l, error);
}

bool ViewerWindow::renamePage(int index, const QString& name, QString* error)
{
    ViewerLayout l = currentLayout();
    // The message counts pages from 1: index 2 gives "There is no page 3."
    if (index < 0 || index >= l.pages.size()) {
        *error = QStringLiteral("There is no page %1.").arg(index + 1);
        return false;
    }
    // The page's own name is left out of the comparison, so keeping the same name is not a clash.
    // The name is stored trimmed.
    const QString fault = PageDialog::checkName(name, pageNames().mid(0, index) + pageNames().mid(index + 1));
    if (!fault.isEmpty()) {
        *error = fault;
        return false;
    }
    l.pages[index].name = name.trimmed();
    return rebuildPages(l, error);
}

bool ViewerWindow::removePage(int index, QString* error)
{
    ViewerLayout l = currentLayout();
    if (index < 0 || index >= l.pages.size()) {
        *error = QStringLiteral("There is no page %1.").arg(index + 1);
        return false;
    }
    // The edited layout must keep at least one page.
    if (l.pages.size() == 1) {
        *error = QStringLiteral("The last page cannot be removed: a layout has at least one page.");
        return false;
    }
    l.pages.removeAt(index);
    return rebuildPages(l, error);
}

bool ViewerWindow::movePage(int from, int to)
{
    // Both pageList and current.pages are moved together, so index i in each describes the same
    // page, as currentLayout() expects.
    if (from < 0 || to < 0 || from >= pageList.size() || to >= pageList.size() || from >= current.pages.size())
        return false;
    // Moving a page onto its own place succeeds without marking the layout changed.
    if (from == to)
        return true;
    pageList.move(from, to);
    current.pages.move(from, to);
    // Only re-places the existing pages, so their plug-ins live on, unlike adding, renaming or
    // removing.
    placePages();
    setModified(true);
    return true;
}

void ViewerWindow::newPageDialog()
{
    PageLayout initial;
    // A new page starts on channel 0 with the selectAll mode.
    initial.selectMode = ViewPage::selectAll;
    initial.channel = 0;
    PageDialog dialog(this, channelDescriptions(), pageNames(), initial);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString error;
    if (!addPage(dialog.page(), &error)) {
        showStatus(error, -1, 2);
        QMessageBox::critical(this, QStringLiteral("Error"), error);
    }
}

void ViewerWindow::renamePageDialog(int index)
{
    if (index < 0 || index >= pageList.size())
        return;
    const QStringList names = pageNames();
    // The other pages' names are passed so that the dialog can refuse a duplicate.
    PageNameDialog dialog(this, names.at(index), names.mid(0, index) + names.mid(index + 1));
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString error;
    if (!renamePage(index, dialog.name(), &error))
        showStatus(error, -1, 2);
}

void ViewerWindow::removePageDialog(int index)
{
    if (index < 0 || index >= pageList.size())
        return;
    // With asking turned off, the page is removed without a question.
    if (askBeforeLeaving &&
        QMessageBox::question(
            this, QStringLiteral("Remove page"),
            QStringLiteral("Remove the page \"%1\" and its chain?").arg(pageList.at(index)->getName())) !=
            QMessageBox::Yes)
        return;
    QString error;
    if (!removePage(index, &error))
        showStatus(error, -1, 2);
}

void ViewerWindow::rebuildRecentMenu()
{
    recentMenu->clear();
    for (const QString& path : LayoutSave::recentLayouts()) {
        // Each action keeps its own copy of the path and asks about unsaved changes first. A file
        // that no longer exists is dropped from the recent list and reported; a successful open
        // returns quietly.
        recentMenu->addAction(QDir::toNativeSeparators(path), this, [this, path] {
            if (!confirmLeave())
                return;
            QString error;
            if (!QFileInfo::exists(path)) {
                LayoutSave::removeRecent(path);
                error = QStringLiteral("%1: the layout file is gone").arg(QDir::toNativeSeparators(path));
            } else if (openLayoutFile(path, &error)) {
                return;
            }
            showStatus(error, -1, 2);
            QMessageBox::critical(this, QStringLiteral("Error"), error);
        });
    }
    // A disabled placeholder keeps an empty submenu from looking broken.
    if (recentMenu->isEmpty())
        recentMenu->addAction(QStringLiteral("(no recent layouts)"))->setEnabled(false);
}

void ViewerWindow::rebuildPageMenu()
{
    pageMenu->clear();
    pageMenu->addAction(QStringLiteral("&New page..."), this, &ViewerWindow::newPageDialog);
    QMenu* rename = pageMenu->addMenu(QStringLiteral("&Rename page"));
    QMenu* remove = pageMenu->addMenu(QStringLiteral("Re&move page"));
    QMenu* earlier = pageMenu->addMenu(QStringLiteral("Move page &earlier"));
    QMenu* later = pageMenu->addMenu(QStringLiteral("Move page &later"));
    const QStringList names = pageNames();
    for (int i = 0; i < names.size(); ++i) {
        rename->addAction(names.at(i) + QStringLiteral("..."), this, [this, i] { renamePageDialog(i); });
        // Removing is disabled while only one page is left, in line with removePage's rule.
        remove->addAction(names.at(i) + QStringLiteral("..."), this, [this, i] { removePageDialog(i); })
            ->setEnabled(names.size() > 1);
        // The first page cannot move earlier and the last cannot move later, so movePage always
        // gets indices in range. The actions hold the index they were built with.
        earlier->addAction(names.at(i), this, [this, i] { movePage(i, i - 1); })->setEnabled(i > 0);
        later->addAction(names.at(i), this, [this, i] { movePage(i, i + 1); })->setEnabled(i + 1 < names.size());
    }
}
