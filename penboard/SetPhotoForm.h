#pragma once
// The avatar dialog: the teacher opens a picture, chooses a square of it and uploads it as
// the new avatar; the side panel shows the current avatar as a round picture.

#include <QDialog>
#include <QImage>
#include <QPoint>

#include <functional>

class QLabel;
class TEditPhoto;
class TImageButton;

class TTeacher;

class TSetPhotoForm : public QDialog {
    Q_OBJECT

public:
    // Asks for a picture file; empty when the teacher cancels.
    using TFileChooser = std::function<QString(QWidget *parent)>;

    // The dialog changes the picture of `teacher`.
    explicit TSetPhotoForm(TTeacher &teacher, QWidget *parent = nullptr);

    void SetFileChooser(TFileChooser chooser) { m_chooseFile = std::move(chooser); }

    // Fits the picture into the canvas and starts the crop editor on it.
    void SetSourcePicture(const QImage &picture);
    // Rebuilds the round avatar from the teacher's avatar file.
    void UpdateHead();
    void ShowHint(const QString &text);
    void HideHint();

    void btnOpenClick();
    void btnUploadClick();

    // For the window's users and tests.
    TEditPhoto *Editor() const { return FEditor; }
    const QImage &Fitted() const { return FFitted; }
    QLabel *Hint() const { return lbHint; }
    QLabel *Head() const { return imgHead; }
    TImageButton *UploadButton() const { return btnUpload; }
    QWidget *Canvas() const { return pnlCanvas; }

signals:
    // A new avatar was uploaded: the main window's user panel shows it.
    void AvatarChanged();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void UploadFinished(int code, const QString &message, const QString &photoUrl);

    QWidget *pnlTitle;
    QWidget *Panel2;
    QWidget *pnlBoder;
    QWidget *pnlCanvas;
    QWidget *pnlLeft;
    QLabel *Image1;
    TImageButton *btnClose;
    QLabel *imgHead;
    TImageButton *btnUpload;
    TImageButton *btnOpen;
    QLabel *lbHint;
    TEditPhoto *FEditor;
    QImage FFitted;
    TTeacher &m_teacher;
    TFileChooser m_chooseFile;
    QPoint m_dragOffset;
    bool m_draggingWindow = false;
};
