#include "app/CommandLine.h"
#include "app/Launch.h"
#include "app/Listing.h"
#include "app/SecondStart.h"
#include "platform/qt/OpenRequest.h"
#include "shell/Options.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"
#include "store/Store.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

// The program's front, on Qt Core alone: the command line, and a second start's hand-over to the tray that holds its
// store folder. Everything else (the display, the desktop's services, the pictures' libraries) is in a module it
// loads only when this start is to do more, so that a second start costs little more than starting a process.

namespace {

// Every peer and file the tray serves takes a descriptor: the soft limit of 1024 is far below what the system allows.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The rest of the program: beside the program in a build folder, else where it is installed, found from the
// program's own folder.
LaunchFunction loadTheRest()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const QByteArray program = n > 0 ? QByteArray(self, n) : QByteArray();
    const QByteArray folder = program.left(program.lastIndexOf('/') + 1);
    const QByteArray installed = folder + NUVAKI_APP_MODULE;
    QByteArray problem = installed + ": " + std::strerror(ENOENT);
    for (const QByteArray& path : {folder + "nuvaki-tray-app.so", installed}) {
        if (folder.isEmpty() || ::access(path.constData(), F_OK) != 0)
            continue;
        if (void* module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL)) {
            if (auto run = reinterpret_cast<LaunchFunction>(::dlsym(module, kLaunchSymbol)))
                return run;
        }
        problem = path + ": " + ::dlerror();
        break;
    }
    SecondStart::say(QCoreApplication::translate("main", "the program is not installed whole: %1")
                         .arg(FilePath::fromBytes(problem)));
    return nullptr;
}

// The running tray's items, else those of the list saved in the store folder, on standard output.
int printList(const QString& storeDir, bool json, const QDeadlineTimer& deadline)
{
    QByteArray body;
    std::optional<QList<TrayItem>> items;
    if (const auto status = SecondStart::commandWhileHeld(storeDir, OpenRequest::Kind::list, deadline, &body)) {
        if (*status != 0)
            return *status;
        items = ItemJson::decode(body);
        if (!items) {
            SecondStart::say(
                QCoreApplication::translate("main", "the tray that holds %1 gave a list that cannot be read")
                    .arg(storeDir));
            return 1;
        }
    } else {
        QString problem;
        items = Listing::fromStore(storeDir, &problem);
        if (!items) {
            SecondStart::say(problem);
            return 1;
        }
    }
    const QByteArray out = json ? Listing::json(*items) : Listing::text(*items);
    return std::fwrite(out.constData(), 1, size_t(out.size()), stdout) == size_t(out.size()) && std::fflush(stdout) == 0
               ? 0
               : 1;
}

int runTheRest(Launch& launch)
{
    const LaunchFunction run = loadTheRest();
    return run ? run(&launch) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    raiseDescriptorLimit();
    // Names are bytes: keep arguments that are not UTF-8 exactly as given.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(FilePath::fromBytes(QByteArrayView(argv[i])));
    Launch launch;
    launch.argc = argc;
    launch.argv = argv;
    launch.options = parseOptions(args);
    const Options& options = launch.options;
    if (options.mode == Options::Mode::help || options.mode == Options::Mode::version) {
        QCoreApplication core(argc, argv);
        SecondStart::useTheUsersLanguage();
        const QString text = options.mode == Options::Mode::help ? CommandLine::usage() : CommandLine::version();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.mode != Options::Mode::interactive)
        return runTheRest(launch);

    // A second start on a folder that a tray holds only hands over: it reaches that tray on a bare core application,
    // and the tray's own start builds the display's connection and the desktop's services only when no tray answers.
    auto core = std::make_unique<QCoreApplication>(argc, argv);
    SecondStart::useTheUsersLanguage();
    launch.storeDir = options.store.value_or(Store::defaultDir());
    launch.deadline = QDeadlineTimer(SecondStart::kHandOverMilliseconds);
    if (options.command == Options::Command::list)
        return printList(launch.storeDir, options.json, launch.deadline);
    if (options.command != Options::Command::none) {
        const OpenRequest::Kind kind = SecondStart::kindOf(options.command);
        if (const auto status = SecondStart::commandWhileHeld(launch.storeDir, kind, launch.deadline))
            return *status;
        // No tray to hide: nothing to do.
        if (options.command == Options::Command::hide)
            return 0;
        launch.show = true;
    }
    // Global pointer watching and key grabs need X11: under Wayland the tray runs through XWayland.
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        SecondStart::say(QCoreApplication::translate("main", "no X display (DISPLAY is not set)"));
        return 1;
    }
    // A command takes no files.
    if (!launch.show) {
        QStringList given = options.open;
        if (options.fromInput)
            given += CommandLine::readNames(STDIN_FILENO, options.nulSeparated, OpenRequest::kMaxPaths,
                                            OpenRequest::kMaxPathBytes, OpenRequest::kMaxMessageBytes);
        launch.opened = CommandLine::existingFiles(given, FilePath::workingDirectory());
        if (const auto status = SecondStart::handOverWhileHeld(launch.storeDir, launch.opened, launch.deadline))
            return *status;
    }
    core.reset();
    return runTheRest(launch);
}
