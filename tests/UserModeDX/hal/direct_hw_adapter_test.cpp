// The family-1 direct-hardware row on a two-GPU adapter record: which slots it fills, the start's windows,
// command area and engine records, the engine-register packets per GPU, the status query by kind, the
// surface-access windows and the wait for idle with its flush and bounded fence wait.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/engine/engine.h"
#include "UserModeDX/hal/direct_hw_adapter.h"
#include "UserModeDX/hal/request_service.h"
#include "doubles/real_neighbours.h"
#include "doubles/service_doubles.h"
#include "platform/win32/control.h"
#include "support/stand_ins.h"
#include "two_gpu_fixture.h"

// Calls the entries of the family-1 function table directly on a context with two GPU records and
// compares what they leave behind: the adapter's Direct state, the logged packets, the status
// register pointer and the request structures. A hook on the video service answers the
// access-range query, so a test decides which GPUs have mapped windows. Windows have to be
// answered before pfnStart records them, and pfnStart has to run before pfnInitEngineRegisters can
// form a status pointer. ReleaseDirectHwState gives the state back, which lets one test start
// several times. The idle-wait tests also replace pfnWaitEngine in the runtime table, so that
// fence values arrive after a chosen number of waits.
ORX_REAL_DECLARE(DirectHwAdapterOps);

namespace orx_test {
namespace {

// Dereferences the lookup unchecked, so a null row would crash here. The first test asserts that
// the row exists before it calls this.
const HW_ADAPTER_OPS& Row() {
    return *orx_real_DirectHwAdapterOps(HW_FAMILY_ROW_DEVICE_ID);
}

// A packet as the direct row's tests compare it: the GPU mask and the words.
using Packet = std::pair<uint32_t, std::vector<uint32_t>>;

// The two GPU records of the packet log with their fence pages; the adapter sends to both.
class DirectSlots : public TwoGpuTest {
protected:
    // The base set-up comes first because the adapter it provides is changed here. The fence table
    // is saved so that TearDown can put it back before the base cleans up.
    void SetUp() override {
        TwoGpuTest::SetUp();
        savedFences = context.HwAdapter->FencePageTable;
        // Bits 0 and 1 stand for GPU 0 and GPU 1, so 3 addresses both. TearDown returns the mask
        // to 1.
        context.HwAdapter->GpuMask = 3;
        // Each entry pairs the start of a GPU's page with the address of the value in the page's
        // first slot. SYNC_FENCE_VALUE_OFFSET counts bytes and the page is an array of dwords,
        // hence the division by 4.
        for (uint32_t g = 0; g < 2; ++g)
            fenceTable[g] = {fencePages[g].data(), &fencePages[g][SYNC_FENCE_VALUE_OFFSET / 4]};
        context.HwAdapter->FencePageTable = fenceTable.data();
    }
    void TearDown() override {
        // The hook goes first because its lambda may hold this fixture. The adapter's pointers
        // into fixture members follow, before the base tears the adapter down.
        SetServiceHook(nullptr);
        context.HwAdapter->FencePageTable = savedFences;
        context.HwAdapter->GpuMask = 1;
        // DirectWaitIdle sets this pointer and the fence page; clearing them here costs the other
        // tests nothing and keeps that class's TearDown short.
        context.HwAdapter->AdapterSyncRecord = nullptr;
        context.FencePage = nullptr;
        TwoGpuTest::TearDown();
    }

    // The logged packets without their class.
    std::vector<Packet> MaskedPackets() const {
        // Keeps the order of the log, so a comparison also checks the order in which the packets
        // were sent.
        std::vector<Packet> masked;
        for (const GpuPacket& p : packets)
            masked.push_back({p.mask, p.words});
        return masked;
    }

    // Gives both records the same chip and family, so code that looks at either GPU decides alike.
    // A test that needs two different chips writes Head.ChipType itself.
    void SetChips(uint32_t chip, uint32_t family) {
        SetChip(chip);
        for (HW_GPU_INFO& g : gpus) {
            g.Head.ChipType = chip;
            g.Head.FamilyIndex = family;
        }
    }
    // The access-range query answers each GPU's windows (both null for a GPU not in the list).
    void AnswerWindows(uint32_t mappedGpus) {
        SetServiceHook([this, mappedGpus](uint32_t h, uint32_t code, void* in, uint32_t inLen, void* out,
                                          uint32_t outLen, uint32_t* returned) -> uint32_t {
            // Other requests go on to the real service function, so the hook changes the answer to
            // this one query alone.
            if (code != IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES)
                return RealServiceVideoIoctl(h, code, in, inLen, out, outLen, returned);
            // The first input word is the GPU index, which selects the pair of windows to hand
            // out.
            const uint32_t gpu = static_cast<const uint32_t*>(in)[0];
            auto* ranges = static_cast<VIDEO_PUBLIC_ACCESS_RANGE*>(out);
            // With mappedGpus 0x2, GPU 0 gives 2 & 1 = 0 and is skipped, while GPU 1 gives 2 & 2
            // and gets its windows. A skipped GPU still answers HAL_OK with the output left as the
            // caller passed it, so the start has to judge by the addresses and not by the result.
            if (gpu < 2 && (mappedGpus & (1u << gpu))) {
                ranges[0].VirtualAddress = registerWindows[gpu].data();
                ranges[1].VirtualAddress = memoryWindows[gpu].data();
            }
            return HAL_OK;
        });
    }
    HW_DIRECT_STATE& Direct() { return context.HwAdapter->Direct; }

    // Plain memory stands in for the registers. The buffers must reach beyond byte 0x31C90,
    // because tests read and write the engine status at that offset.
    std::array<std::vector<uint32_t>, 2> registerWindows{std::vector<uint32_t>(DIRECT_REGISTER_WINDOW_BYTES / 4),
                                                         std::vector<uint32_t>(DIRECT_REGISTER_WINDOW_BYTES / 4)};
    std::array<std::array<uint8_t, 64>, 2> memoryWindows{};
    std::array<std::array<uint32_t, SYNC_FENCE_PAGE_BYTES / 4>, 2> fencePages{};
    std::array<HW_FENCE_PAGE_ENTRY, 2> fenceTable{};
    HW_FENCE_PAGE_ENTRY* savedFences = nullptr;
};

TEST(DirectRow, FillsTheElevenSharedSlotsOfFamilyOneOnly) {
    EXPECT_EQ(orx_real_DirectHwAdapterOps(HW_FAMILY_ROW_SIMULATED), nullptr);
    EXPECT_EQ(orx_real_DirectHwAdapterOps(HW_FAMILY_ROW_SIMULATOR_CHIP), nullptr);
    ASSERT_NE(orx_real_DirectHwAdapterOps(HW_FAMILY_ROW_DEVICE_ID), nullptr);
    // The table is looked at as a plain array of 25 pointers. The copy takes its length from
    // HW_ADAPTER_OPS, so if that structure grows beyond 25 pointers this array has to grow with
    // it.
    std::array<const void*, 25> slots{};
    std::memcpy(slots.data(), &Row(), sizeof(HW_ADAPTER_OPS));
    for (uint32_t slot = 0; slot < slots.size(); ++slot) {
        // The comparison works both ways: a listed slot must be filled and an unlisted one must be
        // null, so an extra entry fails the test just as an absent one does.
        const bool shared = std::find(std::begin(kSimulatorSharedSlots), std::end(kSimulatorSharedSlots), slot) !=
                            std::end(kSimulatorSharedSlots);
        EXPECT_EQ(slots[slot] != nullptr, shared) << "slot " << slot;
    }
    EXPECT_EQ(DirectCmdBufOps(1), nullptr) << "no direct command-buffer row";
}

// A family-1 chip under the simulator chip setting with the simulator loaded: the adapter's start runs the
// row's slot 2 from the runtime table.
class SharedDirectStart : public HwTest {
protected:
    void TearDown() override {
        SetServiceHook(nullptr);
        HwTest::TearDown();
    }
};

// Runs the whole adapter creation twice. Both passes expect the same table entry and engine
// defaults, so a start without windows must not undo them; the register window and the command
// area are what differ.
TEST_F(SharedDirectStart, AStartWithoutMappedWindowsKeepsTheDefaultsAndTheDestructionFreesAMappedOne) {
    std::vector<uint32_t> registers(DIRECT_REGISTER_WINDOW_BYTES / 4);
    std::array<uint8_t, 64> memory{};
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped);
        SetServiceHook([&](uint32_t h, uint32_t code, void* in, uint32_t inLen, void* out, uint32_t outLen,
                           uint32_t* returned) -> uint32_t {
            // In the unmapped pass the query falls through to the real service function, and the
            // register window is expected to stay null.
            if (code == IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES && mapped) {
                auto* ranges = static_cast<VIDEO_PUBLIC_ACCESS_RANGE*>(out);
                ranges[0].VirtualAddress = registers.data();
                ranges[1].VirtualAddress = memory.data();
                return HAL_OK;
            }
            return RealServiceVideoIoctl(h, code, in, inLen, out, outLen, returned);
        });
        // The runtime table and the registry are reset in each pass, so the second creation
        // chooses its row afresh and takes nothing over from the first.
        ResetRuntimeHwAdapterOps();
        plat::reg::Reset();
        SetSetting("VKTDW_CModelNRQOnPWY", 3);
        Doubles().simulatorLoaded = true;
        Doubles().directRowPresent = true;
        // The adapter code gets its direct row from the doubles. Handing them a copy of the real
        // row makes the creation run the real start, which the comparison of pfnStart below
        // confirms.
        Doubles().directRow = Row();
        MakeContext(AdapterInfoBuilder(0x8E10).Build());
        Create();
        EXPECT_EQ(RuntimeHwAdapterOps()->pfnStart, Row().pfnStart);
        EXPECT_EQ(Gpu().StartWord, 1u);
        EXPECT_EQ(Gpu().MaxMipLevels, 12u);
        const HW_DIRECT_STATE& direct = context.HwAdapter->Direct;
        EXPECT_EQ(direct.Gpus[0].RegisterWindow, mapped ? registers.data() : nullptr);
        EXPECT_EQ(direct.CommandArea != nullptr, mapped);
        DestroyHwAdapter(&context, &context.HwAdapter); // the leak check of the fixture follows
    }
    // Takes the direct row out of the runtime table again, so that tests that run later do not
    // inherit it.
    ResetRuntimeHwAdapterOps();
}

// ---- slot 2

TEST_F(DirectSlots, StartRecordsWindowsAllocatesAndWritesTheBankPageWordPerGpu) {
    // The two GPUs get different chips, bytes and follow words, so a start that used GPU 0's
    // values for both would show in the engine records.
    gpus[0].Head.ChipType = HW_CHIP_FIRST_BIOS;
    gpus[0].Engine3D.BankByte = 2;
    gpus[0].Engine3D.PageByte = 1;
    gpus[0].Engine3D.ReemitFollowWord = 1;
    gpus[1].Head.ChipType = HW_CHIP_SECOND_BIOS;
    gpus[1].Engine3D.BankByte = 1;
    gpus[1].Engine3D.PageByte = 2;
    gpus[1].Engine3D.ReemitFollowWord = 0;
    AnswerWindows(0x3);
    ASSERT_EQ(Row().pfnStart(&context), HAL_OK);
    for (uint32_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(Direct().Gpus[g].RegisterWindow, registerWindows[g].data());
        EXPECT_EQ(Direct().Gpus[g].MemoryWindow, memoryWindows[g].data());
        ASSERT_NE(Direct().Gpus[g].FenceArea, nullptr);
        // Reads the last dword of the area, 16384 / 4 - 1 = 4095, so the allocation has to have
        // its full length as well as be zero there.
        EXPECT_EQ(Direct().Gpus[g].FenceArea[DIRECT_FENCE_AREA_BYTES / 4 - 1], 0u) << "a zero-filled 16 KB area";
        EXPECT_EQ(Direct().Gpus[g].EngineRecord[0], 0x90001FF8u);
    }
    // GPU 0: bank byte 2 with 0x40 set is 0x42, shifted left by 3 is 0x210, and page byte 1 makes
    // it 0x211. GPU 1: bank byte 1 shifted left by 4 is 0x10, and page byte 2 makes it 0x12. Chip
    // and follow word change together here, so the test does not tell which of them selects the
    // shift.
    EXPECT_EQ(Direct().Gpus[0].EngineRecord[1], ((2u | 0x40) << 3) | 1) << "chip 11, re-emit follow word set";
    EXPECT_EQ(Direct().Gpus[1].EngineRecord[1], (1u << 4) | 2) << "chip 9 without it";
    EXPECT_EQ(Direct().CommandAreaBytes, 0x400000u) << "the 4 MB floor over an unset size";
    EXPECT_NE(Direct().CommandArea, nullptr);
    EXPECT_EQ(gpus[0].StartWord, 1u) << "the engine defaults of the first GPU record";
    EXPECT_EQ(gpus[0].Head.MemorySize, 0x40000000u);
}

// One mapped GPU is not enough, and what was found for it must not stay: with 0x1 GPU 0 has a
// window, yet its record is null afterwards. The rounds share one adapter without a release
// between them, so leftovers of one would show in the next.
TEST_F(DirectSlots, StartAnswers3WithoutBothGpusWindowsAndKeepsNothing) {
    for (uint32_t mapped : {0x0u, 0x1u, 0x2u}) {
        SCOPED_TRACE(mapped);
        AnswerWindows(mapped);
        EXPECT_EQ(Row().pfnStart(&context), HAL_NO_MEMORY);
        for (const HW_DIRECT_GPU& g : Direct().Gpus) {
            EXPECT_EQ(g.RegisterWindow, nullptr);
            EXPECT_EQ(g.FenceArea, nullptr);
        }
        EXPECT_EQ(Direct().CommandArea, nullptr);
        // Slot 4 then forms no pointer from an unmapped window.
        Row().pfnInitEngineRegisters(&context);
        EXPECT_EQ(DirectEngineStatusRegister(), nullptr);
    }
}

TEST_F(DirectSlots, CommandAreaHalvesTheConfiguredSizeDownTo3Mb) {
    // refusals: 0 none, 1 the first attempt, kAll every attempt (then the attempts are counted).
    constexpr uint32_t kAll = 99;
    // The first attempt is the configured size or 4 MB, whichever is larger, and each refusal
    // halves it until it falls below 3 MB. From 16 MB that gives 16, 8 and 4 MB, and 2 MB is not
    // tried. A result between 3 and 4 MB, such as the 3.5 MB half of 7 MB, occurs in none of these
    // cases.
    struct Case {
        uint32_t configured, refusals, expectedBytes, expectedResult, attempts;
    } cases[] = {
        {0x1000000, 0, 0x1000000, HAL_OK, 1},   // 16 MB as configured
        {0x1000000, 1, 0x800000, HAL_OK, 2},    // refused once: 8 MB
        {0x1000000, kAll, 0, HAL_NO_MEMORY, 3}, // 16, 8 and 4 MB; 2 MB is below the floor
        {0x100000, 0, 0x400000, HAL_OK, 1},     // 1 MB configured: at least 4 MB
        {0x100000, kAll, 0, HAL_NO_MEMORY, 1},  // 4 MB refused: nothing smaller is tried
        {0x500000, kAll, 0, HAL_NO_MEMORY, 1},  // 5 MB refused: 2.5 MB is below the floor
    };
    AnswerWindows(0x3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.configured << " refusals " << c.refusals);
        // The size goes straight into the settings block, so each start of the loop sees its own
        // case's value without the settings being read again.
        settings.Words[DS_VKTDW_DMASize] = c.configured;
        // The windows are mapped first; the command area's attempts are the start's first allocations.
        if (c.refusals == 1)
            PrivateHeapFailNthOfTag(TAG_GENERAL, 1);
        // The counter runs on across cases, so the attempts are the difference from this point.
        const size_t before = plat::win32::HeapAllocationCount();
        if (c.refusals == kAll)
            plat::win32::HeapFailFrom(1);
        EXPECT_EQ(Row().pfnStart(&context), c.expectedResult);
        // Both refusals are switched off before anything else runs, or they would reach into the
        // next case.
        plat::win32::HeapFailNth(0);
        PrivateHeapFailNthOfTag(TAG_GENERAL, 0);
        EXPECT_EQ(Direct().CommandAreaBytes, c.expectedBytes);
        EXPECT_EQ(Direct().CommandArea != nullptr, c.expectedResult == HAL_OK);
        // Attempts are counted only when all are refused. A start that succeeds goes on to
        // allocate more, such as the fence areas, and the difference would no longer be the number
        // of command-area attempts.
        if (c.refusals == kAll) {
            EXPECT_EQ(plat::win32::HeapAllocationCount() - before, c.attempts);
        }
        // Gives the windows, fence areas and command area back, so the next case starts from an
        // empty state.
        ReleaseDirectHwState(&context, context.HwAdapter);
    }
}

// ---- slot 4

TEST_F(DirectSlots, EngineRegisterPacketsGoToEveryGpuWithTheFirstBiosWords) {
    NumberImage();
    const std::vector<uint32_t> init = Run(0x90102050, IMG_REG_2050, 5);
    const std::vector<uint32_t> firstBios = {0x900020D8, 0x60000000, 0x900028FC, 0x60000000};
    struct Case {
        uint32_t chip, family;
        std::vector<Packet> expected;
    };
    // Packets are sent per GPU, with mask 1 and then mask 2, and not once with mask 3. For the
    // first-BIOS chip both GPUs get the common packet before either gets the extra words, and the
    // comparison holds the code to that order.
    const Case cases[] = {
        {HW_CHIP_SECOND_BIOS, 1, {{1, init}, {2, init}}},
        {HW_CHIP_FIRST_BIOS, 1, {{1, init}, {2, init}, {1, firstBios}, {2, firstBios}}},
        {HW_CHIP_AGP_PROBED_MEMORY, 1, {{1, init}, {2, init}}},
        {HW_CHIP_SECOND_BIOS, 0, {}}, // the simulator chip setting's family: no packets
    };
    // The mask to put back is read through the 3D context's accessor.
    Doubles().context3dGpuMask = context3d->gpuMask;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.chip << " family " << c.family);
        SetChips(c.chip, c.family);
        Gpu().GpuIdle = 1; // nothing to wait for
        // Cleared after the chip change, so the log holds just what the slot itself sends.
        packets.clear();
        EXPECT_EQ(Row().pfnInitEngineRegisters(&context), HAL_OK);
        EXPECT_EQ(MaskedPackets(), c.expected);
        // Sending per GPU narrows the mask to 1 and then 2. If 2 were left behind, later packets
        // would reach GPU 1 alone.
        EXPECT_EQ(context3d->gpuMask, 3u) << "the context's GPU mask is put back";
    }
}

// Family 0 sends no packets, which leaves the status pointer as the result to look at. The slot
// runs once before the start and once after it, since the pointer is built from the window that
// the start records.
TEST_F(DirectSlots, EngineStatusPointerComesOnlyFromAMappedWindow) {
    SetChips(HW_CHIP_SECOND_BIOS, 0);
    Gpu().GpuIdle = 1;
    Row().pfnInitEngineRegisters(&context);
    EXPECT_EQ(DirectEngineStatusRegister(), nullptr) << "not started";
    AnswerWindows(0x3);
    ASSERT_EQ(Row().pfnStart(&context), HAL_OK);
    Row().pfnInitEngineRegisters(&context);
    // 0x31C90 is a byte offset into GPU 0's register window, divided by 4 to index dwords. GPU 1's
    // window plays no part in the pointer.
    EXPECT_EQ(DirectEngineStatusRegister(), &registerWindows[0][0x31C90 / 4]);
    // Giving the windows back forgets the pointer into them.
    ReleaseDirectHwState(&context, context.HwAdapter);
    EXPECT_EQ(DirectEngineStatusRegister(), nullptr);
}

// ---- slot 8

TEST_F(DirectSlots, StatusQueryAnswersByKindFromGpu0sEngineStatus) {
    // Placed in the result before the query, so a kind that the slot does not answer can be told
    // from one that it answers with 0.
    constexpr uint32_t kUntouched = 0xEEEE;
    constexpr uint32_t kNoWindow = 0xFFFFFFFF;
    // Kind 2 hands back the raw status, or 1 without a window. Kind 1 answers 1 for status 0 but 0
    // without a window, so an unmapped register does not count as a zero one. Kinds 3 and 5 answer
    // 1 for status 1 and 0 for 0xA00000. Kinds 4 and 7 leave the result alone.
    struct Case {
        uint32_t state; // kNoWindow: not started
        uint32_t kind, result;
    } cases[] = {
        {kNoWindow, 0, 1},  {kNoWindow, 2, 1}, {kNoWindow, 1, 0},
        {kNoWindow, 6, 0},  {0xA00000, 0, 1},  {0xA00000, 2, 0xA00000},
        {0xA00000, 1, 0},   {0xA00000, 3, 0},  {0xA00000, 5, 0},
        {0, 1, 1},          {1, 3, 1},         {1, 5, 1},
        {2, 5, 0},          {1, 6, 0},         {1, 4, kUntouched},
        {1, 7, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "state 0x" << c.state << " kind " << c.kind);
        // Released before each case, so a kNoWindow case has no window even if it is moved behind
        // one that started.
        ReleaseDirectHwState(&context, context.HwAdapter);
        if (c.state != kNoWindow) {
            AnswerWindows(0x3);
            ASSERT_EQ(Row().pfnStart(&context), HAL_OK);
            // Written after the start, so the query has to read the register when it is called and
            // cannot rely on a value kept from the start.
            registerWindows[0][0x31C90 / 4] = c.state;
        }
        HW_STATUS_QUERY query{c.kind, kUntouched};
        // The return value is the status itself, or 0 without a window, whatever the kind. With
        // status 1 and kind 4 the call returns 1 although the result is not written.
        EXPECT_EQ(Row().pfnQueryStatus(&context, &query), c.state == kNoWindow ? 0u : c.state);
        EXPECT_EQ(query.Result, c.result);
    }
}

// ---- slot 9 and 7

TEST_F(DirectSlots, EngineSyncSetsItsFlagsOnlyForANullArgumentWithCapabilityBit0x100) {
    // Its address serves as a non-null argument. Both conditions are needed: capabilities 0x0FF
    // have the eight bits below 0x100 set and still give no flags, and neither does 0x100 together
    // with an argument. The slot answers HAL_OK in all three cases.
    int argument = 0;
    struct Case {
        uint32_t caps;
        void* argument;
        uint32_t flags;
    } cases[] = {{0x100, nullptr, 0xC}, {0x0FF, nullptr, 0}, {0x100, &argument, 0}};
    for (const Case& c : cases) {
        // Cleared for each case, or the 0xC of the first would still be there when the second
        // expects 0.
        Direct().Flags = 0;
        limits[HW_LIMIT_CAPS] = c.caps;
        EXPECT_EQ(Row().pfnSyncEngine(&context, c.argument), HAL_OK);
        EXPECT_EQ(Direct().Flags, c.flags);
    }
    context.HwAdapter->DirectWordsA[3] = 7;
    context.HwAdapter->DirectWordsB[15] = 9;
    Row().pfnEngineControl7(&context, nullptr);
    // The words held 7 and 9, so a sum of 0 means both were cleared; one left behind would give 7
    // or 9.
    EXPECT_EQ(context.HwAdapter->DirectWordsA[3] + context.HwAdapter->DirectWordsB[15], 0u);
}

// ---- slots 10 to 12

TEST_F(DirectSlots, SurfaceAccessLaysOutTheWindowByPixelSizeAndRotation) {
    // The pitch is the row's bytes rounded up to 16, and 90 or 270 degrees swap width and height
    // first. 100x50 at 32 bits turned by 90 has rows of 50 * 4 = 200 bytes, so pitch 208 and 100
    // rows. At 4 bits, 33 pixels need 17 bytes, so 32. The largest case is 0x40000 * 0x10000
    // bytes, whose low 32 bits are 0, so a size check on the wrapped product would not notice it.
    struct Case {
        uint32_t width, height, bits, rotation;
        uint32_t result, pitch, rows;
    } cases[] = {
        {100, 50, 32, 0, HAL_OK, 400, 50},   {100, 50, 32, 90, HAL_OK, 208, 100},
        {100, 50, 16, 180, HAL_OK, 208, 50}, {100, 50, 8, 270, HAL_OK, 64, 100},
        {33, 2, 4, 0, HAL_OK, 32, 2},        {1, 1, 4, 0, HAL_OK, 16, 1},
        {100, 50, 24, 0, 1, 0, 0},           {100, 50, 0, 0, 1, 0, 0},
        {100, 50, 32, 45, 1, 0, 0},          {0x10000, 0x10000, 32, 0, 1, 0, 0}, // 16 GB does not fit a window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bits " << c.bits << " rot " << c.rotation);
        HW_SURFACE_ACCESS_REQUEST request{};
        request.Width = c.width;
        request.Height = c.height;
        request.BitsPerPixel = c.bits;
        request.Rotation = c.rotation;
        EXPECT_EQ(Row().pfnPrepareSurfaceAccess(&context, &request), c.result);
        EXPECT_EQ(request.WindowPitch, c.pitch);
        EXPECT_EQ(request.WindowRows, c.rows);
        EXPECT_EQ(request.WindowBytes, c.pitch * c.rows);
        EXPECT_EQ(request.Marker, c.result == HAL_OK ? DIRECT_ACCESS_MARKER : 0u);
        // Called for refused requests too. They carry no marker, so the release has nothing to
        // free, while an accepted request loses its marker here.
        Row().pfnReleaseSurfaceAccess(&context, &request);
        EXPECT_EQ(request.Marker, 0u);
    }
    for (const void* held : Direct().AccessWindows)
        EXPECT_EQ(held, nullptr) << "every slot was given back";
}

TEST_F(DirectSlots, SurfaceAccessSlotsRunOutWith5AndOnlyTheirHolderFreesThem) {
    // One request more than there are windows, so the last one meets a full table.
    std::array<HW_SURFACE_ACCESS_REQUEST, DIRECT_ACCESS_WINDOWS + 1> requests{};
    for (HW_SURFACE_ACCESS_REQUEST& r : requests)
        r = {16, 16, 32, 0, {}, 0, 0, 0, 0, 0};
    // Even indexes go through slot 10 and odd ones through slot 11. The windows still come out
    // numbered 0, 1, 2 and so on, so both entries draw on one table and take the lowest free
    // place.
    for (uint32_t i = 0; i < DIRECT_ACCESS_WINDOWS; ++i) {
        // Slot 10 (the record form) and slot 11 take slots alike.
        uint32_t result = i % 2 ? Row().pfnPrepareSurfaceAccess(&context, &requests[i])
                                : Row().pfnEngineControl10(&context, reinterpret_cast<uint32_t*>(&requests[i]));
        ASSERT_EQ(result, HAL_OK);
        EXPECT_EQ(requests[i].WindowSlot, i);
    }
    HW_SURFACE_ACCESS_REQUEST& extra = requests[DIRECT_ACCESS_WINDOWS];
    EXPECT_EQ(Row().pfnPrepareSurfaceAccess(&context, &extra), HAL_NOT_AVAILABLE);
    // Without a marker the refused request owns nothing, and releasing it later could not free
    // another request's window.
    EXPECT_EQ(extra.Marker, 0u);

    // A forged request naming slot 1 and an unmarked one free nothing.
    HW_SURFACE_ACCESS_REQUEST forged = requests[1];
    Row().pfnReleaseSurfaceAccess(&context, &forged);
    HW_SURFACE_ACCESS_REQUEST unmarked = requests[2];
    unmarked.Marker = 0;
    Row().pfnReleaseSurfaceAccess(&context, &unmarked);
    HW_SURFACE_ACCESS_REQUEST outOfRange = requests[2];
    // The number has to be checked against the table size before it is used as an index.
    outOfRange.WindowSlot = 1000;
    Row().pfnReleaseSurfaceAccess(&context, &outOfRange);
    // Still refused, which shows that none of the three releases above freed a window.
    EXPECT_EQ(Row().pfnPrepareSurfaceAccess(&context, &extra), HAL_NOT_AVAILABLE);

    // The holder of slot 2 gives it back; the next request takes that slot.
    Row().pfnReleaseSurfaceAccess(&context, &requests[2]);
    EXPECT_EQ(Row().pfnPrepareSurfaceAccess(&context, &extra), HAL_OK);
    EXPECT_EQ(extra.WindowSlot, 2u);
    // The loop meets requests[2] again, whose marker its own release has cleared, so it does not
    // free window 2, now held by extra. That window goes back when the loop reaches extra at the
    // end.
    for (HW_SURFACE_ACCESS_REQUEST& r : requests)
        Row().pfnReleaseSurfaceAccess(&context, &r);
}

// ---- slot 17

class DirectWaitIdle : public DirectSlots {
protected:
    void SetUp() override {
        DirectSlots::SetUp();
        UseRealNeighbours(true); // the real sync-record issue and query
        record = &context.HwAdapter->SyncRecords[kSlot];
        context.HwAdapter->AdapterSyncRecord = record;
        context.FencePage = fencePages[0].data();
        // The replacement below is stored as a plain function pointer and so cannot capture; it
        // finds the running fixture through this static member.
        waiting = this;
        RuntimeHwAdapterOps()->pfnWaitEngine = [](HAL_CONTEXT*, uint32_t engine) -> uint32_t {
            waiting->engineWaits.push_back(engine);
            // Each GPU writes the value it was asked for after its own number of waits.
            for (uint32_t g = 0; g < 2; ++g) {
                // The number of waits is at least 1 here, so 0 in arrivesAfter matches none of
                // them. The target is read at the time of the wait, after the code under test has
                // issued it, which is why a test need not know it beforehand.
                if (waiting->engineWaits.size() == waiting->arrivesAfter[g])
                    waiting->Fence(g) = waiting->record->Target;
            }
            return 0;
        };
    }
    void TearDown() override {
        // Cleared before the base tears down, so the static pointer does not outlive the fixture.
        waiting = nullptr;
        UseRealNeighbours(false);
        DirectSlots::TearDown();
    }
    // The byte offset is the slot's start plus the value's place within the slot, divided by 4 to
    // index the page's dwords.
    uint32_t& Fence(uint32_t gpu) {
        return fencePages[gpu][(kSlot * SYNC_FENCE_SLOT_BYTES + SYNC_FENCE_VALUE_OFFSET) / 4];
    }

    // Not slot 0, whose value the fence table points at: a wait that left out the slot offset
    // would watch a value that does not arrive.
    static constexpr uint32_t kSlot = 5;
    static inline DirectWaitIdle* waiting = nullptr;
    SYNC_RECORD* record = nullptr;
    std::vector<uint32_t> engineWaits;
    std::array<size_t, 2> arrivesAfter{0, 0}; // 0: never
};

TEST_F(DirectWaitIdle, FlushesEveryGpuThenWaitsOnEngine7UntilBothGpusPassTheFence) {
    NumberImage();
    struct Case {
        uint32_t chip;
        bool flush;
    } cases[] = {{HW_CHIP_SECOND_BIOS, true}, {HW_CHIP_FIRST_BIOS, true}, {HW_CHIP_AGP_MEMORY_MODES, false}};
    // The third chip gets no flush packets, yet the fence packet and the waits are expected for it
    // as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        SetChips(c.chip, 1);
        packets.clear();
        engineWaits.clear();
        arrivesAfter = {2, 3}; // GPU 1 is the later one
        EXPECT_EQ(Row().pfnWaitIdle(&context, nullptr), HAL_OK);
        const std::vector<uint32_t> flush = {0x90002050, 0x80000007, 0x9EE02069, N(IMG_REG_2068)};
        std::vector<Packet> expected;
        if (c.flush)
            expected = {{1, flush}, {2, flush}};
        // The flush goes out as one packet per GPU, but the fence is a single packet with mask 3.
        // Its first word is 0x30000005 for slot 5. The target is read after the call because the
        // issue chooses it.
        expected.push_back({3, {0x30000000 | kSlot, record->Target}});
        EXPECT_EQ(MaskedPackets(), expected);
        // GPU 0 writes at wait 2 and GPU 1 at wait 3. Stopping at the first arrival would leave
        // two entries here, so three show that both fences are awaited.
        EXPECT_EQ(engineWaits, (std::vector<uint32_t>{7, 7, 7}));
        EXPECT_EQ(record->Done, 1u);
    }
}

TEST_F(DirectWaitIdle, AFenceThatNeverArrivesEndsTheWaitWith4) {
    SetChips(HW_CHIP_SECOND_BIOS, 1);
    // GPU 0 arrives at once, so the limit on the polls is reached because of GPU 1 alone, and the
    // record must stay not done.
    arrivesAfter = {1, 0}; // GPU 1 never writes
    EXPECT_EQ(Row().pfnWaitIdle(&context, nullptr), HAL_FAILED);
    EXPECT_EQ(engineWaits.size(), SYNC_WAIT_MAX_POLLS);
    EXPECT_EQ(record->Done, 0u);
}

TEST_F(DirectWaitIdle, TheFenceWaitFollowsGpu1AcrossTheWrap) {
    SetChips(HW_CHIP_AGP_MEMORY_MODES, 1);
    // The record's last value was 0xFFFFFFFF; the next issue wraps to 0, which both GPUs then write.
    record->IssuedCounter = 0xFFFFFFFF;
    record->Target = 0xFFFFFFFF;
    // Both fences still hold the old value. As plain unsigned numbers 0xFFFFFFFF is already above
    // the new target 0, so such a comparison would end with no wait at all. The two expected waits
    // show that the old value counts as not yet arrived.
    Fence(0) = Fence(1) = 0xFFFFFFFF;
    arrivesAfter = {1, 2};
    EXPECT_EQ(Row().pfnWaitIdle(&context, nullptr), HAL_OK);
    EXPECT_EQ(record->Target, 0u);
    EXPECT_EQ(engineWaits.size(), 2u);
}

} // namespace
} // namespace orx_test
