/*
 * Tests the COM compatibility layer: GUID text conversion, HRESULT values and messages, reference
 * counting and QueryInterface on CUnknown, and the class registry. The registry is a process-wide
 * singleton that keeps built-in classes in memory and library classes in a JSON file. Each
 * registry test points the singleton at its own temporary file and deletes that file afterwards.
 * Built-in classes must be unregistered by the test that adds them, since the singleton outlives
 * each test.
 */
#include "compat/com/ClassRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// Parsing accepts the text without braces, and formatting always gives upper-case hex inside
// braces, so a round trip changes only the case.
TEST(Guid, FormatsAndParsesRoundTrip) {
    constexpr GUID g = MakeGuid("{891a04f1-bd06-4660-be42-0c66fd85e137}");
    EXPECT_EQ(GuidToString(g), "{891A04F1-BD06-4660-BE42-0C66FD85E137}");
    EXPECT_EQ(g.Data1, 0x891A04F1u);
    EXPECT_EQ(g.Data4[7], 0x37);
    auto parsed = GuidFromString("891A04F1-BD06-4660-BE42-0C66FD85E137");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, g);
}

TEST(Guid, RejectsMalformedText) {
    // Each entry breaks one rule: empty, no digits, a last group one digit short or one digit
    // long, a wrong separator, a non-hex digit, or the wrong brackets.
    for (const char *text : {"", "{}", "{891A04F1-BD06-4660-BE42-0C66FD85E13}",
                             "{891A04F1-BD06-4660-BE42-0C66FD85E1377}", "{891A04F1+BD06-4660-BE42-0C66FD85E137}",
                             "{891A04F1-BD06-4660-BE42-0C66FD85E13G}", "(891A04F1-BD06-4660-BE42-0C66FD85E137)"})
        EXPECT_FALSE(GuidFromString(text)) << text;
}

TEST(HResult, CodesKeepThePlatformValues) {
    struct Case {
        HRESULT code;
        uint32_t value;
    } cases[] = {{E_FAIL, 0x80004005},
                 {E_POINTER, 0x80004003},
                 {E_NOTIMPL, 0x80004001},
                 {E_INVALIDARG, 0x80070057},
                 {E_ACCESSDENIED, 0x80070005},
                 {E_OUTOFMEMORY, 0x8007000E},
                 {VFW_E_NOT_FOUND, 0x80040216},
                 {VFW_S_NO_MORE_ITEMS, 262403},
                 {VFW_E_NOT_CONNECTED, 0x80040209},
                 {VFW_E_NOT_COMMITTED, 0x80040211},
                 {VFW_E_ALREADY_CONNECTED, 0x80040204}};
    for (const Case &c : cases) EXPECT_EQ(uint32_t(c.code), c.value);
    EXPECT_TRUE(FAILED(VFW_E_NOT_FOUND));
    EXPECT_TRUE(SUCCEEDED(VFW_S_NO_MORE_ITEMS));
    EXPECT_EQ(HResultText(VFW_E_NOT_FOUND), "An object or name was not found.");
    // A code with no known message still yields text that contains its hex value.
    EXPECT_NE(HResultText(MakeHResult(0x80991234)).find("80991234"), std::string::npos);
}

// Counts Counted destructions, so a test can see exactly when the last reference goes; it is
// atomic because it is shared by every thread.
std::atomic<int> destroyed{0};

struct Counted final : CUnknown {
    ~Counted() override { destroyed++; }
};

// Four threads each take and drop 40000 references. A lost or doubled count would either destroy
// the object early or keep it alive after the last release.
TEST(Unknown, ReferenceCountIsExactUnderConcurrentUse) {
    destroyed = 0;
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateComObject<Counted>(IID_IUnknown, object.PutVoid()), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ComPtr<IUnknown> copy = object;
                ComPtr<IUnknown> again = copy;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(destroyed.load(), 0);
    object = nullptr;
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(Unknown, QueryInterfaceAnswersOnlyWhatTheObjectIs) {
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateComObject<Counted>(IID_IUnknown, object.PutVoid()), S_OK);
    ComPtr<IClassFactory> factory;
    // A failed As must leave the out pointer empty, not holding a stale interface.
    EXPECT_EQ(object.As(&factory), E_NOINTERFACE);
    EXPECT_FALSE(factory);
    // A null out pointer is refused with E_POINTER rather than being written through.
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_TRUE(IsSameObject(object.Get(), object.Get()));
}

class RegistryFile : public ::testing::Test {
protected:
    // The file name holds both the process id and the test name, so parallel runs and separate
    // tests never share a registry file. Any leftover file is removed before the singleton is
    // pointed at it.
    void SetUp() override {
        m_path = std::filesystem::temp_directory_path() /
                 ("com-registry-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json");
        std::filesystem::remove(m_path);
        ClassRegistry::Instance().SetRegistryFilePath(m_path.string());
    }
    void TearDown() override { std::filesystem::remove(m_path); }
    std::filesystem::path m_path;
};

constexpr CLSID kBuiltIn = MakeGuid("{0C1A7E11-0000-4000-8000-000000000001}");
constexpr CLSID kFileClass = MakeGuid("{0C1A7E11-0000-4000-8000-000000000002}");
constexpr GUID kCategory = MakeGuid("{0C1A7E11-0000-4000-8000-0000000000CA}");

TEST_F(RegistryFile, BuiltInClassesAreCreatedByIdentifier) {
    auto &registry = ClassRegistry::Instance();
    // A built-in class has an empty library path and a factory lambda. CoCreateInstance finds it
    // by its identifier until UnregisterBuiltIn removes it, and after that it returns
    // REGDB_E_CLASSNOTREG.
    registry.RegisterBuiltIn(
        {kBuiltIn, "Built in", "", "Both", MERIT_NORMAL, {kCategory}, {}, {}},
        [](IUnknown *, REFIID iid, void **object) { return CreateComObject<Counted>(iid, object); });
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kBuiltIn, nullptr, CLSCTX_INPROC, IID_IUnknown, object.PutVoid()), S_OK);
    EXPECT_TRUE(object);
    registry.UnregisterBuiltIn(kBuiltIn);
    EXPECT_EQ(CoCreateInstance(kBuiltIn, nullptr, CLSCTX_INPROC, IID_IUnknown, object.PutVoid()), REGDB_E_CLASSNOTREG);
}

// For a file that is truncated or holds an invalid identifier, registering fails with
// STG_E_READFAULT and unregistering reports S_FALSE. The file's bytes must stay exactly as
// written.
TEST_F(RegistryFile, AFileThatCannotBeReadIsNeverWrittenOver) {
    auto &registry = ClassRegistry::Instance();
    const std::string broken[] = {
        "{\"classes\": [",  // cut short
        "{\"classes\": [{\"clsid\": \"not a class identifier\"}]}\n",
    };
    for (const std::string &text : broken) {
        SCOPED_TRACE(text);
        std::ofstream(m_path) << text;
        registry.SetRegistryFilePath(m_path.string());
        EXPECT_EQ(registry.RegisterServer({kFileClass, "Filed", "/x/libfiled.so", "Both", MERIT_NORMAL, {}, {}, {}}),
                  STG_E_READFAULT);
        EXPECT_EQ(registry.UnregisterServer(kFileClass), S_FALSE);
        std::ifstream in(m_path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        EXPECT_FALSE(registry.Find(kFileClass));
    }
}

TEST_F(RegistryFile, LibraryClassesPersistInTheFile) {
    auto &registry = ClassRegistry::Instance();
    ClassRegistration info{kFileClass,
                           "Filed",
                           "/nonexistent/libfiled.so",
                           "Both",
                           MERIT_UNLIKELY,
                           {kCategory},
                           {{MakeGuid("{73646976-0000-0010-8000-00AA00389B71}"), GUID_NULL}},
                           {}};
    ASSERT_EQ(registry.RegisterServer(info), S_OK);
    ASSERT_TRUE(std::filesystem::exists(m_path));

    // Another process's view: point away and back, forcing a fresh read of the file.
    registry.SetRegistryFilePath(m_path.string() + ".other");
    EXPECT_FALSE(registry.Find(kFileClass));
    registry.SetRegistryFilePath(m_path.string());
    auto found = registry.Find(kFileClass);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Filed");
    EXPECT_EQ(found->merit, MERIT_UNLIKELY);
    EXPECT_EQ(found->inputTypes, info.inputTypes);
    EXPECT_TRUE(found->InCategory(kCategory));

    ComPtr<IUnknown> object;
    // The registration persists, but creating an instance must load the library, and that path
    // does not exist.
    EXPECT_EQ(registry.CreateInstance(kFileClass, nullptr, IID_IUnknown, object.PutVoid()), CO_E_DLLNOTFOUND);

    EXPECT_EQ(registry.UnregisterServer(kFileClass), S_OK);
    EXPECT_FALSE(registry.Find(kFileClass));
    // Removing an entry a second time is not an error; it reports S_FALSE.
    EXPECT_EQ(registry.UnregisterServer(kFileClass), S_FALSE);
}

TEST_F(RegistryFile, CategoryListsHighestMeritFirst) {
    auto &registry = ClassRegistry::Instance();
    const CLSID low = MakeGuid("{0C1A7E11-0000-4000-8000-000000000010}");
    const CLSID high = MakeGuid("{0C1A7E11-0000-4000-8000-000000000011}");
    ASSERT_EQ(registry.RegisterServer({low, "Low", "/x/low.so", "Both", MERIT_UNLIKELY, {kCategory}, {}, {}}), S_OK);
    // Category listings merge built-in and file classes, ordered by merit. The built-in class is
    // removed at the end so that it does not leak into later tests through the singleton.
    registry.RegisterBuiltIn({high, "High", "", "Both", MERIT_PREFERRED, {kCategory}, {}, {}},
                             [](IUnknown *, REFIID, void **) { return E_FAIL; });
    auto list = registry.ClassesInCategory(kCategory);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "High");
    EXPECT_EQ(list[1].name, "Low");
    registry.UnregisterBuiltIn(high);
}

TEST_F(RegistryFile, DamagedFileIsReadAsEmpty) {
    // Empty text, cut JSON, a top-level array, and entries with the wrong field types or shapes
    // are all read as an empty registry for lookups. This differs from registration, which refuses
    // to write over such a file.
    for (const char *content : {"", "{", "[1,2,3]", R"({"classes":[{"clsid":"nonsense"},{"name":3},7]})"}) {
        { std::ofstream(m_path) << content; }
        ClassRegistry::Instance().SetRegistryFilePath(m_path.string());
        EXPECT_FALSE(ClassRegistry::Instance().Find(kFileClass)) << content;
        EXPECT_TRUE(ClassRegistry::Instance().ClassesInCategory(kCategory).empty()) << content;
    }
}

TEST_F(RegistryFile, RegisteringALibraryThatIsNotThereFails) {
    std::string error;
    // The failure also fills in the caller's error text.
    EXPECT_EQ(ClassRegistry::Instance().RegisterLibrary("/nonexistent/libnothing.so", &error), CO_E_DLLNOTFOUND);
    EXPECT_FALSE(error.empty());
}

}  // namespace
