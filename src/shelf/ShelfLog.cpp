/*
 * Defines the shelf's logging category, which by default lets warnings and worse through.
 */
#include "shelf/ShelfLog.h"

Q_LOGGING_CATEGORY(lcShelf, "nuvaki.shelf", QtWarningMsg)
