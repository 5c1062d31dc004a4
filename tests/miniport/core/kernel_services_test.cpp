// The kernel service layer: the guarantee each wrapper adds.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "miniport/core/kernel_services.h"
#include "platform/kernel/guarded.h"
#include "support/kernel_fixture.h"

namespace {

using KernelServicesTest = orx_test::KernelTest;

TEST_F(KernelServicesTest, RoundUpToPage) {
    // Zero stays zero and an exact multiple is not pushed to the next page. 0x12345 lies between
    // 0x12000 and 0x13000 and becomes 0x13000.
    struct {
        ULONG in, out;
    } rows[] = {{0, 0}, {1, 4096}, {4095, 4096}, {4096, 4096}, {4097, 8192}, {0x12345, 0x13000}};
    for (auto r : rows)
        EXPECT_EQ(RoundUpToPage(r.in), r.out) << r.in;
}

// The addresses are plain numbers with no memory behind them, so the header has to be computed
// from the address value without touching the buffer.
TEST_F(KernelServicesTest, MdlHeaderBuiltInPlace) {
    // The page count depends on the offset as well as on the length: 16 bytes at 0x1FF8 end at
    // 0x2008 and cross a boundary, so they need two pages, while 4096 bytes need one page at
    // 0x3000 but two at 0x3001.
    struct {
        uintptr_t address;
        ULONG bytes;
        ULONG pages;
        uintptr_t start;
        ULONG offset;
    } rows[] = {
        {0x1FF8, 16, 2, 0x1000, 0xFF8},
        {0x3000, 4096, 1, 0x3000, 0},
        {0x3001, 4096, 2, 0x3000, 1},
        {0x5000, 0, 0, 0x5000, 0},
    };
    for (auto r : rows) {
        MDL mdl;
        // Garbage beforehand shows that the function sets each checked field itself and does not
        // rely on zeroed memory.
        std::memset(&mdl, 0xEE, sizeof mdl);
        InitMdlHeader(&mdl, reinterpret_cast<PVOID>(r.address), r.bytes);
        EXPECT_EQ(mdl.Next, nullptr);
        // The size covers the header plus one pointer-sized entry per page, so it differs between
        // 32-bit and 64-bit builds.
        EXPECT_EQ(mdl.Size, static_cast<CSHORT>(sizeof(MDL) + r.pages * sizeof(ULONG_PTR))) << std::hex << r.address;
        EXPECT_EQ(mdl.MdlFlags, 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(mdl.StartVa), r.start);
        EXPECT_EQ(mdl.ByteOffset, r.offset);
        EXPECT_EQ(mdl.ByteCount, r.bytes);
    }
#if UINTPTR_MAX == 0xFFFFFFFFu
    MDL mdl;
    InitMdlHeader(&mdl, reinterpret_cast<PVOID>(0x1FF8), 16);
    // 28 bytes of header plus two 4-byte page entries.
    EXPECT_EQ(mdl.Size, 36) << "two pages on the 32-bit target";
#endif
}

TEST_F(KernelServicesTest, ContiguousMemoryRefusesCacheTypesSixAndAbove) {
    PHYSICAL_ADDRESS low{}, high{}, boundary{};
    high.QuadPart = 0xFFFFFFFF;
    for (int cache : {6, 7, 100}) {
        EXPECT_EQ(AllocateContiguousMemory(nullptr, 4096, low, high, boundary, static_cast<MEMORY_CACHING_TYPE>(cache)),
                  nullptr);
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
    }
    void* block = AllocateContiguousMemory(nullptr, 4096, low, high, boundary, MmCached);
    ASSERT_NE(block, nullptr);
    // The cache type passed to the free is checked like the one passed to the allocation, so a
    // wrong type leaves the block allocated. It has to be freed again with a valid type.
    FreeContiguousMemory(nullptr, block, 4096, static_cast<MEMORY_CACHING_TYPE>(6));
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 1u) << "a free with cache type 6 does nothing";
    EXPECT_NE(GetPhysicalAddress(block).QuadPart, 0);
    FreeContiguousMemory(nullptr, block, 4096, MmCached);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
}

TEST_F(KernelServicesTest, PoolWrappers) {
    FreePool(nullptr); // ignored
    void* p = AllocatePool(PagedPool, 40, ORX_POOL_TAG);
    ASSERT_NE(p, nullptr);
    // The tag is written as a number instead of ORX_POOL_TAG, so a changed constant would show up
    // here as zero blocks.
    EXPECT_EQ(plat::PoolLiveBlocks(PagedPool, 0x7A54), 1u);
    FreePool(p);
    EXPECT_EQ(plat::PoolLiveBlocks(), 0u);
}

TEST_F(KernelServicesTest, GlobalSpinLockAndItsMisuse) {
    // Flag 0 selects the real lock. Taking it raises the IRQL to DISPATCH_LEVEL and releasing it
    // returns to PASSIVE_LEVEL, which is how the test sees whether the lock was taken.
    VIPAcquireSpinLock(0);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    VIPReleaseSpinLock(0);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // The comparison below expects exactly two lines, so earlier output has to go first.
    plat::ClearDebugOutput();
    VIPAcquireSpinLock(1);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << "a nonzero flag takes no lock";
    VIPReleaseSpinLock(7);
    EXPECT_EQ(plat::DebugLines(),
              (std::vector<std::string>{"VIPAcquireSpinLock wrong !!! \n", "VIPReleaseSpinLock wrong !!! \n"}));
    // The lock is still free: a proper acquisition works.
    VIPAcquireSpinLock(0);
    VIPReleaseSpinLock(0);
}

TEST_F(KernelServicesTest, SyncEventsAndDpcObjects) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    SignalSyncEvent(nullptr, &event);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    ResetSyncEvent(nullptr, &event);
    EXPECT_EQ(KeReadStateEvent(&event), 0);

    // Static because the callback is a plain function pointer, and a lambda that captured a local
    // could not convert to one. It keeps its value between runs of the test, hence the explicit
    // reset.
    static int runs;
    runs = 0;
    // Adds 1 only when the context argument is null, so the count checks both that the routine ran
    // and what it was given.
    KDPC* dpc = CreateDpcObject([](KDPC*, PVOID ctx, PVOID, PVOID) { runs += ctx == nullptr; });
    ASSERT_NE(dpc, nullptr);
    KeInsertQueueDpc(dpc, nullptr, nullptr);
    EXPECT_EQ(plat::RunDpcs(), 1u);
    EXPECT_EQ(runs, 1);
    // Queued but deliberately not run: the delete must take the object off the queue before
    // freeing its memory, or the queue would be left pointing at a freed DPC.
    KeInsertQueueDpc(dpc, nullptr, nullptr);
    DeleteDpcObject(dpc); // dequeues and frees
    EXPECT_EQ(plat::DpcQueueLength(), 0u);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);

    // The DPC object lives in contiguous memory, so failing the next contiguous allocation makes
    // the creation return null.
    plat::ContiguousFailNth(1);
    EXPECT_EQ(CreateDpcObject([](KDPC*, PVOID, PVOID, PVOID) {}), nullptr);
}

TEST_F(KernelServicesTest, PowerSourceRecordFollowsAcReports) {
    UCHAR record[2] = {0x55, 0x55};
    PVOID registration = nullptr;
    ASSERT_TRUE(RegisterPowerStateCallback(&registration, record));
    // The name is written in lower case here and in mixed case below, and both find the same
    // object, as object names are matched without regard to case.
    EXPECT_EQ(plat::CallbackRegistrations(u"\\CALLBACK\\powerstate"), 1u);
    // Only notifications with arg1 = 1 touch the record. Byte 0 becomes 1 when arg2 is zero and 0
    // for a nonzero arg2, so 7 counts as AC just like 1. Byte 1 is set to 1 by either report and
    // so tells that one has arrived.
    struct {
        ULONG_PTR arg1, arg2;
        UCHAR byte0, byte1;
    } rows[] = {
        {3, 1, 0x55, 0x55}, // another notification changes nothing
        {1, 1, 0, 1},       // on AC
        {1, 0, 1, 1},       // on battery
        {1, 7, 0, 1},
    };
    for (auto r : rows) {
        plat::NotifySystemCallback(u"\\Callback\\PowerState", reinterpret_cast<PVOID>(r.arg1),
                                   reinterpret_cast<PVOID>(r.arg2));
        EXPECT_EQ(record[0], r.byte0) << r.arg1 << "/" << r.arg2;
        EXPECT_EQ(record[1], r.byte1);
    }
    // The callback writes into the local record, so it must be unregistered before that record
    // goes out of scope.
    ExUnregisterCallback(registration);
}

TEST_F(KernelServicesTest, PowerCallbackRegistrationNeedsTheSystemsCallbackObject) {
    plat::DeleteSystemCallback(u"\\Callback\\PowerState");
    UCHAR record[2] = {};
    PVOID registration = reinterpret_cast<PVOID>(1);
    EXPECT_FALSE(RegisterPowerStateCallback(&registration, record));
    EXPECT_EQ(plat::CallbackRegistrations(u"\\Callback\\PowerState"), 0u) << "the object is opened, not created";
}

class FileOpsTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("orx_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed and test name can repeat from one run to the next, so leftovers of an
        // interrupted run are removed before the folder is created.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "Tz_REC");
        plat::SetFileSandbox(dir_.string());
        GetFileOps(&ops_);
    }
    void TearDown() override {
        KernelTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    // Reads the host file directly, without the operations under test. Binary mode prevents
    // newline translation, and a file that cannot be opened gives an empty string.
    std::string Contents(const char* name) {
        std::ifstream in(dir_ / "Tz_REC" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Writes the text without its terminating zero. The ASSERT leaves only this helper, so after a
    // failed write the calling test carries on.
    void Write(HANDLE h, const char* text) {
        ULONG bytes = 0;
        ASSERT_EQ(ops_.pfnWriteFile(h, text, static_cast<ULONG>(std::strlen(text)), &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, std::strlen(text));
    }

    std::filesystem::path dir_;
    KM_FILE_OPS ops_{};
};

TEST_F(FileOpsTest, NullArgumentsAreRefused) {
    HANDLE h = nullptr;
    char buffer[4];
    ULONG bytes = 0;
    EXPECT_EQ(ops_.pfnCreateFile(nullptr, "\\??\\C:\\Tz_REC\\cmd", 0, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnCreateFile(&h, nullptr, 0, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnOpenFile(nullptr, "\\??\\C:\\Tz_REC\\cmd"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnOpenFile(&h, nullptr), STATUS_INVALID_PARAMETER);
    // Not null, but never opened, so the refusals below must come from the check of the other
    // argument and not from the handle.
    auto any = reinterpret_cast<HANDLE>(0x100);
    EXPECT_EQ(ops_.pfnReadFile(nullptr, buffer, 4, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnReadFile(any, nullptr, 4, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnReadFile(any, buffer, 0, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnReadFile(any, buffer, 4, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnWriteFile(nullptr, buffer, 4, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnWriteFile(any, nullptr, 4, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnWriteFile(any, buffer, 0, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ops_.pfnWriteFile(any, buffer, 4, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(FileOpsTest, OpenIfAppendsAndOverwriteIfStartsAgain) {
    HANDLE h = nullptr;
    // On success the call returns what happened to the file instead of STATUS_SUCCESS, so created,
    // opened and overwritten can be told apart. Callers cannot test for STATUS_SUCCESS here.
    EXPECT_EQ(ops_.pfnCreateFile(&h, "\\??\\C:\\Tz_REC\\cmd", 0, 0), static_cast<NTSTATUS>(FILE_CREATED));
    Write(h, "abc");
    // The second write continues where the first one ended, without an offset from the caller.
    Write(h, "de");
    EXPECT_EQ(ops_.pfnCloseFile(h), STATUS_SUCCESS);

    EXPECT_EQ(ops_.pfnCreateFile(&h, "\\??\\c:\\tz_rec\\..\\x", 0, 0), STATUS_OBJECT_NAME_INVALID)
        << "no way out of the folder";
    EXPECT_EQ(ops_.pfnCreateFile(&h, "\\??\\C:\\Tz_REC\\cmd", 0, 1), static_cast<NTSTATUS>(FILE_OPENED));
    Write(h, "fg");
    ops_.pfnCloseFile(h);
    EXPECT_EQ(Contents("cmd"), "abcdefg") << "open-if keeps the content and writes behind it";

    // The third argument selects overwriting. The new text is shorter than the old, so leftover
    // bytes would show up in the comparison.
    EXPECT_EQ(ops_.pfnCreateFile(&h, "\\??\\C:\\Tz_REC\\cmd", 1, 0), static_cast<NTSTATUS>(FILE_OVERWRITTEN));
    Write(h, "xy");
    ops_.pfnCloseFile(h);
    EXPECT_EQ(Contents("cmd"), "xy");

    EXPECT_EQ(ops_.pfnOpenFile(&h, "\\??\\C:\\Tz_REC\\cmd"), static_cast<NTSTATUS>(FILE_OPENED));
    char buffer[8] = {};
    ULONG bytes = 0;
    // Asks for 8 bytes from a 2-byte file: a short read is still a success, and the byte count
    // tells how much is valid. The zeroed buffer supplies the terminator for the string
    // comparison.
    EXPECT_EQ(ops_.pfnReadFile(h, buffer, sizeof buffer, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 2u);
    EXPECT_STREQ(buffer, "xy");
    ops_.pfnCloseFile(h);
    // Opening a missing file fails and does not create it, unlike the create call.
    EXPECT_EQ(ops_.pfnOpenFile(&h, "\\??\\C:\\Tz_REC\\none"), STATUS_OBJECT_NAME_NOT_FOUND);
}

// A started adapter's extension, enough for the user-memory requests.
class UserMemoryTest : public orx_test::KernelTest {
protected:
    // Describes an adapter with 64 KB of video memory at 0xD0000000 and 16 KB of registers at
    // 0xE0000000. The range at 0xF0000000 exists in the simulated physical memory but appears in
    // neither extension, so requests for it must be refused. The zeroed view also has no callback
    // interface, which the last test relies on.
    void SetUp() override {
        KernelTest::SetUp();
        std::memset(&view_, 0, sizeof view_);
        std::memset(&hw_, 0, sizeof hw_);
        view_.HwDeviceExtension = &hw_;
        hw_.FrameBufferPhysical.QuadPart = 0xD0000000;
        hw_.VideoMemorySize = sizeof vram_;
        hw_.RegisterRangeStart.QuadPart = 0xE0000000;
        hw_.RegisterRangeLength = sizeof regs_;
        plat::RegisterPhysicalRange(0xD0000000, vram_, sizeof vram_);
        plat::RegisterPhysicalRange(0xE0000000, regs_, sizeof regs_);
        plat::RegisterPhysicalRange(0xF0000000, other_, sizeof other_);
        plat::SetCurrentProcess(0x444);
    }
    void TearDown() override {
        // Runs before the base teardown, so a mapping left behind by a failed assertion is
        // released while the simulated kernel is still in place.
        ReleaseUserMemoryMappings(&view_);
        KernelTest::TearDown();
    }
    // Fills the input half of a request. The mapping call returns its result in the Out half of
    // the same record, and the unmap call takes that record back.
    USER_MEMORY_REQUEST In(ULONG caller, ULONG io, ULONG size, ULONG physical) {
        USER_MEMORY_REQUEST r{};
        r.In.CallerWord = caller;
        r.In.IoSpace = io;
        r.In.Size = size;
        r.In.PhysicalAddress = physical;
        return r;
    }

    VIEW_EXTENSION view_;
    HW_DEVICE_EXTENSION hw_;
    // Page-aligned so that offsets into a physical range match offsets into the array. Being
    // static, the arrays are shared by the tests and their contents are not reset.
    alignas(4096) static inline uint8_t vram_[64 * 1024];
    alignas(4096) static inline uint8_t regs_[16 * 1024];
    alignas(4096) static inline uint8_t other_[16 * 1024];
};

TEST_F(UserMemoryTest, BadRequestsGive87) {
    EXPECT_EQ(MapMemoryToUser(&view_, nullptr), 87u);
    USER_MEMORY_REQUEST r = In(1, 0, 0, 0);
    EXPECT_EQ(MapMemoryToUser(&view_, &r), 87u) << "size 0";
    r = In(1, 1, 4096, 0xF0000000);
    EXPECT_EQ(MapMemoryToUser(&view_, &r), 87u) << "a range that is not the adapter's";
    // 0x20000 bytes from the start of a 0x10000-byte range: the end is checked as well as the
    // start.
    r = In(1, 1, 0x20000, 0xD0000000);
    EXPECT_EQ(MapMemoryToUser(&view_, &r), 87u) << "runs past the video memory";
    // One page from 0xCFFFF000 ends exactly at 0xD0000000, so it touches the video memory without
    // overlapping it.
    r = In(1, 1, 4096, 0xCFFFF000);
    EXPECT_EQ(MapMemoryToUser(&view_, &r), 87u) << "starts before it";
    EXPECT_EQ(UnmapMemoryFromUser(&view_, nullptr), 87u);
    USER_MEMORY_REQUEST out{};
    out.Out.CallerWord = 0;
    EXPECT_EQ(UnmapMemoryFromUser(&view_, &out), 87u) << "caller word 0";
    // The refusals above must leave nothing mapped or allocated.
    EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
}

TEST_F(UserMemoryTest, MapsContiguousMemoryIntoTheCallerAndBack) {
    // With IoSpace 0 the memory is newly allocated and the physical address is not used to pick a
    // range. 5000 bytes take two pages, hence the 8192 below.
    USER_MEMORY_REQUEST r = In(0x77, 0, 5000, 0);
    ASSERT_EQ(MapMemoryToUser(&view_, &r), 0u);
    EXPECT_EQ(r.Out.Size, 8192u) << "rounded up to pages";
    EXPECT_EQ(r.Out.CallerWord, 0x77u);
    EXPECT_EQ(r.Out.IoSpace, 0u);
    EXPECT_NE(r.Out.Mdl, nullptr);
    ASSERT_NE(r.Out.UserAddress, nullptr);
    EXPECT_TRUE(plat::IsUserRange(0x444, r.Out.UserAddress, 8192, true)) << "the calling process sees it";
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 1u);
    EXPECT_EQ(UnmapMemoryFromUser(&view_, &r), 0u);
    // The record still holds the old user address after the unmap, which lets the test check that
    // the process has lost access to it.
    EXPECT_FALSE(plat::IsUserRange(0x444, r.Out.UserAddress, 1, false));
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
    EXPECT_EQ(plat::MdlLiveCount(), 0u);
    EXPECT_EQ(UnmapMemoryFromUser(&view_, &r), 87u) << "a second unmap finds no mapping";
}

TEST_F(UserMemoryTest, MapsAnAdapterRangeNonCached) {
    USER_MEMORY_REQUEST r = In(1, 1, 4096, 0xE0001000);
    ASSERT_EQ(MapMemoryToUser(&view_, &r), 0u);
    // Physical 0xE0001000 lies 0x1000 into the register range, so the kernel address must lie the
    // same distance into regs_.
    EXPECT_EQ(r.Out.KernelAddress, regs_ + 0x1000);
    EXPECT_EQ(plat::IoSpaceLiveMappings(), 1u);
    EXPECT_EQ(UnmapMemoryFromUser(&view_, &r), 0u);
    EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
}

TEST_F(UserMemoryTest, AFailedUserMappingUndoesTheKernelSide) {
    // The two passes cover both sources: 0 takes the allocation path and 0xD0000000 the adapter
    // range, since the IoSpace word is derived from the address. In both, a late failure must undo
    // the lock, the MDL and the memory or mapping made before it.
    for (ULONG physical : {0u, 0xD0000000u}) {
        USER_MEMORY_REQUEST r = In(1, physical != 0, 4096, physical);
        plat::UserMapFailNth(1);
        EXPECT_EQ(MapMemoryToUser(&view_, &r), static_cast<ULONG>(STATUS_INSUFFICIENT_RESOURCES));
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
        EXPECT_EQ(plat::MdlLiveCount(), 0u);
        EXPECT_EQ(plat::LockedMdlCount(), 0u);
    }
    USER_MEMORY_REQUEST r = In(1, 0, 4096, 0);
    plat::ContiguousFailNth(1);
    // A failed allocation gives the Win32 code 8, whereas a failed user mapping above gives an
    // NTSTATUS value, so callers see two kinds of error code.
    EXPECT_EQ(MapMemoryToUser(&view_, &r), 8u) << "no memory";
}

TEST_F(UserMemoryTest, ForgedUnmapRecordsAreRefused) {
    USER_MEMORY_REQUEST r = In(1, 0, 4096, 0);
    ASSERT_EQ(MapMemoryToUser(&view_, &r), 0u);
    // Each copy has a single field changed, so both the kernel address and the MDL must match the
    // recorded mapping before anything is released.
    USER_MEMORY_REQUEST forged = r;
    forged.Out.KernelAddress = other_;
    EXPECT_EQ(UnmapMemoryFromUser(&view_, &forged), 87u);
    forged = r;
    forged.Out.Mdl = reinterpret_cast<PMDL>(other_);
    EXPECT_EQ(UnmapMemoryFromUser(&view_, &forged), 87u);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 1u) << "nothing was released";
    // The genuine record still works, so the refused attempts did not disturb the mapping.
    EXPECT_EQ(UnmapMemoryFromUser(&view_, &r), 0u);
}

TEST_F(UserMemoryTest, UnmapFromAnotherProcessAttachesToTheOwner) {
    USER_MEMORY_REQUEST r = In(1, 0, 4096, 0);
    ASSERT_EQ(MapMemoryToUser(&view_, &r), 0u);
    // The mapping belongs to process 0x444 and the unmap now runs in 0x888. The user address has
    // meaning only in its owner, so the call must switch to that process and switch back.
    plat::SetCurrentProcess(0x888);
    EXPECT_EQ(UnmapMemoryFromUser(&view_, &r), 0u);
    EXPECT_FALSE(plat::IsUserRange(0x444, r.Out.UserAddress, 1, false));
    EXPECT_EQ(plat::AttachedProcessId(), 0x888u) << "detached afterwards";
}

TEST_F(UserMemoryTest, MapBufferToUserSpaceReportsEachFailure) {
    uint8_t* kernel = vram_;
    // Starts as a non-null value, so the check below proves that the failure path clears it and
    // leaves the caller no stale MDL.
    PMDL mdl = reinterpret_cast<PMDL>(1);
    plat::MdlAllocateFailNth(1);
    plat::ClearDebugOutput();
    EXPECT_EQ(MapBufferToUserSpace(kernel, 4096, &mdl), nullptr);
    EXPECT_EQ(mdl, nullptr);
    EXPECT_EQ(plat::DebugOutput(), "MapBufferToUserSpace failed to allocate MDL!\n");
    // Fails one step later than before: the MDL now exists when the lock fails, so it has to be
    // freed again, as the live count shows.
    plat::ProbeAndLockFailNth(1);
    EXPECT_EQ(MapBufferToUserSpace(kernel, 4096, &mdl), nullptr) << "a failed lock stops the mapping";
    EXPECT_EQ(plat::MdlLiveCount(), 0u);
    PVOID user = MapBufferToUserSpace(kernel, 4096, &mdl);
    // In the simulated kernel the user mapping has the same address as the kernel buffer.
    ASSERT_EQ(user, kernel);
    UnmapBufferFromUserSpace(user, mdl);
    UnmapBufferFromUserSpace(nullptr, nullptr); // nothing to do
    EXPECT_EQ(plat::MdlLiveCount(), 0u);
}

TEST_F(UserMemoryTest, ProbeAndLockReportsAFaultToItsCaller) {
    uint8_t buffer[64];
    PMDL mdl = AllocateMdl(buffer, sizeof buffer);
    ASSERT_NE(mdl, nullptr);
    EXPECT_FALSE(ProbeAndLockPages(mdl, UserMode)) << "not user memory of the caller";
    // Registers the buffer as memory of the current process 0x444; the same lock that was refused
    // above now succeeds.
    plat::AddUserRange(0x444, buffer, sizeof buffer);
    EXPECT_TRUE(ProbeAndLockPages(mdl, UserMode));
    // The pages must be unlocked before the MDL that describes them is freed.
    UnlockPages(mdl);
    FreeMdl(mdl);
}

TEST_F(UserMemoryTest, PagesForMdlComeAndGo) {
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    // QuadPart is signed, so -1 sets all the bits and puts no upper limit on the physical address.
    high.QuadPart = -1;
    PMDL mdl = AllocatePagesForMdl(low, high, skip, 3 * 4096);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(mdl->ByteCount, 3u * 4096);
    FreeMdlPages(mdl);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
}

// The graphics-kernel wrappers pass the view's device handle and map the flags.
TEST_F(UserMemoryTest, CallbackWrappersWithoutAnInterfaceFailCleanly) {
    ULONG length = 4096;
    PVOID address = nullptr;
    PHYSICAL_ADDRESS pa{};
    // SetUp leaves the view without a callback interface, so each wrapper has to notice that and
    // report failure in its own return type: a status, a null pointer, FALSE or a count of 0.
    EXPECT_EQ(CbMapMemory(&view_, pa, &length, 0, &address), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(MapPhysicalRange(&view_, pa, 4096, 0), nullptr);
    EXPECT_FALSE(CbQueueDpc(&view_));
    uint8_t buffer[4];
    EXPECT_EQ(CbReadDeviceSpace(&view_, 0, 0, buffer, 0, 4), 0u);
    EXPECT_EQ(CbWriteDeviceSpace(&view_, buffer, 0, 4), STATUS_UNSUCCESSFUL);
}

} // namespace
