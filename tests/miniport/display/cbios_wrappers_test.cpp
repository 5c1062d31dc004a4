// The BIOS call wrappers against a scripted BIOS back-end: the packet each sends, what each answers and which
// outputs each writes under the four result conventions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "display_fixture.h"

namespace {

using orx_test::Doubles;

// Planted in an output before a call; if it is still there afterwards, the wrapper did not write.
// No scripted answer here produces this value.
constexpr ULONG kSentinel = 0xDEADBEEF;

class CbiosWrappers : public orx_test::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        hw->AdapterEnabledAtStart = 1;
    }
    // The back-end answers every run with AX = ax and these output registers; ax < 0: no back-end (gate 2).
    void Answer(int ax, CBIOS_REG_PACKET out = Outputs()) {
        // Clearing the pointer makes the gate itself answer 2, so no run is recorded and the
        // script below is not reached.
        bios->ops.pfnInt10 = ax < 0 ? nullptr : orx_test::ScriptedInt10;
        Doubles().bios.answer = [ax, out](CBIOS_REG_PACKET& p, size_t) {
            // The whole packet is replaced first and Eax set second; the other way round, out's
            // Eax would overwrite the answer code. Sent() still shows what the wrapper passed,
            // since the double keeps its copy from before the answer.
            p = out;
            p.Eax = ULONG(ax);
            return ULONG(0);
        };
    }
    // The values are recognisable after conversion: 0x1770 is 6000, a refresh of 60 in hundredths,
    // and Edi 5000000 reads as a clock of 500 MHz. Eax is left out because Answer sets it.
    static CBIOS_REG_PACKET Outputs() {
        CBIOS_REG_PACKET p{};
        p.Ebx = 0x00001770; // 6000
        p.Ecx = 0x11223344;
        p.Edx = 0x00050006;
        p.Esi = 0x00201770;
        p.Edi = 0x004C4B40; // 5 000 000
        return p;
    }
    const std::vector<orx_test::BiosRun>& Runs() { return Doubles().bios.runs; }
    // at() throws when there is no such run, so a wrapper that never reached the BIOS fails its
    // test instead of reading past the list.
    const CBIOS_REG_PACKET& Sent(size_t i = 0) { return Runs().at(i).in; }
};

// ---------------------------------------------------------------- the four conventions

enum class Convention { Status, Gate, Always, WhenGateRan };

// Status turns the BIOS answer into the result and writes outputs on success only. Gate writes
// under the same condition but returns the gate's own result, so a BIOS refusal still reads 0.
// Always writes even without a back-end, and WhenGateRan writes once the BIOS was entered,
// whatever it answered.
struct ConventionCase {
    const char* wrapper;
    Convention convention;
    // Runs the wrapper; answers its result and whether it wrote its outputs.
    std::function<std::pair<ULONG, bool>(VIEW_EXTENSION* view, HW_DEVICE_EXTENSION* hw)> run;
};

// Each entry plants a marker, calls its wrapper once and reports whether the marker has gone. This
// lets one loop check wrappers with different signatures and different places for their outputs.
const ConventionCase kConventionCases[] = {
    {"GetClockFrequency", Convention::Status,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION*) {
         ULONG mhz = kSentinel;
         ULONG r = GetClockFrequency(v, 4, &mhz);
         return std::pair{r, mhz != kSentinel};
     }},
    {"GetPanelSize", Convention::Status,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION* hw) {
         // The panel size is stored in the device extension and not returned through a parameter,
         // so the marker goes there.
         hw->PanelSize = kSentinel;
         ULONG r = GetPanelSize(v);
         return std::pair{r, hw->PanelSize != kSentinel};
     }},
    {"QueryCbiosSetting", Convention::Status,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION*) {
         ULONG out = kSentinel;
         ULONG r = QueryCbiosSetting(v, 0x0406, 0, &out);
         return std::pair{r, out != kSentinel};
     }},
    {"SetPanelRefreshRate", Convention::Gate,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION* hw) {
         // A set also has an output: the rate is recorded in the device extension, and only when
         // the BIOS reports success.
         hw->PanelRefresh = kSentinel;
         ULONG r = SetPanelRefreshRate(v, 75);
         return std::pair{r, hw->PanelRefresh != kSentinel};
     }},
    {"GetPanelRefreshRate", Convention::Gate,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION* hw) {
         hw->PanelRefresh = kSentinel;
         ULONG r = GetPanelRefreshRate(v);
         return std::pair{r, hw->PanelRefresh != kSentinel};
     }},
    {"QueryPanelInfo", Convention::Gate,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION*) {
         // A marker test would not work here, as the wrapper changes both variables even on
         // failure. The expected 0x70 is the low byte of the scripted 0x1770, and 0x11223344 is
         // Ecx.
         ULONG a = kSentinel, b = kSentinel;
         ULONG r = QueryPanelInfo(v, &a, &b);
         // Both outputs are cleared first; written means the answer's values arrived.
         return std::pair{r, a == 0x70 && b == 0x11223344};
     }},
    {"GetHdmiFormat", Convention::Always,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION*) {
         ULONG out = kSentinel;
         ULONG r = GetHdmiFormat(v, 0x1000, &out);
         return std::pair{r, out != kSentinel};
     }},
    {"CountHdmiColorFormats", Convention::Always,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION*) {
         ULONG out = kSentinel;
         ULONG r = CountHdmiColorFormats(v, 0x2000, &out);
         return std::pair{r, out != kSentinel};
     }},
    {"GetHdmiSignal", Convention::Always,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION*) {
         ULONG out = kSentinel;
         ULONG r = GetHdmiSignal(v, 0x200, &out);
         return std::pair{r, out != kSentinel};
     }},
    {"QueryCbiosInfo", Convention::WhenGateRan,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION*) {
         // Both elements need to change to count as written, so a half-filled pair fails the row.
         ULONG out[2] = {kSentinel, kSentinel};
         ULONG r = QueryCbiosInfo(v, out);
         return std::pair{r, out[0] != kSentinel && out[1] != kSentinel};
     }},
    {"QueryIgaModes", Convention::WhenGateRan,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION*) {
         IGA_MODE_SETTING a{kSentinel, kSentinel, kSentinel}, b = a;
         ULONG r = QueryIgaModes(v, &a, &b);
         return std::pair{r, a.ModeWord != kSentinel && b.ModeWord != kSentinel};
     }},
    {"QueryModeRefresh", Convention::WhenGateRan,
     [](VIEW_EXTENSION* v, HW_DEVICE_EXTENSION*) {
         // The output is 16 bits wide, so the marker is the low half of the usual one.
         USHORT pair[2] = {0xBEEF, 0};
         ULONG r = QueryModeRefresh(v, 0x112, pair);
         return std::pair{r, pair[0] != 0xBEEF};
     }},
};

TEST_F(CbiosWrappers, ResultsAndOutputsFollowTheirConvention) {
    struct AnswerRow {
        // AX 0x0000 is treated as a failure just like 0x014F: a Status wrapper answers 87 for
        // both, while a Gate wrapper answers 0 for both.
        int ax; // -1: no back-end, the gate answers 2
        ULONG status, gate;
        bool successOnly; // AX 0x004F
    } answers[] = {{0x004F, 0, 0, true}, {0x014F, 87, 0, false}, {0x0000, 87, 0, false}, {-1, 2, 2, false}};
    for (const ConventionCase& c : kConventionCases) {
        for (const AnswerRow& a : answers) {
            SCOPED_TRACE(testing::Message() << c.wrapper << " AX " << std::hex << a.ax);
            // The run list has to start empty in each round, because the count at the end of the
            // loop expects exactly one run or none.
            orx_test::ResetDoubles();
            Answer(a.ax);
            auto [result, written] = c.run(view0, hw.get());
            const bool gateRan = a.ax >= 0;
            switch (c.convention) {
                case Convention::Status:
                    EXPECT_EQ(result, a.status);
                    EXPECT_EQ(written, a.successOnly);
                    break;
                case Convention::Gate:
                    EXPECT_EQ(result, a.gate);
                    EXPECT_EQ(written, a.successOnly);
                    break;
                case Convention::Always:
                    EXPECT_EQ(result, a.gate);
                    EXPECT_TRUE(written);
                    break;
                case Convention::WhenGateRan:
                    EXPECT_EQ(result, a.gate);
                    // Differs from the Status and Gate checks on 0x014F and 0x0000: the BIOS
                    // refused, but it ran, so the outputs are written.
                    EXPECT_EQ(written, gateRan);
                    break;
            }
            EXPECT_EQ(Runs().size(), gateRan ? 1u : 0u) << "no wrapper retries";
        }
    }
}

TEST_F(CbiosWrappers, PacketsCarryTheirFunctionAndInputs) {
    struct Row {
        const char* wrapper;
        std::function<void(VIEW_EXTENSION*)> call;
        // The six words expected at the BIOS. SetIgaMode packs two inputs into Edx: 0x20 in the
        // high word and 60 * 100 = 0x1770 in the low one, giving 0x00201770. SetPanelRefreshRate
        // sends only the low byte of its rate, so 0x13C arrives as 0x3C.
        ULONG eax, ebx, ecx, edx, esi, edi;
    } rows[] = {
        {"SetRefreshRate", [](VIEW_EXTENSION* v) { SetRefreshRate(v, 0x20, 75); }, 0x4F14, 0x0001, 0x20, 0, 0, 75},
        {"GetRefreshRate", [](VIEW_EXTENSION* v) { GetRefreshRate(v, 0x1); }, 0x4F14, 0x0101, 0x1, 0, 0, 0},
        {"SetCbiosSetting", [](VIEW_EXTENSION* v) { SetCbiosSetting(v, 0x0306, 5); }, 0x4F14, 0x0306, 5, 0, 0, 0},
        {"QueryCbiosSetting",
         [](VIEW_EXTENSION* v) {
             // Left unset on purpose of the row: only the packet sent is checked, not the value
             // that comes back.
             ULONG out;
             QueryCbiosSetting(v, 0x0406, 9, &out);
         },
         0x4F14, 0x0406, 0, 9, 0, 0},
        {"QueryCbiosDeviceData",
         [](VIEW_EXTENSION* v) {
             // The second element is an input as well: 0x33 has to arrive in Edx.
             USHORT pair[2] = {0, 0x33};
             QueryCbiosDeviceData(v, 0x1234, pair);
         },
         0x4F14, 0x0201, 0x1234, 0x33, 0, 0},
        {"SetIgaMode", [](VIEW_EXTENSION* v) { SetIgaMode(v, 1, 0x117, 0x20, 60); }, 0x4F80, 1, 0x117, 0x00201770, 0,
         0},
        {"SetIgaDeviceState on", [](VIEW_EXTENSION* v) { SetIgaDeviceState(v, 1, 1, 0x21); }, 0x4F60, 1, 0x21, 0, 0, 0},
        {"SetIgaDeviceState off", [](VIEW_EXTENSION* v) { SetIgaDeviceState(v, 0, 0, 0x1); }, 0x4F61, 0, 0x1, 0, 0, 0},
        {"SetHdmiFormat", [](VIEW_EXTENSION* v) { SetHdmiFormat(v, 0x2000, 16); }, 0x4FA1, 0, 16, 0, 0x2000, 0},
        {"SetHdmiSetting", [](VIEW_EXTENSION* v) { SetHdmiSetting(v, 0x200, 3); }, 0x4FA2, 0, 3, 0, 0x200, 0},
        {"SetHdmiSignal", [](VIEW_EXTENSION* v) { SetHdmiSignal(v, 0x1000, 1); }, 0x4FA2, 0, 1, 0, 0x1000, 0},
        {"GetHdmiSignal",
         [](VIEW_EXTENSION* v) {
             ULONG out;
             GetHdmiSignal(v, 0x4000, &out);
         },
         0x4FA2, 1, 0, 0, 0x4000, 0},
        {"SetScanLineLength", [](VIEW_EXTENSION* v) { SetScanLineLength(v, 1024); }, 0x4F06, 0, 1024, 0, 0, 0},
        {"SetPanelRefreshRate", [](VIEW_EXTENSION* v) { SetPanelRefreshRate(v, 0x13C); }, 0x4F14, 0x0506, 0x3C, 0, 0,
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.wrapper);
        orx_test::ResetDoubles();
        Answer(0x004F);
        r.call(view0);
        // Asserted before Sent() is used, and it also rules out a wrapper that makes a second
        // call.
        ASSERT_EQ(Runs().size(), 1u);
        const CBIOS_REG_PACKET& p = Sent();
        EXPECT_EQ(p.Eax, r.eax);
        EXPECT_EQ(p.Ebx, r.ebx);
        EXPECT_EQ(p.Ecx, r.ecx);
        EXPECT_EQ(p.Edx, r.edx);
        EXPECT_EQ(p.Esi, r.esi);
        EXPECT_EQ(p.Edi, r.edi);
        // The packet has to be cleared before it is filled, or this word would carry whatever was
        // in memory.
        EXPECT_EQ(p.Reserved, 0u);
    }
}

TEST_F(CbiosWrappers, SetIgaDevicesSendsBothControllersOfTheView) {
    Answer(0x004F);
    // The masks are set on view 1 only and differ from each other, so reading view 0 or swapping
    // the controllers would show in Ecx and Edx.
    view1->IgaDevices[0] = 0x20;
    view1->IgaDevices[1] = 0x1;
    EXPECT_EQ(SetIgaDevices(view1), 0u);
    EXPECT_EQ(Sent().Eax, 0x4F90u);
    EXPECT_EQ(Sent().Ecx, 0x20u);
    EXPECT_EQ(Sent().Edx, 0x1u);
}

// ---------------------------------------------------------------- clocks

TEST_F(CbiosWrappers, ClockAnswersRoundToTheNearestMegahertz) {
    struct {
        // The answer counts 10000 units per megahertz and is rounded by half: 4995000 is 499.5 and
        // becomes 500, while 4994999 stays at 499. The rows 4999 and 5000 show the same edge at
        // the bottom of the range.
        ULONG edi, mhz;
    } rows[] = {{4995000, 500}, {4994999, 499}, {0, 0}, {10000, 1}, {4999, 0}, {5000, 1}};
    for (auto row : rows) {
        SCOPED_TRACE(row.edi);
        orx_test::ResetDoubles();
        CBIOS_REG_PACKET out{};
        out.Edi = row.edi;
        Answer(0x004F, out);
        ULONG mhz = kSentinel;
        EXPECT_EQ(GetClockFrequency(view0, 5, &mhz), 0u);
        EXPECT_EQ(mhz, row.mhz);
        // The query uses 0x0105 and the set 0x0005, with the clock selector in Ecx for both.
        EXPECT_EQ(Sent().Ebx, 0x0105u);
        EXPECT_EQ(Sent().Ecx, 5u);
    }
}

TEST_F(CbiosWrappers, ASetClockRecordsOnlyTheMemoryAndEngineClocks) {
    struct {
        ULONG selector, mhz;
        // 1 and 2 are the values planted before each call, so they mean unchanged. Selector 0
        // updates the memory record and selector 4 the engine record; 1 and 5 are sent to the BIOS
        // but leave both alone.
        ULONG memory, engine; // the records afterwards
    } rows[] = {{4, 200, 1, 200}, {0, 300, 300, 2}, {1, 250, 1, 2}, {5, 150, 1, 2}};
    for (auto row : rows) {
        SCOPED_TRACE(row.selector);
        orx_test::ResetDoubles();
        // Planted again in each round, since resetting the doubles does not restore the device
        // extension.
        hw->MemoryClock = 1;
        hw->EngineClock = 2;
        Answer(0x004F);
        EXPECT_EQ(SetClockFrequency(view0, row.selector, row.mhz), 0u);
        EXPECT_EQ(Sent().Ebx, 0x0005u);
        EXPECT_EQ(Sent().Ecx, row.selector);
        // The reverse of the query's scaling: 200 MHz is sent as 2000000.
        EXPECT_EQ(Sent().Edi, row.mhz * 10000);
        EXPECT_EQ(hw->MemoryClock, row.memory);
        EXPECT_EQ(hw->EngineClock, row.engine);
    }
    // A refused set records nothing.
    orx_test::ResetDoubles();
    Answer(0x014F);
    EXPECT_EQ(SetClockFrequency(view0, 4, 400), 87u);
    // The 2 was planted in the last round of the loop and survived the reset; a refused set that
    // still recorded its clock would leave 400.
    EXPECT_EQ(hw->EngineClock, 2u);
}

TEST_F(CbiosWrappers, QueryAndApplyClockGoThroughTheOperationsTable) {
    // Has to come before the two calls below, which reach the BIOS wrappers through the table
    // installed here.
    InstallDisplayHwOps(view0, 0);
    CBIOS_REG_PACKET out{};
    out.Edi = 3330000;
    Answer(0x004F, out);
    ULONG mhz = 0;
    QueryClock(view0, 4, &mhz);
    // 3330000 / 10000 gives 333, which shows that the answer passed through the same conversion as
    // a direct GetClockFrequency.
    EXPECT_EQ(mhz, 333u);
    ApplyClock(view0, 0, 266);
    // One run for the query and one for the set, in that order, so the indexes below pick the
    // right packet.
    ASSERT_EQ(Runs().size(), 2u);
    EXPECT_EQ(Sent(0).Ebx, 0x0105u);
    EXPECT_EQ(Sent(1).Ebx, 0x0005u);
    EXPECT_EQ(Sent(1).Edi, 2660000u);
    EXPECT_EQ(hw->MemoryClock, 266u);
}

// ---------------------------------------------------------------- power and refresh

TEST_F(CbiosWrappers, OutputPowerStateCodesEachState) {
    // Indexed by the state itself. Entry 0 only pads the table, as the loop starts at 1. States 4
    // and 5 share code 4, and states 1, 6 and 7 share code 0.
    const ULONG bh[] = {0, 0, 1, 2, 4, 4, 0, 0}; // states 0 to 7
    for (ULONG state = 1; state <= 7; ++state) {
        SCOPED_TRACE(state);
        orx_test::ResetDoubles();
        Answer(0x004F);
        EXPECT_EQ(SetOutputPowerState(view0, state, 5), 0u);
        EXPECT_EQ(Sent().Eax, 0x4F92u);
        // The shift binds before the or, so state 3 gives 1 | 2 << 8 = 0x0201 and state 4 gives
        // 0x0401.
        EXPECT_EQ(Sent().Ebx, 1u | bh[state] << 8);
        EXPECT_EQ(Sent().Ecx, 5u);
    }
}

TEST_F(CbiosWrappers, DisplayPowerUsesTheInterfaceOfTheView) {
    struct {
        bool newBios;
        // The older interface sends states 2 and 4 alike as 0x0401. The newer one uses function
        // 0x4F92 with the per-state codes of SetOutputPowerState, so state 3 becomes 0x0201.
        ULONG state, eax, ebx;
    } rows[] = {{false, 1, 0x4F10, 0x0001}, {false, 4, 0x4F10, 0x0401}, {false, 2, 0x4F10, 0x0401},
                {true, 1, 0x4F92, 0x0001},  {true, 4, 0x4F92, 0x0401},  {true, 3, 0x4F92, 0x0201}};
    for (auto row : rows) {
        SCOPED_TRACE(testing::Message() << row.newBios << " " << row.state);
        orx_test::ResetDoubles();
        view0->ViewFlags = row.newBios ? VIEW_FLAG_NEW_CBIOS : 0;
        Answer(0x004F);
        SetDisplayPower(view0, row.state, 2);
        ASSERT_EQ(Runs().size(), 1u);
        EXPECT_EQ(Sent().Eax, row.eax);
        EXPECT_EQ(Sent().Ebx, row.ebx);
        // The last argument reaches the BIOS only through the newer interface; the older packet
        // leaves Ecx at 0.
        EXPECT_EQ(Sent().Ecx, row.newBios ? 2u : 0u);
    }
}

TEST_F(CbiosWrappers, RefreshReadsSixtyOnAnyFailure) {
    CBIOS_REG_PACKET out{};
    // The high word is filled so that a wrapper returning all of Edi fails. Only the low word,
    // 0x004B = 75, is the rate.
    out.Edi = 0x1234004B; // DI 75
    struct {
        int ax;
        ULONG hz;
    } rows[] = {{0x004F, 75}, {0x014F, 60}, {0x0000, 60}, {-1, 60}};
    for (auto row : rows) {
        SCOPED_TRACE(row.ax);
        orx_test::ResetDoubles();
        Answer(row.ax, out);
        // The return value is the rate itself, so a caller cannot tell a failure from a real 60
        // Hz.
        EXPECT_EQ(GetRefreshRate(view0, 0x20), row.hz);
    }
}

TEST_F(CbiosWrappers, EventAndMaskQueriesAnswerZeroOnFailure) {
    CBIOS_REG_PACKET out{};
    // All sixteen low bits are set, so the results below show exactly which bits each query lets
    // through: the lowest three for the event bits and 0x7F7F for the device mask. The failing
    // rounds carry the same word and must still answer 0.
    out.Ecx = 0xFFFF;
    for (int ax : {0x004F, 0x014F, 0x0000, -1}) {
        SCOPED_TRACE(ax);
        orx_test::ResetDoubles();
        Answer(ax, out);
        const bool ok = ax == 0x004F;
        EXPECT_EQ(QueryDeviceEventBits(view0), ok ? 7u : 0u);
        EXPECT_EQ(QueryCbiosDeviceMask(0x21, view0), ok ? 0x7F7Fu : 0u);
    }
}

TEST_F(CbiosWrappers, DeviceInfoAndIgaModesSplitTheirWords) {
    CBIOS_REG_PACKET out{};
    out.Ebx = 0xAABBCCDD;
    out.Ecx = 0x04000300;
    out.Edx = 0x12345678;
    out.Esi = 0x00101770;
    out.Edi = 0x9ABCDEF0;
    Answer(0x004F, out);
    // Element 0 is the input, sent in Ecx; the wrapper fills the five that follow.
    ULONG record[6] = {3, 0, 0, 0, 0, 0};
    EXPECT_EQ(QueryDeviceInfo(view0, record), 0u);
    EXPECT_EQ(Sent().Ecx, 3u);
    EXPECT_EQ(record[1], 0xAABBCCDDu);
    // Edx 0x12345678 is taken apart by bytes: 0x34 is bits 16 to 23 and 0x78 bits 0 to 7, while
    // 0x12 and 0x56 are dropped. Edi is split into its high and low words instead.
    EXPECT_EQ(record[2], 0x34u);
    EXPECT_EQ(record[3], 0x78u);
    EXPECT_EQ(record[4], 0x9ABCu);
    EXPECT_EQ(record[5], 0xDEF0u);

    IGA_MODE_SETTING a{}, b{};
    EXPECT_EQ(QueryIgaModes(view0, &a, &b), 0u);
    // The first controller is read from Ecx and Edx, the second from Edi and Esi.
    EXPECT_EQ(a.ModeWord, 0x04000300u);
    EXPECT_EQ(a.Depth, 0x34u);
    // The low word holds hundredths of a hertz and the division truncates: 0x5678 is 22136, which
    // gives 221. For the second controller 0x1770 is 6000, which gives 60.
    EXPECT_EQ(a.Refresh, 0x5678u / 100);
    EXPECT_EQ(b.ModeWord, 0x9ABCDEF0u);
    EXPECT_EQ(b.Depth, 0x10u);
    EXPECT_EQ(b.Refresh, 60u);
}

TEST_F(CbiosWrappers, DdcBusMapFillsTheDeviceRecords) {
    CBIOS_REG_PACKET out{};
    // Two bits per bus number, read from the bottom: 00, 01, 10, 11. Each field has a different
    // value, so a wrong shift puts a wrong number into some record.
    out.Edx = 0b11'10'01'00; // DVI and HDMI1 0, DVI2 DVI3 HDMI2 HDMI3 1, CRT 2, CRT2 3
    Answer(0x004F, out);
    // 9 does not fit in a two-bit field, so a record that still holds it was not written.
    for (auto& r : hw->DeviceRecords)
        r.DdcPort = 9;
    EXPECT_EQ(QueryDdcBusMap(view0), 0u);
    struct {
        int bit;
        UCHAR bus;
    } expected[] = {{5, 0}, {12, 0}, {4, 1}, {10, 1}, {13, 1}, {9, 1}, {0, 2}, {6, 3}, {1, 9}, {2, 9}, {3, 9}};
    // Bits 1, 2 and 3 are expected to keep 9, because the map has no field for them.
    for (auto e : expected)
        EXPECT_EQ(hw->DeviceRecords[e.bit].DdcPort, e.bus) << "device bit " << e.bit;

    orx_test::ResetDoubles();
    // The output registers still hold a usable map, so a wrapper that failed to look at AX would
    // fill the records from it.
    Answer(0x0000, out);
    // The successful call above set this record to 2, so the marker has to be planted again.
    hw->DeviceRecords[0].DdcPort = 9;
    EXPECT_EQ(QueryDdcBusMap(view0), 87u);
    EXPECT_EQ(hw->DeviceRecords[0].DdcPort, 9) << "an unimplemented map changes nothing";
}

// ---------------------------------------------------------------- HDMI format walks

// A back-end whose 0x4FA0 walks the given (format, next cursor) pairs by cursor.
void FormatWalk(std::vector<std::pair<ULONG, ULONG>> byCursor) {
    orx_test::Doubles().bios.answer = [byCursor](CBIOS_REG_PACKET& p, size_t) {
        // A cursor beyond the list gets a failure answer, which keeps the script from indexing
        // past its vector when a walk goes astray.
        if ((p.Eax & 0xFFFF) != 0x4FA0 || p.Edx >= byCursor.size()) {
            p.Eax = 0x014F;
            return ULONG(0);
        }
        // The incoming cursor picks the entry and has to be read before Edx is overwritten with
        // the next one.
        auto [format, next] = byCursor[p.Edx];
        p.Eax = CBIOS_SUCCESS;
        p.Ecx = format;
        p.Edx = next;
        return ULONG(0);
    };
}

TEST_F(CbiosWrappers, CountHdmiFormatsCountsEveryCall) {
    ULONG count = 0;
    // A back-end without the function answers AX 0 and leaves the cursor: one call.
    Answer(0x0000, CBIOS_REG_PACKET{});
    EXPECT_EQ(CountHdmiFormats(view0, 0x1000, &count), 0u);
    // The count includes a call the BIOS did not implement, so 1 does not prove that a format
    // exists.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Sent().Esi, 0x1000u);

    // Cursors 0 -> 2 -> 3 -> 0: three calls.
    orx_test::ResetDoubles();
    // The entry at cursor 1 is never named as a next cursor, so visiting it would mean the walk
    // counted up instead of following the answers.
    FormatWalk({{16, 2}, {0, 0}, {4, 3}, {31, 0}});
    EXPECT_EQ(CountHdmiFormats(view0, 0x2000, &count), 0u);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(Runs().size(), 3u);
    // Each call has to pass on the cursor returned by the one before: 2 after the first, 3 after
    // the second, and the 0 after the third ends the walk.
    EXPECT_EQ(Sent(1).Edx, 2u);
    EXPECT_EQ(Sent(2).Edx, 3u);

    // No back-end: the first call fails, and counts.
    orx_test::ResetDoubles();
    Answer(-1);
    // The gate's 2 is passed through as the result, and count is still written.
    EXPECT_EQ(CountHdmiFormats(view0, 0x2000, &count), 2u);
    EXPECT_EQ(count, 1u);
}

TEST_F(CbiosWrappers, FormatWalksEndWhenTheCursorNeverReturns) {
    // The ROM's list loops: 0 -> 1 -> 0 never comes back as 0 because each answer names the next.
    FormatWalk({{16, 1}, {4, 1}});
    // The script sends the cursor from 0 to 1 and then keeps it at 1, so the 0 that ends a walk
    // never arrives and only the limit stops it.
    ULONG count = 0;
    EXPECT_EQ(CountHdmiFormats(view0, 0x1000, &count), 0u);
    EXPECT_EQ(count, HDMI_FORMAT_WALK_LIMIT);
    orx_test::ResetDoubles();
    FormatWalk({{16, 1}, {4, 1}});
    // Ten entries more than the limit, so the capacity cannot be what ends the walk. The vector
    // starts zeroed, which makes an entry written past the limit visible.
    std::vector<HDMI_FORMAT_ENTRY> entries(HDMI_FORMAT_WALK_LIMIT + 10);
    EXPECT_EQ(ListHdmiFormats(view0, 0x1000, entries.data(), ULONG(entries.size())), 0u);
    EXPECT_EQ(Runs().size(), HDMI_FORMAT_WALK_LIMIT);
    EXPECT_EQ(entries[HDMI_FORMAT_WALK_LIMIT].Format, 0u) << "nothing past the limit";
}

TEST_F(CbiosWrappers, ListHdmiFormatsWritesTwentyByteEntries) {
    FormatWalk({{16, 2}, {0, 0}, {5, 0}});
    // Stands in for the timing lookup and fills its 20-byte record by offset. The return value
    // says whether the format is known.
    Doubles().formatTiming.fill = [](ULONG, ULONG format, UCHAR r[20]) {
        // 16: 1920x1080 progressive 59.94/60 Hz 16:9; 5: 1920x1080 interlaced 59.94/60 Hz 16:9.
        const USHORT w = 1920, h = 1080, rate = 5994, alt = 6000;
        // The order matters: this copies four bytes, and the width written next at offset 2
        // replaces the upper two of them.
        std::memcpy(r, &format, 4);
        std::memcpy(r + 2, &w, 2);
        std::memcpy(r + 4, &h, 2);
        r[6] = format == 5 ? 1 : 0;
        std::memcpy(r + 8, &rate, 2);
        std::memcpy(r + 10, &alt, 2);
        r[12] = 1;
        return format == 16 || format == 5;
    };
    // Room for three entries while the walk yields two, so the last 20 bytes show whether anything
    // is written after its end.
    std::array<UCHAR, 3 * 20> bytes;
    bytes.fill(0xEE);
    EXPECT_EQ(ListHdmiFormats(view0, 0x1000, reinterpret_cast<HDMI_FORMAT_ENTRY*>(bytes.data()), 3), 0u);
    // Format takes four bytes in an entry, so the timing fields sit two bytes later than in the
    // lookup's record: the width moves from offset 2 to 4. Words are little-endian: 0x80, 0x07 is
    // 1920 and 0x6A, 0x17 is 5994. The last four bytes of each entry keep the 0xEE fill, so the
    // wrapper does not write them.
    const UCHAR expected[40] = {
        16, 0, 0, 0, 0x80, 0x07, 0x38, 0x04, 0, 0, 0x6A, 0x17, 0x70, 0x17, 1, 0, 0xEE, 0xEE, 0xEE, 0xEE,
        5,  0, 0, 0, 0x80, 0x07, 0x38, 0x04, 1, 0, 0x6A, 0x17, 0x70, 0x17, 1, 0, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    EXPECT_EQ(0, std::memcmp(bytes.data(), expected, sizeof expected));
    for (size_t i = 40; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0xEE) << "byte " << i;
    ASSERT_EQ(Doubles().formatTiming.calls.size(), 2u);
    // The lookup receives the device passed to the list call together with the format the BIOS
    // named, not the cursor.
    EXPECT_EQ(Doubles().formatTiming.calls[1], std::make_pair(ULONG(0x1000), ULONG(5)));
}

TEST_F(CbiosWrappers, ListHdmiFormatsStopsAtItsCapacity) {
    FormatWalk({{16, 1}, {4, 2}, {5, 0}});
    std::array<HDMI_FORMAT_ENTRY, 2> entries{};
    // The array is one entry larger than the capacity passed below, and this entry guards the
    // space behind it.
    entries[1].Format = kSentinel;
    EXPECT_EQ(ListHdmiFormats(view0, 0x1000, entries.data(), 1), 0u);
    // The walk stops once the buffer is full, without asking the BIOS for an entry it could not
    // store.
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_EQ(entries[0].Format, 16u);
    EXPECT_EQ(entries[1].Format, kSentinel);
    orx_test::ResetDoubles();
    // With a capacity of 0 the loop is never entered, so the null buffer is not touched and the
    // BIOS is not called.
    EXPECT_EQ(ListHdmiFormats(view0, 0x1000, nullptr, 0), 0u);
    EXPECT_TRUE(Runs().empty());
}

// ---------------------------------------------------------------- controller devices

TEST_F(CbiosWrappers, ControllerDeviceStatesFollowRecordsAndViewMasks) {
    struct Row {
        const char* what;
        std::function<void(VIEW_EXTENSION*)> call;
        // Despite their names, the two masks are those of controllers 0 and 1 of the same view,
        // view 0. The records hold the device extension's masks for the same two controllers.
        ULONG record0, record1, view0Mask, view1Mask;
        // The rows show which mask is sent. Switching all on uses the records, switching all off
        // the view's masks. For changed controllers it is the reverse: on sends the view's new
        // mask, off the record's old one. An empty mask is skipped, so in "changed, off"
        // controller 1 differs (0x0 against 0x20) but sends nothing.
        std::vector<std::array<ULONG, 3>> sent; // function, controller, devices
    } rows[] = {
        {"all on",
         [](VIEW_EXTENSION* v) { SetAllIgaDeviceStates(v, 1); },
         0x1,
         0x20,
         0x2,
         0x0,
         {{0x4F60, 0, 0x1}, {0x4F60, 1, 0x20}}},
        {"all off", [](VIEW_EXTENSION* v) { SetAllIgaDeviceStates(v, 0); }, 0x1, 0x20, 0x2, 0x0, {{0x4F61, 0, 0x2}}},
        {"changed, on",
         [](VIEW_EXTENSION* v) { UpdateChangedIgaDevices(v, 1); },
         0x1,
         0x20,
         0x2,
         0x20,
         {{0x4F60, 0, 0x2}}},
        {"changed, off",
         [](VIEW_EXTENSION* v) { UpdateChangedIgaDevices(v, 0); },
         0x1,
         0x0,
         0x2,
         0x20,
         {{0x4F61, 0, 0x1}}},
        {"nothing changed", [](VIEW_EXTENSION* v) { UpdateChangedIgaDevices(v, 1); }, 0x1, 0x20, 0x1, 0x20, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        orx_test::ResetDoubles();
        Answer(0x004F);
        hw->ControllerRecords[0].Devices = r.record0;
        hw->ControllerRecords[1].Devices = r.record1;
        view0->IgaDevices[0] = r.view0Mask;
        view0->IgaDevices[1] = r.view1Mask;
        r.call(view0);
        // The loop below indexes Runs() by the expected list, so a different count has to stop the
        // test here. For the last row, equal masks must produce no call at all.
        ASSERT_EQ(Runs().size(), r.sent.size());
        for (size_t i = 0; i < r.sent.size(); ++i) {
            EXPECT_EQ(Sent(i).Eax, r.sent[i][0]);
            EXPECT_EQ(Sent(i).Ebx, r.sent[i][1]);
            EXPECT_EQ(Sent(i).Ecx, r.sent[i][2]);
        }
    }
}

// ---------------------------------------------------------------- version text

TEST(FormatBiosVersion, RightAlignsTheDottedHexText) {
    struct {
        // Counted in characters with the terminator. The text takes 11, so 12 is the smallest
        // length that works; 16 puts four spaces in front, and 8 or 0 is answered with 87.
        ULONG length, result;
        std::u16string text; // what the buffer holds afterwards
    } rows[] = {{12, 0, std::u16string(u"12.34.5A.BC") + u'\0'},
                {16, 0, std::u16string(u"    12.34.5A.BC") + u'\0'},
                {8, 87, u"################"},
                {0, 87, u"################"}};
    for (auto row : rows) {
        SCOPED_TRACE(row.length);
        // Filled with a visible character and longer than most lengths passed in, so a write
        // beyond the given length shows.
        std::u16string buffer(16, u'#');
        EXPECT_EQ(FormatBiosVersion(0x12345ABC, buffer.data(), row.length), row.result);
        EXPECT_EQ(buffer.substr(0, row.text.size()), row.text);
        // What lies behind the expected text must still be the fill: four characters for length
        // 12, none for the other rows, whose text covers the whole buffer.
        EXPECT_EQ(buffer.substr(row.text.size()), std::u16string(16 - row.text.size(), u'#'));
    }
}

} // namespace
