#pragma once

#include "store/TrayItem.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What the tray's views may ask about the items they show. Answers are copies, and answering never changes the
// list under a view that is drawing: a moved file found while answering is written back once the event loop runs
// again.
class ItemSource : public QObject {
    Q_OBJECT

public:
    // What a cell draws of its item.
    struct Look {
        QString title;
        // The first of the item's files that is there, for its picture.
        std::optional<QString> location;
        // A files or image item none of whose files is there.
        bool missing = false;
    };

    using QObject::QObject;

    virtual Look look(const TrayItem& item) = 0;
    // A picture of the file for size points, at once: its thumbnail once one was made, its icon until then. ready
    // runs on the main thread when a thumbnail arrived.
    virtual QImage picture(const QString& path, double size, std::function<void()> ready) = 0;
};
