/*
 * Installs the finished build once into a temporary folder and inspects the resulting tree. Qt
 * Test calls initTestCase() first; it sets m_prefix, from which both tests build their paths, and
 * if it fails they do not run. One test compares the tree with an exact list and looks into the
 * icons, the other has the desktop entry checked by desktop-file-validate and then searches it for
 * required lines.
 */
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// What installing the build puts on a system: the program, its desktop entry and its icon in the theme's sizes.
class InstallTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_destination;
    QString m_prefix;

    // Gives paths relative to root, so that /t/usr/bin/nuvaki-tray below /t/usr becomes
    // bin/nuvaki-tray. Sorted, because QDirIterator promises no order.
    static QStringList treeBelow(const QString& root)
    {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next().mid(root.size() + 1));
        files.sort();
        return files;
    }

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
        // CMake puts DESTDIR in front of the prefix, so "/usr" ends up at m_prefix. Without it the
        // install would go to the system's own /usr.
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
        QStringList expected = {"bin/nuvaki-tray", "share/applications/nuvaki-tray.desktop"};
        for (const int size : iconSizes())
            expected.append(QStringLiteral("share/icons/hicolor/%1x%1/apps/nuvaki-tray.png").arg(size));
        expected.sort();
        // An exact comparison: a file too many fails it just as a missing one does.
        QCOMPARE(treeBelow(m_prefix), expected);
        QVERIFY(QFileInfo(m_prefix + QStringLiteral("/bin/nuvaki-tray")).isExecutable());
        for (const int size : iconSizes()) {
            const QImage icon(m_prefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/nuvaki-tray.png").arg(size));
            // An icon that cannot be loaded has size 0x0 and stops here, before its pixel is read.
            // The sample point scales with the icon: (8, 2) at 16, (256, 85) at 512.
            QVERIFY2(icon.size() == QSize(size, size), qPrintable(QString::number(size)));
            // The tray's paper colour, not an empty picture.
            QCOMPARE(icon.pixelColor(size / 2, size / 6).name(), QStringLiteral("#f5f4f0"));
        }
    }

    void desktopEntryIsValidAndOpensFiles()
    {
        const QString entry = m_prefix + QStringLiteral("/share/applications/nuvaki-tray.desktop");
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate (desktop-file-utils) did not run");
        const QByteArray complaints = validate.readAllStandardOutput() + validate.readAllStandardError();
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());

        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Split so that whole lines are compared; a longer line that merely contains the wanted
        // text does not count.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const char* line : {"Exec=nuvaki-tray %F", "Icon=nuvaki-tray", "Name[ja]=ぬばきトレイ", "Terminal=false",
                                 "NoDisplay=false", "Type=Application"})
            QVERIFY2(lines.contains(QByteArray(line)), line);
    }
};

QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
