#pragma once

#include <QString>

class QLocale;

// The program's and Qt's translations for the locale, from the build tree, as the program installs them at start;
// the program's language in use ("ja", "en").
QString useLanguage(const QLocale& locale);

// The suites that read the tray's texts read them in Japanese, whatever the machine's locale. False when the
// Japanese translation cannot be loaded.
bool useJapanese();
