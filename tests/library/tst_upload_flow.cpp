// The properties dialog, and the edit and upload actions of the history window end to end:
// record row → server address → properties → upload → registered → "已上传", against
// platform-stub on loopback.

#include "HistoryTestFolder.h"

#include "PlatformStubProcess.h"
#include "app/SettingIni.h"
#include "library/HistoryFrm.h"
#include "library/HistoryModel.h"
#include "library/VideoPropertyForm.h"
#include "platform/tasks/FrameUpLoadFile.h"
#include "platform/tasks/FrameUploadTask.h"
#include "platform/tasks/LinkServerForm.h"
#include "platform/tasks/UpLoadTaskForm.h"
#include "platform/tasks/UploadTask.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
// Timeout for waits on the upload reaching the platform stub and back.
constexpr int WaitMs = 60000;

// Scans every row listed for the empty user and keeps the one whose RID matches. Returns an empty
// optional when none does.
std::optional<TRecordData> StoredRow(TRDM &dataModule, qint32 rid) {
    std::optional<TRecordData> found;
    ListRecordings(dataModule, QString(), [&](const TRecordData &row) {
        if (row.RID == rid) found = row;
    });
    return found;
}

// Two grades, with ids 3 and 7. Choosing index 1 in a form stores GradeGuid "7".
QList<TGrade> Grades() {
    return {{QStringLiteral("小学"), 3, QStringLiteral("三年级")},
            {QStringLiteral("初中"), 7, QStringLiteral("七年级")}};
}
// Two categories, with ids 12 and 21. Index 0 stores CategoryGuid "12".
QList<TCategory> Categories() {
    return {{QStringLiteral("小学"), 12, QStringLiteral("语文")}, {QStringLiteral("初中"), 21, QStringLiteral("物理")}};
}
}  // namespace

// Qt Test driver for the video properties dialog and for the history window's edit and upload
// actions. Modal dialogs are answered by handlers registered in advance with OnNextModal.
class tst_UploadFlow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void propertyChecks_data();
    void propertyChecks();
    void confirmedPropertiesAreWrittenToTheRow();
    void speakerIsOfferedAgainAndCancelChangesNothing();
    void confirmedEditChangesTileAndDatabase();
    void uploadRunsToRegistered();
    void uploadOfAMissingVideo();
    void cancelledPropertiesStartNoTask();
    void cancelledAddressDialogStartsNoTask();

private:
    // Creates and shows the history window on first use. Tests that add recordings first therefore
    // have them in the database before the window is built.
    THistoryFrm &Window();
    void LinkTo(const QString &address);

    std::unique_ptr<THistoryTestFolder> m_folder;
    std::unique_ptr<THistoryFrm> m_window;
    std::unique_ptr<PlatformStubProcess> m_stub;
    // The forms keep pointers to these lists, so they live as long as the test object.
    QList<TGrade> m_grades = Grades();
    QList<TCategory> m_categories = Categories();
};

void tst_UploadFlow::init() { m_folder = std::make_unique<THistoryTestFolder>(); }

// The window is destroyed first because it holds a reference to the folder's data module. The stub
// goes before the folder.
void tst_UploadFlow::cleanup() {
    m_window.reset();
    m_stub.reset();
    m_folder.reset();
}

THistoryFrm &tst_UploadFlow::Window() {
    if (!m_window) {
        m_window = std::make_unique<THistoryFrm>(*m_folder->dataModule, *SettingIni);
        m_window->ReloadDelayMs = 0;
        m_window->show();
    }
    return *m_window;
}

// Answers the server address dialog with `address` and "链接".
void tst_UploadFlow::LinkTo(const QString &address) {
    // The handler applies only to the next TLinkServerForm, so LinkTo must be called before the
    // action that opens the dialog.
    OnNextModal<TLinkServerForm>([address](TLinkServerForm *form) {
        form->findChild<QLineEdit *>(QStringLiteral("edtBaseUrl"))->setText(address);
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("btnLink")), Qt::LeftButton);
    });
}

// Each row names the field values, whether grade and category lists are given, the single expected
// message, and the widget expected to hold focus. An empty focus value means focus is not checked.
void tst_UploadFlow::propertyChecks_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("speaker");
    QTest::addColumn<bool>("withGrades");
    QTest::addColumn<bool>("withCategories");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    // A title made of spaces and a tab counts as blank.
    QTest::newRow("blank title") << QStringLiteral("  \t ") << QStringLiteral("王") << true << true
                                 << QStringLiteral("标题不能为空！") << QStringLiteral("edtFileName");
    QTest::newRow("blank speaker") << QStringLiteral("课") << QStringLiteral(" ") << true << true
                                   << QStringLiteral("主讲人不能为空！") << QStringLiteral("edtSpeaker");
    // With every field empty, only the title message appears, so the checks stop at the first
    // failure.
    QTest::newRow("title checked first") << QString() << QString() << false << false << QStringLiteral("标题不能为空！")
                                         << QStringLiteral("edtFileName");
    QTest::newRow("no grades") << QStringLiteral("课") << QStringLiteral("王") << false << true
                               << QStringLiteral("年级不能为空！") << QString();
    QTest::newRow("no subjects") << QStringLiteral("课") << QStringLiteral("王") << true << false
                                 << QStringLiteral("学科不能为空！") << QString();
}

// A refused confirmation shows exactly one message, keeps the dialog open, moves focus to the
// faulty field, and leaves the row unchanged.
void tst_UploadFlow::propertyChecks() {
    QFETCH(QString, title);
    QFETCH(QString, speaker);
    QFETCH(bool, withGrades);
    QFETCH(bool, withCategories);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    TVideoPropertyForm form;
    TRecordData row;
    row.VideoName = QStringLiteral("原名");
    // A null list pointer stands for "no list fetched" and produces the grade or subject message.
    row.GradeList = withGrades ? &m_grades : nullptr;
    row.CategoryList = withCategories ? &m_categories : nullptr;
    const TRecordData before = row;
    form.SetRow(&row);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("编辑视频属性"));
    QCOMPARE(form.TitleEdit()->text(), QStringLiteral("原名"));
    form.TitleEdit()->setText(title);
    form.SpeakerEdit()->setText(speaker);
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    QCOMPARE(m_folder->boxes.texts, QStringList{message});
    QVERIFY(form.isVisible());
    if (!focus.isEmpty()) QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    QCOMPARE(row.VideoName, before.VideoName);
    QCOMPARE(row.Speaker, before.Speaker);
    m_folder->boxes.Clear();
}

// Accepting writes the form to the row. The title and speaker are stored as typed, with their
// spaces kept, even though the blank check ignores whitespace.
void tst_UploadFlow::confirmedPropertiesAreWrittenToTheRow() {
    TVideoPropertyForm form;
    TRecordData row;
    row.GradeList = &m_grades;
    row.CategoryList = &m_categories;
    form.SetRow(&row);
    form.show();
    QCOMPARE(form.GradeList()->count(), 2);
    // With no grade chosen in the row, the first grade is preselected.
    QCOMPARE(form.GradeList()->currentText(), QStringLiteral("三年级"));
    QCOMPARE(form.CategoryList()->itemText(1), QStringLiteral("物理"));
    form.TitleEdit()->setText(QStringLiteral("  分数的意义"));
    form.SpeakerEdit()->setText(QStringLiteral("李老师 "));
    form.GradeList()->setCurrentIndex(1);
    form.CategoryList()->setCurrentIndex(0);
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(row.Title, QStringLiteral("  分数的意义"));
    QCOMPARE(row.VideoName, QStringLiteral("  分数的意义"));
    QCOMPARE(row.Speaker, QStringLiteral("李老师 "));
    QCOMPARE(row.GradeGuid, QStringLiteral("7"));
    QCOMPARE(row.CategoryGuid, QStringLiteral("12"));
    QVERIFY(m_folder->boxes.texts.isEmpty());
}

// The form remembers the last confirmed speaker and offers it for a row whose speaker is empty.
// Cancelling writes nothing back.
void tst_UploadFlow::speakerIsOfferedAgainAndCancelChangesNothing() {
    TVideoPropertyForm form;
    TRecordData first;
    first.GradeList = &m_grades;
    first.CategoryList = &m_categories;
    first.VideoName = QStringLiteral("一");
    form.SetRow(&first);
    form.show();
    form.SpeakerEdit()->setText(QStringLiteral("赵老师"));
    form.accept();
    QCOMPARE(first.Speaker, QStringLiteral("赵老师"));
    TRecordData second = first;
    second.VideoName = QStringLiteral("二");
    second.Speaker.clear();
    form.SetRow(&second);
    form.show();
    QCOMPARE(form.TitleEdit()->text(), QStringLiteral("二"));
    QCOMPARE(form.SpeakerEdit()->text(), QStringLiteral("赵老师"));
    form.TitleEdit()->setText(QStringLiteral("改了"));
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(second.VideoName, QStringLiteral("二"));
    QVERIFY(second.Speaker.isEmpty());
}

// Editing a row that has no grade or category lists is refused. Once lists are attached, the edit
// reaches both the list tile and the database.
void tst_UploadFlow::confirmedEditChangesTileAndDatabase() {
    const qint32 rid = m_folder->AddRecording(QStringLiteral("edit.mp4"), QStringLiteral("旧名"));
    THistoryFrm &history = Window();
    const int row = history.Model().RowOfRid(rid);
    // No lists were ever fetched for this row: it offers none, and nothing crashes.
    OnNextModal<TVideoPropertyForm>([](TVideoPropertyForm *form) {
        QCOMPARE(form->GradeList()->count(), 0);
        form->TitleEdit()->setText(QStringLiteral("新名"));
        form->SpeakerEdit()->setText(QStringLiteral("王老师"));
        // With no grades, accept() is refused and shows the message, so reject() is what actually
        // closes the dialog.
        form->accept();
        form->reject();
    });
    history.Edit(row);
    QCOMPARE(m_folder->boxes.texts, QStringList{QStringLiteral("年级不能为空！")});
    m_folder->boxes.Clear();
    // The refused edit left the stored name unchanged.
    QCOMPARE(StoredRow(*m_folder->dataModule, rid)->VideoName, QStringLiteral("旧名"));

    // With lists (as after an upload's link) the edit is written to the row and the tile.
    history.Model().MutableEntry(row)->GradeList = &m_grades;
    history.Model().MutableEntry(row)->CategoryList = &m_categories;
    OnNextModal<TVideoPropertyForm>([](TVideoPropertyForm *form) {
        form->TitleEdit()->setText(QStringLiteral("新名"));
        form->SpeakerEdit()->setText(QStringLiteral("王老师"));
        form->accept();
    });
    history.Edit(row);
    QCOMPARE(history.Model().index(row).data().toString(), QStringLiteral("新名"));
    QCOMPARE(StoredRow(*m_folder->dataModule, rid)->VideoName, QStringLiteral("新名"));
    QCOMPARE(StoredRow(*m_folder->dataModule, rid)->Speaker, QStringLiteral("王老师"));
    // The grade was never changed in the dialog, so the preselected first grade, id 3, is stored.
    QCOMPARE(StoredRow(*m_folder->dataModule, rid)->GradeGuid, QStringLiteral("3"));
}

// Uploads through the history window against a stub started with "--drop-chunk 2", and expects the
// row to reach status 2 in both the model and the database.
void tst_UploadFlow::uploadRunsToRegistered() {
    m_stub = std::make_unique<PlatformStubProcess>(std::vector<std::string>{"--drop-chunk", "2"});
    const qint32 rid =
        m_folder->AddRecording(QStringLiteral("lesson.mp4"), QStringLiteral("待上传"), 2 * 1048576 + 999);
    THistoryFrm &history = Window();
    const QString base = QString::fromStdString(m_stub->BaseUrl());
    LinkTo(base);
    OnNextModal<TVideoPropertyForm>([](TVideoPropertyForm *form) {
        QCOMPARE(form->CategoryList()->count(), 3);
        form->TitleEdit()->setText(QStringLiteral("第三课 分数"));
        form->SpeakerEdit()->setText(QStringLiteral("王老师"));
        // Index 2 of the three offered categories ends up stored as "21", as checked after the
        // upload.
        form->CategoryList()->setCurrentIndex(2);
        form->accept();
    });
    // QPointer becomes null once the progress dialog is deleted, which the check after Upload
    // relies on.
    QPointer<TUpLoadTaskForm> shownProgress;
    QPoint offCentre(-100, -100);
    OnNextModal<TUpLoadTaskForm>([&](TUpLoadTaskForm *progress) {
        shownProgress = progress;
        // Centred with halves rounded toward zero: (683 - 324) / 2 and (487 - 219) / 2.
        offCentre = progress->pos() - history.pos() - QPoint(179, 134);
        // Stay until the registration is through, then close with "确定".
        auto *poll = new QTimer(progress);
        QObject::connect(poll, &QTimer::timeout, progress, [progress] {
            const auto *state = progress->findChild<QLabel *>(QStringLiteral("lbStatue"));
            if (state && state->text().startsWith(QStringLiteral("上传完成")))
                QTest::mouseClick(progress->findChild<QPushButton *>(QStringLiteral("pnlOK")), Qt::LeftButton);
        });
        poll->start(50);
    });
    // Upload returns only after the modal progress dialog has closed.
    history.Upload(history.Model().RowOfRid(rid));
    QVERIFY(shownProgress.isNull());
    QVERIFY2(offCentre.isNull(), qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
    QVERIFY(m_folder->boxes.texts.isEmpty());
    // The status is written after the dialog closes, so the test polls the database for up to
    // WaitMs.
    QTRY_COMPARE_WITH_TIMEOUT(StoredRow(*m_folder->dataModule, rid)->UploadStatus, 2, WaitMs);
    const int row = history.Model().RowOfRid(rid);
    QCOMPARE(history.Model().index(row).data(THistoryModel::UploadStatusRole).toInt(), 2);
    QCOMPARE(history.Model().index(row).data().toString(), QStringLiteral("第三课 分数"));
    QCOMPARE(StoredRow(*m_folder->dataModule, rid)->CategoryGuid, QStringLiteral("21"));
    // The task went back into the upload list, where it lives on.
    const QList<TFrameUploadTask *> tasks = history.UploadList().Tasks();
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks.first()->Task().State(), 2);
    // The upload address is the linked base URL followed by the single-upload servlet path.
    QCOMPARE(tasks.first()->Task().Job().UploadUrl, base + QStringLiteral("/servlet/SingleUpload"));
    bool registered = false;
    // Looks in the stub's request log for a successful registration call.
    for (const auto &entry : m_stub->Requests())
        registered |= entry.value("path", "") == "/webservice/addVideo.action" && entry.value("status", 0) == 200;
    QVERIFY(registered);
}

// When the video file is gone, upload stops with one message and creates no task.
void tst_UploadFlow::uploadOfAMissingVideo() {
    const qint32 rid = m_folder->AddRecording(QStringLiteral("missing.mp4"), QStringLiteral("没了"));
    QVERIFY(QFile::remove(m_folder->RecordFolder() + QStringLiteral("missing.mp4")));
    Window().Upload(Window().Model().RowOfRid(rid));
    QCOMPARE(m_folder->boxes.texts, QStringList{QStringLiteral("视频文件不存在！")});
    m_folder->boxes.Clear();
    QVERIFY(Window().UploadList().Tasks().isEmpty());
}

// Cancelling the properties dialog after linking must start no task, leave the row's name and
// status unchanged, and send no upload request to the stub.
void tst_UploadFlow::cancelledPropertiesStartNoTask() {
    m_stub = std::make_unique<PlatformStubProcess>();
    const qint32 rid = m_folder->AddRecording(QStringLiteral("c.mp4"), QStringLiteral("不传了"));
    LinkTo(QString::fromStdString(m_stub->BaseUrl()));
    OnNextModal<TVideoPropertyForm>([](TVideoPropertyForm *form) {
        form->TitleEdit()->setText(QStringLiteral("改过"));
        form->reject();
    });
    Window().Upload(Window().Model().RowOfRid(rid));
    QVERIFY(Window().UploadList().Tasks().isEmpty());
    QCOMPARE(StoredRow(*m_folder->dataModule, rid)->VideoName, QStringLiteral("不传了"));
    QCOMPARE(StoredRow(*m_folder->dataModule, rid)->UploadStatus, 0);
    int uploads = 0;
    for (const auto &entry : m_stub->Requests()) uploads += entry.value("path", "") == "/servlet/SingleUpload";
    QCOMPARE(uploads, 0);
}

// Closing the address dialog ends the upload before the properties step, so no task is started and
// the row keeps its name.
void tst_UploadFlow::cancelledAddressDialogStartsNoTask() {
    const qint32 rid = m_folder->AddRecording(QStringLiteral("n.mp4"), QStringLiteral("不链接"));
    OnNextModal<TLinkServerForm>([](TLinkServerForm *form) {
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    Window().Upload(Window().Model().RowOfRid(rid));
    QVERIFY(Window().UploadList().Tasks().isEmpty());
    QCOMPARE(StoredRow(*m_folder->dataModule, rid)->VideoName, QStringLiteral("不链接"));
}

QTEST_MAIN(tst_UploadFlow)
#include "tst_upload_flow.moc"
