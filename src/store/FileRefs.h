#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// File bookmarks: opaque bytes made from a file's path that find the file or folder again after it was renamed or
// moved. make() only reads the file system and may be called from any thread; everything else is called on the main
// thread, and found() is emitted there too.
class FileRefs : public QObject {
    Q_OBJECT

public:
    struct Resolution {
        QString path;
        // The bookmark should be made anew: the file was found elsewhere, replaced, or its folders changed.
        bool stale = false;
        // The resolver saw something at path during this very call, so the caller need not check again.
        bool present = false;
    };

    using QObject::QObject;

    virtual std::optional<QByteArray> make(const QString& path, int options) = 0;
    // The file's current location, or nothing when it cannot be found for now.
    virtual std::optional<Resolution> resolve(const QByteArray& bookmark, int options) = 0;

signals:
    // A background search found files that resolve() had reported as absent; resolving them again finds them.
    void found();
};
