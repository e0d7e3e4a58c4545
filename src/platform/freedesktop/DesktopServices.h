#pragma once

#include "shelf/Desktop.h"

#include <QDBusConnection>

// The desktop's services on Linux: files and addresses open with their default applications (the desktop's own
// opener, through Qt), files are shown with the file manager's org.freedesktop.FileManager1 ShowItems, all in one
// call, or, without that service, the first file's folder is opened; the refusal sound is the application's beep.
class DesktopServices final : public Desktop {
public:
    // Asks the file manager on the session bus.
    DesktopServices();
    explicit DesktopServices(const QDBusConnection& bus);

    void openFile(const QString& path) override;
    void openAddress(const QString& address) override;
    void reveal(const QStringList& paths) override;
    void beep() override;

    static const QString kService;
    static const QString kPath;

private:
    QDBusConnection m_bus;
};
