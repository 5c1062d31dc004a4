// The aperture: the AGP services of the graphics kernel, the page map with its allocator, the entry formats
// of the three aperture variants, the user regions and the system-memory window.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "doubles/neighbour_doubles.h"
#include "miniport/core/kernel_services.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "support/kernel_fixture.h"

namespace {

// The offset and the physical address below describe the same table in two ways. The base register
// test expects the offset in address mode 0 and the low 32 bits of the physical address in mode 1.
constexpr ULONG kTableOffset = 0x3F80000;
constexpr LONGLONG kTablePhysical = 0xE3F80000;
// The buffer must reach past register offset 0x8540, the GART base register that the tests read
// back.
constexpr ULONG kMmioBytes = 0x10000;

// One adapter as the aperture code sees it: the view, its extension, the register window and the GART table
// that the graphics kernel's map callback hands out.
struct ApertureAdapter {
    std::unique_ptr<ADAPTER_CONTEXT> adapter = std::make_unique<ADAPTER_CONTEXT>();
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    // The address of this object serves as the device handle, which is how a callback finds the
    // adapter it was called for.
    std::unique_ptr<plat::dxgk::AdapterCallbacks> callbacks = std::make_unique<plat::dxgk::AdapterCallbacks>();
    std::vector<uint8_t> mmio = std::vector<uint8_t>(kMmioBytes);
    // MapTable hands out this vector's storage directly, so what the aperture code writes can be
    // read here as plain 32-bit entries.
    std::vector<ULONG> table;
    // Rises with a successful MapTable and falls with UnmapTable. TearDown expects 0, so a lost or
    // doubled unmap shows up in whichever test caused it.
    int liveMappings = 0;
    bool failMap = false;

    VIEW_EXTENSION* View() { return &adapter->View[0]; }
    // Copies the register out with memcpy because the buffer holds bytes, and a cast to ULONG*
    // would break the aliasing rules. The offset is not checked, so the caller must keep offset +
    // 4 within kMmioBytes.
    ULONG Mmio(ULONG offset) const {
        ULONG v;
        std::memcpy(&v, mmio.data() + offset, 4);
        return v;
    }
    void SetMmio(ULONG offset, ULONG v) { std::memcpy(mmio.data() + offset, &v, 4); }
};

// The callbacks are plain functions that get no fixture pointer, so they reach the adapters
// through this array. SetUp fills it before any aperture code runs.
ApertureAdapter* g_adapters[2];

// A handle other than the first adapter's is taken to be the second's without a check, so this
// works for two adapters at most.
ApertureAdapter* AdapterOf(HANDLE device) {
    return g_adapters[0]->callbacks.get() == device ? g_adapters[0] : g_adapters[1];
}
// Stands in for the graphics kernel's map callback. The length is in bytes: a table of 0x10000
// entries is accepted at 0x40000 and refused at any other length.
NTSTATUS MapTable(HANDLE device, PHYSICAL_ADDRESS physical, ULONG length, BOOLEAN, BOOLEAN, MEMORY_CACHING_TYPE,
                  PVOID* address) {
    ApertureAdapter* a = AdapterOf(device);
    // A wrong address or length fails in the same way as failMap, so set-up code that passes the
    // wrong table fields cannot succeed by accident.
    if (a->failMap || physical.QuadPart != kTablePhysical || length != a->table.size() * 4)
        return STATUS_UNSUCCESSFUL;
    ++a->liveMappings;
    *address = a->table.data();
    return STATUS_SUCCESS;
}
// The address must be the one that MapTable returned. This compares against the vector's current
// storage, so the vector must not be reallocated while a mapping is live.
NTSTATUS UnmapTable(HANDLE device, PVOID address) {
    ApertureAdapter* a = AdapterOf(device);
    EXPECT_EQ(address, a->table.data());
    --a->liveMappings;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- a scripted AGP interface
struct AgpScript {
    int versionsOffered = 2; // 2: both, 1: version 1 only, 0: none
    // Takes the Size of each query, refused ones included, so a test can see which interface sizes
    // were tried and in what order.
    std::vector<USHORT> sizesAsked;
    int failStep = 0;            // 1 reserve physical, 2 commit physical, 3 reserve virtual, 4 commit virtual
    ULONG maxPages = 0xFFFFFFFF; // larger reservations fail
    // One counter per allocation stage, raised on success and lowered by the matching release. All
    // four are 1 while a block is held and 0 afterwards; an undo too many makes one negative. The
    // addresses of the two reservation counters also serve as the contexts given to the caller.
    int physicalReserved = 0, physicalCommitted = 0, virtualReserved = 0, virtualCommitted = 0;
    // Holds the page count of each attempted reservation, including those that fail.
    std::vector<ULONG> reservedPages;
    // One page backs a commit of any size, so nothing may write past 4096 bytes through the
    // returned address.
    alignas(4096) uint8_t memory[4096];
};
// Tests reset the script by assigning a fresh AgpScript. The object stays at the same address, so
// an interface queried earlier, with its Context, remains usable after the reset.
AgpScript g_agp;

// A zero physical address is the failure signal here, and the context is then left unset.
PHYSICAL_ADDRESS ReservePhysical(PVOID, ULONG pages, ULONG caching, PVOID* context) {
    EXPECT_EQ(caching, 1u);
    // Recorded before the failure check, because the probe test counts the refused attempts too.
    g_agp.reservedPages.push_back(pages);
    PHYSICAL_ADDRESS p{};
    if (g_agp.failStep == 1 || pages > g_agp.maxPages)
        return p;
    ++g_agp.physicalReserved;
    *context = &g_agp.physicalReserved;
    p.QuadPart = 0xD0000000;
    return p;
}
// Accepts just the context that ReservePhysical gave out, so passing the virtual context by
// mistake is caught.
void ReleasePhysical(PVOID, PVOID context) {
    EXPECT_EQ(context, &g_agp.physicalReserved);
    --g_agp.physicalReserved;
}
// The offset must be 0: a block is committed from its start in one piece.
BOOLEAN CommitPhysical(PVOID, PVOID, ULONG, ULONG offset) {
    EXPECT_EQ(offset, 0u);
    if (g_agp.failStep == 2)
        return FALSE;
    ++g_agp.physicalCommitted;
    return TRUE;
}
void FreePhysical(PVOID, PVOID, ULONG, ULONG) {
    --g_agp.physicalCommitted;
}
// The physical context must already come from ReservePhysical, which ties the order of the steps
// together. The process is expected to be null.
PVOID ReserveVirtual(PVOID, HANDLE process, PVOID physical, PVOID* context) {
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(physical, &g_agp.physicalReserved);
    if (g_agp.failStep == 3)
        return nullptr;
    ++g_agp.virtualReserved;
    *context = &g_agp.virtualReserved;
    // The return value is the address of the caller's context slot, which serves here as a
    // non-null success result. The address that the allocation test checks comes from
    // CommitVirtual.
    return context;
}
void ReleaseVirtual(PVOID, PVOID context) {
    EXPECT_EQ(context, &g_agp.virtualReserved);
    --g_agp.virtualReserved;
}
// The last of the four stages. When it fails, the three earlier ones have succeeded and must all
// be undone.
PVOID CommitVirtual(PVOID, PVOID, ULONG, ULONG) {
    if (g_agp.failStep == 4)
        return nullptr;
    ++g_agp.virtualCommitted;
    return g_agp.memory;
}
void FreeVirtual(PVOID, PVOID, ULONG, ULONG) {
    --g_agp.virtualCommitted;
}
NTSTATUS SetRate(PVOID, ULONG) {
    return STATUS_SUCCESS;
}
// Answers the interface query according to versionsOffered. With 1 offered, a request for version
// 2 is refused and one for version 1 is filled in; with 0, both are refused.
NTSTATUS QueryAgp(HANDLE, DXGK_SERVICES service, INTERFACE* iface) {
    // Stored ahead of the refusal so that the failed version 2 attempt is seen as well.
    g_agp.sizesAsked.push_back(iface->Size);
    if (service != DxgkServicesAgp || iface->Version > g_agp.versionsOffered)
        return STATUS_NOT_SUPPORTED;
    auto* agp = reinterpret_cast<DXGK_AGP_INTERFACE*>(iface);
    agp->Context = &g_agp;
    agp->AgpReservePhysical = ReservePhysical;
    agp->AgpReleasePhysical = ReleasePhysical;
    agp->AgpCommitPhysical = CommitPhysical;
    agp->AgpFreePhysical = FreePhysical;
    agp->AgpReserveVirtual = ReserveVirtual;
    agp->AgpReleaseVirtual = ReleaseVirtual;
    agp->AgpCommitVirtual = CommitVirtual;
    agp->AgpFreeVirtual = FreeVirtual;
    // A version 1 caller passes a Size that ends just before AgpSetRate, so writing that member
    // would go beyond the size it declared.
    if (iface->Version == 2)
        agp->AgpSetRate = SetRate;
    return STATUS_SUCCESS;
}

// Gives the tests two prepared adapters with no aperture set up yet. Each test runs the set-up it
// needs, and the second adapter is there for the partner test.
class ApertureTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        orx_test::ResetDoubles();
        // Set after ResetDoubles so that the reset cannot undo it. The set-up test, which resets
        // the doubles per row, repeats the same pair.
        orx_test::Doubles().realAperture = true;
        g_agp = AgpScript{};
        for (int i = 0; i < 2; ++i) {
            g_adapters[i] = &adapters_[i];
            Prepare(adapters_[i], i);
        }
        plat::CreateProcess(kProcess);
        plat::CreateProcess(kOtherProcess);
        // User mappings and the ownership check on a free depend on the current process, so each
        // test starts in kProcess.
        plat::SetCurrentProcess(kProcess);
    }
    void TearDown() override {
        for (auto& a : adapters_) {
            // Runs for both adapters even if a test never set them up or has already released
            // them, so ReleaseAperture must accept an empty state and repeated calls. It comes
            // before the base class tears down the simulated kernel.
            ReleaseAperture(a.View());
            EXPECT_EQ(a.liveMappings, 0);
        }
        KernelTest::TearDown();
    }

    // Wires one adapter to the callbacks above and selects the GART variant. The tests of the
    // software variants swap the operations afterwards with UseSoftwareAperture.
    void Prepare(ApertureAdapter& a, int index) {
        VIEW_EXTENSION* view = a.View();
        HW_DEVICE_EXTENSION* hw = a.hw.get();
        view->HwDeviceExtension = hw;
        (void)index;
        view->DxgkInterface.DeviceHandle = a.callbacks.get();
        view->DxgkInterface.DxgkCbMapMemory = MapTable;
        view->DxgkInterface.DxgkCbUnmapMemory = UnmapTable;
        view->DxgkInterface.DxgkCbQueryServices = QueryAgp;
        // The register window is ordinary memory, so register writes made through the extension
        // can be read with Mmio.
        hw->MmioBase = a.mmio.data();
        InstallPortIoOps(hw, true);
        // Selects the path where the system-memory window is taken from the aperture. With 0 it
        // becomes a block of contiguous memory instead.
        hw->DriverGartChip = 1;
        hw->GartTableOffset = kTableOffset;
        hw->GartTablePhysical.QuadPart = kTablePhysical;
        // 0x40000 bytes are 0x10000 entries of 4 bytes, and at 4 KB per page that makes a 256 MB
        // aperture.
        SetTableSize(a, 0x40000);
        view->DisplayHwOps.pfnInitAperture = InitGartAperture;
        view->DisplayHwOps.pfnAllocateUserAperturePages = AllocateUserAperturePages;
        view->DisplayHwOps.pfnFreeUserAperturePages = FreeUserAperturePages;
        // User regions are mapped through these two pointers, so replacing them changes the entry
        // format, or makes the mapping fail, without touching the region code.
        view->DisplayHwOps.pfnMapAperturePages = MapGartPages;
        view->DisplayHwOps.pfnUnmapAperturePages = UnmapGartPages;
    }
    // The fill pattern is neither the free entry nor 0, so an entry that set-up forgets to write
    // stands out. Release the aperture before a resize, since assign may move the storage that a
    // live mapping points to.
    static void SetTableSize(ApertureAdapter& a, ULONG bytes) {
        a.hw->GartTableSize = bytes;
        a.table.assign(bytes / 4, 0x5A5A5A5A);
    }
    // The software-aperture operations (the simulated engine), or with `contiguous` those of simulator mode.
    static void UseSoftwareAperture(ApertureAdapter& a, bool contiguous) {
        // Both variants share the unmap. Their map functions read the same PVOID argument
        // differently: one takes an MDL, the other a physical base address passed as a pointer
        // value.
        DISPLAY_HW_OPS& ops = a.View()->DisplayHwOps;
        ops.pfnInitAperture = InitSoftwareAperture;
        ops.pfnMapAperturePages = contiguous ? MapAperturePagesContiguous : MapAperturePagesFromMdl;
        ops.pfnUnmapAperturePages = UnmapAperturePages;
    }
    // Pages of system memory behind an MDL, and their frame numbers.
    PMDL Pages(ULONG count) {
        PHYSICAL_ADDRESS low{}, high{}, skip{};
        // Keeps the pages below 4 GB, so a frame number is at most 0xFFFFF and fits the 20-bit
        // mask used for the partner's table.
        high.QuadPart = 0xFFFFFFFF;
        PMDL mdl = AllocatePagesForMdl(low, high, skip, SIZE_T(count) * 4096);
        // The list is what FreePages works from. TearDown does not call it, so a test that takes
        // pages must do so itself.
        mdls_.push_back(mdl);
        return mdl;
    }
    // Derives the frame from the page's virtual address and not from the MDL's frame array, which
    // gives the tests an independent expected value. Index 2, for example, looks up the page
    // 0x2000 bytes past the start.
    static ULONG Frame(PMDL mdl, ULONG index) {
        auto* page = static_cast<uint8_t*>(mdl->StartVa) + mdl->ByteOffset + index * 4096;
        return static_cast<ULONG>(MmGetPhysicalAddress(page).QuadPart >> 12);
    }
    // Call it after the pages are unmapped from the aperture, or the table would still point at
    // freed memory. Clearing the list keeps a second call from freeing the same MDLs twice.
    void FreePages() {
        for (PMDL m : mdls_)
            FreeMdlPages(m);
        mdls_.clear();
    }
    // Checks the two rules that map and unmap must keep: free plus used pages make the page count,
    // and the in-use flags add up to the used count. The second holds as long as a flag is 0 or 1.
    static void CheckCounters(const APERTURE_STATE& ap) {
        EXPECT_EQ(ap.FreePageCount + ap.UsedPageCount, ap.PageCount);
        ULONG inUse = 0;
        // The page map is null on a linked secondary and after a failed set-up, and the flag check
        // is then skipped.
        for (ULONG i = 0; ap.PageInUse && i < ap.PageCount; ++i)
            inUse += ap.PageInUse[i];
        if (ap.PageInUse) {
            EXPECT_EQ(inUse, ap.UsedPageCount);
        }
    }

    static constexpr plat::ProcessId kProcess = 0x500;
    static constexpr plat::ProcessId kOtherProcess = 0x600;
    ApertureAdapter adapters_[2];
    std::vector<PMDL> mdls_;
    ApertureAdapter& A() { return adapters_[0]; }
    VIEW_EXTENSION* V() { return adapters_[0].View(); }
    HW_DEVICE_EXTENSION* H() { return adapters_[0].hw.get(); }
};

// ---------------------------------------------------------------- the allocator

TEST_F(ApertureTest, FindFreePagesOnTheEightPageMap) {
    // Set-up allocates a full-size page map, so writing its first eight flags below stays in
    // range.
    ASSERT_TRUE(InitGartAperture(V()));
    struct {
        const char* used; // one character per page: 'x' in use
        ULONG count;
        BOOLEAN found;
        // The search returns the lowest run that is long enough. In "xxx..x.." one page is found
        // at 3, not 6; in "xx.x...x" three pages skip the single hole at 2 and start at 4.
        ULONG first;
    } rows[] = {
        {"xxx..x..", 2, TRUE, 3},  {"xxx..x..", 3, FALSE, 0}, {"xxx..x..", 1, TRUE, 3},  {"xxxxxx..", 2, TRUE, 6},
        {"xxxxxx..", 3, FALSE, 0}, {"xxxxxxx.", 1, TRUE, 7},  {"........", 8, TRUE, 0},  {"........", 9, FALSE, 0},
        {"........", 0, FALSE, 0}, {".xxxxxxx", 1, TRUE, 0},  {"xxxxxxxx", 1, FALSE, 0}, {"x.x.x.x.", 2, FALSE, 0},
        {"xx.x...x", 3, TRUE, 4},
    };
    APERTURE_STATE& ap = H()->Aperture;
    const ULONG realCount = ap.PageCount;
    // Shrinks the map so that a row can spell it out. The free and used counters keep their
    // full-size values, so the result must come from the flags and PageCount.
    ap.PageCount = 8;
    for (const auto& r : rows) {
        for (ULONG i = 0; i < 8; ++i)
            ap.PageInUse[i] = r.used[i] == 'x';
        // A value outside the eight pages, which shows that a failed search leaves the output
        // alone.
        ULONG first = 0xFFFF;
        EXPECT_EQ(FindFreeAperturePages(V(), r.count, &first), r.found) << r.used << " " << r.count;
        EXPECT_EQ(first, r.found ? r.first : 0xFFFFu) << r.used << " " << r.count;
    }
    // Restores the real count so that the release in TearDown sees a consistent aperture.
    ap.PageCount = realCount;
    std::fill(ap.PageInUse, ap.PageInUse + 8, 0);
}

// No set-up has run here, so the page map pointer is null and the search has to refuse before
// reading it.
TEST_F(ApertureTest, FindFreePagesWithoutAPageMapFails) {
    ULONG first = 0;
    EXPECT_FALSE(FindFreeAperturePages(V(), 1, &first));
}

// ---------------------------------------------------------------- set-up

TEST_F(ApertureTest, GartSetUpControlPagesAndFreeEntries) {
    struct {
        // One 4-byte entry maps one page: 0x80000 bytes give 0x20000 pages, or 0x200 MB.
        ULONG tableBytes;
        // The bytes are little-endian: 00 10 00 00 reads as 0x1000 pages, and 00 00 10 00 as
        // 0x100000, which exceeds the 0x10000 entries of the table.
        const char* maxPages; // registry value bytes, null for none
        ULONG valueBytes;
        ULONG control, pages, sizeMb;
    } rows[] = {
        {0x40000, nullptr, 0, 0x8, 0x10000, 0x100},
        {0x80000, nullptr, 0, 0x208, 0x20000, 0x200},
        {0x40000, "\x00\x10\x00\x00", 4, 0x8, 0x1000, 0x10},   // 4096 pages: 16 MB
        {0x40000, "\x00\x10\x00", 3, 0x8, 0x10000, 0x100},     // three bytes: ignored
        {0x40000, "\x00\x00\x10\x00", 4, 0x8, 0x10000, 0x100}, // beyond the table: clamped to it
    };
    for (const auto& r : rows) {
        plat::reg::Reset();
        // Must precede SetTableSize, because the old mapping points into the vector that is about
        // to be reassigned.
        ReleaseAperture(V());
        if (r.maxPages)
            plat::reg::Preload(plat::reg::kAdapterDeviceKey, "MaxAGPPages", 4 /* REG_DWORD */, r.maxPages,
                               r.valueBytes);
        SetTableSize(A(), r.tableBytes);
        // Clears the call records so that EnableGartAccess is counted per row.
        orx_test::ResetDoubles();
        orx_test::Doubles().realAperture = true;
        ASSERT_TRUE(InitGartAperture(V())) << r.tableBytes;
        const APERTURE_STATE& ap = H()->Aperture;
        EXPECT_EQ(H()->GartControl, r.control);
        EXPECT_EQ(ap.PageCount, r.pages);
        EXPECT_EQ(H()->ApertureSizeMb, r.sizeMb);
        EXPECT_EQ(ap.FreePageCount, r.pages);
        EXPECT_EQ(ap.UsedPageCount, 0u);
        EXPECT_EQ(H()->ApertureReady, 1);
        EXPECT_EQ(ap.GartEntries, A().table.data());
        // Covers the whole table, even in the row where the registry limits the aperture to 0x1000
        // pages: the entries beyond the limit are marked free as well.
        for (ULONG e : A().table)
            ASSERT_EQ(e, GART_ENTRY_FREE);
        ASSERT_NE(ap.PageInUse, nullptr);
        for (ULONG i = 0; i < ap.PageCount; ++i) {
            ASSERT_EQ(ap.PageInUse[i], 0u);
            ASSERT_EQ(ap.PageShadow[i], GART_ENTRY_FREE);
        }
        EXPECT_EQ(orx_test::Doubles().Count("EnableGartAccess"), 1u) << "the access bit was clear";
        EXPECT_EQ(A().liveMappings, 1);
    }
    // Called without a release in between, so set-up has to drop the earlier mapping itself or the
    // count would be 2.
    ASSERT_TRUE(InitGartAperture(V()));
    EXPECT_EQ(A().liveMappings, 1) << "a second set-up released the first";
}

TEST_F(ApertureTest, GartSetUpOfALinkedSecondaryKeepsNoPageArrays) {
    // With MultiGEnabled set and AdapterEnabledAtStart clear, set-up still succeeds but allocates
    // neither page array. Code that uses the arrays must therefore cope with null even on a ready
    // aperture.
    H()->MultiGEnabled = 1;
    H()->AdapterEnabledAtStart = 0;
    ASSERT_TRUE(InitGartAperture(V()));
    EXPECT_EQ(H()->Aperture.PageInUse, nullptr);
    EXPECT_EQ(H()->Aperture.PageShadow, nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(APERTURE_POOL_TAG), 0u);
    ULONG first = 0;
    EXPECT_FALSE(FindFreeAperturePages(V(), 1, &first));
}

TEST_F(ApertureTest, SetUpFailuresLeaveNothingAllocated) {
    A().failMap = true;
    EXPECT_FALSE(InitGartAperture(V()));
    EXPECT_FALSE(InitSoftwareAperture(V()));
    EXPECT_EQ(plat::PoolLiveBlocks(APERTURE_POOL_TAG), 0u);
    EXPECT_EQ(H()->ApertureReady, 0);
    A().failMap = false;
    // The two pool allocations are the page arrays. Failing the first and then the second shows
    // that an array already allocated and the table mapping are both given back.
    for (size_t n : {1, 2}) {
        plat::PoolFailNth(n);
        EXPECT_FALSE(InitGartAperture(V())) << n;
        EXPECT_EQ(plat::PoolLiveBlocks(APERTURE_POOL_TAG), 0u);
        EXPECT_EQ(A().liveMappings, 0);
    }
    plat::PoolFailNth(0);
    // The vector keeps its size, so the extension now describes an empty table while a real one
    // still exists behind it.
    H()->GartTableSize = 0;
    EXPECT_FALSE(InitGartAperture(V())) << "no table";
}

// The software variants use 0 for an empty entry where the GART variant uses GART_ENTRY_FREE.
// Table and shadow must agree on that value.
TEST_F(ApertureTest, SoftwareSetUpClearsEverythingToZero) {
    UseSoftwareAperture(A(), false);
    ASSERT_TRUE(InitSoftwareAperture(V()));
    EXPECT_EQ(orx_test::Doubles().Count("EnableGartAccess"), 1u);
    const APERTURE_STATE& ap = H()->Aperture;
    for (ULONG e : A().table)
        ASSERT_EQ(e, 0u);
    for (ULONG i = 0; i < ap.PageCount; ++i)
        ASSERT_EQ(ap.PageShadow[i], 0u);
    EXPECT_EQ(H()->ApertureReady, 1);
}

// ---------------------------------------------------------------- GART entries

TEST_F(ApertureTest, GartMapWritesFramesTheBaseRegisterAndCounters) {
    struct {
        ULONG mode; // GartAddressMode
        // The expected base register is the control value 0x8 of a 0x40000-byte table combined
        // with the table's location: 0x3F80008 in mode 0 and 0xE3F80008 in mode 1.
        ULONG base;
    } rows[] = {{0, 0x8 | kTableOffset}, {1, 0x8 | ULONG(kTablePhysical)}};
    for (const auto& r : rows) {
        ASSERT_TRUE(InitGartAperture(V()));
        H()->GartAddressMode = r.mode;
        PMDL mdl = Pages(3);
        ASSERT_TRUE(MapGartPages(V(), mdl, 3, 10));
        for (ULONG i = 0; i < 3; ++i)
            EXPECT_EQ(A().table[10 + i], Frame(mdl, i) & 0x3FFFFFFF);
        // The entries on either side of the range 10 to 12 must stay free, which catches a range
        // that is off by one.
        EXPECT_EQ(A().table[9], GART_ENTRY_FREE);
        EXPECT_EQ(A().table[13], GART_ENTRY_FREE);
        EXPECT_EQ(A().Mmio(0x8540), r.base);
        const APERTURE_STATE& ap = H()->Aperture;
        EXPECT_EQ(ap.UsedPageCount, 3u);
        EXPECT_EQ(ap.PageInUse[10] + ap.PageInUse[11] + ap.PageInUse[12], 3u);
        CheckCounters(ap);

        // Mapping a mapped page again does not count it twice.
        ASSERT_TRUE(MapGartPages(V(), mdl, 1, 12));
        EXPECT_EQ(ap.UsedPageCount, 3u);
        CheckCounters(ap);

        ASSERT_TRUE(UnmapGartPages(V(), 2, 10));
        EXPECT_EQ(A().table[10], GART_ENTRY_FREE) << "stale frames do not stay";
        EXPECT_EQ(A().table[11], GART_ENTRY_FREE);
        // Page 12 was mapped a second time with a one-page range, so it now holds the MDL's first
        // frame and no longer its third.
        EXPECT_EQ(A().table[12], Frame(mdl, 0) & 0x3FFFFFFF);
        // Three pages less two leave one, and the base register keeps its value until this count
        // reaches 0.
        EXPECT_EQ(ap.UsedPageCount, 1u);
        EXPECT_EQ(A().Mmio(0x8540), r.base) << "pages still mapped";
        CheckCounters(ap);
        ASSERT_TRUE(UnmapGartPages(V(), 1, 12));
        EXPECT_EQ(ap.UsedPageCount, 0u);
        EXPECT_EQ(A().Mmio(0x8540), GART_BASE_IDLE) << "the last page unmapped";
        CheckCounters(ap);
        FreePages();
    }
}

TEST_F(ApertureTest, GartMapWritesThePartnersTableUnderMultiG) {
    ApertureAdapter& partner = adapters_[1];
    ASSERT_TRUE(InitGartAperture(V()));
    ASSERT_TRUE(InitGartAperture(partner.View()));
    // Writing to the partner takes both this pointer and view flag 0x200000; the second half of
    // the test clears just the flag.
    H()->PartnerExtension = partner.hw.get();
    V()->ViewFlags |= 0x200000;
    PMDL mdl = Pages(2);
    ASSERT_TRUE(MapGartPages(V(), mdl, 2, 0));
    for (ULONG i = 0; i < 2; ++i) {
        EXPECT_EQ(A().table[i], Frame(mdl, i) & 0x3FFFFFFF);
        // The partner's entry is masked to 20 bits and this adapter's to 30. The frames lie below
        // 4 GB, so both masks leave the frame number whole.
        EXPECT_EQ(partner.table[i], Frame(mdl, i) & 0xFFFFF);
    }
    EXPECT_EQ(partner.Mmio(0x8540), 0x8 | kTableOffset);
    EXPECT_EQ(partner.hw->Aperture.UsedPageCount, 0u) << "the partner's own map is not this adapter's";
    ASSERT_TRUE(UnmapGartPages(V(), 2, 0));
    EXPECT_EQ(partner.table[0], GART_ENTRY_FREE);
    // The partner's used count stayed 0 throughout, so its register goes idle along with this
    // adapter's last page and not by its own count.
    EXPECT_EQ(partner.Mmio(0x8540), GART_BASE_IDLE);

    // Without the flag the partner is left alone.
    V()->ViewFlags &= ~0x200000u;
    // A marker value that a map or unmap would overwrite if it still touched the partner.
    partner.SetMmio(0x8540, 0x77);
    ASSERT_TRUE(MapGartPages(V(), mdl, 1, 5));
    EXPECT_EQ(partner.table[5], GART_ENTRY_FREE);
    EXPECT_EQ(partner.Mmio(0x8540), 0x77u);
    ASSERT_TRUE(UnmapGartPages(V(), 1, 5));
    FreePages();
}

TEST_F(ApertureTest, MappingRefusesChainsShortMdlsAndRangesOutside) {
    ASSERT_TRUE(InitGartAperture(V()));
    const ULONG pages = H()->Aperture.PageCount;
    PMDL mdl = Pages(2);
    PMDL other = Pages(1);
    // A marker value, so that a refused call which writes the base register anyway is noticed at
    // the end.
    A().SetMmio(0x8540, 0x99);
    using MapFn = BOOLEAN (*)(VIEW_EXTENSION*, PVOID, ULONG, ULONG);
    for (MapFn map : {MapFn(MapGartPages), MapFn(MapAperturePagesFromMdl)}) {
        mdl->Next = other;
        EXPECT_FALSE(map(V(), mdl, 1, 0)) << "chained";
        // The chain is undone first, so the refusals that follow have to come from their own
        // checks.
        mdl->Next = nullptr;
        EXPECT_FALSE(map(V(), mdl, 3, 0)) << "the MDL holds two pages";
        EXPECT_FALSE(map(V(), nullptr, 1, 0));
        EXPECT_FALSE(map(V(), mdl, 0, 0));
        EXPECT_FALSE(map(V(), mdl, 2, pages - 1));
        EXPECT_FALSE(map(V(), mdl, 1, pages));
        // In 32 bits, 0xFFFFFFFF + 2 wraps to 1, which would pass a simple comparison of first
        // page plus count with the page count.
        EXPECT_FALSE(map(V(), mdl, 2, 0xFFFFFFFF));
    }
    EXPECT_FALSE(MapAperturePagesContiguous(V(), reinterpret_cast<PVOID>(0x10000800), 1, 0)) << "not page-aligned";
    // The unmap functions need the same range check, since they write to the table as well.
    EXPECT_FALSE(UnmapGartPages(V(), 2, pages - 1));
    EXPECT_FALSE(UnmapAperturePages(V(), 1, pages));
    EXPECT_EQ(A().table[0], GART_ENTRY_FREE);
    EXPECT_EQ(A().table[pages - 1], GART_ENTRY_FREE);
    EXPECT_EQ(H()->Aperture.UsedPageCount, 0u);
    EXPECT_EQ(A().Mmio(0x8540), 0x99u) << "nothing mapped, nothing written";
    FreePages();
}

TEST_F(ApertureTest, SoftwareEntriesFromMdlAndFromAPhysicalBase) {
    UseSoftwareAperture(A(), false);
    ASSERT_TRUE(InitSoftwareAperture(V()));
    PMDL mdl = Pages(2);
    ASSERT_TRUE(MapAperturePagesFromMdl(V(), mdl, 2, 4));
    // A software entry is the frame number shifted left by 4, cut to 24 bits, with bit 2 set.
    for (ULONG i = 0; i < 2; ++i)
        EXPECT_EQ(A().table[4 + i], ((Frame(mdl, i) << 4) & 0xFFFFFF) | 4);
    // Consecutive frames from a physical base: frame 0xABCD and the two after it.
    ASSERT_TRUE(MapAperturePagesContiguous(V(), reinterpret_cast<PVOID>(0x0ABCD000), 3, 7));
    // The pointer argument is the address itself: 0x0ABCD000 >> 12 is 0xABCD, shifted left by 4 it
    // is 0xABCD0, and with 4 added 0xABCD4. The next frame, 0xABCE, gives 0xABCE4.
    EXPECT_EQ(A().table[7], 0x0ABCD4u);
    EXPECT_EQ(A().table[8], 0x0ABCE4u);
    EXPECT_EQ(A().table[9], 0x0ABCF4u);
    EXPECT_EQ(A().Mmio(0x8540), 0u) << "the software aperture has no base register";
    EXPECT_EQ(H()->Aperture.UsedPageCount, 5u);
    CheckCounters(H()->Aperture);
    // Spans pages 4 to 9 in one call. Page 6 was never mapped, so the count must drop by 5 and not
    // by 6, or it would pass below 0.
    ASSERT_TRUE(UnmapAperturePages(V(), 6, 4));
    for (ULONG i = 4; i < 10; ++i)
        EXPECT_EQ(A().table[i], 0u);
    EXPECT_EQ(H()->Aperture.UsedPageCount, 0u);
    CheckCounters(H()->Aperture);
    FreePages();
}

// ---------------------------------------------------------------- the AGP services

TEST_F(ApertureTest, AgpInterfaceVersionTwoThenOne) {
    struct {
        int offered;
        BOOLEAN result;
        // The sizes in the order they are asked for: the full structure for version 2, then the
        // part before AgpSetRate for version 1. The second is not tried once the first succeeds.
        std::vector<USHORT> sizes;
        ULONG version;
    } rows[] = {
        {2, TRUE, {sizeof(DXGK_AGP_INTERFACE)}, 2},
        {1, TRUE, {sizeof(DXGK_AGP_INTERFACE), offsetof(DXGK_AGP_INTERFACE, AgpSetRate)}, 1},
        {0, FALSE, {sizeof(DXGK_AGP_INTERFACE), offsetof(DXGK_AGP_INTERFACE, AgpSetRate)}, 0},
    };
    for (const auto& r : rows) {
        g_agp = AgpScript{};
        g_agp.versionsOffered = r.offered;
        H()->AgpInterface = DXGK_AGP_INTERFACE{};
        H()->AgpInterfacePresent = 0;
        EXPECT_EQ(QueryAgpInterface(V()), r.result);
        EXPECT_EQ(g_agp.sizesAsked, r.sizes);
        EXPECT_EQ(H()->AgpInterfacePresent, r.result);
        // The 16-bit Size and Version of the header are read here as one 32-bit value with the
        // version in the upper half. Version 2 at 64 bytes would be 0x00020040. After two refusals
        // the field has to be 0 again.
        EXPECT_EQ(H()->AgpInterface.Version >> 16, r.version);
        EXPECT_EQ(H()->AgpInterface.AgpSetRate != nullptr, r.version == 2);
    }
#if UINTPTR_MAX == 0xFFFFFFFFu
    EXPECT_EQ(sizeof(DXGK_AGP_INTERFACE), 64u);
    EXPECT_EQ(offsetof(DXGK_AGP_INTERFACE, AgpSetRate), 56u);
#endif
}

TEST_F(ApertureTest, EachAgpAllocationStepFailingLeavesNothingReserved) {
    // Step 0 lets everything succeed; steps 1 to 4 each fail one stage, so that the undo of the
    // stages before it is seen.
    for (int step = 0; step <= 4; ++step) {
        g_agp = AgpScript{};
        g_agp.failStep = step;
        AGP_ALLOCATION block{};
        block.PageCount = 16;
        // No test line queries the interface first: the allocation does so itself when none is
        // present.
        EXPECT_EQ(AllocateAgpMemory(V(), &block), step == 0) << step;
        if (step == 0) {
            EXPECT_EQ(block.PhysicalAddress.QuadPart, 0xD0000000);
            EXPECT_EQ(block.VirtualAddress, g_agp.memory);
            // One success at each of the four stages.
            EXPECT_EQ(g_agp.physicalReserved + g_agp.physicalCommitted + g_agp.virtualReserved + g_agp.virtualCommitted,
                      4);
            EXPECT_TRUE(FreeAgpMemory(V(), &block));
        } else {
            // The caller tells a failed block from a usable one by these fields, so no half-filled
            // contexts may remain.
            EXPECT_EQ(block.VirtualAddress, nullptr);
            EXPECT_EQ(block.PhysicalContext, nullptr);
        }
        EXPECT_EQ(g_agp.physicalReserved, 0) << step;
        EXPECT_EQ(g_agp.physicalCommitted, 0) << step;
        EXPECT_EQ(g_agp.virtualReserved, 0) << step;
        EXPECT_EQ(g_agp.virtualCommitted, 0) << step;
    }
    g_agp = AgpScript{};
    g_agp.versionsOffered = 0;
    // Forces a new query, which the script now refuses. Otherwise the interface kept from the loop
    // would still be used.
    H()->AgpInterfacePresent = 0;
    AGP_ALLOCATION block{};
    block.PageCount = 1;
    EXPECT_FALSE(AllocateAgpMemory(V(), &block)) << "no interface";
    EXPECT_FALSE(FreeAgpMemory(V(), &block));
}

TEST_F(ApertureTest, ApertureProbeHalvesUntilAReservationSucceeds) {
    struct {
        // The probe starts at 65536 pages (256 MB) and stops at 256 pages (1 MB). With a limit of
        // 4096 it tries 65536, 32768, 16384, 8192 and 4096: five attempts and 16 MB. With 255 all
        // nine fail and the size is 0.
        ULONG maxPages;
        ULONG sizeMb;
        size_t attempts;
    } rows[] = {{0xFFFFFFFF, 256, 1}, {65535, 128, 2}, {4096, 16, 5}, {256, 1, 9}, {255, 0, 9}};
    for (const auto& r : rows) {
        g_agp = AgpScript{};
        g_agp.maxPages = r.maxPages;
        // A stale value that the probe has to replace, with 0 too when nothing could be reserved.
        H()->ApertureSizeMb = 77;
        ProbeAgpApertureSize(V());
        EXPECT_EQ(H()->ApertureSizeMb, r.sizeMb) << r.maxPages;
        EXPECT_EQ(g_agp.reservedPages.size(), r.attempts);
        // One megabyte is 256 pages. When every attempt fails, the last one was still the 256-page
        // minimum.
        EXPECT_EQ(g_agp.reservedPages.back(), r.sizeMb ? r.sizeMb * 256 : 256u);
        EXPECT_EQ(g_agp.physicalReserved + g_agp.virtualReserved, 0) << "the probe gives the memory back";
    }
}

// ---------------------------------------------------------------- user regions

TEST_F(ApertureTest, UserRegionsInTheThreeModes) {
    struct {
        ULONG mode;
        // Mode 0 maps the region for the kernel, mode 2 for the current process and mode 1 for
        // both.
        bool kernel, user;
    } rows[] = {{0, true, false}, {1, true, true}, {2, false, true}};
    ASSERT_TRUE(InitGartAperture(V()));
    for (const auto& r : rows) {
        AGP_MEMORY_REQUEST request{};
        request.PageCount = 4;
        request.CacheType = MmCached;
        // The regions of earlier rows stay allocated and are packed from page 0, so the used count
        // is also the next free page: 0, 4 and then 8.
        const ULONG usedBefore = H()->Aperture.UsedPageCount;
        ASSERT_TRUE(AllocateUserAperturePages(V(), &request, r.mode)) << r.mode;
        const USER_APERTURE_REGION* region = H()->Aperture.UserRegionList;
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->Previous, nullptr) << "inserted at the head";
        EXPECT_EQ(region->PageCount, 4u);
        EXPECT_EQ(region->FirstPage, usedBefore) << "the first free run";
        EXPECT_EQ(region->KernelMapping != nullptr, r.kernel);
        EXPECT_EQ(region->UserMapping != nullptr, r.user);
        EXPECT_EQ(request.PhysicalContext, 0x12345678u);
        // A region without a user mapping carries a fixed marker in place of the id of its owning
        // process.
        EXPECT_EQ(request.VirtualContext, r.mode == 0 ? 0xDEADBEEF : kProcess);
        // Not a system address but the offset in the aperture: a region at page 4 reports 0x4000.
        EXPECT_EQ(request.PhysicalAddress, LONGLONG(usedBefore) * 4096);
        // The kernel address takes precedence when both mappings exist, and a free must present
        // this same address.
        EXPECT_EQ(request.VirtualAddress,
                  reinterpret_cast<ULONG_PTR>(r.kernel ? region->KernelMapping : region->UserMapping));
        EXPECT_EQ(request.VirtualAddressCopy, reinterpret_cast<ULONG_PTR>(region->UserMapping));
        // The MDL pointer travels in the request and is compared again when the region is freed.
        EXPECT_EQ(request.HandleWord, reinterpret_cast<ULONG_PTR>(region->Mdl));
        EXPECT_EQ(plat::IsUserRange(kProcess, region->Mdl->StartVa, 4 * 4096, true), r.user);
        for (ULONG i = 0; i < 4; ++i)
            EXPECT_EQ(A().table[region->FirstPage + i], Frame(region->Mdl, i));
        EXPECT_EQ(H()->Aperture.UsedPageCount, usedBefore + 4);
        CheckCounters(H()->Aperture);
    }
    // Freed in another order than made; each free takes exactly its own region back.
    AGP_MEMORY_REQUEST requests[3];
    int n = 0;
    // Walks from the newest region to the oldest, so index 0 is the mode 2 region and index 2 the
    // mode 0 region. The requests are rebuilt with just the fields that identify a region.
    for (auto* r = H()->Aperture.UserRegionList; r; r = r->Next, ++n) {
        requests[n] = AGP_MEMORY_REQUEST{};
        requests[n].PhysicalContext = USER_APERTURE_COOKIE;
        requests[n].VirtualAddress = reinterpret_cast<ULONG_PTR>(r->KernelMapping ? r->KernelMapping : r->UserMapping);
        requests[n].HandleWord = reinterpret_cast<ULONG_PTR>(r->Mdl);
    }
    ASSERT_EQ(n, 3);
    const size_t mdlsBefore = plat::MdlLiveCount();
    // Takes the middle of the list first, then its head, then the one that is left, so that
    // unlinking is tried with neighbours on both sides, on one side and on none.
    for (int i : {1, 0, 2}) {
        ASSERT_TRUE(FreeUserAperturePages(V(), &requests[i])) << i;
        // Clearing the cookie and the MDL in the request means that the same request cannot be
        // used for a second free.
        EXPECT_EQ(requests[i].PhysicalContext, 0u);
        EXPECT_EQ(requests[i].HandleWord, 0u);
        CheckCounters(H()->Aperture);
    }
    EXPECT_EQ(H()->Aperture.UserRegionList, nullptr);
    EXPECT_EQ(H()->Aperture.UsedPageCount, 0u);
    EXPECT_EQ(A().Mmio(0x8540), GART_BASE_IDLE);
    EXPECT_EQ(plat::UserMappingCount(), 0u);
    EXPECT_LE(plat::MdlLiveCount(), mdlsBefore);
    EXPECT_EQ(plat::PoolLiveBlocks(PagedPool, APERTURE_POOL_TAG), 2u) << "only the page arrays";
}

TEST_F(ApertureTest, UserRegionOffsetInSimulatorModeFollowsVideoMemory) {
    UseSoftwareAperture(A(), true);
    ASSERT_TRUE(InitSoftwareAperture(V()));
    V()->ViewFlags |= 0x4000000;
    // Equal to the view flag above by number alone: this is a size of 64 MB. The region is at
    // aperture page 0, so its reported offset is the video memory size itself.
    H()->VideoMemorySize = 0x4000000;
    AGP_MEMORY_REQUEST request{};
    request.PageCount = 2;
    ASSERT_TRUE(AllocateUserAperturePages(V(), &request, 1));
    EXPECT_EQ(request.PhysicalAddress, 0x4000000);
    const USER_APERTURE_REGION* region = H()->Aperture.UserRegionList;
    EXPECT_EQ(A().table[0], SoftwareApertureEntry(Frame(region->Mdl, 0)));
    // The contiguous map counts upward from the first frame, so the second entry is that frame
    // plus one and is not looked up in the MDL.
    EXPECT_EQ(A().table[1], SoftwareApertureEntry(Frame(region->Mdl, 0) + 1));
    ASSERT_TRUE(FreeUserAperturePages(V(), &request));
    EXPECT_EQ(A().table[0], 0u);
}

TEST_F(ApertureTest, AFreeThatDoesNotNameALiveRegionChangesNothing) {
    ASSERT_TRUE(InitGartAperture(V()));
    AGP_MEMORY_REQUEST request{};
    request.PageCount = 2;
    ASSERT_TRUE(AllocateUserAperturePages(V(), &request, 2));
    // A successful free clears fields in the request, so the cases below work on copies of this
    // one.
    const AGP_MEMORY_REQUEST good = request;
    struct {
        const char* what;
        void (*spoil)(AGP_MEMORY_REQUEST&);
    } rows[] = {
        {"no cookie", [](AGP_MEMORY_REQUEST& q) { q.PhysicalContext = 0; }},
        {"another address", [](AGP_MEMORY_REQUEST& q) { q.VirtualAddress += 4096; }},
        {"another MDL", [](AGP_MEMORY_REQUEST& q) { q.HandleWord ^= 0x10; }},
        {"no address", [](AGP_MEMORY_REQUEST& q) { q.VirtualAddress = 0; }},
    };
    for (const auto& r : rows) {
        AGP_MEMORY_REQUEST bad = good;
        r.spoil(bad);
        const AGP_MEMORY_REQUEST before = bad;
        EXPECT_FALSE(FreeUserAperturePages(V(), &bad)) << r.what;
        // A refused free must leave the caller's request as it was, so that the caller can still
        // free the region properly.
        EXPECT_EQ(std::memcmp(&bad, &before, sizeof bad), 0) << r.what;
        EXPECT_NE(H()->Aperture.UserRegionList, nullptr);
        EXPECT_EQ(H()->Aperture.UsedPageCount, 2u);
    }
    // Another process cannot free the region mapped into this one.
    plat::SetCurrentProcess(kOtherProcess);
    // An exact copy of the valid request, so the current process is the one thing that can make
    // this free fail.
    AGP_MEMORY_REQUEST other = good;
    EXPECT_FALSE(FreeUserAperturePages(V(), &other));
    EXPECT_EQ(H()->Aperture.UsedPageCount, 2u);
    plat::SetCurrentProcess(kProcess);
    EXPECT_FALSE(FreeUserAperturePages(V(), nullptr));
    AGP_MEMORY_REQUEST mine = good;
    EXPECT_TRUE(FreeUserAperturePages(V(), &mine));
    // This copy still has the cookie and the pointers to the freed region. The refusal has to come
    // from searching the list, since following those pointers would touch freed memory.
    EXPECT_FALSE(FreeUserAperturePages(V(), &other)) << "freed once only";
}

TEST_F(ApertureTest, UserRegionFailuresLeaveNothingBehind) {
    AGP_MEMORY_REQUEST request{};
    request.PageCount = 1;
    EXPECT_FALSE(AllocateUserAperturePages(V(), &request, 0)) << "no aperture yet";
    ASSERT_TRUE(InitGartAperture(V()));
    // Taken after set-up, so the two page arrays are part of the baseline and any difference at
    // the end is a leftover of a failed allocation.
    const size_t pool = plat::PoolLiveBlocks();
    request.PageCount = 0;
    EXPECT_FALSE(AllocateUserAperturePages(V(), &request, 0));
    request.PageCount = H()->Aperture.PageCount + 1;
    EXPECT_FALSE(AllocateUserAperturePages(V(), &request, 0)) << "no run that long";
    request.PageCount = 1;
    request.CacheType = 9;
    EXPECT_FALSE(AllocateUserAperturePages(V(), &request, 0)) << "no such cache type";
    request.CacheType = MmCached;
    plat::PoolFailNth(1);
    EXPECT_FALSE(AllocateUserAperturePages(V(), &request, 1)) << "no region";
    plat::MdlAllocateFailNth(0);
    // Mode 1 needs a kernel and a user mapping. When the user mapping fails, whatever was made for
    // the region before it must be undone.
    plat::UserMapFailNth(1);
    EXPECT_FALSE(AllocateUserAperturePages(V(), &request, 1)) << "no user mapping";
    // Replaces the table update with one that refuses, so the region fails although its memory and
    // mappings can be made. A lambda without captures converts to the function pointer.
    V()->DisplayHwOps.pfnMapAperturePages = [](VIEW_EXTENSION*, PVOID, ULONG, ULONG) -> BOOLEAN { return FALSE; };
    EXPECT_FALSE(AllocateUserAperturePages(V(), &request, 1)) << "the map failed";
    EXPECT_EQ(plat::PoolLiveBlocks(), pool);
    EXPECT_EQ(plat::UserMappingCount(), 0u);
    EXPECT_EQ(H()->Aperture.UserRegionList, nullptr);
    EXPECT_EQ(H()->Aperture.UsedPageCount, 0u);
    EXPECT_EQ(request.PhysicalContext, 0u) << "the request is not answered";
}

// ---------------------------------------------------------------- the system-memory window and stop

TEST_F(ApertureTest, SystemMemoryWindowOnADriverGartChip) {
    struct {
        // Up to 256 MB of system memory gives a window of 256 pages (1 MB); one byte more gives
        // 1024 pages (4 MB). An unknown size of 0 counts as small.
        ULONGLONG memory;
        ULONG pages;
    } rows[] = {{256ull << 20, 256}, {(256ull << 20) + 1, 1024}, {0, 256}};
    for (const auto& r : rows) {
        ASSERT_TRUE(InitGartAperture(V()));
        H()->SystemMemoryBytes = r.memory;
        H()->CommittedAgpPages = 0;
        EXPECT_EQ(ReserveSystemMemoryWindow(V()), 1u);
        EXPECT_EQ(H()->SystemWindowSize, r.pages * 4096);
        EXPECT_NE(H()->SystemWindowAddress, 0u);
        EXPECT_EQ(H()->SystemWindowApertureOffset, 0u);
        EXPECT_EQ(H()->CommittedAgpPages, r.pages);
        // The window is an ordinary region in the user region list with a kernel mapping, so the
        // release of the regions also covers it.
        EXPECT_EQ(H()->Aperture.UserRegionList->KernelMapping, reinterpret_cast<PVOID>(H()->SystemWindowAddress));
        EXPECT_EQ(H()->SystemWindowRequest.VirtualContext, 0xDEADBEEF);
        // Safe to call again: an existing window is kept and the call still returns 1.
        EXPECT_EQ(ReserveSystemMemoryWindow(V()), 1u);
        EXPECT_EQ(H()->Aperture.UsedPageCount, r.pages) << "one window only";
        ReleaseAperture(V());
        EXPECT_EQ(H()->SystemWindowSize, 0u);
        EXPECT_EQ(H()->SystemWindowAddress, 0u);
    }
    // Without room the window stays empty.
    ASSERT_TRUE(InitGartAperture(V()));
    // Both counters are lowered together to keep their sum right. The last row left the memory
    // size at 0, so 256 pages are wanted and 100 are too few.
    H()->Aperture.PageCount = 100;
    H()->Aperture.FreePageCount = 100;
    // The return value is 1 even without a window, so callers must look at the size or the
    // address.
    EXPECT_EQ(ReserveSystemMemoryWindow(V()), 1u);
    EXPECT_EQ(H()->SystemWindowSize, 0u);
    EXPECT_EQ(H()->SystemWindowAddress, 0u);
}

TEST_F(ApertureTest, SystemMemoryWindowOnOtherChipsIsContiguousMemory) {
    // No aperture set-up is needed on this path, and ReleaseAperture must free the block all the
    // same.
    H()->DriverGartChip = 0;
    const size_t before = plat::ContiguousLiveBlocks();
    EXPECT_EQ(ReserveSystemMemoryWindow(V()), 1u);
    EXPECT_EQ(H()->SystemWindowSize, 0x400000u);
    ASSERT_NE(H()->SystemWindowAddress, 0u);
    // The physical address is stored next to the virtual one and must belong to the same block.
    EXPECT_EQ(H()->SystemWindowPhysical.QuadPart,
              MmGetPhysicalAddress(reinterpret_cast<PVOID>(H()->SystemWindowAddress)).QuadPart);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), before + 1);
    ReleaseAperture(V());
    EXPECT_EQ(plat::ContiguousLiveBlocks(), before);
    // A failed allocation is reported like a full aperture: the call returns 1, with size and
    // address 0.
    plat::ContiguousFailNth(1);
    EXPECT_EQ(ReserveSystemMemoryWindow(V()), 1u);
    EXPECT_EQ(H()->SystemWindowSize, 0u);
    EXPECT_EQ(H()->SystemWindowAddress, 0u);
}

TEST_F(ApertureTest, StopReleasesRegionsWindowArraysAndTheTableMapping) {
    ASSERT_TRUE(InitGartAperture(V()));
    ReserveSystemMemoryWindow(V());
    AGP_MEMORY_REQUEST request{};
    request.PageCount = 3;
    // Mode 1 gives the region a user mapping that belongs to kProcess, which the release has to
    // remove while another process is current.
    ASSERT_TRUE(AllocateUserAperturePages(V(), &request, 1));
    plat::SetCurrentProcess(kOtherProcess); // the stop runs in another process
    ReleaseAperture(V());
    EXPECT_EQ(plat::UserMappingCount(), 0u);
    EXPECT_EQ(plat::PoolLiveBlocks(APERTURE_POOL_TAG), 0u);
    EXPECT_EQ(A().liveMappings, 0);
    EXPECT_EQ(H()->GartTableMapping, nullptr);
    EXPECT_EQ(H()->ApertureReady, 0);
    // With the page count at 0, later range checks refuse every page instead of using the released
    // table.
    EXPECT_EQ(H()->Aperture.PageCount, 0u);
}

} // namespace
