/*
 * Shows the user's recordings as tiles and carries out each tile's action. The tile view reports a
 * part and a row through ActionRequested, and DoAction routes them. Actions that open a modal
 * dialog work on a copy of the entry or find it again by RID afterwards, because the rows can be
 * rebuilt meanwhile. A delete posts a reload event that rebuilds the list after ReloadDelayMs, and
 * upload tasks report states that customEvent maps to row statuses and stores.
 */
#include "library/HistoryFrm.h"

#include "app/Look.h"
#include "app/WindowDrag.h"
#include "app/DataModule.h"
#include "app/Errors.h"
#include "app/Log.h"
#include "app/MessageBox.h"
#include "app/Messages.h"
#include "app/SettingIni.h"
#include "app/Skin.h"
#include "library/CoverCache.h"
#include "library/ExportCopy.h"
#include "library/HistoryModel.h"
#include "library/RecordDatabase.h"
#include "library/VideoPropertyForm.h"
#include "platform/tasks/FrameUpLoadFile.h"
#include "platform/tasks/FrameUploadTask.h"
#include "platform/tasks/LinkServerForm.h"
#include "platform/tasks/UpLoadTaskForm.h"
#include "platform/tasks/UploadEvents.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <thread>

namespace {
const QString FileGone = QStringLiteral("所选的文件已被删除 或 不存在, 无法继续操作");
const QString DeleteError = QStringLiteral("数据删除错误！");

// The window's title bar: logo and close button; dragging it moves the window.
class TTitleBar : public QWidget {
public:
    explicit TTitleBar(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(51, 136, 255));
    }
    void mousePressEvent(QMouseEvent *event) override { m_drag.Press(this, event); }
    void mouseMoveEvent(QMouseEvent *event) override { m_drag.Move(this, event); }
    void mouseReleaseEvent(QMouseEvent *) override { m_drag.Release(); }

private:
    TWindowDrag m_drag;
};

// Message 1195: reload the list after a delete.
class THistoryReloadEvent : public QEvent {
public:
    THistoryReloadEvent() : QEvent(Messages::HistoryReload) {}
};
}  // namespace

THistoryFrm::THistoryFrm(TRDM &dataModule, TSettingIni &settings, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_dataModule(dataModule),
      m_settings(settings),
      m_model(new THistoryModel(this)),
      m_covers(std::make_unique<TCoverCache>(TileGeometry::CoverRect().size())) {
    setObjectName(QStringLiteral("HistoryFrm"));
    setWindowTitle(QStringLiteral("历史记录"));
    setFixedSize(FormWidth, FormHeight);
    BuildControls();
    m_propertyForm = new TVideoPropertyForm(this);
    m_linkForm = new TLinkServerForm(this);
}

// Data members such as m_covers are destroyed before the QWidget base deletes its child widgets,
// so without this early delete the tile view would still hold a reference to a destroyed cover
// cache.
THistoryFrm::~THistoryFrm() {
    // The tiles go before the covers they paint.
    delete m_tiles;
    m_tiles = nullptr;
}

void THistoryFrm::BuildControls() {
    auto *title = new TTitleBar(this);
    title->setObjectName(QStringLiteral("pnlTitle"));
    title->setGeometry(0, 0, FormWidth, TitleHeight);
    auto *logo = new QLabel(title);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setGeometry(6, 6, 65, 25);
    logo->setPixmap(Skin::Picture(QStringLiteral(":/library/logo.svg"), QSize(65, 25)));
    auto *close = new QPushButton(title);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setGeometry(654, 7, 19, 22);
    close->setIcon(Skin::Picture(QStringLiteral(":/library/close.svg"), QSize(19, 22)));
    close->setIconSize(QSize(19, 22));
    close->setFlat(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("pnlBody"));
    body->setGeometry(0, TitleHeight, FormWidth, FormHeight - TitleHeight);
    Look::FillBackground(body, Qt::white);

    m_tiles = new TTileView(*m_covers, body);
    m_tiles->setObjectName(QStringLiteral("sbTiles"));
    m_tiles->setGeometry(2, 2, TileGeometry::AreaWidth, TileGeometry::AreaHeight);
    m_tiles->setModel(m_model);
    // Every click on a tile part arrives here as a part and a row.
    connect(m_tiles, &TTileView::ActionRequested, this, &THistoryFrm::DoAction);

    // The upload list lies beyond the window's right edge: present, but out of sight.
    m_uploadList = new TFrameUpLoadFile(this, body);
    // The list's left edge is at FormWidth, which is the body's full width, so none of it falls
    // inside the window; wheelEvent still scrolls it.
    m_uploadList->setGeometry(FormWidth, 0, 323, FormHeight - TitleHeight);
}

void THistoryFrm::showEvent(QShowEvent *event) {
    // The list is read again on every show. A read error is logged and shown, yet the window still
    // opens with whatever rows the model already held.
    try {
        Rebuild();
    } catch (const TAppError &error) {
        Notice(QStringLiteral("历史记录无法读取：") + error.Message());
        ShowMessageBox(error.Message());
    }
    QDialog::showEvent(event);
}

void THistoryFrm::Rebuild() {
    // The cover cache is emptied before the new rows arrive, and the view returns to the top,
    // where the newest entry is.
    m_currentRid.reset();
    m_covers->Clear();
    std::vector<TRecordData> rows;
    // ListRecordings hands the rows over newest first, so the model keeps that order.
    ListRecordings(m_dataModule, m_dataModule.UserGuid, [&rows](const TRecordData &row) { rows.push_back(row); });
    m_model->Reset(std::move(rows));
    m_tiles->verticalScrollBar()->setValue(0);
}

void THistoryFrm::DoAction(TileGeometry::TPart part, int row) {
    using TileGeometry::TPart;
    switch (part) {
    case TPart::Play:
        return Play(row);
    case TPart::Export:
        return Export(row);
    case TPart::Delete:
        return Delete(row);
    case TPart::Edit:
        return Edit(row);
    case TPart::Upload:
        return Upload(row);
    case TPart::None:
        return;
    }
}

void THistoryFrm::Play(int row) {
    // An empty list and a row outside it get different messages. A missing video stops before the
    // desktop is asked, and a failed open is only logged.
    if (m_model->rowCount() == 0) {
        ShowMessageBox(QStringLiteral("无可操作的听课记录"));
        return;
    }
    const TRecordData *entry = m_model->Entry(row);
    if (!entry) {
        ShowMessageBox(QStringLiteral("未选中操作的记录"));
        return;
    }
    const QString video = THistoryModel::VideoPath(*entry);
    if (!QFileInfo(video).isFile()) {
        ShowMessageBox(FileGone);
        return;
    }
    if (!Desktop.OpenDocument(video)) Notice(QStringLiteral("无法打开视频 ") + video);
}

bool THistoryFrm::CopyInBackground(const QString &source, const QString &target, QString &error) {
    // The window keeps painting while a video of hundreds of megabytes is copied, and takes
    // no other action meanwhile.
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QEventLoop wait;
    // The lambda captures error, source and target by reference; they outlive the thread because
    // join runs before this function returns.
    std::thread copier([&] {
        error = CopyReplacing(source, target);
        // The quit is queued to the loop's own thread, so it waits in the event queue even if the
        // copy finishes before exec starts, and the loop cannot miss it.
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec();
    copier.join();
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    return error.isEmpty();
}

void THistoryFrm::Export(int row) {
    const TRecordData *entry = m_model->Entry(row);
    if (!entry) return;
    m_currentRid = entry->RID;
    const QString target = Desktop.ChooseExportFile(this, m_settings.ExportDir);
    if (target.isEmpty()) return;
    // The chosen folder is remembered as soon as a file is chosen, even if the export then fails.
    m_settings.ExportDir = QFileInfo(target).absolutePath();
    // The list may have been rebuilt while the dialog was open: find the entry again.
    entry = m_model->Entry(m_model->RowOfRid(*m_currentRid));
    // When the RID is gone, RowOfRid gives -1, Entry gives null and the path stays empty. isFile
    // then fails, so the user sees the file-gone message.
    const QString video = entry ? THistoryModel::VideoPath(*entry) : QString();
    if (!QFileInfo(video).isFile()) {
        ShowMessageBox(FileGone);
        return;
    }
    // The recording itself, under whatever name, is never the target of its own copy.
    if (SameFile(video, target)) {
        Notice(QStringLiteral("导出被拒绝：目标就是视频本身 ") + target);
        ShowMessageBox(QStringLiteral("不能导出到视频文件本身！"));
        return;
    }
    QString error;
    if (!CopyInBackground(video, target, error)) {
        Notice(QStringLiteral("导出失败：") + error);
        ShowMessageBox(QStringLiteral("文件导出失败！\r\n\r\n") + error);
        return;
    }
    if (AskQuestion(QStringLiteral("文件导出成功！\r\n\r\n是否打开导出文件目录？"), QStringLiteral("提示"),
                    TQuestionButtons::YesNo))
        Desktop.ShowInFolder(target);
}

void THistoryFrm::Delete(int row) {
    const TRecordData *entry = m_model->Entry(row);
    if (!entry) return;
    if (!AskQuestion(QStringLiteral("确定删除选择文件"), QStringLiteral("提示"), TQuestionButtons::YesNo)) {
        m_tiles->setFocus();
        return;
    }
    m_currentRid = entry->RID;
    // The row is copied because the entry pointer points into the model's storage, which a reset
    // replaces.
    const TRecordData doomed = *entry;
    try {
        // DeleteRecording returns false when the delete ran and true when it failed, after
        // reporting that failure itself. Files are therefore removed only once the row is gone.
        if (!DeleteRecording(m_dataModule, doomed.RID)) {
            // A video that another row still names stays, with its cover.
            if (CountRecordingsOfFile(m_dataModule, doomed.RFilePath, doomed.RFileName) == 0) {
                // Files that are missing are skipped. The first file that cannot be removed
                // throws, and any file after it is not tried.
                for (const QString &file : {THistoryModel::VideoPath(doomed), THistoryModel::CoverPath(doomed)}) {
                    QFile victim(file);
                    if (victim.exists() && !victim.remove())
                        throw EInOutError(QStringLiteral("无法删除 %1：%2").arg(file, victim.errorString()));
                }
            }
        }
    } catch (const TAppError &error) {
        Notice(DeleteError + error.Message());
        ShowMessageBox(DeleteError);
    }
    // The reload is posted whether or not the delete succeeded, so the list is read again from the
    // database.
    QCoreApplication::postEvent(this, new THistoryReloadEvent);
    m_tiles->setFocus();
}

void THistoryFrm::Edit(int row) {
    TRecordData *entry = m_model->MutableEntry(row);
    if (!entry) {
        ShowMessageBox(QStringLiteral("未选择操作数据！"));
        return;
    }
    m_currentRid = entry->RID;
    // The form edits a copy, so a cancelled dialog leaves the shown entry as it was. The form's
    // pointer is cleared once exec returns.
    TRecordData edited = *entry;
    m_propertyForm->SetRow(&edited);
    const bool confirmed = m_propertyForm->exec() == QDialog::Accepted;
    m_propertyForm->SetRow(nullptr);
    if (!confirmed) return;
    // The database is written first. The shown entry is then found again by RID, and if the list
    // no longer has it, only the database changes.
    UpdateRecordingInfo(m_dataModule, edited);
    const int now = m_model->RowOfRid(edited.RID);
    if (TRecordData *shown = m_model->MutableEntry(now)) {
        *shown = edited;
        m_model->EntryChanged(now);
    }
}

void THistoryFrm::Upload(int row) {
    const TRecordData *entry = m_model->Entry(row);
    if (!entry) return;
    m_currentRid = entry->RID;
    if (!QFileInfo(THistoryModel::VideoPath(*entry)).isFile()) {
        ShowMessageBox(QStringLiteral("视频文件不存在！"));
        return;
    }
    // A copy: the list may be rebuilt while the dialogs are open.
    TRecordData upload = *entry;
    const TLinkServerResult link = m_linkForm->RunLinkDialog();
    // Any one of no link, no grade list or no category list ends the upload before anything is
    // stored.
    if (!link.Linked || !link.Grades || !link.Categories) return;
    // The entry below points into these lists by raw pointer, so their owners are kept here; the
    // shown code only appends to this vector.
    m_linkedLists.push_back({link.Grades, link.Categories});

    upload.GradeList = link.Grades.get();
    upload.CategoryList = link.Categories.get();
    upload.PlatformUrl = link.BaseUrl;
    // A base URL B gives B/servlet/SingleUpload as the address the file is sent to, while B itself
    // is stored as the platform address.
    upload.UploadUrl = link.BaseUrl + QStringLiteral("/servlet/SingleUpload");
    m_propertyForm->SetRow(&upload);
    const bool confirmed = m_propertyForm->exec() == QDialog::Accepted;
    m_propertyForm->SetRow(nullptr);
    if (!confirmed) return;
    UpdateRecordingInfo(m_dataModule, upload);
    const int shownRow = m_model->RowOfRid(upload.RID);
    if (TRecordData *shown = m_model->MutableEntry(shownRow)) {
        *shown = upload;
        m_model->EntryChanged(shownRow);
    }

    TUpLoadTaskForm progress(this);
    // Centres the progress dialog: a 683-wide window and a 400-wide dialog put the dialog's left
    // edge 141 pixels inside the window's.
    progress.move(x() + (width() - progress.width()) / 2, y() + (height() - progress.height()) / 2);
    // The upload list creates the task, the modal progress dialog runs it, and the task is then
    // taken back and handed to the list before the local dialog is destroyed.
    TFrameUploadTask *task = m_uploadList->CreateTask(UploadJobOf(upload));
    progress.Attach(task, true);
    progress.exec();
    m_uploadList->AddTask(progress.TakeTask());
}

TUploadJob THistoryFrm::UploadJobOf(const TRecordData &row) const {
    TUploadJob job;
    job.Id = row.RID;
    job.Folder = row.RFilePath;
    job.FileName = row.RFileName;
    job.PlatformUrl = row.PlatformUrl;
    job.UploadUrl = row.UploadUrl;
    job.Title = row.Title;
    job.Speaker = row.Speaker;
    job.Category = row.CategoryGuid;
    job.Grade = row.GradeGuid;
    job.Remark = row.RRemark;
    job.UploadSession = row.UploadSession;
    job.FileSize = row.FileSize;
    job.UploadId = m_dataModule.UploadId;
    return job;
}

// Each known task state maps to one row status. Any other value gives no status, and
// UpdateUploadState then ignores the report.
std::optional<int> THistoryFrm::RowStatusOf(int uploadState) {
    switch (uploadState) {
    case UploadState::Ready:
        return UploadStatus::NotUploaded;
    case UploadState::Transferring:
        return UploadStatus::Uploading;
    case UploadState::Registered:
        return UploadStatus::Uploaded;
    case UploadState::TransferFailed:
        return UploadStatus::UploadFailed;
    case UploadState::RegistrationFailed:
        return UploadStatus::RegistrationFailed;
    case UploadState::Stopped:
        return UploadStatus::StoppedByUser;
    case UploadState::Registering:
        return UploadStatus::Registering;
    default:
        return std::nullopt;
    }
}

void THistoryFrm::UpdateUploadState(qint32 rid, int uploadState) {
    const std::optional<int> status = RowStatusOf(uploadState);
    const int row = m_model->RowOfRid(rid);
    TRecordData *entry = m_model->MutableEntry(row);
    // A report for a RID that is not in the list, or with an unknown state, changes nothing,
    // neither in memory nor in the database.
    if (!entry || !status) return;
    entry->UploadStatus = *status;
    // Uploading is kept only in memory. Every other status is stored before the tile is repainted.
    if (*status != UploadStatus::Uploading) SetUploadStatus(m_dataModule, rid, *status);
    m_model->EntryChanged(row);
}

void THistoryFrm::customEvent(QEvent *event) {
    // Upload reports are recognised by their type. A failure to store the status is logged and
    // shown rather than thrown out of the handler.
    if (const auto *report = dynamic_cast<const TUploadStateEvent *>(event)) {
        try {
            UpdateUploadState(report->JobId, report->State);
        } catch (const TAppError &error) {
            Notice(QStringLiteral("上传状态无法保存：") + error.Message());
            ShowMessageBox(error.Message());
        }
    } else if (event->type() == Messages::HistoryReload) {
        // The rebuild runs after ReloadDelayMs on this window's timer, and Reloaded is emitted
        // even when the rebuild failed.
        QTimer::singleShot(ReloadDelayMs, this, [this] {
            m_currentRid.reset();
            try {
                Rebuild();
            } catch (const TAppError &error) {
                Notice(QStringLiteral("历史记录无法读取：") + error.Message());
                ShowMessageBox(error.Message());
            }
            emit Reloaded();
        });
    } else {
        QDialog::customEvent(event);
    }
}

void THistoryFrm::wheelEvent(QWheelEvent *event) {
    // Outside the tiles the wheel scrolls the upload list.
    QScrollBar *bar = m_uploadList->TaskList()->verticalScrollBar();
    // A wheel notch up gives an angle delta of 120, which lowers the value by 120; the scroll bar
    // clamps values past either end.
    bar->setValue(bar->value() - event->angleDelta().y());
    event->accept();
}
