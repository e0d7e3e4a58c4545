#pragma once

#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>

class Desktop;
class Pasteboard;
class QDrag;
class QMimeData;
class ShelfSettings;
class Store;
class TrayView;
struct TrayItem;

// Drags items out of the tray, and takes them off the tray once a target took them when the user asked for that.
class DragOut final : public QObject {
    Q_OBJECT

public:
    // How a drag out runs on this desktop.
    class Drags {
    public:
        virtual ~Drags() = default;
        // The pasteboard that writes the drag's content.
        virtual std::unique_ptr<Pasteboard> writer(QMimeData& data) = 0;
        // Runs the drag to its end, as QDrag::exec does, and answers the action the drop reported.
        virtual Qt::DropAction run(QDrag& drag, Qt::DropActions allowed) = 0;
        // Whether the target's own word on a drop can be waited for here; when not, the reported result stands.
        virtual bool confirms() const = 0;
        // Calls done once the target has finished with a drop the drag reported, saying whether it took it: a target
        // may still ask its user, or fail, after its last answer during the drag.
        virtual void confirm(QDrag* drag, std::function<void(bool taken)> done) = 0;
    };

    // A drag out offers a copy alone.
    static constexpr Qt::DropActions kAllowed = Qt::CopyAction;

    // The drag belongs to view, which draws its picture. Without drags, nothing can be dragged out.
    DragOut(std::shared_ptr<Store> store, std::shared_ptr<ShelfSettings> settings, std::shared_ptr<Drags> drags,
            std::shared_ptr<Desktop> desktop, TrayView* view, QObject* parent = nullptr);
    ~DragOut() override;

    // Drags the item out, or the whole selection when the item is one of the selected: what each offers, in the
    // tray's order, behind the picture of the first. Beeps when they have nothing to offer.
    void drag(const QUuid& id);
    bool active() const { return m_active; }
    // The end of a drag out, with the action its drop reported (IgnoreAction for none).
    void ended(const TrayItem& item, Qt::DropAction action);
    void ended(const QList<TrayItem>& items, Qt::DropAction action);

signals:
    // A drag out ended (before any removal).
    void finished();

private:
    // As one removal, which one undo brings back.
    void removeTakenOut(const QList<TrayItem>& items);

    std::shared_ptr<Store> m_store;
    std::shared_ptr<ShelfSettings> m_settings;
    std::shared_ptr<Drags> m_drags;
    std::shared_ptr<Desktop> m_desktop;
    TrayView* m_view;
    bool m_active = false;
};
