#include "shell/Options.h"

#include <utility>

namespace {

const QString kSelfTest = QStringLiteral("--selftest");
const QString kIcons = QStringLiteral("--icons");
const QString kRender = QStringLiteral("--render");
const QString kStore = QStringLiteral("--store");
const QString kHelp = QStringLiteral("--help");
const QString kVersion = QStringLiteral("--version");

// The argument after the first occurrence of option, when there is one.
std::optional<QString> valueOf(const QStringList& args, const QString& option)
{
    const qsizetype at = args.indexOf(option);
    if (at < 0 || at + 1 >= args.size())
        return std::nullopt;
    return args[at + 1];
}

} // namespace

Options parseOptions(const QStringList& args)
{
    Options options;
    options.store = valueOf(args, kStore);

    // Each option finds its value on its own, so an argument is a value whenever the one before it is an option,
    // even when that option is itself the value of another ("--store --icons x": "x" belongs to "--icons").
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& before = args[i - 1];
        if (before == kIcons || before == kRender || before == kStore)
            continue;
        if (!args[i].startsWith(u'-'))
            options.open.append(args[i]);
    }

    // The first of the commands given counts.
    const std::pair<QString, Options::Command> commands[] = {
        {QStringLiteral("--toggle"), Options::Command::toggle},
        {QStringLiteral("--show"), Options::Command::show},
        {QStringLiteral("--hide"), Options::Command::hide},
        {QStringLiteral("--list"), Options::Command::list},
    };
    qsizetype first = args.size();
    for (const auto& [name, command] : commands) {
        const qsizetype at = args.indexOf(name, 1);
        if (at >= 0 && at < first && args[at - 1] != kStore) {
            first = at;
            options.command = command;
        }
    }
    options.json = args.contains(QStringLiteral("--json"));
    options.nulSeparated = args.contains(QStringLiteral("-0"));
    const qsizetype dash = args.indexOf(QStringLiteral("-"), 1);
    options.fromInput = options.nulSeparated || (dash > 0 && args[dash - 1] != kStore);

    if (args.contains(kSelfTest)) {
        options.mode = Options::Mode::selfTest;
    } else if (args.contains(kHelp)) {
        options.mode = Options::Mode::help;
    } else if (args.contains(kVersion)) {
        options.mode = Options::Mode::version;
    } else if (const auto folder = valueOf(args, kIcons)) {
        options.mode = Options::Mode::icons;
        options.target = *folder;
    } else if (const auto path = valueOf(args, kRender)) {
        options.mode = Options::Mode::render;
        options.target = *path;
    }
    return options;
}
