/*
 * Builds the user info panel and keeps its avatar current without blocking the main thread.
 * RefreshAvatar copies the teacher's photo address and avatar path into a worker job, which
 * downloads the file only if it is missing and decodes it off the main thread. The job's
 * TAvatarReadyEvent is recognised in customEvent, which paints the round avatar and emits
 * AvatarShown. A transparent widget over the avatar drives the camera overlay and AvatarClicked
 * through eventFilter.
 */
#include "platform/login/InfoFrame.h"

#include "app/DoSomethingThread.h"
#include "app/Messages.h"
#include "app/Skin.h"
#include "platform/login/AvatarDownload.h"
#include "platform/login/Teacher.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {
// Message 1057: the avatar file is ready, with its picture decoded on the worker.
class TAvatarReadyEvent : public QEvent {
public:
    TAvatarReadyEvent(QString path, QImage picture)
        : QEvent(Messages::AvatarDownloaded), Path(std::move(path)), Picture(std::move(picture)) {}
    const QString Path;
    const QImage Picture;
};

// A null result means nothing to show: stopped, no file after a failed download, or a file that
// does not decode. An existing file is never downloaded again, so the picture on disk wins over a
// changed address.
std::unique_ptr<QEvent> AvatarJob(const QString &photoUrl, const QString &path, std::stop_token stop) {
    if (!QFile::exists(path) && !photoUrl.isEmpty()) DownloadFile(photoUrl, path, stop);
    if (stop.stop_requested() || !QFile::exists(path)) return nullptr;
    QImage picture = LoadAvatarPicture(path);
    if (picture.isNull()) return nullptr;
    return std::make_unique<TAvatarReadyEvent>(path, std::move(picture));
}

QLabel *CentredLabel(const QString &name, int top, int pixelSize, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // The teacher's name and account come from the platform: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Every label spans the full panel width, so AlignHCenter centres the text on the panel; each
    // is 22 pixels high and starts at `top`.
    label->setGeometry(0, top, TInfoFrame::PanelWidth, 22);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}
}  // namespace

TInfoFrame::TInfoFrame(const TTeacher &teacher, QWidget *parent) : QWidget(parent), m_teacher(teacher) {
    setObjectName(QStringLiteral("InfoFrame"));
    SetUp();
    // The position is fixed in the parent's coordinates; the panel starts hidden and is shown
    // elsewhere.
    move(1106, 20);
    hide();
    UpdateTexts();
}

QString TInfoFrame::VersionText(const QString &version) { return QStringLiteral("当前版本 v%1").arg(version); }

void TInfoFrame::SetUp() {
    setFixedSize(PanelWidth, PanelHeight);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), CornerRadius, CornerRadius);
    // The mask cuts off everything outside the rounded outline, so the corners are see-through and
    // take no clicks.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));

    // With PanelWidth 212 and AvatarSize 62 the avatar square starts at x 75, y 34.
    const QRect avatar((PanelWidth - AvatarSize) / 2, 34, AvatarSize, AvatarSize);
    imgHead = new QLabel(this);
    imgHead->setObjectName(QStringLiteral("imgHead"));
    imgHead->setGeometry(avatar);
    // Until a picture arrives, the avatar place shows an empty light blue circle, because a null
    // picture yields only the background.
    imgHead->setPixmap(QPixmap::fromImage(RoundAvatar({}, AvatarSize, QColor(214, 226, 242))));

    imgCamera = new QLabel(this);
    imgCamera->setObjectName(QStringLiteral("imgCamera"));
    imgCamera->setGeometry(avatar.translated(1, 1));
    imgCamera->setPixmap(Skin::Picture(QStringLiteral(":/platform/camera.svg"), QSize(AvatarSize, AvatarSize)));
    imgCamera->hide();

    lbCheckMouse = new QWidget(this);
    lbCheckMouse->setObjectName(QStringLiteral("lbCheckMouse"));
    lbCheckMouse->setGeometry(avatar);
    lbCheckMouse->setCursor(Qt::PointingHandCursor);
    // This widget adds no drawing of its own; it catches the mouse over the avatar and feeds
    // eventFilter.
    lbCheckMouse->installEventFilter(this);

    lbUserName = CentredLabel(QStringLiteral("lbUserName"), 110, 16, this);
    lbAccount = CentredLabel(QStringLiteral("lbAccount"), 140, 13, this);
    // Nothing names the teacher's school: the line stays empty.
    lbSchool = CentredLabel(QStringLiteral("lbSchool"), 165, 13, this);
    lbVer = CentredLabel(QStringLiteral("lbVer"), 205, 12, this);
    lbVer->setStyleSheet(QStringLiteral("color: rgb(140, 140, 140);"));
    // Raised last so it stays above the avatar labels and receives enter, leave and release events
    // there.
    lbCheckMouse->raise();
}

void TInfoFrame::UpdateTexts() {
    lbUserName->setText(m_teacher.DisplayName);
    lbAccount->setText(m_teacher.UserId);
    lbVer->setText(VersionText(QStringLiteral(STUDIOCAST_VERSION)));
}

void TInfoFrame::RefreshAvatar() {
    TDoSomethingThread worker(this);
    // The address and path are copied on the main thread, so the worker never reads the teacher,
    // which is kept on the main thread only.
    worker.SetJob([photoUrl = m_teacher.PhotoUrl, path = m_teacher.AvatarPath()](std::stop_token stop) {
        return AvatarJob(photoUrl, path, stop);
    });
    worker.Resume();
}

// After the dialog changes the picture, the file exists, so the job only decodes it again.
void TInfoFrame::ReloadPicture() { RefreshAvatar(); }

void TInfoFrame::customEvent(QEvent *event) {
    const auto *ready = dynamic_cast<const TAvatarReadyEvent *>(event);
    if (!ready) {
        QWidget::customEvent(event);
        return;
    }
    imgHead->setPixmap(QPixmap::fromImage(RoundAvatar(ready->Picture, AvatarSize, Qt::white)));
    emit AvatarShown(ready->Path);
}

bool TInfoFrame::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lbCheckMouse) {
        if (event->type() == QEvent::Enter) imgCamera->show();
        else if (event->type() == QEvent::Leave) imgCamera->hide();
        else if (event->type() == QEvent::MouseButtonRelease) emit AvatarClicked();
    }
    // Events are passed on, not consumed, so the camera overlay and the click signal add to normal
    // handling.
    return QWidget::eventFilter(watched, event);
}

void TInfoFrame::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(225, 230, 238), 1));
    painter.setBrush(Qt::white);
    // The half-pixel inset puts the 1-pixel border on whole pixels inside the mask.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CornerRadius, CornerRadius);
}
