/*
 * Parses MIME types into a normalised form and uses that form to find a wanted type among those a
 * pasteboard offers. dataOf() and offers() both go through offeredAs(), so they agree on what
 * matches.
 */
#include "intake/MimeType.h"

#include "intake/Pasteboard.h"

namespace {

// Returns the offered spelling, not the wanted one, because the pasteboard looks up its bytes by
// exact text. Parameters count: "text/plain" does not match "text/plain;charset=utf-8". An offered
// type that fails to parse never equals the target.
std::optional<QString> offeredAs(const Pasteboard& pasteboard, const QString& wanted)
{
    const auto target = MimeType::parse(wanted);
    if (!target)
        return std::nullopt;
    for (const QString& offered : pasteboard.types()) {
        if (offered == wanted || MimeType::parse(offered) == target)
            return offered;
    }
    return std::nullopt;
}

} // namespace

std::optional<MimeType> MimeType::parse(const QString& text)
{
    const QStringList parts = text.split(u';');
    const QString essence = parts.first().trimmed().toLower();
    const qsizetype slash = essence.indexOf(u'/');
    if (slash <= 0 || slash == essence.size() - 1 || essence.indexOf(u'/', slash + 1) >= 0 || essence.contains(u' '))
        return std::nullopt;
    MimeType type{essence, {}};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString parameter = parts[i].trimmed();
        if (parameter.isEmpty())
            continue;
        const qsizetype equals = parameter.indexOf(u'=');
        if (equals <= 0)
            return std::nullopt;
        const QString name = parameter.left(equals).trimmed().toLower();
        QString value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (name == QLatin1String("charset"))
            value = value.toLower();
        // A repeated parameter keeps its last value. The map sorts by name, so the order in which
        // parameters were written does not affect equality.
        type.parameters.insert(name, value);
    }
    return type;
}

std::optional<QByteArray> MimeType::dataOf(const Pasteboard& pasteboard, const QString& wanted)
{
    const auto offered = offeredAs(pasteboard, wanted);
    if (!offered)
        return std::nullopt;
    return pasteboard.data(*offered);
}

bool MimeType::offers(const Pasteboard& pasteboard, const QString& wanted)
{
    return offeredAs(pasteboard, wanted).has_value();
}
