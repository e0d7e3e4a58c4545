#pragma once

#include "shell/LoginItem.h"

#include <QStringList>

// Starting at login the freedesktop way: a desktop entry in $XDG_CONFIG_HOME/autostart (default ~/.config). It is
// enabled while that file exists and does not say Hidden=true; registering writes it atomically, unregistering
// removes it.
class Autostart final : public LoginItem {
public:
    // The command line that the entry starts: the program's path, then its arguments.
    explicit Autostart(QStringList command);
    // The entry's file, for another place (tests).
    Autostart(QStringList command, QString entry);

    bool enabled() const override;
    bool setEnabled(bool on) override;

    // $XDG_CONFIG_HOME/autostart/nuvaki-tray.desktop, worked out at each call.
    static QString defaultEntry();
    // The program as one argument of a desktop entry's Exec line, quoted when it has to be.
    static QString quotedForExec(const QString& program);
    // The command as the value of an Exec key: each argument quoted when it has to be.
    static QString execLine(const QStringList& command);

private:
    QStringList m_command;
    QString m_entry;
};
