/*
 * Splits received address lists into lines, turns single lines into local paths or URLs, and
 * builds such lists from paths and text. Reading takes two steps: entries or mozEntries cuts the
 * data up without judging the addresses, then localPath or absoluteUrl accepts or refuses one of
 * them. Writing runs the other way, with fileUri or asUri making a line and encode joining the
 * lines. The functions keep no state; encode escapes nothing, so its input must already be free of
 * line breaks.
 */
#include "intake/UriList.h"

#include "base/Hex.h"

#include "store/FilePath.h"

#include <QSysInfo>

#include <algorithm>

namespace UriList {

namespace {

// Compares with fixed ASCII characters, so the result does not depend on the locale and bytes from
// 0x80 up, as in UTF-8 names, are not blank.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Callers split at LF only, so the CR of a CRLF is removed here. A line of blanks alone becomes
// empty.
QByteArray trimmedLine(QByteArrayView line)
{
    qsizetype begin = 0, end = line.size();
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    return line.sliced(begin, end - begin).toByteArray();
}

std::optional<QByteArray> percentDecoded(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            out.append(c);
            continue;
        }
        // A digit beyond the end counts as -1, so "a%4" is refused instead of being read past its
        // end.
        const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char(hi << 4 | lo));
        i += 2;
    }
    return out;
}

bool isLocalHost(QByteArrayView host)
{
    if (host.isEmpty())
        return true;
    const QByteArray lower = host.toByteArray().toLower();
    return lower == "localhost" || lower == QSysInfo::machineHostName().toUtf8().toLower();
}

QString decodeUtf16(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    // An odd last byte is dropped by the division. Without a byte order mark the units are read as
    // little-endian, so 41 00 gives "A".
    const qsizetype units = data.size() / 2;
    bool bigEndian = false;
    qsizetype start = 0;
    if (units > 0 && p[0] == 0xFE && p[1] == 0xFF) {
        bigEndian = true;
        start = 1;
    } else if (units > 0 && p[0] == 0xFF && p[1] == 0xFE) {
        start = 1;
    }
    QString out;
    out.reserve(units - start);
    for (qsizetype i = start; i < units; ++i) {
        const char16_t u = bigEndian ? char16_t(p[2 * i] << 8 | p[2 * i + 1]) : char16_t(p[2 * i + 1] << 8 | p[2 * i]);
        out.append(QChar(u));
    }
    return out;
}

} // namespace

QList<QByteArray> entries(const QByteArray& data)
{
    QList<QByteArray> out;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        const QByteArray line = trimmedLine(QByteArrayView(data).sliced(start, end - start));
        if (!line.isEmpty() && !line.startsWith('#'))
            out.append(line);
        // When the last line has no LF, end is the data's size, and this step past it ends the
        // loop.
        start = end + 1;
    }
    return out;
}

QList<QByteArray> mozEntries(const QByteArray& data)
{
    // Without any zero byte the text cannot be UTF-16 of an address: some peers send UTF-8.
    const QString text = data.contains('\0') ? decodeUtf16(data) : QString::fromUtf8(data);
    QList<QByteArray> out;
    const QStringList lines = text.split(u'\n');
    // Steps over the titles by position, so an empty URL line still uses up its pair and the later
    // ones stay aligned.
    for (qsizetype i = 0; i < lines.size(); i += 2) {
        const QByteArray line = trimmedLine(lines[i].toUtf8());
        if (!line.isEmpty())
            out.append(line);
    }
    return out;
}

std::optional<QString> localPath(const QByteArray& uri)
{
    if (uri.size() < 6 || qstrnicmp(uri.constData(), "file:", 5) != 0)
        return std::nullopt;
    QByteArrayView rest = QByteArrayView(uri).sliced(5);
    // A query or a fragment is no part of a path: a "?" or "#" in a name arrives escaped.
    const qsizetype cut = std::min(rest.indexOf('?') < 0 ? rest.size() : rest.indexOf('?'),
                                   rest.indexOf('#') < 0 ? rest.size() : rest.indexOf('#'));
    // Must come before the decoding: "%23" turns into "#" only afterwards and so stays in the
    // name.
    rest = rest.first(cut);
    if (rest.startsWith("//")) {
        rest = rest.sliced(2);
        const qsizetype slash = rest.indexOf('/');
        if (slash < 0 || !isLocalHost(rest.first(slash)))
            return std::nullopt;
        rest = rest.sliced(slash);
    }
    if (!rest.startsWith('/'))
        return std::nullopt;
    const auto bytes = percentDecoded(rest);
    // A NUL cannot be part of a name.
    if (!bytes || bytes->contains('\0'))
        return std::nullopt;
    return FilePath::fromBytes(*bytes);
}

std::optional<QUrl> absoluteUrl(const QByteArray& uri)
{
    const QUrl url = QUrl::fromEncoded(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.isRelative())
        return std::nullopt;
    return url;
}

// A "%" passes unchanged, so escapes already in the address are not escaped twice: "a%20b" stays
// as it is, while "a b" becomes "a%20b".
QByteArray asUri(const QString& address)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : address.toUtf8()) {
        const auto c = uchar(ch);
        if (c > 0x20 && c < 0x7F) {
            out.append(char(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return out;
}

QByteArray fileUri(const QString& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = FilePath::toBytes(path);
    QByteArray out("file://");
    out.reserve(7 + bytes.size() * 3);
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0xC3 would be negative and c >> 4 would index
        // before the table.
        const auto c = uchar(ch);
        // "%" is not plain here, unlike in asUri, so a name containing "%20" is written as "%2520"
        // and localPath decodes it to the same bytes.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.append(char(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return out;
}

QByteArray encode(const QList<QByteArray>& uris)
{
    QByteArray out;
    for (const QByteArray& uri : uris) {
        out.append(uri);
        out.append("\r\n");
    }
    return out;
}

} // namespace UriList
