#pragma once

#include "base/Clock.h"

#include <QList>
#include <QPointer>

#include <memory>

// A virtual clock: nothing happens until the test advances it, and then every due step runs in time order.
class FakeClock final : public Clock {
public:
    double now() const override { return m_now; }
    void after(double seconds, const QObject* guard, std::function<void()> step) override;
    std::unique_ptr<RepeatingTimer> makeRepeating(std::function<void()> tick) override;

    // Moves time forward by seconds, running each delayed step and timer tick as its moment is reached.
    void advance(double seconds);
    // Steps still waiting, not counting repeating timers.
    int pendingSteps() const;
    // Repeating timers that are running.
    int activeTimers() const;

private:
    friend class FakeRepeatingTimer;
    struct Pending {
        double due;
        quint64 order;
        QPointer<const QObject> guard;
        bool guarded;
        std::function<void()> step;
    };
    struct Ticker {
        std::function<void()> tick;
        double interval = 0;
        double next = 0;
        bool active = false;
    };

    double m_now = 1000.0;
    quint64 m_order = 0;
    QList<Pending> m_pending;
    QList<std::shared_ptr<Ticker>> m_tickers;
};
