// The crop editor, the round avatar, picture loading and the avatar dialog (fitting, messages
// and the upload against the stand-in platform on loopback).
#include "penboard/AvatarUpload.h"
#include "penboard/EditPhoto.h"
#include "penboard/GetLongPic.h"
#include "app/ImageButton.h"
#include "penboard/LoadPicture.h"
#include "penboard/SetPhotoForm.h"

#include "app/DataModule.h"
#include "app/DoSomethingThread.h"
#include "app/Messages.h"
#include "platform/login/Teacher.h"
#include "platform/login/WebUsersData.h"

#include "PlatformStubProcess.h"

#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes a picture filled with one colour and returns its path whether or not saving succeeded.
// With no format given, QImage::save picks one from the file suffix.
QString SavedPicture(const QTemporaryDir &folder, const QString &name, QSize size, const char *format = nullptr) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 220));
    const QString path = folder.filePath(name);
    picture.save(path, format);
    return path;
}

}  // namespace

// Qt Test driver for the crop editor, the round avatar builder, picture loading, avatar reply
// parsing, and the avatar dialog, including an upload to a platform stub on loopback.
class TestAvatarTools : public QObject {
    Q_OBJECT

private slots:
    // Pressing on the corner at (140,140) grabs part 4. Dragging by (30,10) widens the square to
    // 130; to keep it square, Top moves from 40 to 20, giving {40,20,170,150} and a 130 × 130
    // crop.
    void cropDragResizesFromTheHeldCorner() {
        QImage picture(280, 210, QImage::Format_RGB32);
        picture.fill(Qt::red);
        TEditPhoto editor;
        editor.resize(280, 210);
        editor.StartCrop(picture, {40, 40, 140, 140});
        QVERIFY(editor.IsReady());
        QTest::mousePress(&editor, Qt::LeftButton, {}, {140, 140});
        QCOMPARE(editor.Part(), 4);
        QTest::mouseMove(&editor, {170, 150});
        QTest::mouseRelease(&editor, Qt::LeftButton, {}, {170, 150});
        QCOMPARE(editor.Square(), (TEditRect{40, 20, 170, 150}));
        QCOMPARE(editor.GetCropped().size(), QSize(130, 130));
    }

    // A press inside the square (part -2) moves it. The drag of (189,119) would push the 100-pixel
    // square past the picture, so it stops with Right 280 and Bottom 210.
    void cropMoveStopsAtTheEdge() {
        QImage picture(280, 210, QImage::Format_RGB32);
        picture.fill(Qt::red);
        TEditPhoto editor;
        editor.resize(280, 210);
        editor.StartCrop(picture, {40, 40, 140, 140});
        QTest::mousePress(&editor, Qt::LeftButton, {}, {90, 90});
        QCOMPARE(editor.Part(), -2);
        QTest::mouseMove(&editor, {279, 209});
        QTest::mouseRelease(&editor, Qt::LeftButton, {}, {279, 209});
        QCOMPARE(editor.Square(), (TEditRect{180, 110, 280, 210}));
    }

    void croppedPixelsBeyondThePictureAreBlackNotRead() {
        // The first square of a 280 × 210 picture reaches 30 pixels below it.
        QImage picture(280, 210, QImage::Format_RGB32);
        picture.fill(Qt::red);
        TEditPhoto editor;
        // Cropped pixel (100,100) comes from picture pixel (140,140), which is red. Cropped
        // (100,190) comes from picture row 230, which lies below the 210 rows of the picture.
        editor.StartCrop(picture, {40, 40, 240, 240});
        const QImage cropped = editor.GetCropped();
        QCOMPARE(cropped.size(), QSize(200, 200));
        QCOMPARE(cropped.pixelColor(100, 100), QColor(Qt::red));
        QCOMPARE(cropped.pixelColor(100, 190), QColor(Qt::black));
    }

    // Outside the square the picture is drawn at about half brightness: (200,100,50) becomes
    // (100,50,25), give or take 1. Column 20 carries the outline.
    void editorShowsTheSquareBrightAndTheRestDimmed() {
        QImage picture(100, 100, QImage::Format_RGB32);
        picture.fill(QColor(200, 100, 50));
        TEditPhoto editor;
        editor.resize(100, 100);
        editor.StartCrop(picture, {20, 20, 80, 80});
        const QImage shown = editor.grab().toImage();
        QCOMPARE(shown.pixelColor(50, 50), QColor(200, 100, 50));
        const QColor dimmed = shown.pixelColor(5, 50);
        QVERIFY(qAbs(dimmed.red() - 100) <= 1 && qAbs(dimmed.green() - 50) <= 1 && qAbs(dimmed.blue() - 25) <= 1);
        QCOMPARE(shown.pixelColor(20, 50), QColor(55, 166, 244));  // the outline
    }

    void roundAvatarShowsTheMiddleSquareAsACircle() {
        QTemporaryDir folder;
        // 300 × 200: the middle 200 × 200 is green, the 50-pixel sides red.
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QPainter(&picture).fillRect(50, 0, 200, 200, Qt::green);
        const QString path = folder.filePath(QStringLiteral("head.png"));
        QVERIFY(picture.save(path));
        const QColor back(238, 238, 238);
        // Builds round avatars of 72 × 72 on the given background. A missing file is refused and
        // not counted, so Count stays 1.
        TGetLongPic builder(72, 72, back);
        QVERIFY(builder.AddPicture(path));
        QVERIFY(!builder.AddPicture(folder.filePath(QStringLiteral("missing.png"))));
        QCOMPARE(builder.Count(), 1);
        const QImage round = builder.Build();
        QCOMPARE(round.size(), QSize(72, 72));
        QCOMPARE(round.pixelColor(36, 36), QColor(Qt::green));
        QCOMPARE(round.pixelColor(2, 36), QColor(Qt::green));  // the circle's left edge, at 1
        QCOMPARE(round.pixelColor(0, 36), back);
        QCOMPARE(round.pixelColor(3, 3), back);  // corners stay background
        QCOMPARE(round.pixelColor(68, 68), back);
    }

    // An existing but unreadable file is refused yet still takes a cell, so the two avatars stack
    // to 62 × 124 and the second cell is white.
    void roundAvatarsStackAndBrokenFilesGiveWhiteCells() {
        QTemporaryDir folder;
        const QString good = SavedPicture(folder, QStringLiteral("a.jpg"), {50, 80}, "JPEG");
        const QString broken = folder.filePath(QStringLiteral("b.png"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        file.close();
        TGetLongPic builder(62, 62, Qt::black);
        QVERIFY(builder.AddPicture(good));
        QVERIFY(!builder.AddPicture(broken));
        QCOMPARE(builder.Count(), 2);
        const QImage round = builder.Build();
        QCOMPARE(round.size(), QSize(62, 124));
        // JPEG changes the colour slightly, so the blue is compared within 8.
        QVERIFY(qAbs(round.pixelColor(31, 31).blue() - 220) <= 8);
        QCOMPARE(round.pixelColor(31, 93), QColor(Qt::white));
    }

    // Loading goes by the file extension: PNG data named .jpg does not load, and neither do the
    // first 60 bytes of a PNG. GIF is expected to load only where Qt can write GIF.
    void loadPictureByExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("loads");
        QTest::newRow("png") << "p.png" << QByteArray("PNG") << true;
        QTest::newRow("jpg") << "p.jpg" << QByteArray("JPEG") << true;
        QTest::newRow("bmp") << "p.bmp" << QByteArray("BMP") << true;
        QTest::newRow("gif") << "p.gif" << QByteArray("GIF") << QImageWriter::supportedImageFormats().contains("gif");
        QTest::newRow("png named jpg") << "p2.jpg" << QByteArray("PNG") << false;
        QTest::newRow("truncated") << "t.png" << QByteArray("cut") << false;
    }

    void loadPictureByExtension() {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QFETCH(bool, loads);
        QTemporaryDir folder;
        QString path;
        if (format == "cut") {
            const QString whole = SavedPicture(folder, QStringLiteral("whole.png"), {64, 64}, "PNG");
            QFile in(whole);
            QVERIFY(in.open(QIODevice::ReadOnly));
            path = folder.filePath(name);
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(in.read(60));
        } else {
            path = SavedPicture(folder, name, {64, 48}, format.constData());
        }
        QImage picture(5, 5, QImage::Format_RGB32);
        QCOMPARE(LoadPicture(picture, path), loads);
        // A failed load leaves the target picture untouched, still 5 × 5.
        QCOMPARE(picture.size(), loads ? QSize(64, 48) : QSize(5, 5));
    }

    void largePhonePhotosLoad() {
        // 8200 × 4400 pixels take 144 MB decoded, above Qt's default limit of 128 MB.
        QTemporaryDir folder;
        QImage photo(8200, 4400, QImage::Format_RGB32);
        photo.fill(QColor(30, 120, 220));
        const QString path = folder.filePath(QStringLiteral("phone.jpg"));
        QVERIFY(photo.save(path, "JPEG", 50));
        // Frees the source before loading, so the two large images are not held in memory
        // together.
        photo = QImage();
        QImage picture;
        QVERIFY(LoadPicture(picture, path));
        QCOMPARE(picture.size(), QSize(8200, 4400));
    }

    // Status may be a number or numeric text. A missing status, non-JSON text, an empty reply, or
    // a JSON array all give code 1 with the "返回值为空" message and no photo address.
    void avatarReplies_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("photoUrl");
        QTest::newRow("taken") << R"({"status":0,"msg":"上传成功","result":"http://h/photo/a.png"})" << 0 << "上传成功"
                               << "http://h/photo/a.png";
        QTest::newRow("refused") << R"({"status":3,"msg":"不是图片"})" << 3 << "不是图片"
                                 << "";
        QTest::newRow("status as text") << R"({"status":"0","msg":"ok","result":"u"})" << 0 << "ok"
                                        << "u";
        QTest::newRow("no status") << R"({"msg":"ok","result":"u"})" << 1 << "返回值为空"
                                   << "";
        QTest::newRow("not json") << "<html>" << 1 << "返回值为空"
                                  << "";
        QTest::newRow("empty") << "" << 1 << "返回值为空"
                               << "";
        QTest::newRow("array") << "[0]" << 1 << "返回值为空"
                               << "";
    }

    void avatarReplies() {
        QFETCH(QString, reply);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, photoUrl);
        const TAvatarReply read = ReadAvatarReply(reply);
        QCOMPARE(read.code, code);
        QCOMPARE(read.message, message);
        QCOMPARE(read.photoUrl, photoUrl);
    }

    // The picture is scaled to fit the 280 × 280 canvas and centred. 640 × 480 becomes 280 × 210
    // at top (280 - 210) / 2 = 35. 1000 × 150 becomes 280 × 42 at top 119, and 100 × 2000 becomes
    // 14 × 280 at left 133.
    void dialogFitsThePicture_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("editor");
        QTest::addColumn<QRect>("square");  // Left, Top, Right - Left, Bottom - Top
        QTest::newRow("640x480") << QSize(640, 480) << QRect(0, 35, 280, 210) << QRect(40, 40, 200, 200);
        QTest::newRow("480x640") << QSize(480, 640) << QRect(35, 0, 210, 280) << QRect(40, 40, 200, 200);
        QTest::newRow("1000x150") << QSize(1000, 150) << QRect(0, 119, 280, 42) << QRect(119, 0, 42, 41);
        QTest::newRow("100x2000") << QSize(100, 2000) << QRect(133, 0, 14, 280) << QRect(0, 133, 13, 14);
    }

    void dialogFitsThePicture() {
        QFETCH(QSize, picture);
        QFETCH(QRect, editor);
        QFETCH(QRect, square);
        TTeacher teacher;
        TSetPhotoForm form(teacher);
        QCOMPARE(form.size(), QSize(520, 368));
        QCOMPARE(form.Canvas()->size(), QSize(280, 280));
        QImage source(picture, QImage::Format_RGB32);
        source.fill(Qt::gray);
        form.SetSourcePicture(source);
        QVERIFY(form.Hint()->isHidden());
        QCOMPARE(form.Editor()->geometry(), editor);
        QCOMPARE(form.Fitted().size(), editor.size());
        QCOMPARE(form.Editor()->Square().ToQRect(), square);
        QVERIFY(form.Editor()->IsReady());
    }

    // A picture this wide and thin is refused with the hint, and the editor stays not ready.
    void tooThinPicturesAreRefused() {
        TTeacher teacher;
        TSetPhotoForm form(teacher);
        QImage source(2000, 50, QImage::Format_RGB32);
        source.fill(Qt::gray);
        form.SetSourcePicture(source);
        QVERIFY(!form.Hint()->isHidden());
        QCOMPARE(form.Hint()->text(), QStringLiteral("图片不符合规格，不能进行编辑"));
        QVERIFY(!form.Editor()->IsReady());
    }

    // A .gif name holding PNG data gives the incompatible-format hint. A .jpg holding only a JPEG
    // start marker gives the broken-file hint. A good 640 × 480 BMP then fits like the 640 × 480
    // data row.
    void openRefusesOtherTypesAndBrokenFiles() {
        QTemporaryDir folder;
        TTeacher teacher;
        TSetPhotoForm form(teacher);
        QString chosen = SavedPicture(folder, QStringLiteral("p.gif"), {64, 64}, "PNG");
        form.SetFileChooser([&chosen](QWidget *) { return chosen; });
        form.btnOpenClick();
        QCOMPARE(form.Hint()->text(), QStringLiteral("该文件格式不兼容。"));
        QVERIFY(!form.Editor()->IsReady());
        chosen = folder.filePath(QStringLiteral("broken.jpg"));
        QFile broken(chosen);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("\xFF\xD8 nothing more");
        broken.close();
        form.btnOpenClick();
        QCOMPARE(form.Hint()->text(), QStringLiteral("文件异常，无法打开。"));
        chosen = SavedPicture(folder, QStringLiteral("good.bmp"), {640, 480}, "BMP");
        form.btnOpenClick();
        QVERIFY(form.Hint()->isHidden());
        QVERIFY(form.Editor()->IsReady());
        QCOMPARE(form.Editor()->geometry(), QRect(0, 35, 280, 210));
    }

    // Without a picture, upload only shows the hint and leaves the button enabled for another try.
    void uploadWithoutAPictureIsRefused() {
        TTeacher teacher;
        TSetPhotoForm form(teacher);
        form.btnUploadClick();
        QCOMPARE(form.Hint()->text(), QStringLiteral("请先选择需要上传的图片。"));
        QVERIFY(form.UploadButton()->isEnabled());
    }

    // Only the "taken" row succeeds. Every other row expects the failure prefix, followed by
    // whatever message the failure gives.
    void uploadAgainstThePlatform_data() {
        QTest::addColumn<QStringList>("stubArguments");
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<QString>("hint");
        QTest::newRow("taken") << QStringList{} << true << QStringLiteral("图片上传成功");
        QTest::newRow("not signed in") << QStringList{} << false << QStringLiteral("图片上传失败：");
        QTest::newRow("not json") << QStringList{"--reply", "/app/user/saveAvatar.do=<html>"} << true
                                  << QStringLiteral("图片上传失败：返回值为空");
        QTest::newRow("refused connection") << QStringList{} << true << QStringLiteral("图片上传失败：");
    }

    void uploadAgainstThePlatform() {
        QFETCH(QStringList, stubArguments);
        QFETCH(bool, signIn);
        QFETCH(QString, hint);
        std::vector<std::string> arguments;
        for (const QString &argument : stubArguments) arguments.push_back(argument.toStdString());
        PlatformStubProcess stub(arguments);
        QTemporaryDir folder;
        TTeacher teacher;
        teacher.LocalFolder = folder.path() + QStringLiteral("/");
        teacher.HomeUrl = QString::fromStdString(stub.BaseUrl());
        if (QString(QTest::currentDataTag()) == QLatin1String("refused connection"))
            teacher.HomeUrl = QStringLiteral("http://127.0.0.1:1");
        if (signIn) {
            TTeacherLoginInfo credentials;
            credentials.UserName = QStringLiteral("demo");
            credentials.Password = QStringLiteral("demo");
            const TTeacherLoginResult result =
                TWebUsersData().Login(QString::fromStdString(stub.BaseUrl()), credentials);
            QVERIFY(result.Success);
            teacher.SessionId = result.JSessionId;
            teacher.PhotoUrl = result.Photo;
        }
        // The copy of the old avatar, named after its address.
        const QString oldAvatar = teacher.AvatarPath();
        // Creates an empty file at the old avatar path, so the success case can check that it is
        // removed.
        if (signIn) QVERIFY(QFile(oldAvatar).open(QIODevice::WriteOnly));
        const QString oldPhotoUrl = teacher.PhotoUrl;

        TSetPhotoForm form(teacher);
        int avatarChanged = 0;
        connect(&form, &TSetPhotoForm::AvatarChanged, this, [&avatarChanged] { ++avatarChanged; });
        QImage source(640, 480, QImage::Format_RGB32);
        source.fill(QColor(10, 200, 30));
        form.SetSourcePicture(source);
        form.btnUploadClick();
        // The hint and the disabled button show at once. The button comes back when the background
        // upload finishes, within 30 s.
        QCOMPARE(form.Hint()->text(), QStringLiteral("头像上传中. . ."));
        QVERIFY(!form.UploadButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(form.UploadButton()->isEnabled(), 30000);
        QVERIFY2(form.Hint()->text().startsWith(hint), qPrintable(form.Hint()->text()));
        const QImage sent(teacher.DefaultAvatarPath());
        // For a 640 × 480 source, the file written for upload is the 200 × 200 square chosen in
        // the editor.
        QCOMPARE(sent.size(), QSize(200, 200));  // the square chosen on screen, not scaled
        if (hint == QStringLiteral("图片上传成功")) {
            QVERIFY(teacher.PhotoUrl != oldPhotoUrl);
            QVERIFY(teacher.PhotoUrl.startsWith(QString::fromStdString(stub.BaseUrl()) + QStringLiteral("/photo/")));
            QVERIFY(!QFile::exists(oldAvatar));
            QVERIFY(QFile::exists(teacher.DefaultAvatarPath()));
            QCOMPARE(avatarChanged, 1);
        } else {
            QCOMPARE(teacher.PhotoUrl, oldPhotoUrl);
            QVERIFY(teacher.LastMessage.size() > 0);
            QCOMPARE(avatarChanged, 0);
        }
        // Waits up to 10 s for background workers to stop, so none is still running when this
        // test's locals are destroyed.
        QVERIFY(TDoSomethingThread::StopAllAndWait(std::chrono::seconds(10)));
    }

    // With no file at the avatar path, the head keeps its empty pixmap. Once a file exists, it is
    // shown as a 72 × 72 round avatar whose corners take the grey background.
    void updateHeadShowsTheRoundAvatar() {
        QTemporaryDir folder;
        TTeacher teacher;
        teacher.LocalFolder = folder.path() + QStringLiteral("/");
        teacher.PhotoUrl = QStringLiteral("http://h/photo/me.png");
        TSetPhotoForm form(teacher);
        form.UpdateHead();
        QVERIFY(form.Head()->pixmap().isNull());  // no file: the avatar stays as it was
        QImage picture(100, 100, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QVERIFY(picture.save(teacher.AvatarPath()));
        form.UpdateHead();
        const QImage head = form.Head()->pixmap().toImage();
        QCOMPARE(head.size(), QSize(72, 72));
        QCOMPARE(head.pixelColor(36, 36), QColor(Qt::blue));
        QCOMPARE(head.pixelColor(2, 2), QColor(238, 238, 238));
    }
};

QTEST_MAIN(TestAvatarTools)
#include "tst_avatar_tools.moc"
