#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One run of one of the program's one-shot modes (the render, the self test), offscreen unless given a display, in a
// home and a private runtime folder of its own; the working folder is the home.
class RenderRun final {
public:
    RenderRun();

    // The X display the runs go to instead of Qt's offscreen platform.
    void setDisplay(const QByteArray& display) { m_display = display; }
    // Runs the program with the arguments; false when it could not start or did not finish within a minute.
    bool run(const QString& program, const QStringList& arguments);

    const QTemporaryDir& home() const { return m_home; }
    const QTemporaryDir& runtime() const { return m_runtime; }
    int exitCode() const { return m_exitCode; }
    const QByteArray& output() const { return m_output; }
    const QByteArray& errors() const { return m_errors; }

private:
    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
    QByteArray m_display;
    int m_exitCode = -1;
    QByteArray m_output;
    QByteArray m_errors;
};
