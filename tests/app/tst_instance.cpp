// One tray per store folder: the hand-over message, the socket it travels on, and real processes starting together.

#include "platform/qt/OpenRequest.h"
#include "platform/qt/SingleInstance.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// Lets the test table carry a Status in a QVariant. The macro belongs at global scope, so it
// stands ahead of the unnamed namespace.
Q_DECLARE_METATYPE(OpenRequest::Decoded::Status)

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
    // Trays made with the same home share its runtime folder, where they find each other. The
    // caller creates that folder, "run", before start().
    explicit Tray(const QTemporaryDir& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(home.path());
    }
    // Ends a tray that is still running when a test finishes or fails early. The tests declare the
    // home before their trays, so the processes are gone before the folder is removed.
    ~Tray()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void start(const QStringList& args) { m_process.start(QStringLiteral(NUVAKI_TRAY_BINARY), args); }
    QProcess& process() { return m_process; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // SIGKILL cannot be caught, so the tray gets no chance to tidy up after itself. The wait makes
    // sure it is gone before the next one starts.
    void killHard()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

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
    }

    void aRequestIsAnsweredOnceTakenAndGarbageIsDropped()
    {
        QTemporaryDir dir;
        const QString socket = dir.filePath(QStringLiteral("s"));
        SingleInstance instance;
        QVERIFY(instance.listen(socket));
        QSignalSpy requested(&instance, &SingleInstance::requested);

        const QStringList paths{QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b c.txt")};
        // The caller gets a thread of its own because it waits for an answer, while the instance
        // is served by this thread's event loop, which the QTRY macros keep turning.
        auto handed = std::async(std::launch::async, [&] { return SingleInstance::handOver(socket, paths, 10); });
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, 10000);
        QCOMPARE(requested.first().first().toStringList(), paths);
        // Asks without blocking. Going straight to get() would stop the event loop that the answer
        // may still depend on.
        QTRY_VERIFY(handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(handed.get());

        // A peer speaking something else is cut off and asks for nothing.
        auto garbage = std::async(std::launch::async, [&] {
            // A raw socket, since handOver() speaks the real protocol and could not send this
            // text.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(socket);
            // Relies on the path fitting into sun_path, 108 bytes on Linux with its final NUL;
            // address{} has already zeroed the rest.
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            QByteArray answer;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::write(fd, "GET / HTTP/1.0\r\n\r\n", 18) == 18) {
                char buffer[16];
                // Ends when the instance closes the connection. Were it left open, read() would go
                // on waiting and the check below would time out.
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    answer.append(buffer, n);
            }
            ::close(fd);
            return answer;
        });
        QTRY_VERIFY(garbage.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QCOMPARE(garbage.get(), QByteArray());
        // Still the one request from before: the garbage raised no signal.
        QCOMPARE(requested.size(), 1);

        // Nobody listening: refused at once.
        QVERIFY(!SingleInstance::handOver(dir.filePath(QStringLiteral("none")), paths, 1));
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
};

QTEST_GUILESS_MAIN(InstanceTest)
#include "tst_instance.moc"
