/*
 * Translates between item kinds and their string names in both directions; the two functions spell
 * the same four words, so a kind survives the round trip only while they agree.
 */
#include "store/Kind.h"

QString kindString(Kind kind)
{
    switch (kind) {
    case Kind::files:
        return QStringLiteral("files");
    case Kind::text:
        return QStringLiteral("text");
    case Kind::url:
        return QStringLiteral("url");
    case Kind::image:
        return QStringLiteral("image");
    }
    return {};
}

std::optional<Kind> kindFromString(QStringView value)
{
    if (value == u"files")
        return Kind::files;
    if (value == u"text")
        return Kind::text;
    if (value == u"url")
        return Kind::url;
    if (value == u"image")
        return Kind::image;
    return std::nullopt;
}
