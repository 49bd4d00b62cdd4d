/*
 * Builds the avatar dialog and runs its whole flow. A picture comes from a replaceable file
 * chooser and is decoded by format. It is fitted into the 280-pixel square canvas and handed to a
 * TEditPhoto crop editor with a starting square. Upload saves the cropped result as PNG at the
 * teacher's default avatar path and sends that file from a TDoSomethingThread job. The job's reply
 * comes back as a Messages::AvatarUploaded event, and UploadFinished applies it to Teacher. The
 * borderless window is dragged through an event filter on its panels.
 */
#include "SetPhotoForm.h"

#include "AvatarUpload.h"
#include "EditPhoto.h"
#include "GetLongPic.h"
#include "app/ImageButton.h"
#include "app/Look.h"
#include "penboard/BoardPictures.h"
#include "LoadPicture.h"

#include "app/DataModule.h"
#include "app/DoSomethingThread.h"
#include "app/Log.h"
#include "app/Messages.h"
#include "platform/Teacher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {
// Side of pnlCanvas; every fitting and centring computation below works inside this square.
constexpr int kCanvasSide = 280;
constexpr int kHeadSide = 72;
// A fitted picture narrower or shorter than this is refused rather than edited.
constexpr int kMinFittedSide = 10;
// The default square {40, 40, 240, 240} needs a fitted side of at least 200; below that the square
// is taken from the short side.
constexpr int kInitialSquareLimit = 200;
const QColor kSideColor(238, 238, 238);

// Default chooser: one existing png, jpg or bmp file, or an empty string when the dialog is
// cancelled or returns nothing.
QString ChooseWithDialog(QWidget *parent) {
    QFileDialog dialog(parent);
    dialog.setNameFilter(QStringLiteral("png; jpg; bmp (*.png *.jpg *.bmp)"));
    dialog.setOption(QFileDialog::ReadOnly);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace

// m_chooseFile starts as the file dialog; SetFileChooser can replace it, and btnOpenClick treats
// an empty chooser like a cancel.
TSetPhotoForm::TSetPhotoForm(QWidget *parent) : QDialog(parent), m_chooseFile(ChooseWithDialog) {
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("修改头像"));
    setFixedSize(520, 368);

    pnlTitle = Look::FilledPanel(this, Qt::white);
    pnlTitle->setGeometry(0, 0, 520, 37);
    Image1 = new QLabel(pnlTitle);
    Image1->setPixmap(QIcon(QStringLiteral(":/app/icon.svg")).pixmap(28, 28));
    Image1->setGeometry(10, 4, 28, 28);
    auto *title = new QLabel(QStringLiteral("修改头像"), pnlTitle);
    title->setGeometry(46, 0, 200, 37);
    btnClose = new TImageButton(pnlTitle, BoardPictures(QStringLiteral("close")));
    btnClose->move(520 - 25 - 6, 6);
    connect(btnClose, &QAbstractButton::clicked, this, &QDialog::close);

    Panel2 = Look::FilledPanel(this, kSideColor);
    // Left work area, 309 wide, below the 37-pixel title; pnlLeft takes the remaining 211 pixels
    // on the right.
    Panel2->setGeometry(0, 37, 520 - 211, 368 - 37);
    pnlBoder = Look::FilledPanel(Panel2, QColor(209, 209, 209));
    // 282 is the 280 canvas plus a one-pixel border on each side, which is why pnlCanvas sits at
    // (1, 1).
    pnlBoder->setGeometry(24, 24, 282, 282);
    pnlCanvas = Look::FilledPanel(pnlBoder, QColor(241, 242, 244));
    pnlCanvas->setGeometry(1, 1, kCanvasSide, kCanvasSide);

    pnlLeft = Look::FilledPanel(this, kSideColor);
    pnlLeft->setGeometry(520 - 211, 37, 211, 368 - 37);
    imgHead = new QLabel(pnlLeft);
    imgHead->setGeometry((211 - kHeadSide) / 2, 30, kHeadSide, kHeadSide);
    btnUpload = new TImageButton(pnlLeft, BoardPictures(QStringLiteral("avatar-upload")));
    btnUpload->move((211 - btnUpload->width()) / 2, 150);
    btnOpen = new TImageButton(pnlLeft, BoardPictures(QStringLiteral("avatar-open")));
    btnOpen->move((211 - btnOpen->width()) / 2, 206);
    lbHint = new QLabel(pnlLeft);
    lbHint->setGeometry((211 - 192) / 2, 262, 192, 48);
    lbHint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbHint->setWordWrap(true);
    lbHint->setTextFormat(Qt::PlainText);  // it shows the platform's own words too
    lbHint->hide();
    connect(btnOpen, &QAbstractButton::clicked, this, [this] { btnOpenClick(); });
    connect(btnUpload, &QAbstractButton::clicked, this, [this] { btnUploadClick(); });

    // Mouse presses on these four widgets go through eventFilter and become window drags; the
    // buttons and the canvas are not watched.
    for (QWidget *handle : {static_cast<QWidget *>(pnlTitle), static_cast<QWidget *>(Image1), Panel2, pnlLeft})
        handle->installEventFilter(this);

    // A hidden editor exists from the start, so btnUploadClick can always ask IsReady before any
    // picture is opened.
    FEditor = new TEditPhoto(pnlCanvas);
    FEditor->hide();
}

// Clears a hint left from the last time the dialog was open.
void TSetPhotoForm::showEvent(QShowEvent *event) {
    HideHint();
    QDialog::showEvent(event);
}

bool TSetPhotoForm::eventFilter(QObject *, QEvent *event) {
    // The borderless window moves with the mouse held on its title, logo, work area or side.
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        // The window system moves the window when it can. If it cannot, the offset is kept and
        // MouseMove places the window by hand. Example: a press at global (500, 300) with the
        // frame at (400, 250) gives offset (100, 50), and a move to (520, 310) puts the window at
        // (420, 260).
        if (windowHandle() && windowHandle()->startSystemMove()) return true;
        m_draggingWindow = true;
        m_dragOffset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
        return true;
    }
    if (event->type() == QEvent::MouseMove && m_draggingWindow) {
        move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_dragOffset);
        return true;
    }
    // The release ends a manual drag but is not consumed.
    if (event->type() == QEvent::MouseButtonRelease) m_draggingWindow = false;
    return false;
}

void TSetPhotoForm::ShowHint(const QString &text) {
    lbHint->setText(text);
    lbHint->show();
}

void TSetPhotoForm::HideHint() { lbHint->hide(); }

void TSetPhotoForm::btnOpenClick() {
    HideHint();
    const QString fileName = m_chooseFile ? m_chooseFile(this) : QString();
    if (fileName.isEmpty()) return;
    // The suffix is lower-cased, so "A.JPG" reads as jpeg; a ".jpeg" or any other suffix gets no
    // format and shows the incompatibility hint.
    const QString extension = QFileInfo(fileName).suffix().toLower();
    QByteArray format;
    if (extension == QLatin1String("bmp")) format = "bmp";
    else if (extension == QLatin1String("jpg")) format = "jpeg";
    else if (extension == QLatin1String("png")) format = "png";
    if (format.isEmpty()) {
        ShowHint(QStringLiteral("该文件格式不兼容。"));
        return;
    }
    const QImage picture = ReadPicture(fileName, format);
    if (picture.isNull()) {
        Notice(QStringLiteral("头像图片无法解码: ") + fileName);
        ShowHint(QStringLiteral("文件异常，无法打开。"));
        return;
    }
    // Each opened picture gets a fresh editor in place of the previous one.
    delete FEditor;
    FEditor = new TEditPhoto(pnlCanvas);
    FEditor->show();
    SetSourcePicture(picture);
}

void TSetPhotoForm::SetSourcePicture(const QImage &picture) {
    const int W = kCanvasSide, H = kCanvasSide;
    const int w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0) {
        ShowHint(QStringLiteral("图片不符合规格，不能进行编辑"));
        return;
    }
    // The width is fitted first and the height checked after; qint64 keeps 280*h from overflowing.
    // 800x600 gives 280x210, while 600x800 would give a height of 373, so it becomes 210x280.
    // Division truncates.
    int fw = W, fh = int(qint64(W) * h / w);
    if (fh > H) {
        fh = H;
        fw = int(qint64(H) * w / h);
    }
    // For example, 3000x50 fits to 280x4, which is refused.
    if (fw < kMinFittedSide || fh < kMinFittedSide) {
        ShowHint(QStringLiteral("图片不符合规格，不能进行编辑"));
        return;
    }
    // The picture is already scaled to the exact fitted size, so it fills the transparent canvas
    // with no letterbox.
    FFitted = QImage(fw, fh, QImage::Format_ARGB32_Premultiplied);
    FFitted.fill(Qt::transparent);
    {
        QPainter painter(&FFitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(FFitted.rect(), picture.scaled(fw, fh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    FEditor->show();
    // Centred in the canvas: a 280x210 fit sits at (0, 35).
    FEditor->setGeometry((W - fw) / 2, (H - fh) / 2, fw, fh);
    TEditRect square{40, 40, 240, 240};
    // A narrow fit takes a square as wide as the picture, centred on the canvas middle. With fw =
    // 150 it is {0, 65, 149, 215}. A low fit does the same across.
    if (fw < kInitialSquareLimit) square = {0, (H - fw) / 2, fw - 1, (H + fw) / 2};
    else if (fh < kInitialSquareLimit) square = {(W - fh) / 2, 0, (W + fh) / 2, fh - 1};
    FEditor->StartCrop(FFitted, square);
}

void TSetPhotoForm::btnUploadClick() {
    HideHint();
    // IsReady is false until StartCrop has run on a picture.
    if (!FEditor->IsReady()) {
        ShowHint(QStringLiteral("请先选择需要上传的图片。"));
        return;
    }
    const QImage cropped = FEditor->GetCropped();
    const QString path = Teacher.DefaultAvatarPath();
    // The folder is created first so that save can write the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Only the picture chosen now may go up: no square, or no file of it, is no upload.
    if (cropped.width() < 1 || cropped.height() < 1 || !cropped.save(path, "PNG")) {
        Notice(QStringLiteral("头像图片无法保存: ") + path);
        ShowHint(QStringLiteral("图片上传失败：") + QStringLiteral("无法保存图片"));
        return;
    }
    // The button stays disabled until UploadFinished re-enables it.
    btnUpload->setEnabled(false);
    ShowHint(QStringLiteral("头像上传中. . ."));
    TDoSomethingThread worker(this);
    // Copied here so the job captures plain values and does not touch Teacher from the worker
    // thread.
    const QString homeUrl = Teacher.HomeUrl, sessionId = Teacher.SessionId;
    // The job returns its reply inside a TAvatarUploadedEvent; event() turns events of that type
    // into UploadFinished.
    worker.SetJob([homeUrl, path, sessionId](std::stop_token stop) -> std::unique_ptr<QEvent> {
        return std::make_unique<TAvatarUploadedEvent>(UploadAvatar(homeUrl, path, sessionId, stop));
    });
    worker.Resume();
}

bool TSetPhotoForm::event(QEvent *event) {
    if (event->type() == Messages::AvatarUploaded) {
        const TAvatarReply &reply = static_cast<TAvatarUploadedEvent *>(event)->reply;
        UploadFinished(reply.code, reply.message, reply.photoUrl);
        return true;
    }
    return QDialog::event(event);
}

// A code of 0 is success: the button comes back in every case, and the platform's message is
// stored whatever the result.
void TSetPhotoForm::UploadFinished(int code, const QString &message, const QString &photoUrl) {
    btnUpload->setEnabled(true);
    if (code == 0) {
        // The copy of the old avatar goes; the picture just sent stays.
        const QString oldAvatar = Teacher.AvatarPath();
        // The default path holds the picture just uploaded, so it is never removed here.
        if (oldAvatar != Teacher.DefaultAvatarPath() && QFileInfo::exists(oldAvatar)) QFile::remove(oldAvatar);
        Teacher.PhotoUrl = photoUrl;
    }
    Teacher.LastMessage = message;
    if (code != 0) {
        ShowHint(QStringLiteral("图片上传失败：") + Teacher.LastMessage);
        return;
    }
    ShowHint(QStringLiteral("图片上传成功"));
    emit AvatarChanged();
}

void TSetPhotoForm::UpdateHead() {
    TGetLongPic builder(kHeadSide, kHeadSide, kSideColor);
    // If AddPicture fails, the previous round avatar stays shown.
    if (builder.AddPicture(Teacher.AvatarPath())) imgHead->setPixmap(QPixmap::fromImage(builder.Build()));
}
