#pragma once

#include "shelf/Palette.h"

#include <QObject>

#include <memory>
#include <optional>

class QPalette;
class QVariant;
class SettingsPortal;

// Follows the desktop's light or dark appearance: the desktop portal's color-scheme setting when the portal states
// one, else the lightness of the application palette's window colour. Keeps Palette's desktop appearance current and
// announces each change. The portal's answer comes when it comes; the palette decides until then.
class AppearanceWatcher final : public QObject {
    Q_OBJECT

public:
    // The portal must watch kColorScheme; without one the palette alone decides.
    explicit AppearanceWatcher(std::shared_ptr<SettingsPortal> portal, QObject* parent = nullptr);
    ~AppearanceWatcher() override;

    static const QString kGroup;
    static const QString kKey;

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

private:
    void update();

    std::shared_ptr<SettingsPortal> m_settings;
    std::optional<Palette::Appearance> m_portal;
    Palette::Appearance m_appearance = Palette::Appearance::light;
};
