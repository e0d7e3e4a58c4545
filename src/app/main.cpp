#include "app/App.h"
#include "app/AppLog.h"
#include "app/CommandLine.h"
#include "app/Options.h"
#include "icon/AppIcon.h"
#include "intake/Intake.h"
#include "platform/Services.h"
#include "platform/qt/SingleInstance.h"
#include "selftest/SelfTest.h"
#include "store/FilePath.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// How long a second start waits for the tray that holds its store folder to take its request.
constexpr int kHandOverMilliseconds = 15000;
constexpr double kAnswerSeconds = 10.0;
constexpr unsigned long kRetryMilliseconds = 100;

} // namespace

int main(int argc, char** argv)
{
    // Names are bytes: keep arguments that are not UTF-8 exactly as given.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(FilePath::fromBytes(QByteArrayView(argv[i])));
    const Options options = parseOptions(args);
    if (options.mode == Options::Mode::help || options.mode == Options::Mode::version) {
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
        QApplication::setApplicationName(QStringLiteral("NuvakiTray"));
        if (options.mode == Options::Mode::selfTest)
            return SelfTest::run() ? 0 : 1;
        return SelfTest::render(options.target) ? 0 : 1;
    }

    // Global pointer watching and key grabs need X11: under Wayland the tray runs through XWayland.
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen") {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fprintf(stderr, "nuvaki-tray: no X display (DISPLAY is not set)\n");
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NuvakiTray"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QString storeDir = options.store.value_or(Store::defaultDir());
    const QStringList opened = CommandLine::existingFiles(options.open, FilePath::workingDirectory());
    const Platform::Services services = Platform::makeServices(
        Platform::Session::desktop, CommandLine::loginArguments(options, FilePath::workingDirectory()));
    const auto socket = SingleInstance::socketPath(storeDir);

    // One tray per store folder: while another holds it, hand this start's request over to it (it may still be
    // starting), unless it goes away first and this start takes the folder.
    std::shared_ptr<Store> store;
    const QDeadlineTimer deadline(kHandOverMilliseconds);
    for (;;) {
        store = std::make_shared<Store>(storeDir, services.store);
        if (store->lockState() != StoreFolder::Lock::taken)
            break;
        store.reset();
        if (socket && SingleInstance::handOver(*socket, opened, kAnswerSeconds)) {
            qCInfo(lcApp) << "handed" << opened.size() << "files to the tray that holds" << storeDir;
            return 0;
        }
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "nuvaki-tray: another tray holds %s but does not answer\n",
                         FilePath::toBytes(storeDir).constData());
            return 1;
        }
        QThread::msleep(kRetryMilliseconds);
    }

    // The tray that runs tells it once. Under a Wayland session the tray is an X11 client of XWayland, which sees only
    // the drags that reach X11 windows.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        std::fprintf(stderr, "nuvaki-tray: running through XWayland: drags between native Wayland windows cannot be "
                             "watched; drag onto the handle at the screen edge to bring the tray out\n");

    App delegate(store, services);
    SingleInstance instance;
    if (socket && store->lockState() == StoreFolder::Lock::exclusive)
        instance.listen(*socket);
    QObject::connect(&instance, &SingleInstance::requested, &delegate, [&delegate](const QStringList& paths) {
        if (paths.isEmpty())
            delegate.showRequested();
        else
            delegate.open(paths);
    });
    delegate.open(opened);
    QTimer::singleShot(0, &delegate, &App::launch);
    return QApplication::exec();
}
