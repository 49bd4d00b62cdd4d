/*
 * Supplies the standard desktop actions: opening a file with its default application, showing a
 * file in the file manager, and choosing where to save an MP4 export. Showing asks the file
 * manager over D-Bus to select the file and opens the folder when that fails. The save dialog is
 * Qt's own and asks the overwrite question itself. Standard bundles the three functions into
 * TDesktopActions as function pointers.
 */
#include "library/DesktopActions.h"

#include "app/MessageBox.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace {

// The save dialog of an export. It asks about an existing file itself, and Cancel on that
// question keeps the dialog open.
class TExportFileDialog : public QFileDialog {
public:
    TExportFileDialog(QWidget *parent, const QString &folder) : QFileDialog(parent, QString(), folder) {
        setAcceptMode(QFileDialog::AcceptSave);
        setOption(QFileDialog::DontUseNativeDialog);
        // Qt's own overwrite prompt is turned off so that accept can ask its own question and stay
        // open on Cancel.
        setOption(QFileDialog::DontConfirmOverwrite);
        setNameFilter(QStringLiteral("MP4视频文件 (*.mp4)"));
        // Appended when a name is typed without a suffix, so the existence check in accept sees
        // the final name.
        setDefaultSuffix(QStringLiteral("mp4"));
        selectFile(QString());
    }

    void accept() override {
        const QStringList chosen = selectedFiles();
        // Only an existing regular file triggers the question; a new name goes straight through.
        if (!chosen.isEmpty() && QFileInfo(chosen.first()).isFile() &&
            !AskQuestion(QStringLiteral("文件已存在，是否覆盖？"), QStringLiteral("询问"), TQuestionButtons::OkCancel))
            return;
        QFileDialog::accept();
    }
};

bool OpenWithDesktop(const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

// The file manager selects the file when it offers the freedesktop interface; otherwise its
// folder opens.
void ShowFileInFolder(const QString &path) {
    QDBusInterface manager(QStringLiteral("org.freedesktop.FileManager1"),
                           QStringLiteral("/org/freedesktop/FileManager1"),
                           QStringLiteral("org.freedesktop.FileManager1"));
    if (manager.isValid()) {
        const QDBusReply<void> reply =
            manager.call(QStringLiteral("ShowItems"), QStringList{QUrl::fromLocalFile(path).toString()}, QString());
        // An invalid reply, such as no service answering, falls back to opening the containing
        // folder.
        if (reply.isValid()) return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

QString ChooseWithDialog(QWidget *parent, const QString &folder) {
    TExportFileDialog dialog(parent, folder);
    // Gives an empty string on cancel or when nothing was selected.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

}  // namespace

TDesktopActions TDesktopActions::Standard() { return {&OpenWithDesktop, &ShowFileInFolder, &ChooseWithDialog}; }
