#include "studiocast/AbsentSources.h"

#include "compat/dshow/MediaType.h"
#include "compat/dshow/Uuids.h"

#include <QLabel>

namespace {
// A picture type the preview can connect an input with, though nothing is delivered on it.
void BlackPanelType(AM_MEDIA_TYPE &type, int width, int height) {
    // The picture is 32-bit RGB at the given size.
    type = MakeVideoType(MEDIASUBTYPE_RGB32, width, height, 32, 500000);
}

// The label is parented to parent, so Qt deletes it with the parent; TAbsentCapture never deletes
// it.
QLabel *AbsentPanel(QWidget *parent, const QString &text, QSize size) {
    auto *panel = new QLabel(text, parent);
    panel->resize(size);
    panel->setAlignment(Qt::AlignCenter);
    panel->setStyleSheet(QStringLiteral("color: rgb(150, 155, 165); background-color: white; font-size: 16px;"));
    return panel;
}

// SourceAvailable is false, so the switcher refuses these sources. SetOnSample drops the handler,
// so the preview input stays empty.
template <class Base>
class TAbsentCapture : public Base {
public:
    TAbsentCapture(QWidget *panel, QSize size) : m_panel(panel), m_size(size) {}
    bool SourceAvailable() const override { return false; }
    bool CaptureActive() const override { return false; }
    bool StartCapture() override { return false; }
    void RunCapture() override {}
    void PauseCapture() override {}
    void StopCapture() override {}
    void SetOnSample(TSampleGrabberEx::TSampleEvent) override {}
    void GetCaptureMediaType(AM_MEDIA_TYPE &type) override { BlackPanelType(type, m_size.width(), m_size.height()); }
    QWidget *PanelWidget() override { return m_panel; }

private:
    QWidget *m_panel;
    QSize m_size;
};

class TAbsentPresentation final : public TAbsentCapture<TPresentationSource> {
public:
    explicit TAbsentPresentation(QWidget *parent)
        : TAbsentCapture(AbsentPanel(parent, QStringLiteral("此版本不含演示文稿功能"), {800, 600}), {800, 600}) {}
    QWidget *SlideListWidget() override { return nullptr; }
    // The play type lives only in this object and starts at 1.
    void InitPlayType(int playType) override { m_playType = playType; }
    int PlayType() const override { return m_playType; }
    void SetPlayType(int playType) override { m_playType = playType; }
    bool NotifyFullScreen(bool) override { return false; }
    void BlinkLeadIn() override {}
    void Import() override {}
    void ClosePPT() override {}
    void HandlePageKey(int) override {}
    void HandleWheel(int) override {}

private:
    int m_playType = 1;
};

class TAbsentPenBoard final : public TAbsentCapture<TPenBoardSource> {
public:
    explicit TAbsentPenBoard(QWidget *parent)
        : TAbsentCapture(AbsentPanel(parent, QStringLiteral("此版本不含画板功能"), {902, 582}), {902, 582}) {}
    void InitBoard() override {}
    void AddCamera(TFrameShowCam *) override {}
    void SetPenCursor(const QCursor &) override {}
    void StartPen() override {}
};
}  // namespace

std::unique_ptr<TPresentationSource> CreateAbsentPresentation(QWidget *parent) {
    return std::make_unique<TAbsentPresentation>(parent);
}

std::unique_ptr<TPenBoardSource> CreateAbsentPenBoard(QWidget *parent) {
    return std::make_unique<TAbsentPenBoard>(parent);
}
