#pragma once

#include <QLoggingCategory>

// What the store does quietly by design: its failures are warnings, shown by default with their cause; routine
// detail is shown with QT_LOGGING_RULES="nuvaki.store=true".
Q_DECLARE_LOGGING_CATEGORY(lcStore)
