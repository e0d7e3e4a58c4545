#include "shelf/Thumbs.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

Thumbs::Thumbs(std::unique_ptr<ThumbnailSource> source, Scale scale, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_scale(std::move(scale))
{
    if (!m_scale)
        m_scale = [] { return scaleOf(QGuiApplication::primaryScreen()); };
}

// The source goes first: its workers finish while this object can still receive their completions.
Thumbs::~Thumbs() = default;

double Thumbs::scaleOf(const QScreen* screen)
{
    return screen ? screen->devicePixelRatio() : 2.0;
}

QImage Thumbs::image(const QString& path, double size, std::function<void()> done)
{
    const auto cached = m_cache.constFind(path);
    if (cached != m_cache.constEnd())
        return *cached;

    const int pixelSize = this->pixelSize(size);
    if (!m_asked.contains(path)) {
        m_asked.insert(path);
        ++m_pending;
        m_source->request(path, pixelSize, [this, path, done](std::optional<ThumbnailSource::Thumbnail> thumbnail) {
            // Runs on the source's thread: nothing of this object is touched before the hop to the main thread.
            QMetaObject::invokeMethod(
                this,
                [this, path, thumbnail = std::move(thumbnail), done] {
                    if (thumbnail)
                        finish(path, thumbnail->image, done);
                    if (--m_pending == 0)
                        emit idle();
                },
                Qt::QueuedConnection);
        });
    }
    return m_source->icon(path, pixelSize);
}

int Thumbs::pixelSize(double size) const
{
    return std::max(1, int(std::lround(size * m_scale())));
}

void Thumbs::keep(const QString& path, const QImage& image)
{
    if (image.isNull())
        return;
    m_cache.insert(path, image);
    m_asked.insert(path);
}

void Thumbs::forget()
{
    // The pending count is kept, since requests under way will still answer and lower it.
    m_cache.clear();
    m_asked.clear();
}

void Thumbs::finish(const QString& path, const QImage& image, const std::function<void()>& done)
{
    if (image.isNull())
        m_cache.remove(path);
    else
        m_cache.insert(path, image);
    if (done)
        done();
}
