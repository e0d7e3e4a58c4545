/*
 * Starts the built program as a child process in a temporary folder and judges it by its exit
 * status, its two output streams and the files it leaves. Modes that end by themselves mostly go
 * through one helper that waits for the exit and collects both streams, while the render tests use
 * RenderRun. Tests of the running tray hold their own QProcess, poll until an expected file or
 * message appears, and then terminate it. Each test builds its own folders and environment, so the
 * tests share no state and need no order.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "support/RenderRun.h"

#include <algorithm>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// The program as a process: which mode a command line reaches, and what it leaves on disk.
class EntryTest : public QObject {
    Q_OBJECT

private:
    // The status stays -1, with both streams empty, for a run that did not start or did not end in
    // time, so a check for status 0 fails on it.
    struct Run {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };

    // Runs the program in workingDir, which is also its home; without a display when display is false; with the
    // variables of language set as given, the others of them emptied.
    static Run run(const QStringList& args, const QString& workingDir, bool display = true,
                   const QMap<QString, QString>& language = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), workingDir);
        // All four variables are written because one left over from the machine could outrank the
        // one under test: an inherited LC_ALL would beat a given LANG. With an empty map the child
        // keeps the machine's language.
        if (!language.isEmpty()) {
            for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
                env.insert(QString::fromLatin1(name), language.value(QString::fromLatin1(name)));
        }
        // The platform variable goes too, since a value such as "offscreen" would let a graphical
        // start succeed without a display and hide that a mode needs one.
        if (!display) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workingDir);
        process.start(QStringLiteral(NUVAKI_TRAY_BINARY), args);
        // The second wait lets the killed child end before the QProcess is destroyed. While
        // waiting, QProcess keeps reading both streams, so a child with much output does not block
        // on a full pipe.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    static QByteArray readAll(const QString& path)
    {
        // A file that is missing or cannot be opened reads as empty, so a test can poll for
        // content before the program has made the file.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QStringList entries(const QString& folder)
    {
        // Hidden entries are listed so that a stray dot folder is noticed, and the fixed order
        // lets the result be compared with a literal list.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void selfTestWinsOverTheOtherModes_data()
    {
        // The rows put --selftest both after and before another mode, so its precedence cannot
        // come from its place on the command line.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("self test") << QStringList{"--selftest"};
        QTest::newRow("self test wins over icons") << QStringList{"--icons", "i", "--selftest"};
        QTest::newRow("self test wins over render") << QStringList{"--selftest", "--render", "r.png"};
    }

    void selfTestWinsOverTheOtherModes()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        // No language is passed, so the child takes the one of the environment this test runs in.
        // The Japanese summary expected below needs that environment to select Japanese.
        const Run result = run(args, dir.path());
        QCOMPARE(result.status, 0);
        QVERIFY2(result.out.endsWith("\n自己テスト OK\n"), result.out.constData());
        // Nothing of the other modes happens: no store folder, no icon folder, no picture.
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void iconsWritesTheSetWhereTheOptionsSay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("folder");
        // Here --icons wins although --render comes first. In the next row the first of two
        // --icons folders counts, so "b" must not appear.
        QTest::newRow("icons before render") << QStringList{"--render", "r.png", "--icons", "b"} << "b";
        QTest::newRow("the first icons") << QStringList{"--icons", "a", "--icons", "b"} << "a";
        QTest::newRow("store left alone") << QStringList{"--store", "s", "--icons", "b"} << "b";
        // All the missing parents are made. The check of the top folder then expects just "x", the
        // first section of the path.
        QTest::newRow("missing parents") << QStringList{"--icons", "x/y/z"} << "x/y/z";
    }

    void iconsWritesTheSetWhereTheOptionsSay()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, folder);
        QTemporaryDir dir;
        // Run without a display, so drawing the icons must not depend on a window system.
        const Run result = run(args, dir.path(), false);
        QCOMPARE(result.status, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        QVERIFY(result.out.isEmpty());
        // Five sizes, each with an @2x partner, in the order that entries sorts by: "128" comes
        // before "16" because '2' is less than '6', and "." comes before "@".
        const QStringList names = {"icon_128x128.png", "icon_128x128@2x.png", "icon_16x16.png", "icon_16x16@2x.png",
                                   "icon_256x256.png", "icon_256x256@2x.png", "icon_32x32.png", "icon_32x32@2x.png",
                                   "icon_512x512.png", "icon_512x512@2x.png"};
        // The lists must be equal, so an extra file, such as a temporary one left behind, fails as
        // surely as a missing icon.
        QCOMPARE(entries(dir.filePath(folder)), names);
        // Only the set's folder was made: no picture, no store folder, no second set.
        QCOMPARE(entries(dir.path()), QStringList{folder.section(u'/', 0, 0)});
    }

    void iconsFailureIsReported()
    {
        QTemporaryDir dir;
        // A regular file stands where a parent folder is needed. Making a folder below it fails
        // for root as well, which a folder without write permission would not ensure.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString folder = dir.filePath(QStringLiteral("file/icons"));
        const Run result = run({"--icons", folder}, dir.path(), false);
        // A run that timed out has status -1 and would pass this line, but its empty error stream
        // fails the message check below.
        QVERIFY(result.status != 0 && result.status != 2);
        QVERIFY(result.out.isEmpty());
        // One line that names the folder.
        QVERIFY2(result.err.startsWith("nuvaki-tray: " + QFile::encodeName(folder) + ": ") &&
                     result.err.count('\n') == 1 && result.err.endsWith('\n'),
                 result.err.constData());
    }

    void renderWritesThePictureAndNothingElse()
    {
        RenderRun render;
        // "--icons" as the last argument is ignored, so the render runs.
        QVERIFY(render.run(QStringLiteral(NUVAKI_TRAY_BINARY), {"--render", "views.png", "--icons"}));
        QCOMPARE(render.exitCode(), 0);
        // The answer repeats the path as it was given, relative, not the absolute one.
        QCOMPARE(render.output(), QByteArray("OK views.png\n"));
        const QTemporaryDir& dir = render.home();
        const QTemporaryDir& runtime = render.runtime();
        // A picture that cannot be loaded is null with size 0 by 0, so the size check stops the
        // test before any pixel is read.
        const QImage picture(dir.filePath(QStringLiteral("views.png")));
        QCOMPARE(picture.size(), QSize(1656, 788));
        // The 14-point strips at both ends are transparent; the backdrops are not.
        QCOMPARE(qAlpha(picture.pixel(10, 400)), 0);
        // In a picture 1656 wide the last column is 1655, so x = 1650 is 5 pixels from the right
        // edge, within the strip, while x = 1600 is 55 pixels from it, on a backdrop.
        QCOMPARE(qAlpha(picture.pixel(1650, 400)), 0);
        QCOMPARE(qAlpha(picture.pixel(40, 400)), 255);
        QCOMPARE(qAlpha(picture.pixel(1600, 400)), 255);
        // The render root is gone, and nothing else was left behind.
        QCOMPARE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral(".local/share/NuvakiTray"))));
        // Its thumbnails are its own decodes: the user's thumbnail cache is not touched.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("cache/thumbnails"))));
    }

    void renderFailureIsReported()
    {
        RenderRun render;
        // Unlike --icons, --render does not make missing parent folders. The run itself must still
        // give true here, and the failure is read from the exit code.
        QVERIFY(render.run(QStringLiteral(NUVAKI_TRAY_BINARY),
                           {"--render", render.home().filePath(QStringLiteral("no/such/dir/v.png"))}));
        QVERIFY(render.exitCode() != 0);
        QVERIFY(render.output().isEmpty());
        QVERIFY(!render.errors().isEmpty());
    }

    // The language follows LANGUAGE (a list in order of preference), then LC_ALL, LC_MESSAGES and LANG; a language
    // without a translation reads English.
    void theProgramSpeaksTheLanguageOfItsEnvironment_data()
    {
        // The first four columns stand in order of precedence, strongest first, so a row can be
        // read from left to right up to the first value that decides.
        QTest::addColumn<QString>("languages");
        QTest::addColumn<QString>("all");
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("LANG Japanese") << ""
                                       << ""
                                       << ""
                                       << "ja_JP.UTF-8" << true;
        QTest::newRow("LANG English") << ""
                                      << ""
                                      << ""
                                      << "en_US.UTF-8" << false;
        // In the rows that set one variable over another, the weaker one names the other language,
        // so a wrong order of lookup would flip the result. Here LANG alone would give Japanese.
        QTest::newRow("LC_MESSAGES over LANG") << ""
                                               << ""
                                               << "en_US.UTF-8"
                                               << "ja_JP.UTF-8" << false;
        QTest::newRow("LC_ALL over LC_MESSAGES") << ""
                                                 << "ja_JP.UTF-8"
                                                 << "en_US.UTF-8"
                                                 << "en_US.UTF-8" << true;
        QTest::newRow("LANGUAGE over LC_ALL") << "ja"
                                              << "en_US.UTF-8"
                                              << ""
                                              << "en_US.UTF-8" << true;
        // French has no translation, in the list or in LANG, so Japanese can only come from the
        // second entry of the list.
        QTest::newRow("LANGUAGE, first with a translation") << "fr:ja"
                                                            << ""
                                                            << ""
                                                            << "fr_FR.UTF-8" << true;
        QTest::newRow("no translation") << ""
                                        << ""
                                        << ""
                                        << "de_DE.UTF-8" << false;
        QTest::newRow("C") << ""
                           << ""
                           << ""
                           << "C" << false;
    }

    void theProgramSpeaksTheLanguageOfItsEnvironment()
    {
        QFETCH(QString, languages);
        QFETCH(QString, all);
        QFETCH(QString, messages);
        QFETCH(QString, lang);
        QFETCH(bool, japanese);
        // Every variable has an entry even when its value is empty, so the map is never empty and
        // run replaces all four of the machine's values.
        const QMap<QString, QString> language{{QStringLiteral("LANGUAGE"), languages},
                                              {QStringLiteral("LC_ALL"), all},
                                              {QStringLiteral("LC_MESSAGES"), messages},
                                              {QStringLiteral("LANG"), lang}};
        QTemporaryDir dir;
        const Run check = run({"--selftest"}, dir.path(), false, language);
        QCOMPARE(check.status, 0);
        const QByteArray summary = japanese ? "\n自己テスト OK\n" : "\nSelf test OK\n";
        QVERIFY2(check.out.endsWith(summary), check.out.constData());
        // A heading from the middle of the output is checked as well, so a translated last line
        // alone is not enough.
        const QByteArray section = japanese ? "\n── アイコン\n" : "\n── Icon\n";
        QVERIFY2(check.out.contains(section), check.out.constData());
        // The usage text needs a second process, started with the same environment, because
        // --selftest would win over the other modes.
        const Run help = run({"--help"}, dir.path(), false, language);
        QVERIFY2(help.out.startsWith(japanese ? "使い方: nuvaki-tray" : "Usage: nuvaki-tray"), help.out.constData());
    }

    void helpAndVersionAnswerOnStandardOutput_data()
    {
        QTest::addColumn<QStringList>("args");
        // Each entry is a piece that must occur somewhere in the output. The lone "-" is sought
        // with its line start and spaces, since a bare "-" would be found in any long option.
        QTest::addColumn<QByteArrayList>("said");
        // The usage names every option; the version line is the build's.
        QTest::newRow("help") << QStringList{"--help"}
                              << QByteArrayList{"--store",   "--selftest", "--icons",  "--render", "--help",
                                                "--version", "FILE",       "--toggle", "--show",   "--hide",
                                                "--list",    "--json",     "\n  -  ",  "-0"};
        // --help wins although --render stands before it and --store after it, and neither of them
        // takes effect.
        QTest::newRow("help before a mode")
            << QStringList{"--render", "r.png", "--help", "--store", "s"} << QByteArrayList{"--render", "--store"};
        QTest::newRow("version") << QStringList{"--version"} << QByteArrayList{"nuvaki-tray " NUVAKI_VERSION "\n"};
    }

    void helpAndVersionAnswerOnStandardOutput()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArrayList, said);
        QTemporaryDir dir;
        // No display is needed, and nothing is opened or written: no store folder, no picture.
        const Run result = run(args, dir.path(), false, {{QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")}});
        QCOMPARE(result.status, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        // The pieces are looked up one by one, so their order in the usage text is free to change.
        for (const QByteArray& text : said)
            QVERIFY2(result.out.contains(text), (text + " not in: " + result.out).constData());
        QVERIFY(result.out.endsWith('\n'));
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // The row above only asks that the version line occurs in the output. Here the whole output
    // must equal it, so a line before or after it fails.
    void versionIsOneLine()
    {
        QTemporaryDir dir;
        const Run result = run({"--version"}, dir.path(), false);
        QCOMPARE(result.out, QByteArray("nuvaki-tray " NUVAKI_VERSION "\n"));
    }

    void filesThatCannotBeOpenedAreToldAndLeftOut()
    {
        QTemporaryDir home;
        const QString runtime = home.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        // Qt expects a runtime folder that only its owner can use and warns about others, which
        // would add noise to the error stream examined below.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile present(home.filePath(QStringLiteral("present.txt")));
        QVERIFY(present.open(QIODevice::WriteOnly));
        present.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

        // Declared after home, so if a check fails early the process is ended before its folder is
        // removed.
        QProcess tray;
        tray.setProcessEnvironment(env);
        tray.setWorkingDirectory(home.path());
        // The file names are relative and resolve against the working directory, which is why the
        // message for gone.txt is later sought by its full path under home.
        tray.start(QStringLiteral(NUVAKI_TRAY_BINARY),
                   {"--store", "tray", "gone.txt", "https://example.org/page", "present.txt"});
        QVERIFY(tray.waitForStarted());
        // The file that exists reaches the tray; the others do not, and the tray runs on.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(home.filePath(QStringLiteral("tray/items.json"))).contains("present.txt"),
                                 20000);
        // The list has been saved with present.txt by now, so the absence of gone.txt is not just
        // that of a list not yet written.
        QVERIFY(!readAll(home.filePath(QStringLiteral("tray/items.json"))).contains("gone.txt"));
        QCOMPARE(tray.state(), QProcess::Running);

        // One line for each argument left out, naming it; none for the file that exists.
        const QByteArray err = tray.readAllStandardError();
        QByteArrayList said;
        // Only lines with the program's own prefix count, so messages from Qt do not matter. Lines
        // that mention XWayland are set aside too, so the count of 2 holds whether or not the tray
        // prints one.
        for (const QByteArray& line : err.split('\n')) {
            if (line.startsWith("nuvaki-tray: ") && !line.contains("XWayland"))
                said.append(line);
        }
        QCOMPARE(said.size(), 2);
        const QByteArray gone = QFile::encodeName(home.filePath(QStringLiteral("gone.txt")));
        const auto named = [&said](const QByteArray& name) {
            return std::count_if(said.cbegin(), said.cend(), [&](const QByteArray& l) { return l.contains(name); });
        };
        QVERIFY2(named(gone) == 1, err.constData());
        QVERIFY2(named("https://example.org/page") == 1, err.constData());
        QVERIFY2(named("present.txt") == 0, err.constData());
        // terminate asks the tray to quit, and the wait requires that it does so within 10
        // seconds.
        tray.terminate();
        QVERIFY(tray.waitForFinished(10000));
    }

    void interactiveStartOpensTheStore()
    {
        QTemporaryDir dir;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        // --icons comes last with no folder after it, so it is ignored and the start is an
        // interactive one instead of an icon run.
        process.start(QStringLiteral(NUVAKI_TRAY_BINARY), {"--store", "tray", "--icons"});
        QVERIFY(process.waitForStarted());
        // The folder appears some time after the start, so it is polled for. The relative store
        // name resolves to "tray" in the temporary folder.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath(QStringLiteral("tray/items"))).isDir(), 20000);
        // It keeps running in its event loop until asked to stop.
        QCOMPARE(process.state(), QProcess::Running);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral(".local/share/NuvakiTray"))));
    }

    // A save that fails is handled quietly, and still shows on standard error with no logging rule set: one warning
    // that names the list's path and the system's reason. Root may write anywhere, so as root the tray runs as
    // "nobody" on a store folder that nobody owns without write permission.
    void aSaveThatFailsIsWarnedWithItsPathAndReason()
    {
        constexpr uid_t kNobody = 65534;
        // The two cases differ in who runs the tray: without root the test's own user owns the
        // store, and with root the files are handed to kNobody.
        const bool root = ::geteuid() == 0;
        QTemporaryDir top;
        QVERIFY(top.isValid());
        const QString home = top.filePath(QStringLiteral("home"));
        const QString store = home + QStringLiteral("/store");
        // A store an earlier run made: its lock file and its items folder are there, so only the save fails.
        for (const QString& folder : {home, home + QStringLiteral("/run"), store, store + QStringLiteral("/items")})
            QVERIFY(QDir().mkpath(folder));
        // Both files are empty, as only their presence matters. They must be made before the store
        // loses its write permission further down.
        for (const QString& file : {store + QStringLiteral("/.lock"), home + QStringLiteral("/note.txt")}) {
            QFile made(file);
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
        // A temporary folder is open to its owner alone, so root must widen it before another user
        // can reach home. The store is given to that user so that the owner bits set below apply
        // to the tray.
        if (root) {
            QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
            for (const QString& path : {home, home + QStringLiteral("/run"), home + QStringLiteral("/note.txt"), store,
                                        store + QStringLiteral("/items"), store + QStringLiteral("/.lock")})
                QVERIFY(::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(home + QStringLiteral("/run")).constData(), 0700) == 0);
        // Mode 0500 lets the owner read and enter the folder but not create or rename entries in
        // it, so no new list can be put in place. The existing lock file and items folder keep
        // their own modes.
        QVERIFY(::chmod(QFile::encodeName(store).constData(), 0500) == 0);
        // The temporary folder cannot empty a store without write permission. This guard is
        // declared after top, so it runs first on every way out, including a failed check.
        const auto writable = qScopeGuard([&store] { ::chmod(QFile::encodeName(store).constData(), 0700); });

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The first two variables and a logging file in the configuration folders could silence or
        // widen the logging. A message pattern could change the "nuvaki.store: " prefix checked at
        // the end.
        for (const char* name : {"QT_LOGGING_RULES", "QT_LOGGING_CONF", "QT_MESSAGE_PATTERN", "XDG_CONFIG_DIRS"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The system's reason in English.
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        // The address leads nowhere, so the tray cannot reach the session bus of the user who runs
        // the test.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));

        // The exit status a child that could not give up root ends with.
        constexpr int kNoUser = 111;
        QProcess tray;
        tray.setProcessEnvironment(env);
        tray.setWorkingDirectory(home);
        if (root) {
            // This runs in the child between fork and exec. The groups go first and the user last,
            // because after setuid the process may no longer change the others. It leaves with
            // _exit so that no exit handlers inherited from the test run in the child.
            tray.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                    ::_exit(kNoUser);
            });
        }
        // The file on the command line gives the tray a new item, and with it a list to save.
        tray.start(QStringLiteral(NUVAKI_TRAY_BINARY), {"--store", store, "note.txt"});
        QVERIFY(tray.waitForStarted());
        QByteArray err;
        const QByteArray list = QFile::encodeName(store + QStringLiteral("/items.json"));
        // Each read empties the process's buffer, so the text is added to err and nothing is
        // counted twice. The wait also ends when the tray has stopped, so a child that could not
        // change user is noticed at once, not after 20 seconds.
        QTRY_VERIFY2_WITH_TIMEOUT((err += tray.readAllStandardError()).contains(list) ||
                                      tray.state() == QProcess::NotRunning,
                                  err.constData(), 20000);
        // Only status 111 skips the test. Any other early end fails below, since waitForFinished
        // gives false for a process that is no longer running.
        if (tray.state() == QProcess::NotRunning && tray.exitCode() == kNoUser)
            QSKIP("the tray cannot be run as an unprivileged user here");
        tray.terminate();
        QVERIFY(tray.waitForFinished(10000));
        // Reading again after the exit brings in what was said while quitting, so a second warning
        // at that point would break the count of one.
        err += tray.readAllStandardError();

        // The fault is told once, as a warning of the store's category, naming the list and the reason.
        QByteArrayList denied;
        for (const QByteArray& line : err.split('\n')) {
            if (line.contains("Permission denied"))
                denied.append(line);
        }
        QVERIFY2(denied.size() == 1, err.constData());
        QVERIFY2(denied.first().startsWith("nuvaki.store: ") && denied.first().contains(list), err.constData());
        // The failed save must not leave a list behind, not even a partial one.
        QVERIFY(!QFileInfo::exists(store + QStringLiteral("/items.json")));
    }
};

// The test needs no GUI of its own, since the windows belong to the child process.
QTEST_GUILESS_MAIN(EntryTest)
#include "tst_entry.moc"
