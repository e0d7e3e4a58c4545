#include "image/PngEncoder.h"

#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

namespace PngEncoder {

namespace {

constexpr int kMaxBands = 16;
// Below this much filtered data a band costs more in starting a thread than it saves.
constexpr qint64 kMinBandBytes = 1 << 20;
constexpr qsizetype kIdatBytes = 1 << 20;
constexpr uchar kSubFilter = 1;

enum ColourType : uchar { grey = 0, rgb = 2, rgba = 6 };

// How a row of the picture becomes a row of PNG samples.
enum class Samples {
    asStored,      // already in PNG order: 8-bit grey, RGB888, RGBA8888
    bigEndian16,   // 16-bit samples in the machine's order: Grayscale16, RGBA64
    rgbx64ToRgb16, // RGBX64 without its padding sample
    rgb32ToRgb8,   // RGB32 without its padding byte, each band's rows turned on its own thread
};

struct Layout {
    QImage image;
    ColourType colourType;
    uchar bitDepth;
    int pixelBytes;
    Samples samples;
};

std::optional<Layout> layoutOf(const QImage& image)
{
    if (image.format() == QImage::Format_Grayscale8)
        return Layout{image, grey, 8, 1, Samples::asStored};
    if (image.format() == QImage::Format_Grayscale16)
        return Layout{image, grey, 16, 2, Samples::bigEndian16};
    // Decoders give opaque colour as RGB32 more often than not: it is not turned whole into another picture.
    if (image.format() == QImage::Format_RGB32)
        return Layout{image, rgb, 8, 3, Samples::rgb32ToRgb8};
    const bool alpha = image.hasAlphaChannel();
    const bool deep = image.depth() > 32 || image.pixelFormat().redSize() > 8;
    const QImage::Format format = deep    ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                                  : alpha ? QImage::Format_RGBA8888
                                          : QImage::Format_RGB888;
    QImage converted = image.convertToFormat(format);
    if (converted.isNull())
        return std::nullopt;
    if (deep)
        return Layout{converted, alpha ? rgba : rgb, 16, alpha ? 8 : 6,
                      alpha ? Samples::bigEndian16 : Samples::rgbx64ToRgb16};
    return Layout{converted, alpha ? rgba : rgb, 8, alpha ? 4 : 3, Samples::asStored};
}

// Row y as PNG samples: the picture's own row, or scratch filled from it.
const uchar* samplesOf(const Layout& layout, int y, uchar* scratch)
{
    const uchar* row = layout.image.constScanLine(y);
    const auto* in = reinterpret_cast<const quint16*>(row);
    const qsizetype width = layout.image.width();
    switch (layout.samples) {
    case Samples::asStored:
        return row;
    case Samples::bigEndian16:
        for (qsizetype i = 0; i < width * layout.pixelBytes / 2; ++i)
            qToBigEndian(in[i], scratch + 2 * i);
        return scratch;
    case Samples::rgbx64ToRgb16:
        for (qsizetype x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                qToBigEndian(in[4 * x + c], scratch + 6 * x + 2 * c);
        return scratch;
    case Samples::rgb32ToRgb8: {
        const auto* pixels = reinterpret_cast<const QRgb*>(row);
        for (qsizetype x = 0; x < width; ++x) {
            scratch[3 * x] = uchar(qRed(pixels[x]));
            scratch[3 * x + 1] = uchar(qGreen(pixels[x]));
            scratch[3 * x + 2] = uchar(qBlue(pixels[x]));
        }
        return scratch;
    }
    }
    return row;
}

// The rows of a picture being decoded that are final: each band waits here until all of its rows are. The waiting
// threads are woken only when a band's last row comes, not with every row.
class RowGate final {
public:
    RowGate(int rows, std::vector<int> bandEnds)
        : m_rows(rows)
        , m_bandEnds(std::move(bandEnds))
    {
    }

    // Rows below rows are final, or the picture is given up when abandoned.
    void open(int rows, bool abandoned = false)
    {
        bool wake = abandoned;
        {
            const std::lock_guard lock(m_mutex);
            wake = wake || std::any_of(m_bandEnds.cbegin(), m_bandEnds.cend(),
                                       [&](int end) { return end > m_ready && end <= rows; });
            m_ready = std::max(rows, m_ready);
            m_abandoned = m_abandoned || abandoned;
        }
        if (wake)
            m_changed.notify_all();
    }

    // Waits until the rows below end are final: false once the picture was given up.
    bool waitFor(int end)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_abandoned || m_ready >= end; });
        return !m_abandoned;
    }

    int rows() const { return m_rows; }

private:
    const int m_rows;
    const std::vector<int> m_bandEnds;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ready = 0;
    bool m_abandoned = false;
};

// One band of rows, deflated on its own; every band but the last ends on a byte boundary without closing the
// stream, so that the bands' outputs follow each other as one stream.
struct Band {
    int first = 0;
    int end = 0;
    bool last = false;
    std::vector<uchar> deflated;
    uLong adler = 0;
    qint64 filteredBytes = 0;
    bool ok = false;
};

class Deflater final {
public:
    explicit Deflater(Band& band)
        : m_band(band)
    {
        m_ready = deflateInit2(&m_stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ready() const { return m_ready; }

    bool add(const uchar* data, uInt size)
    {
        m_stream.next_in = const_cast<Bytef*>(data);
        m_stream.avail_in = size;
        while (m_stream.avail_in > 0) {
            makeRoom();
            if (deflate(&m_stream, Z_NO_FLUSH) == Z_STREAM_ERROR)
                return false;
        }
        return true;
    }

    bool finish(bool last)
    {
        int status;
        do {
            makeRoom();
            status = deflate(&m_stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        } while (last ? status == Z_OK : m_stream.avail_out == 0);
        m_band.deflated.resize(m_band.deflated.size() - m_stream.avail_out);
        return last ? status == Z_STREAM_END : status != Z_STREAM_ERROR;
    }

private:
    void makeRoom()
    {
        if (m_stream.avail_out > 0)
            return;
        std::vector<uchar>& out = m_band.deflated;
        const size_t used = out.size();
        out.resize(used + std::clamp<size_t>(used / 2, 64 * 1024, 1 << 30));
        m_stream.next_out = out.data() + used;
        m_stream.avail_out = uInt(out.size() - used);
    }

    Band& m_band;
    z_stream m_stream{};
    bool m_ready = false;
};

void compress(const Layout& layout, Band& band, RowGate* gate = nullptr) noexcept
{
    try {
        const qsizetype rowBytes = qsizetype(layout.image.width()) * layout.pixelBytes;
        const int bpp = layout.pixelBytes;
        std::vector<uchar> scratch(layout.samples == Samples::asStored ? 0 : size_t(rowBytes));
        std::vector<uchar> filtered(size_t(rowBytes) + 1);
        // A photo deflates to about half; the buffer grows when it does not.
        band.deflated.reserve(size_t(filtered.size()) * size_t(band.end - band.first) / 2 + 1024);
        Deflater deflater(band);
        if (!deflater.ready())
            return;
        if (gate && !gate->waitFor(band.end))
            return;
        uLong adler = adler32(0, nullptr, 0);
        for (int y = band.first; y < band.end; ++y) {
            const uchar* s = samplesOf(layout, y, scratch.data());
            uchar* f = filtered.data();
            f[0] = kSubFilter;
            std::memcpy(f + 1, s, size_t(std::min<qsizetype>(bpp, rowBytes)));
            for (qsizetype i = bpp; i < rowBytes; ++i)
                f[1 + i] = uchar(s[i] - s[i - bpp]);
            adler = adler32(adler, f, uInt(filtered.size()));
            if (!deflater.add(f, uInt(filtered.size())))
                return;
        }
        if (!deflater.finish(band.last))
            return;
        band.adler = adler;
        band.filteredBytes = qint64(filtered.size()) * (band.end - band.first);
        band.ok = true;
    } catch (const std::bad_alloc&) {
        band.ok = false;
    }
}

int bandCount(const Layout& layout, int requested)
{
    const int height = layout.image.height();
    if (requested > 0)
        return std::clamp(requested, 1, height);
    const qint64 filtered = (qint64(layout.image.width()) * layout.pixelBytes + 1) * height;
    const qint64 cores = std::max(1u, std::thread::hardware_concurrency());
    return int(std::clamp<qint64>(filtered / kMinBandBytes, 1, std::min<qint64>({kMaxBands, cores, height})));
}

void appendBigEndian(QByteArray& out, quint32 value)
{
    uchar bytes[4];
    qToBigEndian(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

void appendChunk(QByteArray& out, const char* type, const QByteArray& data)
{
    appendBigEndian(out, quint32(data.size()));
    const qsizetype start = out.size();
    out.append(type, 4).append(data);
    appendBigEndian(
        out, quint32(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(out.size() - start))));
}

// Cuts the image data into IDAT chunks of at most kIdatBytes.
class IdatWriter final {
public:
    explicit IdatWriter(QByteArray& out)
        : m_out(out)
    {
    }

    void append(const uchar* data, size_t size)
    {
        while (size > 0) {
            if (m_start < 0) {
                m_start = m_out.size();
                m_out.append("\0\0\0\0IDAT", 8);
            }
            const size_t room = size_t(kIdatBytes - (m_out.size() - m_start - 8));
            const size_t taken = std::min(room, size);
            m_out.append(reinterpret_cast<const char*>(data), qsizetype(taken));
            data += taken;
            size -= taken;
            if (taken == room)
                close();
        }
    }

    void finish()
    {
        if (m_start >= 0)
            close();
    }

private:
    void close()
    {
        const qsizetype length = m_out.size() - m_start - 8;
        qToBigEndian(quint32(length), m_out.data() + m_start);
        appendBigEndian(m_out, quint32(crc32(0, reinterpret_cast<const Bytef*>(m_out.constData() + m_start + 4),
                                             uInt(length + 4))));
        m_start = -1;
    }

    QByteArray& m_out;
    qsizetype m_start = -1;
};

// An ICC profile's header names the colour model of the data it describes: only a matching one goes in.
bool profileFits(const QByteArray& profile, ColourType type)
{
    constexpr qsizetype kHeaderBytes = 128;
    if (profile.size() < kHeaderBytes)
        return false;
    const QByteArray model = profile.mid(16, 4);
    return type == grey ? model == "GRAY" : model == "RGB ";
}

QByteArray iccpChunk(const QByteArray& profile)
{
    uLongf size = compressBound(uLong(profile.size()));
    QByteArray chunk("ICC profile\0\0", 13); // name, end of name, compression method 0 (deflate)
    const qsizetype header = chunk.size();
    chunk.resize(header + qsizetype(size));
    if (compress2(reinterpret_cast<Bytef*>(chunk.data() + header), &size,
                  reinterpret_cast<const Bytef*>(profile.constData()), uLong(profile.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return {};
    chunk.resize(header + qsizetype(size));
    return chunk;
}

} // namespace

namespace {

std::vector<Band> bandsOf(const Layout& layout, int count)
{
    std::vector<Band> bands(static_cast<size_t>(count));
    const int height = layout.image.height();
    for (size_t i = 0; i < bands.size(); ++i) {
        bands[i].first = int(qint64(height) * qint64(i) / qint64(bands.size()));
        bands[i].end = int(qint64(height) * qint64(i + 1) / qint64(bands.size()));
        bands[i].last = i + 1 == bands.size();
    }
    return bands;
}

// deflate takes a row in one piece.
bool rowsFit(const Layout& layout)
{
    return qint64(layout.image.width()) * layout.pixelBytes < qint64(UINT_MAX) / 2;
}

// Hands the PNG of the bands to sink, a piece for each band as soon as it is done (done(i) waits for band i): the
// chunks before the image data with the first, each band's data as IDAT chunks of its own, the end with the last.
bool handOn(const Layout& layout, std::vector<Band>& bands, const QByteArray& iccProfile,
            const std::function<void(size_t)>& done, const Sink& sink)
{
    QByteArray out;
    out.append("\x89PNG\r\n\x1A\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian(quint32(layout.image.width()), header.data());
    qToBigEndian(quint32(layout.image.height()), header.data() + 4);
    header[8] = char(layout.bitDepth);
    header[9] = char(layout.colourType); // then deflate, adaptive filtering, no interlace: all 0
    appendChunk(out, "IHDR", header);
    if (profileFits(iccProfile, layout.colourType)) {
        if (const QByteArray chunk = iccpChunk(iccProfile); !chunk.isEmpty())
            appendChunk(out, "iCCP", chunk);
    }

    IdatWriter idat(out);
    const uchar zlibHeader[2] = {0x78, 0x01}; // deflate with a 32 KiB window, fastest level
    idat.append(zlibHeader, sizeof zlibHeader);
    uLong adler = adler32(0, nullptr, 0);
    for (size_t i = 0; i < bands.size(); ++i) {
        done(i);
        Band& band = bands[i];
        if (!band.ok)
            return false;
        adler = adler32_combine(adler, band.adler, z_off_t(band.filteredBytes));
        out.reserve(out.size() + qsizetype(band.deflated.size()) + qsizetype(band.deflated.size()) / kIdatBytes * 12 +
                    64);
        idat.append(band.deflated.data(), band.deflated.size());
        std::vector<uchar>().swap(band.deflated);
        if (i + 1 == bands.size()) {
            uchar trailer[4];
            qToBigEndian(quint32(adler), trailer);
            idat.append(trailer, sizeof trailer);
        }
        idat.finish();
        if (i + 1 == bands.size())
            appendChunk(out, "IEND", {});
        if (!sink(QByteArrayView(out)))
            return false;
        out.clear();
    }
    return true;
}

// The whole PNG in memory, its pieces joined.
std::optional<QByteArray> joined(const std::function<bool(const Sink&)>& make)
{
    QByteArray png;
    if (!make([&](QByteArrayView piece) {
            png.append(piece);
            return true;
        }))
        return std::nullopt;
    return png;
}

} // namespace

bool encode(const QImage& image, const QByteArray& iccProfile, const Sink& sink, int bandsWanted)
{
    if (image.isNull())
        return false;
    try {
        const std::optional<Layout> layout = layoutOf(image);
        if (!layout || !rowsFit(*layout))
            return false;
        std::vector<Band> bands = bandsOf(*layout, bandCount(*layout, bandsWanted));
        // Band 0, and any band no thread could be started for, on the calling thread; the others on threads of their
        // own, joined in order as their pieces are handed on.
        std::vector<std::thread> threads;
        threads.reserve(bands.size());
        size_t started = 1;
        for (; started < bands.size(); ++started) {
            try {
                threads.emplace_back(compress, std::cref(*layout), std::ref(bands[started]), nullptr);
            } catch (const std::system_error&) {
                break;
            }
        }
        const auto joinAll = qScopeGuard([&] {
            for (std::thread& thread : threads) {
                if (thread.joinable())
                    thread.join();
            }
        });
        return handOn(
            *layout, bands, iccProfile,
            [&](size_t i) {
                if (i == 0 || i >= started)
                    compress(*layout, bands[i]);
                else
                    threads[i - 1].join();
            },
            sink);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::optional<QByteArray> encode(const QImage& image, const QByteArray& iccProfile, int bandsWanted)
{
    return joined([&](const Sink& sink) { return encode(image, iccProfile, sink, bandsWanted); });
}

struct Pipeline::State {
    State(Layout pixels, std::vector<Band> parts)
        : layout(std::move(pixels))
        , gate(layout.image.height(), endsOf(parts))
        , bands(std::move(parts))
    {
    }

    static std::vector<int> endsOf(const std::vector<Band>& bands)
    {
        std::vector<int> ends;
        for (const Band& band : bands)
            ends.push_back(band.end);
        return ends;
    }

    // The decoder's pixels, shared.
    Layout layout;
    RowGate gate;
    std::vector<Band> bands;
    std::vector<std::thread> threads;
    // The bands no thread could be started for, compressed by finish().
    size_t started = 0;
    bool finished = false;
};

bool Pipeline::takes(const QImage& image)
{
    const QImage::Format format = image.format();
    return !image.isNull() &&
           (format == QImage::Format_Grayscale8 || format == QImage::Format_RGB888 || format == QImage::Format_RGB32);
}

Pipeline::Pipeline(const QImage& image)
{
    if (!takes(image))
        return;
    try {
        // A copy that shares the decoder's pixels, and keeps them should the decoder give up the picture.
        std::optional<Layout> layout = layoutOf(image);
        if (!layout || !rowsFit(*layout))
            return;
        // Twice as many bands as cores, at most 32: the last band, the one left to deflate once the last row is
        // decoded, is short.
        const qint64 filtered = (qint64(image.width()) * layout->pixelBytes + 1) * image.height();
        const qint64 cores = std::max(1u, std::thread::hardware_concurrency());
        const int count = int(std::clamp<qint64>(filtered / kMinBandBytes, 1,
                                                 std::min<qint64>({2 * kMaxBands, 2 * cores, image.height()})));
        m_state = std::make_unique<State>(*layout, bandsOf(*layout, count));
        State& state = *m_state;
        // Reserved first: once a thread runs, nothing here may throw.
        state.threads.reserve(state.bands.size());
        for (; state.started < state.bands.size(); ++state.started) {
            try {
                state.threads.emplace_back(compress, std::cref(state.layout), std::ref(state.bands[state.started]),
                                           &state.gate);
            } catch (const std::system_error&) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        m_state.reset();
    }
}

Pipeline::~Pipeline()
{
    if (!m_state || m_state->finished)
        return;
    m_state->gate.open(0, true);
    for (std::thread& thread : m_state->threads) {
        if (thread.joinable())
            thread.join();
    }
}

bool Pipeline::running() const
{
    return bool(m_state);
}

void Pipeline::rowsFinal(int rows)
{
    if (m_state)
        m_state->gate.open(rows);
}

bool Pipeline::finish(const QByteArray& iccProfile, const Sink& sink)
{
    if (!m_state || m_state->finished)
        return false;
    State& state = *m_state;
    state.gate.open(state.gate.rows());
    bool made = false;
    try {
        made = handOn(
            state.layout, state.bands, iccProfile,
            [&](size_t i) {
                if (i >= state.started)
                    compress(state.layout, state.bands[i]);
                else
                    state.threads[i].join();
            },
            sink);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    // Every row is final: the bands still running finish on their own.
    for (std::thread& thread : state.threads) {
        if (thread.joinable())
            thread.join();
    }
    state.finished = true;
    return made;
}

std::optional<QByteArray> Pipeline::finish(const QByteArray& iccProfile)
{
    return joined([&](const Sink& sink) { return finish(iccProfile, sink); });
}

} // namespace PngEncoder
