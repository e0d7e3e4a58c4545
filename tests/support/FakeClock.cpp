/*
 * Keeps delayed steps and repeating timers in two lists and plays them against a time that moves
 * only in advance(). Each timer handed out shares a Ticker with the clock: the timer sets its
 * interval, next moment and active flag, and advance() reads them. While a step or tick runs,
 * now() gives the moment it was due, so work it schedules counts from there and still runs in the
 * same advance() if it falls due by the end.
 */
#include "support/FakeClock.h"

#include <QObject>

#include <algorithm>

class FakeRepeatingTimer final : public RepeatingTimer {
public:
    explicit FakeRepeatingTimer(std::shared_ptr<FakeClock::Ticker> ticker, const FakeClock* clock)
        : m_ticker(std::move(ticker))
        , m_clock(clock)
    {
    }
    ~FakeRepeatingTimer() override { m_ticker->active = false; }

    void start(double interval) override
    {
        m_ticker->interval = interval;
        m_ticker->next = m_clock->now() + interval;
        m_ticker->active = true;
    }
    void stop() override { m_ticker->active = false; }
    bool isActive() const override { return m_ticker->active; }

private:
    std::shared_ptr<FakeClock::Ticker> m_ticker;
    const FakeClock* m_clock;
};

void FakeClock::after(double seconds, const QObject* guard, std::function<void()> step)
{
    // A negative delay counts as zero, and even then the step waits for the next advance(). The
    // flag beside the guard tells "no guard" from "guard destroyed", since the QPointer is null in
    // both cases.
    m_pending.append({m_now + std::max(0.0, seconds), m_order++, guard, guard != nullptr, std::move(step)});
}

std::unique_ptr<RepeatingTimer> FakeClock::makeRepeating(std::function<void()> tick)
{
    auto ticker = std::make_shared<Ticker>();
    ticker->tick = std::move(tick);
    m_tickers.append(ticker);
    return std::make_unique<FakeRepeatingTimer>(ticker, this);
}

void FakeClock::advance(double seconds)
{
    const double end = m_now + seconds;
    for (;;) {
        // The earliest due step or tick at or before the end; steps due at one moment run in the order made.
        double best = end;
        int pending = -1;
        std::shared_ptr<Ticker> ticker;
        for (int i = 0; i < m_pending.size(); ++i) {
            const Pending& p = m_pending[i];
            if (p.due < best || (p.due == best && (pending < 0 || p.order < m_pending[pending].order))) {
                best = p.due;
                pending = i;
            }
        }
        for (const auto& t : m_tickers) {
            // At the same moment a delayed step goes before a tick, and of two ticks the timer
            // made first wins. The end itself is included: a 0.25 s timer started at 1000 ticks
            // four times in advance(1), the last at 1001.
            if (t.use_count() > 1 && t->active && (t->next < best || (t->next == best && pending < 0 && !ticker))) {
                best = t->next;
                ticker = t;
                pending = -1;
            }
        }
        if (pending < 0 && !ticker)
            break;
        m_now = std::max(m_now, best);
        if (ticker) {
            // Moved on before the tick runs, so that a tick which calls start() keeps the next
            // moment it sets.
            ticker->next += ticker->interval;
            const auto tick = ticker->tick;
            tick();
        } else {
            // Taken off the list first, because the step may add steps of its own.
            Pending p = m_pending.takeAt(pending);
            if (!p.guarded || p.guard)
                p.step();
        }
    }
    // A count of one means that only this list still holds the ticker: its timer has been
    // destroyed.
    m_tickers.removeIf([](const std::shared_ptr<Ticker>& t) { return t.use_count() == 1; });
    m_now = end;
}

int FakeClock::pendingSteps() const
{
    return int(m_pending.size());
}

int FakeClock::activeTimers() const
{
    return int(std::count_if(m_tickers.begin(), m_tickers.end(),
                             [](const std::shared_ptr<Ticker>& ticker) { return ticker->active; }));
}
