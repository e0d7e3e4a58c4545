/*
 * Defines the store's log category, which by default passes warnings and worse.
 */
#include "store/StoreLog.h"

Q_LOGGING_CATEGORY(lcStore, "nuvaki.store", QtWarningMsg)
