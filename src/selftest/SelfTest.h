#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The program's one-shot checks of itself, and the picture of its views.
namespace SelfTest {

// The self test: the real store, intake, shelf, placement and icon code against a store folder, fixture files and
// pasteboards of its own in a temporary root (of the user's own it reads the settings alone), one line per check on
// standard output and a summary. True when every check passed. It needs the application object but runs no event
// loop.
bool run();

// Three fixture files in dir (made afresh): a text file, a picture and a folder holding a file; their paths in
// that order, or nothing when one of them could not be written.
std::optional<QStringList> makeFixtures(const QString& dir);
// A width x height picture of four vertical stripes, as PNG.
QByteArray samplePNG(int width = 120, int height = 90);
// Draws the empty tray, a filled tray and the handle, light then dark, into one PNG at path and prints "OK " and
// the path. False, with a message on standard error, when it cannot.
bool render(const QString& path);

} // namespace SelfTest
