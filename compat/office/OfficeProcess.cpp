/*
 * Runs soffice.bin as a child in a process group of its own and watches it until it exits.
 * RunOffice finds the program folder, sets one deadline for all attempts and calls RunOnce again
 * while the exit code asks for a restart. RunOnce polls for exit, cancel, deadline and resident
 * memory from /proc. On cancel, the deadline or too much memory, it ends the whole group with
 * EndGroup and raises EOfficeError of the matching kind. StartsOwnGroup sets the group, the
 * parent-death signal and the address-space bound in the child before it executes, so KillGroup
 * can use the leader's pid as the group id.
 */
#include "OfficeProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace office {

namespace {
constexpr int kRestartRequested = 81;  // LibreOffice's "restart me" after setting up a profile
constexpr int kMaxRestarts = 2;
constexpr int kPollMs = 100;
// LibreOffice maps far more than it holds: about 0.5 GiB of address space before it reads a file.
constexpr int kAddressSpacePerMemory = 4;
constexpr qint64 kMinAddressSpace = qint64(2) << 30;

// Kills the group first so helpers go too, then the leader, and waits up to 5 s so the process is
// reaped.
void EndGroup(QProcess &process, qint64 group) {
    KillGroup(group);
    process.kill();
    process.waitForFinished(5000);
}

// Memory of a running process from /proc: resident now and the peak of its address space;
// zeros once it is gone.
struct TProcessMemory {
    qint64 resident = 0;
    qint64 peakAddressSpace = 0;
};

// Parses "VmRSS:" and "VmPeak:", whose values are in kB. "VmRSS:   204800 kB" gives 204800 × 1024
// bytes, or 200 MiB. A file that cannot be opened gives zeros.
TProcessMemory ReadProcessMemory(qint64 pid) {
    TProcessMemory memory;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return memory;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const auto kibibytes = [&line] {
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').front().toLongLong() * 1024;
        };
        if (line.startsWith("VmRSS:")) memory.resident = kibibytes();
        else if (line.startsWith("VmPeak:")) memory.peakAddressSpace = kibibytes();
    }
    return memory;
}

// Truncates: 1.9 MiB shows as "1 MiB".
QString Mebibytes(qint64 bytes) { return QString::number(bytes >> 20) + QStringLiteral(" MiB"); }

// The deadline is shared by all restarts; limitMs is only quoted in the message.
TOfficeRunResult RunOnce(const QString &program, const QStringList &arguments, QDeadlineTimer deadline, int limitMs,
                         qint64 memoryLimit, const TCancelFlag *cancel, const QString &step) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A 2 GiB memory limit bounds the address space at 8 GiB; 256 MiB gives max(1 GiB, 2 GiB) = 2
    // GiB. A limit of 0 leaves it unbounded.
    const qint64 addressSpaceLimit =
        memoryLimit > 0 ? std::max(memoryLimit * kAddressSpacePerMemory, kMinAddressSpace) : 0;
    StartsOwnGroup(process, addressSpaceLimit);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        throw EOfficeError(step + QStringLiteral(": LibreOffice did not start (") + process.errorString() + ')');
    // Because of setpgid(0, 0) in the child, its pid is also its group id. It is taken now, while
    // the process runs.
    const qint64 group = process.processId();
    TProcessMemory seen;
    while (!process.waitForFinished(kPollMs)) {
        if (process.state() == QProcess::NotRunning) break;
        if (cancel && cancel->load()) {
            EndGroup(process, group);
            throw EOfficeError(step + QStringLiteral(": cancelled"));
        }
        if (deadline.hasExpired()) {
            EndGroup(process, group);
            throw EOfficeError(
                step + QStringLiteral(": LibreOffice did not finish within %1 ms and was ended").arg(limitMs),
                EOfficeError::TKind::TimedOut);
        }
        // A reading with a zero peak means the /proc entry is gone, so the last good values are
        // kept for the crash check below.
        if (const TProcessMemory now = ReadProcessMemory(group); now.peakAddressSpace > 0) seen = now;
        if (memoryLimit > 0 && seen.resident > memoryLimit) {
            EndGroup(process, group);
            throw EOfficeError(step + QStringLiteral(": the lesson is too large: LibreOffice held %1, more than its "
                                                     "memory limit of %2, and was ended")
                                          .arg(Mebibytes(seen.resident), Mebibytes(memoryLimit)),
                               EOfficeError::TKind::TooLarge);
        }
    }
    TOfficeRunResult result;
    result.output = QString::fromLocal8Bit(process.readAll());
    // A peak above half the bound is taken as the cause. With an 8 GiB bound, a crash at a 5 GiB
    // peak is reported as TooLarge.
    if (process.exitStatus() == QProcess::CrashExit) {
        // An allocation refused at the address-space bound ends LibreOffice with an abort.
        if (addressSpaceLimit > 0 && seen.peakAddressSpace > addressSpaceLimit / 2)
            throw EOfficeError(step + QStringLiteral(": the lesson is too large: LibreOffice failed at %1 of its "
                                                     "address-space limit of %2")
                                          .arg(Mebibytes(seen.peakAddressSpace), Mebibytes(addressSpaceLimit)),
                               EOfficeError::TKind::TooLarge);
        throw EOfficeError(step + QStringLiteral(": LibreOffice crashed. ") + result.output.right(400));
    }
    result.exitCode = process.exitCode();
    // Helpers it may have left in its group go with it.
    KillGroup(group);
    return result;
}
}  // namespace

// The modifier runs in the child between fork and exec. The soft and hard limits are set alike, so
// the child cannot raise its bound.
void StartsOwnGroup(QProcess &process, qint64 addressSpaceLimit) {
    process.setChildProcessModifier([addressSpaceLimit] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (addressSpaceLimit > 0) {
            const rlimit bound{rlim_t(addressSpaceLimit), rlim_t(addressSpaceLimit)};
            ::setrlimit(RLIMIT_AS, &bound);
        }
    });
}

// `group` is the leader's pid taken while it ran: a finished QProcess reports 0, and kill(-0)
// would hit our own group.
void KillGroup(qint64 group) {
    // group > 1 excludes 0 and init. The getpgid check kills only while that pid still leads a
    // group of the same id.
    if (group > 1 && ::getpgid(static_cast<pid_t>(group)) == group) ::kill(-static_cast<pid_t>(group), SIGKILL);
}

QString OfficeProgramDir() {
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (launcher.isEmpty()) return {};
    // canonicalFilePath follows symlinks, so a soffice link on the PATH leads to the folder it
    // points into.
    const QString dir = QFileInfo(QFileInfo(launcher).canonicalFilePath()).absolutePath();
    return QFileInfo::exists(dir + QStringLiteral("/soffice.bin")) ? dir : QString();
}

TOfficeRunResult RunOffice(const QStringList &arguments, int timeLimitMs, const TCancelFlag *cancel,
                           const QString &step, qint64 memoryLimitBytes) {
    const QString dir = OfficeProgramDir();
    if (dir.isEmpty()) throw EOfficeError(step + QStringLiteral(": LibreOffice is not installed (soffice not found)"));
    // Made once, so restarts spend the same time budget.
    const QDeadlineTimer deadline(timeLimitMs);
    TOfficeRunResult result;
    // kMaxRestarts of 2 allows three runs. If each asks for a restart, the error below is raised.
    for (int run = 0; run <= kMaxRestarts; ++run) {
        result = RunOnce(dir + QStringLiteral("/soffice.bin"), arguments, deadline, timeLimitMs, memoryLimitBytes,
                         cancel, step);
        if (result.exitCode != kRestartRequested) return result;
    }
    throw EOfficeError(step + QStringLiteral(": LibreOffice kept asking to be restarted. ") + result.output.right(400));
}

}  // namespace office
