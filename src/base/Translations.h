#pragma once

#include <QStringList>

class QLocale;

// The user's language: the program's texts are English in the source, every other language a translation file
// ("nuvaki-tray_ja.qm"), beside Qt's own translations of its dialogs and names.
namespace Translations {

// Where the program's translation files are looked for: the installed share/nuvaki-tray/translations beside the
// program's folder, then a translations folder next to the program, as in the build tree.
QStringList folders();

// Installs the program's translation for the first of the locale's languages that has one (QLocale::system()
// reads them from LANGUAGE, LC_ALL, LC_MESSAGES and LANG), and Qt's own for that same language, replacing any
// installed before; the default QLocale is the locale, or the program's language when the locale's language has no
// translation. Without one the program speaks English, whose file holds only the forms of counted words.
// Returns the program's language in use ("ja", "en").
QString install(const QLocale& locale, const QStringList& folders);

} // namespace Translations
