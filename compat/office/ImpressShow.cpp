/*
 * Runs a LibreOffice Impress slide show as two child processes. One is soffice.bin, listening on a
 * pipe named uniquely for each show; the other is a Python helper that connects through that pipe
 * and exchanges lines on its standard input and output. Starting is a chain of events: Begin
 * starts both processes, the helper's first line reports the slide count, and LookForWindow polls
 * until the office process group shows a full-screen window, which goes to the ready handler. Ask
 * sends commands while the show runs. Every error goes through Fail, which ends both processes
 * once and reports later from the event loop; Quit closes either waiting or by handing the
 * processes to a TProcessReaper that the next show waits for.
 */
#include "ImpressShow.h"

#include "OfficeProcess.h"
#include "OfficeWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QUuid>

// The helper script is in this static library's resource, which nothing else refers to.
static void InitOfficeResource() { Q_INIT_RESOURCE(office); }

namespace office {

namespace {
// Debian's python3-uno belongs to the system's python3, not to one earlier on PATH.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kPythonUno = QStringLiteral("/usr/lib/python3/dist-packages/uno.py");
const QString kHelperResource = QStringLiteral(":/office/impress_show.py");
constexpr int kRestartRequested = 81;  // LibreOffice's "restart me" after setting up a profile
// Counts every start, the first included, so a restart request is honoured twice at most.
constexpr int kMaxOfficeStarts = 3;
constexpr int kWindowPollMs = 50;
// Shared by every wait for a process to end: the reaper's limit, EndProcesses and a waiting Quit.
constexpr int kCloseLimitMs = 3000;
constexpr qsizetype kOutputKept = 4096;

// Keeps only the newest output: 4000 kept bytes plus 200 new leave the last 4096.
void Keep(QByteArray &buffer, const QByteArray &more) {
    buffer += more;
    if (buffer.size() > kOutputKept) buffer = buffer.right(kOutputKept);
}

// Processes told to quit, left to end on their own time and killed at the limit; it goes
// once they have ended.
class TProcessReaper final : public QObject {
public:
    // Takes the processes over as its children and checks again each time one ends. The
    // single-shot timer ends whatever is left at the limit, and the first Reap covers processes
    // that had already ended.
    TProcessReaper(QList<QProcess *> processes, QList<qint64> groups, int limitMs)
        : m_processes(std::move(processes)), m_groups(std::move(groups)) {
        for (QProcess *process : m_processes) {
            process->setParent(this);
            connect(process, &QProcess::finished, this, &TProcessReaper::Reap);
        }
        QTimer::singleShot(limitMs, this, [this] {
            End();
            deleteLater();
        });
        Reap();
    }
    ~TProcessReaper() override { End(); }

private:
    void Reap() {
        for (QProcess *process : m_processes)
            if (process->state() != QProcess::NotRunning) return;
        End();
        deleteLater();
    }
    void End() {
        // std::exchange empties the list, so the groups are killed once even though the destructor
        // calls End again.
        for (qint64 group : std::exchange(m_groups, {})) KillGroup(group);
        for (QProcess *process : m_processes) {
            process->kill();
            process->waitForFinished(kCloseLimitMs);
        }
    }

    QList<QProcess *> m_processes;
    QList<qint64> m_groups;
};
}  // namespace

// Returns the first missing requirement as text for the user, or an empty string when the show can
// run.
QString ImpressShowMissing(const QString &programDir) {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("the slide show needs the X11 display platform (xcb)");
    if (programDir.isEmpty()) return QStringLiteral("LibreOffice is not installed (soffice not found)");
    if (!QFileInfo::exists(programDir + QStringLiteral("/libvclplug_gtk3lo.so")))
        return QStringLiteral("LibreOffice's gtk3 back-end is not installed (package libreoffice-gtk3)");
    if (!QFileInfo::exists(kPython) || !QFileInfo::exists(kPythonUno))
        return QStringLiteral("python3 with UNO is not installed (package python3-uno)");
    return {};
}

TImpressShow::TImpressShow(TShowSetup setup, THandlers handlers)
    : m_setup(std::move(setup)),
      m_handlers(std::move(handlers)),
      m_office(new QProcess(this)),
      m_helper(new QProcess(this)) {
    // The unique name makes each show's helper reach its own office process.
    m_pipeName = QStringLiteral("studiocast-show-") + QUuid::createUuid().toString(QUuid::Id128);
    // Office's output and the helper's standard error both feed m_officeOutput, the tail quoted in
    // errors. The helper's standard output is kept apart for its answers.
    m_office->setProcessChannelMode(QProcess::MergedChannels);
    StartsOwnGroup(*m_office);
    StartsOwnGroup(*m_helper);
    connect(m_office, &QProcess::readyRead, this, [this] { Keep(m_officeOutput, m_office->readAll()); });
    connect(m_office, &QProcess::finished, this, &TImpressShow::OfficeFinished);
    connect(m_helper, &QProcess::readyReadStandardOutput, this, &TImpressShow::HelperOutput);
    connect(m_helper, &QProcess::readyReadStandardError, this,
            [this] { Keep(m_officeOutput, m_helper->readAllStandardError()); });
    connect(m_helper, &QProcess::finished, this, &TImpressShow::HelperFinished);

    // One deadline covers the whole start, office restarts included, and the helper is told what
    // remains of it.
    m_startDeadline = QDeadlineTimer(m_setup.startLimitMs);
    m_startLimit.setSingleShot(true);
    connect(&m_startLimit, &QTimer::timeout, this, [this] {
        Fail(QStringLiteral("slide show: LibreOffice did not show it within %1 ms and was ended. ")
                 .arg(m_setup.startLimitMs) +
             OfficeTail());
    });
    m_startLimit.start(m_setup.startLimitMs);
    m_windowPoll.setInterval(kWindowPollMs);
    connect(&m_windowPoll, &QTimer::timeout, this, &TImpressShow::LookForWindow);

    // A previous show that is still being reaped holds its processes for up to kCloseLimitMs. This
    // one starts when that reaper is destroyed, and otherwise at once.
    QObject *previous = m_setup.quitting ? m_setup.quitting->data() : nullptr;
    if (previous) connect(previous, &QObject::destroyed, this, &TImpressShow::Begin);
    else Begin();
}

TImpressShow::~TImpressShow() { Close(); }

// The state check drops a start that comes after the show already failed or was closed, and a
// failed office start skips the helper.
void TImpressShow::Begin() {
    if (m_state != TState::Starting) return;
    StartOffice();
    if (m_state == TState::Starting) StartHelper();
}

// Also used for each restart, and each start is counted in m_officeStarts.
void TImpressShow::StartOffice() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The default X11 back-end neither paints the show nor takes its keys; gtk3 does both.
    environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gtk3"));
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    m_office->setProcessEnvironment(environment);
    ++m_officeStarts;
    // The accept argument lets the helper connect over the named pipe with the UNO remote
    // protocol. The other switches keep office from showing a start window or a default document,
    // restoring documents or checking locks.
    m_office->start(m_setup.programDir + QStringLiteral("/soffice.bin"),
                    {QStringLiteral("-env:UserInstallation=") + m_setup.profileUrl,
                     QStringLiteral("--accept=pipe,name=%1;urp;StarOffice.ComponentContext").arg(m_pipeName),
                     QStringLiteral("--invisible"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                     QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck")});
    if (!m_office->waitForStarted(10000)) {
        Fail(QStringLiteral("slide show: LibreOffice did not start (") + m_office->errorString() + ')');
        return;
    }
    // The process id serves as the group id later passed to KillGroup.
    m_officeGroup = m_office->processId();
}

// The helper script is copied out of the resource into the work directory once, and an existing
// copy is reused.
void TImpressShow::StartHelper() {
    InitOfficeResource();
    const QString script = m_setup.work->filePath(QStringLiteral("impress_show.py"));
    if (!QFile::exists(script) && !QFile::copy(kHelperResource, script)) {
        Fail(QStringLiteral("slide show: cannot write its helper to ") + script);
        return;
    }
    // The Python variables are removed so that kPython finds its own modules, uno among them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PYTHONPATH"));
    environment.remove(QStringLiteral("PYTHONHOME"));
    m_helper->setProcessEnvironment(environment);
    // The helper's own limit is what remains of the start deadline, in seconds and at least a
    // millisecond; 12345 ms left is passed as 12.345.
    const double seconds = std::max<qint64>(1, m_startDeadline.remainingTime()) / 1000.0;
    m_helper->start(kPython, {QStringLiteral("-u"), QStringLiteral("-B"), script, m_pipeName,
                              QUrl::fromLocalFile(m_setup.copy).toString(), QString::number(seconds)});
    if (!m_helper->waitForStarted(10000)) {
        Fail(QStringLiteral("slide show: its helper did not start (") + m_helper->errorString() + ')');
        return;
    }
    m_helperGroup = m_helper->processId();
}

// Ending the group also ends office's own child processes. Restart example: the first start exits
// with 81 and m_officeStarts is 1, so office starts again; an 81 from the third start is a
// failure.
void TImpressShow::OfficeFinished(int exitCode, QProcess::ExitStatus status) {
    if (m_state == TState::Ended) return;
    KillGroup(m_officeGroup);
    m_officeGroup = 0;
    // A new profile makes LibreOffice set itself up and ask for a restart; the helper keeps
    // trying the pipe meanwhile.
    if (m_state == TState::Starting && status == QProcess::NormalExit && exitCode == kRestartRequested &&
        m_officeStarts < kMaxOfficeStarts) {
        StartOffice();
        return;
    }
    Fail(status == QProcess::CrashExit
             ? QStringLiteral("slide show: LibreOffice crashed. ") + OfficeTail()
             : QStringLiteral("slide show: LibreOffice ended (exit code %1). ").arg(exitCode) + OfficeTail());
}

void TImpressShow::HelperFinished(int exitCode, QProcess::ExitStatus) {
    if (m_state == TState::Ended) return;
    // What the helper printed last is read first, so its explanation can go into the error.
    HelperOutput();
    KillGroup(m_helperGroup);
    m_helperGroup = 0;
    const QString said = QString::fromUtf8(m_helperOutput).trimmed();
    Fail(QStringLiteral("slide show: its helper ended (exit code %1)").arg(exitCode) +
         (said.isEmpty() ? QString() : QStringLiteral(": ") + said) + QStringLiteral(". ") + OfficeTail());
}

void TImpressShow::HelperOutput() {
    m_helperOutput += m_helper->readAllStandardOutput();
    // Once the show runs, answers are taken by Ask.
    if (m_state != TState::Starting) return;
    // Only the first complete line is handled. "ready 12" sets twelve slides; "ready 0", a
    // non-number or any other line fails the start, with an "error " prefix stripped.
    const qsizetype newline = m_helperOutput.indexOf('\n');
    if (newline < 0) return;
    const QByteArray line = m_helperOutput.left(newline).trimmed();
    m_helperOutput.remove(0, newline + 1);
    bool numeric = false;
    const int count = line.startsWith("ready ") ? line.mid(6).toInt(&numeric) : 0;
    if (numeric && count > 0) {
        m_slideCount = count;
        // The window may already be there. Otherwise polling starts, unless this check has itself
        // failed the show.
        LookForWindow();
        if (m_state == TState::Starting) m_windowPoll.start();
        return;
    }
    Fail(QStringLiteral("slide show: ") + QString::fromUtf8(line.startsWith("error ") ? line.mid(6) : line) +
         QStringLiteral(". ") + OfficeTail());
}

// A zero window means it is not shown yet, and polling goes on. A found window stops both start
// timers and moves the show to Running.
void TImpressShow::LookForWindow() {
    quintptr window = 0;
    try {
        window = FindFullScreenWindow(m_officeGroup);
    } catch (const EOfficeError &error) {
        Fail(error.Message());
        return;
    }
    if (!window) return;
    m_windowPoll.stop();
    m_startLimit.stop();
    m_state = TState::Running;
    if (m_handlers.ready) m_handlers.ready(window);
}

// Blocks until the helper answers with one line or answerLimitMs passes. An "error " answer throws
// but leaves the show running. A timeout, or a helper that has ended, fails the show and then
// throws.
QByteArray TImpressShow::Ask(const QByteArray &command) {
    if (m_state != TState::Running)
        throw EOfficeError(QStringLiteral("slide show %1: no show is running").arg(QString::fromLatin1(command)));
    m_helper->write(command + '\n');
    const QDeadlineTimer deadline(m_setup.answerLimitMs);
    for (;;) {
        // A line may already be buffered, read by HelperOutput before this call.
        const qsizetype newline = m_helperOutput.indexOf('\n');
        if (newline >= 0) {
            QByteArray line = m_helperOutput.left(newline).trimmed();
            m_helperOutput.remove(0, newline + 1);
            if (line.startsWith("error "))
                throw EOfficeError(QStringLiteral("slide show %1: ").arg(QString::fromLatin1(command)) +
                                   QString::fromUtf8(line.mid(6)));
            return line;
        }
        if (deadline.hasExpired() || m_helper->state() != QProcess::Running) break;
        // Answers also arrive through HelperOutput while this waits.
        if (m_helper->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            m_helperOutput += m_helper->readAllStandardOutput();
    }
    const QString error =
        m_helper->state() == QProcess::Running
            ? QStringLiteral("slide show %1: LibreOffice did not answer within %2 ms and was ended")
                  .arg(QString::fromLatin1(command))
                  .arg(m_setup.answerLimitMs)
            : QStringLiteral("slide show %1: LibreOffice's show has ended").arg(QString::fromLatin1(command));
    Fail(error);
    throw EOfficeError(error);
}

// Slides are numbered from 1, and a number outside 1..m_slideCount is ignored without asking.
void TImpressShow::GotoSlide(int n) {
    if (n < 1 || n > m_slideCount) return;
    Ask("goto " + QByteArray::number(n));
}

int TImpressShow::CurrentShowPosition() {
    const QByteArray answer = Ask("position");
    bool numeric = false;
    // Expects "position N", so "position 3" gives 3. Any other answer throws, but the show keeps
    // running.
    const int n = answer.startsWith("position ") ? answer.mid(9).toInt(&numeric) : 0;
    if (!numeric) throw EOfficeError(QStringLiteral("slide show position: unexpected answer ") + QString(answer));
    return n;
}

// Runs once: the first error wins and later ones are dropped.
void TImpressShow::Fail(const QString &error) {
    if (m_state == TState::Ended) return;
    m_state = TState::Ended;
    EndProcesses();
    // From the event loop, never from inside the caller's request.
    if (m_handlers.failed)
        QMetaObject::invokeMethod(
            this, [this, error] { m_handlers.failed(error); }, Qt::QueuedConnection);
}

// Disconnecting before the kill keeps the finished handlers from running again on a show that
// already ended. A process handed to a reaper is null and is skipped.
void TImpressShow::EndProcesses() {
    m_startLimit.stop();
    m_windowPoll.stop();
    KillGroup(m_helperGroup);
    KillGroup(m_officeGroup);
    m_helperGroup = 0;
    m_officeGroup = 0;
    for (QProcess *process : {m_helper, m_office}) {
        if (!process) continue;
        disconnect(process, nullptr, this, nullptr);
        process->kill();
        process->waitForFinished(kCloseLimitMs);
    }
}

void TImpressShow::Close() { Quit(true); }

void TImpressShow::CloseInBackground() { Quit(false); }

void TImpressShow::Quit(bool wait) {
    // Whether the helper can still take the close command is decided before the state changes to
    // Ended.
    const bool running = m_state == TState::Running && m_helper && m_helper->state() == QProcess::Running;
    m_state = TState::Ended;
    m_startLimit.stop();
    m_windowPoll.stop();
    if (running) {
        disconnect(m_office, nullptr, this, nullptr);
        disconnect(m_helper, nullptr, this, nullptr);
        // The close command and the end of input ask the helper to end the show itself.
        m_helper->write("close\n");
        m_helper->closeWriteChannel();
        if (wait) {
            // Both graceful waits share one kCloseLimitMs deadline.
            const QDeadlineTimer deadline(kCloseLimitMs);
            m_helper->waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())));
            m_office->waitForFinished(int(std::max<qint64>(1, deadline.remainingTime())));
        } else {
            // The reaper takes the processes and their groups. With the pointers and groups
            // cleared, EndProcesses below leaves them alone, and m_setup.quitting lets the next
            // show wait for the reaper.
            auto *reaper = new TProcessReaper({m_helper, m_office}, {m_helperGroup, m_officeGroup}, kCloseLimitMs);
            if (m_setup.quitting) *m_setup.quitting = reaper;
            m_helper = m_office = nullptr;
            m_helperGroup = m_officeGroup = 0;
        }
    }
    // Whatever still runs, after a wait or when no show was running, is killed here.
    EndProcesses();
    m_setup.work.reset();
}

// The last 400 characters of what office and the helper's error output printed, for error
// messages.
QString TImpressShow::OfficeTail() const { return QString::fromLocal8Bit(m_officeOutput).trimmed().right(400); }

}  // namespace office
