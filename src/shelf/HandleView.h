#pragma once

#include <QSizeF>
#include <QWidget>

#include <memory>

class Clock;
class RepeatingTimer;

// The handle on the screen edge while the tray is tucked away. It blinks when something new arrives, and asks for
// the tray when the pointer reaches it.
class HandleView final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSizeF kSize{14, 72};
    static constexpr double kBlinkInterval = 0.28;
    static constexpr int kBlinkTicks = 3;

    HandleView(std::shared_ptr<Clock> clock, QWidget* parent = nullptr);
    ~HandleView() override;

    bool right() const { return m_right; }
    // Assigning does not redraw by itself.
    void setRight(bool right) { m_right = right; }
    bool lit() const { return m_lit; }
    bool blinking() const;
    // Lights the handle at once, then off, on and off again at 0.28 s steps; a new pulse restarts the schedule. Tells
    // assistive technology that the handle's value became "Item added".
    void pulse();
    // What assistive technology reads as the handle's value.
    QString accessibleValue() const { return m_accessibleValue; }

signals:
    // Pointing at the handle or clicking it asks for the tray.
    void showRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // A drag reaching the handle asks for the tray; the drop itself lands on the tray.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<RepeatingTimer> m_blinks;
    int m_ticks = 0;
    bool m_right = true;
    bool m_lit = false;
    QString m_accessibleValue;
};
