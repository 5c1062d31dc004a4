// The TV and HDMI private requests through the private-request dispatcher: their buffer rules, the TV need, the
// results and Information, the set-TV-type sequence, the standards list and the HDMI rows against the scripted
// BIOS and recording doubles of the TV settings code.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "doubles/request_doubles.h"
#include "doubles/tv_doubles.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(DispatchPrivateVideoRequest);

namespace {

using orx_test::Doubles;

orx_test::TvDoubles& TvRequestDoubles() {
    return orx_test::Tv();
}

ULONG g_tvConfigureCalls = 0;
ULONG g_setTvTypeAnswer = 0;
std::vector<ULONG> g_setTvTypeWords;

ULONG CountingConfigure(VIEW_EXTENSION*) {
    ++g_tvConfigureCalls;
    return 0;
}
ULONG RecordingSetTvType(VIEW_EXTENSION*, ULONG word) {
    g_setTvTypeWords.push_back(word);
    return g_setTvTypeAnswer;
}

struct TvReply {
    ULONG status;
    ULONG information;
    std::vector<UCHAR> out;
    ULONG Dword(size_t i) const {
        ULONG v;
        std::memcpy(&v, out.data() + 4 * i, 4);
        return v;
    }
};

class TvRequests : public orx_test::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        orx_test::ResetTvDoubles();
        orx_test::ResetRequestDoubles();
        g_tvConfigureCalls = 0;
        g_setTvTypeAnswer = 0;
        g_setTvTypeWords.clear();
        hw->AdapterEnabledAtStart = 1;
        hw->OsVersionCode = 0x600;
        view0->DisplayHwOps.pfnConfigureDisplayDevices = CountingConfigure;
        view0->DisplayHwOps.pfnSetTvType = RecordingSetTvType;
        view0->DisplayHwOps.pfnGetTvType = GetTvType;
        view0->DisplayHwOps.pfnGetTvStandardMask = GetTvStandardMask;
        view0->DisplayHwOps.pfnGetTvLevelCount = GetTvLevelCount;
        hw->SupportedDevices = DEVICE_CRT | DEVICE_TV | DEVICE_HDTV;
        hw->ConnectedDevices = DEVICE_CRT | DEVICE_TV;
        hw->ActiveDevices = DEVICE_CRT | DEVICE_TV;
        for (ULONG kind = 0; kind < DEVICE_SETTINGS_KINDS; ++kind)
            hw->DeviceSettings[kind].Kind = kind;
        Doubles().bios.answer = [](CBIOS_REG_PACKET& p, size_t) {
            p.Eax = 0x004F;
            return ULONG(0);
        };
    }
    DEVICE_SETTINGS_RECORD& Rec(ULONG kind) { return hw->DeviceSettings[kind]; }

    TvReply Call(ULONG code, std::vector<ULONG> in, ULONG outBytes, ULONG inBytes = 0xFFFFFFFF) {
        std::vector<UCHAR> out(outBytes + 1, 0xEE);
        STATUS_BLOCK block{};
        block.Information = 0x5A5A;
        VIDEO_REQUEST_PACKET packet{code,
                                    &block,
                                    in.empty() ? nullptr : in.data(),
                                    inBytes == 0xFFFFFFFF ? ULONG(4 * in.size()) : inBytes,
                                    outBytes ? out.data() : nullptr,
                                    outBytes};
        ULONG status = 0xFFFF;
        orx_real_DispatchPrivateVideoRequest(view0, &packet, &status);
        EXPECT_EQ(status, block.Status);
        EXPECT_EQ(out[outBytes], 0xEE) << "nothing written past the output";
        out.resize(outBytes);
        return {status, ULONG(block.Information), out};
    }
};

TEST_F(TvRequests, ShortBuffersAndMissingTvAnswerBeforeAnythingRuns) {
    struct Row {
        ULONG code, inBytes, outBytes;
    } rows[] = {
        {0x232450, 0, 3}, {0x232454, 3, 0},   {0x23241C, 0, 7},   {0x232420, 7, 0},  {0x23249C, 0, 7},
        {0x2324A0, 7, 0}, {0x2324A8, 0, 19},  {0x2324AC, 19, 0},  {0x232568, 0, 15}, {0x23256C, 0, 11},
        {0x232614, 3, 0}, {0x23242C, 0, 3},   {0x232430, 3, 0},   {0x232444, 0, 3},  {0x232448, 4, 3},
        {0x232448, 3, 4}, {0x232680, 12, 35}, {0x232680, 11, 36}, {0x232684, 7, 4},  {0x232688, 11, 0},
        {0x23268C, 0, 3}, {0x232690, 0, 7},   {0x232694, 11, 0},  {0x232698, 12, 3}, {0x23269C, 19, 0},
        {0x232C10, 7, 4}, {0x232C10, 8, 3},   {0x232C14, 11, 0},  {0x232C18, 8, 19}, {0x232C1C, 11, 0},
        {0x232C20, 8, 3}, {0x232C24, 7, 4},   {0x232C28, 8, 3},   {0x232C2C, 11, 0}, {0x232C30, 11, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.code << " in " << r.inBytes << " out " << r.outBytes);
        TvRequestDoubles().calls.clear();
        Doubles().bios.runs.clear();
        const TvReply reply = Call(r.code, std::vector<ULONG>(8, 1), r.outBytes, r.inBytes);
        EXPECT_EQ(reply.status, 122u);
        EXPECT_EQ(reply.information, 0u);
        EXPECT_TRUE(TvRequestDoubles().calls.empty());
        EXPECT_TRUE(Doubles().bios.runs.empty());
        EXPECT_EQ(g_tvConfigureCalls, 0u);
        for (UCHAR b : reply.out)
            EXPECT_EQ(b, 0xEE);
    }
    // Without a TV on the board the TV rows answer 1; 0x232568 checks its output first.
    hw->SupportedDevices = DEVICE_CRT;
    for (ULONG code : {0x232450u, 0x23241Cu, 0x2324A8u, 0x23256Cu, 0x232680u, 0x232698u, 0x2324B4u, 0x2324B8u,
                       0x2324BCu, 0x2324CCu, 0x232570u, 0x232574u}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        const TvReply reply = Call(code, std::vector<ULONG>(8, 0x1000), 64);
        EXPECT_EQ(reply.status, 1u);
        EXPECT_EQ(reply.information, 0u);
    }
    EXPECT_EQ(Call(0x232568, {}, 15).status, 122u);
    EXPECT_EQ(Call(0x232568, {}, 16).status, 1u);
    EXPECT_TRUE(TvRequestDoubles().calls.empty());
}

TEST_F(TvRequests, StandardAndTypeNeedTheirDevices) {
    struct Row {
        ULONG code;
        ULONG connected, active;
        ULONG status, information;
    } rows[] = {
        {0x23242C, DEVICE_CRT, DEVICE_CRT | DEVICE_TV, 1, 0},
        {0x23242C, DEVICE_TV, DEVICE_CRT, 0, 4},
        {0x232444, DEVICE_CRT, DEVICE_CRT, 1, 0},
        {0x232444, DEVICE_HDTV, DEVICE_CRT, 0, 4},
        {0x232430, DEVICE_TV, DEVICE_CRT, 1, 0},
        {0x232448, DEVICE_TV, DEVICE_CRT, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.code);
        hw->ConnectedDevices = r.connected;
        hw->ActiveDevices = r.active;
        const TvReply reply = Call(r.code, {0x100}, 4);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.information, r.information);
    }
    // The TV type word of both records after their standards are loaded.
    hw->ConnectedDevices = DEVICE_TV;
    Rec(0).TvType = 2;
    Rec(1).HdtvFormatCode = 16;
    TvRequestDoubles().calls.clear();
    const TvReply type = Call(0x232444, {}, 4);
    EXPECT_EQ(type.Dword(0), 2u + 256 * 2);
    EXPECT_EQ(TvRequestDoubles().Count("TvLoadStandard"), 2u);
    // The signal value of the TV.
    Rec(0).Signal = 3;
    EXPECT_EQ(Call(0x23242C, {}, 4).Dword(0), 3u);
}

TEST_F(TvRequests, SetTvTypeKeepsTheNarrowModesOnTheirStandard) {
    struct Row {
        ULONG word, resolution;
        ULONG status, reply;
        bool set;
    } rows[] = {
        {2, 0x2D001E0, 1, 0, false},        // PAL on the NTSC-only 720 x 480
        {1, 0x2D0021C, 1, 0, false},        // NTSC on the PAL-only 720 x 540
        {0x100, 0x2D001E0, 0, 0x201, true}, // an HDTV format: the resolution is not asked
        {1, 0x2D001E0, 0, 0x201, true},     {2, 0x3200258, 0, 0x201, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.word);
        g_setTvTypeWords.clear();
        g_tvConfigureCalls = 0;
        TvRequestDoubles().calls.clear();
        Rec(0).Resolution = r.resolution;
        hw->ControllerRecords[0].ModeCache = {1, 2, 3, 4};
        const TvReply reply = Call(0x232448, {r.word}, 4);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(g_setTvTypeWords.size(), r.set ? 1u : 0u);
        EXPECT_EQ(g_tvConfigureCalls, r.set ? 1u : 0u);
        EXPECT_EQ(TvRequestDoubles().Count("TvSaveStandard"), r.set ? 1u : 0u);
        if (r.set) {
            EXPECT_EQ(reply.information, 4u);
            EXPECT_EQ(reply.Dword(0), r.reply);
            EXPECT_EQ(hw->ControllerRecords[0].ModeCache.Resolution, 0u);
        } else {
            EXPECT_EQ(hw->ControllerRecords[0].ModeCache.Resolution, 2u);
        }
    }
    // A refused type ends the request with its answer.
    g_setTvTypeAnswer = 87;
    TvRequestDoubles().calls.clear();
    EXPECT_EQ(Call(0x232448, {0x600}, 4).status, 87u);
    EXPECT_EQ(TvRequestDoubles().Count("TvSaveStandard"), 0u);
}

TEST_F(TvRequests, StandardsListReportsTheBitsInOrder) {
    Rec(0).StandardsList = 0x800 | 0x20 | 0x4 | 0x1 | 0x100;
    Rec(1).StandardsList = 0x400 | 0x2;
    struct Row {
        ULONG which;
        std::vector<ULONG> list;
    } rows[] = {{0x4, {0x1, 0x4, 0x20, 0x800}}, {0x40, {0x2, 0x400}}, {0x8, {}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.which);
        const TvReply reply = Call(0x232680, {0, 0, r.which}, 40);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(reply.information, 4 * r.list.size());
        for (size_t i = 0; i < 10; ++i)
            EXPECT_EQ(reply.Dword(i), i < r.list.size() ? r.list[i] : 0u) << i;
    }
}

TEST_F(TvRequests, SignalAndStandardRows) {
    // The standard words 0-5 onto the signal values; 6 and above refused.
    const ULONG signals[] = {0, 0, 1, 0, 3, 2};
    for (ULONG word = 0; word < 6; ++word) {
        EXPECT_EQ(Call(0x232430, {word}, 0).status, 0u);
        EXPECT_EQ(Rec(0).Signal, signals[word]);
    }
    EXPECT_EQ(Call(0x232430, {6}, 0).status, 87u);
    EXPECT_EQ(Rec(0).Signal, 2u);
    // Set and get by device bit.
    EXPECT_EQ(Call(0x232688, {0, 7, 0x40}, 0).status, 0u);
    EXPECT_EQ(Rec(1).Signal, 7u);
    EXPECT_EQ(Call(0x232684, {0, 0x40}, 4).Dword(0), 7u);
    EXPECT_EQ(Call(0x232684, {0, 0x4}, 4).Dword(0), 2u);
    EXPECT_EQ(Call(0x232684, {0, 0x1}, 4).Dword(0), 0u);
    // The standard mask of the family.
    view0->ChipFamily = 11;
    EXPECT_EQ(Call(0x23268C, {}, 4).Dword(0), 0x31FFu);
}

TEST_F(TvRequests, PictureAndFilterRowsPassTheirKinds) {
    TvRequestDoubles().current = 21;
    TvRequestDoubles().preset = 22;
    TvRequestDoubles().maximum = 23;
    struct Row {
        ULONG code, control, kind, value;
    } rows[] = {{0x232450, 0x307, 1, 21}, {0x232458, 0x307, 3, 22}, {0x232550, 0x307, 2, 23},
                {0x23245C, 0x407, 1, 21}, {0x232488, 0x507, 3, 22}, {0x23255C, 0x607, 2, 23}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.code);
        TvRequestDoubles().calls.clear();
        const TvReply reply = Call(r.code, {}, 4);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(reply.information, 4u);
        EXPECT_EQ(reply.Dword(0), r.value);
        ASSERT_EQ(TvRequestDoubles().calls.size(), 1u);
        EXPECT_EQ(TvRequestDoubles().calls[0].a, r.control);
        EXPECT_EQ(TvRequestDoubles().calls[0].b, r.kind);
    }
    // A set hands the value on; a failing load hands nothing back.
    TvRequestDoubles().calls.clear();
    EXPECT_EQ(Call(0x232490, {9}, 0).status, 0u);
    ASSERT_NE(TvRequestDoubles().Find("TvSaveColorControls"), nullptr);
    EXPECT_EQ(TvRequestDoubles().Find("TvSaveColorControls")->b, 9u);
    TvRequestDoubles().loadColorResult = 2;
    const TvReply failed = Call(0x232450, {}, 4);
    EXPECT_EQ(failed.status, 2u);
    EXPECT_EQ(failed.information, 0u);
    // The four ranges: one that fails reads 0, the result is the last answer.
    TvRequestDoubles().loadColorResult = 0;
    const TvReply ranges = Call(0x232568, {}, 16);
    EXPECT_EQ(ranges.information, 16u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(ranges.Dword(i), 23u);
    // Flicker set: a refused save puts the old values back.
    Rec(0).FlickerLevel = 3;
    Rec(0).FlickerEnable = 1;
    TvRequestDoubles().saveResult = 87;
    EXPECT_EQ(Call(0x232420, {0x1FF, 0}, 0).status, 87u);
    EXPECT_EQ(Rec(0).FlickerLevel, 3u);
    EXPECT_EQ(Rec(0).FlickerEnable, 1u);
    TvRequestDoubles().saveResult = 0;
    EXPECT_EQ(Call(0x232420, {0x1FF, 0}, 0).status, 0u);
    EXPECT_EQ(Rec(0).FlickerLevel, 0xFFu);
    EXPECT_EQ(Rec(0).FlickerEnable, 0u);
    // Filter ranges: a flicker range of 1 reads as all ones; a failing sharpness range as 0.
    Rec(0).FlickerMaximum = 1;
    Rec(0).SharpnessMaximum = 9;
    TvRequestDoubles().loadResult = 5;
    const TvReply filters = Call(0x23256C, {}, 12);
    EXPECT_EQ(filters.status, 0u);
    EXPECT_EQ(filters.Dword(0), 0xFFFFFFFFu);
    EXPECT_EQ(filters.Dword(1), 0u);
    EXPECT_EQ(filters.Dword(2), 256u);
    EXPECT_EQ(Rec(0).SharpnessMaximum, 0u);
}

TEST_F(TvRequests, LumaAndChromaFiltersOnlyOnTheirChip) {
    hw->ChipType = 0x900F;
    TvReply off = Call(0x232698, {0, 0, 0x1000}, 4);
    EXPECT_EQ(off.status, 0u);
    EXPECT_EQ(off.information, 0u);
    EXPECT_EQ(off.Dword(0), 0xEEEEEEEEu);
    EXPECT_EQ(Call(0x23269C, {0, 0, 0x1000, 1, 0}, 0).status, 0u);
    EXPECT_TRUE(Doubles().bios.runs.empty());

    hw->ChipType = 0x8E00;
    PreloadDword("TVChromaFilterStatus", 1);
    EXPECT_EQ(Call(0x232698, {0, 0, 0x2000}, 4).Dword(0), 1u);
    EXPECT_EQ(Call(0x232698, {0, 0, 0x1000}, 4).Dword(0), 0u);
    hw->ControllerRecords[0].Output.ScaledOutput = 1;
    EXPECT_EQ(Call(0x232698, {0, 0, 0x4000}, 4).Dword(0), 1u);
    const TvReply other = Call(0x232698, {0, 0, 0x8000}, 4);
    EXPECT_EQ(other.status, 1u);
    EXPECT_EQ(Call(0x23269C, {0, 0, 0x8000, 1, 0}, 0).status, 1u);
    // The luma filter set: sent, then stored under view 0's key; a refused set stores nothing.
    TvRequestDoubles().saveResult = 87;
    EXPECT_EQ(Call(0x23269C, {0, 0, 0x1000, 1, 0}, 0).status, 87u);
    ULONG stored = 0;
    EXPECT_NE(ReadRegistryParameter(view0, u"TVLumaFilterStatus", 0, CopyDwordRegistryValue, &stored), 0u);
    TvRequestDoubles().saveResult = 0;
    EXPECT_EQ(Call(0x23269C, {0, 0, 0x1000, 1, 0}, 0).status, 0u);
    ASSERT_EQ(ReadRegistryParameter(view0, u"TVLumaFilterStatus", 0, CopyDwordRegistryValue, &stored), 0u);
    EXPECT_EQ(stored, 1u);
    ASSERT_NE(TvRequestDoubles().Find("TvSetLumaFilter"), nullptr);
    EXPECT_EQ(TvRequestDoubles().Find("TvSetLumaFilter")->a, 1u);
}

TEST_F(TvRequests, HdmiListWritesAtMostTheCapacity) {
    hw->ActiveDevices = DEVICE_CRT | DEVICE_HDMI1;
    // Five formats, 16 to 20, the cursor running 1..4 then 0.
    Doubles().bios.answer = [](CBIOS_REG_PACKET& p, size_t) {
        if (p.Eax == 0x4FA0) {
            const ULONG cursor = p.Edx;
            p.Ecx = 16 + cursor;
            p.Edx = cursor + 1 < 5 ? cursor + 1 : 0;
        }
        p.Eax = 0x004F;
        return ULONG(0);
    };
    Doubles().formatTiming.fill = [](ULONG, ULONG format, UCHAR record[20]) {
        record[2] = UCHAR(format);
        record[4] = 0x40;
        return true;
    };
    const TvReply three = Call(0x232C14, {0, 0x800, 3}, 100);
    EXPECT_EQ(three.status, 0u);
    EXPECT_EQ(three.information, 60u);
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(three.Dword(5 * i), 16 + i);
        EXPECT_EQ(three.Dword(5 * i + 1) & 0xFFFF, 16 + i);
    }
    EXPECT_EQ(three.out[60], 0xEE) << "nothing past the third record";
    const TvReply all = Call(0x232C14, {0, 0x800, 5}, 100);
    EXPECT_EQ(all.information, 100u);
    // A count that wraps 20 x n in 32 bits is refused.
    EXPECT_EQ(Call(0x232C14, {0, 0x800, 0x0CCCCCCD}, 100).status, 122u);
    EXPECT_EQ(Call(0x232C14, {0, 0x800, 6}, 100).status, 122u);
}

TEST_F(TvRequests, HdmiFormatSetWritesTheValueOnlyWhenAccepted) {
    hw->ActiveDevices = DEVICE_CRT | DEVICE_HDMI1;
    Rec(2).Iga = 1;
    hw->ControllerRecords[1].ModeCache = {1, 2, 3, 4};
    // Out of the table: refused before the BIOS.
    for (ULONG format : {0u, 37u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Call(0x232C1C, {0, 0x800, format}, 0).status, 87u);
        EXPECT_TRUE(Doubles().bios.runs.empty());
    }
    EXPECT_EQ(g_tvConfigureCalls, 0u);
    // Refused by the BIOS: no value, no configuration.
    bios->ops.pfnInt10 = nullptr;
    EXPECT_NE(Call(0x232C1C, {0, 0x800, 16}, 0).status, 0u);
    ULONG stored = 0;
    EXPECT_NE(ReadRegistryParameter(view0, u"HDMI1Format", 0, CopyDwordRegistryValue, &stored), 0u);
    EXPECT_EQ(hw->ControllerRecords[1].ModeCache.Resolution, 2u);
    // Accepted.
    bios->ops.pfnInt10 = orx_test::ScriptedInt10;
    EXPECT_EQ(Call(0x232C1C, {0, 0x800, 16}, 0).status, 0u);
    ASSERT_EQ(ReadRegistryParameter(view0, u"HDMI1Format", 0, CopyDwordRegistryValue, &stored), 0u);
    EXPECT_EQ(stored, 16u);
    EXPECT_EQ(hw->ControllerRecords[1].ModeCache.Resolution, 0u);
    EXPECT_EQ(g_tvConfigureCalls, 1u);
    // The signal likewise.
    EXPECT_EQ(Call(0x232C2C, {0, 0x800, 2}, 0).status, 0u);
    ASSERT_EQ(ReadRegistryParameter(view0, u"HDMI1Signal", 0, CopyDwordRegistryValue, &stored), 0u);
    EXPECT_EQ(stored, 2u);
}

TEST_F(TvRequests, HdmiWordsReportTheBytesWritten) {
    Doubles().bios.answer = [](CBIOS_REG_PACKET& p, size_t) {
        p.Ecx = 0x13;
        p.Edx = 0;
        p.Eax = 0x004F;
        return ULONG(0);
    };
    for (ULONG code : {0x232C10u, 0x232C20u, 0x232C24u, 0x232C28u}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        const TvReply reply = Call(code, {0, 0x800}, 16);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(reply.information, 4u);
        EXPECT_EQ(reply.Dword(1), 0xEEEEEEEEu);
    }
    Doubles().formatTiming.fill = [](ULONG, ULONG, UCHAR record[20]) {
        std::memset(record, 0x11, 20);
        return true;
    };
    const TvReply format = Call(0x232C18, {0, 0x800}, 24);
    EXPECT_EQ(format.status, 0u);
    EXPECT_EQ(format.information, 20u);
    EXPECT_EQ(format.Dword(0), 0x13u);
    EXPECT_EQ(format.Dword(4), 0u) << "the record's last bytes are zeroed";
    EXPECT_EQ(format.Dword(5), 0xEEEEEEEEu);
    // The controller state request answers 0 whatever the BIOS says.
    bios->ops.pfnInt10 = nullptr;
    EXPECT_EQ(Call(0x232C30, {1, 1, 0x800}, 0).status, 0u);
}

// ---- contraction and position

ULONG g_restoreEncoderCalls = 0;
void CountingRestoreEncoder(VIEW_EXTENSION*) {
    ++g_restoreEncoderCalls;
}

class TvContraction : public TvRequests {
protected:
    void SetUp() override {
        TvRequests::SetUp();
        g_restoreEncoderCalls = 0;
        view0->DisplayHwOps.pfnRestoreTvEncoderRegisters = CountingRestoreEncoder;
        DEVICE_SETTINGS_RECORD& tv = Rec(0);
        tv.Contraction = {1, 4, 4, 10, 4, 4, 10};
        tv.PositionRange = {100, 120, 140, 20, 30, 40};
        tv.HorizontalPosition = 120;
        tv.VerticalPosition = 30;
    }
};

// The row reads the set in use: the normal set, or the shrink set while the shrink flag is set; out = {requested
// (vertical level), status, effective (horizontal level)}.
TEST_F(TvContraction, GetReportsTheSetInUse) {
    Rec(0).Contraction = {1, 6, 0, 10, 7, 0, 10};
    Rec(0).ShrinkContraction = {0, 2, 0, 9, 3, 0, 9};
    for (ULONG code : {0x2324B4u, 0x2324C0u}) {
        Rec(0).ShrinkFlag = 0;
        TvReply reply = Call(code, {}, 12);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(reply.information, 12u);
        EXPECT_EQ(reply.Dword(0), 7u);
        EXPECT_EQ(reply.Dword(1), 1u);
        EXPECT_EQ(reply.Dword(2), 6u);
        Rec(0).ShrinkFlag = 1;
        reply = Call(code, {}, 12);
        EXPECT_EQ(reply.Dword(0), 3u);
        EXPECT_EQ(reply.Dword(1), 0u);
        EXPECT_EQ(reply.Dword(2), 2u);
    }
    EXPECT_EQ(TvRequestDoubles().Count("TvLoadContractionFactor"), 4u);
    // The load's failure is the result, with nothing handed back.
    TvRequestDoubles().loadResult = 87;
    const TvReply failed = Call(0x2324B4, {}, 12);
    EXPECT_EQ(failed.status, 87u);
    EXPECT_EQ(failed.information, 0u);
}

// The effective factor after a set with the status unchanged: the third word with the status off, the
// requested factor with it on, or A / B x R rounded from the range words when the desktop is scaled (B = 0
// keeps the requested factor).
TEST_F(TvContraction, SetDerivesTheEffectiveFactor) {
    struct Row {
        ULONG status, viewFlags, rangeH, rangeV;
        std::vector<ULONG> in;
        ULONG effective;
    } rows[] = {
        {0, 0, 10, 10, {5, 0, 9}, 9},
        {1, 0, 10, 10, {5, 1, 9}, 5},
        {1, 0x20000, 10, 4, {3, 1, 0}, 8}, // 10 / 4 x 3 = 7.5, rounded up
        {1, 0x20000, 7, 3, {2, 1, 0}, 5},  // 7 / 3 x 2 = 4.67
        {1, 0x20000, 7, 0, {6, 1, 0}, 6},  // no range yet: the requested factor
        {1, 0x20000, 0xFFFFFFFF, 1, {0xFFFFFFFF, 1, 0}, 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "A " << row.rangeH << " B " << row.rangeV << " R " << row.in[0]);
        TvRequestDoubles().calls.clear();
        view0->ViewFlags = row.viewFlags;
        Rec(0).Contraction = {row.status, 4, 4, row.rangeH, 4, 4, row.rangeV};
        const TvReply reply = Call(0x2324B8, row.in, 0);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(Rec(0).Contraction.VerticalLevel, row.in[0]);
        EXPECT_EQ(Rec(0).Contraction.HorizontalLevel, row.effective);
        EXPECT_EQ(TvRequestDoubles().Count("TvSetContractionStatus"), 0u);
        const orx_test::TvCall* set = TvRequestDoubles().Find("TvSetContractionFactor");
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->a, row.effective);
        EXPECT_EQ(TvRequestDoubles().Count("TvUpdatePositionRange"), 1u);
        EXPECT_EQ(TvRequestDoubles().Count("TvComputeOverscanTiming"), 1u);
    }
    EXPECT_EQ(g_tvConfigureCalls, 0u);
}

// A new status goes to the normal set, and to the shrink set too while the controller scales; the status set
// call follows, the effective factor is left to it.
TEST_F(TvContraction, SetWithANewStatusSetsItInTheSets) {
    for (UCHAR scaled : {0, 1}) {
        SCOPED_TRACE(int(scaled));
        TvRequestDoubles().calls.clear();
        hw->ControllerRecords[0].Output.ScaledOutput = scaled;
        Rec(0).Contraction.Status = 1;
        Rec(0).ShrinkContraction.Status = 1;
        EXPECT_EQ(Call(0x2324C4, {6, 0, 2}, 0).status, 0u);
        const orx_test::TvCall* status = TvRequestDoubles().Find("TvSetContractionStatus");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->a, 0u);
        EXPECT_EQ(status->b, scaled ? 0u : 1u);
        EXPECT_EQ(Rec(0).Contraction.HorizontalLevel, 4u) << "the third word is not taken";
    }
}

// Chip family 11 moves the TV's picture by 3 pixels against the change of the effective factor, within the
// position range, and writes the encoder's position; other families and a scaled desktop do not.
TEST_F(TvContraction, FamilyElevenPositionFollowsTheContraction) {
    struct Row {
        LONG family;
        ULONG viewFlags, position, effective, expected, restores;
    } rows[] = {
        {11, 0, 120, 2, 123, 1},       // smaller: 3 to the right
        {11, 0, 139, 2, 140, 1},       // not beyond the maximum
        {11, 0, 120, 7, 117, 1},       // larger: 3 to the left
        {11, 0, 101, 7, 100, 1},       // not below the minimum
        {11, 0, 120, 4, 120, 1},       // unchanged
        {9, 0, 120, 2, 120, 0},        // another family
        {11, 0x20000, 120, 2, 120, 0}, // scaled desktop
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.family << " " << row.position << " -> " << row.effective);
        view0->ChipFamily = row.family;
        view0->ViewFlags = row.viewFlags;
        g_restoreEncoderCalls = 0;
        Rec(0).Contraction = {0, 4, 4, 10, 4, 4, 10};
        Rec(0).HorizontalPosition = row.position;
        EXPECT_EQ(Call(0x2324B8, {4, 0, row.effective}, 0).status, 0u);
        EXPECT_EQ(Rec(0).HorizontalPosition, row.expected);
        EXPECT_EQ(g_restoreEncoderCalls, row.restores);
    }
}

// A record other than the TV's is configured again and answers the configuration's result; the keep-timing bit
// is set only around the steps while the shrink set is in use.
TEST_F(TvContraction, SetOnTheHdtvConfiguresTheDevices) {
    hw->ActiveDevices = DEVICE_CRT | DEVICE_HDTV;
    Rec(1).Contraction = {0, 1, 1, 10, 1, 1, 10};
    Rec(1).ShrinkFlag = 1;
    Rec(1).ShrinkContraction = {0, 1, 1, 10, 1, 1, 10};
    view0->DisplayHwOps.pfnConfigureDisplayDevices = [](VIEW_EXTENSION* v) {
        ++g_tvConfigureCalls;
        return (v->HwDeviceExtension->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING) ? ULONG(5) : ULONG(6);
    };
    const TvReply reply = Call(0x2324B8, {3, 0, 8}, 0);
    EXPECT_EQ(reply.status, 5u) << "configured while the timing is kept";
    EXPECT_EQ(g_tvConfigureCalls, 1u);
    EXPECT_EQ(Rec(1).ShrinkContraction.HorizontalLevel, 8u);
    EXPECT_EQ(Rec(1).Contraction.HorizontalLevel, 1u);
    EXPECT_EQ(hw->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING, 0u);
    EXPECT_EQ(TvRequestDoubles().Count("TvComputeOverscanTiming"), 0u);
}

// The apply re-applies the status first only right after the flicker, saturation or hue default or 0x232694;
// with a short output it answers 122 and applies nothing.
TEST_F(TvContraction, ApplyReappliesTheStatusOnlyAfterTheDefaults) {
    struct Row {
        ULONG before;
        std::vector<ULONG> beforeIn;
        ULONG beforeOut;
        size_t statusApplies;
    } rows[] = {
        {0x232498, {}, 8, 1},        {0x232464, {}, 4, 1}, {0x232488, {}, 4, 1},
        {0x232694, {0, 0, 0}, 0, 1}, {0x23241C, {}, 8, 0}, {0x2324B4, {}, 12, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.before);
        Call(row.before, row.beforeIn, row.beforeOut);
        TvRequestDoubles().calls.clear();
        g_restoreEncoderCalls = 0;
        const TvReply reply = Call(0x2324BC, {}, 12);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(reply.information, 12u);
        EXPECT_EQ(TvRequestDoubles().Count("TvApplyContractionStatus"), row.statusApplies);
        ASSERT_FALSE(TvRequestDoubles().calls.empty());
        EXPECT_EQ(TvRequestDoubles().calls[0].name,
                  row.statusApplies ? "TvApplyContractionStatus" : "TvApplyContractionFactor");
        EXPECT_EQ(TvRequestDoubles().Count("TvUpdatePositionRange"), 1u);
        EXPECT_EQ(TvRequestDoubles().Count("TvComputeOverscanTiming"), 1u);
        EXPECT_EQ(g_restoreEncoderCalls, 1u);
        EXPECT_EQ(reply.Dword(0), 4u);
        EXPECT_EQ(reply.Dword(1), 1u);
        EXPECT_EQ(reply.Dword(2), 4u);
    }
    Call(0x232498, {}, 8);
    TvRequestDoubles().calls.clear();
    EXPECT_EQ(Call(0x2324C8, {}, 11).status, 122u);
    EXPECT_TRUE(TvRequestDoubles().calls.empty());
    // A failed apply hands nothing back and programs nothing further.
    TvRequestDoubles().applyResult = 3;
    const TvReply failed = Call(0x2324BC, {}, 12);
    EXPECT_EQ(failed.status, 3u);
    EXPECT_EQ(failed.information, 0u);
    EXPECT_EQ(TvRequestDoubles().Count("TvUpdatePositionRange"), 0u);
}

// The adjustment range: the two step counts, kept as the set's range words unless the desktop is scaled.
TEST_F(TvContraction, AdjustmentRangeKeepsTheRangeWords) {
    TvRequestDoubles().rangeHorizontal = 12;
    TvRequestDoubles().rangeVertical = 9;
    TvReply reply = Call(0x2324CC, {}, 8);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.information, 8u);
    EXPECT_EQ(reply.Dword(0), 12u);
    EXPECT_EQ(reply.Dword(1), 9u);
    EXPECT_EQ(Rec(0).Contraction.MaximumHorizontalLevel, 12u);
    EXPECT_EQ(Rec(0).Contraction.MaximumVerticalLevel, 9u);
    view0->ViewFlags = 0x20000;
    TvRequestDoubles().rangeHorizontal = 3;
    reply = Call(0x2324CC, {}, 8);
    EXPECT_EQ(reply.Dword(0), 3u);
    EXPECT_EQ(Rec(0).Contraction.MaximumHorizontalLevel, 12u);
    TvRequestDoubles().loadResult = 87;
    reply = Call(0x2324CC, {}, 8);
    EXPECT_EQ(reply.status, 87u);
    EXPECT_EQ(reply.information, 0u);
}

// The position range, worked by hand: range 100-140 and 20-40 at (125, 26); each axis counted in its direction;
// the scaler adds twice the free contraction levels (shrink set 5 of 9 horizontally, 6 against the vertical limit
// 8) and the position levels (3, 2).
TEST_F(TvContraction, PositionRangeCountsEachAxisInItsDirection) {
    struct Row {
        ULONG hDirection, vDirection;
        UCHAR scaled;
        std::array<ULONG, 4> out;
    } rows[] = {
        {0, 0, 0, {41, 25, 21, 14}},
        {1, 0, 0, {41, 15, 21, 14}},
        {0, 1, 0, {41, 25, 21, 6}},
        {0, 0, 1, {41 + 8, 25 + 3, 21 + 4, 14 + 2}},
    };
    Rec(0).HorizontalPosition = 125;
    Rec(0).VerticalPosition = 26;
    Rec(0).ShrinkContraction = {0, 5, 5, 9, 6, 6, 9};
    Rec(0).HorizontalPositionLevel = 3;
    Rec(0).VerticalPositionLevel = 2;
    TvRequestDoubles().positionLimit = 8;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.hDirection << row.vDirection << int(row.scaled));
        Rec(0).HorizontalDirection = row.hDirection;
        Rec(0).VerticalDirection = row.vDirection;
        hw->ControllerRecords[0].Output.ScaledOutput = row.scaled;
        const TvReply reply = Call(0x232570, {}, 16);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(reply.information, 16u);
        for (ULONG i = 0; i < 4; ++i)
            EXPECT_EQ(reply.Dword(i), row.out[i]) << i;
    }
    // A vertical limit below the requested factor adds nothing.
    TvRequestDoubles().positionLimit = 2;
    EXPECT_EQ(Call(0x232570, {}, 16).Dword(2), 21u);
}

// The position adjust: ranges of 0 take the default position; otherwise the two positions are the amounts; a
// refused move answers 1; a moved HDTV picture on a scaling controller is configured while it stays centred,
// and the set-up flag is cleared.
TEST_F(TvContraction, PositionAdjustMovesOrResets) {
    TvReply reply = Call(0x232574, {0, 7, 0, 9}, 0);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(TvRequestDoubles().Count("TvApplyPosition"), 1u);
    EXPECT_EQ(TvRequestDoubles().Count("TvAdjustPosition"), 0u);

    TvRequestDoubles().calls.clear();
    reply = Call(0x232574, {41, 7, 21, 9}, 0);
    EXPECT_EQ(reply.status, 0u);
    const orx_test::TvCall* adjust = TvRequestDoubles().Find("TvAdjustPosition");
    ASSERT_NE(adjust, nullptr);
    EXPECT_EQ(adjust->a, 7u);
    EXPECT_EQ(adjust->b, 9u);
    EXPECT_EQ(TvRequestDoubles().calls[0].name, "TvUpdatePositionRange");

    TvRequestDoubles().adjustResult = 0;
    EXPECT_EQ(Call(0x232574, {41, 70, 21, 9}, 0).status, 1u);
    TvRequestDoubles().adjustResult = 1;

    // The HDTV on a scaling controller.
    hw->ActiveDevices = DEVICE_CRT | DEVICE_HDTV;
    Rec(1).ModeWidth = 800;
    Rec(1).ModeHeight = 600;
    OUTPUT_SCALING_RECORD& output = hw->ControllerRecords[0].Output;
    output.ScaledOutput = 1;
    struct Row {
        ULONG flags;
        ULONG centreX;
        bool movesCentre;
        ULONG configures;
    } rows[] = {
        {OUTPUT_TV_SET_UP, 400, false, 1},                     // still centred
        {OUTPUT_TV_SET_UP, 400, true, 0},                      // moved off centre
        {OUTPUT_TV_SET_UP | OUTPUT_SAME_TIMING, 400, true, 1}, // same timing
        {0, 400, false, 0},                                    // not set up
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.flags << " " << row.movesCentre);
        g_tvConfigureCalls = 0;
        TvRequestDoubles().calls.clear();
        output.Flags = row.flags;
        Rec(1).HorizontalCentre = row.centreX;
        Rec(1).VerticalCentre = 300;
        TvRequestDoubles().adjustMovesCentre = row.movesCentre;
        EXPECT_EQ(Call(0x232574, {41, 7, 21, 9}, 0).status, 0u);
        EXPECT_EQ(g_tvConfigureCalls, row.configures);
        EXPECT_EQ(output.Flags & OUTPUT_TV_SET_UP, 0u);
        EXPECT_EQ(TvRequestDoubles().Count("TvComputeOverscanTiming"), 1u);
    }
    // Ranges of 0 on the scaled HDTV: the default position, then a configuration.
    g_tvConfigureCalls = 0;
    EXPECT_EQ(Call(0x232574, {0, 0, 0, 0}, 0).status, 0u);
    EXPECT_EQ(g_tvConfigureCalls, 1u);
}

// With only an HDMI output active, its record is selected: the contraction and position routines take no such
// record, so every row answers 87 and calls nothing.
TEST_F(TvContraction, HdmiRecordIsRefusedByTheContractionRows) {
    hw->ActiveDevices = DEVICE_CRT | DEVICE_HDMI1;
    Rec(2).Kind = 0; // not yet filled in by the output code
    struct Row {
        ULONG code;
        std::vector<ULONG> in;
        ULONG outBytes;
    } rows[] = {{0x2324B4, {}, 12}, {0x2324B8, {1, 1, 1}, 0}, {0x2324BC, {}, 12},
                {0x2324CC, {}, 8},  {0x232570, {}, 16},       {0x232574, {1, 1, 1, 1}, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.code);
        const TvReply reply = Call(row.code, row.in, row.outBytes);
        EXPECT_EQ(reply.status, 87u);
        EXPECT_EQ(reply.information, 0u);
    }
    EXPECT_TRUE(TvRequestDoubles().calls.empty());
    EXPECT_EQ(g_tvConfigureCalls, 0u);
    EXPECT_EQ(Rec(2).Kind, DEVICE_SETTINGS_HDMI1);
}

} // namespace
