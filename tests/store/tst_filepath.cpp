/*
 * Checks that file names survive the trip from raw bytes to QString and back, and that the path
 * helpers work on that string form. Qt Test calls a slot ending in _data first, then runs its
 * partner without the ending once per row, with the columns fetched by name. A byte that is not
 * part of valid UTF-8 is expected as one lone surrogate in U+DC80..U+DCFF, which escaped builds
 * for the expected strings. The tests work on values alone, except the last one, which makes a
 * real folder and changes the working directory of the whole process.
 */
#include "store/FilePath.h"

#include "support/TempTree.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A string made of raw UTF-16 units, lone surrogates included (QString's own constructors would not keep them).
QString units(std::initializer_list<char16_t> list)
{
    // Units are appended one at a time with no check on pairs: {0xD83D, 0xDE00} ends up as one
    // emoji of two units, while {0xD800} stays unpaired.
    QString s;
    for (const char16_t u : list)
        s.append(QChar(u));
    return s;
}

// The string form of a byte that is not part of valid UTF-8.
QChar escaped(unsigned char byte)
{
    // Byte 0xE9 gives U+DCE9. The parameter is unsigned because a negative char would be
    // subtracted: -23, the signed form of 0xE9, would give U+DBE9.
    return QChar(char16_t(0xDC00 + byte));
}

} // namespace

// The test functions must stay private slots of a Q_OBJECT class, since Qt Test finds them and
// their _data partners by name through the meta-object.
class TestFilePath : public QObject {
    Q_OBJECT

private slots:
    void mapsBytesToStringAndBackExactly_data();
    void mapsBytesToStringAndBackExactly();
    void decodesOnlyTheBytesInTheView();
    void encodesStringsNotMadeFromBytes_data();
    void encodesStringsNotMadeFromBytes();
    void fileNameIsLastComponent_data();
    void fileNameIsLastComponent();
    void parentIsFolderPart_data();
    void parentIsFolderPart();
    void plainNameIsOneFolderEntry_data();
    void plainNameIsOneFolderEntry();
    void joinPutsOneSlashBetween_data();
    void joinPutsOneSlashBetween();
    void normalizesByTheTextAlone_data();
    void normalizesByTheTextAlone();
    void workingDirectoryKeepsItsBytes();
};

void TestFilePath::mapsBytesToStringAndBackExactly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("string");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ascii path") << QByteArray("/home/user/notes v2.txt") << QStringLiteral("/home/user/notes v2.txt");
    QTest::newRow("two-byte") << QByteArray("caf\xC3\xA9") << QString::fromUtf8("caf\xC3\xA9");
    QTest::newRow("three-byte") << QByteArray("\xE2\x82\xAC\xE6\x97\xA5")
                                << QString::fromUtf8("\xE2\x82\xAC\xE6\x97\xA5");
    QTest::newRow("four-byte") << QByteArray("\xF0\x9F\x98\x80") << units({0xD83D, 0xDE00});
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << units({0xDBFF, 0xDFFF});
    QTest::newRow("lone continuation 80") << QByteArray("\x80") << QString(escaped(0x80));
    QTest::newRow("lone FF") << QByteArray("\xFF") << QString(escaped(0xFF));
    // 0xE9 opens a three-byte sequence, but a full stop follows. Just 0xE9 is escaped, and the
    // ASCII after it must not be swallowed.
    QTest::newRow("latin-1 name") << QByteArray("caf\xE9.txt")
                                  << QStringLiteral("caf") + escaped(0xE9) + QStringLiteral(".txt");
    // The literal is split because a hex escape takes in all hex digits that follow: \xC3A would
    // be read as one escape.
    QTest::newRow("lead byte before ascii") << QByteArray("\xC3"
                                                          "A")
                                            << QString(escaped(0xC3)) + u'A';
    QTest::newRow("truncated three-byte at end")
        << QByteArray("a\xE2\x82") << u'a' + QString(escaped(0xE2)) + escaped(0x82);
    QTest::newRow("truncated four-byte before ascii") << QByteArray("\xF0\x9F\x98"
                                                                    "b")
                                                      << QString(escaped(0xF0)) + escaped(0x9F) + escaped(0x98) + u'b';
    // C0 AF carries the bits of 0x2F, a slash, in two bytes. Decoding it as a slash would put a
    // separator into a name and turn the bytes into 2F on the way back.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QString(escaped(0xC0)) + escaped(0xAF);
    QTest::newRow("overlong three-byte slash")
        << QByteArray("\xE0\x80\xAF") << QString(escaped(0xE0)) + escaped(0x80) + escaped(0xAF);
    QTest::newRow("overlong four-byte") << QByteArray("\xF0\x8F\xBF\xBF")
                                        << QString(escaped(0xF0)) + escaped(0x8F) + escaped(0xBF) + escaped(0xBF);
    QTest::newRow("encoded high surrogate")
        << QByteArray("\xED\xA0\x80") << QString(escaped(0xED)) + escaped(0xA0) + escaped(0x80);
    // U+DC80 is what the byte 0x80 maps to: taking this as a character would make two names one string.
    QTest::newRow("encoded escape surrogate")
        << QByteArray("\xED\xB2\x80") << QString(escaped(0xED)) + escaped(0xB2) + escaped(0x80);
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80")
                                    << QString(escaped(0xF4)) + escaped(0x90) + escaped(0x80) + escaped(0x80);
    QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80")
                             << QString(escaped(0xF5)) + escaped(0x80) + escaped(0x80) + escaped(0x80);

    // In rising order no byte here starts a valid sequence: the continuation bytes come first, and
    // a lead byte is followed by a higher byte that is no continuation. So 128 bytes give 128
    // escaped units.
    QByteArray allHigh;
    QString allHighString;
    for (int b = 0x80; b <= 0xFF; ++b) {
        allHigh.append(char(b));
        allHighString.append(escaped(uchar(b)));
    }
    QTest::newRow("every byte 80..FF in a row") << allHigh << allHighString;

    QTest::newRow("mixture") << QByteArray("/d\xC3\xA9j\xE0/\xFF\xF0\x9F\x98\x80\xC0\xAF\xE2\x82\xAC")
                             << QString::fromUtf8("/d\xC3\xA9j") + escaped(0xE0) + u'/' + escaped(0xFF) +
                                    units({0xD83D, 0xDE00}) + escaped(0xC0) + escaped(0xAF) +
                                    QString::fromUtf8("\xE2\x82\xAC");
}

void TestFilePath::mapsBytesToStringAndBackExactly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, string);

    const QString decoded = FilePath::fromBytes(bytes);
    QCOMPARE(decoded, string);
    // Encoding starts from the decoded string, so the two comparisons together show that nothing
    // of the row's bytes was lost on the way.
    QCOMPARE(FilePath::toBytes(decoded), bytes);
}

void TestFilePath::decodesOnlyTheBytesInTheView()
{
    // A path sliced out of a larger buffer: the sequence cut off at the view's end must not be completed from beyond.
    const QByteArray buffer("ab\xE2\x82\xAC");
    // The buffer holds five bytes and the view four. 0xAC lies right behind the view in memory,
    // and reading it would complete the euro sign.
    const QString decoded = FilePath::fromBytes(QByteArrayView(buffer).first(4));
    QCOMPARE(decoded, QStringLiteral("ab") + escaped(0xE2) + escaped(0x82));
    QCOMPARE(FilePath::toBytes(decoded), buffer.first(4));
}

void TestFilePath::encodesStringsNotMadeFromBytes_data()
{
    QTest::addColumn<QString>("string");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ordinary text") << QString::fromUtf8("/tmp/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80")
                                   << QByteArray("/tmp/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    // Only U+DC80..U+DCFF stand for bytes; other lone surrogates have no byte behind them.
    QTest::newRow("lone high surrogate") << units({u'a', 0xD800, u'b'})
                                         << QByteArray("a\xEF\xBF\xBD"
                                                       "b");
    // 0xDC7F is one below the range. It would stand for byte 0x7F, which is ASCII and decodes to
    // itself, so it is replaced by U+FFFD (EF BF BD).
    QTest::newRow("lone surrogate below escapes") << units({0xDC7F}) << QByteArray("\xEF\xBF\xBD");
    // Low before high makes no pair, and 0xDE00 lies above 0xDCFF, so each unit is replaced on its
    // own: two U+FFFD, six bytes.
    QTest::newRow("reversed pair") << units({0xDE00, 0xD83D}) << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD");
}

void TestFilePath::encodesStringsNotMadeFromBytes()
{
    QFETCH(QString, string);
    QFETCH(QByteArray, bytes);

    QCOMPARE(FilePath::toBytes(string), bytes);
}

// Trailing slashes are ignored when looking for the last component, but the root, which is nothing
// but a slash, has to come back as itself and not as an empty name.
void TestFilePath::fileNameIsLastComponent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("file") << QStringLiteral("/home/u/a.txt") << QStringLiteral("a.txt");
    QTest::newRow("trailing slash") << QStringLiteral("/home/u/dir/") << QStringLiteral("dir");
    QTest::newRow("several trailing slashes") << QStringLiteral("/home/u/dir//") << QStringLiteral("dir");
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
    QTest::newRow("top level") << QStringLiteral("/etc") << QStringLiteral("etc");
    QTest::newRow("bare name") << QStringLiteral("name") << QStringLiteral("name");
    QTest::newRow("hidden") << QStringLiteral("/a/.config") << QStringLiteral(".config");
    QTest::newRow("non-UTF-8 name") << FilePath::fromBytes("/a/caf\xE9") << FilePath::fromBytes("caf\xE9");
}

void TestFilePath::fileNameIsLastComponent()
{
    QFETCH(QString, path);
    QFETCH(QString, name);

    QCOMPARE(FilePath::fileName(path), name);
}

// A trailing slash belongs to the last component: /a/b/ gives /a, not /a/b. The root is its own
// parent, so code that climbs upwards has to stop when the result no longer changes.
void TestFilePath::parentIsFolderPart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");

    QTest::newRow("file") << QStringLiteral("/a/b") << QStringLiteral("/a");
    QTest::newRow("deep") << QStringLiteral("/a/b/c.txt") << QStringLiteral("/a/b");
    QTest::newRow("top level") << QStringLiteral("/a") << QStringLiteral("/");
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
    QTest::newRow("trailing slash") << QStringLiteral("/a/b/") << QStringLiteral("/a");
    QTest::newRow("relative") << QStringLiteral("a/b") << QStringLiteral("a");
    QTest::newRow("non-UTF-8 folder") << FilePath::fromBytes("/\xFF/x") << FilePath::fromBytes("/\xFF");
}

void TestFilePath::parentIsFolderPart()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);

    QCOMPARE(FilePath::parent(path), parent);
}

void TestFilePath::plainNameIsOneFolderEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    QTest::newRow("name") << QStringLiteral("image.png") << true;
    QTest::newRow("hidden") << QStringLiteral(".hidden") << true;
    QTest::newRow("three dots") << QStringLiteral("...") << true;
    QTest::newRow("non-UTF-8") << FilePath::fromBytes("\x80\xFF") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("slash") << QStringLiteral("/") << false;
    QTest::newRow("inner slash") << QStringLiteral("a/b") << false;
    QTest::newRow("climbing") << QStringLiteral("../x") << false;
    // A NUL ends a path handed to the system as a C string, so this name would silently become a
    // there.
    QTest::newRow("NUL") << units({u'a', 0, u'b'}) << false;
}

void TestFilePath::plainNameIsOneFolderEntry()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);

    QCOMPARE(FilePath::isPlainName(name), plain);
}

// A slash is added only if the folder does not end in one; the root already does, so / and c give
// /c and not //c.
void TestFilePath::joinPutsOneSlashBetween_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("joined");

    QTest::newRow("folder") << QStringLiteral("/a/b") << QStringLiteral("c") << QStringLiteral("/a/b/c");
    QTest::newRow("folder with slash") << QStringLiteral("/a/b/") << QStringLiteral("c") << QStringLiteral("/a/b/c");
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("c") << QStringLiteral("/c");
}

void TestFilePath::joinPutsOneSlashBetween()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, joined);

    QCOMPARE(FilePath::join(folder, name), joined);
}

void TestFilePath::normalizesByTheTextAlone_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("absolute");
    QTest::newRow("plain") << "/a/b"
                           << "/w"
                           << "/a/b";
    QTest::newRow("relative") << "b/c"
                              << "/w/x"
                              << "/w/x/b/c";
    QTest::newRow("dot and double slash") << "./b//c/."
                                          << "/w"
                                          << "/w/b/c";
    QTest::newRow("dot dot") << "../b"
                             << "/w/x"
                             << "/w/b";
    // Joined, this is /w/../../../b: the first .. takes away w, and the other two have nothing
    // left to remove and are dropped at the root.
    QTest::newRow("above the root") << "../../../b"
                                    << "/w"
                                    << "/b";
    QTest::newRow("to the root") << ".."
                                 << "/w"
                                 << "/";
    QTest::newRow("names that only begin with dots") << "..a/.b/..."
                                                     << "/w"
                                                     << "/w/..a/.b/...";
    QTest::newRow("folder not UTF-8") << "r" << FilePath::fromBytes("/caf\xE9") << FilePath::fromBytes("/caf\xE9/r");
}

void TestFilePath::normalizesByTheTextAlone()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, absolute);
    QCOMPARE(FilePath::absolute(path, folder), absolute);
}

void TestFilePath::workingDirectoryKeepsItsBytes()
{
    TempTree tree;
    // mkdir and chdir take bytes, so the path is put together as bytes; sending the name through
    // plain UTF-8 text would replace 0xE9.
    const QByteArray raw = FilePath::toBytes(tree.path()) + "/caf\xE9";
    QVERIFY(::mkdir(raw.constData(), 0700) == 0);
    const QString previous = FilePath::workingDirectory();
    QVERIFY(::chdir(raw.constData()) == 0);
    const QString here = FilePath::workingDirectory();
    // Going back comes before the comparison, because a failing QCOMPARE leaves the function at
    // once and would leave the process in the test folder.
    QVERIFY(::chdir(FilePath::toBytes(previous).constData()) == 0);
    QCOMPARE(FilePath::toBytes(here), raw);
}

QTEST_GUILESS_MAIN(TestFilePath)
#include "tst_filepath.moc"
