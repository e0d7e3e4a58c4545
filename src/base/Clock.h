#pragma once

#include <functional>
#include <memory>

class QObject;

// A repeating main-thread timer; destroying it stops it.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer();

    // Starts ticking every interval seconds, restarting the period when already active.
    virtual void start(double interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Main-thread time: a monotonic now, one-shot delayed steps and repeating timers. Tests drive a virtual clock.
class Clock {
public:
    virtual ~Clock();

    // Seconds on a monotonic scale; only differences between two readings mean anything.
    virtual double now() const = 0;

    // Runs step once on the main thread, seconds from now, unless guard has been destroyed by then.
    virtual void after(double seconds, const QObject* guard, std::function<void()> step) = 0;

    // A timer that calls tick on the main thread at every period once started.
    virtual std::unique_ptr<RepeatingTimer> makeRepeating(std::function<void()> tick) = 0;
};
