/*
 * Runs one upload on a worker thread while the task object relays its results on its own thread.
 * Init builds a fresh shared state from the job. Start gives that state an HTTP client whose
 * progress callback posts percentages and honours stop requests, marks the state running and
 * launches RunWorker. The worker transfers the file, registers it with the web service, and posts
 * dialog codes and a final state event to the task. customEvent copies the worker's session and
 * size into the main copy of the job, emits Reported and forwards copies to whichever windows
 * still exist. Shutdown cancels and joins the worker before the shared state is replaced or the
 * task goes.
 */
#include "platform/tasks/UploadTask.h"

#include "app/Log.h"
#include "platform/webservice/OrinWebService.h"
#include "platform/tasks/UploadEvents.h"
#include "platform/http/UrlEncode.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stop_token>

using OrinHttpClients::THttpClient;
using OrinHttpClients::TUploadStatus;

// What the main thread and the worker share. The worker holds it too, so it stays alive
// for as long as either uses it; `target` (the task) outlives the worker because the task
// joins the worker before it goes.
struct TUploadTask::Shared {
    QObject *target = nullptr;
    TUploadJob job;
    QString uploadUrl;
    QString localPath;
    // Both threads read and write it: Start stores the running state before the worker exists, the
    // worker stores the outcome, and Stop may swap in Stopped.
    std::atomic<int> state{UploadState::Ready};
    // Stop sets it and Start clears it; the progress callback turns it into the client's abort
    // flag.
    std::atomic<bool> stopRequested{false};
    // True until Start launches a worker, and true again once the worker's end step has run, so a
    // finished but unjoined thread counts as not running.
    std::atomic<bool> workerEnded{true};
    // Only Shutdown sets it; the worker then returns without storing a state or posting a report.
    std::atomic<bool> cancelled{false};
    std::stop_source stop;
    // The highest percentage posted so far; progress events go out only when it rises.
    int bestPercent = 0;  // the worker's alone while it runs
    OrinHttpClients::TUploadTiming timing;
    std::chrono::milliseconds registrationTimeout{30000};

    // Also guards job.UploadSession and job.FileSize, which the worker writes and customEvent
    // reads.
    mutable std::mutex lock;  // guards the members below
    std::shared_ptr<THttpClient> client;
    QString errorText;
    QString remoteFileName;

    std::shared_ptr<THttpClient> Client() const {
        std::lock_guard guard(lock);
        return client;
    }
    void SetClient(std::shared_ptr<THttpClient> value) {
        std::lock_guard guard(lock);
        client = std::move(value);
    }
    void SetErrorText(const QString &text) {
        std::lock_guard guard(lock);
        errorText = text;
    }
    QString ErrorText() const {
        std::lock_guard guard(lock);
        return errorText;
    }
    // Qt takes ownership of the posted event and delivers it on the thread of the target.
    void Post(QEvent *event) const { QCoreApplication::postEvent(target, event); }
    // Report from the worker: the log line, then the state for the main thread to apply.
    void Report() const {
        const int now = state.load();
        Notice(QStringLiteral("上传结束消息：Status:%1; id:%2").arg(now).arg(job.Id));
        Post(new TUploadStateEvent(job.Id, now));
    }
};

namespace {

// The registration of a transferred file. A call that fails in any way, also by raising,
// leaves the video unregistered: it is never counted as done.
template <typename SharedT>
bool Register(SharedT &shared, const QString &remoteFileName, const QString &session, qint64 size) {
    // The parameters come from the worker's copy of the job plus the name and session the transfer
    // returned; the stop token lets Shutdown end a waiting request.
    const TUploadJob &job = shared.job;
    WebServiceSoap_java service;
    service.ServiceUrl = job.PlatformUrl;
    service.Stop = shared.stop.get_token();
    service.RegistrationTimeout = shared.registrationTimeout;
    TAddVideoParms parms;
    parms.title = job.Title;
    parms.speaker = job.Speaker;
    parms.category = job.Category;
    parms.grade = job.Grade;
    parms.remark = job.Remark;
    parms.fileName = remoteFileName;
    parms.sessionId = session;
    parms.fileSize = QString::number(size);
    try {
        const TAddVideoResult result = service.AddVideo(parms);
        // A reply whose success text is not true leaves the request address and the reply as the
        // error text that ErrorText returns.
        if (WebServiceSoap_java::IsTrue(result.success)) return true;
        shared.SetErrorText(service.LastUrl + QStringLiteral("\r\n错误信息：") + service.LastReply);
    } catch (const std::exception &error) {
        const QString message = QString::fromUtf8(error.what());
        shared.SetErrorText(service.LastUrl + QStringLiteral("\r\n错误信息：") + message);
        Notice(QStringLiteral("视频上传错误：") + message);
    }
    return false;
}

// The value of `name` in a reply of name=value lines.
QString ReplyValue(const QString &reply, const QString &name) {
    // The reply is split on CRLF and the first line starting with name= wins. For the reply
    // "FileName=a.mp4\r\nSize=9" and the name FileName the result is "a.mp4"; if no line matches,
    // the result is a null string.
    for (const QString &line : reply.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(name + QLatin1Char('='))) return line.mid(name.size() + 1);
    }
    return {};
}

}  // namespace

namespace {
template <typename SharedT>
void RunWorker(std::shared_ptr<SharedT> shared, bool registerOnly) {
    SharedT &s = *shared;
    // Every exit takes this end step: it drops the client and marks the worker ended. It runs
    // before Report, so by the time the main thread handles the state event WorkerRunning is false
    // and Start can launch again.
    auto end = [&s] {
        s.SetClient(nullptr);
        s.workerEnded.store(true);
    };
    QString remoteFileName;
    QString session;
    qint64 size = s.job.FileSize;
    {
        // A snapshot taken under the lock: a register-only run reuses the name and session an
        // earlier transfer stored, or the encoded file name that Init set.
        std::lock_guard guard(s.lock);
        remoteFileName = s.remoteFileName;
        session = s.job.UploadSession;
    }
    if (!registerOnly) {
        const std::shared_ptr<THttpClient> client = s.Client();
        std::string reply;
        bool transferred = false;
        try {
            // A missing file is not sent; transferred stays false and the empty reply goes into
            // the error text.
            if (QFileInfo(s.localPath).isFile()) {
                reply = client->UploadFile(s.uploadUrl.toStdString(), s.localPath.toStdString());
                const OrinHttpClients::TUploadOutcome outcome = client->LastOutcome();
                transferred = outcome.status == TUploadStatus::Done;
                // The size that gets registered is the one the client reports for this transfer,
                // replacing the size Init read.
                size = outcome.size;
            }
        } catch (const std::exception &) {
            Notice(QStringLiteral("网络异常"));
            transferred = false;
        }
        // After Shutdown nothing more is stored or posted.
        if (s.cancelled.load()) return end();
        const QString replyText = QString::fromStdString(reply);
        if (!transferred) {
            s.SetErrorText(QStringLiteral("UploadBigFile: ") + s.uploadUrl + QStringLiteral(", ") + s.localPath +
                           QStringLiteral("\r\n") + s.uploadUrl + QStringLiteral("\r\n错误信息：") + replyText);
            Notice(QStringLiteral("上传文件：") + s.localPath + QStringLiteral("\r\n") + replyText);
            s.state.store(UploadState::TransferFailed);
            s.Post(new TUploadCodeEvent(UploadDialogCode::Failed, 0));
            end();
            s.Report();
            return;
        }
        // The remote name comes from the reply's FileName line and replaces the encoded name; the
        // session key comes from the client.
        remoteFileName = ReplyValue(replyText, QStringLiteral("FileName"));
        session = QString::fromStdString(client->SessionKey());
        {
            // These are stored under the lock so that a later register-only run and customEvent
            // see them.
            std::lock_guard guard(s.lock);
            s.remoteFileName = remoteFileName;
            s.job.UploadSession = session;
            s.job.FileSize = size;
        }
        // From here on, Start and Shutdown no longer reach the client during registration.
        s.SetClient(nullptr);
        s.Post(new TUploadCodeEvent(UploadDialogCode::Registering, 0));
        // State 6 is reported before registration, so the history window shows it while the web
        // service is asked.
        s.state.store(UploadState::Registering);
        s.Report();
    }
    // Reached after a successful transfer, and directly in a register-only run.
    const bool registered = Register(s, remoteFileName, session, size);
    if (s.cancelled.load()) return end();
    if (registered) {
        s.state.store(UploadState::Registered);
        s.Post(new TUploadCodeEvent(UploadDialogCode::Done, 0));
    } else {
        // The AddVideo prefix marks which step failed; the detail after it is what Register
        // stored.
        s.SetErrorText(QStringLiteral("AddVideo\r\n") + s.ErrorText());
        s.state.store(UploadState::RegistrationFailed);
        s.Post(new TUploadCodeEvent(UploadDialogCode::Failed, 0));
    }
    end();
    s.Report();
}
}  // namespace

// Each task owns a shared state from construction, so State and the other readers work before Init
// is called.
TUploadTask::TUploadTask(QObject *parent) : QObject(parent), m_shared(std::make_shared<Shared>()) {
    m_shared->target = this;
}

TUploadTask::~TUploadTask() { Shutdown(); }

void TUploadTask::Init(const TUploadJob &job) {
    // The old worker must be joined before its shared state is replaced; a fresh Shared resets the
    // state to 0 and every flag.
    Shutdown();
    m_shared = std::make_shared<Shared>();
    m_shared->target = this;
    m_job = job;
    // The size is read from disk here; QFileInfo gives 0 for a missing file.
    m_job.FileSize = QFileInfo(m_job.LocalPath()).size();
    m_shared->job = m_job;
    m_shared->uploadUrl = m_job.UploadUrl;
    m_shared->localPath = m_job.LocalPath();
    // Until a transfer reports the stored name, the remote name is the URL-encoded local file
    // name.
    m_shared->remoteFileName = QString::fromStdString(UrlEncode(m_job.FileName.toStdString()));
}

QString TUploadTask::StateText(int state) {
    // States 1, 5 and 6, and any unknown value, give a null string.
    switch (state) {
    case UploadState::Ready:
        return QStringLiteral("准备就绪 ");
    case UploadState::Registered:
        return QStringLiteral("上传完成 ");
    case UploadState::TransferFailed:
        return QStringLiteral("网络异常 ");
    case UploadState::RegistrationFailed:
        return QStringLiteral("验证错误 ");
    default:
        return {};
    }
}

int TUploadTask::State() const { return m_shared->state.load(); }

// A thread that has ended but was not yet joined counts as not running.
bool TUploadTask::WorkerRunning() const { return m_worker.joinable() && !m_shared->workerEnded.load(); }

QString TUploadTask::ErrorText() const { return m_shared->ErrorText(); }

QString TUploadTask::RemoteFileName() const {
    std::lock_guard guard(m_shared->lock);
    return m_shared->remoteFileName;
}

void TUploadTask::SetTiming(const OrinHttpClients::TUploadTiming &timing) { m_shared->timing = timing; }

void TUploadTask::SetRegistrationTimeout(std::chrono::milliseconds timeout) { m_shared->registrationTimeout = timeout; }

void TUploadTask::JoinEndedWorker() {
    // Start calls this only after WorkerRunning is false, so it waits only for a thread that
    // already passed its end step.
    if (m_worker.joinable()) m_worker.join();
}

void TUploadTask::Start() {
    const int state = m_shared->state.load();
    // A registered task is never uploaded again.
    if (state == UploadState::Registered) return;
    // While a worker still runs, clearing the stop request makes the progress callback stop
    // aborting, and the client is told to resume; no state is stored or reported.
    if (WorkerRunning()) {
        m_shared->stopRequested.store(false);
        if (const auto client = m_shared->Client()) client->Resume();
        return;
    }
    JoinEndedWorker();
    // A refused registration is tried again without sending the file a second time.
    const bool registerOnly = state == UploadState::RegistrationFailed;
    m_shared->stopRequested.store(false);
    // Reset while no worker runs, so only this thread touches it.
    m_shared->bestPercent = 0;
    if (!registerOnly) {
        auto client = std::make_shared<THttpClient>();
        client->SetTiming(m_shared->timing);
        Shared *s = m_shared.get();
        // Runs on the worker during the transfer. For 512 of 2048 bytes it computes lround(25.0) =
        // 25 and posts it only if 25 beats the best so far; a zero total gives 0, which is never
        // posted. While a stop is requested, each call sets the abort flag to -1.
        client->OnProgress = [s](std::atomic<int> &abortFlag, int64_t position, int64_t total) {
            const int percent = total > 0 ? int(std::lround(double(position) / double(total) * 100.0)) : 0;
            if (percent > s->bestPercent) {
                s->bestPercent = percent;
                s->Post(new TUploadProgressEvent(position, percent));
            }
            if (s->stopRequested.load()) abortFlag.store(-1);
        };
        m_shared->SetClient(std::move(client));
    }
    // The running state is stored and workerEnded cleared before the thread starts, so State and
    // WorkerRunning are already right when Start returns, and the worker's later stores win.
    const int running = registerOnly ? UploadState::Registering : UploadState::Transferring;
    m_shared->state.store(running);
    m_shared->workerEnded.store(false);
    try {
        m_worker = std::thread(RunWorker<Shared>, m_shared, registerOnly);
    } catch (const std::system_error &error) {
        m_shared->workerEnded.store(true);
        m_shared->SetClient(nullptr);
        m_shared->state.store(state);
        Notice(QStringLiteral("无法启动上传线程：") + QString::fromUtf8(error.what()));
        return;
    }
    // Start announces the start itself: the history window gets the running state, listeners get
    // Reported, and the progress window gets code 5 or a 0 percent code.
    if (auto *window = m_historyWindow.data())
        QCoreApplication::postEvent(window, new TUploadStateEvent(m_job.Id, running));
    emit Reported(running);
    if (auto *window = m_progressWindow.data())
        QCoreApplication::postEvent(window, registerOnly ? new TUploadCodeEvent(UploadDialogCode::Registering, 0)
                                                         : new TUploadCodeEvent(UploadDialogCode::Percent, 0));
}

void TUploadTask::Stop() {
    // The flag is set first, so the progress callback aborts even when the state below is left as
    // it is.
    m_shared->stopRequested.store(true);
    int state = m_shared->state.load();
    // Only states 0 and 1 become Stopped; states 2 to 6 stay. A failed compare-exchange reloads
    // state, so a store the worker makes in between is seen and checked again.
    while (state < UploadState::Registered && !m_shared->state.compare_exchange_weak(state, UploadState::Stopped)) {}
    // Reported at once on the calling thread, not through a posted event.
    Report();
}

void TUploadTask::Report() {
    const int state = m_shared->state.load();
    Notice(QStringLiteral("上传结束消息：Status:%1; id:%2").arg(state).arg(m_job.Id));
    const TUploadStateEvent event(m_job.Id, state);
    emit Reported(state);
    // Unlike customEvent, this path does not copy the session and size back into the main job.
    Forward(m_historyWindow, event);
}

void TUploadTask::Shutdown() {
    if (!m_worker.joinable()) return;
    // The order matters: cancelled is set first so the worker posts nothing once it wakes, then
    // the stop token ends a registration wait and Cancel ends a transfer, and only then is the
    // worker joined.
    m_shared->cancelled.store(true);
    m_shared->stop.request_stop();
    if (const auto client = m_shared->Client()) client->Cancel();
    m_worker.join();
}

void TUploadTask::Forward(QObject *receiver, const QEvent &event) {
    if (!receiver) return;
    // Qt owns and deletes posted events, so the const reference is copied into a new heap event;
    // any type other than the three upload events is dropped.
    std::unique_ptr<QEvent> copy;
    if (const auto *state = dynamic_cast<const TUploadStateEvent *>(&event)) copy = state->Copy();
    else if (const auto *code = dynamic_cast<const TUploadCodeEvent *>(&event)) copy = code->Copy();
    else if (const auto *progress = dynamic_cast<const TUploadProgressEvent *>(&event)) copy = progress->Copy();
    if (copy) QCoreApplication::postEvent(receiver, copy.release());
}

void TUploadTask::customEvent(QEvent *event) {
    if (const auto *state = dynamic_cast<const TUploadStateEvent *>(event)) {
        {
            // The worker writes these under the same lock; copying them here keeps Job() in step
            // with what the transfer returned.
            std::lock_guard guard(m_shared->lock);
            m_job.UploadSession = m_shared->job.UploadSession;
            m_job.FileSize = m_shared->job.FileSize;
        }
        emit Reported(state->State);
        Forward(m_historyWindow, *state);
    } else if (event->type() == Messages::UploadStateCode || event->type() == Messages::UploadProgress) {
        // Codes and progress are not interpreted here, only passed on to the progress window.
        Forward(m_progressWindow, *event);
    } else {
        QObject::customEvent(event);
    }
}
