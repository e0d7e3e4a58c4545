#include "image/ImageConvert.h"

#include "image/HeifLibrary.h"
#include "image/ImageLog.h"
#include "image/JpegDecoder.h"
#include "image/PngEncoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QSize>

#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace ImageConvert {

namespace {

// The widest pixels Qt decodes ordinary pictures into (16 bits per channel with alpha).
constexpr qint64 kMaxBytesPerPixel = 8;

bool withinBound(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width * height <= kMaxPixels;
}

// QImageReader refuses by default to allocate more than 128 MiB, less than a picture within kMaxPixels may need. The
// limit is one value for the whole process, read by every reader on any thread, so it is raised while the program
// starts, before any thread can be reading it, and only ever raised.
void allowPicturesUpToBound()
{
    const int needed = int((kMaxPixels * kMaxBytesPerPixel + (1 << 20) - 1) >> 20);
    const int current = QImageReader::allocationLimit();
    if (current != 0 && current < needed)
        QImageReader::setAllocationLimit(needed);
}
Q_CONSTRUCTOR_FUNCTION(allowPicturesUpToBound)

// Reads with the one plugin for format, never a decoder guessed from the content. The buffer and the reader are
// the call's own.
template <typename T>
std::optional<T> readWithQt(const QByteArray& bytes, const char* format,
                            const std::function<std::optional<T>(QImageReader&)>& read)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    return read(reader);
}

std::optional<Picture> decodeWithQt(const QByteArray& bytes, const char* format)
{
    return readWithQt<Picture>(bytes, format, [](QImageReader& reader) -> std::optional<Picture> {
        reader.setAutoTransform(true);
        const QSize announced = reader.size();
        if (!withinBound(announced.width(), announced.height()))
            return std::nullopt;
        QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        const QByteArray profile = image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();
        return Picture{std::move(image), profile};
    });
}

struct HeifFree {
    // Only what the loaded library made is freed.
    void operator()(heif_context* context) const { heifLibrary()->context_free(context); }
    void operator()(const heif_image_handle* handle) const { heifLibrary()->image_handle_release(handle); }
    void operator()(const heif_image* image) const { heifLibrary()->image_release(image); }
};
using HeifContext = std::unique_ptr<heif_context, HeifFree>;
using HeifHandle = std::unique_ptr<const heif_image_handle, HeifFree>;
using HeifImage = std::unique_ptr<const heif_image, HeifFree>;

// A HEIF picture's container read and its primary picture's handle, which goes before its context.
struct HeifPrimary {
    HeifContext context;
    HeifHandle handle;
};

std::optional<HeifPrimary> openHeif(const QByteArray& bytes)
{
    const HeifLibrary* heif = heifLibrary();
    if (!heif)
        return std::nullopt;
    HeifContext context(heif->context_alloc());
    if (!context)
        return std::nullopt;
    // Without a copy: bytes outlives the context.
    if (heif->context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    const heif_error error = heif->context_get_primary_image_handle(context.get(), &rawHandle);
    HeifHandle handle(rawHandle);
    if (error.code != heif_error_Ok || !handle)
        return std::nullopt;
    return HeifPrimary{std::move(context), std::move(handle)};
}

// An embedded ICC profile (photos from phones are often in Display P3), so the PNG keeps the picture's colours.
QByteArray heifProfile(const heif_image_handle* handle)
{
    const HeifLibrary* heif = heifLibrary();
    const size_t size = heif->image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > size_t(std::numeric_limits<int>::max()))
        return {};
    QByteArray profile(qsizetype(size), Qt::Uninitialized);
    if (heif->image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok)
        return {};
    return profile;
}

std::optional<Picture> readHeif(const QByteArray& bytes)
{
    const std::optional<HeifPrimary> primary = openHeif(bytes);
    if (!primary)
        return std::nullopt;
    const HeifHandle& handle = primary->handle;
    const HeifLibrary* heif = heifLibrary();
    if (!withinBound(heif->image_handle_get_width(handle.get()), heif->image_handle_get_height(handle.get())))
        return std::nullopt;

    const bool alpha = heif->image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* rawImage = nullptr;
    const heif_error decodeError =
        heif->decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                           alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    const HeifImage decoded(rawImage);
    if (decodeError.code != heif_error_Ok || !decoded)
        return std::nullopt;

    // The decoded plane's own size and stride, whatever the header announced.
    int stride = 0;
    const uint8_t* pixels = heif->image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int width = heif->image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif->image_get_height(decoded.get(), heif_channel_interleaved);
    const int pixelBytes = alpha ? 4 : 3;
    if (!pixels || !withinBound(width, height) ||
        heif->image_get_bits_per_pixel(decoded.get(), heif_channel_interleaved) != pixelBytes * 8 ||
        qint64(stride) < qint64(width) * pixelBytes)
        return std::nullopt;

    const QImage::Format format = !alpha ? QImage::Format_RGB888
                                  : heif->image_handle_is_premultiplied_alpha(handle.get())
                                      ? QImage::Format_RGBA8888_Premultiplied
                                      : QImage::Format_RGBA8888;
    // A deep copy: the pixels belong to the decoded heif_image, freed on return.
    QImage image = QImage(pixels, width, height, stride, format).copy();
    if (image.isNull())
        return std::nullopt;
    return Picture{std::move(image), heifProfile(handle.get())};
}

std::optional<QSize> qtHeader(const QByteArray& bytes, const char* format)
{
    return readWithQt<QSize>(bytes, format, [](QImageReader& reader) -> std::optional<QSize> {
        if (!reader.canRead())
            return std::nullopt;
        return reader.size();
    });
}

std::optional<QSize> heifHeader(const QByteArray& bytes)
{
    const std::optional<HeifPrimary> primary = openHeif(bytes);
    if (!primary)
        return std::nullopt;
    const HeifLibrary* heif = heifLibrary();
    return QSize(heif->image_handle_get_width(primary->handle.get()),
                 heif->image_handle_get_height(primary->handle.get()));
}

} // namespace

std::optional<QSize> announcedSize(const QByteArray& bytes, const QString& mimeType)
{
    if (bytes.isEmpty())
        return std::nullopt;
    std::optional<QSize> size;
    if (mimeType == QLatin1String("image/png"))
        size = qtHeader(bytes, "png");
    else if (mimeType == QLatin1String("image/tiff"))
        size = qtHeader(bytes, "tiff");
    else if (mimeType == QLatin1String("image/jpeg"))
        size = qtHeader(bytes, "jpeg");
    else if (mimeType == QLatin1String("image/heic") || mimeType == QLatin1String("image/heif"))
        size = heifHeader(bytes);
    if (!size || size->isEmpty())
        return std::nullopt;
    // A PNG is kept as it is and never decoded whole; every other type is decoded whole to be converted.
    if (mimeType != QLatin1String("image/png") && !withinBound(size->width(), size->height()))
        return std::nullopt;
    return size;
}

std::optional<Picture> decode(const QByteArray& bytes, const QString& mimeType)
{
    if (bytes.isEmpty())
        return std::nullopt;
    if (mimeType == QLatin1String("image/tiff"))
        return decodeWithQt(bytes, "tiff");
    if (mimeType == QLatin1String("image/jpeg"))
        return JpegDecoder::decode({reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size())});
    if (mimeType == QLatin1String("image/heic") || mimeType == QLatin1String("image/heif"))
        return readHeif(bytes);
    return std::nullopt;
}

std::optional<QByteArray> toPNG(const QByteArray& bytes, const QString& mimeType)
{
    std::optional<Converted> converted = convert(bytes, mimeType);
    if (!converted)
        return std::nullopt;
    return std::move(converted->png);
}

std::optional<Converted> convert(const QByteArray& bytes, const QString& mimeType, int thumbnailBox)
{
    Converted converted;
    const auto append = [&](QByteArrayView piece) {
        converted.png.append(piece);
        return true;
    };
    if (convert(bytes, mimeType, append, thumbnailBox, &converted.thumbnail) != Outcome::converted)
        return std::nullopt;
    return converted;
}

Outcome convert(const QByteArray& bytes, const QString& mimeType, const PngEncoder::Sink& sink, int thumbnailBox,
                QImage* thumbnail)
{
    // A JPEG is encoded as it decodes: the PNG's bands deflate the rows already decoded.
    std::unique_ptr<PngEncoder::Pipeline> pipeline;
    std::optional<Picture> picture;
    if (mimeType == QLatin1String("image/jpeg") && !bytes.isEmpty()) {
        JpegDecoder::Options options;
        // Started with the first rows decoded, so that a picture refused at once starts no threads.
        options.rows = [&pipeline, started = false](const QImage& image, int rows) mutable {
            if (rows == 0)
                return;
            if (!std::exchange(started, true) && PngEncoder::Pipeline::takes(image))
                pipeline = std::make_unique<PngEncoder::Pipeline>(image);
            if (pipeline)
                pipeline->rowsFinal(rows);
        };
        picture =
            JpegDecoder::decode({reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size())}, options);
    } else {
        picture = decode(bytes, mimeType);
    }
    if (!picture) {
        qCDebug(lcImage) << "refused a picture of type" << mimeType << "of" << bytes.size() << "bytes";
        return Outcome::refused;
    }
    // The scaling reads the same pixels as the encoder, on a thread of its own beside the encoder's bands.
    QImage scaled;
    std::optional<std::thread> scaler;
    if (thumbnailBox > 0 && thumbnail) {
        try {
            scaler.emplace([&] { scaled = fitted(picture->image, thumbnailBox); });
        } catch (const std::system_error&) {
            scaled = fitted(picture->image, thumbnailBox);
        }
    }
    bool given = true;
    const auto handOn = [&](QByteArrayView piece) { return given = sink(piece); };
    const bool made = pipeline && pipeline->running() ? pipeline->finish(picture->iccProfile, handOn)
                                                      : PngEncoder::encode(picture->image, picture->iccProfile, handOn);
    if (scaler)
        scaler->join();
    if (!scaled.isNull() && !scaled.colorSpace().isValid() && !picture->iccProfile.isEmpty())
        scaled.setColorSpace(QColorSpace::fromIccProfile(picture->iccProfile));
    if (!given)
        return Outcome::notTaken;
    if (!made)
        return Outcome::refused;
    if (thumbnail)
        *thumbnail = std::move(scaled);
    return Outcome::converted;
}

QImage fitted(const QImage& image, int box)
{
    if (image.isNull() || box <= 0 || (image.width() <= box && image.height() <= box))
        return image;
    // A smooth scale reads every pixel of the picture: a large one is first sampled at four times the box, which
    // once scaled down looks alike and costs a fraction of the time.
    const QImage* source = &image;
    QImage sampled;
    const qint64 sampleEdge = qint64(4) * box;
    if (qint64(image.width()) * image.height() > 4 * sampleEdge * sampleEdge) {
        sampled = image.scaled(box * 4, box * 4, Qt::KeepAspectRatio, Qt::FastTransformation);
        source = &sampled;
    }
    QImage scaled = source->scaled(box, box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.colorSpace().isValid())
        scaled.setColorSpace(image.colorSpace());
    return scaled;
}

} // namespace ImageConvert
