#pragma once

#include "shelf/Panel.h"

#include <QPointer>

#include <memory>

class QPropertyAnimation;
class X11PanelHints;

// One of the tray's floating windows: a frameless tool window that stays above ordinary windows, on every workspace,
// out of the task bar, pager and window cycling, and is shown without activating the application.
//
// A slide's done never runs inside animate() or setFrame(): it runs from the event loop, once the caller has finished
// the step it is in (as a completion handler does), so a caller can change its own state after starting a slide and
// the completion sees that state. A panel destroyed mid-slide drops the dones still pending.
class WindowPanel final : public Panel {
public:
    WindowPanel(PanelFactory::Role role, QWidget* window, std::shared_ptr<X11PanelHints> x11);
    ~WindowPanel() override;
    WindowPanel(const WindowPanel&) = delete;
    WindowPanel& operator=(const WindowPanel&) = delete;

    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    void orderFront() override;
    void orderOut() override;
    bool isVisible() const override;
    void animate(const Rect& frame, double seconds, std::function<void()> done) override;
    void makeKey() override;

    QWidget* window() const { return m_window.get(); }

private:
    // Stops a running slide where it is and hands its done to the event loop.
    void endSlide();
    void runLater(std::function<void()> done);
    // Checks, a while after each map, that the window reached the screen, and asks again when it did not.
    void confirmMapped(int attempt);
    // Without a compositor: fits the window's shape to what its content paints.
    void shapeToContent();

    PanelFactory::Role m_role;
    std::unique_ptr<QWidget> m_window;
    std::shared_ptr<X11PanelHints> m_x11;
    bool m_translucent = false;
    QPointer<QPropertyAnimation> m_slide;
    std::function<void()> m_slideDone;
    // Counts orderFront and orderOut calls, so that a check scheduled for an earlier map does nothing.
    quint64 m_mapGeneration = 0;
};

// Makes WindowPanels; the X11 window-manager hints apply only on Qt's xcb platform.
class WindowPanelFactory final : public PanelFactory {
public:
    WindowPanelFactory();
    ~WindowPanelFactory() override;
    WindowPanelFactory(const WindowPanelFactory&) = delete;
    WindowPanelFactory& operator=(const WindowPanelFactory&) = delete;

    std::unique_ptr<Panel> make(Role role, QWidget* content) override;

private:
    std::shared_ptr<X11PanelHints> m_x11;
};
