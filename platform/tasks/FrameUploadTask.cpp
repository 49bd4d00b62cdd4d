/*
 * Builds one row of the upload list with fixed geometry and wires it to the TUploadTask it owns as
 * a child. The task's Reported signal updates the state text and the start/stop link. Clicks on
 * the links start, stop or delete the task. The start/stop link's current text is the row's record
 * of whether a stop or a start comes next.
 */
#include "platform/tasks/FrameUploadTask.h"

#include "app/Look.h"
#include "platform/tasks/ClickLabel.h"
#include "platform/tasks/UploadTask.h"

#include <QProgressBar>

namespace {
const QString StartText = QStringLiteral("开始");
const QString StopText = QStringLiteral("停止");
}  // namespace

TFrameUploadTask::TFrameUploadTask(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameUploadTask"));
    setFixedHeight(FrameHeight);
    resize(FrameWidth, FrameHeight);
    Look::FillBackground(this, Qt::white);

    m_task = new TUploadTask(this);

    lbFileName = new QLabel(QStringLiteral("150908272846.MP4"), this);
    lbFileName->setObjectName(QStringLiteral("lbFileName"));
    lbFileName->setTextFormat(Qt::PlainText);
    lbFileName->setGeometry(10, 14, 115, 20);

    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(131, 30, 107, 13);
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    Gauge1->setTextVisible(false);
    Gauge1->setStyleSheet(
        QStringLiteral("QProgressBar { background: silver; border: none; }"
                       "QProgressBar::chunk { background: rgb(51, 136, 255); }"));

    // The row starts with the text of state 0.
    lbStatue = new QLabel(TUploadTask::StateText(0), this);
    lbStatue->setObjectName(QStringLiteral("lbStatue"));
    lbStatue->setGeometry(134, 6, 170, 20);

    const QString linkStyle = QStringLiteral("QLabel { color: rgb(51, 136, 255); }");
    lbStatusTask = new TClickLabel(StartText, this);
    lbStatusTask->setObjectName(QStringLiteral("lbStatusTask"));
    lbStatusTask->setCursor(Qt::PointingHandCursor);
    lbStatusTask->setStyleSheet(linkStyle);
    lbStatusTask->setGeometry(320, 15, 32, 20);

    lbDeleteTask = new TClickLabel(QStringLiteral("删除"), this);
    lbDeleteTask->setObjectName(QStringLiteral("lbDeleteTask"));
    lbDeleteTask->setCursor(Qt::PointingHandCursor);
    lbDeleteTask->setStyleSheet(linkStyle);
    lbDeleteTask->setGeometry(358, 15, 32, 20);

    connect(m_task, &TUploadTask::Reported, this, [this](int state) {
        const QString text = TUploadTask::StateText(state);
        // An unknown state gives a null text, which leaves the previous text shown.
        if (!text.isNull()) lbStatue->setText(text);
        // An ended upload can be started again (a retry); a registered one cannot.
        if (!m_task->WorkerRunning() && state != UploadState::Registering) lbStatusTask->setText(StartText);
        // Disabling the link also turns StartStopClicked into a no-op for a registered upload.
        lbStatusTask->setEnabled(state != UploadState::Registered);
    });
    connect(lbStatusTask, &TClickLabel::Clicked, this, &TFrameUploadTask::StartStopClicked);
    connect(lbDeleteTask, &TClickLabel::Clicked, this, &TFrameUploadTask::DeleteClicked);
}

void TFrameUploadTask::Start() {
    m_task->Start();
    // The link shows 停止 only if a worker actually started; otherwise it keeps 开始.
    if (m_task->WorkerRunning()) lbStatusTask->setText(StopText);
}

void TFrameUploadTask::PlaceLinks(int top) {
    // The links are 32 wide, at 76 and 38 pixels from the right edge. At width 396 that gives x
    // 320 and 358, the constructor's positions.
    lbStatusTask->move(width() - 76, top);
    lbDeleteTask->move(width() - 38, top);
}

void TFrameUploadTask::StartStopClicked() {
    if (!lbStatusTask->isEnabled()) return;
    // The link text decides the action: 停止 means an upload is running here.
    if (lbStatusTask->text() == StopText) {
        m_task->Stop();
        lbStatusTask->setText(StartText);
    } else {
        Start();
    }
}

void TFrameUploadTask::DeleteClicked() {
    // The worker is stopped and joined before anything of the task goes.
    m_task->Stop();
    m_task->Shutdown();
    hide();
    // deleteLater rather than delete, because this runs inside the delete label's own Clicked
    // emission.
    deleteLater();
}
