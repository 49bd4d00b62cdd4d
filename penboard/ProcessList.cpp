#include "ProcessList.h"

#include <QDir>
#include <QFileInfo>

bool IsProcessRunning(const QString &name) {
    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid) continue;
        // The link names the executable in full; the process name in /proc is cut short.
        const QString path = QFileInfo(proc.filePath(entry + QStringLiteral("/exe"))).symLinkTarget();
        if (path.isEmpty()) continue;
        if (QFileInfo(path).fileName().compare(name, Qt::CaseInsensitive) == 0 ||
            path.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
