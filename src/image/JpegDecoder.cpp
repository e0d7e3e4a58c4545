#include "image/JpegDecoder.h"

#include "image/Exif.h"
#include "image/ImageConvert.h"

#include <QIODevice>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg reports failures by calling back, and a callback can only leave by a long jump. The functions that arm
// the jump (readHeader, readPixels) hold nothing that needs destroying, so the jump skips no destructor; everything
// libjpeg allocates belongs to the decompress object, which Decoding destroys however the decode ends.

namespace JpegDecoder {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr JDIMENSION kRowsPerRead = 16;

struct Errors {
    jpeg_error_mgr manager; // first: libjpeg hands its address back to the callbacks
    std::jmp_buf escape;
};

[[noreturn]] void escape(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Errors*>(info->err)->escape, 1);
}

// Warnings that say nothing about the data: an unknown JFIF revision, an unknown Adobe colour transform code.
bool harmless(int code)
{
    return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM;
}

// After any other warning libjpeg would go on, padding data that ended early with grey and skipping corrupt
// stretches: the decode ends there instead.
void onMessage(j_common_ptr info, int level)
{
    if (level < 0 && !harmless(info->err->msg_code))
        escape(info);
}

void silently(j_common_ptr) {}

// A libjpeg data source that reads a device in chunks, so that a decode reads no more than it uses.
struct DeviceSource {
    jpeg_source_mgr manager; // first: libjpeg holds its address as the source
    QIODevice* device;
    JOCTET* buffer;
};

void startSource(j_decompress_ptr) {}
void endSource(j_decompress_ptr) {}

boolean fillFromDevice(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<DeviceSource*>(info->src);
    qint64 got = source->device->read(reinterpret_cast<char*>(source->buffer), qint64(kReadChunk));
    if (got <= 0) {
        // onMessage ends the decode here; should a warning ever return, libjpeg gets an end marker, as from its own
        // sources.
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skipInDevice(j_decompress_ptr info, long count)
{
    jpeg_source_mgr* source = info->src;
    if (count <= 0)
        return;
    while (size_t(count) > source->bytes_in_buffer) {
        count -= long(source->bytes_in_buffer);
        fillFromDevice(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= size_t(count);
}

struct Input {
    std::span<const uchar> bytes;
    QIODevice* device = nullptr;
};

struct Decoding {
    Decoding() = default;
    ~Decoding()
    {
        std::free(icc);
        jpeg_destroy_decompress(&info);
    }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;

    jpeg_decompress_struct info{};
    Errors errors{};
    JOCTET* icc = nullptr;
    unsigned iccLength = 0;
};

bool readHeader(Decoding& d, const Input& input)
{
    jpeg_decompress_struct& info = d.info;
    info.err = jpeg_std_error(&d.errors.manager);
    d.errors.manager.error_exit = escape;
    d.errors.manager.emit_message = onMessage;
    d.errors.manager.output_message = silently;
    if (setjmp(d.errors.escape))
        return false;
    jpeg_create_decompress(&info);
    if (input.device) {
        auto* source = static_cast<DeviceSource*>(
            (*info.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&info), JPOOL_PERMANENT, sizeof(DeviceSource)));
        source->device = input.device;
        source->buffer = static_cast<JOCTET*>(
            (*info.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&info), JPOOL_PERMANENT, kReadChunk));
        source->manager.init_source = startSource;
        source->manager.fill_input_buffer = fillFromDevice;
        source->manager.skip_input_data = skipInDevice;
        source->manager.resync_to_restart = jpeg_resync_to_restart;
        source->manager.term_source = endSource;
        source->manager.next_input_byte = nullptr;
        source->manager.bytes_in_buffer = 0;
        info.src = &source->manager;
    } else {
        jpeg_mem_src(&info, input.bytes.data(), static_cast<unsigned long>(input.bytes.size()));
    }
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    if (!jpeg_read_icc_profile(&info, &d.icc, &d.iccLength))
        d.icc = nullptr;
    return true;
}

// The largest reduction libjpeg does in its DCT that keeps the longer edge at box or more.
unsigned denominatorFor(JDIMENSION width, JDIMENSION height, int box)
{
    if (box <= 0)
        return 1;
    const JDIMENSION longer = std::max(width, height);
    for (unsigned denominator : {8u, 4u, 2u}) {
        if ((longer + denominator - 1) / denominator >= JDIMENSION(box))
            return denominator;
    }
    return 1;
}

// CMYK as Adobe's programs store it, inverted, turned into RGB the way other readers do it.
void cmykToRgb(const JSAMPLE* in, uchar* out, JDIMENSION width, bool padded)
{
    for (JDIMENSION x = 0; x < width; ++x, in += 4) {
        const int k = in[3];
        const uchar r = uchar(in[0] * k / 255), g = uchar(in[1] * k / 255), b = uchar(in[2] * k / 255);
        if (padded) {
            reinterpret_cast<QRgb*>(out)[x] = qRgb(r, g, b);
        } else {
            out[3 * x] = r;
            out[3 * x + 1] = g;
            out[3 * x + 2] = b;
        }
    }
}

bool readPixels(Decoding& d, const Options& options, QImage& image, bool asDecoded)
{
    jpeg_decompress_struct& info = d.info;
    if (setjmp(d.errors.escape))
        return false;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr J_COLOR_SPACE kRgb32 = JCS_EXT_BGRA; // the A variant: its fourth byte is always 0xFF
#else
    constexpr J_COLOR_SPACE kRgb32 = JCS_EXT_ARGB;
#endif
    info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : options.padded ? kRgb32 : JCS_EXT_RGB;
    info.scale_num = 1;
    info.scale_denom = denominatorFor(info.image_width, info.image_height, options.box);
    info.dct_method = options.fast ? JDCT_IFAST : JDCT_ISLOW;
    info.do_fancy_upsampling = options.fast ? FALSE : TRUE;
    jpeg_start_decompress(&info);

    const QImage::Format format = grey             ? QImage::Format_Grayscale8
                                  : options.padded ? QImage::Format_RGB32
                                                   : QImage::Format_RGB888;
    image = QImage(int(info.output_width), int(info.output_height), format);
    if (image.isNull())
        return false;
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const JSAMPARRAY cmykRows = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                                 info.output_width * 4, kRowsPerRead)
                                     : nullptr;
    const auto* progress = asDecoded && options.rows ? &options.rows : nullptr;
    if (progress)
        (*progress)(image, 0);
    JSAMPROW rows[kRowsPerRead];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION wanted = std::min(kRowsPerRead, info.output_height - first);
        for (JDIMENSION i = 0; i < wanted; ++i)
            rows[i] = cmyk ? cmykRows[i] : bits + qsizetype(first + i) * stride;
        const JDIMENSION got = jpeg_read_scanlines(&info, rows, wanted);
        if (got == 0)
            return false;
        for (JDIMENSION i = 0; cmyk && i < got; ++i)
            cmykToRgb(cmykRows[i], bits + qsizetype(first + i) * stride, info.output_width, options.padded);
        if (progress)
            (*progress)(image, int(info.output_scanline));
    }
    // Reads on to the end-of-image marker: a picture whose data stops short of it is refused too.
    jpeg_finish_decompress(&info);
    return true;
}

std::optional<Exif::Info> exifOf(const jpeg_decompress_struct& info)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1)
            continue;
        if (auto exif = Exif::read({marker->data, marker->data_length}))
            return exif;
    }
    return std::nullopt;
}

// Whether a thumbnail of the given size shows the whole picture of width by height: its shorter edge is within a
// pixel of the picture's proportions (a 4:3 thumbnail of a 3:2 picture has bars or is cropped).
bool proportional(QSize thumbnail, qint64 width, qint64 height)
{
    return std::abs(thumbnail.width() * height - thumbnail.height() * width) <= std::max(width, height);
}

std::optional<Picture> decodeFrom(const Input& input, const Options& options)
{
    Decoding d;
    if (!readHeader(d, input))
        return std::nullopt;
    const qint64 width = d.info.image_width;
    const qint64 height = d.info.image_height;
    if (width <= 0 || height <= 0 || width * height > ImageConvert::kMaxPixels)
        return std::nullopt;

    Picture picture;
    if (d.icc)
        picture.iccProfile = QByteArray(reinterpret_cast<const char*>(d.icc), qsizetype(d.iccLength));
    const Exif::Info exif = exifOf(d.info).value_or(Exif::Info{});

    if (options.embeddedThumbnail && options.box > 0 && !exif.thumbnail.empty()) {
        const Options whole{
            .box = 0, .fast = options.fast, .embeddedThumbnail = false, .padded = options.padded, .rows = {}};
        std::optional<Picture> thumbnail = decodeFrom(Input{exif.thumbnail}, whole);
        if (thumbnail && std::max(thumbnail->image.width(), thumbnail->image.height()) >= options.box &&
            proportional(thumbnail->image.size(), width, height)) {
            picture.image = Exif::upright(thumbnail->image, exif.orientation);
            return picture;
        }
    }

    if (!readPixels(d, options, picture.image, exif.orientation < 2 || exif.orientation > 8))
        return std::nullopt;
    picture.image = Exif::upright(picture.image, exif.orientation);
    return picture;
}

} // namespace

std::optional<Picture> decode(std::span<const uchar> bytes, const Options& options)
{
    if (!looksLikeJpeg(bytes))
        return std::nullopt;
    return decodeFrom(Input{bytes}, options);
}

std::optional<Picture> decode(QIODevice& device, const Options& options)
{
    const QByteArray head = device.peek(3);
    if (!looksLikeJpeg({reinterpret_cast<const uchar*>(head.constData()), size_t(head.size())}))
        return std::nullopt;
    return decodeFrom(Input{{}, &device}, options);
}

bool looksLikeJpeg(std::span<const uchar> head)
{
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

} // namespace JpegDecoder
