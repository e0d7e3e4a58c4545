#pragma once

#include "shelf/Palette.h"

#include <QAbstractButton>
#include <QString>

// A flat, borderless button that is one tinted glyph, centred: the cell's close button and the tray's trash button.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(QString symbol, double pointSize, Palette::Pair tint, const QString& label, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    double m_pointSize;
    Palette::Pair m_tint;
};
