#pragma once

#include "shelf/Thumbs.h"

#include <QImage>
#include <QString>

#include <vector>

// A thumbnail source that records every request, answers only when the test says so, and gives every file the
// same grey icon: what a cell draws while it waits.
class FakeThumbnailSource final : public ThumbnailSource {
public:
    struct Request {
        QString path;
        int pixelSize;
        Completion completion;
    };

    static QImage iconImage(int pixelSize);

    void request(const QString& path, int pixelSize, Completion completion) override;
    QImage icon(const QString& path, int pixelSize) override;

    // Answers request i with image from another thread, as a real source does, and waits for that thread.
    void answerFromWorker(size_t i, const QImage& image);
    QStringList requestedPaths() const;

    std::vector<Request> requests;
};
