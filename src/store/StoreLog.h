#pragma once

#include <QLoggingCategory>

// What the store does quietly by design (failures swallowed, input refused), visible with
// QT_LOGGING_RULES="nuvaki.store=true".
Q_DECLARE_LOGGING_CATEGORY(lcStore)
