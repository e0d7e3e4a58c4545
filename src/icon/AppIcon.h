#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <optional>

class QPainter;

// The application icon, drawn in code: a small open tray with a cube resting in its notch. The artwork lives in a
// 100 x 100 unit square, y down; every picture is drawn afresh from these vectors at its own size.
namespace AppIcon {

// An opaque sRGB colour from 0xRRGGBB.
QColor color(quint32 value);

// The cube's top, left and right faces, four corners each, for its top corner at (x, top) and half-width w.
QList<QList<QPointF>> cubeFaces(double x, double top, double w);
// The tray seen from the front: a rim at y0 with a notch dip deep between x 31 and 69, rounded bottom corners at
// bottom; one closed outline.
QPainterPath trayPath(double y0, double dip, double bottom);

// Draws the full-colour artwork; the painter's transformation maps the unit square to where it goes.
void drawApp(QPainter& painter);

// A size x size picture of the icon with its soft shadow, PNG-encoded; empty only when encoding fails.
QByteArray png(int size);

// One icon set file: its name and its width in pixels.
struct IconsetFile {
    QString name;
    int pixels;
};
// The ten files of the icon set, in the order they are written: for 16, 32, 128, 256 and 512, "icon_NxN.png" and
// "icon_NxN@2x.png" at twice the size.
QList<IconsetFile> iconsetFiles();

// Why an icon set export stopped.
struct IconsetFailure {
    // The folder that could not be made or the file that could not be written, as bytes.
    QByteArray path;
    // The system's reason.
    QString reason;
};
// Writes the icon set into folder (bytes, used as given, so a trailing "/" doubles), creating it and its missing
// parents. Each file replaces its name in one step: written beside it, synced and renamed over it, so a link at the
// name is replaced, never followed. Stops at the first failure and returns it; nothing when all ten were written.
std::optional<IconsetFailure> writeIconset(const QByteArray& folder);

// The status-bar picture: one colour, 18 x 18 points, drawn for device pixel ratios 1 and 2 so that both are crisp.
// It and its tinted form are pixmaps, so they need the application object.
struct MenuImage {
    // Only its alpha counts: marked as a mask, so hosts that tint masks draw it in the panel's own colour.
    QIcon icon;
    // The application's name in the user's language: what the status item reads out and shows as its tool tip.
    QString description;
};
MenuImage menuImage();
// The menu image in one colour, for hosts that show icons as they are: pass the panel's text colour (for example
// the application palette's window text), so it reads on light and dark panels alike.
QIcon tintedMenuImage(const QColor& tint);

} // namespace AppIcon
