// The settings file, which the user edits by hand. Whatever it holds, reading never fails, and writing one key keeps
// every other key that could be read.
#include "FuzzSupport.h"

#include "platform/freedesktop/JsonSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString& settingsPath()
{
    static const QString path = FuzzSupport::scratch() + QStringLiteral("/settings.json");
    return path;
}

const QStringList kKeys{QStringLiteral("side"), QStringLiteral("autoTuck"), QStringLiteral("removeAfterDrag")};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(settingsPath());
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the settings file");
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size),
                   "cannot write the settings file");
    }

    // What Qt's parser made of the file, as coverage: its code is not instrumented.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
    FuzzSupport::outcome(error.error);
    for (qsizetype i = 0; i < kKeys.size(); ++i)
        FuzzSupport::outcome(64 + 16 * i + document.object().value(kKeys[i]).type() % 16);
    FuzzSupport::outcome(128 + std::min<qsizetype>(document.object().size(), 32));

    JsonSettings settings(settingsPath());
    QList<QJsonValue> before;
    for (const QString& key : kKeys)
        before.append(settings.value(key));

    // The input's last byte picks the key to write, its parity the value.
    const qsizetype written = size > 0 ? data[size - 1] % kKeys.size() : 0;
    const QJsonValue value = size > 0 && data[size - 1] & 0x80 ? QJsonValue(false) : QJsonValue(QStringLiteral("left"));
    settings.setValue(kKeys[written], value);

    FUZZ_CHECK(settings.value(kKeys[written]) == value, "a value written does not read back");
    for (qsizetype i = 0; i < kKeys.size(); ++i) {
        if (i != written)
            FUZZ_CHECK(settings.value(kKeys[i]) == before[i], "writing one key changed another");
    }
    return 0;
}
