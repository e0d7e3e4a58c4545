/*
 * Checks how the offers on a pasteboard become one Payload, and how content written by the program
 * reads back. Most tests build a MemoryPasteboard with board(), hand it to Intake::read and
 * compare the whole payload or a part of it. The others call the writing code, the drag operation
 * masks, the open-request filter and the x-moz-url parser directly. Slots ending in _data fill a
 * table, and Qt Test runs the slot of the same name once per row, which takes its values with
 * QFETCH. The tests share the type constants and the small helpers, but no mutable state, so their
 * order does not matter.
 */
#include "intake/DragOps.h"
#include "intake/Intake.h"
#include "intake/MemoryPasteboard.h"
#include "intake/PasteboardContent.h"
#include "intake/PromiseReceiver.h"
#include "intake/UriList.h"
#include "store/FilePath.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTest>

using Entries = QList<QPair<QString, QByteArray>>;

// Lets QCOMPARE print both payloads when they differ. Qt Test finds this overload through the
// argument's namespace, so it has to stay outside the anonymous namespace below. The caller frees
// the result with delete[], which is why it comes from qstrdup.
char* toString(const Payload& p)
{
    // Indexed by the numeric value of Payload::Kind, so the names must stand in the order of the
    // enumerators. A kind added without a name here would read past the end of the array.
    static const char* kinds[] = {"files", "promises", "image", "url", "text", "none"};
    QString value;
    switch (p.kind) {
    case Payload::Kind::files:
        value = p.files.join(QStringLiteral(", "));
        break;
    case Payload::Kind::promises:
        value = QString::number(p.promises);
        break;
    case Payload::Kind::image:
        // Pictures show their size and not their bytes, so two different pictures of equal length
        // look the same in a failure message.
        value = QStringLiteral("%1 bytes").arg(p.image.size());
        break;
    case Payload::Kind::url:
        value = p.url;
        break;
    case Payload::Kind::text:
        // Keeps the failure message short; texts that differ after the first 200 characters print
        // alike.
        value = p.text.left(200);
        break;
    case Payload::Kind::none:
        break;
    }
    // Both places are filled in one pass, so a percent sequence inside value, such as the %7E of
    // an address, is not taken for a placeholder.
    return qstrdup(QStringLiteral("%1(%2)").arg(QLatin1String(kinds[int(p.kind)]), value).toUtf8().constData());
}

namespace {

// Stands for one promised file. It keeps no state: the number of these objects on the board is
// what a promises payload is compared with.
class CountingPromise final : public PromiseReceiver {
public:
    // Reports arrival within the call itself and creates no file.
    void receive(const QString&, std::function<void()> arrived) override { arrived(); }
};

// Encodes a two-coloured picture: columns left of width / 2 are orange, the rest blue. At the
// default 8 by 6 that is columns 0 to 3 and 4 to 7, which the pixel checks in
// convertsOtherPicturesToPng depend on. Qt needs a writer for the format, otherwise the array
// comes back empty; TIFF comes from an image plugin.
QByteArray picture(const char* format, QSize size = QSize(8, 6))
{
    QImage image(size, QImage::Format_RGB32);
    for (int x = 0; x < size.width(); ++x) {
        for (int y = 0; y < size.height(); ++y)
            image.setPixel(x, y, x < size.width() / 2 ? 0xFFB06F26 : 0xFF2F4F6F);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Builds x-moz-url data as a UTF-16 sender would: a little-endian byte order mark, then each code
// unit with its low byte first. The letter h becomes 68 00 and ペ (U+30DA) becomes DA 30.
QByteArray utf16(const QString& text)
{
    QByteArray out("\xFF\xFE");
    for (const QChar c : text) {
        // Appending single chars keeps the zero high bytes of ASCII letters, which a C string
        // would end at.
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Sets the entries in the order listed, so a test can offer types in an order other than the one
// in which they are preferred. Where a caller writes *board(...) inline, the pasteboard lives
// until the end of that full expression.
std::unique_ptr<MemoryPasteboard> board(const Entries& entries, int promises = 0)
{
    auto pb = std::make_unique<MemoryPasteboard>(QStringLiteral("nuvaki-tray-test"));
    for (const auto& [type, bytes] : entries)
        pb->setData(type, bytes);
    for (int i = 0; i < promises; ++i)
        pb->addPromise(std::make_shared<CountingPromise>());
    return pb;
}

const QString kUriList = QStringLiteral("text/uri-list");
const QString kText = QStringLiteral("text/plain");
const QString kUtf8 = QStringLiteral("text/plain;charset=utf-8");
const QString kMoz = QStringLiteral("text/x-moz-url");

} // namespace

// Classification of pasteboards into payloads, by the rules' order of preference.
class IntakeTest : public QObject {
    Q_OBJECT

private slots:
    // Each row holds the offered entries, the number of promised files and the one payload
    // expected. Where several kinds are offered together, the row fixes which of them wins.
    void classifies_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<int>("promises");
        QTest::addColumn<Payload>("expected");
        const QByteArray png = picture("PNG");
        const auto files = [](QStringList p) { return Payload::ofFiles(std::move(p)); };
        const auto url = [](const char* u) { return Payload::ofURL(QString::fromUtf8(u)); };
        const auto text = [](const QString& t) { return Payload::ofText(t); };

        // The names are out of alphabetical order to show that the list order is kept, and %20
        // must arrive as a space.
        QTest::newRow("two files in order")
            << Entries{{kUriList, "file:///home/u/b.txt\r\nfile:///home/u/a%20c.txt\r\n"}} << 0
            << files({"/home/u/b.txt", "/home/u/a c.txt"});
        // Lines may end in a bare LF, comment and blank lines are skipped, spaces around an entry
        // are trimmed, and localhost counts as this machine.
        QTest::newRow("LF lines, comments, localhost")
            << Entries{{kUriList, "# from a file manager\nfile://localhost/tmp/x\n\n  file:///tmp/y  \n"}} << 0
            << files({"/tmp/x", "/tmp/y"});
        // The web address stands before the file in the list, yet the file decides, also against
        // the promise, the image and the text.
        QTest::newRow("files win over everything") << Entries{{kUriList, "https://e.org/\r\nfile:///tmp/z\r\n"},
                                                              {QStringLiteral("image/png"), png},
                                                              {kText, "words"}}
                                                   << 1 << files({"/tmp/z"});
        // The path must not be used without its host, and a file URI is no web address either, so
        // nothing remains.
        QTest::newRow("remote host is no local file")
            << Entries{{kUriList, "file://elsewhere.example/tmp/x\r\n"}} << 0 << Payload();
        QTest::newRow("web URL") << Entries{{kUriList, "https://example.org/a?b=1\r\n"}} << 0
                                 << url("https://example.org/a?b=1");
        // mailto and ftp entries are passed over, so the third line is the answer, with its
        // capitals intact.
        QTest::newRow("first web URL of several")
            << Entries{{kUriList, "mailto:x@example.org\r\nftp://f.example/\r\nHTTP://Example.org/up\r\n"
                                  "https://second.example/\r\n"}}
            << 0 << url("HTTP://Example.org/up");
        QTest::newRow("browser link as x-moz-url")
            << Entries{{kMoz, utf16(QStringLiteral("https://example.org/ページ\nタイトル"))}} << 0
            << url("https://example.org/ページ");
        QTest::newRow("promises without link") << Entries{} << 2 << Payload::ofPromises(2);
        // Together with the next two rows this forms a circle: promises beat an image, a link
        // beats promises, and an image beats a link. A plain ranking of the kinds cannot satisfy
        // all three, so the choice has to look at which offers occur together.
        QTest::newRow("promises win over an image")
            << Entries{{QStringLiteral("image/png"), png}} << 1 << Payload::ofPromises(1);
        QTest::newRow("link with a promised file is a URL")
            << Entries{{kUriList, "https://example.org/b\r\n"}, {kText, "https://example.org/b"}} << 1
            << url("https://example.org/b");
        QTest::newRow("image wins over link and text")
            << Entries{{kUriList, "https://example.org/pic\r\n"}, {kText, "t"}, {QStringLiteral("image/png"), png}} << 0
            << Payload::ofImage(png);
        // PNG data is handed on without being decoded, so broken bytes still give an image
        // payload. Other picture formats have to decode first.
        QTest::newRow("PNG bytes pass unchanged, even when not a picture")
            << Entries{{QStringLiteral("image/png"), "not really a png"}} << 0 << Payload::ofImage("not really a png");
        // Zero-length data counts as not offered, so the search goes on past both pictures to the
        // text.
        QTest::newRow("an empty picture is no picture")
            << Entries{{QStringLiteral("image/png"), ""}, {QStringLiteral("image/tiff"), ""}, {kText, "words"}} << 0
            << text(QStringLiteral("words"));
        // Going through a normalised URL could lower the case of scheme and host or decode %7E and
        // %41, so the original spelling has to be carried along.
        QTest::newRow("an address is kept as it was written")
            << Entries{{kUriList, "HTTPS://EXAMPLE.COM/%7Euser/a%2Fb?x=%41\r\n"}} << 0
            << url("HTTPS://EXAMPLE.COM/%7Euser/a%2Fb?x=%41");
        QTest::newRow("an address in text is kept as it was written")
            << Entries{{kText, " https://Example.com/%7Eu?x=%41 "}} << 0 << url("https://Example.com/%7Eu?x=%41");
        QTest::newRow("text that is only a URL")
            << Entries{{kText, "  \n https://example.org/a \t\r\n"}} << 0 << url("https://example.org/a");
        QTest::newRow("scheme in capitals")
            << Entries{{kText, "HTTPS://example.org/"}} << 0 << url("HTTPS://example.org/");
        // White space at the ends goes, but the words before the address make the whole a text,
        // and it is not searched for links.
        QTest::newRow("note then address") << Entries{{kText, " メモ（架空） https://example.org \n"}} << 0
                                           << text(QStringLiteral("メモ（架空） https://example.org"));
        QTest::newRow("ftp address is text")
            << Entries{{kText, "ftp://example.org/f"}} << 0 << text(QStringLiteral("ftp://example.org/f"));
        QTest::newRow("mailto is text") << Entries{{kText, "mailto:a@example.org"}} << 0
                                        << text(QStringLiteral("mailto:a@example.org"));
        // U+3000 is white space here as well, so the address has a gap in it and does not count as
        // a lone URL.
        QTest::newRow("ideographic space inside keeps it text") << Entries{{kText, "https://example.org/a\u3000b"}} << 0
                                                                << text(QStringLiteral("https://example.org/a\u3000b"));
        // Trimming follows Unicode and not just ASCII: no-break space, next line, line and
        // paragraph separators and hair space all go.
        QTest::newRow("Unicode separators trimmed")
            << Entries{{kText, "\u3000\u2028\u00A0\u0085語\u2029\u200A"}} << 0 << text(QStringLiteral("語"));
        QTest::newRow("zero-width space is no white space")
            << Entries{{kText, "\u200Bword\u200B"}} << 0 << text(QStringLiteral("\u200Bword\u200B"));
        QTest::newRow("white space only") << Entries{{kText, " \t\r\n\u3000"}} << 0 << Payload();
        // Type names match whatever their letter case, the space after the semicolon and the
        // quotes around the charset.
        QTest::newRow("utf-8 text spelt another way")
            << Entries{{QStringLiteral("Text/Plain; Charset=\"UTF-8\""), "ユーティーエフ"}} << 0
            << text(QStringLiteral("ユーティーエフ"));
        QTest::newRow("a type in capitals")
            << Entries{{QStringLiteral("TEXT/URI-LIST"), "file:///tmp/a\r\n"}} << 0 << files({"/tmp/a"});
        QTest::newRow("another charset is not utf-8 text")
            << Entries{{QStringLiteral("text/plain; charset=iso-8859-1"), "x"}} << 0 << Payload();
        // The plain type is offered first, so the choice comes from the preferred type and not
        // from the order of offers.
        QTest::newRow("utf-8 text preferred")
            << Entries{{kText, "plain"}, {kUtf8, "ユーティーエフ"}} << 0 << text(QStringLiteral("ユーティーエフ"));
        // Neither FF nor FE can occur in UTF-8, and each byte gives one U+FFFD of its own.
        QTest::newRow("invalid UTF-8 becomes replacement characters")
            << Entries{{kText, "a\xff\xfe b"}} << 0 << text(QStringLiteral("a\uFFFD\uFFFD b"));
        // The length is given on both sides, since the literal alone would end at the NUL.
        QTest::newRow("NUL bytes stay in text")
            << Entries{{kText, QByteArray("a\0b", 3)}} << 0 << text(QString::fromUtf8("a\0b", 3));
        // Each line fails in its own way: no scheme, an unclosed bracket in the host, a bad
        // escape, a file URI without an absolute path, and an escape cut short. With all five
        // refused, the text is used.
        QTest::newRow("relative and malformed URIs")
            << Entries{{kUriList, "relative/path\r\nhttp://[bad\r\n%zz\r\nfile:relative\r\nfile:///a%2\r\n"},
                       {kText, "fallback"}}
            << 0 << text(QStringLiteral("fallback"));
        // A decoded NUL would end the path early for system calls, which would then name /tmp/a, a
        // different file.
        QTest::newRow("escaped NUL in a file URI is refused")
            << Entries{{kUriList, "file:///tmp/a%00b\r\n"}} << 0 << Payload();
        QTest::newRow("empty") << Entries{} << 0 << Payload();
        QTest::newRow("unknown types only") << Entries{{QStringLiteral("application/x-other"), "x"}} << 0 << Payload();
    }

    void classifies()
    {
        // The alias matters here: the comma in the written-out type would split the macro's
        // arguments.
        QFETCH(Entries, entries);
        QFETCH(int, promises);
        QFETCH(Payload, expected);
        QCOMPARE(Intake::read(*board(entries, promises)), expected);
    }

    void convertsOtherPicturesToPng_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("tiff") << "image/tiff" << picture("TIFF");
        QTest::newRow("jpeg") << "image/jpeg" << picture("JPEG");
    }

    void convertsOtherPicturesToPng()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        // The caption shows that a picture needing conversion still wins over text.
        const Payload payload = Intake::read(*board({{type, bytes}, {kText, "caption"}}));
        QCOMPARE(payload.kind, Payload::Kind::image);
        QVERIFY(payload.image.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage image = QImage::fromData(payload.image, "PNG");
        QCOMPARE(image.size(), QSize(8, 6));
        // JPEG is lossy, so the colours may be off by up to 11. Pixel (1, 1) lies in the orange
        // half with red 0xB0, pixel (6, 4) in the blue half with blue 0x6F.
        QVERIFY(qAbs(qRed(image.pixel(1, 1)) - 0xB0) < 12);
        QVERIFY(qAbs(qBlue(image.pixel(6, 4)) - 0x6F) < 12);
    }

    void picturesAreTriedInTheirOrderNotTheOffers()
    {
        // Offered JPEG first, then TIFF, then PNG: the PNG wins, unchanged; without it the TIFF.
        const QByteArray png = picture("PNG", QSize(3, 3));
        // Each picture has its own size, so the size of the result tells which offer was used even
        // after conversion to PNG.
        auto pb = board({{QStringLiteral("image/jpeg"), picture("JPEG", QSize(5, 5))},
                         {QStringLiteral("image/tiff"), picture("TIFF", QSize(7, 7))},
                         {QStringLiteral("image/png"), png}});
        QCOMPARE(Intake::read(*pb), Payload::ofImage(png));
        pb = board({{QStringLiteral("image/jpeg"), picture("JPEG", QSize(5, 5))},
                    {QStringLiteral("image/tiff"), picture("TIFF", QSize(7, 7))}});
        QCOMPARE(QImage::fromData(Intake::read(*pb).image, "PNG").size(), QSize(7, 7));
    }

    void undecodablePictureFallsThrough()
    {
        // A broken TIFF is skipped, the JPEG after it is used; with nothing decodable the text wins.
        auto pb =
            board({{QStringLiteral("image/tiff"), "II*\0garbage"}, {QStringLiteral("image/jpeg"), picture("JPEG")}});
        QCOMPARE(Intake::read(*pb).kind, Payload::Kind::image);
        // The first 40 bytes keep the start of the TIFF header but not the whole picture, so
        // decoding fails and the text is next.
        pb = board({{QStringLiteral("image/tiff"), picture("TIFF").left(40)}, {kText, "text"}});
        QCOMPARE(Intake::read(*pb), Payload::ofText(QStringLiteral("text")));
    }

    void hostileSizesStayBounded()
    {
        // Huge but valid inputs classify by the same rules.
        QByteArray big(50 * 1024 * 1024, 'a');
        // A space inside the text has to stay; the two line feeds at the end are trimmed, so
        // 52,428,802 bytes give 52,428,800 characters.
        big[1000] = ' ';
        big.append("\n\n");
        const Payload text = Intake::read(*board({{kText, big}}));
        QCOMPARE(text.kind, Payload::Kind::text);
        QCOMPARE(text.text.size(), big.size() - 2);

        QByteArray lines;
        for (int i = 0; i < 10000; ++i)
            lines += "file:///tmp/many/" + QByteArray::number(i) + "\r\n";
        const Payload files = Intake::read(*board({{kUriList, lines}}));
        // A failed QCOMPARE leaves the slot, so last() below is not reached with a list of the
        // wrong size. The last name also shows that the order was kept.
        QCOMPARE(files.files.size(), 10000);
        QCOMPARE(files.files.last(), QStringLiteral("/tmp/many/9999"));
    }

    // E9 and FF 80 are not valid UTF-8 here. Decoding them as text would put replacement
    // characters in the name and the file could no longer be opened, so the path string must turn
    // back into exactly these bytes.
    void nonUtf8FileNamesArriveUnchanged()
    {
        const Payload p = Intake::read(*board({{kUriList, "file:///tmp/caf%E9/%FF%80.txt\r\n"}}));
        QCOMPARE(p.kind, Payload::Kind::files);
        QCOMPARE(FilePath::toBytes(p.files.first()), QByteArray("/tmp/caf\xe9/\xff\x80.txt"));
    }

    void writtenObjectsReadBack()
    {
        MemoryPasteboard pb;
        // Besides bytes that are not UTF-8, the name has a space, # and ?. Left unescaped in a
        // URI, # and ? would start a fragment and a query and cut the path short.
        const QString odd = FilePath::fromBytes("/tmp/\xe9t\xe9 #1?.txt");
        const int before = pb.changeCount();
        PasteboardContent::writeObjects(pb, {PasteboardContent::Object::file(QStringLiteral("/tmp/a b.txt")),
                                             PasteboardContent::Object::file(odd)});
        QVERIFY(pb.changeCount() != before);
        QCOMPARE(Intake::read(pb), Payload::ofFiles({QStringLiteral("/tmp/a b.txt"), odd}));
        // The file manager's own type is absent with the default target and appears when the
        // clipboard is named as the target below.
        QVERIFY(!pb.hasType(QStringLiteral("x-special/gnome-copied-files")));

        PasteboardContent::writeObjects(pb, {PasteboardContent::Object::file(QStringLiteral("/tmp/c"))},
                                        PasteboardContent::Target::clipboard);
        QCOMPARE(*pb.data(QStringLiteral("x-special/gnome-copied-files")), QByteArray("copy\nfile:///tmp/c"));

        // An address goes out as written; only what a URI cannot hold is escaped in the uri-list.
        const QString address = QStringLiteral("HTTPS://E.org/%7Eu/a%2Fb?x=%41&q=ページ");
        // Existing escapes must not be escaped again, so %7E stays and does not become %257E,
        // while ペ becomes its UTF-8 bytes %E3%83%9A. The text form read back below keeps the
        // characters themselves.
        PasteboardContent::writeObjects(pb, {PasteboardContent::Object::address(address)});
        QCOMPARE(*pb.data(kUriList), QByteArray("HTTPS://E.org/%7Eu/a%2Fb?x=%41&q=%E3%83%9A%E3%83%BC%E3%82%B8\r\n"));
        QCOMPARE(*PasteboardContent::string(pb), address);
        QVERIFY(!pb.hasType(kUriList + QStringLiteral("x")));

        PasteboardContent::writeObjects(pb, {PasteboardContent::Object::text(QStringLiteral("打ち合わせ\n2行目"))});
        // The exact list also proves that a write replaces what was there: the uri-list of the
        // address before is gone.
        QCOMPARE(pb.types(), (QStringList{kUtf8, kText}));
        QCOMPARE(Intake::read(pb), Payload::ofText(QStringLiteral("打ち合わせ\n2行目")));
    }

    // The rows add up bits: copy 1, link 2, generic 4, move 16, delete 32. The answer is a single
    // operation, copy before generic before link. Move and delete are not answered even when
    // nothing else is offered, so 48 gives 0, while 20 (generic and move) gives 4.
    void operationNeverLetsTheSourceDelete_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("answer");
        QTest::newRow("link only") << 2 << 2;
        QTest::newRow("copy link move") << 19 << 1;
        QTest::newRow("move only") << 16 << 0;
        QTest::newRow("move and delete") << 48 << 0;
        QTest::newRow("copy generic") << 5 << 1;
        QTest::newRow("generic move") << 20 << 4;
        QTest::newRow("generic link") << 6 << 4;
        QTest::newRow("nothing") << 0 << 0;
        QTest::newRow("everything") << 63 << 1;
    }

    void operationNeverLetsTheSourceDelete()
    {
        QFETCH(int, mask);
        QFETCH(int, answer);
        QCOMPARE(Intake::operation(mask), answer);
    }

    // The two sides number their actions differently: Qt has copy 1, move 2, link 4, the mask has
    // copy 1, link 2, move 16. Copy with move is therefore 3 in Qt and 17 in the mask, and an
    // unconverted Qt link would read as generic.
    void dragOpsMatchQt_data()
    {
        QTest::addColumn<int>("qt");
        QTest::addColumn<int>("mask");
        QTest::newRow("copy") << int(Qt::CopyAction) << 1;
        QTest::newRow("move") << int(Qt::MoveAction) << 16;
        QTest::newRow("link") << int(Qt::LinkAction) << 2;
        QTest::newRow("copy move") << int(Qt::CopyAction | Qt::MoveAction) << 17;
        QTest::newRow("all") << int(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) << 19;
        QTest::newRow("none") << 0 << 0;
    }

    void dragOpsMatchQt()
    {
        QFETCH(int, qt);
        QFETCH(int, mask);
        const auto actions = Qt::DropActions(qt);
        QCOMPARE(DragOps::fromQt(actions), mask);
        QCOMPARE(DragOps::toQt(mask), actions);
        // A Qt source that proposes move but allows copy is answered copy; generic is a copy to Qt.
        QCOMPARE(DragOps::actionFor(Intake::operation(mask)),
                 mask & 1 ? Qt::CopyAction : (mask & 2 ? Qt::LinkAction : Qt::IgnoreAction));
        QCOMPARE(DragOps::toQt(Intake::kGeneric), Qt::DropActions(Qt::CopyAction));
    }

    void webSchemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("web");
        QTest::newRow("http") << "http://a.example" << true;
        QTest::newRow("HTTPS") << "HTTPS://a.example" << true;
        QTest::newRow("ftp") << "ftp://a.example" << false;
        QTest::newRow("file") << "file:///tmp" << false;
        QTest::newRow("no scheme") << "a.example/path" << false;
    }

    void webSchemes()
    {
        QFETCH(QString, url);
        QFETCH(bool, web);
        // QUrl lowers the case of the scheme when it parses, so the HTTPS row reaches isWeb as
        // https.
        QCOMPARE(Intake::isWeb(QUrl(url)), web);
    }

    // The four link and text types come first in this order and the image types follow directly in
    // their own order. The promise types may stand anywhere in the list.
    void acceptedTypesCoverEveryRoad()
    {
        const QStringList types = Intake::acceptedTypes();
        QCOMPARE(types.mid(0, 4), (QStringList{kUriList, kMoz, kUtf8, kText}));
        QCOMPARE(types.mid(4, Intake::imageTypes().size()), Intake::imageTypes());
        QCOMPARE(Intake::imageTypes().first(), QStringLiteral("image/png"));
        for (const QString& promise : Intake::promiseTypes())
            QVERIFY(types.contains(promise));
    }

    void openRequestsKeepOnlyLocalFiles_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("dropped");
        QTest::newRow("absolute and relative paths")
            << QStringList{"/tmp/a.txt", "docs/b c.txt"} << QStringList{"/tmp/a.txt", "/work/dir/docs/b c.txt"}
            << QStringList{};
        QTest::newRow("file URIs decoded") << QStringList{"file:///tmp/%E5%86%99.png", "FILE://localhost/tmp/x"}
                                           << QStringList{"/tmp/写.png", "/tmp/x"} << QStringList{};
        // Refused arguments are reported as they were given and in their order.
        QTest::newRow("web addresses dropped")
            << QStringList{"https://example.org/a", "/tmp/kept", "ftp://f.example"} << QStringList{"/tmp/kept"}
            << QStringList{"https://example.org/a", "ftp://f.example"};
        // A colon alone does not make an argument a URL; both are taken as names below the working
        // directory, and the doubled slash is reduced to one.
        QTest::newRow("a colon in a relative name is no scheme")
            << QStringList{"a:b.txt", "x/y://z"} << QStringList{"/work/dir/a:b.txt", "/work/dir/x/y:/z"}
            << QStringList{};
        // No file needs to exist, since the dots are resolved in the path text alone. From
        // /work/dir, two of the three steps up reach the root and the third stays there, which
        // gives /up.
        QTest::newRow("dots worked out by the text")
            << QStringList{"./a/../b.txt", "/tmp/x/./y/../z", "../../../up", "file:///tmp/a/../b"}
            << QStringList{"/work/dir/b.txt", "/tmp/x/z", "/up", "/tmp/b"} << QStringList{};
        // An empty argument names nothing at all: it is skipped, not reported.
        QTest::newRow("remote file URI and empty argument dropped")
            << QStringList{"file://elsewhere.example/tmp/x", ""} << QStringList{}
            << QStringList{"file://elsewhere.example/tmp/x"};
    }

    void openRequestsKeepOnlyLocalFiles()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QFETCH(QStringList, dropped);
        QStringList leftOut;
        QCOMPARE(Intake::openedFiles(arguments, QStringLiteral("/work/dir"), &leftOut), files);
        QCOMPARE(leftOut, dropped);
        // Without a list for them, the same files.
        QCOMPARE(Intake::openedFiles(arguments, QStringLiteral("/work/dir")), files);
    }

    // The data alternates address and title lines, and the addresses are what is returned. Data
    // without a byte order mark is read as UTF-8. In the last row 39 bytes arrive: the mark, 18
    // characters of two bytes and a stray byte, which is dropped; the missing title does no harm.
    void mozUrlForms_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("utf-16 with title")
            << utf16(QStringLiteral("https://a.example/\nA")) << QStringList{"https://a.example/"};
        QTest::newRow("two pairs") << utf16(QStringLiteral("https://a.example/\nA\nhttps://b.example/\nB"))
                                   << QStringList{"https://a.example/", "https://b.example/"};
        QTest::newRow("utf-8 sender") << QByteArray("https://c.example/\nC") << QStringList{"https://c.example/"};
        QTest::newRow("odd byte count") << utf16(QStringLiteral("https://d.example/")) + "x"
                                        << QStringList{"https://d.example/"};
    }

    void mozUrlForms()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, urls);
        QStringList got;
        for (const QByteArray& e : UriList::mozEntries(data))
            got.append(QString::fromUtf8(e));
        QCOMPARE(got, urls);
    }
};

// Runs without a GUI application, so the tests need no display; QImage works without one. The
// generated moc file has to follow the class, because Q_OBJECT is used in a source file and not in
// a header.
QTEST_GUILESS_MAIN(IntakeTest)
#include "tst_intake.moc"
