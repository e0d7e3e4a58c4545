/*
 * Follows a file name from the bytes a source proposes to a file in an owned folder.
 * X11DirectSave::proposedName decodes the bytes by their type, PromiseFolder::reducedName makes
 * one plain name of them, and candidate and freeName number it when it is taken. The file then
 * either comes from the source, which fileUrl tells where to write and whose result keepDelivered
 * checks, or from the Writer, which settles on a name only at commit. The tests that touch the
 * disk build a TempTree each, so they share no state and need no order.
 */
#include "intake/UriList.h"
#include "platform/promises/PromiseFolder.h"
#include "platform/promises/X11DirectSave.h"
#include "store/FilePath.h"

#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An unreadable file gives a marker instead of an empty array, so that a comparison can tell a
// missing file from an empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool isLink(const QString& path)
{
    // lstat looks at the name itself, where stat would follow the link: a dangling link counts as
    // a link here, and a path that does not exist does not.
    struct stat st;
    return ::lstat(FilePath::toBytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Takes its paths in FilePath's byte form, as names on disk are bytes. The :: is needed, since
// inside this namespace the bare name finds this function and not the system call. The target need
// not exist, which is how the tests plant dangling links.
bool symlink(const QString& target, const QString& link)
{
    return ::symlink(FilePath::toBytes(target).constData(), FilePath::toBytes(link).constData()) == 0;
}

QString repeated(const QString& part, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

} // namespace

// The names that promised files get in their owned folder, the URL that tells a source where to write, and the files
// the tray writes there itself.
class TestPromiseFolder : public QObject {
    Q_OBJECT

private slots:
    // The rows with long names rest on a limit of 255 bytes on disk. Literals with hex escapes are
    // split where the next letter is a hex digit itself: "\xdc" followed by "e", or "\x82"
    // followed by "b", would otherwise be read as one longer escape. A length is given where a NUL
    // lies inside, as the array would else end there.
    void proposedNamesStayPlainNamesInsideTheFolder_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const QByteArray plain = "text/plain";
        const QByteArray utf8 = "text/plain;charset=utf-8";
        const QString fallback = PromiseFolder::fallbackName();

        QTest::newRow("an absolute path") << plain << QByteArray("/etc/passwd") << QStringLiteral("passwd");
        QTest::newRow("a climb out") << plain << QByteArray("../x") << QStringLiteral("x");
        QTest::newRow("two dots") << plain << QByteArray("..") << fallback;
        QTest::newRow("one dot") << plain << QByteArray(".") << fallback;
        QTest::newRow("empty") << plain << QByteArray() << fallback;
        QTest::newRow("a folder's path") << plain << QByteArray("a/b/") << fallback;
        QTest::newRow("a NUL inside") << plain << QByteArray("a\0b", 3) << QStringLiteral("a");
        QTest::newRow("the C string's terminator")
            << plain << QByteArray("report.pdf\0", 11) << QStringLiteral("report.pdf");
        QTest::newRow("a newline inside")
            << plain << QByteArray("line one\nline two.txt") << QStringLiteral("line one line two.txt");
        QTest::newRow("a trailing line break") << plain << QByteArray("notes.txt\r\n") << QStringLiteral("notes.txt");
        QTest::newRow("hidden") << plain << QByteArray(".bashrc") << QStringLiteral("bashrc");
        QTest::newRow("ISO-8859-1") << plain << QByteArray("caf\xe9.txt") << QStringLiteral("café.txt");
        QTest::newRow("UTF-8 by its charset") << utf8 << QByteArray("写真.jpg") << QStringLiteral("写真.jpg");
        QTest::newRow("UTF8_STRING") << QByteArray("UTF8_STRING") << QByteArray("写真.jpg")
                                     << QStringLiteral("写真.jpg");
        QTest::newRow("not UTF-8 though it says so")
            << utf8 << QByteArray("\xff\xfe.txt") << QStringLiteral("\uFFFD\uFFFD.txt");
        // A lone U+DC2F would be the raw byte "/" once the path is turned back into bytes.
        QTest::newRow("UTF-16 with a lone surrogate") << QByteArray("text/plain;charset=utf-16le")
                                                      << QByteArray("a\0/\xdc"
                                                                    "e\0t\0c\0",
                                                                    10)
                                                      << QStringLiteral("a\uFFFDetc");
        // The extension is kept and the stem is cut between whole characters: 83 × 3 + 4 = 253
        // bytes fit, while an 84th character would make 256.
        QTest::newRow("300 bytes of UTF-8") << utf8 << repeated(QStringLiteral("あ"), 100).append(u".txt").toUtf8()
                                            << repeated(QStringLiteral("あ"), 83).append(u".txt");
        QTest::newRow("300 bytes, no extension") << plain << QByteArray(300, 'x') << QString(255, u'x');
        // The cut at 255 bytes leaves 250 letters and the five spaces. Trimming has to come after
        // the cut, since before it the spaces are not yet at the end.
        QTest::newRow("a cut that ends in white space")
            << plain << QByteArray(250, 'a') + QByteArray(5, ' ') + QByteArray(10, 'b') << QString(250, u'a');
        // With four bytes set aside for ".txt", 251 remain for the stem. The 248 letters fit, and
        // what follows them up to the cut is control characters, which must not be left before the
        // dot.
        QTest::newRow("a cut that ends in control characters") << plain
                                                               << QByteArray(248, 'a') + "\x82\x82\x82\x82\x82"
                                                                                         "bbbbb.txt"
                                                               << QString(248, u'a') + QStringLiteral(".txt");
        QTest::newRow("a long tail after the dot")
            << plain << QByteArray("a.") + QByteArray(300, 'b') << QStringLiteral("a.") + QString(253, u'b');
        QTest::newRow("60,000 bytes") << plain << QByteArray(60000 - 4, 'a') + ".txt"
                                      << QString(251, u'a') + QStringLiteral(".txt");
        QTest::newRow("20,000 × €") << QByteArray("UTF8_STRING") << repeated(QStringLiteral("€"), 20000).toUtf8()
                                    << repeated(QStringLiteral("€"), 85);
    }

    void proposedNamesStayPlainNamesInsideTheFolder()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const QString name = PromiseFolder::reducedName(X11DirectSave::proposedName(type, bytes));
        QCOMPARE(name, expected);
        QVERIFY(FilePath::isPlainName(name));
        QVERIFY(!name.startsWith(u'.'));
        // The rules are checked on the bytes, since the limit and the slash count there. The way
        // back through UTF-8 shows that no raw byte slipped in: one would decode to U+FFFD and
        // differ from the name.
        const QByteArray onDisk = FilePath::toBytes(name);
        QVERIFY(onDisk.size() <= PromiseFolder::kMaxNameBytes);
        QVERIFY(!onDisk.contains('/'));
        QCOMPARE(QString::fromUtf8(onDisk), name);
    }

    // The path form turns U+DC00 to U+DCFF back into raw bytes: a lone U+DC2F would be a "/" on disk.
    void unpairedSurrogatesNeverBecomeBytes()
    {
        // Were the surrogates turned into bytes, this name would start with "../../x" on disk. The
        // last character is the first half of a pair without its second.
        const QString proposed = QStringLiteral("..") + QChar(0xDC2F) + QStringLiteral("..") + QChar(0xDC2F) +
                                 QStringLiteral("x") + QChar(0xD83D);
        const QString name = PromiseFolder::reducedName(proposed);
        QCOMPARE(name, QStringLiteral("\uFFFD..\uFFFDx\uFFFD"));
        QVERIFY(!FilePath::toBytes(name).contains('/'));
        QCOMPARE(PromiseFolder::reducedName(QStringLiteral("\U0001F600.png")), QStringLiteral("\U0001F600.png"));
    }

    // Taken names, dangling links included, are skipped; suffixes still fit the longest name.
    void freeNameSkipsWhatIsTaken()
    {
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        tree.file(QStringLiteral("items/ID/report.txt"));
        // "report 2.txt" leads nowhere, so a check that follows links would find nothing there and
        // call the name free.
        QVERIFY(symlink(tree.path(QStringLiteral("nowhere")), FilePath::join(folder, QStringLiteral("report 2.txt"))));
        QCOMPARE(PromiseFolder::freeName(folder, QStringLiteral("report.txt")), QStringLiteral("report 3.txt"));
        QCOMPARE(PromiseFolder::freeName(folder, QStringLiteral("other.txt")), QStringLiteral("other.txt"));
        QCOMPARE(PromiseFolder::freeName(tree.path(QStringLiteral("missing")), QStringLiteral("a")), std::nullopt);

        const QString longest = repeated(QStringLiteral("あ"), 83) + QStringLiteral(".txt");
        // The name has 249 + 4 = 253 bytes, and " 12" would bring it to 256. One "あ" has to give
        // way, taken from the stem so that the extension stays.
        const QString twelfth = PromiseFolder::candidate(longest, 12);
        QVERIFY(twelfth.endsWith(QLatin1String(" 12.txt")));
        QVERIFY(FilePath::toBytes(twelfth).size() <= PromiseFolder::kMaxNameBytes);
    }

    // The first row shows the danger: 253 letters and " 2" fill the 255 bytes. Cutting two bytes
    // off to make room for the number 2 and then adding " 2" would give the very same name back.
    void numberedCandidatesAreNeverTheName_data()
    {
        QTest::addColumn<QByteArray>("input");
        // As the promisename fuzz target reads its input: the type, a line break, the proposed name and, after the
        // separator, a fallback.
        QTest::newRow("at the limit, ending in its number") << QByteArray("\n") + QByteArray(253, 'a') + " 2";
        QTest::newRow("at the limit, its number before the extension")
            << QByteArray("\n") + QByteArray(245, 'a') + " 17.txt";
        QTest::newRow("ending in white space once cut") << QByteArray("\n") + QByteArray(250, 'a') + "   12";
        QTest::newRow("found by the fuzzer, 1") << QByteArray::fromHex(
            "4b4b4b4b4b4b4b4bffffff3c696e0a2e2e0a2d2e5446385f534ee3540a8149524782e38182e3e381828182e38182e381"
            "82e3e38182e38119e381e38281e3828182e3818281e38182e381828182e34182e38182e381825f535452494e470ae381"
            "82e381e38182e33c696e0a2e2e0a2d2e5446385fffffff3c696e0a2e2e0a46542d2e385f2e535452494e470ae38182e3"
            "8182e38182e38182e38182e3818282e38182e38182e38182e38182e3e38182e38119e381e38281e3828182e3818281e3"
            "8182e381828182e34182e32e636b2e7478c3bf0a322e626262626262626262624082e38182e38182e381742e");
        QTest::newRow("found by the fuzzer, 2") << QByteArray::fromHex(
            "01555446bf00385f53545249fffffefd4e470aa0b4a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a05452494e470aa0b4a0a0a0"
            "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0"
            "a0a0a03a82325f53ffffffffffffffa0a0a0a0a0a0a0a0a0a0a0a0a0a0a059a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0"
            "a0a0a0a0a0a0a0a03a82325f53ffffffffffffffff5452a0ffa0ff");
    }

    // However the name ends, every numbered candidate differs from it, so that a taken name is never offered again.
    void numberedCandidatesAreNeverTheName()
    {
        QFETCH(QByteArray, input);
        const QByteArray separator = "\n--nuvaki--\n";
        // Each row holds a line break, which first() relies on, as it takes no negative length.
        // Without the separator the whole rest is the proposed name and the fallback is empty.
        const qsizetype lineEnd = input.indexOf('\n');
        const QByteArray rest = input.sliced(lineEnd + 1);
        const qsizetype split = rest.indexOf(separator);
        const QString name = PromiseFolder::reducedName(
            X11DirectSave::proposedName(input.first(lineEnd), split < 0 ? rest : rest.first(split)),
            split < 0 ? QString() : QString::fromUtf8(rest.sliced(split + separator.size())));
        // Small numbers, and those that the fuzz target tried (2 + 41 × its first byte) up to the last candidate.
        QList<int> numbers{3077, 9999};
        // 3077 above is one of the latter, 2 + 41 × 75. The run from 2 to 200 covers one, two and
        // three digits, as each digit takes another byte from a name at the limit.
        for (int n = 2; n <= 200; ++n)
            numbers.append(n);
        for (const int n : numbers) {
            const QString numbered = PromiseFolder::candidate(name, n);
            QVERIFY2(numbered != name, qPrintable(QStringLiteral("candidate %1 is the name").arg(n)));
            QVERIFY(FilePath::toBytes(numbered).size() <= PromiseFolder::kMaxNameBytes);
            QVERIFY(numbered.endsWith(QStringLiteral(" %1").arg(n)) ||
                    numbered.contains(QStringLiteral(" %1.").arg(n)));
        }
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        tree.file(QStringLiteral("items/ID/") + name);
        const auto free = PromiseFolder::freeName(folder, name);
        QCOMPARE(free, PromiseFolder::candidate(name, 2));
    }

    void onlyARegularFileOfItsOwnCountsAsDelivered_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a regular file") << QStringLiteral("file") << true;
        QTest::newRow("a link to a file outside") << QStringLiteral("link") << false;
        QTest::newRow("a dangling link") << QStringLiteral("dangling") << false;
        // This one is a regular file by its type; only its link count of two tells that the
        // content belongs to a file outside as well.
        QTest::newRow("a second name of a file outside") << QStringLiteral("hard link") << false;
        // Opening a FIFO for reading waits for a writer, so a plain open to find out what lies
        // there would hang.
        QTest::newRow("a FIFO") << QStringLiteral("fifo") << false;
        QTest::newRow("a folder") << QStringLiteral("folder") << false;
        QTest::newRow("nothing") << QString() << false;
    }

    // What a source that says it saved the file left under the name: kept when it is a regular file of the folder's
    // own, else removed without following it, and what lies outside stays as it was.
    void onlyARegularFileOfItsOwnCountsAsDelivered()
    {
        QFETCH(QString, planted);
        QFETCH(bool, kept);
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        const QString victim = tree.file(QStringLiteral("outside/victim.txt"), "victim");
        const QString at = FilePath::join(folder, QStringLiteral("saved.txt"));
        const QByteArray path = FilePath::toBytes(at);
        if (planted == u"file")
            tree.file(QStringLiteral("items/ID/saved.txt"), "saved");
        else if (planted == u"link")
            QVERIFY(symlink(victim, at));
        else if (planted == u"dangling")
            QVERIFY(symlink(tree.path(QStringLiteral("outside/nothing")), at));
        else if (planted == u"hard link")
            QCOMPARE(::link(FilePath::toBytes(victim).constData(), path.constData()), 0);
        else if (planted == u"fifo")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (planted == u"folder")
            tree.file(QStringLiteral("items/ID/saved.txt/inner.txt"));

        QCOMPARE(PromiseFolder::keepDelivered(folder, QStringLiteral("saved.txt")), kept);
        struct stat st;
        // The name itself must be gone when the file is refused. lstat also sees a dangling link
        // that stayed behind, which stat would report as missing.
        QCOMPARE(::lstat(path.constData(), &st) == 0, kept);
        if (kept)
            QCOMPARE(readFile(at), QByteArray("saved"));
        QCOMPARE(readFile(victim), QByteArray("victim"));
        QVERIFY(!QFile::exists(tree.path(QStringLiteral("outside/nothing"))));
    }

    // The writer takes bytes up to its bound and refuses, whole, a write that would go beyond it.
    void writerKeepsToItsBound()
    {
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        auto writer = PromiseFolder::Writer::create(folder, 10);
        QVERIFY(writer);
        QVERIFY(writer->write("123456"));
        // 6 + 5 would be 11, one over the bound of 10, so nothing of it is written and the size
        // stays 6. full() tells of the refused write here, not of a bound that was reached.
        QVERIFY(!writer->write("78901"));
        QVERIFY(writer->full());
        QCOMPARE(writer->size(), 6);
        // The refusal is not final: four more bytes fill the bound exactly, and the file can still
        // be committed after a second refusal.
        QVERIFY(writer->write("7890"));
        QVERIFY(!writer->write("1"));
        QCOMPARE(writer->commit(QStringLiteral("bounded.bin")), QStringLiteral("bounded.bin"));
        QCOMPARE(readFile(FilePath::join(folder, QStringLiteral("bounded.bin"))), QByteArray("1234567890"));
    }

    void fileUrlEncodesThePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << QStringLiteral("/store/items/AB-12/a_b.c~d")
                               << QByteArray("/store/items/AB-12/a_b.c~d");
        QTest::newRow("spaces and Japanese")
            << QStringLiteral("/home/u/見積書 2.txt") << QByteArray("/home/u/%E8%A6%8B%E7%A9%8D%E6%9B%B8%202.txt");
        QTest::newRow("URL syntax in names")
            << QStringLiteral("/s/100%#1?x;y=z&w+v") << QByteArray("/s/100%25%231%3Fx%3By%3Dz%26w%2Bv");
        // 0xE9 alone is no UTF-8, so the escaping has to go over the path's bytes; the UTF-8 form
        // of the string would not yield "%E9".
        QTest::newRow("a byte that is not UTF-8") << FilePath::fromBytes("/s/caf\xe9") << QByteArray("/s/caf%E9");
    }

    void fileUrlEncodesThePath()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, encoded);
        const QByteArray url = PromiseFolder::fileUrl(path);
        // The URL names this machine as its host, and slashes stay as they are while the path's
        // other reserved characters are escaped. localPath has to undo the escapes and accept the
        // host as our own.
        QCOMPARE(url, "file://" + QUrl::toPercentEncoding(QSysInfo::machineHostName()) + encoded);
        QCOMPARE(UriList::localPath(url), path);
        QCOMPARE(QUrl::fromEncoded(url, QUrl::StrictMode).host(), QSysInfo::machineHostName().toLower());
    }

    // A link planted at the name, or at the folder, is never written through.
    void writerNeverFollowsALink()
    {
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        const QString victim = tree.file(QStringLiteral("victim"), "victim");
        const QString planted = FilePath::join(folder, QStringLiteral("out.txt"));
        // Both names that commit tries first are links: one to a real file, the other to a file
        // that does not exist and that an open following the link would create. That leaves "out
        // 3.txt".
        QVERIFY(symlink(victim, planted));
        QVERIFY(
            symlink(tree.path(QStringLiteral("created-outside")), FilePath::join(folder, QStringLiteral("out 2.txt"))));

        auto writer = PromiseFolder::Writer::create(folder);
        QVERIFY(writer);
        QVERIFY(writer->write("new "));
        QVERIFY(writer->write("content"));
        QCOMPARE(writer->size(), 11);
        QCOMPARE(writer->commit(QStringLiteral("out.txt")), QStringLiteral("out 3.txt"));
        writer.reset();

        QCOMPARE(readFile(victim), QByteArray("victim"));
        QVERIFY(isLink(planted));
        QVERIFY(!QFile::exists(tree.path(QStringLiteral("created-outside"))));
        const QString written = FilePath::join(folder, QStringLiteral("out 3.txt"));
        QCOMPARE(readFile(written), QByteArray("new content"));
        QVERIFY(!isLink(written));
        QCOMPARE(QFile::permissions(written),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // The two links and the new file, and no temporary file besides. System is among the
        // filters because QDir lists links to nowhere only with it.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                 3);

        const QString linkedFolder = tree.path(QStringLiteral("items/LINK"));
        QVERIFY(symlink(tree.dir(QStringLiteral("elsewhere")), linkedFolder));
        // The folder itself may not be a link either, else the file would land in "elsewhere".
        QVERIFY(!PromiseFolder::Writer::create(linkedFolder));
        QCOMPARE(QDir(tree.path(QStringLiteral("elsewhere")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // Until it is committed the file bears no visible name, and dropped uncommitted it leaves nothing.
    void writerLeavesNothingUncommitted()
    {
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        auto writer = PromiseFolder::Writer::create(folder);
        QVERIFY(writer);
        QVERIFY(writer->write("half"));
        const QStringList during = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The one entry starts with a dot, which reducedName strips from the names it gives, so it
        // cannot clash with a promised one.
        QCOMPARE(during.size(), 1);
        QVERIFY(during.first().startsWith(u'.'));
        writer.reset();
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

// Strings and files are all the tests work on, so no window system is needed. The moc output is
// included because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPromiseFolder)
#include "tst_promisefolder.moc"
