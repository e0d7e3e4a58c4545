/*
 * Keeps settings in a JSON file, with no copy in memory. value() parses the file at each call, and
 * setValue() reads the whole object, changes one key and writes everything back. A failed write is
 * only logged, so the caller is not told.
 */
#include "platform/freedesktop/JsonSettings.h"

#include "platform/PlatformLog.h"

#include "platform/files/PosixFiles.h"
#include "store/FilePath.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace {

// Far more than three switches need; a larger file is not ours to read.
constexpr qint64 kMaxSettingsBytes = 1 << 20;

QString defaultPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return FilePath::fromBytes(QFile::encodeName(config + QStringLiteral("/NuvakiTray/settings.json")));
}

} // namespace

JsonSettings::JsonSettings()
    : JsonSettings(defaultPath())
{
}

// Defined here because the header only declares PosixFiles, and unique_ptr needs the complete type
// to delete it.
JsonSettings::~JsonSettings() = default;

JsonSettings::JsonSettings(const QString& path)
    : m_path(path)
    , m_files(std::make_unique<PosixFiles>())
{
}

QJsonValue JsonSettings::value(const QString& key) const
{
    return read().value(key);
}

void JsonSettings::setValue(const QString& key, const QJsonValue& value)
{
    // Starting from the file's present content keeps the other keys: {"a":1} with b set to true
    // becomes {"a":1,"b":true}.
    QJsonObject object = read();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    if (!m_files->makeDirs(FilePath::parent(m_path)) ||
        !m_files->writeAtomic(m_path, QJsonDocument(object).toJson(QJsonDocument::Indented))) {
        const int error = errno;
        qCWarning(lcPlatform).noquote().nospace()
            << "cannot write the settings file " << m_path << ": " << std::strerror(error);
    }
}

QJsonObject JsonSettings::read() const
{
    const PosixFiles::ReadResult result = m_files->read(m_path, kMaxSettingsBytes);
    if (result.status != PosixFiles::ReadStatus::ok)
        return {};
    // Text that does not parse gives a null document, whose object() is empty, as it is for an
    // array.
    return QJsonDocument::fromJson(result.bytes).object();
}
