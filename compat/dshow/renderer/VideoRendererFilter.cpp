/*
 * Implements the video renderer filter. Connection checks turn a video media type into a frame
 * layout, and each rendered sample is posted to a mailbox shared with the window. The IVideoWindow
 * calls create, place and show that window on the GUI thread. Position, visibility and aspect
 * settings are kept on the filter, so a window created later by put_Owner takes them over. The
 * class is registered as a built-in COM class at load time.
 */
#include "compat/dshow/renderer/VideoRendererFilter.h"

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Uuids.h"

#include <cstdlib>

namespace sc::renderer {

VideoRendererFilter::VideoRendererFilter()
    : CBaseRenderer("Video Renderer", CLSID_VideoRenderer), m_mailbox(std::make_shared<VideoFrameMailbox>()) {}

VideoRendererFilter::~VideoRendererFilter() {
    // deleteLater leaves the deletion to the event loop of the widget's thread instead of
    // destroying it in whatever thread releases the filter.
    if (m_window) m_window->deleteLater();
}

const ClassRegistration &VideoRendererFilter::Registration() {
    static const ClassRegistration registration{
        CLSID_VideoRenderer,
        "Video Renderer",
        "",
        "Both",
        MERIT_PREFERRED,
        {CLSID_LegacyAmFilterCategory},
        {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
         {MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
         {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}},
        {},
    };
    return registration;
}

HRESULT VideoRendererFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow *>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
}

bool VideoRendererFilter::LayoutOf(const AM_MEDIA_TYPE &type, FrameLayout *layout) {
    const BITMAPINFOHEADER *header = type.majortype == MEDIATYPE_Video ? type.BitmapHeader() : nullptr;
    // Refuses non-positive widths, a zero height and either side above 16384. With that limit,
    // stride times height stays at most 65536 * 16384 = 2^30.
    if (!header || header->biWidth <= 0 || header->biHeight == 0 || header->biWidth > 16384 ||
        std::abs(header->biHeight) > 16384)
        return false;
    FrameLayout described;
    described.width = header->biWidth;
    described.height = std::abs(header->biHeight);
    if (type.subtype == MEDIASUBTYPE_YUY2) {
        // YUY2 stores two pixels in one four-byte group, so an odd width is refused. Its rows are
        // packed with no padding.
        if (described.width % 2) return false;
        described.pixels = FramePixels::Yuy2;
        described.stride = described.width * 2;
    } else if (type.subtype == MEDIASUBTYPE_RGB24 || type.subtype == MEDIASUBTYPE_RGB32) {
        const int bytesPerPixel = type.subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
        described.pixels = bytesPerPixel == 3 ? FramePixels::Rgb24 : FramePixels::Rgb32;
        // RGB rows are padded to a multiple of four bytes: a 101-pixel RGB24 row takes 303 bytes
        // and is stored in 304.
        described.stride = (described.width * bytesPerPixel + 3) & ~3;
        // A positive biHeight marks a bottom-up bitmap; a negative one marks a top-down picture of
        // that height.
        described.bottomUp = header->biHeight > 0;
    } else {
        return false;
    }
    if (layout) *layout = described;
    return true;
}

HRESULT VideoRendererFilter::CheckMediaType(const AM_MEDIA_TYPE *type) {
    // With a null layout, LayoutOf only checks the type and stores nothing.
    return type && LayoutOf(*type, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoRendererFilter::OnConnected(const AM_MEDIA_TYPE &type) {
    return LayoutOf(type, &m_layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoRendererFilter::DoRenderSample(IMediaSample *sample) {
    BYTE *data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    FrameLayout layout = m_layout;
    AM_MEDIA_TYPE *changed = nullptr;
    // Only S_OK with a type means the sample carries a new format. A new type that LayoutOf
    // refuses leaves the previous layout in force, and the type is freed either way.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        // The upstream changed the picture in the stream: follow it from this sample on.
        if (LayoutOf(*changed, &layout)) m_layout = layout;
        DeleteMediaType(changed);
    }
    const LONG length = sample->GetActualDataLength();
    // A picture that does not fit its format is skipped; the stream goes on.
    m_mailbox->post(data, static_cast<size_t>(std::max<LONG>(length, 0)), layout);
    return S_OK;
}

HRESULT VideoRendererFilter::put_Owner(QWidget *owner) {
    if (m_window) {
        // The old window is destroyed at once. Its destructor detaches it from the mailbox before
        // the new window sets its own notifier.
        delete m_window.data();
        m_window.clear();
    }
    if (!owner) return S_OK;
    m_window = new VideoRendererWidget(owner, m_mailbox);
    m_window->setKeepAspectRatio(m_keepAspect);
    // Without a position from SetWindowPosition the window fills the owner. A zero width or height
    // set there counts as none, because such a QRect is not valid.
    m_window->setGeometry(m_position.isValid() ? m_position : owner->rect());
    m_window->setVisible(m_visible);
    return S_OK;
}

HRESULT VideoRendererFilter::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
    if (width < 0 || height < 0) return E_INVALIDARG;
    m_position = QRect(left, top, width, height);
    if (m_window) m_window->setGeometry(m_position);
    return S_OK;
}

HRESULT VideoRendererFilter::put_Visible(BOOL visible) {
    m_visible = visible != 0;
    if (m_window) m_window->setVisible(m_visible);
    return S_OK;
}

HRESULT VideoRendererFilter::get_Visible(BOOL *visible) {
    if (!visible) return E_POINTER;
    *visible = m_visible && m_window ? 1 : 0;
    return S_OK;
}

HRESULT VideoRendererFilter::put_KeepAspectRatio(BOOL keep) {
    m_keepAspect = keep != 0;
    if (m_window) m_window->setKeepAspectRatio(m_keepAspect);
    return S_OK;
}

}  // namespace sc::renderer

namespace {
// Makes the filter creatable by its class id, without aggregation.
const BuiltInClassRegistrar registrar(sc::renderer::VideoRendererFilter::Registration(),
                                      &CreateUnaggregated<sc::renderer::VideoRendererFilter>);
}  // namespace
