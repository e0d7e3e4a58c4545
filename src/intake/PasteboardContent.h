#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class Pasteboard;

// The objects a pasteboard carries (file locations, addresses, text) read from and written to its MIME types.
namespace PasteboardContent {

// Local files of text/uri-list, in order; paths in the store's string form.
QStringList filePaths(const Pasteboard& pasteboard);
// Every absolute address, of any scheme, as its text was offered: text/uri-list, else text/x-moz-url.
QStringList urls(const Pasteboard& pasteboard);
// The plain text: text/plain;charset=utf-8, else text/plain; bytes that are not UTF-8 become U+FFFD.
std::optional<QString> string(const Pasteboard& pasteboard);

// One thing put on a pasteboard.
struct Object {
    enum class Kind { file, url, text };
    Kind kind;
    // A file's path, an address's text, or the text.
    QString value = {};

    static Object file(QString path) { return {Kind::file, std::move(path)}; }
    static Object address(QString address) { return {Kind::url, std::move(address)}; }
    static Object text(QString text) { return {Kind::text, std::move(text)}; }
};

enum class Target { drag, clipboard };

// Replaces the pasteboard's content with the objects: files and addresses as text/uri-list (on the clipboard also
// as x-special/gnome-copied-files, so file managers paste a copy), addresses and text as plain text.
void writeObjects(Pasteboard& pasteboard, const QList<Object>& objects, Target target = Target::drag);
// Puts a string on the pasteboard as UTF-8 plain text, beside what is there.
void setString(Pasteboard& pasteboard, const QString& text);

} // namespace PasteboardContent
