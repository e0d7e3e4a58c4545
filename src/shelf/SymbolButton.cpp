/*
 * Paints one glyph over the button's whole rectangle, with no separate pressed or hover look;
 * QAbstractButton supplies the clicks.
 */
#include "shelf/SymbolButton.h"

#include "shelf/Glyphs.h"

#include <QPainter>

SymbolButton::SymbolButton(QString symbol, double pointSize, Palette::Pair tint, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_pointSize(pointSize)
    , m_tint(tint)
{
    setAccessibleName(label);
    // A focused button would take Space as a click, and Space is one of the tray's own keys.
    setFocusPolicy(Qt::NoFocus);
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Glyphs::drawSymbol(painter, m_symbol, QRectF(rect()), m_pointSize, m_tint);
}
