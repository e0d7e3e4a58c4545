/*
 * Feeds a pasteboard with the bytes other programs offer and checks which Payload comes out. Lists
 * of type and bytes become a QMimeData, a MimePasteboard wraps it, and Intake::read picks one kind
 * from the types present. The other direction goes through PasteboardContent::writeObjects and is
 * read back the same way. The clipboard test works on the one clipboard of the application, so its
 * steps build on each other and must stay in order.
 */
#include "intake/Intake.h"
#include "intake/PasteboardContent.h"
#include "intake/PromiseReceiver.h"
#include "platform/qt/ClipboardPasteboard.h"
#include "platform/qt/MimePasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTest>

using Entries = QList<QPair<QString, QByteArray>>;

namespace {

// Writes each UTF-16 unit low byte first, without a byte order mark or a closing zero. 選 is U+9078
// and becomes the bytes 78 90; a character outside the basic plane becomes its two surrogates in
// turn.
QByteArray utf16(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Encodes the picture in memory, so the row that uses it carries real PNG bytes with a valid
// signature, which is what the image case checks.
QByteArray png()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(0xFF5D7A4A);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A list keeps the types in the order the peer offers them, which a map would lose. The caller has
// to hold on to the result, because MimePasteboard is given only the bare pointer.
std::unique_ptr<QMimeData> mime(const Entries& entries)
{
    auto data = std::make_unique<QMimeData>();
    for (const auto& [type, bytes] : entries)
        data->setData(type, bytes);
    return data;
}

} // namespace

// The QMimeData and clipboard pasteboards, fed with what X11 peers put on a drag or the clipboard.
class MimePasteboardTest : public QObject {
    Q_OBJECT

private slots:
    void classifiesWhatPeersOffer_data()
    {
        QTest::addColumn<Entries>("offered");
        // The kind travels as an int, a type that QFETCH and QCOMPARE handle without registering
        // the enum.
        QTest::addColumn<int>("kind");
        // What this holds depends on the kind: paths joined with '|', the address, the text, or
        // the number of promises in digits. It stays empty for an image.
        QTest::addColumn<QString>("value");
        const int files = int(Payload::Kind::files), url = int(Payload::Kind::url), text = int(Payload::Kind::text),
                  image = int(Payload::Kind::image), promises = int(Payload::Kind::promises);
        const QString link = QStringLiteral("https://example.org/articles/1");
        const QString picture = QStringLiteral("https://example.org/img/photo.jpg");

        // The escapes have to be decoded as UTF-8: %E5%86%99%E7%9C%9F gives 写真. The icon list and
        // the plain text name the same files but must not decide the kind.
        QTest::newRow("GTK file manager, two files")
            << Entries{{"x-special/gnome-icon-list", "file:///home/u/a.txt\r\n\t10\t10\t64\t64\r\n"},
                       {"text/uri-list", "file:///home/u/a.txt\r\nfile:///home/u/%E5%86%99%E7%9C%9F.png\r\n"},
                       {"text/plain;charset=utf-8", "/home/u/a.txt\n/home/u/写真.png"}}
            << files << QStringLiteral("/home/u/a.txt|/home/u/写真.png");
        QTest::newRow("KDE file manager, a folder")
            << Entries{{"application/x-kde4-urilist", "file:///home/u/Folder\r\n"},
                       {"text/uri-list", "file:///home/u/Folder\r\n"},
                       {"text/plain", "file:///home/u/Folder"}}
            << files << QStringLiteral("/home/u/Folder");
        // Here text/x-moz-url holds the address and the title on two lines of UTF-16; only the
        // address may end up in the payload.
        QTest::newRow("Firefox link") << Entries{{"text/x-moz-url", utf16(link + QStringLiteral("\nArticle"))},
                                                 {"text/x-moz-url-data", utf16(link)},
                                                 {"text/x-moz-url-desc", utf16(QStringLiteral("Article"))},
                                                 {"text/uri-list", link.toUtf8()},
                                                 {"text/_moz_htmlcontext", utf16(QStringLiteral("<html></html>"))},
                                                 {"text/html",
                                                  "<a href=\"https://example.org/articles/1\">Article</a>"},
                                                 {"text/plain", link.toUtf8()}}
                                      << url << link;
        // Without a text/uri-list the address has to come from the first line of the UTF-16 entry,
        // so this row fails if those bytes are read as UTF-8.
        QTest::newRow("Firefox link, x-moz-url alone")
            << Entries{{"text/x-moz-url", utf16(link + QStringLiteral("\nArticle"))}} << url << link;
        // A link, a file promise and picture bytes come together; the bytes win over both others.
        QTest::newRow("Firefox picture with its bytes")
            << Entries{{"text/x-moz-url", utf16(picture + QStringLiteral("\nphoto"))},
                       {"application/x-moz-file-promise-url", picture.toUtf8()},
                       {"application/x-moz-file-promise-dest-filename", "photo.jpg"},
                       {"application/x-moz-file-promise", ""},
                       {"text/uri-list", picture.toUtf8()},
                       {"text/html", "<img src=\"https://example.org/img/photo.jpg\">"},
                       {"text/plain", picture.toUtf8()},
                       {"image/png", png()}}
            << image << QString();
        // No picture bytes this time, so the link is taken, and it also goes before the promise.
        QTest::newRow("Chromium picture: link with a promise")
            << Entries{{"text/uri-list", picture.toUtf8()},
                       {"text/html", "<img src=\"https://example.org/img/photo.jpg\">"},
                       {"text/plain;charset=utf-8", picture.toUtf8()},
                       {"XdndDirectSave0", ""},
                       {"chromium/x-renderer-taint", ""}}
            << url << picture;
        // The plain text is taken instead of the markup, and its final newline is dropped.
        QTest::newRow("Chromium text selection")
            << Entries{{"text/html", "<b>選択</b> した文"}, {"text/plain;charset=utf-8", "選択 した文\n"}} << text
            << QStringLiteral("選択 した文");
        // The plain text is only the name of the promised file, so the promise has to win over
        // text here.
        QTest::newRow("archive manager: a promised file only")
            << Entries{{"XdndDirectSave0", ""}, {"text/plain", "archive-member.txt"}} << promises
            << QStringLiteral("1");
        QTest::newRow("Qt peer with URLs")
            << Entries{{"text/uri-list", "file:///tmp/q%20t\r\n"}} << files << QStringLiteral("/tmp/q t");
    }

    void classifiesWhatPeersOffer()
    {
        QFETCH(Entries, offered);
        QFETCH(int, kind);
        QFETCH(QString, value);
        const auto data = mime(offered);
        const MimePasteboard pasteboard(data.get());
        const Payload payload = Intake::read(pasteboard);
        // QCOMPARE leaves the function on a mismatch, so the switch below runs only for the
        // expected kind.
        QCOMPARE(int(payload.kind), kind);
        switch (payload.kind) {
        case Payload::Kind::files:
            QCOMPARE(payload.files.join(u'|'), value);
            break;
        case Payload::Kind::url:
            QCOMPARE(payload.url, value);
            break;
        case Payload::Kind::text:
            QCOMPARE(payload.text, value);
            break;
        case Payload::Kind::promises:
            QCOMPARE(QString::number(payload.promises), value);
            break;
        case Payload::Kind::image:
            // Only the signature is compared, which shows that the offered bytes came through and
            // not the address.
            QVERIFY(payload.image.startsWith("\x89PNG"));
            break;
        // No row expects this kind; the case keeps the switch complete.
        case Payload::Kind::none:
            break;
        }
    }

    void promisesComeFromTheInstalledFactory()
    {
        class Recorder final : public PromiseReceiver {
        public:
            // Reports arrival before returning, so the count can be checked right after the call
            // without an event loop.
            void receive(const QString& folder, std::function<void()> arrived) override
            {
                folders.append(folder);
                arrived();
            }
            QStringList folders;
        };
        const auto data = mime({{"XdndDirectSave0", ""}});
        auto recorder = std::make_shared<Recorder>();
        // The factory gets the offered data and decides by its types. The entry is empty, so its
        // presence alone has to be enough.
        const MimePasteboard installed(data.get(), [&](const QMimeData& offered) {
            return offered.hasFormat(QStringLiteral("XdndDirectSave0"))
                       ? QList<std::shared_ptr<PromiseReceiver>>{recorder}
                       : QList<std::shared_ptr<PromiseReceiver>>{};
        });
        const auto receivers = installed.promiseReceivers();
        QCOMPARE(receivers.size(), 1);
        int arrivals = 0;
        receivers.first()->receive(QStringLiteral("/store/items/X"), [&] { ++arrivals; });
        QCOMPARE(recorder->folders, QStringList{QStringLiteral("/store/items/X")});
        QCOMPARE(arrivals, 1);

        // Without a receiving exchange the promise still counts, and ends at once without a file.
        const MimePasteboard bare(data.get());
        QCOMPARE(Intake::read(bare), Payload::ofPromises(1));
        // The receivers sit in a temporary list and no event loop runs before the next check, so
        // the callback must be called within receive() for the count to go from 1 to 2.
        bare.promiseReceivers().first()->receive(QStringLiteral("/x"), [&] { ++arrivals; });
        QCOMPARE(arrivals, 2);
    }

    void writesADragOut()
    {
        QMimeData data;
        MimePasteboard out(&data);
        PasteboardContent::writeObjects(out, {PasteboardContent::Object::file(QStringLiteral("/home/u/資料.pdf")),
                                              PasteboardContent::Object::file(QStringLiteral("/home/u/b c"))});
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(data.urls(), (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/u/資料.pdf")),
                                           QUrl::fromLocalFile(QStringLiteral("/home/u/b c"))}));
        QCOMPARE(Intake::read(MimePasteboard(&data)).files.size(), 2);
    }

    void clipboardRoundTrip()
    {
        ClipboardPasteboard clipboard;
        const int before = clipboard.changeCount();
        PasteboardContent::writeObjects(clipboard, {PasteboardContent::Object::file(QStringLiteral("/tmp/copied"))},
                                        PasteboardContent::Target::clipboard);
        // Only growth is required, not a step of exactly one, so a write may count as several
        // changes.
        QVERIFY(clipboard.changeCount() > before);
        // The first line is the action and the address follows, with no newline at the end.
        QCOMPARE(*clipboard.data(QStringLiteral("x-special/gnome-copied-files")),
                 QByteArray("copy\nfile:///tmp/copied"));
        // A second object reads the content, so it must come from the shared clipboard and not
        // from the state of the one that wrote it.
        QCOMPARE(Intake::read(ClipboardPasteboard()), Payload::ofFiles({QStringLiteral("/tmp/copied")}));

        // Another program's text replaces the content; a later string of ours does not bring back the files.
        QGuiApplication::clipboard()->setText(QStringLiteral("  他のアプリ  "));
        // The object that wrote the files must notice the foreign change, and the spaces around
        // the text are trimmed.
        QCOMPARE(Intake::read(clipboard), Payload::ofText(QStringLiteral("他のアプリ")));
        PasteboardContent::setString(clipboard, QStringLiteral("ours"));
        // A leftover text/uri-list would make the next read report files again in place of the
        // string.
        QVERIFY(!clipboard.hasType(QStringLiteral("text/uri-list")));
        QCOMPARE(Intake::read(clipboard), Payload::ofText(QStringLiteral("ours")));

        clipboard.clear();
        // A cleared clipboard reads as a default Payload, not as an empty text.
        QCOMPARE(Intake::read(clipboard), Payload());
        QVERIFY(clipboard.promiseReceivers().isEmpty());
    }
};

// The clipboard needs a GUI application object, which this main creates before the tests run.
QTEST_MAIN(MimePasteboardTest)
#include "tst_mimepasteboard.moc"
