#pragma once

#include "shell/Options.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

// What the program's front (main.cpp), which runs on Qt Core alone, hands to the rest of the program once this start
// is to do more than hand its files over to a running tray: the rest is a module the front loads only then.
struct Launch {
    int argc = 0;
    char** argv = nullptr;
    Options options;
    // For the tray: its store folder, the files given that exist (each left out already told), and until when a
    // tray that took the folder meanwhile is tried.
    QString storeDir;
    QStringList opened;
    QDeadlineTimer deadline;
    // "--show" or "--toggle" with no tray running: the tray starts shown.
    bool show = false;
};

// The module's entry, by this name; its exit status is the program's.
extern "C" int nuvakiTrayRun(const Launch* launch);
using LaunchFunction = int (*)(const Launch*);
inline constexpr char kLaunchSymbol[] = "nuvakiTrayRun";
