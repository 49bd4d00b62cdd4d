#pragma once

#include <QWidget>

class QLabel;
class TTeacher;

// The user info panel of the main window: the teacher's round avatar, name, account and the
// program version. The avatar is fetched on a worker when the local file is missing and shown
// when the worker reports it ready (message 1057).
class TInfoFrame : public QWidget {
    Q_OBJECT

public:
    // Lays itself out, places itself at (1106, 20) in the parent and stays hidden.
    TInfoFrame(const TTeacher &teacher, QWidget *parent = nullptr);

    static constexpr int PanelWidth = 212;
    static constexpr int PanelHeight = 242;
    static constexpr int AvatarSize = 62;
    static constexpr int CornerRadius = 13;

    // Name and account of the signed-in teacher; the version of the program.
    void UpdateTexts();
    // Fetches the avatar if it is not there yet and shows it; the work runs on a worker.
    void RefreshAvatar();
    // "当前版本 v" + the given version (empty when the program carries none).
    static QString VersionText(const QString &version);

public slots:
    // The avatar dialog changed the picture (message 4025 to the main window).
    void ReloadPicture();

signals:
    void AvatarClicked();
    // The round avatar now shows this file: the avatar dialog refreshes its own picture.
    void AvatarShown(const QString &path);

protected:
    void customEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void SetUp();

    const TTeacher &m_teacher;
    QLabel *imgHead = nullptr;
    QLabel *imgCamera = nullptr;
    QWidget *lbCheckMouse = nullptr;
    QLabel *lbUserName = nullptr;
    QLabel *lbAccount = nullptr;
    QLabel *lbSchool = nullptr;
    QLabel *lbVer = nullptr;
};
