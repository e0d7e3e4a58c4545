#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class Clock;
class PreviewWindow;
class QRect;
class Store;
struct TrayItem;

// The preview of one item: which files it shows, and its window, made at the first showing and kept.
class ItemPreview final : public QObject {
    Q_OBJECT

public:
    // A file's ordinary icon at a pixel size, for the pages of files that show no content of their own.
    class Icons {
    public:
        virtual ~Icons() = default;
        virtual QImage icon(const QString& path, int pixelSize) = 0;
    };
    // Where a text or web item's text is written to be previewed as a file.
    class TextFiles {
    public:
        virtual ~TextFiles() = default;
        // The file's path, also when the write failed; nothing when there is no place for it.
        virtual std::optional<QString> write(const QString& text) = 0;
    };

    // Without icons, other files show none; without text files, a text or web item shows no page.
    ItemPreview(std::shared_ptr<Store> store, std::shared_ptr<Clock> clock, std::shared_ptr<Icons> icons,
                std::shared_ptr<TextFiles> texts, QObject* parent = nullptr);
    ~ItemPreview() override;

    bool showing() const;
    // Shows the item beside the tray's frame, inside the screen (Qt's coordinates).
    void show(const TrayItem& item, const QRect& tray, const QRect& screen);
    // An open preview shows the item as it is now.
    void reload(const std::optional<TrayItem>& item);
    void close();
    // Worked out afresh at each call: a file item's present files in order, an image item's picture, or the file
    // holding a text or web item's text.
    QStringList files(const std::optional<TrayItem>& item);
    // Null until the first showing.
    PreviewWindow* window() const { return m_window.get(); }

signals:
    // Up or Down in the window: the tray moves its selection.
    void moveSelectionRequested(int delta);

private:
    std::shared_ptr<Store> m_store;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Icons> m_icons;
    std::shared_ptr<TextFiles> m_texts;
    std::unique_ptr<PreviewWindow> m_window;
};
