#pragma once

#include <QObject>

#include <memory>

class Clock;
class DragSource;
class RepeatingTimer;

// Tells when a drag and drop begins anywhere on the desktop and when it ends, without help from the dragging
// application: a left-button drag in another application during which the drag clipboard changed begins one (unless
// Fn is held), and the left button's release ends it. A mouse drag that puts nothing on the drag clipboard, such as
// selecting text or moving a window, is no drag here.
class DragWatcher final : public QObject {
    Q_OBJECT

public:
    static constexpr double kPollInterval = 0.1;

    DragWatcher(std::shared_ptr<DragSource> source, std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~DragWatcher() override;
    DragWatcher(const DragWatcher&) = delete;
    DragWatcher& operator=(const DragWatcher&) = delete;

    // Installs the global monitors; later calls do nothing.
    void start();
    // While no drag is active, takes the drag clipboard's present state as accounted for: a change that no drag
    // followed, or our own drag out of the tray, cannot begin one later.
    void resync();
    // One left-button drag in another application, with its event's modifier flags.
    void dragged(quint64 flags);
    // A drag made with Fn held is left alone; no other modifier matters.
    static bool ignored(quint64 flags);

    bool isActive() const { return m_active; }

signals:
    // Once per drag, at its first drag event after the drag clipboard changed.
    void began();
    // At the first poll after the left button was released, at most kPollInterval seconds later.
    void ended();

private:
    void poll();

    std::shared_ptr<DragSource> m_source;
    std::shared_ptr<Clock> m_clock;
    qint64 m_baseline;
    bool m_active = false;
    bool m_started = false;
    std::unique_ptr<RepeatingTimer> m_poll;
};
