// What another application offers on a drop, a drag or the clipboard, classified as the intake does.
//
// Input: one byte whose low two bits are the number of promised files, then entries separated by kSeparator. The
// first byte of an entry picks its MIME type from kTypes (modulo its size); the rest are the entry's bytes.
#include "FuzzSupport.h"

#include "image/ImageConvert.h"
#include "intake/Intake.h"
#include "intake/MemoryPasteboard.h"
#include "intake/PromiseReceiver.h"
#include "store/FilePath.h"

#include <QBuffer>
#include <QImageReader>

#include <array>

namespace {

constexpr QByteArrayView kSeparator = "\n--nuvaki--\n";

const std::array<QString, 16> kTypes{
    QStringLiteral("text/uri-list"),
    QStringLiteral("text/x-moz-url"),
    QStringLiteral("text/plain;charset=utf-8"),
    QStringLiteral("text/plain"),
    QStringLiteral("image/png"),
    QStringLiteral("image/tiff"),
    QStringLiteral("image/jpeg"),
    QStringLiteral("image/heic"),
    QStringLiteral("image/heif"),
    QStringLiteral("XdndDirectSave0"),
    QStringLiteral("application/x-moz-file-promise"),
    QStringLiteral("application/x-moz-file-promise-url"),
    QStringLiteral("TEXT/PLAIN;CHARSET=UTF-8"),
    QStringLiteral("x-special/gnome-copied-files"),
    QStringLiteral("application/octet-stream"),
    QStringLiteral("image/bmp"),
};

class SilentPromise final : public PromiseReceiver {
public:
    void receive(const QString&, std::function<void()> arrived) override { arrived(); }
};

bool isBoundedPng(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    const qint64 pixels = qint64(size.width()) * size.height();
    return reader.canRead() && size.isValid() && pixels > 0 && pixels <= ImageConvert::kMaxPixels;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int promises = data[0] & 3;
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    MemoryPasteboard pasteboard;
    for (int i = 0; i < promises; ++i)
        pasteboard.addPromise(std::make_shared<SilentPromise>());
    for (qsizetype at = 0; at < input.size();) {
        qsizetype end = input.indexOf(kSeparator, at);
        if (end < 0)
            end = input.size();
        const QByteArrayView entry = input.sliced(at, end - at);
        if (!entry.isEmpty())
            pasteboard.setData(kTypes[uchar(entry.front()) % kTypes.size()], entry.sliced(1).toByteArray());
        at = end + kSeparator.size();
    }

    const Payload payload = Intake::read(pasteboard);
    // The deferring read agrees with it on everything but the picture's conversion.
    const Payload deferred = Intake::readDeferringPictures(pasteboard);
    FUZZ_CHECK(deferred.kind == payload.kind || deferred.kind == Payload::Kind::image,
               "the deferring read decided otherwise");
    // Which rule decided, and on which picture type, as coverage: the decoders are not instrumented.
    FuzzSupport::outcome(size_t(payload.kind));
    if (payload.kind == Payload::Kind::image) {
        for (size_t i = 0; i < kTypes.size(); ++i) {
            if (pasteboard.data(kTypes[i]))
                FuzzSupport::outcome(16 + i);
        }
    }
    switch (payload.kind) {
    case Payload::Kind::files:
        FUZZ_CHECK(!payload.files.isEmpty(), "files without a file");
        for (const QString& path : payload.files) {
            const QByteArray bytes = FilePath::toBytes(path);
            FUZZ_CHECK(bytes.startsWith('/'), "a file whose path is not absolute");
            FUZZ_CHECK(!bytes.contains('\0'), "a file whose path holds a NUL");
        }
        break;
    case Payload::Kind::promises:
        FUZZ_CHECK(payload.promises == promises, "promises counted wrong");
        break;
    case Payload::Kind::image: {
        // PNG bytes are passed on as offered; anything converted must be a PNG within the pixel bound.
        const std::optional<QByteArray> offered = pasteboard.data(QStringLiteral("image/png"));
        if (offered && !offered->isEmpty())
            FUZZ_CHECK(payload.image == *offered, "offered PNG bytes were changed");
        else
            FUZZ_CHECK(isBoundedPng(payload.image), "a converted picture that is no PNG within the bound");
        break;
    }
    case Payload::Kind::url:
        FUZZ_CHECK(QUrl(payload.url, QUrl::StrictMode).isValid() && Intake::isWeb(QUrl(payload.url)),
                   "an address that is not http or https");
        break;
    case Payload::Kind::text:
        FUZZ_CHECK(!payload.text.isEmpty(), "empty text");
        FUZZ_CHECK(!Intake::isTrimmable(payload.text.front()) && !Intake::isTrimmable(payload.text.back()),
                   "text that is not trimmed");
        break;
    case Payload::Kind::none:
        break;
    }
    return 0;
}
