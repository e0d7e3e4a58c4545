// Writes the seed corpora in fuzz/corpus/ from the cases the unit tests use. Run it again (`make fuzz-seeds`) when a
// format changes; the files it writes are small on purpose.
#include "intake/UriList.h"
#include "platform/files/BookmarkFormat.h"
#include "platform/qt/OpenRequest.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"
#include "support/Pictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <cstdio>
#include <sys/stat.h>

namespace {

// Builds small inputs in memory and writes them as files under one root folder, with a subfolder
// for each fuzz target. main sets the root first and then runs the seed functions one after
// another; they build bytes with the helpers or the program's own encoders and hand them to
// seed(), which joins the root, the target and the name. The root and the count of written files
// are the state they share. Layouts typed by hand here, such as type numbers, separators and
// leading bytes, have to match what the fuzz targets take apart.
QString g_root;
int g_written = 0;

// An existing file of that name is replaced, so names must be unique within a target. Nothing is
// deleted: a seed renamed or dropped here leaves its old file in the folder.
void seed(const char* target, const QString& name, const QByteArray& bytes)
{
    const QString folder = g_root + u'/' + QLatin1String(target);
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name);
    // A failed mkpath shows up here too, since the file then cannot be opened. A short write ends
    // the run as well, so no truncated seed passes for a good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    ++g_written;
}

// Four bytes, highest first, as the counts and lengths of an open request are written: 5 becomes
// 00 00 00 05.
QByteArray number(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Four flat quadrants: red changes at half the width, green at half the height. With alpha, the
// lower half is half transparent (128). Halves round down, so a picture one pixel high consists of
// the lower half alone.
QImage blocks(int width, int height, bool alpha = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgba(x < width / 2 ? 0xB0 : 0x2F, y < height / 2 ? 0x6F : 0x4F, 0x26,
                                 alpha && y >= height / 2 ? 128 : 255));
    return image;
}

// Inserts an Exif segment directly behind the two-byte start marker, so the input must be a JPEG
// that begins with that marker. The pixels stay as they are; what changes is how a reader is told
// to turn them.
QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation)
{
    QByteArray exif("Exif\0\0", 6);
    // A big-endian TIFF header; its last four bytes say that the directory starts 8 bytes after
    // the first M. The explicit lengths here are needed because the literals contain NUL bytes.
    exif.append("MM\0\x2A\0\0\0\x08", 8);
    exif.append("\0\x01", 2);
    exif.append("\x01\x12\0\x03\0\0\0\x01", 8);
    // The value field is four bytes wide and a 16-bit value sits in its first two, so two zero
    // bytes fill it up. The four zeros after it say that no further directory follows.
    exif.append(char(orientation >> 8)).append(char(orientation & 0xFF)).append(2, '\0');
    exif.append(4, '\0');
    QByteArray segment("\xFF\xE1", 2);
    // The length counts its own two bytes but not the marker: 32 bytes of Exif data give 34.
    const quint16 length = quint16(exif.size() + 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(exif);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Little-endian with a byte order mark, whatever the host: "A" becomes FF FE 41 00. Surrogates are
// written as the single units they are.
QByteArray utf16(const QString& text)
{
    QByteArray out("\xFF\xFE");
    for (const QChar c : text)
        out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}

void itemJsonSeeds()
{
    // The items built below share this id and differ in their other fields.
    const QUuid id = QUuid::fromString(QLatin1String("0f8fad5b-d9cb-469f-a165-70867728950e"));
    const auto item = [&](Kind kind, QList<QByteArray> bookmarks, QStringList paths, QStringList owned,
                          std::optional<QString> text, double added = 700000000.25) {
        return TrayItem{id, kind, std::move(bookmarks), std::move(paths), std::move(owned), std::move(text), added};
    };
    BookmarkFormat::Contents contents;
    contents.path = "/home/u/a.txt";
    contents.fileType = S_IFREG;
    // In Base64 the two bookmarks of "files" are "////" and "+/8=", which covers the last two
    // characters of the alphabet and the padding. "numbers" holds the smallest positive double,
    // 2^63 (one more than a signed 64-bit integer can hold) and a negative fraction. Every list
    // must be one that ItemJson::encode accepts, because its result is dereferenced directly.
    const QList<std::pair<const char*, QList<TrayItem>>> lists{
        {"empty", {}},
        {"files", {item(Kind::files, {"\xFF\xFF\xFF", "\xFB\xFF"}, {"/home/u/a.txt", "/home/u/b c"}, {}, {})}},
        {"bookmark", {item(Kind::files, {BookmarkFormat::encode(contents)}, {"/home/u/a.txt"}, {}, {})}},
        {"owned-non-utf8",
         {item(Kind::files, {}, {"/s/A/r.pdf", FilePath::fromBytes("/s/A/\xE9")},
               {"r.pdf", FilePath::fromBytes("\xE9")}, {})}},
        {"text-escapes",
         {item(Kind::text, {}, {}, {},
               QString::fromUtf8("\"q\" a/b \\ \n\r\t\b\f\x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80"))}},
        {"text-lone-surrogates", {item(Kind::text, {}, {}, {}, QString(QChar(0xD800)) + u'b' + QChar(0xDFFF))}},
        {"text-without-text", {item(Kind::text, {}, {}, {}, {})}},
        {"url-image",
         {item(Kind::url, {}, {}, {}, QStringLiteral("https://example.com/a?b=1#c")),
          item(Kind::image, {}, {"/s/7C/image.png"}, {"image.png"}, {}, 700000001.5)}},
        {"numbers",
         {item(Kind::url, {}, {}, {}, QStringLiteral("v"), 5e-324),
          item(Kind::url, {}, {}, {}, QStringLiteral("x"), 9223372036854775808.0),
          item(Kind::url, {}, {}, {}, QStringLiteral("y"), -86400.5)}},
    };
    for (const auto& [name, items] : lists)
        seed("itemjson", QLatin1String(name) + QStringLiteral(".json"), *ItemJson::encode(items));
    // Written by hand because the encoder would not produce it: an unknown nested key, another key
    // order and a whole number for "added". decodeItem in itemjson.cpp looks keys up by name, so
    // none of this matters to it.
    seed("itemjson", QStringLiteral("any-order.json"),
         R"([ {"added": 700000000, "extra": {"nested": [1, 2, null]}, "text": "https://e.org/", "owned": [],
             "paths": [], "bookmarks": [], "kind": "url", "id": "0f8fad5b-d9cb-469f-a165-70867728950e"} ])");
    // Apart from the owned name, this meets what decodeItem asks for: uppercase hex digits pass,
    // "AAEC" is a whole Base64 group, and "text" may be absent. The verdict therefore hangs on the
    // name, which is ../../.bashrc once \/ is unescaped.
    seed("itemjson", QStringLiteral("owned-climbing-out.json"),
         R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"files","bookmarks":["AAEC"],"paths":[],)"
         R"("owned":["..\/..\/.bashrc"],"added":1}])");
    // Even for a reader that skips the byte order mark, the outer list's element is a list and not
    // an object, so it is no item.
    seed("itemjson", QStringLiteral("bom-and-nesting.json"), "\xEF\xBB\xBF[[[[{\"id\":null}]]]]");
}

void intakeSeeds()
{
    // Must equal kSeparator in intake.cpp, or several entries would be read there as one.
    const QByteArray separator = "\n--nuvaki--\n";
    // Type numbers as in intake.cpp's table.
    enum : char { uriList, mozUrl, utf8, plain, png, tiff, jpeg, heic, heif, directSave };
    // Lays out the promise count, then type byte and data for each entry, with separators between
    // entries and none at the end. The target keeps the low two bits of the count, so 3 is the
    // largest that arrives unchanged.
    const auto board = [&](int promises, const QList<std::pair<char, QByteArray>>& entries) {
        QByteArray out(1, char(promises));
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (i)
                out += separator;
            out += entries[i].first + entries[i].second;
        }
        return out;
    };
    const QImage picture = blocks(8, 6);
    const QByteArray pngBytes = Pictures::encoded(picture, "PNG");
    const QByteArray jpegBytes = Pictures::encoded(picture, "JPEG", 90);
    const QByteArray tiffBytes = Pictures::encoded(picture, "TIFF");
    const QByteArray heicBytes = Pictures::heic(blocks(16, 16, true), 50);

    seed("intake", "files", board(0, {{uriList, "file:///home/u/b.txt\r\nfile:///home/u/a%20c.txt\r\n"}}));
    seed("intake", "files-comments",
         board(0, {{uriList, "# from a file manager\nfile://localhost/tmp/x\n\n  file:///tmp/y  \n"}}));
    // A promise, a web address, a local file and a picture offered together: a payload has one
    // kind, so the read has to choose.
    seed("intake", "files-win", board(1, {{uriList, "https://e.org/\r\nfile:///tmp/z\r\n"}, {png, pngBytes}}));
    seed("intake", "web-urls", board(0, {{uriList, "mailto:x@example.org\r\nHTTP://Example.org/up\r\n"}}));
    seed("intake", "moz-url", board(0, {{mozUrl, utf16(QStringLiteral("https://example.org/ページ\nタイトル"))}}));
    seed("intake", "promises", board(2, {{directSave, "name.txt"}}));
    seed("intake", "link-with-promise", board(1, {{uriList, "https://example.org/b\r\n"}, {plain, "x"}}));
    seed("intake", "text-url", board(0, {{plain, "  \n https://example.org/a \t\r\n"}}));
    seed("intake", "text-note", board(0, {{plain, " メモ（架空） https://example.org \n"}, {utf8, "ユーティーエフ"}}));
    // Unicode spaces and line separators on both sides of one character, for the target's check
    // that neither end of the text is trimmable.
    seed("intake", "text-separators", board(0, {{utf8, "\u3000\u2028\u00A0\u0085語\u2029\u200A"}}));
    seed("intake", "text-invalid-utf8", board(0, {{plain, "a\xff\xfe b"}}));
    seed("intake", "malformed-uris",
         board(0, {{uriList, "relative/path\r\nhttp://[bad\r\n%zz\r\nfile:relative\r\nfile:///a%2\r\n"}}));
    seed("intake", "png", board(0, {{png, pngBytes}, {plain, "caption"}}));
    // The PNG entry is just its type byte, so the type is offered with no data. If a picture is
    // chosen, the target then expects a converted PNG instead of the offered bytes.
    seed("intake", "empty-png-then-tiff", board(0, {{png, ""}, {tiff, tiffBytes}}));
    seed("intake", "tiff", board(0, {{tiff, tiffBytes}}));
    seed("intake", "tiff-alpha", board(0, {{tiff, Pictures::encoded(blocks(8, 6, true), "TIFF")}}));
    seed("intake", "tiff-cut-then-jpeg", board(0, {{tiff, tiffBytes.left(40)}, {jpeg, jpegBytes}}));
    seed("intake", "jpeg", board(0, {{jpeg, jpegBytes}}));
    // Orientation 6 asks for a quarter turn, which makes the 8 by 6 picture 6 by 8 when applied.
    seed("intake", "jpeg-turned", board(0, {{jpeg, withExifOrientation(jpegBytes, 6)}}));
    seed("intake", "jpeg-cut", board(0, {{jpeg, jpegBytes.left(jpegBytes.size() / 2)}, {plain, "text"}}));
    // Without an encoder the two HEIC seeds are left out with a message, and the run still
    // succeeds.
    if (!heicBytes.isEmpty()) {
        seed("intake", "heic", board(0, {{heic, heicBytes}}));
        seed("intake", "heif-cut", board(0, {{heif, heicBytes.left(heicBytes.size() * 9 / 10)}}));
    } else {
        std::fprintf(stderr, "this libheif has no HEVC encoder: no HEIC seeds\n");
    }
}

void uriListSeeds()
{
    seed("urilist", "two-files", "file:///home/u/b.txt\r\nfile:///home/u/a%20c.txt\r\n");
    seed("urilist", "comments-localhost", "# from a file manager\nfile://localhost/tmp/x\n\n  file:///tmp/y  \n");
    seed("urilist", "remote-host", "file://elsewhere.example/tmp/x\r\n");
    seed("urilist", "schemes", "mailto:x@example.org\r\nftp://f.example/\r\nHTTP://Example.org/up\r\n");
    seed("urilist", "malformed", "relative/path\r\nhttp://[bad\r\n%zz\r\nfile:relative\r\nfile:///a%2\r\n");
    seed("urilist", "escaped-nul", "file:///tmp/a%00b\r\n");
    seed("urilist", "non-utf8", "file:///tmp/caf%E9/%FF%80.txt\r\n");
    // An escaped %3F or %23 belongs to the path, while the bare ? and # begin a query and a
    // fragment.
    seed("urilist", "query-fragment", "file:///tmp/a%3Fb?q=1#frag\r\nFILE://LOCALHOST/tmp/%23x\r\n");
    seed("urilist", "moz-utf16", utf16(QStringLiteral("https://a.example/\nA\nhttps://b.example/\nB")));
    seed("urilist", "moz-utf8", "https://c.example/\nC");
    // The extra byte makes the length odd (2 + 36 + 1 = 39), so the last UTF-16 unit is
    // incomplete.
    seed("urilist", "moz-odd", utf16(QStringLiteral("https://d.example/")) + "x");
    seed("urilist", "own-uri", UriList::fileUri(FilePath::fromBytes("/tmp/\xe9t\xe9 #1?.txt")));
}

void bookmarkSeeds()
{
    BookmarkFormat::Contents c;
    c.path = QByteArray("/home/u/caf\xe9/\xff\xfe report.txt");
    c.device = 0xFE01;
    c.fsid = 0x8899AABBCCDDEEFFull;
    // Values at the edge of their width: all 64 bits set here, a size beyond 32 bits and an
    // ancestor with just the top bit set. Narrowing or a signed conversion on the way would change
    // them.
    c.inode = 0xFFFFFFFFFFFFFFFFull;
    c.birth = BookmarkFormat::Timestamp{1700000000, 999999999};
    c.fileType = S_IFREG;
    c.size = 1ull << 40;
    c.mtime = BookmarkFormat::Timestamp{-5, 1};
    c.ancestors = {131073, 0, 2, 1ull << 63};
    seed("bookmark", "full", BookmarkFormat::encode(c));
    BookmarkFormat::Contents plain = c;
    plain.birth.reset();
    plain.path = "/home/u/a.txt";
    plain.ancestors = {2};
    seed("bookmark", "no-birth", BookmarkFormat::encode(plain));
    BookmarkFormat::Contents root = c;
    root.path = "/";
    root.fileType = S_IFDIR;
    root.ancestors.clear();
    seed("bookmark", "root", BookmarkFormat::encode(root));
    // A newer minor version with a record this reader does not know.
    QByteArray newer = BookmarkFormat::encode(plain).chopped(4);
    // The edits come after the old checksum's four bytes are cut off and before the new one is
    // computed. The new one has to cover both the changed version byte and the added record, and
    // goes on lowest byte first.
    newer[5] = char(3);
    newer += QByteArray("\xC8\x03\x01\x01/", 5);
    const quint32 crc = BookmarkFormat::crc32(newer);
    for (int i = 0; i < 4; ++i)
        newer.append(char((crc >> (8 * i)) & 0xFF));
    seed("bookmark", "newer-minor", newer);
}

void settingsSeeds()
{
    seed("settings", "typical", R"({"side": "left", "removeAfterDrag": false, "autoTuck": true})");
    seed("settings", "indented", "{\n    \"autoTuck\": false,\n    \"side\": \"right\"\n}\n");
    seed("settings", "types", R"({"side": 1, "autoTuck": "false", "removeAfterDrag": null, "n": [1.5e300, {}]})");
    seed("settings", "not-json", "side=left\n");
    seed("settings", "cut-short", R"({"side": "le)");
    seed("settings", "trailing-garbage", R"({"side": "left"} x)");
    seed("settings", "array", R"(["side", "left"])");
    seed("settings", "invalid-utf8", "{\"side\": \"l\xff\"}");
    seed("settings", "duplicate-keys", R"({"side": "left", "side": "right", "\u0073ide": "x"})");
}

void openRequestSeeds()
{
    // An empty request ends in a four-byte count of zero; without it, the fixed start of the
    // message is left. The seeds below add a count, then a length and bytes for each path.
    const QByteArray magic = OpenRequest::encode({}).chopped(4);
    seed("openrequest", "two-files", OpenRequest::encode({QStringLiteral("/a b/c.txt"), QStringLiteral("/日本/語")}));
    seed("openrequest", "show", OpenRequest::encode({}));
    seed("openrequest", "non-utf8", magic + number(1) + number(5) + QByteArray("/caf\xE9"));
    // Announces two paths but stops after two of the four bytes of the second length.
    seed("openrequest", "cut-in-a-length", magic + number(2) + number(3) + "/ab" + QByteArray(2, '\0'));
    seed("openrequest", "relative", magic + number(1) + number(3) + "a/b");
    seed("openrequest", "empty-path", magic + number(1) + number(0));
    // The largest count the bound allows, followed by the first path alone.
    seed("openrequest", "many", magic + number(OpenRequest::kMaxPaths) + number(2) + "/x");
    seed("openrequest", "another-protocol", "GET / HTTP/1.0\r\n");
}

// A cache entry: the size asked for and the folder as two bytes, then the PNG.
QByteArray entry(int sizeByte, int folder, QImage image, const QByteArray& uri, const QByteArray& mtime)
{
    // An empty argument leaves the key out altogether, which is how "no-mtime" is made. The image
    // is passed by value, so the caller's picture gets no keys and can be used again.
    if (!uri.isEmpty())
        image.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uri));
    if (!mtime.isEmpty())
        image.setText(QStringLiteral("Thumb::MTime"), QString::fromLatin1(mtime));
    image.setText(QStringLiteral("Software"), QStringLiteral("seed"));
    return QByteArray(1, char(sizeByte)) + char(folder) + Pictures::encoded(image, "PNG");
}

void thumbCacheSeeds()
{
    const QByteArray uri = "file:///nuvaki-fuzz/picture.txt";
    QImage solid(32, 32, QImage::Format_RGB32);
    solid.fill(Qt::red);
    seed("thumbcache", "valid", entry(25, 0, solid, uri, "1700000000"));
    seed("thumbcache", "microseconds", entry(22, 0, solid, uri, "1700000000.123456"));
    seed("thumbcache", "rounded-up", entry(22, 0, solid, uri, "1700000000.123457"));
    seed("thumbcache", "next-second", entry(22, 1, solid, uri, "1700000001"));
    seed("thumbcache", "no-mtime", entry(22, 2, solid, uri, {}));
    seed("thumbcache", "other-file", entry(22, 3, solid, "file:///elsewhere/picture.png", "1700000000"));
    seed("thumbcache", "scaled-down", entry(2, 1, blocks(200, 160, true), uri, "1700000000.1"));
    // Any reduction that keeps the proportions takes the height below one pixel.
    seed("thumbcache", "strip", entry(10, 0, blocks(300, 1), uri, "1700000000"));
    seed("thumbcache", "grey",
         entry(60, 2, blocks(40, 40).convertToFormat(QImage::Format_Grayscale8), uri, "1700000000"));
    seed("thumbcache", "palette",
         entry(60, 3, blocks(40, 40).convertToFormat(QImage::Format_Indexed8), uri, "1700000000"));
    seed("thumbcache", "deep", entry(60, 3, blocks(20, 20).convertToFormat(QImage::Format_RGBA64), uri, "1700000000"));
}

// The promise seeds: a property type line, then the proposed name, then the separator and a fallback name.
void promiseNameSeeds()
{
    // Must equal kSeparator in promisename.cpp. The first byte of the type line matters there too:
    // an odd one, such as the U of UTF8_STRING (85), makes the target plant a link under the name;
    // the t of text/plain (116) does not.
    const QByteArray sep = "\n--nuvaki--\n";
    seed("promisename", "absolute", "text/plain\n/etc/passwd");
    seed("promisename", "climb", "text/plain\n../x" + sep + "fallback.txt");
    seed("promisename", "dots", "text/plain\n.." + sep + "../..");
    // 24 is the full length, given because the NUL would otherwise end the string. The first line
    // break closes the type line; the second is part of the name.
    seed("promisename", "nul-newline-hidden", QByteArray("text/plain\n.hid\nden\0tail", 24));
    seed("promisename", "latin1", "text/plain\ncaf\xe9.txt");
    seed("promisename", "utf8-charset", "text/plain;charset=utf-8\n\xe5\x86\x99\xe7\x9c\x9f.jpg");
    seed("promisename", "utf8-string", "UTF8_STRING\n\xff\xfe.txt");
    // The bytes 2F DC form the lone surrogate U+DC2F, whose low byte alone would be a slash. The
    // literal is split because \xdc would otherwise take in the "e" as another hex digit.
    seed("promisename", "utf16-lone-surrogate",
         QByteArray("text/plain;charset=utf-16le\na\0/\xdc"
                    "e\0t\0c\0",
                    38));
    seed("promisename", "long-extension", "text/plain\na." + QByteArray(300, 'b'));
    // 100 characters of three bytes each, so a cut by bytes can fall inside a character. The
    // leading byte 1 makes the type differ from UTF8_STRING and is odd, so the link is planted.
    seed("promisename", "long-utf8", "\x01UTF8_STRING\n" + QString(100, QChar(0x3042)).toUtf8() + ".txt");
}

// The Mozilla promise seeds: the address ("@SRC@" is a folder of the run's own), the separator, the name.
void mozPromiseSeeds()
{
    const QByteArray sep = "\n--nuvaki--\n";
    seed("mozpromise", "copy", "@SRC@/a.txt" + sep + "kopie.txt");
    seed("mozpromise", "climb", "@SRC@/sub/b" + sep + "../../kopie.txt");
    // Address and name are UTF-16, but the separator stays in single bytes because the target
    // searches for it as bytes.
    seed("mozpromise", "utf16", utf16(QStringLiteral("@SRC@/a.txt\ntitle")) + sep + utf16(QStringLiteral("名前.txt")));
    // Without a separator the target offers no file name, and the address leads to a link.
    seed("mozpromise", "own-name", "@SRC@/link");
    // Opening a FIFO for reading can block while nobody writes to it; the target waits a bounded
    // time for the arrival.
    seed("mozpromise", "fifo", "@SRC@/fifo" + sep + "f");
    seed("mozpromise", "folder", "@SRC@/sub" + sep + "f");
    seed("mozpromise", "missing", "@SRC@/missing" + sep + "f");
    seed("mozpromise", "other-scheme", "ftp://127.0.0.1/photo.jpg" + sep + "p.jpg");
    seed("mozpromise", "other-host", "file://elsewhere.example/tmp/x");
    // %61 is "a", so the address means the existing a.txt, while the proposed name unescapes to
    // "..".
    seed("mozpromise", "escaped", "@SRC@/%61.txt" + sep + "%2e%2e");
}

} // namespace

int main(int argc, char** argv)
{
    // Qt looks for its image format plugins through the application's library paths, so this
    // exists before any picture is encoded.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    // Has to be set before the first seed function runs, since seed() builds its paths from it.
    g_root = QString::fromLocal8Bit(argv[1]);
    itemJsonSeeds();
    intakeSeeds();
    uriListSeeds();
    bookmarkSeeds();
    settingsSeeds();
    openRequestSeeds();
    thumbCacheSeeds();
    promiseNameSeeds();
    mozPromiseSeeds();
    std::printf("%d seeds written to %s\n", g_written, argv[1]);
    return 0;
}
