#include "app/App.h"

#include "intake/Intake.h"
#include "platform/JsonSettings.h"
#include "platform/QtScreens.h"
#include "platform/ReduceMotion.h"
#include "platform/WindowPanel.h"
#include "shelf/Shelf.h"

#include <QDir>

App::App(const QString& storeDir, StoreServices services)
    : m_services(services)
    , m_store(std::make_shared<Store>(storeDir, std::move(services)))
{
}

App::~App()
{
    m_shelf.reset();
}

void App::launch(const QStringList& openRequest)
{
    Shelf::Services services{m_services.clock, std::make_shared<QtScreens>(), std::make_shared<JsonSettings>(),
                             std::make_shared<WindowPanelFactory>()};
    services.reduceMotion = [] { return reduceMotion(); };
    m_shelf = std::make_unique<Shelf>(m_store, std::move(services));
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
