/*
 * Runs sliding notification windows. ShowMsn creates a TMsnForm, SetMessage fills and sizes it,
 * and ShowSliding places it just above the work area and starts tmrSlideIn. Three timers then take
 * turns: slide-in ticks until the top reaches the work area, tmrStay waits, and slide-out ticks
 * until the window is back where it started, then closes it for WA_DeleteOnClose to free. Every
 * form registers in a shared list under openLock, and a post routine frees those still open when
 * the application object goes.
 */
#include "app/MsgFrm.h"

#include "app/Look.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace {

// The notifications open now. Each adds itself when created and removes itself when
// destroyed; those still open when the application object goes are freed then.
QMutex openLock;
QList<TMsnForm *> openForms;
bool freeAtEndRegistered = false;

// Copies the list and drops the lock before deleting, because each destructor takes openLock
// itself. Clearing the flag lets a later form register the routine again.
void FreeOpenNotifications() {
    QList<TMsnForm *> forms;
    {
        QMutexLocker lock(&openLock);
        forms = openForms;
        freeAtEndRegistered = false;
    }
    qDeleteAll(forms);
}

const QColor FrameGrey(119, 119, 119);

}  // namespace

TMsnForm::TMsnForm() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    // Starts out of sight, below and left of the primary screen, until ShowSliding moves it.
    setGeometry(-300, QGuiApplication::primaryScreen()->geometry().height() + 300, ClientWidth, ClientHeight);

    lblMsg = new QLabel(this);
    // Notifications carry device and file names: never read as markup.
    lblMsg->setTextFormat(Qt::PlainText);
    lblMsg->setGeometry(0, 0, ClientWidth, ClientHeight);
    lblMsg->setAlignment(Qt::AlignCenter);
    lblMsg->setWordWrap(true);
    lblMsg->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font(Look::FontFamily);
    font.setPixelSize(FontHeight);
    lblMsg->setFont(font);
    QPalette palette = lblMsg->palette();
    palette.setColor(QPalette::WindowText, Look::Text);
    lblMsg->setPalette(palette);

    {
        QMutexLocker lock(&openLock);
        openForms.append(this);
        // The post routine is registered once; FreeOpenNotifications clears the flag when it runs.
        if (!freeAtEndRegistered) {
            qAddPostRoutine(FreeOpenNotifications);
            freeAtEndRegistered = true;
        }
    }

    tmrSlideIn.setInterval(TickMs);
    tmrStay.setInterval(DelaySeconds * 1000);
    tmrSlideOut.setInterval(TickMs);
    connect(&tmrSlideIn, &QTimer::timeout, this, &TMsnForm::SlideInTick);
    connect(&tmrStay, &QTimer::timeout, this, &TMsnForm::StartSlideOut);
    connect(&tmrSlideOut, &QTimer::timeout, this, &TMsnForm::SlideOutTick);
    tmrSlideIn.start();
}

TMsnForm::~TMsnForm() {
    QMutexLocker lock(&openLock);
    openForms.removeOne(this);
}

QList<TMsnForm *> TMsnForm::OpenNotifications() {
    QMutexLocker lock(&openLock);
    return openForms;
}

QString TMsnForm::KindTitle(std::uint8_t kind) {
    switch (kind) {
    case 0:
        return QStringLiteral("错误");
    case 1:
        return QStringLiteral("提醒");
    case 2:
        return QStringLiteral("系统消息");
    default:
        return QStringLiteral("提示");
    }
}

QColor TMsnForm::GradientColor(std::uint8_t kind) {
    switch (kind) {
    case 0:
        return {240, 128, 128};
    case 1:
        return {224, 240, 128};
    case 2:
        return {147, 202, 242};
    default:
        return {128, 224, 240};
    }
}

// The blue component is band − 1, so band 255 gives 254 and band 1 gives 0. Kind 2 and every kind
// above it share the last colour.
QColor TMsnForm::BandColor(std::uint8_t kind, int band) {
    switch (kind) {
    case 0:
        return {250, 38, band - 1};
    case 1:
        return {255, 255, band - 1};
    default:
        return {169, 252, band - 1};
    }
}

// Example with height 50 (band height 0.1953125): band 253 spans round(0.39)=0 to round(0.59)=1,
// one row, and band 255 spans 0 to 0, so it is empty. Neighbouring bands share edges, so together
// they cover rows 0 to round(255·h/256) without gaps or overlap.
std::pair<int, int> TMsnForm::BandSpan(int band, int clientHeight) {
    // nearbyint rounds halves to even in the default rounding mode.
    const double bandHeight = clientHeight / 256.0;
    return {int(std::nearbyint((255 - band) * bandHeight)), int(std::nearbyint((256 - band) * bandHeight))};
}

QRect TMsnForm::WorkArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

void TMsnForm::SetMessage(const QString &text, std::uint8_t kind) {
    Text = text;
    Kind = kind;
    Position = TopCentre;
    setWindowTitle(KindTitle(kind));
    lblMsg->setText(text);

    const QFontMetrics metrics(lblMsg->font());
    // The probe height of 1<<20 keeps the measurement from being clipped. The window grows by the
    // same amount as the label, so the label keeps filling it.
    const int needed =
        metrics.boundingRect(QRect(0, 0, lblMsg->width(), 1 << 20), Qt::AlignHCenter | Qt::TextWordWrap, text).height();
    if (needed > lblMsg->height()) {
        const int growth = needed - lblMsg->height();
        lblMsg->resize(lblMsg->width(), needed);
        resize(width(), height() + growth);
    }
}

void TMsnForm::ShowSliding() {
    show();
    raise();
    const QRect area = WorkArea();
    // The y puts the window's bottom row on the work area's top row: a top of 0 and a height of 50
    // give y = −49.
    move((area.x() + area.width() - width()) / 2, area.top() - height() + 1);
    DrawBackground();
    update();
}

void TMsnForm::DrawBackground() {
    m_background = QImage(size(), QImage::Format_RGB888);
    QPainter painter(&m_background);
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, GradientColor(Kind));
    painter.fillRect(m_background.rect(), gradient);
    painter.setPen(FrameGrey);
    painter.drawRect(m_background.rect().adjusted(0, 0, -1, -1));
}

void TMsnForm::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    if (!m_background.isNull()) painter.drawImage(0, 0, m_background);
    // Bands are painted over the background image, from band 255 at the top down to band 1, with
    // the grey frame last.
    for (int band = 255; band >= 1; --band) {
        const auto [top, bottom] = BandSpan(band, height());
        painter.fillRect(0, top, width(), bottom - top, BandColor(Kind, band));
    }
    // The frame stands in for the thin window frame, which a frameless window lacks.
    painter.setPen(FrameGrey);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// On each 15 ms tick Counter grows and the step with it: Counter 1–3 gives 1 pixel, 4–7 gives 2,
// and 8 gives 3. The last step may carry the window up to Step − 1 pixels past the work area's
// top. Counter is kept, so the slide-out starts at the speed the slide-in reached.
void TMsnForm::SlideInTick() {
    ++Counter;
    Step = Counter * 3 / 11 + 1;
    const int areaTop = WorkArea().top();
    if (y() < areaTop) move(x(), y() + Step);
    if (y() >= areaTop) {
        tmrSlideIn.stop();
        tmrStay.start();
    }
}

// Also stops the slide-in, so a click while the window is still arriving sends it straight back
// up.
void TMsnForm::StartSlideOut() {
    tmrSlideIn.stop();
    tmrStay.stop();
    tmrSlideOut.start();
}

// While hovered, the tick returns without moving, so the window waits. Counter counts down to 0,
// shrinking the step to no less than 1 pixel, and the window closes once it is back at or above
// its starting height.
void TMsnForm::SlideOutTick() {
    if (Hover) return;
    if (Counter > 0) --Counter;
    Step = Counter * 3 / 11 + 1;
    move(x(), y() - Step);
    if (y() <= WorkArea().top() - height() + 1) {
        tmrSlideOut.stop();
        close();
    }
}

void TMsnForm::enterEvent(QEnterEvent *event) {
    Hover = true;
    QWidget::enterEvent(event);
}

void TMsnForm::leaveEvent(QEvent *event) {
    Hover = false;
    QWidget::leaveEvent(event);
}

void TMsnForm::mouseReleaseEvent(QMouseEvent *event) {
    // Only a left-button release inside the window counts, so a press dragged off it does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) StartSlideOut();
}

// A closed window gets no further ticks. WA_DeleteOnClose then frees it, and the destructor takes
// it off the list.
void TMsnForm::closeEvent(QCloseEvent *event) {
    tmrSlideIn.stop();
    tmrStay.stop();
    tmrSlideOut.stop();
    QWidget::closeEvent(event);
}

TMsnForm *ShowMsn(const QString &text, std::uint8_t kind) {
    auto *form = new TMsnForm;
    form->SetMessage(text, kind);
    form->ShowSliding();
    return form;
}
