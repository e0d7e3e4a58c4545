#pragma once

#include <QProcess>
#include <QStringList>

// A client program that an end-to-end test runs beside itself, and the lines it writes on standard output. The
// process is ended with the object.
class ClientProcess final {
public:
    ClientProcess();
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    bool start(const QString& program, const QStringList& arguments);
    void stop();

    // Removes and returns the first line that begins with prefix, with the prefix taken off, waiting for it (the
    // event loop runs meanwhile) for up to ms milliseconds; a null string when none came.
    QString takeLine(const QString& prefix, int ms = 10000);
    // The lines written so far and not taken.
    QStringList lines();

private:
    void readLines();

    QProcess m_process;
    QStringList m_lines;
};
