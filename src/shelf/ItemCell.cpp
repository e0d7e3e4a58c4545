#include "shelf/ItemCell.h"

#include "shelf/Glyphs.h"
#include "shelf/Palette.h"
#include "shelf/SymbolButton.h"
#include "shelf/ViewText.h"
#include "store/Store.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QMouseEvent>

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The cell's layout is given with the origin at the bottom left, y up; Qt draws y down.
QRectF flipped(double x, double y, double w, double h)
{
    return {x, ItemCell::kHeight - y - h, w, h};
}

const QRectF kCard = flipped(2, 2, 132, 88);
const QRectF kPicture = flipped(40, 26, 56, 56);
const QRectF kTextFrame = flipped(12, 24, 112, 58);
const QRectF kTextBody = flipped(19, 30, 98, 46);
const QRectF kLinkTile = flipped(42, 28, 52, 52);
const QRectF kBackCard1 = flipped(52, 36, 48, 48);
const QRectF kBackCard2 = flipped(48, 33, 48, 48);
const QRectF kTitle = flipped(8, 6, 120, 15);
const QRectF kTextMark = flipped(2, 4, 132, 18);

void roundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                 std::optional<QColor> stroke = std::nullopt, double width = 1)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
    if (stroke) {
        // Strokes sit on the rectangle's edge, as a path stroke of the platform does.
        painter.strokePath(path, QPen(*stroke, width));
    }
}

} // namespace

QPixmap ItemCell::dragImage(const QPixmap& snapshot, int count)
{
    const int behind = std::clamp(count - 1, 0, kPileDepth);
    if (behind == 0 || snapshot.isNull())
        return snapshot;
    const qreal ratio = snapshot.devicePixelRatio();
    const QSizeF size = snapshot.deviceIndependentSize() + QSizeF(kPileStep * behind, kPileStep * behind);
    QPixmap pile((size * ratio).toSize());
    pile.setDevicePixelRatio(ratio);
    pile.fill(Qt::transparent);
    QPainter painter(&pile);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = behind; i >= 1; --i)
        roundedRect(painter, kCard.translated(kPileStep * i, kPileStep * i), 12, Palette::surface,
                    QColor(Palette::line2));
    painter.drawPixmap(QPointF(0, 0), snapshot);
    return pile;
}

ItemCell::ItemCell(const TrayItem& item, ItemSource* source, Host* host, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_source(source)
    , m_host(host)
{
    // No layout places cells: a plain size, without the minimum and maximum a fixed size keeps per widget.
    resize(kWidth, kHeight);
}

void ItemCell::setItem(const TrayItem& item)
{
    if (item == m_item)
        return;
    const bool renamed = Store::title(item) != Store::title(m_item);
    m_item = item;
    if (renamed && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QAbstractButton* ItemCell::closeButton()
{
    if (!m_close) {
        m_close = new SymbolButton(QStringLiteral("xmark.circle.fill"), 15, Palette::ghost, tr("Remove"), this);
        m_close->setGeometry(flipped(110, 66, 22, 22).toRect());
        m_close->setVisible(m_hover);
        connect(m_close, &QAbstractButton::clicked, this, [this] { m_host->cellCloseClicked(this); });
    }
    return m_close;
}

QRectF ItemCell::badgeRect(int count)
{
    const double w = std::max(
        QFontMetricsF(ViewText::font(11, QFont::DemiBold)).horizontalAdvance(QString::number(count)) + 10, 20.0);
    return flipped(kPicture.right() - w / 2 + 2, 24, w, 20);
}

QPixmap ItemCell::snapshot()
{
    const bool hover = std::exchange(m_hover, false);
    const bool closeShown = m_close && !m_close->isHidden();
    if (closeShown)
        m_close->hide();
    const QPixmap picture = grab();
    m_hover = hover;
    if (closeShown)
        m_close->show();
    return picture;
}

void ItemCell::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void ItemCell::enterEvent(QEnterEvent*)
{
    m_hover = true;
    closeButton()->show();
    update();
}

void ItemCell::leaveEvent(QEvent*)
{
    m_hover = false;
    if (m_close)
        m_close->hide();
    update();
}

void ItemCell::mousePressEvent(QMouseEvent* event)
{
    m_downAt = event->scenePosition();
    m_host->cellPressed(this);
}

void ItemCell::mouseReleaseEvent(QMouseEvent*)
{
    m_downAt.reset();
}

void ItemCell::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_downAt || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = event->scenePosition() - *m_downAt;
    if (std::hypot(moved.x(), moved.y()) <= kDragThreshold)
        return;
    // One press starts at most one drag.
    m_downAt.reset();
    m_host->cellDragged(this);
}

void ItemCell::mouseDoubleClickEvent(QMouseEvent*)
{
    m_host->cellDoubleClicked(this);
    // The second press of a double click never starts a drag.
    m_downAt.reset();
}

void ItemCell::contextMenuEvent(QContextMenuEvent* event)
{
    m_host->cellMenuAsked(this, event->globalPos());
}

void ItemCell::paintEvent(QPaintEvent*)
{
    if (!m_source)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    if (m_selected)
        roundedRect(painter, kCard, 12, Palette::accentWash);
    else if (m_hover)
        roundedRect(painter, kCard, 12, Palette::surface2);

    const ItemSource::Look look = m_source->look(m_item);
    switch (m_item.kind) {
    case Kind::text:
        drawText(painter);
        Glyphs::drawSymbol(painter, QStringLiteral("text.alignleft"), kTextMark, 11, Palette::ghost);
        return;
    case Kind::url:
        drawLink(painter);
        break;
    case Kind::files:
    case Kind::image:
        drawFiles(painter, look);
        break;
    }
    QColor title = Palette::inkSoft;
    title.setAlphaF(look.missing ? 0.6f : 1.0f);
    ViewText::drawLine(painter, look.title, kTitle, ViewText::font(11), title);
}

void ItemCell::drawText(QPainter& painter)
{
    roundedRect(painter, kTextFrame, 8, Palette::surface, QColor(Palette::line));
    QString text = m_item.text.value_or(QString());
    text.replace(u'\n', u' ');
    ViewText::drawWrapped(painter, text, kTextBody, ViewText::font(11), Palette::ink);
}

void ItemCell::drawLink(QPainter& painter)
{
    roundedRect(painter, kLinkTile, 12, Palette::surface, QColor(Palette::line));
    Glyphs::drawSymbol(painter, QStringLiteral("link"), kPicture, 24, Palette::inkSoft);
}

void ItemCell::drawFiles(QPainter& painter, const ItemSource::Look& look)
{
    const bool pile = m_item.count() >= 2;
    if (pile) {
        roundedRect(painter, kBackCard1, 8, Palette::surface, QColor(Palette::line2));
        roundedRect(painter, kBackCard2, 8, Palette::surface, QColor(Palette::line2));
    }

    if (look.location) {
        QPointer<ItemCell> self(this);
        const QImage image = m_source->picture(*look.location, kThumbnailSize, [self] {
            if (self)
                self->update();
        });
        const QSizeF size = image.deviceIndependentSize();
        QRectF target = kPicture;
        if (size.width() > 0 && size.height() > 0) {
            const double s = std::min(kPicture.height() / size.height(), kPicture.width() / size.width());
            target = QRectF(0, 0, size.width() * s, size.height() * s);
            target.moveCenter(kPicture.center());
        }
        painter.save();
        painter.setOpacity(look.missing ? 0.35 : 1.0);
        painter.drawImage(target, image);
        painter.restore();
    } else {
        Glyphs::drawSymbol(painter, QStringLiteral("questionmark.folder"), kPicture, 30, Palette::ghost,
                           Glyphs::Weight::light);
    }

    if (pile) {
        const QRectF badge = badgeRect(m_item.count());
        roundedRect(painter, badge, 10, Palette::accent2);
        painter.setFont(ViewText::font(11, QFont::DemiBold));
        painter.setPen(QColor(Palette::paper));
        painter.drawText(badge, Qt::AlignCenter, QString::number(m_item.count()));
    }
}
