#pragma once

#include <QWidget>

class TrayView;

// The tray's window content: the tray view, and the keys the tray answers while it has the keyboard.
class TrayPanel final : public QWidget {
    Q_OBJECT

public:
    explicit TrayPanel(TrayView* view);

    // The tray's keys: Space, Backspace, Delete, Escape, Down and Up, whatever the modifiers.
    static bool handlesKey(int qtKey);

signals:
    // One of the tray's keys was pressed while the tray had the keyboard.
    void keyPressed(int qtKey);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
