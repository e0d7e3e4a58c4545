#pragma once

#include <QCommandLineParser>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <cstdio>

// What the test clients share: one line per happening on standard output, drop actions by name, and where the
// window stands.
namespace Client {

inline void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

inline QString actionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return QStringLiteral("copy");
    case Qt::MoveAction:
        return QStringLiteral("move");
    case Qt::LinkAction:
        return QStringLiteral("link");
    default:
        return QStringLiteral("none");
    }
}

inline QString actionNames(Qt::DropActions actions)
{
    QStringList names;
    for (const Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction}) {
        if (actions & action)
            names.append(actionName(action));
    }
    return names.isEmpty() ? QStringLiteral("none") : names.join(u',');
}

// "copy,move,link" in any order and combination; false for an unknown name.
inline bool parseActions(const QString& text, Qt::DropActions* actions)
{
    *actions = {};
    for (const QString& name : text.split(u',', Qt::SkipEmptyParts)) {
        if (name == QLatin1String("copy"))
            *actions |= Qt::CopyAction;
        else if (name == QLatin1String("move"))
            *actions |= Qt::MoveAction;
        else if (name == QLatin1String("link"))
            *actions |= Qt::LinkAction;
        else
            return false;
    }
    return true;
}

// "X,Y,W,H"; false unless all four are numbers and the size is not empty.
inline bool parseGeometry(const QString& text, QRect* rect)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return false;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return false;
    }
    *rect = QRect(values[0], values[1], values[2], values[3]);
    return !rect->isEmpty();
}

// Places the window frameless at its geometry, so that the rectangle given is what the pointer meets.
inline void place(QWidget* window, const QRect& geometry, const QString& title)
{
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->setWindowTitle(title);
    window->setGeometry(geometry);
}

inline QString windowId(const QWidget* window)
{
    return QStringLiteral("0x%1").arg(quintptr(window->winId()), 0, 16);
}

} // namespace Client
