/*
 * Builds the in-memory device that the decode tests run against and records what the decoder sends
 * to it. The command buffer callbacks get no test object, so they find the running test's
 * DecodeCommands through one static pointer, which SetUp sets and TearDown clears. A packet goes
 * through Reserve, which hands out scratch memory, then AddAllocation, which notes patched words
 * in it, then Commit, which copies the scratch into the packet list. Surfaces pair a made-up GPU
 * address with CPU memory that the decode doubles look up by surface pointer.
 */
#include "decode_fixture.h"

#include <algorithm>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace orx_test {

// Returns the pointer by reference so that SetUp and TearDown can assign it. It is null outside a
// test, and the callbacks dereference it unchecked.
DecodeCommands*& CurrentCommands() {
    static DecodeCommands* current = nullptr;
    return current;
}

namespace {

uint32_t Reserve(HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST* r) {
    DecodeCommands& c = *CurrentCommands();
    c.reserved.push_back(r->DwordCount);
    // A refusal shows only in the null write address, since the return value is 0 either way. The
    // size asked for has already been recorded.
    if (c.refuse) {
        *r->WriteAddress = nullptr;
        return 0;
    }
    // The 0xDDDDDDDD fill makes a committed word that nobody wrote stand out. Reassigning the
    // scratch ends the use of pointers from the reservation before.
    c.scratch.assign(r->DwordCount, 0xDDDDDDDD);
    *r->WriteAddress = c.scratch.data();
    return 0;
}
uint32_t Commit(HAL_CONTEXT*, const uint32_t* n) {
    DecodeCommands& c = *CurrentCommands();
    EXPECT_LE(*n, c.scratch.size()) << "a commit beyond its reservation";
    // The copy is clamped so that a commit beyond its reservation fails the expectation above
    // without reading past the scratch.
    c.packets.emplace_back(c.scratch.begin(), c.scratch.begin() + std::min<size_t>(*n, c.scratch.size()));
    return 0;
}
uint32_t AddAllocation(HAL_CONTEXT*, CMDBUF_ALLOCATION_REQUEST* r) {
    DecodeCommands& c = *CurrentCommands();
    if (c.references.size() >= c.refuseReferencesAfter)
        return CMDBUF_NO_INDEX;
    // The packet index is the count committed so far, so it names the packet still being built and
    // is right only if Commit follows. The word index is the distance from the scratch start:
    // patching the second dword gives 1.
    c.references.push_back({c.packets.size(), static_cast<uint32_t>(r->PatchWord - c.scratch.data()), r->Surface,
                            r->AllocationOffset, r->DriverId});
    return 0;
}
uint32_t Kickoff(HAL_CONTEXT*) {
    ++CurrentCommands()->kickoffs;
    return 0;
}
uint32_t CreateSync(HAL_CONTEXT*, SYNC_RECORD** out) {
    *out = new SYNC_RECORD{};
    return HAL_OK;
}
void DestroySync(HAL_CONTEXT*, SYNC_RECORD* record) {
    delete record;
}

} // namespace

std::vector<uint8_t> ControlRecords(const std::vector<MacroblockRecord>& records, bool intra) {
    const size_t size = intra ? sizeof(DXVA_MBctrl_I_HostResidDiff_1) : sizeof(DXVA_MBctrl_P_HostResidDiff_1);
    std::vector<uint8_t> bytes(records.size() * size, 0);
    for (size_t i = 0; i < records.size(); ++i) {
        const MacroblockRecord& m = records[i];
        DXVA_MBctrl_P_HostResidDiff_1 host{};
        host.wMBaddress = m.address;
        host.wMBtype = m.type;
        host.dwMB_SNL = m.snl;
        host.wPatternCode = m.pattern;
        host.wPC_Overflow = m.overflow;
        std::copy(std::begin(m.vectors), std::end(m.vectors), host.MVector);
        // The larger predicted layout is filled for both forms, and an intra record takes just its
        // leading bytes, which drops the vectors.
        std::memcpy(bytes.data() + i * size, &host, size);
        // Has to follow the copy above, because the six counts overlay wPC_Overflow and would be
        // overwritten.
        if (m.idctForm)
            std::memcpy(bytes.data() + i * size + offsetof(DXVA_MBctrl_I_OffHostIDCT_1, bNumCoef), m.coefficients,
                        sizeof m.coefficients);
    }
    return bytes;
}

void DecodeTest::SetUp() {
    plat::ResetKernel();
    plat::reg::Reset();
    plat::win32::ResetWin32();
    ResetDriverProcessState();
    ResetDecodeDoubles();
    ASSERT_NE(CreatePrivateHeap(), 0u);
    // Set before the context is created, so the callbacks have a record from the first call on.
    CurrentCommands() = &commands;
    cmdOps.pfnReserve = Reserve;
    cmdOps.pfnCommit = Commit;
    cmdOps.pfnAddAllocation = AddAllocation;
    cmdOps.pfnKickoff = Kickoff;
    manager.Ops = &cmdOps;
    ops.pfnCreateSyncRecord = CreateSync;
    ops.pfnDestroySyncRecord = DestroySync;
    gpu.Head.FamilyIndex = HW_FAMILY_ROW_DEVICE_ID;
    gpu.Head.ChipType = HW_CHIP_SECOND_BIOS;
    adapter.Ops = &ops;
    adapter.GpuInfo = &gpu;
    adapter.GpuCount = 1;
    adapter.FeatureWord = &capabilities;
    limits[HW_LIMIT_MAX_TEXTURE_SIZE] = 2048;
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    hal.HwAdapter = &adapter;
    hal.Settings = settings.Words;
    hal.EngineLimits = limits;
    hal.CmdBufManager = &manager;
    hal.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
    ASSERT_EQ(CreateVideoContext(&hal, &video), VIDEO_OK);
    SetVideoContext(&hal, video);
    video->DecodeKind = VIDEO_KIND_MPEG2_C;
    video->DecodeMode = VIDEO_MODE_MPEG2_MOCOMP;
}

void DecodeTest::TearDown() {
    // video is still null when an assertion in SetUp stopped it early, as TearDown runs even then.
    if (video)
        DestroyVideoContext(&hal, video);
    // Counted after the context is destroyed and before the resets wipe the heap's bookkeeping.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), 0u) << "decode blocks left";
    CurrentCommands() = nullptr;
    ResetDecodeDoubles();
    ResetDriverProcessState();
    plat::win32::ResetWin32();
    plat::reg::Reset();
    plat::ResetKernel();
}

HAL_SURFACE* DecodeTest::MakeSurface(uint32_t pool, uint32_t address, uint32_t width, uint32_t height, uint32_t bytes) {
    // A deque keeps its elements in place as it grows, so surface pointers handed out earlier stay
    // valid in slots and in the doubles' maps.
    OwnedSurface& o = surfaces.emplace_back();
    o.memory.assign(bytes, 0);
    HAL_SURFACE& s = o.surface;
    s.Pool = pool;
    s.Size = bytes;
    s.AlignedAddress = address;
    s.Width = s.AlignedWidth = width;
    s.Height = s.AlignedHeight = height;
    s.Depth = 1;
    DecodeDbl().mapped[&s] = o.memory.data();
    DecodeDbl().videoState[&s] = o.state;
    return &s;
}

void DecodeTest::SetTarget(uint32_t index, HAL_SURFACE* s) {
    DXVA_BUFFER_SLOT& slot = video->BufferSlots[DXVA_BUFFER_TARGET];
    slot.Surfaces[index] = s;
    // The count only grows: setting index 3 first gives 4, with the lower entries left as they
    // were.
    slot.Count = std::max(slot.Count, index + 1);
}

uint32_t DecodeTest::Submit(uint32_t type, const void* bytes, uint32_t size, uint32_t count, uint32_t index) {
    HAL_SURFACE* s = MakeSurface(SURFACE_POOL_SYSTEM, 0x03000000, size, 1, size);
    // With size 0 the caller may pass null bytes, which memcpy must not get.
    if (size)
        std::memcpy(Memory(s), bytes, size);
    DECODE_BUFFER_REQUEST r{};
    r.Code = type;
    r.BufferIndex = index;
    r.DataSize = size;
    r.MacroblockCount = count;
    r.Surface = s;
    return VideoDecodeExecute(&hal, &r);
}

uint32_t DecodeTest::SubmitResidual(HAL_SURFACE* residual, uint32_t offset, uint32_t size) {
    DECODE_BUFFER_REQUEST r{};
    r.Code = DXVA_BUFFER_RESIDUAL_DIFFERENCE;
    r.DataOffset = offset;
    r.DataSize = size;
    r.Surface = residual;
    return VideoDecodeExecute(&hal, &r);
}

DXVA_PictureParameters DecodeTest::Picture(uint32_t w, uint32_t h, bool intra, uint8_t structure) {
    DXVA_PictureParameters p{};
    // Sizes are stored minus one, so 45 macroblocks become 44. The decoded index stays 0 from the
    // initialiser, and the caller registers that target with SetTarget.
    p.wPicWidthInMBminus1 = static_cast<uint16_t>(w - 1);
    p.wPicHeightInMBminus1 = static_cast<uint16_t>(h - 1);
    p.bMacroblockWidthMinus1 = 15;
    p.bMacroblockHeightMinus1 = 15;
    p.bPicStructure = structure;
    p.bPicIntra = intra ? 1 : 0;
    p.wForwardRefPictureIndex = 0xFFFF;
    p.wBackwardRefPictureIndex = 0xFFFF;
    p.wDeblockedPictureIndex = 0xFFFF;
    return p;
}

} // namespace orx_test
