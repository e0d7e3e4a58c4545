#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

// The owned folder that a promised file is received into: the names a source proposes, reduced to plain names that
// stay inside it, and the files the tray writes there itself, made exclusively and never through a link.
namespace PromiseFolder {

// The longest name a Linux file system takes, in bytes.
constexpr int kMaxNameBytes = 255;

// How far the receiving of one promised file may go, whoever writes it: at most maxBytes, within timeout seconds of
// its start, and no progress for stallTimeout seconds ends it too (where progress can be seen).
struct Bounds {
    qint64 maxBytes = qint64(2) << 30;
    double timeout = 600;
    double stallTimeout = 30;
};

// The name given to a promised file whose proposed name leaves nothing ("File", in the user's language).
QString fallbackName();

// A proposed name reduced to one plain name of the folder: what follows its last "/", cut at a NUL (sources that
// count the C string's terminator), control characters as spaces, unpaired surrogates (which the path form would
// turn back into raw bytes) as U+FFFD, surrounding white space and leading dots taken off (a hidden file would never
// become part of the item), and at most kMaxNameBytes bytes in UTF-8, its extension kept. When nothing is left, the
// fallback reduced the same way, and fallbackName() when that leaves nothing either.
QString reducedName(const QString& proposed, const QString& fallback = fallbackName());

// The n-th candidate for name in a folder: name itself for 1, else "stem n.ext", shortened to fit kMaxNameBytes;
// a numbered candidate is never the first one (a name that already ends in " n" at the limit is cut further).
QString candidate(const QString& name, int n);

// The first candidate for name that nothing in the folder bears yet (a dangling link counts); nothing when the
// folder cannot be read or every candidate is taken.
std::optional<QString> freeName(const QString& folder, const QString& name);

// True when name in the folder is a regular file that has no other name: what a source that says it saved the file
// must have made there. Anything else under that name (a symbolic link, a FIFO, a folder, a second name of a file
// elsewhere) is removed, never followed, and false is answered.
bool keepDelivered(const QString& folder, const QString& name);

// file://HOST/path with this machine's host name, every byte of the path outside the unreserved set and "/"
// percent-encoded.
QByteArray fileUrl(const QString& path);

// A file the tray writes into the folder itself. It is made under a hidden temporary name with O_EXCL and
// O_NOFOLLOW, mode 0600, and takes its name only when committed, by a rename that never replaces anything; until
// then (and when it is dropped uncommitted) nothing under a visible name exists. It takes at most maxBytes. Usable
// from any one thread at a time.
class Writer final {
public:
    // Opens the folder (not through a link) and makes the temporary file; null when either fails.
    static std::unique_ptr<Writer> create(const QString& folder, qint64 maxBytes = Bounds().maxBytes);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // False when the bytes could not be written, or would take the file beyond maxBytes (then nothing is written).
    bool write(QByteArrayView bytes);
    qint64 size() const { return m_size; }
    // True once a write was refused for the bound.
    bool full() const { return m_full; }
    // Names the file: the first free candidate for name (a link planted at a name counts as taken, and is left as it
    // is). The name it got, or nothing when the file could not be finished.
    std::optional<QString> commit(const QString& name);

private:
    Writer(int folder, int fd, QByteArray temporary, qint64 maxBytes);

    int m_folder;
    int m_fd;
    QByteArray m_temporary;
    qint64 m_maxBytes;
    qint64 m_size = 0;
    bool m_full = false;
    bool m_committed = false;
};

} // namespace PromiseFolder
