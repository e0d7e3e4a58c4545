// The command line that the login item's entry starts: the program the tray runs from and the store it was given,
// written so that a desktop reads back exactly those arguments.

#include "app/CommandLine.h"
#include "platform/freedesktop/Autostart.h"
#include "shell/Options.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The arguments of an Exec value as a desktop reads them: the file's string escapes first (\s \n \t \r \\), then
// the Exec rules (double quotes group, and inside them \" \` \$ \\ stand for the character), then %% as %. Any other
// field code, or an unterminated quote, answers nothing.
std::optional<QStringList> readExec(const QString& value)
{
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            unescaped.append(value[i]);
            continue;
        }
        const QChar next = value[++i];
        if (next == u's')
            unescaped.append(u' ');
        else if (next == u'n')
            unescaped.append(u'\n');
        else if (next == u't')
            unescaped.append(u'\t');
        else if (next == u'r')
            unescaped.append(u'\r');
        else if (next == u'\\')
            unescaped.append(u'\\');
        else
            unescaped.append(u'\\').append(next);
    }
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < unescaped.size() && QStringLiteral("\"`$\\").contains(unescaped[i + 1])) {
                current.append(unescaped[++i]);
            } else if (c == u'%') {
                if (i + 1 >= unescaped.size() || unescaped[i + 1] != u'%')
                    return std::nullopt;
                current.append(unescaped[++i]);
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == u' ') {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            quoted = true;
            inArgument = true;
        } else if (c == u'%') {
            if (i + 1 >= unescaped.size() || unescaped[i + 1] != u'%')
                return std::nullopt;
            current.append(unescaped[++i]);
            inArgument = true;
        } else {
            current.append(c);
            inArgument = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments.append(current);
    return arguments;
}

} // namespace

class LoginEntryTest : public QObject {
    Q_OBJECT

private:
    // The value of the Exec key of the entry that registering wrote.
    static QString writtenExec(const QStringList& command)
    {
        QTemporaryDir dir;
        const QString entry = dir.filePath(QStringLiteral("autostart/nuvaki-tray.desktop"));
        Autostart autostart(command, entry);
        if (!autostart.setEnabled(true))
            return QStringLiteral("(not written)");
        QFile file(entry);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("(not readable)");
        QString exec;
        int count = 0;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            if (line.startsWith(QLatin1String("Exec="))) {
                exec = line.mid(5);
                ++count;
            }
        }
        return count == 1 ? exec : QStringLiteral("(%1 Exec lines)").arg(count);
    }

private slots:
    void execStartsTheCommandAsGiven_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain program") << QStringList{"/usr/bin/nuvaki-tray"} << "/usr/bin/nuvaki-tray";
        QTest::newRow("program path with spaces")
            << QStringList{"/home/u/my apps/nuvaki-tray"} << "\"/home/u/my apps/nuvaki-tray\"";
        QTest::newRow("store with spaces and a percent sign")
            << QStringList{"/opt/nuvaki tray/bin/nuvaki-tray", "--store", "/home/u/Tray 100%"}
            << "\"/opt/nuvaki tray/bin/nuvaki-tray\" --store \"/home/u/Tray 100%%\"";
        QTest::newRow("percent sign without quoting")
            << QStringList{"/usr/bin/nuvaki-tray", "--store", "/srv/%u"} << "/usr/bin/nuvaki-tray --store /srv/%%u";
        QTest::newRow("quotes, dollar, backquote and backslash in the store")
            << QStringList{"/usr/bin/nuvaki-tray", "--store", "/tmp/a\"b$c`d\\e"}
            << "/usr/bin/nuvaki-tray --store \"/tmp/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\"";
        QTest::newRow("empty argument kept as one")
            << QStringList{"/usr/bin/nuvaki-tray", "--store", ""} << "/usr/bin/nuvaki-tray --store \"\"";
    }

    void execStartsTheCommandAsGiven()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, exec);
        const QString written = writtenExec(command);
        QCOMPARE(written, exec);
        // Read back by the desktop entry rules, it is the same command, argument for argument.
        const auto read = readExec(written);
        QVERIFY2(read.has_value(), qPrintable(written));
        QCOMPARE(*read, command);
    }

    void loginStartOpensTheSameStore_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("login");
        QTest::newRow("no store") << QStringList{"a.txt"} << QStringList{};
        QTest::newRow("absolute store") << QStringList{"--store", "/srv/t"} << QStringList{"--store", "/srv/t"};
        // The login start runs elsewhere: a relative folder is taken from where the tray was started.
        QTest::newRow("relative store") << QStringList{"--store", "my tray/../t 1"}
                                        << QStringList{"--store", "/home/u/work/t 1"};
        QTest::newRow("store as the last argument") << QStringList{"--store"} << QStringList{};
    }

    void loginStartOpensTheSameStore()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, login);
        const Options options = parseOptions(QStringList{"/usr/bin/nuvaki-tray"} + args);
        QCOMPARE(CommandLine::loginArguments(options, QStringLiteral("/home/u/work")), login);
    }
};

QTEST_GUILESS_MAIN(LoginEntryTest)
#include "tst_loginentry.moc"
