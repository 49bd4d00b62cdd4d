/*
 * Shows the lesson's slides as a vertical list of numbered thumbnail tiles in a scroll area. A
 * placeholder panel covers it until the first LoadSlides, and a progress bar runs along the bottom
 * while the show opens and pictures are exported. LoadSlides creates one TSlideItem per title at a
 * fixed slot; export then calls AddSlidePicture or AddSlideThumbnail once per slide in page order,
 * each filling the item at FLoadIndex and advancing it. Items are found by their number through
 * FindSlideItem, and FCurSlide names the highlighted one. eventFilter takes over wheel events so
 * scrolling runs in pixels.
 */
#include "FrameSlideList.h"

#include "app/Look.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QWheelEvent>

namespace {
constexpr int kItemGap = 10;
constexpr int kItemLeft = 13;
constexpr int kItemBorder = 2;
constexpr int kScrollBarWidth = 10;
constexpr int kGaugeHeight = 16;
constexpr int kWheelStep = 16;  // wheel units per pixel of scrolling
// One notch of an ordinary mouse wheel in angle-delta units; 120 / 16 gives 7 px per notch.
constexpr int kWheelNotch = 120;
}  // namespace

TSlideItem::TSlideItem(int number, const QString &title, QSize size, QWidget *parent)
    : QWidget(parent), m_tag(number), m_title(title) {
    setFixedSize(size);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A tool tip that looks like markup would be shown as markup: the title is escaped.
    setToolTip(Qt::convertFromPlainText(title, Qt::WhiteSpaceNormal));
    setCursor(Qt::PointingHandCursor);
}

void TSlideItem::SetPicture(const QImage &thumbnail) {
    m_picture = QPixmap::fromImage(thumbnail);
    update();
}

void TSlideItem::SetColour(const QColor &colour) {
    m_colour = colour;
    update();
}

// Paints the border in m_colour, then the thumbnail (or a grey fill until one arrives) inside a 2
// px inset, then the slide number at the top left.
void TSlideItem::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), m_colour);
    const QRect inside = rect().adjusted(kItemBorder, kItemBorder, -kItemBorder, -kItemBorder);
    if (m_picture.isNull()) painter.fillRect(inside, QColor(236, 239, 243));
    else painter.drawPixmap(inside, m_picture);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    const QString label = QString::number(m_tag) + QLatin1Char(' ');
    // The label box is sized to the text with its trailing blank, so it covers only the corner of
    // the thumbnail.
    painter.drawText(QRect(inside.topLeft(), QFontMetrics(font).size(Qt::TextSingleLine, label)), label);
}

void TSlideItem::mousePressEvent(QMouseEvent *event) { m_pressed = event->button() == Qt::LeftButton; }

void TSlideItem::mouseReleaseEvent(QMouseEvent *event) {
    // A click needs a left press and a left release inside the item, so dragging off before
    // releasing cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click) emit Clicked(m_tag);
}

TFrameSlideList::TFrameSlideList(QWidget *parent) : QWidget(parent) {
    setFixedSize(kWidth, kHeight);
    Look::FillBackground(this, Qt::white);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setGeometry((kWidth - kScrollBoxWidth) / 2, 0, kScrollBoxWidth, kHeight);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // attached at the first import
    ScrollBox1->verticalScrollBar()->setFixedWidth(kScrollBarWidth);
    ScrollBox1->setFocusPolicy(Qt::StrongFocus);
    m_items = new QWidget;
    // The content widget starts one view high; LoadSlides grows it to fit all items.
    m_items->setFixedSize(kScrollBoxWidth - kScrollBarWidth, kHeight);
    ScrollBox1->setWidget(m_items);
    // The viewport and the box are watched for wheel events, the scroll bar for Enter.
    ScrollBox1->viewport()->installEventFilter(this);
    ScrollBox1->installEventFilter(this);
    ScrollBox1->verticalScrollBar()->installEventFilter(this);

    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(0, kHeight - kGaugeHeight, kWidth, kGaugeHeight);
    Gauge1->setTextVisible(true);
    Gauge1->setAlignment(Qt::AlignCenter);
    Gauge1->hide();

    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 0, kWidth, kHeight);
    Panel1->setStyleSheet(QStringLiteral("background-color: rgb(246, 248, 251); color: rgb(120, 134, 156);"));
    Label1 = new QLabel(QStringLiteral("幻灯片缩略图   "), Panel1);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setGeometry(0, kHeight / 2 - 20, kWidth, 40);
}

QSize TFrameSlideList::ItemSize() const {
    // The tile keeps a 4:3 shape, its height rounded down: a width of 187 gives 140.
    const int width = kScrollBoxWidth - 34;
    return {width, width * 3 / 4};
}

void TFrameSlideList::AddSlideItem(int n, const QString &title) {
    const QSize size = ItemSize();
    auto *item = new TSlideItem(n, title, size, m_items);
    // Slot n starts at (n - 1) * (height + gap) + gap; with height 140 and gap 10, item 3 sits at
    // y 310, the same formula SelectSlide uses.
    item->move(kItemLeft, (n - 1) * (size.height() + kItemGap) + kItemGap);
    item->hide();
    // OnClickSlideItem is read at click time, so it may be set after the items exist.
    connect(item, &TSlideItem::Clicked, this, [this](int number) {
        if (OnClickSlideItem) OnClickSlideItem(number);
    });
}

void TFrameSlideList::ClearSlides() {
    for (TSlideItem *item : m_items->findChildren<TSlideItem *>(Qt::FindDirectChildrenOnly)) delete item;
    FSlidePics.clear();
    FSlideCount = 0;
    m_items->setFixedHeight(kHeight);
}

void TFrameSlideList::ResetLoad() {
    FCurSlide = 1;
    FLoadIndex = 1;
}

TSlideItem *TFrameSlideList::FindSlideItem(int n) const {
    for (TSlideItem *item : m_items->findChildren<TSlideItem *>(Qt::FindDirectChildrenOnly))
        if (item->Tag() == n) return item;
    return nullptr;
}

void TFrameSlideList::LoadSlides(const QStringList &titles) {
    Panel1->hide();
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ClearSlides();
    FSlideCount = int(titles.size());
    const int itemHeight = ItemSize().height();
    // The content fits all items plus a final gap, but is never shorter than the view.
    m_items->setFixedHeight(std::max(kHeight, FSlideCount * (itemHeight + kItemGap) + kItemGap));
    for (int n = 1; n <= FSlideCount; ++n) AddSlideItem(n, titles[n - 1]);
    for (TSlideItem *item : m_items->findChildren<TSlideItem *>(Qt::FindDirectChildrenOnly)) item->show();
    if (TSlideItem *first = FindSlideItem(1)) {
        // The first slide starts highlighted, whatever was highlighted before.
        first->SetColour(Qt::white);
        FCurSlide = 1;
        first->SetColour(HighlightColour());
    }
    ScrollBox1->verticalScrollBar()->setValue(0);
    FSlidePics.clear();
}

void TFrameSlideList::BeginOpen() {
    if (!Gauge1) return;
    // A 0..0 range makes the bar a busy indicator without a value.
    Gauge1->setRange(0, 0);
    Gauge1->setFormat(QStringLiteral("正在打开ppt..."));
    Gauge1->show();
}

void TFrameSlideList::BeginExport() {
    FLoadIndex = 1;
    if (!Gauge1) return;
    // The maximum is at least 1, so an empty list does not fall back to busy mode.
    Gauge1->setRange(0, std::max(1, FSlideCount));
    Gauge1->setValue(0);
    Gauge1->setFormat(LoadingText(0));
    Gauge1->show();
}

QString TFrameSlideList::LoadingText(int loaded) const {
    return QStringLiteral("正在加载幻灯片 %1/%2").arg(loaded).arg(FSlideCount);
}

void TFrameSlideList::AddSlidePicture(const QImage &picture, const QImage &thumbnail) {
    FSlidePics.append(picture);
    AddSlideThumbnail(thumbnail);
}

void TFrameSlideList::AddSlideThumbnail(const QImage &thumbnail) {
    // A picture beyond the last item is counted but has no tile to go to.
    if (TSlideItem *item = FindSlideItem(FLoadIndex)) item->SetPicture(thumbnail);
    ++FLoadIndex;
    if (Gauge1) {
        // After the k-th slide FLoadIndex is k + 1, so the value is clamped to the maximum and the
        // text shows k: with 3 slides, 3/3.
        Gauge1->setValue(std::min(FLoadIndex, Gauge1->maximum()));
        Gauge1->setFormat(LoadingText(FLoadIndex - 1));
    }
}

void TFrameSlideList::EndExport() {
    if (!Gauge1) return;
    Gauge1->hide();
    // A gauge moved to another parent is taken back, placed at the bottom again and left hidden.
    if (Gauge1->parentWidget() != this) {
        Gauge1->setParent(this);
        Gauge1->setGeometry(0, kHeight - kGaugeHeight, kWidth, kGaugeHeight);
        Gauge1->hide();
    }
}

void TFrameSlideList::SelectSlide(int n) {
    if (n <= 0) return;
    TSlideItem *current = FindSlideItem(FCurSlide);
    TSlideItem *next = FindSlideItem(n);
    // Selecting the tile already highlighted, or a number without an item, changes nothing and
    // does not scroll.
    if (!current || !next || next->Colour() == HighlightColour()) return;
    current->SetColour(Qt::white);
    next->SetColour(HighlightColour());
    FCurSlide = n;
    QScrollBar *bar = ScrollBox1->verticalScrollBar();
    const int p = bar->value();
    const int boxHeight = ScrollBox1->viewport()->height();
    const int h = next->height();
    const int y = (n - 1) * (h + kItemGap) + kItemGap;
    // Scrolls only when the tile is not fully in view, placing it a third of the view below the
    // top: with h 140, view 600, value 0 and y 760, 760 > 460 so the value becomes 760 - 200 =
    // 560.
    if (y > p + boxHeight - h || y < p) bar->setValue(y - boxHeight / 3);
}

void TFrameSlideList::ScrollBoxWheel(int angleDelta) {
    // Small touchpad deltas build up in m_wheelRest until they make whole pixels: a delta of 40
    // moves 2 px and keeps 8.
    m_wheelRest += angleDelta;
    const int pixels = m_wheelRest / kWheelStep;  // truncates toward zero
    m_wheelRest -= pixels * kWheelStep;
    if (angleDelta % kWheelNotch == 0) m_wheelRest = 0;  // a mouse wheel: whole notches, as many pixels as each gives
    QScrollBar *bar = ScrollBox1->verticalScrollBar();
    // Positive deltas (wheel turned away from the user) lower the value and scroll up.
    bar->setValue(bar->value() - pixels);
}

bool TFrameSlideList::eventFilter(QObject *watched, QEvent *event) {
    // Wheel events on the view are consumed here so the scroll area's own scrolling does not move
    // the list as well.
    if (event->type() == QEvent::Wheel && (watched == ScrollBox1->viewport() || watched == ScrollBox1)) {
        ScrollBoxWheel(static_cast<QWheelEvent *>(event)->angleDelta().y());
        return true;
    }
    if (event->type() == QEvent::Enter && watched == ScrollBox1->verticalScrollBar() && !ScrollBox1->hasFocus())
        ScrollBox1->setFocus();  // so that the wheel reaches the list
    return QWidget::eventFilter(watched, event);
}
