/*
 * Defines the codecs' logging category, with debug and info messages off by default.
 */
#include "image/ImageLog.h"

Q_LOGGING_CATEGORY(lcImage, "nuvaki.image", QtWarningMsg)
