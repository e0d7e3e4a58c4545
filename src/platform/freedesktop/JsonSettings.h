#pragma once

#include "shelf/Settings.h"

#include <QJsonObject>

#include <memory>

class PosixFiles;

// The user's settings as one JSON object in $XDG_CONFIG_HOME/NuvakiTray/settings.json. JSON keeps the values' types,
// so a stored boolean and a stored string stay apart. The file is read afresh at every call, so a change made by hand
// or by another process counts from the next read; it is replaced atomically at every write.
class JsonSettings final : public Settings {
public:
    // The file in the user's configuration folder.
    JsonSettings();
    explicit JsonSettings(const QString& path);
    ~JsonSettings() override;
    JsonSettings(const JsonSettings&) = delete;
    JsonSettings& operator=(const JsonSettings&) = delete;

    QJsonValue value(const QString& key) const override;
    // Stores value under key; an undefined value removes the key. A file that cannot be read as a JSON object is
    // replaced by a fresh one holding only this key.
    void setValue(const QString& key, const QJsonValue& value) override;

    QString path() const { return m_path; }

private:
    // The file's object; empty when it is absent, unreadable, not JSON or not an object.
    QJsonObject read() const;

    QString m_path;
    std::unique_ptr<PosixFiles> m_files;
};
