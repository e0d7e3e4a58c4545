/*
 * Wraps a few blocking X requests and drives the pointer through xdotool. The request helpers use
 * a connection that the caller has opened and checked, while the xdotool helpers start a process
 * of their own, which finds the display through the environment.
 */
#include "XClient.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <cstdlib>
#include <cstring>

namespace XClient {

Connection connect()
{
    return Connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
}

void roundTrip(xcb_connection_t* connection)
{
    // The server handles a connection's requests in order, so once this reply is here, the earlier
    // ones have been processed. The reply's content is not needed.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

xcb_window_t root(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    // The 0 makes the server create the atom when it does not exist yet, so XCB_ATOM_NONE comes
    // back only when the request failed.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

QString xdotool(const QStringList& commands)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("xdotool"), commands);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QStringLiteral("<xdotool %1 failed>").arg(commands.join(u' '));
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// No button press is sent: the caller must have pressed button 1 before.
bool dropAt(QPoint from, QPoint to, int ms)
{
    const QStringList pause{QStringLiteral("sleep"), QStringLiteral("0.1")};
    const auto moveTo = [](QPoint point) {
        return QStringList{QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
    };
    QStringList steps;
    // From (0,0) to (100,40) the stops are (25,10), (50,20), (75,30) and (100,40). With the extra
    // move below there are five pauses, so ms must be well above 500.
    for (int step = 1; step <= 4; ++step)
        steps += moveTo(from + (to - from) * step / 4) + pause;
    steps += moveTo(to + QPoint(5, 5)) + pause + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
    QProcess moves;
    moves.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    moves.start(QStringLiteral("xdotool"), steps);
    QEventLoop loop;
    QObject::connect(&moves, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&moves, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    // An error reported inside start() came before the signals were connected; entering the loop
    // then would wait out the whole of ms.
    if (moves.state() != QProcess::NotRunning)
        loop.exec();
    return moves.state() == QProcess::NotRunning && moves.exitStatus() == QProcess::NormalExit && moves.exitCode() == 0;
}

} // namespace XClient
