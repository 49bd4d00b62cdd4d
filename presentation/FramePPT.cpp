/*
 * Builds the presentation panel's widget tree once in the constructor: a white base panel with the
 * placeholder image and import button, room for an embedded show window, and a hidden picture
 * layer holding the slide canvas, three tool buttons and a colour popup. In picture mode the
 * canvas reports presses, moves and releases back here; with the pen tool successive positions
 * become ink segments, and with the other tool a click pages forward. Pages are numbered from 1,
 * and GotoPage saves the outgoing page's ink into FInk before showing the incoming one. Paging
 * does nothing until FOpened is set and pictures have been given through SetPics.
 */
#include "FramePPT.h"
#include "PageKeys.h"

#include "app/ImageButton.h"
#include "app/Look.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>

namespace {

// ":/presentation/<name>_normal.svg", "_hot", "_pressed".
QStringList ButtonPictures(const QString &name) {
    // The order normal, hot, pressed gives the picture indices 0, 1, 2 that ToggleButtonLook
    // switches between.
    QStringList pictures;
    for (const char *state : {"normal", "hot", "pressed"})
        pictures << QStringLiteral(":/presentation/%1_%2.svg").arg(name, QLatin1String(state));
    return pictures;
}

constexpr int kToolSize = 32;
// Tool buttons sit 42 px apart, so 32 px buttons leave 10 px gaps.
constexpr int kToolStep = 42;
// Half-period of the import button's blink, in milliseconds.
constexpr int kHintInterval = 300;
// Height/width ratio above which a slide counts as 4:3-like: 600/800 = 0.75 passes, 720/1280 =
// 0.5625 does not.
constexpr double kFourByThreeAbove = 0.5725;

// Renders the pen picture into a transparent 32x32 image; the hot spot at 2,30 sits near its
// lower-left corner.
QCursor PenCursor() {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/presentation/pen_cursor.svg"));
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return QCursor(QPixmap::fromImage(image), 2, 30);
}

// The default erase question, replaceable through SetEraseQuestion; closing the box without the
// yes button counts as no, while the checkbox state is reported either way.
TFramePPT::TEraseAnswer AskEraseWithBox(QWidget *parent) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"),
                    QStringLiteral("\r\n是否清空当前页面所有墨迹？\r\n\r\n"), QMessageBox::NoButton, parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QPushButton *yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    // The message box takes ownership of the checkbox, which is still alive when it is read after
    // exec.
    auto *dontAsk = new QCheckBox(QStringLiteral("下次不再显示"));
    box.setCheckBox(dontAsk);
    box.exec();
    return {box.clickedButton() == yes, dontAsk->isChecked()};
}

QWidget *WhitePanel(QWidget *parent) { return Look::FilledPanel(parent, Qt::white); }

}  // namespace

TFramePPT::TFramePPT(QWidget *parent) : QWidget(parent), m_penCursor(PenCursor()), m_eraseQuestion(AskEraseWithBox) {
    setFixedSize(kWidth, kHeight);
    Pnl_RD2 = WhitePanel(this);
    Pnl_RD2->setObjectName(QStringLiteral("Pnl_RD2"));
    Pnl_RD2->setGeometry(rect());
    Pnl_PPT = WhitePanel(Pnl_RD2);
    Pnl_PPT->setObjectName(QStringLiteral("Pnl_PPT"));
    Pnl_PPT->setGeometry(rect());

    Image1 = new QLabel(Pnl_PPT);
    Image1->setGeometry(Pnl_PPT->rect());
    Image1->setScaledContents(true);
    Image1->setPixmap(QIcon(QStringLiteral(":/presentation/placeholder.svg")).pixmap(Pnl_PPT->size()));

    btnleadin = new TImageButton(Pnl_PPT, ButtonPictures(QStringLiteral("import")));
    btnleadin->setObjectName(QStringLiteral("btnleadin"));
    // Centres the 255x69 button: (800 - 255) / 2 = 272, (600 - 69) / 2 = 265.
    btnleadin->setGeometry((kWidth - 255) / 2, (kHeight - 69) / 2, 255, 69);
    connect(btnleadin, &QAbstractButton::clicked, this, &TFramePPT::ImportRequested);

    pnlPPTPic = WhitePanel(Pnl_PPT);
    pnlPPTPic->setObjectName(QStringLiteral("pnlPPTPic"));
    // The picture layer starts hidden; PreparePicMode sizes and shows it, and HidePicMode hides it
    // again.
    pnlPPTPic->hide();
    pbPPTPic = new TSlideCanvas(pnlPPTPic);
    connect(pbPPTPic, &TSlideCanvas::Pressed, this, &TFramePPT::CanvasPressed);
    connect(pbPPTPic, &TSlideCanvas::Moved, this, &TFramePPT::CanvasMoved);
    connect(pbPPTPic, &TSlideCanvas::Released, this, &TFramePPT::CanvasReleased);
    connect(pbPPTPic, &TSlideCanvas::Clicked, this, &TFramePPT::CanvasClicked);

    auto tool = [this](const char *name, const QString &pictures) {
        auto *button = new TImageButton(pnlPPTPic, ButtonPictures(pictures));
        button->setObjectName(QLatin1String(name));
        button->resize(kToolSize, kToolSize);
        return button;
    };
    btnPen = tool("btnPen", QStringLiteral("tool_pen"));
    btnMouse = tool("btnMouse", QStringLiteral("tool_mouse"));
    btnEraser = tool("btnEraser", QStringLiteral("tool_eraser"));
    connect(btnPen, &QAbstractButton::clicked, this, &TFramePPT::btnPenClick);
    // Mouse and Eraser close the colour popup as soon as they are pressed, while Pen's click
    // toggles it.
    connect(btnMouse, &QAbstractButton::pressed, this, [this] { pnlPenFont->hide(); });
    connect(btnMouse, &QAbstractButton::clicked, this, &TFramePPT::btnMouseClick);
    connect(btnEraser, &QAbstractButton::pressed, this, [this] { pnlPenFont->hide(); });
    connect(btnEraser, &QAbstractButton::clicked, this, &TFramePPT::btnEraserClick);

    pnlPenFont = new QFrame(pnlPPTPic);
    pnlPenFont->setObjectName(QStringLiteral("pnlPenFont"));
    pnlPenFont->setStyleSheet(
        QStringLiteral("QFrame#pnlPenFont { background-color: rgb(60, 66, 77); border-radius: 6px; }"));
    pnlPenFont->hide();
    const char *colourPictures[] = {"pen_black", "pen_red", "pen_blue"};
    // Pointers to the members, so the loop can store each new button in btnPenColor1 to
    // btnPenColor3.
    TImageButton **colourButtons[] = {&btnPenColor1, &btnPenColor2, &btnPenColor3};
    for (int i = 0; i < 3; ++i) {
        auto *button = new TImageButton(pnlPenFont, ButtonPictures(QLatin1String(colourPictures[i])));
        button->setObjectName(QStringLiteral("btnPenColor%1").arg(i + 1));
        button->resize(26, 12);
        // Colours are numbered from 1 to match btnPenColorClick and ColourButton.
        connect(button, &QAbstractButton::clicked, this, [this, i] { btnPenColorClick(i + 1); });
        *colourButtons[i] = button;
    }

    TimerHint.setInterval(kHintInterval);
    connect(&TimerHint, &QTimer::timeout, this, &TFramePPT::TimerHintTimer);
}

QWidget *TFramePPT::ImportButton() const { return btnleadin; }

void TFramePPT::ToggleButtonLook(TImageButton *button) {
    if (button->NormalIndex() != 0) button->SetPictureIndices(0, 1, 2);
    else button->SetPictureIndices(2, 2, 2);
}

// Any number other than 1 or 2 yields the blue button.
TImageButton *TFramePPT::ColourButton(int number) const {
    return number == 1 ? btnPenColor1 : number == 2 ? btnPenColor2 : btnPenColor3;
}

void TFramePPT::SetPics(const TSlidePictures &pictures) {
    FPics = pictures;
    // One empty slot per page; a slot is set only when GotoPage leaves that page.
    FInk = QList<std::optional<TInk>>(pictures.size());
    // 0 means no page is shown yet, so the first GotoPage has no ink to save.
    FCurPage = 0;
}

void TFramePPT::PreparePicMode() {
    FCurPage = 0;
    pnlPPTPic->setGeometry(Pnl_PPT->rect());
    pbPPTPic->setGeometry(pnlPPTPic->rect());
    // The tool row is anchored 42 px above the layer's bottom edge, its buttons kToolStep apart.
    btnPen->setGeometry(10, pnlPPTPic->height() - 42, kToolSize, kToolSize);
    btnMouse->setGeometry(btnPen->x() + kToolStep, btnPen->y(), kToolSize, kToolSize);
    btnEraser->setGeometry(btnMouse->x() + kToolStep, btnPen->y(), kToolSize, kToolSize);
    FDrawing = false;
    m_tool = TInkTool::Mouse;
    pbPPTPic->unsetCursor();
    // The popup geometry, pen width, red default and ask-before-erase flag are set only on the
    // first call, so later calls keep the chosen colour and the erase answer.
    if (!m_picModePrepared) {
        m_picModePrepared = true;
        pnlPenFont->setGeometry(btnPen->x(), btnPen->y() - 60, 120, 50);
        for (int i = 0; i < 3; ++i) ColourButton(i + 1)->setGeometry(10 + 30 * i, 16, 26, 12);
        pnlPenFont->hide();
        FPenWidth = kPenWidth;
        FPenColor = QColor(255, 0, 0);
        // Gives btnPenColor2 its chosen look once; ToggleButtonLook flips the look, so a second
        // call here would undo it.
        ToggleButtonLook(btnPenColor2);
        FColorBtn = btnPenColor2;
        FAskClear = true;
    }
    pnlPenFont->raise();
    pnlPPTPic->show();
    pnlPPTPic->raise();
}

void TFramePPT::HidePicMode() { pnlPPTPic->hide(); }

void TFramePPT::EmbedShow(quintptr window) {
    m_showWindow.Embed(window, Pnl_PPT);
    // The import button stays hidden while a show is embedded; ReleaseShow does not bring it back.
    btnleadin->hide();
}

void TFramePPT::ReleaseShow() { m_showWindow.Release(); }

void TFramePPT::ShowLeadIn(bool visible) { btnleadin->setVisible(visible); }

void TFramePPT::ShowSlidePic(const QImage &picture, const TInk &ink) {
    // Showing a picture with empty ink, as the eraser does, drops the ink now on the canvas.
    pbPPTPic->ShowSlidePic(picture, ink);
    btnPen->update();
    btnMouse->update();
    btnEraser->update();
}

const QImage &TFramePPT::ShownPicture() const { return pbPPTPic->Picture(); }

QImage TFramePPT::InkPic(int n) const {
    // Composes on demand at the canvas's current size from the stored picture and ink; numbers
    // outside 1..count, or a page never left, give a null image.
    if (n < 1 || n > FInk.size() || !FInk[n - 1]) return {};
    return TSlideCanvas::Compose(pbPPTPic->size(), FPics[n - 1], *FInk[n - 1]);
}

void TFramePPT::GotoPage(int n) {
    if (!FOpened || n < 1 || n > FPics.size()) return;
    if (FCurPage > 0) FInk[FCurPage - 1] = pbPPTPic->Ink();  // the page being left keeps its ink
    ShowSlidePic(FPics[n - 1], FInk[n - 1].value_or(TInk()));
    FCurPage = n;
}

// GotoPage ignores any target outside 1..count, so with no pictures paging does nothing.
void TFramePPT::NextPage() { GotoPage(WrappedPage(FCurPage + 1, int(FPics.size()))); }

void TFramePPT::PrevPage() { GotoPage(WrappedPage(FCurPage - 1, int(FPics.size()))); }

void TFramePPT::HandlePageKey(int qtKey) {
    switch (PageStepForKey(qtKey)) {
    case TPageStep::Next:
        return NextPage();
    case TPageStep::Previous:
        return PrevPage();
    case TPageStep::First:
        return GotoPage(1);
    case TPageStep::Last:
        // With no pictures this asks for page 0, which GotoPage ignores.
        return GotoPage(int(FPics.size()));
    case TPageStep::None:
        return;
    }
}

void TFramePPT::CanvasPressed(QPoint position) {
    // Any press, with either tool, closes the colour popup and starts tracking; only CanvasMoved
    // checks the tool.
    pnlPenFont->hide();
    FDrawing = true;
    FLastPoint = position;
}

void TFramePPT::CanvasMoved(QPoint position) {
    if (!FDrawing || m_tool != TInkTool::Pen) return;
    // Both ends are shifted by 2,2 before drawing: a drag from 10,10 to 14,10 draws from 12,12 to
    // 16,12.
    pbPPTPic->DrawSegment(QPointF(FLastPoint) + QPointF(2, 2), QPointF(position) + QPointF(2, 2), FPenColor, FPenWidth);
    FLastPoint = position;
}

void TFramePPT::CanvasReleased(QPoint) { FDrawing = false; }

void TFramePPT::CanvasClicked() {
    if (m_tool != TInkTool::Pen) NextPage();  // with the mouse tool a click on the slide pages forward
}

void TFramePPT::btnPenClick() {
    m_tool = TInkTool::Pen;
    pbPPTPic->setCursor(m_penCursor);
    // A second pen click hides the popup again; raise keeps it above the canvas.
    pnlPenFont->setVisible(!pnlPenFont->isVisible());
    pnlPenFont->raise();
}

void TFramePPT::btnMouseClick() {
    m_tool = TInkTool::Mouse;
    pbPPTPic->unsetCursor();
}

void TFramePPT::btnEraserClick() {
    pnlPenFont->hide();
    // While FAskClear holds, a no answer aborts; yes with the box ticked stops later questions,
    // while no with the box ticked changes nothing.
    if (FAskClear) {
        const TEraseAnswer answer = m_eraseQuestion(this);
        if (!answer.yes) return;
        FAskClear = !answer.dontAskAgain;
    }
    // Erasing reshows the current page's picture with empty ink; the page's stored slot changes
    // only when the page is left.
    if (FCurPage > 0 && FCurPage <= FPics.size()) ShowSlidePic(FPics[FCurPage - 1]);
}

void TFramePPT::btnPenColorClick(int number) {
    TImageButton *sender = ColourButton(number);
    // Clicking the colour already chosen only closes the popup.
    if (sender != FColorBtn) {
        // The old button is flipped back before the new one is flipped on, keeping exactly one
        // button in the chosen look.
        if (FColorBtn) ToggleButtonLook(FColorBtn);
        FColorBtn = sender;
        ToggleButtonLook(sender);
        FPenColor = number == 1 ? QColor(0, 0, 0) : number == 2 ? QColor(255, 0, 0) : QColor(0, 0, 255);
    }
    pnlPenFont->hide();
}

bool TFramePPT::PenColorsVisible() const { return pnlPenFont->isVisible(); }

void TFramePPT::BlinkLeadIn() {
    // Blinking starts only while no lesson is open.
    if (!FOpened) TimerHint.start();
}

void TFramePPT::TimerHintTimer() {
    // Each tick flips the import button; after four ticks (1.2 s) the timer stops, and the even
    // number of flips leaves the button as it was.
    btnleadin->setVisible(btnleadin->isHidden());
    if (++m_hintTag > 3) {
        TimerHint.stop();
        m_hintTag = 0;
    }
}

std::optional<bool> TFramePPT::SlidesLookFourByThree() const {
    // Compares the first picture's height/width with kFourByThreeAbove; a first picture of width 0
    // gives none.
    const QImage first = FPics[0];
    if (first.width() <= 0) return std::nullopt;
    return double(first.height()) / first.width() > kFourByThreeAbove;
}
