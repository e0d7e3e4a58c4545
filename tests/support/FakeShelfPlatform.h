#pragma once

#include "intake/MemoryPasteboard.h"
#include "intake/PromiseReceiver.h"
#include "shelf/Desktop.h"
#include "shelf/DragOut.h"
#include "shelf/ItemPreview.h"
#include "shelf/Notices.h"
#include "shelf/Panel.h"
#include "shelf/Placement.h"
#include "shelf/Screens.h"
#include "shelf/Settings.h"
#include "shelf/TakeIn.h"

#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>

class FakeClock;

// A window that only records what is done to it; slides take their time on the virtual clock.
class FakePanel final : public Panel {
public:
    // Takes ownership of content, which is deleted with the panel.
    FakePanel(std::shared_ptr<FakeClock> clock, QWidget* content);
    // Defined in the source file, which includes QWidget, because deleting m_content needs the
    // complete type.
    ~FakePanel() override;

    Rect frame() const override { return m_frame; }
    // Ends a running slide first, callback included, and then places the window at frame.
    void setFrame(const Rect& frame) override;
    void orderFront() override { m_visible = true; }
    void orderOut() override { m_visible = false; }
    bool isVisible() const override { return m_visible; }
    // With zero or negative seconds the callback runs before animate returns; otherwise it waits
    // for the clock, or for the next animate or setFrame.
    void animate(const Rect& frame, double seconds, std::function<void()> done) override;
    void makeKey() override { ++m_keyRequests; }
    void setStage(const Rect& stage) override { m_stage = stage; }
    void watchPointer(double sideMargin, std::function<void(bool inside)> changed) override;

    // The pointer moved to at: reports it entering or leaving the window shown, with the margin it was asked for.
    void pointerAt(Point at);
    Rect stage() const { return m_stage; }
    bool pointerInside() const { return m_pointerInside; }
    QWidget* content() const { return m_content.get(); }
    int slides() const { return m_slides; }
    double lastSlideSeconds() const { return m_lastSeconds; }
    // True from animate until finish takes the callback, even when the caller passed none.
    bool sliding() const { return bool(m_done); }
    int keyRequests() const { return m_keyRequests; }

private:
    void finish();

    std::shared_ptr<FakeClock> m_clock;
    std::unique_ptr<QWidget> m_content;
    QObject m_guard;
    // Keeps the old place during a slide and changes to m_target only at its end.
    Rect m_frame;
    Rect m_target;
    std::function<void()> m_done;
    // Raised by each setFrame and animate, so that a timer can tell whether its slide is still the
    // current one.
    quint64 m_generation = 0;
    bool m_visible = false;
    int m_slides = 0;
    // Stays at -1 until the first animate, which tells no slide apart from one of zero seconds.
    double m_lastSeconds = -1;
    int m_keyRequests = 0;
    Rect m_stage;
    double m_margin = 0;
    std::function<void(bool)> m_pointerChanged;
    bool m_pointerInside = false;
};

class FakePanelFactory final : public PanelFactory {
public:
    explicit FakePanelFactory(std::shared_ptr<FakeClock> clock)
        : m_clock(std::move(clock))
    {
    }
    std::unique_ptr<Panel> make(Role role, QWidget* content) override;

    // The panel last made for the role, or null before that. The caller of make owns it, so the
    // pointer is good only while the caller keeps the panel.
    FakePanel* tray = nullptr;
    FakePanel* handle = nullptr;

private:
    std::shared_ptr<FakeClock> m_clock;
};

class FakeScreens final : public Screens {
public:
    QList<ScreenInfo> screens() const override { return list; }
    Point pointer() const override { return at; }

    QList<ScreenInfo> list;
    Point at;
};

class MemorySettings final : public Settings {
public:
    // A key that was not set gives an undefined value, not a null one.
    QJsonValue value(const QString& key) const override { return values.value(key); }
    // Inserting an undefined value removes the key.
    void setValue(const QString& key, const QJsonValue& value) override { values.insert(key, value); }

    QJsonObject values;
};

// The desktop's services, recorded.
class FakeDesktop final : public Desktop {
public:
    void openFile(const QString& path) override { opened.append(path); }
    void openAddress(const QString& address) override { addresses.append(address); }
    void reveal(const QStringList& paths) override { revealed.append(paths); }
    void beep() override { ++beeps; }

    QStringList opened;
    QStringList addresses;
    QList<QStringList> revealed;
    int beeps = 0;
};

// What the user was told, in order.
class FakeNotices final : public Notices {
public:
    struct Notice {
        QString summary;
        QString reason;
    };
    void tell(const QString& summary, const QString& reason) override { told.append({summary, reason}); }

    QList<Notice> told;
};

// A promised file whose writing the test does: it keeps the folder it was asked to write into, and the test
// calls arrived.
class FakePromise final : public PromiseReceiver {
public:
    void receive(const QString& folder, std::function<void()> arrived) override
    {
        this->folder = folder;
        // Kept without being called, so the promise stays open until the test has put its files
        // into folder and calls arrived.
        this->arrived = std::move(arrived);
    }

    QString folder;
    std::function<void()> arrived;
};

// Reduced motion as the test sets it.
class FakeMotion final : public Placement::Motion {
public:
    bool reduced() const override { return on; }

    bool on = false;
};

// A drop's formats copied into memory; no promised files.
class CopyingDrops final : public TakeIn::Drops {
public:
    std::unique_ptr<Pasteboard> read(const QMimeData& data) override;
};

// Text files written where the test says, or nowhere.
class FakeTextFiles final : public ItemPreview::TextFiles {
public:
    std::optional<QString> write(const QString& text) override { return written ? written(text) : std::nullopt; }

    std::function<std::optional<QString>(const QString& text)> written;
};

// A drag out that ends at once with the drop the test chose; during runs inside it, as the user's drag would. What
// the drag offered is recorded.
class FakeDrags final : public DragOut::Drags {
public:
    std::unique_ptr<Pasteboard> writer(QMimeData& data) override;
    Qt::DropAction run(QDrag& drag, Qt::DropActions allowed) override;
    bool confirms() const override { return bool(confirmation); }
    void confirm(QDrag*, std::function<void(bool taken)> done) override { confirmation(std::move(done)); }

    Qt::DropAction dropped = Qt::IgnoreAction;
    std::function<void()> during;
    // Unset: the reported drop stands.
    std::function<void(std::function<void(bool taken)> done)> confirmation;
    QList<Qt::DropActions> allowed;
    QStringList offered;
    // What the last drag carried and showed.
    QMap<QString, QByteArray> content;
    QImage picture;
};
