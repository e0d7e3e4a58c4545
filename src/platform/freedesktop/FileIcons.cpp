/*
 * Finds an icon for a path by its type and keeps the image for later calls. The type's own theme
 * icon is tried first, then a generic one, and last a picture drawn here. Files of one type and
 * size share a single image, so theme lookups and drawing happen once for each such pair.
 */
#include "platform/freedesktop/FileIcons.h"

#include "store/FilePath.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include <sys/stat.h>

namespace {

// A plain page with a folded corner, or a folder, for files the icon theme has nothing for.
QImage drawnIcon(bool folder, int pixelSize)
{
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = pixelSize;
    // The line is 1/48 of the size but at least one pixel: 96 gives 2, while 16 would give 0.33
    // and is raised to 1.
    painter.setPen(QPen(QColor(120, 120, 128), std::max(1.0, s / 48)));
    if (folder) {
        QPainterPath tab;
        tab.addRoundedRect(QRectF(s * 0.1, s * 0.22, s * 0.35, s * 0.15), s * 0.03, s * 0.03);
        painter.setBrush(QColor(96, 150, 214));
        painter.drawPath(tab);
        // The body starts at 0.3 and the tab ends at 0.37, so painting it second hides the tab's
        // lower edge.
        painter.setBrush(QColor(120, 172, 232));
        painter.drawRoundedRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.5), s * 0.05, s * 0.05);
        return image;
    }
    // At 100 pixels the page spans 20 to 80 across and 10 to 90 down, and the fold cuts from (62,
    // 10) to (80, 28).
    const qreal left = s * 0.2, top = s * 0.1, right = s * 0.8, bottom = s * 0.9, fold = s * 0.18;
    QPainterPath page;
    page.moveTo(left, top);
    page.lineTo(right - fold, top);
    page.lineTo(right, top + fold);
    page.lineTo(right, bottom);
    page.lineTo(left, bottom);
    page.closeSubpath();
    painter.setBrush(QColor(250, 250, 252));
    painter.drawPath(page);
    QPainterPath corner;
    corner.moveTo(right - fold, top);
    corner.lineTo(right - fold, top + fold);
    corner.lineTo(right, top + fold);
    corner.closeSubpath();
    painter.setBrush(QColor(214, 214, 220));
    painter.drawPath(corner);
    return image;
}

} // namespace

QImage FileIcons::icon(const QString& path, int pixelSize)
{
    struct stat st;
    // stat() follows symbolic links, so a link to a folder counts as a folder; a path that cannot
    // be examined is treated as a file.
    const bool folder = ::stat(FilePath::toBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    // By the name alone: the draw routine asks for the icon, and reading the file's content there could stall it.
    const QMimeType type = folder ? QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"))
                                  : QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QString key = type.name() + u'@' + QString::number(pixelSize);
    const auto known = m_icons.constFind(key);
    if (known != m_icons.constEnd())
        return *known;

    const QString generic = folder ? QStringLiteral("folder") : type.genericIconName();
    const QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(generic));
    QImage image;
    // The pixmap can be smaller than asked for when the theme has no larger one.
    if (!themed.isNull())
        image = themed.pixmap(QSize(pixelSize, pixelSize)).toImage();
    if (image.isNull())
        image = drawnIcon(folder, pixelSize);
    m_icons.insert(key, image);
    return image;
}
