// A filter library registered through its own DllRegisterServer, created through the class
// registry, unloaded only when it says it can be; and the regsvr tool doing the same.

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Interfaces.h"
#include "compat/dshow/Uuids.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Fixed class ids that the plugin is expected to register: the filter and its property page share
// every group but the second.
constexpr CLSID CLSID_PluginFilter = MakeGuid("{7E57F11E-0001-4000-8000-00000000F11E}");
constexpr CLSID CLSID_PluginPage = MakeGuid("{7E57F11E-0002-4000-8000-00000000F11E}");

class FilterLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset SC_TEST_PLUGIN becomes an empty path, so the assertion below fails the test
        // instead of letting it register nothing.
        m_plugin = std::getenv("SC_TEST_PLUGIN") ? std::getenv("SC_TEST_PLUGIN") : "";
        ASSERT_FALSE(m_plugin.empty());
        // The process id keeps parallel test processes from sharing one registry file, and
        // removing any old file lets every test start from an empty registry.
        m_registryFile =
            std::filesystem::temp_directory_path() / ("filter-library-" + std::to_string(::getpid()) + ".json");
        std::filesystem::remove(m_registryFile);
        // ClassRegistry is a process-wide singleton, so each test has to point it at its own file
        // before using it.
        ClassRegistry::Instance().SetRegistryFilePath(m_registryFile.string());
    }
    void TearDown() override { std::filesystem::remove(m_registryFile); }

    std::string m_plugin;
    std::filesystem::path m_registryFile;
};

TEST_F(FilterLibrary, RegistersItsClassesWithFilterData) {
    auto &registry = ClassRegistry::Instance();
    std::string error;
    // On failure RegisterLibrary fills error, and the assertion message shows it.
    ASSERT_EQ(registry.RegisterLibrary(m_plugin, &error), S_OK) << error;
    auto filter = registry.Find(CLSID_PluginFilter);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->name, "Plugin Filter");
    // The registry stores the canonical library path, so a relative or symlinked SC_TEST_PLUGIN
    // would not compare equal to the path as given.
    EXPECT_EQ(filter->library, std::filesystem::canonical(m_plugin).string());
    EXPECT_EQ(filter->merit, MERIT_NORMAL);
    EXPECT_TRUE(filter->InCategory(CLSID_LegacyAmFilterCategory));
    ASSERT_EQ(filter->inputTypes.size(), 1u);
    EXPECT_EQ(filter->inputTypes[0].majorType, MEDIATYPE_Video);
    EXPECT_EQ(filter->inputTypes[0].subType, GUID_NULL);
    auto page = registry.Find(CLSID_PluginPage);
    ASSERT_TRUE(page);
    // The property page is registered as a class but is placed in no category, unlike the filter.
    EXPECT_TRUE(page->categories.empty());

    // Unregistering the library removes both of its classes, not only the filter.
    ASSERT_EQ(registry.UnregisterLibrary(m_plugin, &error), S_OK) << error;
    EXPECT_FALSE(registry.Find(CLSID_PluginFilter));
    EXPECT_FALSE(registry.Find(CLSID_PluginPage));
}

TEST_F(FilterLibrary, LoadsOnceAndUnloadsOnlyWhenUnused) {
    auto &registry = ClassRegistry::Instance();
    ASSERT_EQ(registry.RegisterLibrary(m_plugin), S_OK);
    // Registering runs code in the library, so the test frees unused libraries first and checks
    // that nothing keeps the library loaded.
    registry.FreeUnusedLibraries();
    ASSERT_FALSE(registry.IsLibraryLoaded(m_plugin));

    ComPtr<IBaseFilter> first, second;
    ASSERT_EQ(CoCreate(CLSID_PluginFilter, &first), S_OK);
    ASSERT_EQ(CoCreate(CLSID_PluginFilter, &second), S_OK);
    // Each create call returns a separate object.
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_TRUE(registry.IsLibraryLoaded(m_plugin));
    CLSID clsid;
    ASSERT_EQ(first->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_PluginFilter);

    // Releasing one of two live objects must not let the library unload, because the second still
    // runs its code.
    first = nullptr;
    registry.FreeUnusedLibraries();
    EXPECT_TRUE(registry.IsLibraryLoaded(m_plugin)) << "unloaded while an object lives";
    ComPtr<IEnumPins> pins;
    EXPECT_EQ(second->EnumPins(pins.Put()), S_OK);  // the object's code is still mapped
    // The pin enumerator goes first so that no object from the library is left when the filter is
    // released.
    pins = nullptr;
    second = nullptr;
    registry.FreeUnusedLibraries();
    EXPECT_FALSE(registry.IsLibraryLoaded(m_plugin));

    // A held class factory with a lock keeps the library too.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(registry.GetClassObject(CLSID_PluginFilter, IID_IClassFactory, factory.PutVoid()), S_OK);
    // A server lock keeps the library loaded even after the factory pointer itself is released.
    factory->LockServer(1);
    factory = nullptr;
    registry.FreeUnusedLibraries();
    EXPECT_TRUE(registry.IsLibraryLoaded(m_plugin));
    ASSERT_EQ(registry.GetClassObject(CLSID_PluginFilter, IID_IClassFactory, factory.PutVoid()), S_OK);
    // The lock is taken off through a newly fetched factory, because the one that took it has
    // already been released.
    factory->LockServer(0);
    ComPtr<IUnknown> aggregated;
    // A non-null outer unknown asks for aggregation, and the plugin's factory refuses it with
    // CLASS_E_NOAGGREGATION.
    EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_IUnknown, aggregated.PutVoid()), CLASS_E_NOAGGREGATION);
    factory = nullptr;
    registry.FreeUnusedLibraries();
    EXPECT_FALSE(registry.IsLibraryLoaded(m_plugin));
    // Cleanup only, so the result is not checked.
    registry.UnregisterLibrary(m_plugin);
}

int RunCommand(const std::string &command) {
    // std::system returns a wait status. A normal exit is decoded to its code, and a run that did
    // not exit normally gives -1.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(FilterLibrary, RegsvrToolRegistersAndUnregisters) {
    const char *tool = std::getenv("SC_REGSVR");
    ASSERT_TRUE(tool);
    // The tool is given the same registry file as the singleton, so both see one set of entries.
    const std::string base = std::string(tool) + " --registry " + m_registryFile.string() + " ";
    EXPECT_EQ(RunCommand(base + m_plugin), 0);
    // Registration is checked in the raw file text by looking for the class id string.
    EXPECT_NE(ReadFile(m_registryFile).find(GuidToString(CLSID_PluginFilter)), std::string::npos);
    // Setting the path again is expected to make the singleton see the entries written by the
    // separate tool process.
    ClassRegistry::Instance().SetRegistryFilePath(m_registryFile.string());
    EXPECT_TRUE(ClassRegistry::Instance().Find(CLSID_PluginFilter));

    EXPECT_EQ(RunCommand(base + "-u " + m_plugin), 0);
    EXPECT_EQ(ReadFile(m_registryFile).find(GuidToString(CLSID_PluginFilter)), std::string::npos);

    // Exit code 1 means the library could not be registered, and 2 means a usage error: no
    // argument, or an unknown option.
    EXPECT_EQ(RunCommand(base + "/nonexistent/libnothing.so"), 1);
    EXPECT_EQ(RunCommand(std::string(tool)), 2);
    EXPECT_EQ(RunCommand(std::string(tool) + " --bogus " + m_plugin), 2);
}

}  // namespace
