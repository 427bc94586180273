#pragma once
// ControlOps: the operations of the control socket on a viewer window, and the events it reports. An operation gets
// its arguments as a JSON object and answers through a callback, at once or (a store) when its files are whole.
// Events are found by looking at the channels' stream health and the connection every 10 ms while someone
// listens for them.

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTimer;
class ViewerWindow;

/// Collects the error messages the window shows while it lives.
class ErrorCapture
{
public:
    explicit ErrorCapture(ViewerWindow* window);
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    QStringList texts;

private:
    QMetaObject::Connection connection;
};

class ControlOps : public QObject
{
    Q_OBJECT
public:
    /// ok with the result, or not ok with the error text.
    using Reply = std::function<void(bool ok, const QJsonValue& result, const QString& error)>;

    explicit ControlOps(ViewerWindow* window, QObject* parent = nullptr);
    ~ControlOps() override;

    /// Runs `op` with the request's members as arguments; `reply` is called exactly once, possibly later.
    void run(const QString& op, const QJsonObject& args, const Reply& reply);
    /// The operations and the events, for messages.
    static QStringList operationNames();
    static QStringList eventNames();
    /// The events some client listens for; the watch runs only while this is not empty.
    void setWatched(const QSet<QString>& events);

signals:
    void event(const QString& name, const QJsonObject& body);
    void quitRequested();

private:
    struct PendingStore
    {
        QString page; // empty: every page
        Reply reply;
    };
    void startStore();
    void finishStore();
    void poll();
    QJsonValue health() const;
    QJsonValue pages() const;
    void record(const QJsonObject& args, const Reply& reply);
    void loadLayout(const QJsonObject& args, const Reply& reply);
    void setOption(const QJsonObject& args, const Reply& reply);
    void connectServer(const QJsonObject& args, const Reply& reply);

    ViewerWindow* window;
    QList<PendingStore> stores; // the first one runs
    QMap<QString, QDateTime> filesBefore;
    int failedBefore = 0;
    std::unique_ptr<ErrorCapture> storeErrors; // the error messages shown while the running store ran
    QElapsedTimer storeClock;
    QTimer* storePoll;

    QSet<QString> watched;
    QTimer* watchTimer;
    bool primed = false;           // the channels' counts are known
    bool connectionPrimed = false; // the connection's state is known
    QHash<int, qint64> lastFrames;
    QHash<int, bool> lastStale;
    bool lastConnected = false;
};
