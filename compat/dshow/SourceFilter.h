#pragma once

// A source filter whose output pins each run a streaming thread from the filter's leaving
// the stopped state until it stops. A derived pin implements GetMediaType/CheckMediaType,
// DecideBufferSize and FillBuffer; FillBuffer runs on the pin's thread and must not take the
// filter's state lock (Stop holds it while it waits for the thread). A filter with inputs
// beside such a pin (the switcher) owns the pin itself instead of deriving from CSource.

#include "compat/dshow/BaseFilter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(CBaseFilter *filter, HRESULT *result, const char *name);
    ~CSourceStream() override;

    // Fills one sample: S_OK delivers it, S_FALSE ends the stream, a failure stops the thread.
    virtual HRESULT FillBuffer(IMediaSample *sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;

protected:
    // True once the pin has been told to stop.
    bool StopRequested() const { return m_stop.load(std::memory_order_acquire); }
    // Waits in FillBuffer until `deadline`; telling the pin to stop ends the wait at once.
    // True when it ended because the pin was told to stop.
    bool WaitUntilOrStop(std::chrono::steady_clock::time_point deadline);

private:
    void ThreadProc();
    void RequestStop();

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
};

class CSource : public CBaseFilter {
public:
    CSource(const char *name, REFCLSID clsid);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    // The filter owns the pins it is given.
    void AddPin(std::unique_ptr<CSourceStream> pin);

protected:
    CCritSec m_cStateLock;
    std::vector<std::unique_ptr<CSourceStream>> m_Pins;
};
