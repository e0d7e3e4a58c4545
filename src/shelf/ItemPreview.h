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

// The preview of the selected items: which files it shows, and its window, made at the first showing and kept.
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
    // Shows the items beside the tray's frame, inside the screen (Qt's coordinates), paging through the files of
    // each in turn.
    void show(const QList<TrayItem>& items, const QRect& tray, const QRect& screen);
    // An open preview shows the items as they are now.
    void reload(const QList<TrayItem>& items);
    void close();
    // Worked out afresh at each call: a file item's present files in order, an image item's picture, or the file
    // holding a text or web item's text.
    QStringList files(const std::optional<TrayItem>& item);
    // The files of each item in turn.
    QStringList files(const QList<TrayItem>& items);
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
