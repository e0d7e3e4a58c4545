#pragma once

#include "support/DBusPeer.h"

#include <QColor>
#include <QDBusContext>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>

// The desktop's thumbnail service as the code under test sees it: it answers the calls of the thumbnail interface,
// writes the thumbnails it reports ready into a thumbnail cache folder, and records what it was asked. Its
// behaviour is set from the test's thread before the calls; everything else is read through its locked accessors.
class FakeThumbnailer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.thumbnails.Thumbnailer1")

public:
    static QString path() { return QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1"); }

    // What the service does with one file of a batch, chosen by the file's name.
    enum class Outcome {
        ready,   // writes the thumbnail and sends Ready
        error,   // sends Error
        skipped, // sends nothing for it; the batch still ends with Finished
        silent,  // sends nothing at all for the whole batch
    };
    struct Queued {
        QStringList uris;
        QStringList mimeTypes;
        QString flavor;
        QString scheduler;
    };

    struct Behaviour {
        QStringList schemes{QStringLiteral("file"), QStringLiteral("file")};
        QStringList mimeTypes{QStringLiteral("image/jpeg"), QStringLiteral("image/png")};
        QStringList flavors{QStringLiteral("normal"), QStringLiteral("large")};
        bool refuseSupported = false;     // GetSupported answers with an error
        bool signalsBeforeReply = false;  // the batch's signals go out before Queue's reply
        bool decodedUris = false;         // Ready names the files with their addresses unescaped
        bool strangerFirst = false;       // a Ready for another client's handle and the same files comes first
        QHash<QString, Outcome> outcomes; // by file name; ready when not listed
        QString cacheRoot;                // where ready thumbnails are written
        QColor colour = Qt::green;
    };

    void setBehaviour(const Behaviour& behaviour);
    QList<Queued> queued() const;
    QList<uint> dequeued() const;
    int probes() const;

public slots:
    QStringList GetSupported(QStringList& mimeTypes);
    QStringList GetFlavors();
    QStringList GetSchedulers();
    uint Queue(const QStringList& uris, const QStringList& mimeTypes, const QString& flavor, const QString& scheduler,
               uint handleToUnqueue);
    void Dequeue(uint handle);

signals:
    void Started(uint handle);
    void Ready(uint handle, const QStringList& uris);
    void Error(uint handle, const QStringList& failedUris, int errorCode, const QString& message);
    void Finished(uint handle);

private:
    void run(uint handle, const QStringList& uris, const QString& flavor, const Behaviour& behaviour);

    mutable QMutex m_mutex;
    Behaviour m_behaviour;
    QList<Queued> m_queued;
    QList<uint> m_dequeued;
    int m_probes = 0;
    uint m_nextHandle = 41;
};

using ThumbnailerPeer = ServedPeer<FakeThumbnailer>;
