// The baseline of the whole-process figures: a bare Qt window of the tray's size, frameless, that paints once and
// then waits in its event loop.

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class BareWindow final : public QWidget {
public:
    BareWindow()
        : QWidget(nullptr, Qt::FramelessWindowHint)
    {
        setFixedSize(156, 338);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xF4, 0xEF, 0xE6));
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    BareWindow window;
    window.show();
    return QApplication::exec();
}
