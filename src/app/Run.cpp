#include "app/App.h"
#include "app/AppLog.h"
#include "app/CommandLine.h"
#include "app/Launch.h"
#include "app/SecondStart.h"
#include "icon/AppIcon.h"
#include "platform/Services.h"
#include "platform/qt/SingleInstance.h"
#include "selftest/SelfTest.h"
#include "store/FilePath.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

// The rest of the program, loaded by its front (main.cpp): the one-shot modes, and the tray itself.
extern "C" int nuvakiTrayRun(const Launch* given)
{
    const Launch& launch = *given;
    const Options& options = launch.options;
    // Qt keeps a reference to the count.
    int argc = launch.argc;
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
        QApplication app(argc, launch.argv);
        SecondStart::useTheUsersLanguage();
        if (options.mode == Options::Mode::selfTest)
            return SelfTest::run() ? 0 : 1;
        return SelfTest::render(options.target) ? 0 : 1;
    }

    const QString& storeDir = launch.storeDir;
    const QStringList& opened = launch.opened;
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, launch.argv);
    SecondStart::useTheUsersLanguage();
    QApplication::setQuitOnLastWindowClosed(false);

    const Platform::Parts parts = Platform::makeParts(
        Platform::Session::desktop, CommandLine::loginArguments(options, FilePath::workingDirectory()));

    // One tray per store folder: while another holds it, hand this start's request over to it (it may still be
    // starting), unless it goes away first and this start takes the folder.
    std::shared_ptr<Store> store;
    for (;;) {
        store = std::make_shared<Store>(storeDir, parts.store);
        if (store->lockState() != StoreFolder::Lock::taken)
            break;
        store.reset();
        const auto status = launch.show ? SecondStart::commandOnce(storeDir, SecondStart::kindOf(options.command))
                                        : SecondStart::handOverOnce(storeDir, opened);
        if (status)
            return *status;
        if (launch.deadline.hasExpired()) {
            SecondStart::say(
                QCoreApplication::translate("main", "another tray holds %1 but does not answer").arg(storeDir));
            return 1;
        }
        SecondStart::pause();
    }

    // The tray that runs tells it once. Under a Wayland session the tray is an X11 client of XWayland, which sees only
    // the drags that reach X11 windows.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        SecondStart::say(QCoreApplication::translate(
            "main", "running through XWayland: drags between native Wayland windows cannot be "
                    "watched; drag onto the handle at the screen edge to bring the tray out"));

    App delegate(store, parts);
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
    instance.setCommandHandler([&delegate](OpenRequest::Kind kind, std::function<void(QByteArray)> answer) {
        delegate.command(kind, std::move(answer));
    });
    if (store->lockState() == StoreFolder::Lock::exclusive) {
        QString problem;
        if (const auto socket = SingleInstance::socketPath(storeDir, &problem))
            instance.listen(*socket);
        else
            qCWarning(lcApp) << "a second start cannot reach this tray:" << problem;
    }
    delegate.open(opened);
    if (launch.show)
        delegate.showRequested();
    QTimer::singleShot(0, &delegate, &App::launch);
    return QApplication::exec();
}
