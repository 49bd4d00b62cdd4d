#pragma once

#include "platform/tasks/UploadJob.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;
class TFrameUploadTask;

// The upload list "上传列表": a header with the column heads and, below it, the tasks stacked
// from the top. Tasks live here until they are deleted or the program ends.
class TFrameUpLoadFile : public QWidget {
    Q_OBJECT

public:
    // historyWindow: where every task reports the upload state of its row (message 1037).
    explicit TFrameUpLoadFile(QObject *historyWindow, QWidget *parent = nullptr);

    // A new task for the job, placed at the end of the list.
    TFrameUploadTask *CreateTask(const TUploadJob &job);
    // Takes a task frame back into the list (after the progress dialog showed it).
    void AddTask(TFrameUploadTask *frame);
    QList<TFrameUploadTask *> Tasks() const;
    QScrollArea *TaskList() const { return sbTaskList; }

private:
    QPointer<QObject> m_historyWindow;
    QScrollArea *sbTaskList = nullptr;
    QWidget *m_taskHolder = nullptr;
    QVBoxLayout *m_taskLayout = nullptr;
};
