#include "app/App.h"
#include "app/AppLog.h"
#include "app/CommandLine.h"
#include "app/Options.h"
#include "base/Translations.h"
#include "icon/AppIcon.h"
#include "intake/Intake.h"
#include "platform/Services.h"
#include "platform/files/PosixFolder.h"
#include "platform/qt/OpenRequest.h"
#include "platform/qt/SingleInstance.h"
#include "selftest/SelfTest.h"
#include "store/FilePath.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <sys/resource.h>

namespace {

// How long a second start tries to reach the tray that holds its store folder, and then waits for its answer: a
// long list is bookmarked and saved before the answer comes.
constexpr int kHandOverMilliseconds = 15000;
constexpr double kAnswerSeconds = 30.0;
constexpr unsigned long kRetryMilliseconds = 100;

// One line on stderr; names keep their bytes.
void say(const QString& text)
{
    std::fputs(FilePath::toBytes(QStringLiteral("nuvaki-tray: ") + text + u'\n').constData(), stderr);
}

// The user's language, for the program's texts and Qt's own.
void useTheUsersLanguage()
{
    Translations::install(QLocale::system(), Translations::folders());
    // The windows' titles keep the program's name as it is; the status icon says it in the user's language.
    QCoreApplication::setApplicationName(QStringLiteral("NuvakiTray"));
}

// Every peer and file the tray serves takes a descriptor: the soft limit of 1024 is far below what the system allows.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// What a second start's hand-over came to: the exit status when it ended the start, nothing to try again.
std::optional<int> handedOver(const QString& storeDir, const QStringList& opened, const QString& socket)
{
    using Status = SingleInstance::Outcome::Status;
    const SingleInstance::Outcome outcome = SingleInstance::handOver(socket, opened, kAnswerSeconds);
    switch (outcome.status) {
    case Status::unreachable:
        return std::nullopt;
    case Status::tooLarge:
        say(QCoreApplication::translate("main", "too many files to hand over to the tray that holds %1 (at most %2)")
                .arg(storeDir)
                .arg(OpenRequest::kMaxPaths));
        return 1;
    case Status::unanswered:
        say(QCoreApplication::translate("main", "the tray that holds %1 ended before it said the files were saved")
                .arg(storeDir));
        return 1;
    case Status::answered:
        break;
    }
    switch (outcome.answer) {
    case SingleInstance::Answer::taken:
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
    return 1;
}

// One try at handing the request over to the tray that holds storeDir: the exit status when it ended the start.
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

// While another process holds storeDir's lock, hands the request over to it, trying again until the deadline: the
// exit status when it ended the start, nothing once the folder is free and this start is to run the tray.
std::optional<int> handedOverEarly(const QString& storeDir, const QStringList& opened, const QDeadlineTimer& deadline)
{
    const QByteArray folder = FilePath::toBytes(storeDir);
    while (PosixFolder::heldElsewhere(folder)) {
        if (const auto status = handOverOnce(storeDir, opened))
            return status;
        if (deadline.hasExpired()) {
            say(QCoreApplication::translate("main", "another tray holds %1 but does not answer").arg(storeDir));
            return 1;
        }
        QThread::msleep(kRetryMilliseconds);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    raiseDescriptorLimit();
    // Names are bytes: keep arguments that are not UTF-8 exactly as given.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(FilePath::fromBytes(QByteArrayView(argv[i])));
    const Options options = parseOptions(args);
    if (options.mode == Options::Mode::help || options.mode == Options::Mode::version) {
        QCoreApplication core(argc, argv);
        useTheUsersLanguage();
        const QString text = options.mode == Options::Mode::help ? CommandLine::usage() : CommandLine::version();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    // The icon set is drawn on images alone: no application object, so no display is ever opened.
    if (options.mode == Options::Mode::icons) {
        const auto failure = AppIcon::writeIconset(FilePath::toBytes(options.target));
        if (failure) {
            std::fprintf(stderr, "nuvaki-tray: %s: %s\n", failure->path.constData(),
                         failure->reason.toLocal8Bit().constData());
            return 1;
        }
        return 0;
    }
    if (options.mode == Options::Mode::render || options.mode == Options::Mode::selfTest) {
        // The one-shot modes need no display.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        useTheUsersLanguage();
        if (options.mode == Options::Mode::selfTest)
            return SelfTest::run() ? 0 : 1;
        return SelfTest::render(options.target) ? 0 : 1;
    }

    // A second start on a folder that a tray holds only hands over: it reaches that tray on a bare core application,
    // and builds the display's connection and the desktop's services only when no tray answers and it runs the tray.
    auto core = std::make_unique<QCoreApplication>(argc, argv);
    useTheUsersLanguage();
    // Global pointer watching and key grabs need X11: under Wayland the tray runs through XWayland.
    const bool offscreen = qgetenv("QT_QPA_PLATFORM") == "offscreen";
    if (!offscreen && qEnvironmentVariableIsEmpty("DISPLAY")) {
        say(QCoreApplication::translate("main", "no X display (DISPLAY is not set)"));
        return 1;
    }
    const QString storeDir = options.store.value_or(Store::defaultDir());
    const QStringList opened = CommandLine::existingFiles(options.open, FilePath::workingDirectory());
    const QDeadlineTimer deadline(kHandOverMilliseconds);
    if (const auto status = handedOverEarly(storeDir, opened, deadline))
        return *status;
    core.reset();

    if (!offscreen)
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    useTheUsersLanguage();
    QApplication::setQuitOnLastWindowClosed(false);

    const Platform::Services services = Platform::makeServices(
        Platform::Session::desktop, CommandLine::loginArguments(options, FilePath::workingDirectory()));

    // One tray per store folder: while another holds it, hand this start's request over to it (it may still be
    // starting), unless it goes away first and this start takes the folder.
    std::shared_ptr<Store> store;
    for (;;) {
        store = std::make_shared<Store>(storeDir, services.store);
        if (store->lockState() != StoreFolder::Lock::taken)
            break;
        store.reset();
        if (const auto status = handOverOnce(storeDir, opened))
            return *status;
        if (deadline.hasExpired()) {
            say(QCoreApplication::translate("main", "another tray holds %1 but does not answer").arg(storeDir));
            return 1;
        }
        QThread::msleep(kRetryMilliseconds);
    }

    // The tray that runs tells it once. Under a Wayland session the tray is an X11 client of XWayland, which sees only
    // the drags that reach X11 windows.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        say(QCoreApplication::translate("main",
                                        "running through XWayland: drags between native Wayland windows cannot be "
                                        "watched; drag onto the handle at the screen edge to bring the tray out"));

    App delegate(store, services);
    // A second start is answered once its files are in the saved list (or the tray was asked for).
    SingleInstance instance([&delegate](const QStringList& paths, std::function<void(SingleInstance::Answer)> answer) {
        if (paths.isEmpty()) {
            delegate.showRequested([answer] { answer(SingleInstance::Answer::taken); });
            return;
        }
        delegate.open(paths, [answer](App::Opened opened) {
            answer(opened == App::Opened::saved     ? SingleInstance::Answer::taken
                   : opened == App::Opened::nothing ? SingleInstance::Answer::nothingTaken
                                                    : SingleInstance::Answer::unsaved);
        });
    });
    if (store->lockState() == StoreFolder::Lock::exclusive) {
        QString problem;
        if (const auto socket = SingleInstance::socketPath(storeDir, &problem))
            instance.listen(*socket);
        else
            qCWarning(lcApp) << "a second start cannot reach this tray:" << problem;
    }
    delegate.open(opened);
    QTimer::singleShot(0, &delegate, &App::launch);
    return QApplication::exec();
}
