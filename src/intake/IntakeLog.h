#pragma once

#include <QLoggingCategory>

// What the intake does quietly by design (failures swallowed, input refused), visible with
// QT_LOGGING_RULES="nuvaki.intake=true".
Q_DECLARE_LOGGING_CATEGORY(lcIntake)
