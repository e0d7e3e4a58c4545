/*
 * Draws a thin scroll thumb over the right edge of a scroll area and fades it in and out. The
 * area's own vertical bar stays the single source of range and position: the thumb is computed
 * from it whenever needed, and a drag writes back to it. Scrolling, the pointer entering or
 * leaving, and the end of a drag go through wake(), which shows the thumb and sets a delayed check
 * to hide it.
 */
#include "shelf/Scroller.h"

#include "base/Clock.h"
#include "shelf/Palette.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>

Scroller::Scroller(QAbstractScrollArea* area, std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent)
    , m_area(area)
    , m_viewport(area->viewport())
    , m_bar(area->verticalScrollBar())
    , m_clock(std::move(clock))
{
    // The thumb starts out invisible, so clicks on its strip must reach the content beneath;
    // wake() switches this off while it shows.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The timer belongs to the scroller: no step outlives it.
    m_fade = m_clock->makeRepeating([this] {
        const double step = kFadeStep / kFade;
        // Stopping at the target exactly, instead of stepping past it, is what lets the comparison
        // below come true and end the timer.
        m_opacity = m_target > m_opacity ? std::min(m_target, m_opacity + step) : std::max(m_target, m_opacity - step);
        if (m_opacity == m_target)
            m_fade->stop();
        update();
    });
    connect(m_bar, &QScrollBar::valueChanged, this, [this] {
        wake();
        update();
    });
    connect(m_bar, &QScrollBar::rangeChanged, this, [this] { update(); });
    m_viewport->installEventFilter(this);
    place();
}

Scroller::~Scroller() = default;

// The parent must be an ancestor of the viewport, as mapTo() requires. Raising the strip keeps it
// above the area it covers.
void Scroller::place()
{
    // Over the viewport, wherever the viewport lies in the scroller's parent.
    const QRect viewport(m_viewport->mapTo(parentWidget(), QPoint()), m_viewport->size());
    setGeometry(viewport.right() + 1 - kWidth, viewport.top(), kWidth, viewport.height());
    raise();
}

// Empty when there is nothing to scroll, which also avoids a division by zero. With a height of
// 204, a range of 0 to 300 and a page of 100, the track is 200 and the thumb 200 * 100 / 400 = 50
// long, if the minimum allows; at value 150 its top is 77.
QRectF Scroller::thumb() const
{
    const QScrollBar* bar = m_bar;
    if (!bar || bar->maximum() <= bar->minimum())
        return {};
    const double page = bar->pageStep();
    const double span = bar->maximum() - bar->minimum() + page;
    const double track = height() - 4;
    const double length = std::max(double(kMinimumThumb), track * page / span);
    const double top = 2 + (track - length) * (bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum());
    return QRectF(1, top, kWidth - 2, length);
}

// Only watches: the viewport still gets its events.
bool Scroller::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_viewport) {
        switch (event->type()) {
        case QEvent::Enter:
            m_pointerOver = true;
            wake();
            break;
        case QEvent::Leave:
            m_pointerOver = false;
            wake();
            break;
        case QEvent::Resize:
            if (m_area)
                place();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Scroller::wake()
{
    if (thumb().isEmpty())
        return;
    if (!m_showing) {
        m_showing = true;
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        fadeTo(1);
    }
    // Each call makes the checks of earlier ones void: after three quick calls only the third may
    // hide the thumb. If that one finds the pointer over the view or a drag going on, the thumb
    // stays until leaving or releasing wakes it again.
    const quint64 wake = ++m_wakes;
    m_clock->after(kLinger, this, [this, wake] {
        if (wake != m_wakes || m_pointerOver || m_dragFrom)
            return;
        m_showing = false;
        setAttribute(Qt::WA_TransparentForMouseEvents);
        fadeTo(0);
    });
}

void Scroller::fadeTo(double opacity)
{
    m_target = opacity;
    // A fade under way just heads for the new target from its present opacity, without a jump.
    if (m_opacity != m_target && !m_fade->isActive())
        m_fade->start(kFadeStep);
}

void Scroller::paintEvent(QPaintEvent*)
{
    const QRectF knob = thumb();
    if (knob.isEmpty() || m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = Palette::ghost;
    colour.setAlphaF(float(0.75 * m_opacity));
    QPainterPath path;
    path.addRoundedRect(knob, knob.width() / 2, knob.width() / 2);
    painter.fillPath(path, colour);
}

void Scroller::mousePressEvent(QMouseEvent* event)
{
    if (!m_bar || !thumb().contains(event->position()))
        return;
    // Position and value at the press are kept, so each move is worked out from the start of the
    // drag and rounding does not add up.
    m_dragFrom = event->position().y();
    m_dragValue = m_bar->value();
}

void Scroller::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragFrom || !m_bar)
        return;
    QScrollBar* bar = m_bar;
    // The distance the thumb can travel stands for the whole range: with 150 pixels for 300 steps,
    // a move of 30 scrolls by 60. The bar itself keeps the value within its range.
    const double movable = height() - 4 - thumb().height();
    if (movable <= 0)
        return;
    const double range = bar->maximum() - bar->minimum();
    bar->setValue(m_dragValue + int((event->position().y() - *m_dragFrom) * range / movable));
}

void Scroller::mouseReleaseEvent(QMouseEvent*)
{
    // Cleared so that the check set by wake() can hide the thumb again.
    m_dragFrom.reset();
    wake();
}
