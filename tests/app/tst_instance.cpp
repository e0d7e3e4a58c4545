// One tray per store folder: the hand-over message, the socket it travels on, and real processes starting together.

#include "platform/files/Bookmarks.h"
#include "platform/qt/OpenRequest.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/SingleInstance.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <cstring>
#include <future>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(OpenRequest::Decoded::Status)
Q_DECLARE_METATYPE(SingleInstance::Answer)
Q_DECLARE_METATYPE(OpenRequest::Kind)

namespace {

using Status = OpenRequest::Decoded::Status;

// Four bytes, highest first, as the message writes its lengths and counts: number(5) is 00 00 00
// 05. The table below uses it to build messages with wrong ones.
QByteArray number(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A file that cannot be opened reads as empty, so listedFiles() can be polled before a tray has
// saved its list.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The files of every item in a store's list, as one sorted list; nothing while the list cannot be read.
QStringList listedFiles(const QString& storeDir)
{
    const auto items = ItemJson::decode(readFile(storeDir + QStringLiteral("/items.json")));
    if (!items)
        return {};
    QStringList paths;
    for (const TrayItem& item : *items)
        paths.append(item.paths);
    // Which tray's file reaches the list first is left to chance, so the order is taken out of the
    // comparison.
    paths.sort();
    return paths;
}

// The interactive program on the offscreen platform, with a home, data and runtime folder of the test's own.
class Tray final {
public:
    explicit Tray(const QTemporaryDir& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // What a second start says is read in English.
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(home.path());
    }
    ~Tray()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Under prefix, a command that runs the program (prlimit) when it is given.
    void start(const QStringList& args, const QStringList& prefix = {})
    {
        if (prefix.isEmpty())
            m_process.start(QStringLiteral(NUVAKI_TRAY_BINARY), args);
        else
            m_process.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral(NUVAKI_TRAY_BINARY)} + args);
    }
    void setVariable(const QString& name, const std::optional<QString>& value)
    {
        QProcessEnvironment env = m_process.processEnvironment();
        if (value)
            env.insert(name, *value);
        else
            env.remove(name);
        m_process.setProcessEnvironment(env);
    }
    // Waits for the program to end; false when it is still running after timeout.
    bool finish(int milliseconds = 30000)
    {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(milliseconds);
    }
    QProcess& process() { return m_process; }
    bool running() const { return m_process.state() == QProcess::Running; }
    void killHard()
    {
        // Without a process, its id is 0: the signal would go to the whole group.
        if (m_process.state() == QProcess::NotRunning || m_process.processId() <= 0)
            return;
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

// A home whose runtime folder is private, as the tray asks of one.
bool makeRuntime(const QTemporaryDir& home)
{
    return QDir(home.path()).mkpath(QStringLiteral("run")) &&
           QFile::setPermissions(home.filePath(QStringLiteral("run")),
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool listening(const QTemporaryDir& home)
{
    return !QDir(home.filePath(QStringLiteral("run"))).entryList({QStringLiteral("*.socket")}, QDir::System).isEmpty();
}

// The socket of the one tray listening under home.
QString socketOf(const QTemporaryDir& home)
{
    return home.filePath(
        QStringLiteral("run/") +
        QDir(home.filePath(QStringLiteral("run"))).entryList({QStringLiteral("*.socket")}, QDir::System).value(0));
}

// The tray's state after a command sent straight to its socket; the answer's body, or "none" when it gave none.
QByteArray sent(const QTemporaryDir& home, OpenRequest::Kind kind)
{
    const SingleInstance::Outcome outcome = SingleInstance::send(socketOf(home), kind, 20);
    return outcome.status == SingleInstance::Outcome::Status::answered ? outcome.body : QByteArray("none");
}

// A store with an item of every kind, and what --list prints of it: a files item whose names hold a tab, a line break
// and a backslash, beside a file gone since; a text with a tab and a line break; an address; an owned picture.
struct EveryKind {
    QString store;
    QByteArray text;
    // Per item, its kind and its one field's name and values in JSON.
    QList<std::pair<QString, QStringList>> json;
};

EveryKind writeEveryKind(const QTemporaryDir& home)
{
    EveryKind every;
    every.store = home.filePath(QStringLiteral("store"));
    const QString odd = home.filePath(QStringLiteral("a\tb\nc\\d.txt"));
    const QString plain = home.filePath(QStringLiteral("plain.txt"));
    const QString gone = home.filePath(QStringLiteral("gone.txt"));
    Bookmarks bookmarks(std::make_shared<QtClock>());
    TrayItem files{.kind = Kind::files};
    for (const QString& path : {odd, plain, gone}) {
        QFile(path).open(QIODevice::WriteOnly);
        files.bookmarks.append(bookmarks.make(path, 0).value_or(QByteArray()));
        files.paths.append(path);
    }
    QFile::remove(gone);
    // Added at 2027-01-05 06:00:00.25 UTC, as stored: seconds since 2001-01-01 UTC.
    const TrayItem text{.kind = Kind::text, .text = QStringLiteral("two\tcolumns\nand a line"), .added = 820821600.25};
    const TrayItem url{.kind = Kind::url, .text = QStringLiteral("https://example.org/a?b=c")};
    TrayItem image{.kind = Kind::image, .owned = {QStringLiteral("image.png")}};
    const QString folder = every.store + QStringLiteral("/items/") + image.id.toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(folder);
    QFile(folder + QStringLiteral("/image.png")).open(QIODevice::WriteOnly);
    image.paths = {folder + QStringLiteral("/image.png")};
    QFile list(every.store + QStringLiteral("/items.json"));
    if (list.open(QIODevice::WriteOnly))
        list.write(ItemJson::encode({files, text, url, image}).value_or(QByteArray()));
    const QByteArray oddListed = QFile::encodeName(home.path()) + "/a\\tb\\nc\\\\d.txt";
    every.text = "files\t" + oddListed + '\t' + QFile::encodeName(plain) + "\n" + "text\ttwo\\tcolumns\\nand a line\n" +
                 "url\thttps://example.org/a?b=c\n" + "image\t" + QFile::encodeName(image.paths.first()) + "\n";
    every.json = {{QStringLiteral("paths"), {odd, plain}},
                  {QStringLiteral("text"), {*text.text}},
                  {QStringLiteral("url"), {*url.text}},
                  {QStringLiteral("paths"), image.paths}};
    return every;
}

} // namespace

class InstanceTest : public QObject {
    Q_OBJECT

private slots:
    void decodesOnlyWholeWellFormedRequests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QStringList>("paths");
        const QByteArray two = OpenRequest::encode({QStringLiteral("/a b/c.txt"), QStringLiteral("/日本/語")});
        // An empty request ends in two four-byte numbers, the body's length (4) and the path count
        // (0). Without those eight bytes only the magic is left.
        const QByteArray magic = OpenRequest::encode({}).chopped(8);
        // Fills in the body's true length, so that such a row is judged by its body alone. One
        // path "a/b" makes a body of 4 + 4 + 3 bytes, and the length field says 11.
        const auto message = [&](const QByteArray& body) { return magic + number(quint32(body.size())) + body; };
        QTest::newRow("two files") << two << Status::complete
                                   << QStringList{QStringLiteral("/a b/c.txt"), QStringLiteral("/日本/語")};
        QTest::newRow("show request") << OpenRequest::encode({}) << Status::complete << QStringList();
        // The byte E9 alone is not valid UTF-8. The expected path goes through
        // FilePath::fromBytes(), because plain UTF-8 decoding would lose that byte.
        QTest::newRow("non-UTF-8 name") << message(number(1) + number(5) + QByteArray("/caf\xE9")) << Status::complete
                                        << QStringList{FilePath::fromBytes("/caf\xE9")};
        QTest::newRow("nothing yet") << QByteArray() << Status::incomplete << QStringList();
        // A correct beginning is not an error, since a stream socket may deliver a message in
        // pieces.
        QTest::newRow("half the magic") << magic.left(5) << Status::incomplete << QStringList();
        // The last three bytes are the character 語; the second path's length has arrived, but not
        // all of its bytes.
        QTest::newRow("cut in a path") << two.chopped(3) << Status::incomplete << QStringList();
        QTest::newRow("cut in its length") << two.left(magic.size() + 2) << Status::incomplete << QStringList();
        QTest::newRow("another protocol") << QByteArray("GET / HTTP/1.0\r\n") << Status::invalid << QStringList();
        QTest::newRow("bytes after the end") << two + 'x' << Status::invalid << QStringList();
        QTest::newRow("relative path") << message(number(1) + number(3) + "a/b") << Status::invalid << QStringList();
        // The explicit size keeps the NUL; from the bare literal, QByteArray would stop at it and
        // hold two bytes.
        QTest::newRow("NUL in a path") << message(number(1) + number(3) + QByteArray("/a\0", 3)) << Status::invalid
                                       << QStringList();
        QTest::newRow("empty path") << message(number(1) + number(0)) << Status::invalid << QStringList();
        QTest::newRow("too many paths") << message(number(OpenRequest::kMaxPaths + 1)) << Status::invalid
                                        << QStringList();
        QTest::newRow("a path too long") << message(number(1) + number(OpenRequest::kMaxPathBytes + 1))
                                         << Status::invalid << QStringList();
        // The path claims 100 bytes where 3 are left. The body is already as long as announced, so
        // waiting for more cannot help, and the message is invalid rather than incomplete.
        QTest::newRow("a path longer than its message")
            << message(number(1) + number(100) + "/ab") << Status::invalid << QStringList();
        // Refused on the length field alone; taken as incomplete, it would have the receiver wait
        // for 4294967295 bytes.
        QTest::newRow("a message claiming 4 GB") << magic + number(0xFFFFFFFF) << Status::invalid << QStringList();
    }

    void decodesOnlyWholeWellFormedRequests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Status, status);
        QFETCH(QStringList, paths);
        const OpenRequest::Decoded decoded = OpenRequest::decode(bytes);
        QCOMPARE(decoded.status, status);
        // An incomplete message says how much it needs, more than it has.
        if (status == Status::incomplete)
            QVERIFY(decoded.needed > bytes.size());
        if (status == Status::complete)
            QCOMPARE(decoded.paths, paths);
        // Read as it may arrive, a byte at a time, it comes to the same.
        OpenRequest::Reader reader;
        OpenRequest::Decoded piecewise = reader.feed({});
        for (qsizetype i = 0; i < bytes.size() && piecewise.status != Status::invalid; ++i)
            piecewise = reader.feed(QByteArrayView(bytes).sliced(i, 1));
        QCOMPARE(piecewise.status, status);
        QCOMPARE(piecewise.paths, decoded.paths);
    }

    // A command is its magic line alone, read as it may arrive; the open request's form is unchanged beside it.
    void aCommandIsItsMagicLineAlone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Status>("status");
        QTest::addColumn<OpenRequest::Kind>("kind");
        using Kind = OpenRequest::Kind;
        const std::pair<const char*, Kind> commands[] = {
            {"toggle", Kind::toggle}, {"show", Kind::show}, {"hide", Kind::hide}, {"list", Kind::list}};
        for (const auto& [name, kind] : commands)
            QTest::newRow(name) << OpenRequest::encode(kind) << Status::complete << kind;
        QTest::newRow("the show request") << OpenRequest::encode(Kind::open) << Status::complete << Kind::open;
        QTest::newRow("cut in its line") << OpenRequest::encode(Kind::toggle).chopped(2) << Status::incomplete
                                         << Kind::open;
        QTest::newRow("bytes after it") << OpenRequest::encode(Kind::hide) + 'x' << Status::invalid << Kind::open;
        QTest::newRow("an unknown command") << QByteArray("NUVAKI-TRAY-QUIT 1\n") << Status::invalid << Kind::open;
        QTest::newRow("another version") << QByteArray("NUVAKI-TRAY-SHOW 2\n") << Status::invalid << Kind::open;
    }

    void aCommandIsItsMagicLineAlone()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Status, status);
        QFETCH(OpenRequest::Kind, kind);
        const OpenRequest::Decoded decoded = OpenRequest::decode(bytes);
        QCOMPARE(decoded.status, status);
        if (status == Status::complete) {
            QCOMPARE(decoded.kind, kind);
            QCOMPARE(decoded.paths, QStringList());
        }
        OpenRequest::Reader reader;
        OpenRequest::Decoded piecewise;
        for (qsizetype i = 0; i < bytes.size() && piecewise.status != Status::invalid; ++i)
            piecewise = reader.feed(QByteArrayView(bytes).sliced(i, 1));
        QCOMPARE(piecewise.status, status);
        QCOMPARE(piecewise.kind, decoded.kind);
    }

    // --show, --toggle and --hide do to a running tray what the status menu's first entry does: the tray's state
    // after them is read back through the socket by a command whose answer tells it apart.
    void theCommandsMoveARunningTray_data()
    {
        QTest::addColumn<bool>("withItem");
        QTest::addColumn<OpenRequest::Kind>("before");
        QTest::addColumn<QString>("option");
        QTest::addColumn<OpenRequest::Kind>("probe");
        QTest::addColumn<QByteArray>("after");
        using Kind = OpenRequest::Kind;
        // An empty tray hides; with an item, it tucks.
        QTest::newRow("show a hidden tray") << false << Kind::hide << "--show" << Kind::toggle << QByteArray("hidden");
        QTest::newRow("show a shown tray") << false << Kind::show << "--show" << Kind::toggle << QByteArray("hidden");
        QTest::newRow("toggle a hidden tray")
            << false << Kind::hide << "--toggle" << Kind::toggle << QByteArray("hidden");
        QTest::newRow("toggle a shown tray")
            << false << Kind::show << "--toggle" << Kind::toggle << QByteArray("shown");
        QTest::newRow("hide a shown tray") << false << Kind::show << "--hide" << Kind::toggle << QByteArray("shown");
        QTest::newRow("hide a hidden tray") << false << Kind::hide << "--hide" << Kind::toggle << QByteArray("shown");
        QTest::newRow("hide tucks a tray with items")
            << true << Kind::show << "--hide" << Kind::hide << QByteArray("tucked");
        QTest::newRow("toggle tucks a tray with items")
            << true << Kind::show << "--toggle" << Kind::hide << QByteArray("tucked");
    }

    void theCommandsMoveARunningTray()
    {
        QFETCH(bool, withItem);
        QFETCH(OpenRequest::Kind, before);
        QFETCH(QString, option);
        QFETCH(OpenRequest::Kind, probe);
        QFETCH(QByteArray, after);
        QTemporaryDir home;
        QVERIFY(makeRuntime(home));
        const QString store = home.filePath(QStringLiteral("store"));
        QStringList args{QStringLiteral("--store"), store};
        if (withItem) {
            const QString a = home.filePath(QStringLiteral("a.txt"));
            QFile(a).open(QIODevice::WriteOnly);
            args.append(a);
        }
        Tray tray(home);
        tray.start(args);
        QTRY_VERIFY_WITH_TIMEOUT(listening(home), 20000);
        QVERIFY(sent(home, before) != "none");
        Tray command(home);
        command.start({QStringLiteral("--store"), store, option});
        QVERIFY(command.finish());
        QCOMPARE(command.process().exitCode(), 0);
        QCOMPARE(command.process().readAllStandardError(), QByteArray());
        QCOMPARE(sent(home, probe), after);
        QVERIFY(tray.running());
    }

    // With no tray running, --show and --toggle start one, shown; --hide does nothing, not even make the folder.
    void aCommandWithNoTrayRunning_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("starts");
        QTest::newRow("show") << "--show" << true;
        QTest::newRow("toggle") << "--toggle" << true;
        QTest::newRow("hide") << "--hide" << false;
    }

    void aCommandWithNoTrayRunning()
    {
        QFETCH(QString, option);
        QFETCH(bool, starts);
        QTemporaryDir home;
        QVERIFY(makeRuntime(home));
        const QString store = home.filePath(QStringLiteral("store"));
        Tray tray(home);
        tray.start({QStringLiteral("--store"), store, option});
        QVERIFY(tray.process().waitForStarted());
        if (!starts) {
            QVERIFY(tray.finish());
            QCOMPARE(tray.process().exitCode(), 0);
            QVERIFY(!QFileInfo::exists(store));
            QVERIFY(!listening(home));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(listening(home) || !tray.running(), 20000);
        QVERIFY(tray.running());
        // Shown: an empty tray's toggle hides it.
        QCOMPARE(sent(home, OpenRequest::Kind::toggle), QByteArray("hidden"));
    }

    // --list prints the same from the store with no tray running and from a running tray, as text and as JSON; read
    // from the store, it writes nothing there and takes no lock.
    void theListIsPrintedFromTheStoreOrTheTray()
    {
        QTemporaryDir home;
        QVERIFY(makeRuntime(home));
        const EveryKind every = writeEveryKind(home);
        const QByteArray saved = readFile(every.store + QStringLiteral("/items.json"));
        const auto list = [&](bool json) {
            Tray lister(home);
            QStringList args{QStringLiteral("--store"), every.store, QStringLiteral("--list")};
            if (json)
                args.append(QStringLiteral("--json"));
            lister.start(args);
            lister.finish();
            const QByteArray err = lister.process().readAllStandardError();
            return std::pair{lister.process().exitCode(), lister.process().readAllStandardOutput() + err};
        };
        const auto checkJson = [&](const QByteArray& out) {
            const QJsonArray array = QJsonDocument::fromJson(out).array();
            QCOMPARE(array.size(), every.json.size());
            const QStringList kinds{QStringLiteral("files"), QStringLiteral("text"), QStringLiteral("url"),
                                    QStringLiteral("image")};
            for (qsizetype i = 0; i < array.size(); ++i) {
                const QJsonObject object = array[i].toObject();
                QCOMPARE(object.value(QStringLiteral("kind")).toString(), kinds[i]);
                const auto& [field, values] = every.json[i];
                const QJsonValue value = object.value(field);
                QCOMPARE(value.isArray() ? value.toVariant().toStringList() : QStringList{value.toString()}, values);
                QVERIFY(!object.value(QStringLiteral("id")).toString().isEmpty());
            }
            QCOMPARE(array[1].toObject().value(QStringLiteral("added")).toString(),
                     QStringLiteral("2027-01-05T06:00:00.250Z"));
        };
        QCOMPARE(list(false), std::pair(0, every.text));
        const auto [status, json] = list(true);
        QCOMPARE(status, 0);
        checkJson(json);
        QCOMPARE(readFile(every.store + QStringLiteral("/items.json")), saved);
        QVERIFY(!QFileInfo::exists(every.store + QStringLiteral("/.lock")));

        Tray tray(home);
        tray.start({QStringLiteral("--store"), every.store});
        QTRY_VERIFY_WITH_TIMEOUT(listening(home), 20000);
        // The running tray answers from what it holds, not from the file.
        QFile emptied(every.store + QStringLiteral("/items.json"));
        QVERIFY(emptied.open(QIODevice::WriteOnly) && emptied.write("[]") == 2);
        emptied.close();
        QCOMPARE(list(false), std::pair(0, every.text));
        checkJson(list(true).second);
        QVERIFY(tray.running());
    }

    // "-0" reads the names from standard input as the arguments are taken, in one item with them: a name holding a line
    // break comes whole, a relative one is the working folder's. So does "-" one a line, to a tray that starts or to
    // the running one.
    void namesFromStandardInputAreOneItem_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("option");
        QTest::newRow("-0, no tray running") << false << "-0";
        QTest::newRow("-0, to the running tray") << true << "-0";
        QTest::newRow("-, to the running tray") << true << "-";
    }

    void namesFromStandardInputAreOneItem()
    {
        QFETCH(bool, running);
        QFETCH(QString, option);
        QTemporaryDir home;
        QVERIFY(makeRuntime(home));
        const QString store = home.filePath(QStringLiteral("store"));
        const bool nul = option == QLatin1String("-0");
        const QString broken = home.filePath(QStringLiteral("two\nlines.txt"));
        const QString plain = home.filePath(QStringLiteral("plain.txt"));
        const QString argument = home.filePath(QStringLiteral("argument.txt"));
        for (const QString& path : {broken, plain, argument})
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        Tray tray(home);
        if (running) {
            tray.start({QStringLiteral("--store"), store});
            QTRY_VERIFY_WITH_TIMEOUT(listening(home), 20000);
        }
        Tray reader(home);
        reader.start({QStringLiteral("--store"), store, argument, option});
        QVERIFY(reader.process().waitForStarted());
        const QByteArray input =
            nul ? QFile::encodeName(broken) + '\0' + "plain.txt" + '\0' : QByteArray("plain.txt\n");
        reader.process().write(input);
        reader.process().closeWriteChannel();
        const QStringList expected = nul ? QStringList{argument, plain, broken} : QStringList{argument, plain};
        QTRY_COMPARE_WITH_TIMEOUT(listedFiles(store), expected, 20000);
        const auto items = ItemJson::decode(readFile(store + QStringLiteral("/items.json")));
        QVERIFY(items);
        QCOMPARE(items->size(), 1);
        if (running) {
            QVERIFY(reader.finish());
            QCOMPARE(reader.process().exitCode(), 0);
            QCOMPARE(reader.process().readAllStandardError(), QByteArray());
        }
    }

    // A list that cannot be read is said, with the file, and nothing is printed or changed.
    void aDamagedListIsSaid()
    {
        QTemporaryDir home;
        QVERIFY(makeRuntime(home));
        const QString store = home.filePath(QStringLiteral("store"));
        QVERIFY(QDir().mkpath(store));
        QFile list(store + QStringLiteral("/items.json"));
        QVERIFY(list.open(QIODevice::WriteOnly) && list.write("[{\"kind\":") > 0);
        list.close();
        Tray lister(home);
        lister.start({QStringLiteral("--store"), store, QStringLiteral("--list")});
        QVERIFY(lister.finish());
        QCOMPARE(lister.process().exitCode(), 1);
        QCOMPARE(lister.process().readAllStandardOutput(), QByteArray());
        const QByteArray err = lister.process().readAllStandardError();
        QVERIFY2(err.contains("items.json: the list is damaged"), err.constData());
        QCOMPARE(readFile(store + QStringLiteral("/items.json")), QByteArray("[{\"kind\":"));
    }

    void aRequestIsAnsweredOnlyOnceItHasEnded_data()
    {
        QTest::addColumn<SingleInstance::Answer>("answer");
        QTest::newRow("saved") << SingleInstance::Answer::taken;
        QTest::newRow("nothing taken") << SingleInstance::Answer::nothingTaken;
        QTest::newRow("not saved") << SingleInstance::Answer::unsaved;
    }

    void aRequestIsAnsweredOnlyOnceItHasEnded()
    {
        QFETCH(SingleInstance::Answer, answer);
        QTemporaryDir dir;
        const QString socket = dir.filePath(QStringLiteral("s"));
        QList<QStringList> requests;
        std::function<void(SingleInstance::Answer)> reply;
        SingleInstance instance([&](const QStringList& paths, std::function<void(SingleInstance::Answer)> done) {
            requests.append(paths);
            reply = std::move(done);
        });
        QVERIFY(instance.listen(socket));

        const QStringList paths{QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b c.txt")};
        auto handed = std::async(std::launch::async, [&] { return SingleInstance::handOver(socket, paths, 10); });
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 10000);
        QCOMPARE(requests.first(), paths);
        // Nothing is said before the request has come to its end.
        QCOMPARE(handed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        reply(answer);
        QTRY_VERIFY(handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        const SingleInstance::Outcome outcome = handed.get();
        QCOMPARE(outcome.status, SingleInstance::Outcome::Status::answered);
        QCOMPARE(outcome.answer, answer);
    }

    void garbageAndStrangersAreCutOff()
    {
        QTemporaryDir dir;
        const QString socket = dir.filePath(QStringLiteral("s"));
        int requests = 0;
        SingleInstance instance([&](const QStringList&, std::function<void(SingleInstance::Answer)>) { ++requests; });
        QVERIFY(instance.listen(socket));
        // A peer speaking something else is cut off and asks for nothing.
        auto garbage = std::async(std::launch::async, [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(socket);
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            QByteArray answer;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::write(fd, "GET / HTTP/1.0\r\n\r\n", 18) == 18) {
                char buffer[16];
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    answer.append(buffer, n);
            }
            ::close(fd);
            return answer;
        });
        QTRY_VERIFY(garbage.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QCOMPARE(garbage.get(), QByteArray());
        QCOMPARE(requests, 0);

        // Nobody listening: refused at once, worth trying again.
        QCOMPARE(SingleInstance::handOver(dir.filePath(QStringLiteral("none")), {QStringLiteral("/a")}, 1).status,
                 SingleInstance::Outcome::Status::unreachable);
    }

    void twoStartsAtOnceEndAsOneTrayHoldingBoth()
    {
        // Which process wins differs from run to run, so the race is repeated, each time in a new
        // home with no store or socket from the round before.
        for (int round = 0; round < 10; ++round) {
            QTemporaryDir home;
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral("run")));
            // A runtime folder is meant to be its user's alone, mode 0700, while mkpath() leaves
            // the mode to the umask.
            QFile::setPermissions(home.filePath(QStringLiteral("run")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            const QString a = home.filePath(QStringLiteral("a.txt"));
            const QString b = home.filePath(QStringLiteral("b.txt"));
            // The temporary QFile creates an empty file and closes it again at the end of the
            // statement.
            QFile(a).open(QIODevice::WriteOnly);
            QFile(b).open(QIODevice::WriteOnly);
            const QString store = home.filePath(QStringLiteral("store"));

            Tray first(home);
            Tray second(home);
            first.start({QStringLiteral("--store"), store, a});
            second.start({QStringLiteral("--store"), store, b});
            // Needed before the comparison below: running() is also false while a process is still
            // starting, so a slow start could be taken for the tray that ended.
            QVERIFY(first.process().waitForStarted() && second.process().waitForStarted());

            // One of them hands its file to the other and ends with status 0; the other keeps running.
            QTRY_VERIFY_WITH_TIMEOUT(first.running() != second.running(), 30000);
            Tray& ended = first.running() ? second : first;
            Tray& running = first.running() ? first : second;
            QCOMPARE(ended.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(ended.process().exitCode(), 0);
            // Polled, because the list may be saved only after the other process has ended.
            QTRY_COMPARE_WITH_TIMEOUT(listedFiles(store), (QStringList{a, b}), 20000);
            QVERIFY(running.running());
        }
    }

    void aKilledTrayNeverStopsTheNextStart()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("run")));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString store = home.filePath(QStringLiteral("store"));
        const QString a = home.filePath(QStringLiteral("a.txt"));
        QFile(a).open(QIODevice::WriteOnly);
        {
            Tray killed(home);
            killed.start({QStringLiteral("--store"), store});
            // An entry in the runtime folder shows that the tray has got as far as making its
            // socket; killed sooner, it would leave nothing for the next start to meet. QDir lists
            // sockets only with the System filter.
            QTRY_VERIFY_WITH_TIMEOUT(!QDir(home.filePath(QStringLiteral("run")))
                                          .isEmpty(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                                     20000);
            killed.killHard();
        }
        // Its socket is still there; the next start takes the folder and the file all the same.
        QVERIFY(!QDir(home.filePath(QStringLiteral("run")))
                     .isEmpty(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot));
        Tray next(home);
        next.start({QStringLiteral("--store"), store, a});
        QTRY_COMPARE_WITH_TIMEOUT(listedFiles(store), QStringList{a}, 20000);
        // Still running means that it became the tray itself and did not take the dead one's
        // socket for a live tray.
        QVERIFY(next.running());

        // And a start without files asks it for the tray, adding nothing.
        Tray third(home);
        third.start({QStringLiteral("--store"), store});
        // Ending by itself with status 0 shows that it found the running tray; as the only one it
        // would have stayed in its event loop.
        QVERIFY(third.process().waitForFinished(20000));
        QCOMPARE(third.process().exitCode(), 0);
        QCOMPARE(listedFiles(store), QStringList{a});
        QVERIFY(next.running());
    }

    // A second start only hands over: it opens no display (one that cannot be reached stops nothing) and builds no
    // desktop service before it has found the running tray.
    void aSecondStartHandsOverWithoutTheDisplay()
    {
        QTemporaryDir home;
        QVERIFY(makeRuntime(home));
        const QString store = home.filePath(QStringLiteral("store"));
        const QString a = home.filePath(QStringLiteral("a.txt"));
        QFile(a).open(QIODevice::WriteOnly);
        Tray running(home);
        running.start({QStringLiteral("--store"), store});
        QTRY_VERIFY_WITH_TIMEOUT(listening(home), 20000);

        Tray second(home);
        second.setVariable(QStringLiteral("QT_QPA_PLATFORM"), std::nullopt);
        second.setVariable(QStringLiteral("DISPLAY"), QStringLiteral(":9999"));
        second.start({QStringLiteral("--store"), store, a});
        QVERIFY(second.finish());
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(listedFiles(store), QStringList{a});
        QVERIFY(running.running());
    }

    // A second start whose files the tray could not save ends with 1 and one line that says why; a file that is not
    // there is left out at once with a line of its own, and the start asks for the tray as one without files.
    void aHandOverNotSavedEndsTheSecondStartWithWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("said");
        QTest::addColumn<int>("status");
        QTest::newRow("the file is gone")
            << QStringLiteral("gone") << QByteArray("No such file or directory, left out") << 0;
        QTest::newRow("the list cannot be saved") << QStringLiteral("unsaved") << QByteArray("could not save") << 1;
    }

    void aHandOverNotSavedEndsTheSecondStartWithWhy()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, said);
        QFETCH(int, status);
        QTemporaryDir home;
        QVERIFY(makeRuntime(home));
        const QString store = home.filePath(QStringLiteral("store"));
        Tray tray(home);
        tray.start({QStringLiteral("--store"), store});
        QVERIFY(tray.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(listening(home) || !tray.running(), 20000);
        const QString file = home.filePath(QStringLiteral("a.txt"));
        if (fault == QLatin1String("unsaved")) {
            QFile(file).open(QIODevice::WriteOnly);
            // A folder where the list goes: it cannot be replaced.
            QVERIFY(QDir().mkpath(store + QStringLiteral("/items.json/inside")));
        }
        Tray second(home);
        second.start({QStringLiteral("--store"), store, file});
        QVERIFY(second.finish());
        const QByteArray err = second.process().readAllStandardError();
        QCOMPARE(second.process().exitCode(), status);
        QVERIFY2(err.startsWith("nuvaki-tray: ") && err.contains(said) && err.count('\n') == 1, err.constData());
        QVERIFY(tray.running());
    }

    // A flood of peers at once, more than the tray has descriptors for, neither stops it listening nor keeps a later
    // second start out; a soft limit below the hard one is raised first.
    void aFloodOfPeersLeavesTheTrayListening_data()
    {
        QTest::addColumn<QString>("limits");
        QTest::newRow("the usual 1024") << QStringLiteral("1024:1024");
        QTest::newRow("soft 1024 below a hard 4096") << QStringLiteral("1024:4096");
        QTest::newRow("a tight 200") << QStringLiteral("200:200");
    }

    void aFloodOfPeersLeavesTheTrayListening()
    {
        QFETCH(QString, limits);
        constexpr int kFlood = 1060;
        rlimit own{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
        if (own.rlim_max < rlim_t(kFlood + 100))
            QSKIP("the flood needs more descriptors than this test may have");
        own.rlim_cur = own.rlim_max;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &own) == 0);
        QTemporaryDir home;
        QVERIFY(makeRuntime(home));
        const QString store = home.filePath(QStringLiteral("store"));
        Tray tray(home);
        tray.start({QStringLiteral("--store"), store},
                   {QStringLiteral("prlimit"), QStringLiteral("--nofile=") + limits, QStringLiteral("--")});
        QVERIFY(tray.process().waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(listening(home) || !tray.running(), 20000);
        const QString socket = home.filePath(
            QStringLiteral("run/") +
            QDir(home.filePath(QStringLiteral("run"))).entryList({QStringLiteral("*.socket")}, QDir::System).value(0));
        // It raised its soft limit to the hard one, as far as it could go.
        QFile limitsFile(QStringLiteral("/proc/%1/limits").arg(tray.process().processId()));
        QVERIFY(limitsFile.open(QIODevice::ReadOnly));
        const QByteArray limitsText = limitsFile.readAll();
        const qsizetype line = limitsText.indexOf("Max open files");
        QVERIFY(line >= 0);
        const QList<QByteArray> fields =
            limitsText.mid(line + 14, limitsText.indexOf('\n', line) - line - 14).simplified().split(' ');
        QCOMPARE(fields.value(0) + ':' + fields.value(1),
                 limits.section(u':', 1, 1).toLatin1() + ':' + limits.section(u':', 1, 1).toLatin1());
        // Every peer connects at once; none says anything; all hang up together.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // A peer the backlog has no room for yet tries again; a tray that stopped listening ends the flood.
        QList<int> peers;
        QElapsedTimer clock;
        clock.start();
        while (peers.size() < kFlood && clock.elapsed() < 20000) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                peers.append(fd);
                continue;
            }
            const int error = errno;
            ::close(fd);
            if (error != EAGAIN)
                break;
            QCoreApplication::processEvents();
        }
        qInfo("%d peers connected at once", int(peers.size()));
        for (int fd : std::as_const(peers))
            ::close(fd);
        QVERIFY(tray.running());

        const QString file = home.filePath(QStringLiteral("after.txt"));
        QFile(file).open(QIODevice::WriteOnly);
        Tray second(home);
        second.start({QStringLiteral("--store"), store, file});
        QVERIFY(second.finish());
        QVERIFY2(second.process().exitCode() == 0, second.process().readAllStandardError().constData());
        QCOMPARE(listedFiles(store), QStringList{file});
    }

    // Without a runtime folder, and the shared fallback taken by another user or a link, the tray listens in its
    // store folder; when that is not private either, both the tray and a second start say why at once.
    void noPrivateRuntimeFolderIsSaidOrWorkedAround_data()
    {
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<bool>("privateStore");
        QTest::newRow("another user's folder") << QStringLiteral("other user") << true;
        QTest::newRow("a link") << QStringLiteral("link") << true;
        QTest::newRow("a link, a shared store folder") << QStringLiteral("link") << false;
    }

    void noPrivateRuntimeFolderIsSaidOrWorkedAround()
    {
        QFETCH(QString, fallback);
        QFETCH(bool, privateStore);
        QTemporaryDir home;
        const QString tmp = home.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QString planted = tmp + QStringLiteral("/nuvaki-tray-") + QString::number(::getuid());
        if (fallback == QLatin1String("other user")) {
            if (::geteuid() != 0)
                QSKIP("a folder of another user is made with chown, which needs root");
            QVERIFY(QDir().mkpath(planted));
            QVERIFY(::chown(QFile::encodeName(planted).constData(), 12345, 12345) == 0);
        } else {
            QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(home.filePath(QStringLiteral("elsewhere")), planted));
        }
        const QString store = home.filePath(QStringLiteral("store"));
        QVERIFY(QDir().mkpath(store));
        QVERIFY(::chmod(QFile::encodeName(store).constData(), privateStore ? 0700 : 0777) == 0);
        const auto prepare = [&](Tray& tray) {
            tray.setVariable(QStringLiteral("XDG_RUNTIME_DIR"), std::nullopt);
            tray.setVariable(QStringLiteral("TMPDIR"), tmp);
        };
        Tray tray(home);
        prepare(tray);
        tray.start({QStringLiteral("--store"), store});
        QVERIFY(tray.process().waitForStarted());
        const QString file = home.filePath(QStringLiteral("a.txt"));
        QFile(file).open(QIODevice::WriteOnly);
        if (privateStore) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(store + QStringLiteral("/.nuvaki-tray.socket")), 20000);
            Tray second(home);
            prepare(second);
            second.start({QStringLiteral("--store"), store, file});
            QVERIFY(second.finish());
            QVERIFY2(second.process().exitCode() == 0, second.process().readAllStandardError().constData());
            QCOMPARE(listedFiles(store), QStringList{file});
            return;
        }
        // Both say why, naming the folder that would not do; the second start does not wait for an answer.
        tray.process().setReadChannel(QProcess::StandardError);
        QTRY_VERIFY_WITH_TIMEOUT(tray.process().peek(1 << 20).contains("cannot reach this tray"), 20000);
        QVERIFY2(tray.process().peek(1 << 20).contains(QFile::encodeName(planted)),
                 tray.process().peek(1 << 20).constData());
        Tray second(home);
        prepare(second);
        second.start({QStringLiteral("--store"), store, file});
        QVERIFY(second.finish(10000));
        const QByteArray said = second.process().readAllStandardError();
        QCOMPARE(second.process().exitCode(), 1);
        QVERIFY2(said.contains("cannot be reached") && said.contains(QFile::encodeName(planted)), said.constData());
    }

    // A second start that ended with 0 was told its files are saved: killing the tray at any moment of the hand-over
    // never loses them. The kill falls at a random moment (seeded) after the second start began; NUVAKI_KILLS sets
    // how many rounds run.
    void aHandOverAnsweredSurvivesAKillAtAnyMoment()
    {
        const int kills = qEnvironmentVariableIsSet("NUVAKI_KILLS") ? qEnvironmentVariableIntValue("NUVAKI_KILLS") : 40;
        QTemporaryDir home;
        QVERIFY(makeRuntime(home));
        const QString store = home.filePath(QStringLiteral("store"));
        QVERIFY(QDir().mkpath(store));
        QList<TrayItem> items;
        for (int i = 0; i < 1000; ++i)
            items.append(TrayItem{.kind = Kind::text, .text = QStringLiteral("item %1 ").arg(i).repeated(8)});
        QFile list(store + QStringLiteral("/items.json"));
        QVERIFY(list.open(QIODevice::WriteOnly) && list.write(*ItemJson::encode(items)) > 0);
        list.close();

        QRandomGenerator random(22);
        QStringList claimed;
        for (int round = 0; round < kills; ++round) {
            Tray tray(home);
            tray.start({QStringLiteral("--store"), store});
            QVERIFY(tray.process().waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(listening(home) || !tray.running(), 20000);
            QVERIFY(tray.running());
            const QString file = home.filePath(QStringLiteral("file-%1.txt").arg(round));
            QFile(file).open(QIODevice::WriteOnly);
            Tray second(home);
            second.start({QStringLiteral("--store"), store, file});
            QVERIFY(second.process().waitForStarted());
            // The moment is real time in the other processes: nothing here can stand for it.
            QTest::qWait(int(random.bounded(600)));
            tray.killHard();
            // It either got its answer, gave up, or found the folder free and became the tray.
            QTRY_VERIFY_WITH_TIMEOUT(!second.running() || listedFiles(store).contains(file), 20000);
            if (!second.running() && second.process().exitStatus() == QProcess::NormalExit &&
                second.process().exitCode() == 0)
                claimed.append(file);
            second.killHard();
        }
        // Read as the next start reads it.
        QStringList lost;
        const QStringList listed = listedFiles(store);
        for (const QString& path : std::as_const(claimed)) {
            if (!listed.contains(path))
                lost.append(path);
        }
        qInfo("%d kills, %d hand-overs answered, %d of them lost", kills, int(claimed.size()), int(lost.size()));
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("answered but not in items.json: ") + lost.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(InstanceTest)
#include "tst_instance.moc"
