#pragma once

#include "app/LoginItem.h"

#include <QString>

// Starting at login the freedesktop way: a desktop entry in $XDG_CONFIG_HOME/autostart (default ~/.config). It is
// enabled while that file exists and does not say Hidden=true; registering writes it atomically, unregistering
// removes it.
class Autostart final : public LoginItem {
public:
    // The program that the entry starts.
    explicit Autostart(QString program);
    // The entry's file, for another place (tests).
    Autostart(QString program, QString entry);

    bool enabled() const override;
    bool setEnabled(bool on) override;

    // $XDG_CONFIG_HOME/autostart/nuvaki-tray.desktop, worked out at each call.
    static QString defaultEntry();
    // The program as one argument of a desktop entry's Exec line, quoted when it has to be.
    static QString quotedForExec(const QString& program);

private:
    QString m_program;
    QString m_entry;
};
