/*
 * Checks ItemJson's encoder and decoder against exact bytes, round trips and a long run of texts
 * that must be refused. The helpers at the top build a TrayItem from defaults, or the JSON of one
 * valid element in which a single member is changed, so that a failing row points at one cause.
 * Slots ending in _data fill a table, and Qt Test then runs the slot of the same name once for
 * each row, which takes its cells with QFETCH. Both directions return a value that tests as false
 * on failure, so the tests check it before they dereference it. Apart from a few constants the
 * tests share no state, and the rows can be changed independently.
 */
#include "store/FilePath.h"
#include "store/ItemJson.h"

#include <QTest>

#include <bit>
#include <cmath>
#include <limits>

// Qt Test keeps table cells by their meta type, so the TrayItem and QList<TrayItem> columns below
// depend on TrayItem being known to that system. The macro specialises a Qt template and must stay
// outside any namespace.
Q_DECLARE_METATYPE(TrayItem)

namespace {

// Bookmarks are raw bytes and appear as hex. Paths go back to their file system bytes and are
// percent-encoded, so a name holding the single byte 0xE9 prints as %E9 instead of being lost in
// the conversion to UTF-8.
QByteArray describe(const TrayItem& item)
{
    QStringList bookmarks;
    for (const QByteArray& b : item.bookmarks)
        bookmarks.append(QString::fromLatin1(b.toHex()));
    QStringList paths;
    for (const QString& p : item.paths)
        paths.append(QString::fromLatin1(FilePath::toBytes(p).toPercentEncoding("/")));
    // One arg() call with all the strings substitutes them in a single pass. Chained calls would
    // scan text already inserted, and a "%20" from an encoded path would then be taken for a place
    // marker. Seventeen significant digits are enough to tell any two different doubles apart.
    const QString text =
        QStringLiteral("TrayItem(%1, %2, bookmarks [%3], paths [%4], owned [%5], text %6, added %7)")
            .arg(item.id.toString(QUuid::WithoutBraces), kindString(item.kind), bookmarks.join(u", "),
                 paths.join(u", "), item.owned.join(u", "),
                 item.text ? u'"' + *item.text + u'"' : QStringLiteral("none"), QString::number(item.added, 'g', 17));
    return text.toUtf8();
}

} // namespace

// A readable failure message for QCOMPARE on items (lists of items compare element by element).
char* toString(const TrayItem& item)
{
    // Qt Test frees the returned string with delete[], so it must be a heap copy made by qstrdup;
    // the bytes from describe() die at the end of this statement.
    return qstrdup(describe(item).constData());
}

namespace {

// The same id as in validMembers(), which spells it in upper case: QUuid keeps the value and not
// the spelling, so the two compare equal.
const QUuid kId = QUuid::fromString(QLatin1String("0f8fad5b-d9cb-469f-a165-70867728950e"));
const QUuid kOtherId = QUuid::fromString(QLatin1String("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
// A quarter is exact in binary, so the decimal text 700000000.25 and this double are the same
// number and can be compared without tolerance.
constexpr double kAdded = 700000000.25;

// The parameters are ordered by how often rows set them, with the id last, while the braces below
// follow the field order of TrayItem. A new or moved field must be matched there. Without a text
// argument the item has no text, which is not the same as an empty one.
TrayItem makeItem(Kind kind, QList<QByteArray> bookmarks = {}, QStringList paths = {}, QStringList owned = {},
                  std::optional<QString> text = {}, double added = kAdded, QUuid id = kId)
{
    return TrayItem{id, kind, std::move(bookmarks), std::move(paths), std::move(owned), std::move(text), added};
}

// Takes UTF-16 units as they come, without checking that surrogates form pairs. That makes it
// possible to build strings such as 'a' followed by a lone 0xDC00, which no valid UTF-8 literal
// can express.
QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (const char16_t u : list)
        s.append(QChar(u));
    return s;
}

// One valid element, member by member, so that a row can change or drop exactly one member.
QList<std::pair<QByteArray, QByteArray>> validMembers()
{
    // Values are raw JSON, quotes included. "AAEC" is the Base64 of the bytes 00 01 02. There is
    // no text member, so decoding this element gives an item without text; rows that need one add
    // it through objectWith().
    return {
        {"id", R"("0F8FAD5B-D9CB-469F-A165-70867728950E")"},
        {"kind", R"("files")"},
        {"bookmarks", R"(["AAEC"])"},
        {"paths", R"(["\/home\/u\/a.txt"])"},
        {"owned", R"(["kept.png"])"},
        {"added", "700000000.25"},
    };
}

// Keys are quoted here but values are copied as given, which lets a row pass in broken JSON such
// as +1 or a string with a bad escape.
QByteArray object(const QList<std::pair<QByteArray, QByteArray>>& members)
{
    QByteArray out = "{";
    for (const auto& [key, value] : members) {
        // A size above 1 means that a member already follows the opening brace, so the first
        // member gets no comma and an empty list gives "{}".
        if (out.size() > 1)
            out += ',';
        out += '"' + key + "\":" + value;
    }
    return out + '}';
}

// The valid element with one member replaced, added (a key it lacks) or, for a null value, removed.
QByteArray objectWith(const QByteArray& key, const QByteArray& value)
{
    // A replaced member keeps its place, while a new key goes to the end. A "text" added this way
    // therefore follows "added", unlike in the encoder's own order.
    QList<std::pair<QByteArray, QByteArray>> members = validMembers();
    auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    // The test is for null, not for empty: a default-constructed QByteArray removes the member,
    // and removing a key that is not there changes nothing.
    if (value.isNull()) {
        if (it != members.end())
            members.erase(it);
    } else if (it != members.end()) {
        it->second = value;
    } else {
        members.append({key, value});
    }
    return object(members);
}

// Stricter than ==, which treats 0.0 and -0.0 as equal: this also notices a lost sign of zero.
bool sameBits(double a, double b)
{
    return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b);
}

} // namespace

// Qt Test runs the private slots in the order of declaration and pairs a slot with its table by
// name alone, so renaming one of a pair means renaming the other. The two slots without a _data
// partner run once.
class TestItemJson : public QObject {
    Q_OBJECT

private slots:
    void writesCompactMembersInOrder_data();
    void writesCompactMembersInOrder();
    void writesAddedAsShortestRoundTripNumber_data();
    void writesAddedAsShortestRoundTripNumber();
    void roundTripsEveryKind_data();
    void roundTripsEveryKind();
    void keepsNonUtf8PathBytesThroughJson();
    void readsMembersInAnyOrderAndDropsUnknownKeys();
    void readsNullOrMissingTextAsNoText_data();
    void readsNullOrMissingTextAsNoText();
    void rejectsWholeFileOnOneBadElement_data();
    void rejectsWholeFileOnOneBadElement();
    void rejectsMalformedDocument_data();
    void rejectsMalformedDocument();
    void readsTheFormsItsEarlierReaderRead_data();
    void readsTheFormsItsEarlierReaderRead();
    void readsEscapesInEveryMember_data();
    void readsEscapesInEveryMember();
    void readsALongListAsInOnePass_data();
    void readsALongListAsInOnePass();
    void refusesToWriteNonFiniteAdded_data();
    void refusesToWriteNonFiniteAdded();
    void countsThingsItStandsFor_data();
    void countsThingsItStandsFor();
    void itemsDifferingInOneFieldAreNotEqual_data();
    void itemsDifferingInOneFieldAreNotEqual();
};

// The expected bytes fix the whole written form: id, kind, bookmarks, paths, owned, text, added,
// in that order and without white space, with the id in upper case and slashes escaped. Changing
// any of it in the encoder breaks these rows even if the result still decodes.
void TestItemJson::writesCompactMembersInOrder_data()
{
    QTest::addColumn<QList<TrayItem>>("items");
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("empty list") << QList<TrayItem>() << QByteArray("[]");

    // 0xFF 0xFF 0xFF is "////" in Base64 and 0xFB 0xFF is "+/8=": slashes, a plus and padding.
    QTest::newRow("files by reference")
        << QList<TrayItem>{makeItem(Kind::files, {"\xFF\xFF\xFF", "\xFB\xFF"},
                                    {QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u/b c")})}
        << QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"files",)"
                      R"("bookmarks":["\/\/\/\/","+\/8="],"paths":["\/home\/u\/a.txt","\/home\/u\/b c"],)"
                      R"("owned":[],"added":700000000.25}])");

    QTest::newRow("owned files with a non-UTF-8 name")
        << QList<TrayItem>{makeItem(Kind::files, {}, {QStringLiteral("/s/A/r.pdf"), FilePath::fromBytes("/s/A/\xE9")},
                                    {QStringLiteral("r.pdf"), FilePath::fromBytes("\xE9")})}
        << QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"files","bookmarks":[],)"
                      R"("paths":["\/s\/A\/r.pdf","\/s\/A\/\udce9"],"owned":["r.pdf","\udce9"],)"
                      R"("added":700000000.25}])");

    QTest::newRow("text with escapes")
        << QList<TrayItem>{makeItem(Kind::text, {}, {}, {},
                                    QString::fromUtf8("\"q\" a/b \\ \n\r\t\b\f\x01\x1f\x7f \xC3\xA9 \xF0\x9F\x98\x80"))}
        << QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"text","bookmarks":[],"paths":[],)"
                      R"("owned":[],"text":"\"q\" a\/b \\ \n\r\t\b\f\u0001\u001f)"
                      "\x7f \xC3\xA9 \xF0\x9F\x98\x80"
                      R"(","added":700000000.25}])");

    // Missing text leaves the member out altogether; it is not written as null.
    QTest::newRow("text item without text")
        << QList<TrayItem>{makeItem(Kind::text)}
        << QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"text","bookmarks":[],"paths":[],)"
                      R"("owned":[],"added":700000000.25}])");

    QTest::newRow("url and image")
        << QList<TrayItem>{makeItem(Kind::url, {}, {}, {}, QStringLiteral("https://example.com/a?b=1#c")),
                           makeItem(Kind::image, {}, {QStringLiteral("/s/7C/image.png")}, {QStringLiteral("image.png")},
                                    {}, 700000001.5, kOtherId)}
        << QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"url","bookmarks":[],"paths":[],)"
                      R"("owned":[],"text":"https:\/\/example.com\/a?b=1#c","added":700000000.25},)"
                      R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","kind":"image","bookmarks":[],)"
                      R"("paths":["\/s\/7C\/image.png"],"owned":["image.png"],"added":700000001.5}])");
}

void TestItemJson::writesCompactMembersInOrder()
{
    QFETCH(QList<TrayItem>, items);
    QFETCH(QByteArray, json);

    // The optional is checked first because QCOMPARE dereferences it.
    const auto written = ItemJson::encode(items);
    QVERIFY(written);
    QCOMPARE(*written, json);
}

// The number must be the shortest decimal that reads back as the same double. 0.1 + 0.2 is not the
// double nearest to 0.3 and so needs all of 0.30000000000000004, whereas 700000000.0 is written
// without a fraction.
void TestItemJson::writesAddedAsShortestRoundTripNumber_data()
{
    QTest::addColumn<double>("added");
    QTest::addColumn<QByteArray>("number");

    QTest::newRow("quarter") << 700000000.25 << QByteArray("700000000.25");
    QTest::newRow("microseconds") << 700000000.123456 << QByteArray("700000000.123456");
    QTest::newRow("one tenth") << 0.1 << QByteArray("0.1");
    QTest::newRow("before 2001") << -86400.5 << QByteArray("-86400.5");
    QTest::newRow("sum with rounding error") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
    QTest::newRow("whole seconds stay plain") << 700000000.0 << QByteArray("700000000");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
}

void TestItemJson::writesAddedAsShortestRoundTripNumber()
{
    QFETCH(double, added);
    QFETCH(QByteArray, number);

    const auto written = ItemJson::encode({makeItem(Kind::url, {}, {}, {}, QStringLiteral("u"), added)});
    QVERIFY(written);
    // "added" is the last member, so matching from its comma to the closing "}]" pins the whole
    // number: a surplus digit on either side would fail.
    QVERIFY2(written->endsWith(",\"added\":" + number + "}]"), written->constData());
    const auto read = ItemJson::decode(*written);
    QVERIFY(read && read->size() == 1);
    // Comparing the bits proves that the short text lost nothing, not even the last bit of the
    // mantissa.
    QVERIFY2(sameBits(read->first().added, added), QByteArray::number(read->first().added, 'g', 17).constData());
}

void TestItemJson::roundTripsEveryKind_data()
{
    QTest::addColumn<QList<TrayItem>>("items");

    // All 256 byte values, then lengths 0, 1 and 2. As 256 leaves a remainder of 1 when divided by
    // 3, the list covers Base64 with two pads, with one, and with no characters at all.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    // Starts with U+0000, so a text must be carried by its length and not end at the first NUL.
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls.append(QChar(c));

    QTest::newRow("pile by reference") << QList<TrayItem>{
        makeItem(Kind::files, {everyByte, QByteArray(), "x", "xy"},
                 {QStringLiteral("/a/1"), QStringLiteral("/a/2"), QStringLiteral("/a/3"), QStringLiteral("/a/4")})};
    QTest::newRow("owned files") << QList<TrayItem>{makeItem(Kind::files, {},
                                                             {QStringLiteral("/s/I/a b"), QStringLiteral("/s/I/.c")},
                                                             {QStringLiteral("a b"), QStringLiteral(".c")})};
    QTest::newRow("text with controls, quotes and emoji")
        << QList<TrayItem>{makeItem(Kind::text, {}, {}, {},
                                    controls + QString::fromUtf8("\"'\\/ \x7f \xE6\x97\xA5\xE6\x9C\xAC "
                                                                 "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"))};
    // An optional holding an empty string is not equal to an absent one, so the encoder has to
    // write the member here and the decoder has to keep it.
    QTest::newRow("empty text is not no text") << QList<TrayItem>{makeItem(Kind::text, {}, {}, {}, QString(""))};
    QTest::newRow("text item without text") << QList<TrayItem>{makeItem(Kind::text)};
    // Neither surrogate has a partner: 0xD800 is followed by 'b', and 0xDFFF ends the text. Both
    // must come back unchanged and not as replacement characters.
    QTest::newRow("text with lone surrogates")
        << QList<TrayItem>{makeItem(Kind::text, {}, {}, {}, units({u'a', 0xD800, u'b', 0xDFFF}))};
    QTest::newRow("url") << QList<TrayItem>{
        makeItem(Kind::url, {}, {}, {}, QStringLiteral("https://example.com/p?q=a%20b&r=\"x\""))};
    QTest::newRow("image") << QList<TrayItem>{
        makeItem(Kind::image, {}, {QStringLiteral("/s/I/image.png")}, {QStringLiteral("image.png")})};
    // QUuid() is also what Qt's own parser returns for unreadable text, so a null id must not be
    // mistaken for a bad one. The times probe the edges of double: 5e-324 is the smallest positive
    // value, nextafter gives the neighbour of 700000000, and 9223372036854775808 is 2^63, one more
    // than a signed 64-bit integer can hold.
    QTest::newRow("null id, whole-second and tiny added")
        << QList<TrayItem>{makeItem(Kind::url, {}, {}, {}, QStringLiteral("u"), 700000000.0, QUuid()),
                           makeItem(Kind::url, {}, {}, {}, QStringLiteral("v"), 5e-324),
                           makeItem(Kind::url, {}, {}, {}, QStringLiteral("w"), std::nextafter(7e8, 1e9)),
                           makeItem(Kind::url, {}, {}, {}, QStringLiteral("x"), 9223372036854775808.0),
                           makeItem(Kind::url, {}, {}, {}, QStringLiteral("y"), 1.2345678901234567e19)};
    // The times run 3, 2, 1 and the kinds are mixed, so a reader that sorted by rising time or
    // grouped by kind would fail.
    QTest::newRow("several kinds in order") << QList<TrayItem>{
        makeItem(Kind::image, {}, {QStringLiteral("/s/1/image.png")}, {QStringLiteral("image.png")}, {}, 3.0, kOtherId),
        makeItem(Kind::text, {}, {}, {}, QStringLiteral("t"), 2.0),
        makeItem(Kind::files, {"b"}, {QStringLiteral("/p")}, {}, {}, 1.0)};
}

// Compares whole lists through TrayItem's equality, so every field that equality covers, and the
// order of the items, must survive. The message shows the JSON, which tells a writing fault from a
// reading fault.
void TestItemJson::roundTripsEveryKind()
{
    QFETCH(QList<TrayItem>, items);

    const auto written = ItemJson::encode(items);
    QVERIFY(written);
    const auto read = ItemJson::decode(*written);
    QVERIFY2(read, written->constData());
    QCOMPARE(*read, items);
}

void TestItemJson::keepsNonUtf8PathBytesThroughJson()
{
    // Every byte that is not UTF-8 on its own, in a folder name and in an owned name, next to valid multi-byte text.
    QByteArray raw = "/home/u/caf\xC3\xA9-";
    // Rising order matters: a lead byte such as 0xC3 is followed by 0xC4, never by a continuation
    // byte, so no two neighbours form a valid character. The '-' before the loop likewise
    // separates 0x80 from the complete é.
    for (int b = 0x80; b <= 0xFF; ++b)
        raw.append(char(b));
    const QByteArray ownedRaw = "\xFF\xFE photo \xE9.png";
    const TrayItem item =
        makeItem(Kind::files, {"bm"}, {FilePath::fromBytes(raw + "/x"), FilePath::fromBytes(ownedRaw)},
                 {FilePath::fromBytes(ownedRaw)});

    const auto written = ItemJson::encode({item});
    QVERIFY(written);
    // The first and last byte of the range, as 0xDC00 + 0x80 and 0xDC00 + 0xFF. This shows that
    // the bytes went through escapes and were not replaced on the way out.
    QVERIFY2(written->contains(R"(\udc80)") && written->contains(R"(\udcff)"), written->constData());
    const auto read = ItemJson::decode(*written);
    QVERIFY2(read && read->size() == 1, written->constData());
    // Compares the bytes that would reach the file system, since these decide which file a path
    // names; the comparison of whole items follows.
    QCOMPARE(FilePath::toBytes(read->first().paths.at(0)), raw + "/x");
    QCOMPARE(FilePath::toBytes(read->first().owned.at(0)), ownedRaw);
    QCOMPARE(read->first(), item);
}

void TestItemJson::readsMembersInAnyOrderAndDropsUnknownKeys()
{
    // Reversed order, unescaped slashes, lower-case id, a whole-number time, unknown members of several types.
    const QByteArray json = R"([ {"added": 700000000, "extra": {"nested": [1, 2, null]}, "text": "https://e.org/",
        "owned": [], "color": "red", "paths": [], "bookmarks": [], "kind": "url",
        "id": "0f8fad5b-d9cb-469f-a165-70867728950e", "version": 3} ])";

    const auto read = ItemJson::decode(json);
    QVERIFY(read);
    const QList<TrayItem> expected{makeItem(Kind::url, {}, {}, {}, QStringLiteral("https://e.org/"), 700000000.0)};
    QCOMPARE(*read, expected);

    const auto written = ItemJson::encode(*read);
    QVERIFY(written);
    // Writing the item again must restore the usual order, the upper-case id and the escaped
    // slashes, with the unknown members gone. The prefix stops before the number, which the second
    // decode checks by value.
    const QByteArray members = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"url","bookmarks":[],)"
                               R"("paths":[],"owned":[],"text":"https:\/\/e.org\/","added":)";
    QVERIFY2(written->startsWith(members), written->constData());
    const auto again = ItemJson::decode(*written);
    QVERIFY(again);
    QCOMPARE(*again, *read);
}

// Null and missing are two spellings of the same state, and text is the only member that allows
// either; the table of rejected elements has rows for the others.
void TestItemJson::readsNullOrMissingTextAsNoText_data()
{
    QTest::addColumn<QByteArray>("element");

    QTest::newRow("null") << objectWith("text", "null");
    QTest::newRow("missing") << object(validMembers());
}

void TestItemJson::readsNullOrMissingTextAsNoText()
{
    QFETCH(QByteArray, element);

    const auto read = ItemJson::decode('[' + element + ']');
    QVERIFY2(read && read->size() == 1, element.constData());
    QVERIFY(!read->first().text);

    const auto written = ItemJson::encode(*read);
    QVERIFY(written);
    // Once read, both spellings are written back by leaving the member out.
    QVERIFY2(!written->contains("\"text\""), written->constData());
}

// Each row is an element that is well-formed JSON but breaks one rule of the item format. None may
// be skipped or repaired, because one bad element makes the whole list unreadable.
void TestItemJson::rejectsWholeFileOnOneBadElement_data()
{
    QTest::addColumn<QByteArray>("element");

    const QByteArray drop; // a null value drops the member

    QTest::newRow("unknown kind") << objectWith("kind", R"("folder")");
    // Kinds are matched exactly, case included.
    QTest::newRow("kind in other case") << objectWith("kind", R"("Files")");
    QTest::newRow("empty kind") << objectWith("kind", R"("")");
    QTest::newRow("kind as number") << objectWith("kind", "0");

    QTest::newRow("missing id") << objectWith("id", drop);
    QTest::newRow("missing kind") << objectWith("kind", drop);
    QTest::newRow("missing bookmarks") << objectWith("bookmarks", drop);
    QTest::newRow("missing paths") << objectWith("paths", drop);
    QTest::newRow("missing owned") << objectWith("owned", drop);
    QTest::newRow("missing added") << objectWith("added", drop);

    QTest::newRow("id as number") << objectWith("id", "42");
    QTest::newRow("id not a uuid") << objectWith("id", R"("not-a-uuid")");
    QTest::newRow("id empty") << objectWith("id", R"("")");
    // Qt's own parser accepts braces around a UUID, so that parser alone would let this row
    // through. Only the bare form of 8-4-4-4-12 digits counts.
    QTest::newRow("id in braces") << objectWith("id", R"("{0F8FAD5B-D9CB-469F-A165-70867728950E}")");
    QTest::newRow("id one digit short") << objectWith("id", R"("0F8FAD5B-D9CB-469F-A165-70867728950")");
    // Still 36 characters long, as is the row with the G: the position of the hyphens and each
    // digit have to be checked, not just the length.
    QTest::newRow("id hyphen moved") << objectWith("id", R"("0F8FAD5BD-9CB-469F-A165-70867728950E")");
    QTest::newRow("id non-hex digit") << objectWith("id", R"("0F8FAD5B-D9CB-469F-A165-70867728950G")");
    QTest::newRow("id without hyphens") << objectWith("id", R"("0F8FAD5BD9CB469FA16570867728950E")");

    QTest::newRow("bookmarks as string") << objectWith("bookmarks", R"("AAEC")");
    QTest::newRow("bookmarks null") << objectWith("bookmarks", "null");
    QTest::newRow("bookmark as number") << objectWith("bookmarks", "[1]");
    QTest::newRow("paths as object") << objectWith("paths", "{}");
    QTest::newRow("path as number") << objectWith("paths", R"(["\/a", 2])");
    QTest::newRow("owned as string") << objectWith("owned", R"("kept.png")");
    QTest::newRow("owned entry null") << objectWith("owned", "[null]");

    // Qt's default Base64 decoding skips characters it does not know and tolerates missing
    // padding, so these rows need strict decoding. "QQ", for example, is the letter A without its
    // two pads, and is refused rather than completed.
    QTest::newRow("base64 invalid char") << objectWith("bookmarks", R"(["AA!C"])");
    QTest::newRow("base64url alphabet") << objectWith("bookmarks", R"(["-_AA"])");
    QTest::newRow("base64 missing padding") << objectWith("bookmarks", R"(["QQ"])");
    QTest::newRow("base64 length 1 mod 4") << objectWith("bookmarks", R"(["QUJDR"])");
    QTest::newRow("base64 with space") << objectWith("bookmarks", R"(["QU J"])");
    QTest::newRow("base64 padding inside") << objectWith("bookmarks", R"(["QQ==QUJD"])");
    QTest::newRow("base64 three pads") << objectWith("bookmarks", R"(["Q==="])");
    QTest::newRow("base64 bad second of two") << objectWith("bookmarks", R"(["AAEC","AA*C"])");
    // A backslash written "\\" is a character of the text, no escape of the "/" after it.
    QTest::newRow("base64 with a backslash") << objectWith("bookmarks", R"(["\\/AAA"])");

    // Only a JSON number is a time; a string is not converted, even if its content is numeric.
    QTest::newRow("added as string") << objectWith("added", R"("700000000.25")");
    QTest::newRow("added as date string") << objectWith("added", R"("2023-03-07T12:00:00Z")");
    QTest::newRow("added null") << objectWith("added", "null");
    QTest::newRow("added bool") << objectWith("added", "true");
    QTest::newRow("added object") << objectWith("added", R"({"seconds":700000000})");

    QTest::newRow("text as number") << objectWith("text", "5");
    QTest::newRow("text as bool") << objectWith("text", "false");
    QTest::newRow("text as array") << objectWith("text", R"(["t"])");

    QTest::newRow("owned empty name") << objectWith("owned", R"([""])");
    QTest::newRow("owned dot") << objectWith("owned", R"(["."])");
    QTest::newRow("owned dot dot") << objectWith("owned", R"([".."])");
    QTest::newRow("owned with slash") << objectWith("owned", R"(["a\/b"])");
    QTest::newRow("owned climbing out") << objectWith("owned", R"(["..\/..\/.bashrc"])");
    QTest::newRow("owned absolute") << objectWith("owned", R"(["\/etc\/passwd"])");
    QTest::newRow("owned with NUL") << objectWith("owned", R"(["a\u0000b"])");
    QTest::newRow("owned second name bad") << objectWith("owned", R"(["ok.png",".."])");

    QTest::newRow("element is a number") << QByteArray("5");
    QTest::newRow("element is a string") << QByteArray(R"("files")");
    QTest::newRow("element is an array") << QByteArray(R"([])");
    QTest::newRow("element is null") << QByteArray("null");
}

void TestItemJson::rejectsWholeFileOnOneBadElement()
{
    QFETCH(QByteArray, element);

    const QByteArray valid = object(validMembers());
    // Without this check a mistake in the fixture would make every row pass, since each expects a
    // refusal.
    QVERIFY2(ItemJson::decode('[' + valid + ',' + valid + ']'), "the fixture itself must be readable");
    // With valid neighbours on both sides, a reader that stops after the first element or returns
    // what it could read is caught.
    const QByteArray json = '[' + valid + ',' + element + ',' + valid + ']';
    const auto read = ItemJson::decode(json);
    QVERIFY2(!read, json.constData());
}

// These texts fail as a document, mostly for syntax or encoding, so the rows supply the brackets
// themselves. Empty input is an error here and does not stand for an empty list, which is "[]".
void TestItemJson::rejectsMalformedDocument_data()
{
    QTest::addColumn<QByteArray>("json");

    const QByteArray valid = object(validMembers());
    QTest::newRow("empty input") << QByteArray();
    QTest::newRow("object at top level") << valid;
    QTest::newRow("string at top level") << QByteArray(R"("[]")");
    QTest::newRow("number at top level") << QByteArray("1");
    QTest::newRow("null at top level") << QByteArray("null");
    QTest::newRow("trailing garbage") << '[' + valid + "] x";
    QTest::newRow("second array") << '[' + valid + "][]";
    QTest::newRow("trailing comma") << '[' + valid + ",]";
    QTest::newRow("truncated") << '[' + valid.left(valid.size() / 2);
    QTest::newRow("invalid UTF-8 in a path") << '[' + objectWith("paths", "[\"/a\xFF\"]") + ']';
    // The length 5 is given because the literal contains a NUL, where the constructor would
    // otherwise stop. Control characters inside a string must be escaped, so a raw one is refused.
    QTest::newRow("raw NUL in a text") << '[' + objectWith("text", QByteArray("\"a\0b\"", 5)) + ']';
    QTest::newRow("raw line break in a path") << '[' + objectWith("paths", "[\"/a\nb\"]") + ']';
    QTest::newRow("raw tab in an owned name") << '[' + objectWith("owned", "[\"a\tb\"]") + ']';
    // C0 AF is a two-byte spelling of "/", which a lax reader would turn into a path separator.
    // The next rows are ED A0 80 for the surrogate U+D800, F4 90 80 80 for U+110000, and a
    // three-byte character without its last byte.
    QTest::newRow("overlong UTF-8") << '[' + objectWith("paths", "[\"/\xC0\xAF\"]") + ']';
    QTest::newRow("surrogate in UTF-8") << '[' + objectWith("paths", "[\"/\xED\xA0\x80\"]") + ']';
    QTest::newRow("UTF-8 beyond U+10FFFF") << '[' + objectWith("paths", "[\"/\xF4\x90\x80\x80\"]") + ']';
    QTest::newRow("UTF-8 cut short") << '[' + objectWith("paths", "[\"/\xE3\x81\"]") + ']';
    // Too large for a double, whose range ends near 1.8e308. The row after it lies below the
    // smallest positive double and is refused too, not rounded to zero.
    QTest::newRow("added out of range") << '[' + objectWith("added", "1e400") + ']';
    QTest::newRow("added below range") << '[' + objectWith("added", "1e-400") + ']';
    QTest::newRow("added with a plus") << '[' + objectWith("added", "+1") + ']';
    QTest::newRow("added with a leading zero") << '[' + objectWith("added", "01") + ']';
    QTest::newRow("escape cut short") << '[' + objectWith("text", R"("\u00")") + ']';
    QTest::newRow("escape with a non-hex digit") << '[' + objectWith("text", R"("\u00G0")") + ']';
    // chopped(1) takes off the closing brace so that a second "kind" can follow. Of repeated keys
    // the last one counts, and here it is the bad one.
    QTest::newRow("a later bad member wins") << '[' + object(validMembers()).chopped(1) + R"(,"kind":"folder"})" + ']';
    // The list and the element are two levels, and 1023 arrays make 1025. The limit is 1024, which
    // the matching row among the readable forms reaches exactly.
    QTest::newRow("nested 1025 deep") << '[' + objectWith("extra", QByteArray(1023, '[') + QByteArray(1023, ']')) + ']';
    // A vertical tab counts as space for C's isspace, but JSON allows only space, tab, line feed
    // and carriage return.
    QTest::newRow("white space not of JSON") << "[\v" + object(validMembers()) + ']';
}

void TestItemJson::rejectsMalformedDocument()
{
    QFETCH(QByteArray, json);

    QVERIFY2(!ItemJson::decode(json), json.constData());
}

// Several of these forms are outside the JSON standard, such as "7.", ".5" and the escape \q, yet
// must be read. Tightening the parser to the standard would break them. The columns hold just what
// varies between rows; the id is the same throughout.
void TestItemJson::readsTheFormsItsEarlierReaderRead_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("added");

    // Lists written by hand or by another tool that the tray has always read: they must keep reading the same.
    const QByteArray valid = object(validMembers());
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF[" + valid + ']' << QString() << kAdded;
    QTest::newRow("white space around") << " \t\r\n[ " + valid + " ]\n" << QString() << kAdded;
    // An unknown escape stands for the character after the backslash, so \q\' reads as q'.
    QTest::newRow("unknown escape") << '[' + objectWith("text", R"("\q\'")") + ']' << QStringLiteral("q'") << kAdded;
    QTest::newRow("escaped pair") << '[' + objectWith("text", R"("\ud83d\ude00")") + ']' << QStringLiteral("😀")
                                  << kAdded;
    QTest::newRow("escaped lone surrogate")
        << '[' + objectWith("text", R"("a\udc00")") + ']' << units({u'a', 0xDC00}) << kAdded;
    QTest::newRow("UTF-8 of four bytes") << '[' + objectWith("text", "\"\xF0\x9F\x98\x80\"") + ']'
                                         << QStringLiteral("😀") << kAdded;
    QTest::newRow("noncharacter") << '[' + objectWith("text", "\"\xEF\xBF\xBF\"") + ']' << units({0xFFFF}) << kAdded;
    QTest::newRow("fraction without digits") << '[' + objectWith("added", "7.") + ']' << QString() << 7.0;
    QTest::newRow("fraction without integer") << '[' + objectWith("added", ".5") + ']' << QString() << 0.5;
    QTest::newRow("exponent") << '[' + objectWith("added", "7E+2") + ']' << QString() << 700.0;
    // Too long for any 64-bit integer, so the value has to be read as the nearest double.
    QTest::newRow("integer beyond 64 bits") << '[' + objectWith("added", "123456789012345678901234567890") + ']'
                                            << QString() << 123456789012345678901234567890.0;
    // The replacement puts "id":5 in front of the real id. A value of the wrong type that is later
    // overridden does no harm, so the reader may not refuse it as soon as it meets it.
    QTest::newRow("an earlier bad member loses")
        << '[' + objectWith("extra", "0").replace("\"id\"", "\"id\":5,\"id\"") + ']' << QString() << kAdded;
    // 1022 arrays inside the element and the list make exactly 1024 levels, the deepest nesting
    // that is read.
    QTest::newRow("nested 1024 deep") << '[' + objectWith("extra", QByteArray(1022, '[') + QByteArray(1022, ']')) + ']'
                                      << QString() << kAdded;
}

void TestItemJson::readsTheFormsItsEarlierReaderRead()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QFETCH(double, added);

    const auto read = ItemJson::decode(json);
    // Cut to 200 bytes because the nested row alone is over two thousand brackets long.
    QVERIFY2(read && read->size() == 1, json.left(200).constData());
    QCOMPARE(read->first().id, kId);
    // Absent and empty text count as the same here, which lets rows without text put QString() in
    // the column.
    QCOMPARE(read->first().text.value_or(QString()), text);
    QCOMPARE(read->first().added, added);
}

void TestItemJson::readsEscapesInEveryMember_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("read");

    // Most strings are read as the list's own bytes; one with an escape reads the same as its plain form.
    QByteArray keys = object(validMembers());
    keys.replace("\"id\"", "\"\\u0069d\"").replace("\"kind\"", "\"k\\u0069nd\"");
    keys.replace("\"bookmarks\"", "\"b\\u006Fokmarks\"").replace("\"added\"", "\"\\u0061dded\"");
    QTest::newRow("escaped keys") << keys << true;
    QTest::newRow("escaped id") << objectWith("id", R"("0F8FAD5B\u002DD9CB-469F-A165-70867728950E")") << true;
    QTest::newRow("escaped id, not a uuid")
        << objectWith("id", R"("0F8FAD5B\u002DD9CB-469F-A165-70867728950G")") << false;
    QTest::newRow("escaped kind") << objectWith("kind", R"("fil\u0065s")") << true;
    QTest::newRow("escaped unknown kind") << objectWith("kind", R"("fil\u0065")") << false;
    QTest::newRow("escaped bookmark") << objectWith("bookmarks", R"(["\u0041AEC"])") << true;
    // The raw text has 8 characters, a multiple of 4, but resolves to the 3 characters "AAE". The
    // length rule for Base64 must be applied to the resolved text; the row above is the opposite
    // case, with 9 raw characters and 4 resolved.
    QTest::newRow("escaped bookmark of a bad length") << objectWith("bookmarks", R"(["\u0041AE"])") << false;
    QTest::newRow("kind beyond ASCII") << objectWith("kind", "\"fil\xC3\xA9s\"") << false;
}

void TestItemJson::readsEscapesInEveryMember()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, read);

    // The plain element is decoded afresh as the yardstick, so the rows need only say whether a
    // text is readable and not what it holds.
    const auto plain = ItemJson::decode('[' + object(validMembers()) + ']');
    QVERIFY(plain);
    const auto escaped = ItemJson::decode('[' + json + ']');
    if (!read) {
        QVERIFY2(!escaped, json.constData());
        return;
    }
    QVERIFY2(escaped, json.constData());
    QCOMPARE(*escaped, *plain);
}

// Whether the list is read in parts or in one go must not show in the result. The rows therefore
// vary what lies at and between element borders, and an empty expected list means that the text
// must be refused.
void TestItemJson::readsALongListAsInOnePass_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QList<TrayItem>>("items");

    // Several megabytes, so that the list is read in as many parts as it can be wherever there are several cores.
    QList<TrayItem> items;
    // 180 bytes become 240 Base64 characters without padding. Multiplying by 7 and keeping the low
    // byte spreads the values over the whole range.
    QByteArray bookmark;
    for (int b = 0; b < 180; ++b)
        bookmark.append(char(b * 7));
    // The path mixes a non-ASCII character, quotes and slashes with a long plain run, so escapes
    // occur all through the text. Every third item is a text item that repeats the path as its
    // text, which varies the length of the elements.
    for (int i = 0; i < 12000; ++i) {
        const QString path = QStringLiteral("/home/u/\u9001 \"%1\"/").arg(i) + QString(300, u'x');
        items.append(makeItem(i % 3 ? Kind::files : Kind::text, {bookmark}, {path}, {},
                              i % 3 ? std::nullopt : std::optional<QString>(path), kAdded + i,
                              QUuid::fromRfc4122(QByteArray(12, 'u') + QByteArray::number(1000 + i))));
    }
    const QByteArray json = *ItemJson::encode(items);
    QTest::newRow("as the store writes it") << json << items;

    // An element whose unknown member holds elements of its own, over half the list's length: parts begin inside it,
    // and those that lie wholly inside it read well.
    const QByteArray element = *ItemJson::encodeItem(makeItem(Kind::url, {}, {}, {}, QStringLiteral("decoy")));
    // Complete elements joined by commas look just like the outer list, so a border found inside
    // this array seems genuine. Only the real nesting shows that it belongs to an unknown member.
    QByteArray decoy = R"("extra":[)" + element;
    // Grows until it is at least as long as the real list, so it fills over half of the combined
    // text.
    while (decoy.size() < json.size())
        decoy += ',' + element;
    decoy += "],";
    QByteArray hiding = json;
    // The list starts with [{"id", which puts the first key at index 2. The array thus becomes the
    // first member of the first element, and since unknown members are dropped, the expected items
    // stay the same.
    hiding.insert(hiding.indexOf(R"("id")", 2), decoy);
    QTest::newRow("an element holding the text between elements") << hiding << items;

    QByteArray spaced = json;
    // No string in this list contains a brace, so the replacement touches only the borders between
    // elements.
    spaced.replace("},{", "}, {");
    QTest::newRow("white space between elements") << spaced << items;

    // One bad element anywhere makes the whole list unreadable, also when its part is not the first.
    for (const double at : {0.0, 0.5, 0.99}) {
        QByteArray bad = json;
        // Searches forward from the given fraction of the text. Two of three items are of this
        // kind, so even at 0.99 a match follows within a few elements.
        const qsizetype kind = bad.indexOf(R"("kind":"files")", qsizetype(double(bad.size()) * at));
        // 14 is the length of "kind":"files" with its quotes and colon. "flies" is as long as
        // "files", so all later text keeps its position.
        bad.replace(kind, 14, R"("kind":"flies")");
        QTest::addRow("a bad element at %d %%", int(at * 100)) << bad << QList<TrayItem>();
    }
    // The last time is 700000000.25 + 11999, so the text ends in 700011999.25}]. Taking off five
    // characters removes ".25}]", and the added bracket closes the list while the last element is
    // still open.
    QTest::newRow("cut inside the last element") << json.chopped(5) + "]" << QList<TrayItem>();
}

void TestItemJson::readsALongListAsInOnePass()
{
    QFETCH(QByteArray, json);
    QFETCH(QList<TrayItem>, items);

    const auto read = ItemJson::decode(json);
    // None of the readable rows has an empty list, so emptiness is free to mean that decoding must
    // fail.
    if (items.isEmpty()) {
        QVERIFY(!read);
        return;
    }
    QVERIFY(read);
    // Compared first so that a lost or doubled part shows up as two plain numbers before the items
    // themselves are compared.
    QCOMPARE(read->size(), items.size());
    QCOMPARE(*read, items);
}

// JSON has no notation for NaN or the infinities, so such a time cannot be written in a form that
// reads back.
void TestItemJson::refusesToWriteNonFiniteAdded_data()
{
    QTest::addColumn<double>("added");

    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
}

void TestItemJson::refusesToWriteNonFiniteAdded()
{
    QFETCH(double, added);

    // The unwritable item comes second, after one that is fine, so an encoder that returned the
    // part it had finished would be caught.
    const QList<TrayItem> items{makeItem(Kind::text, {}, {}, {}, QStringLiteral("fine")),
                                makeItem(Kind::text, {}, {}, {}, QStringLiteral("bad"), added, kOtherId)};
    const auto written = ItemJson::encode(items);
    QVERIFY2(!written, written ? written->constData() : "");
}

// The mixed row has two paths but only one bookmark and one owned name, so counting either of
// those alone would give 1 instead of 2. Kinds other than files count as one thing, even a text
// item whose text is missing.
void TestItemJson::countsThingsItStandsFor_data()
{
    QTest::addColumn<TrayItem>("item");
    QTest::addColumn<int>("count");

    QTest::newRow("three dropped files") << makeItem(Kind::files, {"a", "b", "c"}, {"/a", "/b", "/c"}) << 3;
    QTest::newRow("one file") << makeItem(Kind::files, {"a"}, {"/a"}) << 1;
    QTest::newRow("two delivered files") << makeItem(Kind::files, {}, {"/s/I/x", "/s/I/y"}, {"x", "y"}) << 2;
    QTest::newRow("bookmark and owned file") << makeItem(Kind::files, {"a"}, {"/a", "/s/I/y"}, {"y"}) << 2;
    QTest::newRow("image") << makeItem(Kind::image, {}, {"/s/I/image.png"}, {"image.png"}) << 1;
    QTest::newRow("text") << makeItem(Kind::text, {}, {}, {}, QStringLiteral("t")) << 1;
    QTest::newRow("text without text") << makeItem(Kind::text) << 1;
    QTest::newRow("url") << makeItem(Kind::url, {}, {}, {}, QStringLiteral("https://e.org")) << 1;
}

void TestItemJson::countsThingsItStandsFor()
{
    QFETCH(TrayItem, item);
    QFETCH(int, count);

    QCOMPARE(item.count(), count);
}

// The base item is built again with the same values in the test function, and the two must stay
// alike, or a row would differ in more than its one field. Resetting item to base between rows
// serves the same end.
void TestItemJson::itemsDifferingInOneFieldAreNotEqual_data()
{
    QTest::addColumn<TrayItem>("changed");

    const TrayItem base = makeItem(Kind::files, {"a", "b"}, {"/a", "/b"}, {"o"}, QStringLiteral("t"));
    TrayItem item = base;

    // The next double above 700000000.25 is about 0.00000012 away. Equality has to be exact, as a
    // tolerance would hide a time that lost precision in a round trip.
    item.added = std::nextafter(base.added, 1e9);
    QTest::newRow("added by one step") << item;
    item = base;
    item.added = base.added + 1;
    QTest::newRow("added by a second") << item;
    item = base;
    item.id = kOtherId;
    QTest::newRow("id") << item;
    item = base;
    item.kind = Kind::image;
    QTest::newRow("kind") << item;
    item = base;
    item.bookmarks = {"a", "c"};
    QTest::newRow("bookmark bytes") << item;
    item = base;
    item.bookmarks = {"b", "a"};
    QTest::newRow("bookmark order") << item;
    item = base;
    item.paths = {"/a", "/c"};
    QTest::newRow("paths") << item;
    item = base;
    item.owned = {};
    QTest::newRow("owned") << item;
    item = base;
    item.text = std::nullopt;
    QTest::newRow("text absent") << item;
    item = base;
    item.text = QString("");
    QTest::newRow("text empty") << item;
}

void TestItemJson::itemsDifferingInOneFieldAreNotEqual()
{
    QFETCH(TrayItem, changed);

    const TrayItem base = makeItem(Kind::files, {"a", "b"}, {"/a", "/b"}, {"o"}, QStringLiteral("t"));
    const TrayItem copy = base;
    // Shows first that equal items do compare equal; otherwise an operator that always returned
    // false would pass every row.
    QVERIFY(copy == base);
    QVERIFY2(!(changed == base), describe(changed).constData());
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestItemJson)
#include "tst_itemjson.moc"
