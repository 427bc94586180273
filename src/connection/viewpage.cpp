/*
 * Holds a chain of plug-ins, with receiver as its head, under a control bar that has a channel
 * selector, four store and configure buttons, and optional host widgets. The page joins one
 * Channel of channelList at a time. The number persists in channelSetting, while wantedChannel
 * keeps a host's request until the selector can list that channel. updateDisplay rebuilds the
 * selector from the select mode and the page's or channel's data group, and may move the page
 * through changeChannel. It then decides which controls to show. updateSnapshotMgrs points the
 * requester at the group and every SnapshotMgr displaying this page at the current channel's
 * manager.
 */
#include "connection/viewpage.h"

#include "connection/channel.h"
#include "connection/datagroup.h"
#include "snapshot/snapshotmgr.h"
#include "snapshot/snapshotrequester.h"
#include "utilif/enummap.h"
#include "utilif/error.h"
#include "utilif/qthelpers.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <new>

namespace {

// A combo box whose preferred width is that of its longest entry, fitted when the entries are complete. (Qt's
// AdjustToContents fits after every entry with a timer of its own; with thousands of pages the timers alone cost
// more than the pages.)
class FittingComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    // Until fitToItems has run, the ordinary Qt hint applies.
    QSize sizeHint() const override { return fitted.isValid() ? fitted : QComboBox::sizeHint(); }
    // The text width is the widest entry's, but at least eight 'x' wide; the style adds the frame
    // and arrow, and the height stays Qt's own. Example: with entries 50 and 130 px wide and 'x' 7
    // px, the text width is 130; with only short entries it stays 56.
    void fitToItems()
    {
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        const QFontMetrics fm = fontMetrics();
        int text = fm.horizontalAdvance(QLatin1Char('x')) * 8;
        for (int i = 0; i < count(); ++i)
            text = qMax(text, fm.horizontalAdvance(itemText(i)));
        fitted = style()->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(text, fm.height()), this);
        fitted.setHeight(QComboBox::sizeHint().height());
        updateGeometry();
    }

private:
    QSize fitted;
};

} // namespace

namespace {

// Both the pixmap side and the buttons' icon size, so icons are drawn unscaled.
constexpr int iconSize = 18;
constexpr int periodUnit = 0x47e; // µs: the period counts steps of 2.5 µs

// The four button pictures, drawn rather than shipped as files.
enum class Glyph { Now, Next, Always, Config };

// Coordinates are in pixels of the iconSize square; the pixmap starts transparent so only the
// drawn shapes show.
QIcon makeGlyph(Glyph glyph)
{
    QPixmap pm(iconSize, iconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    // A document with a folded corner stands for "store to file".
    auto page = [&p](QColor fill) {
        const QPointF shape[] = {{3, 2}, {11, 2}, {15, 6}, {15, 16}, {3, 16}};
        p.setBrush(fill);
        p.drawPolygon(shape, 5);
    };
    switch (glyph) {
    case Glyph::Now:
        page(QColor(250, 250, 250));
        p.setBrush(QColor(200, 40, 40));
        p.drawEllipse(QPointF(9, 11), 3, 3);
        break;
    case Glyph::Next:
        page(QColor(250, 250, 250));
        p.drawLine(QPointF(6, 10), QPointF(12, 10));
        p.drawLine(QPointF(9, 7), QPointF(12, 10));
        p.drawLine(QPointF(9, 13), QPointF(12, 10));
        break;
    case Glyph::Always:
        page(QColor(250, 250, 250));
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree: the arc starts at 30° and spans 300°,
        // leaving a gap where the arrow tip is drawn.
        p.drawArc(QRectF(5, 7, 8, 8), 30 * 16, 300 * 16);
        p.drawLine(QPointF(12, 8), QPointF(13, 11));
        break;
    case Glyph::Config:
        p.setBrush(QColor(120, 120, 140));
        // Four bars, each turned 45° further about the centre, give eight teeth around the filled
        // wheel.
        for (int k = 0; k < 4; ++k) {
            p.save();
            p.translate(9, 9);
            p.rotate(45 * k);
            p.drawRect(QRectF(-1.5, -8, 3, 16));
            p.restore();
        }
        p.drawEllipse(QPointF(9, 9), 5, 5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(9, 9), 2, 2);
        break;
    }
    return QIcon(pm);
}

} // namespace

ViewPage::ViewPage(QWidget* parent, QString name, const QMap<int, DataGroup>& groups, bool leftAligned)
    : QFrame(parent), groups(&groups),
      channelSetting(this, QStringLiteral("ChannelNumber"), name, true, SLOT(changeSetting(QString,QString)), nullptr),
      pageName(name)
{
    // The page starts in no channel, with -1 stored until the host or the selector chooses one.
    channelSetting.setValue(-1);
    requester = new SnapshotRequester(name, groups, this, this);

    auto* layout = new QVBoxLayout(this);
    qth_setLayoutParams(layout, 0, 0);
    pluginLayout = layout;
    // Plug-ins go into an inner column with stretch 10 against a spacer of 100, so they keep to
    // the left; outerLayout is kept so that addPlugin can switch to the full width.
    if (leftAligned) {
        auto* row = new QHBoxLayout;
        qth_setLayoutParams(row, 0, 0);
        layout->addLayout(row);
        auto* inner = new QVBoxLayout;
        qth_setLayoutParams(inner, 0, 0);
        row->addLayout(inner, 10);
        row->addStretch(100);
        outerLayout = layout;
        pluginLayout = inner;
    }

    controlFrame = new QFrame(this);
    controlLayout = new QHBoxLayout(controlFrame);
    qth_setLayoutParams(controlLayout, 3, 3);
    channelCombo = new FittingComboBox(controlFrame);
    channelCombo->setMinimumWidth(120);
    // Wide enough for the current description where the page has room; a narrow page shows it in the tool tip.
    nameLabel = new QLabel(name, controlFrame);
    nameLabel->hide();
    auto makeButton = [this](Glyph glyph) {
        auto* b = new QPushButton(controlFrame);
        b->setIcon(makeGlyph(glyph));
        b->setIconSize(QSize(iconSize, iconSize));
        return b;
    };
    storeNowButton = makeButton(Glyph::Now);
    storeNextButton = makeButton(Glyph::Next);
    storeAlwaysButton = makeButton(Glyph::Always);
    configButton = makeButton(Glyph::Config);
    storeAlwaysButton->setCheckable(true);
    // All four buttons become squares with the height of a plain button.
    const int side = storeNowButton->sizeHint().height();
    for (QPushButton* b : {storeNowButton, storeNextButton, storeAlwaysButton, configButton})
        b->setFixedSize(side, side);
    // Without a stretch of its own the selector gets its full width before the spacers get any room.
    controlLayout->addWidget(channelCombo, 0);
    controlLayout->addWidget(nameLabel);
    // Equal stretches on both sides of the buttons centre them in the room the selector leaves.
    controlLayout->addStretch(1000);
    auto* buttonRow = new QHBoxLayout;
    qth_setLayoutParams(buttonRow, 0, 3);
    for (QPushButton* b : {storeNowButton, storeNextButton, storeAlwaysButton, configButton})
        buttonRow->addWidget(b);
    controlLayout->addLayout(buttonRow);
    controlLayout->addStretch(1000);
    controlFrame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    // Keeps the bar at its natural height when the page grows.
    controlFrame->setMaximumHeight(controlFrame->sizeHint().height());
    pluginLayout->addWidget(controlFrame);

    channelCombo->setToolTip(tr("Data source for the display (select channel)"));
    // The current entry is repeated in the tool tip because the selector may be too narrow to show
    // it.
    connect(channelCombo, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        const QString tip = tr("Data source for the display (select channel)");
        channelCombo->setToolTip(text.isEmpty() ? tip : tip + QLatin1Char('\n') + text);
    });
    storeNowButton->setToolTip(tr("Store data to files immediately"));
    storeNextButton->setToolTip(tr("Store data to files\nwhen complete next time"));
    storeAlwaysButton->setToolTip(tr("Store data to files\nalways when complete"));
    configButton->setToolTip(tr("Configure data output of displayed group"));
    controlFrame->setToolTip(tr("Channel ") + QString::number(getChannelNo()));

    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    // Picking an entry is the user's choice: it overrides a channel requested earlier by the host.
    connect(channelCombo, QOverload<int>::of(&QComboBox::activated), this, [this]() { changeChannel(true); });
    connect(storeNowButton, &QPushButton::clicked, requester, &SnapshotRequester::requestImmediate);
    connect(storeNextButton, &QPushButton::clicked, requester, &SnapshotRequester::requestDelayed);
    connect(storeAlwaysButton, SIGNAL(toggled(bool)), requester, SLOT(requestPerm(bool)));
    connect(configButton, &QPushButton::clicked, this, &ViewPage::channelDialog);
    // Builds the selector and decides the initial visibility of the controls.
    updateDisplay();
}

ViewPage::~ViewPage()
{
    // Listeners hear of the closing before the page leaves its channel and its plug-ins are
    // deleted.
    emit closing();
    // Leaving first stops the channel from delivering to a receiver about to be deleted.
    if (joined)
        joined->removePage(this);
    delete receiver; // deletes the whole chain
    receiver = nullptr;
}

QList<const GPlugin::PluginDescriptor*>* ViewPage::getPluginTypes()
{
    // May be null; addPlugin checks it.
    return GPlugin::_typeList;
}

GPlugin* ViewPage::addPlugin(QString type, QString name, QStringList keys, QStringList values)
{
    GPlugin* plugin = nullptr;
    if (GPlugin::_typeList) {
        // The first descriptor with a matching name whose factory returns a plug-in wins.
        for (const GPlugin::PluginDescriptor* d : qAsConst(*GPlugin::_typeList)) {
            if (d->name == type && d->factory) {
                plugin = d->factory(this, name);
                if (plugin)
                    break;
            }
        }
    }
    if (!plugin)
        return nullptr;
    // Connected before the options so that what an option reports reaches the host.
    connect(plugin, SIGNAL(statusChanged(QString,int,int)), this, SIGNAL(statusChanged(QString,int,int)),
            Qt::UniqueConnection);
    // Keys and values pair by position; a key without a value gets an empty string.
    for (int k = 0; k < keys.size(); ++k) {
        const QString value = k < values.size() ? values[k] : QString();
        // Example: leftalign=0 on a left-aligned page sends this and every later widget to the
        // outer layout.
        if (keys[k].toLower() == QLatin1String("leftalign") && value == QLatin1String("0") && outerLayout)
            pluginLayout = outerLayout; // widgets from here on span the page's width
        // setOption does not throw; should one still run out of memory, the option is reported and left out
        // instead of ending the layout.
        plugin->recordOption(keys[k], value);
        try {
            plugin->setOption(keys[k], value);
        } catch (const OomError&) {
            optionFailed(name, keys[k], value);
        } catch (const std::bad_alloc&) {
            optionFailed(name, keys[k], value);
        }
    }
    // The plug-in joins the chain only after all its options are set.
    addReceiver(plugin);
    return plugin;
}

void ViewPage::optionFailed(const QString& pluginName, const QString& key, const QString& value)
{
    emit statusChanged(
        QStringLiteral("Not enough memory for option %1=%2 of %3; the option is ignored").arg(key, value, pluginName),
        -1, 2);
}

void ViewPage::addReceiver(GPlugin* plugin)
{
    if (!plugin)
        return;
    // A new plug-in is appended after the last successor, so the chain keeps the order of
    // addition.
    if (!receiver) {
        receiver = plugin;
    } else {
        GPlugin* last = receiver;
        while (last->getSuccessor())
            last = last->getSuccessor();
        last->setSuccessor(plugin);
    }
    if (QWidget* w = plugin->getWidget()) {
        // The widget goes to whichever layout pluginLayout names now, and the page expands once
        // any plug-in has a widget.
        pluginLayout->addWidget(w, 0);
        setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    }
    connect(plugin, SIGNAL(pointSelected(Int32,Int32,Int32)), this, SIGNAL(pointSelected(Int32,Int32,Int32)));
    connect(plugin, SIGNAL(rangeSelected(QRect,GPlugin::DataTrigger)), this,
            SIGNAL(rangeSelected(QRect,GPlugin::DataTrigger)));
    connect(plugin, SIGNAL(angleSelected(Int32)), this, SIGNAL(angleSelected(Int32)));
    connect(plugin, SIGNAL(pathSelected(PathList,GPlugin::DataTrigger)), this,
            SIGNAL(pathSelected(PathList,GPlugin::DataTrigger)));
    connect(plugin, SIGNAL(gridSelected(PathList,Int32,Int32,GPlugin::DataTrigger)), this,
            SIGNAL(gridSelected(PathList,Int32,Int32,GPlugin::DataTrigger)));
    connect(plugin, SIGNAL(sendGenericTelegram(void*)), this, SIGNAL(genericTel(void*)));
    // UniqueConnection because addPlugin already made this same connection.
    connect(plugin, SIGNAL(statusChanged(QString,int,int)), this, SIGNAL(statusChanged(QString,int,int)),
            Qt::UniqueConnection);
    connect(plugin, SIGNAL(searchPartner(QString,GPlugin*)), this, SIGNAL(searchPluginIn(QString,GPlugin*)));
    connect(this, SIGNAL(searchPluginOut(QString,GPlugin*)), plugin, SLOT(checkForPartner(QString,GPlugin*)));
    connect(plugin, SIGNAL(requestLastFrame()), this, SLOT(replayLastFrame()));
    // Lets updateSnapshotMgrs find this plug-in's manager by its display.
    if (SnapshotMgr* mgr = plugin->getSnapshotManager())
        mgr->setDisplay(this);
}

QStringList ViewPage::getPlugins() const
{
    QStringList names;
    for (GPlugin* p = receiver; p; p = p->getSuccessor())
        names.append(p->getDescriptor() ? p->getDescriptor()->name : QString());
    return names;
}

int ViewPage::getStretch() const
{
    int sum = 0;
    for (GPlugin* p = receiver; p; p = p->getSuccessor())
        sum += p->getStretch();
    return sum;
}

int ViewPage::getChannelNo() const
{
    bool ok = false;
    const int n = channelSetting.toInt(&ok);
    // A stored value that is not a number counts as no channel.
    return ok ? n : -1;
}

Channel* ViewPage::findChannelObject(int n) const
{
    // Null both for a number out of range and for an empty slot in the list.
    return n >= 0 && n < channelList.size() ? channelList[n] : nullptr;
}

Channel* ViewPage::currentChannel() const
{
    return findChannelObject(getChannelNo());
}

bool ViewPage::groupUsable(const DataGroup* group) const
{
    return group && !group->disabled && !group->inactive;
}

int ViewPage::channelGroupNumber(const Channel* channel) const
{
    return channel ? channel->getDataGroup() : -1;
}

void ViewPage::moveToChannel(int n)
{
    Channel* target = findChannelObject(n);
    // A number without a channel leaves the page where it is.
    if (!target)
        return;
    // Leaving the old channel first keeps the page in one channel's list at a time; addPage then
    // replays the new channel's frame.
    if (joined)
        joined->removePage(this);
    target->addPage(this);
    joined = target;
    channelSetting.setValue(n);
    controlFrame->setToolTip(tr("Channel ") + QString::number(n));
    const auto it = groups->constFind(target->getDataGroup());
    // resolvedGroup changes only for a usable group, so it otherwise keeps the previous one.
    if (it != groups->constEnd() && groupUsable(&it.value()))
        resolvedGroup = it->groupNumber;
}

void ViewPage::leaveChannel()
{
    if (joined)
        joined->removePage(this);
    joined = nullptr;
    channelSetting.setValue(-1);
    controlFrame->setToolTip(tr("Channel ") + QString::number(-1));
}

void ViewPage::setChannelNo(int n)
{
    const int current = getChannelNo();
    // The current number is ignored, so the channel signal is not emitted for it again.
    if (n == current)
        return;
    wantedChannel = n;
    // Example: a host asks for channel 5 while only 3 exist; wantedChannel keeps 5, and once the
    // list holds a sixth channel the rebuilt selector lists it and may move the page there.
    if (findChannelObject(n) && comboIndex.contains(n)) {
        moveToChannel(n);
        emit channelChange(n);
        updateDisplay();
    } else {
        // The selector lists a wanted channel once it exists: rebuilding it moves the page there if it can.
        updateDisplay();
    }
}

void ViewPage::changeChannel(bool byUser)
{
    // A user's pick drops the host's request and the page's own group, so the page then follows
    // the chosen channel's group.
    if (byUser) {
        wantedChannel = -1;
        pageGroup = -1;
    }
    const int current = getChannelNo();
    const int entry = channelCombo->currentIndex();
    bool changed = false;
    // No valid entry means the page leaves its channel, if it had one.
    if (entry < 0 || entry >= comboIndex.size()) {
        if (currentChannel()) {
            leaveChannel();
            changed = true;
        }
    } else if (comboIndex[entry] != current && findChannelObject(comboIndex[entry])) {
        moveToChannel(comboIndex[entry]);
        changed = true;
    }
    // Only an actual move refreshes the display and managers and reports the new number.
    if (changed) {
        updateDisplay();
        updateSnapshotMgrs();
        emit channelChange(getChannelNo());
    }
}

void ViewPage::changeSetting(QString name, QString value)
{
    if (name != channelSetting.key())
        return;
    bool ok = false;
    const int n = value.toInt(&ok);
    channelSetting.restore(); // the page moves itself, which stores the number again
    // A value that is not a number leaves the page where it is.
    if (ok)
        setChannelNo(n);
}

void ViewPage::setChannelList(const QVector<Channel*>& channels)
{
    if (channels != channelList)
        channelList = channels;
    // Refreshes even when the list is unchanged, since the channels' groups and names may have
    // changed.
    updateDisplay();
    updateSnapshotMgrs();
}

void ViewPage::setDataGroup(int group)
{
    pageGroup = group;
    // Replaces any flags from showChannelControls with bit 0x1, so updateDisplay takes the host
    // controls from the group.
    controlFlags = 1;
    updateSnapshotMgrs();
    updateDisplay();
}

void ViewPage::setSelectMode(ViewPage::ChannelSelectMode mode)
{
    selectMode = mode;
    updateDisplay();
}

void ViewPage::showSnapshotButtons(bool show)
{
    snapshotButtonsShown = show;
    updateDisplay();
}

void ViewPage::showChannelControls(bool source, bool sampleTime, bool average)
{
    // Bit 0x1 is cleared here, so the page stops following its group's choice of controls.
    controlFlags = (source ? 0x2 : 0) | (sampleTime ? 0x4 : 0) | (average ? 0x8 : 0);
    updateDisplay();
}

void ViewPage::setChannelControlWidgets(QWidget* source, QWidget* sampleTime, QWidget* average)
{
    QWidget* given[3] = {source, sampleTime, average};
    for (int k = 0; k < 3; ++k) {
        if (hostControls[k] == given[k])
            continue;
        // A replaced widget is only taken out of the layout; it is not deleted here.
        if (hostControls[k])
            controlLayout->removeWidget(hostControls[k]);
        hostControls[k] = given[k];
        if (given[k])
            controlLayout->insertWidget(1 + k, given[k]); // after the selector
    }
    updateDisplay();
}

const DataGroup* ViewPage::findDataGroup(bool preferPage) const
{
    const Channel* channel = currentChannel();
    // Example: with preferPage and pageGroup 2, group 2 is found even if the channel is in group
    // 0; without a channel pageGroup is used, and -1 usually finds nothing.
    const int g = ((preferPage && pageGroup >= 0) || !channel) ? pageGroup : channel->getDataGroup();
    const auto it = groups->constFind(g);
    return it == groups->constEnd() ? nullptr : &it.value();
}

ViewPage::ChannelSelectMode ViewPage::getEffectiveSelectMode() const
{
    if (selectMode == selectByGroup) {
        const DataGroup* g = findDataGroup(false);
        // The group's own mode applies only while the page has a channel whose group is usable.
        if (currentChannel() && groupUsable(g))
            return g->groupSelectMode;
    }
    return selectMode;
}

QString ViewPage::buildChannelDescriptor(const DataGroup* group, int channelNo, QString channelName, int period,
                                         int signalNo, QString signalList)
{
    if (!group)
        return channelName;
    QString text;
    if (group->showNumber)
        text += QString::number(channelNo) + QStringLiteral(": ");
    if (group->showName)
        text += channelName;
    if (group->showSignal) {
        const QString caption = EnumMap::extractCaption(signalList, signalNo);
        // A caption of "?" means the list has none for this number.
        text += caption == QLatin1String("?") ? QStringLiteral("Signal ") + QString::number(signalNo) : caption;
    }
    if (group->showGroup) {
        // With sample time shown and a period of at least 1, the period times 2.5 replaces the
        // group name in brackets.
        if (group->sampleTime && period >= 1)
            text += QStringLiteral(" (") + GPlugin::formatValue(period * 2.5, periodUnit, 0, ' ', 4) +
                    QStringLiteral(")");
        else
            text += QStringLiteral(" (") + group->name + QStringLiteral(")");
    }
    return text;
}

QString ViewPage::makeChannelDescr(const Channel* channel) const
{
    if (!channel)
        return QString();
    const auto it = groups->constFind(channel->getDataGroup());
    const DataGroup* group = it == groups->constEnd() ? nullptr : &it.value();
    return buildChannelDescriptor(group, channel->getNumber(), channel->getName(), channel->getPeriod(),
                                  channel->getSignalNumber(), signalList);
}

void ViewPage::rebuildCombobox()
{
    channelCombo->clear();
    comboIndex.clear();
    const int mode = getEffectiveSelectMode();
    // The page's own group is the reference; without one, the group last resolved by a move.
    const int reference = pageGroup >= 0 ? pageGroup : resolvedGroup;
    auto inReference = [this, reference](int n) {
        const Channel* c = findChannelObject(n);
        return c && c->getDataGroup() == reference;
    };
    for (int n = 0; n < channelList.size(); ++n) {
        const Channel* c = channelList[n];
        if (!c)
            continue;
        // The wanted channel is always listed; others need to be enabled and, unless all are
        // selectable, in the reference group.
        if (n != wantedChannel && ((mode != selectAll && !inReference(n)) || !c->getEnabled()))
            continue;
        channelCombo->addItem(makeChannelDescr(c));
        comboIndex.append(n);
    }
    // Fitted once, after all entries are in.
    static_cast<FittingComboBox*>(channelCombo)->fitToItems();
    if (comboIndex.isEmpty())
        return;

    const int current = getChannelNo();
    const int wantedEntry = wantedChannel >= 0 ? comboIndex.indexOf(wantedChannel) : -1;
    const int currentEntry = current >= 0 ? comboIndex.indexOf(current) : -1;
    int choice = -1;
    // Priority: the wanted channel, then the current one, then the last listed channel of the
    // reference group, each only if in the reference group; otherwise wanted, current or the first
    // entry. Example: channels 0 to 3 in groups 0, 1, 1, 0, reference 1, current 0: only 1 and 2
    // are listed and the page moves to 2.
    if (wantedEntry >= 0 && inReference(wantedChannel)) {
        choice = wantedEntry;
    } else if (currentEntry >= 0 && inReference(current)) {
        choice = currentEntry;
    } else {
        for (int e = comboIndex.size() - 1; e >= 0 && choice < 0; --e) {
            if (inReference(comboIndex[e]))
                choice = e;
        }
    }
    if (choice < 0)
        choice = wantedEntry >= 0 ? wantedEntry : currentEntry >= 0 ? currentEntry : 0;
    channelCombo->setCurrentIndex(choice);
    // changeChannel(false) keeps the host's request in place.
    if (comboIndex[choice] != current)
        changeChannel(false);
}

void ViewPage::updateDisplay()
{
    rebuildCombobox();
    // Bits: 0x1 follow the group, 0x2, 0x4 and 0x8 the three host widgets, 0x10 the selector, 0x20
    // the buttons.
    int flags = controlFlags;
    bool selector;
    if (selectMode == selectByGroup) {
        const DataGroup* g = findDataGroup(false);
        // In group mode the selector is hidden only while the group is usable and its own mode is
        // zero.
        selector = !groupUsable(g) || g->groupSelectMode != 0;
    } else {
        selector = selectMode != selectNone;
    }
    // A page that follows its group shows the host controls the group asks for.
    const DataGroup* preferred = findDataGroup(true);
    if ((flags & 0x1) && groupUsable(preferred)) {
        flags = (flags & ~0xE) | (preferred->showSource ? 0x2 : 0) | (preferred->sampleTime ? 0x4 : 0) |
                (preferred->showAverage ? 0x8 : 0);
    }
    if (selector)
        flags |= 0x10;
    if (snapshotButtonsShown)
        flags |= 0x20;
    // The bar is hidden when it would show nothing; bit 0x1 alone does not count.
    controlFrame->setVisible((flags & 0x3E) != 0);
    channelCombo->setVisible(flags & 0x10);
    for (QPushButton* b : {storeNowButton, storeNextButton, storeAlwaysButton, configButton})
        b->setVisible(flags & 0x20);
    for (int k = 0; k < 3; ++k) {
        if (hostControls[k])
            hostControls[k]->setVisible(flags & (0x2 << k));
    }
}

void ViewPage::updateSnapshotMgrs()
{
    // Without a group the requester keeps its previous tag and group.
    if (const DataGroup* g = findDataGroup(true)) {
        requester->setTag(g->tag);
        requester->setDataGroup(g->groupNumber);
    }
    const Channel* channel = currentChannel();
    SnapshotMgr* input = channel ? channel->getSnapshotManager() : nullptr;
    // Iterates a copy, since a manager's reaction may change the global list.
    const QList<SnapshotMgr*> managers = SnapshotMgr::_snapshotList;
    for (SnapshotMgr* m : managers) {
        // Without a channel the managers lose their input.
        if (m->getDisplay() == this)
            m->setInput(input);
    }
}

void ViewPage::setSignalList(QString list)
{
    signalList = list;
    updateDisplay();
}

void ViewPage::replayLastFrame()
{
    // The replay itself is deferred by the channel's timer.
    if (Channel* c = currentChannel(); c && receiver)
        c->replayFrame(receiver);
}

void ViewPage::channelDialog()
{
    const DataGroup* g = findDataGroup(false);
    // Group 0 is requested when the page has no group.
    emit channelDialogRequestByDGroup(g ? g->groupNumber : 0);
}

void ViewPage::closeEvent(QCloseEvent* event)
{
    emit closing();
    // Dropping every connection of closing means the destructor's second emission reaches no one.
    QObject::disconnect(this, SIGNAL(closing()), nullptr, nullptr);
    event->accept();
}
