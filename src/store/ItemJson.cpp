#include "store/ItemJson.h"

#include "store/FilePath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cctype>
#include <charconv>
#include <cmath>

namespace ItemJson {

namespace {

void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

void appendEscape(QByteArray& out, char16_t u)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append("\\u");
    out.append(hex[(u >> 12) & 0xF]);
    out.append(hex[(u >> 8) & 0xF]);
    out.append(hex[(u >> 4) & 0xF]);
    out.append(hex[u & 0xF]);
}

// A JSON string. "/" is escaped everywhere; a lone surrogate (a path byte that is not UTF-8) is written as its \u
// escape, which JSON allows and which reads back as the same UTF-16 unit.
void appendString(QByteArray& out, QStringView s)
{
    out.append('"');
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        switch (u) {
        case u'"':
            out.append("\\\"");
            continue;
        case u'\\':
            out.append("\\\\");
            continue;
        case u'/':
            out.append("\\/");
            continue;
        case u'\b':
            out.append("\\b");
            continue;
        case u'\f':
            out.append("\\f");
            continue;
        case u'\n':
            out.append("\\n");
            continue;
        case u'\r':
            out.append("\\r");
            continue;
        case u'\t':
            out.append("\\t");
            continue;
        default:
            break;
        }
        if (u < 0x20) {
            appendEscape(out, u);
        } else if (u < 0x80) {
            out.append(char(u));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(u, s[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            appendEscape(out, u);
        } else {
            appendUtf8(out, u);
        }
    }
    out.append('"');
}

void appendStrings(QByteArray& out, const QStringList& list)
{
    out.append('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            out.append(',');
        appendString(out, list[i]);
    }
    out.append(']');
}

// Base64 is ASCII, but its alphabet has "/", which is escaped as in every other string.
void appendBookmarks(QByteArray& out, const QList<QByteArray>& bookmarks)
{
    out.append('[');
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        if (i)
            out.append(',');
        const QByteArray b64 = bookmarks[i].toBase64();
        out.append('"');
        for (const char c : b64) {
            if (c == '/')
                out.append("\\/");
            else
                out.append(c);
        }
        out.append('"');
    }
    out.append(']');
}

bool appendNumber(QByteArray& out, double value)
{
    if (!std::isfinite(value))
        return false;
    char buffer[64];
    // Plain decimals for every time a tray will see; the shortest form that reads back exactly either way.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto format = plain ? std::chars_format::fixed : std::chars_format::general;
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    if (ec != std::errc())
        return false;
    out.append(buffer, end - buffer);
    return true;
}

bool isUuidText(const QString& s)
{
    if (s.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c.unicode() < 0x80 ? c.unicode() : 0))) {
            return false;
        }
    }
    return true;
}

std::optional<QStringList> stringArray(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const QJsonValue& v : array) {
        if (!v.isString())
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

std::optional<TrayItem> decodeItem(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();

    TrayItem item;
    const QJsonValue id = o.value(QLatin1String("id"));
    if (!id.isString() || !isUuidText(id.toString()))
        return std::nullopt;
    item.id = QUuid::fromString(id.toString());
    if (item.id.isNull() && id.toString() != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;

    const QJsonValue kind = o.value(QLatin1String("kind"));
    const auto parsedKind = kind.isString() ? kindFromString(kind.toString()) : std::nullopt;
    if (!parsedKind)
        return std::nullopt;
    item.kind = *parsedKind;

    const auto bookmarks = stringArray(o.value(QLatin1String("bookmarks")));
    if (!bookmarks)
        return std::nullopt;
    for (const QString& b64 : *bookmarks) {
        // Qt's decoder accepts missing padding and stray lengths: only whole groups of four are standard.
        if (b64.size() % 4 != 0)
            return std::nullopt;
        auto decoded = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        item.bookmarks.append(std::move(*decoded));
    }

    const auto paths = stringArray(o.value(QLatin1String("paths")));
    const auto owned = stringArray(o.value(QLatin1String("owned")));
    if (!paths || !owned)
        return std::nullopt;
    // Owned names address files inside the store: anything but a plain name could reach outside it.
    for (const QString& name : *owned) {
        if (!FilePath::isPlainName(name))
            return std::nullopt;
    }
    item.paths = *paths;
    item.owned = *owned;

    const QJsonValue text = o.value(QLatin1String("text"));
    if (text.isString())
        item.text = text.toString();
    else if (!text.isUndefined() && !text.isNull())
        return std::nullopt;

    const QJsonValue added = o.value(QLatin1String("added"));
    if (added.type() != QJsonValue::Double)
        return std::nullopt;
    item.added = added.toDouble();
    return item;
}

} // namespace

std::optional<QByteArray> encode(const QList<TrayItem>& items)
{
    QByteArray out;
    out.reserve(64 + items.size() * 512);
    out.append('[');
    for (qsizetype i = 0; i < items.size(); ++i) {
        const TrayItem& item = items[i];
        if (i)
            out.append(',');
        out.append("{\"id\":\"");
        out.append(item.id.toByteArray(QUuid::WithoutBraces).toUpper());
        out.append("\",\"kind\":\"");
        out.append(kindString(item.kind).toLatin1());
        out.append("\",\"bookmarks\":");
        appendBookmarks(out, item.bookmarks);
        out.append(",\"paths\":");
        appendStrings(out, item.paths);
        out.append(",\"owned\":");
        appendStrings(out, item.owned);
        if (item.text) {
            out.append(",\"text\":");
            appendString(out, *item.text);
        }
        out.append(",\"added\":");
        if (!appendNumber(out, item.added))
            return std::nullopt;
        out.append('}');
    }
    out.append(']');
    return out;
}

std::optional<QList<TrayItem>> decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    QList<TrayItem> items;
    items.reserve(array.size());
    for (const QJsonValue& value : array) {
        auto item = decodeItem(value);
        if (!item)
            return std::nullopt;
        items.append(std::move(*item));
    }
    return items;
}

} // namespace ItemJson
