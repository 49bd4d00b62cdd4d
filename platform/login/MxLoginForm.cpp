/*
 * Runs the sign-in window from typed account to a finished sign-in. LoginClick checks and saves
 * the account, then starts a worker that calls the platform login and creates the avatar folder.
 * The worker's TLoginResultEvent comes back to customEvent, which hands the result to the teacher
 * and either shows a hint or hides the window and emits SignedIn. The login button is disabled
 * while a worker runs and enabled again when its result arrives, which keeps one sign-in at a
 * time.
 */
#include "platform/login/MxLoginForm.h"

#include "app/WindowDrag.h"
#include "app/DataModule.h"
#include "app/SettingIni.h"
#include "app/DoSomethingThread.h"
#include "app/Errors.h"
#include "app/Log.h"
#include "app/Messages.h"
#include "platform/login/Teacher.h"
#include "platform/login/TrimBlanks.h"
#include "platform/login/WebUsersData.h"

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QWindow>

namespace {
const QString LoginFailedPrefix = QStringLiteral("登陆失败：");

// Message 1035 from the sign-in worker: 0 for success, 1 for failure, with what the sign-in
// returned for the main thread to put into the teacher.
class TLoginResultEvent : public QEvent {
public:
    TLoginResultEvent(TTeacherLoginResult result, QString homeUrl, QString localFolder)
        : QEvent(Messages::WorkerResult),
          Result(std::move(result)),
          HomeUrl(std::move(homeUrl)),
          LocalFolder(std::move(localFolder)) {}

    // The result parameter as the message carries it: 0 on success, 1 on failure.
    int Param() const { return Result.Success ? 0 : 1; }

    const TTeacherLoginResult Result;
    const QString HomeUrl;
    const QString LocalFolder;
};

// The window's background picture; dragging it moves the borderless window.
class TFormBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        QLinearGradient sky(0, 0, 0, height());
        sky.setColorAt(0.0, QColor(68, 142, 254));
        sky.setColorAt(0.45, QColor(120, 178, 255));
        sky.setColorAt(0.451, QColor(246, 248, 252));
        // The stops at 0.45 and 0.451 make a hard edge: the top 45% is a blue gradient, the rest a
        // pale one.
        sky.setColorAt(1.0, QColor(236, 241, 248));
        painter.fillRect(rect(), sky);
        painter.setPen(Qt::white);
        QFont title = font();
        title.setPixelSize(14);
        title.setBold(true);
        painter.setFont(title);
        painter.drawText(QRect(12, 6, width() - 50, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tellwick"));
    }

    // Press, move and release go to TWindowDrag in that order; dragging the background moves the
    // borderless window.
    void mousePressEvent(QMouseEvent *event) override { m_drag.Press(this, event); }
    void mouseMoveEvent(QMouseEvent *event) override { m_drag.Move(this, event); }
    void mouseReleaseEvent(QMouseEvent *) override { m_drag.Release(); }

private:
    TWindowDrag m_drag;
};

// A neutral head-and-shoulders picture for the avatar place of the sign-in window.
QPixmap DefaultHeadPicture(int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(1, 1, size - 2, size - 2));
    painter.setClipPath(circle);
    painter.fillRect(picture.rect(), QColor(214, 226, 242));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255));
    painter.drawEllipse(QRectF(size * 0.32, size * 0.18, size * 0.36, size * 0.36));
    // The shoulders ellipse runs past the bottom edge (0.58 + 0.62 = 1.2 of size), and the circle
    // clip cuts it into shoulders.
    painter.drawEllipse(QRectF(size * 0.14, size * 0.58, size * 0.72, size * 0.62));
    // Clipping is turned off before the ring so its 2-pixel pen is not cut in half by the circle
    // it outlines.
    painter.setClipping(false);
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return picture;
}

QRegion RoundedRegion(const QRect &bounds, int radius) {
    QPainterPath outline;
    outline.addRoundedRect(QRectF(bounds), radius, radius);
    // The rounded outline becomes a polygon, so the mask's corners are stepped, with no
    // antialiasing.
    return QRegion(outline.toFillPolygon().toPolygon());
}

// The sign-in on the worker: nothing shared is read or written here.
std::unique_ptr<QEvent> SignInJob(const QString &baseUrl, const TTeacherLoginInfo &info, const QString &appPath,
                                  std::stop_token stop) {
    TTeacherLoginResult result = TWebUsersData().Login(baseUrl, info, stop);
    // A stopped sign-in reports nothing, so no result reaches the teacher.
    if (stop.stop_requested()) return nullptr;
    const QString folder = appPath + QStringLiteral("res");
    // A folder that cannot be made is only logged; the sign-in result is still delivered.
    if (!QDir().mkpath(folder)) Notice(QStringLiteral("无法创建头像文件夹 ") + folder);
    // The trailing '/' lets the teacher build avatar paths as LocalFolder + file name.
    return std::make_unique<TLoginResultEvent>(std::move(result), baseUrl, folder + QLatin1Char('/'));
}
}  // namespace

TMxLoginForm::TMxLoginForm(TRDM &dataModule, TSettingIni &settings, TTeacher &teacher, QString appPath, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_dataModule(dataModule),
      m_settings(settings),
      m_teacher(teacher),
      m_appPath(std::move(appPath)) {
    setObjectName(QStringLiteral("MxLoginForm"));
    setWindowTitle(QStringLiteral("Tellwick"));
    setFixedSize(FormWidth, FormHeight);
    setMask(RoundedRegion(rect(), CornerRadius));
    BuildControls();
    // Centres the window on its screen: the difference of the two centres is its top left corner.
    if (const QScreen *monitor = screen()) move(monitor->geometry().center() - rect().center());
}

void TMxLoginForm::BuildControls() {
    imgBack = new TFormBackground(this);
    imgBack->setObjectName(QStringLiteral("imgBack"));
    imgBack->setGeometry(rect());

    constexpr int HeadSize = 72;
    imgHead = new QLabel(this);
    imgHead->setObjectName(QStringLiteral("imgHead"));
    imgHead->setGeometry((FormWidth - HeadSize) / 2, 38, HeadSize, HeadSize);
    imgHead->setPixmap(DefaultHeadPicture(HeadSize));

    // (263 - 200) / 2 = 31: the 200-pixel fields and button are centred in the window.
    constexpr int FieldLeft = (FormWidth - 200) / 2;
    const QString fieldStyle = QStringLiteral(
        "QLineEdit { border: 1px solid #c9d3e0; border-radius: 4px; padding: 0 8px;"
        " background: white; color: #222; font-size: 13px; }"
        "QLineEdit:focus { border-color: #448efe; }");
    edtUserName = new QLineEdit(this);
    edtUserName->setObjectName(QStringLiteral("edtUserName"));
    edtUserName->setGeometry(FieldLeft, 126, 200, 34);
    edtUserName->setPlaceholderText(QStringLiteral("请输入账号"));
    edtUserName->setStyleSheet(fieldStyle);

    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setGeometry(FieldLeft, 168, 200, 34);
    edtPassword->setPlaceholderText(QStringLiteral("密码"));
    edtPassword->setEchoMode(QLineEdit::Password);
    // With input methods off, the password field takes only direct key input, with no composed
    // text.
    edtPassword->setAttribute(Qt::WA_InputMethodEnabled, false);
    edtPassword->setStyleSheet(fieldStyle);

    pnlHint = new QLabel(this);
    pnlHint->setObjectName(QStringLiteral("pnlHint"));
    // Hints carry the platform's messages: never markup.
    pnlHint->setTextFormat(Qt::PlainText);
    pnlHint->setGeometry(FieldLeft, 206, 200, 24);
    pnlHint->setStyleSheet(
        QStringLiteral("QLabel { background: white; color: #d03030; font-size: 12px; padding: 0 4px; }"));
    pnlHint->hide();

    btnLogin = new QPushButton(QStringLiteral("登录"), this);
    btnLogin->setObjectName(QStringLiteral("btnLogin"));
    btnLogin->setGeometry(FieldLeft, 235, 200, 41);
    btnLogin->setStyleSheet(
        QStringLiteral("QPushButton { background: #448efe; color: white; border: none; border-radius: 4px;"
                       " font-size: 15px; }"
                       "QPushButton:hover { background: #5c9dff; }"
                       "QPushButton:pressed { background: #2f78e6; }"
                       "QPushButton:disabled { background: #a9c7f5; }"));

    btnClose = new QPushButton(QStringLiteral("×"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(FormWidth - 25 - 4, 4, 25, 25);
    btnClose->setFocusPolicy(Qt::NoFocus);
    btnClose->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: white; border: none; font-size: 18px; }"
                       "QPushButton:hover { background: rgba(255, 255, 255, 60); border-radius: 4px; }"));

    connect(btnLogin, &QPushButton::clicked, this, &TMxLoginForm::LoginClick);
    // Return in the password field signs in as the button does; both go through the enabled check
    // in LoginClick.
    connect(edtPassword, &QLineEdit::returnPressed, this, &TMxLoginForm::LoginClick);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

void TMxLoginForm::showEvent(QShowEvent *event) {
    // The saved account fills the field each time the window is shown; an empty saved name leaves
    // what was typed.
    if (!m_settings.UserName.isEmpty()) edtUserName->setText(m_settings.UserName);
    QWidget::showEvent(event);
}

void TMxLoginForm::closeEvent(QCloseEvent *event) {
    QWidget::closeEvent(event);
    // Closed is only emitted when the base handler left the close accepted.
    if (event->isAccepted()) emit Closed();
}

void TMxLoginForm::LoginClick() {
    // A disabled button means a sign-in is running; this also stops Return from starting a second
    // one.
    if (!btnLogin->isEnabled()) return;
    pnlHint->hide();
    // A name of only blanks trims to empty and is refused before anything is saved or sent.
    const QString userName = TrimBlanks(edtUserName->text());
    if (userName.isEmpty()) {
        ShowHint(QStringLiteral("用户名不能为空。"));
        edtUserName->setFocus();
        return;
    }
    // The account is saved before the sign-in, whatever its outcome.
    m_settings.UserName = userName;
    m_settings.Password = TrimBlanks(edtPassword->text());
    try {
        m_dataModule.SaveSettings();
    } catch (const TAppError &error) {
        // The sign-in does not depend on the file; the account is written again at exit.
        Notice(error.Message());
    }

    TTeacherLoginInfo info;
    info.UserName = m_settings.UserName;
    info.Password = m_settings.Password;
    TDoSomethingThread worker(this);
    // The job gets copies of the address, the account and the folder, so the worker reads nothing
    // the main thread changes.
    worker.SetJob([baseUrl = m_settings.BaseUrl, info, appPath = m_appPath](std::stop_token stop) {
        return SignInJob(baseUrl, info, appPath, stop);
    });
    try {
        worker.Resume();
    } catch (const std::exception &error) {
        Notice(QStringLiteral("无法启动登录线程：") + QString::fromUtf8(error.what()));
        // If the worker cannot start, the button stays enabled so the teacher can try again.
        ShowHint(LoginFailedPrefix + QString::fromUtf8(error.what()));
        return;
    }
    btnLogin->setEnabled(false);
}

void TMxLoginForm::customEvent(QEvent *event) {
    const auto *reply = dynamic_cast<const TLoginResultEvent *>(event);
    if (event->type() != Messages::WorkerResult || !reply) {
        QWidget::customEvent(event);
        return;
    }
    // The result is taken over before success is checked, so a failed sign-in also leaves its
    // message in the teacher for the hint below.
    m_teacher.TakeLoginResult(reply->Result, reply->HomeUrl, reply->LocalFolder);
    btnLogin->setEnabled(true);
    // repaint redraws the enabled button at once rather than at the next paint.
    btnLogin->repaint();
    if (reply->Param() != 0) {
        ShowHint(LoginFailedPrefix + m_teacher.LastMessage);
        return;
    }
    hide();
    emit SignedIn();
}

void TMxLoginForm::ShowHint(const QString &text) {
    // Error texts can be longer than the line: the line shows their start, the tool tip and
    // the log the whole text.
    const int room = pnlHint->contentsRect().width() - 8;
    // The 8 pixels kept free match the 4px left and right padding in the hint's style sheet;
    // longer text ends in an ellipsis.
    pnlHint->setText(pnlHint->fontMetrics().elidedText(text, Qt::ElideRight, room));
    // The tool tip is built from escaped plain text, so the platform's message shows as written
    // and wraps.
    pnlHint->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    pnlHint->show();
}
