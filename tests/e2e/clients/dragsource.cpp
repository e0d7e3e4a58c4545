// A drag source for the end-to-end tests: a plain window that starts a drag and drop offering what it is given when
// the left button drags in it, and says on standard output what happened:
//   ready <window id>            once the window has been drawn
//   press <x>,<y>                the left button went down in the window (window coordinates)
//   started <allowed actions>    the drag began
//   finished <action>            it ended with the target's action: copy, move, link or none

#include "ClientOptions.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace {

struct Offer {
    QList<QUrl> uris;
    QString text;
    Qt::DropActions actions = Qt::CopyAction;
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
        auto* data = new QMimeData;
        if (!m_offer.uris.isEmpty())
            data->setUrls(m_offer.uris);
        if (!m_offer.text.isNull())
            data->setText(m_offer.text);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction preferred = (m_offer.actions & Qt::CopyAction)   ? Qt::CopyAction
                                         : (m_offer.actions & Qt::MoveAction) ? Qt::MoveAction
                                                                              : Qt::LinkAction;
        Client::say(QStringLiteral("started ") + Client::actionNames(m_offer.actions));
        const Qt::DropAction result = drag->exec(m_offer.actions, preferred);
        Client::say(QStringLiteral("finished ") + Client::actionName(result));
    }

private:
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
    parser.addOption({QStringLiteral("actions"), QStringLiteral("Allowed actions: copy,move,link (default copy)."),
                      QStringLiteral("list"), QStringLiteral("copy")});
    parser.addOption(
        {QStringLiteral("rect"),
         QStringLiteral("Window rectangle X,Y,W,H (Qt keeps --geometry for itself) (default 100,100,200,200)."),
         QStringLiteral("rect"), QStringLiteral("100,100,200,200")});
    parser.addOption({QStringLiteral("label"), QStringLiteral("Window title."), QStringLiteral("label"),
                      QStringLiteral("drag source")});
    parser.process(app);

    Offer offer;
    for (const QString& uri : parser.values(QStringLiteral("uri")))
        offer.uris.append(QUrl(uri));
    if (parser.isSet(QStringLiteral("text")))
        offer.text = parser.value(QStringLiteral("text"));
    QRect geometry;
    if (!Client::parseActions(parser.value(QStringLiteral("actions")), &offer.actions) || !offer.actions ||
        !Client::parseGeometry(parser.value(QStringLiteral("rect")), &geometry))
        parser.showHelp(2);

    SourceWindow window(offer);
    Client::place(&window, geometry, parser.value(QStringLiteral("label")));
    window.show();
    return app.exec();
}
