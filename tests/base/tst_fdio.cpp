// Writing a whole buffer, in one buffer and in pieces, with the k-th write call interrupted, cut short, making no
// progress or failing: what reaches the file, and the errno a failure leaves for the caller's warning.

#include "support/SyscallFaults.h"

#include "base/FdIo.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using SyscallFaults::Mode;

class TestFdIo : public QObject {
    Q_OBJECT

private slots:
    void writesWholeBufferThroughFaults_data();
    void writesWholeBufferThroughFaults();

private:
    QTemporaryDir m_dir;
};

void TestFdIo::writesWholeBufferThroughFaults_data()
{
    QTest::addColumn<bool>("inPieces");
    QTest::addColumn<int>("pieceCount");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("error");
    // 0 when the whole buffer is to be written, else the errno the failure leaves.
    QTest::addColumn<int>("failure");

    for (const bool inPieces : {false, true}) {
        const QByteArray way = inPieces ? "pieces: " : "buffer: ";
        QTest::newRow(way + "clean") << inPieces << 3 << Mode::count << 0 << 0 << 0;
        QTest::newRow(way + "interrupted, then retried") << inPieces << 3 << Mode::fail << 1 << EINTR << 0;
        QTest::newRow(way + "cut short, then resumed") << inPieces << 3 << Mode::shortWrite << 1 << 0 << 0;
        QTest::newRow(way + "no progress fails with EIO") << inPieces << 3 << Mode::zeroWrite << 1 << 0 << EIO;
        QTest::newRow(way + "failure keeps its errno") << inPieces << 3 << Mode::fail << 1 << ENOSPC << ENOSPC;
    }
    // More pieces than one writev takes: the batches and a cut inside the second go on where the first stopped.
    QTest::newRow("pieces: beyond one batch") << true << 3000 << Mode::count << 0 << 0 << 0;
    QTest::newRow("pieces: beyond one batch, second cut short") << true << 3000 << Mode::shortWrite << 2 << 0 << 0;
    QTest::newRow("pieces: beyond one batch, second interrupted") << true << 3000 << Mode::fail << 2 << EINTR << 0;
    QTest::newRow("pieces: beyond one batch, second makes no progress")
        << true << 3000 << Mode::zeroWrite << 2 << 0 << EIO;
}

void TestFdIo::writesWholeBufferThroughFaults()
{
    QFETCH(bool, inPieces);
    QFETCH(int, pieceCount);
    QFETCH(Mode, mode);
    QFETCH(int, k);
    QFETCH(int, error);
    QFETCH(int, failure);

    // Pieces of different lengths, an empty one among them, which the pieces' bookkeeping must step over.
    QList<QByteArray> pieces;
    QByteArray whole;
    for (int i = 0; i < pieceCount; ++i) {
        const QByteArray piece = i % 7 == 3 ? QByteArray() : QByteArray(1 + i % 5, char('a' + i % 26));
        pieces.append(piece);
        whole += piece;
    }
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u':', u'_'));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);

    errno = 0;
    SyscallFaults::arm(mode, k, error);
    bool ok;
    if (inPieces) {
        const QList<QByteArrayView> views(pieces.cbegin(), pieces.cend());
        ok = FdIo::writeAllPieces(fd, views);
    } else {
        ok = FdIo::writeAll(fd, whole);
    }
    const int errorAfter = errno;
    const int calls = SyscallFaults::calls();
    SyscallFaults::disarm();
    ::close(fd);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    if (failure == 0) {
        QVERIFY2(ok, qPrintable(QStringLiteral("failed after %1 calls, errno %2").arg(calls).arg(errorAfter)));
        QCOMPARE(written, whole);
    } else {
        QVERIFY(!ok);
        QCOMPARE(errorAfter, failure);
        // Nothing past the failed call.
        QCOMPARE(calls, k);
        QVERIFY(whole.startsWith(written));
    }
}

QTEST_GUILESS_MAIN(TestFdIo)
#include "tst_fdio.moc"
