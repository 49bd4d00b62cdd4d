// studiocast-snapshot [FILE]: freezes the screen, lets the teacher drag a rectangle over it
// and puts that part of the screen on the clipboard and, when a FILE is named, into it as
// PNG. The exit status is 0 for a picture, 1 when cancelled, 2 when the screen cannot be read.
// "ready" is written to standard output once the frozen screen is shown.

#include "SnapshotWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString file = arguments.size() > 1 ? arguments.at(1) : QString();

    QScreen *screen = QGuiApplication::primaryScreen();
    const QImage frozen = screen ? screen->grabWindow(0).toImage() : QImage();
    if (frozen.isNull()) {
        std::fprintf(stderr, "studiocast-snapshot: the screen cannot be read\n");
        return 2;
    }
    int status = 1;
    TSnapshotWindow window(frozen, [&](const QImage &picture) {
        if (!picture.isNull()) {
            status = 0;
            if (!file.isEmpty() && !picture.save(file, "PNG")) {
                std::fprintf(stderr, "studiocast-snapshot: cannot write %s\n", qPrintable(file));
                status = 2;
            }
            QGuiApplication::clipboard()->setImage(picture);
        }
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    window.SetOnShown([] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    window.move(screen->geometry().topLeft());
    window.show();
    window.activateWindow();
    window.grabKeyboard();
    app.exec();
    return status;
}
