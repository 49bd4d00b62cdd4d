/*
 * Captures a window of the program, a picture it hands over, or another program's window from the
 * screen, as RGB32 frames of a set size and rate. Setters write PanelShared under its mutex. The
 * grabber, on the GUI thread, copies those settings under the lock, grabs and scales without it,
 * then stores the result in latest under the lock again. The output pin's streaming thread copies
 * latest into each sample at PacedClock deadlines. Size and rate must be set before the output
 * connects, and stream start and stop queue start and stop onto the grabber.
 */
#include "PanelCapture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstring>

namespace filters {

namespace {
// Largest width or height SetPanel accepts.
constexpr int kMaxSide = 8192;

// The centred 4:3 part of a picture wider than 4:3 (the whole picture otherwise).
QImage centred4by3(const QImage &image) {
    // For 1920x1080 the 4:3 width is 1080*4/3 = 1440 and the copy starts at x = 240. For 800x800
    // that width, 1066, exceeds 800, so the whole picture is kept.
    const int width = std::min(image.width(), image.height() * 4 / 3);
    return image.copy((image.width() - width) / 2, 0, width, image.height());
}
}  // namespace

PanelGrabber::PanelGrabber(std::shared_ptr<PanelShared> shared) : m_shared(std::move(shared)) {
    connect(&m_timer, &QTimer::timeout, this, &PanelGrabber::grab);
}

// The timer period is in whole milliseconds: 20 fps gives 50 ms and 60 fps gives 16 ms. The rate
// is 20 or a value SetFrameRate allowed, never zero. The first grab is made at once so latest is
// filled before the first tick.
void PanelGrabber::start() {
    int rate;
    {
        std::lock_guard guard(m_shared->lock);
        rate = m_shared->framesPerSecond;
    }
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.start(1000 / rate);
    grab();
}

void PanelGrabber::stop() { m_timer.stop(); }

// Sources are tried in this order: a handed picture; outside play mode, the program's own widget
// with that id; then the window's area of the screen, taken from the owner widget's screen or else
// the primary one. With no screen the result is a null image.
QImage PanelGrabber::grabSource(const PanelShared &s) const {
    if (s.picture) return *s.picture;
    const auto id = static_cast<WId>(s.window);
    if (!s.playMode) {
        if (QWidget *widget = QWidget::find(id)) return widget->grab().toImage();
    }
    // Another program's window embedded in the panel: only the screen shows it.
    QScreen *screen = QGuiApplication::primaryScreen();
    if (QWidget *owner = QWidget::find(static_cast<WId>(s.owner))) screen = owner->screen();
    return screen ? screen->grabWindow(id).toImage() : QImage();
}

void PanelGrabber::grab() {
    // Fields are copied one by one, since PanelShared holds a mutex and an atomic. The grab then
    // runs unlocked, so FillBuffer is not held up by it.
    PanelShared settings;
    {
        std::lock_guard guard(m_shared->lock);
        if (m_shared->fullScreen) return;  // a full-screen video covers the panel: keep the last picture
        settings.window = m_shared->window;
        settings.owner = m_shared->owner;
        settings.width = m_shared->width;
        settings.height = m_shared->height;
        settings.picture = m_shared->picture;
        settings.playMode = m_shared->playMode;
        settings.is4b3 = m_shared->is4b3;
    }
    if (settings.width <= 0 || settings.height <= 0 || (!settings.picture && !settings.window)) return;
    QImage image = grabSource(settings);
    if (image.isNull()) return;
    // The crop comes before scaling, so the 4:3 part is stretched to the output size.
    if (settings.is4b3) image = centred4by3(image);
    if (image.width() != settings.width || image.height() != settings.height)
        image = image.scaled(settings.width, settings.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // FillBuffer copies width*4 bytes per row, which holds for this format.
    image = image.convertToFormat(QImage::Format_RGB32);
    std::lock_guard guard(m_shared->lock);
    m_shared->latest = std::move(image);
}

void PanelGrabber::grabAsked() {
    // Cleared before grabbing, so a SetPicture during this grab queues another one.
    m_shared->grabAsked = false;
    grab();
}

PanelCaptureStream::PanelCaptureStream(PanelCaptureFilter *filter, HRESULT *result)
    : CSourceStream(filter, result, "Out"), m_filter(filter) {}

// Offers nothing until SetPanel gives a size. The frame duration is UNITS / rate, 500,000 at 20
// fps.
HRESULT PanelCaptureStream::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (const HRESULT hr = OneMediaTypeAt(position, type); hr != S_OK) return hr;
    PanelShared &s = m_filter->shared();
    std::lock_guard guard(s.lock);
    if (s.width <= 0 || s.height <= 0) return VFW_S_NO_MORE_ITEMS;
    *type = MakeVideoType(MEDIASUBTYPE_RGB32, s.width, s.height, 32, UNITS / s.framesPerSecond);
    return S_OK;
}

// Only subtype, bit count, width and height are compared. A height of the other sign is refused,
// since FillBuffer writes bottom-up.
HRESULT PanelCaptureStream::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    AM_MEDIA_TYPE mine;
    if (GetMediaType(0, &mine) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER *bmi = type->BitmapHeader();
    const BITMAPINFOHEADER *want = mine.BitmapHeader();
    return type->subtype == MEDIASUBTYPE_RGB32 && bmi && bmi->biBitCount == 32 && bmi->biWidth == want->biWidth &&
                   bmi->biHeight == want->biHeight
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PanelCaptureStream::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    const BITMAPINFOHEADER *bmi = CurrentMediaType().BitmapHeader();
    if (!bmi) return VFW_E_NOT_CONNECTED;
    return RequestAtLeast(allocator, request, 1, static_cast<int32_t>(BitmapImageSize(*bmi)));
}

// This runs on the streaming thread, so start is queued to the grabber's thread.
HRESULT PanelCaptureStream::OnThreadCreate() {
    {
        std::lock_guard guard(m_filter->shared().lock);
        m_clock.start(m_filter->shared().framesPerSecond);
    }
    if (PanelGrabber *grabber = m_filter->grabber()) QMetaObject::invokeMethod(grabber, "start", Qt::QueuedConnection);
    return S_OK;
}

HRESULT PanelCaptureStream::OnThreadDestroy() {
    if (PanelGrabber *grabber = m_filter->grabber()) QMetaObject::invokeMethod(grabber, "stop", Qt::QueuedConnection);
    return S_OK;
}

// Size and rate cannot change while connected, so a latest of another size means no grab at this
// size has finished yet. At 640x480, picture row 0 lands at byte 479*2560.
HRESULT PanelCaptureStream::FillBuffer(IMediaSample *sample) {
    if (WaitUntilOrStop(m_clock.next())) return E_ABORT;  // stopping: no end of stream, just no more samples
    const BITMAPINFOHEADER *bmi = CurrentMediaType().BitmapHeader();
    const int width = bmi->biWidth, height = bmi->biHeight;
    const int rowBytes = width * 4;
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    PanelShared &s = m_filter->shared();
    {
        std::lock_guard guard(s.lock);
        if (s.latest.width() == width && s.latest.height() == height) {
            // Bottom-up: the picture's top row is the sample's last row.
            for (int y = 0; y < height; ++y)
                std::memcpy(data + size_t(height - 1 - y) * rowBytes, s.latest.constScanLine(y), rowBytes);
        } else {
            std::memset(data, 0, size_t(rowBytes) * height);  // nothing grabbed yet: black
        }
    }
    sample->SetActualDataLength(rowBytes * height);
    sample->SetSyncPoint(1);
    return S_OK;
}

PanelCaptureFilter::PanelCaptureFilter()
    : CSource("Panel capture", CLSID_PanelCapture), m_shared(std::make_shared<PanelShared>()) {
    HRESULT hr = S_OK;
    AddPin(std::make_unique<PanelCaptureStream>(this, &hr));
    // Without a Qt application no grabber exists, and every sample is black.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        auto *grabber = new PanelGrabber(m_shared);
        grabber->moveToThread(app->thread());
        m_grabber = grabber;
    }
}

// The grabber holds its own reference to PanelShared, so grabs still queued keep their data alive.
PanelCaptureFilter::~PanelCaptureFilter() {
    if (m_grabber) m_grabber->deleteLater();  // its timer belongs to the GUI thread
}

HRESULT PanelCaptureFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_ISetPushPanel) return GetInterface(static_cast<ISetPushPanel *>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
}

bool PanelCaptureFilter::outputConnected() { return GetPin(0)->IsConnected(); }

// Width 1 is refused because rounding down to even would make it 0; 1281 becomes 1280. The state
// lock comes before the shared lock, as in SetFrameRate.
HRESULT PanelCaptureFilter::SetPanel(uintptr_t window, int32_t width, int32_t height) {
    if (!window || width <= 1 || height <= 0 || width > kMaxSide || height > kMaxSide) return E_INVALIDARG;
    CAutoLock lock(m_cStateLock);
    if (outputConnected()) return VFW_E_ALREADY_CONNECTED;  // the size is part of the connected type
    std::lock_guard guard(m_shared->lock);
    m_shared->window = window;
    m_shared->width = width & ~1;  // the pictures go on as YUY2, which needs an even width
    m_shared->height = height;
    return S_OK;
}

HRESULT PanelCaptureFilter::SetPicture(const QImage *picture) {
    {
        std::lock_guard guard(m_shared->lock);
        // Only the pointer is kept, and each later grab reads through it until it is replaced.
        // Null returns to grabbing the window.
        m_shared->picture = picture;
    }
    // A picture handed (again) after a change is grabbed at once instead of at the next tick,
    // so that what was just drawn is in the next frame; changes coming faster than the GUI
    // thread grabs share one grab.
    if (picture && m_grabber && !m_shared->grabAsked.exchange(true))
        QMetaObject::invokeMethod(m_grabber, "grabAsked", Qt::QueuedConnection);
    return S_OK;
}

HRESULT PanelCaptureFilter::SetPlayMode(int32_t flag) {
    if (flag != 0 && flag != 1) return E_INVALIDARG;
    std::lock_guard guard(m_shared->lock);
    m_shared->playMode = flag == 1;
    return S_OK;
}

// 0, or a window that is no widget here, falls back to the primary screen.
HRESULT PanelCaptureFilter::SetOwnerWindow(uintptr_t window) {
    std::lock_guard guard(m_shared->lock);
    m_shared->owner = window;
    return S_OK;
}

HRESULT PanelCaptureFilter::SetIs4B3(int32_t flag) {
    std::lock_guard guard(m_shared->lock);
    m_shared->is4b3 = flag != 0;
    return S_OK;
}

HRESULT PanelCaptureFilter::SetFrameRate(int32_t framesPerSecond) {
    if (framesPerSecond < 1 || framesPerSecond > 60) return E_INVALIDARG;
    CAutoLock lock(m_cStateLock);
    if (outputConnected()) return VFW_E_ALREADY_CONNECTED;  // the rate is part of the connected type
    std::lock_guard guard(m_shared->lock);
    m_shared->framesPerSecond = framesPerSecond;
    return S_OK;
}

// While this is set, grabs return at once and samples repeat the last picture.
HRESULT PanelCaptureFilter::SetFullScreen(int32_t flag) {
    std::lock_guard guard(m_shared->lock);
    m_shared->fullScreen = flag != 0;
    return S_OK;
}

}  // namespace filters
