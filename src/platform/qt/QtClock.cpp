/*
 * Supplies time and timers from Qt: seconds since construction, one-shot steps and repeating
 * ticks. Intervals given in seconds become whole milliseconds, and the timers need a running event
 * loop in their thread.
 */
#include "platform/qt/QtClock.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Rounds to the nearest millisecond and lifts negative delays to 0: 0.0166 gives 17.
int milliseconds(double seconds)
{
    return int(std::lround(std::max(0.0, seconds) * 1000.0));
}

class QtRepeatingTimer final : public RepeatingTimer {
public:
    explicit QtRepeatingTimer(std::function<void()> tick)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
    }

    void start(double interval) override { m_timer.start(milliseconds(interval)); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

QtClock::QtClock()
{
    m_elapsed.start();
}

double QtClock::now() const
{
    return double(m_elapsed.nsecsElapsed()) / 1e9;
}

void QtClock::after(double seconds, const QObject* guard, std::function<void()> step)
{
    // With a guard, the step is dropped if the guard is destroyed first.
    if (guard)
        QTimer::singleShot(milliseconds(seconds), Qt::PreciseTimer, guard, std::move(step));
    else
        QTimer::singleShot(milliseconds(seconds), Qt::PreciseTimer, std::move(step));
}

std::unique_ptr<RepeatingTimer> QtClock::makeRepeating(std::function<void()> tick)
{
    return std::make_unique<QtRepeatingTimer>(std::move(tick));
}
