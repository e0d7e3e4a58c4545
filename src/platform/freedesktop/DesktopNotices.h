#pragma once

#include "shelf/Notices.h"

#include <QDBusConnection>

#include <memory>

class Desktop;

// Notices as the desktop's notifications: org.freedesktop.Notifications Notify on the session bus, with the
// application's name and icon, the summary and the reason as the body. Where no notification service answers (none
// on the bus, or no bus), the desktop's refusal sound instead.
class DesktopNotices final : public Notices {
public:
    // desktop: whose beep stands in for a notification.
    DesktopNotices(const QDBusConnection& bus, std::shared_ptr<Desktop> desktop);

    void tell(const QString& summary, const QString& reason) override;

    static const QString kService;
    static const QString kPath;
    static const QString kAppName;
    static const QString kIcon;

private:
    void beep();

    QDBusConnection m_bus;
    std::shared_ptr<Desktop> m_desktop;
};
