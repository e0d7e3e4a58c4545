// A drop target for the end-to-end tests: a plain window that takes drops with the actions it is told to accept, and
// says on standard output what happened:
//   ready <window id>                                     once the window has been drawn
//   enter proposed=<action> possible=<actions> formats=<type;type>
//   drop action=<action or none> proposed=<action>        then one line per item received:
//   uri <uri>                                             each entry of text/uri-list
//   text <text>                                           text/plain, line breaks as \n
//   selected <text>                                       text selected with the mouse in the field (--field)
// With --refuse-drop it accepts during the drag as told but refuses the drop itself ("drop action=none").

#include "ClientOptions.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

class TargetWindow final : public QWidget {
public:
    TargetWindow(Qt::DropActions accepted, const QString& field, bool refuseDrop)
        : m_accepted(accepted)
        , m_refuseDrop(refuseDrop)
    {
        setAcceptDrops(true);
        if (!field.isNull()) {
            auto* edit = new QLineEdit(field, this);
            edit->setReadOnly(true);
            edit->setAcceptDrops(false);
            edit->setGeometry(10, 10, 280, 30);
            connect(edit, &QLineEdit::selectionChanged, this, [edit] {
                if (edit->hasSelectedText())
                    Client::say(QStringLiteral("selected ") + edit->selectedText());
            });
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(200, 160, 60));
        if (!m_ready) {
            m_ready = true;
            Client::say(QStringLiteral("ready ") + Client::windowId(this));
        }
    }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        Client::say(QStringLiteral("enter proposed=%1 possible=%2 formats=%3")
                        .arg(Client::actionName(event->proposedAction()), Client::actionNames(event->possibleActions()),
                             event->mimeData()->formats().join(u';')));
        answer(event);
    }

    void dragMoveEvent(QDragMoveEvent* event) override { answer(event); }

    void dropEvent(QDropEvent* event) override
    {
        const Qt::DropAction action = m_refuseDrop ? Qt::IgnoreAction : choose(event);
        Client::say(QStringLiteral("drop action=%1 proposed=%2")
                        .arg(Client::actionName(action), Client::actionName(event->proposedAction())));
        if (action == Qt::IgnoreAction) {
            event->ignore();
            return;
        }
        const QMimeData* data = event->mimeData();
        for (const QUrl& url : data->urls())
            Client::say(QStringLiteral("uri ") + url.toString(QUrl::FullyEncoded));
        if (data->hasText())
            Client::say(QStringLiteral("text ") + QString(data->text()).replace(u'\n', QLatin1String("\\n")));
        event->setDropAction(action);
        event->accept();
    }

private:
    // The proposed action when it is accepted, else the first accepted one the source allows.
    Qt::DropAction choose(const QDropEvent* event) const
    {
        if (m_accepted & event->proposedAction())
            return event->proposedAction();
        for (const Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction}) {
            if ((m_accepted & action) && (event->possibleActions() & action))
                return action;
        }
        return Qt::IgnoreAction;
    }

    void answer(QDragMoveEvent* event)
    {
        const Qt::DropAction action = choose(event);
        if (action == Qt::IgnoreAction) {
            event->ignore();
            return;
        }
        event->setDropAction(action);
        event->accept();
    }

    Qt::DropActions m_accepted;
    bool m_refuseDrop;
    bool m_ready = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Takes drops and prints what it received."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("accept"), QStringLiteral("Accepted actions: copy,move,link (default copy)."),
                      QStringLiteral("list"), QStringLiteral("copy")});
    parser.addOption(
        {QStringLiteral("rect"),
         QStringLiteral("Window rectangle X,Y,W,H (Qt keeps --geometry for itself) (default 500,100,300,200)."),
         QStringLiteral("rect"), QStringLiteral("500,100,300,200")});
    parser.addOption({QStringLiteral("field"), QStringLiteral("A read-only text field with this text, to select in."),
                      QStringLiteral("text")});
    parser.addOption({QStringLiteral("label"), QStringLiteral("Window title."), QStringLiteral("label"),
                      QStringLiteral("drop target")});
    parser.addOption({QStringLiteral("refuse-drop"), QStringLiteral("Accept during the drag, refuse the drop.")});
    parser.process(app);

    Qt::DropActions accepted;
    QRect geometry;
    if (!Client::parseActions(parser.value(QStringLiteral("accept")), &accepted) ||
        !Client::parseGeometry(parser.value(QStringLiteral("rect")), &geometry))
        parser.showHelp(2);

    TargetWindow window(accepted,
                        parser.isSet(QStringLiteral("field")) ? parser.value(QStringLiteral("field")) : QString(),
                        parser.isSet(QStringLiteral("refuse-drop")));
    Client::place(&window, geometry, parser.value(QStringLiteral("label")));
    window.show();
    return app.exec();
}
