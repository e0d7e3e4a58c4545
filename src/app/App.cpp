#include "app/App.h"

App::App(const QString& storeDir, StoreServices services)
    : m_store(std::make_shared<Store>(storeDir, std::move(services)))
{
}

App::~App() = default;
