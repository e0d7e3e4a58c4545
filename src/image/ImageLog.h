#pragma once

#include <QLoggingCategory>

// What the picture codecs do quietly by design: their failures are warnings, shown by default with their cause;
// routine detail is shown with QT_LOGGING_RULES="nuvaki.image=true".
Q_DECLARE_LOGGING_CATEGORY(lcImage)
