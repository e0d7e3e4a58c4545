#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

class Pasteboard;

// A MIME type as peers write it, compared by its type and parameters rather than as text: "text/plain;
// charset=UTF-8" and "text/plain;charset=utf-8" are one type. Type, subtype and parameter names compare in any case,
// as does the charset's value; other values as written, quoted or not.
struct MimeType {
    QString essence;
    QMap<QString, QString> parameters;

    // Nothing for what is not "type/subtype" followed by well-formed parameters.
    static std::optional<MimeType> parse(const QString& text);
    bool operator==(const MimeType&) const = default;

    // The pasteboard's bytes for the first offered type that is wanted, or nothing.
    static std::optional<QByteArray> dataOf(const Pasteboard& pasteboard, const QString& wanted);
    // Whether one of the offered types is wanted.
    static bool offers(const Pasteboard& pasteboard, const QString& wanted);
};
