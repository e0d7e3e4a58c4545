#pragma once

#include "base/Clock.h"

#include <QElapsedTimer>

// The clock of the running application: QElapsedTimer for now, QTimer for delayed steps and repeating timers.
class QtClock final : public Clock {
public:
    QtClock();

    double now() const override;
    void after(double seconds, const QObject* guard, std::function<void()> step) override;
    std::unique_ptr<RepeatingTimer> makeRepeating(std::function<void()> tick) override;

private:
    QElapsedTimer m_elapsed;
};
