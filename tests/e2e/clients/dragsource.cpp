// A drag source for the end-to-end tests: a plain window that starts a drag and drop offering what it is given when
// the left button drags in it, and says on standard output what happened:
//   ready <window id>            once the window has been drawn
//   press <x>,<y>                the left button went down in the window (window coordinates)
//   started <allowed actions>    the drag began
//   finished <action>            it ended with the target's action: copy, move, link or none
// With --data TYPE=FILE it offers the file's bytes as that type, beside --uri and --text.
// With --xds it promises one file by X Direct Save instead: it offers XdndDirectSave0 (and application/octet-stream
// when it answers F), puts the proposed name on the window it announces as the drag's source, and says:
//   xds <window id>              the proposed name is on that window
//   request <type> time=<t>      a target asked for the drag's selection in that type, with that time stamp
//   url <text>                   the target's XdndDirectSave0 property when the source read it
//   saved <path>                 the file was written where the URL says (answer S)
//   answer <S, F or E>           what the source answered
//   xdnd-finished                the target's XdndFinished arrived

#include "ClientOptions.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct DirectSave {
    bool on = false;
    QByteArray name;
    QByteArray type;
    QByteArray content;
    char answer = 'S';
    int saveDelayMs = 0;
};

struct Offer {
    QList<QUrl> uris;
    QString text;
    // Bytes offered as they are, by MIME type.
    QList<std::pair<QString, QByteArray>> data;
    Qt::DropActions actions = Qt::CopyAction;
    DirectSave xds;
};

xcb_connection_t* qtConnection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char* name)
{
    xcb_connection_t* c = qtConnection();
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

QString atomName(xcb_atom_t atom)
{
    xcb_connection_t* c = qtConnection();
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (!reply)
        return QStringLiteral("?");
    const QString name = QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

// The local path of a file://HOST/path URL naming this machine, or nothing.
QString localPath(const QByteArray& url)
{
    if (!url.startsWith("file://"))
        return {};
    const QByteArray rest = url.mid(7);
    const qsizetype slash = rest.indexOf('/');
    const QByteArray host = rest.left(slash);
    if (slash < 0 || (!host.isEmpty() && host != "localhost" && host != QSysInfo::machineHostName().toUtf8()))
        return {};
    return QFile::decodeName(QByteArray::fromPercentEncoding(rest.mid(slash)));
}

// The drag's content when it promises a file by X Direct Save: the source saves the file where the target's
// XdndDirectSave0 property says, or answers F and hands the bytes over as application/octet-stream.
class DirectSaveData final : public QMimeData {
public:
    explicit DirectSaveData(DirectSave xds)
        : m_xds(std::move(xds))
    {
    }

    void setSourceWindow(xcb_window_t window) { m_window = window; }

    QStringList formats() const override
    {
        QStringList types{QStringLiteral("XdndDirectSave0")};
        if (m_xds.answer == 'F')
            types.append(QStringLiteral("application/octet-stream"));
        return types;
    }

    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        if (type == QLatin1String("application/octet-stream"))
            return m_xds.answer == 'F' ? m_xds.content : QByteArray();
        if (type != QLatin1String("XdndDirectSave0"))
            return {};
        xcb_connection_t* c = qtConnection();
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, m_window, atom("XdndDirectSave0"), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        QByteArray url;
        if (reply) {
            url = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                             xcb_get_property_value_length(reply));
            std::free(reply);
        }
        Client::say(QStringLiteral("url ") + QString::fromLatin1(url));
        char answer = m_xds.answer;
        if (answer == 'S') {
            if (m_xds.saveDelayMs > 0)
                QThread::msleep(m_xds.saveDelayMs);
            const QString path = localPath(url);
            QFile file(path);
            if (!path.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(m_xds.content) == m_xds.content.size())
                Client::say(QStringLiteral("saved ") + path);
            else
                answer = 'E';
        }
        Client::say(QStringLiteral("answer ") + QLatin1Char(answer));
        return QByteArray(1, answer);
    }

private:
    DirectSave m_xds;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

// Says which conversions of the drag's selection reach the source, and when the target's XdndFinished arrives.
class SelectionLog final : public QAbstractNativeEventFilter {
public:
    SelectionLog()
        : m_selection(atom("XdndSelection"))
        , m_finished(atom("XdndFinished"))
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
            const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
            if (request->selection == m_selection)
                Client::say(QStringLiteral("request %1 time=%2").arg(atomName(request->target)).arg(request->time));
        } else if (type == XCB_CLIENT_MESSAGE) {
            if (static_cast<const xcb_client_message_event_t*>(message)->type == m_finished)
                Client::say(QStringLiteral("xdnd-finished"));
        }
        return false;
    }

private:
    xcb_atom_t m_selection;
    xcb_atom_t m_finished;
};

class SourceWindow final : public QWidget {
public:
    explicit SourceWindow(Offer offer)
        : m_offer(std::move(offer))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(60, 120, 200));
        if (!m_ready) {
            m_ready = true;
            Client::say(QStringLiteral("ready ") + Client::windowId(this));
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_pressedAt = event->position().toPoint();
        m_pressed = true;
        Client::say(QStringLiteral("press %1,%2").arg(m_pressedAt.x()).arg(m_pressedAt.y()));
    }

    void mouseReleaseEvent(QMouseEvent*) override { m_pressed = false; }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_pressed || !(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return;
        m_pressed = false;
        auto* drag = new QDrag(this);
        if (m_offer.xds.on) {
            auto* data = new DirectSaveData(m_offer.xds);
            drag->setMimeData(data);
            // The drag's own loop runs once the drag has taken the XdndSelection with the window that its messages
            // name as their source: the proposed name goes there.
            QTimer::singleShot(0, this, [this, data] { announceDirectSave(data); });
        } else {
            auto* data = new QMimeData;
            if (!m_offer.uris.isEmpty())
                data->setUrls(m_offer.uris);
            if (!m_offer.text.isNull())
                data->setText(m_offer.text);
            for (const auto& [type, bytes] : m_offer.data)
                data->setData(type, bytes);
            drag->setMimeData(data);
        }
        const Qt::DropAction preferred = (m_offer.actions & Qt::CopyAction)   ? Qt::CopyAction
                                         : (m_offer.actions & Qt::MoveAction) ? Qt::MoveAction
                                                                              : Qt::LinkAction;
        Client::say(QStringLiteral("started ") + Client::actionNames(m_offer.actions));
        const Qt::DropAction result = drag->exec(m_offer.actions, preferred);
        Client::say(QStringLiteral("finished ") + Client::actionName(result));
    }

private:
    void announceDirectSave(DirectSaveData* data)
    {
        xcb_connection_t* c = qtConnection();
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom("XdndSelection")), nullptr);
        const xcb_window_t window = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(owner);
        data->setSourceWindow(window);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("XdndDirectSave0"),
                            atom(m_offer.xds.type.constData()), 8, uint32_t(m_offer.xds.name.size()),
                            m_offer.xds.name.constData());
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        Client::say(QStringLiteral("xds 0x%1").arg(window, 0, 16));
    }

    Offer m_offer;
    QPoint m_pressedAt;
    bool m_pressed = false;
    bool m_ready = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Starts a drag and drop when the left button drags in its window."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("uri"), QStringLiteral("A URI to offer as text/uri-list (repeatable)."),
                      QStringLiteral("uri")});
    parser.addOption({QStringLiteral("text"), QStringLiteral("Text to offer as text/plain."), QStringLiteral("text")});
    parser.addOption(
        {QStringLiteral("data"),
         QStringLiteral("Offer the bytes of a file as a MIME type, given as TYPE=/ABSOLUTE/FILE (repeatable)."),
         QStringLiteral("type=file")});
    parser.addOption({QStringLiteral("actions"), QStringLiteral("Allowed actions: copy,move,link (default copy)."),
                      QStringLiteral("list"), QStringLiteral("copy")});
    parser.addOption(
        {QStringLiteral("rect"),
         QStringLiteral("Window rectangle X,Y,W,H (Qt keeps --geometry for itself) (default 100,100,200,200)."),
         QStringLiteral("rect"), QStringLiteral("100,100,200,200")});
    parser.addOption({QStringLiteral("label"), QStringLiteral("Window title."), QStringLiteral("label"),
                      QStringLiteral("drag source")});
    parser.addOption({QStringLiteral("xds"),
                      QStringLiteral("Promise one file by X Direct Save with this proposed name (ISO-8859-1 when it "
                                     "fits, else UTF-8 with a charset)."),
                      QStringLiteral("name")});
    parser.addOption({QStringLiteral("xds-hex"),
                      QStringLiteral("Promise one file by X Direct Save with these bytes as the proposed name."),
                      QStringLiteral("hex")});
    parser.addOption(
        {QStringLiteral("xds-type"), QStringLiteral("The proposed name's property type."), QStringLiteral("type")});
    parser.addOption(
        {QStringLiteral("content"), QStringLiteral("The promised file's content."), QStringLiteral("text")});
    parser.addOption({QStringLiteral("answer"),
                      QStringLiteral("S: save the file; F: fall back to application/octet-stream; E: error."),
                      QStringLiteral("letter"), QStringLiteral("S")});
    parser.addOption({QStringLiteral("save-delay"), QStringLiteral("Milliseconds to take over saving the file."),
                      QStringLiteral("ms"), QStringLiteral("0")});
    parser.process(app);

    Offer offer;
    for (const QString& uri : parser.values(QStringLiteral("uri")))
        offer.uris.append(QUrl(uri));
    if (parser.isSet(QStringLiteral("text")))
        offer.text = parser.value(QStringLiteral("text"));
    for (const QString& given : parser.values(QStringLiteral("data"))) {
        // The type may hold "=" itself (a charset); the file's path is absolute.
        const qsizetype equals = given.indexOf(QStringLiteral("=/"));
        QFile file(given.mid(equals + 1));
        if (equals <= 0 || !file.open(QIODevice::ReadOnly))
            parser.showHelp(2);
        offer.data.append({given.left(equals), file.readAll()});
    }
    if (parser.isSet(QStringLiteral("xds")) || parser.isSet(QStringLiteral("xds-hex"))) {
        DirectSave& xds = offer.xds;
        xds.on = true;
        const QString name = parser.value(QStringLiteral("xds"));
        const bool latin1 = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x100; });
        if (parser.isSet(QStringLiteral("xds-hex")))
            xds.name = QByteArray::fromHex(parser.value(QStringLiteral("xds-hex")).toLatin1());
        else
            xds.name = latin1 ? name.toLatin1() : name.toUtf8();
        xds.type = parser.isSet(QStringLiteral("xds-type")) ? parser.value(QStringLiteral("xds-type")).toLatin1()
                   : latin1                                 ? QByteArray("text/plain")
                                                            : QByteArray("text/plain;charset=utf-8");
        xds.content = parser.value(QStringLiteral("content")).toUtf8();
        const QString answer = parser.value(QStringLiteral("answer"));
        if (answer.size() != 1 || !QStringLiteral("SFE").contains(answer))
            parser.showHelp(2);
        xds.answer = answer.at(0).toLatin1();
        xds.saveDelayMs = parser.value(QStringLiteral("save-delay")).toInt();
    }
    QRect geometry;
    if (!Client::parseActions(parser.value(QStringLiteral("actions")), &offer.actions) || !offer.actions ||
        !Client::parseGeometry(parser.value(QStringLiteral("rect")), &geometry))
        parser.showHelp(2);

    SelectionLog log;
    app.installNativeEventFilter(&log);
    SourceWindow window(offer);
    Client::place(&window, geometry, parser.value(QStringLiteral("label")));
    window.show();
    return app.exec();
}
