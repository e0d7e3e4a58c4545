// The name a source proposes for a promised file (X Direct Save's property, Mozilla's dest-filename), reduced to a
// plain name of the owned folder, and the file the tray writes under it there.
//
// Input: the property's type up to the first line break, then the proposed bytes, then (after kSeparator) the
// fallback name as UTF-8. The first byte of the type picks the candidate number that is also tried.
#include "FuzzSupport.h"

#include "intake/UriList.h"
#include "platform/promises/PromiseFolder.h"
#include "platform/promises/X11DirectSave.h"
#include "store/FilePath.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kSeparator = "\n--nuvaki--\n";

// A name that stays where it is put: one entry of the folder, not hidden, within the file system's limit, and the
// same after another reduction.
void checkPlain(const QString& name, const char* what)
{
    const QByteArray bytes = FilePath::toBytes(name);
    FUZZ_CHECK(!bytes.isEmpty(), what);
    FUZZ_CHECK(!bytes.contains('/') && !bytes.contains('\0'), what);
    FUZZ_CHECK(bytes != "." && bytes != "..", what);
    FUZZ_CHECK(!bytes.startsWith('.'), what);
    FUZZ_CHECK(bytes.size() <= PromiseFolder::kMaxNameBytes, what);
    FUZZ_CHECK(FilePath::fromBytes(bytes) == name, what);
    for (const QChar c : name)
        FUZZ_CHECK(c.unicode() >= 0x20 && !(c.unicode() >= 0x7F && c.unicode() <= 0x9F), what);
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The folder a promise is received into, and one beside it that nothing may reach.
struct Folders {
    QString inside;
    QString outside;
};

const Folders& folders()
{
    static const Folders made = [] {
        Folders f{FuzzSupport::scratch() + QStringLiteral("/items/FOLDER"),
                  FuzzSupport::scratch() + QStringLiteral("/outside")};
        if (!QDir().mkpath(f.inside) || !QDir().mkpath(f.outside))
            FuzzSupport::fail("cannot make the folders", __FILE__, __LINE__);
        return f;
    }();
    return made;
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
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArray type = lineEnd < 0 ? QByteArray() : input.first(lineEnd);
    const QByteArray rest = lineEnd < 0 ? input : input.sliced(lineEnd + 1);
    const qsizetype split = rest.indexOf(kSeparator);
    const QByteArray proposedBytes = split < 0 ? rest : rest.first(split);
    const QString fallback = split < 0 ? QString() : QString::fromUtf8(rest.sliced(split + kSeparator.size()));

    const QString proposed = X11DirectSave::proposedName(type, proposedBytes);
    const QString name = PromiseFolder::reducedName(proposed, fallback);
    checkPlain(name, "a reduced name that is not a plain name");
    FUZZ_CHECK(PromiseFolder::reducedName(name) == name, "a reduced name that reduces again to another");

    const int n = 2 + (type.isEmpty() ? 0 : quint8(type.front()) * 41);
    const QString other = PromiseFolder::candidate(name, n);
    checkPlain(other, "a candidate that is not a plain name");
    FUZZ_CHECK(other != name, "a further candidate equal to the name");

    // The URL handed to the source names exactly that file of the folder.
    const Folders& where = folders();
    const QString path = FilePath::join(where.inside, name);
    const QByteArray url = PromiseFolder::fileUrl(path);
    const std::optional<QString> back = UriList::localPath(url);
    FUZZ_CHECK(back && *back == path, "the URL given to the source names another path");

    // With the name taken by a link to a file outside, the tray's own file gets the next free name and the link and
    // what it points to stay as they are.
    const bool planted = !type.isEmpty() && (type.front() & 1);
    const QByteArray target = FilePath::toBytes(where.outside + QStringLiteral("/victim"));
    if (planted) {
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd >= 0 && ::write(fd, "mine", 4) == 4 && ::close(fd) == 0, "cannot write the victim");
        FUZZ_CHECK(::symlink(target.constData(), FilePath::toBytes(path).constData()) == 0, "cannot plant the link");
    }
    const std::optional<QString> free = PromiseFolder::freeName(where.inside, name);
    FUZZ_CHECK(free && *free == (planted ? PromiseFolder::candidate(name, 2) : name), "a free name that is taken");

    auto writer = PromiseFolder::Writer::create(where.inside);
    FUZZ_CHECK(writer, "cannot write into the folder");
    FUZZ_CHECK(writer->write(proposedBytes), "cannot write the file");
    const std::optional<QString> committed = writer->commit(name);
    writer.reset();
    FUZZ_CHECK(committed && *committed == *free, "the file took another name than the free one");
    const QByteArray committedPath = FilePath::toBytes(FilePath::join(where.inside, *committed));
    struct stat st;
    FUZZ_CHECK(::lstat(committedPath.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 &&
                   st.st_size == proposedBytes.size(),
               "the written file is not the private regular file asked for");
    QStringList expected{*committed};
    if (planted)
        expected.append(name);
    expected.sort();
    QStringList found = folderEntries(where.inside);
    found.sort();
    FUZZ_CHECK(found == expected, "the folder holds other entries than the file");
    FUZZ_CHECK(folderEntries(where.outside) == (planted ? QStringList{QStringLiteral("victim")} : QStringList()),
               "something was written outside the folder");
    if (planted) {
        FUZZ_CHECK(::lstat(target.constData(), &st) == 0 && st.st_size == 4, "the link's target was changed");
        FUZZ_CHECK(::unlink(FilePath::toBytes(path).constData()) == 0 && ::unlink(target.constData()) == 0,
                   "cannot clear the link");
    }
    FUZZ_CHECK(::unlink(committedPath.constData()) == 0, "cannot clear the file");
    return 0;
}
