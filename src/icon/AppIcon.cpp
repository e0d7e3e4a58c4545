#include "icon/AppIcon.h"

#include "base/FdIo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace AppIcon {

namespace {

constexpr quint32 kPaper = 0xF5F4F0;
constexpr quint32 kCubeFill = 0xF0E4D1;
constexpr quint32 kCubeOutline = 0x8A5A24;
constexpr quint32 kTrayOutline = 0x1D1A15;

constexpr double kUnits = 100;
constexpr double kCornerRadius = 22.5;
constexpr double kCubeLineWidth = 4.5;
constexpr double kTrayLineWidth = 5;

// The unit square covers 824/1024 of the picture's side, 100/1024 from the left and 90/1024 from the top.
constexpr double kArtworkShare = 824.0 / 1024;
constexpr double kLeftMargin = 100.0 / 1024;
constexpr double kTopMargin = 90.0 / 1024;
constexpr double kShadowOffset = 0.01;
constexpr double kShadowRadius = 0.02;
constexpr double kShadowAlpha = 0.3;

constexpr double kMenuPoints = 18;
constexpr double kMenuSilhouetteWidth = 7;
constexpr double kMenuGrooveWidth = 5;
constexpr double kMenuTrayWidth = 9;

constexpr int kTemporaryNameAttempts = 64;

QPainterPath polygon(const QList<QPointF>& points)
{
    QPainterPath path;
    path.moveTo(points.front());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    path.closeSubpath();
    return path;
}

// A Gaussian blur narrower than this is done with its exact kernel, a wider one with three box blurs, which cost
// the same at any width and differ from the Gaussian by less than 3 %.
constexpr double kExactBlurLimit = 2;

// The kernel of a Gaussian blur of standard deviation sigma, centred: each weight is the Gaussian's mass over one
// pixel, so that a blur narrower than a pixel still softens an edge by its fraction.
std::vector<float> gaussianKernel(double sigma)
{
    const int reach = int(std::ceil(3 * sigma));
    const double scale = 1 / (std::sqrt(2.0) * sigma);
    std::vector<float> weights;
    for (int k = -reach; k <= reach; ++k)
        weights.push_back(float(0.5 * (std::erf((k + 0.5) * scale) - std::erf((k - 0.5) * scale))));
    return weights;
}

// A side x side picture of one channel, row by row. The filters below run down its columns a whole row at a time,
// which keeps the memory access in order and lets the compiler vectorise them; rows are filtered by transposing.
struct Plane {
    int side;
    std::vector<float> values;

    float* row(int y) { return values.data() + size_t(y) * size_t(side); }
    const float* row(int y) const { return values.data() + size_t(y) * size_t(side); }
};

// Each pixel becomes the mean of the column's pixels from top rows above it to bottom rows below, with nothing
// beyond the edges.
void boxColumns(Plane& plane, int top, int bottom)
{
    const int side = plane.side;
    const Plane source = plane;
    std::vector<float> sum(size_t(side), 0.0f);
    for (int y = 0; y <= std::min(bottom, side - 1); ++y)
        for (int x = 0; x < side; ++x)
            sum[size_t(x)] += source.row(y)[x];
    const float scale = 1.0f / float(top + bottom + 1);
    for (int y = 0; y < side; ++y) {
        float* out = plane.row(y);
        for (int x = 0; x < side; ++x)
            out[x] = sum[size_t(x)] * scale;
        if (y + bottom + 1 < side) {
            const float* entering = source.row(y + bottom + 1);
            for (int x = 0; x < side; ++x)
                sum[size_t(x)] += entering[x];
        }
        if (y - top >= 0) {
            const float* leaving = source.row(y - top);
            for (int x = 0; x < side; ++x)
                sum[size_t(x)] -= leaving[x];
        }
    }
}

// Blurs down the columns with a Gaussian of standard deviation sigma.
void blurColumns(Plane& plane, double sigma)
{
    const int side = plane.side;
    if (sigma >= kExactBlurLimit) {
        // Three boxes of width d; for an even d the first two sit half a pixel to either side and the third is
        // d + 1 wide, so that the result stays centred.
        const int d = int(std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5));
        const int half = d / 2;
        const int near = d % 2 == 1 ? half : half - 1;
        boxColumns(plane, half, near);
        boxColumns(plane, near, half);
        boxColumns(plane, half, half);
        return;
    }
    const std::vector<float> kernel = gaussianKernel(sigma);
    const int reach = int(kernel.size() / 2);
    const Plane source = plane;
    std::fill(plane.values.begin(), plane.values.end(), 0.0f);
    for (int y = 0; y < side; ++y) {
        float* out = plane.row(y);
        for (int k = std::max(-reach, -y); k <= std::min(reach, side - 1 - y); ++k) {
            const float weight = kernel[size_t(k + reach)];
            const float* in = source.row(y + k);
            for (int x = 0; x < side; ++x)
                out[x] += weight * in[x];
        }
    }
}

// Moves the picture down by offset pixels, a fraction of a pixel shared between the two rows it falls on.
void shiftDown(Plane& plane, double offset)
{
    const int side = plane.side;
    const int whole = int(std::floor(offset));
    const auto part = float(offset - whole);
    const Plane source = plane;
    std::fill(plane.values.begin(), plane.values.end(), 0.0f);
    for (int y = 0; y < side; ++y) {
        float* out = plane.row(y);
        for (const auto& [from, weight] : {std::pair(y - whole, 1 - part), std::pair(y - whole - 1, part)}) {
            if (from < 0 || from >= side)
                continue;
            const float* in = source.row(from);
            for (int x = 0; x < side; ++x)
                out[x] += weight * in[x];
        }
    }
}

void transpose(Plane& plane)
{
    constexpr int kBlock = 32;
    const int side = plane.side;
    for (int y0 = 0; y0 < side; y0 += kBlock)
        for (int x0 = y0; x0 < side; x0 += kBlock)
            for (int y = y0; y < std::min(y0 + kBlock, side); ++y)
                for (int x = std::max(x0, y + 1); x < std::min(x0 + kBlock, side); ++x)
                    std::swap(plane.row(y)[x], plane.row(x)[y]);
}

// The alpha of a side x side picture, each cell the mean of a factor x factor block of its pixels (those inside).
Plane reducedAlpha(const QImage& artwork, int factor)
{
    const int side = artwork.width();
    const int reduced = (side + factor - 1) / factor;
    Plane alpha{reduced, std::vector<float>(size_t(reduced) * size_t(reduced))};
    for (int y = 0; y < side; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(artwork.constScanLine(y));
        float* out = alpha.row(y / factor);
        for (int x = 0; x < side; ++x)
            out[x / factor] += float(qAlpha(in[x]));
    }
    for (int y = 0; y < reduced; ++y) {
        const int rows = std::min(factor, side - y * factor);
        float* out = alpha.row(y);
        for (int x = 0; x < reduced; ++x)
            out[x] /= float(rows * std::min(factor, side - x * factor));
    }
    return alpha;
}

// A blur this wide is computed on the alpha reduced so that it stays at least this wide there: the shadow has no
// detail finer than its blur, and scaled back up it differs from the blur at full size by less than one level.
constexpr double kReducedSigma = 2.5;
constexpr int kMaxReduction = 4;

// The shadow the finished artwork casts: its alpha blurred once and moved down, in black at kShadowAlpha.
QImage shadowOf(const QImage& artwork)
{
    const int side = artwork.width();
    // A blur radius r spreads like a Gaussian whose standard deviation is r / 2.
    const double sigma = kShadowRadius * side / 2;
    const int factor = std::clamp(int(sigma / kReducedSigma), 1, kMaxReduction);
    Plane alpha = reducedAlpha(artwork, factor);
    transpose(alpha);
    blurColumns(alpha, sigma / factor);
    transpose(alpha);
    blurColumns(alpha, sigma / factor);
    shiftDown(alpha, kShadowOffset * side / factor);

    // Back to full size, each pixel between the four cells around its centre.
    const int reduced = alpha.side;
    const auto columns = static_cast<size_t>(side);
    std::vector<int> x0(columns), x1(columns);
    std::vector<float> fx(columns);
    const auto locate = [&](int i, int& lo, int& hi, float& weight) {
        const double at = std::clamp((i + 0.5) / factor - 0.5, 0.0, double(reduced - 1));
        lo = int(at);
        hi = std::min(lo + 1, reduced - 1);
        weight = float(at - lo);
    };
    for (int x = 0; x < side; ++x)
        locate(x, x0[size_t(x)], x1[size_t(x)], fx[size_t(x)]);
    QImage shadow(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        int y0, y1;
        float fy;
        locate(y, y0, y1, fy);
        const float* top = alpha.row(y0);
        const float* bottom = alpha.row(y1);
        auto* out = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const size_t a = size_t(x0[size_t(x)]), b = size_t(x1[size_t(x)]);
            const float w = fx[size_t(x)];
            const float upper = top[a] + (top[b] - top[a]) * w;
            const float lower = bottom[a] + (bottom[b] - bottom[a]) * w;
            const float value = upper + (lower - upper) * fy;
            out[x] = qRgba(0, 0, 0, int(std::clamp(value, 0.0f, 255.0f) * float(kShadowAlpha) + 0.5f));
        }
    }
    return shadow;
}

// The menu image's shape at one device pixel ratio, as alpha only.
QImage menuPicture(qreal devicePixelRatio)
{
    const int pixels = int(std::lround(kMenuPoints * devicePixelRatio));
    QImage picture(pixels, pixels, QImage::Format_Alpha8);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(0);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kMenuPoints / kUnits, kMenuPoints / kUnits);

    // The cube as a solid silhouette...
    painter.setPen(QPen(Qt::black, kMenuSilhouetteWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::black);
    for (const QList<QPointF>& face : cubeFaces(50, 6, 19))
        painter.drawPath(polygon(face));

    // ...with its three inner edges cut out as grooves.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(QPen(Qt::black, kMenuGrooveWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath grooves;
    grooves.moveTo(31, 15.5);
    grooves.lineTo(50, 25);
    grooves.lineTo(69, 15.5);
    grooves.moveTo(50, 25);
    grooves.lineTo(50, 48);
    painter.drawPath(grooves);

    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(Qt::black, kMenuTrayWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(trayPath(50, 9, 92));
    return picture;
}

QImage tinted(const QImage& shape, const QColor& tint)
{
    QImage image(shape.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(shape.devicePixelRatio());
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawImage(QPointF(), shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(), shape.deviceIndependentSize()), tint);
    return image;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes folder and its missing parents; 0 when it is a folder afterwards, else the reason.
int makeFolders(const QByteArray& folder)
{
    int failure = 0;
    for (qsizetype end = 1; end <= folder.size(); ++end) {
        if (end < folder.size() && folder[end] != '/')
            continue;
        if (folder[end - 1] == '/')
            continue;
        // A parent that exists, or that cannot be made, shows in the folder's own check below.
        if (::mkdir(folder.left(end).constData(), 0777) != 0 && errno != EEXIST)
            failure = errno;
    }
    struct stat status {};
    if (::stat(folder.constData(), &status) != 0)
        return failure ? failure : errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

int syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Replaces the file at path with bytes in one step: a new file beside it (made exclusively, so nothing planted
// there is written through), synced, renamed over the name, and the folder synced. 0, or the reason it failed.
int replaceFile(const QByteArray& folder, const QByteArray& path, const QByteArray& bytes)
{
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
        temporary = path + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int failure = FdIo::writeAll(fd, bytes) && ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.constData(), path.constData()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporary.constData());
        return failure;
    }
    return syncFolder(folder);
}

} // namespace

QColor color(quint32 value)
{
    return QColor::fromRgbF(float(((value >> 16) & 0xFF) / 255.0), float(((value >> 8) & 0xFF) / 255.0),
                            float((value & 0xFF) / 255.0), 1.0f);
}

QList<QList<QPointF>> cubeFaces(double x, double top, double w)
{
    return {
        {{x, top}, {x + w, top + w / 2}, {x, top + w}, {x - w, top + w / 2}},
        {{x - w, top + w / 2}, {x, top + w}, {x, top + 2 * w}, {x - w, top + 1.5 * w}},
        {{x + w, top + w / 2}, {x, top + w}, {x, top + 2 * w}, {x + w, top + 1.5 * w}},
    };
}

QPainterPath trayPath(double y0, double dip, double bottom)
{
    QPainterPath path;
    path.moveTo(14, y0);
    path.lineTo(31, y0);
    path.lineTo(37, y0 + dip);
    path.lineTo(63, y0 + dip);
    path.lineTo(69, y0);
    path.lineTo(86, y0);
    path.lineTo(86, bottom - 8);
    path.quadTo(86, bottom, 78, bottom);
    path.lineTo(22, bottom);
    path.quadTo(14, bottom, 14, bottom - 8);
    path.closeSubpath();
    return path;
}

void drawApp(QPainter& painter)
{
    painter.save();
    QPainterPath background;
    background.setFillRule(Qt::WindingFill);
    background.addRoundedRect(QRectF(0, 0, kUnits, kUnits), kCornerRadius, kCornerRadius);
    painter.fillPath(background, color(kPaper));

    painter.setPen(QPen(color(kCubeOutline), kCubeLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color(kCubeFill));
    for (const QList<QPointF>& face : cubeFaces(50, 21, 16))
        painter.drawPath(polygon(face));

    painter.setPen(QPen(color(kTrayOutline), kTrayLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color(kPaper));
    painter.drawPath(trayPath(50, 9, 80));
    painter.restore();
}

QByteArray png(int size)
{
    if (size <= 0)
        return {};
    QImage artwork(size, size, QImage::Format_ARGB32_Premultiplied);
    artwork.fill(Qt::transparent);
    {
        QPainter painter(&artwork);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(kLeftMargin * size, kTopMargin * size);
        painter.scale(kArtworkShare * size / kUnits, kArtworkShare * size / kUnits);
        drawApp(painter);
    }
    QImage picture = shadowOf(artwork);
    {
        QPainter painter(&picture);
        painter.drawImage(0, 0, artwork);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QList<IconsetFile> iconsetFiles()
{
    QList<IconsetFile> files;
    for (const int n : {16, 32, 128, 256, 512}) {
        const QString base = QStringLiteral("icon_%1x%1").arg(n);
        files.append({base + QStringLiteral(".png"), n});
        files.append({base + QStringLiteral("@2x.png"), 2 * n});
    }
    return files;
}

std::optional<IconsetFailure> writeIconset(const QByteArray& folder)
{
    if (const int error = makeFolders(folder))
        return IconsetFailure{folder, QStringLiteral("cannot make the folder (%1)").arg(systemReason(error))};
    for (const IconsetFile& file : iconsetFiles()) {
        const QByteArray path = folder + '/' + file.name.toUtf8();
        const QByteArray bytes = png(file.pixels);
        if (bytes.isEmpty())
            return IconsetFailure{path, QStringLiteral("cannot encode the picture")};
        if (const int error = replaceFile(folder, path, bytes))
            return IconsetFailure{path, QStringLiteral("cannot write the file (%1)").arg(systemReason(error))};
    }
    return std::nullopt;
}

MenuImage menuImage()
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(menuPicture(ratio)));
    icon.setIsMask(true);
    return {icon, QCoreApplication::translate("AppIcon", "NuvakiTray")};
}

QIcon tintedMenuImage(const QColor& tint)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(tinted(menuPicture(ratio), tint)));
    return icon;
}

} // namespace AppIcon
