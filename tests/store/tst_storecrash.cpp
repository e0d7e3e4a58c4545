// The store killed with SIGKILL at random moments: whatever instant the kill lands on, the list on disk is a whole
// list, every owned file it names is there, and the next opening leaves no temporary file behind.

#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/TempTree.h"

#include "platform/files/PosixFiles.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"
#include "store/Store.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 150;
constexpr int kLongestLifeMicroseconds = 80000;
constexpr int kPayloadBytes = 8 * 1024;
constexpr int kKeptItems = 6;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

StoreBacking backing()
{
    return {std::make_shared<FakeRefs>(), std::make_shared<PosixFiles>(), std::make_shared<FakeClock>()};
}

// Arms a timer that kills this process with SIGKILL after the given time: no handler, no cleanup, wherever it is.
void dieAfter(int microseconds)
{
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    timer_t timer;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        ::_exit(3);
    itimerspec when{};
    when.it_value.tv_sec = microseconds / 1000000;
    when.it_value.tv_nsec = long(microseconds % 1000000) * 1000 + 1;
    ::timer_settime(timer, 0, &when, nullptr);
}

// Runs body in a child process that a timer kills at a random moment; what the child reported on its pipe before
// it died comes back as text lines.
QList<QByteArray> runKilled(const std::function<void(int report)>& body)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {};
    const int life = QRandomGenerator::global()->bounded(kLongestLifeMicroseconds);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        dieAfter(life);
        body(pipe[1]);
        ::_exit(0);
    }
    ::close(pipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QByteArray reported;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        reported.append(buffer, n);
    ::close(pipe[0]);
    return reported.split('\n');
}

void report(int fd, const QByteArray& line)
{
    const QByteArray bytes = line + '\n';
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        ::_exit(4);
}

// A text that tells its own sequence number and shows when any byte of it is damaged.
QString payload(int sequence)
{
    const QString head = QStringLiteral("seq %1 ").arg(sequence);
    return head + QString(kPayloadBytes, QChar(u'a' + sequence % 26));
}

int sequenceOf(const QString& text)
{
    const QStringList parts = text.split(u' ');
    if (parts.size() != 3 || parts[0] != QLatin1String("seq"))
        return -1;
    const int sequence = parts[1].toInt();
    return text == payload(sequence) ? sequence : -1;
}

QStringList leftovers(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class StoreCrashTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void aKilledSaveLeavesTheOldOrTheNewList()
    {
        TempTree tree;
        const QString dir = tree.path(QStringLiteral("store"));
        int lastReported = -1;
        int kills = 0;
        for (int round = 0; round < kRounds; ++round) {
            const QList<QByteArray> reported = runKilled([&](int fd) {
                Store store(dir, backing());
                int next = store.items().isEmpty() ? 0 : sequenceOf(*store.items().first().text) + 1;
                for (;; ++next) {
                    if (store.items().size() >= kKeptItems)
                        store.remove(store.items().last().id);
                    store.addText(payload(next));
                    report(fd, QByteArray::number(next));
                }
            });
            for (const QByteArray& line : reported) {
                if (!line.isEmpty())
                    lastReported = std::max(lastReported, line.toInt());
            }
            ++kills;

            // Whole: it decodes, every text is intact, the numbers run down one by one from the newest save.
            const QByteArray json = readFile(dir + QStringLiteral("/items.json"));
            if (lastReported < 0 && json.isEmpty())
                continue;
            const auto items = ItemJson::decode(json);
            QVERIFY2(items, qPrintable(QStringLiteral("round %1: the list on disk is damaged").arg(round)));
            QVERIFY(!items->isEmpty());
            const int top = sequenceOf(*items->first().text);
            QVERIFY2(top >= lastReported,
                     qPrintable(QStringLiteral("round %1: save %2 was done but the list ends at %3")
                                    .arg(round)
                                    .arg(lastReported)
                                    .arg(top)));
            for (qsizetype i = 0; i < items->size(); ++i)
                QCOMPARE(sequenceOf(*items->at(i).text), top - int(i));

            // The next opening clears what an interrupted save left.
            Store(dir, backing());
            QCOMPARE(leftovers(dir), QStringList());
        }
        QCOMPARE(kills, kRounds);
        QVERIFY2(lastReported > kRounds / 4, "the children hardly saved: the kills did not land during saves");
    }

    void aKilledSplitKeepsEveryDeliveredFile()
    {
        TempTree tree;
        const QString dir = tree.path(QStringLiteral("store"));
        const QStringList names{QStringLiteral("a.pdf"), QStringLiteral("b.pdf"), QStringLiteral("c.pdf")};
        const auto contentOf = [](const QUuid& origin, const QString& name) {
            return (origin.toString(QUuid::WithoutBraces) + u'/' + name).toUtf8();
        };
        int piles = 0;
        for (int round = 0; round < kRounds; ++round) {
            const QList<QByteArray> reported = runKilled([&](int fd) {
                Store store(dir, backing());
                store.setPurgeDelay(0);
                PosixFiles files;
                for (int n = 0;; ++n) {
                    // Delivered files land in the new item's folder, then the item is added and split.
                    const QUuid origin = QUuid::createUuid();
                    files.makeDirs(store.ownedDir(origin));
                    for (const QString& name : names)
                        files.write(FilePath::join(store.ownedDir(origin), name), contentOf(origin, name));
                    if (!store.addOwnedFiles(origin, names))
                        ::_exit(5);
                    report(fd, origin.toString(QUuid::WithoutBraces).toLatin1());
                    store.split(origin);
                    if (n % 4 == 3)
                        store.removeAll();
                }
            });
            QSet<QString> delivered;
            for (const QByteArray& line : reported) {
                if (!line.isEmpty())
                    delivered.insert(QString::fromLatin1(line));
            }
            piles += int(delivered.size());

            Store store(dir, backing());
            // Each file the list names is there with its own content, and a pile's files stay together: every
            // origin the list names is reached for all of its files, once each.
            QHash<QString, QStringList> reached;
            for (const TrayItem& item : store.items()) {
                const auto located = store.urls(item);
                QCOMPARE(located.size(), item.owned.size());
                for (qsizetype i = 0; i < located.size(); ++i) {
                    QVERIFY2(located[i], qPrintable(QStringLiteral("round %1: %2 of %3 is gone")
                                                        .arg(round)
                                                        .arg(item.owned[i], item.id.toString())));
                    const QByteArray content = readFile(*located[i]);
                    const QString origin = QString::fromUtf8(content.left(36));
                    QCOMPARE(content, contentOf(QUuid(origin), item.owned[i]));
                    reached[origin].append(item.owned[i]);
                }
            }
            for (auto it = reached.begin(); it != reached.end(); ++it) {
                QStringList got = it.value();
                got.sort();
                QCOMPARE(got, names);
            }
            // Nothing else is left in the items folder.
            QSet<QString> listed;
            for (const TrayItem& item : store.items())
                listed.insert(item.id.toString(QUuid::WithoutBraces).toUpper());
            for (const QString& name : QDir(store.itemsDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                QVERIFY2(listed.contains(name), qPrintable(name));
            QCOMPARE(leftovers(dir), QStringList());
        }
        QVERIFY2(piles > kRounds / 4, "the children hardly split: the kills did not land during splits");
    }
};

QTEST_GUILESS_MAIN(StoreCrashTest)
#include "tst_storecrash.moc"
