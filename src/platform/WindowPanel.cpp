#include "platform/WindowPanel.h"

#include <QBitmap>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QImage>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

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

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

} // namespace

// The window-manager side of a panel on X11: the EWMH properties that keep it above, on every workspace and out of
// the task bar and pager, set on Qt's own connection.
class X11PanelHints final {
public:
    // Null when the application does not run on Qt's xcb platform.
    static std::shared_ptr<X11PanelHints> forApplication()
    {
        const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return {};
        return std::make_shared<X11PanelHints>(x11->connection());
    }

    explicit X11PanelHints(xcb_connection_t* connection)
        : m_connection(connection)
    {
        int screenNumber = 0;
        char* host = nullptr;
        int display = 0;
        if (!xcb_parse_display(nullptr, &host, &display, &screenNumber))
            screenNumber = 0;
        std::free(host);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; it.rem && i < screenNumber; ++i)
            xcb_screen_next(&it);
        if (it.rem)
            m_root = it.data->root;

        const char* names[] = {"_NET_WM_STATE",       "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                               "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",       "_NET_WM_DESKTOP",
                               "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"};
        xcb_atom_t* atoms[] = {&m_state,  &m_skipTaskbar, &m_skipPager,  &m_above,
                               &m_sticky, &m_desktop,     &m_windowType, &m_utility};
        static_assert(std::size(names) == std::size(atoms));
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(strlen(names[i])), names[i]);
        for (size_t i = 0; i < std::size(names); ++i)
            *atoms[i] = internReply(cookies[i]);
        const QByteArray manager = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
        m_compositorSelection =
            internReply(xcb_intern_atom(m_connection, 0, uint16_t(manager.size()), manager.constData()));
    }

    // True while a compositing manager runs (it owns the _NET_WM_CM_S<screen> selection): only then can a window have
    // see-through corners.
    bool compositing() const
    {
        if (m_compositorSelection == XCB_ATOM_NONE)
            return false;
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_compositorSelection), nullptr);
        const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
        std::free(reply);
        return owned;
    }

    // For a window about to be mapped: the properties a window manager reads when it takes the window on. A window
    // manager drops _NET_WM_STATE and _NET_WM_DESKTOP when a window is withdrawn, so this runs before every map.
    void beforeMap(xcb_window_t window)
    {
        // The utility type: a small persistent window beside the application, which window managers keep out of
        // Alt+Tab cycling but still let take the keyboard when asked. A dock would be placed in a panel layer,
        // reserve screen space on some window managers and never get the keyboard.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_windowType, XCB_ATOM_ATOM, 32, 1,
                            &m_utility);

        QList<xcb_atom_t> states = currentStates(window);
        for (xcb_atom_t atom : {m_skipTaskbar, m_skipPager, m_above, m_sticky}) {
            if (!states.contains(atom))
                states.append(atom);
        }
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_state, XCB_ATOM_ATOM, 32,
                            uint32_t(states.size()), states.constData());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_desktop, XCB_ATOM_CARDINAL, 32, 1,
                            &kAllDesktops);
    }

    // For a window just mapped: the same wishes as requests to the window manager, which alone changes the state of
    // a mapped window.
    void afterMap(xcb_window_t window)
    {
        sendToRoot(window, m_state, {kStateAdd, m_skipTaskbar, m_skipPager, kSourceApplication});
        sendToRoot(window, m_state, {kStateAdd, m_above, m_sticky, kSourceApplication});
        sendToRoot(window, m_desktop, {kAllDesktops, kSourceApplication});
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t internReply(xcb_intern_atom_cookie_t cookie) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    QList<xcb_atom_t> currentStates(xcb_window_t window) const
    {
        QList<xcb_atom_t> states;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_state, XCB_ATOM_ATOM, 0, 1024), nullptr);
        if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
            states = QList<xcb_atom_t>(data, data + count);
        }
        std::free(reply);
        return states;
    }

    void sendToRoot(xcb_window_t window, xcb_atom_t type, std::initializer_list<uint32_t> data)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        size_t i = 0;
        for (uint32_t value : data)
            event.data.data32[i++] = value;
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_state = XCB_ATOM_NONE;
    xcb_atom_t m_skipTaskbar = XCB_ATOM_NONE;
    xcb_atom_t m_skipPager = XCB_ATOM_NONE;
    xcb_atom_t m_above = XCB_ATOM_NONE;
    xcb_atom_t m_sticky = XCB_ATOM_NONE;
    xcb_atom_t m_desktop = XCB_ATOM_NONE;
    xcb_atom_t m_windowType = XCB_ATOM_NONE;
    xcb_atom_t m_utility = XCB_ATOM_NONE;
    xcb_atom_t m_compositorSelection = XCB_ATOM_NONE;
};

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
