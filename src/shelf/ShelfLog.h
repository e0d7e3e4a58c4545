#pragma once

#include <QLoggingCategory>

// What the shelf does quietly by design: its failures are warnings, shown by default with their cause; routine
// detail is shown with QT_LOGGING_RULES="nuvaki.shelf=true".
Q_DECLARE_LOGGING_CATEGORY(lcShelf)
