/*
 * Turns the selected items into one flat list of file paths and hands it to a preview window. show
 * and reload both go through files, which asks ItemOffer for the paths of file and image items and
 * has the text of the others written to a file first. close only hides the window, so a later show
 * reuses it with its connections in place.
 */
#include "shelf/ItemPreview.h"

#include "shelf/ItemOffer.h"
#include "shelf/PreviewWindow.h"
#include "store/Store.h"
#include "store/TrayItem.h"

ItemPreview::ItemPreview(std::shared_ptr<Store> store, std::shared_ptr<Clock> clock, std::shared_ptr<Icons> icons,
                         std::shared_ptr<TextFiles> texts, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_clock(std::move(clock))
    , m_icons(std::move(icons))
    , m_texts(std::move(texts))
{
}

ItemPreview::~ItemPreview() = default;

bool ItemPreview::showing() const
{
    return m_window && m_window->isShowing();
}

void ItemPreview::show(const QList<TrayItem>& items, const QRect& tray, const QRect& screen)
{
    if (!m_window) {
        std::function<QImage(const QString&, int)> icons;
        // The function holds its own shared pointer to the icon source, so it stays usable for as
        // long as the window keeps it. Without icons the function is left empty.
        if (m_icons)
            icons = [icons = m_icons](const QString& path, int pixelSize) { return icons->icon(path, pixelSize); };
        m_window = std::make_unique<PreviewWindow>(PreviewWindow::Sources{m_clock, icons});
        connect(m_window.get(), &PreviewWindow::moveSelectionRequested, this, &ItemPreview::moveSelectionRequested);
        connect(m_window.get(), &PreviewWindow::closeRequested, this, &ItemPreview::close);
    }
    m_window->placeBeside(tray, screen);
    m_window->showFiles(files(items));
}

void ItemPreview::reload(const QList<TrayItem>& items)
{
    // While the window is hidden nothing is worked out, so no text is written for it; the next
    // show builds the list afresh.
    if (showing())
        m_window->reload(files(items));
}

void ItemPreview::close()
{
    if (m_window)
        m_window->hide();
}

QStringList ItemPreview::files(const QList<TrayItem>& items)
{
    QStringList all;
    for (const TrayItem& item : items)
        all.append(files(std::optional<TrayItem>(item)));
    return all;
}

QStringList ItemPreview::files(const std::optional<TrayItem>& item)
{
    if (!item)
        return {};
    switch (item->kind) {
    case Kind::text:
    case Kind::url: {
        if (!m_texts)
            return {};
        const std::optional<QString> file = m_texts->write(item->text.value_or(QString()));
        return file ? QStringList{*file} : QStringList{};
    }
    case Kind::files:
    case Kind::image:
        return ItemOffer::presentFiles(*m_store, *item);
    }
    return {};
}
