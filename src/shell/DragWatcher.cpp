#include "shell/DragWatcher.h"

#include "base/Clock.h"
#include "shell/DragSource.h"

#include <QPointer>

DragWatcher::DragWatcher(std::shared_ptr<DragSource> source, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_clock(std::move(clock))
    , m_baseline(m_source->changeCount())
{
}

DragWatcher::~DragWatcher() = default;

void DragWatcher::start()
{
    if (m_started)
        return;
    m_started = true;
    // The source may outlive the watcher: its handlers hold the watcher weakly.
    m_source->monitorLeftPress([watcher = QPointer<DragWatcher>(this)] {
        if (watcher)
            watcher->resync();
    });
    m_source->monitorLeftDrag([watcher = QPointer<DragWatcher>(this)](quint64 flags) {
        if (watcher)
            watcher->dragged(flags);
    });
}

void DragWatcher::resync()
{
    if (!m_active)
        m_baseline = m_source->changeCount();
}

void DragWatcher::dragged(quint64 flags)
{
    if (m_active)
        return;
    const qint64 count = m_source->changeCount();
    if (count == m_baseline)
        return;
    // From here on this change is accounted for, so letting go of Fn during that drag does not begin it either.
    m_baseline = count;
    if (ignored(flags | m_source->modifierFlags()))
        return;
    m_active = true;
    if (!m_poll)
        m_poll = m_clock->makeRepeating([this] { poll(); });
    m_poll->start(kPollInterval);
    emit began();
}

bool DragWatcher::ignored(quint64 flags)
{
    return (flags & ModifierFlag::fn) != 0;
}

void DragWatcher::poll()
{
    if (m_source->leftButtonDown())
        return;
    m_poll->stop();
    m_active = false;
    m_baseline = m_source->changeCount();
    emit ended();
}
