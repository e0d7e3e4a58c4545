#pragma once

#include "shelf/PreviewContent.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class PreviewListing;
class QAbstractButton;
class QPlainTextEdit;
class QScrollArea;
class Scroller;

// The preview window: a list of files, one page each, with the tray's look. Pictures, texts and folder listings are
// read on worker threads, bounded, at the size they are shown; anything else shows its icon, name, type and size.
// Up and Down, Space and Escape are the tray's: the window only tells of them by its signals.
class PreviewWindow final : public QWidget {
    Q_OBJECT

public:
    // What one page shows; loading until its worker is done.
    enum class Page { empty, loading, picture, text, listing, other, missing, unreadable };

    // Where the window gets its time, its icons and its pages' content.
    struct Sources {
        // Times the fading of the scrollers; required.
        std::shared_ptr<Clock> clock;
        // A file's ordinary icon at a pixel size, never null; called on the main thread, so it must be quick.
        std::function<QImage(const QString& path, int pixelSize)> icons;
        // Reads a page's content on a worker; PreviewContent::load unless a test stands between.
        std::function<PreviewContent(const QString& path, QSize box)> load = PreviewContent::load;
    };

    static constexpr QSize kDefaultSize{640, 480};
    static constexpr QSize kMinimumSize{360, 280};
    static constexpr int kMargin = 12;
    static constexpr int kFooterHeight = 36;
    static constexpr double kIconSize = 128;
    static constexpr int kGap = 8;

    explicit PreviewWindow(Sources sources, QWidget* parent = nullptr);
    // Waits for the page being read: its answer must not outlive the window.
    ~PreviewWindow() override;
    PreviewWindow(const PreviewWindow&) = delete;
    PreviewWindow& operator=(const PreviewWindow&) = delete;

    // Shows the files from the first page, and the window, raised and with the keyboard.
    void showFiles(const QStringList& paths);
    // Replaces the files without showing a hidden window: the page of the file shown stays when that file is still in
    // the list (its content is read again), otherwise the first page shows.
    void reload(const QStringList& paths);
    bool isShowing() const { return isVisible(); }
    // Moves the window beside the tray's frame, inside the screen's visible area (Qt's coordinates): on the side with
    // room for it, vertically centred on the tray as far as the screen allows.
    void placeBeside(const QRect& tray, const QRect& screen);
    // Where placeBeside puts a window of the given size.
    static QRect besideFrame(const QRect& tray, const QRect& screen, QSize size);

    const QStringList& files() const { return m_files; }
    int pageIndex() const { return m_index; }
    int pageCount() const { return int(m_files.size()); }
    // Shows another page; outside the list nothing happens.
    void showPage(int index);
    Page page() const { return m_page; }
    // "2 / 3"; empty with fewer than two pages.
    QString pageIndicator() const;
    // What the page shows once read; nothing while it is being read or when the list is empty.
    const PreviewContent* content() const { return m_content ? &*m_content : nullptr; }
    QPlainTextEdit* textView() const { return m_text; }
    PreviewListing* listingView() const { return m_listing; }
    QAbstractButton* previousButton() const { return m_previous; }
    QAbstractButton* nextButton() const { return m_next; }
    // Waits until the reads under way are done; their answers then wait in the event queue.
    void waitForReads() { m_pool.waitForDone(); }
    // Where the page's content lies: the picture's area, the text's and listing's card.
    QRect contentRect() const;

signals:
    // Up (-1) or Down (+1) was pressed, whatever the modifiers: the tray moves its selection.
    void moveSelectionRequested(int delta);
    // Space or Escape was pressed: the tray closes the preview.
    void closeRequested();
    // The page at index was read and is shown.
    void pageReady(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The preview's own keys; true when the key was one of them.
    bool handleKey(const QKeyEvent* event);
    // Starts reading the page shown; keep leaves the content on screen until the new one arrives.
    void load(bool keep);
    void finish(quint64 ticket, PreviewContent content);
    // The picture area in device pixels.
    QSize pictureBox() const;
    void layoutPage();
    void applyAppearance();
    void paintOther(QPainter& painter, const QRect& area);
    void paintEmpty(QPainter& painter, const QRect& area);
    void paintFooter(QPainter& painter);
    QString caption() const;

    Sources m_sources;
    QStringList m_files;
    int m_index = 0;
    Page m_page = Page::empty;
    std::optional<PreviewContent> m_content;
    QImage m_icon;
    // Each read has a ticket; an answer whose ticket is no longer the last is dropped.
    quint64 m_ticket = 0;
    QPlainTextEdit* m_text;
    QScrollArea* m_listingArea;
    PreviewListing* m_listing;
    Scroller* m_textScroller;
    Scroller* m_listingScroller;
    QAbstractButton* m_previous;
    QAbstractButton* m_next;
    std::optional<int> m_appearance;
    // Last, so that it is destroyed (and waited for) first.
    QThreadPool m_pool;
};
