// Stands in for the snapshot tool: after a short while it writes a 300 × 200 picture to the
// file it is given and ends, as the tool does when the teacher has chosen an area.
#include <QImage>
#include <QThread>

int main(int argc, char **argv) {
    QThread::msleep(300);
    if (argc < 2) return 0;  // cancelled: nothing written
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(0, 160, 0));
    return picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
