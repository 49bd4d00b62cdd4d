/*
 * Implements the buffer pool behind IMemAllocator and the samples handed out from it.
 * CMemAllocator carves one block into equal buffers at Commit and hands them out through
 * GetBuffer. It takes each buffer back when a sample's last Release calls ReleaseBuffer, and every
 * outstanding sample holds one reference on its allocator. CLentSample and SharedBytesOf bridge
 * samples and shared_ptr-owned bytes in either direction.
 */
#include "compat/dshow/Allocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Example: a request of 0 buffers, 4096 bytes and alignment 0, raised to 2 buffers of 8192 bytes,
// is sent as 2, 8192, 1; a grant of 8192 bytes but 0 buffers still returns E_FAIL.
HRESULT RequestAtLeast(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request, int32_t buffers, int32_t bytes) {
    if (!allocator || !request) return E_POINTER;
    request->cBuffers = std::max(request->cBuffers, buffers);
    request->cbBuffer = std::max(request->cbBuffer, bytes);
    request->cbAlign = std::max(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers < 1 || actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

CMediaSample::CMediaSample(CMemAllocator *owner, BYTE *data, LONG bytes)
    : m_allocator(owner), m_buffer(data), m_size(bytes) {}

HRESULT CMediaSample::QueryInterface(REFIID iid, void **object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMediaSample) return GetInterface(static_cast<IMediaSample *>(this), object);
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CMediaSample::Release() {
    // fetch_sub yields the previous count; at zero the sample goes through LastReleased instead of
    // being deleted here.
    const ULONG left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) LastReleased();  // may free this sample: touch nothing after
    return left;
}

// The buffer goes back to the allocator's free list, and the sample object stays alive for reuse.
void CMediaSample::LastReleased() { m_allocator->ReleaseBuffer(this); }

// Downstream only reads what it receives: the bytes are handed on as they are.
CLentSample::CLentSample(std::shared_ptr<const BYTE> bytes, LONG length)
    : CMediaSample(nullptr, const_cast<BYTE *>(bytes.get()), std::max<LONG>(length, 0)), m_owner(std::move(bytes)) {
    // The length was clamped to at least 0, so the whole lent range counts as data and this call
    // cannot fail.
    SetActualDataLength(GetSize());
}

std::shared_ptr<const BYTE> SharedBytesOf(IMediaSample *sample) {
    BYTE *bytes = nullptr;
    // A sample without a pointer, or whose GetPointer fails, gives a null result and takes no
    // reference.
    if (!sample || FAILED(sample->GetPointer(&bytes)) || !bytes) return nullptr;
    sample->AddRef();
    // The reference added above is dropped by the deleter when the last copy of the shared pointer
    // goes, so the bytes outlive any one holder.
    return std::shared_ptr<const BYTE>(bytes, [sample](const BYTE *) { sample->Release(); });
}

// Called under the allocator lock as a free buffer leaves the pool. All properties return to their
// defaults, and the count starts at 1, which is the reference handed to GetBuffer's caller.
void CMediaSample::ResetForUse() {
    m_actualLength = m_size;
    m_syncPoint = m_preroll = m_discontinuity = false;
    m_times.reset();
    m_mediaTimes.reset();
    m_mediaType.reset();
    m_refCount.store(1, std::memory_order_relaxed);
}

HRESULT CMediaSample::GetPointer(BYTE **out) {
    if (!out) return E_POINTER;
    *out = m_buffer;
    return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) {
    if (!start || !stop) return E_POINTER;
    if (!m_times) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_times->first;
    *stop = m_times->second;
    return S_OK;
}

HRESULT CMediaSample::SetTime(const REFERENCE_TIME *start, const REFERENCE_TIME *stop) {
    if (!start) {
        m_times.reset();
        return S_OK;
    }
    // A missing stop becomes start + 1, so a start of 1000 stores the range 1000 to 1001; a null
    // start clears the times.
    m_times = std::make_pair(*start, stop ? *stop : *start + 1);
    return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
    m_syncPoint = sync != 0;
    return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL value) {
    m_preroll = value != 0;
    return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
    m_actualLength = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE **type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    // S_FALSE with a null type means the sample carries no type; on S_OK the caller owns the copy.
    if (!m_mediaType) return S_FALSE;
    *type = CreateMediaType(m_mediaType.get());
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) {
        m_mediaType.reset();
        return S_OK;
    }
    m_mediaType = std::make_unique<AM_MEDIA_TYPE>(*type);
    return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL value) {
    m_discontinuity = value != 0;
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(int64_t *start, int64_t *stop) {
    if (!start || !stop) return E_POINTER;
    if (!m_mediaTimes) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_mediaTimes->first;
    *stop = m_mediaTimes->second;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(const int64_t *start, const int64_t *stop) {
    if (!start) {
        m_mediaTimes.reset();
        return S_OK;
    }
    m_mediaTimes = std::make_pair(*start, stop ? *stop : *start + 1);
    return S_OK;
}

CMemAllocator::~CMemAllocator() {
    std::lock_guard guard(m_lock);
    FreeMemoryLocked();
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator *>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Rejected while committed or while any buffer is out, since a change of layout frees every
// sample.
HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) {
    if (!request || !actual) return E_POINTER;
    std::lock_guard guard(m_lock);
    if (m_committed) return VFW_E_ALREADY_COMMITTED;
    if (m_freeList.size() != m_samples.size()) return VFW_E_BUFFERS_OUTSTANDING;
    ALLOCATOR_PROPERTIES wanted = *request;
    if (wanted.cbAlign == 0) wanted.cbAlign = 1;
    // Power-of-two test: 8 & 7 is 0 and passes, while 12 & 11 is 8 and fails.
    if (wanted.cbAlign < 0 || (wanted.cbAlign & (wanted.cbAlign - 1)) != 0) return VFW_E_BADALIGN;
    if (wanted.cBuffers < 0 || wanted.cbBuffer < 0 || wanted.cbPrefix < 0) return E_INVALIDARG;
    // Each buffer's stride is its prefix plus data rounded up to the alignment: 1000 bytes with no
    // prefix and alignment 16 give (1000 + 15) / 16 * 16 = 1008.
    const int64_t stride =
        (int64_t(wanted.cbBuffer) + wanted.cbPrefix + wanted.cbAlign - 1) / wanted.cbAlign * wanted.cbAlign;
    if (stride * wanted.cBuffers > kMaxTotalBytes) return E_OUTOFMEMORY;
    // Memory is freed only when the layout differs, so repeating the same properties keeps the
    // existing buffers; Commit rebuilds them once the sample list is empty.
    if (wanted.cBuffers != m_props.cBuffers || wanted.cbBuffer != m_props.cbBuffer ||
        wanted.cbAlign != m_props.cbAlign || wanted.cbPrefix != m_props.cbPrefix)
        FreeMemoryLocked();
    m_props = wanted;
    *actual = m_props;
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES *out) {
    if (!out) return E_POINTER;
    std::lock_guard guard(m_lock);
    *out = m_props;
    return S_OK;
}

HRESULT CMemAllocator::Commit() {
    std::lock_guard guard(m_lock);
    if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    if (m_committed) return S_OK;
    // Samples still exist after a Decommit that had buffers outstanding, so committing again
    // reuses them.
    if (m_samples.empty()) {
        const int64_t stride =
            (int64_t(m_props.cbBuffer) + m_props.cbPrefix + m_props.cbAlign - 1) / m_props.cbAlign * m_props.cbAlign;
        // The cbAlign spare bytes let the first buffer start at an aligned address anywhere within
        // the first cbAlign bytes of the block.
        m_memory.reset(new (std::nothrow) BYTE[size_t(stride * m_props.cBuffers + m_props.cbAlign)]);
        if (!m_memory) return E_OUTOFMEMORY;
        const auto base = reinterpret_cast<uintptr_t>(m_memory.get());
        const uintptr_t aligned = (base + m_props.cbAlign - 1) / m_props.cbAlign * m_props.cbAlign;
        BYTE *first = m_memory.get() + (aligned - base);
        for (int i = 0; i < m_props.cBuffers; ++i) {
            auto *sample = new CMediaSample(this, first + i * stride + m_props.cbPrefix, m_props.cbBuffer);
            m_samples.push_back(sample);
            m_freeList.push_back(sample);
        }
    }
    m_committed = true;
    return S_OK;
}

// Waiting GetBuffer calls wake and see VFW_E_NOT_COMMITTED; with buffers still out, the memory
// goes only when ReleaseBuffer gets the last one back.
HRESULT CMemAllocator::Decommit() {
    std::lock_guard guard(m_lock);
    if (!m_committed) return S_OK;
    m_committed = false;
    m_bufferFreed.notify_all();
    if (m_freeList.size() == m_samples.size()) FreeMemoryLocked();
    return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample **out, REFERENCE_TIME *start, REFERENCE_TIME *stop, DWORD flags) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CMediaSample *sample = nullptr;
    {
        std::unique_lock guard(m_lock);
        for (;;) {
            // Checked again after every wake, so a Decommit during the wait ends it with an error
            // instead of a buffer.
            if (!m_committed) return VFW_E_NOT_COMMITTED;
            if (!m_freeList.empty()) break;
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            m_bufferFreed.wait(guard);
        }
        sample = m_freeList.back();
        m_freeList.pop_back();
        sample->ResetForUse();
    }
    // An outstanding buffer keeps its allocator alive.
    NonDelegatingAddRef();
    if (start) sample->SetTime(start, stop);
    *out = sample;
    return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample *released) {
    auto *sample = static_cast<CMediaSample *>(released);
    if (!sample || sample->m_allocator != this) return E_INVALIDARG;
    {
        std::lock_guard guard(m_lock);
        sample->m_mediaType.reset();
        m_freeList.push_back(sample);
        if (!m_committed && m_freeList.size() == m_samples.size()) FreeMemoryLocked();
        else m_bufferFreed.notify_one();
    }
    // The allocator's reference is dropped only after the lock is released, since it may be the
    // last one and the destructor takes the same lock.
    NonDelegatingRelease();
    return S_OK;
}

// The caller holds m_lock; this deletes all samples and the block their buffers point into.
void CMemAllocator::FreeMemoryLocked() {
    for (CMediaSample *sample : m_samples) delete sample;
    m_samples.clear();
    m_freeList.clear();
    m_memory.reset();
}
