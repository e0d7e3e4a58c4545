/*
 * Installs translations from the build tree's folder and, for Japanese, checks the language code
 * the install reports.
 */
#include "support/Languages.h"

#include "base/Translations.h"

#include <QLocale>

QString useLanguage(const QLocale& locale)
{
    return Translations::install(locale, {QStringLiteral(NUVAKI_TRANSLATIONS_DIR)});
}

bool useJapanese()
{
    return useLanguage(QLocale(QLocale::Japanese, QLocale::Japan)) == QLatin1String("ja");
}
