#pragma once

#include <QPointer>
#include <QWidget>

class Shelf;
class TrayView;

// The tray's window content: the tray view, and the keys the tray answers while it has the keyboard.
class TrayPanel final : public QWidget {
    Q_OBJECT

public:
    TrayPanel(Shelf* shelf, TrayView* view);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<Shelf> m_shelf;
};
