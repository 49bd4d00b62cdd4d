/*
 * Gathers the devices of a category from the registered device sources and from the classes
 * registered in that category. Each entry is wrapped as a moniker: binding it calls the entry's
 * create function, and its storage is a property bag over a copy of the entry. The system device
 * enumerator hands out a snapshot enumerator over those monikers. MkParseDisplayName turns moniker
 * names back into monikers, which BindMonikerName then binds. DeviceRegistry is a process-wide
 * list guarded by its own lock, and every listing is built fresh on each call.
 */
#include "compat/dshow/Devices.h"

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/SnapshotEnumerator.h"

#include <algorithm>

DeviceRegistry &DeviceRegistry::Instance() {
    // Allocated once and never destroyed, so it stays usable during static destruction.
    static DeviceRegistry *registry = new DeviceRegistry();
    return *registry;
}

void DeviceRegistry::AddSource(std::shared_ptr<DeviceSource> source) {
    std::lock_guard guard(m_lock);
    m_sources.push_back(std::move(source));
}

void DeviceRegistry::RemoveSource(const std::shared_ptr<DeviceSource> &source) {
    std::lock_guard guard(m_lock);
    // Removes every copy of that source pointer; a source that is not listed changes nothing.
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
}

std::vector<DeviceEntry> DeviceRegistry::Devices(REFGUID category) {
    // The sources are copied under the lock and queried without it, so a source may take its own
    // lock or be removed meanwhile. The copied shared pointers keep each source alive until the
    // loop ends.
    std::vector<std::shared_ptr<DeviceSource>> snapshot;
    {
        std::lock_guard guard(m_lock);
        snapshot = m_sources;
    }
    std::vector<DeviceEntry> all;
    for (auto &source : snapshot)
        for (auto &entry : source->Devices(category)) all.push_back(std::move(entry));
    return all;
}

void TestDeviceSource::AddDevice(DeviceEntry entry) {
    std::lock_guard guard(m_lock);
    m_devices.push_back(std::move(entry));
}

void TestDeviceSource::Clear() {
    std::lock_guard guard(m_lock);
    m_devices.clear();
}

// Returns copies, so tests may change the list while earlier results are still in use.
std::vector<DeviceEntry> TestDeviceSource::Devices(REFGUID category) {
    std::lock_guard guard(m_lock);
    std::vector<DeviceEntry> found;
    for (auto &entry : m_devices)
        if (entry.category == category) found.push_back(entry);
    return found;
}

std::string SoftwareMonikerName(REFGUID category, REFCLSID clsid) {
    return "@device:sw:" + GuidToString(category) + "\\" + GuidToString(clsid);
}

namespace {

class DevicePropertyBag final : public CUnknown, public IPropertyBag {
public:
    explicit DevicePropertyBag(const DeviceEntry &entry) : m_entry(entry) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_IPropertyBag) return GetInterface(static_cast<IPropertyBag *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    // FriendlyName and CLSID come from the entry's own fields and take precedence over keys of the
    // same name in properties. An unknown name gives E_INVALIDARG and leaves value unchanged.
    HRESULT Read(const char *property, std::string *value) override {
        if (!property || !value) return E_POINTER;
        const std::string name = property;
        if (name == "FriendlyName") *value = m_entry.friendlyName;
        else if (name == "CLSID") *value = GuidToString(m_entry.clsid);
        else if (auto it = m_entry.properties.find(name); it != m_entry.properties.end()) *value = it->second;
        else return E_INVALIDARG;
        return S_OK;
    }

private:
    DeviceEntry m_entry;
};

class DeviceMoniker final : public CUnknown, public IMoniker {
public:
    explicit DeviceMoniker(DeviceEntry entry) : m_entry(std::move(entry)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_IMoniker) return GetInterface(static_cast<IMoniker *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    // Each bind calls the entry's create function; an entry without one gives MK_E_NOOBJECT.
    HRESULT BindToObject(REFIID iid, void **object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!m_entry.create) return MK_E_NOOBJECT;
        return m_entry.create(iid, object);
    }
    HRESULT BindToStorage(REFIID iid, void **object) override {
        // Each call makes a new property bag with its own copy of the entry.
        return CreateComObject<DevicePropertyBag>(iid, object, m_entry);
    }
    HRESULT GetDisplayName(std::string *name) override {
        if (!name) return E_POINTER;
        *name = m_entry.displayName;
        return S_OK;
    }

private:
    DeviceEntry m_entry;
};

// The factory captures the class id by value, so the entry does not depend on the registry record
// after return.
DeviceEntry EntryOfClass(REFGUID category, const ClassRegistration &info) {
    DeviceEntry entry;
    entry.category = category;
    entry.friendlyName = info.name;
    entry.displayName = SoftwareMonikerName(category, info.clsid);
    entry.clsid = info.clsid;
    const CLSID clsid = info.clsid;
    entry.create = [clsid](REFIID iid, void **object) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC, iid, object);
    };
    return entry;
}

std::vector<DeviceEntry> CategoryEntries(REFGUID category) {
    // Device source entries come first and registered classes follow, which fixes the indexes
    // TSysDevEnum reports.
    std::vector<DeviceEntry> entries = DeviceRegistry::Instance().Devices(category);
    for (const auto &info : ClassRegistry::Instance().ClassesInCategory(category))
        entries.push_back(EntryOfClass(category, info));
    return entries;
}

// Only these categories are searched when a display name lacks the software prefix.
constexpr GUID kKnownCategories[] = {CLSID_VideoInputDeviceCategory, CLSID_AudioInputDeviceCategory,
                                     CLSID_VideoCompressorCategory, CLSID_AudioCompressorCategory,
                                     CLSID_LegacyAmFilterCategory};

class SystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
public:
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    // An empty category gives S_FALSE with a null enumerator rather than an empty one.
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker **out, DWORD) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto monikers = CategoryMonikers(category);
        if (monikers.empty()) return S_FALSE;
        return MakeSnapshotEnumerator(std::move(monikers), out);
    }
};

const BuiltInClassRegistrar registerDeviceEnum(
    ClassRegistration{CLSID_SystemDeviceEnum, "System Device Enumerator", "", "Both", 0, {}, {}, {}},
    &CreateUnaggregated<SystemDeviceEnum>);

}  // namespace

ComPtr<IMoniker> MonikerOf(const DeviceEntry &entry) {
    ComPtr<IMoniker> moniker;
    auto *m = new DeviceMoniker(entry);
    // The new object is reached only through the IMoniker pointer this query stores.
    m->NonDelegatingQueryInterface(IID_IMoniker, moniker.PutVoid());
    return moniker;
}

std::vector<ComPtr<IMoniker>> CategoryMonikers(REFGUID category) {
    std::vector<ComPtr<IMoniker>> monikers;
    for (const auto &entry : CategoryEntries(category)) monikers.push_back(MonikerOf(entry));
    return monikers;
}

HRESULT MkParseDisplayName(const std::string &displayName, IMoniker **moniker) {
    if (!moniker) return E_POINTER;
    *moniker = nullptr;
    static const std::string kSoftware = "@device:sw:";
    // A prefixed name is split at the first backslash after the prefix. The part before must parse
    // as a category GUID; the part after is tried first as a class id, then as a friendly name.
    if (displayName.rfind(kSoftware, 0) == 0) {
        const std::string rest = displayName.substr(kSoftware.size());
        const size_t slash = rest.find('\\');
        if (slash == std::string::npos) return MK_E_SYNTAX;
        const auto category = GuidFromString(rest.substr(0, slash));
        if (!category) return MK_E_SYNTAX;
        const std::string item = rest.substr(slash + 1);
        // A class id resolves through the class registry alone, whether or not that class is
        // listed under the given category.
        if (const auto clsid = GuidFromString(item)) {
            auto info = ClassRegistry::Instance().Find(*clsid);
            if (!info) return MK_E_NOOBJECT;
            return MonikerOf(EntryOfClass(*category, *info)).CopyTo(moniker);
        }
        // Friendly names also search the device sources, and the first entry with exactly that
        // name wins.
        for (const auto &entry : CategoryEntries(*category))
            if (entry.friendlyName == item) return MonikerOf(entry).CopyTo(moniker);
        return MK_E_NOOBJECT;
    }
    // Any other name must match a device source entry's displayName exactly; registered classes
    // are reached only through the prefixed form.
    if (displayName.empty()) return MK_E_SYNTAX;
    for (const GUID &category : kKnownCategories)
        for (const auto &entry : DeviceRegistry::Instance().Devices(category))
            if (entry.displayName == displayName) return MonikerOf(entry).CopyTo(moniker);
    return MK_E_NOOBJECT;
}

HRESULT BindMonikerName(const std::string &displayName, REFIID iid, void **object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    ComPtr<IMoniker> moniker;
    // Parse errors are returned unchanged; binding goes through the moniker's BindToObject.
    HRESULT hr = MkParseDisplayName(displayName, moniker.Put());
    if (FAILED(hr)) return hr;
    return moniker->BindToObject(iid, object);
}
