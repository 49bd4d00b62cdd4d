/*
 * Runs the upload progress dialog, which borrows a task row while its upload is watched. Attach
 * reparents the row into the floor panel, widens its bar, hides its file name, and makes the
 * dialog the task's progress window; it can also start the task. TakeTask undoes those layout
 * changes and returns the row without a parent. customEvent turns progress events into the bar,
 * the percent and the transfer rate, and code events into state text.
 */
#include "platform/tasks/UpLoadTaskForm.h"

#include "app/Look.h"
#include "platform/tasks/FrameUploadTask.h"
#include "platform/tasks/UploadEvents.h"
#include "platform/tasks/UploadTask.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {
qint64 MonotonicMilliseconds() {
    // The timer is started on the first call, so readings are milliseconds since then; only
    // differences between them are used.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// An unknown code gives a null QString, which customEvent treats as "keep the current text".
// Percent 42 gives "42% ".
QString CodeText(int code, int value) {
    switch (code) {
    case UploadDialogCode::Preparing:
        return QStringLiteral("准备上传");
    case UploadDialogCode::Percent:
        return QString::number(value) + QStringLiteral("% ");
    case UploadDialogCode::Done:
        return QStringLiteral("上传完成");
    case UploadDialogCode::Failed:
        return QStringLiteral("上传失败");
    case UploadDialogCode::RegistrationFailed:
        return QStringLiteral("登记失败");
    case UploadDialogCode::Registering:
        return QStringLiteral("登记中...");
    default:
        return {};
    }
}
}  // namespace

// TickCount is called for each timestamp and is set here to the monotonic clock.
TUpLoadTaskForm::TUpLoadTaskForm(QWidget *parent) : QDialog(parent), TickCount(&MonotonicMilliseconds) {
    setObjectName(QStringLiteral("UpLoadTaskForm"));
    setWindowTitle(QStringLiteral("文件上传"));
    setFixedSize(324, 219);
    Look::FillBackground(this, Qt::white);

    pnlName = new QLabel(this);
    pnlName->setObjectName(QStringLiteral("pnlName"));
    pnlName->setTextFormat(Qt::PlainText);  // a file name
    pnlName->setGeometry(4, 4, 316, 49);
    pnlName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pnlName->setContentsMargins(0, 10, 0, 0);
    QFont nameFont = pnlName->font();
    nameFont.setPixelSize(15);
    pnlName->setFont(nameFont);

    pnlFloor = new QWidget(this);
    pnlFloor->setObjectName(QStringLiteral("pnlFloor"));
    // The floor is exactly one row high, matching the row placed into it.
    pnlFloor->setGeometry(4, 53, 316, TFrameUploadTask::FrameHeight);

    lbUpLoadRate = new QLabel(this);
    lbUpLoadRate->setObjectName(QStringLiteral("lbUpLoadRate"));
    lbUpLoadRate->setGeometry(130, 110, 120, 20);

    pnlOK = new QPushButton(QStringLiteral("确定"), this);
    pnlOK->setObjectName(QStringLiteral("pnlOK"));
    pnlOK->setGeometry(117, 138, 80, 25);
    pnlOK->setStyleSheet(
        QStringLiteral("QPushButton { background: rgb(51, 136, 255); color: white; border: none; border-radius: 3px; }"
                       "QPushButton:pressed { background: rgb(35, 110, 220); }"));
    connect(pnlOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TUpLoadTaskForm::Attach(TFrameUploadTask *frame, bool startNow) {
    m_task = frame;
    pnlName->setText(frame->FileNameLabel()->text());
    frame->setParent(pnlFloor);
    frame->setGeometry(0, 0, pnlFloor->width(), TFrameUploadTask::FrameHeight);
    // The bar keeps its y and height but runs from x 7 across 316 − 16 = 300 pixels.
    frame->Gauge()->setGeometry(7, frame->Gauge()->y(), pnlFloor->width() - 16, frame->Gauge()->height());
    frame->FileNameLabel()->hide();
    // Above the bar, which spans the whole floor here.
    frame->PlaceLinks(6);
    frame->show();
    frame->Task().SetProgressWindow(this);
    // The rate baseline restarts with each attached task.
    m_lastTick = TickCount();
    m_lastBytes = 0;
    if (startNow) frame->Start();
}

TFrameUploadTask *TUpLoadTaskForm::TakeTask() {
    TFrameUploadTask *frame = m_task;
    m_task = nullptr;
    if (frame) {
        frame->FileNameLabel()->show();
        // x 131 and width 107 are the row's geometry from its own constructor.
        frame->Gauge()->setGeometry(131, frame->Gauge()->y(), 107, frame->Gauge()->height());
        frame->setParent(nullptr);
    }
    return frame;
}

void TUpLoadTaskForm::customEvent(QEvent *event) {
    if (const auto *progress = dynamic_cast<const TUploadProgressEvent *>(event)) {
        const qint64 now = TickCount();
        // The rate is updated at most once per 300 ms, and only when the byte count has grown.
        // Bytes per millisecond reads as KB/s: 600000 bytes in 400 ms shows "1500 KB/s".
        if (now - m_lastTick > 300 && progress->Bytes > m_lastBytes) {
            const qint64 rate = (progress->Bytes - m_lastBytes) / (now - m_lastTick);
            lbUpLoadRate->setText(QString::number(rate) + QStringLiteral(" KB/s"));
            m_lastBytes = progress->Bytes;
            m_lastTick = now;
        }
        // After TakeTask there is no row, so a progress event only updates the rate.
        if (m_task) {
            m_task->Gauge()->setValue(progress->Percent);
            m_task->StatusLabel()->setText(QString::number(progress->Percent) + QStringLiteral("%"));
        }
    } else if (const auto *code = dynamic_cast<const TUploadCodeEvent *>(event)) {
        if (code->Code == UploadDialogCode::Percent && m_task) m_task->Gauge()->setValue(code->Value);
        if (code->Code == UploadDialogCode::Done) lbUpLoadRate->hide();
        const QString text = CodeText(code->Code, code->Value);
        // A null text from an unknown code leaves the row's status as it was.
        if (m_task && !text.isNull()) m_task->StatusLabel()->setText(text);
    } else {
        QDialog::customEvent(event);
    }
}
