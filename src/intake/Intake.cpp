#include "intake/Intake.h"

#include "image/ImageConvert.h"
#include "intake/IntakeLog.h"
#include "intake/MimeType.h"
#include "intake/Pasteboard.h"
#include "intake/PasteboardContent.h"
#include "intake/UriList.h"
#include "store/FilePath.h"

#include <algorithm>
#include <limits>

// Only the fields that belong to the kind are compared, so whatever the other fields hold cannot
// make two payloads differ.
bool Payload::operator==(const Payload& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::files:
        return files == other.files;
    case Kind::promises:
        return promises == other.promises;
    case Kind::image:
        return image == other.image && imageType == other.imageType;
    case Kind::url:
        return url == other.url;
    case Kind::text:
        return text == other.text;
    case Kind::none:
        return true;
    }
    return false;
}

namespace Intake {

namespace {

const QString kPNG = QStringLiteral("image/png");

QString trimmed(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmable(text[begin]))
        ++begin;
    // Text that is all white space stops here with end equal to begin, which gives an empty
    // string.
    while (end > begin && isTrimmable(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool hasWhiteSpace(const QString& text)
{
    for (const QChar c : text) {
        if (isWhiteSpace(c))
            return true;
    }
    return false;
}

} // namespace

bool isTrimmable(QChar c)
{
    const char16_t u = c.unicode();
    // These controls are tested by value because their Unicode category is a control, not a
    // separator, so the switch below would miss them.
    if ((u >= 0x09 && u <= 0x0D) || u == 0x85)
        return true;
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

bool isWhiteSpace(QChar c)
{
    // Every White_Space character is a separator or one of these controls, and every separator is White_Space.
    return isTrimmable(c);
}

bool isWeb(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

namespace {

// A picture handed to a sink: the sink's answer for it, and its thumbnail.
struct Streamed {
    bool taken = false;
    QImage thumbnail;
};

// The first type that converts, its PNG handed to sink. Once a piece has gone to sink, the picture is the answer,
// whatever comes of it.
std::optional<Streamed> streamed(const Pasteboard& pasteboard, int thumbnailBox, const PngEncoder::Sink& sink)
{
    // An empty picture is no picture: the next type, or the next rule, decides.
    if (auto png = MimeType::dataOf(pasteboard, kPNG); png && !png->isEmpty())
        return Streamed{sink(QByteArrayView(*png)), {}};
    QStringList refused;
    bool handed = false;
    const auto counted = [&](QByteArrayView piece) {
        handed = true;
        return sink(piece);
    };
    for (const QString& type : imageTypes()) {
        if (type == kPNG)
            continue;
        const auto bytes = MimeType::dataOf(pasteboard, type);
        if (!bytes || bytes->isEmpty())
            continue;
        Streamed picture;
        const ImageConvert::Outcome outcome =
            ImageConvert::convert(*bytes, type, counted, thumbnailBox, &picture.thumbnail);
        if (outcome == ImageConvert::Outcome::converted || outcome == ImageConvert::Outcome::notTaken || handed) {
            picture.taken = outcome == ImageConvert::Outcome::converted;
            return picture;
        }
        refused.append(type);
    }
    if (!refused.isEmpty())
        qCWarning(lcIntake).noquote() << "refused the picture offered as" << refused.join(u", ")
                                      << "- none of its types could be decoded";
    return std::nullopt;
}

std::optional<ImageConvert::Converted> converted(const Pasteboard& pasteboard, int thumbnailBox)
{
    ImageConvert::Converted converted;
    const std::optional<Streamed> picture = streamed(pasteboard, thumbnailBox, [&](QByteArrayView piece) {
        converted.png.append(piece);
        return true;
    });
    // A picture whose encoding failed part way has handed on a part of its PNG alone.
    if (!picture || !picture->taken)
        return std::nullopt;
    converted.thumbnail = picture->thumbnail;
    return converted;
}

} // namespace

std::optional<QByteArray> imagePNG(const Pasteboard& pasteboard)
{
    std::optional<ImageConvert::Converted> picture = converted(pasteboard, 0);
    if (!picture)
        return std::nullopt;
    return std::move(picture->png);
}

namespace {

enum class Pictures { converted, deferred };

// Where classify() hands a converted picture when it writes it as it converts; written says whether all went.
struct Into {
    PngEncoder::Sink sink;
    bool* written;
};

std::optional<Payload> pictureOf(const Pasteboard& pasteboard, Pictures pictures, int thumbnailBox, const Into* into)
{
    if (pictures == Pictures::converted && into) {
        const std::optional<Streamed> picture = streamed(pasteboard, thumbnailBox, into->sink);
        if (!picture)
            return std::nullopt;
        *into->written = picture->taken;
        Payload payload = Payload::ofImage({});
        payload.thumbnail = picture->thumbnail;
        return payload;
    }
    if (pictures == Pictures::converted) {
        std::optional<ImageConvert::Converted> picture = converted(pasteboard, thumbnailBox);
        if (!picture)
            return std::nullopt;
        Payload payload = Payload::ofImage(std::move(picture->png));
        payload.thumbnail = std::move(picture->thumbnail);
        return payload;
    }
    // A picture to convert whose header does not even read is refused here, before the drop is answered; the next
    // type, or the next rule, decides. PNG bytes are kept as they are, as the converting read keeps them.
    for (const QString& type : imageTypes()) {
        auto bytes = MimeType::dataOf(pasteboard, type);
        if (bytes && !bytes->isEmpty() && (type == kPNG || ImageConvert::announcedSize(*bytes, type)))
            return Payload::ofPicture(std::move(*bytes), type);
    }
    return std::nullopt;
}

Payload classify(const Pasteboard& pasteboard, Pictures pictures, int thumbnailBox = 0, const Into* into = nullptr)
{
    QStringList files = PasteboardContent::filePaths(pasteboard);
    if (!files.isEmpty())
        return Payload::ofFiles(std::move(files));

    std::optional<QString> web;
    for (const QString& address : PasteboardContent::urls(pasteboard)) {
        if (isWeb(QUrl(address))) {
            web = address;
            break;
        }
    }

    // A link that comes with a promised file (a promised web-location file) is a web address.
    const auto promised = pasteboard.promiseReceivers().size();
    if (promised > 0 && !web)
        return Payload::ofPromises(int(std::min<qsizetype>(promised, std::numeric_limits<int>::max())));

    if (auto picture = pictureOf(pasteboard, pictures, thumbnailBox, into))
        return std::move(*picture);

    if (web)
        return Payload::ofURL(*web);

    if (const auto string = PasteboardContent::string(pasteboard)) {
        const QString text = trimmed(*string);
        if (!text.isEmpty()) {
            if (!hasWhiteSpace(text)) {
                // Validated, not rewritten: the address is kept as it was written.
                const QUrl url(text, QUrl::StrictMode);
                if (url.isValid() && isWeb(url))
                    return Payload::ofURL(text);
            }
            return Payload::ofText(text);
        }
    }
    return {};
}

} // namespace

Payload read(const Pasteboard& pasteboard, int thumbnailBox)
{
    return classify(pasteboard, Pictures::converted, thumbnailBox);
}

Payload readWriting(const Pasteboard& pasteboard, const PngEncoder::Sink& sink, bool* written, int thumbnailBox)
{
    *written = false;
    const Into into{sink, written};
    return classify(pasteboard, Pictures::converted, thumbnailBox, &into);
}

Payload readDeferringPictures(const Pasteboard& pasteboard)
{
    return classify(pasteboard, Pictures::deferred);
}

// Move is never answered: a mask of 18 (link and move) gives 2, and 16 (move alone) gives 0.
int operation(int sourceMask)
{
    if (sourceMask & kCopy)
        return kCopy;
    if (sourceMask & kGeneric)
        return kGeneric;
    if (sourceMask & kLink)
        return kLink;
    return 0;
}

// The order is a preference: pictureOf and imagePNG take the first type that serves.
QStringList imageTypes()
{
    return {kPNG, QStringLiteral("image/tiff"), QStringLiteral("image/jpeg"), QStringLiteral("image/heic"),
            QStringLiteral("image/heif")};
}

QStringList promiseTypes()
{
    return {QStringLiteral("XdndDirectSave0"), QStringLiteral("application/x-moz-file-promise"),
            QStringLiteral("application/x-moz-file-promise-url"),
            QStringLiteral("application/x-moz-file-promise-dest-filename")};
}

QStringList acceptedTypes()
{
    QStringList types{QStringLiteral("text/uri-list"), QStringLiteral("text/x-moz-url"),
                      QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")};
    types += imageTypes();
    types += promiseTypes();
    return types;
}

} // namespace Intake
