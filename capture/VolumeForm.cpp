/*
 * Runs the recording-volume pop-up. The constructor builds a grey bar, a coloured fill and a round
 * knob inside a centred panel. SetVolume turns a percent into a knob position, and PlaceKnob turns
 * a position back into a percent. Mouse presses and drags on the three pictures reach eventFilter,
 * which moves the knob through PlaceKnob and reports through OnVolumeChange. Knob, fill and Volume
 * therefore stay in step only when PlaceKnob moves them.
 */
#include "capture/VolumeForm.h"

#include "capture/BgrColor.h"
#include "capture/Rounding.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Half the margin is the knob's highest top (y = 3) and the origin of the percent scale.
constexpr int kHalfMargin = TVolumeForm::kMargin / 2;
constexpr int kBarWidth = 4;
constexpr int kKnobSize = 10;
constexpr int kPanelWidth = 20;
// 2 × 6 + 110 = 122: the bar with a margin above and below.
constexpr int kPanelHeight = 2 * TVolumeForm::kMargin + TVolumeForm::kBarHeight;

QPixmap barPicture(const QColor &fill) {
    QPixmap picture(kBarWidth, TVolumeForm::kBarHeight);
    picture.fill(fill);
    return picture;
}

QPixmap knobPicture() {
    QPixmap picture(kKnobSize, kKnobSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(BgrColor(16746547), 1.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(0.75, 0.75, kKnobSize - 1.5, kKnobSize - 1.5));
    return picture;
}

}  // namespace

TPictureBox::TPictureBox(QWidget *parent, QPixmap picture) : QWidget(parent), m_picture(std::move(picture)) {}

void TPictureBox::paintEvent(QPaintEvent *) { QPainter(this).drawPixmap(rect(), m_picture); }

TVolumeForm::TVolumeForm(QWidget *parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setFixedSize(40, 150);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, BgrColor(5326915));
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);

    lbHint = new QLabel(QStringLiteral("95%"), this);
    lbHint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbHint->setGeometry(0, 10, width(), 14);

    pnlFloor = new QWidget(this);
    // The panel is centred in the 40 × 150 form and pushed 10 down, below the percent label: x =
    // 10, y = 14 + 10 = 24.
    pnlFloor->setGeometry((width() - kPanelWidth) / 2, (height() - kPanelHeight) / 2 + 10, kPanelWidth, kPanelHeight);

    const int barLeft = (kPanelWidth - kBarWidth) / 2;
    imgBarBG = new TPictureBox(pnlFloor, barPicture(BgrColor(7168598)));
    imgBarBG->setGeometry(barLeft, kMargin, kBarWidth, kBarHeight);
    const int middle = kBarHeight / 2 + kMargin;
    imgPross = new TPictureBox(pnlFloor, barPicture(BgrColor(16746547)));
    // The fill is as tall as the whole bar, but its top follows the knob. The panel clips it, so
    // only the part from the knob down shows.
    imgPross->setGeometry(barLeft, middle, kBarWidth, kBarHeight);
    TrackBtn = new TPictureBox(pnlFloor, knobPicture());
    TrackBtn->setGeometry((kPanelWidth - kKnobSize) / 2, middle, kKnobSize, kKnobSize);

    for (QWidget *part :
         {static_cast<QWidget *>(imgBarBG), static_cast<QWidget *>(imgPross), static_cast<QWidget *>(TrackBtn)})
        part->installEventFilter(this);
}

void TVolumeForm::SetVolume(int percent) {
    Volume = percent;
    // Maps 100 % to y = 3 and 0 % to y = 110 over a 107-pixel span. For 50 %: 0.5 × 107 = 53.5,
    // rounds half-even to 54, plus 3 gives 57. PlaceKnob then recomputes Volume from 57, which
    // gives 50 again.
    PlaceKnob(RoundHalfEven((100 - percent) / 100.0 * (kBarHeight - kHalfMargin)) + kHalfMargin);
    lbHint->setText(QString::number(Volume) + QStringLiteral("%"));
    if (OnVolumeChange) OnVolumeChange(this);
}

void TVolumeForm::PlaceKnob(int y) {
    // Only the drawn position is clamped, to 3 … 110. The percent below uses the raw y, so a drag
    // past either end still saturates.
    const int position = std::clamp(y, kHalfMargin, imgPross->height());
    TrackBtn->move(TrackBtn->x(), position);
    imgPross->move(imgPross->x(), position);

    // For y = 57: 54 × 100 / 107 = 50.47, rounds to 50, giving 50 %. For y = 120 the result is 100
    // − 109 = −9. That is clamped to 0 and fires OnVolumeBelowMinimum.
    int percent = 100 - RoundHalfEven(double(y - kHalfMargin) * kMaximum / (imgBarBG->height() - kHalfMargin));
    if (percent > kMaximum) percent = kMaximum;
    if (percent < kMinimum) {
        percent = kMinimum;
        if (OnVolumeBelowMinimum) OnVolumeBelowMinimum(this);
    }
    lbHint->setText(QString::number(percent) + QStringLiteral("%"));
    Volume = percent;
}

void TVolumeForm::volumeChanged() {
    if (OnVolumeChange) OnVolumeChange(this);
}

bool TVolumeForm::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // The position is in the coordinates of the picture that was pressed.
    const QPoint at = mouse->position().toPoint();

    if (watched == TrackBtn) {
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            m_dragging = true;
            // Keeps the point of the knob that was grabbed, so a drag moves the knob by the
            // cursor's movement instead of snapping its top to the cursor.
            m_grabOffset = at;
        } else if (type == QEvent::MouseMove && m_dragging) {
            // Cursor y in panel coordinates (knob-relative y plus the knob's top), minus the grab
            // point, gives the new knob top.
            PlaceKnob(at.y() + TrackBtn->y() - m_grabOffset.y());
        } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
            m_dragging = false;
            volumeChanged();
        }
        // Every mouse event on the knob is consumed. The new volume is reported only on release,
        // not on each move.
        return true;
    }
    if (type != QEvent::MouseButtonPress) return true;
    if (watched == imgBarBG) PlaceKnob(at.y());
    else if (watched == imgPross) PlaceKnob(at.y() + TrackBtn->y() - m_grabOffset.y());
    volumeChanged();
    return true;
}

void TVolumeForm::hideEvent(QHideEvent *event) {
    // Records the time of each hide; HiddenAt stays null until the first one.
    HiddenAt = QDateTime::currentDateTime();
    QWidget::hideEvent(event);
}
