// items.json as the store reads it at start: whatever decodes must encode, and read back as the same items.
#include "FuzzSupport.h"

#include "store/FilePath.h"
#include "store/ItemJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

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
    if (!items)
        return 0;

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
