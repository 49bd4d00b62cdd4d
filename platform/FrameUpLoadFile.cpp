/*
 * Shows the upload list as a title, a three-column heading row and a scrolling column of
 * TFrameUploadTask frames. CreateTask builds a frame from a record row and passes it to AddTask.
 * AddTask places each frame above the stretch that ends taskLayout, and Tasks reads the frames
 * back from that layout in order.
 */
#include "platform/FrameUpLoadFile.h"

#include "app/DataModule.h"
#include "platform/FrameUploadTask.h"
#include "platform/UploadTask.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

TFrameUpLoadFile::TFrameUpLoadFile(QObject *historyWindow, QWidget *parent)
    : QWidget(parent), historyWindow(historyWindow) {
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
    // A stretch of 1 each splits the row into equal thirds.
    for (const QString &text : {QStringLiteral("课名  "), QStringLiteral("进度"), QStringLiteral("状态")})
        heads->addWidget(new QLabel(text, header), 1);
    layout->addWidget(header);

    sbTaskList = new QScrollArea(this);
    sbTaskList->setObjectName(QStringLiteral("sbTaskList"));
    sbTaskList->setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width, so task rows span the visible list.
    sbTaskList->setWidgetResizable(true);
    sbTaskList->setStyleSheet(QStringLiteral("QScrollArea, #taskHolder { background: white; }"));
    taskHolder = new QWidget;
    taskHolder->setObjectName(QStringLiteral("taskHolder"));
    taskLayout = new QVBoxLayout(taskHolder);
    taskLayout->setContentsMargins(0, 0, 0, 0);
    taskLayout->setSpacing(0);
    // Added before any task; AddTask inserts at count() - 1 and needs this stretch to remain the
    // last item.
    taskLayout->addStretch(1);
    sbTaskList->setWidget(taskHolder);
    layout->addWidget(sbTaskList, 1);
}

TFrameUploadTask *TFrameUpLoadFile::CreateTask(TRecordData row) {
    auto *frame = new TFrameUploadTask(taskHolder);
    // The row is a copy; when RDM is set, its UploadId replaces the row's own.
    if (RDM) row.UploadId = RDM->UploadId;
    frame->Task().SetHistoryWindow(historyWindow);
    frame->Task().Init(row);
    AddTask(frame);
    return frame;
}

void TFrameUpLoadFile::AddTask(TFrameUploadTask *frame) {
    if (!frame) return;
    // Reparenting lets frames built elsewhere join the list.
    frame->setParent(taskHolder);
    // Tasks stack from the top; the stretch stays last.
    taskLayout->insertWidget(taskLayout->count() - 1, frame);
    frame->PlaceLinks();
    frame->show();
}

// Layout order, top to bottom. The stretch item has no widget, so the cast yields null and it is
// skipped.
QList<TFrameUploadTask *> TFrameUpLoadFile::Tasks() const {
    QList<TFrameUploadTask *> tasks;
    for (int i = 0; i < taskLayout->count(); ++i) {
        if (auto *frame = qobject_cast<TFrameUploadTask *>(taskLayout->itemAt(i)->widget())) tasks.append(frame);
    }
    return tasks;
}
