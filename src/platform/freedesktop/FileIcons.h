#pragma once

#include <QHash>
#include <QImage>
#include <QString>

// Files' ordinary icons: the MIME type's theme icon, else a drawing of our own of a page or a folder. Main thread
// only; a file's content is never read, so that asking stays quick enough for a draw.
class FileIcons final {
public:
    // Never null.
    QImage icon(const QString& path, int pixelSize);

private:
    QHash<QString, QImage> m_icons;
};
