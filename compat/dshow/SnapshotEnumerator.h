/*
 * Implements a COM enumerator template over a vector of interface pointers handed in at
 * construction. Next, Skip and Reset move one cursor through that vector, and Clone copies both
 * the vector and the cursor into a new object. MakeSnapshotEnumerator builds one through
 * CreateComObject and returns it as the requested enumerator interface.
 */
#pragma once

#include "compat/com/ComPtr.h"
#include "compat/com/Unknown.h"

#include <vector>

// An enumerator (IEnumPins, IEnumFilters, IEnumMoniker, ...) over a snapshot of interface
// pointers taken when it was made, so that it stays valid while its source changes.
template <class Interface, class EnumInterface>
class SnapshotEnumerator final : public CUnknown, public EnumInterface {
public:
    explicit SnapshotEnumerator(std::vector<ComPtr<Interface>> items) : m_items(std::move(items)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IidOf<EnumInterface>()) return GetInterface(static_cast<EnumInterface *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT Next(ULONG count, Interface **out, ULONG *fetched) override {
        if (!out) return E_POINTER;
        // Asking for more than one item needs `fetched`, since fewer may come back.
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && m_position < m_items.size()) m_items[m_position++].CopyTo(&out[n++]);
        if (fetched) *fetched = n;
        // Example: with 2 items left and count 5, n ends at 2, *fetched gets 2 and S_FALSE is
        // returned.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // Skipping past the end clamps the cursor to the size, so a later Next returns no items
        // and S_FALSE.
        m_position += count;
        if (m_position > m_items.size()) {
            m_position = m_items.size();
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(EnumInterface **clone) override {
        if (!clone) return E_POINTER;
        auto *copy = new SnapshotEnumerator(m_items);
        // The clone starts at this enumerator's position, not at the beginning.
        copy->m_position = m_position;
        return copy->NonDelegatingQueryInterface(IidOf<EnumInterface>(), reinterpret_cast<void **>(clone));
    }

private:
    std::vector<ComPtr<Interface>> m_items;
    size_t m_position = 0;
};

// Makes a snapshot enumerator over `items` and hands it out as `out`.
template <class Interface, class EnumInterface>
HRESULT MakeSnapshotEnumerator(std::vector<ComPtr<Interface>> items, EnumInterface **out) {
    return CreateComObject<SnapshotEnumerator<Interface, EnumInterface>>(
        IidOf<EnumInterface>(), reinterpret_cast<void **>(out), std::move(items));
}
