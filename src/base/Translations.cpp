#include "base/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace Translations {

namespace {

const QString kName = QStringLiteral("nuvaki-tray");
const QString kEnglish = QStringLiteral("en");

// The translators in use; the application owns them.
QPointer<QTranslator> s_qt;
QPointer<QTranslator> s_own;

QTranslator* fresh(QPointer<QTranslator>& slot)
{
    if (slot) {
        QCoreApplication::removeTranslator(slot);
        delete slot;
    }
    slot = new QTranslator(QCoreApplication::instance());
    return slot;
}

} // namespace

QStringList folders()
{
    const QDir program(QCoreApplication::applicationDirPath());
    return {QDir::cleanPath(program.filePath(QStringLiteral("../share/nuvaki-tray/translations"))),
            program.filePath(QStringLiteral("translations"))};
}

QString install(const QLocale& locale, const QStringList& folders)
{
    QTranslator* own = fresh(s_own);
    bool loaded = false;
    for (const QString& folder : folders) {
        if (own->load(locale, kName, QStringLiteral("_"), folder)) {
            loaded = true;
            break;
        }
    }
    for (int i = 0; !loaded && i < folders.size(); ++i)
        loaded = own->load(kName + u'_' + kEnglish, folders.at(i));
    const QString language = loaded ? own->language().section(u'_', 0, 0) : kEnglish;
    if (loaded)
        QCoreApplication::installTranslator(own);

    // Qt's texts in the program's language, not in a language of the locale that the program does not speak: its
    // translations, and the names that it reads for the locale's languages, as MIME types' comments.
    const QLocale speaking(loaded ? own->language() : kEnglish);
    if (locale.language() != speaking.language())
        QLocale::setDefault(speaking);
    else
        QLocale::setDefault(locale);
    QTranslator* qt = fresh(s_qt);
    if (language != kEnglish && qt->load(speaking, QStringLiteral("qtbase"), QStringLiteral("_"),
                                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    return language;
}

} // namespace Translations
