/*
 * Implements the HCT C interface on a PenSource through the PenLayer singleton. HCTInitEx takes
 * the source set by UseSource, or else the first evdev tablet, and starts it. Its reader thread
 * pushes each pen event into a bounded queue under m_lock. A receiver registered with a window
 * handle from WindowHandleOf gets a posted QEvent of its message type when events arrive. It then
 * drains them with HCTGetEvent until HCT_E_NOEVENT, which re-arms the next post. HCTExit drops the
 * source, clears the queue and the receiver, then ungrabs and stops the source outside the lock.
 */
#include "PegRoute.h"

#include "EvdevPenSource.h"
#include "PenReceivers.h"
#include "PenSource.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

namespace pen {
namespace {

// Events wait here when the board is slow; beyond this the newest are dropped (a pen reports
// about 200 events a second, so this is many seconds of writing).
constexpr size_t kQueueLimit = 8192;
// The only receiver handle ever returned. A later registration replaces the window and message of
// the earlier one.
constexpr HCTHANDLE kReceiverHandle = 1;

class PenLayer {
public:
    static PenLayer &Instance() {
        static PenLayer layer;
        return layer;
    }

    // Gives each object one handle and returns it again on later calls. The counter only grows, so
    // a destroyed object's handle is never reused.
    uint32_t HandleOf(QObject *object) {
        std::lock_guard guard(m_lock);
        for (const auto &[handle, known] : m_windows) {
            if (known == object) return handle;
        }
        const uint32_t handle = m_nextWindow++;
        m_windows[handle] = object;
        // Erasing the handle on destruction makes PostLocked stop posting to an object that no
        // longer exists.
        QObject::connect(object, &QObject::destroyed, [this, handle] {
            std::lock_guard guard(m_lock);
            m_windows.erase(handle);
        });
        return handle;
    }

    void Use(std::shared_ptr<PenSource> replacement) {
        std::lock_guard guard(m_lock);
        m_injected = std::move(replacement);
    }

    HCTRESULT Init(uint32_t version) {
        if (version != HCT_INTERFACE_VERSION) return HCT_E_INVALIDARG;
        // Init restarts the layer: any running source is stopped and the queue and receiver are
        // cleared first.
        Exit();
        std::shared_ptr<PenSource> found;
        {
            std::lock_guard guard(m_lock);
            found = m_injected;
        }
        if (!found) found = FindEvdevPen();
        // Start is called without m_lock held, because a source may deliver from inside Start and
        // Push takes the lock.
        if (!found || !found->Start([this](const HCT_EVENT &event) { Push(event); })) return HCT_E_NODEVICE;
        std::lock_guard guard(m_lock);
        m_source = std::move(found);
        return HCT_S_OK;
    }

    HCTRESULT Version(HCT_VERSION *record) {
        if (!record || record->cbSize != sizeof(HCT_VERSION)) return HCT_E_INVALIDARG;
        // Source() copies the shared_ptr under the lock, so the source stays alive for this call
        // even if Exit runs meanwhile.
        auto current = Source();
        if (!current) return HCT_E_NOTINITIALISED;
        record->hctVersion = HCT_INTERFACE_VERSION;
        record->productId = current->ProductId();
        record->firmwareVersion = current->FirmwareVersion();
        record->padVersion = current->PadVersion();
        return HCT_S_OK;
    }

    HCTRESULT Register(const HCT_RECEIVER *record, HCTHANDLE *handle) {
        if (!record || !handle || record->cbSize != sizeof(HCT_RECEIVER)) return HCT_E_INVALIDARG;
        auto current = Source();
        if (!current) return HCT_E_NOTINITIALISED;
        // The source decides first whether a receiver is accepted, and its failure code is passed
        // back unchanged.
        if (const HCTRESULT accepted = current->AcceptReceiver(); HCT_FAILED(accepted)) return accepted;
        std::lock_guard guard(m_lock);
        // The window must be a handle from WindowHandleOf whose object still exists.
        if (!m_windows.count(record->window)) return HCT_E_INVALIDARG;
        m_receiverWindow = record->window;
        m_receiverMessage = record->message;
        m_notified = false;
        *handle = kReceiverHandle;
        // Events queued before registration get a post at once.
        if (!m_queue.empty()) PostLocked();
        return HCT_S_OK;
    }

    HCTRESULT SetParameter(HCTHANDLE handle, uint32_t parameter, uint32_t value) {
        {
            std::lock_guard guard(m_lock);
            if (handle != kReceiverHandle || !m_receiverWindow) return HCT_E_NORECEIVER;
        }
        // Succeeds even without a source, once a receiver is registered.
        if (auto current = Source()) current->SetParameter(parameter, value);
        return HCT_S_OK;
    }

    int32_t IsConnected() {
        auto current = Source();
        return current && current->Connected() ? 1 : 0;
    }

    HCTRESULT PortOpen() {
        auto current = Source();
        return current ? current->OpenPort() : HCT_E_NOTINITIALISED;
    }

    HCTRESULT SetFocus(HCTHANDLE handle) {
        {
            std::lock_guard guard(m_lock);
            if (handle != kReceiverHandle || !m_receiverWindow) return HCT_E_NORECEIVER;
        }
        auto current = Source();
        // Grabs the device exclusively. Only Exit ungrabs it.
        return current ? current->Grab(true) : HCT_E_NOTINITIALISED;
    }

    HCTRESULT GetEvent(HCTHANDLE handle, HCT_EVENT *event) {
        if (!event) return HCT_E_INVALIDARG;
        std::lock_guard guard(m_lock);
        if (handle != kReceiverHandle || !m_receiverWindow) return HCT_E_NORECEIVER;
        if (m_queue.empty()) {
            m_notified = false;  // the next event wakes the receiver again
            return HCT_E_NOEVENT;
        }
        *event = m_queue.front();
        m_queue.pop_front();
        return HCT_S_OK;
    }

    void Exit() {
        std::shared_ptr<PenSource> old;
        {
            std::lock_guard guard(m_lock);
            old = std::move(m_source);
            m_queue.clear();
            m_receiverWindow = 0;
            m_receiverMessage = 0;
            m_notified = false;
        }
        // Grab(false) and Stop run after unlocking, because Stop joins the reader thread, which
        // may be waiting in Push for m_lock.
        if (old) {
            old->Grab(false);
            old->Stop();
        }
    }

private:
    std::shared_ptr<PenSource> Source() {
        std::lock_guard guard(m_lock);
        return m_source;
    }

    void Push(const HCT_EVENT &event) {
        std::lock_guard guard(m_lock);
        // At 8192 queued events new ones are dropped. The message is printed once per run of drops
        // and re-armed by the next event accepted.
        if (m_queue.size() >= kQueueLimit) {
            if (!m_overflowReported) std::fprintf(stderr, "pen: event queue full, events dropped\n");
            m_overflowReported = true;
            return;
        }
        m_overflowReported = false;
        m_queue.push_back(event);
        // Posts only when the receiver has not been woken since it last found the queue empty.
        if (!m_notified) PostLocked();
    }

    // Wakes the receiver once per batch: the next post comes after it found the queue empty.
    void PostLocked() {
        // Needs m_lock held. With no live window, a message of 0 or no application, nothing is
        // posted and m_notified stays false, so a later Push tries again.
        const auto found = m_windows.find(m_receiverWindow);
        if (found == m_windows.end() || !m_receiverMessage || !QCoreApplication::instance()) return;
        m_notified = true;
        // The event type is the receiver's message number. postEvent takes ownership of the heap
        // event.
        QCoreApplication::postEvent(found->second, new QEvent(QEvent::Type(m_receiverMessage)));
    }

    std::mutex m_lock;
    std::shared_ptr<PenSource> m_injected;
    std::shared_ptr<PenSource> m_source;
    std::map<uint32_t, QObject *> m_windows;
    uint32_t m_nextWindow = 0x100;
    uint32_t m_receiverWindow = 0;
    uint32_t m_receiverMessage = 0;
    std::deque<HCT_EVENT> m_queue;
    bool m_notified = false;
    bool m_overflowReported = false;
};

}  // namespace

// Takes effect at the next HCTInitEx, which prefers this source over searching /dev/input.
void UseSource(std::shared_ptr<PenSource> source) { PenLayer::Instance().Use(std::move(source)); }

// A null object gives 0, which is never a handle, since handles start at 0x100.
uint32_t WindowHandleOf(QObject *object) { return object ? PenLayer::Instance().HandleOf(object) : 0; }

}  // namespace pen

using pen::PenLayer;

extern "C" {

// The second argument is not used.
HCTRESULT HCTInitEx(uint32_t version, uint32_t) { return PenLayer::Instance().Init(version); }

HCTRESULT HCTGetVersion(HCT_VERSION *version) { return PenLayer::Instance().Version(version); }

HCTRESULT HCTRegisterReceiver(const HCT_RECEIVER *receiver, HCTHANDLE *handle) {
    return PenLayer::Instance().Register(receiver, handle);
}

HCTRESULT HCTSetParameter(HCTHANDLE handle, uint32_t parameter, uint32_t value) {
    return PenLayer::Instance().SetParameter(handle, parameter, value);
}

int32_t HCTIsConnected(void) { return PenLayer::Instance().IsConnected(); }

// The port arguments are not used, and the call only reports the source's state.
HCTRESULT HCTPortOpen(uint32_t, uint32_t, uint32_t) { return PenLayer::Instance().PortOpen(); }

HCTRESULT HCTSetFocus(HCTHANDLE handle) { return PenLayer::Instance().SetFocus(handle); }

HCTRESULT HCTGetEvent(HCTHANDLE handle, HCT_EVENT *event) { return PenLayer::Instance().GetEvent(handle, event); }

void HCTExit(void) { PenLayer::Instance().Exit(); }

}  // extern "C"
