#pragma once

#include <QWidget>

class TrayView;

// The tray's window content: the tray view, and the keys the tray answers while it has the keyboard.
class TrayPanel final : public QWidget {
    Q_OBJECT

public:
    explicit TrayPanel(TrayView* view);

    // The tray's keys: Space, Backspace, Delete, Escape, Down and Up, whatever the modifiers; and Control+Z.
    static bool handlesKey(int qtKey, Qt::KeyboardModifiers modifiers);

signals:
    // One of the tray's keys was pressed while the tray had the keyboard.
    void keyPressed(int qtKey, Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
