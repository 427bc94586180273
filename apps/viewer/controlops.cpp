/*
 * Carries out the requests of the local control socket against a ViewerWindow, and produces the
 * events that subscribers watch. run dispatches each op. Simple ops reply at once. Snapshot
 * "store" requests are queued in stores and run one at a time: startStore records the directory
 * listing and failure count, triggers the store, and polls every 10 ms until no store is running
 * or 60 s have passed; finishStore compares the listings and replies. Args validates request
 * fields and keeps only the first fault for the reply. ErrorCapture turns the window's status
 * messages of severity 2 or more into a request's error text. poll compares channel health and
 * connection state with the previous tick to emit "frame", "stalled" and "connection" events.
 */
#include "controlops.h"

#include "controlserver.h"
#include "layoutfile.h"
#include "streamsview.h"
#include "viewerwindow.h"

#include "connection/channel.h"
#include "connection/viewpage.h"
#include "recording/discwriterplugin.h"
#include "snapshot/snapshotmgr.h"
#include "snapshot/snapshotrequester.h"
#include "utilif/error.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cmath>
#include <new>

namespace {

// How long a store may run before its reply gives up on it.
constexpr int storeTimeoutMs = 60000;

// JSON type names for messages, with a missing key called "nothing" instead of whatever
// LayoutFile::typeName gives.
QString typeName(const QJsonValue& v)
{
    return v.isUndefined() ? QStringLiteral("nothing") : LayoutFile::typeName(v);
}

// Reads the arguments of one request; the first fault is kept as the error of the reply.
class Args
{
public:
    explicit Args(const QJsonObject& object) : object(object) {}
    QString error;

    bool has(const char* key) const { return object.contains(QLatin1String(key)); }

    // A missing optional key returns true and leaves *out as the caller set it. A missing required
    // key fails; a present key of another type always fails.
    bool string(const char* key, QString* out, bool required)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined())
            return !required || fail(QStringLiteral("\"%1\" is missing (a string is required)").arg(key));
        if (!v.isString())
            return fail(QStringLiteral("\"%1\": expected a string, found %2").arg(key, typeName(v)));
        *out = v.toString();
        return true;
    }

    // A missing key is not an error and keeps the caller's default, as record does with "on".
    bool boolean(const char* key, bool* out)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        if (!v.isBool())
            return fail(QStringLiteral("\"%1\": expected a boolean, found %2").arg(key, typeName(v)));
        *out = v.toBool();
        return true;
    }

    bool integer(const char* key, int low, int high, int* out)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined())
            return fail(QStringLiteral("\"%1\" is missing (a number is required)").arg(key));
        // A non-number gives NaN here, and the isDouble test rejects it. Fractions are refused:
        // for a low-high range of 1 to 65535, 80.5 fails the floor test and 0 fails the range.
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || d != std::floor(d) || d < low || d > high)
            return fail(QStringLiteral("\"%1\": expected a whole number from %2 to %3, found %4")
                            .arg(key)
                            .arg(low)
                            .arg(high)
                            .arg(v.isDouble() ? QString::number(d) : typeName(v)));
        *out = int(d);
        return true;
    }

    // An option value as a layout writes it: a string, a number or a boolean.
    bool optionValue(const char* key, QString* out)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isString()) {
            *out = v.toString();
        } else if (v.isBool()) {
            *out = v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        } else if (v.isDouble()) {
            // Whole numbers under 9e15 in magnitude are exact in a double and print without a
            // decimal point, so 3.0 becomes "3". Other values use 17 significant digits so that
            // the double reads back unchanged.
            const double d = v.toDouble();
            *out =
                d == std::floor(d) && std::fabs(d) < 9.0e15 ? QString::number(qint64(d)) : QString::number(d, 'g', 17);
        } else {
            return fail(
                v.isUndefined()
                    ? QStringLiteral("\"%1\" is missing (a string, number or boolean is required)").arg(key)
                    : QStringLiteral("\"%1\": expected a string, number or boolean, found %2").arg(key, typeName(v)));
        }
        return true;
    }

    // Keeps the first message only, so a chain of checks joined with || reports the field that
    // failed first. Always returns false so that it can end a check directly.
    bool fail(const QString& text)
    {
        if (error.isEmpty())
            error = text;
        return false;
    }

private:
    QJsonObject object;
};

// Maps each file's absolute path to its modification time. A store is judged by files that are new
// or whose time changed between two calls.
QMap<QString, QDateTime> listFiles(const QString& dir)
{
    QMap<QString, QDateTime> files;
    for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files, QDir::Name))
        files.insert(f.absoluteFilePath(), f.lastModified());
    return files;
}

// The first page with that name wins. On failure the message lists every page name to help the
// script author.
ViewPage* findPage(ViewerWindow* window, const QString& name, QString* error)
{
    QStringList names;
    for (ViewPage* p : window->pages()) {
        if (p->getName() == name)
            return p;
        names << p->getName();
    }
    *error = QStringLiteral("no page \"%1\" (pages: %2)").arg(name, names.join(QStringLiteral(", ")));
    return nullptr;
}

// Walks the chain from the receiver through getSuccessor; the first plug-in with the name wins.
GPlugin* findPlugin(ViewPage* page, const QString& name, QString* error)
{
    QStringList names;
    for (GPlugin* g = page->getReceiver(); g; g = g->getSuccessor()) {
        if (g->getName() == name)
            return g;
        names << g->getName();
    }
    *error = QStringLiteral("no plug-in \"%1\" on page \"%2\" (its chain: %3)")
                 .arg(name, page->getName(), names.join(QStringLiteral(", ")));
    return nullptr;
}

// The position in this list is cast to DiscWriterPlugin::Format in record, so the order must
// follow that enum's values.
const char* const formatNames[] = {"decimal", "hex", "binary", "debug"};

} // namespace

ErrorCapture::ErrorCapture(ViewerWindow* window)
{
    // Severity 2 and up counts as an error; lower messages are ignored. simplified() folds line
    // breaks so that texts join into one reply line.
    connection = QObject::connect(window, &ViewerWindow::statusShown, [this](const QString& text, int severity) {
        if (severity >= 2)
            texts << text.simplified();
    });
}

ErrorCapture::~ErrorCapture()
{
    // The lambda captures this. Disconnecting on destruction stops later status messages from
    // writing into a freed object.
    QObject::disconnect(connection);
}

ControlOps::ControlOps(ViewerWindow* window, QObject* parent)
    : QObject(parent), window(window), storePoll(new QTimer(this)), watchTimer(new QTimer(this))
{
    // Runs only between startStore and finishStore. A tick returns early while any store in the
    // window runs and the 60 s limit has not passed.
    storePoll->setInterval(10);
    connect(storePoll, &QTimer::timeout, this, [this] {
        if (ViewerWindow::runningStores() > 0 && storeClock.elapsed() < storeTimeoutMs)
            return;
        finishStore();
    });
    // Started by setWatched only when a polled event is wanted; each tick calls poll.
    watchTimer->setInterval(10);
    connect(watchTimer, &QTimer::timeout, this, &ControlOps::poll);
    // A new layout brings new channels: their counts start afresh.
    connect(window, &ViewerWindow::layoutLoaded, this, [this] { primed = false; });
}

// The loop runs over a copy and the queue is emptied first, so no queued store is started or
// replied to twice while the replies run.
ControlOps::~ControlOps()
{
    // Whoever still waits for a store hears that it will not be answered.
    const QList<PendingStore> left = stores;
    stores.clear();
    for (const PendingStore& s : left)
        s.reply(false, QJsonValue(), QStringLiteral("the viewer is quitting"));
}

QStringList ControlOps::operationNames()
{
    return {QStringLiteral("version"),     QStringLiteral("pages"),      QStringLiteral("health"),
            QStringLiteral("store"),       QStringLiteral("set-option"), QStringLiteral("record"),
            QStringLiteral("load-layout"), QStringLiteral("screenshot"), QStringLiteral("connect"),
            QStringLiteral("disconnect"),  QStringLiteral("subscribe"),  QStringLiteral("quit")};
}

QStringList ControlOps::eventNames()
{
    return {QStringLiteral("frame"), QStringLiteral("stored"), QStringLiteral("stalled"), QStringLiteral("connection")};
}

void ControlOps::run(const QString& op, const QJsonObject& object, const Reply& reply)
{
    Args args(object);
    // Meant for failures found by Args or written into args.error, such as the page lookup of
    // "store".
    auto refuse = [&] { reply(false, QJsonValue(), args.error); };
    if (op == QLatin1String("version")) {
        reply(true,
              QJsonObject{{QStringLiteral("program"), QStringLiteral("orvik-viewer")},
                          {QStringLiteral("version"), QStringLiteral(ORVIK_VERSION)},
                          {QStringLiteral("protocol"), ControlServer::protocolVersion}},
              QString());
    } else if (op == QLatin1String("pages")) {
        reply(true, pages(), QString());
    } else if (op == QLatin1String("health")) {
        reply(true, health(), QString());
    } else if (op == QLatin1String("store")) {
        QString page;
        if (!args.string("page", &page, false))
            return refuse();
        if (args.has("page") && !findPage(window, page, &args.error))
            return refuse();
        // The reply is kept and called later by finishStore. Only the first request in the queue
        // starts now; finishStore starts each later one in turn.
        stores.append({page, reply});
        if (stores.size() == 1)
            startStore();
    } else if (op == QLatin1String("set-option")) {
        setOption(object, reply);
    } else if (op == QLatin1String("record")) {
        record(object, reply);
    } else if (op == QLatin1String("load-layout")) {
        loadLayout(object, reply);
    } else if (op == QLatin1String("screenshot")) {
        QString path;
        if (!args.string("path", &path, true))
            return refuse();
        QString error;
        const QString file = QFileInfo(path).absoluteFilePath();
        if (!window->saveScreenshot(file, &error))
            return reply(false, QJsonValue(), error);
        reply(true, QJsonObject{{QStringLiteral("path"), file}}, QString());
    } else if (op == QLatin1String("connect")) {
        connectServer(object, reply);
    } else if (op == QLatin1String("disconnect")) {
        window->stopConnection();
        reply(true, QJsonObject{{QStringLiteral("connected"), false}}, QString());
    } else if (op == QLatin1String("quit")) {
        // The reply goes out before the quit signal so that the client still gets its answer.
        reply(true, QJsonObject{{QStringLiteral("quitting"), true}}, QString());
        emit quitRequested();
    } else {
        // "subscribe" is the server's: it knows the clients.
        reply(false, QJsonValue(),
              QStringLiteral("unknown op \"%1\" (known: %2)").arg(op, operationNames().join(QStringLiteral(", "))));
    }
}

// One entry per page: its name, channel and the plug-in chain in order. Options are [key, value]
// pairs as recorded for recipes, and the type is empty when a plug-in has no descriptor.
QJsonValue ControlOps::pages() const
{
    QJsonArray list;
    for (ViewPage* p : window->pages()) {
        QJsonArray chain;
        for (GPlugin* g = p->getReceiver(); g; g = g->getSuccessor()) {
            QJsonArray options;
            for (const auto& o : g->recipeOptions())
                options.append(QJsonArray{o.first, o.second});
            chain.append(
                QJsonObject{{QStringLiteral("type"), g->getDescriptor() ? g->getDescriptor()->name : QString()},
                            {QStringLiteral("name"), g->getName()},
                            {QStringLiteral("options"), options}});
        }
        list.append(QJsonObject{{QStringLiteral("name"), p->getName()},
                                {QStringLiteral("channel"), p->getChannelNo()},
                                {QStringLiteral("chain"), chain}});
    }
    return list;
}

// Counters go out as doubles, the number type of JSON, so large counts lose precision only beyond
// 2^53.
QJsonValue ControlOps::health() const
{
    QJsonArray list;
    for (const Channel* c : window->subscribedChannels()) {
        const ChannelHealth h = c->health();
        list.append(QJsonObject{{QStringLiteral("channel"), c->getNumber()},
                                {QStringLiteral("name"), c->getName()},
                                {QStringLiteral("state"), StreamsView::stateText(h)},
                                {QStringLiteral("stale"), h.state() == ChannelHealth::Stale},
                                {QStringLiteral("words"), double(h.words)},
                                {QStringLiteral("wordsPerSecond"), h.wordsPerSecond},
                                {QStringLiteral("blocks"), double(h.blocks)},
                                {QStringLiteral("frames"), double(h.frames)},
                                {QStringLiteral("framesPerSecond"), h.framesPerSecond},
                                {QStringLiteral("msSinceLastBlock"), double(h.msSinceLastBlock)},
                                {QStringLiteral("gaps"), double(h.indexGaps)},
                                {QStringLiteral("wordsMissed"), double(h.wordsMissed)},
                                {QStringLiteral("stored"), double(h.framesStored)},
                                {QStringLiteral("replays"), double(h.replays)}});
    }
    return QJsonObject{{QStringLiteral("receiving"), window->receivingText()},
                       {QStringLiteral("connected"), window->isConnected()},
                       {QStringLiteral("channels"), list}};
}

// Does nothing on an empty queue. An empty directory setting means the current directory, the same
// rule finishStore uses to list files again.
void ControlOps::startStore()
{
    if (stores.isEmpty())
        return;
    const QString dir =
        QDir(window->snapshotDir().isEmpty() ? QDir::currentPath() : window->snapshotDir()).absolutePath();
    filesBefore = listFiles(dir);
    failedBefore = SnapshotMgr::failedStores();
    storeErrors = std::make_unique<ErrorCapture>(window);
    const QString name = stores.first().page;
    QString error;
    // An empty page name means store every page. A named page that has gone since the request was
    // queued is recorded as an error, and no store is started for it.
    ViewPage* page = name.isEmpty() ? nullptr : findPage(window, name, &error);
    if (!name.isEmpty() && !page) {
        storeErrors->texts << error; // the layout changed while the store waited
    } else if (page) {
        page->getRequester()->requestImmediate();
    } else {
        window->storeAllPagesNow();
    }
    storeClock.start();
    // Stores in background threads report back through the event loop; a store in the foreground is done already.
    storePoll->start();
}

void ControlOps::finishStore()
{
    // The captured errors are copied before the capture is destroyed, and the timer stops so that
    // no further tick calls here while the next store starts.
    storePoll->stop();
    const QStringList errors = storeErrors ? storeErrors->texts : QStringList();
    storeErrors.reset();
    if (stores.isEmpty())
        return;
    const PendingStore done = stores.takeFirst();
    const QString dir =
        QDir(window->snapshotDir().isEmpty() ? QDir::currentPath() : window->snapshotDir()).absolutePath();
    QJsonArray files;
    const QMap<QString, QDateTime> after = listFiles(dir);
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!filesBefore.contains(it.key()) || filesBefore.value(it.key()) != it.value())
            files.append(QDir::toNativeSeparators(it.key()));
    }
    // A failed store has shown its message naming the file; other errors shown meanwhile (a connection, a writer)
    // only count when the store failed or wrote nothing.
    const int failed = SnapshotMgr::failedStores() - failedBefore;
    const QString shown = errors.isEmpty() ? QString() : QStringLiteral(": ") + errors.join(QStringLiteral("; "));
    QString error;
    // Checked in order: a store still running means the 60 s limit was reached, then failed
    // stores, then no file written or changed. A store that wrote at least one file and had no
    // counted failure succeeds even if other errors were shown.
    if (ViewerWindow::runningStores() > 0)
        error = QStringLiteral("the store did not finish within %1 s").arg(storeTimeoutMs / 1000);
    else if (failed > 0)
        error = QStringLiteral("%1 snapshot store(s) failed%2").arg(failed).arg(shown);
    else if (files.isEmpty())
        error = QStringLiteral("nothing was stored in %1 (has data arrived yet?)%2")
                    .arg(QDir::toNativeSeparators(dir), shown);
    // A store of all pages gives a null "page". The event carries ok and error because subscribers
    // do not see the reply.
    QJsonObject body{{QStringLiteral("page"), done.page.isEmpty() ? QJsonValue() : QJsonValue(done.page)},
                     {QStringLiteral("files"), files},
                     {QStringLiteral("ok"), error.isEmpty()}};
    if (!error.isEmpty())
        body.insert(QStringLiteral("error"), error);
    if (error.isEmpty())
        done.reply(true, QJsonObject{{QStringLiteral("files"), files}}, QString());
    else
        done.reply(false, QJsonValue(), error);
    emit event(QStringLiteral("stored"), body);
    // Chains the queue: each finished store starts the next one, so at most one runs at a time.
    if (!stores.isEmpty())
        startStore();
}

void ControlOps::setOption(const QJsonObject& object, const Reply& reply)
{
    Args args(object);
    QString pageName, pluginName, key, value;
    if (!args.string("page", &pageName, true) || !args.string("plugin", &pluginName, true) ||
        !args.string("key", &key, true) || !args.optionValue("value", &value))
        return reply(false, QJsonValue(), args.error);
    QString error;
    ViewPage* page = findPage(window, pageName, &error);
    GPlugin* plugin = page ? findPlugin(page, pluginName, &error) : nullptr;
    if (!plugin)
        return reply(false, QJsonValue(), error);
    // The page and plug-in are checked before the key, so a bad name is reported ahead of an empty
    // key.
    if (key.isEmpty())
        return reply(false, QJsonValue(), QStringLiteral("\"key\" must not be empty"));
    // As a page applies a layout's option: recorded (so that a recipe rebuilds it), then set; what the plug-in
    // reports as an error while it applies the value is the reply's error.
    ErrorCapture shown(window);
    // Recorded before it is set, so the recipe holds the value even when setOption then fails. Any
    // message of severity 2 or more shown while applying turns the reply into an error.
    plugin->recordOption(key, value);
    try {
        plugin->setOption(key, value);
    } catch (const OomError&) {
        shown.texts << QStringLiteral("not enough memory for option %1=%2 of %3").arg(key, value, pluginName);
    } catch (const std::bad_alloc&) {
        shown.texts << QStringLiteral("not enough memory for option %1=%2 of %3").arg(key, value, pluginName);
    }
    if (!shown.texts.isEmpty())
        return reply(false, QJsonValue(), shown.texts.join(QStringLiteral("; ")));
    reply(true,
          QJsonObject{{QStringLiteral("page"), pageName},
                      {QStringLiteral("plugin"), pluginName},
                      {QStringLiteral("key"), key},
                      {QStringLiteral("value"), value}},
          QString());
}

void ControlOps::record(const QJsonObject& object, const Reply& reply)
{
    Args args(object);
    QString pageName, pluginName, file, format;
    bool on = true;
    // Only "page" is required. "on" defaults to true, so a bare request starts recording.
    if (!args.string("page", &pageName, true) || !args.string("plugin", &pluginName, false) ||
        !args.string("file", &file, false) || !args.string("format", &format, false) || !args.boolean("on", &on))
        return reply(false, QJsonValue(), args.error);
    QString error;
    ViewPage* page = findPage(window, pageName, &error);
    if (!page)
        return reply(false, QJsonValue(), error);
    DiscWriterPlugin* writer = nullptr;
    if (args.has("plugin")) {
        GPlugin* plugin = findPlugin(page, pluginName, &error);
        if (!plugin)
            return reply(false, QJsonValue(), error);
        writer = qobject_cast<DiscWriterPlugin*>(plugin);
        if (!writer)
            return reply(false, QJsonValue(),
                         QStringLiteral("\"%1\" on page \"%2\" is not a \"Disc Writer\"").arg(pluginName, pageName));
    } else {
        // Without "plugin", the first Disc Writer along the chain is used.
        for (GPlugin* g = page->getReceiver(); g && !writer; g = g->getSuccessor())
            writer = qobject_cast<DiscWriterPlugin*>(g);
        if (!writer)
            return reply(false, QJsonValue(), QStringLiteral("page \"%1\" has no \"Disc Writer\"").arg(pageName));
    }
    int formatIndex = -1;
    if (args.has("format")) {
        for (int i = 0; i < 4; ++i) {
            if (format == QLatin1String(formatNames[i]))
                formatIndex = i;
        }
        if (formatIndex < 0)
            return reply(false, QJsonValue(),
                         QStringLiteral("\"format\": \"%1\" is none of decimal, hex, binary, debug").arg(format));
    }
    if (args.has("file") && file.isEmpty())
        return reply(false, QJsonValue(), QStringLiteral("\"file\" must not be empty"));
    // A new file or format while recording stops the current recording first. The capture starts
    // below, so messages from that stop are not counted.
    if ((formatIndex >= 0 || args.has("file")) && writer->isWriting() && on)
        writer->startWrite(false); // a new file or format starts a new recording
    // The writer reports what fails (the file cannot be opened, a write failed) as an error message.
    ErrorCapture shown(window);
    if (formatIndex >= 0)
        writer->setFormat(DiscWriterPlugin::Format(formatIndex));
    if (args.has("file"))
        writer->openOutFile(QFileInfo(file).absoluteFilePath());
    // Asking to record with no output file, and no earlier error, is refused here rather than left
    // to the writer.
    if (on && writer->outFileName().isEmpty() && shown.texts.isEmpty())
        shown.texts
            << QStringLiteral("the \"Disc Writer\" \"%1\" has no output file: give \"file\"").arg(writer->getName());
    if (shown.texts.isEmpty())
        writer->startWrite(on);
    // A writer that reported nothing but still is not writing after startWrite(true) is also a
    // failure.
    if (on && shown.texts.isEmpty() && !writer->isWriting())
        shown.texts << QStringLiteral("the \"Disc Writer\" \"%1\" could not start writing %2")
                           .arg(writer->getName(), writer->outFileName());
    if (!shown.texts.isEmpty())
        return reply(false, QJsonValue(), shown.texts.join(QStringLiteral("; ")));
    reply(true,
          QJsonObject{{QStringLiteral("plugin"), writer->getName()},
                      {QStringLiteral("file"), QDir::toNativeSeparators(writer->outFileName())},
                      {QStringLiteral("format"), QLatin1String(formatNames[qBound(0, int(writer->format()), 3)])},
                      {QStringLiteral("writing"), writer->isWriting()}},
          QString());
}

void ControlOps::loadLayout(const QJsonObject& object, const Reply& reply)
{
    Args args(object);
    const bool hasPath = args.has("path");
    // Having both keys and having neither both give this one error: exactly one source is allowed.
    if (hasPath == args.has("layout"))
        return reply(false, QJsonValue(), QStringLiteral("give either \"path\" or \"layout\""));
    ViewerLayout layout;
    QString error;
    if (hasPath) {
        QString path;
        if (!args.string("path", &path, true))
            return reply(false, QJsonValue(), args.error);
        if (!LayoutFile::load(QFileInfo(path).absoluteFilePath(), &layout, &error))
            return reply(false, QJsonValue(), error);
    } else {
        const QJsonValue v = object.value(QStringLiteral("layout"));
        if (!v.isObject())
            return reply(false, QJsonValue(),
                         QStringLiteral("\"layout\": expected an object, found %1").arg(typeName(v)));
        // The inline object is serialised and parsed by the same code as a file. The placeholder
        // name stands in for a file name in parse messages.
        if (!LayoutFile::parse(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact),
                               QStringLiteral("<layout of the request>"), &layout, &error))
            return reply(false, QJsonValue(), error);
    }
    // The snapshot directory is created before the layout is applied, so a layout whose directory
    // cannot exist is refused without changing the window.
    if (!layout.prefs.snapshotDir.isEmpty() && !QDir().mkpath(layout.prefs.snapshotDir))
        return reply(false, QJsonValue(),
                     QStringLiteral("cannot create the snapshot directory %1").arg(layout.prefs.snapshotDir));
    if (!window->applyLayout(layout, &error))
        return reply(false, QJsonValue(), error);
    reply(true, QJsonObject{{QStringLiteral("pages"), pages()}}, QString());
}

void ControlOps::connectServer(const QJsonObject& object, const Reply& reply)
{
    Args args(object);
    QString host;
    int port = 0;
    if (!args.string("host", &host, true) || !args.integer("port", 1, 65535, &port))
        return reply(false, QJsonValue(), args.error);
    if (host.isEmpty())
        return reply(false, QJsonValue(), QStringLiteral("\"host\" must not be empty"));
    QString error;
    // Success means only that the switch to the new server was accepted, not that a connection
    // exists.
    if (!window->switchServer(host, quint16(port), &error))
        return reply(false, QJsonValue(), error);
    // The connection comes up later: the "connection" event tells.
    reply(true, QJsonObject{{QStringLiteral("host"), host}, {QStringLiteral("port"), port}}, QString());
}

void ControlOps::setWatched(const QSet<QString>& events)
{
    // "stored" is emitted by finishStore, so only the other events need the timer; the full set is
    // still kept in watched.
    QSet<QString> polled = events;
    polled.remove(QStringLiteral("stored")); // told when a store ends, not polled
    if (polled.isEmpty()) {
        watchTimer->stop();
    } else if (!watchTimer->isActive()) {
        primed = false;
        connectionPrimed = false;
        watchTimer->start();
    }
    watched = events;
}

void ControlOps::poll()
{
    const QVector<Channel*> channels = window->subscribedChannels();
    const bool connected = window->isConnected();
    // A loaded layout clears primed but not connectionPrimed. Channel counts restart, while a
    // connection change across the layout switch is still reported.
    if (!primed) {
        // Counts from now on: what happened before the subscription (or the layout) is no event. The connection
        // is followed across a new layout: its coming up is an event.
        lastFrames.clear();
        lastStale.clear();
        for (const Channel* c : channels) {
            const ChannelHealth h = c->health();
            lastFrames.insert(c->getNumber(), h.frames);
            lastStale.insert(c->getNumber(), h.state() == ChannelHealth::Stale);
        }
        if (!connectionPrimed)
            lastConnected = connected;
        connectionPrimed = true;
        primed = true;
    }
    const bool frames = watched.contains(QStringLiteral("frame"));
    const bool stalls = watched.contains(QStringLiteral("stalled"));
    for (const Channel* c : channels) {
        const ChannelHealth h = c->health();
        const int n = c->getNumber();
        // The default value makes a channel seen for the first time emit nothing. One event covers
        // all new frames since the last tick: a count of 10 that rose to 12 gives one event with
        // frames 12.
        if (h.frames != lastFrames.value(n, h.frames) && frames) {
            QJsonArray pageNames;
            for (ViewPage* p : window->pages()) {
                if (p->getChannelNo() == n)
                    pageNames.append(p->getName());
            }
            emit event(QStringLiteral("frame"), QJsonObject{{QStringLiteral("channel"), n},
                                                            {QStringLiteral("name"), c->getName()},
                                                            {QStringLiteral("frames"), double(h.frames)},
                                                            {QStringLiteral("pages"), pageNames}});
        }
        // Counts are updated even for unwatched events, so watching "frame" later does not report
        // old frames as new.
        lastFrames.insert(n, h.frames);
        const bool stale = h.state() == ChannelHealth::Stale;
        // Both directions are reported: becoming stale gives stalled true, and recovering gives
        // stalled false.
        if (stale != lastStale.value(n, stale) && stalls)
            emit event(QStringLiteral("stalled"),
                       QJsonObject{{QStringLiteral("channel"), n},
                                   {QStringLiteral("name"), c->getName()},
                                   {QStringLiteral("stalled"), stale},
                                   {QStringLiteral("msSinceLastBlock"), double(h.msSinceLastBlock)}});
        lastStale.insert(n, stale);
    }
    if (connected != lastConnected && watched.contains(QStringLiteral("connection")))
        emit event(QStringLiteral("connection"), QJsonObject{{QStringLiteral("connected"), connected},
                                                             {QStringLiteral("host"), window->server()},
                                                             {QStringLiteral("port"), int(window->port())}});
    lastConnected = connected;
}
