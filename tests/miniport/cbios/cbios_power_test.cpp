// Output power switching: the per-kind routines, the dispatcher, the 0x4F92 switching step and B's link control.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_power.h"
#include "miniport/cbios/cbios_services.h"
#include "shared/placeholder_calls.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(CbiosGetPanelOffDelay_B);

namespace cbios_test {
namespace {

using plat::adapter::File;

class CbiosPowerTest : public CbiosTest {
protected:
    ULONG StallSum() const { return std::accumulate(Record().stalls.begin(), Record().stalls.end(), 0u); }
    // Register writes (data of any indexed file, MMIO) since the last ClearLog.
    size_t Writes() const {
        size_t n = 0;
        for (const auto& e : model.Events()) {
            n += e.dir == plat::adapter::Dir::Write &&
                 (e.reg == plat::adapter::Reg::SrData || e.reg == plat::adapter::Reg::CrData ||
                  e.reg == plat::adapter::Reg::Mmio);
        }
        return n;
    }
    UCHAR Sr(UCHAR i) const { return model.Get(File::Sr, i); }
    UCHAR Sr2(UCHAR i) const { return model.Get(File::Sr2, i); }
    UCHAR Cr(UCHAR i) const { return model.Get(File::Cr, i); }
};

// One routine on one back-end: the register bits it leaves and the waits it makes.
struct PowerCase {
    const char* name;
    BackEnd backEnd;
    void (*routine)(CBIOS_CONTEXT*, ULONG, ULONG);
    ULONG on, iga;
    File file;
    UCHAR index, mask, value; // (register AND mask) must equal value afterwards
    ULONG stallSum;
};

TEST_F(CbiosPowerTest, RoutinesLeaveTheirBitsAndWaits) {
    const PowerCase cases[] = {
        {"panel off A: SR3C 4:3", BackEnd::A, CbiosPowerPanel, 0, 0, File::Sr, 0x3C, 0x18, 0x18, 175200},
        {"panel off A: CRD4 bit 6", BackEnd::A, CbiosPowerPanel, 0, 0, File::Cr, 0xD4, 0x40, 0x40, 175200},
        {"panel off A: CRB0", BackEnd::A, CbiosPowerPanel, 0, 1, File::Cr, 0xB0, 0xFF, 0x00, 175200},
        {"panel on A: CRB0", BackEnd::A, CbiosPowerPanel, 1, 0, File::Cr, 0xB0, 0xFF, 0x66, 0},
        {"panel on A IGA2: second SR31", BackEnd::A, CbiosPowerPanel, 1, 1, File::Sr2, 0x31, 0x12, 0x12, 0},
        {"panel on B: SR40", BackEnd::B, CbiosPowerPanel_B, 1, 0, File::Sr, 0x40, 0x09, 0x01, 0},
        {"panel on B: no CRB0", BackEnd::B, CbiosPowerPanel_B, 1, 0, File::Cr, 0xB0, 0xFF, 0xA2, 0},
        {"CRT on IGA2: SR1F", BackEnd::A, CbiosPowerCrt, 1, 1, File::Sr, 0x1F, 0xF0, 0x00, 0},
        {"CRT on IGA2: SR0D untouched", BackEnd::A, CbiosPowerCrt, 1, 1, File::Sr, 0x0D, 0xFF, 0xA2, 0},
        {"CRT off IGA1: SR18 bit 5", BackEnd::A, CbiosPowerCrt, 0, 0, File::Sr, 0x18, 0x20, 0x20, 0},
        {"CRT off IGA1: SR0D DAC off", BackEnd::A, CbiosPowerCrt, 0, 0, File::Sr, 0x0D, 0xF0, 0x50, 0},
        {"CRT2 on A IGA2: SR30", BackEnd::A, CbiosPowerCrt2, 1, 1, File::Sr, 0x30, 0x22, 0x22, 0},
        {"CRT2 on C: no SR30", BackEnd::C, CbiosPowerCrt2_C, 1, 1, File::Sr, 0x30, 0xFF, 0xA2, 0},
        {"CRT2 off B: SR30", BackEnd::B, CbiosPowerCrt2_B, 0, 0, File::Sr, 0x30, 0x22, 0x02, 0},
        {"DVI2 on C: SR2B", BackEnd::C, CbiosPowerDvi2_C, 1, 1, File::Sr, 0x2B, 0x30, 0x20, 0},
        {"DVI2 off B: SR2B 5:4", BackEnd::B, CbiosPowerDvi2_B, 0, 0, File::Sr, 0x2B, 0x30, 0x00, 0},
        {"DVI2 off C: SR2B bit 5 kept", BackEnd::C, CbiosPowerDvi2_C, 0, 0, File::Sr, 0x2B, 0x30, 0x20, 0},
        {"DVI3 on B: SR3D", BackEnd::B, CbiosPowerDvi3_B, 1, 1, File::Sr, 0x3D, 0x0C, 0x08, 0},
        {"HDTV off: SRAB", BackEnd::A, CbiosPowerHdtv, 0, 0, File::Sr, 0xAB, 0xFF, 0x00, 0},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Create(c.backEnd);
        // Every register 0xA2 but the bank selects SR2A and SR26.
        for (File f : {File::Sr, File::Sr2, File::Cr}) {
            model.Fill(f, [](uint8_t i) { return i == 0x2A || i == 0x26 ? uint8_t{0} : uint8_t{0xA2}; });
        }
        Record().stalls.clear();
        c.routine(ctx.get(), c.on, c.iga);
        EXPECT_EQ(model.Get(c.file, c.index) & c.mask, c.value);
        EXPECT_EQ(StallSum(), c.stallSum);
    }
}

TEST_F(CbiosPowerTest, BackEndBWaitsThePanelTypesDelayForTypesBelowEight) {
    struct Case {
        UCHAR type;
        USHORT units;
        std::vector<ULONG> stalls;
    };
    const Case cases[] = {{3, 40, {200, 14000}}, {7, 1, {200, 350}}, {8, 40, {200}}, {15, 40, {200}}};
    for (const Case& c : cases) {
        Create(BackEnd::B);
        model.Set(File::Cr, 0x68, static_cast<uint8_t>(c.type << 3 | 0x01));
        Record().panelOffDelay = c.units;
        Record().stalls.clear();
        CbiosPowerPanel_B(ctx.get(), 0, 0);
        EXPECT_EQ(Record().stalls, c.stalls) << int(c.type);
    }
}

// No delay of B's panels is known, so the table answers none for each of its types; a type past the table (CR68
// holds only four bits, but the argument is a byte) is answered without reading past it.
TEST(CbiosPanelOffDelay, BackEndBTableAnswersNoDelayAndStaysInside) {
    for (unsigned type = 0; type < 256; ++type)
        EXPECT_EQ(orx_real_CbiosGetPanelOffDelay_B(nullptr, static_cast<UCHAR>(type)), 0) << type;
}

TEST_F(CbiosPowerTest, HdmiPortsByChipRevisionAndPort) {
    Create(BackEnd::A);
    model.MmioSet(0x82B4, 0x00000001);
    model.MmioSet(0x8280, 0x00000010);
    CbiosPowerHdmi(ctx.get(), 1, 0, 2);
    EXPECT_EQ(model.MmioGet(0x82B4), 0x02000001u);
    EXPECT_EQ(model.MmioGet(0x8280), 0x00000012u);
    EXPECT_EQ(Sr(0x95), 0xE6);
    model.MmioSet(0x82B4, 0x00000001);
    CbiosPowerHdmi(ctx.get(), 0, 0, 2);
    EXPECT_EQ(model.MmioGet(0x82B4), 0x02000001u);
    EXPECT_EQ(model.MmioGet(0x8280), 0x00000010u);
    EXPECT_EQ(Sr(0x95), 0xE0);

    for (ULONG revision : {0x10u, 0x11u}) {
        Create(BackEnd::A);
        ctx->ulChipRevision = revision;
        model.Set(File::Sr, 0x8F, 0x00);
        model.Set(File::Sr, 0x2B, 0x00);
        CbiosPowerHdmi(ctx.get(), 1, 0, 1);
        EXPECT_EQ(Sr(0x8F) & 0x80, revision >= 0x11 ? 0x80 : 0x00) << revision;
        EXPECT_EQ(Sr(0x2B) & 0x30, revision >= 0x11 ? 0x30 : 0x10) << revision;
        EXPECT_EQ(Sr(0x32) & 0xF0, 0xF0);
    }

    for (ULONG port : {0u, 3u}) {
        for (ULONG on : {0u, 1u}) {
            model.ClearLog();
            CbiosPowerHdmi(ctx.get(), on, 1, port);
            EXPECT_EQ(Writes(), 0u) << port << " " << on;
        }
    }
}

TEST_F(CbiosPowerTest, TheDispatcherSkipsHdmiBitsOnBAndC) {
    for (BackEnd b : {BackEnd::A, BackEnd::B, BackEnd::C}) {
        Create(b);
        Record().realPower = true;
        model.MmioSet(0x8280, 0);
        CbiosSetDevicesPower(ctx.get(), CBIOS_DEV_HDMI3, CBIOS_POWER_ON, 0);
        EXPECT_EQ(model.MmioGet(0x8280), b == BackEnd::A ? 0x2u : 0x0u) << int(b);
        // The TV bit switches the encoder on only: its output (second-bank SR35) is untouched by the switch-off
        // and set by the switch-on, with CR3D bit 0.
        model.Set(File::Cr, 0x3D, 0x00);
        model.Set(File::Sr2, 0x35, 0xFF);
        CbiosSetDevicesPower(ctx.get(), CBIOS_DEV_TV, CBIOS_POWER_OFF, 0);
        EXPECT_EQ(Sr2(0x35), 0xFF) << int(b);
        CbiosSetDevicesPower(ctx.get(), CBIOS_DEV_TV, CBIOS_POWER_ON, 0);
        EXPECT_EQ(Sr2(0x35), 0xF5) << int(b);
        EXPECT_EQ(Cr(0x3D) & 0x01, 0x01) << int(b);
    }
}

TEST_F(CbiosPowerTest, TheDevicesOffWorkerEndsInTheDispatcherWithTheDacOff) {
    Create(BackEnd::A);
    Record().realPower = true;
    model.Set(File::Sr, 0x1F, 0x00);
    CbiosDevicesOff(ctx.get(), CBIOS_DEV_CRT, 1);
    EXPECT_EQ(Sr(0x1F) & 0xF0, 0x50);
    EXPECT_EQ(Sr(0x18) & 0x20, 0x20);
}

// ---------------------------------------------------------------- 0x4F92 switching

TEST_F(CbiosPowerTest, SwitchingEdgeCases) {
    Create(BackEnd::A);
    Record().realWorkers = true;
    auto call = [&](ULONG state, ULONG index) {
        CBIOS_REG_PACKET p{CBIOS_FN_DEVICE_POWER, 1u | state << 8, index, 0, 0, 0, 0};
        (void)CbiosCallInt10(ctx.get(), &p);
        return p.Eax;
    };
    // DVI2 (index 4) routed to the second controller by the last mode set: bits 7-4 = 2, bits 3-0 kept.
    ctx->wIgaDevices[0] = CBIOS_DEV_DVI2;
    model.Set(File::Cr, 0xC3, 0x04);
    model.Set(File::Sr, 0x2B, 0x05);
    EXPECT_EQ(call(0, 4), CBIOS_EAX_DONE);
    EXPECT_EQ(Sr(0x2B), 0x25);
    EXPECT_EQ(call(4, 4), CBIOS_EAX_DONE);
    EXPECT_EQ(Sr(0x2B), 0x05);

    // The CRT (index 0) to standby: SR18 bit 5 and its controller's DAC down.
    for (ULONG iga : {0u, 1u}) {
        ctx->wIgaDevices[0] = iga == 0 ? CBIOS_DEV_CRT : 0;
        ctx->wIgaDevices[1] = iga == 1 ? CBIOS_DEV_CRT : 0;
        model.Set(File::Sr, 0x18, 0x00);
        model.Set(File::Sr, 0x0D, 0x00);
        model.Set(File::Sr, 0x1F, 0x00);
        EXPECT_EQ(call(1, 0), CBIOS_EAX_DONE);
        EXPECT_EQ(Sr(0x18) & 0x20, 0x20);
        EXPECT_EQ(Sr(iga == 0 ? 0x0D : 0x1F) & 0xF0, 0x50);
        EXPECT_EQ(Sr(iga == 0 ? 0x1F : 0x0D) & 0xF0, 0x00);
    }

    // The TV (index 5): the encoder switches get the state. On while the encoder is already on (CR3D bit 0)
    // writes nothing; off clears CR3D bit 0.
    ctx->wIgaDevices[0] = CBIOS_DEV_TV;
    ctx->wIgaDevices[1] = 0;
    model.Set(File::Cr, 0x3D, 0x01);
    Record().realScreenSwitches = false;
    model.ClearLog();
    ctx->bDevicePower[5] = 4;
    CbiosSetDevicePowerState(ctx.get(), 0, CBIOS_DEV_TV, 0);
    EXPECT_EQ(Writes(), 0u);
    CbiosSetDevicePowerState(ctx.get(), 4, CBIOS_DEV_TV, 0);
    EXPECT_EQ(Cr(0x3D) & 0x01, 0x00);

    // A device the controller does not drive changes nothing.
    model.ClearLog();
    CbiosSetDevicePowerState(ctx.get(), 4, CBIOS_DEV_CRT | CBIOS_DEV_DVI, 0);
    EXPECT_EQ(Writes(), 0u);
}

// The DVI source selections of 0x4F92 on their own: SR2B's nibble of the output gets 0 for standby, suspend and
// off, and for on 2 when the last mode set routed the output to the second controller (CRC3 bit 3 for the first
// DVI, bit 2 for the second), else 1; the other nibble and the other output's routing bit never matter.
TEST_F(CbiosPowerTest, DviSourceSelectionsByStateAndRouting) {
    struct Case {
        bool second;
        ULONG state;
        UCHAR crc3;
        UCHAR nibble;
    };
    const Case cases[] = {
        {false, 0, 0x00, 1}, {false, 0, 0x08, 2}, {false, 0, 0x04, 1}, {false, 1, 0x08, 0},
        {false, 2, 0x00, 0}, {false, 4, 0x08, 0}, {true, 0, 0x00, 1},  {true, 0, 0x04, 2},
        {true, 0, 0x08, 1},  {true, 1, 0x04, 0},  {true, 2, 0x00, 0},  {true, 4, 0x04, 0},
    };
    for (BackEnd backEnd : {BackEnd::A, BackEnd::B, BackEnd::C}) {
        Create(backEnd);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "back-end " << int(backEnd) << (c.second ? " DVI2" : " DVI") << " state "
                                            << c.state << " CRC3 " << int(c.crc3));
            for (UCHAR before : {UCHAR{0x00}, UCHAR{0xFF}, UCHAR{0x5A}}) {
                model.Set(File::Cr, 0xC3, c.crc3);
                model.Set(File::Sr, 0x2B, before);
                (c.second ? CbiosRouteDvi2 : CbiosRouteDvi)(ctx.get(), c.state);
                const UCHAR want =
                    c.second ? UCHAR((before & 0x0F) | c.nibble << 4) : UCHAR((before & 0xF0) | c.nibble);
                EXPECT_EQ(Sr(0x2B), want) << int(before);
            }
        }
    }
}

// ---------------------------------------------------------------- B's link control

TEST_F(CbiosPowerTest, BackEndBLinkControl) {
    Create(BackEnd::B);
    Record().realWorkers = true;
    model.Set(File::CrBank7, 0xF5, 0xFF);
    model.Set(File::CrBank7, 0xF6, 0x00);
    Record().stalls.clear();
    CbiosLinkControlOn_B(ctx.get());
    EXPECT_EQ(Cr(0xC3) & 0x01, 0x01);
    EXPECT_EQ(model.Get(File::CrBank7, 0xF5), (0xBF & 0xD0) | 0x40);
    EXPECT_EQ(Record().stalls, (std::vector<ULONG>{1}));
    EXPECT_EQ(CbiosLinkControlState_B(ctx.get()), 1u);

    for (UCHAR value : {UCHAR{0}, UCHAR{3}}) {
        model.Set(File::CrBank7, 0xF5, 0xFF);
        size_t f6Writes = 0;
        std::vector<uint8_t> f6;
        model.SetEventHook([&](const plat::adapter::RegEvent& e) {
            if (e.reg == plat::adapter::Reg::CrData && e.file == File::CrBank7 && e.index == 0xF6 &&
                e.dir == plat::adapter::Dir::Write) {
                ++f6Writes;
                f6.push_back(static_cast<uint8_t>(e.value & 0x20));
            }
        });
        CbiosLinkControlOff_B(ctx.get(), value);
        model.SetEventHook(nullptr);
        EXPECT_EQ(Cr(0xC3) & 0x01, 0x00);
        const uint8_t f5 = static_cast<uint8_t>((0xFF & 0x1F) | (value ? 0xA0 : 0x20));
        EXPECT_EQ(model.Get(File::CrBank7, 0xF5), (f5 & 0xBF) | 0x40) << int(value);
        EXPECT_EQ(f6, (std::vector<uint8_t>{0x00, 0x20, 0x00}));
        EXPECT_EQ(f6Writes, 3u);
        EXPECT_EQ(CbiosLinkControlState_B(ctx.get()), 0u);
    }
}

} // namespace
} // namespace cbios_test
