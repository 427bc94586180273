#pragma once
// ControlServer: the viewer's local control socket. Scripts connect to a Unix domain socket (mode 0600, refused to
// any other user by its peer credentials) and send one JSON request per line; each gets one JSON reply line, and the
// events a client subscribed to arrive as lines of their own. Everything runs on the GUI thread without blocking:
// input is read as it comes, a line longer than 1 MiB ends its client, output waiting for a client that does not
// read is bounded (the client is dropped beyond it), and a client that sends no request in its first ten seconds
// is dropped. The operations themselves are ControlOps'.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

class ControlOps;
class QLocalSocket;
class QSocketNotifier;
class QTimer;
class ViewerWindow;

/// Splits a byte stream into lines, with a bound on the length of one line.
class ControlLineReader
{
public:
    enum Status { NoLine, Line, TooLong };
    explicit ControlLineReader(int maxLine = 1 << 20) : maxLine(maxLine) {}

    void append(const QByteArray& bytes) { buffer.append(bytes); }
    /// The next whole line without its end ("\n" or "\r\n"); TooLong when a line, whole or not yet, is longer than
    /// the bound (the reader is of no further use then).
    Status next(QByteArray* line);
    /// Bytes held that are not yet returned as lines.
    int pending() const { return buffer.size() - start; }

private:
    QByteArray buffer;
    int start = 0;   // first byte not yet returned
    int scanned = 0; // bytes from start known to hold no newline
    int maxLine;
};

class ControlServer : public QObject
{
    Q_OBJECT
public:
    /// Longest request line.
    static constexpr int maxLineBytes = 1 << 20;
    /// Output held for one client beyond which it is dropped.
    static constexpr qint64 maxPendingOutput = 8 << 20;
    /// Clients served at once; one more is told so and closed.
    static constexpr int maxClients = 256;
    /// Time a client has to send its first request.
    static constexpr int firstRequestMs = 10000;
    /// The version of the protocol (the operations, their arguments and results).
    static constexpr int protocolVersion = 1;

    explicit ControlServer(ViewerWindow* window, QObject* parent = nullptr);
    ~ControlServer() override;

    /// The default socket: "$XDG_RUNTIME_DIR/orvik-viewer/<pid>.sock", or a private folder under the temporary
    /// directory when the variable is unset. The folder is made (mode 0700) if needed; "" with `*error` when it
    /// cannot be made or is not private.
    static QString defaultPath(QString* error);
    /// Listens at `path`: a stale socket there (no viewer behind it) is replaced, a live one or any other file is
    /// refused. False with a message naming the path.
    bool listen(const QString& path, QString* error);
    QString path() const { return socketPath; }
    /// Stops listening, removes the socket file and closes every client.
    void close();
    int clientCount() const { return clients.size(); }
    /// Only peers of this user id are served (default: the viewer's own user).
    void setAllowedUser(uint uid) { allowedUid = uid; }
    ControlOps* operations() const { return ops; }

signals:
    /// A client asked the viewer to quit.
    void quitRequested();

private:
    struct Client;
    void acceptClients();
    void readClient(QLocalSocket* socket);
    void handleLine(Client* client, const QByteArray& line);
    void send(QLocalSocket* socket, const QJsonObject& object);
    /// Ends a client: at once, or after its last reply went out (for at most a few seconds).
    void dropClient(QLocalSocket* socket, bool closeGently);
    void broadcast(const QString& name, const QJsonObject& body);
    void updateWatched();
    void sweepSilent();

    ControlOps* ops;
    QString socketPath;
    int listenFd = -1;
    quint64 socketInode = 0;
    quint64 socketDevice = 0;
    QSocketNotifier* notifier = nullptr;
    QTimer* sweepTimer = nullptr;
    uint allowedUid;
    QHash<QLocalSocket*, std::shared_ptr<Client>> clients;
};
