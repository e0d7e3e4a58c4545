#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

#include <memory>

class Clock;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// A client of the desktop's thumbnail service (org.freedesktop.thumbnails.Thumbnailer1), which writes thumbnails
// into the shared thumbnail cache and says per file whether it made one. Requests made in one turn of the event loop
// go to the service in one call per cache size. Main thread only.
class DBusThumbnailer final : public QObject {
    Q_OBJECT

public:
    static const QString kService;
    static const QString kPath;
    static const QString kInterface;

    // Told once per request, on the main thread: true when the service reported the thumbnail ready in the cache;
    // false when it failed, cannot make one for the file's type, is not there, or did not answer in time.
    using Answer = std::function<void(bool made)>;

    // After the service was found missing, requests fail at once for this long before it is looked for again.
    static constexpr double kRetryAfter = 60;

    // Talks to the service on the session bus; clock times the answers.
    explicit DBusThumbnailer(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    // Talks to service on bus; an empty service name means bus is a direct connection to the service itself. A
    // request the service has not answered timeoutMs after it took it is taken back and answered false.
    DBusThumbnailer(const QDBusConnection& bus, const QString& service, int timeoutMs, std::shared_ptr<Clock> clock,
                    QObject* parent = nullptr);
    // Pending answers are dropped, not told: whoever gave them is going away too.
    ~DBusThumbnailer() override;
    DBusThumbnailer(const DBusThumbnailer&) = delete;
    DBusThumbnailer& operator=(const DBusThumbnailer&) = delete;

    // Asks for a thumbnail of the file at uri for a square of pixelSize pixels. mimeTypes are the file's type names,
    // the canonical one first, then its aliases.
    void request(const QByteArray& uri, const QStringList& mimeTypes, int pixelSize, Answer answer);

    // The cache size folder asked for: the smallest offered that holds pixelSize, else the largest offered.
    static QString flavorFor(int pixelSize, const QStringList& offered);

private slots:
    void ready(uint handle, const QStringList& uris);
    void error(uint handle, const QStringList& uris, int code, const QString& message);
    void finished(uint handle);

private:
    struct Waiting {
        QByteArray uri;
        QStringList mimeTypes;
        int pixelSize;
        Answer answer;
    };
    struct Asked {
        QString uri;
        Answer answer;
    };
    // The answers of one Queue call, by the service's handle once it replied.
    struct Batch {
        std::vector<Asked> asked;
        // Its time limit does nothing once this is gone.
        QObject* deadline = nullptr;
    };
    // A signal that came before the reply carrying its handle.
    struct Early {
        enum class Kind { ready, error, finished } kind;
        QStringList uris;
    };

    QDBusPendingCallWatcher* ask(const QString& method, const QVariantList& arguments = {});
    void probe();
    void probed(QDBusPendingCallWatcher* supported, QDBusPendingCallWatcher* flavors);
    void flush();
    void queue(const QString& flavor, std::vector<Asked> asked);
    void queued(QDBusPendingCallWatcher* call, std::vector<Asked> asked);
    void keepEarly(uint handle, Early early);
    void dropEarly();
    void settle(uint handle, const QStringList& uris, bool made);
    void endBatch(uint handle);
    void serviceGone();
    static void tell(std::vector<Asked>& asked, bool made);

    QDBusConnection m_bus;
    QString m_service;
    int m_timeoutMs;
    std::shared_ptr<Clock> m_clock;
    QDBusServiceWatcher* m_watcher = nullptr;

    enum class Probe { unknown, probing, available, unavailable };
    Probe m_probe = Probe::unknown;
    double m_unavailableSince = 0;
    QSet<QString> m_supported;
    QStringList m_flavors;

    std::vector<Waiting> m_waiting;
    bool m_flushPosted = false;
    int m_inFlight = 0;
    QHash<uint, Batch> m_batches;
    QHash<uint, QList<Early>> m_early;
    qsizetype m_earlyCount = 0;
};
