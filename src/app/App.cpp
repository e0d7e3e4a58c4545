#include "app/App.h"

#include "platform/freedesktop/AppearanceWatcher.h"
#include "shelf/Shelf.h"
#include "shelf/TabView.h"
#include "shelf/TrayView.h"

#include <utility>

App::App(std::shared_ptr<Store> store, Platform::Services services)
    : m_services(std::move(services))
    , m_store(std::move(store))
{
}

App::~App()
{
    m_shelf.reset();
}

void App::launch()
{
    if (m_shelf)
        return;
    m_shelf = std::make_unique<Shelf>(m_store, m_services.shelf);
    // The colours are resolved when drawn: a change of the desktop's appearance only needs a redraw.
    if (m_services.appearance) {
        connect(m_services.appearance.get(), &AppearanceWatcher::changed, this, [this] {
            m_shelf->trayView()->update();
            m_shelf->tabView()->update();
        });
    }
    m_shelf->restore();
    take(std::exchange(m_pending, {}));
    if (std::exchange(m_showPending, false))
        m_shelf->show();
}

void App::open(const QStringList& paths)
{
    if (m_shelf)
        take(paths);
    else
        m_pending.append(paths);
}

void App::showRequested()
{
    if (m_shelf)
        m_shelf->show();
    else
        m_showPending = true;
}

void App::take(const QStringList& paths)
{
    if (paths.isEmpty() || !m_shelf)
        return;
    if (m_store->addFiles(paths))
        m_shelf->announceAdded();
}
