#include "platform/Services.h"

#include "platform/files/Bookmarks.h"
#include "platform/files/PosixFiles.h"
#include "platform/freedesktop/JsonSettings.h"
#include "platform/freedesktop/ReduceMotion.h"
#include "platform/freedesktop/ThumbnailSources.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/WindowPanel.h"
#include "shelf/Thumbs.h"

#include <QDir>

namespace Platform {

Services makeServices(Session session)
{
    auto clock = std::make_shared<QtClock>();
    Services services;
    services.store = StoreServices{std::make_shared<Bookmarks>(clock), std::make_shared<PosixFiles>(), clock};
    services.shelf = Shelf::Services{clock, std::make_shared<QtScreens>(), std::make_shared<JsonSettings>(),
                                     std::make_shared<WindowPanelFactory>()};
    services.shelf.reduceMotion = [] { return reduceMotion(); };
    auto sources =
        session == Session::desktop
            ? std::make_unique<ThumbnailSources>(std::make_unique<DBusThumbnailer>(), QStringList{QDir::tempPath()})
            : std::make_unique<ThumbnailSources>(nullptr, QStringList{}, ThumbnailSources::Cache::unused);
    services.shelf.thumbs = std::make_shared<Thumbs>(std::move(sources));
    return services;
}

} // namespace Platform
