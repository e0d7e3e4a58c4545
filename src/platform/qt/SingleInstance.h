#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

// One tray per store folder: the tray that holds a folder's lock listens on a socket in the per-user temporary
// folder (private to the user), and a second start on that folder hands its files, or a request to show the tray,
// over to it. Only peers running as the same user are heard.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // The socket of the tray that holds storeDir; nothing without a private per-user temporary folder.
    static std::optional<QString> socketPath(const QString& storeDir);
    // Sends the request to the tray listening at socket and waits, at most timeout seconds, for it to answer that it
    // has taken the request. paths are absolute; none asks to show the tray.
    static bool handOver(const QString& socket, const QStringList& paths, double timeout);

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Listens at socket, replacing one that a tray that is gone left behind: call it only while holding the
    // folder's lock.
    bool listen(const QString& socket);

signals:
    // A second start's files, in its order; empty when it asked to show the tray.
    void requested(const QStringList& paths);

private:
    void accept(QLocalSocket* socket);

    QLocalServer* m_server;
};
