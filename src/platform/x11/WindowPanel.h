#pragma once

#include "shelf/Panel.h"

#include <QPointer>
#include <QRegion>

#include <memory>
#include <optional>

class PanelWindow;
class QVariantAnimation;
class X11HoverZone;
class X11PanelHints;

// One of the tray's floating windows: a frameless tool window that stays above ordinary windows, on every workspace,
// out of the task bar, pager and window cycling, and is shown without activating the application or taking the
// keyboard. The window takes the shape of what its content paints (the shadow a compositor draws follows it), is
// translucent while a compositing manager runs and is made again when one starts or stops.
//
// A slide's done never runs inside animate() or setFrame(): it runs from the event loop, once the caller has finished
// the step it is in (as a completion handler does), so a caller can change its own state after starting a slide and
// the completion sees that state. A panel destroyed mid-slide drops the dones still pending.
class WindowPanel final : public Panel {
public:
    // An unmanaged panel places itself, out of any window manager's hands: under a Wayland compositor, which would
    // otherwise place XWayland windows itself and give them the keyboard as it maps them.
    WindowPanel(PanelFactory::Role role, QWidget* content, std::shared_ptr<X11PanelHints> x11, bool unmanaged = false);
    ~WindowPanel() override;
    WindowPanel(const WindowPanel&) = delete;
    WindowPanel& operator=(const WindowPanel&) = delete;

    Rect frame() const override { return m_frame; }
    void setFrame(const Rect& frame) override;
    void setStage(const Rect& stage) override;
    void orderFront() override;
    void orderOut() override;
    bool isVisible() const override;
    void animate(const Rect& frame, double seconds, std::function<void()> done) override;
    void makeKey() override;
    void watchPointer(double sideMargin, std::function<void(bool inside)> changed) override;

    // The native window, which holds the content.
    QWidget* window() const;
    bool translucent() const { return m_translucent; }

private:
    // Stops a running slide where it is and hands its done to the event loop.
    void endSlide();
    void runLater(std::function<void()> done);
    // Puts the content at frame: the window with it, or the content alone inside the stage.
    void place(const QRect& frame);
    // Cuts the window to the part of the content's own shape that lies inside it.
    void applyShape();
    // Checks, a while after each map, that the window reached the screen, and asks again when it did not.
    void confirmMapped(int attempt);
    // Gives Qt the place the server has for the window when Qt's own differs (see the definition): followed from the
    // window manager's events.
    void syncPlace();
    void followPlace();
    // Whether the window stands where it was asked to (a slide counts as there).
    bool placedAsAsked() const;
    // Says once on standard error that the window manager puts windows elsewhere than asked.
    void tellMisplaced();
    // Makes the native window again for a compositing manager that came or went.
    void remake(bool translucent);
    void updateHoverZone();
    Qt::WindowFlags flags() const;

    PanelFactory::Role m_role;
    bool m_unmanaged;
    std::unique_ptr<PanelWindow> m_window;
    QWidget* m_content = nullptr;
    std::shared_ptr<X11PanelHints> m_x11;
    bool m_translucent = false;
    Rect m_frame;
    std::optional<Rect> m_stage;
    // What the content paints, in its own coordinates.
    QRegion m_contentShape;
    QPointer<QVariantAnimation> m_slide;
    std::function<void()> m_slideDone;
    // Counts orderFront and orderOut calls, so that a check scheduled for an earlier map does nothing.
    quint64 m_mapGeneration = 0;
    // The native window whose place is followed, and how often Qt was asked to read it again since the last map.
    quint32 m_followed = 0;
    int m_placeAsks = 0;
    // The window that had the keyboard before makeKey, while the tray has it.
    std::optional<quint32> m_focusBefore;
    std::function<void(bool)> m_pointerChanged;
    double m_hoverMargin = 0;
    std::unique_ptr<X11HoverZone> m_hoverZone;
    std::unique_ptr<QObject> m_pointerFilter;
};

// Makes WindowPanels; the X11 window-manager hints apply only on Qt's xcb platform.
class WindowPanelFactory final : public PanelFactory {
public:
    explicit WindowPanelFactory(bool unmanaged = false);
    ~WindowPanelFactory() override;
    WindowPanelFactory(const WindowPanelFactory&) = delete;
    WindowPanelFactory& operator=(const WindowPanelFactory&) = delete;

    std::unique_ptr<Panel> make(Role role, QWidget* content) override;

private:
    std::shared_ptr<X11PanelHints> m_x11;
    bool m_unmanaged;
};
