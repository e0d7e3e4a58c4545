#pragma once

#include <QString>

class QLocale;

// The program's and Qt's translations for the locale, from the build tree, as the program installs them at start;
// the program's language in use ("ja", "en").
QString useLanguage(const QLocale& locale);

// Store::imageName() as the suites read it, in Japanese: the name a picture without one is stored under.
inline const QString kJapaneseImageName = QStringLiteral("画像.png"); // not shown

// The suites that read the tray's texts read them in Japanese, whatever the machine's locale. False when the
// Japanese translation cannot be loaded.
bool useJapanese();
