/*
 * Writes items as compact JSON by appending directly to one byte array, with no document tree in
 * between. encode produces the whole list at once, while encodeItem and joinArray let the elements
 * be written separately and put together later; both ways run through appendItem, so they yield
 * the same bytes for the same items. The helpers append to the buffer they are given. A number
 * that can't be written makes appendItem fail, and the partly filled buffer is then discarded
 * rather than returned.
 */
#include "store/ItemJson.h"

#include <charconv>
#include <cmath>

namespace ItemJson {

namespace {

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
// escape, which JSON allows and which reads back as the same UTF-16 unit. Runs of characters that need no escape are
// converted to UTF-8 in one go.
void appendString(QByteArray& out, QStringView s)
{
    out.append('"');
    const qsizetype n = s.size();
    qsizetype run = 0;
    // run marks the first character not yet written; flush writes from there up to end, and does
    // nothing when two escaped characters stand side by side.
    auto flush = [&](qsizetype end) {
        if (end > run)
            out.append(s.sliced(run, end - run).toUtf8());
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        if (u >= 0x20 && u != u'"' && u != u'\\' && u != u'/' && !QChar::isSurrogate(u))
            continue;
        // A proper pair stays in the run, with both halves kept together so that toUtf8 can turn
        // them into one four-byte character.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            ++i;
            continue;
        }
        flush(i);
        // The next run starts after the character escaped below, which would otherwise be written
        // a second time.
        run = i + 1;
        switch (u) {
        case u'"':
            out.append("\\\"");
            break;
        case u'\\':
            out.append("\\\\");
            break;
        case u'/':
            out.append("\\/");
            break;
        case u'\b':
            out.append("\\b");
            break;
        case u'\f':
            out.append("\\f");
            break;
        case u'\n':
            out.append("\\n");
            break;
        case u'\r':
            out.append("\\r");
            break;
        case u'\t':
            out.append("\\t");
            break;
        default:
            // What gets here is a control character without a short escape, or a lone surrogate.
            appendEscape(out, u);
            break;
        }
    }
    flush(n);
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

// Standard Base64 with padding, written straight into the JSON text; the alphabet's "/" is escaped as in every other
// string.
void appendBase64(QByteArray& out, const QByteArray& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    const qsizetype start = out.size();
    // At most two characters per Base64 digit once "/" is escaped.
    out.resize(start + (n + 2) / 3 * 8);
    // p points into out's buffer, so nothing may append to or resize out until the truncate at the
    // end; a reallocation would leave p dangling.
    char* p = out.data() + start;
    // The mask keeps the lowest six bits, so the calls below need only shift the wanted digit
    // down.
    auto put = [&p](unsigned v) {
        const char c = alphabet[v & 0x3F];
        if (c == '/')
            *p++ = '\\';
        *p++ = c;
    };
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        put(v >> 18);
        put(v >> 12);
        put(v >> 6);
        put(v);
    }
    // One leftover byte fills two digits and two pads: 4D gives "TQ==". Two leftover bytes fill
    // three digits and one pad.
    if (n - i == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        put(v >> 18);
        put(v >> 12);
        *p++ = '=';
        *p++ = '=';
    } else if (n - i == 2) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8;
        put(v >> 18);
        put(v >> 12);
        put(v >> 6);
        *p++ = '=';
    }
    // Drops the room reserved for slashes that did not occur. Four bytes reserve 16 characters but
    // use 8 when no digit is a slash.
    out.truncate(p - out.constData());
}

void appendBookmarks(QByteArray& out, const QList<QByteArray>& bookmarks)
{
    out.append('[');
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        if (i)
            out.append(',');
        out.append('"');
        // appendBase64 writes only the digits and padding, so the quotes are added around it here.
        appendBase64(out, bookmarks[i]);
        out.append('"');
    }
    out.append(']');
}

bool appendNumber(QByteArray& out, double value)
{
    // JSON has no form for infinity or NaN, which to_chars would write as words.
    if (!std::isfinite(value))
        return false;
    char buffer[64];
    // Plain decimals for every time a tray will see; the shortest form that reads back exactly either way.
    const double magnitude = std::fabs(value);
    // Bounding the fixed form keeps its text well within the buffer; 1e300 written that way would
    // need over 300 digits. Outside the bounds an exponent may appear, which JSON allows.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto format = plain ? std::chars_format::fixed : std::chars_format::general;
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    if (ec != std::errc())
        return false;
    // to_chars adds no terminating NUL, so the length has to be given.
    out.append(buffer, end - buffer);
    return true;
}

bool appendItem(QByteArray& out, const TrayItem& item)
{
    out.append("{\"id\":\"");
    out.append(item.id.toByteArray(QUuid::WithoutBraces).toUpper());
    out.append("\",\"kind\":\"");
    out.append(kindString(item.kind).toLatin1());
    // The three lists are written even when empty, as [], because decode refuses an item that
    // lacks one of them.
    out.append("\",\"bookmarks\":");
    appendBookmarks(out, item.bookmarks);
    out.append(",\"paths\":");
    appendStrings(out, item.paths);
    out.append(",\"owned\":");
    appendStrings(out, item.owned);
    // A missing text leaves the member out, while an empty one is written as "", so the two stay
    // distinct when read back.
    if (item.text) {
        out.append(",\"text\":");
        appendString(out, *item.text);
    }
    out.append(",\"added\":");
    // On failure out already holds the start of this element, so the caller must drop the buffer.
    if (!appendNumber(out, item.added))
        return false;
    out.append('}');
    return true;
}

} // namespace

std::optional<QByteArray> encode(const QList<TrayItem>& items)
{
    QByteArray out;
    // The sizes are only a guess that saves reallocations; longer items still fit because the
    // array grows.
    out.reserve(64 + items.size() * 512);
    out.append('[');
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out.append(',');
        // One bad item gives up the entire list, so a result never silently lacks an item.
        if (!appendItem(out, items[i]))
            return std::nullopt;
    }
    out.append(']');
    return out;
}

std::optional<QByteArray> encodeItem(const TrayItem& item)
{
    QByteArray out;
    out.reserve(512);
    if (!appendItem(out, item))
        return std::nullopt;
    return out;
}

// The elements are copied in as they are, without a check, so each must be a complete result of
// encodeItem. No elements give [].
QByteArray joinArray(const QList<QByteArray>& elements)
{
    // Two brackets and one comma per element, which is one byte more than needed unless the list
    // is empty: three elements take two commas.
    qsizetype size = 2 + elements.size();
    for (const QByteArray& e : elements)
        size += e.size();
    QByteArray out;
    out.reserve(size);
    out.append('[');
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i)
            out.append(',');
        out.append(elements[i]);
    }
    out.append(']');
    return out;
}

} // namespace ItemJson
