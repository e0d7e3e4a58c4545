/*
 * Carries the shelf's windows, drops and drags without a real desktop. A FakePanel slide keeps its
 * target and callback until the virtual clock reaches its end, or until another setFrame() or
 * animate() cuts it short; either way finish() puts the panel at the target and calls back once.
 * Drops are copied into a memory pasteboard, while FakeDrags hands out a pasteboard that writes
 * into the drag's own data and then records what the drag carried.
 */
#include "support/FakeShelfPlatform.h"

#include "support/FakeClock.h"

#include <QDrag>
#include <QMimeData>
#include <QPixmap>
#include <QWidget>

// The panel owns content and deletes it when it goes.
FakePanel::FakePanel(std::shared_ptr<FakeClock> clock, QWidget* content)
    : m_clock(std::move(clock))
    , m_content(content)
{
}

FakePanel::~FakePanel() = default;

void FakePanel::finish()
{
    if (!m_done)
        return;
    m_frame = m_target;
    auto done = std::move(m_done);
    // Cleared before the call, since m_done also marks a slide in progress: the callback sees
    // sliding() as false and may start a new slide.
    m_done = nullptr;
    done();
}

void FakePanel::setFrame(const Rect& frame)
{
    finish();
    ++m_generation;
    m_frame = frame;
}

void FakePanel::animate(const Rect& frame, double seconds, std::function<void()> done)
{
    finish();
    ++m_slides;
    m_lastSeconds = seconds;
    m_target = frame;
    // An empty callback stands in for a null one, because finish() and sliding() take a null
    // m_done to mean that no slide is running.
    m_done = done ? std::move(done) : [] {};
    const quint64 generation = ++m_generation;
    // Without a duration the callback runs before animate() returns, and no step is left on the
    // clock.
    if (seconds <= 0) {
        finish();
        return;
    }
    // A slide cut short leaves its step on the clock, and the generation makes that step do
    // nothing. If slide 1 is replaced by slide 2, the first step compares 1 with 2 and leaves the
    // second slide alone. The guard dies with the panel, so the clock drops steps that would reach
    // a deleted one.
    m_clock->after(seconds, &m_guard, [this, generation] {
        if (generation == m_generation)
            finish();
    });
}

void FakePanel::watchPointer(double sideMargin, std::function<void(bool inside)> changed)
{
    m_margin = sideMargin;
    m_pointerChanged = std::move(changed);
}

void FakePanel::pointerAt(Point at)
{
    // A hidden panel counts as not under the pointer, but orderOut() reports nothing itself; the
    // change is told at the next pointerAt().
    const bool inside = m_visible && m_frame.grownBy(m_margin, 0).containsPointer(at);
    if (inside == m_pointerInside)
        return;
    m_pointerInside = inside;
    if (m_pointerChanged)
        m_pointerChanged(inside);
}

std::unique_ptr<Panel> FakePanelFactory::make(Role role, QWidget* content)
{
    // The caller owns the panel; these pointers are good only as long as it keeps it.
    auto panel = std::make_unique<FakePanel>(m_clock, content);
    (role == Role::tray ? tray : handle) = panel.get();
    return panel;
}

std::unique_ptr<Pasteboard> CopyingDrops::read(const QMimeData& data)
{
    auto pb = std::make_unique<MemoryPasteboard>();
    for (const QString& format : data.formats())
        pb->setData(format, data.data(format));
    return pb;
}

namespace {

// Writes into the drag's data, and records the types written.
class RecordingPasteboard final : public Pasteboard {
public:
    // Holds references, so both the drag's data and the list must outlive it.
    RecordingPasteboard(QMimeData& data, QStringList& offered)
        : m_data(data)
        , m_offered(offered)
    {
    }
    QStringList types() const override { return m_data.formats(); }
    std::optional<QByteArray> data(const QString& type) const override
    {
        return m_data.hasFormat(type) ? std::optional(m_data.data(type)) : std::nullopt;
    }
    QList<std::shared_ptr<PromiseReceiver>> promiseReceivers() const override { return {}; }
    int changeCount() const override { return 0; }
    void clear() override { m_data.clear(); }
    void setData(const QString& type, const QByteArray& bytes) override
    {
        m_data.setData(type, bytes);
        m_offered.append(type);
    }

private:
    QMimeData& m_data;
    QStringList& m_offered;
};

} // namespace

std::unique_ptr<Pasteboard> FakeDrags::writer(QMimeData& data)
{
    offered.clear();
    return std::make_unique<RecordingPasteboard>(data, offered);
}

Qt::DropAction FakeDrags::run(QDrag& drag, Qt::DropActions allowedActions)
{
    allowed.append(allowedActions);
    content.clear();
    // Copied before during() runs, so the record shows the drag as it began.
    for (const QString& format : drag.mimeData()->formats())
        content.insert(format, drag.mimeData()->data(format));
    picture = drag.pixmap().toImage();
    if (during)
        during();
    return dropped;
}
