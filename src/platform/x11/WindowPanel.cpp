#include "platform/x11/WindowPanel.h"

#include "platform/x11/X11HoverZone.h"
#include "platform/x11/X11PanelHints.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>

// The native window of a panel, on which its content stands. It can be made again, with or without an alpha
// channel.
class PanelWindow final : public QWidget {
public:
    void remake(bool translucent)
    {
        destroy();
        setAttribute(Qt::WA_TranslucentBackground, translucent);
        create();
    }
};

namespace {

// When the first check after a map comes, and how many there are, each waiting twice as long as the one before.
constexpr int kFirstMapCheckMs = 400;
constexpr int kMapChecks = 5;
constexpr int kFocusRecheckMs = 250;
// How often, after a map, Qt is asked to read the window's place again: a window manager that keeps telling another
// place than the server's is not asked without end.
constexpr int kMaxPlaceAsks = 3;

QRectF mainScreenGeometry()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

QRect toWidgetRect(const Rect& frame)
{
    return Geometry::toQt(frame, mainScreenGeometry()).toRect();
}

QEasingCurve slideCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment({0.2, 0}, {0, 1}, {1, 1});
    return curve;
}

QRect toNative(const QRect& rect, qreal ratio)
{
    const QPoint topLeft = (QPointF(rect.topLeft()) * ratio).toPoint();
    const QPoint bottomRight = (QPointF(rect.topLeft() + QPoint(rect.width(), rect.height())) * ratio).toPoint();
    return QRect(topLeft, bottomRight - QPoint(1, 1));
}

QRegion toNative(const QRegion& region, qreal ratio)
{
    if (ratio == 1)
        return region;
    QRegion scaled;
    for (const QRect& r : region)
        scaled += toNative(r, ratio);
    return scaled;
}

// What content paints: pixels it covers at least half. Content that draws nothing (a plain background fill is not
// drawn here), or covers everything, is its whole rectangle.
QRegion paintedShape(QWidget* content)
{
    const QRegion whole(QRect(QPoint(), content->size()));
    QImage coverage(content->size(), QImage::Format_ARGB32_Premultiplied);
    if (coverage.isNull())
        return whole;
    coverage.fill(Qt::transparent);
    content->render(&coverage, QPoint(), QRegion(), QWidget::DrawChildren);
    qsizetype covered = 0;
    for (int y = 0; y < coverage.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(coverage.constScanLine(y));
        for (int x = 0; x < coverage.width(); ++x)
            covered += qAlpha(line[x]) >= 128;
    }
    if (covered == 0 || covered == qsizetype(coverage.width()) * coverage.height())
        return whole;
    return QRegion(QBitmap::fromImage(coverage.createAlphaMask(Qt::ThresholdAlphaDither)));
}

// Reports the pointer entering and leaving the window it watches.
class PointerFilter final : public QObject {
public:
    explicit PointerFilter(std::function<void(bool)> changed)
        : m_changed(std::move(changed))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter)
            m_changed(true);
        else if (event->type() == QEvent::Leave)
            m_changed(false);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> m_changed;
};

} // namespace

WindowPanel::WindowPanel(PanelFactory::Role role, QWidget* content, std::shared_ptr<X11PanelHints> x11, bool unmanaged)
    : m_role(role)
    , m_unmanaged(unmanaged)
    , m_window(std::make_unique<PanelWindow>())
    , m_content(content)
    , m_x11(std::move(x11))
{
    m_content->setParent(m_window.get());
    m_content->move(0, 0);
    m_content->show();
    m_window->resize(m_content->size());
    // No panel takes the keyboard by being mapped or pointed at, whatever the window manager's focus model: the tray
    // panel accepts it only from makeKey to its next orderOut.
    m_window->setWindowFlags(flags());
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Without a compositor an ARGB window shows black where it is transparent: the window is then opaque, and its
    // shape alone gives the rounded corners.
    m_translucent = m_x11 && m_x11->compositing();
    if (m_translucent)
        m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_frame = Geometry::fromQt(QRectF(m_window->geometry()), mainScreenGeometry());
    m_contentShape = QRegion(QRect(QPoint(), m_content->size()));
    // The native window exists from here on, so that its properties can be set before it is first mapped.
    if (m_x11) {
        m_window->winId();
        QObject::connect(m_x11.get(), &X11PanelHints::compositingChanged, m_window.get(),
                         [this](bool compositing) { remake(compositing); });
    }
}

WindowPanel::~WindowPanel()
{
    if (m_x11 && m_followed)
        m_x11->unfollowPlace(m_followed);
    if (m_slide)
        m_slide->stop();
    if (m_pointerFilter)
        m_window->removeEventFilter(m_pointerFilter.get());
}

QWidget* WindowPanel::window() const
{
    return m_window.get();
}

Qt::WindowFlags WindowPanel::flags() const
{
    const Qt::WindowFlags flags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    return m_unmanaged ? flags | Qt::BypassWindowManagerHint : flags;
}

void WindowPanel::setFrame(const Rect& frame)
{
    endSlide();
    place(toWidgetRect(frame));
    m_frame = frame;
}

void WindowPanel::setStage(const Rect& stage)
{
    if (stage.w <= 0 || stage.h <= 0)
        m_stage.reset();
    else
        m_stage = stage;
    const Rect frame = m_frame;
    place(toWidgetRect(frame));
    m_frame = frame;
}

void WindowPanel::place(const QRect& frame)
{
    m_frame = Geometry::fromQt(QRectF(frame), mainScreenGeometry());
    const QRect window = m_stage ? toWidgetRect(*m_stage) : frame;
    // A fixed size: a compositor or window manager that lays windows out (sway) keeps it floating at its size.
    if (m_window->size() != window.size())
        m_window->setFixedSize(window.size());
    if (m_window->geometry() != window)
        m_window->setGeometry(window);
    m_content->move(frame.topLeft() - window.topLeft());
    applyShape();
    if (!m_stage)
        updateHoverZone();
}

void WindowPanel::applyShape()
{
    const QRegion visible = m_contentShape.translated(m_content->pos()) & QRect(QPoint(), m_window->size());
    if (m_x11) {
        m_x11->setShape(xcb_window_t(m_window->winId()), toNative(visible, m_window->devicePixelRatioF()));
        return;
    }
    if (visible.isEmpty())
        m_window->setMask(QRegion(-1, -1, 1, 1));
    else
        m_window->setMask(visible);
}

void WindowPanel::orderFront()
{
    // A window being mapped goes on top of its layer; one already on the screen is raised.
    if (m_window->isVisible()) {
        m_window->raise();
        return;
    }
    m_contentShape = paintedShape(m_content);
    applyShape();
    if (!m_x11) {
        m_window->show();
        return;
    }
    const auto id = xcb_window_t(m_window->winId());
    followPlace();
    m_placeAsks = 0;
    m_x11->beforeMap(id);
    m_window->show();
    m_x11->afterMap(id);
    ++m_mapGeneration;
    confirmMapped(0);
    updateHoverZone();
}

void WindowPanel::followPlace()
{
    const auto id = quint32(m_window->winId());
    if (id == m_followed)
        return;
    if (m_followed)
        m_x11->unfollowPlace(m_followed);
    m_followed = id;
    m_x11->followPlace(xcb_window_t(id), [this] { syncPlace(); });
}

// Qt keeps a window's place from the configure events it has seen. A window manager that puts the frame of a
// window it maps in place without a configure event for the window itself (openbox does, now and then) leaves Qt
// with the place the frame had before, and Qt then takes drops and clicks for points they are not at: a drop on
// the tray went unseen. When Qt's place differs from the server's, the window is asked for a configure event that
// changes nothing: Qt reads the window's place from the server when it gets one. It is checked as the window manager's
// events come (a reparent, a frame configured, the frame extents set), so nothing waits on a timer after a map.
void WindowPanel::syncPlace()
{
    if (!m_x11 || m_slide || !m_window->isVisible() || m_placeAsks >= kMaxPlaceAsks)
        return;
    const auto id = xcb_window_t(m_window->winId());
    const auto placed = m_x11->serverGeometry(id);
    // Qt's window, not the widget: the widget keeps the place it was asked for, the window what Qt believes.
    const QWindow* window = m_window->windowHandle();
    if (!placed || !window ||
        placed->topLeft() == toNative(window->geometry(), m_window->devicePixelRatioF()).topLeft())
        return;
    ++m_placeAsks;
    m_x11->askConfigureNotify(id);
}

// A window manager in the middle of starting (as at login, when the tray starts beside it) may drop the requests
// queued meanwhile: the window stays unmapped at the place it was created, though Qt takes it as shown. The panel
// then asks again, with its frame, until the window is viewable or the checks run out.
void WindowPanel::confirmMapped(int attempt)
{
    const quint64 generation = m_mapGeneration;
    QTimer::singleShot(kFirstMapCheckMs << attempt, m_window.get(), [this, attempt, generation] {
        if (generation != m_mapGeneration || !m_window->isVisible())
            return;
        const auto id = xcb_window_t(m_window->winId());
        if (m_x11->isViewable(id)) {
            syncPlace();
            // Some compositors place every window themselves (sway centres them): the tray then works where it
            // is put, judging the pointer by its windows' own enter and leave events.
            if (!placedAsAsked())
                tellMisplaced();
            return;
        }
        const QRect frame = toNative(m_window->geometry(), m_window->devicePixelRatioF());
        m_x11->beforeMap(id);
        m_x11->remap(id, frame);
        m_x11->afterMap(id);
        if (attempt + 1 < kMapChecks)
            confirmMapped(attempt + 1);
    });
}

bool WindowPanel::placedAsAsked() const
{
    if (m_slide)
        return true;
    const auto placed = m_x11->serverGeometry(xcb_window_t(m_window->winId()));
    const QRect asked = toNative(toWidgetRect(m_stage.value_or(m_frame)), m_window->devicePixelRatioF());
    return !placed || (std::abs(placed->x() - asked.x()) <= 1 && std::abs(placed->y() - asked.y()) <= 1);
}

void WindowPanel::tellMisplaced()
{
    static bool told = false;
    if (told)
        return;
    told = true;
    const QString text =
        QCoreApplication::translate("WindowPanel", "the window manager does not put the tray's windows where they "
                                                   "ask to be: the tray may show away from the screen edge, and goes "
                                                   "on working there");
    std::fprintf(stderr, "nuvaki-tray: %s\n", text.toUtf8().constData());
}

void WindowPanel::orderOut()
{
    ++m_mapGeneration;
    const auto id = xcb_window_t(m_window->winId());
    m_window->hide();
    if (m_hoverZone)
        m_hoverZone->hide();
    if (!m_focusBefore)
        return;
    const quint32 before = *m_focusBefore;
    m_focusBefore.reset();
    if (QWindow* handle = m_window->windowHandle())
        handle->setFlags(flags());
    if (!m_x11)
        return;
    // Given back only while no other window has taken the keyboard meanwhile; once more a moment later, for a window
    // manager that looks for the next window only after the tray has gone.
    const auto giveBack = [x11 = m_x11, id, before] {
        const xcb_window_t focus = x11->focusedWindow();
        if (focus == id || x11->focusUnclaimed(focus))
            x11->giveFocus(before);
    };
    giveBack();
    QTimer::singleShot(kFocusRecheckMs, m_window.get(), giveBack);
}

bool WindowPanel::isVisible() const
{
    return m_window->isVisible();
}

void WindowPanel::animate(const Rect& frame, double seconds, std::function<void()> done)
{
    endSlide();
    const QRect target = toWidgetRect(frame);
    const int duration = int(std::lround(seconds * 1000));
    if (duration <= 0) {
        place(target);
        m_frame = frame;
        runLater(std::move(done));
        return;
    }
    auto* slide = new QVariantAnimation(m_window.get());
    slide->setDuration(duration);
    slide->setEasingCurve(slideCurve());
    slide->setStartValue(toWidgetRect(m_frame));
    slide->setEndValue(target);
    m_slide = slide;
    m_slideDone = std::move(done);
    QObject::connect(slide, &QVariantAnimation::valueChanged, m_window.get(), [this, slide](const QVariant& value) {
        if (m_slide == slide)
            place(value.toRect());
    });
    QObject::connect(slide, &QAbstractAnimation::finished, m_window.get(), [this, slide, frame] {
        if (m_slide != slide)
            return;
        m_slide = nullptr;
        slide->deleteLater();
        place(toWidgetRect(frame));
        m_frame = frame;
        std::function<void()> finished = std::move(m_slideDone);
        m_slideDone = {};
        if (finished)
            finished();
    });
    slide->start();
}

void WindowPanel::makeKey()
{
    if (m_role != PanelFactory::Role::tray)
        return;
    if (!m_focusBefore) {
        const quint32 focus = m_x11 ? m_x11->focusedWindow() : 0;
        m_focusBefore = focus == quint32(m_window->winId()) ? 0 : focus;
    }
    m_window->winId();
    m_window->windowHandle()->setFlags(flags() & ~Qt::WindowDoesNotAcceptFocus);
    m_window->activateWindow();
    m_content->setFocus(Qt::OtherFocusReason);
}

void WindowPanel::watchPointer(double sideMargin, std::function<void(bool inside)> changed)
{
    if (m_pointerFilter)
        m_window->removeEventFilter(m_pointerFilter.get());
    m_pointerFilter = std::make_unique<PointerFilter>(changed);
    m_window->installEventFilter(m_pointerFilter.get());
    m_hoverMargin = sideMargin;
    m_hoverZone.reset();
    if (m_x11 && sideMargin > 0)
        m_hoverZone = std::make_unique<X11HoverZone>(m_x11->connection(), m_x11->root(), std::move(changed));
    updateHoverZone();
}

void WindowPanel::updateHoverZone()
{
    if (!m_hoverZone || !m_window->isVisible())
        return;
    const qreal ratio = m_window->devicePixelRatioF();
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect desktop = primary ? toNative(primary->virtualGeometry(), ratio) : QRect();
    m_hoverZone->show(toNative(m_window->geometry(), ratio), int(std::lround(m_hoverMargin * ratio)), desktop);
}

void WindowPanel::remake(bool translucent)
{
    if (translucent == m_translucent)
        return;
    const bool wasVisible = m_window->isVisible();
    if (wasVisible)
        m_window->hide();
    m_window->remake(translucent);
    m_translucent = translucent;
    m_window->winId();
    const Rect frame = m_frame;
    place(toWidgetRect(frame));
    m_frame = frame;
    if (wasVisible)
        orderFront();
}

void WindowPanel::endSlide()
{
    if (!m_slide)
        return;
    QVariantAnimation* slide = m_slide;
    m_slide = nullptr;
    slide->stop();
    slide->deleteLater();
    std::function<void()> done = std::move(m_slideDone);
    m_slideDone = {};
    runLater(std::move(done));
}

void WindowPanel::runLater(std::function<void()> done)
{
    if (done)
        QMetaObject::invokeMethod(m_window.get(), std::move(done), Qt::QueuedConnection);
}

WindowPanelFactory::WindowPanelFactory(bool unmanaged)
    : m_x11(X11PanelHints::forApplication())
    , m_unmanaged(unmanaged)
{
}

WindowPanelFactory::~WindowPanelFactory() = default;

std::unique_ptr<Panel> WindowPanelFactory::make(Role role, QWidget* content)
{
    return std::make_unique<WindowPanel>(role, content, m_x11, m_unmanaged);
}
