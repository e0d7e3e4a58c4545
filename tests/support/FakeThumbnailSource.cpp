/*
 * Holds each request with its completion until the test answers it by index, in whatever order it
 * likes.
 */
#include "support/FakeThumbnailSource.h"

#include <QStringList>

#include <thread>

QImage FakeThumbnailSource::iconImage(int pixelSize)
{
    QImage image(pixelSize, pixelSize, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return image;
}

void FakeThumbnailSource::request(const QString& path, int pixelSize, Completion completion)
{
    requests.push_back({path, pixelSize, std::move(completion)});
}

QImage FakeThumbnailSource::icon(const QString&, int pixelSize)
{
    return iconImage(pixelSize);
}

void FakeThumbnailSource::answerFromWorker(size_t i, const QImage& image)
{
    // Moved out, so a request can be answered once, and a completion that makes a new request may
    // grow the list while it runs. The entry itself stays, which keeps indexes and
    // requestedPaths() unchanged.
    Completion completion = std::move(requests.at(i).completion);
    // The join keeps the locals captured by reference alive until the completion has returned.
    std::thread([&] { completion(Thumbnail{image}); }).join();
}

QStringList FakeThumbnailSource::requestedPaths() const
{
    QStringList paths;
    for (const Request& request : requests)
        paths.append(request.path);
    return paths;
}
