#include "app/App.h"

#include "intake/Intake.h"
#include "platform/AppearanceWatcher.h"
#include "platform/JsonSettings.h"
#include "platform/QtScreens.h"
#include "platform/ReduceMotion.h"
#include "platform/WindowPanel.h"
#include "shelf/Shelf.h"
#include "shelf/TabView.h"
#include "shelf/TrayView.h"

#include <QDir>

App::App(const QString& storeDir, StoreServices services)
    : m_services(services)
    , m_store(std::make_shared<Store>(storeDir, std::move(services)))
{
}

App::~App()
{
    m_appearance.reset();
    m_shelf.reset();
}

void App::launch(const QStringList& openRequest)
{
    Shelf::Services services{m_services.clock, std::make_shared<QtScreens>(), std::make_shared<JsonSettings>(),
                             std::make_shared<WindowPanelFactory>()};
    services.reduceMotion = [] { return reduceMotion(); };
    m_shelf = std::make_unique<Shelf>(m_store, std::move(services));
    // The colours are resolved when drawn: a change of the desktop's appearance only needs a redraw.
    m_appearance = std::make_unique<AppearanceWatcher>();
    connect(m_appearance.get(), &AppearanceWatcher::changed, this, [this] {
        m_shelf->trayView()->update();
        m_shelf->tabView()->update();
    });
    m_shelf->restore();
    take(Intake::openedFiles(openRequest, QDir::currentPath()));
}

void App::take(const QStringList& paths)
{
    if (paths.isEmpty() || !m_shelf)
        return;
    if (m_store->addFiles(paths))
        m_shelf->announceAdded();
}
