#include "platform/x11/WindowPanel.h"

#include "platform/x11/X11PanelHints.h"

#include <QBitmap>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QImage>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// When the first check after a map comes, and how many there are, each waiting twice as long as the one before.
constexpr int kFirstMapCheckMs = 400;
constexpr int kMapChecks = 5;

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

} // namespace

WindowPanel::WindowPanel(PanelFactory::Role role, QWidget* window, std::shared_ptr<X11PanelHints> x11)
    : m_role(role)
    , m_window(window)
    , m_x11(std::move(x11))
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (role == PanelFactory::Role::handle)
        flags |= Qt::WindowDoesNotAcceptFocus;
    m_window->setWindowFlags(flags);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Without a compositor an ARGB window shows black where it is transparent, so the window stays opaque and takes
    // the shape of what its content paints instead (see shapeToContent).
    m_translucent = m_x11 && m_x11->compositing();
    if (m_translucent)
        m_window->setAttribute(Qt::WA_TranslucentBackground);
    // The native window exists from here on, so that its properties can be set before it is first mapped.
    if (m_x11)
        m_window->winId();
}

WindowPanel::~WindowPanel()
{
    if (m_slide)
        m_slide->stop();
}

Rect WindowPanel::frame() const
{
    return Geometry::fromQt(QRectF(m_window->geometry()), mainScreenGeometry());
}

void WindowPanel::setFrame(const Rect& frame)
{
    endSlide();
    m_window->setGeometry(toWidgetRect(frame));
}

void WindowPanel::orderFront()
{
    // A window being mapped goes on top of its layer; one already on the screen is raised.
    if (m_window->isVisible()) {
        m_window->raise();
        return;
    }
    if (!m_x11) {
        m_window->show();
        return;
    }
    if (!m_translucent)
        shapeToContent();
    const auto id = xcb_window_t(m_window->winId());
    m_x11->beforeMap(id);
    m_window->show();
    m_x11->afterMap(id);
    ++m_mapGeneration;
    confirmMapped(0);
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
        if (m_x11->isViewable(id))
            return;
        const qreal ratio = m_window->devicePixelRatioF();
        const QRect frame = m_window->geometry();
        m_x11->beforeMap(id);
        m_x11->remap(id, QRect((QPointF(frame.topLeft()) * ratio).toPoint(), (QSizeF(frame.size()) * ratio).toSize()));
        m_x11->afterMap(id);
        if (attempt + 1 < kMapChecks)
            confirmMapped(attempt + 1);
    });
}

// What the content draws decides the shape: pixels it covers at least half belong to the window, so rounded corners
// show what is behind them. Content that draws nothing (a plain background fill is not drawn here), or covers
// everything, keeps the plain rectangle.
void WindowPanel::shapeToContent()
{
    QImage coverage(m_window->size(), QImage::Format_ARGB32_Premultiplied);
    if (coverage.isNull())
        return;
    coverage.fill(Qt::transparent);
    m_window->render(&coverage, QPoint(), QRegion(), QWidget::DrawChildren);
    qsizetype covered = 0;
    for (int y = 0; y < coverage.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(coverage.constScanLine(y));
        for (int x = 0; x < coverage.width(); ++x)
            covered += qAlpha(line[x]) >= 128;
    }
    if (covered == 0 || covered == qsizetype(coverage.width()) * coverage.height()) {
        m_window->clearMask();
        return;
    }
    m_window->setMask(QBitmap::fromImage(coverage.createAlphaMask(Qt::ThresholdAlphaDither)));
}

void WindowPanel::orderOut()
{
    ++m_mapGeneration;
    m_window->hide();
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
        m_window->setGeometry(target);
        runLater(std::move(done));
        return;
    }
    auto* slide = new QPropertyAnimation(m_window.get(), "geometry", m_window.get());
    slide->setDuration(duration);
    slide->setEasingCurve(slideCurve());
    slide->setEndValue(target);
    m_slide = slide;
    m_slideDone = std::move(done);
    QObject::connect(slide, &QAbstractAnimation::finished, m_window.get(), [this, slide] {
        if (m_slide != slide)
            return;
        m_slide = nullptr;
        slide->deleteLater();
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
    m_window->activateWindow();
    m_window->setFocus(Qt::OtherFocusReason);
}

void WindowPanel::endSlide()
{
    if (!m_slide)
        return;
    QPropertyAnimation* slide = m_slide;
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

WindowPanelFactory::WindowPanelFactory()
    : m_x11(X11PanelHints::forApplication())
{
}

WindowPanelFactory::~WindowPanelFactory() = default;

std::unique_ptr<Panel> WindowPanelFactory::make(Role role, QWidget* content)
{
    return std::make_unique<WindowPanel>(role, content, m_x11);
}
