// skin-gallery <folder>: writes buttons.png, pictures.png, notification-<kind>.png,
// notification-long.png and guide.png into the folder.

#include "app/FrmWarnnings.h"
#include "app/ImageButton.h"
#include "app/Look.h"
#include "app/MsgFrm.h"
#include "app/Skin.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>

#include <cstdio>

namespace {

// Describes one row of the buttons sheet: a label, the picture set given to TImageButton, an
// optional caption, the backdrop colour, and three indices passed to SetPictureIndices.
struct ButtonRow {
    QString title;
    QStringList pictures;
    QString caption;
    QColor background;
    QList<int> indices;  // normal, hot, pressed
};

// A file that cannot be written is reported on stderr, but main still exits with 0.
void Save(const QImage &image, const QString &folder, const QString &name) {
    const QString path = QDir(folder).filePath(name);
    if (!image.save(path)) std::fprintf(stderr, "skin-gallery: cannot write %s\n", qPrintable(path));
}

// One row per button set: normal, hot, pressed, disabled, on the colour of its bar.
QImage Buttons() {
    using Skin::ButtonPictures;
    const QList<int> plain{0, 1, 2};
    // Most rows use the indices 0, 1, 2; rows such as "btnPPT (marked)" {2, 2, 0} and "btnMcf
    // (muted)" {4, 5, 6} show other pictures from the same set.
    const QList<ButtonRow> rows{
        {"btnInfo", ButtonPictures("title_info"), {}, Look::Accent, plain},
        {"btnMin", ButtonPictures("title_min"), {}, Look::Accent, plain},
        {"btnClose", ButtonPictures("title_close"), {}, Look::Accent, plain},
        {"btnStart", ButtonPictures("record_start"), {}, Look::BottomBar, plain},
        {"btnStop", ButtonPictures("record_stop"), {}, Look::BottomBar, plain},
        {"btnPlayBack", ButtonPictures("record_playback"), {}, Look::BottomBar, plain},
        {"btnRecording", ButtonPictures("record_indicator"), {}, Look::BottomBar, plain},
        {"btnPen", ButtonPictures("source"), "画板", Look::BottomBar, plain},
        {"btnPPT (marked)", ButtonPictures("source"), "PPT", Look::BottomBar, {2, 2, 0}},
        {"btnPinP_ppt", ButtonPictures("source"), "PPT+老师", Look::BottomBar, plain},
        {"btnPinp_gpy", ButtonPictures("source"), "高拍仪+老师", Look::BottomBar, plain},
        {"btnMcf", Skin::MicrophonePictures(), {}, Look::BottomBar, plain},
        {"btnMcf (muted)", Skin::MicrophonePictures(), {}, Look::BottomBar, {4, 5, 6}},
        {"btnMcf (index 3)", Skin::MicrophonePictures(), {}, Look::BottomBar, {3, 3, 3}},
        {"btnLeadinPPT", ButtonPictures("import"), {}, Look::BottomBar, plain},
        {"btnHistory", ButtonPictures("history"), {}, Look::BottomBar, plain},
        {"btnSetting", ButtonPictures("setting"), {}, Look::BottomBar, plain},
        {"OK", ButtonPictures("dialog_ok"), "确定", Qt::white, plain},
        {"Cancel", ButtonPictures("dialog_cancel"), "取消", Qt::white, plain},
        {"Close", ButtonPictures("dialog_close"), {}, Qt::white, plain},
    };
    const int rowHeight = 48;
    const int column = 120;
    // The sheet has a 160 px label column plus four 120 px state columns, and a 30 px header plus
    // 48 px per row; 20 rows give 640 x 990.
    QImage sheet(160 + 4 * column, 30 + rows.size() * rowHeight, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    QFont font(Look::FontFamily);
    font.setPixelSize(13);
    painter.setFont(font);
    const QStringList states{"normal", "hot", "pressed", "disabled"};
    for (int state = 0; state < 4; ++state) painter.drawText(160 + state * column, 20, states[state]);
    for (int row = 0; row < rows.size(); ++row) {
        const ButtonRow &set = rows[row];
        const int top = 30 + row * rowHeight;
        painter.setPen(Look::Text);
        painter.drawText(8, top + 28, set.title);
        for (int state = 0; state < 4; ++state) {
            // Each cell's backdrop is 110 x 44 (column - 10, rowHeight - 4) and begins 10 px left
            // of where the button is drawn.
            painter.fillRect(150 + state * column, top, column - 10, rowHeight - 4, set.background);
            // A new, parentless button is made for every cell, so the hover, down and enabled
            // state of one cell cannot carry over into the next.
            TImageButton button(nullptr, set.pictures);
            button.setText(set.caption);
            button.SetPictureIndices(set.indices[0], set.indices[1], set.indices[2]);
            // The hot state is produced by sending an enter event straight to the button, since no
            // pointer ever moves over this offscreen widget.
            if (state == 1) {
                QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
                QCoreApplication::sendEvent(&button, &enter);
            }
            button.setDown(state == 2);
            button.setEnabled(state != 3);
            // Rendered into a transparent image so the bar colour shows through, then centred
            // vertically in the 44 px band: (44 - height) / 2.
            QImage face(button.size(), QImage::Format_ARGB32_Premultiplied);
            face.fill(Qt::transparent);
            button.render(&face, QPoint(), QRegion(), QWidget::RenderFlags());
            painter.drawImage(160 + state * column, top + (rowHeight - 4 - face.height()) / 2, face);
        }
    }
    return sheet;
}

// The single pictures, each on the colour it is shown on.
QImage Pictures() {
    QImage sheet(760, 240, QImage::Format_RGB32);
    sheet.fill(Look::Body);
    QPainter painter(&sheet);
    painter.fillRect(10, 10, 300, 32, Look::Accent);
    painter.drawPixmap(23, 11, Skin::Picture(Skin::Logo, {119, 30}));
    painter.drawPixmap(10, 60, Skin::Picture(Skin::Icon, {128, 128}));
    painter.drawPixmap(160, 60, Skin::Picture(Skin::Icon, {48, 48}));
    painter.fillRect(220, 60, 64, 64, Qt::white);
    painter.drawPixmap(236, 76, Skin::Picture(Skin::PenCursorPicture, {32, 32}));
    painter.fillRect(300, 60, 232, 174, QColor(40, 44, 52));
    // Centred in the dark 232 x 174 box: the offsets are (232 - 76) / 2 = 78 and (174 - 58) / 2 =
    // 58.
    painter.drawPixmap(300 + (232 - 76) / 2, 60 + (174 - 58) / 2, Skin::Picture(Skin::NoCamera, {76, 58}));
    // Requested at 252 x 189 and then scaled down to 200 x 150, which keeps the 4:3 shape.
    painter.drawPixmap(500 + 40, 40, Skin::Picture(Skin::NoCover, {252, 189}).scaled(200, 150));
    return sheet;
}

// Takes the form that ShowMsn returns, grabs its picture, and deletes it here; only the image is
// returned.
QImage Notification(const QString &text, std::uint8_t kind) {
    TMsnForm *form = ShowMsn(text, kind);
    const QImage image = form->grab().toImage();
    delete form;
    return image;
}

// Shows the form as a child of a 1329 x 711 grey window so the grab shows it over a backdrop;
// being a child, it is destroyed together with the window.
QImage GuideOverWindow() {
    QWidget window;
    window.resize(1329, 711);
    window.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    window.setPalette(palette);
    (new TWarnningForm(&window))->show();
    return window.grab().toImage();
}

}  // namespace

int main(int argc, char **argv) {
    // The QApplication must exist before any widget is made, so it is built before the arguments
    // are checked.
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: skin-gallery <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Creates any missing parent folders; the result is not checked, and Save reports each file
    // that cannot be written.
    QDir().mkpath(folder);
    Save(Buttons(), folder, "buttons.png");
    Save(Pictures(), folder, "pictures.png");
    // Saves one picture for each kind 0 to 3 as notification-<kind>.png; the long text is shown
    // only with kind 1.
    for (std::uint8_t kind : {0, 1, 2, 3})
        Save(Notification(QStringLiteral("录制中无法进行该操作！"), kind), folder,
             QStringLiteral("notification-%1.png").arg(kind));
    Save(Notification(QStringLiteral("录制中无法进行该操作！请先结束录制，再打开历史录制或上传视频。"), 1), folder,
         "notification-long.png");
    Save(GuideOverWindow(), folder, "guide.png");
    return 0;
}
