/*
 * Paints a narrow two-line grip at the screen edge, flashes it on pulse(), and turns pointer
 * entry, a press or an arriving drag into showRequested. The flash lives in m_lit: pulse() and its
 * repeating timer change it, and paintEvent() turns it into colours, so each change is followed by
 * update().
 */
#include "shelf/HandleView.h"

#include "base/Clock.h"
#include "shelf/DropAnswer.h"
#include "shelf/Palette.h"

#include <QAccessible>
#include <QDragEnterEvent>
#include <QPainter>
#include <QPainterPath>

HandleView::HandleView(std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent)
    , m_clock(std::move(clock))
{
    setFixedSize(kSize.toSize());
    setAcceptDrops(true);
    setAccessibleName(tr("Tray"));
}

HandleView::~HandleView() = default;

bool HandleView::blinking() const
{
    return m_blinks && m_blinks->isActive();
}

void HandleView::pulse()
{
    // Dropping the old timer before the count is reset keeps its remaining ticks from cutting the
    // new pulse short.
    m_blinks.reset();
    m_ticks = 0;
    m_lit = true;
    update();
    // The timer belongs to the view, so a tick can never outlive it.
    m_blinks = m_clock->makeRepeating([this] {
        ++m_ticks;
        // Tick 1 darkens, tick 2 lights, tick 3 darkens and stops the timer, so a finished pulse
        // leaves the handle unlit.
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

void HandleView::enterEvent(QEnterEvent*)
{
    emit showRequested();
}

void HandleView::mousePressEvent(QMouseEvent*)
{
    emit showRequested();
}

void HandleView::dragEnterEvent(QDragEnterEvent* event)
{
    emit showRequested();
    DropAnswer::answer(*event);
}

void HandleView::dropEvent(QDropEvent* event)
{
    event->ignore();
}

void HandleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card reaches 10 points past the side that touches the screen edge, so only the inner corners are round.
    const QRectF card = m_right ? QRectF(0, 0, width() + 10, height()) : QRectF(-10, 0, width() + 10, height());
    QPainterPath path;
    // The half-point inset keeps the 1-point stroke inside the card. On the right side the card
    // spans 0 to 24 in a widget 14 wide, so its right corners fall outside.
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
