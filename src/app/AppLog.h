#pragma once

#include <QLoggingCategory>

// What the app does quietly by design (failures swallowed, input refused), visible with
// QT_LOGGING_RULES="nuvaki.app=true".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
