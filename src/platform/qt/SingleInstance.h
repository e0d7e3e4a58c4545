#pragma once

#include "platform/qt/OpenRequest.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;
class QSocketNotifier;

// One tray per store folder: the tray that holds a folder's lock listens on a socket private to the user, and a
// second start on that folder hands its files, or a request to show the tray, over to it. Only peers running as the
// same user are heard, and only so many at once.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // How a request ended, as the tray tells its second start.
    enum class Answer {
        // Its files are in the list saved on disk; or, with none, the tray was asked to show.
        taken,
        // None of its files could be put on the tray.
        nothingTaken,
        // Its files are on the tray, but the list could not be saved.
        unsaved,
    };
    struct Outcome {
        enum class Status {
            // The tray answered.
            answered,
            // No tray to talk to, or one too busy to listen now: worth asking again.
            unreachable,
            // The tray took the request but ended, or stopped talking, before it answered.
            unanswered,
            // The request cannot be sent: too many files or too long a message.
            tooLarge,
        };
        Status status = Status::unreachable;
        Answer answer = Answer::taken;
        // A command's answer: the tray's state after it ("shown", "tucked", "hidden"), or the list.
        QByteArray body = {};
    };
    // Where the socket of the tray that holds storeDir is: the per-user temporary folder, else the store folder itself
    // when it is the user's alone and its path fits a socket's. Nothing, and why in problem, when neither will do.
    static std::optional<QString> socketPath(const QString& storeDir, QString* problem = nullptr);
    // Sends the request to the tray listening at socket and waits, at most timeout seconds, for its answer. paths are
    // absolute; none asks to show the tray.
    static Outcome handOver(const QString& socket, const QStringList& paths, double timeout);
    // Sends a command (not Kind::open) and waits, at most timeout seconds, for its answer in body.
    static Outcome send(const QString& socket, OpenRequest::Kind kind, double timeout);

    // Receives a request and is given the function that answers it, to be called once, on the main thread.
    using Handler = std::function<void(const QStringList& paths, std::function<void(Answer)> answer)>;

    // Runs a command and is given the function that answers it, to be called once, on the main thread: with the
    // tray's state after it, or the list.
    using CommandHandler = std::function<void(OpenRequest::Kind kind, std::function<void(QByteArray)> answer)>;

    explicit SingleInstance(Handler handler, QObject* parent = nullptr);
    // Commands are refused (cut off, as a malformed request) until a handler is set.
    void setCommandHandler(CommandHandler handler) { m_commands = std::move(handler); }
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Listens at socket, replacing a socket file that no live process answers on: call it only while holding the
    // folder's lock. Listens again by itself whenever the listening socket fails.
    bool listen(const QString& socket);
    // Peers being served now.
    int peers() const { return m_peers; }

private:
    bool openListener();
    void closeListener();
    void acceptPending();
    // Accepting pauses a moment (out of descriptors, a failed listener), then goes on or listens again.
    void pause(bool listenAgain);
    void serve(QLocalSocket* socket);

    Handler m_handler;
    CommandHandler m_commands;
    QString m_path;
    int m_listener = -1;
    QSocketNotifier* m_notifier = nullptr;
    int m_peers = 0;
    bool m_paused = false;
};
