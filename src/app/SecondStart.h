#pragma once

#include "platform/qt/OpenRequest.h"
#include "shell/Options.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <optional>

// A start on a store folder that another tray holds hands its files (or, with none, a request to show the tray) over
// to that tray. The program's front does it on a bare core application, before anything else of the program is
// loaded; the tray's own start does it when another took the folder first.
namespace SecondStart {

// How long a second start tries to reach the tray that holds its store folder, and then waits for its answer: a
// long list is bookmarked and saved before the answer comes.
constexpr int kHandOverMilliseconds = 15000;

// One line on stderr; names keep their bytes.
void say(const QString& text);
// The user's language, for the program's texts and Qt's own.
void useTheUsersLanguage();
// Waits a moment before the next try.
void pause();
// One try at handing the request over to the tray that holds storeDir: the exit status when it ended the start.
std::optional<int> handOverOnce(const QString& storeDir, const QStringList& opened);
// While another process holds storeDir's lock, hands the request over to it, trying again until the deadline: the
// exit status when it ended the start, nothing once the folder is free and this start is to run the tray.
std::optional<int> handOverWhileHeld(const QString& storeDir, const QStringList& opened,
                                     const QDeadlineTimer& deadline);

// The request a command of the command line sends.
OpenRequest::Kind kindOf(Options::Command command);
// One try at sending a command (not Kind::open) to the tray that holds storeDir: the exit status when it ended the
// start, with the tray's answer in body.
std::optional<int> commandOnce(const QString& storeDir, OpenRequest::Kind kind, QByteArray* body = nullptr);
// While another process holds storeDir's lock, sends the command to it, trying again until the deadline: the exit
// status when it ended the start, nothing once the folder is free (no tray runs on it).
std::optional<int> commandWhileHeld(const QString& storeDir, OpenRequest::Kind kind, const QDeadlineTimer& deadline,
                                    QByteArray* body = nullptr);

} // namespace SecondStart
