// Showing files in the file manager: one ShowItems call with every file when a file manager answers on the bus, and
// the first file's folder opened when none does.

#include "platform/freedesktop/DesktopServices.h"
#include "support/PrivateBus.h"
#include "support/TempTree.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QTest>
#include <QUrl>

namespace {

// Where a file address would have been opened.
class OpenedUrls final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices finds this slot by the name passed to setUrlHandler(), so renaming it would
    // break the tests without a compile error.
    void open(const QUrl& url) { urls.append(url); }
};

// A file manager's ShowItems, recording what it was asked to show.
class FileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One element for each call, holding that call's whole list. This tells one call with two
    // files from two calls with one file each.
    QList<QStringList> shown;

public slots:
    // The slot's name and parameter types are what the bus sees, a string list and then a string,
    // so a change to either would make the caller's message miss it.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};

} // namespace

class TestDesktopServices : public QObject {
    Q_OBJECT

private:
    OpenedUrls m_opened;
    std::unique_ptr<TempTree> m_tree;

private slots:
    void init()
    {
        m_tree = std::make_unique<TempTree>();
        // m_opened lives as long as the test object. Without this, addresses opened in one test
        // would be counted in the next.
        m_opened.urls.clear();
        // From here until cleanup() file addresses go to m_opened instead of starting a program on
        // the machine that runs the tests.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
    }

    void cleanup() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void aFileManagerOnTheBusShowsEveryFileInOneCall()
    {
        PrivateBus bus;
        QVERIFY(bus.running());
        QDBusConnection service = bus.connect(QStringLiteral("file-manager"));
        FileManager manager;
        QVERIFY(service.registerObject(DesktopServices::kPath, &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(DesktopServices::kService));
        const QString a = m_tree->file(QStringLiteral("u/a.txt"), "a");
        // The space becomes %20 in the expected address, so a path sent without encoding would
        // fail the comparison.
        const QString b = m_tree->file(QStringLiteral("v/b c.txt"), "b");
        const QDBusConnection tray = bus.connect(QStringLiteral("tray"));
        DesktopServices desktop(tray);
        desktop.reveal({a, b});
        QTRY_COMPARE(manager.shown.size(), 1);
        // The answer to ShowItems reaches the tray before the answer to a later call on the same connection.
        const QDBusMessage ping =
            QDBusMessage::createMethodCall(DesktopServices::kService, DesktopServices::kPath,
                                           QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        QDBusPendingCall later = tray.asyncCall(ping);
        QTRY_VERIFY(later.isFinished());
        // Handles whatever the replies left in the event queue, so that a folder opened by mistake
        // would be recorded before the check that none was.
        QCoreApplication::processEvents();
        QCOMPARE(manager.shown.first(), (QStringList{QUrl::fromLocalFile(a).toString(QUrl::FullyEncoded),
                                                     QUrl::fromLocalFile(b).toString(QUrl::FullyEncoded)}));
        QVERIFY(m_opened.urls.isEmpty());
    }

    void withoutAFileManagerTheFirstFilesFolderOpens()
    {
        PrivateBus bus;
        QVERIFY(bus.running());
        const QString a = m_tree->file(QStringLiteral("u/a.txt"), "a");
        const QString b = m_tree->file(QStringLiteral("v/b.txt"), "b");
        // The bus works but nobody owns the file manager's name. The outcome can depend on an
        // answer from the bus, so it is awaited.
        DesktopServices desktop(bus.connect(QStringLiteral("tray")));
        desktop.reveal({a, b});
        QTRY_COMPARE(m_opened.urls.size(), 1);
        // The files lie in two folders, u and v; only u, the folder of the first, is expected.
        QCOMPARE(m_opened.urls.first(), QUrl::fromLocalFile(m_tree->path(QStringLiteral("u"))));
    }

    void withoutABusTheFolderOpensAtOnce()
    {
        const QString a = m_tree->file(QStringLiteral("u/a.txt"), "a");
        DesktopServices desktop(QDBusConnection(QStringLiteral("nuvaki-test-no-bus")));
        desktop.reveal({a});
        // Compared without running the event loop: with no connection the folder has to be opened
        // inside reveal() itself.
        QCOMPARE(m_opened.urls, (QList<QUrl>{QUrl::fromLocalFile(m_tree->path(QStringLiteral("u")))}));
    }
};

QTEST_MAIN(TestDesktopServices)
#include "tst_desktopservices.moc"
