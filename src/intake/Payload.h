#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

// What a pasteboard holds once classified. Only the field of the payload's kind is meaningful; two payloads are
// equal when they are of one kind with equal values (addresses compare by their text).
struct Payload {
    enum class Kind { files, promises, image, url, text, none };

    Kind kind = Kind::none;
    // Local paths in the store's string form, in pasteboard order; never empty for files.
    QStringList files = {};
    int promises = 0;
    // PNG, unless imageType says it still needs converting.
    QByteArray image = {};
    // The type of image: image/png, or (from Intake::readDeferringPictures) the type it arrived in.
    QString imageType = {};
    // A converted picture scaled for its cell, when the read asked for one; not part of the payload's value.
    QImage thumbnail = {};
    // An http or https address, its text as it was offered.
    QString url = {};
    // Trimmed, never empty.
    QString text = {};

    static Payload ofFiles(QStringList paths) { return {.kind = Kind::files, .files = std::move(paths)}; }
    static Payload ofPromises(int count) { return {.kind = Kind::promises, .promises = count}; }
    static Payload ofImage(QByteArray png)
    {
        return {.kind = Kind::image, .image = std::move(png), .imageType = QStringLiteral("image/png")};
    }
    static Payload ofPicture(QByteArray bytes, QString type)
    {
        return {.kind = Kind::image, .image = std::move(bytes), .imageType = std::move(type)};
    }
    static Payload ofURL(QString address) { return {.kind = Kind::url, .url = std::move(address)}; }
    static Payload ofText(QString text) { return {.kind = Kind::text, .text = std::move(text)}; }

    bool operator==(const Payload& other) const;
};
