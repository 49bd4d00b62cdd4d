#pragma once
// One run of LibreOffice's soffice.bin, started as our own child (no launcher between us): it
// receives SIGKILL when the thread that started it ends, it runs in a process group of its
// own that is killed on a time-out or cancel, and the restart LibreOffice asks for after it
// has set up a new profile (exit code 81) is done here.

#include "Office.h"

#include <QStringList>

class QProcess;

namespace office {

struct TOfficeRunResult {
    int exitCode = -1;
    QString output;  // standard output and error, for error texts
};

// Makes `process` lead a process group of its own, which the kernel kills when the thread that
// starts it ends (start long-lived processes on the GUI thread). With `addressSpaceLimit` its
// address space is bounded (RLIMIT_AS).
void StartsOwnGroup(QProcess &process, qint64 addressSpaceLimit = 0);
// Kills the process group led by `group` (the leader's pid, taken while it ran) if it exists.
void KillGroup(qint64 group);

// The LibreOffice program folder (where soffice.bin is), or empty when not installed.
QString OfficeProgramDir();

// Runs soffice.bin with `arguments` until it exits. Raises EOfficeError naming `step` when it
// cannot start, crashes, outlives `timeLimitMs` (kind TimedOut), holds more than
// `memoryLimitBytes` (when given) of memory or fails near its address-space bound (kind
// TooLarge), or `cancel` is set.
TOfficeRunResult RunOffice(const QStringList &arguments, int timeLimitMs, const TCancelFlag *cancel,
                           const QString &step, qint64 memoryLimitBytes = 0);

}  // namespace office
