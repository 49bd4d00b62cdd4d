/*
 * Builds the photo graph in one of two ways: OpenDevice binds a capture device, and OpenBorrowed
 * adds a push source that BorrowedSample fills with another view's frames. Both go through
 * Activate and ConnectToWindow, which wire source to grabber to window and run the graph. The
 * grabber accepts only YUY2 and keeps the last sample, which LatestPicture copies and converts.
 * The first sample after each Activate fires the first-picture handler once. A failure while
 * opening closes the graph before the exception is rethrown.
 */
#include "capture/ShotGraph.h"

#include "capture/DSUtilEx.h"
#include "compat/dshow/Uuids.h"
#include "compat/filters/FilterInterfaces.h"

#include <libyuv/convert_argb.h>

#include <cstdlib>
#include <vector>

// The raw video filter, the grabber and the window join the graph once, here; the camera filter
// joins only when OpenDevice runs.
TShotGraph::TShotGraph(TVideoWindow *window) : m_window(window) {
    RegisterOutsideFilters();
    FRawYUY2FilterCam1.SetMonikerName(SoftwareMonikerName(CLSID_LegacyAmFilterCategory, CLSID_RawVideoFilter));
    FRawYUY2FilterCam1.SetFilterGraph(&FilterGraphCam);
    SampleGrabber.SetFilterGraph(&FilterGraphCam);
    if (m_window) m_window->SetFilterGraph(&FilterGraphCam);
    // exchange returns the previous value, so only the first sample after m_hasPicture was reset
    // calls the handler; every later sample returns without taking the lock.
    SampleGrabber.SetOnSample([this](TSampleGrabberEx *, IMediaSample *, double) {
        if (m_hasPicture.exchange(true)) return;
        std::lock_guard lock(m_firstPictureLock);
        if (m_onFirstPicture) m_onFirstPicture();
    });
}

TShotGraph::~TShotGraph() {
    Close();
    SampleGrabber.SetOnSample(nullptr);
    if (m_window) m_window->SetFilterGraph(nullptr);
}

void TShotGraph::SetOnFirstPicture(std::function<void()> handler) {
    std::lock_guard lock(m_firstPictureLock);
    m_onFirstPicture = std::move(handler);
}

// m_hasPicture is reset first so the first sample of this opening fires the handler again. The
// grabber interface exists only while the graph is active, so PrepareGrabber must follow
// SetActive.
void TShotGraph::Activate() {
    m_hasPicture = false;
    if (!FilterGraphCam.SetActive(true)) CheckDSResult(E_FAIL, QStringLiteral("FilterGraphCam"));
    PrepareGrabber();
}

void TShotGraph::PrepareGrabber() {
    ISampleGrabber *grabber = SampleGrabber.SampleGrabber();
    if (!grabber) CheckDSResult(E_FAIL, QStringLiteral("SampleGrabber"));
    // Only the major type and subtype are filled in, so a YUY2 picture of any size is accepted.
    AM_MEDIA_TYPE accepted;
    accepted.majortype = MEDIATYPE_Video;
    accepted.subtype = MEDIASUBTYPE_YUY2;
    CheckDSResult(grabber->SetMediaType(&accepted), QStringLiteral("SampleGrabber.SetMediaType"));
    CheckDSResult(grabber->SetBufferSamples(1), QStringLiteral("SampleGrabber.SetBufferSamples"));
}

void TShotGraph::ConnectToWindow(IBaseFilter *source, const QString &sourceLabel) {
    CheckDSResult(ConnectFilters(source, &SampleGrabber, 0, 0), sourceLabel + QStringLiteral(" --> SampleGrabber"));
    CheckDSResult(ConnectFilters(&SampleGrabber, m_window, 0, 0), QStringLiteral("SampleGrabber --> vwshowcam"));
    CheckDSResult(FilterGraphCam.MediaControl()->Run(), QStringLiteral("FilterGraphCam.Run"));
}

void TShotGraph::OpenDevice(const std::string &monikerName) {
    try {
        FilterCam.SetMonikerName(monikerName);
        FilterCam.SetFilterGraph(&FilterGraphCam);
        Activate();
        CheckDSResult(FilterCam.BindResult(), QStringLiteral("FilterCam"));
        ConnectToWindow(FilterCam.GetFilter().Get(), QStringLiteral("FCamSource1"));
    } catch (...) {
        Close();
        throw;
    }
}

// FilterCam is taken out of the graph so the push source alone feeds the grabber. The source is
// published under m_borrowLock only after its pin is set, so BorrowedSample never sees it without
// an output pin.
void TShotGraph::OpenBorrowed(const AM_MEDIA_TYPE &type) {
    try {
        FilterCam.SetFilterGraph(nullptr);
        Activate();
        ComPtr<TDeliverSource> source(new TDeliverSource("FCamSource1"));
        CheckDSResult(FilterGraphCam.GraphBuilder()->AddFilter(source.Get(), "CamSource1"),
                      QStringLiteral("FCamSource1"));
        CheckDSResult(source->SetPin(0, "out1", &type), QStringLiteral("FCamSource1.SetPin"));
        {
            std::lock_guard lock(m_borrowLock);
            m_borrowSource = source;
        }
        ConnectToWindow(source.Get(), QStringLiteral("FCamSource1"));
    } catch (...) {
        Close();
        throw;
    }
}

// The reference is copied under the lock and used outside it. Close can then clear m_borrowSource
// without waiting for a delivery, while this local keeps the source alive. Nothing is delivered
// unless the source is Running, for example while the graph is still starting or is stopping.
void TShotGraph::BorrowedSample(TSampleGrabberEx *, IMediaSample *sample, double) {
    ComPtr<TDeliverSource> source;
    {
        std::lock_guard lock(m_borrowLock);
        source = m_borrowSource;
    }
    if (!source || !sample) return;
    FILTER_STATE state = State_Stopped;
    if (FAILED(source->GetState(0, &state)) || state != State_Running) return;
    BYTE *buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer))) return;
    source->DeliverBuffer(0, buffer, sample->GetActualDataLength(), 0);
}

// The graph is stopped before the borrowed source is dropped and the graph deactivated; HasPicture
// reads false afterwards.
void TShotGraph::Close() {
    FilterGraphCam.Stop();
    {
        std::lock_guard lock(m_borrowLock);
        m_borrowSource = nullptr;
    }
    FilterGraphCam.SetActive(false);
    m_hasPicture = false;
}

// Returns a null image unless the grabber is connected with YUY2 and the kept buffer holds at
// least width × height × 2 bytes. The first GetCurrentBuffer, with a null buffer, only asks for
// the size. A negative biHeight counts by its absolute value; for example, 640 × −480 needs 614400
// bytes.
QImage TShotGraph::LatestPicture() {
    ISampleGrabber *grabber = SampleGrabber.SampleGrabber();
    AM_MEDIA_TYPE type;
    if (!grabber || FAILED(SampleGrabber.GetConnectedMediaType(&type))) return {};
    const BITMAPINFOHEADER *header = type.BitmapHeader();
    if (!header || type.subtype != MEDIASUBTYPE_YUY2) return {};
    const int width = header->biWidth, height = std::abs(header->biHeight);
    LONG size = 0;
    if (FAILED(grabber->GetCurrentBuffer(&size, nullptr)) || width <= 0 || height <= 0 ||
        size < LONG(width) * height * 2)
        return {};
    // The byte size is rounded up to whole LONGs; with a 4-byte LONG, 614401 bytes take 153601
    // LONGs.
    std::vector<LONG> kept((size + sizeof(LONG) - 1) / sizeof(LONG));
    if (FAILED(grabber->GetCurrentBuffer(&size, kept.data()))) return {};
    QImage argb(width, height, QImage::Format_ARGB32);
    // Each YUY2 row is width × 2 bytes; the picture is converted to ARGB first and then to 24-bit
    // RGB.
    libyuv::YUY2ToARGB(reinterpret_cast<const uint8_t *>(kept.data()), width * 2, argb.bits(), int(argb.bytesPerLine()),
                       width, height);
    return argb.convertToFormat(QImage::Format_RGB888);
}
