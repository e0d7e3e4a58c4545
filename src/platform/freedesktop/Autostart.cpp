/*
 * Turns start at login on and off through a single desktop entry file. Nothing about the entry's
 * state is kept in memory: enabled() reads the file at each call, and setEnabled(true) builds the
 * whole text anew from the stored command, which execLine() joins from arguments escaped one by
 * one in quotedForExec(). When a file operation fails, errno supplies the reason that is logged.
 */
#include "platform/freedesktop/Autostart.h"

#include "platform/PlatformLog.h"
#include "platform/files/PosixFiles.h"
#include "store/FilePath.h"

#include <QStandardPaths>

#include <algorithm>

#include <cerrno>
#include <cstring>

namespace {

constexpr qint64 kMaxEntryBytes = 1 << 20;

// Hidden=true in the [Desktop Entry] group.
bool hidden(const QByteArray& entry)
{
    // Keys count only after the [Desktop Entry] header and before the next one. The first Hidden
    // key found there decides, whatever follows it.
    bool inGroup = false;
    for (QByteArray line : entry.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // "Hidden = true" splits at index 7 and both halves are trimmed, so it matches;
        // "#Hidden=true" does not. An index of -1 (no equals sign) or 0 (no key) is passed over.
        if (inGroup && equals > 0 && line.left(equals).trimmed() == "Hidden")
            return line.mid(equals + 1).trimmed() == "true";
    }
    return false;
}

} // namespace

Autostart::Autostart(QStringList command)
    : Autostart(std::move(command), defaultEntry())
{
}

Autostart::Autostart(QStringList command, QString entry)
    : m_command(std::move(command))
    , m_entry(std::move(entry))
{
}

QString Autostart::defaultEntry()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/nuvaki-tray.desktop");
}

QString Autostart::quotedForExec(const QString& program)
{
    // A percent sign is doubled (field codes). Reserved characters force quoting; inside quotes ", `, $ and \ are
    // escaped with a backslash, and every backslash of the value is doubled once more by the file's string escaping.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted too, or it would vanish from the command line.
    const bool quote = program.isEmpty() ||
                       std::any_of(program.cbegin(), program.cend(), [](QChar c) { return reserved.contains(c); });
    QString out = quote ? QStringLiteral("\"") : QString();
    // For example, a$b becomes "a\\$b": the file's string escaping reduces the two backslashes to
    // one, and the Exec quoting takes that one away. 50% holds nothing reserved and becomes 50%%
    // without quotes.
    for (const QChar c : program) {
        if (c == u'%')
            out.append(QStringLiteral("%%"));
        else if (c == u'\n')
            out.append(QStringLiteral("\\n"));
        else if (c == u'\\')
            out.append(QStringLiteral("\\\\\\\\"));
        else if (quote && (c == u'"' || c == u'`' || c == u'$'))
            out.append(QStringLiteral("\\\\") + c);
        else
            out.append(c);
    }
    return quote ? out + u'"' : out;
}

QString Autostart::execLine(const QStringList& command)
{
    QStringList quoted;
    for (const QString& argument : command)
        quoted.append(quotedForExec(argument));
    return quoted.join(u' ');
}

bool Autostart::enabled() const
{
    PosixFiles files;
    const auto read = files.read(m_entry, kMaxEntryBytes);
    return read.status == PosixFiles::ReadStatus::ok && !hidden(read.bytes);
}

bool Autostart::setEnabled(bool on)
{
    PosixFiles files;
    if (!on) {
        const bool removed = files.remove(m_entry);
        // Copied before exists() runs, as later calls may overwrite errno.
        const int error = errno;
        // A failed removal counts as success when no file is there, so turning it off twice
        // returns true.
        if (!removed && files.exists(m_entry)) {
            qCWarning(lcPlatform).noquote().nospace()
                << "cannot remove the login item " << m_entry << ": " << std::strerror(error);
            return false;
        }
        return true;
    }
    // A desktop entry carries the translations of its name itself, as the installed one does.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=NuvakiTray\n"
                                         "Name[ja]=ぬばきトレイ\n"
                                         "Exec=%1\n"
                                         "Icon=nuvaki-tray\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execLine(m_command));
    // The folder has to exist before the write, which is skipped when makeDirs() fails. The new
    // text has no Hidden key, so replacing a hidden entry enables it again.
    if (!files.makeDirs(FilePath::parent(m_entry)) || !files.writeAtomic(m_entry, entry.toUtf8())) {
        const int error = errno;
        qCWarning(lcPlatform).noquote().nospace()
            << "cannot write the login item " << m_entry << ": " << std::strerror(error);
        return false;
    }
    return true;
}
