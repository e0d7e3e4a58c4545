#include "shelf/TabView.h"

#include "base/Clock.h"
#include "shelf/DropAnswer.h"
#include "shelf/Palette.h"

#include <QAccessible>
#include <QDragEnterEvent>
#include <QPainter>
#include <QPainterPath>

TabView::TabView(std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent)
    , m_clock(std::move(clock))
{
    setFixedSize(kSize.toSize());
    setAcceptDrops(true);
    setAccessibleName(tr("Tray"));
}

TabView::~TabView() = default;

bool TabView::blinking() const
{
    // The timer is null before the first pulse, and kept but stopped after the last tick.
    return m_blinks && m_blinks->isActive();
}

void TabView::pulse()
{
    m_blinks.reset();
    m_ticks = 0;
    m_lit = true;
    update();
    // The timer belongs to the view, so a tick can never outlive it.
    m_blinks = m_clock->makeRepeating([this] {
        ++m_ticks;
        m_lit = m_ticks < kBlinkTicks && m_ticks % 2 == 0;
        update();
        if (m_ticks >= kBlinkTicks)
            m_blinks->stop();
    });
    m_blinks->start(kBlinkInterval);
    m_accessibleValue = tr("Item added");
    QAccessibleValueChangeEvent changed(this, m_accessibleValue);
    QAccessible::updateAccessibility(&changed);
}

void TabView::enterEvent(QEnterEvent*)
{
    emit showRequested();
}

void TabView::mousePressEvent(QMouseEvent*)
{
    emit showRequested();
}

void TabView::dragEnterEvent(QDragEnterEvent* event)
{
    emit showRequested();
    DropAnswer::answer(*event);
}

void TabView::dropEvent(QDropEvent* event)
{
    // Accepting would report a successful drop to the source although nothing here reads its data.
    event->ignore();
}

void TabView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card reaches 10 points past the side that touches the screen edge, so only the inner corners are round.
    const QRectF card = m_right ? QRectF(0, 0, width() + 10, height()) : QRectF(-10, 0, width() + 10, height());
    QPainterPath path;
    path.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, m_lit ? QColor(Palette::accentWash) : QColor(Palette::paper));
    painter.strokePath(path, QPen(m_lit ? QColor(Palette::accent) : QColor(Palette::line2), 1));
    QPen grip(m_lit ? QColor(Palette::accent) : QColor(Palette::ghost), 1.5);
    grip.setCapStyle(Qt::RoundCap);
    painter.setPen(grip);
    const QPointF mid = QRectF(rect()).center();
    painter.drawLine(QPointF(mid.x() - 2, mid.y() - 9), QPointF(mid.x() - 2, mid.y() + 9));
    painter.drawLine(QPointF(mid.x() + 2, mid.y() - 9), QPointF(mid.x() + 2, mid.y() + 9));
}
