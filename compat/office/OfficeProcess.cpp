#include "OfficeProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace office {

namespace {
constexpr int kRestartRequested = 81;  // LibreOffice's "restart me" after setting up a profile
constexpr int kMaxRestarts = 2;
constexpr int kPollMs = 100;

void EndGroup(QProcess &process, qint64 group) {
    KillGroup(group);
    process.kill();
    process.waitForFinished(5000);
}

TOfficeRunResult RunOnce(const QString &program, const QStringList &arguments, QDeadlineTimer deadline, int limitMs,
                         const TCancelFlag *cancel, const QString &step) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    StartsOwnGroup(process);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        throw EOfficeError(step + QStringLiteral(": LibreOffice did not start (") + process.errorString() + ')');
    const qint64 group = process.processId();
    while (!process.waitForFinished(kPollMs)) {
        if (process.state() == QProcess::NotRunning) break;
        if (cancel && cancel->load()) {
            EndGroup(process, group);
            throw EOfficeError(step + QStringLiteral(": cancelled"));
        }
        if (deadline.hasExpired()) {
            EndGroup(process, group);
            throw EOfficeError(step +
                               QStringLiteral(": LibreOffice did not finish within %1 ms and was ended").arg(limitMs));
        }
    }
    TOfficeRunResult result;
    result.output = QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() == QProcess::CrashExit)
        throw EOfficeError(step + QStringLiteral(": LibreOffice crashed. ") + result.output.right(400));
    result.exitCode = process.exitCode();
    // Helpers it may have left in its group go with it.
    KillGroup(group);
    return result;
}
}  // namespace

void StartsOwnGroup(QProcess &process) {
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

// `group` is the leader's pid taken while it ran: a finished QProcess reports 0, and kill(-0)
// would hit our own group.
void KillGroup(qint64 group) {
    if (group > 1 && ::getpgid(static_cast<pid_t>(group)) == group) ::kill(-static_cast<pid_t>(group), SIGKILL);
}

QString OfficeProgramDir() {
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (launcher.isEmpty()) return {};
    const QString dir = QFileInfo(QFileInfo(launcher).canonicalFilePath()).absolutePath();
    return QFileInfo::exists(dir + QStringLiteral("/soffice.bin")) ? dir : QString();
}

TOfficeRunResult RunOffice(const QStringList &arguments, int timeLimitMs, const TCancelFlag *cancel,
                           const QString &step) {
    const QString dir = OfficeProgramDir();
    if (dir.isEmpty()) throw EOfficeError(step + QStringLiteral(": LibreOffice is not installed (soffice not found)"));
    const QDeadlineTimer deadline(timeLimitMs);
    TOfficeRunResult result;
    for (int run = 0; run <= kMaxRestarts; ++run) {
        result = RunOnce(dir + QStringLiteral("/soffice.bin"), arguments, deadline, timeLimitMs, cancel, step);
        if (result.exitCode != kRestartRequested) return result;
    }
    throw EOfficeError(step + QStringLiteral(": LibreOffice kept asking to be restarted. ") + result.output.right(400));
}

}  // namespace office
