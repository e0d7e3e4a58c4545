#include "intake/Intake.h"

#include "intake/UriList.h"
#include "store/FilePath.h"

// Apart from the rest of the intake: the command line's files are read before anything else of the program is loaded.

namespace Intake {

QStringList openedFiles(const QStringList& arguments, const QString& workingDir, QStringList* dropped)
{
    QStringList paths;
    const auto drop = [dropped](const QString& argument) {
        if (dropped)
            dropped->append(argument);
    };
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            if (auto path = UriList::localPath(FilePath::toBytes(argument)))
                paths.append(FilePath::normalized(*path));
            else
                drop(argument);
            continue;
        }
        const qsizetype scheme = argument.indexOf(QLatin1String("://"));
        if (scheme > 0 && !argument.left(scheme).contains(u'/')) {
            drop(argument);
            continue;
        }
        paths.append(FilePath::absolute(argument, workingDir));
    }
    return paths;
}

} // namespace Intake
