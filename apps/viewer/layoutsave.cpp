/*
 * Turns a ViewerLayout into the JSON object of the layout file, section by section: server,
 * channels, groups, signals, preferences, window and pages, with each page carrying its chain
 * entries. toJson builds that object from one helper per group, page and chain entry. toBytes
 * indents it, and write hands the bytes to WholeFile, which must open, take every byte and commit
 * before success is reported. The recent list is one persisted setting, read and written through a
 * temporary Savable with a fixed key and group; addRecent and removeRecent both start from
 * recentLayouts, so a list they store never exceeds maxRecent.
 */
#include "layoutsave.h"

#include "utilif/savable.h"
#include "utilif/wholefile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The names the layout file accepts for triggers and select modes; other values are written as numbers.
const char* const triggerNames[] = {"noTrigger", "scanner", "time", "spec0", "spec1", "spec2", "spec3"};
const char* const selectModeNames[] = {"none", "group", "all", "byGroup"};

// Uses the name when the value is an index into the table, else the bare number. For example, with
// selectModeNames (N = 4) a mode of 3 becomes "byGroup", while 7 or -1 stays a number. The signed
// check keeps negative values from indexing the array.
template <size_t N> QJsonValue nameOrNumber(const char* const (&names)[N], int value)
{
    if (value >= 0 && value < int(N))
        return QString::fromLatin1(names[value]);
    return value;
}

QJsonObject groupJson(const DataGroup& g)
{
    // The group's own select mode is always written as a plain number, while the page's goes
    // through the name table.
    QJsonObject o{{QStringLiteral("number"), g.groupNumber},
                  {QStringLiteral("name"), g.name},
                  {QStringLiteral("tag"), g.tag},
                  {QStringLiteral("trigger"), nameOrNumber(triggerNames, g.trigger)},
                  {QStringLiteral("selectMode"), int(g.groupSelectMode)},
                  {QStringLiteral("storeRaw"), g.storeRaw},
                  {QStringLiteral("logContinuous"), g.logContinuous},
                  {QStringLiteral("storeLocalDefault"), g.storeLocalDefault},
                  {QStringLiteral("storeRetriggerDefault"), g.storeRetriggerDefault},
                  {QStringLiteral("anyPage"), g.anyPage},
                  {QStringLiteral("showSource"), g.showSource},
                  {QStringLiteral("showAverage"), g.showAverage},
                  {QStringLiteral("sampleTime"), g.sampleTime},
                  {QStringLiteral("disabled"), g.disabled},
                  {QStringLiteral("showNumber"), g.showNumber},
                  {QStringLiteral("showName"), g.showName},
                  {QStringLiteral("showSignal"), g.showSignal},
                  {QStringLiteral("showGroup"), g.showGroup},
                  {QStringLiteral("inactive"), g.inactive}};
    // Empty texts and a zero userData are left out, so a group only carries the optional fields it
    // actually sets.
    if (!g.label.isEmpty())
        o.insert(QStringLiteral("label"), g.label);
    if (!g.description.isEmpty())
        o.insert(QStringLiteral("description"), g.description);
    if (!g.comment.isEmpty())
        o.insert(QStringLiteral("comment"), g.comment);
    if (g.userData != 0)
        o.insert(QStringLiteral("userData"), g.userData);
    return o;
}

QJsonObject chainEntryJson(const ChainEntry& e)
{
    QJsonObject o{{QStringLiteral("type"), e.type}, {QStringLiteral("name"), e.name}};
    // Pairs keep the order in which the options were applied.
    QJsonArray options;
    // Stops at the shorter of the two lists, so a key without a value is dropped. Unlike an
    // object, an array of [key, value] pairs also keeps a key that was set twice.
    for (int k = 0; k < e.keys.size() && k < e.values.size(); ++k)
        options.append(QJsonArray{e.keys.at(k), e.values.at(k)});
    if (!options.isEmpty())
        o.insert(QStringLiteral("options"), options);
    QJsonObject settings;
    // QJsonObject::insert replaces an existing key, so a repeated setting key keeps only its last
    // value.
    for (int k = 0; k < e.settingKeys.size() && k < e.settingValues.size(); ++k)
        settings.insert(e.settingKeys.at(k), e.settingValues.at(k));
    if (!settings.isEmpty())
        o.insert(QStringLiteral("settings"), settings);
    if (!e.display.isEmpty())
        o.insert(QStringLiteral("display"), QJsonObject::fromVariantMap(e.display));
    return o;
}

QJsonObject pageJson(const PageLayout& p)
{
    QJsonArray chain;
    for (const ChainEntry& e : p.chain)
        chain.append(chainEntryJson(e));
    // The channel is always written, including -1 ("keep what the page restores"). The group is
    // written only when it is a real number, since -1 means following the channel's group.
    // leftAligned is written only when true.
    QJsonObject o{{QStringLiteral("name"), p.name},
                  {QStringLiteral("channel"), p.channel},
                  {QStringLiteral("selectMode"), nameOrNumber(selectModeNames, p.selectMode)},
                  {QStringLiteral("controls"), QJsonObject{{QStringLiteral("source"), p.showSource},
                                                           {QStringLiteral("sampleTime"), p.showSampleTime},
                                                           {QStringLiteral("average"), p.showAverage},
                                                           {QStringLiteral("snapshotButtons"), p.snapshotButtons}}},
                  {QStringLiteral("chain"), chain}};
    if (p.group >= 0)
        o.insert(QStringLiteral("group"), p.group);
    if (p.leftAligned)
        o.insert(QStringLiteral("leftAligned"), true);
    return o;
}

// The list is one persisted setting, the paths one per line.
const char* const recentKey = "RecentLayouts";
const char* const recentGroup = "Viewer";

void storeRecent(const QStringList& list)
{
    // The Savable exists only for this one call: the whole list is stored as one value with the
    // paths joined by newlines.
    Savable(nullptr, QLatin1String(recentKey), QLatin1String(recentGroup), false, nullptr)
        .setValue(list.join(QLatin1Char('\n')));
}

} // namespace

QJsonObject LayoutSave::toJson(const ViewerLayout& l)
{
    QJsonObject root;
    // Without a host the server section is absent, so on reading the command line or the simulator
    // chooses the server.
    if (!l.host.isEmpty())
        root.insert(QStringLiteral("server"), QJsonObject{{QStringLiteral("host"), l.host},
                                                          {QStringLiteral("port"), l.port},
                                                          {QStringLiteral("lossless"), l.lossless}});
    root.insert(QStringLiteral("channels"), QJsonObject{{QStringLiteral("count"), l.channelCount},
                                                        {QStringLiteral("unsubscribed"), l.unsubscribed}});
    QJsonArray groups;
    for (const DataGroup& g : l.groups)
        groups.append(groupJson(g));
    if (!groups.isEmpty())
        root.insert(QStringLiteral("groups"), groups);
    // One line stays a plain string, such as "0=Topography,1=Current". Text with newlines becomes
    // an array of lines, such as "a\nb" becoming ["a","b"].
    if (!l.signalList.isEmpty()) {
        QJsonArray lines;
        for (const QString& line : l.signalList.split(QLatin1Char('\n')))
            lines.append(line);
        root.insert(QStringLiteral("signals"), lines.size() == 1 ? QJsonValue(l.signalList) : QJsonValue(lines));
    }
    const HostPrefs& p = l.prefs;
    root.insert(QStringLiteral("preferences"), QJsonObject{{QStringLiteral("snapshotDir"), p.snapshotDir},
                                                           {QStringLiteral("graphicType"), p.graphicType},
                                                           {QStringLiteral("ascMatrix"), p.ascMatrix},
                                                           {QStringLiteral("csvFlag"), p.csvFlag},
                                                           {QStringLiteral("detachOnTop"), p.detachOnTop},
                                                           {QStringLiteral("layoutMargin"), p.layoutMargin},
                                                           {QStringLiteral("layoutSpacing"), p.layoutSpacing},
                                                           {QStringLiteral("backgroundStorage"), p.backgroundStorage}});
    QJsonObject window{{QStringLiteral("arrange"), l.tabs ? QStringLiteral("tabs") : QStringLiteral("grid")},
                       {QStringLiteral("columns"), l.columns}};
    if (!l.title.isEmpty())
        window.insert(QStringLiteral("title"), l.title);
    root.insert(QStringLiteral("window"), window);
    QJsonArray pages;
    for (const PageLayout& page : l.pages)
        pages.append(pageJson(page));
    root.insert(QStringLiteral("pages"), pages);
    return root;
}

QByteArray LayoutSave::toBytes(const ViewerLayout& layout)
{
    return QJsonDocument(toJson(layout)).toJson(QJsonDocument::Indented);
}

bool LayoutSave::write(const QString& path, const ViewerLayout& layout, QString* error)
{
    // The absolute native path is only used in the error message, so the user sees exactly which
    // file failed.
    const QString full = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QByteArray bytes = toBytes(layout);
    WholeFile file(path);
    // Each step short-circuits the next. A short write counts as a failure just like a failed open
    // or commit, and errorString describes whichever step failed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Could not write the layout to %1: %2").arg(full, file.errorString());
        return false;
    }
    return true;
}

QStringList LayoutSave::recentLayouts()
{
    const QStringList list = Savable(nullptr, QLatin1String(recentKey), QLatin1String(recentGroup), false, nullptr)
                                 .storedValue()
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // SkipEmptyParts drops blank lines, and mid cuts a longer stored value down to maxRecent
    // entries.
    return list.mid(0, maxRecent);
}

void LayoutSave::addRecent(const QString& path)
{
    // Making the path absolute lets the same file, given under different relative names, match one
    // entry. Removing before prepending moves an existing entry to the head instead of duplicating
    // it: for [a,b,c], adding b gives [b,a,c].
    const QString full = QFileInfo(path).absoluteFilePath();
    QStringList list = recentLayouts();
    list.removeAll(full);
    list.prepend(full);
    storeRecent(list.mid(0, maxRecent));
}

void LayoutSave::removeRecent(const QString& path)
{
    QStringList list = recentLayouts();
    // Made absolute the same way as in addRecent, so it matches the stored entry.
    list.removeAll(QFileInfo(path).absoluteFilePath());
    storeRecent(list);
}
