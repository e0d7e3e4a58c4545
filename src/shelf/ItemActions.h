#pragma once

#include <QObject>

#include <memory>

class Desktop;
class Pasteboard;
class QIcon;
class QMenu;
class QWidget;
class Store;
struct TrayItem;

// What the user does with items: open them, show them in the file manager, copy them, and the cell's menu of these.
// Several items act together, in the order given (the tray's).
class ItemActions final : public QObject {
    Q_OBJECT

public:
    // Without a desktop nothing opens or shows; without a clipboard nothing is copied.
    ItemActions(std::shared_ptr<Store> store, std::shared_ptr<Desktop> desktop, std::shared_ptr<Pasteboard> clipboard,
                QObject* parent = nullptr);
    ~ItemActions() override;

    // A menu entry's symbol at 13 points in the text colours of the menu it stands in, for the tray's menus and the
    // status bar's: menus keep the application's palette whatever the tray's appearance.
    static QIcon menuIcon(const QString& symbol, const QWidget& menu);

    // A text opens in the preview (asked for once, however many texts there are).
    void open(const TrayItem& item);
    void open(const QList<TrayItem>& items);
    // All their present files in one window's request.
    void reveal(const TrayItem& item);
    void reveal(const QList<TrayItem>& items);
    // Leaves the clipboard empty when the items offer nothing.
    void copy(const TrayItem& item);
    void copy(const QList<TrayItem>& items);
    // Made afresh for the items; its entries do nothing once this is gone. Split Pile splits each pile among them;
    // Remove removes them all as one removal.
    QMenu* contextMenu(const TrayItem& item, QWidget* parent);
    QMenu* contextMenu(const QList<TrayItem>& items, QWidget* parent);

signals:
    // Show the selected item's preview, or close it when it shows.
    void previewToggleRequested();

private:
    std::shared_ptr<Store> m_store;
    std::shared_ptr<Desktop> m_desktop;
    std::shared_ptr<Pasteboard> m_clipboard;
};
