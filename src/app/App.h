#pragma once

#include "platform/Services.h"
#include "shelf/Shelf.h"
#include "store/Store.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The running application: owns the store, the shelf and, as they come, everything else that lives for the whole
// process.
class App final : public QObject {
    Q_OBJECT

public:
    // Runs on a store that is open and holds its folder; the shelf is made on it at launch.
    App(std::shared_ptr<Store> store, Platform::Services services);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Store& store() { return *m_store; }
    Shelf* shelf() const { return m_shelf.get(); }
    // Files asked to be opened before launch had finished, in the order they were asked for.
    const QStringList& pending() const { return m_pending; }

    // Builds the tray once the application object exists, brings it back as it was left, and takes in the files
    // asked to be opened meanwhile, all in one item.
    void launch();
    // Files asked to be opened (given at start, or handed over by a second start): taken in at once after launch,
    // kept until launch before.
    void open(const QStringList& paths);
    // A second start without files asks for the tray.
    void showRequested();
    // Files opened through the application become one item; the handle announces it unless the tray is out.
    void take(const QStringList& paths);

private:
    Platform::Services m_services;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
    QStringList m_pending;
    bool m_showPending = false;
};
