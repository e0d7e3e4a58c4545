// The names a start reads from standard input, within their bounds, and what it says of those left out.

#include "app/CommandLine.h"
#include "store/FilePath.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What readNames gives for input through a pipe, and what it told on standard error meanwhile.
std::pair<QStringList, QByteArray> read(const QByteArray& input, bool nul, int maxNames, qsizetype maxNameBytes,
                                        qsizetype maxBytes)
{
    // Both ends of the err pipe are non-blocking, and nobody reads it until readNames has
    // returned, so a flood of messages would make a write fail rather than hang the test.
    int in[2];
    int err[2];
    if (::pipe(in) != 0 || ::pipe2(err, O_NONBLOCK) != 0)
        return {};
    // The input is small: the pipe holds it whole.
    if (::write(in[1], input.constData(), size_t(input.size())) != input.size())
        return {};
    ::close(in[1]);
    // The descriptor itself is swapped, so text is caught whether it goes through stdio or
    // straight to the descriptor. The copy is taken first because dup2 closes the old target.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The write end is closed by now, so the reader meets the end of the input instead of waiting
    // for more.
    const QStringList names = CommandLine::readNames(in[0], nul, maxNames, maxNameBytes, maxBytes);
    ::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(err[1]);
    ::close(in[0]);
    QByteArray told;
    char buffer[4096];
    // Both copies of the write end are closed here, so read gives 0 after the last byte and the
    // loop ends.
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, n);
    ::close(err[0]);
    return {names, told};
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void readsNamesWithinTheirBounds_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("nul");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArray>("told");
        QTest::addColumn<qsizetype>("maxBytes");
        // At most 3 names of 8 bytes, and 1 MiB unless a row says less.
        const qsizetype mib = 1 << 20;
        // The empty line gives no name, and "d" counts although no line break ends it.
        QTest::newRow("lines") << QByteArray("a b\n/c\n\nd") << false << QStringList{"a b", "/c", "d"} << QByteArray()
                               << mib;
        // The length 6 is given because the array would otherwise end at the first NUL, after 3
        // bytes.
        QTest::newRow("NUL-separated, a line break in a name")
            << QByteArray("x\ny\0z\0", 6) << true << QStringList{"x\ny", "z"} << QByteArray() << mib;
        // The byte E9 followed by a line break is not valid UTF-8, so the expected name is built
        // from bytes too.
        QTest::newRow("a name not UTF-8 keeps its bytes")
            << QByteArray("caf\xE9\n") << false << QStringList{FilePath::fromBytes("caf\xE9")} << QByteArray() << mib;
        // Eight bytes are kept and nine are not, and reading goes on to "ok".
        QTest::newRow("a name at the bound, one beyond it")
            << QByteArray("12345678\n123456789\nok\n") << false << QStringList{"12345678", "ok"}
            << QByteArray("names longer than 8 bytes left out: 1") << mib;
        QTest::newRow("more names than the bound")
            << QByteArray("1\n2\n3\n4\n5\n") << false << QStringList{"1", "2", "3"}
            << QByteArray("the names after the first 3 left out") << mib;
        // The first 6 bytes are "abc\nde". The cut "de" must be dropped, not given as a name.
        QTest::newRow("input beyond its bound, cut in a name")
            << QByteArray("abc\ndefgh\n") << false << QStringList{"abc"}
            << QByteArray("what follows its first 6 bytes left out") << qsizetype(6);
    }

    void readsNamesWithinTheirBounds()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, nul);
        QFETCH(QStringList, names);
        QFETCH(QByteArray, told);
        QFETCH(qsizetype, maxBytes);
        // The bounds 3 and 8 are fixed here, and the messages in the rows quote them.
        const auto [got, said] = read(input, nul, 3, 8, maxBytes);
        QCOMPARE(got, names);
        if (told.isEmpty())
            QCOMPARE(said, QByteArray());
        else
            QVERIFY2(said.startsWith("nuvaki-tray: standard input: ") && said.contains(told) && said.count('\n') == 1,
                     said.constData());
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
