#include "shelf/TrayPanel.h"

#include "shelf/Shelf.h"
#include "shelf/TrayView.h"

#include <QKeyEvent>

TrayPanel::TrayPanel(Shelf* shelf, TrayView* view)
    : m_shelf(shelf)
{
    setFixedSize(view->size());
    view->setParent(this);
    view->move(0, 0);
}

void TrayPanel::keyPressEvent(QKeyEvent* event)
{
    // The tray's keys are consumed even when the shelf is gone; everything else goes the usual way.
    if (!Shelf::handlesKey(event->key())) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (m_shelf)
        m_shelf->keyPressed(event->key());
    event->accept();
}
