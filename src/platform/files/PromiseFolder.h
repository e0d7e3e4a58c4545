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

// The name given to a promised file whose proposed name leaves nothing ("ファイル", file).
QString fallbackName();

// A proposed name reduced to one plain name of the folder: what follows its last "/", cut at a NUL (sources that
// count the C string's terminator), control characters as spaces, unpaired surrogates (which the path form would
// turn back into raw bytes) as U+FFFD, surrounding white space and leading dots taken off (a hidden file would never
// become part of the item), and at most kMaxNameBytes bytes in UTF-8, its extension kept. When nothing is left, the
// fallback reduced the same way, and fallbackName() when that leaves nothing either.
QString reducedName(const QString& proposed, const QString& fallback = fallbackName());

// The n-th candidate for name in a folder: name itself for 1, else "stem n.ext", shortened to fit kMaxNameBytes.
QString candidate(const QString& name, int n);

// The first candidate for name that nothing in the folder bears yet (a dangling link counts); nothing when the
// folder cannot be read or every candidate is taken.
std::optional<QString> freeName(const QString& folder, const QString& name);

// file://HOST/path with this machine's host name, every byte of the path outside the unreserved set and "/"
// percent-encoded.
QByteArray fileUrl(const QString& path);

// A file the tray writes into the folder itself. It is made under a hidden temporary name with O_EXCL and
// O_NOFOLLOW, mode 0600, and takes its name only when committed, by a rename that never replaces anything; until
// then (and when it is dropped uncommitted) nothing under a visible name exists. Usable from any one thread at a time.
class Writer final {
public:
    // Opens the folder (not through a link) and makes the temporary file; null when either fails.
    static std::unique_ptr<Writer> create(const QString& folder);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool write(QByteArrayView bytes);
    qint64 size() const { return m_size; }
    // Names the file: the first free candidate for name (a link planted at a name counts as taken, and is left as it
    // is). The name it got, or nothing when the file could not be finished.
    std::optional<QString> commit(const QString& name);

private:
    Writer(int folder, int fd, QByteArray temporary);

    int m_folder;
    int m_fd;
    QByteArray m_temporary;
    qint64 m_size = 0;
    bool m_committed = false;
};

} // namespace PromiseFolder
