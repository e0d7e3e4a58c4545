#pragma once

#include <QLoggingCategory>

// What the platform does quietly by design (failures swallowed, input refused), visible with
// QT_LOGGING_RULES="nuvaki.platform=true".
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
