/*
 * Defines the intake's log category; its debug messages are off by default.
 */
#include "intake/IntakeLog.h"

Q_LOGGING_CATEGORY(lcIntake, "nuvaki.intake", QtWarningMsg)
