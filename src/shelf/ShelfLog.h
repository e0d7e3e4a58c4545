#pragma once

#include <QLoggingCategory>

// What the shelf does quietly by design (failures swallowed, input refused), visible with
// QT_LOGGING_RULES="nuvaki.shelf=true".
Q_DECLARE_LOGGING_CATEGORY(lcShelf)
