// The control socket in-process: line framing and its bound, the socket file's rules, and the refusal of other users.
#include "controlserver.h"
#include "testtypes.h"
#include "viewerwindow.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A client end on a raw socket, read without blocking while the event loop runs.
class RawClient
{
public:
    // Connects at once; the socket stays blocking for connect and is made non-blocking only
    // afterwards, so that reads never stall the event loop.
    explicit RawClient(const QString& path)
    {
        // SOCK_CLOEXEC keeps the descriptor out of any child process.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The address is zeroed, so the copied path ends in a NUL as long as it is shorter than
        // sun_path; nothing here checks its length.
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
        // A failed connect is only recorded; fd stays open, the destructor still closes it, and
        // later reads then set closed.
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    // Also runs when socket() failed, in which case close(-1) only fails.
    ~RawClient() { ::close(fd); }

    // A short or failed send fails the test instead of being retried; ASSERT_EQ is allowed here
    // because the method returns void.
    void send(const QByteArray& bytes)
    {
        ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    }

    // The next line, or "" when none came in time; `closed` tells whether the viewer closed its end.
    QByteArray line(int ms = 10000)
    {
        // pollUntil calls the lambda repeatedly until it returns true or ms milliseconds pass.
        pollUntil(
            [&] {
                char chunk[4096];
                // With nothing yet to read, recv returns -1 with EAGAIN or EWOULDBLOCK, which is
                // not treated as closure.
                const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                // n == 0 is an orderly close by the viewer; any other error is treated as a close
                // too.
                if (n > 0)
                    buffer.append(chunk, int(n));
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    closed = true;
                // Stops as soon as one whole line is buffered; bytes after it stay in buffer for
                // the next call.
                return buffer.contains('\n') || closed;
            },
            ms);
        // On timeout or closure without a newline the partial bytes stay buffered and "" is
        // returned, which cannot be told from a blank line.
        const int end = buffer.indexOf('\n');
        if (end < 0)
            return QByteArray();
        const QByteArray l = buffer.left(end);
        // end + 1 drops the newline together with the line.
        buffer.remove(0, end + 1);
        return l;
    }

    // -1 until socket() succeeds.
    int fd = -1;
    bool connected = false;
    bool closed = false;
    // Bytes received but not yet returned as lines.
    QByteArray buffer;
};

// Text that is not JSON, or JSON that is not an object, gives an empty object, so every value()
// lookup then returns its default.
QJsonObject parse(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object();
}

} // namespace

// A reader bounded to 16 bytes per line is fed each case chunk by chunk, the way a socket delivers
// data.
TEST(ControlServer, LineReaderSplitsLinesAndBoundsTheirLength)
{
    struct Case
    {
        const char* what;
        QList<QByteArray> chunks;
        // Lines are given without their line ending.
        QList<QByteArray> lines; // whole lines expected, in order
        // Whether the reader must report a line over the bound.
        bool tooLong;
    };
    // 16 bytes is exactly the bound; 17 is one over it.
    const QByteArray atBound(16, 'a');
    const QByteArray overBound(17, 'b');
    // In the CRLF case "a\r\nb\n\nc" gives "a", "b" and the blank line, and "c" stays pending with
    // no newline. In the unfinished case 16 + 1 = 17 bytes pile up without a newline, which must
    // already count as too long. The last case feeds 3 × 16 bytes in one buffer, which is fine
    // because each line is only 16.
    const QList<Case> cases = {
        {"one line in pieces", {"{\"op\":", "\"version\"}", "\n"}, {"{\"op\":\"version\"}"}, false},
        {"several lines at once, CRLF and blank", {"a\r\nb\n\nc"}, {"a", "b", ""}, false},
        {"a line of exactly the bound", {atBound + "\nx\n"}, {atBound, "x"}, false},
        {"a whole line over the bound", {overBound + "\n"}, {}, true},
        {"an unfinished line over the bound", {atBound, "c"}, {}, true},
        {"the bound counts per line, not per buffer",
         {atBound + "\n" + atBound + "\n" + atBound},
         {atBound, atBound},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh reader for each case, so nothing pending leaks from one case into the next.
        ControlLineReader reader(16);
        QList<QByteArray> got;
        bool tooLong = false;
        for (const QByteArray& chunk : c.chunks) {
            reader.append(chunk);
            QByteArray line;
            ControlLineReader::Status s;
            // Drains every complete line after each chunk, since one chunk may hold several.
            while ((s = reader.next(&line)) == ControlLineReader::Line)
                got << line;
            // After TooLong no more chunks are fed; lines read before it stay in got, though both
            // TooLong cases expect none.
            if (s == ControlLineReader::TooLong) {
                tooLong = true;
                break;
            }
        }
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(tooLong, c.tooLong);
        if (!c.tooLong) {
            // A remainder without its newline is kept, but never beyond the bound.
            EXPECT_LE(reader.pending(), 16);
        }
    }
}

// The socket file must be a socket with mode 0600. A dead socket at the path is replaced, while a
// live server or a plain file there is refused. Closing removes only the file the server made
// itself.
TEST(ControlServer, SocketFileIsPrivateStaleOnesAreReplacedLiveOnesRefused)
{
    QTemporaryDir dir;
    ViewerWindow window;
    const QString path = dir.filePath(QStringLiteral("v.sock"));
    const QByteArray name = QFile::encodeName(path);
    QString error;
    {
        // A socket nobody listens on any more.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name.constData(), size_t(name.size()));
        // Bound but never listened on and then closed, so a socket file is left that nothing
        // accepts on, and the first server must take its place.
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
        ::close(stale);
    }
    ControlServer first(&window);
    ASSERT_TRUE(first.listen(path, &error)) << error.toStdString();
    struct stat st;
    // lstat looks at the path itself and does not follow a link.
    ASSERT_EQ(::lstat(name.constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read and write the socket; the type bits are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ControlServer second(&window);
    // The path now belongs to the live first server, so a second one must be refused.
    EXPECT_FALSE(second.listen(path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("another viewer is listening there"))) << error.toStdString();
    EXPECT_TRUE(error.contains(path));
    // The temporary folder plus 120 characters is over the sun_path limit, and the message names
    // the limit.
    EXPECT_FALSE(second.listen(dir.filePath(QString(120, QLatin1Char('x'))), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("longer than the 107 bytes"))) << error.toStdString();
    const QString plain = dir.filePath(QStringLiteral("plain"));
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // A regular file at the path is refused and left in place.
    EXPECT_FALSE(second.listen(plain, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a socket")));
    EXPECT_TRUE(QFile::exists(plain));

    // Closing removes the socket file, but only its own: one put there since stays.
    first.close();
    EXPECT_FALSE(QFile::exists(path));
    // The first server listens again, its file is unlinked, and the second puts a new socket file
    // at the same path.
    ASSERT_TRUE(first.listen(path, &error));
    ASSERT_EQ(::unlink(name.constData()), 0);
    ASSERT_TRUE(second.listen(path, &error)) << error.toStdString();
    // The first server's own file is gone, so its close must leave the second server's file alone.
    first.close();
    EXPECT_EQ(::lstat(name.constData(), &st), 0) << "closing removed another server's socket";
}

// A client whose user differs from the allowed one gets a refusal line and is disconnected; the
// owner gets replies.
TEST(ControlServer, OnlyTheViewersUserIsServed)
{
    QTemporaryDir dir;
    ViewerWindow window;
    ControlServer server(&window);
    QString error;
    ASSERT_TRUE(server.listen(dir.filePath(QStringLiteral("v.sock")), &error)) << error.toStdString();

    // The allowed user is made one that the test process is not, as if a stranger connected.
    server.setAllowedUser(::getuid() + 1); // as if this process ran as another user
    RawClient stranger(server.path());
    // The connect itself succeeds; the refusal comes afterwards as a reply line.
    ASSERT_TRUE(stranger.connected);
    const QJsonObject refusal = parse(stranger.line());
    // toBool(true) makes a missing "ok" key fail the check instead of passing it.
    EXPECT_EQ(refusal.value(QStringLiteral("ok")).toBool(true), false);
    EXPECT_TRUE(refusal.value(QStringLiteral("error")).toString().contains(QStringLiteral("only the user")));
    // Read again only to wait until the viewer closes the connection; the result is ignored.
    stranger.line(5000);
    EXPECT_TRUE(stranger.closed);
    // A refused client is not kept as a client.
    EXPECT_EQ(server.clientCount(), 0);

    server.setAllowedUser(::getuid());
    RawClient owner(server.path());
    // The request's id must come back unchanged in the reply.
    owner.send("{\"id\": 7, \"op\": \"version\"}\n");
    const QJsonObject reply = parse(owner.line());
    EXPECT_EQ(reply.value(QStringLiteral("id")).toInt(), 7);
    EXPECT_TRUE(reply.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("protocol")).toInt(),
              ControlServer::protocolVersion);
}
