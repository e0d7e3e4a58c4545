/*
 * Runs a program as a child process and hands a test its standard output line by line. Lines are
 * kept until one with the wanted prefix is taken, so output may come in any order.
 */
#include "support/ClientProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <csignal>

#include <sys/prctl.h>

ClientProcess::ClientProcess()
{
    // Runs in the child before the program starts: the kernel then kills it if the test dies
    // without calling stop.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ClientProcess::~ClientProcess()
{
    stop();
}

bool ClientProcess::start(const QString& program, const QStringList& arguments)
{
    m_process.start(program, arguments);
    return m_process.waitForStarted();
}

void ClientProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    // After a kill too, so the process has ended when stop returns.
    m_process.waitForFinished();
}

QString ClientProcess::takeLine(const QString& prefix, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        readLines();
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].startsWith(prefix))
                return m_lines.takeAt(i).mid(prefix.size());
        }
        // Tested after reading, so the last lines of an ended process are still found.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        QEventLoop loop;
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QStringList ClientProcess::lines()
{
    readLines();
    return m_lines;
}

void ClientProcess::readLines()
{
    // An unfinished line stays in the process's buffer.
    while (m_process.canReadLine())
        m_lines.append(QString::fromUtf8(m_process.readLine()).chopped(1));
}
