#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throw-away folder for one test, with helpers that build small file trees in it from relative paths.
class TempTree final {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // The absolute path of a relative one inside the tree ("" is the tree's root).
    QString path(const QString& relative = {}) const;
    // Writes a file, making its folders; returns its absolute path.
    QString file(const QString& relative, const QByteArray& content = "content");
    // Makes a folder with its parents; returns its absolute path.
    QString dir(const QString& relative);
    // Renames inside the tree (both relative); true on success.
    bool move(const QString& from, const QString& to);
    // Writes a file whose last name is the given raw bytes (not necessarily UTF-8); returns the path in string form.
    QString rawNameFile(const QString& folder, const QByteArray& name, const QByteArray& content = "raw");

private:
    QTemporaryDir m_dir;
};
