#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

// What one page of the preview window shows of a file, read on a worker thread. Every read is bounded (a picture by
// its pixel count and the size it is shown at, a text by its first bytes, a folder by its first entries), so that any
// file, however large, opens at once.
struct PreviewContent {
    enum class Kind {
        // Nothing is at the path.
        missing,
        // Something is there that may not be read (a permission, an I/O error).
        unreadable,
        picture,
        text,
        listing,
        // Anything else: shown by its icon, name, type and size.
        other,
    };

    struct Entry {
        QString name;
        bool folder = false;
    };

    static constexpr qint64 kTextBytes = 256 * 1024;
    static constexpr int kMaxEntries = 5000;
    // Pictures the decoders take whole from memory (HEIC) are not read beyond this.
    static constexpr qint64 kMaxPictureFileBytes = 256 * 1024 * 1024;

    Kind kind = Kind::missing;
    QString path;
    // The file's name as shown: bytes that are not UTF-8 appear as replacement characters.
    QString name;
    QString mimeType;
    // The type's description ("PNG image").
    QString typeName;
    // Regular files only.
    std::optional<qint64> size;
    // Fitted into the box it was asked for, never enlarged; upright by its Exif orientation; in sRGB.
    QImage picture;
    // The picture's own size, upright; empty when unknown.
    QSize pictureSize;
    // The picture was made smaller to fit the box: a larger box would show more of it.
    bool reduced = false;
    QString text;
    // Folders first, then files, each in the order of the names as people read them.
    QList<Entry> entries;
    // The text or the listing stops at its bound: the file or folder holds more.
    bool truncated = false;

    // Reads what a page shows of path, for a picture area of box device pixels. Any thread; never reads more than the
    // bounds above, and never opens what is neither a regular file nor a folder (a pipe would block).
    static PreviewContent load(const QString& path, QSize box);

    // A size in bytes for people: "512 bytes", "1.5 KB", "12.3 MB", "100 GB" (powers of 1000).
    static QString sizeText(qint64 bytes);
    // The last name of path as shown.
    static QString shownName(const QString& path);
};
