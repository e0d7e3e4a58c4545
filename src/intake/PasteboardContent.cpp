/*
 * Translates between a pasteboard's MIME types and files, addresses and text. Reading goes through
 * MimeType::dataOf, so differences in spelling between sources do not matter, and UriList does the
 * parsing and encoding of addresses. Writing gathers all objects first, then clears the pasteboard
 * and sets each type once.
 */
#include "intake/PasteboardContent.h"

#include "intake/MimeType.h"
#include "intake/Pasteboard.h"
#include "intake/UriList.h"

namespace PasteboardContent {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kMozUrl = QStringLiteral("text/x-moz-url");
const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString kPlainText = QStringLiteral("text/plain");
const QString kGnomeFiles = QStringLiteral("x-special/gnome-copied-files");

} // namespace

QStringList filePaths(const Pasteboard& pasteboard)
{
    QStringList paths;
    const auto list = MimeType::dataOf(pasteboard, kUriList);
    if (!list)
        return paths;
    for (const QByteArray& uri : UriList::entries(*list)) {
        // Entries that give no local path are skipped, so a mixed list yields just its files.
        if (auto path = UriList::localPath(uri))
            paths.append(std::move(*path));
    }
    return paths;
}

QStringList urls(const Pasteboard& pasteboard)
{
    QList<QByteArray> entries;
    // The second format is tried only when no text/uri-list is offered. A list that is offered but
    // holds no entries gives an empty result without falling through.
    if (const auto list = MimeType::dataOf(pasteboard, kUriList))
        entries = UriList::entries(*list);
    else if (const auto moz = MimeType::dataOf(pasteboard, kMozUrl))
        entries = UriList::mozEntries(*moz);
    QStringList out;
    for (const QByteArray& uri : std::as_const(entries)) {
        if (UriList::absoluteUrl(uri))
            out.append(QString::fromUtf8(uri));
    }
    return out;
}

std::optional<QString> string(const Pasteboard& pasteboard)
{
    if (const auto bytes = MimeType::dataOf(pasteboard, kUtf8Text))
        return QString::fromUtf8(*bytes);
    if (const auto bytes = MimeType::dataOf(pasteboard, kPlainText))
        return QString::fromUtf8(*bytes);
    return std::nullopt;
}

void writeObjects(Pasteboard& pasteboard, const QList<Object>& objects, Target target)
{
    // A file goes to both URI lists, an address to uris and texts, a text to texts alone. For a
    // file, an address and a text on the clipboard, text/uri-list gets two entries,
    // x-special/gnome-copied-files one, and the plain text two lines.
    QList<QByteArray> uris;
    QList<QByteArray> fileUris;
    QStringList texts;
    bool anyText = false;
    for (const Object& object : objects) {
        switch (object.kind) {
        case Object::Kind::file: {
            const QByteArray uri = UriList::fileUri(object.value);
            uris.append(uri);
            fileUris.append(uri);
            break;
        }
        case Object::Kind::url:
            uris.append(UriList::asUri(object.value));
            texts.append(object.value);
            break;
        case Object::Kind::text:
            texts.append(object.value);
            anyText = true;
            break;
        }
    }
    // An empty object list still clears the pasteboard and leaves it without types.
    pasteboard.clear();
    if (!uris.isEmpty())
        pasteboard.setData(kUriList, UriList::encode(uris));
    if (target == Target::clipboard && !fileUris.isEmpty())
        pasteboard.setData(kGnomeFiles, "copy\n" + fileUris.join('\n'));
    if (!texts.isEmpty()) {
        const QByteArray text = texts.join(u'\n').toUtf8();
        // Addresses alone are offered as text/plain only; the charset form is added once a real
        // text is among the objects. string() reads either, trying the charset form first.
        if (anyText)
            pasteboard.setData(kUtf8Text, text);
        pasteboard.setData(kPlainText, text);
    }
}

void setString(Pasteboard& pasteboard, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    pasteboard.setData(kUtf8Text, bytes);
    pasteboard.setData(kPlainText, bytes);
}

} // namespace PasteboardContent
