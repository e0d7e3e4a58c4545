// Reads items.json straight into items, in one pass over the bytes: no document tree is built, so a long list
// costs its items and little more. It accepts exactly what Qt's JSON reader accepts (its leading byte order mark,
// its lenient escapes, its nesting bound and number forms, the last of repeated keys), minus raw control characters
// inside strings, which JSON forbids.
#include "base/Hex.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ItemJson {

namespace {

// Qt's reader refuses arrays and objects nested deeper than this.
constexpr int kMaxDepth = 1024;

bool isUuidText(const QString& s)
{
    if (s.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const char16_t c = s[i].unicode();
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
        return items;
    }

private:
    // What one member of an item said; a later member of the same name replaces an earlier one.
    enum class Shape { absent, null, wrong, ok };
    struct Text {
        Shape shape = Shape::absent;
        QString value;
    };
    struct Strings {
        Shape shape = Shape::absent;
        QStringList value;
    };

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
            return string(nullptr);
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
                if (members && !(string(nullptr) && take(':')))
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
    bool strings(Strings& field)
    {
        field.value.clear();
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
                    if (!string(&field.value.emplace_back()))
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
        Strings bookmarks;
        Strings paths;
        Strings owned;
        Shape addedShape = Shape::absent;
        double added = 0;
        if (!take('}')) {
            do {
                QString key;
                if (!string(&key) || !take(':'))
                    return std::nullopt;
                skipSpace();
                bool ok = false;
                if (key == u"id") {
                    ok = this->text(id);
                } else if (key == u"kind") {
                    ok = this->text(kind);
                } else if (key == u"text") {
                    ok = this->text(text);
                } else if (key == u"bookmarks") {
                    ok = strings(bookmarks);
                } else if (key == u"paths") {
                    ok = strings(paths);
                } else if (key == u"owned") {
                    ok = strings(owned);
                } else if (key == u"added") {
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

    static std::optional<TrayItem> makeItem(const Text& id, const Text& kind, Text& text, Strings& bookmarks,
                                            Strings& paths, Strings& owned, bool hasAdded, double added)
    {
        // Every member given here: a default item would draw a fresh random id and read the clock, only to have both
        // replaced.
        TrayItem item{QUuid(), Kind::files, {}, {}, {}, std::nullopt, 0.0};
        if (id.shape != Shape::ok || !isUuidText(id.value))
            return std::nullopt;
        item.id = QUuid::fromString(id.value);
        if (item.id.isNull() && id.value != QLatin1String("00000000-0000-0000-0000-000000000000"))
            return std::nullopt;
        const auto parsedKind = kind.shape == Shape::ok ? kindFromString(kind.value) : std::nullopt;
        if (!parsedKind)
            return std::nullopt;
        item.kind = *parsedKind;
        if (bookmarks.shape != Shape::ok || paths.shape != Shape::ok || owned.shape != Shape::ok)
            return std::nullopt;
        item.bookmarks.reserve(bookmarks.value.size());
        for (const QString& b64 : std::as_const(bookmarks.value)) {
            // Qt's decoder accepts missing padding and stray lengths: only whole groups of four are standard.
            if (b64.size() % 4 != 0)
                return std::nullopt;
            // Decoded into a fresh array of the decoded size: decoding in place would keep the text's larger buffer.
            const QByteArray text = b64.toLatin1();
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
            item.text = std::move(text.value);
        if (!hasAdded)
            return std::nullopt;
        item.added = added;
        return item;
    }

    const unsigned char* m_p;
    const unsigned char* m_end;
    int m_depth = 0;
};

} // namespace

std::optional<QList<TrayItem>> decode(const QByteArray& json)
{
    return Reader(json).items();
}

} // namespace ItemJson
