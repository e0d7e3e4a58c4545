#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. Options match whole arguments, case-sensitively; a value is the argument right
// after its option, taken as it stands even when it begins with "--"; unknown arguments are ignored.
struct Options {
    enum class Mode { interactive, selfTest, help, version, icons, render };
    // What an interactive start asks of the tray besides its files: the status menu's first entry (toggle), showing
    // or tucking it, or its list printed.
    enum class Command { none, toggle, show, hide, list };

    Mode mode = Mode::interactive;
    Command command = Command::none;
    // "--json": the list as a JSON array.
    bool json = false;
    // "-": the files to open are read from standard input, one a line; "-0": separated by NUL bytes.
    bool fromInput = false;
    bool nulSeparated = false;
    // The icon set's folder or the rendered picture's path.
    QString target;
    // The store folder given with "--store".
    std::optional<QString> store;
    // Plain arguments that are neither options nor option values: files to open, as given.
    QStringList open;
};

// args holds the program's own path first, as the process got it.
Options parseOptions(const QStringList& args);
