// The display hardware operations table: what each chip and the simulator setting put in the slots.
#include <gtest/gtest.h>

#include <cstring>

#include "display_fixture.h"

namespace {

using orx_test::DisplayTest;

// Slot n of the table as an address (slots hold different function types).
uintptr_t Slot(const DISPLAY_HW_OPS& ops, int n) {
    // Copies the pointer's bytes because the slots have unrelated function types. The offset is n
    // times the pointer size, which is right only while the table holds nothing but pointers; with
    // 8-byte pointers slot 10 starts at byte 80.
    uintptr_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&ops) + n * sizeof(void*), sizeof(v));
    return v;
}
// Turns the expected function into the same kind of integer, so operations of different signatures
// fit into one table and compare with what Slot read.
template <class F> uintptr_t Addr(F* f) {
    return reinterpret_cast<uintptr_t>(f);
}

class HwOpsTable : public DisplayTest {
protected:
    void Install(ULONG chip) {
        // The fill makes each slot nonzero beforehand. A slot that must end up empty then passes
        // only if the installer writes a zero there.
        std::memset(&view0->DisplayHwOps, 0xAB, sizeof(view0->DisplayHwOps)); // whatever was there before
        InstallDisplayHwOps(view0, chip);
    }
};

TEST_F(HwOpsTable, ChipAndSimulatorSettingChooseTheTvEncoderAndApertureOperations) {
    // Holds the four slots that differ between the cases; 53 and 54 are the same for all of them
    // and are compared directly in the loop.
    struct Expected {
        uintptr_t slot10, slot52, slot55, slot56;
    };
    const Expected gart{Addr(ProgramTvEncoder), Addr(InitGartAperture), Addr(MapGartPages), Addr(UnmapGartPages)};
    const Expected soft{Addr(ProgramTvEncoder), Addr(InitSoftwareAperture), Addr(MapAperturePagesFromMdl),
                        Addr(UnmapAperturePages)};
    const Expected basic{Addr(ProgramTvEncoderBasic), Addr(InitGartAperture), Addr(MapGartPages), Addr(UnmapGartPages)};
    // Setting 5 replaces the aperture operations on all three chips but keeps the chip's own TV
    // encoder operation, hence the parameter. Slot 55 tells the result from the soft row, which
    // has the same 52 and 56.
    auto simulator = [](uintptr_t slot10) {
        return Expected{slot10, Addr(InitSoftwareAperture), Addr(MapAperturePagesContiguous), Addr(UnmapAperturePages)};
    };
    struct Case {
        ULONG chip;
        // The settings 4 and 7 lie on either side of 5 and must give the same slots as a missing
        // value.
        int setting; // -1: value missing
        Expected expected;
    } cases[] = {
        {0x8E00, -1, gart},
        {0x8E00, 4, gart},
        {0x8E00, 5, simulator(Addr(ProgramTvEncoder))},
        {0x8E00, 7, gart},
        {0x900F, -1, soft},
        {0x900F, 4, soft},
        {0x900F, 5, simulator(Addr(ProgramTvEncoder))},
        {0x900F, 7, soft},
        {0x3122, -1, basic},
        {0x3122, 4, basic},
        {0x3122, 5, simulator(Addr(ProgramTvEncoderBasic))},
        {0x3122, 7, basic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "chip 0x" << c.chip << " setting " << std::dec << c.setting);
        // Clears the setting of the previous case, so that a row with -1 has no value at all
        // instead of the 7 of the row before it.
        plat::reg::Reset();
        if (c.setting >= 0)
            PreloadDword("VKTDW_CModelNRQOnPWY", static_cast<ULONG>(c.setting));
        Install(c.chip);
        const DISPLAY_HW_OPS& ops = view0->DisplayHwOps;
        EXPECT_EQ(Slot(ops, 10), c.expected.slot10);
        EXPECT_EQ(Slot(ops, 52), c.expected.slot52);
        EXPECT_EQ(Slot(ops, 53), Addr(AllocateUserAperturePages));
        EXPECT_EQ(Slot(ops, 54), Addr(FreeUserAperturePages));
        EXPECT_EQ(Slot(ops, 55), c.expected.slot55);
        EXPECT_EQ(Slot(ops, 56), c.expected.slot56);
        for (int n = 0; n < DISPLAY_HW_OPS_SLOTS; ++n) {
            // Comparing two booleans checks both directions: slots 20 to 26 must be zero and no
            // other slot may be.
            bool unused = n >= 20 && n <= 26;
            EXPECT_EQ(Slot(ops, n) == 0, unused) << "slot " << n;
        }
    }
}

TEST_F(HwOpsTable, EveryOtherSlotHoldsTheOperationOfItsRow) {
    Install(0x8E00);
    // Leaves out 10, 20 to 26 and 52 to 56, which the test above covers.
    const uintptr_t rows[][2] = {
        {0, Addr(SetDevicePowerState)},
        {1, Addr(SetVbeMode)},
        {2, Addr(SaveDisplayRegisters)},
        {3, Addr(QueryOutputDevice)},
        {4, Addr(QueryChildState)},
        {5, Addr(BuildOutputRecords)},
        {6, Addr(ConfigureDisplayDevices)},
        {7, Addr(SetTvType)},
        {8, Addr(GetTvType)},
        {9, Addr(GetTvStandardMask)},
        {11, Addr(SelectTvTimingParameters)},
        {12, Addr(RestoreTvEncoderRegisters)},
        {13, Addr(RestoreTvSequencerState)},
        {14, Addr(ReturnSuccess)},
        {15, Addr(SaveTvEncoderRegisters)},
        {16, Addr(SaveTvSequencerState)},
        {17, Addr(UpdateActiveDeviceFlags)},
        {18, Addr(SetVideoParameters)},
        {19, Addr(GetVideoParameters)},
        {27, Addr(GetRefreshRate)},
        {28, Addr(SetRefreshRate)},
        {29, Addr(GetTvOverscan)},
        {30, Addr(GetTvOverscanFlag)},
        {31, Addr(SetTvOutput)},
        {32, Addr(GetTvOutput)},
        {33, Addr(GetPanelSize)},
        {34, Addr(QueryPanelScalingSetting)},
        {35, Addr(UpdateCenterExpandMode)},
        {36, Addr(SetPanelScaling)},
        {37, Addr(QueryPanelScaling)},
        {38, Addr(QueryCbiosSetting)},
        {39, Addr(GetTvFilter)},
        {40, Addr(QueryCbiosDeviceData)},
        {41, Addr(SetCbiosSetting)},
        {42, Addr(GetTvSharpness)},
        {43, Addr(GetTvLevelCount)},
        {44, Addr(GetTvAdjustmentRange)},
        {45, Addr(SetTvFilter)},
        {46, Addr(SetClockFrequency)},
        {47, Addr(GetClockFrequency)},
        {48, Addr(SetTvOverscan)},
        {49, Addr(SetTvSharpness)},
        {50, Addr(GetTvPictureSetting)},
        {51, Addr(SetTvPictureSetting)},
        {57, Addr(GetDeviceCapability)},
        {58, Addr(GetDeviceLimits)},
        {59, Addr(DetectMemoryConfiguration)},
    };
    for (auto [slot, fn] : rows)
        EXPECT_EQ(Slot(view0->DisplayHwOps, int(slot)), fn) << "slot " << slot;
}

TEST_F(HwOpsTable, ReservedSlotAnswersZeroAndTouchesNothing) {
    Install(0x900F);
    // The logs are emptied after the install, so that what the install itself read or wrote does
    // not count against the call.
    model.ClearLog();
    plat::reg::ClearWriteLog();
    EXPECT_EQ(view0->DisplayHwOps.pfnReserved(view0), 0u);
    EXPECT_TRUE(model.Log().empty());
    EXPECT_TRUE(plat::reg::WriteLog().empty());
}

TEST_F(HwOpsTable, InstallsTheViewsBandwidthOperationsAndReturnsTheirTable) {
    // Both views start with empty tables: a pointer found in view0 must come from this install,
    // and one in view1 would show a write to the wrong view.
    view0->BandwidthOps = BANDWIDTH_OPS{};
    view1->BandwidthOps = BANDWIDTH_OPS{};
    EXPECT_EQ(InstallDisplayHwOps(view0, 0x3122), &view0->BandwidthOps);
    EXPECT_EQ(view0->BandwidthOps.pfnQueryAvailableBandwidth, QueryAvailableBandwidth);
    EXPECT_EQ(view0->BandwidthOps.pfnCheckBandwidthDemand, CheckBandwidthDemand);
    EXPECT_EQ(view1->BandwidthOps.pfnCheckBandwidthDemand, nullptr) << "only the view asked for";
}

TEST_F(HwOpsTable, SimulatorSettingOfTheWrongLengthCountsAsMissing) {
    // The first four of the 64 bytes read as a little-endian ULONG of exactly 5, so the length
    // alone has to rule the value out. If it were accepted, slots 52 and 55 would hold
    // InitSoftwareAperture and MapAperturePagesContiguous.
    std::vector<uint8_t> long64(64, 0);
    long64[0] = 5;
    const std::vector<uint8_t> values[] = {long64, {5, 0}, {}};
    for (const auto& bytes : values) {
        SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
        PreloadBytes("VKTDW_CModelNRQOnPWY", bytes);
        Install(0x8E00);
        EXPECT_EQ(Slot(view0->DisplayHwOps, 52), Addr(InitGartAperture));
        EXPECT_EQ(Slot(view0->DisplayHwOps, 55), Addr(MapGartPages));
    }
}

} // namespace
