// The request service, the display device's registry path and the hardware layer's services.
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/adapter_shared.h"
#include "hal_fixture.h"

namespace {

using orx_test::HalTest;
using RequestService = HalTest;
using RegistryPath = HalTest;
using HardwareServices = HalTest;

// Tests drive the driver's entry points against a simulated Windows platform and check both the
// answer and what was left untouched. Request tests go through Call into ServiceVideoIoctl, while
// registry and hardware tests call the hardware layer's functions directly. The platform side,
// such as display devices, registry contents, OS version and failing allocations, is set up
// through plat:: before the call, and its counters and write log are read afterwards. Outputs are
// prefilled with a pattern such as this word, so a stray write shows up; it equals four 0xA5
// bytes, which lets byte fills and word comparisons be mixed.
constexpr uint32_t kUnchanged = 0xA5A5A5A5;

// Passes the marker as the context argument and hands the lengths on as given, so a test can claim
// a length that differs from the real buffer.
uint32_t Call(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t* returned) {
    return ServiceVideoIoctl(HAL_CONTEXT_MARKER, code, in, inLength, out, outLength, returned);
}

// A refused request has to be free of side effects: the output, the returned length and both
// allocators are checked after it. HAL_NOTHING_TO_DO alone would not prove this, because the page
// release answers the same code after really freeing memory.
TEST_F(RequestService, UnknownCodesAndWrongLengthsAnswerOneAndChangeNothing) {
    struct Row {
        uint32_t code;
        uint32_t inLength;
        uint32_t outLength;
    };
    // The length rows sit next to accepted calls in other tests. The heap allocation record passes
    // with 48/48 and fails here with 48/47, the heap free record passes with 40/40 and fails with
    // 48/48, and the identity passes with 108 output bytes and fails with 64.
    const Row rows[] = {
        // Codes the system sends that the service does not know.
        {IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, 16, 16},
        {0x2320B8, 16, 16},
        {0x2320C0, 16, 16},
        {0x232628, 40, 40},
        {0x23262C, 16, 16},
        {0x232654, 16, 16},
        {0x232658, 16, 16},
        {0x2326FC, 16, 16},
        {0x232710, 16, 16},
        {0x232C0C, 16, 16},
        {UMD_REQUEST_QUERY_WORD, 4, 4},
        // Records of the wrong length.
        {UMD_REQUEST_PAGE_ALLOC, 32, 32},
        {UMD_REQUEST_PAGE_ALLOC, 40, 32},
        {UMD_REQUEST_PAGE_ALLOC, 32, 40},
        {UMD_REQUEST_VIDMEM_HEAP_ALLOC, 40, 40},
        {UMD_REQUEST_VIDMEM_HEAP_ALLOC, 48, 47},
        {UMD_REQUEST_VIDMEM_HEAP_FREE, 48, 48},
        {UMD_REQUEST_ADAPTER_IDENTITY, 0, 64},
        {IOCTL_VIDEO_SHARE_VIDEO_MEMORY, 4, 4},
        {UMD_REQUEST_REGISTRY_READ, 0, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.code << " " << r.inLength << "/" << r.outLength);
        // 32 words are 128 bytes, more than the longest length in the table (64), so a service
        // that wrongly used the claimed length would still stay inside the arrays and be caught by
        // the comparison.
        std::array<uint32_t, 32> in, out;
        in.fill(0x01010101);
        out.fill(kUnchanged);
        uint32_t returned = kUnchanged;
        EXPECT_EQ(Call(r.code, in.data(), r.inLength, out.data(), r.outLength, &returned), HAL_NOTHING_TO_DO);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t w) { return w == kUnchanged; }));
        EXPECT_EQ(returned, kUnchanged);
        EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
    }
}

TEST_F(RequestService, AnsweredCodesWithoutEffectLeaveTheOutputAlone) {
    std::array<uint8_t, 48> in, out;
    // Bytes run from 1 to 48, so they all differ and none equals the 0xA5 fill. A shifted, partial
    // or absent copy therefore cannot pass as a correct one.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i + 1);
    out.fill(0xA5);
    // Success here does not mean that the output was filled. A caller has to preset its record,
    // because the 24 bytes offered come back as they were.
    EXPECT_EQ(Call(IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, in.data(), 16, out.data(), 24, nullptr), HAL_OK);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ(Call(IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, in.data(), 16, nullptr, 0, nullptr), HAL_OK);
    // The video-memory heap records come back as they went in.
    EXPECT_EQ(Call(UMD_REQUEST_VIDMEM_HEAP_ALLOC, in.data(), 48, out.data(), 48, nullptr), HAL_OK);
    EXPECT_EQ(out, in);
    out.fill(0xA5);
    EXPECT_EQ(Call(UMD_REQUEST_VIDMEM_HEAP_FREE, in.data(), 40, out.data(), 40, nullptr), HAL_OK);
    EXPECT_EQ(std::memcmp(out.data(), in.data(), 40), 0);
    // Only 40 of the 48 bytes were offered, so byte 40 is the first one beyond the output and must
    // keep its fill.
    EXPECT_EQ(out[40], 0xA5);
}

TEST_F(RequestService, ShareAnswersTheAddressItselfAndIdentityIsFixed) {
    uint8_t target[4];
    // The second member carries the address of target as an integer, and the answer must be that
    // same address as a pointer. No new mapping is made that would have to be undone.
    VIDEO_SHARE_MEMORY share{nullptr, reinterpret_cast<uintptr_t>(target), 4096, nullptr};
    VIDEO_SHARE_MEMORY_INFORMATION info{};
    EXPECT_EQ(Call(IOCTL_VIDEO_SHARE_VIDEO_MEMORY, &share, sizeof share, &info, sizeof info, nullptr), HAL_OK);
    EXPECT_EQ(info.VirtualAddress, static_cast<void*>(target));

    // The buffer is 112 bytes but only 108 are offered, so the last four act as a guard against
    // writing too far.
    std::array<uint8_t, 112> identity;
    identity.fill(0xA5);
    EXPECT_EQ(Call(UMD_REQUEST_ADAPTER_IDENTITY, nullptr, 0, identity.data(), 108, nullptr), HAL_OK);
    // Value initialisation makes the expected record zero, so the 108 answered bytes must be zero
    // apart from the four set below. Read as little-endian 16-bit words, those are 0x5133 at
    // offset 2 and 0x1234 at offset 4.
    std::array<uint8_t, 112> expected{};
    expected[2] = 0x33;
    expected[3] = 0x51;
    expected[4] = 0x34;
    expected[5] = 0x12;
    for (size_t i = 108; i < 112; ++i)
        expected[i] = 0xA5;
    EXPECT_EQ(identity, expected);
}

TEST_F(RequestService, PageRequestAllocatesAndItsReleaseFrees) {
    PAGE_REQUEST in{};
    in.PageCount = 3;
    PAGE_REQUEST out;
    // The output starts as 0xA5 bytes, not zeros, so the test can tell words the service sets to 0
    // (Word5) from words it never writes (Word0).
    std::memset(&out, 0xA5, sizeof out);
    uint32_t returned = 0;
    ASSERT_EQ(Call(UMD_REQUEST_PAGE_ALLOC, &in, sizeof in, &out, sizeof out, &returned), HAL_OK);
    EXPECT_EQ(returned, sizeof(PAGE_REQUEST));
    EXPECT_EQ(out.PageCount, 3u);
    ASSERT_NE(out.Address, nullptr);
    EXPECT_EQ(out.Address4, out.Address);
    EXPECT_EQ(out.Address7, out.Address);
    EXPECT_EQ(out.Word5, 0u);
    EXPECT_EQ(out.Word0, kUnchanged) << "other words stay";
    // Three pages of 4096 bytes end at offset 12287, so this touches the last byte that the
    // request promises.
    static_cast<uint8_t*>(out.Address)[3 * 4096 - 1] = 1; // the whole range is usable
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 1u);
    // The release answers HAL_NOTHING_TO_DO even when it frees the block. Only the drop in live
    // blocks from 1 to 0 shows that it worked, so callers cannot use the result to tell the cases
    // apart.
    EXPECT_EQ(Call(UMD_REQUEST_PAGE_FREE, &out, sizeof out, nullptr, 0, nullptr), HAL_NOTHING_TO_DO);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);

    // Makes the next CRT allocation fail. The request still answers HAL_OK, so the null address is
    // the only sign of failure and callers must check it.
    plat::win32::CrtFailNth(1);
    ASSERT_EQ(Call(UMD_REQUEST_PAGE_ALLOC, &in, sizeof in, &out, sizeof out, &returned), HAL_OK);
    EXPECT_EQ(out.Address, nullptr) << "a failed allocation stores a null address";
    // A stack address stands in for a foreign pointer. The result is the same as for a real
    // release, so what this proves is that the service does not pass an unknown address on to the
    // allocator.
    int local = 0;
    out.Address = &local;
    EXPECT_EQ(Call(UMD_REQUEST_PAGE_FREE, &out, sizeof out, nullptr, 0, nullptr), HAL_NOTHING_TO_DO)
        << "an address the service did not hand out is left alone";
}

// Wraps the three shared-table requests. It holds no state of its own: the table lives in the
// service, so two SharedTable objects would act on the same items.
struct SharedTable {
    uint32_t Create(uint32_t count) { return Call(UMD_REQUEST_CREATE_SHARED_TABLE, &count, 4, nullptr, 0, nullptr); }
    void* Acquire(uint32_t index, uint32_t size, uint32_t* result = nullptr) {
        SHARED_ALLOC_ACQUIRE in{index, size, 0xC0DE};
        // The buffer starts as a non-null pattern, so a null result proves that the service wrote
        // null and did not merely leave the variable alone.
        void* buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(kUnchanged));
        uint32_t r = Call(UMD_REQUEST_ACQUIRE_SHARED, &in, sizeof in, &buffer, sizeof buffer, nullptr);
        if (result)
            *result = r;
        return buffer;
    }
    uint32_t Release(uint32_t index) { return Call(UMD_REQUEST_RELEASE_SHARED, &index, 4, nullptr, 0, nullptr); }
};

// Follows one item through its whole life: count 0, first acquire, shared acquire, two releases,
// then invalid again. A table of 3 accepts indexes 0 to 2.
TEST_F(RequestService, SharedAllocationsAreCountedPerItem) {
    SharedTable t;
    ASSERT_EQ(t.Create(3), HAL_OK);
    uint32_t result = kUnchanged;
    // An index out of range still answers HAL_OK on acquire and reports the problem only through
    // the null buffer, whereas release reports it in the result.
    EXPECT_EQ(t.Acquire(3, 16, &result), nullptr) << "index = count";
    EXPECT_EQ(result, HAL_OK);
    EXPECT_EQ(t.Release(3), UMD_SHARED_INDEX_INVALID);
    EXPECT_EQ(t.Release(1), UMD_SHARED_INDEX_INVALID) << "an item with count 0";

    auto* first = static_cast<uint8_t*>(t.Acquire(1, 64));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(std::all_of(first, first + 64, [](uint8_t b) { return b == 0; }));
    first[0] = 9;
    // The size counts only for the acquire that creates the buffer. The later 999 neither grows
    // nor clears it, so the 9 written above survives.
    EXPECT_EQ(t.Acquire(1, 999), first) << "a second acquire shares the buffer";
    EXPECT_EQ(first[0], 9);
    // The count is taken while the table and the buffer both exist, so it is compared relatively:
    // after the last release only the buffer goes and the table stays, hence live - 1.
    size_t live = plat::win32::CrtLiveBlocks();
    EXPECT_EQ(t.Release(1), HAL_OK);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), live) << "still held once";
    EXPECT_EQ(t.Release(1), HAL_OK);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), live - 1) << "freed by the second release";
    EXPECT_EQ(t.Release(1), UMD_SHARED_INDEX_INVALID);

    // An item whose allocation failed must not keep a count of 1. Otherwise a release would be
    // accepted for a buffer that does not exist, and the next acquire would share a null pointer.
    plat::win32::CrtFailNth(1);
    EXPECT_EQ(t.Acquire(2, 32), nullptr);
    EXPECT_EQ(t.Release(2), UMD_SHARED_INDEX_INVALID) << "the failed acquire cleared the item";
    EXPECT_NE(t.Acquire(2, 32), nullptr);
    EXPECT_EQ(t.Release(2), HAL_OK);
}

TEST_F(RequestService, SharedTableWithoutCreationOrWithFailedCreationHasNoItems) {
    SharedTable t;
    // Relies on no table having been created before the test starts. Acquire and release must cope
    // with that state just as they do with an index out of range.
    EXPECT_EQ(t.Acquire(0, 8), nullptr);
    EXPECT_EQ(t.Release(0), UMD_SHARED_INDEX_INVALID);
    plat::win32::CrtFailNth(1);
    EXPECT_EQ(t.Create(2), HAL_NOTHING_TO_DO);
    EXPECT_EQ(t.Acquire(0, 8), nullptr);
    ASSERT_EQ(t.Create(2), HAL_OK);
    EXPECT_NE(t.Acquire(0, 8), nullptr);
    ASSERT_EQ(t.Create(1), HAL_OK) << "a new table replaces the old one and its buffers";
    // The item acquired from the old table was never released, so a single live block means that
    // both the old table and its buffer were freed and only the new table remains.
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 1u);
}

// ---- registry path

TEST_F(RegistryPath, FindDisplayDeviceKeyTakesThePrimaryDevice) {
    // The primary device is deliberately second and the first is only attached to the desktop, so
    // taking the first entry or testing the wrong flag would give the wrong key and id.
    plat::win32::SetDisplayDevices({
        {"\\\\.\\DISPLAY1", "secondary", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "PCI\\VEN_1&DEV_1111",
         "\\Registry\\Machine\\System\\Other\\0000"},
        {"\\\\.\\DISPLAY2", "primary", DISPLAY_DEVICE_PRIMARY_DEVICE, "PCI\\VEN_5133&DEV_3A4B&SUBSYS_0",
         "\\REGISTRY\\MACHINE\\System\\CurrentControlSet\\Control\\Video\\{AB}\\0001"},
    });
    std::array<char, REGISTRY_PATH_BYTES> path;
    path.fill('#');
    uint32_t id = 0;
    ASSERT_EQ(FindDisplayDeviceKey(path, &id), 1u);
    EXPECT_STREQ(path.data(), "system\\currentcontrolset\\control\\video\\{ab}\\0001");
    EXPECT_EQ(id, 0x3A4Bu);

    plat::win32::SetDisplayDevices({{"d", "t", DISPLAY_DEVICE_PRIMARY_DEVICE, "NO-ID", "Software\\Keyed\\X"}});
    // A non-zero start value shows that the id is left alone when the device string has none.
    // Callers must therefore set their own default first.
    id = 77;
    ASSERT_EQ(FindDisplayDeviceKey(path, &id), 1u);
    EXPECT_STREQ(path.data(), "software\\keyed\\x") << "a key without the machine prefix is taken whole";
    EXPECT_EQ(id, 77u) << "no \"&DEV_\", no id";

    plat::win32::SetDisplayDevices({{"d", "t", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, "", "k"}});
    EXPECT_EQ(FindDisplayDeviceKey(path, &id), 0u) << "no primary device";
}

TEST_F(RegistryPath, WithoutDisplayDevicesNothingIsReadOrWritten) {
    // The value exists under the device key, so a read that got there without finding a display
    // device would return 5 and not 0.
    plat::reg::PreloadDword(DeviceKey(), "VKTDW_HWTnLEnable", 5);
    plat::win32::SetDisplayDevices({});
    std::array<char, REGISTRY_PATH_BYTES> path{};
    uint32_t id = 0;
    EXPECT_EQ(FindDisplayDeviceKey(path, &id), 0u);
    // The return value is the data itself and this variable is only the found flag. It starts at 9
    // to show that a miss clears it, which is how a caller tells a missing value from a stored 0.
    uint32_t found = 9;
    EXPECT_EQ(RegReadDword(u"VKTDW_HWTnLEnable", &found), 0u);
    EXPECT_EQ(found, 0u);
    uint32_t value = 1;
    RegWriteValue(u"VKTDW_HWTnLEnable", &value, 4);
    EXPECT_TRUE(plat::reg::WriteLog().empty());
    EXPECT_EQ(plat::win32::RegistryOpenCalls(), 0u);
}

TEST_F(RegistryPath, OsClassFromTheVersion) {
    struct Row {
        uint32_t platform, major, minor;
        const char* servicePack;
        uint32_t osClass;
    };
    const Row rows[] = {
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "", 1},   {VER_PLATFORM_WIN32_WINDOWS, 4, 0, " a", 1},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "B", 2},  {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "C", 2},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, "D", 0},  {VER_PLATFORM_WIN32_WINDOWS, 4, 10, "", 10},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, "", 10}, {VER_PLATFORM_WIN32_WINDOWS, 5, 0, "", 0},
        {VER_PLATFORM_WIN32_NT, 4, 0, "", 100},      {VER_PLATFORM_WIN32_NT, 5, 1, "", 110},
        {VER_PLATFORM_WIN32_NT, 6, 0, "", 200},      {VER_PLATFORM_WIN32_NT, 7, 0, "", 0},
        {VER_PLATFORM_WIN32s, 4, 0, "", 0},
    };
    for (const Row& r : rows) {
        plat::win32::SetVersion(r.platform, r.major, r.minor, 1, r.servicePack);
        EXPECT_EQ(GetOsClass(), r.osClass)
            << r.platform << " " << r.major << "." << r.minor << " '" << r.servicePack << "'";
    }
}

// The same name holds 1 in the device key and 2 in its subkey, so the value read tells which key
// was opened. Version 4.10 is class 10 in the table above and switches both reads and writes to
// the subkey.
TEST_F(RegistryPath, The9xClassUsesTheOptionsSubkey) {
    plat::reg::PreloadDword(DeviceKey(), "Value", 1);
    plat::reg::PreloadDword(DeviceKey() + "\\OPTIONS", "Value", 2);
    uint32_t found = 0;
    EXPECT_EQ(RegReadDword(u"Value", &found), 1u);
    plat::win32::SetVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1, "");
    EXPECT_EQ(RegReadDword(u"Value", &found), 2u);
    EXPECT_EQ(found, 1u);
    uint32_t data = 3;
    RegWriteValue(u"Written", &data, 4);
    ASSERT_EQ(plat::reg::WriteLog().size(), 1u);
    EXPECT_EQ(plat::reg::WriteLog()[0].key, plat::reg::NormaliseKey(DeviceKey() + "\\options"));
}

// The size decides, not the type: four bytes are accepted as REG_DWORD or REG_BINARY and read as
// little-endian, so 44 33 22 11 gives 0x11223344. Other sizes are refused and leave the caller's
// value as it was, with no truncation or widening.
TEST_F(HardwareServices, RegistryValuesOfAnyTypeAndSize) {
    struct Row {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data; // empty with present=false: no value at all
        bool present;
        uint32_t result;
        uint32_t value;
    };
    const Row rows[] = {
        {"dword", REG_DWORD, {0x44, 0x33, 0x22, 0x11}, true, HAL_OK, 0x11223344},
        {"binary4", REG_BINARY, {0x44, 0x33, 0x22, 0x11}, true, HAL_OK, 0x11223344},
        {"binary2", REG_BINARY, {0xCD, 0xAB}, true, HAL_NOTHING_TO_DO, kUnchanged},
        {"binary1", REG_BINARY, {0xFF}, true, HAL_NOTHING_TO_DO, kUnchanged},
        {"binary8", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8}, true, HAL_NOTHING_TO_DO, kUnchanged},
        {"empty", REG_BINARY, {}, true, HAL_NOTHING_TO_DO, kUnchanged},
        {"string", REG_SZ, {'a', 0, 'b', 0, 0, 0}, true, HAL_NOTHING_TO_DO, kUnchanged},
        {"absent", REG_DWORD, {}, false, HAL_NOTHING_TO_DO, kUnchanged},
    };
    HAL_CONTEXT context{};
    context.Marker = HAL_CONTEXT_MARKER;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::reg::Reset();
        // The key is recreated after the reset, so the absent row fails for want of the value and
        // not for want of the key.
        plat::reg::CreateKey(DeviceKey());
        if (r.present)
            plat::reg::Preload(DeviceKey(), "Setting", r.type, r.data.data(), r.data.size());
        uint32_t value = kUnchanged;
        EXPECT_EQ(ReadRegistryDword(&context, 0, u"Setting", &value), r.result);
        EXPECT_EQ(value, r.value);
    }
    EXPECT_TRUE(plat::reg::WriteLog().empty());
}

// The first member of the request is the view mask, and only bit 0 leads to a write. Mask 2
// answers HAL_OK although nothing is stored, while mask 3 writes. Missing data or a size of 0 is
// refused with HAL_NOTHING_TO_DO instead.
TEST_F(HardwareServices, WriteRegistryValueRefusesEmptyDataAndFollowsTheViewMask) {
    plat::reg::CreateKey(DeviceKey());
    uint32_t data = 0x01020304;
    REGISTRY_WRITE_REQUEST noData{1, u"A", REG_DWORD, nullptr, 4};
    REGISTRY_WRITE_REQUEST noSize{1, u"B", REG_DWORD, &data, 0};
    REGISTRY_WRITE_REQUEST view1{2, u"C", REG_DWORD, &data, 4};
    REGISTRY_WRITE_REQUEST view0{3, u"D", REG_DWORD, &data, 4};
    EXPECT_EQ(WriteRegistryValue(nullptr, &noData), HAL_NOTHING_TO_DO);
    EXPECT_EQ(WriteRegistryValue(nullptr, &noSize), HAL_NOTHING_TO_DO);
    EXPECT_EQ(WriteRegistryValue(nullptr, &view1), HAL_OK);
    EXPECT_TRUE(plat::reg::WriteLog().empty());
    EXPECT_EQ(WriteRegistryValue(nullptr, &view0), HAL_OK);
    ASSERT_EQ(plat::reg::WriteLog().size(), 1u);
    const auto& w = plat::reg::WriteLog()[0];
    EXPECT_EQ(w.name, "D");
    // The request asks for REG_DWORD, yet the value is stored as REG_BINARY. Reading it back still
    // works because the DWORD read goes by size and not by type.
    EXPECT_EQ(w.type, plat::reg::REG_BINARY);
    EXPECT_EQ(w.data, (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST_F(HardwareServices, ReadWithWriteBackWritesTheCallersValueOnlyWhenMissing) {
    plat::reg::PreloadDword(DeviceKey(), "Present", 5);
    uint32_t value = 0x77;
    // The second argument selects the view and the third is the write-back flag. A value that is
    // found replaces the caller's 0x77; the caller's value acts as the default when none is found.
    ReadRegistryDwordWriteBack(nullptr, 0, 1, u"Present", &value);
    EXPECT_EQ(value, 5u);
    value = 0x77;
    ReadRegistryDwordWriteBack(nullptr, 0, 0, u"Missing", &value);
    ReadRegistryDwordWriteBack(nullptr, 1, 1, u"Missing", &value);
    EXPECT_TRUE(plat::reg::WriteLog().empty()) << "no flag, or a view whose mask has bit 0 clear";
    ReadRegistryDwordWriteBack(nullptr, 0, 1, u"Missing", &value);
    EXPECT_EQ(value, 0x77u);
    ASSERT_EQ(plat::reg::WriteLog().size(), 1u);
    EXPECT_EQ(plat::reg::WriteLog()[0].name, "Missing");
    EXPECT_EQ(plat::reg::WriteLog()[0].data, (std::vector<uint8_t>{0x77, 0, 0, 0}));
}

// A batch reads every type and size as the one-by-one read does, from one opening of the key.
TEST_F(HardwareServices, ABatchReadsAsTheSingleReadDoesFromOneOpening) {
    // Values of 4, 2, 8 and 0 bytes, plus a name that is never stored, cover the accepted size and
    // the refused cases.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> values = {
        {"dword", {0x44, 0x33, 0x22, 0x11}},
        {"binary2", {0xCD, 0xAB}},
        {"binary8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"empty", {}},
    };
    for (const auto& [name, data] : values)
        plat::reg::Preload(DeviceKey(), name, REG_BINARY, data.data(), data.size());
    const char16_t* names[] = {u"dword", u"binary2", u"binary8", u"empty", u"absent"};
    std::vector<std::pair<uint32_t, uint32_t>> single, batched; // result, value
    for (const char16_t* name : names) {
        uint32_t value = kUnchanged;
        uint32_t result = ReadRegistryDword(nullptr, 0, name, &value);
        single.emplace_back(result, value);
    }
    // The counters are sampled after the single reads, which open the key themselves, so the
    // differences below belong to the batch alone: one opening and one device enumeration call for
    // five reads.
    const size_t opensBefore = plat::win32::RegistryOpenCalls();
    const size_t enumsBefore = plat::win32::EnumDisplayDevicesCalls();
    REGISTRY_BATCH batch{};
    OpenRegistryBatch(nullptr, 0, &batch);
    ASSERT_NE(batch.Key, nullptr);
    for (const char16_t* name : names) {
        uint32_t value = kUnchanged;
        uint32_t result = ReadRegistryDwordIn(&batch, name, &value);
        batched.emplace_back(result, value);
    }
    CloseRegistryBatch(&batch);
    EXPECT_EQ(batched, single);
    EXPECT_EQ(batched[0], std::make_pair(static_cast<uint32_t>(HAL_OK), 0x11223344u));
    EXPECT_EQ(plat::win32::RegistryOpenCalls() - opensBefore, 1u);
    EXPECT_EQ(plat::win32::EnumDisplayDevicesCalls() - enumsBefore, 1u);
    EXPECT_EQ(plat::win32::OpenRegistryKeys(), 0u);
    // Closing clears the handle in the batch, so a closed batch looks the same as one that never
    // found a key.
    EXPECT_EQ(batch.Key, nullptr);
}

// Uses the same four requests as the single-write test, so the two paths must keep the same rules
// for data, size and view mask. A change to one has to be made in the other.
TEST_F(HardwareServices, ABatchWritesAsWriteRegistryValueDoes) {
    plat::reg::CreateKey(DeviceKey());
    uint32_t data = 0x01020304;
    REGISTRY_WRITE_REQUEST noData{1, u"A", REG_DWORD, nullptr, 4};
    REGISTRY_WRITE_REQUEST noSize{1, u"B", REG_DWORD, &data, 0};
    REGISTRY_WRITE_REQUEST view1{2, u"C", REG_DWORD, &data, 4};
    REGISTRY_WRITE_REQUEST view0{3, u"D", REG_DWORD, &data, 4};
    REGISTRY_BATCH batch{};
    OpenRegistryBatch(nullptr, 0, &batch);
    EXPECT_EQ(WriteRegistryValueIn(&batch, &noData), HAL_NOTHING_TO_DO);
    EXPECT_EQ(WriteRegistryValueIn(&batch, &noSize), HAL_NOTHING_TO_DO);
    EXPECT_EQ(WriteRegistryValueIn(&batch, &view1), HAL_OK);
    EXPECT_TRUE(plat::reg::WriteLog().empty());
    EXPECT_EQ(WriteRegistryValueIn(&batch, &view0), HAL_OK);
    uint32_t back = 0;
    EXPECT_EQ(ReadRegistryDwordIn(&batch, u"D", &back), HAL_OK) << "a write is read back within the batch";
    EXPECT_EQ(back, data);
    CloseRegistryBatch(&batch);
    ASSERT_EQ(plat::reg::WriteLog().size(), 1u);
    const auto& w = plat::reg::WriteLog()[0];
    EXPECT_EQ(w.name, "D");
    EXPECT_EQ(w.type, plat::reg::REG_BINARY);
    EXPECT_EQ(w.data, (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST_F(HardwareServices, ABatchWithoutADisplayDeviceReadsAndWritesNothing) {
    plat::reg::PreloadDword(DeviceKey(), "Present", 5);
    plat::win32::SetDisplayDevices({});
    REGISTRY_BATCH batch{};
    OpenRegistryBatch(nullptr, 0, &batch);
    // A failed opening is reported only by the null key. The later calls must accept such a batch,
    // including the close, so callers need no check of their own.
    EXPECT_EQ(batch.Key, nullptr);
    uint32_t value = kUnchanged;
    EXPECT_EQ(ReadRegistryDwordIn(&batch, u"Present", &value), HAL_NOTHING_TO_DO);
    EXPECT_EQ(value, kUnchanged);
    uint32_t data = 1;
    REGISTRY_WRITE_REQUEST request{1, u"Present", REG_DWORD, &data, 4};
    WriteRegistryValueIn(&batch, &request);
    CloseRegistryBatch(&batch);
    EXPECT_TRUE(plat::reg::WriteLog().empty());
    EXPECT_EQ(plat::win32::RegistryOpenCalls(), 0u);
}

TEST_F(HardwareServices, ReadAdapterIdentityMapsTheAdapterInformation) {
    UMD_ADAPTER_INFO info;
    auto* in = reinterpret_cast<uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        in[i] = static_cast<uint8_t>(i + 1); // every byte differs
    HAL_CONTEXT context{};
    context.AdapterInfo = &info;
    // The result is taken as raw bytes prefilled with 0xEE, so gaps that the mapping skips can be
    // checked as well as the named members.
    std::array<uint8_t, sizeof(ADAPTER_IDENTITY)> out;
    out.fill(0xEE);
    ASSERT_EQ(ReadAdapterIdentity(&context, reinterpret_cast<ADAPTER_IDENTITY*>(out.data())), HAL_OK);

    std::array<uint8_t, sizeof(ADAPTER_IDENTITY)> expected;
    expected.fill(0xEE); // bytes 36 to 43 and from 78 on are not written
    // Copies n bytes of the source at offset src to offset to in the expected record. The two
    // layouts drift apart, so the offsets have to be given in pairs.
    auto from = [&](size_t to, size_t src, size_t n) {
        for (size_t i = 0; i < n; ++i)
            expected[to + i] = in[src + i];
    };
    from(0, 2, 8);
    from(8, 10, 2);
    // One source byte becomes a 16-bit field with a zero high byte. Byte 13 holds 14, so offsets
    // 10 and 11 must be 14 and 0; source byte 12 is skipped.
    expected[10] = in[13];
    expected[11] = 0;
    from(12, 14, 4);
    from(16, 20, 20);
    from(44, 48, 4);
    // These 16 bytes are written as zeros and have no source, unlike the gaps that keep 0xEE.
    std::fill(expected.begin() + 48, expected.begin() + 64, 0);
    from(64, 68, 12);
    expected[76] = in[80];
    expected[77] = in[84];
    EXPECT_EQ(out, expected);

    auto* identity = reinterpret_cast<ADAPTER_IDENTITY*>(out.data());
    EXPECT_EQ(identity->VendorId, info.VendorId);
    EXPECT_EQ(identity->SubsystemId, info.SubsystemId);
    EXPECT_EQ(identity->AgpCapability, info.AgpCapability);

    context.AdapterInfo = nullptr;
    EXPECT_EQ(ReadAdapterIdentity(&context, identity), HAL_NOTHING_TO_DO);
}

TEST_F(HardwareServices, PoolBlocksComeFromThePrivateHeap) {
    POOL_BLOCK_REQUEST request{11, 28 * 4, 0, nullptr, nullptr};
    ASSERT_EQ(AllocPoolBlock(nullptr, &request), HAL_OK);
    ASSERT_NE(request.Result, nullptr);
    EXPECT_TRUE(plat::win32::HeapIsLive(GetPrivateHeap(), request.Result));
    const auto* bytes = static_cast<const uint8_t*>(request.Result);
    EXPECT_TRUE(std::all_of(bytes, bytes + 112, [](uint8_t b) { return b == 0; }));
    POOL_BLOCK_RELEASE release{11, request.Result};
    EXPECT_EQ(FreePoolBlock(nullptr, &release), HAL_OK);
    // The release clears the caller's pointer, so releasing the same record again finds null and
    // answers HAL_NOTHING_TO_DO without a double free.
    EXPECT_EQ(release.Block, nullptr);
    EXPECT_EQ(FreePoolBlock(nullptr, &release), HAL_NOTHING_TO_DO);

    // With size 0 the result is non-null but points at the request itself, which is not heap
    // memory. It serves only as a sign of success and lives no longer than the request.
    POOL_BLOCK_REQUEST empty{12, 0, 0, nullptr, nullptr};
    EXPECT_EQ(AllocPoolBlock(nullptr, &empty), HAL_OK);
    EXPECT_EQ(empty.Result, &empty) << "size 0: the request stands as the block";

    plat::win32::HeapFailNth(1);
    // The stale non-null result shows that a failed allocation writes null and does not leave an
    // old pointer behind.
    request.Result = &request;
    EXPECT_EQ(AllocPoolBlock(nullptr, &request), HAL_HW_FAILED);
    EXPECT_EQ(request.Result, nullptr);
}

TEST_F(HardwareServices, TranslationAnswersTheAddressItself) {
    uint8_t memory[16];
    TRANSLATE_REQUEST request{nullptr, memory + 4, 8, nullptr};
    EXPECT_EQ(TranslateAddress(nullptr, &request), HAL_OK);
    EXPECT_EQ(request.TranslatedAddress, memory + 4);
    EXPECT_EQ(ReleaseTranslation(nullptr, &request), HAL_OK);
    EXPECT_EQ(ContextCreateHook(nullptr, 22), HAL_OK);
}

// The direct-hardware services: what each sends, what it answers and which words it writes.
TEST_F(HardwareServices, DirectHardwareServicesAnswerAsTheServiceDoes) {
    // Only the kind 8 context points to this record. Its GPU count and base word are what the
    // per-GPU translation must hand back, and the kind 4 context shows what happens without it.
    ADAPTER_SHARED_RECORD shared{};
    shared.GpuCount = 2;
    shared.BaseWord = 0x00C0FFEE;
    HAL_CONTEXT kind8{};
    kind8.Marker = HAL_CONTEXT_MARKER;
    kind8.Kind = HAL_CONTEXT_KIND_SHARED;
    kind8.AdapterShared = &shared;
    HAL_CONTEXT kind4{};
    kind4.Kind = HAL_CONTEXT_KIND_DEVICE;

    uint8_t gpuMemory[2][64];
    auto sentinel = reinterpret_cast<void*>(uintptr_t{0x5A5A5A5A});
    // The lambdas capture the locals by reference and run later, in table order. Order matters:
    // freeing the ranges uses the record the first row filled, and the short-buffer row reuses the
    // addresses set by the row before it.
    struct Row {
        const char* what;
        std::function<uint32_t()> run;
        uint32_t result;
        std::vector<uint32_t> unserved; // codes the call sent that the service does not serve
        std::function<void()> check;
    };
    ACCESS_RANGES_RECORD ranges{};
    APERTURE_INFO aperture{{0x11, 0x22}, 0x33, 0x44};
    GPU_ADDRESS_ENTRY entries[3] = {{0xAAAA0000u, 64, sentinel}, {0xBBBB0000u, 64, sentinel}, {0, 0, sentinel}};
    GPU_ADDRESS_REQUEST gpus{};
    const Row rows[] = {
        {"access ranges: the service maps nothing, so both windows stay null",
         [&] {
             ranges = ACCESS_RANGES_RECORD{7, {1, 2, 3}, 9, sentinel, sentinel};
             return QueryAccessRanges(&kind8, &ranges);
         },
         HAL_OK,
         {},
         [&] {
             EXPECT_EQ(ranges.RegisterWindow, nullptr);
             EXPECT_EQ(ranges.MemoryWindow, nullptr);
             EXPECT_EQ(ranges.Process, 7u);
         }},
        {"freeing the access ranges is not served",
         [&] { return FreeAccessRanges(&kind8, &ranges); },
         HAL_HW_FAILED,
         {IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES},
         [] {}},
        {"aperture: base 0, 128 MB",
         [&] { return QueryApertureInfo(&kind8, &aperture); },
         HAL_OK,
         {},
         [&] {
             EXPECT_EQ(aperture.Words[0], 0x11u) << "words 0 and 1 untouched";
             EXPECT_EQ(aperture.Words[1], 0x22u);
             EXPECT_EQ(aperture.Base, 0u);
             // 0x8000000 is 134217728 bytes, that is 128 * 1024 * 1024.
             EXPECT_EQ(aperture.Bytes, 0x8000000u);
         }},
        {"the shared word: the query fails, so 0", [&] { return QuerySharedWord(&kind8); }, 0, {}, [] {}},
        {"per-GPU translations: two GPUs in a 24-byte buffer",
         [&] {
             entries[0].Address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gpuMemory[0]));
             entries[1].Address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gpuMemory[1]));
             gpus = GPU_ADDRESS_REQUEST{2 * sizeof(GPU_ADDRESS_ENTRY), 0, 0, entries};
             return TranslateGpuAddresses(&kind8, &gpus);
         },
         HAL_OK,
         {},
         [&] {
             EXPECT_EQ(gpus.GpuCount, 2u);
             EXPECT_EQ(gpus.BaseWord, 0x00C0FFEEu);
             EXPECT_EQ(reinterpret_cast<uintptr_t>(entries[0].Translated), uintptr_t{entries[0].Address});
             EXPECT_EQ(reinterpret_cast<uintptr_t>(entries[1].Translated), uintptr_t{entries[1].Address});
             // The third entry is outside the offered length and beyond the GPU count of 2, so it
             // guards against a loop that runs too far.
             EXPECT_EQ(entries[2].Translated, sentinel) << "nothing past the GPU count";
         }},
        {"per-GPU translations: a buffer one entry short writes no entry",
         [&] {
             entries[0].Translated = entries[1].Translated = sentinel;
             // One byte less than two entries. The first entry would still fit, but the length is
             // judged as a whole, so neither entry may be translated.
             gpus = GPU_ADDRESS_REQUEST{2 * sizeof(GPU_ADDRESS_ENTRY) - 1, 0, 0, entries};
             return TranslateGpuAddresses(&kind8, &gpus);
         },
         HAL_FAILED,
         {},
         [&] {
             EXPECT_EQ(gpus.GpuCount, 2u) << "the count is still answered";
             EXPECT_EQ(entries[0].Translated, sentinel);
             EXPECT_EQ(entries[1].Translated, sentinel);
         }},
        {"per-GPU translations without an adapter-shared record",
         [&] {
             // The buffer has room for three entries, so the failure can only come from the
             // missing record and not from the length.
             gpus = GPU_ADDRESS_REQUEST{sizeof entries, 0, 0, entries};
             return TranslateGpuAddresses(&kind4, &gpus);
         },
         HAL_FAILED,
         {},
         [&] { EXPECT_EQ(gpus.GpuCount, 0u); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Clears the codes recorded by the previous row; without this the unserved request of the
        // second row would also appear in the lists compared later.
        ResetRequestServiceState();
        EXPECT_EQ(r.run(), r.result);
        EXPECT_EQ(UnservedRequestCodes(), r.unserved);
        r.check();
    }
}

// Kinds 8 and 18 are linked, and 7 and 21 are not. For a linked kind the link record receives the
// block and the marker, and its first word, 0x1234, is copied to the peer; for the others both
// records stay zero.
TEST_F(HardwareServices, LinkedPoolKindsEnterTheBlockIntoTheLinkRecord) {
    struct Row {
        uint32_t kind;
        bool linked;
    };
    for (const Row r : {Row{8, true}, Row{18, true}, Row{7, false}, Row{21, false}}) {
        SCOPED_TRACE(r.kind);
        POOL_LINK_PEER peer{};
        POOL_BLOCK_LINK link{0x1234, {}, nullptr, 0, &peer};
        POOL_BLOCK_REQUEST request{r.kind, 16, 0, &link, nullptr};
        ASSERT_EQ(AllocPoolBlock(nullptr, &request), HAL_OK);
        EXPECT_EQ(link.Block, r.linked ? request.Result : nullptr);
        EXPECT_EQ(link.Marker, r.linked ? 0xDEADBEEFu : 0u);
        EXPECT_EQ(peer.LinkWord, r.linked ? 0x1234u : 0u);
        POOL_BLOCK_RELEASE release{r.kind, request.Result};
        FreePoolBlock(nullptr, &release);
    }
    // A link record without a peer, and a failed allocation that leaves the link alone.
    POOL_BLOCK_LINK alone{0x55, {}, nullptr, 0, nullptr};
    POOL_BLOCK_REQUEST request{8, 16, 0, &alone, nullptr};
    ASSERT_EQ(AllocPoolBlock(nullptr, &request), HAL_OK);
    EXPECT_EQ(alone.Block, request.Result);
    POOL_BLOCK_RELEASE release{8, request.Result};
    FreePoolBlock(nullptr, &release);
    // The record still holds the earlier block and marker, so it is reset first. The request keeps
    // pointing to it, which makes any write by the failing allocation visible.
    alone = POOL_BLOCK_LINK{0x55, {}, nullptr, 0, nullptr};
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(AllocPoolBlock(nullptr, &request), HAL_HW_FAILED);
    EXPECT_EQ(alone.Block, nullptr);
    EXPECT_EQ(alone.Marker, 0u);
}

} // namespace

namespace {

TEST_F(RequestService, ProcessStateResetReleasesTheHeapAndTheSharedTable) {
    uint32_t count = 2;
    // These calls pass 0 as the context, not the marker, so the table requests do not depend on
    // the marker.
    ASSERT_EQ(ServiceVideoIoctl(0, UMD_REQUEST_CREATE_SHARED_TABLE, &count, 4, nullptr, 0, nullptr), HAL_OK);
    SHARED_ALLOC_ACQUIRE acquire{0, 16, 0};
    void* buffer = nullptr;
    ServiceVideoIoctl(0, UMD_REQUEST_ACQUIRE_SHARED, &acquire, sizeof acquire, &buffer, sizeof buffer, nullptr);
    ASSERT_NE(buffer, nullptr);
    void* block = nullptr;
    // The tagged block and the shared buffer are deliberately still held when the reset runs, so
    // the counts of 0 below show that the reset itself gives up outstanding memory.
    ASSERT_EQ(AllocTagged(8, TAG_GENERAL, &block), HAL_OK);

    ResetDriverProcessState();
    EXPECT_EQ(GetPrivateHeap(), nullptr);
    EXPECT_EQ(plat::win32::HeapCount(), 0u);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
    // Item 0 was held once before the reset, so its release would have succeeded then. The invalid
    // answer shows that the table is gone and not just freed behind a stale pointer.
    uint32_t index = 0;
    EXPECT_EQ(ServiceVideoIoctl(0, UMD_REQUEST_RELEASE_SHARED, &index, 4, nullptr, 0, nullptr),
              UMD_SHARED_INDEX_INVALID)
        << "no table after the reset";
}

} // namespace
