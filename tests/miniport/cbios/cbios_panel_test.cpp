// The flat panel on the adapter model's registers: scaler factors of expansion (A's 20-bit and B's 16-bit
// forms), centring offsets, the scaling functions 0x0306 / 0x0406, panel information 0x0006, the panel link,
// and the panel EDID read and build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_panel.h"
#include "miniport/cbios/cbios_power.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_timing.h"

namespace cbios_test {
namespace {

using plat::adapter::File;

// Panel types of CR68 bits 5:3 (A, C) and 6:3 (B).
constexpr UCHAR Cr68(UCHAR type) {
    return static_cast<UCHAR>(type << 3);
}
constexpr UCHAR kType1280x800 = 3, kType1400x1050 = 4, kType1280x1024 = 5;

std::array<uint8_t, 256> Snapshot(const plat::adapter::RegisterModel& m, File f) {
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i) {
        s[i] = m.Get(f, static_cast<uint8_t>(i));
    }
    return s;
}

class PanelTest : public CbiosTest {
protected:
    std::vector<CBIOS_MODE_ENTRY> modes;
    CBIOS_ROM_PARAMS params{};

    void SetUp() override {
        CbiosTest::SetUp();
        Record().realPanel = true;
        Use(BackEnd::A);
        for (USHORT w : {800, 1024, 1920}) {
            CBIOS_MODE_ENTRY m{};
            m.Width = w;
            m.Height = static_cast<USHORT>(w == 1920 ? 1200 : w * 3 / 4);
            modes.push_back(m);
        }
        ctx->pModeTable = modes.data();
        ctx->ulModeCount = static_cast<ULONG>(modes.size());
    }
    void TearDown() override {
        ctx->pModeTable = nullptr;
        ctx->ulModeCount = 0;
        ctx->pRomParams = nullptr;
        CbiosTest::TearDown();
    }
    void Use(BackEnd b) {
        ctx->ops.pfnInt10 = b == BackEnd::B ? CbiosInt10_B : b == BackEnd::C ? CbiosInt10_C : CbiosInt10;
    }
    // IGA1 drives `devices` at the mode of `width`.
    void Drive(USHORT devices, USHORT width, UCHAR iga = 0) {
        ctx->wIgaDevices[iga] = devices;
        for (ULONG i = 0; i < modes.size(); ++i) {
            if (modes[i].Width == width) {
                ctx->ulIgaModeRow[iga] = i;
            }
        }
    }
    // A panel EDID whose first detailed timing is width x height.
    void PanelEdid(USHORT width, USHORT height) {
        std::memset(ctx->EdidPanel, 0, sizeof ctx->EdidPanel);
        UCHAR* d = ctx->EdidPanel + 54;
        d[0] = 0x30, d[1] = 0x2A;
        d[2] = static_cast<UCHAR>(width), d[4] = static_cast<UCHAR>((width >> 4) & 0xF0);
        d[5] = static_cast<UCHAR>(height), d[7] = static_cast<UCHAR>((height >> 4) & 0xF0);
    }
    UCHAR Sr(UCHAR i) const { return model.Get(File::Sr, i); }
    UCHAR SrPlus(UCHAR i) const { return model.Get(File::Sr2, i); }
    UCHAR Cr(UCHAR i) const { return model.Get(File::Cr, i); }
    CBIOS_REG_PACKET Call(ULONG ebx, ULONG ecx = 0) {
        CBIOS_REG_PACKET p{0x4F14, ebx, ecx, 0x2222, 0x3333, 0x4444, 0};
        EXPECT_EQ(ctx->ops.pfnInt10(ctx.get(), &p), 0u);
        return p;
    }
};

TEST_F(PanelTest, ExpansionFactorsOfBothForms) {
    // 800x600 on a 1280x1024 panel. A: (800 << 20) / 1280 = 0xA0000, (600 << 20) / 1024 = 0x96000.
    PanelEdid(1280, 1024);
    Drive(CBIOS_DEV_LCD, 800);
    model.Set(File::Sr2, 0x3C, 0x00);
    model.Set(File::Cr, 0x5B, 0xFF);
    model.Set(File::Sr, 0x54, 0xFF);
    model.Set(File::Sr, 0x56, 0xFF);
    CbiosProgramPanelExpansion(ctx.get(), 0);
    EXPECT_EQ(Sr(0x50), 0x00);
    EXPECT_EQ(Sr(0x51), 0x00);
    EXPECT_EQ(Sr(0x3A), 0x00);
    EXPECT_EQ(Sr(0x3B), 0x60);
    EXPECT_EQ(SrPlus(0x3C), 0x9A);
    EXPECT_EQ(Sr(0x3F), 0xFF);
    EXPECT_EQ(Sr(0x34), 0xFF);
    EXPECT_EQ(Sr(0x4F) & 0x7F, 0x34);
    EXPECT_EQ(Cr(0x5B), 0xF7);
    EXPECT_EQ(Sr(0x54), 0x00);
    EXPECT_EQ(Sr(0x56), 0xE0);
    EXPECT_EQ(Sr(0x3C) & 0x07, 0x07);
    EXPECT_EQ(model.Get(File::Sr, 0x2A) & 0x01, 0) << "the (+) bank is left again";

    // B: the size from its 4-bit table (type 5, 1280x1024), 16-bit factors 0xA000 and 0x9600, no nibbles.
    Use(BackEnd::B);
    model.Set(File::Cr, 0x68, Cr68(kType1280x1024));
    std::memset(ctx->EdidPanel, 0, sizeof ctx->EdidPanel);
    model.Set(File::Sr2, 0x3C, 0x11);
    CbiosProgramPanelExpansion_B(ctx.get(), 0);
    EXPECT_EQ(Sr(0x50), 0x00);
    EXPECT_EQ(Sr(0x51), 0xA0);
    EXPECT_EQ(Sr(0x3A), 0x00);
    EXPECT_EQ(Sr(0x3B), 0x96);
    EXPECT_EQ(SrPlus(0x3C), 0x11);
}

TEST_F(PanelTest, ExpansionEdgeCases) {
    // Wider than 1600: every factor 0xFF and the expansion off.
    PanelEdid(1920, 1200);
    Drive(CBIOS_DEV_LCD, 1920);
    model.Set(File::Sr, 0x3C, 0xFF);
    CbiosProgramPanelExpansion(ctx.get(), 0);
    for (UCHAR r : {0x50, 0x51, 0x3A, 0x3B}) {
        EXPECT_EQ(Sr(r), 0xFF) << int(r);
    }
    EXPECT_EQ(Sr(0x3C), 0xF8);
    // A mode as large as the panel in one direction: that direction reads 0xFF, its nibble 0xF.
    PanelEdid(1024, 1024);
    Drive(CBIOS_DEV_LCD, 1024);
    CbiosProgramPanelExpansion(ctx.get(), 0);
    EXPECT_EQ(Sr(0x50), 0xFF);
    EXPECT_EQ(Sr(0x51), 0xFF);
    EXPECT_EQ(SrPlus(0x3C) & 0x0F, 0x0F);
    EXPECT_EQ(Sr(0x3B), 0x00); // (768 << 20) / 1024 = 0xC0000
    EXPECT_EQ(SrPlus(0x3C) >> 4, 0x0C);
    // No native size, or the second controller: nothing is written.
    const auto before = Snapshot(model, File::Sr);
    std::memset(ctx->EdidPanel, 0, sizeof ctx->EdidPanel);
    CbiosProgramPanelExpansion(ctx.get(), 0);
    PanelEdid(1280, 1024);
    CbiosProgramPanelExpansion(ctx.get(), 1);
    EXPECT_EQ(Snapshot(model, File::Sr), before);
}

TEST_F(PanelTest, CentringOffsets) {
    struct Row {
        UCHAR type;
        UCHAR iga;
        UCHAR cr59, cr5b3, sr54bit4;
    };
    // 1024 wide on a 1400x1050 panel: (1400 - 1024) / 16 + 1 = 24; a 1280-wide panel is a multiple of 16.
    const Row rows[] = {{kType1400x1050, 0, 24, 0x08, 0x00}, {kType1280x1024, 0, 0x77, 0x00, 0x10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.type));
        model.Set(File::Cr, 0x68, Cr68(r.type));
        model.Set(File::Cr, 0x59, 0x77);
        model.Set(File::Cr, 0x5B, 0x08);
        Drive(CBIOS_DEV_LCD, 1024, r.iga);
        CbiosSetPanelCentring(ctx.get(), 1, r.iga);
        EXPECT_EQ(Cr(0x59), r.cr59);
        EXPECT_EQ(Cr(0x5B) & 0x08, r.cr5b3);
        EXPECT_EQ(Sr(0x54) & 0x10, r.sr54bit4);
        EXPECT_EQ(Sr(0x56) & 0x10, 0x10);
    }
    // Off clears the centring bits.
    CbiosSetPanelCentring(ctx.get(), 0, 0);
    EXPECT_EQ(Sr(0x54) & 0x10, 0);
    EXPECT_EQ(Sr(0x56) & 0x10, 0);
    EXPECT_EQ(Cr(0x5B) & 0x08, 0);
}

TEST_F(PanelTest, ScalingFunctions) {
    // A DVI monitor on IGA1 with CRA2 bit 0 clear: 0x0306 only stores CR6D.
    Drive(CBIOS_DEV_DVI, 800);
    model.Set(File::Cr, 0xA2, 0x00);
    const auto sr = Snapshot(model, File::Sr), sr2 = Snapshot(model, File::Sr2);
    auto cr = Snapshot(model, File::Cr);
    CBIOS_REG_PACKET p{0x4F14, 0x0306, 0x01, 0, 0, 0, 0};
    CbiosSetPanelScaling(ctx.get(), &p); // the worker alone: the dispatcher's own register work stays out
    EXPECT_EQ(p.Eax & 0xFFFF, 0x004Fu);
    cr[0x6D] = 0x01;
    EXPECT_EQ(Snapshot(model, File::Cr), cr);
    EXPECT_EQ(Snapshot(model, File::Sr), sr);
    EXPECT_EQ(Snapshot(model, File::Sr2), sr2);
    EXPECT_EQ(Call(0x0406).Ecx, 0x01u);

    // The panel: expand turns on the expansion clock and programs the factors; centre turns the clock off.
    PanelEdid(1280, 1024);
    Drive(CBIOS_DEV_LCD, 800);
    model.Set(File::Sr, 0x31, 0x00);
    Call(0x0306, 0x01);
    EXPECT_EQ(Sr(0x31) & 0x20, 0x20);
    EXPECT_EQ(Sr(0x3B), 0x60);
    EXPECT_EQ(Sr(0x54) & 0x1C, 0x00) << "no centring, scaler bits off";
    Call(0x0306, 0x06);
    EXPECT_EQ(Sr(0x31) & 0x20, 0x00);
    EXPECT_EQ(Sr(0x54) & 0x10, 0x10) << "centred";
    EXPECT_EQ(Cr(0x6D), 0x06);
    EXPECT_EQ(Call(0x0406).Ecx, 0x06u);
    // C's clock has no width test: a 1920-wide mode still switches it.
    Use(BackEnd::C);
    PanelEdid(1920, 1200);
    Drive(CBIOS_DEV_LCD, 1920);
    Call(0x0306, 0x01);
    EXPECT_EQ(Sr(0x31) & 0x20, 0x20);
    Use(BackEnd::A);
    model.Set(File::Sr, 0x31, 0x00);
    Call(0x0306, 0x01);
    EXPECT_EQ(Sr(0x31) & 0x20, 0x00) << "A leaves the clock alone above 1600";
}

TEST_F(PanelTest, PanelInformation) {
    struct Row {
        BackEnd backEnd;
        UCHAR cr68;
        bool block;
        ULONG edi, edx;
    };
    const Row rows[] = {
        // A: the size from the panel EDID (1366x768 here); without a block EDX = type << 8.
        {BackEnd::A, Cr68(kType1280x800), false, 1366u << 16 | 768, 0x0300},
        {BackEnd::A, Cr68(kType1280x800), true, 1366u << 16 | 768, 0x0302},
        // B: the size from its 4-bit table (type 12: 1400x1050).
        {BackEnd::B, 0x60, false, 1400u << 16 | 1050, 0x0C00},
        {BackEnd::B, 0x60, true, 1400u << 16 | 1050, 0x0C02},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.backEnd) << " block " << r.block);
        Use(r.backEnd);
        PanelEdid(1366, 768);
        model.Set(File::Cr, 0x68, r.cr68);
        params = CBIOS_ROM_PARAMS{};
        params.LayoutVersion = 4;
        params.OutputBytes[CBIOS_OUTPUT_PANEL] = 2;
        ctx->pRomParams = r.block ? &params : nullptr;
        const CBIOS_REG_PACKET p = Call(0x0006);
        EXPECT_EQ(p.Eax & 0xFFFF, 0x004Fu);
        EXPECT_EQ(p.Edi, r.edi);
        EXPECT_EQ(p.Edx, r.edx);
    }
}

TEST_F(PanelTest, BuiltEdidAndPanelLink) {
    // Type 3 (1280x800): header start, clock 8338 = 0x2092, descriptor bytes 2-17; nothing else written.
    std::memset(ctx->EdidPanel, 0xAA, sizeof ctx->EdidPanel);
    model.Set(File::Cr, 0x68, Cr68(kType1280x800));
    CbiosBuildPanelEdid(ctx.get());
    const std::vector<UCHAR> want = {0x92, 0x20, 0x00, 0x90, 0x51, 0x20, 0x1C, 0x30, 0x38,
                                     0x88, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18};
    EXPECT_EQ(std::vector<UCHAR>(ctx->EdidPanel, ctx->EdidPanel + 4), (std::vector<UCHAR>{0x00, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<UCHAR>(ctx->EdidPanel + 54, ctx->EdidPanel + 72), want);
    EXPECT_EQ(ctx->EdidPanel[4], 0xAA);
    EXPECT_EQ(ctx->EdidPanel[53], 0xAA);
    EXPECT_EQ(ctx->EdidPanel[72], 0xAA);
    USHORT w = 0, h = 0;
    EXPECT_EQ(CbiosGetPanelSize(ctx.get(), &w, &h), 1u);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 800);

    // Panel link: the seven common values, then the narrow (W <= 1280) or wide set.
    struct Row {
        USHORT width;
        UCHAR sr2c, sr3d, crd4;
    };
    for (const Row& r : {Row{1280, 0x1D, 0x00, 0x80}, Row{1400, 0x1F, 0x01, 0x81}}) {
        SCOPED_TRACE(r.width);
        PanelEdid(r.width, 1024);
        for (UCHAR i : {0x35, 0x36, 0x3C, 0x2C, 0x3D, 0x37}) {
            model.Set(File::Sr, i, 0xFF);
        }
        model.Set(File::Cr, 0xFA, 0x7F);
        model.Set(File::Cr, 0xD4, 0xFF);
        CbiosProgramPanelLink(ctx.get());
        EXPECT_EQ(Sr(0x35), 0x1F);
        EXPECT_EQ(Sr(0x36), 0x60) << "(0xFF AND 0x06 OR 0xF0) AND 0x60";
        EXPECT_EQ(Sr(0x3C), 0x87);
        EXPECT_EQ(Sr(0x41), 0xC2);
        EXPECT_EQ(Sr(0x5C), 0x77);
        EXPECT_EQ(Sr(0x5D), 0x77);
        EXPECT_EQ(Cr(0xFA), 0xFF);
        EXPECT_EQ(Sr(0x2C), 0xE0 | r.sr2c);
        EXPECT_EQ(Sr(0x3D), 0xE4 | r.sr3d);
        EXPECT_EQ(Cr(0xD3), 0x89);
        EXPECT_EQ(Cr(0xD4), 0xBC | r.crd4);
        EXPECT_EQ(Sr(0x37), 0x7F);
        EXPECT_EQ(Sr(0x39), 0x7F);
    }
}

TEST_F(PanelTest, PanelEdidRead) {
    // The panel's bus from the block; panel DDC on for the read after a 570 us wait, restored after it (A) or
    // left on (C). A failed read keeps nothing.
    params.LayoutVersion = 4;
    params.OutputBytes[CBIOS_OUTPUT_PANEL] = 2;
    ctx->pRomParams = &params;
    for (const bool c : {false, true}) {
        SCOPED_TRACE(c ? "C" : "A");
        Record().calls.clear();
        Record().stalls.clear();
        model.Set(File::Sr, 0x31, 0x00);
        std::memset(ctx->EdidPanel, 0xAA, sizeof ctx->EdidPanel);
        Record().ddcReadResult = 0;
        if (c) {
            CbiosReadPanelEdid_C(ctx.get());
        } else {
            CbiosReadPanelEdid(ctx.get());
        }
        EXPECT_EQ(Record().calls, (std::vector<std::string>{"DdcReadEdid 2 256"}));
        EXPECT_EQ(Record().lastBuffer, ctx->EdidPanel);
        ASSERT_FALSE(Record().stalls.empty());
        EXPECT_EQ(Record().stalls.front(), 570u);
        EXPECT_EQ(Sr(0x31) & 0x10, c ? 0x10 : 0x00);
        EXPECT_EQ(std::count(ctx->EdidPanel, ctx->EdidPanel + 256, 0), 256);
    }
    // Without a block the panel has no bus: the read is refused on bus 4.
    ctx->pRomParams = nullptr;
    Record().calls.clear();
    CbiosReadPanelEdid(ctx.get());
    EXPECT_EQ(Record().calls, (std::vector<std::string>{"DdcReadEdid 4 256"}));
}

} // namespace
} // namespace cbios_test
