// The Win32 stand-in's own guarantees that user-mode driver tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"

namespace {

class Win32StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
    }
    void TearDown() override {
        // Checked before the resets, so it sees what the test itself left open; a test that does
        // not close its file handles and registry keys fails here.
        EXPECT_EQ(plat::win32::OpenFileHandles(), 0u);
        EXPECT_EQ(plat::win32::OpenRegistryKeys(), 0u);
        plat::win32::ResetWin32();
        plat::ResetKernel();
    }
};

TEST_F(Win32StandIn, HeapCountsBlocksPerHeapAndDestroyReleasesThemAll) {
    HANDLE a = HeapCreate(0, 0x10000, 0);
    HANDLE b = HeapCreate(0, 0x10000, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    void* p = HeapAlloc(a, HEAP_ZERO_MEMORY, 64);
    void* q = HeapAlloc(a, 0, 8);
    void* r = HeapAlloc(b, 0, 8);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(a), 2u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(b), 1u);
    EXPECT_FALSE(HeapFree(b, 0, p)) << "a block of another heap is refused";
    EXPECT_TRUE(plat::win32::HeapIsLive(a, p));
    EXPECT_TRUE(HeapFree(a, 0, q));
    EXPECT_FALSE(HeapFree(a, 0, q)) << "a second free is refused";
    EXPECT_EQ(plat::win32::HeapLiveBlocks(a), 1u);
    // p is still allocated in a and goes with it. Only r in b remains, which the count over all
    // heaps shows as 1.
    EXPECT_TRUE(HeapDestroy(a));
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 1u);
    EXPECT_FALSE(HeapDestroy(a));
    EXPECT_EQ(HeapAlloc(a, 0, 8), nullptr) << "a destroyed heap allocates nothing";
    EXPECT_TRUE(HeapFree(b, 0, r));
    EXPECT_TRUE(HeapDestroy(b));
    EXPECT_EQ(plat::win32::HeapCount(), 0u);
}

TEST_F(Win32StandIn, HeapZeroFillsOnRequestAndOtherwiseHandsBackOldContents) {
    HANDLE h = HeapCreate(0, 0x10000, 0);
    auto* p = static_cast<uint8_t*>(HeapAlloc(h, 0, 32));
    // A recognisable fill, so that old contents and zeroed contents can be told apart after reuse.
    std::memset(p, 0xFF, 32);
    ASSERT_TRUE(HeapFree(h, 0, p));
    auto* again = static_cast<uint8_t*>(HeapAlloc(h, 0, 32));
    ASSERT_EQ(again, p) << "a freed block of the same size is reused";
    EXPECT_EQ(again[31], 0xFF);
    ASSERT_TRUE(HeapFree(h, 0, again));
    auto* zeroed = static_cast<uint8_t*>(HeapAlloc(h, HEAP_ZERO_MEMORY, 32));
    // The zero check proves something only if this is the block that was filled with 0xFF, so a
    // different address stops the test.
    ASSERT_EQ(zeroed, p);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(zeroed[i], 0) << i;
    HeapDestroy(h);
}

TEST_F(Win32StandIn, HeapFailureInjectionHitsTheNthAllocationOrEveryOneFromIt) {
    HANDLE h = HeapCreate(0, 0x10000, 0);
    // Counting starts at this call: the second allocation from here fails once and the third
    // succeeds again.
    plat::win32::HeapFailNth(2);
    EXPECT_NE(HeapAlloc(h, 0, 4), nullptr);
    EXPECT_EQ(HeapAlloc(h, 0, 4), nullptr);
    EXPECT_NE(HeapAlloc(h, 0, 4), nullptr);
    // From the first allocation on, every one fails until HeapFailNth(0) switches the injection
    // off.
    plat::win32::HeapFailFrom(1);
    EXPECT_EQ(HeapAlloc(h, 0, 4), nullptr);
    EXPECT_EQ(HeapAlloc(h, 0, 4), nullptr);
    plat::win32::HeapFailNth(0);
    EXPECT_NE(HeapAlloc(h, 0, 4), nullptr);
    // The survivors are the first and third allocations and the one after the injection was
    // switched off.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(h), 3u);
    plat::win32::HeapCreateFailNext();
    EXPECT_EQ(HeapCreate(0, 0x10000, 0), nullptr);
    EXPECT_NE(HeapCreate(0, 0x10000, 0), nullptr);
    // Two heaps are still alive here, h and the one just created; the reset drops both.
    plat::win32::ResetWin32();
    EXPECT_EQ(plat::win32::HeapCount(), 0u);
}

TEST_F(Win32StandIn, CrtWrapperCountsRefusesStrangersAndInjects) {
    void* p = plat::win32::CrtMalloc(10);
    ASSERT_NE(p, nullptr);
    int local = 0;
    EXPECT_FALSE(plat::win32::CrtFree(&local));
    plat::win32::CrtFailNth(1);
    EXPECT_EQ(plat::win32::CrtMalloc(10), nullptr);
    // The failed allocation is not counted, so only p is live.
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 1u);
    EXPECT_TRUE(plat::win32::CrtFree(p));
    EXPECT_FALSE(plat::win32::CrtFree(p));
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
}

TEST_F(Win32StandIn, ProbeReportsUnmappedAndReadOnlyMemoryWithoutFaulting) {
    long page = sysconf(_SC_PAGESIZE);
    // The two pages fail for different reasons: PROT_NONE allows no access at all, while PROT_READ
    // can be read but not written.
    void* none = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* ro = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(none, MAP_FAILED);
    ASSERT_NE(ro, MAP_FAILED);
    uint8_t writable = 0x5A;
    EXPECT_TRUE(plat::win32::ProbeByteWritable(&writable));
    // The probe must leave the byte as it found it.
    EXPECT_EQ(writable, 0x5A);
    EXPECT_FALSE(plat::win32::ProbeByteWritable(none));
    EXPECT_FALSE(plat::win32::ProbeByteWritable(ro));
    munmap(none, page);
    munmap(ro, page);
}

TEST_F(Win32StandIn, DebugOutputIsCapturedPerCall) {
    OutputDebugStringA("first\r\n");
    OutputDebugStringA("second");
    EXPECT_EQ(plat::win32::DebugStrings(), (std::vector<std::string>{"first\r\n", "second"}));
    plat::win32::ClearDebugStrings();
    EXPECT_TRUE(plat::win32::DebugStrings().empty());
}

TEST_F(Win32StandIn, PerformanceCounterRunsOnTheVirtualClock) {
    LARGE_INTEGER f{}, a{}, b{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    // Ten million ticks a second make one tick 100 ns. AdvanceTime uses the same unit, so
    // advancing by 12345 moves the counter by exactly 12345.
    EXPECT_EQ(f.QuadPart, 10000000);
    QueryPerformanceCounter(&a);
    plat::AdvanceTime(12345);
    QueryPerformanceCounter(&b);
    EXPECT_EQ(b.QuadPart - a.QuadPart, 12345);
}

TEST_F(Win32StandIn, VersionDefaultsToNt60AndCanBeSet) {
    OSVERSIONINFOA v{};
    EXPECT_FALSE(GetVersionExA(&v)) << "the size must be set";
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwMinorVersion, 0u);
    EXPECT_STREQ(v.szCSDVersion, "");
    // v keeps its size member from the call before, so the next query is accepted without setting
    // it again.
    plat::win32::SetVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222, " A");
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(v.dwMinorVersion, 10u);
    EXPECT_STREQ(v.szCSDVersion, " A");
}

TEST_F(Win32StandIn, DisplayDevicesDefaultToOnePrimaryOnTheAdapterKey) {
    DISPLAY_DEVICEA d{};
    d.cb = sizeof d;
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &d, 0));
    EXPECT_TRUE(d.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE);
    EXPECT_EQ(std::string(d.DeviceKey), std::string(plat::reg::kAdapterDeviceKey));
    // One device is listed by default, so index 1 already ends the enumeration.
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 1, &d, 0));
    d.cb = 100;
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 0, &d, 0)) << "a short record is refused";
    d.cb = sizeof d;
    EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 0, &d, 0)) << "monitors are not listed";

    // Longer than the record's DeviceKey field, so the copy has to stop one short of the field's
    // size to keep the terminator.
    std::string longKey(300, 'k');
    plat::win32::SetDisplayDevices({{"a", "b", 0, "id", longKey}});
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &d, 0));
    EXPECT_EQ(std::strlen(d.DeviceKey), sizeof d.DeviceKey - 1) << "strings are cut to the record";
    plat::win32::SetDisplayDevices({});
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 0, &d, 0));
}

TEST_F(Win32StandIn, RegistryQueryFollowsWin32SizeRules) {
    // The store uses kernel paths; HKEY_LOCAL_MACHINE stands for \Registry\Machine, so the subkey
    // opened below reaches this key.
    const std::string key = "\\Registry\\Machine\\Software\\Test";
    plat::reg::PreloadDword(key, "Four", 0x11223344);
    uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    plat::reg::Preload(key, "Eight", plat::reg::REG_BINARY, eight, 8);
    uint8_t two[2] = {0xAB, 0xCD};
    plat::reg::Preload(key, "Two", plat::reg::REG_BINARY, two, 2);

    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\missing", &h), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TEST", &h), ERROR_SUCCESS) << "names compare without case";

    uint32_t word = 0;
    DWORD size = 4, type = 0;
    EXPECT_EQ(RegQueryValueExW(h, u"four", nullptr, &type, reinterpret_cast<BYTE*>(&word), &size), ERROR_SUCCESS);
    EXPECT_EQ(word, 0x11223344u);
    EXPECT_EQ(type, REG_DWORD);

    word = 0x55555555;
    // size is both input and output: the room in the buffer going in, the value's length coming
    // out. It has to be set again before each query.
    size = 4;
    EXPECT_EQ(RegQueryValueExW(h, u"Eight", nullptr, &type, reinterpret_cast<BYTE*>(&word), &size),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(word, 0x55555555u) << "nothing is copied when the buffer is short";

    // Cleared first because only two bytes are written: 0xAB and 0xCD land in the low bytes, which
    // reads as 0xCDAB on a little-endian machine.
    word = 0;
    size = 4;
    EXPECT_EQ(RegQueryValueExW(h, u"Two", nullptr, &type, reinterpret_cast<BYTE*>(&word), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(word, 0xCDABu);

    // Without a data pointer the call only asks for the length, so a size of 0 is no error and
    // comes back as 8.
    size = 0;
    EXPECT_EQ(RegQueryValueExW(h, u"Eight", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(RegQueryValueExW(h, u"None", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    uint32_t v = 7;
    EXPECT_EQ(RegSetValueExW(h, u"Written", 0, REG_BINARY, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    // The three preloaded values do not appear in the log; only the write through the API does.
    ASSERT_EQ(plat::reg::WriteLog().size(), 1u);
    EXPECT_EQ(plat::reg::WriteLog()[0].name, "Written");
    EXPECT_EQ(plat::reg::WriteLog()[0].type, plat::reg::REG_BINARY);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    // A closed handle is refused for a second close and for queries alike.
    EXPECT_NE(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_NE(RegQueryValueExW(h, u"Four", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
}

TEST_F(Win32StandIn, FilesOpenOnlyInsideTheSandbox) {
    EXPECT_EQ(
        CreateFileW(u"C:\\a.cfg", GENERIC_ALL, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
        INVALID_HANDLE_VALUE)
        << "no sandbox, no files";
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/orx_win32_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    plat::SetFileSandbox(folder);
    HANDLE h =
        CreateFileW(u"C:\\a.cfg", GENERIC_ALL, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(std::ifstream(std::string(folder) + "/a.cfg").good()) << "OPEN_ALWAYS creates the file";
    HANDLE relative = CreateFileW(u"a.cfg", GENERIC_ALL, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(relative, INVALID_HANDLE_VALUE) << "a bare name is in the current directory, the sandbox";
    // Both handles refer to the same file, yet each open counts separately.
    EXPECT_EQ(plat::win32::OpenFileHandles(), 2u);
    // Refused are another drive, climbing out with .. in an absolute or a relative path, and the
    // drive root without a file name. OPEN_ALWAYS would otherwise create the file.
    for (const char16_t* bad : {u"D:\\a.cfg", u"C:\\..\\a.cfg", u"..\\x", u"C:\\"})
        EXPECT_EQ(CreateFileW(bad, GENERIC_ALL, 0, nullptr, OPEN_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE)
            << plat::reg::Narrow(bad);
    EXPECT_EQ(CreateFileW(u"C:\\missing.cfg", GENERIC_ALL, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(CloseHandle(relative));
    EXPECT_FALSE(CloseHandle(h));
    // The file has to go first, since rmdir removes only an empty directory.
    std::remove((std::string(folder) + "/a.cfg").c_str());
    rmdir(folder);
}

} // namespace

namespace {

TEST_F(Win32StandIn, AProtectedKeyRefusesWritesButRecordsTheAttempt) {
    const std::string key = "\\Registry\\Machine\\System\\Protected";
    plat::reg::CreateKey(key);
    plat::win32::SetKeyWriteProtected(key, true);
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "system\\protected", &h), ERROR_SUCCESS);
    uint32_t v = 1;
    EXPECT_EQ(RegSetValueExW(h, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    // A refused write leaves neither a log entry nor a value in the store; only
    // RegistrySetAttempts shows it.
    EXPECT_TRUE(plat::reg::WriteLog().empty());
    EXPECT_FALSE(plat::reg::GetValue(key, "V"));
    // Protection is checked at each write, not at open, so the handle opened earlier can write
    // from here on.
    plat::win32::SetKeyWriteProtected(key, false);
    EXPECT_EQ(RegSetValueExW(h, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    RegCloseKey(h);
    const auto& attempts = plat::win32::RegistrySetAttempts();
    // Both tries are listed in order with their results, while the store's write log holds only
    // the one that succeeded.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].status, ERROR_ACCESS_DENIED);
    EXPECT_EQ(attempts[1].status, ERROR_SUCCESS);
    EXPECT_EQ(plat::reg::WriteLog().size(), 1u);
}

} // namespace
