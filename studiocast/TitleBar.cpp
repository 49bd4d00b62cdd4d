/*
 * Builds the title bar's logo, version label, user, minimise and close buttons at fixed positions,
 * and the user panel, which is hidden at first. The user button toggles that panel. A mouse
 * release on the logo opens a web page through the event filter.
 */
#include "studiocast/TitleBar.h"

#include "app/Look.h"
#include "app/Skin.h"
#include "platform/login/InfoFrame.h"
#include "studiocast/BarParts.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QUrl>

QString ShortVersion(const QString &version) {
    const QStringList parts = version.split(QLatin1Char('.'));
    // Fewer than four parts return the text unchanged ("2.0" stays "2.0"). More than four still
    // give the third and fourth.
    return parts.size() >= 4 ? parts[2] + QLatin1Char('.') + parts[3] : version;
}

TTitleBar::TTitleBar(int width, TTeacher &teacher, QWidget *window) : QFrame(window) {
    setObjectName(QStringLiteral("PnlTop"));
    setGeometry(0, 0, width, kBarHeight);
    SetPanelColour(this, Look::Accent.rgb());
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(13, 4, 119, 30);
    Image2->setPixmap(Skin::Picture(Skin::Logo, QSize(119, 30), devicePixelRatioF()));
    Image2->setCursor(Qt::PointingHandCursor);
    Image2->installEventFilter(this);
    lbVer = new QLabel(ShortVersion(QStringLiteral(STUDIOCAST_VERSION)), this);
    lbVer->setObjectName(QStringLiteral("lbVer"));
    lbVer->setGeometry(136, 9, 24, 15);
    lbVer->setStyleSheet(QStringLiteral("color: white; font-size: 10px;"));
    btnInfo = BarButton(this, "btnInfo", QStringLiteral("用户信息"), QRect(1244, 2, 30, 27),
                        Skin::ButtonPictures(QStringLiteral("title_info")));
    btnMin = BarButton(this, "btnMin", QStringLiteral("最小化"), QRect(1274, 2, 26, 27),
                       Skin::ButtonPictures(QStringLiteral("title_min")));
    btnClose = BarButton(this, "btnClose", QStringLiteral("关闭"), QRect(1300, 2, 27, 27),
                         Skin::ButtonPictures(QStringLiteral("title_close")));
    // The panel's parent is the window, not the bar, so it can be placed outside the bar's
    // 32-pixel height.
    InfoFrame1 = new TInfoFrame(teacher, window);
    InfoFrame1->hide();
    // Connected to pressed, so the panel toggles as the button goes down, not on release.
    connect(btnInfo, &QAbstractButton::pressed, this, &TTitleBar::ToggleUserPanel);
}

void TTitleBar::ToggleUserPanel() {
    const bool show = !InfoFrame1->isVisible();
    InfoFrame1->setVisible(show);
    if (show) InfoFrame1->raise();
    // While the panel shows, every state uses picture 2, so the button stays in its pressed look;
    // hiding it restores 0, 1, 2.
    static_cast<TImageButton *>(btnInfo)->SetPictureIndices(show ? 2 : 0, show ? 2 : 1, 2);
}

bool TTitleBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == Image2 && event->type() == QEvent::MouseButtonRelease)
        QDesktopServices::openUrl(QUrl(QStringLiteral("https://www.tellwick.example/")));
    // The release still goes on to the base class, so the filter never swallows it.
    return QFrame::eventFilter(watched, event);
}
