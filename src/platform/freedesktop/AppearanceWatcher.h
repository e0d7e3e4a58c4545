#pragma once

#include "shelf/Palette.h"

#include <QObject>

#include <optional>

class QDBusConnection;
class QDBusVariant;
class QPalette;
class QVariant;

// Follows the desktop's light or dark appearance: the desktop portal's color-scheme setting when the portal states
// one, else the lightness of the application palette's window colour. Keeps Palette's desktop appearance current and
// announces each change.
class AppearanceWatcher final : public QObject {
    Q_OBJECT

public:
    // Watches the portal on the session bus.
    explicit AppearanceWatcher(QObject* parent = nullptr);
    // Watches the portal on bus; a bus that is not connected leaves the palette alone to decide.
    explicit AppearanceWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

    Palette::Appearance appearance() const { return m_appearance; }

    // The appearance a portal color-scheme value asks for (1 dark, 2 light), unwrapping D-Bus variants however deeply
    // nested; none for "no preference" (0) and anything else.
    static std::optional<Palette::Appearance> fromColorScheme(const QVariant& value);
    // Dark when the palette's window colour is darker than middle grey.
    static Palette::Appearance fromPalette(const QPalette& palette);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void update();

    std::optional<Palette::Appearance> m_portal;
    Palette::Appearance m_appearance = Palette::Appearance::light;
};
