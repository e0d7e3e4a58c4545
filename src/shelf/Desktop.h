#pragma once

#include <QString>
#include <QStringList>

// What the desktop does for the tray: opening files and addresses with their default applications, showing files
// in the file manager, and the refusal sound.
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual void openFile(const QString& path) = 0;
    // An address's text as stored.
    virtual void openAddress(const QString& address) = 0;
    // Shows the files in the file manager, all in one request.
    virtual void reveal(const QStringList& paths) = 0;
    virtual void beep() = 0;
};
