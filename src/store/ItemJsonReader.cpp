// Reads items.json straight into items, in one pass over the bytes: no document tree is built, so a long list
// costs its items and little more. It accepts exactly what Qt's JSON reader accepts (its leading byte order mark,
// its lenient escapes, its nesting bound and number forms, the last of repeated keys), minus raw control characters
// inside strings, which JSON forbids.
#include "base/Hex.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <thread>
#include <type_traits>
#include <vector>

namespace ItemJson {

namespace {

// Qt's reader refuses arrays and objects nested deeper than this.
constexpr int kMaxDepth = 1024;

char16_t unitAt(const QString& s, qsizetype i)
{
    return s[i].unicode();
}

char16_t unitAt(QByteArrayView s, qsizetype i)
{
    return static_cast<unsigned char>(s[i]);
}

template <typename Chars>
bool isUuidText(const Chars& s)
{
    if (s.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const char16_t c = unitAt(s, i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

// The length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above), or 0: no overlong forms, no
// surrogates, nothing above U+10FFFF, nothing cut short by end.
int utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char b = p[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return length;
}

// Qt's reader takes anything that starts no other value for a number, which its conversion then reads or refuses
// (".5" is a number there).
bool startsNumber(unsigned char c)
{
    switch (c) {
    case 'n':
    case 't':
    case 'f':
    case '"':
    case '[':
    case '{':
    case ',':
    case '}':
    case ']':
        return false;
    default:
        return true;
    }
}

class Reader {
public:
    explicit Reader(const QByteArray& json)
        : m_p(reinterpret_cast<const unsigned char*>(json.constData()))
        , m_end(m_p + json.size())
    {
    }

    // Reads on from an element's "{" that the whole list's reading would reach in the array.
    Reader(const QByteArray& json, qsizetype element)
        : Reader(json)
    {
        m_p += element;
        m_depth = 1;
    }

    // The elements of one part of the array into out: from the first element (after the array's opening for the first
    // part) to stop, the comma just after one of them, or for the last part to the array's close and the text's end.
    // False when the text is bad or an element runs across stop.
    bool part(bool first, const unsigned char* stop, QList<TrayItem>& out)
    {
        if (first) {
            if (m_end - m_p > 3 && m_p[0] == 0xEF && m_p[1] == 0xBB && m_p[2] == 0xBF)
                m_p += 3;
            if (!take('[') || peek(']'))
                return false;
            ++m_depth;
        }
        for (;;) {
            auto item = this->item();
            if (!item)
                return false;
            out.append(std::move(*item));
            if (stop && m_p >= stop)
                return m_p == stop;
            if (!take(','))
                break;
        }
        if (stop || !take(']'))
            return false;
        skipSpace();
        return m_p == m_end;
    }

    std::optional<QList<TrayItem>> items()
    {
        if (m_end - m_p > 3 && m_p[0] == 0xEF && m_p[1] == 0xBB && m_p[2] == 0xBF)
            m_p += 3;
        if (!take('['))
            return std::nullopt;
        ++m_depth;
        QList<TrayItem> items;
        if (!take(']')) {
            do {
                auto item = this->item();
                if (!item)
                    return std::nullopt;
                items.append(std::move(*item));
            } while (take(','));
            if (!take(']'))
                return std::nullopt;
        }
        skipSpace();
        if (m_p != m_end)
            return std::nullopt;
        // The list grew as it was read: it keeps no room it will not use.
        items.squeeze();
        return items;
    }

private:
    // What one member of an item said; a later member of the same name replaces an earlier one.
    enum class Shape { absent, null, wrong, ok };
    // A string as found: its bytes in the list's text while it holds no escape (most do; nothing is allocated for
    // them), else its decoded text.
    struct Found {
        bool plain = false;
        // The list's own bytes, or those of unescaped.
        QByteArrayView bytes;
        // Only for Base64 text: bytes are the list's own with each "/" still written "\/".
        bool slashed = false;
        QByteArray unescaped;
        QString text;

        bool is(const char* ascii) const
        {
            return plain ? bytes == QByteArrayView(ascii) : text == QLatin1StringView(ascii);
        }
        QString toString() const { return plain ? QString::fromUtf8(bytes) : text; }
    };
    struct Text {
        Shape shape = Shape::absent;
        Found value;
    };
    template <typename T>
    struct List {
        Shape shape = Shape::absent;
        QList<T> value;
    };
    using Strings = List<QString>;

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // Takes c after any white space; false, leaving it, when something else comes.
    bool take(char c)
    {
        skipSpace();
        if (m_p < m_end && *m_p == static_cast<unsigned char>(c)) {
            ++m_p;
            return true;
        }
        return false;
    }

    bool peek(char c)
    {
        skipSpace();
        return m_p < m_end && *m_p == static_cast<unsigned char>(c);
    }

    // A string at the current position (its opening quote next); decoded into out unless out is null.
    bool string(QString* out)
    {
        if (!out)
            return decodeString(nullptr);
        skipSpace();
        const unsigned char* open = m_p;
        if (!decodeString(nullptr))
            return false;
        // Made once, at its size: from the list's bytes, or from them with their simple escapes undone.
        const QByteArrayView bytes(open + 1, m_p - 1 - (open + 1));
        if (!bytes.contains('\\')) {
            *out = QString::fromUtf8(bytes);
            return true;
        }
        if (unescape(bytes, &m_unescaped)) {
            *out = QString::fromUtf8(m_unescaped);
            return true;
        }
        m_p = open;
        return decodeString(out);
    }

    // The bytes of a checked string with its escapes undone, when each escape stands for one ASCII character (most
    // do: a path's slashes); false when one is a \u escape or stands for a byte beyond ASCII.
    static bool unescape(QByteArrayView bytes, QByteArray* out)
    {
        out->resize(bytes.size());
        char* w = out->data();
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p < end) {
            const char* slash = static_cast<const char*>(std::memchr(p, '\\', size_t(end - p)));
            const char* runEnd = slash ? slash : end;
            std::memcpy(w, p, size_t(runEnd - p));
            w += runEnd - p;
            if (!slash)
                break;
            // The checked string has a character after each backslash.
            const auto e = static_cast<unsigned char>(slash[1]);
            p = slash + 2;
            switch (e) {
            case 'b':
                *w++ = '\b';
                break;
            case 'f':
                *w++ = '\f';
                break;
            case 'n':
                *w++ = '\n';
                break;
            case 'r':
                *w++ = '\r';
                break;
            case 't':
                *w++ = '\t';
                break;
            case 'u':
                return false;
            default:
                if (e >= 0x80)
                    return false;
                *w++ = char(e);
                break;
            }
        }
        out->truncate(w - out->data());
        return true;
    }

    bool decodeString(QString* out)
    {
        if (!take('"'))
            return false;
        QString built;
        bool escaped = false;
        const unsigned char* run = m_p;
        auto flush = [&] {
            if (out && m_p > run)
                built.append(QString::fromUtf8(reinterpret_cast<const char*>(run), m_p - run));
        };
        for (;;) {
            if (m_p >= m_end)
                return false;
            const unsigned char c = *m_p;
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c < 0x80 && c != '\\') {
                ++m_p;
                continue;
            }
            if (c >= 0x80) {
                const int length = utf8Length(m_p, m_end);
                if (length == 0)
                    return false;
                m_p += length;
                continue;
            }
            flush();
            escaped = true;
            if (++m_p >= m_end)
                return false;
            const unsigned char e = *m_p++;
            char16_t unit = e;
            switch (e) {
            case 'b':
                unit = u'\b';
                break;
            case 'f':
                unit = u'\f';
                break;
            case 'n':
                unit = u'\n';
                break;
            case 'r':
                unit = u'\r';
                break;
            case 't':
                unit = u'\t';
                break;
            case 'u': {
                if (m_end - m_p < 4)
                    return false;
                unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexValue(*m_p++);
                    if (digit < 0)
                        return false;
                    unit = char16_t(unit << 4 | digit);
                }
                break;
            }
            default:
                // Any other escaped byte stands for itself, as Qt's reader has it; a control byte never.
                if (e < 0x20)
                    return false;
                break;
            }
            if (out)
                built.append(QChar(unit));
            run = m_p;
        }
        if (out) {
            if (escaped) {
                flush();
                *out = std::move(built);
            } else {
                *out = QString::fromUtf8(reinterpret_cast<const char*>(run), m_p - run);
            }
        }
        ++m_p;
        return true;
    }

    bool string(Found* found)
    {
        skipSpace();
        const unsigned char* open = m_p;
        if (!decodeString(nullptr))
            return false;
        const QByteArrayView bytes(open + 1, m_p - 1 - (open + 1));
        found->plain = true;
        if (!bytes.contains('\\')) {
            found->bytes = bytes;
            return true;
        }
        if (unescape(bytes, &found->unescaped)) {
            found->bytes = found->unescaped;
            return true;
        }
        // Read again, decoding every escape.
        m_p = open;
        found->plain = false;
        return decodeString(&found->text);
    }

    // A Base64 string: its bytes in the list's text, escaped slashes and all, when "\/" is its only escape (as the
    // store writes it); else found as any other string.
    bool base64String(Found* found)
    {
        skipSpace();
        const unsigned char* open = m_p;
        if (!decodeString(nullptr))
            return false;
        const QByteArrayView bytes(open + 1, m_p - 1 - (open + 1));
        if (onlySlashEscapes(bytes)) {
            found->plain = true;
            found->slashed = bytes.contains('\\');
            found->bytes = bytes;
            return true;
        }
        m_p = open;
        return string(found);
    }

    static bool onlySlashEscapes(QByteArrayView bytes)
    {
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (const char* slash = static_cast<const char*>(std::memchr(p, '\\', size_t(end - p)))) {
            // The checked string has a character after each backslash.
            if (slash[1] != '/')
                return false;
            p = slash + 2;
        }
        return true;
    }

    // A number in Qt's reader's grammar, read with Qt's own conversions: an integer as a 64-bit integer where it
    // fits, anything else as a double, refused when out of range.
    bool number(double* out)
    {
        const unsigned char* start = m_p;
        auto digits = [&] {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        };
        bool integral = true;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p < m_end && *m_p == '0')
            ++m_p;
        else
            digits();
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
                integral = integral && *m_p == '0';
                ++m_p;
            }
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '-' || *m_p == '+'))
                ++m_p;
            digits();
        }
        if (m_p >= m_end)
            return false;
        const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(start), m_p - start);
        bool ok = false;
        if (integral) {
            const qlonglong n = text.toLongLong(&ok);
            if (ok) {
                *out = double(n);
                return true;
            }
        }
        const double d = text.toDouble(&ok);
        if (!ok)
            return false;
        *out = d;
        return true;
    }

    bool literal(const char* word)
    {
        for (const char* w = word; *w; ++w, ++m_p) {
            if (m_p >= m_end || *m_p != static_cast<unsigned char>(*w))
                return false;
        }
        return true;
    }

    // Any value, checked and dropped.
    bool skipValue()
    {
        skipSpace();
        if (m_p >= m_end)
            return false;
        switch (*m_p) {
        case '"':
            return string(static_cast<QString*>(nullptr));
        case '[':
            return skipContainer('[', ']', false);
        case '{':
            return skipContainer('{', '}', true);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            double ignored = 0;
            return startsNumber(*m_p) && number(&ignored);
        }
        }
    }

    bool skipContainer(char open, char close, bool members)
    {
        if (!take(open) || ++m_depth > kMaxDepth)
            return false;
        if (!take(close)) {
            do {
                if (members && !(string(static_cast<QString*>(nullptr)) && take(':')))
                    return false;
                if (!skipValue())
                    return false;
            } while (take(','));
            if (!take(close))
                return false;
        }
        --m_depth;
        return true;
    }

    // A string, or anything else (checked and dropped) as wrong; null as null when allowed.
    bool text(Text& field)
    {
        if (peek('"')) {
            field.shape = Shape::ok;
            return string(&field.value);
        }
        field.shape = Shape::wrong;
        if (peek('n')) {
            field.shape = Shape::null;
            return literal("null");
        }
        return skipValue();
    }

    // An array of strings, or anything else (checked and dropped) as wrong.
    template <typename T>
    bool strings(List<T>& field, bool base64 = false)
    {
        field.value.clear();
        if constexpr (std::is_same_v<T, QString>) {
            // Read into the reused scratch list, then kept in a list of its own size.
            std::swap(field.value, m_scratch);
            const bool read = readStrings(field, false);
            std::swap(field.value, m_scratch);
            if (read && field.shape == Shape::ok) {
                field.value.reserve(m_scratch.size());
                for (QString& value : m_scratch)
                    field.value.append(std::move(value));
            }
            m_scratch.clear();
            return read;
        }
        return readStrings(field, base64);
    }

    template <typename T>
    bool readStrings(List<T>& field, bool base64)
    {
        if (!peek('[')) {
            field.shape = Shape::wrong;
            return skipValue();
        }
        field.shape = Shape::ok;
        if (!take('[') || ++m_depth > kMaxDepth)
            return false;
        if (!take(']')) {
            do {
                if (field.shape == Shape::ok && peek('"')) {
                    T& value = field.value.emplace_back();
                    bool read = false;
                    if constexpr (std::is_same_v<T, Found>)
                        read = base64 ? base64String(&value) : string(&value);
                    else
                        read = string(&value);
                    if (!read)
                        return false;
                } else {
                    field.shape = Shape::wrong;
                    if (!skipValue())
                        return false;
                }
            } while (take(','));
            if (!take(']'))
                return false;
        }
        --m_depth;
        return true;
    }

    // One element of the list: an object whose members make an item, or nothing when the text or the item is bad.
    std::optional<TrayItem> item()
    {
        if (!take('{') || ++m_depth > kMaxDepth)
            return std::nullopt;
        Text id;
        Text kind;
        Text text;
        // Reused from element to element, with its room.
        List<Found>& bookmarks = m_bookmarks;
        bookmarks.shape = Shape::absent;
        bookmarks.value.clear();
        Strings paths;
        Strings owned;
        Shape addedShape = Shape::absent;
        double added = 0;
        if (!take('}')) {
            do {
                Found key;
                if (!string(&key) || !take(':'))
                    return std::nullopt;
                skipSpace();
                bool ok = false;
                if (key.is("id")) {
                    ok = this->text(id);
                } else if (key.is("kind")) {
                    ok = this->text(kind);
                } else if (key.is("text")) {
                    ok = this->text(text);
                } else if (key.is("bookmarks")) {
                    ok = strings(bookmarks, true);
                } else if (key.is("paths")) {
                    ok = strings(paths);
                } else if (key.is("owned")) {
                    ok = strings(owned);
                } else if (key.is("added")) {
                    const bool isNumber = m_p < m_end && startsNumber(*m_p);
                    addedShape = isNumber ? Shape::ok : Shape::wrong;
                    ok = isNumber ? number(&added) : skipValue();
                } else {
                    ok = skipValue();
                }
                if (!ok)
                    return std::nullopt;
            } while (take(','));
            if (!take('}'))
                return std::nullopt;
        }
        --m_depth;
        return makeItem(id, kind, text, bookmarks, paths, owned, addedShape == Shape::ok, added);
    }

    static std::optional<TrayItem> makeItem(const Text& id, const Text& kind, Text& text, List<Found>& bookmarks,
                                            Strings& paths, Strings& owned, bool hasAdded, double added)
    {
        // Every member given here: a default item would draw a fresh random id and read the clock, only to have both
        // replaced.
        TrayItem item{QUuid(), Kind::files, {}, {}, {}, std::nullopt, 0.0};
        if (id.shape != Shape::ok)
            return std::nullopt;
        const Found& idText = id.value;
        if (idText.plain ? !isUuidText(idText.bytes) : !isUuidText(idText.text))
            return std::nullopt;
        // The bytes of a plain id are ASCII: its checks passed.
        item.id = idText.plain ? QUuid::fromString(QLatin1StringView(idText.bytes)) : QUuid::fromString(idText.text);
        if (item.id.isNull() && !idText.is("00000000-0000-0000-0000-000000000000"))
            return std::nullopt;
        const auto parsedKind = kind.shape == Shape::ok ? kindOf(kind.value) : std::nullopt;
        if (!parsedKind)
            return std::nullopt;
        item.kind = *parsedKind;
        if (bookmarks.shape != Shape::ok || paths.shape != Shape::ok || owned.shape != Shape::ok)
            return std::nullopt;
        item.bookmarks.reserve(bookmarks.value.size());
        for (const Found& b64 : std::as_const(bookmarks.value)) {
            if (b64.plain) {
                QByteArray decoded;
                if (decodeBase64(b64.bytes, b64.slashed, &decoded)) {
                    item.bookmarks.append(std::move(decoded));
                    continue;
                }
            }
            // Anything but plain padded Base64: decided as Qt's decoder decides it.
            QByteArray unslashed;
            if (b64.slashed)
                unescape(b64.bytes, &unslashed);
            const QByteArrayView plainBytes = b64.slashed ? QByteArrayView(unslashed) : b64.bytes;
            // Qt's decoder accepts missing padding and stray lengths: only whole groups of four are standard. A
            // character beyond ASCII fails the decoding however it is counted.
            if ((b64.plain ? plainBytes.size() : b64.text.size()) % 4 != 0)
                return std::nullopt;
            const QByteArray text =
                b64.plain ? QByteArray::fromRawData(plainBytes.data(), plainBytes.size()) : b64.text.toLatin1();
            auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return std::nullopt;
            item.bookmarks.append(std::move(*decoded));
        }
        // Owned names address files inside the store: anything but a plain name could reach outside it.
        for (const QString& name : std::as_const(owned.value)) {
            if (!FilePath::isPlainName(name))
                return std::nullopt;
        }
        item.paths = std::move(paths.value);
        item.owned = std::move(owned.value);
        if (text.shape == Shape::wrong)
            return std::nullopt;
        if (text.shape == Shape::ok)
            item.text = text.value.toString();
        if (!hasAdded)
            return std::nullopt;
        item.added = added;
        return item;
    }

    // Standard Base64 in whole groups of four, "=" only as the padding of the last, each "/" possibly written "\/" when
    // slashed (the list's own bytes; in a decoded text a backslash is itself, and no Base64 digit):
    // decoded into out at its size, the unused bits of a padded group dropped (as Qt's decoder drops them); false for
    // anything else, which is left to Qt's decoder.
    static bool decodeBase64(QByteArrayView text, bool slashed, QByteArray* out)
    {
        static constexpr auto values = [] {
            std::array<signed char, 256> table{};
            table.fill(-1);
            constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (int i = 0; i < 64; ++i)
                table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
            return table;
        }();
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* const end = p + text.size();
        // Made at its size: the digits there are, less the padding's share of its group.
        qsizetype digitCount = text.size();
        if (slashed) {
            for (const char* b = text.data();
                 (b = static_cast<const char*>(std::memchr(b, '\\', size_t(text.end() - b)))); ++b)
                --digitCount;
        }
        if (digitCount % 4 != 0)
            return false;
        qsizetype decodedSize = digitCount / 4 * 3;
        if (digitCount > 0 && text.back() == '=')
            decodedSize -= text.size() > 1 && text[text.size() - 2] == '=' ? 2 : 1;
        *out = QByteArray(decodedSize, Qt::Uninitialized);
        auto* w = reinterpret_cast<unsigned char*>(out->data());
        const auto* const wEnd = w + decodedSize;
        unsigned group = 0;
        int digits = 0;
        int padding = 0;
        for (; p < end; ++p) {
            unsigned char c = *p;
            if (c == '\\') {
                // Written by base64String only before "/"; in a decoded text, no digit.
                if (!slashed)
                    return false;
                c = *++p;
            }
            if (c == '=') {
                ++padding;
                continue;
            }
            const int v = values[c];
            if (v < 0 || padding)
                return false;
            group = group << 6 | unsigned(v);
            if (++digits == 4) {
                if (wEnd - w < 3)
                    return false;
                *w++ = static_cast<unsigned char>(group >> 16);
                *w++ = static_cast<unsigned char>(group >> 8);
                *w++ = static_cast<unsigned char>(group);
                group = 0;
                digits = 0;
            }
        }
        if (digits + padding != 0 && (digits + padding != 4 || padding > 2))
            return false;
        if (digits == 3 && wEnd - w == 2) {
            *w++ = static_cast<unsigned char>(group >> 10);
            *w++ = static_cast<unsigned char>(group >> 2);
        } else if (digits == 2 && wEnd - w == 1) {
            *w++ = static_cast<unsigned char>(group >> 4);
        }
        return w == wEnd;
    }

    // A kind's name, read without making a string of it.
    static std::optional<Kind> kindOf(const Found& name)
    {
        if (!name.plain)
            return kindFromString(name.text);
        char16_t units[8];
        if (name.bytes.size() > qsizetype(std::size(units)))
            return std::nullopt;
        for (qsizetype i = 0; i < name.bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(name.bytes[i]);
            // No kind's name goes beyond ASCII.
            if (c >= 0x80)
                return std::nullopt;
            units[i] = c;
        }
        return kindFromString(QStringView(units, name.bytes.size()));
    }

    const unsigned char* m_p;
    const unsigned char* m_end;
    // Reused for each string that is unescaped on its way to a QString.
    QByteArray m_unescaped;
    QList<QString> m_scratch;
    List<Found> m_bookmarks;
    int m_depth = 0;
};

} // namespace

namespace {

// A long list as the store writes it is read in parts on several threads, each starting at an element: the text
// between two elements, "},{\"id\":\"", stands in no string (a string's quote there would follow its "{"). The parts
// are taken as the whole list only when each ended where the next began; anything else (a damaged list, a part
// beginning inside an element's unknown member) is read again in one pass, which decides.
constexpr qsizetype kPartBytes = qsizetype(64) << 10;
constexpr int kMostParts = 8;

std::optional<QList<TrayItem>> decodeInParts(const QByteArray& json)
{
    const qsizetype size = json.size();
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int wanted = int(std::min<qsizetype>({qsizetype(cores), qsizetype(kMostParts), size / kPartBytes}));
    if (wanted < 2)
        return std::nullopt;
    static constexpr QByteArrayView kBetween = R"(},{"id":")";
    // Where each part after the first begins: the "{" of an element.
    std::vector<qsizetype> starts;
    for (int k = 1; k < wanted; ++k) {
        const qsizetype from = std::max(size * k / wanted, starts.empty() ? 0 : starts.back());
        const qsizetype found = QByteArrayView(json).indexOf(kBetween, from);
        if (found < 0)
            break;
        if (starts.empty() || found + 2 > starts.back())
            starts.push_back(found + 2);
    }
    if (starts.empty())
        return std::nullopt;
    const std::size_t parts = starts.size() + 1;
    std::vector<QList<TrayItem>> read(parts);
    std::vector<char> ok(parts, 0);
    auto readPart = [&](std::size_t k) {
        Reader reader = k == 0 ? Reader(json) : Reader(json, starts[k - 1]);
        // The comma before the next part's "{".
        const unsigned char* stop =
            k + 1 < parts ? reinterpret_cast<const unsigned char*>(json.constData()) + starts[k] - 1 : nullptr;
        const qsizetype bytes = (k + 1 < parts ? starts[k] : size) - (k == 0 ? 0 : starts[k - 1]);
        read[k].reserve(bytes / 256);
        ok[k] = reader.part(k == 0, stop, read[k]);
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(parts - 1);
        for (std::size_t k = 1; k < parts; ++k)
            threads.emplace_back(readPart, k);
        readPart(0);
    }
    qsizetype count = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        if (!ok[k])
            return std::nullopt;
        count += read[k].size();
    }
    QList<TrayItem> items;
    items.reserve(count);
    for (QList<TrayItem>& part : read) {
        for (TrayItem& item : part)
            items.append(std::move(item));
        part = {};
    }
    return items;
}

} // namespace

std::optional<QList<TrayItem>> decode(const QByteArray& json)
{
    if (auto items = decodeInParts(json))
        return items;
    return Reader(json).items();
}

} // namespace ItemJson
