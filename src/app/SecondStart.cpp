/*
 * Passes a start's request, files or a command, to the tray that already holds the store folder.
 * The "Once" functions make a single try, and the "WhileHeld" functions repeat it for as long as
 * the folder's lock is held elsewhere. In both, a number is the exit status that ends this start.
 * An empty result means try again from the first kind and folder free from the second. The tray's
 * own start uses the single tries in a loop of its own, where it tests the lock by opening the
 * store.
 */
#include "app/SecondStart.h"

#include "app/AppLog.h"
#include "base/Translations.h"
#include "platform/files/PosixFolder.h"
#include "platform/qt/OpenRequest.h"
#include "platform/qt/SingleInstance.h"
#include "store/FilePath.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>

#include <cstdio>

namespace SecondStart {

namespace {

// Given to each request. The deadline of the loops below is looked at only between tries, so it
// does not cut short a request under way, and a start can outlast it.
constexpr double kAnswerSeconds = 30.0;
// With the 15,000 ms of kHandOverMilliseconds this allows at most about 150 tries.
constexpr unsigned long kRetryMilliseconds = 100;

// What a second start's hand-over came to: the exit status when it ended the start, nothing to try again.
std::optional<int> handedOver(const QString& storeDir, const QStringList& opened, const QString& socket)
{
    using Status = SingleInstance::Outcome::Status;
    const SingleInstance::Outcome outcome = SingleInstance::handOver(socket, opened, kAnswerSeconds);
    switch (outcome.status) {
    case Status::unreachable:
        // Not an error yet: the holder may still be starting, or may be about to release the
        // folder.
        return std::nullopt;
    case Status::tooLarge:
        // Final, as the same list would be too large at the next try as well.
        say(QCoreApplication::translate("main", "too many files to hand over to the tray that holds %1 (at most %2)")
                .arg(storeDir)
                .arg(OpenRequest::kMaxPaths));
        return 1;
    case Status::unanswered:
        // Ends the start rather than trying again, because the request may already have reached
        // the tray.
        say(QCoreApplication::translate("main", "the tray that holds %1 ended before it said the files were saved")
                .arg(storeDir));
        return 1;
    case Status::answered:
        break;
    }
    // The answer is looked at only here, once the status says that one came.
    switch (outcome.answer) {
    case SingleInstance::Answer::taken:
        // Information lies below the category's default level, so this line shows only when the
        // logging rules turn it on.
        qCInfo(lcApp) << "handed" << opened.size() << "files to the tray that holds" << storeDir;
        return 0;
    case SingleInstance::Answer::nothingTaken:
        say(QCoreApplication::translate("main", "the tray that holds %1 could not take the files: none can be found")
                .arg(storeDir));
        return 1;
    case SingleInstance::Answer::unsaved:
        say(QCoreApplication::translate("main", "the tray that holds %1 took the files but could not save its list")
                .arg(storeDir));
        return 1;
    }
    // Reached only if the answer has none of the values handled above.
    return 1;
}

} // namespace

void say(const QString& text)
{
    // Written with fputs, not as a format, so a percent sign in a file name is printed as it is.
    std::fputs(FilePath::toBytes(QStringLiteral("nuvaki-tray: ") + text + u'\n').constData(), stderr);
}

void useTheUsersLanguage()
{
    // Called once for each application object: the front destroys its core application before the
    // tray's start builds a QApplication and calls this again.
    Translations::install(QLocale::system(), Translations::folders());
    // The windows' titles keep the program's name as it is; the status icon says it in the user's language.
    QCoreApplication::setApplicationName(QStringLiteral("NuvakiTray"));
}

void pause()
{
    // Blocks the thread, which its callers can afford: they use it before an event loop runs.
    QThread::msleep(kRetryMilliseconds);
}

std::optional<int> handOverOnce(const QString& storeDir, const QStringList& opened)
{
    QString problem;
    const auto socket = SingleInstance::socketPath(storeDir, &problem);
    if (!socket) {
        say(QCoreApplication::translate("main", "another tray holds %1, and it cannot be reached: %2")
                .arg(storeDir, problem));
        return 1;
    }
    return handedOver(storeDir, opened, *socket);
}

std::optional<int> handOverWhileHeld(const QString& storeDir, const QStringList& opened, const QDeadlineTimer& deadline)
{
    const QByteArray folder = FilePath::toBytes(storeDir);
    // The lock is tested before each try, so a free folder returns at once. If the holder quits
    // between the test and the try, the try finds nobody and the next test sees the folder free.
    // Even with an expired deadline, a held folder gets one try.
    while (PosixFolder::heldElsewhere(folder)) {
        if (const auto status = handOverOnce(storeDir, opened))
            return status;
        if (deadline.hasExpired()) {
            say(QCoreApplication::translate("main", "another tray holds %1 but does not answer").arg(storeDir));
            return 1;
        }
        pause();
    }
    // The folder was free at the last test, but nothing is reserved: another start may still take
    // it, which the tray's own start handles when it opens the store.
    return std::nullopt;
}

OpenRequest::Kind kindOf(Options::Command command)
{
    switch (command) {
    case Options::Command::toggle:
        return OpenRequest::Kind::toggle;
    case Options::Command::show:
        return OpenRequest::Kind::show;
    case Options::Command::hide:
        return OpenRequest::Kind::hide;
    case Options::Command::list:
        return OpenRequest::Kind::list;
    case Options::Command::none:
        break;
    }
    // Only a missing command ends here; the callers ask only when one was given.
    return OpenRequest::Kind::open;
}

std::optional<int> commandOnce(const QString& storeDir, OpenRequest::Kind kind, QByteArray* body)
{
    QString problem;
    const auto socket = SingleInstance::socketPath(storeDir, &problem);
    if (!socket) {
        say(QCoreApplication::translate("main", "another tray holds %1, and it cannot be reached: %2")
                .arg(storeDir, problem));
        return 1;
    }
    const SingleInstance::Outcome outcome = SingleInstance::send(*socket, kind, kAnswerSeconds);
    switch (outcome.status) {
    case SingleInstance::Outcome::Status::unreachable:
        return std::nullopt;
    case SingleInstance::Outcome::Status::answered:
        // The body is filled only when the tray answered, and callers that need just the status
        // pass null.
        if (body)
            *body = outcome.body;
        return 0;
    case SingleInstance::Outcome::Status::unanswered:
    case SingleInstance::Outcome::Status::tooLarge:
        break;
    }
    say(QCoreApplication::translate("main", "the tray that holds %1 ended before it answered").arg(storeDir));
    return 1;
}

// An empty result leaves the choice to the caller: listing reads the saved file, hiding has
// nothing to do, and showing or toggling goes on to start the tray. The body is then left
// untouched.
std::optional<int> commandWhileHeld(const QString& storeDir, OpenRequest::Kind kind, const QDeadlineTimer& deadline,
                                    QByteArray* body)
{
    const QByteArray folder = FilePath::toBytes(storeDir);
    while (PosixFolder::heldElsewhere(folder)) {
        if (const auto status = commandOnce(storeDir, kind, body))
            return status;
        if (deadline.hasExpired()) {
            say(QCoreApplication::translate("main", "another tray holds %1 but does not answer").arg(storeDir));
            return 1;
        }
        pause();
    }
    return std::nullopt;
}

} // namespace SecondStart
