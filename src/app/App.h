#pragma once

#include "store/Store.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class AppearanceWatcher;
class Shelf;

// The running application: owns the store, the shelf and, as they come, everything else that lives for the whole
// process.
class App final : public QObject {
    Q_OBJECT

public:
    // Opens the store on storeDir before the event loop starts.
    App(const QString& storeDir, StoreServices services);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Store& store() { return *m_store; }
    Shelf* shelf() const { return m_shelf.get(); }

    // Builds the tray once the application object exists, brings it back as it was left, and takes in the files
    // given on the command line.
    void launch(const QStringList& openRequest);
    // Files opened through the application become one item; the handle announces it unless the tray is out.
    void take(const QStringList& paths);

private:
    StoreServices m_services;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
    std::unique_ptr<AppearanceWatcher> m_appearance;
};
