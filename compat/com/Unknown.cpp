/*
 * Implements the shared reference counting of CUnknown, its bookkeeping in a library object
 * counter, and an identity test that compares the IUnknown each pointer yields.
 */
#include "compat/com/Unknown.h"

CUnknown::~CUnknown() {
    if (m_libraryObjects) m_libraryObjects->fetch_sub(1);
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
        // The object's identity is always the CUnknown's own IUnknown.
        return GetInterface(static_cast<IUnknown *>(this), object);
    }
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingRelease() {
    // fetch_sub returns the count before the decrement, hence the subtraction.
    const ULONG left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // Guard against re-entry while the destructor releases what it holds.
        m_refCount.store(1, std::memory_order_relaxed);
        delete this;
    }
    return left;
}

void CUnknown::CountIn(std::atomic<long> *counter) {
    // A second call or a null counter changes nothing, so an object is counted at most once.
    if (m_libraryObjects || !counter) return;
    m_libraryObjects = counter;
    counter->fetch_add(1);
}

#include "compat/com/ComPtr.h"

bool IsSameObject(IUnknown *a, IUnknown *b) {
    // Equal pointers, two nulls included, match before any query is made.
    if (a == b) return true;
    if (!a || !b) return false;
    ComPtr<IUnknown> ua, ub;
    if (FAILED(a->QueryInterface(IID_IUnknown, ua.PutVoid()))) return false;
    if (FAILED(b->QueryInterface(IID_IUnknown, ub.PutVoid()))) return false;
    return ua.Get() == ub.Get();
}
