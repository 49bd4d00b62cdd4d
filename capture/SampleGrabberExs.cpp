/*
 * Wraps a sample grabber filter as a graph component. The graph calls NotifyFilter as it adds and
 * removes the component: that creates the grabber filter, registers this object as its callback in
 * the chosen mode, and unregisters it before the filter is dropped. Each frame then arrives in
 * SampleCB or BufferCB on the streaming thread. These call the current handler under the same
 * callback lock that SetOnSample and SetOnBuffer take, so swapping a handler waits for a call in
 * progress. Exceptions from a handler are caught and logged, never passed back to the filter.
 */
#include "capture/SampleGrabberExs.h"

#include "app/Log.h"
#include "capture/DSUtilEx.h"
#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Uuids.h"

#include <cstdio>

namespace {
HRESULT CreateGrabberFilter(ComPtr<IBaseFilter> *filter) {
    return CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC, IID_IBaseFilter, filter->PutVoid());
}

// Formats a failed result as the library's text for it followed by the code in hex, so E_FAIL ends
// in "($80004005).".
QString CallbackErrorText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "%X", static_cast<uint32_t>(hr));
    return QString::fromStdString(HResultText(hr)) + " ($" + QString::fromLatin1(code) + ").";
}
}  // namespace

// The probe is created only to check that a grabber can be made and is released at once; the
// filter the graph uses is created in NotifyFilter on foAdding.
TSampleGrabberEx::TSampleGrabberEx(std::string name) : m_name(std::move(name)) {
    ComPtr<IBaseFilter> probe;
    const HRESULT hr = CreateGrabberFilter(&probe);
    if (FAILED(hr))
        throw EDirectShowError(QStringLiteral(" The SampleGrabber Filter is not available on this system. "), hr);
}

// Detaches from the graph first; then, if the grabber interface is still held, its callback is
// cleared so the filter no longer calls into this object.
TSampleGrabberEx::~TSampleGrabberEx() {
    SetFilterGraph(nullptr);
    if (m_sampleGrabber) m_sampleGrabber->SetCallback(nullptr, m_mode);
}

void TSampleGrabberEx::SetFilterGraph(TFilterGraph *graph) {
    if (graph == m_graph) return;
    if (m_graph) m_graph->Detach(this);
    m_graph = graph;
    if (m_graph) m_graph->Attach(this);
}

void TSampleGrabberEx::ForgetGraph() { m_graph = nullptr; }

// Clearing m_errorReported lets the first failure of the new handler be raised as a notice again.
void TSampleGrabberEx::SetOnSample(TSampleEvent handler) {
    std::lock_guard guard(m_callbackLock);
    m_onSample = std::move(handler);
    m_errorReported = false;
}

void TSampleGrabberEx::SetOnBuffer(TBufferEvent handler) {
    std::lock_guard guard(m_callbackLock);
    m_onBuffer = std::move(handler);
    m_errorReported = false;
}

bool TSampleGrabberEx::HasOnSample() {
    std::lock_guard guard(m_callbackLock);
    return bool(m_onSample);
}

// In mode 1 the callback is set before buffering is turned on; in mode 0 buffering is turned off
// before the callback changes. If SetCallback fails it throws and m_mode keeps its old value.
// Without a grabber only the mode is stored, and NotifyFilter applies it on foAdded.
void TSampleGrabberEx::SetWhichMethodToCallback(int mode) {
    if (m_sampleGrabber) {
        if (mode == 1) {
            const HRESULT hr = m_sampleGrabber->SetCallback(this, 1);
            if (FAILED(hr)) throw EDirectShowError(CallbackErrorText(hr), hr);
            m_sampleGrabber->SetBufferSamples(1);
        } else {
            m_sampleGrabber->SetBufferSamples(0);
            const HRESULT hr = m_sampleGrabber->SetCallback(this, 0);
            if (FAILED(hr)) throw EDirectShowError(CallbackErrorText(hr), hr);
        }
    }
    m_mode = mode;
}

HRESULT TSampleGrabberEx::GetConnectedMediaType(AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    if (!m_sampleGrabber) return E_FAIL;
    return m_sampleGrabber->GetConnectedMediaType(type);
}

// A new grabber filter is created on every add; if creation fails m_filter stays null, and foAdded
// then skips the setup.
void TSampleGrabberEx::NotifyFilter(TFilterOperation operation) {
    switch (operation) {
    case TFilterOperation::foAdding:
        m_filter = nullptr;
        CreateGrabberFilter(&m_filter);
        break;
    case TFilterOperation::foAdded:
        if (m_filter && SUCCEEDED(m_filter.As(&m_sampleGrabber))) {
            if (m_mode == 1) {
                m_sampleGrabber->SetBufferSamples(1);
                m_sampleGrabber->SetCallback(this, 1);
            } else {
                m_sampleGrabber->SetBufferSamples(0);
                m_sampleGrabber->SetCallback(this, 0);
            }
        }
        break;
    case TFilterOperation::foRemoving:
        if (m_filter) m_filter->Stop();
        break;
    case TFilterOperation::foRemoved:
        if (m_sampleGrabber) {
            m_sampleGrabber->SetBufferSamples(0);
            m_sampleGrabber->SetCallback(nullptr, m_mode);  // waits for a callback in progress
        }
        m_sampleGrabber = nullptr;
        m_filter = nullptr;
        break;
    case TFilterOperation::foRefresh:
        break;
    }
}

// Answers ISampleGrabberCB and IUnknown itself, so the grabber can hold this object as its
// callback. Any other interface is looked up on the grabber filter, and the query fails while
// there is none.
HRESULT TSampleGrabberEx::QueryInterface(REFIID iid, void **object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_ISampleGrabberCB || iid == IID_IUnknown) {
        *object = static_cast<ISampleGrabberCB *>(this);
        return S_OK;
    }
    if (!m_filter) return E_NOINTERFACE;
    return m_filter->QueryInterface(iid, object);
}

void TSampleGrabberEx::ReportHandlerError(const char *what) {
    const QString text =
        QStringLiteral("%1: sample handler failed: %2").arg(QString::fromStdString(m_name), QString::fromUtf8(what));
    DebugTrace(text);
    // Once per handler: a handler that fails on every frame must not flood the log.
    if (!m_errorReported) {
        m_errorReported = true;
        Notice(text);
    }
}

// The lock is held across the handler call, so a SetOnSample on another thread waits until the
// call ends. Because the lock is recursive, a handler may call SetOnSample or HasOnSample on this
// object without deadlock. S_OK is returned even when the handler throws.
HRESULT TSampleGrabberEx::SampleCB(double sampleTime, IMediaSample *sample) {
    std::lock_guard guard(m_callbackLock);
    if (!m_onSample) return S_OK;
    try {
        m_onSample(this, sample, sampleTime);
    } catch (const std::exception &e) {
        ReportHandlerError(e.what());
    } catch (...) {
        ReportHandlerError("unknown error");
    }
    return S_OK;
}

// The buffer-mode counterpart of SampleCB, used in mode 1; length is the byte count of buffer,
// passed on unchanged.
HRESULT TSampleGrabberEx::BufferCB(double sampleTime, BYTE *buffer, LONG length) {
    std::lock_guard guard(m_callbackLock);
    if (!m_onBuffer) return S_OK;
    try {
        m_onBuffer(this, buffer, length, sampleTime);
    } catch (const std::exception &e) {
        ReportHandlerError(e.what());
    } catch (...) {
        ReportHandlerError("unknown error");
    }
    return S_OK;
}
