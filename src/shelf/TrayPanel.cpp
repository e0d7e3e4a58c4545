#include "shelf/TrayPanel.h"

#include "shelf/TrayView.h"

#include <QKeyEvent>

TrayPanel::TrayPanel(TrayView* view)
{
    setFixedSize(view->size());
    // The panel becomes the view's parent and so deletes it.
    view->setParent(this);
    view->move(0, 0);
}

bool TrayPanel::handlesKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    switch (qtKey) {
    case Qt::Key_Z:
        // Undo, and only undo: Control+Shift+Z and the like are left to others.
        return (modifiers & ~Qt::KeypadModifier) == Qt::ControlModifier;
    case Qt::Key_Space:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Escape:
    case Qt::Key_Down:
    case Qt::Key_Up:
        return true;
    default:
        return false;
    }
}

void TrayPanel::keyPressEvent(QKeyEvent* event)
{
    // The tray's keys are consumed; everything else goes the usual way.
    if (!handlesKey(event->key(), event->modifiers())) {
        QWidget::keyPressEvent(event);
        return;
    }
    emit keyPressed(event->key(), event->modifiers());
    event->accept();
}
