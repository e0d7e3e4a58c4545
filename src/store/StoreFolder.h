#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <functional>
#include <optional>

// How a store folder operation ended: done, or failed with the system's reason (an errno value).
struct FolderResult {
    int error = 0;

    // A failure with error as its reason; one that set none is an I/O error.
    static FolderResult failure(int error) { return FolderResult{error != 0 ? error : EIO}; }
    explicit operator bool() const { return error == 0; }
    // The system's text for the reason.
    QString reason() const { return qt_error_string(error); }
};

// The store folder, opened once. Entries are named by paths relative to it whose parts are plain names
// ("items/<id>/photo.png"; "" is the folder itself). An implementation walks from the opened folder and never follows
// a symbolic link below it, so nothing it moves, writes or deletes lies outside the folder. Every operation that
// changes or reads the folder returns the system's reason when it fails, for the caller to tell (a listing that fails
// leaves it in errno); folders it makes are the user's alone (0700), and so are the files it writes (0600).
class StoreFolder {
public:
    enum class Lock {
        // This process alone holds the folder.
        exclusive,
        // Another process holds it.
        taken,
        // No lock could be had at all (a read-only folder, say): nobody can hold it.
        unavailable,
    };
    enum class ReadStatus { ok, absent, failed, tooLarge };
    struct ReadResult {
        ReadStatus status = ReadStatus::failed;
        QByteArray bytes = {};
        // The system's reason when the read failed.
        FolderResult failure = FolderResult::failure(EIO);
    };

    virtual ~StoreFolder() = default;

    // Takes the folder's exclusive lock, without waiting, and holds it while this object lives. When no lock can be
    // had, the reason is left in errno.
    virtual Lock lock() = 0;

    // Makes one folder (its parent must exist); done when a real folder is there afterwards, and then it is private.
    virtual FolderResult makeDir(const QString& relative) = 0;
    // The names directly inside a folder, hidden ones included, in no particular order.
    virtual std::optional<QStringList> list(const QString& relative) = 0;
    // The names of the regular files directly inside a folder (no symbolic link, folder, FIFO or device), hidden ones
    // included, in no particular order.
    virtual std::optional<QStringList> listFiles(const QString& relative) = 0;
    // Removes a file, or a folder with everything in it; a symbolic link is removed, never followed.
    virtual FolderResult remove(const QString& relative) = 0;
    // Gives up owned content the tray no longer needs: into the user's trash, or deleted where the folder was opened
    // to delete (the one-shot modes). A folder's entries go and then the emptied folder; a symbolic link goes itself,
    // never followed. Done when nothing is left at the name; what could not go stays where it was.
    virtual FolderResult discard(const QString& relative) = 0;
    // Renames; fails rather than replace an existing entry.
    virtual FolderResult move(const QString& from, const QString& to) = 0;
    // Makes a second name for a file by hard link, or for a folder a new folder holding hard links to everything in
    // it; nothing is copied and the old name stays. Fails rather than replace an existing entry, leaving nothing.
    virtual FolderResult link(const QString& from, const QString& to) = 0;
    // True when an entry of that name is there (a symbolic link counts as itself).
    virtual bool exists(const QString& relative) = 0;
    // The whole file when it holds at most maxBytes; absent only when nothing is at the path.
    virtual ReadResult read(const QString& relative, qint64 maxBytes) = 0;
    // A plain write that creates or truncates the file, synced.
    virtual FolderResult write(const QString& relative, const QByteArray& bytes) = 0;
    // Replaces the file in one step (a temporary file beside it, synced, renamed over it, the folder synced), so that
    // after a crash the file holds either the old or the new bytes.
    virtual FolderResult writeAtomic(const QString& relative, const QByteArray& bytes) = 0;
    // The same for the bytes of pieces one after another, which need not be joined in memory first (a long list is
    // saved from the texts of its items as they are kept).
    virtual FolderResult writeAtomicPieces(const QString& relative, const QList<QByteArrayView>& pieces)
    {
        qsizetype size = 0;
        for (const QByteArrayView piece : pieces)
            size += piece.size();
        QByteArray joined;
        joined.reserve(size);
        for (const QByteArrayView piece : pieces)
            joined.append(piece);
        return writeAtomic(relative, joined);
    }
    // Takes the pieces of a file being written: false when the write failed, and the producer then stops.
    using Sink = std::function<bool(QByteArrayView piece)>;
    // write() for bytes that produce hands to its sink in pieces as it makes them: each piece is written as it comes,
    // so that the file is on its way to the disk while the later ones are still being made. A producer that answers
    // false gives the write up (ECANCELED), the file left as far as it came, for the caller to remove.
    virtual FolderResult writeStreamed(const QString& relative, const std::function<bool(const Sink&)>& produce)
    {
        QByteArray joined;
        if (!produce([&](QByteArrayView piece) {
                joined.append(piece);
                return true;
            }))
            return FolderResult::failure(ECANCELED);
        return write(relative, joined);
    }
    // Removes the temporary files that interrupted atomic writes of that file left behind.
    virtual void removeLeftovers(const QString& relative) = 0;
};
