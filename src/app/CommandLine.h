#pragma once

#include <QStringList>

struct Options;

// What the entry says on the terminal about its command line, and what it hands on from it.
namespace CommandLine {

// Every option, one to a line, for standard output.
QString usage();
// The program's name and the version it was built as.
QString version();

// The local files of the open request that exist, in order. Every argument left out (a file that cannot be found,
// an address that is not a local file) is told on standard error in one line of its own.
QStringList existingFiles(const QStringList& arguments, const QString& workingDir);

// The names read from fd, one a line or, with nul, separated by NUL bytes, as given (empty names skipped): at most
// maxNames names of at most maxNameBytes bytes each, and at most maxBytes read in all. What is left out beyond
// those bounds is told on standard error, once for each bound.
QStringList readNames(int fd, bool nul, int maxNames, qsizetype maxNameBytes, qsizetype maxBytes);

// The arguments that a start at login gives the program, so that it opens the same store: "--store" with the
// folder made absolute when the tray was started with one, else none.
QStringList loginArguments(const Options& options, const QString& workingDir);

} // namespace CommandLine
