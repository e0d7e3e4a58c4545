#pragma once

#include "platform/PosixFiles.h"

#include <QSet>
#include <QString>

// Real file operations with failures switched on by the test, to show what the store does when the disk says no.
class FaultyFiles final : public FileOps {
public:
    enum Op { MakeDirs = 1, List = 2, Remove = 4, Move = 8, Read = 16, Write = 32, WriteAtomic = 64 };

    // Every call of the operations in the mask fails from now on.
    void failAlways(int ops) { m_failing = ops; }
    // Paths containing this text fail for every operation that can fail.
    void failPathsContaining(const QString& text) { m_badPaths.insert(text); }
    void clearFailures()
    {
        m_failing = 0;
        m_badPaths.clear();
    }
    int calls(Op op) const;

    bool makeDirs(const QString& path) override;
    std::optional<QStringList> list(const QString& folder) override;
    bool isRealDir(const QString& path) override;
    bool remove(const QString& path) override;
    bool move(const QString& from, const QString& to) override;
    bool exists(const QString& path) override;
    ReadResult read(const QString& path) override;
    bool write(const QString& path, const QByteArray& bytes) override;
    bool writeAtomic(const QString& path, const QByteArray& bytes) override;
    bool isTrashed(const QString& path) override;

private:
    bool fails(Op op, const QString& path, const QString& other = {});

    PosixFiles m_real;
    int m_failing = 0;
    QSet<QString> m_badPaths;
    int m_calls[7] = {};
};
