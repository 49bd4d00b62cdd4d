#pragma once

#include "platform/http/OrinHttpClients.h"
#include "platform/tasks/UploadJob.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <thread>

// One upload of one recording: on its own worker thread the file goes to the platform in
// chunks and is then registered with the web service. The worker only posts events to this
// object; here, on the main thread, the state is applied and passed on to the history window
// (1037) and to the progress window (1045, 1046), whichever of them still exists.
//
// States are those of UploadState (UploadJob.h): 0 ready, 1 transferring, 2 registered,
// 3 transfer failed, 4 registration failed, 5 stopped, 6 registering.
class TUploadTask : public QObject {
    Q_OBJECT

public:
    explicit TUploadTask(QObject *parent = nullptr);
    // Cancels a running worker and waits for it.
    ~TUploadTask() override;

    // Takes its own copy of the job; reads the file's size. State 0.
    void Init(const TUploadJob &job);

    // Begins the upload; resumes a stopped one whose worker still runs; after an ended worker
    // begins afresh (states 3 and 5) or registers again (state 4); does nothing once registered.
    void Start();
    // Pauses the transfer before its next piece of data; reports the state.
    void Stop();
    // Stops for good: cancels the worker's waits and joins it. Nothing is reported afterwards.
    void Shutdown();

    void SetProgressWindow(QObject *window) { m_progressWindow = window; }
    void SetHistoryWindow(QObject *window) { m_historyWindow = window; }

    int State() const;
    bool WorkerRunning() const;
    const TUploadJob &Job() const { return m_job; }
    QString ErrorText() const;
    QString RemoteFileName() const;

    // Tests shorten the uploader's waits and the registration's time-out.
    void SetTiming(const OrinHttpClients::TUploadTiming &timing);
    void SetRegistrationTimeout(std::chrono::milliseconds timeout);

    // The state text a report puts on the task; null for states that leave it as it is.
    static QString StateText(int state);

signals:
    // A report was applied (main thread): the state to show.
    void Reported(int state);

protected:
    void customEvent(QEvent *event) override;

private:
    struct Shared;
    void Report();
    void Forward(QObject *receiver, const QEvent &event);
    void JoinEndedWorker();

    TUploadJob m_job;  // the main thread's copy
    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
    QPointer<QObject> m_progressWindow;
    QPointer<QObject> m_historyWindow;
};
