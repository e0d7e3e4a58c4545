/*
 * Runs the build's CMake install step once into a temporary folder, then checks the resulting tree
 * from the outside. Qt Test calls initTestCase first, and it sets the prefix that the checks of
 * installed files build their paths on; if it fails, Qt Test runs none of the others. Those checks
 * compare the file list, start the installed program, and hand the desktop entry, metadata and
 * manual to the usual system tools. Most of the child processes go through runTool, which folds a
 * failed start, a timeout and a crash into one flag.
 */
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// What installing the build puts on a system: the program, its desktop entry, its AppStream metadata, its manual
// page and its icon in the theme's sizes.
class InstallTest : public QObject {
    Q_OBJECT

private:
    // Owns the staged tree: the folder is deleted with this object, so it outlasts all the test
    // functions.
    QTemporaryDir m_destination;
    // The staging folder plus "usr": with a destination of /tmp/x, the program is at
    // /tmp/x/usr/bin.
    QString m_prefix;

    // Paths are relative to root, which must not end in a slash: the cut takes its length plus one
    // separator, so /t/usr/bin/x below /t/usr becomes bin/x.
    static QStringList treeBelow(const QString& root)
    {
        QStringList files;
        // Hidden and System bring in dot files and dangling links too, so a stray one shows up in
        // the comparison. Folders themselves are not listed.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next().mid(root.size() + 1));
        // Directory order is unspecified; the list compared with this one is sorted the same way.
        files.sort();
        return files;
    }

    // The defaults describe a run that gave no result, so callers test finished before they trust
    // status.
    struct Ran {
        bool finished = false;
        int status = -1;
        QByteArray out;
        QByteArray err;
    };

    static Ran runTool(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, args);
        // False when the program could not be started as well as after 60 seconds. The error text
        // is then empty, so a caller that needs a reason must supply its own.
        if (!process.waitForFinished(60000))
            return {};
        return {process.exitStatus() == QProcess::NormalExit, process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

    // Shared by the expected file list and the picture check, so a new size is added in one place.
    static const QList<int>& iconSizes()
    {
        static const QList<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};
        return sizes;
    }

private slots:
    // One install into a staging folder, as a package build does it.
    void initTestCase()
    {
        QVERIFY(m_destination.isValid());
        m_prefix = m_destination.filePath(QStringLiteral("usr"));
        QProcess install;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of the install path: the files land in the staging folder
        // while the prefix itself stays /usr.
        env.insert(QStringLiteral("DESTDIR"), m_destination.path());
        install.setProcessEnvironment(env);
        install.start(QStringLiteral(NUVAKI_CMAKE),
                      {"--install", QStringLiteral(NUVAKI_BUILD_DIR), "--prefix", "/usr"});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAllStandardError().constData());
    }

    void installsTheProgramTheEntryAndTheIcons()
    {
        // The whole tree is compared, so an extra file fails the test just as a missing one does.
        // A newly installed file has to be added here.
        QStringList expected = {"bin/nuvaki-tray",
                                NUVAKI_MODULE_INSTALLED,
                                "share/applications/nuvaki-tray.desktop",
                                "share/man/man1/nuvaki-tray.1",
                                "share/metainfo/org.nuvaki.tray.metainfo.xml",
                                "share/nuvaki-tray/translations/nuvaki-tray_en.qm",
                                "share/nuvaki-tray/translations/nuvaki-tray_ja.qm"};
        for (const int size : iconSizes())
            expected.append(QStringLiteral("share/icons/hicolor/%1x%1/apps/nuvaki-tray.png").arg(size));
        expected.sort();
        QCOMPARE(treeBelow(m_prefix), expected);
        QVERIFY(QFileInfo(m_prefix + QStringLiteral("/bin/nuvaki-tray")).isExecutable());
        for (const int size : iconSizes()) {
            const QImage icon(m_prefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/nuvaki-tray.png").arg(size));
            // An image that cannot be loaded has size 0x0 and fails here, before a pixel is read
            // from it. For size 16 that pixel is (8, 2).
            QVERIFY2(icon.size() == QSize(size, size), qPrintable(QString::number(size)));
            // The tray's paper colour, not an empty picture.
            QCOMPARE(icon.pixelColor(size / 2, size / 6).name(), QStringLiteral("#f5f4f0"));
        }
    }

    // The installed program finds its translations where it was installed, away from the build tree; the rest of the
    // Japanese help is the program's own (tst_entry).
    void theInstalledProgramSpeaksJapanese()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANG"), QStringLiteral("ja_JP.UTF-8"));
        // These take precedence over LANG or compete with it; one left over from the caller's
        // environment could select another language.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        const Ran help = runTool(m_prefix + QStringLiteral("/bin/nuvaki-tray"), {"--help"}, env);
        QVERIFY2(help.finished && help.status == 0, help.err.constData());
        QVERIFY2(help.out.startsWith("使い方: nuvaki-tray"), help.out.constData());
    }

    // The program loads the rest of itself from where it was installed, however the prefix is named: the icon set is
    // drawn by that part.
    void theInstalledProgramFindsTheRestOfItself()
    {
        QTemporaryDir icons;
        QVERIFY(icons.isValid());
        const Ran drawn = runTool(m_prefix + QStringLiteral("/bin/nuvaki-tray"), {"--icons", icons.path()},
                                  QProcessEnvironment::systemEnvironment());
        QVERIFY2(drawn.finished && drawn.status == 0, drawn.err.constData());
        // Counts plain files directly in the folder, which was empty before the run.
        QCOMPARE(QDir(icons.path()).entryList(QDir::Files).size(), 10);
    }

    void desktopEntryIsValidAndOpensFiles()
    {
        const QString entry = m_prefix + QStringLiteral("/share/applications/nuvaki-tray.desktop");
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate (desktop-file-utils) did not run");
        // Warnings can come with exit code 0, so any output at all counts as a failure.
        const QByteArray complaints = validate.readAllStandardOutput() + validate.readAllStandardError();
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());

        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared as whole lines: a key with anything after the expected value does not match.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const char* line : {"Exec=nuvaki-tray %F", "Icon=nuvaki-tray", "Name[ja]=ぬばきトレイ", "Terminal=false",
                                 "NoDisplay=false", "Type=Application"})
            QVERIFY2(lines.contains(QByteArray(line)), line);
    }

    void metainfoIsValidAndNamesTheEntryAndTheRelease()
    {
        const QString metainfo = m_prefix + QStringLiteral("/share/metainfo/org.nuvaki.tray.metainfo.xml");
        // Without the network, the result does not depend on whether linked pages can be reached.
        const Ran validate = runTool(QStringLiteral("appstreamcli"), {"validate", "--no-net", "--pedantic", metainfo});
        QVERIFY2(validate.finished, "appstreamcli (appstream) did not run");
        QVERIFY2(validate.status == 0, (validate.out + validate.err).constData());

        QFile file(metainfo);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray xml = file.readAll();
        // It launches the desktop entry that is installed beside it, and its release is this build's version.
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">nuvaki-tray.desktop</launchable>"));
        QVERIFY(QFileInfo::exists(m_prefix + QStringLiteral("/share/applications/nuvaki-tray.desktop")));
        // The literals join into one: version 1.2 gives version="1.2", and the closing quote keeps
        // 1.2.3 from matching. Other releases may be listed beside it.
        QVERIFY2(xml.contains("<release version=\"" NUVAKI_VERSION "\""), xml.constData());
    }

    // The Debian package is built from the same tree: its version is the build's.
    void packageVersionIsTheBuilds()
    {
        QFile changelog(QStringLiteral(NUVAKI_SOURCE_DIR "/debian/changelog"));
        QVERIFY(changelog.open(QIODevice::ReadOnly));
        const QByteArray first = changelog.readLine();
        // The first line of a Debian changelog is its newest entry. The closing bracket makes the
        // match exact, so 1.2-1 would not pass for 1.2.
        QVERIFY2(first.startsWith("nuvaki-tray (" NUVAKI_VERSION ") "), first.constData());
    }

    void manualFormatsWithoutWarnings()
    {
        const QString manual = m_prefix + QStringLiteral("/share/man/man1/nuvaki-tray.1");
        // Skipping ends the whole function, so without groff the man check below does not run
        // either.
        if (QStandardPaths::findExecutable(QStringLiteral("groff")).isEmpty())
            QSKIP("groff (groff-base) is not installed");
        // The -P options go to the terminal driver and turn off escape sequences and overstriking,
        // which would otherwise split the words searched for below. Warnings go to standard error,
        // which must stay empty.
        const Ran groff = runTool(QStringLiteral("groff"), {"-ww", "-man", "-Tutf8", "-P-cbou", manual});
        QVERIFY2(groff.finished && groff.status == 0, groff.err.constData());
        QVERIFY2(groff.err.isEmpty(), groff.err.constData());
        // Every option and the hot key are there.
        for (const char* text : {"--store", "--selftest", "--icons", "--render", "--help", "--version",
                                 "Control+Shift+9", "XDG_RUNTIME_DIR", "settings.json", "WAYLAND"})
            QVERIFY2(groff.out.contains(text), text);

        // The way a user reads it, in a locale without UTF-8 too.
        if (QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty())
            QSKIP("man (man-db) is not installed");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        // man drops the formatter's messages when its output is not a terminal, as here; without
        // this the check for empty errors would prove nothing.
        env.insert(QStringLiteral("MAN_KEEP_STDERR"), QStringLiteral("1"));
        const Ran man = runTool(QStringLiteral("man"), {"-l", manual}, env);
        QVERIFY2(man.finished && man.status == 0, man.err.constData());
        QVERIFY2(man.err.isEmpty(), man.err.constData());
        QVERIFY(man.out.contains("nuvaki-tray"));
    }
};

// No display is needed: QImage works without a GUI application.
QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
