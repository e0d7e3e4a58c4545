#pragma once

#include "store/Store.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The running application: owns the store and, as they come, everything else that lives for the whole process.
class App final : public QObject {
    Q_OBJECT

public:
    // Opens the store on storeDir before the event loop starts.
    App(const QString& storeDir, StoreServices services);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Store& store() { return *m_store; }

private:
    std::shared_ptr<Store> m_store;
};
