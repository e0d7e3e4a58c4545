#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class Clock;
class QAbstractScrollArea;
class QScrollBar;
class RepeatingTimer;

// The list's thin vertical scroller, drawn over its right edge so that it takes no room from the cells: it shows
// while the list scrolls or the pointer is over the list, fades a moment after, and never shows when everything
// fits. Its thumb can be dragged.
class Scroller final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 6;
    static constexpr int kMinimumThumb = 24;
    // How long it stays after the last scroll or after the pointer left, and how long it takes to fade.
    static constexpr double kLinger = 0.8;
    static constexpr double kFade = 0.25;
    static constexpr double kFadeStep = 1.0 / 60;

    Scroller(QAbstractScrollArea* area, std::shared_ptr<Clock> clock, QWidget* parent);
    ~Scroller() override;

    // Whether it is meant to be seen now (fading in or shown), not yet fading out.
    bool showing() const { return m_showing; }
    // How much of it is drawn, from 0 (not at all) to 1.
    double opacity() const { return m_opacity; }
    // The thumb in the scroller's own coordinates; empty when everything fits.
    QRectF thumb() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Shows it and restarts the linger, unless the pointer keeps it.
    void wake();
    void fadeTo(double opacity);
    void place();

    // Held as plain widgets: the scroll area may be in the middle of being destroyed when its viewport reports.
    QPointer<QWidget> m_area;
    QPointer<QWidget> m_viewport;
    QPointer<QScrollBar> m_bar;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<RepeatingTimer> m_fade;
    double m_opacity = 0;
    double m_target = 0;
    bool m_showing = false;
    bool m_pointerOver = false;
    // Each wake makes the lingers before it void.
    quint64 m_wakes = 0;
    std::optional<double> m_dragFrom;
    int m_dragValue = 0;
};
