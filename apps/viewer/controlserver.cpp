#include "controlserver.h"

#include "controlops.h"
#include "viewerwindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Lines handled for one client before the others get their turn.
constexpr int linesPerTurn = 64;
// Bytes taken from one client's socket at a time (the socket reads no further ahead than this).
constexpr qint64 readChunk = 64 * 1024;
// Time a dropped client has to take its last reply before its socket is closed regardless.
constexpr int lingerMs = 2000;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray line(const QJsonObject& object)
{
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    return bytes;
}

QJsonObject errorReply(const QJsonValue& id, const QString& text)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("ok"), false}, {QStringLiteral("error"), text}};
}

// Tells a client that is not taken on why, without waiting for it, and closes its socket.
void refuseAtOnce(int fd, const QString& text)
{
    const QByteArray bytes = line(errorReply(QJsonValue(), text));
    (void)!::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

bool fillAddress(const QByteArray& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Makes the folder (mode 0700) or checks that an existing one is a folder of this user that nobody else may use.
bool privateFolder(const QString& dir, QString* error)
{
    const QByteArray name = QFile::encodeName(dir);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create the control socket folder %1: %2").arg(dir, systemError(errno));
        return false;
    }
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        *error = QStringLiteral("the control socket folder %1 is not a folder of this user").arg(dir);
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) {
        *error = QStringLiteral("cannot make the control socket folder %1 private: %2").arg(dir, systemError(errno));
        return false;
    }
    return true;
}

// Sockets of viewers that ended without removing theirs ("<pid>.sock" of a process that is gone and that nobody
// listens on) are removed, so that the folder lists the running viewers.
void removeDeadSockets(const QString& dir)
{
    const QFileInfoList entries = QDir(dir).entryInfoList({QStringLiteral("*.sock")}, QDir::System | QDir::Files);
    for (const QFileInfo& f : entries) {
        bool isNumber = false;
        const qint64 pid = f.completeBaseName().toLongLong(&isNumber);
        if (!isNumber || pid <= 0 || pid > INT_MAX || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        const QByteArray name = QFile::encodeName(f.absoluteFilePath());
        struct stat st;
        sockaddr_un address;
        if (::lstat(name.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || !fillAddress(name, &address))
            continue;
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return;
        const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
                             errno == ECONNREFUSED;
        ::close(probe);
        if (refused)
            ::unlink(name.constData());
    }
}

} // namespace

ControlLineReader::Status ControlLineReader::next(QByteArray* out)
{
    const int newline = buffer.indexOf('\n', start + scanned);
    if (newline < 0) {
        scanned = buffer.size() - start;
        if (scanned > maxLine)
            return TooLong;
        if (start > 0 && start >= buffer.size() / 2) {
            buffer.remove(0, start); // keep the buffer no larger than the line being read
            start = 0;
        }
        return NoLine;
    }
    int end = newline;
    if (end > start && buffer.at(end - 1) == '\r')
        --end;
    if (end - start > maxLine)
        return TooLong;
    *out = buffer.mid(start, end - start);
    start = newline + 1;
    scanned = 0;
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
    }
    return Line;
}

struct ControlServer::Client
{
    QLocalSocket* socket = nullptr;
    ControlLineReader reader{ControlServer::maxLineBytes};
    QSet<QString> events;
    QElapsedTimer connected;
    bool spoke = false;   // sent a whole request
    bool dropped = false; // no further input is handled
    bool turnScheduled = false;
};

ControlServer::ControlServer(ViewerWindow* window, QObject* parent)
    : QObject(parent), ops(new ControlOps(window, this)), allowedUid(::getuid())
{
    connect(ops, &ControlOps::event, this, &ControlServer::broadcast);
    connect(ops, &ControlOps::quitRequested, this, &ControlServer::quitRequested);
    sweepTimer = new QTimer(this);
    sweepTimer->setInterval(1000);
    connect(sweepTimer, &QTimer::timeout, this, &ControlServer::sweepSilent);
}

ControlServer::~ControlServer()
{
    close();
    // The operations still waiting answer into the clients' table, which must still be there.
    delete ops;
    ops = nullptr;
}

QString ControlServer::defaultPath(QString* error)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString dir =
        !runtime.isEmpty() ? QDir(runtime).absoluteFilePath(QStringLiteral("orvik-viewer"))
                           : QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("orvik-viewer-%1").arg(::getuid()));
    if (!privateFolder(dir, error))
        return QString();
    removeDeadSockets(dir);
    return QDir(dir).absoluteFilePath(QStringLiteral("%1.sock").arg(::getpid()));
}

bool ControlServer::listen(const QString& path, QString* error)
{
    close();
    const QString full = QFileInfo(path).absoluteFilePath();
    const QByteArray name = QFile::encodeName(full);
    sockaddr_un address;
    if (!fillAddress(name, &address)) {
        *error = QStringLiteral("control socket %1: the path is longer than the %2 bytes a socket path may have")
                     .arg(full)
                     .arg(sizeof(address.sun_path) - 1);
        return false;
    }
    struct stat st;
    if (::lstat(name.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error =
                QStringLiteral("control socket %1: a file that is not a socket is there (it is left alone)").arg(full);
            return false;
        }
        // A socket file: live if a viewer answers, stale if nobody listens.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) {
            *error = QStringLiteral("control socket %1: %2").arg(full, systemError(errno));
            return false;
        }
        const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        const int code = errno;
        ::close(probe);
        if (rc == 0 || code == EAGAIN) {
            *error = QStringLiteral("control socket %1: another viewer is listening there (give another --control "
                                    "PATH, or --control off)")
                         .arg(full);
            return false;
        }
        if (code != ECONNREFUSED) {
            *error =
                QStringLiteral("control socket %1: cannot tell whether it is in use: %2").arg(full, systemError(code));
            return false;
        }
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            *error =
                QStringLiteral("control socket %1: cannot replace the stale socket: %2").arg(full, systemError(errno));
            return false;
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QStringLiteral("control socket %1: %2").arg(full, systemError(errno));
        return false;
    }
    // Made private from the start: nobody else can connect between bind and chmod.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(oldMask);
    if (bound != 0 || ::chmod(name.constData(), 0600) != 0 || ::listen(fd, 128) != 0 ||
        ::lstat(name.constData(), &st) != 0) {
        const int code = bound != 0 ? bindError : errno;
        if (bound == 0)
            ::unlink(name.constData());
        ::close(fd);
        *error = QStringLiteral("control socket %1: %2").arg(full, systemError(code));
        return false;
    }
    listenFd = fd;
    socketInode = quint64(st.st_ino);
    socketDevice = quint64(st.st_dev);
    socketPath = full;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ControlServer::acceptClients);
    sweepTimer->start();
    return true;
}

void ControlServer::close()
{
    const QList<QLocalSocket*> sockets = clients.keys();
    for (QLocalSocket* s : sockets) {
        s->flush(); // what fits in the socket now; nothing waits for the client
        s->abort();
        s->deleteLater();
    }
    clients.clear();
    updateWatched();
    if (listenFd < 0)
        return;
    delete notifier;
    notifier = nullptr;
    sweepTimer->stop();
    ::close(listenFd);
    listenFd = -1;
    // Only our own socket goes: another viewer may have taken the path since.
    const QByteArray name = QFile::encodeName(socketPath);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0 && quint64(st.st_ino) == socketInode && quint64(st.st_dev) == socketDevice)
        ::unlink(name.constData());
    socketPath.clear();
}

void ControlServer::acceptClients()
{
    // A burst of connections is taken in turns, so that the window keeps being drawn.
    for (int i = 0; i < 64 && listenFd >= 0; ++i) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors: the waiting connection would wake the loop again at once; wait a little.
            if ((errno == EMFILE || errno == ENFILE) && notifier) {
                notifier->setEnabled(false);
                QTimer::singleShot(100, this, [this] {
                    if (notifier)
                        notifier->setEnabled(true);
                });
            }
            return; // EAGAIN: none left
        }
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != allowedUid) {
            refuseAtOnce(fd, QStringLiteral("refused: only the user who started the viewer may control it"));
            continue;
        }
        if (clients.size() >= maxClients) {
            refuseAtOnce(fd, QStringLiteral("refused: %1 clients are connected already").arg(maxClients));
            continue;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        socket->setReadBufferSize(readChunk);
        auto client = std::make_shared<Client>();
        client->socket = socket;
        client->connected.start();
        clients.insert(socket, client);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            if (clients.remove(socket))
                updateWatched();
            socket->deleteLater();
        });
        // What arrived with the connection is read at once.
        if (socket->bytesAvailable() > 0)
            readClient(socket);
    }
}

void ControlServer::readClient(QLocalSocket* socket)
{
    const std::shared_ptr<Client> client = clients.value(socket);
    if (!client || client->dropped)
        return;
    client->turnScheduled = false;
    int handled = 0;
    while (handled < linesPerTurn) {
        QByteArray text;
        const ControlLineReader::Status status = client->reader.next(&text);
        if (status == ControlLineReader::TooLong) {
            send(socket, errorReply(QJsonValue(),
                                    QStringLiteral("request line longer than %1 bytes; closing").arg(maxLineBytes)));
            dropClient(socket, true);
            return;
        }
        if (status == ControlLineReader::Line) {
            ++handled;
            client->spoke = true;
            handleLine(client.get(), text);
            if (client->dropped || !clients.contains(socket))
                return;
            continue;
        }
        // No whole line held: take more from the socket, if it has any.
        const QByteArray more = socket->read(readChunk);
        if (more.isEmpty())
            return;
        client->reader.append(more);
    }
    // More lines may be waiting: the other clients and the window come first.
    if (!client->turnScheduled) {
        client->turnScheduled = true;
        QPointer<QLocalSocket> guard(socket);
        QTimer::singleShot(0, this, [this, guard] {
            if (guard)
                readClient(guard);
        });
    }
}

void ControlServer::handleLine(Client* client, const QByteArray& text)
{
    QLocalSocket* socket = client->socket;
    if (text.trimmed().isEmpty())
        return; // blank lines are ignored
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        send(socket,
             errorReply(
                 QJsonValue(),
                 QStringLiteral("malformed JSON at byte %1: %2").arg(parseError.offset).arg(parseError.errorString())));
        return;
    }
    if (!document.isObject()) {
        send(socket, errorReply(QJsonValue(), QStringLiteral("a request is a JSON object")));
        return;
    }
    const QJsonObject request = document.object();
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue op = request.value(QStringLiteral("op"));
    if (!op.isString()) {
        send(socket, errorReply(id, op.isUndefined() ? QStringLiteral("\"op\" is missing")
                                                     : QStringLiteral("\"op\": expected a string")));
        return;
    }
    if (op.toString() == QLatin1String("subscribe")) {
        const QJsonValue events = request.value(QStringLiteral("events"));
        const QStringList known = ControlOps::eventNames();
        QSet<QString> chosen;
        QString fault;
        if (!events.isArray())
            fault = QStringLiteral("\"events\": expected an array of event names (%1)")
                        .arg(known.join(QStringLiteral(", ")));
        for (const QJsonValue& e : events.toArray()) {
            if (!e.isString() || !known.contains(e.toString())) {
                // The value as the client wrote it: the text of a one-element array without its brackets.
                const QByteArray text = QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact);
                fault = QStringLiteral("\"events\": unknown event %1 (known: %2)")
                            .arg(QString::fromUtf8(text.mid(1, text.size() - 2)), known.join(QStringLiteral(", ")));
                break;
            }
            chosen.insert(e.toString());
        }
        if (!fault.isEmpty()) {
            send(socket, errorReply(id, fault));
            return;
        }
        client->events = chosen;
        updateWatched();
        QStringList sorted = chosen.values();
        sorted.sort();
        send(socket, QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("ok"), true},
                                 {QStringLiteral("result"),
                                  QJsonObject{{QStringLiteral("events"), QJsonArray::fromStringList(sorted)}}}});
        return;
    }
    // The reply may come later (a store): it goes to the client if it is still there.
    QPointer<QLocalSocket> guard(socket);
    ops->run(op.toString(), request, [this, guard, id](bool ok, const QJsonValue& result, const QString& error) {
        if (!guard || !clients.contains(guard))
            return;
        if (ok)
            send(guard, QJsonObject{{QStringLiteral("id"), id},
                                    {QStringLiteral("ok"), true},
                                    {QStringLiteral("result"), result}});
        else
            send(guard, errorReply(id, error));
    });
}

void ControlServer::send(QLocalSocket* socket, const QJsonObject& object)
{
    const std::shared_ptr<Client> client = clients.value(socket);
    if (!client || client->dropped)
        return;
    const QByteArray bytes = line(object);
    if (socket->bytesToWrite() + bytes.size() > maxPendingOutput) {
        // The client does not read what it gets: it goes, the others stay.
        dropClient(socket, false);
        return;
    }
    socket->write(bytes);
    socket->flush(); // into the socket as far as it takes it now; the rest follows from the event loop
}

void ControlServer::dropClient(QLocalSocket* socket, bool closeGently)
{
    const std::shared_ptr<Client> client = clients.value(socket);
    if (!client)
        return;
    client->dropped = true;
    client->events.clear();
    updateWatched();
    if (!closeGently) {
        clients.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The last reply goes out if the client takes it soon; it is closed regardless after a while.
    socket->disconnectFromServer();
    QPointer<QLocalSocket> guard(socket);
    QTimer::singleShot(lingerMs, this, [this, guard] {
        if (!guard)
            return;
        clients.remove(guard);
        guard->abort();
        guard->deleteLater();
    });
}

void ControlServer::broadcast(const QString& name, const QJsonObject& body)
{
    QJsonObject event = body;
    event.insert(QStringLiteral("event"), name);
    const QList<QLocalSocket*> sockets = clients.keys();
    for (QLocalSocket* s : sockets) {
        const std::shared_ptr<Client> client = clients.value(s);
        if (client && !client->dropped && client->events.contains(name))
            send(s, event);
    }
}

void ControlServer::updateWatched()
{
    QSet<QString> all;
    for (const std::shared_ptr<Client>& c : qAsConst(clients))
        all.unite(c->events);
    ops->setWatched(all);
}

void ControlServer::sweepSilent()
{
    const QList<QLocalSocket*> sockets = clients.keys();
    for (QLocalSocket* s : sockets) {
        const std::shared_ptr<Client> client = clients.value(s);
        if (client && !client->spoke && !client->dropped && client->connected.elapsed() > firstRequestMs) {
            send(s, errorReply(QJsonValue(),
                               QStringLiteral("no request within %1 s; closing").arg(firstRequestMs / 1000)));
            dropClient(s, true);
        }
    }
}
