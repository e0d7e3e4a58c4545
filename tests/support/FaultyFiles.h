#pragma once

#include "platform/files/PosixFiles.h"

#include <QSet>

#include <QString>
#include <cerrno>

// Real file operations with failures switched on by the test, to show what the store does when the disk says no.
// The store folder it opens is a real one whose operations fail as the test says; paths are matched as the store
// names them, relative to its folder.
class FaultyFiles final : public FileOps {
public:
    enum Op {
        MakeDirs = 1,
        List = 2,
        Remove = 4,
        Move = 8,
        Read = 16,
        Write = 32,
        WriteAtomic = 64,
        Link = 128,
        Lock = 256,
        Open = 512,
        Discard = 1024,
    };

    // The real file operations, giving up owned content into a trash when one is given (deleting it otherwise).
    explicit FaultyFiles(std::shared_ptr<PosixTrash> trash = {})
        : m_real(std::move(trash))
    {
    }

    // Every call of the operations in the mask fails from now on.
    void failAlways(int ops) { m_failing = ops; }
    // Paths containing this text fail for every operation that can fail.
    void failPathsContaining(const QString& text) { m_badPaths.insert(text); }
    // The reason a failing call gives (in its result, or in errno): EIO unless told.
    void failWith(int error) { m_error = error; }
    void clearFailures()
    {
        m_failing = 0;
        m_badPaths.clear();
    }
    int calls(Op op) const;

    std::unique_ptr<StoreFolder> openFolder(const QString& dir) override;
    bool exists(const QString& path) override;
    bool isTrashed(const QString& path) override;

    // Whether a call of op on these paths fails now, with the reason in errno; counts the call.
    bool fails(Op op, const QString& path, const QString& other = {});

private:
    PosixFiles m_real;
    int m_failing = 0;
    int m_error = EIO;
    QSet<QString> m_badPaths;
    int m_calls[11] = {};
};
