#pragma once

#include "store/Kind.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One entry of the tray, a plain value: files by bookmark and path, owned files, a text, a web address or an image.
struct TrayItem {
    QUuid id = QUuid::createUuid();
    Kind kind = Kind::files;
    QList<QByteArray> bookmarks = {};
    // The last known path of each bookmark at the same index, then the path of each owned file.
    QStringList paths = {};
    // Plain names of the files kept in the item's own folder in the store.
    QStringList owned = {};
    // The text of a text item, the absolute string of a url item's address.
    std::optional<QString> text = {};
    // Seconds since 2001-01-01 00:00:00 UTC.
    double added = now();

    // How many things the item stands for; a pile when above 1.
    int count() const;
    bool operator==(const TrayItem&) const = default;

    // The current time on the scale of added.
    static double now();
};
// Its members are Qt's implicitly shared values and plain data: a list of items grows by moving their bytes.
Q_DECLARE_TYPEINFO(TrayItem, Q_RELOCATABLE_TYPE);
