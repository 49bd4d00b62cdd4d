#pragma once

#include "compat/dshow/Interfaces.h"
#include "compat/dshow/Locks.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CMemAllocator;

// The body of most DecideBufferSize overrides: raises the request to at least `buffers` buffers
// of at least `bytes` bytes (alignment at least 1), sets it, and fails with E_FAIL when the
// allocator grants less.
HRESULT RequestAtLeast(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request, int32_t buffers, int32_t bytes);

// One buffer of an allocator. Releasing the last reference hands it back to its allocator
// (it is never deleted by its users).
class CMediaSample : public IMediaSample {
public:
    CMediaSample(CMemAllocator *allocator, BYTE *buffer, LONG size);

    HRESULT QueryInterface(REFIID iid, void **object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetPointer(BYTE **buffer) override;
    LONG GetSize() override { return m_size; }
    HRESULT GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) override;
    HRESULT SetTime(const REFERENCE_TIME *start, const REFERENCE_TIME *stop) override;
    HRESULT IsSyncPoint() override { return m_syncPoint ? S_OK : S_FALSE; }
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
    HRESULT SetPreroll(BOOL value) override;
    LONG GetActualDataLength() override { return m_actualLength; }
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE **type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    HRESULT SetDiscontinuity(BOOL value) override;
    HRESULT GetMediaTime(int64_t *start, int64_t *stop) override;
    HRESULT SetMediaTime(const int64_t *start, const int64_t *stop) override;

protected:
    ~CMediaSample() override = default;
    // The last reference is gone: the buffer goes back to its allocator.
    virtual void LastReleased();

private:
    friend class CMemAllocator;
    void ResetForUse();

    CMemAllocator *m_allocator;
    BYTE *m_buffer;
    LONG m_size;
    std::atomic<ULONG> m_refCount{0};
    LONG m_actualLength = 0;
    bool m_syncPoint = false, m_preroll = false, m_discontinuity = false;
    std::optional<std::pair<REFERENCE_TIME, REFERENCE_TIME>> m_times;
    std::optional<std::pair<int64_t, int64_t>> m_mediaTimes;
    std::unique_ptr<AM_MEDIA_TYPE> m_mediaType;
};

// A sample over bytes that belong to someone else (a sample of another graph, a picture of a
// queue): it keeps their owner for as long as anyone holds it, so the bytes stay valid and
// unchanged meanwhile, and goes with its last reference. Its properties are its own.
class CLentSample final : public CMediaSample {
public:
    CLentSample(std::shared_ptr<const BYTE> bytes, LONG length);

private:
    ~CLentSample() override = default;
    void LastReleased() override { delete this; }

    std::shared_ptr<const BYTE> m_owner;
};

// The other way round: the bytes of `sample`, whose pointer keeps the sample referenced (and its
// buffer from going back to its allocator) while it lives. Null when the sample has no bytes.
std::shared_ptr<const BYTE> SharedBytesOf(IMediaSample *sample);

// A fixed number of equal buffers. GetBuffer blocks until a buffer is free; Decommit wakes
// every waiting GetBuffer with VFW_E_NOT_COMMITTED, so that stopping never deadlocks a
// delivering thread. The memory stays allocated from Commit until Decommit and the return
// of the last outstanding buffer, so steady streaming allocates nothing.
class CMemAllocator final : public CUnknown, public IMemAllocator {
public:
    CMemAllocator() = default;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override;

    HRESULT SetProperties(const ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES *props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *stop, DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample *sample) override;

    // Largest buffer a single request may ask for (guards against absurd sizes from bad types).
    static constexpr int64_t kMaxTotalBytes = int64_t(1) << 30;

private:
    ~CMemAllocator() override;
    void FreeMemoryLocked();

    std::mutex m_lock;
    std::condition_variable m_bufferFreed;
    ALLOCATOR_PROPERTIES m_props;
    bool m_committed = false;
    std::vector<CMediaSample *> m_samples;  // all of them, owned
    std::vector<CMediaSample *> m_freeList;
    std::unique_ptr<BYTE[]> m_memory;
};
