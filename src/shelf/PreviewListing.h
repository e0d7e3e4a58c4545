#pragma once

#include "shelf/PreviewContent.h"

#include <QList>
#include <QWidget>

// A folder's listing in the preview window: one row per entry, a folder or page glyph before each name. It is as
// tall as its rows and paints only the rows in view, so that thousands of entries scroll smoothly.
class PreviewListing final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 24;
    static constexpr int kPadding = 8;

    explicit PreviewListing(QWidget* parent = nullptr);

    const QList<PreviewContent::Entry>& entries() const { return m_entries; }
    // Replaces the rows; the widget takes the height they need at the given width.
    void setEntries(QList<PreviewContent::Entry> entries, int width);
    // The row of entry i, in the widget's coordinates.
    QRect rowRect(int i) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<PreviewContent::Entry> m_entries;
};
