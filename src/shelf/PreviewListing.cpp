/*
 * Draws a folder's entries as rows of one fixed height and makes the widget tall enough for all of
 * them, so that whatever holds it can scroll it. A row's place is plain arithmetic on its index;
 * painting runs that arithmetic backwards to find the rows under the dirty rectangle.
 */
#include "shelf/PreviewListing.h"

#include "shelf/Glyphs.h"
#include "shelf/Palette.h"
#include "shelf/ViewText.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

PreviewListing::PreviewListing(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PreviewListing::setEntries(QList<PreviewContent::Entry> entries, int width)
{
    m_entries = std::move(entries);
    // Three entries give 3 * 24 + 2 * 8 = 88 pixels; an empty list keeps the padding, 16.
    resize(width, int(m_entries.size()) * kRowHeight + 2 * kPadding);
    update();
}

QRect PreviewListing::rowRect(int i) const
{
    return {0, kPadding + i * kRowHeight, width(), kRowHeight};
}

void PreviewListing::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = event->rect();
    // Inverts rowRect: a dirty strip from 100 to 199 gives (100 - 8) / 24 = 3 and (199 - 8) / 24 =
    // 7. The clamps keep strips in the padding inside the list; an empty list has last = -1, so
    // the loop does not run.
    const int first = std::max(0, (dirty.top() - kPadding) / kRowHeight);
    const int last = std::min(int(m_entries.size()) - 1, (dirty.bottom() - kPadding) / kRowHeight);
    const QFont font = ViewText::font(13);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    const QColor ink = Palette::ink;
    for (int i = first; i <= last; ++i) {
        const QRect row = rowRect(i);
        const PreviewContent::Entry& entry = m_entries[i];
        const QRectF mark(row.left() + 12, row.top(), 20, row.height());
        Glyphs::drawSymbol(painter, entry.folder ? QStringLiteral("folder") : QStringLiteral("doc"), mark, 12,
                           entry.folder ? Palette::accent2 : Palette::ghost);
        const QRectF text(mark.right() + 8, row.top(), row.width() - mark.right() - 8 - 12, row.height());
        painter.setPen(ink);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(entry.name, Qt::ElideMiddle, text.width()));
    }
}
