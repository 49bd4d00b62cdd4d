/*
 * Creates objects by class identifier from two sources. One is built-in classes held in memory.
 * The other is classes of shared libraries, recorded in a JSON file that several processes may
 * share. Impl keeps the last-read copy of the file and re-reads it through Refresh whenever the
 * file's size or modification time changes. Every change goes Refresh, edit, Save, so classes
 * registered meanwhile by others are kept. Libraries are opened with dlopen on first use and
 * cached by path. Every member locks one recursive mutex, but calls into library code run after it
 * is released.
 */
#include "compat/com/ClassRegistry.h"

#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_map>

namespace fs = std::filesystem;
using nlohmann::json;

bool ClassRegistration::InCategory(REFGUID category) const {
    return std::find(categories.begin(), categories.end(), category) != categories.end();
}

namespace {

// Each media type becomes a two-element array of GUID strings, major type first.
json TypesToJson(const std::vector<RegisteredMediaType> &types) {
    json list = json::array();
    for (const auto &t : types) list.push_back({GuidToString(t.majorType), GuidToString(t.subType)});
    return list;
}

// A value that is not an array gives an empty list. Malformed pairs and unparsable GUIDs are
// skipped one by one.
std::vector<RegisteredMediaType> TypesFromJson(const json &list) {
    std::vector<RegisteredMediaType> types;
    if (!list.is_array()) return types;
    for (const auto &pair : list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
        auto major = GuidFromString(pair[0].get<std::string>());
        auto sub = GuidFromString(pair[1].get<std::string>());
        if (major && sub) types.push_back({*major, *sub});
    }
    return types;
}

json ToJson(const ClassRegistration &info) {
    json categories = json::array();
    for (const auto &c : info.categories) categories.push_back(GuidToString(c));
    return {{"clsid", GuidToString(info.clsid)},
            {"name", info.name},
            {"library", info.library},
            {"threading", info.threadingModel},
            {"merit", info.merit},
            {"categories", categories},
            {"inputs", TypesToJson(info.inputTypes)},
            {"outputs", TypesToJson(info.outputTypes)}};
}

// Only a parsable "clsid" is required. Absent fields take defaults: threading "Both", merit 0, no
// categories or types. Category strings that do not parse are dropped.
std::optional<ClassRegistration> FromJson(const json &entry) {
    if (!entry.is_object()) return std::nullopt;
    auto clsid = GuidFromString(entry.value("clsid", std::string()));
    if (!clsid) return std::nullopt;
    ClassRegistration info;
    info.clsid = *clsid;
    info.name = entry.value("name", std::string());
    info.library = entry.value("library", std::string());
    info.threadingModel = entry.value("threading", std::string("Both"));
    info.merit = entry.value("merit", 0u);
    if (entry.contains("categories") && entry["categories"].is_array())
        for (const auto &c : entry["categories"])
            if (c.is_string())
                if (auto g = GuidFromString(c.get<std::string>())) info.categories.push_back(*g);
    if (entry.contains("inputs")) info.inputTypes = TypesFromJson(entry["inputs"]);
    if (entry.contains("outputs")) info.outputTypes = TypesFromJson(entry["outputs"]);
    return info;
}

std::string DefaultRegistryPath() {
    // An empty environment value counts as unset. Without HOME the path falls back under /tmp.
    if (const char *env = std::getenv("STUDIOCAST_COM_REGISTRY"); env && *env) return env;
    if (const char *data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/studiocast/com-registry.json";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/studiocast/com-registry.json";
}

// Either symbol stays null when the library does not export it. The library is cached all the
// same.
struct LoadedLibrary {
    void *handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

}  // namespace

struct ClassRegistry::Impl {
    // Re-entrant: loading a library runs its static initialisers, which may register
    // built-in classes on this same thread.
    mutable std::recursive_mutex lock;
    std::string explicitPath;
    std::unordered_map<GUID, std::pair<ClassRegistration, ClassCreator>> builtIns;
    // The registry file as last read, and the file's identity then.
    mutable std::map<GUID, ClassRegistration> fileClasses;
    mutable std::string cachedPath;
    // Size and modification time identify the file as last read. A cachedSize of −1 matches no
    // real file size and forces the next Refresh to read again.
    mutable struct timespec cachedTime {};
    mutable off_t cachedSize = -1;
    // The file exists but could not be read whole: it is never written over, lest the classes
    // of others be lost.
    mutable bool unreadable = false;
    std::map<std::string, LoadedLibrary> libraries;

    // The default is recomputed on each call, so a change of the environment variables takes
    // effect at the next Refresh.
    std::string Path() const { return explicitPath.empty() ? DefaultRegistryPath() : explicitPath; }

    // Re-reads the file when it changed since the last read (another process registered).
    void Refresh() const {
        const std::string path = Path();
        struct stat st {};
        // A missing file counts as an empty registry that may be written, so the first
        // RegisterServer creates it.
        if (::stat(path.c_str(), &st) != 0) {
            fileClasses.clear();
            unreadable = false;
            cachedPath = path;
            cachedSize = -1;
            return;
        }
        if (path == cachedPath && st.st_size == cachedSize && st.st_mtim.tv_sec == cachedTime.tv_sec &&
            st.st_mtim.tv_nsec == cachedTime.tv_nsec)
            return;
        fileClasses.clear();
        std::ifstream in(path);
        // Parsing without exceptions: a syntax error yields a discarded value instead of throwing.
        json doc = json::parse(in, nullptr, false);
        unreadable = doc.is_discarded() || !doc.is_object() || !doc.contains("classes") || !doc["classes"].is_array();
        if (!unreadable)
            for (const auto &entry : doc["classes"]) {
                // One bad entry marks the whole file unreadable, which blocks Save. Good entries
                // still serve lookups, and a repeated clsid keeps its last entry.
                if (auto info = FromJson(entry)) fileClasses[info->clsid] = *info;
                else unreadable = true;
            }
        cachedPath = path;
        cachedSize = st.st_size;
        cachedTime = st.st_mtim;
    }

    HRESULT Save() {
        cachedSize = -1;  // saved or not, the next use reads what the file holds
        if (unreadable) return STG_E_READFAULT;
        json classes = json::array();
        // Written in clsid order, since fileClasses is a std::map.
        for (const auto &[clsid, info] : fileClasses) classes.push_back(ToJson(info));
        const fs::path path = Path();
        std::error_code ec;
        // A failure here is ignored; it shows up when the temporary file cannot be opened for
        // writing.
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
        // Writing a sibling file and renaming it over the registry means readers in other
        // processes see the old or the new file, never half of one.
        const fs::path temp = path.string() + ".tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << json{{"classes", classes}}.dump(2) << '\n';
            out.flush();
            if (!out) return STG_E_WRITEFAULT;
        }
        fs::rename(temp, path, ec);
        return ec ? STG_E_WRITEFAULT : S_OK;
    }

    // Loads (once) the library at `path`; null with a reason when it cannot be used.
    LoadedLibrary *Load(const std::string &path, std::string *error) {
        // Cached by the exact path string, so a library is opened once per spelling of its path.
        if (auto it = libraries.find(path); it != libraries.end()) return &it->second;
        // RTLD_NOW resolves every symbol at load, so a library with missing dependencies fails
        // here. RTLD_LOCAL keeps its symbols out of the global scope.
        void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (error) *error = ::dlerror();
            return nullptr;
        }
        LoadedLibrary lib;
        lib.handle = handle;
        lib.getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
        lib.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
        // Nodes of a std::map do not move, so the returned pointer stays valid until
        // FreeUnusedLibraries erases the entry.
        return &libraries.emplace(path, lib).first->second;
    }
};

ClassRegistry::ClassRegistry() : m_impl(std::make_unique<Impl>()) {}

ClassRegistry &ClassRegistry::Instance() {
    // Never destroyed: objects of loaded libraries may outlive static destruction.
    static ClassRegistry *registry = new ClassRegistry();
    return *registry;
}

void ClassRegistry::RegisterBuiltIn(const ClassRegistration &info, ClassCreator create) {
    std::lock_guard guard(m_impl->lock);
    // A second registration of the same clsid replaces the first, creator included.
    m_impl->builtIns[info.clsid] = {info, std::move(create)};
}

void ClassRegistry::UnregisterBuiltIn(REFCLSID clsid) {
    std::lock_guard guard(m_impl->lock);
    m_impl->builtIns.erase(clsid);
}

std::optional<std::pair<ClassRegistration, ClassCreator>> ClassRegistry::BuiltIn(REFCLSID clsid) const {
    std::lock_guard guard(m_impl->lock);
    auto it = m_impl->builtIns.find(clsid);
    if (it == m_impl->builtIns.end()) return std::nullopt;
    return it->second;
}

std::string ClassRegistry::RegistryFilePath() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->Path();
}

void ClassRegistry::SetRegistryFilePath(const std::string &path) {
    std::lock_guard guard(m_impl->lock);
    m_impl->explicitPath = path;
    // Forces the next use to read the file at the new path.
    m_impl->cachedSize = -1;
}

HRESULT ClassRegistry::RegisterServer(const ClassRegistration &info) {
    if (info.library.empty()) return E_INVALIDARG;
    std::lock_guard guard(m_impl->lock);
    // Re-reads first, so classes that other processes registered since the last read are written
    // back rather than lost.
    m_impl->Refresh();
    m_impl->fileClasses[info.clsid] = info;
    return m_impl->Save();
}

HRESULT ClassRegistry::UnregisterServer(REFCLSID clsid) {
    std::lock_guard guard(m_impl->lock);
    m_impl->Refresh();
    // S_FALSE leaves the file untouched when the class was not in it.
    if (m_impl->fileClasses.erase(clsid) == 0) return S_FALSE;
    return m_impl->Save();
}

namespace {
std::string CanonicalPath(const std::string &path) {
    std::error_code ec;
    // Resolves symbolic links and relative parts where the path exists, so different spellings of
    // one library share one cache entry. On error the path is used as given.
    const fs::path canonical = fs::weakly_canonical(fs::absolute(path), ec);
    return ec ? path : canonical.string();
}
}  // namespace

HRESULT ClassRegistry::RunLibraryEntry(const std::string &path, const char *entry, std::string *error) {
    DllRegisterServerFn fn = nullptr;
    {
        std::lock_guard guard(m_impl->lock);
        LoadedLibrary *lib = m_impl->Load(CanonicalPath(path), error);
        if (!lib) return CO_E_DLLNOTFOUND;
        fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(lib->handle, entry));
    }
    if (!fn) {
        if (error) *error = path + " exports no " + entry;
        return CO_E_ERRORINDLL;
    }
    // Runs unlocked: the entry point records its classes through RegisterServer.
    const HRESULT hr = fn();
    if (FAILED(hr) && error) *error = std::string(entry) + " failed: " + HResultText(hr);
    return hr;
}

HRESULT ClassRegistry::RegisterLibrary(const std::string &path, std::string *error) {
    return RunLibraryEntry(path, "DllRegisterServer", error);
}

HRESULT ClassRegistry::UnregisterLibrary(const std::string &path, std::string *error) {
    return RunLibraryEntry(path, "DllUnregisterServer", error);
}

std::optional<ClassRegistration> ClassRegistry::Find(REFCLSID clsid) const {
    std::lock_guard guard(m_impl->lock);
    // Built-in classes win over file entries with the same clsid.
    if (auto it = m_impl->builtIns.find(clsid); it != m_impl->builtIns.end()) return it->second.first;
    m_impl->Refresh();
    if (auto it = m_impl->fileClasses.find(clsid); it != m_impl->fileClasses.end()) return it->second;
    return std::nullopt;
}

std::vector<ClassRegistration> ClassRegistry::ClassesInCategory(REFGUID category) const {
    std::vector<ClassRegistration> found;
    {
        std::lock_guard guard(m_impl->lock);
        for (const auto &[clsid, entry] : m_impl->builtIns)
            if (entry.first.InCategory(category)) found.push_back(entry.first);
        m_impl->Refresh();
        for (const auto &[clsid, info] : m_impl->fileClasses)
            if (info.InCategory(category) && !m_impl->builtIns.count(clsid)) found.push_back(info);
    }
    // Merit descending, then name ascending. For example, (0x600000 "A"), (0x800000 "B"),
    // (0x800000 "A") sorts to 0x800000 "A", 0x800000 "B", 0x600000 "A". Entries equal in both keep
    // built-ins first.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        if (a.merit != b.merit) return a.merit > b.merit;
        return a.name < b.name;
    });
    return found;
}

HRESULT ClassRegistry::GetClassObject(REFCLSID clsid, REFIID iid, void **object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    {
        std::lock_guard guard(m_impl->lock);
        m_impl->Refresh();
        // Only file classes are looked up; built-in classes have no class object here.
        auto it = m_impl->fileClasses.find(clsid);
        if (it == m_impl->fileClasses.end()) return REGDB_E_CLASSNOTREG;
        LoadedLibrary *lib = m_impl->Load(it->second.library, nullptr);
        if (!lib) return CO_E_DLLNOTFOUND;
        if (!lib->getClassObject) return CO_E_ERRORINDLL;
        getClassObject = lib->getClassObject;
    }
    // Called with the lock released, as CreateInstance and RunLibraryEntry call library code.
    return getClassObject(clsid, iid, object);
}

HRESULT ClassRegistry::CreateInstance(REFCLSID clsid, IUnknown *outer, REFIID iid, void **object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    ClassCreator create;
    {
        std::lock_guard guard(m_impl->lock);
        // The creator is copied under the lock and called after it is released, so a creator may
        // use the registry.
        if (auto it = m_impl->builtIns.find(clsid); it != m_impl->builtIns.end()) create = it->second.second;
    }
    if (create) return create(outer, iid, object);
    ComPtr<IClassFactory> factory;
    // Falls back to the library's class factory, which the ComPtr releases on return.
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, object);
}

void ClassRegistry::FreeUnusedLibraries() {
    std::lock_guard guard(m_impl->lock);
    for (auto it = m_impl->libraries.begin(); it != m_impl->libraries.end();) {
        // A library that exports no DllCanUnloadNow stays loaded for the life of the process.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            ::dlclose(it->second.handle);
            // Erasing invalidates the LoadedLibrary pointers that Load handed out for this
            // library.
            it = m_impl->libraries.erase(it);
        } else {
            ++it;
        }
    }
}

bool ClassRegistry::IsLibraryLoaded(const std::string &path) const {
    std::lock_guard guard(m_impl->lock);
    // Canonicalised as RunLibraryEntry does, so the same spelling rules find the cached entry.
    return m_impl->libraries.count(CanonicalPath(path)) > 0;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD, REFIID iid, void **object) {
    // The creation context is ignored; every class is in-process.
    return ClassRegistry::Instance().CreateInstance(clsid, outer, iid, object);
}

std::string LibraryPathOf(const void *address) {
    Dl_info info{};
    // dladdr finds the loaded object that contains the address. An empty string means none was
    // found.
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    const fs::path path = fs::canonical(info.dli_fname, ec);
    // Falls back to the name the loader reported when it cannot be canonicalised.
    return ec ? std::string(info.dli_fname) : path.string();
}
