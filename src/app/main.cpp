#include "app/App.h"
#include "app/Options.h"
#include "icon/AppIcon.h"
#include "platform/StoreServices.h"
#include "selftest/SelfTest.h"
#include "store/FilePath.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Names are bytes: keep arguments that are not UTF-8 exactly as given.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(FilePath::fromBytes(QByteArrayView(argv[i])));
    const Options options = parseOptions(args);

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
    if (options.mode == Options::Mode::render) {
        // The one-shot modes need no display.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("NuvakiTray"));
        return SelfTest::render(options.target) ? 0 : 1;
    }
    if (options.mode == Options::Mode::selfTest) {
        std::fprintf(stderr, "nuvaki-tray: the self test (--selftest) is not built yet\n");
        return 2;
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

    App delegate(options.store.value_or(Store::defaultDir()), Platform::makeStoreServices());
    delegate.launch(options.open);
    return QApplication::exec();
}
