// The text/uri-list and text/x-moz-url forms other applications put on pasteboards, and the local paths read from
// their file URIs.
#include "FuzzSupport.h"

#include "intake/UriList.h"
#include "store/FilePath.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A local path read from a URI: absolute, without NUL, and written as a file URI that reads back as itself.
void checkPath(const QString& path)
{
    const QByteArray bytes = FilePath::toBytes(path);
    FUZZ_CHECK(bytes.startsWith('/'), "a local path that is not absolute");
    FUZZ_CHECK(!bytes.contains('\0'), "a local path with a NUL");
    FUZZ_CHECK(FilePath::fromBytes(bytes) == path, "a local path that is not in the store's string form");
    const std::optional<QString> again = UriList::localPath(UriList::fileUri(path));
    FUZZ_CHECK(again && *again == path, "the file URI of a local path does not read back as the path");
}

void checkEntries(const QList<QByteArray>& entries)
{
    for (const QByteArray& entry : entries) {
        FUZZ_CHECK(!entry.isEmpty(), "an empty entry");
        FUZZ_CHECK(!isBlank(entry.front()) && !isBlank(entry.back()), "an entry with white space around it");
        FUZZ_CHECK(!entry.contains('\n'), "an entry holding a line break");
        if (const std::optional<QString> path = UriList::localPath(entry))
            checkPath(*path);
        if (const std::optional<QUrl> url = UriList::absoluteUrl(entry))
            FUZZ_CHECK(url->isValid() && !url->scheme().isEmpty() && !url->isRelative(), "an address not absolute");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);

    const QList<QByteArray> entries = UriList::entries(input);
    checkEntries(entries);
    for (const QByteArray& entry : entries)
        FUZZ_CHECK(!entry.startsWith('#'), "a comment line taken for a URI");
    // A list written from the entries reads back as the same entries.
    FUZZ_CHECK(UriList::entries(UriList::encode(entries)) == entries, "a written list reads as other entries");

    checkEntries(UriList::mozEntries(input));

    if (const std::optional<QString> path = UriList::localPath(input))
        checkPath(*path);
    return 0;
}
