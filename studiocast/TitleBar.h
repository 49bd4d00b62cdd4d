#pragma once

// The working screen's title bar: the logo (a click opens the maker's page), the program's
// version, the button of the user panel (it shows and hides the panel, which lies in the window
// below the bar), minimise and close. The window moves by it.

#include <QFrame>

class QAbstractButton;
class QLabel;
class TInfoFrame;
class TTeacher;

// The third and fourth parts of a four-part version ("1.6.8.1" shows "8.1").
QString ShortVersion(const QString &version);

class TTitleBar : public QFrame {
    Q_OBJECT

public:
    static constexpr int kBarHeight = 32;

    TTitleBar(int width, TTeacher &teacher, QWidget *window);

    // Controls, named as the window's form names them.
    QLabel *Image2 = nullptr;
    QLabel *lbVer = nullptr;
    QAbstractButton *btnInfo = nullptr;
    QAbstractButton *btnMin = nullptr;
    QAbstractButton *btnClose = nullptr;
    TInfoFrame *InfoFrame1 = nullptr;  // the user panel, a child of the window

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ToggleUserPanel();
};
