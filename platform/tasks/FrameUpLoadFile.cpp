/*
 * Builds the upload list: a title, a fixed column header, and a scroll area whose holder widget
 * stacks task frames in a vertical layout that ends in a stretch. CreateTask makes a frame under
 * the holder and gives its TUploadTask the history window and the job. It then hands the frame to
 * AddTask, which also takes frames back from elsewhere. Tasks reads the frames back from the
 * layout in display order.
 */
#include "platform/tasks/FrameUpLoadFile.h"

#include "platform/tasks/FrameUploadTask.h"
#include "platform/tasks/UploadTask.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

TFrameUpLoadFile::TFrameUpLoadFile(QObject *historyWindow, QWidget *parent)
    : QWidget(parent), m_historyWindow(historyWindow) {
    setObjectName(QStringLiteral("FrameUpLoadFile"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *title = new QLabel(QStringLiteral("上传列表"), this);
    title->setObjectName(QStringLiteral("lbTitle"));
    title->setFixedHeight(30);
    title->setContentsMargins(10, 0, 0, 0);
    layout->addWidget(title);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("pnlHeader"));
    header->setFixedHeight(26);
    header->setStyleSheet(QStringLiteral("#pnlHeader { background: rgb(245, 245, 245); }"));
    auto *heads = new QHBoxLayout(header);
    heads->setContentsMargins(10, 0, 10, 0);
    for (const QString &text : {QStringLiteral("课名  "), QStringLiteral("进度"), QStringLiteral("状态")})
        heads->addWidget(new QLabel(text, header), 1);
    layout->addWidget(header);

    sbTaskList = new QScrollArea(this);
    sbTaskList->setObjectName(QStringLiteral("sbTaskList"));
    sbTaskList->setFrameShape(QFrame::NoFrame);
    // With a resizable widget, the holder follows the scroll area's width, and the final stretch
    // keeps the tasks at the top.
    sbTaskList->setWidgetResizable(true);
    sbTaskList->setStyleSheet(QStringLiteral("QScrollArea, #taskHolder { background: white; }"));
    m_taskHolder = new QWidget;
    m_taskHolder->setObjectName(QStringLiteral("taskHolder"));
    m_taskLayout = new QVBoxLayout(m_taskHolder);
    m_taskLayout->setContentsMargins(0, 0, 0, 0);
    m_taskLayout->setSpacing(0);
    // AddTask relies on this stretch staying the layout's last item.
    m_taskLayout->addStretch(1);
    sbTaskList->setWidget(m_taskHolder);
    layout->addWidget(sbTaskList, 1);
}

TFrameUploadTask *TFrameUpLoadFile::CreateTask(const TUploadJob &job) {
    auto *frame = new TFrameUploadTask(m_taskHolder);
    frame->Task().SetHistoryWindow(m_historyWindow);
    frame->Task().Init(job);
    AddTask(frame);
    return frame;
}

void TFrameUpLoadFile::AddTask(TFrameUploadTask *frame) {
    if (!frame) return;
    // The frame may come back from another parent, such as the progress dialog, so it is
    // reparented before being inserted.
    frame->setParent(m_taskHolder);
    // Tasks stack from the top; the stretch stays last.
    m_taskLayout->insertWidget(m_taskLayout->count() - 1, frame);
    // The links go back to their default top of 15, measured from the frame's current width.
    frame->PlaceLinks();
    frame->show();
}

QList<TFrameUploadTask *> TFrameUpLoadFile::Tasks() const {
    QList<TFrameUploadTask *> tasks;
    for (int i = 0; i < m_taskLayout->count(); ++i) {
        // Only items that hold a TFrameUploadTask are kept, which skips the stretch.
        if (auto *frame = qobject_cast<TFrameUploadTask *>(m_taskLayout->itemAt(i)->widget())) tasks.append(frame);
    }
    return tasks;
}
