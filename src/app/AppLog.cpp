/*
 * Defines the lcApp category; by default only warnings and worse show.
 */
#include "app/AppLog.h"

Q_LOGGING_CATEGORY(lcApp, "nuvaki.app", QtWarningMsg)
