/*
 * Builds the help and version texts and turns file arguments and standard input into lists of
 * names. The program's front calls readNames first, adds its result to the names given as
 * arguments, and passes them together to existingFiles, which keeps those found on disk. Whatever
 * is left out on the way is told on standard error through one helper, and the rest goes on. No
 * state is kept between calls.
 */
#include "app/CommandLine.h"

#include "intake/Intake.h"
#include "shell/Options.h"
#include "store/FilePath.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names are bytes: a name that is not UTF-8 is told as it is on disk.
void tell(const QString& line)
{
    std::fprintf(stderr, "nuvaki-tray: %s\n", FilePath::toBytes(line).constData());
}

} // namespace

namespace CommandLine {

QString usage()
{
    // Translations are looked up by the whole source text, so changing one option here leaves the
    // old translation of the help unmatched until it is updated too.
    return QCoreApplication::translate(
        "CommandLine",
        "Usage: nuvaki-tray [--store FOLDER] [FILE...] [- | -0]\n"
        "       nuvaki-tray [--store FOLDER] --toggle | --show | --hide | --list [--json]\n"
        "       nuvaki-tray --selftest | --icons FOLDER | --render FILE | --help | --version\n"
        "\n"
        "Keeps files, text, links and pictures on a tray at the screen edge.\n"
        "\n"
        "  FILE...          files (paths or file:// addresses) to put on the tray; when a tray already\n"
        "                   runs on the store folder, they are handed to it\n"
        "  -                also the files named on standard input, one a line (at most 100,000 names of\n"
        "                   at most 65,536 bytes, 64 MiB in all; what is beyond is left out and said)\n"
        "  -0               the same, the names separated by NUL bytes (as find -print0 writes them)\n"
        "  --store FOLDER   keep the tray's items in FOLDER instead of $XDG_DATA_HOME/NuvakiTray\n"
        "  --toggle         show the tray, or tuck or hide it when it is shown, as the status menu's first\n"
        "                   entry does; starts the tray shown when none runs\n"
        "  --show           show the tray; starts it when none runs\n"
        "  --hide           tuck or hide the tray when it is shown; nothing when none runs\n"
        "  --list           print the tray's items, one a line: its kind (files, text, url, image), then\n"
        "                   its files that are there, its text or its address, separated by tabs (a tab,\n"
        "                   line break or backslash in them written \\t, \\n, \\\\)\n"
        "  --json           with --list: a JSON array of objects with \"kind\", \"id\", \"added\" (the time\n"
        "                   in UTC, ISO 8601) and \"paths\", \"text\" or \"url\"\n"
        "  --selftest       run the program's check of itself; exit status 0 when it passed, 1 otherwise\n"
        "  --icons FOLDER   write the application icon as PNG files into FOLDER\n"
        "  --render FILE    draw the tray's views into the PNG picture FILE\n"
        "  --help           show this help\n"
        "  --version        show the program's name and version\n");
}

QString version()
{
    // NUVAKI_VERSION has to be a string literal, since QStringLiteral builds its data at compile
    // time.
    return QStringLiteral("nuvaki-tray %1\n").arg(QStringLiteral(NUVAKI_VERSION));
}

QStringList existingFiles(const QStringList& arguments, const QString& workingDir)
{
    QStringList dropped;
    const QStringList paths = Intake::openedFiles(arguments, workingDir, &dropped);
    for (const QString& address : dropped)
        tell(QCoreApplication::translate("CommandLine", "%1: not a local file, left out").arg(address));
    QStringList existing;
    for (const QString& path : paths) {
        struct stat status;
        // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
        // existing.
        if (::lstat(FilePath::toBytes(path).constData(), &status) == 0) {
            existing.append(path);
            continue;
        }
        // Saved first, because the translation and string calls that follow may change errno.
        const int error = errno;
        tell(QCoreApplication::translate("CommandLine", "%1: %2, left out")
                 .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    return existing;
}

// Bytes are taken one at a time, and name and skipping live outside the read loop, so a name split
// between two buffers is put together as if it had come in one.
QStringList readNames(int fd, bool nul, int maxNames, qsizetype maxNameBytes, qsizetype maxBytes)
{
    const char separator = nul ? '\0' : '\n';
    QStringList names;
    QByteArray name;
    qsizetype read = 0;
    qsizetype tooLong = 0;
    bool skipping = false;
    bool full = false;
    // Closes the current name, at a separator or at the end of the input. An empty name adds
    // nothing, so blank lines vanish. The name limit is noticed only when a further name ends:
    // with maxNames 2, "a", "b" leaves full false, while a third name "c" sets it and is not
    // added.
    const auto end = [&] {
        if (!skipping && !name.isEmpty()) {
            if (names.size() < maxNames)
                names.append(FilePath::fromBytes(name));
            else
                full = true;
        }
        name.clear();
        skipping = false;
    };
    char buffer[65536];
    while (!full && read < maxBytes) {
        // Never asks for more than is left of maxBytes: with a limit of 100,000, after a first
        // read of 65,536 bytes the next asks for at most 34,464.
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, maxBytes - read)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            tell(QCoreApplication::translate("CommandLine", "standard input: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(error))));
            // A read error is told and ends the reading; the names gathered so far are still
            // returned.
            break;
        }
        if (n == 0)
            break;
        read += n;
        for (ssize_t i = 0; i < n && !full; ++i) {
            if (buffer[i] == separator) {
                end();
                continue;
            }
            if (skipping)
                continue;
            // Checked before the byte is added, so a name of exactly maxNameBytes is kept. With a
            // limit of 4, "abcd" passes; in "abcde" the "e" drops the name, counts it once, and
            // the bytes up to the next separator are skipped.
            if (name.size() == maxNameBytes) {
                ++tooLong;
                skipping = true;
                name.clear();
                continue;
            }
            name.append(buffer[i]);
        }
    }
    // When the name limit stopped the reading, that limit alone is told, so cut stays false. The
    // name is already cleared then, and the closing call below adds nothing.
    const bool cut = !full && read >= maxBytes;
    // A last name without its separator counts, unless the input was cut in it.
    if (!cut)
        end();
    if (tooLong > 0)
        tell(QCoreApplication::translate("CommandLine", "standard input: names longer than %1 bytes left out: %2")
                 .arg(maxNameBytes)
                 .arg(tooLong));
    // Tested after the closing call, which can itself set full when the last name has no
    // separator.
    if (full)
        tell(QCoreApplication::translate("CommandLine", "standard input: the names after the first %1 left out")
                 .arg(maxNames));
    if (cut)
        tell(QCoreApplication::translate("CommandLine", "standard input: what follows its first %1 bytes left out")
                 .arg(maxBytes));
    return names;
}

QStringList loginArguments(const Options& options, const QString& workingDir)
{
    if (!options.store)
        return {};
    // Made absolute because a start at login may run in another working folder, where a relative
    // one would name a different store.
    return {QStringLiteral("--store"), FilePath::absolute(*options.store, workingDir)};
}

} // namespace CommandLine
