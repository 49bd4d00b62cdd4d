// The history window on the offscreen platform over a real Record.mdb in a temporary folder.

#include "HistoryTestFolder.h"

#include "app/Messages.h"
#include "app/SettingIni.h"
#include "library/CoverCache.h"
#include "library/HistoryFrm.h"
#include "library/HistoryModel.h"
#include "library/TileView.h"
#include "library/VideoPropertyForm.h"
#include "platform/tasks/FrameUpLoadFile.h"
#include "platform/tasks/FrameUploadTask.h"
#include "platform/tasks/LinkServerForm.h"
#include "platform/tasks/UpLoadTaskForm.h"
#include "platform/tasks/UploadEvents.h"
#include "platform/webservice/CategoryDocument.h"

#include <QLabel>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <QWheelEvent>

namespace {

// Reads rows straight from the database through ListRecordings, independent of the window's model,
// so tests can check what was stored rather than what is shown.
QList<TRecordData> StoredRows(TRDM &dataModule) {
    QList<TRecordData> rows;
    ListRecordings(dataModule, QString(), [&rows](const TRecordData &row) { rows << row; });
    return rows;
}

// Linear search over all stored rows; nullopt means the row is not in the database, which the
// delete tests rely on.
std::optional<TRecordData> StoredRow(TRDM &dataModule, qint32 rid) {
    for (const TRecordData &row : StoredRows(dataModule)) {
        if (row.RID == rid) return row;
    }
    return std::nullopt;
}

// A file that cannot be opened yields an empty array, so a missing file compares equal to an empty
// one; callers check existence separately where that matters.
QByteArray FileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// The window is built lazily by Window(), so each test adds its recordings first and the window
// loads them when it first appears.
class tst_HistoryWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tilesAreLaidOutThreeInARow_data();
    void tilesAreLaidOutThreeInARow();
    void tileTextsAndBadge();
    void tileToolTipShowsTitleAndFileAsWritten();
    void coverIsTheVideoNameWithJpgAppended();
    void captionFollowsTheTitleAndTheButtons();
    void buttonsOfATileRunTheirActions();
    void uploadStateReports_data();
    void uploadStateReports();
    void playOpensTheVideoOrSaysItIsGone();
    void exportCopiesAndAsksAfterSuccess();
    void exportOntoTheRecordingItselfIsRefused_data();
    void exportOntoTheRecordingItselfIsRefused();
    void failedExportLeavesNothingAndSaysSo();
    void deleteRemovesRowVideoAndCover();
    void deleteKeepsFilesAnotherRowNames();
    void deleteOfAVideoAlreadyGoneDoesNotComplain();
    void wheelScrollsBySixteenthOfTheDelta();
    void thousandsOfRowsPaintOnlyWhatIsInSight();
    void screenshots();

private:
    THistoryFrm &Window();
    int RowOf(qint32 rid) { return Window().Model().RowOfRid(rid); }

    // m_opened and m_shownInFolder record the paths the window hands to its desktop hooks, and
    // m_exportTarget is what the export file chooser hook returns, so tests set it before calling
    // Export.
    std::unique_ptr<THistoryTestFolder> m_folder;
    std::unique_ptr<THistoryFrm> m_window;
    QStringList m_opened;
    QStringList m_shownInFolder;
    QString m_exportTarget;
};

// init runs before every test function and every data row, so each gets a fresh program folder,
// database and recordings folder.
void tst_HistoryWindow::init() {
    m_folder = std::make_unique<THistoryTestFolder>();
    QVERIFY(m_folder->dataModule->Started);
    m_opened.clear();
    m_shownInFolder.clear();
    m_exportTarget.clear();
}

// The window holds a reference to the data module owned by the folder, so the window must be
// destroyed first.
void tst_HistoryWindow::cleanup() {
    m_window.reset();
    m_folder.reset();
}

// The desktop hooks are replaced so that playing, showing in a folder and choosing an export file
// only record or return values instead of reaching the desktop; ReloadDelayMs of 0 removes the
// window's reload delay.
THistoryFrm &tst_HistoryWindow::Window() {
    if (!m_window) {
        m_window = std::make_unique<THistoryFrm>(*m_folder->dataModule, *SettingIni);
        m_window->Desktop.OpenDocument = [this](const QString &path) {
            m_opened << path;
            return true;
        };
        m_window->Desktop.ShowInFolder = [this](const QString &path) { m_shownInFolder << path; };
        m_window->Desktop.ChooseExportFile = [this](QWidget *, const QString &) { return m_exportTarget; };
        m_window->ReloadDelayMs = 0;
    }
    // A hidden window is shown again on the next call; the play test hides it, adds a row and then
    // finds that row after calling Window() again.
    if (!m_window->isVisible()) {
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get())) qWarning("history window not exposed");
    }
    return *m_window;
}

// Tiles are 210 pixels with a 10-pixel margin and a 220-pixel stride; n = 7 is row 2, column 1, so
// its corner is (10 + 220, 10 + 2 * 220) = (230, 450).
void tst_HistoryWindow::tilesAreLaidOutThreeInARow_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QPoint>("topLeft");
    QTest::newRow("first") << 0 << QPoint(10, 10);
    QTest::newRow("third") << 2 << QPoint(450, 10);
    QTest::newRow("fourth starts the second row") << 3 << QPoint(10, 230);
    QTest::newRow("eighth") << 7 << QPoint(230, 450);
}

void tst_HistoryWindow::tilesAreLaidOutThreeInARow() {
    QFETCH(int, n);
    QFETCH(QPoint, topLeft);
    // Eight rows fill two full rows of three and part of a third.
    for (int i = 0; i < 8; ++i)
        m_folder->AddRecording(QStringLiteral("v%1.mp4").arg(i), QStringLiteral("第%1课").arg(i));
    THistoryFrm &history = Window();
    QCOMPARE(history.size(), QSize(683, 487));
    TTileView &tiles = history.Tiles();
    QCOMPARE(tiles.geometry(), QRect(2, 2, 669, 409));
    QCOMPARE(tiles.ColumnCount(), 3);
    QCOMPARE(history.Model().rowCount(), 8);
    const QModelIndex index = history.Model().index(n);
    QCOMPARE(tiles.visualRect(index), QRect(topLeft, QSize(210, 210)));
    // The tile's centre lies 105 pixels right and down from its corner and must hit the same
    // index.
    QCOMPARE(tiles.indexAt(topLeft + QPoint(105, 105)), index);
    // The gaps between tiles belong to no tile.
    QVERIFY(!tiles.indexAt(topLeft - QPoint(5, 5)).isValid());
}

void tst_HistoryWindow::tileTextsAndBadge() {
    const qint32 plain = m_folder->AddRecording(QStringLiteral("a.mp4"), QStringLiteral("一次课"));
    const qint32 uploaded = m_folder->AddRecording(QStringLiteral("b.mp4"), QStringLiteral("二次课"));
    // Status 2 is the one that shows a badge in the model, as the upload state test confirms.
    SetUploadStatus(*m_folder->dataModule, uploaded, 2);
    THistoryFrm &history = Window();
    const QModelIndex newest = history.Model().index(0);
    // Rows come newest first, so the second recording added is row 0.
    QCOMPARE(newest.data(THistoryModel::RidRole).toInt(), uploaded);  // newest first
    QCOMPARE(newest.data().toString(), QStringLiteral("二次课"));
    QCOMPARE(newest.data(THistoryModel::UploadStatusRole).toInt(), 2);
    const QModelIndex older = history.Model().index(1);
    QCOMPARE(older.data(THistoryModel::RidRole).toInt(), plain);
    QCOMPARE(older.data(THistoryModel::UploadStatusRole).toInt(), 0);
    const TRecordData *entry = history.Model().Entry(1);
    QVERIFY(entry->RDateValue.isValid());
    // The date text is the record date as year, month, day, hours and minutes with one trailing
    // space.
    QCOMPARE(older.data(THistoryModel::DateTextRole).toString(),
             entry->RDateValue.toString(QStringLiteral("yy-MM-dd hh:mm")) + QLatin1Char(' '));
    // Seconds are dropped and a space is appended, as the expected string shows.
    QCOMPARE(THistoryModel::DateText(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))), QStringLiteral("26-03-04 05:06 "));
}

// The tip is rich text made from the title and the file name, so that markup in either is
// shown as written instead of formatting the tip or loading a picture.
void tst_HistoryWindow::tileToolTipShowsTitleAndFileAsWritten() {
    // The title holds a bold tag, an ampersand and an image tag, and the file name holds an italic
    // tag, so any markup that slipped through unescaped would show up below.
    const QString title = QStringLiteral("<b>分数</b> & <img src=\"x.png\">");
    m_folder->AddRecording(QStringLiteral("<i>a</i>.mp4"), title);
    const QString tip = Window().Model().index(0).data(Qt::ToolTipRole).toString();
    QVERIFY2(Qt::mightBeRichText(tip), qPrintable(tip));
    QVERIFY2(!tip.contains(QStringLiteral("<b>")) && !tip.contains(QStringLiteral("<img")), qPrintable(tip));
    // toPlainText turns a line break in the rich text into U+2028, which is replaced by a newline
    // before comparing with title, newline and full video path.
    QCOMPARE(QTextDocumentFragment::fromHtml(tip).toPlainText().replace(QChar::LineSeparator, u'\n'),
             title + QLatin1Char('\n') + m_folder->RecordFolder() + QStringLiteral("<i>a</i>.mp4"));
}

// Each cover is looked up as the video's full path with ".jpg" appended.
void tst_HistoryWindow::coverIsTheVideoNameWithJpgAppended() {
    const qint32 withCover =
        m_folder->AddRecording(QStringLiteral("c1.mp4"), QStringLiteral("有封面"), 100, true, QColor(20, 160, 40));
    // This recording has no cover under that rule; a picture named without the video extension
    // sits beside it and must be ignored.
    const qint32 replaced = m_folder->AddRecording(QStringLiteral("c2.mp4"), QStringLiteral("封面名不对"), 100, false);
    QImage wrongName(64, 48, QImage::Format_RGB32);
    wrongName.fill(Qt::blue);
    QVERIFY(wrongName.save(m_folder->RecordFolder() + QStringLiteral("c2.jpg"), "JPG"));
    THistoryFrm &history = Window();
    TCoverCache &covers = history.Covers();
    const auto coverOf = [&](qint32 rid) {
        return history.Model().index(RowOf(rid)).data(THistoryModel::CoverPathRole).toString();
    };
    QCOMPARE(coverOf(withCover), m_folder->RecordFolder() + QStringLiteral("c1.mp4.jpg"));
    // Both covers are read off the main thread once the tiles are painted.
    QTRY_VERIFY(covers.Cover(coverOf(withCover)) && covers.Cover(coverOf(replaced)));
    const QImage found = *covers.Cover(coverOf(withCover));
    // The cache hands back the cover at 210 x 155 pixels, whatever the size of the file.
    QCOMPARE(found.size(), QSize(210, 155));
    const QColor middle = found.pixelColor(105, 77);
    // A colour tolerance is used because JPEG compression shifts pixel values.
    QVERIFY2(qAbs(middle.green() - 160) < 12 && middle.red() < 40, qPrintable(middle.name()));
    // A missing cover is the cache's shared not-found picture, compared here by address.
    QCOMPARE(covers.Cover(coverOf(replaced)), &covers.NotFoundPicture());
    QVERIFY(!covers.NotFoundPicture().isNull());
}

// Captions are drawn once and kept: a changed title or shown edit buttons are painted anew,
// and the earlier look comes back unchanged.
void tst_HistoryWindow::captionFollowsTheTitleAndTheButtons() {
    const qint32 rid = m_folder->AddRecording(QStringLiteral("t.mp4"), QStringLiteral("分数的意义"));
    THistoryFrm &history = Window();
    TTileView &tiles = history.Tiles();
    const int row = RowOf(rid);
    const QRect tile = tiles.visualRect(history.Model().index(row));
    // The caption region is given relative to a tile, so it is moved to this tile's corner before
    // grabbing the viewport.
    const auto caption = [&] {
        return tiles.viewport()->grab(TileGeometry::CaptionRect().translated(tile.topLeft())).toImage();
    };
    // Only the in-memory entry changes here; EntryChanged tells the view to repaint that row, and
    // the database is left untouched.
    const auto retitle = [&](const QString &title) {
        history.Model().MutableEntry(row)->VideoName = title;
        history.Model().EntryChanged(row);
    };
    const QImage first = caption();
    retitle(QStringLiteral("小数的意义"));
    const QImage retitled = caption();
    QVERIFY(retitled != first);
    tiles.TileDelegate().SetEditUploadVisible(true);
    const QImage withButtons = caption();
    QVERIFY(withButtons != retitled);
    tiles.TileDelegate().SetEditUploadVisible(false);
    retitle(QStringLiteral("分数的意义"));
    // Back to the first title with the buttons hidden, the caption must come out pixel for pixel
    // as before.
    QCOMPARE(caption(), first);
}

void tst_HistoryWindow::buttonsOfATileRunTheirActions() {
    const qint32 rid = m_folder->AddRecording(QStringLiteral("p.mp4"), QStringLiteral("点播"));
    THistoryFrm &history = Window();
    TTileView &tiles = history.Tiles();
    const QRect tile = tiles.visualRect(history.Model().index(RowOf(rid)));
    // Each click lands at the centre of a button's rectangle, given relative to the tile's
    // top-left corner.
    QTest::mouseClick(tiles.viewport(), Qt::LeftButton, {}, tile.topLeft() + TileGeometry::PlayRect().center());
    QCOMPARE(m_opened, QStringList{m_folder->RecordFolder() + QStringLiteral("p.mp4")});

    // The delete button asks first; No leaves everything.
    m_folder->answers = {false};
    QTest::mouseClick(tiles.viewport(), Qt::LeftButton, {}, tile.topLeft() + TileGeometry::DeleteRect().center());
    QCOMPARE(m_folder->questions, QStringList{QStringLiteral("确定删除选择文件")});
    // Answering No must leave the stored row in place.
    QVERIFY(StoredRow(*m_folder->dataModule, rid));

    // Edit and upload are hidden: their places do nothing until they are shown.
    QSignalSpy actions(&tiles, &TTileView::ActionRequested);
    // A click where the hidden edit button would be emits no action.
    QTest::mouseClick(tiles.viewport(), Qt::LeftButton, {}, tile.topLeft() + TileGeometry::EditRect().center());
    QCOMPARE(actions.count(), 0);
    tiles.TileDelegate().SetEditUploadVisible(true);
    // Registered before the click, because the click opens the form modally and only returns once
    // the form closes; the polling timer acts on the form inside that modal loop.
    OnNextModal<TVideoPropertyForm>([](TVideoPropertyForm *form) {
        form->SpeakerEdit()->setText(QStringLiteral("王老师"));
        // reject follows accept so that the form closes even when accept refuses and keeps it
        // open.
        form->accept();
        form->reject();
    });
    QTest::mouseClick(tiles.viewport(), Qt::LeftButton, {}, tile.topLeft() + TileGeometry::EditRect().center());
    QCOMPARE(actions.count(), 1);
    QCOMPARE(actions.at(0).at(0).value<TileGeometry::TPart>(), TileGeometry::TPart::Edit);
    // The edit ran and refused: this row has no grade and subject lists.
    QTRY_COMPARE(m_folder->boxes.texts, QStringList{QStringLiteral("年级不能为空！")});
    m_folder->boxes.Clear();
}

void tst_HistoryWindow::uploadStateReports_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("badge");
    // Each row gives the state sent, the state expected in the database afterwards and whether the
    // badge shows; state 1 changes only the in-memory entry, so 0 stays stored.
    QTest::newRow("transferring stays in memory") << 1 << 0 << false;
    QTest::newRow("registered") << 2 << 2 << true;
    QTest::newRow("transfer failed") << 3 << 3 << false;
    QTest::newRow("stopped") << 5 << 5 << false;
    QTest::newRow("registering") << 6 << 6 << false;
}

void tst_HistoryWindow::uploadStateReports() {
    QFETCH(int, state);
    QFETCH(int, stored);
    QFETCH(bool, badge);
    const qint32 rid = m_folder->AddRecording(QStringLiteral("u.mp4"), QStringLiteral("上传"));
    const qint32 other = m_folder->AddRecording(QStringLiteral("w.mp4"), QStringLiteral("别的"));
    THistoryFrm &history = Window();
    QCoreApplication::postEvent(&history, new TUploadStateEvent(rid, state));
    // rid + other + 100 exceeds both existing identifiers, so the event names no entry and must
    // change nothing.
    QCoreApplication::postEvent(&history, new TUploadStateEvent(rid + other + 100, 2));  // no such entry
    // Delivers both posted events now, so the checks below see their effect without an event loop.
    QCoreApplication::sendPostedEvents(&history);
    QCOMPARE(history.Model().Entry(RowOf(rid))->UploadStatus, state);
    QCOMPARE(history.Model().index(RowOf(rid)).data(THistoryModel::UploadStatusRole).toInt() == 2, badge);
    QCOMPARE(StoredRow(*m_folder->dataModule, rid)->UploadStatus, stored);
    QCOMPARE(StoredRow(*m_folder->dataModule, other)->UploadStatus, 0);
    // The event for the unknown identifier must not add a row.
    QCOMPARE(StoredRows(*m_folder->dataModule).size(), 2);
}

void tst_HistoryWindow::playOpensTheVideoOrSaysItIsGone() {
    THistoryFrm &history = Window();
    // With no rows at all, any row number brings the no-records message.
    history.Play(0);
    QCOMPARE(m_folder->boxes.texts, QStringList{QStringLiteral("无可操作的听课记录")});
    // The same window object is reused; hiding it lets the next Window() call show it again over
    // the added recording.
    m_window->hide();
    const qint32 rid = m_folder->AddRecording(QStringLiteral("g.mp4"), QStringLiteral("不见了"));
    Window();
    // Row 5 is out of range with one recording and brings a different message.
    history.Play(5);
    QCOMPARE(m_folder->boxes.texts.last(), QStringLiteral("未选中操作的记录"));
    QVERIFY(QFile::remove(m_folder->RecordFolder() + QStringLiteral("g.mp4")));
    // The row exists but its video is gone, so nothing is opened and the missing-file message is
    // shown.
    history.Play(RowOf(rid));
    QCOMPARE(m_folder->boxes.texts.last(), QStringLiteral("所选的文件已被删除 或 不存在, 无法继续操作"));
    QVERIFY(m_opened.isEmpty());
    m_folder->boxes.Clear();
}

void tst_HistoryWindow::exportCopiesAndAsksAfterSuccess() {
    // The size is not a multiple of any power of two above one, so any copy in fixed-size blocks
    // ends on a partial block.
    const qint32 rid = m_folder->AddRecording(QStringLiteral("e.mp4"), QStringLiteral("导出"), 3 * 1024 * 1024 + 17);
    QTemporaryDir exportFolder;
    m_exportTarget = exportFolder.path() + QStringLiteral("/导出的课.mp4");
    // An older file at the target proves the export replaces it rather than keeping or appending
    // to it.
    QFile old(m_exportTarget);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("older export") > 0);
    old.close();
    // Yes to the question after success asks the window to show the exported file in its folder.
    m_folder->answers = {true};
    Window().Export(RowOf(rid));
    QCOMPARE(FileBytes(m_exportTarget), FileBytes(m_folder->RecordFolder() + QStringLiteral("e.mp4")));
    QCOMPARE(m_folder->questions, QStringList{QStringLiteral("文件导出成功！\r\n\r\n是否打开导出文件目录？")});
    QCOMPARE(m_shownInFolder, QStringList{m_exportTarget});
    // The folder of the chosen target is remembered as the export directory.
    QCOMPARE(SettingIni->ExportDir, exportFolder.path());
    // Only the exported file is left in the folder.
    QCOMPARE(QDir(exportFolder.path()).entryList(QDir::Files), QStringList{QStringLiteral("导出的课.mp4")});
    QVERIFY(m_folder->boxes.texts.isEmpty());
}

// Each spelling names the recording through a different path; the record folder ends with a slash,
// so "%1./s.mp4" gives a "./" segment and "%1/s.mp4" a doubled slash.
void tst_HistoryWindow::exportOntoTheRecordingItselfIsRefused_data() {
    QTest::addColumn<QString>("spelling");
    QTest::newRow("same path") << QStringLiteral("%1s.mp4");
    QTest::newRow("dot segment") << QStringLiteral("%1./s.mp4");
    QTest::newRow("double slash") << QStringLiteral("%1/s.mp4");
    QTest::newRow("through a link") << QStringLiteral("link");
}

void tst_HistoryWindow::exportOntoTheRecordingItselfIsRefused() {
    QFETCH(QString, spelling);
    const qint32 rid = m_folder->AddRecording(QStringLiteral("s.mp4"), QStringLiteral("自己"), 5000);
    const QString video = m_folder->RecordFolder() + QStringLiteral("s.mp4");
    const QByteArray before = FileBytes(video);
    if (spelling == QLatin1String("link")) {
        m_exportTarget = m_folder->AppPath() + QStringLiteral("link.mp4");
        // A symbolic link in the program folder pointing at the video.
        QVERIFY(QFile::link(video, m_exportTarget));
    } else {
        m_exportTarget = spelling.arg(m_folder->RecordFolder());
    }
    Window().Export(RowOf(rid));
    // The video must be unchanged and no question asked; exactly one message box reports the
    // refusal.
    QCOMPARE(FileBytes(video), before);
    QVERIFY(m_folder->questions.isEmpty());
    QCOMPARE(m_folder->boxes.texts, QStringList{QStringLiteral("不能导出到视频文件本身！")});
    m_folder->boxes.Clear();
}

void tst_HistoryWindow::failedExportLeavesNothingAndSaysSo() {
    const qint32 rid = m_folder->AddRecording(QStringLiteral("f.mp4"), QStringLiteral("失败"), 200000);
    // A folder that cannot exist: one of its parents is a file (permissions do not stop root).
    const QString blocker = m_folder->AppPath() + QStringLiteral("plainfile");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The target's parent lies under a plain file, so the folder cannot be created and the export
    // has to fail.
    m_exportTarget = blocker + QStringLiteral("/sub/out.mp4");
    Window().Export(RowOf(rid));
    QVERIFY(m_folder->questions.isEmpty());
    QCOMPARE(m_folder->boxes.texts.size(), 1);
    QVERIFY2(m_folder->boxes.texts.first().startsWith(QStringLiteral("文件导出失败！")),
             qPrintable(m_folder->boxes.texts.first()));
    QVERIFY(!QFile::exists(m_exportTarget));
    // The blocking file stays empty, showing nothing was written into it.
    QCOMPARE(QFileInfo(blocker).size(), 0);
    m_folder->boxes.Clear();
}

void tst_HistoryWindow::deleteRemovesRowVideoAndCover() {
    const qint32 keep = m_folder->AddRecording(QStringLiteral("k.mp4"), QStringLiteral("留下"));
    const qint32 rid = m_folder->AddRecording(QStringLiteral("d.mp4"), QStringLiteral("删掉"));
    THistoryFrm &history = Window();
    // Deletion finishes with the Reloaded signal; wait() returns once it is emitted, or false
    // after the timeout.
    QSignalSpy reloaded(&history, &THistoryFrm::Reloaded);
    history.Delete(RowOf(rid));
    QVERIFY(reloaded.wait());
    QVERIFY(!StoredRow(*m_folder->dataModule, rid));
    QVERIFY(StoredRow(*m_folder->dataModule, keep));
    QVERIFY(!QFile::exists(m_folder->RecordFolder() + QStringLiteral("d.mp4")));
    QVERIFY(!QFile::exists(m_folder->RecordFolder() + QStringLiteral("d.mp4.jpg")));
    QVERIFY(QFile::exists(m_folder->RecordFolder() + QStringLiteral("k.mp4")));
    QCOMPARE(history.Model().rowCount(), 1);
    // The deleted identifier has no row in the reloaded model.
    QCOMPARE(RowOf(rid), -1);
    QVERIFY(m_folder->boxes.texts.isEmpty());
}

void tst_HistoryWindow::deleteKeepsFilesAnotherRowNames() {
    const qint32 first = m_folder->AddRecording(QStringLiteral("shared.mp4"), QStringLiteral("一"));
    TRecordData second;
    second.RFilePath = m_folder->RecordFolder();
    second.RFileName = QStringLiteral("shared.mp4");
    second.VideoName = QStringLiteral("二");
    // A second row naming the same video and cover, inserted straight into the database.
    const qint32 twin = InsertRecording(*m_folder->dataModule, second);
    THistoryFrm &history = Window();
    QSignalSpy reloaded(&history, &THistoryFrm::Reloaded);
    history.Delete(RowOf(twin));
    // Each wait() waits for a new emission, so the spy can be reused for the second delete.
    QVERIFY(reloaded.wait());
    QVERIFY(!StoredRow(*m_folder->dataModule, twin));
    QVERIFY(QFile::exists(m_folder->RecordFolder() + QStringLiteral("shared.mp4")));
    QVERIFY(QFile::exists(m_folder->RecordFolder() + QStringLiteral("shared.mp4.jpg")));
    // The last row that names them takes the files along.
    history.Delete(RowOf(first));
    QVERIFY(reloaded.wait());
    QVERIFY(!QFile::exists(m_folder->RecordFolder() + QStringLiteral("shared.mp4")));
    QVERIFY(!QFile::exists(m_folder->RecordFolder() + QStringLiteral("shared.mp4.jpg")));
    QCOMPARE(history.Model().rowCount(), 0);
}

void tst_HistoryWindow::deleteOfAVideoAlreadyGoneDoesNotComplain() {
    const qint32 rid = m_folder->AddRecording(QStringLiteral("gone.mp4"), QStringLiteral("已删"));
    // The video is removed by hand first; the cover stays and must still be deleted.
    QVERIFY(QFile::remove(m_folder->RecordFolder() + QStringLiteral("gone.mp4")));
    THistoryFrm &history = Window();
    QSignalSpy reloaded(&history, &THistoryFrm::Reloaded);
    history.Delete(RowOf(rid));
    QVERIFY(reloaded.wait());
    QVERIFY(!StoredRow(*m_folder->dataModule, rid));
    QVERIFY(!QFile::exists(m_folder->RecordFolder() + QStringLiteral("gone.mp4.jpg")));
    QVERIFY(m_folder->boxes.texts.isEmpty());
}

void tst_HistoryWindow::wheelScrollsBySixteenthOfTheDelta() {
    // Twelve rows without covers make four rows of tiles.
    for (int i = 0; i < 12; ++i)
        m_folder->AddRecording(QStringLiteral("r%1.mp4").arg(i), QStringLiteral("课%1").arg(i), 10, false);
    TTileView &tiles = Window().Tiles();
    QScrollBar *bar = tiles.verticalScrollBar();
    // Content height is 4 rows * 220 + 10 margin = 890, so the scroll maximum is 890 less the
    // viewport height.
    QCOMPARE(bar->maximum(), 4 * 220 + 10 - tiles.viewport()->height());
    bar->setValue(100);
    const QPointF at(100, 100);
    QWheelEvent notch(at, tiles.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(tiles.viewport(), &notch);
    // A wheel delta of +120 scrolls up by 120 / 16 = 7 in integer division, so 100 becomes 93.
    QCOMPARE(bar->value(), 93);
    QWheelEvent down(at, tiles.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(tiles.viewport(), &down);
    // A delta of -240 scrolls down by 240 / 16 = 15, so 93 becomes 108.
    QCOMPARE(bar->value(), 108);
}

void tst_HistoryWindow::thousandsOfRowsPaintOnlyWhatIsInSight() {
    // Rows share a few cover files; what matters is how many are asked for.
    const QString cover = m_folder->RecordFolder() + QStringLiteral("common.mp4");
    m_folder->AddRecording(QStringLiteral("common.mp4"), QStringLiteral("共用"), 10, true);
    // Rows are inserted straight into the database, without creating video or cover files.
    for (int i = 0; i < 3000; ++i) {
        TRecordData row;
        row.RFilePath = m_folder->RecordFolder();
        row.RFileName = QStringLiteral("n%1.mp4").arg(i);
        row.VideoName = QStringLiteral("课 %1").arg(i);
        InsertRecording(*m_folder->dataModule, row);
    }
    THistoryFrm &history = Window();
    QCOMPARE(history.Model().rowCount(), 3001);
    TTileView &tiles = history.Tiles();
    // repaint paints at once, so the queued cover loads can be counted right after.
    tiles.viewport()->repaint();
    // At most three rows of three tiles are in sight of a 409-pixel area.
    QVERIFY2(history.Covers().QueuedLoads() <= 9, qPrintable(QString::number(history.Covers().QueuedLoads())));
    // Scrolling to the end and repainting must again queue at most nine loads, not one per row
    // passed.
    tiles.verticalScrollBar()->setValue(tiles.verticalScrollBar()->maximum());
    tiles.viewport()->repaint();
    QVERIFY(history.Covers().QueuedLoads() <= 9);
    // With rows newest first, index 3000 is the first row added, the common.mp4 recording.
    const QModelIndex last = history.Model().index(3000);
    QVERIFY(tiles.viewport()->rect().intersects(tiles.visualRect(last)));
    // Polls until that visible row's cover has been loaded into the cache.
    QTRY_VERIFY(history.Covers().Cover(last.data(THistoryModel::CoverPathRole).toString()));
    Q_UNUSED(cover);
}

// Pictures of the windows for a person to look at; only when SC_SCREENSHOT_DIR names a folder.
void tst_HistoryWindow::screenshots() {
    const QString target = qEnvironmentVariable("SC_SCREENSHOT_DIR");
    // Skipped unless the variable is set, so ordinary runs write no files.
    if (target.isEmpty()) QSKIP("SC_SCREENSHOT_DIR not set");
    const QColor colours[] = {QColor(70, 130, 180), QColor(200, 120, 40), QColor(60, 160, 90), QColor(150, 80, 170)};
    for (int i = 0; i < 7; ++i) {
        const qint32 rid =
            m_folder->AddRecording(QStringLiteral("26031%1.mp4").arg(i), QStringLiteral("第%1课 分数的意义").arg(i + 1),
                                   100, i % 3 != 1, colours[i % 4]);
        if (i == 2) SetUploadStatus(*m_folder->dataModule, rid, 2);
    }
    THistoryFrm &history = Window();
    // Waits until every cover load has finished, then a little longer so the tiles repaint with
    // them.
    QTRY_COMPARE(history.Covers().QueuedLoads(), 0);
    QTest::qWait(200);
    QVERIFY(history.grab().save(target + QStringLiteral("/history.png")));
    history.Tiles().TileDelegate().SetEditUploadVisible(true);
    history.Tiles().viewport()->update();
    QTest::qWait(50);
    QVERIFY(history.grab().save(target + QStringLiteral("/history-edit-upload.png")));

    QList<TGrade> grades{{QStringLiteral("小学"), 3, QStringLiteral("三年级")}};
    QList<TCategory> categories{{QStringLiteral("小学"), 12, QStringLiteral("语文")}};
    TRecordData row = *history.Model().Entry(0);
    // The row keeps pointers to the local grade and category lists, which must outlive its use by
    // the form.
    row.GradeList = &grades;
    row.CategoryList = &categories;
    history.PropertyForm().SetRow(&row);
    history.PropertyForm().show();
    QTest::qWait(50);
    QVERIFY(history.PropertyForm().grab().save(target + QStringLiteral("/properties.png")));
    history.PropertyForm().hide();
    // The form's pointer is cleared before the local row and lists go out of scope.
    history.PropertyForm().SetRow(nullptr);

    history.LinkForm().show();
    QTest::qWait(50);
    QVERIFY(history.LinkForm().grab().save(target + QStringLiteral("/server.png")));
    history.LinkForm().hide();

    TUpLoadTaskForm progress(&history);
    TFrameUploadTask *task = history.UploadList().CreateTask(history.UploadJobOf(row));
    progress.Attach(task, false);
    // A progress event of 3 MiB and 42 is sent straight to the form so it shows a filled-in state.
    TUploadProgressEvent step(3 * 1048576, 42);
    QCoreApplication::sendEvent(&progress, &step);
    progress.RateLabel()->setText(QStringLiteral("1024 KB/s"));
    progress.show();
    QTest::qWait(50);
    QVERIFY(progress.grab().save(target + QStringLiteral("/progress.png")));
    // The task is taken back from the progress form and added to the upload list.
    history.UploadList().AddTask(progress.TakeTask());
    history.UploadList().setGeometry(0, 0, 323, 300);
    // Reparenting to null makes the upload list a top-level window of the set size for its
    // picture; it is then handed back to the history window, which owns it.
    history.UploadList().setParent(nullptr);
    history.UploadList().show();
    QTest::qWait(50);
    QVERIFY(history.UploadList().grab().save(target + QStringLiteral("/uploadlist.png")));
    history.UploadList().setParent(&history);
}

QTEST_MAIN(tst_HistoryWindow)
#include "tst_history_window.moc"
