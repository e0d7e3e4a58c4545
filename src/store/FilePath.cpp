/*
 * Converts paths between raw bytes and strings without loss, and takes them apart or puts them
 * together purely as text. fromBytes and toBytes are a pair and must agree on the escape range, or
 * names that are not UTF-8 would change on the way back. The functions that split, join and
 * normalize work on the string form and look only for slashes, dots and NUL, so escaped bytes pass
 * through them untouched. Only workingDirectory asks the system for anything.
 */
#include "store/FilePath.h"

#include <QList>

#include <cstdlib>
#include <unistd.h>

namespace FilePath {

namespace {

// Bytes 0x80 to 0xFF map to U+DC80 to U+DCFF. Valid UTF-8 never decodes to a surrogate, so an
// escaped byte can't be confused with a real character.
constexpr char16_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence starting at i, or 0 when the bytes there are not one (overlong forms,
// encoded surrogates and code points above U+10FFFF are invalid).
int validSequence(const unsigned char* s, qsizetype n, qsizetype i, char32_t* code)
{
    const unsigned char b0 = s[i];
    int len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        *code = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the
    // input is never read past it.
    if (i + len > n)
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (s[i + k] & 0x3F);
    }
    // min is the smallest code point that needs this length. The bytes C0 AF decode to 0x2F, below
    // 0x80, so they are refused; accepting them would bring them back as the single byte 2F.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return len;
}

} // namespace

QString fromBytes(QByteArrayView bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        // Runs of ASCII are the common case for paths.
        if (s[i] < 0x80) {
            out.append(QChar(s[i]));
            ++i;
            continue;
        }
        char32_t code = 0;
        const int len = validSequence(s, n, i, &code);
        if (len == 0) {
            // Only one byte is consumed, so decoding starts again at the very next one, which may
            // begin a valid sequence. The byte FF becomes U+DCFF.
            out.append(QChar(char16_t(kEscapeBase + s[i])));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(char16_t(code)));
        }
        i += len;
    }
    return out;
}

QByteArray toBytes(QStringView path)
{
    QByteArray out;
    out.reserve(path.size() + path.size() / 2);
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path[i].unicode();
        char32_t c = u;
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        // fromBytes writes a high surrogate only together with its low half, so in its strings a
        // pair is always one character and never swallows an escaped byte.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(u, path[i + 1].unicode());
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out.append(char(u - kEscapeBase));
            continue;
        } else if (QChar::isSurrogate(u)) {
            c = 0xFFFD; // a lone surrogate that no byte stands behind
        }
        if (c < 0x800) {
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+3042 takes this branch and becomes E3 81 82: the top four bits go in the lead
            // byte, then six bits in each of the next two.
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
    return out;
}

QString fileName(QStringView path)
{
    qsizetype end = path.size();
    // Stopping at length 1 keeps the root: "///" shrinks to "/", not to nothing.
    while (end > 1 && path[end - 1] == u'/')
        --end;
    const QStringView trimmed = path.first(end);
    if (trimmed == u"/")
        return QStringLiteral("/");
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    // Without a slash lastIndexOf gives -1, so the slice starts at 0 and the whole text is the
    // name.
    return trimmed.sliced(slash + 1).toString();
}

QString parent(QStringView path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/')
        --end;
    const QStringView trimmed = path.first(end);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    // A bare name such as "a" lies in the current folder.
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return trimmed.first(slash).toString();
}

bool isPlainName(QStringView name)
{
    // A NUL would end the name early once it is passed to the system as a C string.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

QString join(QStringView folder, QStringView name)
{
    // Avoids a doubled slash, notably under the root: "/" and "a" give "/a".
    if (folder.endsWith(u'/'))
        return folder.toString() + name.toString();
    return folder.toString() + u'/' + name.toString();
}

QString normalized(QStringView path)
{
    // A relative path may start with ".." parts that can't be undone without knowing its folder.
    if (!path.startsWith(u'/'))
        return path.toString();
    // The kept parts act as a stack of views into path: "/a/./b/../c" pushes a and b, drops b at
    // "..", then pushes c, giving "/a/c".
    QList<QStringView> kept;
    for (const QStringView part : path.split(u'/')) {
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    QString out;
    for (const QStringView part : std::as_const(kept)) {
        out.append(u'/');
        out.append(part);
    }
    return out.isEmpty() ? QStringLiteral("/") : out;
}

QString absolute(QStringView path, QStringView folder)
{
    if (path.startsWith(u'/'))
        return normalized(path);
    // folder must be absolute itself; with a relative one the joined text comes back from
    // normalized as it is.
    return normalized(folder.toString() + u'/' + path.toString());
}

QString workingDirectory()
{
    // With a null buffer and size 0, getcwd allocates a buffer as long as the path needs. It
    // belongs to this function, which frees it after fromBytes has built its own string.
    char* bytes = ::getcwd(nullptr, 0);
    if (!bytes)
        return {};
    const QString folder = fromBytes(QByteArrayView(bytes));
    std::free(bytes);
    return folder;
}

} // namespace FilePath
