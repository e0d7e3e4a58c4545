// items.json as the store reads it at start: whatever decodes must encode, and read back as the same items.
#include "FuzzSupport.h"

#include "store/FilePath.h"
#include "store/ItemJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <algorithm>
#include <cctype>

namespace {

// The list as Qt's JSON document reader sees it, item by item: the store's own reader must agree with it on every
// input, accepting the same files and reading the same items.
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

// JSON allows no raw control character (below U+0020) inside a string, but Qt's reader takes them.
bool hasRawControlInString(const QByteArray& json)
{
    bool inString = false;
    bool escaped = false;
    for (const char c : json) {
        const auto byte = static_cast<unsigned char>(c);
        if (!inString) {
            inString = byte == '"';
            continue;
        }
        if (byte < 0x20)
            return true;
        if (escaped)
            escaped = false;
        else if (byte == '\\')
            escaped = true;
        else if (byte == '"')
            inString = false;
    }
    return false;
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

std::optional<QList<TrayItem>> referenceDecode(const QByteArray& json)
{
    if (hasRawControlInString(json))
        return std::nullopt;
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray json = FuzzSupport::bytes(data, size);
    // What Qt's parser made of the text, as coverage: its code is not instrumented.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    FuzzSupport::outcome(error.error);
    FuzzSupport::outcome(64 + std::min<qsizetype>(document.array().size(), 64));

    const std::optional<QList<TrayItem>> items = ItemJson::decode(json);
    const std::optional<QList<TrayItem>> expected = referenceDecode(json);
    FUZZ_CHECK(items.has_value() == expected.has_value(), "the reader and Qt's reader disagree on whether it reads");
    if (!items)
        return 0;
    FUZZ_CHECK(*items == *expected, "the reader and Qt's reader read other items");

    for (const TrayItem& item : *items) {
        // Owned names are joined to the item's folder in the store: they must never lead out of it.
        for (const QString& name : item.owned)
            FUZZ_CHECK(FilePath::isPlainName(name), "an owned name that is not a plain name was accepted");
    }

    const std::optional<QByteArray> written = ItemJson::encode(*items);
    FUZZ_CHECK(written, "items that were read cannot be written back");
    const std::optional<QList<TrayItem>> again = ItemJson::decode(*written);
    FUZZ_CHECK(again, "what was written back does not read");
    FUZZ_CHECK(*again == *items, "what was written back reads as other items");

    // The store writes one element per item and joins them: the same text as the whole list at once.
    QList<QByteArray> elements;
    for (const TrayItem& item : *items) {
        const std::optional<QByteArray> element = ItemJson::encodeItem(item);
        FUZZ_CHECK(element, "an item that the list wrote cannot be written alone");
        elements.append(*element);
    }
    FUZZ_CHECK(ItemJson::joinArray(elements) == *written, "elements joined differ from the list written at once");
    return 0;
}
