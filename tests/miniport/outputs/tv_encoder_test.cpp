// The TV encoder against the register model: the CR/SR primitives in port and MMIO form, the identification
// (both schemes, once per adapter), the output-type decoding, the enable sequence, and the 31 properties
// checked against a field table written here from the encoder's register description, independently of the
// driver's own table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"
#include "platform/adapter/register_model.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::Dir;
using plat::adapter::File;
using plat::adapter::Form;

// One adapter: a view on a hardware extension whose PORT_IO_OPS reach the register model.
struct Adapter {
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    std::unique_ptr<VIEW_EXTENSION> view = std::make_unique<VIEW_EXTENSION>();
    Adapter(plat::adapter::RegisterModel& model, bool mmio) {
        view->HwDeviceExtension = hw.get();
        hw->OwnerView = view.get();
        hw->MmioBase = model.Window();
        InstallPortIoOps(hw.get(), mmio);
    }
};

class TvEncoderTest : public orx_test::KernelTest {
protected:
    plat::adapter::RegisterModel model;
    std::unique_ptr<Adapter> adapter;
    VIEW_EXTENSION* view = nullptr;
    HW_DEVICE_EXTENSION* hw = nullptr;

    void SetUp() override {
        KernelTest::SetUp();
        Use(false);
    }
    void Use(bool mmio) {
        adapter = std::make_unique<Adapter>(model, mmio);
        view = adapter->view.get();
        hw = adapter->hw.get();
    }
    // A new-scheme encoder of the given type code (the id registers of the encoder's CR bank).
    void NewSchemeEncoder(uint8_t typeCode, uint8_t family = 0x30, uint8_t revision = 0x05) {
        model.Set(File::CrBank8, 0x83, 0xE1);
        model.Set(File::CrBank8, 0x80, typeCode);
        model.Set(File::CrBank8, 0x81, family);
        model.Set(File::CrBank8, 0x82, revision);
    }
    // Data accesses to SR and CR since the log was cleared.
    size_t DataAccesses() const {
        return model.EventsOf(plat::adapter::Reg::SrData).size() + model.EventsOf(plat::adapter::Reg::CrData).size();
    }
};

TEST_F(TvEncoderTest, WriteCrIsOneWordWriteThatReachesTheSameCellInBothForms) {
    for (bool mmio : {false, true}) {
        SCOPED_TRACE(mmio ? "mmio" : "port");
        Use(mmio);
        model.ClearLog();
        WriteCR(view, 0x3D, mmio ? 0x5A : 0xA5);
        ASSERT_EQ(model.Log().size(), 1u);
        const plat::adapter::Access& a = model.Log()[0];
        EXPECT_EQ(a.form, mmio ? Form::Mmio : Form::Port);
        EXPECT_EQ(a.dir, Dir::Write);
        EXPECT_EQ(a.width, 2u);
        EXPECT_EQ(a.offset, mmio ? plat::adapter::kVgaMirrorOffset + 0x3D4u : 0x3D4u);
        EXPECT_EQ(a.value, (mmio ? 0x5Au : 0xA5u) << 8 | 0x3D);
        EXPECT_EQ(model.Get(File::Cr, 0x3D), mmio ? 0x5A : 0xA5);
        EXPECT_EQ(ReadCR(view, 0x3D), mmio ? 0x5A : 0xA5);

        WriteSR(view, 0xC7, 0x42);
        EXPECT_EQ(model.Get(File::Sr, 0xC7), 0x42);
        model.Set(File::Sr, 0xC8, 0x17);
        EXPECT_EQ(ReadSR(view, 0xC8), 0x17);
    }
}

// ---- identification

TEST_F(TvEncoderTest, IdentifiesBothSchemesOnceAndRestoresTheBank) {
    model.Set(File::Sr, 0x2A, 0x01);
    NewSchemeEncoder(0x8E, 0x3A, 0x07);
    TvEncoderIdentify(view);
    EXPECT_EQ(hw->TvEncoderId.Id, 0x3A8E);
    EXPECT_EQ(hw->TvEncoderId.TypeCode, 0x8E);
    EXPECT_EQ(hw->TvEncoderId.Subfamily, 0x30);
    EXPECT_EQ(hw->TvEncoderId.Revision, 0x07);
    EXPECT_EQ(model.Get(File::Sr, 0x2A), 0x01) << "the bank selection is put back";

    model.ClearLog();
    TvEncoderIdentify(view);
    EXPECT_TRUE(model.Log().empty()) << "a second identification reads nothing";

    // A second adapter (its own extension) with an old-scheme encoder identifies on its own.
    model.Set(File::Sr, 0x2A, 0x00);
    model.Set(File::CrBank8, 0x83, 0x20);
    model.Set(File::CrBank8, 0x2D, 0x8E);
    model.Set(File::CrBank8, 0x2E, 0x5B);
    model.Set(File::Sr, 0x2F, 0x03);
    Adapter second(model, true);
    TvEncoderIdentify(second.view.get());
    EXPECT_EQ(second.hw->TvEncoderId.Id, 0x5B8E);
    EXPECT_EQ(second.hw->TvEncoderId.TypeCode, 0x508E);
    EXPECT_EQ(second.hw->TvEncoderId.Subfamily, 0);
    EXPECT_EQ(second.hw->TvEncoderId.Revision, 0x03);
    EXPECT_EQ(hw->TvEncoderId.Id, 0x3A8E) << "the first adapter keeps its own";
}

// ---- output type

TEST_F(TvEncoderTest, TypeDecoding) {
    struct Row {
        uint8_t typeCode;
        uint8_t cr6b, crc0, cr3d, sr91, sr92;
        ULONG type;
    };
    const Row rows[] = {
        // The 0x8E encoder with CR6B bit 3: the high nibble of CRC0.
        {0x8E, 0x08, 0x00, 0, 0, 0, 7},
        {0x8E, 0x08, 0x10, 0, 0, 0, 6},
        {0x8E, 0x08, 0x2F, 0, 0, 0, 9},
        {0x8E, 0x08, 0x30, 0, 0, 0, 8},
        {0x8E, 0x08, 0x40, 0x20, 0x80, 0, 10},
        {0x8E, 0x08, 0x90, 0, 0, 0, 8},
        // The 0x8E encoder without it: CR3D bit 5 and SR91 (SR92 bits 1-3 for other signals).
        {0x8E, 0x00, 0, 0x00, 0x80, 0x0E, 0},
        {0x8E, 0x00, 0, 0x00, 0xD0, 0x0E, 0},
        {0x8E, 0x00, 0, 0x00, 0x20, 0, 3},
        {0x8E, 0x00, 0, 0x00, 0x11, 0x02, 4},
        {0x8E, 0x00, 0, 0x00, 0x11, 0xF1, 0},
        {0x8E, 0x00, 0, 0x20, 0x80, 0, 1},
        {0x8E, 0x00, 0, 0x20, 0x20, 0, 2},
        {0x8E, 0x00, 0, 0x20, 0xD0, 0x08, 5},
        {0x8E, 0x00, 0, 0x20, 0xD0, 0x01, 1},
        // Other encoders: CR3D bit 5, then SR91.
        {0x42, 0x08, 0x40, 0x00, 0x80, 0x0E, 0},
        {0x42, 0x00, 0, 0x20, 0x80, 0, 1},
        {0x42, 0x00, 0, 0x20, 0x20, 0x0E, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << int(r.typeCode) << " CR6B " << int(r.cr6b) << " CRC0 "
                                        << int(r.crc0) << " CR3D " << int(r.cr3d) << " SR91 " << int(r.sr91));
        Use(false);
        NewSchemeEncoder(r.typeCode);
        model.Set(File::Cr, 0x6B, r.cr6b);
        model.Set(File::Cr, 0xC0, r.crc0);
        model.Set(File::Cr, 0x3D, r.cr3d);
        model.Set(File::Sr, 0x91, r.sr91);
        model.Set(File::Sr, 0x92, r.sr92);
        EXPECT_EQ(TvEncoderGetType(view), r.type);
    }
}

// ---- enable sequence

TEST_F(TvEncoderTest, EnableDoesNothingOnTheChipWithoutEncoderAndOnlyReadsWhileOff) {
    NewSchemeEncoder(0x42);
    model.Set(File::Cr, 0x6B, 0x04);
    hw->ChipType = 0x3122;
    model.ClearLog();
    TvEncoderEnable(view);
    EXPECT_TRUE(model.Log().empty());

    hw->ChipType = 0x8E00;
    model.Set(File::Cr, 0x6B, 0xFB); // every bit but the encoder's
    model.Set(File::Sr, 0x9D, 0xFF);
    model.ClearLog();
    TvEncoderEnable(view);
    for (const plat::adapter::RegEvent& e : model.Events()) {
        EXPECT_TRUE(e.reg == plat::adapter::Reg::SrIndex || e.reg == plat::adapter::Reg::CrIndex || e.dir == Dir::Read)
            << "data write to index 0x" << std::hex << e.index;
    }
    EXPECT_EQ(model.Get(File::Sr, 0x9D), 0xFF);
}

TEST_F(TvEncoderTest, EnableByTypeThenPulsesTheStartBit) {
    struct Row {
        uint8_t cr3d, sr91; // type of a non-0x8E encoder: 0 (CR3D bit 5 clear), 1 (SR91 0x80), 2
        ULONG width, height;
        uint8_t sr9d, sr90;
    };
    const Row rows[] = {
        {0x00, 0x00, 0, 0, 0x30, 0xD8},     // type 0 without a mode: the start-up value too
        {0x00, 0x00, 640, 480, 0x30, 0x11}, // type 0 with a mode
        {0x20, 0x80, 0, 0, 0x30, 0x11},     // type 1
        {0x20, 0x40, 0, 0, 0x30, 0x11},     // type 2
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "CR3D " << int(r.cr3d) << " SR91 " << int(r.sr91) << " mode " << r.width);
        Use(false);
        NewSchemeEncoder(0x42);
        hw->ChipType = 0x8E00;
        view->CurrentMode.Request.Width = r.width;
        view->CurrentMode.Request.Height = r.height;
        model.Set(File::Cr, 0x6B, 0x04);
        model.Set(File::Cr, 0x3D, r.cr3d | 0x01);
        model.Set(File::Sr, 0x91, r.sr91);
        model.Set(File::Sr, 0x9D, 0x33);
        model.Set(File::Sr, 0x90, 0x11);
        model.ClearLog();
        TvEncoderEnable(view);
        EXPECT_EQ(model.Get(File::Sr, 0x9D), r.sr9d);
        EXPECT_EQ(model.Get(File::Sr, 0x90), r.sr90);
        const std::vector<uint8_t> pulse = {uint8_t(r.cr3d), uint8_t(r.cr3d | 1)};
        EXPECT_EQ(model.WritesTo(File::Cr, 0x3D), pulse) << "bit 0 cleared, then set";
    }
    // Any other type: only the pulse.
    Use(false);
    NewSchemeEncoder(0x8E);
    model.Set(File::Cr, 0x6B, 0x04 | 0x08);
    model.Set(File::Cr, 0xC0, 0x00); // type 7
    model.Set(File::Cr, 0x3D, 0x00);
    model.Set(File::Sr, 0x9D, 0x33);
    model.ClearLog();
    TvEncoderEnable(view);
    EXPECT_EQ(model.Get(File::Sr, 0x9D), 0x33);
    EXPECT_EQ(model.WritesTo(File::Cr, 0x3D), (std::vector<uint8_t>{0x00, 0x01}));
}

// ---- properties

// One bit field of a property: register, highest and lowest bit, and where the field's lowest bit lies in the
// property value.
struct Field {
    uint8_t reg, high, low, valueBit;
};
struct PropertyFields {
    std::vector<Field> fields;
};
// Written from the encoder's register description (first field in the lowest value bits).
const std::array<PropertyFields, 31> kTable = {{
    {{{0xC5, 7, 6, 1}, {0xC6, 7, 6, 3}, {0xCF, 7, 7, 5}}},
    {{{0xC0, 5, 0, 0}}},
    {{{0xC1, 5, 0, 0}}},
    {{{0xC2, 5, 0, 0}}},
    {{{0xC3, 5, 0, 0}}},
    {{{0xC0, 7, 6, 0}, {0xC8, 7, 7, 2}}},
    {{{0xC1, 7, 6, 0}, {0xCA, 7, 7, 2}}},
    {{{0xC2, 7, 6, 0}}},
    {{{0xC4, 2, 0, 0}}},
    {{{0xC4, 5, 3, 0}}},
    {{{0xC5, 2, 0, 0}}},
    {{{0xC5, 5, 3, 0}}},
    {{{0xC6, 2, 0, 0}}},
    {{{0xC6, 5, 3, 0}}},
    {{{0xC7, 7, 0, 0}, {0xC8, 6, 0, 8}}},
    {{{0xC9, 7, 0, 0}, {0xCA, 6, 0, 8}}},
    {{{0xCB, 7, 0, 0}}},
    {{{0xCC, 7, 0, 0}}},
    {{{0xCD, 7, 0, 0}}},
    {{{0xC3, 6, 6, 0}}},
    {{{0xCE, 3, 0, 0}}},
    {{{0xCE, 7, 4, 0}}},
    {{{0xCF, 3, 0, 0}}},
    {{{0xCF, 6, 4, 0}}},
    {{{0xD0, 7, 0, 0}, {0xC4, 7, 6, 8}}},
    {{}}, // index 25: no register
    {{{0xD1, 7, 0, 0}}},
    {{{0xD2, 7, 0, 0}}},
    {{{0xD3, 7, 0, 0}}},
    {{{0xD4, 7, 0, 0}}},
    {{{0xD5, 7, 0, 0}}},
}};

uint32_t FieldMask(const Field& f) {
    return ((1u << (f.high - f.low + 1)) - 1) << f.low;
}

TEST_F(TvEncoderTest, EachPropertyWritesOnlyItsFieldsAndReadsBackTheValueCutToItsWidth) {
    for (uint32_t value : {0xFFFFFFFFu, 0x2B5Au, 0x5A5A5A5Au}) {
        for (ULONG index = 0; index < kTable.size(); ++index) {
            if (index == 25)
                continue;
            SCOPED_TRACE(testing::Message() << "index " << index << " value 0x" << std::hex << value);
            model.Fill(File::Sr, [](uint8_t i) { return uint8_t(i * 37 + 11); });
            model.Set(File::Sr, 0x2A, 0x00); // the first SR file and CR bank 0
            const std::array<uint8_t, 256> before = model.Snapshot(File::Sr);
            std::array<uint8_t, 256> expected = before;
            uint32_t readBack = 0;
            for (const Field& f : kTable[index].fields) {
                const uint32_t width = f.high - f.low + 1;
                const uint32_t bits = (value >> f.valueBit) & ((1u << width) - 1);
                expected[f.reg] = uint8_t((expected[f.reg] & ~FieldMask(f)) | (bits << f.low));
                readBack |= bits << f.valueBit;
            }
            ASSERT_EQ(TvEncoderSetProperty(view, index, value), 1u);
            const std::array<uint8_t, 256> after = model.Snapshot(File::Sr);
            for (int reg = 0; reg < 256; ++reg)
                EXPECT_EQ(after[reg], expected[reg]) << "SR" << std::hex << reg;
            ULONG got = 0xDEAD;
            ASSERT_EQ(TvEncoderGetProperty(view, index, &got), 1u);
            EXPECT_EQ(got, readBack);
        }
    }
}

TEST_F(TvEncoderTest, PropertyEdgeCases) {
    // Index 19 uses bit 0 of the value only.
    model.Set(File::Sr, 0xC3, 0xFF);
    EXPECT_EQ(TvEncoderSetProperty(view, 19, 2), 1u);
    EXPECT_EQ(model.Get(File::Sr, 0xC3), 0xBF);

    // Index 25 reads 1 and accepts writes, without a register access; 31 and above answer 0 untouched.
    model.ClearLog();
    ULONG value = 0;
    EXPECT_EQ(TvEncoderGetProperty(view, 25, &value), 1u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(TvEncoderSetProperty(view, 25, 0x77), 1u);
    value = 0xAB;
    EXPECT_EQ(TvEncoderGetProperty(view, 31, &value), 0u);
    EXPECT_EQ(TvEncoderGetProperty(view, 0xFFFFFFFF, &value), 0u);
    EXPECT_EQ(TvEncoderSetProperty(view, 31, 1), 0u);
    EXPECT_EQ(value, 0xABu);
    EXPECT_TRUE(model.Log().empty());
}

TEST_F(TvEncoderTest, PropertyRequests) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    hw->HardwareMutex = &mutex;
    hw->OsVersionCode = 0x600;
    auto send = [&](ULONG code, std::vector<ULONG> in, ULONG outBytes, ULONG* out) {
        STATUS_BLOCK status{};
        VIDEO_REQUEST_PACKET packet{code, &status, in.data(), ULONG(in.size() * 4), out, outBytes};
        EXPECT_TRUE(CallVideoRequest(view, &packet));
        return status;
    };
    ULONG out = 0;
    EXPECT_EQ(send(0x2320AC, {14, 0x1234}, 0, nullptr).Status, 0u);
    EXPECT_EQ(model.Get(File::Sr, 0xC7), 0x34);
    const STATUS_BLOCK got = send(0x2320A8, {14}, 4, &out);
    EXPECT_EQ(got.Status, 0u);
    EXPECT_EQ(got.Information, 4u);
    EXPECT_EQ(out, 0x1234u);
    EXPECT_EQ(send(0x2320A8, {31}, 4, &out).Status, ULONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(send(0x2320AC, {31, 1}, 0, nullptr).Status, ULONG(ERROR_INVALID_PARAMETER));
}

} // namespace
