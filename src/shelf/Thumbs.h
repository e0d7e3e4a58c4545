#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QScreen;

// What makes thumbnails and file icons for Thumbs: the platform's services, or a fake in tests.
class ThumbnailSource {
public:
    // The answer to one request. A source that made nothing answers with no Thumbnail at all; one that answered
    // without a picture (a file that no longer has one) answers with a null image.
    struct Thumbnail {
        QImage image;
    };
    using Completion = std::function<void(std::optional<Thumbnail>)>;

    virtual ~ThumbnailSource() = default;
    // Starts making a thumbnail that fits a square of pixelSize pixels and returns at once; completion runs exactly
    // once, on any thread.
    virtual void request(const QString& path, int pixelSize, Completion completion) = 0;
    // The file's ordinary icon at pixelSize pixels, never null; called on the main thread, so it must be quick.
    virtual QImage icon(const QString& path, int pixelSize) = 0;
};

// The in-memory thumbnails the item cells draw: the finished thumbnail of a path if one arrived, else its icon, with
// at most one request per path between two forget() calls.
class Thumbs final : public QObject {
    Q_OBJECT

public:
    using Scale = std::function<double()>;

    // scale gives the pixels per point thumbnails are made at; by default the primary screen's.
    explicit Thumbs(std::unique_ptr<ThumbnailSource> source, Scale scale = {}, QObject* parent = nullptr);
    ~Thumbs() override;
    Thumbs(const Thumbs&) = delete;
    Thumbs& operator=(const Thumbs&) = delete;

    // The pixels per point of a screen; 2.0 without one, so that thumbnails stay sharp wherever they end up.
    static double scaleOf(const QScreen* screen);

    // Main thread only. Returns at once: the cached thumbnail for path, else the file's icon at size points, after
    // starting a request when none was started for path since forget(). done runs on the main thread after a request
    // that produced an answer.
    QImage image(const QString& path, double size, std::function<void()> done);
    // The pixels a thumbnail of size points is made at on the main screen.
    int pixelSize(double size) const;
    // Keeps image as the thumbnail of path without asking the source, as one that came from it would be: for a
    // picture whose pixels are at hand already (one just converted), so that no one decodes its file again. A null
    // image keeps nothing.
    void keep(const QString& path, const QImage& image);
    // Drops every thumbnail and every record of a request, so that the next calls ask afresh.
    void forget();
    // Requests started and not answered yet.
    int pending() const { return m_pending; }

signals:
    // The last pending request was answered.
    void idle();

private:
    void finish(const QString& path, const QImage& image, const std::function<void()>& done);

    std::unique_ptr<ThumbnailSource> m_source;
    Scale m_scale;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_asked;
    int m_pending = 0;
};
