// File bookmarks as items.json carries them. A blob whose checksum does not match is refused before its records are
// read, so each input is also tried with its checksum made right: that lets the records themselves be fuzzed.
#include "FuzzSupport.h"

#include "platform/files/BookmarkFormat.h"

#include <vector>

namespace {

void check(QByteArrayView blob)
{
    const std::optional<BookmarkFormat::Contents> contents = BookmarkFormat::decode(blob);
    if (!contents)
        return;
    FUZZ_CHECK(contents->path.startsWith('/'), "a bookmark of a path that is not absolute");
    FUZZ_CHECK(!contents->path.contains('\0'), "a bookmark of a path with a NUL");
    FUZZ_CHECK(contents->mtime.nsec < 1000000000u, "nanoseconds beyond a second");
    FUZZ_CHECK(!contents->birth || contents->birth->nsec < 1000000000u, "birth nanoseconds beyond a second");
    const std::optional<BookmarkFormat::Contents> again = BookmarkFormat::decode(BookmarkFormat::encode(*contents));
    FUZZ_CHECK(again, "a bookmark written again does not read");
    FUZZ_CHECK(*again == *contents, "a bookmark written again reads as another");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (size >= 4) {
        // A buffer of exactly the blob's size, so that a read past its end is caught here too.
        std::vector<char> sealed(data, data + size);
        const quint32 crc = BookmarkFormat::crc32(QByteArrayView(sealed.data(), qsizetype(size - 4)));
        for (size_t i = 0; i < 4; ++i)
            sealed[size - 4 + i] = char((crc >> (8 * i)) & 0xFF);
        check(QByteArrayView(sealed.data(), qsizetype(size)));
    }
    return 0;
}
