#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;
class TFrameUploadTask;

// The progress dialog "文件上传": shows one task with its progress, its state messages and
// the transfer rate while it starts. Closing it leaves the task running; the caller takes the
// task back into the upload list.
class TUpLoadTaskForm : public QDialog {
    Q_OBJECT

public:
    explicit TUpLoadTaskForm(QWidget *parent = nullptr);

    // Shows the task in the dialog; with startNow the task starts at once.
    void Attach(TFrameUploadTask *frame, bool startNow);
    // The shown task (null once it was deleted), taken out of the dialog.
    TFrameUploadTask *TakeTask();

    QLabel *RateLabel() const { return lbUpLoadRate; }
    // The millisecond clock of the rate; tests set their own.
    std::function<qint64()> TickCount;

protected:
    void customEvent(QEvent *event) override;

private:
    QLabel *pnlName = nullptr;
    QWidget *pnlFloor = nullptr;
    QLabel *lbUpLoadRate = nullptr;
    QPushButton *pnlOK = nullptr;
    QPointer<TFrameUploadTask> m_task;
    qint64 m_lastTick = 0;
    qint64 m_lastBytes = 0;
};
