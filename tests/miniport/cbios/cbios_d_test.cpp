// The scratch-register back-end: its dispatcher and tables, clocks, power sequencing, sensing, POST and the
// mode and configuration sets, read back out of the adapter's register model.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_d.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "support/iga_decoder_d.h"
#include "support/stand_ins.h"

using plat::adapter::File;

// The second DDC path: a test may serve an EDID; otherwise the real empty hook answers.
ORX_REAL_DECLARE(CbiosReadEdid_D);
namespace {
// An empty function selects the real hook. The sensing test assigns lambdas that capture its loop
// row by reference, so SetUp and TearDown both reset this to nullptr; a lambda left behind would
// refer to a dead stack frame in the next test.
std::function<BOOLEAN(UCHAR device, UCHAR* buffer)> g_edid;
}
// This definition stands in for the driver's hook, and orx_real_CbiosReadEdid_D reaches the real
// one. The served function gets no byte count, so a filler must know the block's layout itself;
// the fillers below go no further than byte 61, inside the first detailed timing.
BOOLEAN CbiosReadEdid_D(CBIOS_CONTEXT* context, UCHAR device, UCHAR* buffer, ULONG bytes) {
    if (g_edid) {
        return g_edid(device, buffer);
    }
    return orx_real_CbiosReadEdid_D(context, device, buffer, bytes);
}

// The external TV encoder's register hooks: a test may record the writes and answer the reads from its own
// registers; otherwise the real empty hooks answer.
ORX_REAL_DECLARE(CbiosEncoderWrite_D);
ORX_REAL_DECLARE(CbiosEncoderRead_D);
namespace {
// While this is set, encoder writes go to the list, which keeps their order, and to the register
// image, which answers later reads. TearDown clears the flag and the list but not the image, so a
// test whose result depends on a read-back has to fill the image first.
bool g_encoderRecorded = false;
std::vector<std::pair<UCHAR, UCHAR>> g_encoderWrites;
std::array<UCHAR, 256> g_encoderRegs{};
} // namespace
BOOLEAN CbiosEncoderWrite_D(CBIOS_CONTEXT* context, UCHAR index, UCHAR value) {
    if (g_encoderRecorded) {
        // The same write is kept twice: the list lets a test compare order and repeats, the array
        // lets the driver's read-modify-write steps see what they wrote before. A UCHAR index
        // cannot leave the 256 entries, so there is no range check.
        g_encoderWrites.emplace_back(index, value);
        g_encoderRegs[index] = value;
        return TRUE;
    }
    return orx_real_CbiosEncoderWrite_D(context, index, value);
}
UCHAR CbiosEncoderRead_D(CBIOS_CONTEXT* context, UCHAR index) {
    if (g_encoderRecorded) {
        return g_encoderRegs[index];
    }
    return orx_real_CbiosEncoderRead_D(context, index);
}

namespace cbios_test {
namespace {

// VBE status words as they come back in Eax: 0x4F in the low byte says the function is known, and
// 1 in the second byte says it failed. The tests also meet a third answer, plain 0, for
// sub-functions and selectors that the back-end does not serve.
constexpr ULONG kOk = 0x004F;
constexpr ULONG kRefused = 0x014F;

class CbiosDTest : public CbiosTest {
protected:
    void SetUp() override {
        CbiosTest::SetUp();
        g_edid = nullptr;
        Create(BackEnd::D);
    }
    // Runs the base tear-down last, after the hooks are back on their real paths, so nothing that
    // the base does can still call into a finished test's lambda or be recorded.
    void TearDown() override {
        g_edid = nullptr;
        g_encoderRecorded = false;
        g_encoderWrites.clear();
        CbiosTest::TearDown();
    }
    // Sends one register packet through the dispatcher and hands back the changed copy. The fifth
    // initializer, zero, sits before edi, so callers cannot pass Esi, although they can read it in
    // the answer. The dispatcher's own return value is expected to be 0 even for refused calls;
    // the outcome is in Eax.
    CBIOS_REG_PACKET Call(ULONG eax, ULONG ebx = 0, ULONG ecx = 0, ULONG edx = 0, ULONG edi = 0) {
        CBIOS_REG_PACKET p{eax, ebx, ecx, edx, 0, edi, 0};
        EXPECT_EQ(CbiosInt10_D(ctx.get(), &p), 0u);
        return p;
    }
    uint8_t CR(uint8_t i) const { return model.Get(File::Cr, i); }
    uint8_t SR(uint8_t i) const { return model.Get(File::Sr, i); }
    void SetCR(uint8_t i, uint8_t v) { model.Set(File::Cr, i, v); }
    void SetSR(uint8_t i, uint8_t v) { model.Set(File::Sr, i, v); }
    // Writes that reached a register (index-port writes of reads do not count).
    size_t DataWrites() const {
        // Counts data-port writes, which is how tests prove that a refused call left the hardware
        // alone. ArIndex counts as well, because on VGA the attribute controller takes index and
        // data through one port, and its index byte also carries the bit that turns the display
        // on.
        size_t n = 0;
        for (const auto& e : model.Events()) {
            using plat::adapter::Reg;
            n += e.dir == plat::adapter::Dir::Write &&
                 (e.reg == Reg::SrData || e.reg == Reg::CrData || e.reg == Reg::GrData || e.reg == Reg::ArData ||
                  e.reg == Reg::MiscOutput || e.reg == Reg::ArIndex);
        }
        return n;
    }
    ULONG StalledMs() const {
        // Stalls are recorded in microseconds. They are summed before the division, so short waits
        // add up instead of each being cut to 0 ms, and only the total is rounded down.
        const auto& s = Record().stalls;
        return std::accumulate(s.begin(), s.end(), 0ul) / 1000;
    }
    // A state as the POST leaves it: CRT alone, displays on, memory clock code 4, 16 MB.
    void Posted() {
        // The POST has to run before the log and stalls are cleared; otherwise its own writes and
        // waits would show up in the counts that the test makes afterwards. Register values that a
        // test needs are set after this call, since the POST overwrites the state registers.
        CbiosPost_D(ctx.get());
        model.ClearLog();
        Record().stalls.clear();
    }
};

// ---------------------------------------------------------------- dispatcher
TEST_F(CbiosDTest, DispatcherAnswersFromTheFunctionTable) {
    // The device id and revision come back together in Edi of the capabilities row: 2 << 16 |
    // 0x3224 is 0x00023224. The rows share this one register state and run in order.
    ctx->ulPciDeviceId = 0x3224;
    ctx->ulChipRevision = 2;
    SetCR(0x3F, 0x53); // panel code 3, second panel code 5
    struct Row {
        const char* what;
        ULONG eax, ebx, ecx, edx;
        ULONG wantEax, wantEbx, wantEcx, wantEdx, wantEdi;
    };
    // Registers that a function does not answer must come back as they were passed. Panel sizes
    // pack width over height in Edi. With 0x53 in CR3F, CL 2 answers code 3 and 1280x768 from the
    // low nibble, and CL 4 answers code 5 and 1400x1050 from the high one. Calls outside VBE get
    // the refusal code, while a VBE function or sub-function without a row gets 0.
    const Row rows[] = {
        {"legacy mode set", 0x0012, 0, 0, 0, kRefused, 0, 0, 0, 0},
        {"not VBE", 0x1200, 0, 0, 0, kRefused, 0, 0, 0, 0},
        {"unknown VBE", 0x4F01, 0, 0, 0, 0, 0, 0, 0, 0},
        {"power states", 0x4F10, 0, 0, 0, kOk, 0x0710, 0, 0, 0},
        {"power BL 8", 0x4F10, 8, 0, 0, 0, 8, 0, 0, 0},
        {"OEM BL 8", 0x4F14, 0x0008, 0, 0, 0, 0x0008, 0, 0, 0},
        {"OEM BL 0x0D", 0x4F14, 0x000D, 0, 0, 0, 0x000D, 0, 0, 0},
        {"known BL, no row", 0x4F14, 0x0F06, 0, 0, 0, 0x0F06, 0, 0, 0},
        {"capabilities", 0x4F14, 0x0000, 0, 0, kOk, 0x98060001, 0, 0, 0x00023224},
        {"panel sizes CL 1", 0x4F14, 0x0806, 1, 0, kOk, 0x0806, 1, 0, 1400u << 16 | 1050},
        {"panel sizes CL 2", 0x4F14, 0x0806, 2, 0, kOk, 0x0806, 3, 0, 1280u << 16 | 768},
        {"panel sizes CL 3", 0x4F14, 0x0806, 3, 0, kOk, 0x0806, 3, 0, 1280u << 16 | 768},
        {"panel sizes CL 4", 0x4F14, 0x0806, 4, 0, kOk, 0x0806, 5, 0, 1400u << 16 | 1050},
        {"panel sizes CL 5", 0x4F14, 0x0806, 5, 0, kOk, 0x0806, 5, 0, 0},
        {"TV capabilities", 0x4F14, 0x0207, 0, 0, kOk, 0x0207, 0x007F07F7, 0, 0},
        {"panel code", 0x4F14, 0x8106, 0, 0, kOk, 0x8106, 3, 0, 0},
        {"refresh CL 7", 0x4F14, 0x0101, 7, 0, kOk, 0x0101, 7, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const CBIOS_REG_PACKET p = Call(r.eax, r.ebx, r.ecx, r.edx);
        EXPECT_EQ(p.Eax, r.wantEax);
        EXPECT_EQ(p.Ebx, r.wantEbx);
        EXPECT_EQ(p.Ecx, r.wantEcx);
        EXPECT_EQ(p.Edx, r.wantEdx);
        EXPECT_EQ(p.Edi, r.wantEdi);
    }
    // The first row is refused and still has a side effect: bit 5 of SR01, the VGA screen-off bit,
    // stays set. The later rows do not clear it, so it can be checked once after the loop.
    EXPECT_EQ(SR(0x01) & 0x20, 0x20) << "the legacy mode set switches the screen off";
}

TEST_F(CbiosDTest, CapabilitiesFollowThePciDeviceId) {
    // The id picks the high word of Ebx. The last pair shows the fallback: an id that is not in
    // the list, 0x1234, gets the same answer as 0x3230. The id is still reported unchanged in Edi.
    const std::array<std::pair<ULONG, ULONG>, 5> ids = {
        {{0x3224, 0x98060001}, {0x3225, 0x98070001}, {0x3118, 0x98000001}, {0x3230, 0x980C0001}, {0x1234, 0x980C0001}}};
    for (const auto& [id, ebx] : ids) {
        ctx->ulPciDeviceId = id;
        const CBIOS_REG_PACKET p = Call(0x4F14, 0x0000);
        EXPECT_EQ(p.Eax, kOk);
        EXPECT_EQ(p.Ebx, ebx) << std::hex << id;
        EXPECT_EQ(p.Edi, id);
        EXPECT_EQ(p.Esi, 0x10400u);
    }
}

TEST_F(CbiosDTest, PostRunsFromTheOemFunctionAndLeavesEaxAlone) {
    // Eax comes back as the function number, not as a status, so a caller cannot tell from it
    // whether the POST ran. The two scratch registers are checked for that reason.
    const CBIOS_REG_PACKET p = Call(0x4F14, 0x010C);
    EXPECT_EQ(p.Eax, 0x4F14u);
    EXPECT_EQ(CR(0x3B), 0x01);
    EXPECT_EQ(CR(0x3D), 0x44);
}

TEST_F(CbiosDTest, PowerStateQueryReadsTheCrtBits) {
    // Bit 2 of CR3D wins: when set, the state is 0 (on) whatever CR36 holds. Otherwise bits 4 and
    // 5 of CR36 decide, giving 1, 2 or 4 for 0x10, 0x20 and 0x30. With both clear there is no
    // answer and Ebx keeps its input; 0x1234 is only this table's marker for that case.
    const std::array<std::tuple<uint8_t, uint8_t, ULONG>, 5> cases = {
        {{0x04, 0x30, 0}, {0x00, 0x10, 1}, {0x00, 0x20, 2}, {0x00, 0x30, 4}, {0x00, 0x00, 0x1234}}};
    for (const auto& [cr3d, cr36, ebx] : cases) {
        SetCR(0x3D, cr3d);
        SetCR(0x36, cr36);
        const CBIOS_REG_PACKET p = Call(0x4F10, 0x1202);
        EXPECT_EQ(p.Eax, kOk);
        EXPECT_EQ(p.Ebx, ebx == 0x1234 ? 0x1202u : ebx);
    }
}

// ---------------------------------------------------------------- enumerations and look-ups
TEST_F(CbiosDTest, ModeEnumerationWalksTheTableAndStopsPastTheEnd) {
    struct Row {
        ULONG cursor;
        ULONG wantEax, wantCx, wantDx;
    };
    // Edx is the cursor: the caller passes it in and gets the next one back. The table has 28
    // modes, so cursor 27 answers the last one with next cursor 0. A caller has to stop on that 0,
    // because passing it in again restarts the walk. Past the end, Ecx and Edx stay as they were.
    const Row rows[] = {{0, kOk, 0x111, 1},
                        {1, kOk, 0x112, 2},
                        {27, kOk, 0x149, 0},
                        {28, kRefused, 0xABCD, 28},
                        {0xFFFF, kRefused, 0xABCD, 0xFFFF}};
    for (const Row& r : rows) {
        const CBIOS_REG_PACKET p = Call(0x4F14, 0x0202, 0xABCD, r.cursor);
        EXPECT_EQ(p.Eax, r.wantEax) << r.cursor;
        EXPECT_EQ(p.Ecx, r.wantCx) << r.cursor;
        EXPECT_EQ(p.Edx, r.wantDx) << r.cursor;
    }
}

TEST_F(CbiosDTest, RefreshEnumerationListsTheCrtRatesOfAMode) {
    // Each entry is cursor, refresh code and next cursor for the 1024x768 mode 0x117. Codes 0, 3,
    // 5 and 7 stand for 60, 70, 75 and 85 Hz, and the next cursor drops to 0 after the last rate,
    // as in the mode enumeration.
    const std::array<std::array<ULONG, 3>, 4> want = {{{0, 0, 1}, {1, 3, 2}, {2, 5, 3}, {3, 7, 0}}};
    for (const auto& [cursor, code, next] : want) {
        const CBIOS_REG_PACKET p = Call(0x4F14, 0x0201, 0x117, cursor);
        EXPECT_EQ(p.Eax, kOk);
        EXPECT_EQ(p.Edi, code);
        EXPECT_EQ(p.Edx, next);
    }
    // A cursor one past the last rate is refused with cursor and Edi untouched. The 0x55 is passed
    // in so that a stale or zeroed Edi would be noticed.
    const CBIOS_REG_PACKET past = Call(0x4F14, 0x0201, 0x117, 4, 0x55);
    EXPECT_EQ(past.Eax, kRefused);
    EXPECT_EQ(past.Edx, 4u);
    EXPECT_EQ(past.Edi, 0x55u);
    EXPECT_EQ(Call(0x4F14, 0x0201, 0x999, 0).Eax, kRefused);
    // 640 x 480 counts only the rows a CRT may use: 60, 72, 75, 85.
    EXPECT_EQ(Call(0x4F14, 0x0201, 0x111, 3).Edi, 7u);
}

TEST_F(CbiosDTest, ModeInformationAndConfigurationLookups) {
    // Edi packs width over height, and the low word of Esi is the colour depth, here 32 bits. A
    // mode number that is not in the table is refused.
    CBIOS_REG_PACKET p = Call(0x4F14, 0x0302, 0x118);
    EXPECT_EQ(p.Eax, kOk);
    EXPECT_EQ(p.Edi, 1024u << 16 | 768);
    EXPECT_EQ(p.Esi, 6u << 16 | 32);
    EXPECT_EQ(Call(0x4F14, 0x0302, 0x100).Eax, kRefused);

    // Configuration codes look up a value returned in Edx. 0xC3 finds the row of 0x83, so bit 6
    // plays no part in the search. 0x05 is refused while 0x85 is found: CRT and TV exist only as a
    // two-display pair. A refusal leaves the 0x7777 in Edx.
    const std::array<std::tuple<ULONG, ULONG, ULONG>, 6> configs = {{{0x83, kOk, 0x0202},
                                                                     {0x03, kOk, 0x0203},
                                                                     {0x85, kOk, 0x0104},
                                                                     {0x05, kRefused, 0x7777},
                                                                     {0xC3, kOk, 0x0202},
                                                                     {0x10, kRefused, 0x7777}}};
    for (const auto& [cl, eax, edx] : configs) {
        p = Call(0x4F14, 0x0203, cl, 0x7777);
        EXPECT_EQ(p.Eax, eax) << std::hex << cl;
        EXPECT_EQ(p.Edx, edx) << std::hex << cl;
    }
    // The current-configuration query drops bit 6 too: 0xC5 in CR3B is reported as 0x85, together
    // with the Edx value that the look-up above gives for that code.
    SetCR(0x3B, 0xC5);
    p = Call(0x4F14, 0x0103);
    EXPECT_EQ(p.Ecx, 0x85u);
    EXPECT_EQ(p.Edx, 0x0104u);

    // The mode byte is the short form that a mode set keeps in CR49, and this look-up turns it
    // back into a table row. A byte that matches no row, such as 0, gives a null pointer, so
    // callers must test the result before using it.
    EXPECT_EQ(CbiosFindModeByte_D(0x65)->wMode, 0x1BA);
    EXPECT_EQ(CbiosFindModeByte_D(0x4F)->wMode, 0x167);
    EXPECT_EQ(CbiosFindModeByte_D(0x00), nullptr);
}

TEST_F(CbiosDTest, TablesEndWithTheirEndRowsAndTimingsAreConsistent) {
    // The arrays hold one entry more than their row counts. That extra entry carries the end mark,
    // so a row added without raising the count, or an end row lost, makes these checks fail.
    EXPECT_EQ(CbiosModeTable_D[CBIOS_D_MODE_ROWS].wMode, 0xFFFF);
    EXPECT_EQ(CbiosModeTable_D[CBIOS_D_MODE_ROWS].bModeByte, 0xFF);
    EXPECT_EQ(CbiosTimingTable_D[CBIOS_D_TIMING_ROWS].ulDevices & 0xFF, 0xFFu);
    EXPECT_EQ(CbiosConfigTable_D[CBIOS_D_CONFIG_ROWS].bCode, 0xFF);
    for (ULONG i = 0; i < CBIOS_D_MODE_ROWS; ++i) {
        const CBIOS_D_MODE_ROW& m = CbiosModeTable_D[i];
        EXPECT_EQ(m.bFlags, 0x85);
        // The pitch is exactly width times bytes per pixel, with no padding; the fetch and offset
        // registers are later derived from this value.
        EXPECT_EQ(m.wBytesPerLine, m.wWidth * m.bBitsPerPixel / 8) << std::hex << m.wMode;
    }
    for (ULONG i = 0; i < CBIOS_D_TIMING_ROWS; ++i) {
        const CBIOS_D_TIMING_ROW& t = CbiosTimingTable_D[i];
        SCOPED_TRACE(std::to_string(t.wWidth) + "x" + std::to_string(t.wHeight) + "@" + std::to_string(t.bRefresh));
        // Layout of the twelve values: horizontal total, active, blank start, blank length, sync
        // start, sync length, then the same six for the vertical direction. Starts are positions
        // and the others are lengths, so start plus length gives the end.
        const auto* v = t.wValues;
        EXPECT_EQ(v[1], t.wWidth);
        EXPECT_EQ(v[7], t.wHeight);
        // Horizontal blanking may run up to 8 pixels, one character clock, past the total.
        // Vertical blanking gets no such allowance, and sync has to end before the total in both
        // directions.
        EXPECT_LE(v[2] + v[3], v[0] + 8);
        EXPECT_LT(v[4] + v[5], v[0]);
        EXPECT_LE(v[8] + v[9], v[6]);
        EXPECT_LT(v[10] + v[11], v[6]);
        EXPECT_EQ(t.ulConstant, 0x1820u);
        // The refresh the row's clock gives over its totals, and the clock its PLL bytes give.
        EXPECT_NEAR(double(t.ulPixelClock) / (double(v[0]) * v[6]), t.bRefresh, 1.0);
        // The row's three PLL bytes are loaded into the IGA2 PLL registers and read back through
        // the driver's own formula, which ties the stored bytes to the stored clock. The 0.5 %
        // margin is needed because whole-number dividers seldom hit a clock exactly. For the
        // refresh check, 65 MHz over 1344 x 806 gives 60.0 Hz.
        SetSR(0x4A, t.bPll[0]), SetSR(0x4B, t.bPll[1]), SetSR(0x4C, t.bPll[2]);
        EXPECT_NEAR(CbiosReadPll_D(ctx.get(), CBIOS_D_PLL_IGA2), t.ulPixelClock, t.ulPixelClock * 0.005);
    }
}

TEST_F(CbiosDTest, StateFunctionsReadAndWriteTheScratchRegisters) {
    // Refresh codes: set by CX's bits from DI, read back by CL.
    EXPECT_EQ(Call(0x4F14, 0x0001, 0x21, 0, 0x75).Eax, kOk);
    // Ecx 0x21 selects two destinations at once: bit 0 the low nibble of SR3A, bit 5 the high
    // nibble of CR4A. Both take the low nibble of Edi 0x75, which is code 5.
    EXPECT_EQ(SR(0x3A) & 0x0F, 0x05);
    EXPECT_EQ(CR(0x4A) >> 4, 0x05);
    SetCR(0x4A, 0x57);
    EXPECT_EQ(Call(0x4F14, 0x0001, 0x02, 0, 0x09).Eax, kOk);
    // Bit 1 of Ecx touches just the low nibble of CR4A: 0x57 becomes 0x50 and the 5 above it is
    // kept. The 9 passed in Edi is not what ends up there.
    EXPECT_EQ(CR(0x4A), 0x50);
    const std::array<std::pair<ULONG, ULONG>, 4> reads = {{{0x01, 5}, {0x02, 0}, {0x20, 5}, {0x04, 0}}};
    for (const auto& [cl, edi] : reads) {
        EXPECT_EQ(Call(0x4F14, 0x0101, cl).Edi, edi) << cl;
    }
    // For CL 4 the refresh code follows CR4E. The expected answer is decimal 13, the code for 50
    // Hz, not the register's hexadecimal 13. Bit 4 of the same register is what the next call
    // reports as panel expansion.
    SetCR(0x4E, 0x13);
    EXPECT_EQ(Call(0x4F14, 0x0101, 0x04).Edi, 13u);
    EXPECT_EQ(Call(0x4F14, 0x0406).Ecx, 1u) << "panel expansion";
    // Just the low nibble of CR3F, 0xA, is merged into Ecx; the high nibble 4 does not appear, and
    // the 0x100 that the caller passed is kept, which makes 0x10A.
    SetCR(0x3F, 0x4A);
    EXPECT_EQ(Call(0x4F14, 0x0006, 0x100).Ecx, 0x10Au);

    // TV options: CX value, DX mask.
    SetCR(0x4B, 0x0F), SetCR(0x4E, 0x10), SetCR(0x4D, 0x02);
    // Bits 2-4 of CL hold a three-bit field that lands at the bottom of CR4E: 0x15 >> 2 is 5, so
    // 0x10 becomes 0x15 and bit 4 of CR4E survives. The read-back rebuilds CH from bit 7 of CR4B
    // and the 0x02 of CR4D, and CL from the same field shifted up again.
    EXPECT_EQ(Call(0x4F14, 0x0007, 0x8015, 0x80FD).Eax, kOk);
    EXPECT_EQ(CR(0x4B), 0xC0) << "bit 7 from CH, bit 6 from CL bit 0, low nibble cleared";
    EXPECT_EQ(CR(0x4E), 0x15);
    EXPECT_EQ(Call(0x4F14, 0x0107).Ecx, (0x80u | 0x02) << 8 | 5u << 2);
    // The mask does not protect the bits outside it here. CR4B held 0xC0 and ends as 0xFF & 0x7F =
    // 0x7F, so bit 7 is lost although the mask leaves it out.
    EXPECT_EQ(Call(0x4F14, 0x0007, 0xFF00, 0x7F00).Eax, kOk);
    EXPECT_EQ(CR(0x4B), 0x7F) << "the whole register";

    // TV selection: stored; without a TV in the configuration nothing is programmed.
    EXPECT_EQ(Call(0x4F14, 0x0A07, 0x03, 0x00).Eax, kOk);
    // Edx picks the action: 0 stores the selection, 1 reads it back, 2 answers 3, and 3 with Ecx 7
    // takes the stored 3 to 0. Action 4 is unknown and returns Eax 0. The selection lives in the
    // context, not in a register.
    EXPECT_EQ(ctx->bDevicePower[7], 0x03);
    EXPECT_EQ(Call(0x4F14, 0x0A07, 0, 0x01).Ecx, 0x03u);
    EXPECT_EQ(Call(0x4F14, 0x0A07, 0, 0x02).Ecx, 3u);
    EXPECT_EQ(Call(0x4F14, 0x0A07, 0x07, 0x03).Eax, kOk);
    EXPECT_EQ(ctx->bDevicePower[7], 0x00);
    EXPECT_EQ(Call(0x4F14, 0x0A07, 0, 0x04).Eax, 0u);

    // Panel expansion through 0x0306 with CL bit 7; without a panel the configuration is refused.
    SetCR(0x3B, 0x01);
    EXPECT_EQ(Call(0x4F14, 0x0306, 0x80).Eax, kOk);
    EXPECT_EQ(CR(0x4E) & 0x10, 0);
    EXPECT_EQ(Call(0x4F14, 0x0306, 0x00).Eax, kRefused);
}

// The TV encoder programming sets the TV controller's fetch count from the calling view's current mode, then
// asks the call gate for the encoder's capabilities; no encoder data ships, so nothing else is written.
TEST_F(CbiosDTest, TvSelectionSetsTheFetchCountFromTheCallingViewsMode) {
    // The test owns the adapter, the device extension and the mode list, while the context and
    // views merely point at them. The calling-view pointer is therefore put back to null before
    // the function ends. The views share one device extension and one context.
    auto adapter = std::make_unique<ADAPTER_CONTEXT>();
    auto hw = std::make_unique<HW_DEVICE_EXTENSION>();
    for (VIEW_EXTENSION& v : adapter->View) {
        v.HwDeviceExtension = hw.get();
        v.CbiosContext = ctx.get();
    }
    hw->OwnerView = &adapter->View[0];
    hw->CbiosContext = ctx.get();
    hw->AdapterEnabledAtStart = 0;
    VIEW_EXTENSION* view = &adapter->View[0];
    std::array<MODE_ENTRY, 2> list{};
    list[0].ModeNumber = 0x111;
    list[0].Info.VisScreenWidth = 640, list[0].Info.VisScreenHeight = 480;
    list[1].ModeNumber = 0x115;
    list[1].Info.VisScreenWidth = 800, list[1].Info.VisScreenHeight = 600;
    // The view's current mode is looked up in this list, so the entries need to be valid and to
    // agree with the requests below in size, depth and 60 Hz. One request, 1024 wide, is
    // deliberately not listed.
    for (MODE_ENTRY& e : list) {
        e.Valid = 1;
        e.Info.NumberOfPlanes = 1;
        e.Info.Frequency = 60;
        e.Info.BitsPerPlane = e.ModeNumber == 0x111 ? 16 : 32;
    }
    view->ModeList = list.data();
    view->ModeCount = ULONG(list.size());

    // c = width x bytes per pixel / 8, scaled by SR15; the register takes c / 2 + 4.
    struct Row {
        const char* what;
        uint8_t cr3b;     // TV on IGA2 (0x85) or alone on IGA1 (0x04)
        ULONG width, bpp; // the view's current mode
        uint8_t sr15;     // bit 1 as counted, bit 5 doubled, bit 6 quadrupled, else 256
        int fetch;        // -1: nothing written
    };
    // Worked through for 800x600x32: 800 x 4 / 8 is 400, bit 5 of SR15 doubles it to 800, and 800
    // / 2 + 4 gives 404. With no scaling bit set the count is a fixed 256 and the register takes
    // 132, whatever the mode.
    const Row rows[] = {
        {"IGA2, 800x600x32 as counted", 0x85, 800, 32, 0x02, 400 / 2 + 4},
        {"IGA2, 800x600x32 doubled", 0x85, 800, 32, 0x20, 800 / 2 + 4},
        {"IGA2, 800x600x32 quadrupled", 0x85, 800, 32, 0x40, 1600 / 2 + 4},
        {"IGA2, 800x600x32 default", 0x85, 800, 32, 0x00, 256 / 2 + 4},
        {"IGA1, 640x480x16 doubled", 0x04, 640, 16, 0x20, 320 / 2 + 4},
        {"current mode not in the list", 0x85, 1024, 32, 0x02, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Posted();
        SetCR(0x3B, r.cr3b), SetCR(0x4E, 0x50), SetSR(0x15, r.sr15);
        // The low bytes start at 0xEE and the high bits at 0, so an untouched fetch reads back as
        // 0xEE. That value is what the row with fetch -1 expects, and what the controller not in
        // use must still hold.
        SetCR(0x65, 0xEE), SetCR(0x67, 0x00), SetSR(0x1C, 0xEE), SetSR(0x1D, 0x00);
        view->CurrentMode.Request = {r.bpp, r.width, r.width * 3 / 4, 0, 60, 0};
        ctx->pCallingView = view;
        model.ClearLog();
        EXPECT_EQ(Call(0x4F14, 0x0A07, 0x01, 0x00).Eax, kOk);
        EXPECT_EQ(ctx->bDevicePower[7], 0x01);
        const bool iga2 = r.cr3b & CBIOS_D_TWO_DISPLAYS;
        // The fetch count has ten bits split over two registers: for IGA2 the top two sit in bits
        // 2-3 of CR67, for IGA1 in bits 0-1 of SR1D. The quadrupled case needs them: 804 is 0x324,
        // so the low byte is 0x24 and the top bits are 3.
        const int got = iga2 ? CR(0x65) | (CR(0x67) >> 2 & 3) << 8 : SR(0x1C) | (SR(0x1D) & 3) << 8;
        EXPECT_EQ(got, r.fetch < 0 ? 0xEE : r.fetch);
        EXPECT_EQ(iga2 ? SR(0x1C) : CR(0x65), 0xEE) << "the other controller keeps its fetch";
        // Only the fetch registers change: no encoder data, no routing.
        for (const auto& e : model.Events()) {
            if (e.dir != plat::adapter::Dir::Write) {
                continue;
            }
            using plat::adapter::Reg;
            if (e.reg == Reg::CrData) {
                EXPECT_TRUE(e.index == 0x65 || e.index == 0x67) << std::hex << e.index;
            } else if (e.reg == Reg::SrData) {
                EXPECT_TRUE(e.index == 0x1C || e.index == 0x1D) << std::hex << e.index;
            }
        }
    }

    // Without a calling view the fetch step is skipped (and the gate cannot be asked).
    Posted();
    SetCR(0x3B, 0x85), SetCR(0x4E, 0x50), SetSR(0x15, 0x02), SetCR(0x65, 0xEE);
    // This also drops the pointer into the local adapter. The selection itself is still accepted
    // with success, so a caller gets no sign that the fetch step was left out.
    ctx->pCallingView = nullptr;
    model.ClearLog();
    EXPECT_EQ(Call(0x4F14, 0x0A07, 0x02, 0x00).Eax, kOk);
    EXPECT_EQ(CR(0x65), 0xEE);
    EXPECT_EQ(DataWrites(), 0u);
}

TEST_F(CbiosDTest, RefreshCodesConvertBothWays) {
    // The codes are not in order of rate: 11 to 13 stand for 86, 94 and 50 Hz. Code has to go
    // through this pair of functions and must not compare codes as if they were rates.
    const std::array<std::pair<ULONG, ULONG>, 14> codes = {{{0, 60},
                                                            {1, 56},
                                                            {2, 65},
                                                            {3, 70},
                                                            {4, 72},
                                                            {5, 75},
                                                            {6, 80},
                                                            {7, 85},
                                                            {8, 90},
                                                            {9, 100},
                                                            {10, 120},
                                                            {11, 86},
                                                            {12, 94},
                                                            {13, 50}}};
    for (const auto& [code, rate] : codes) {
        EXPECT_EQ(CbiosRefreshRate_D(code), rate);
        EXPECT_EQ(CbiosRefreshCode_D(rate), code);
    }
    // Codes with no rate convert to 0, which a mode set can recognise and refuse. The other
    // direction has no such mark: an unknown rate such as 59 gives code 0, and that is also the
    // code for 60 Hz.
    EXPECT_EQ(CbiosRefreshRate_D(14), 0u);
    EXPECT_EQ(CbiosRefreshRate_D(15), 0u);
    EXPECT_EQ(CbiosRefreshRate_D(0xFFFF), 0u);
    EXPECT_EQ(CbiosRefreshCode_D(59), 0u);
}

TEST_F(CbiosDTest, StateAccessorMasksWritesAndRefusesOtherIndexes) {
    // The write replaces just the masked bits: (0xA5 & 0xF0) | (0x3C & 0x0F) is 0xAC. State index
    // 12 reads the same register, SR39.
    SetSR(0x39, 0xA5);
    CbiosWriteState_D(ctx.get(), CBIOS_D_STATE_MEMORY, 0x0F, 0x3C);
    EXPECT_EQ(SR(0x39), 0xAC);
    EXPECT_EQ(CbiosReadState_D(ctx.get(), 12), 0xAC);
    // Indexes 0 and 18 are outside the accessor's range. They must cause no port access at all,
    // not even an index write, which is why the full log is checked and not just the data writes.
    model.ClearLog();
    CbiosWriteState_D(ctx.get(), 0, 0xFF, 1);
    CbiosWriteState_D(ctx.get(), 18, 0xFF, 1);
    EXPECT_EQ(CbiosReadState_D(ctx.get(), 18), 0);
    EXPECT_TRUE(model.Log().empty());
}

// ---------------------------------------------------------------- clocks
TEST_F(CbiosDTest, PllSearchFindsThePublishedDividers) {
    // The result packs three register bytes, lowest register first: 0x83908B goes out as 0x8B,
    // 0x90 and 0x83. Zero means that no divider set comes close enough, as for 1 Hz and 900 MHz,
    // so a caller must check for 0 before programming.
    EXPECT_EQ(CbiosComputePllDividers_D(25175000), 0x83908Bu);
    EXPECT_EQ(CbiosComputePllDividers_D(65000000), 0x818C6Bu);
    EXPECT_EQ(CbiosComputePllDividers_D(1), 0u);
    EXPECT_EQ(CbiosComputePllDividers_D(900000000), 0u);
}

TEST_F(CbiosDTest, PllReadBackOfKnownDividers) {
    // The clock is 14318180 Hz times (first byte + 2), over (third byte's low seven bits + 2)
    // times a power of two from bits 2-4 of the second. For 8A 04 03: 140 / (5 x 2) gives
    // 200454520. The third case gives the same clock as the first, so bit 7 of the last two bytes
    // does not count. Fractions are cut off.
    const std::array<std::pair<std::array<UCHAR, 3>, ULONG>, 4> cases = {{{{0x8B, 0x90, 0x83}, 25235792},
                                                                          {{0x6B, 0x8C, 0x81}, 65028400},
                                                                          {{0x8B, 0x10, 0x03}, 25235792},
                                                                          {{0x8A, 0x04, 0x03}, 200454520}}};
    for (const auto& [bytes, hz] : cases) {
        SetSR(0x4A, bytes[0]), SetSR(0x4B, bytes[1]), SetSR(0x4C, bytes[2]);
        const CBIOS_REG_PACKET p = Call(0x4F14, 0x0105, CBIOS_D_PLL_IGA2);
        EXPECT_EQ(p.Eax, kOk);
        EXPECT_EQ(p.Edi, hz);
        EXPECT_EQ(orx_test::DecodePllD(model, 0x4A), hz);
    }
    // Selector 0 has no PLL bytes; the memory clock comes from the code in the upper part of CR3D.
    // Code 4 answers 266 MHz, code 7 has no clock and returns Eax 0. Selectors 3 and 5 name no
    // PLL.
    SetCR(0x3D, 0x44);
    EXPECT_EQ(Call(0x4F14, 0x0105, 0).Edi, 266000000u);
    SetCR(0x3D, 0x74);
    EXPECT_EQ(Call(0x4F14, 0x0105, 0).Eax, 0u);
    EXPECT_EQ(Call(0x4F14, 0x0105, 3).Eax, 0u);
    EXPECT_EQ(Call(0x4F14, 0x0105, 5).Eax, 0u);
}

TEST_F(CbiosDTest, ClockProgrammingWritesThePllAndTheEnginePll) {
    // Bit 7 of CR17 lets the CRTC run. It is set first so that the test can see it restored after
    // the PLL writes. Programming the IGA1 clock also loads the engine PLL, SR47 to SR49, with the
    // same dividers.
    SetCR(0x17, 0x80);
    model.ClearLog();
    CBIOS_REG_PACKET p = Call(0x4F14, 0x0005, CBIOS_D_PLL_IGA1, 0, 25175000);
    EXPECT_EQ(p.Eax, kOk);
    EXPECT_EQ(model.WritesTo(File::Sr, 0x44), (std::vector<uint8_t>{0x8B}));
    EXPECT_EQ(model.WritesTo(File::Sr, 0x45), (std::vector<uint8_t>{0x90}));
    EXPECT_EQ(model.WritesTo(File::Sr, 0x46), (std::vector<uint8_t>{0x83}));
    EXPECT_EQ(orx_test::DecodePllD(model, 0x44), 25235792u);
    EXPECT_EQ(orx_test::DecodePllD(model, 0x47), 25235792u);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x4A).empty());
    EXPECT_EQ(CR(0x17), 0x80) << "the CRTC runs again";
    // Each PLL latched through SR40 bit 0.
    EXPECT_EQ(model.WritesTo(File::Sr, 0x40), (std::vector<uint8_t>{0x01, 0x00, 0x01, 0x00}));

    model.ClearLog();
    // Selector 0 can be read but not programmed, so it is turned down like the unknown 3 and 5,
    // with Eax 0. A known PLL with an unreachable clock gets the refusal code instead, and callers
    // can tell the two apart.
    for (ULONG selector : {0u, 3u, 5u}) {
        EXPECT_EQ(Call(0x4F14, 0x0005, selector, 0, 25175000).Eax, 0u) << selector;
    }
    // No divider set reaches the frequency: refused, nothing written.
    EXPECT_EQ(Call(0x4F14, 0x0005, CBIOS_D_PLL_ENGINE, 0, 1000).Eax, kRefused);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x47).empty());
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x44).empty());
    EXPECT_FALSE(CbiosProgramPll_D(ctx.get(), 3, std::array<UCHAR, 3>{1, 2, 3}.data()));
    EXPECT_EQ(CbiosReadPll_D(ctx.get(), 3), 0u);
}

// The writes to CR17, SR40, the PLL registers and the miscellaneous output register, in order.
std::vector<std::string> LatchWrites(const plat::adapter::RegisterModel& model) {
    std::vector<std::string> out;
    char text[16];
    for (const auto& e : model.Events()) {
        using plat::adapter::Reg;
        if (e.dir != plat::adapter::Dir::Write) {
            continue;
        }
        if (e.reg == Reg::CrData && e.file == File::Cr && e.index == 0x17) {
            std::snprintf(text, sizeof text, "CR17=%02X", unsigned(e.value));
        } else if (e.reg == Reg::SrData && (e.index == 0x40 || (e.index >= 0x44 && e.index <= 0x4C))) {
            std::snprintf(text, sizeof text, "SR%02X=%02X", unsigned(e.index), unsigned(e.value));
        } else if (e.reg == Reg::MiscOutput) {
            std::snprintf(text, sizeof text, "MISC");
        } else {
            continue;
        }
        out.emplace_back(text);
    }
    return out;
}

TEST_F(CbiosDTest, PllWritesAreBracketedByTheCrtcLockAndLatched) {
    using V = std::vector<std::string>;
    // 0x0005, PLL 1 and then the engine PLL, with the CRTC running.
    SetCR(0x17, 0x80);
    model.ClearLog();
    ASSERT_EQ(Call(0x4F14, 0x0005, CBIOS_D_PLL_IGA1, 0, 25175000).Eax, kOk);
    // The CRTC is stopped before the first divider byte and released after the third, so it does
    // not run on a half-written set. The SR40 pulse, 1 then 0, follows and makes the PLL take the
    // new values. The miscellaneous output write comes once the IGA1 clock is latched, before the
    // engine PLL gets its own bracket.
    EXPECT_EQ(LatchWrites(model),
              (V{"CR17=00", "SR44=8B", "SR45=90", "SR46=83", "CR17=80", "SR40=01", "SR40=00", "MISC", "CR17=00",
                 "SR47=8B", "SR48=90", "SR49=83", "CR17=80", "SR40=01", "SR40=00"}));
    // With the CRTC stopped, PLL 2 leaves CR17 alone; the engine PLL brackets it anyway.
    SetCR(0x17, 0x00);
    model.ClearLog();
    ASSERT_EQ(Call(0x4F14, 0x0005, CBIOS_D_PLL_IGA2, 0, 65000000).Eax, kOk);
    // The engine PLL's bracket ends with CR17=80 even though the CRTC was stopped beforehand, so
    // this call leaves it running.
    EXPECT_EQ(LatchWrites(model), (V{"SR4A=6B", "SR4B=8C", "SR4C=81", "SR40=01", "SR40=00", "CR17=00", "SR47=6B",
                                     "SR48=8C", "SR49=81", "CR17=80", "SR40=01", "SR40=00"}));

    // The POST's engine PLL.
    model.ClearLog();
    CbiosPost_D(ctx.get());
    const V post = LatchWrites(model);
    const V tail{"CR17=00", "SR47=8A", "SR48=04", "SR49=03", "CR17=80", "SR40=01", "SR40=00"};
    // Guards the iterator arithmetic below, which would step before the start of a shorter list.
    // Just the end of the sequence is compared, so the POST may do other matching writes earlier.
    ASSERT_GE(post.size(), tail.size());
    EXPECT_EQ(V(post.end() - tail.size(), post.end()), tail);

    // A mode set: the controller stopped around the whole set, and each IGA's PLL bracketed and latched through
    // its own SR40 bit (IGA1 bit 1, IGA2 bit 2).
    Posted();
    SetCR(0x49, 0x33), SetCR(0x3E, 0x10), SetCR(0x4E, 0x00);
    model.ClearLog();
    ASSERT_EQ(Call(0x4F14, 0x8003, 0x83, 0, 0).Eax, kOk);
    // IGA2 is programmed before IGA1. The first CR17=00 and the last CR17=80 belong to the whole
    // set, and the pairs between them to each PLL. The panel keeps its own 65 MHz clock: B4 0C 03
    // gives 14318180 x 182 / 40, about 65.15 MHz. The CRT's 8B 10 03 makes the same clock as 8B 90
    // 83 above.
    EXPECT_EQ(LatchWrites(model),
              (V{"CR17=00", "CR17=00", "SR4A=B4", "SR4B=0C", "SR4C=03", "CR17=80", "SR40=04", "SR40=00", "CR17=00",
                 "SR44=8B", "SR45=10", "SR46=03", "MISC", "CR17=80", "SR40=02", "SR40=00", "CR17=80"}));
}

// ---------------------------------------------------------------- power
TEST_F(CbiosDTest, DisplayPowerOffForTheCrtAlone) {
    Posted();
    // BL 1 sets a state and BH carries it: 1 here, 0 further down for on. State 1 is not kept as
    // such: both off bits of CR36 get set, which the power query would report as 4.
    const CBIOS_REG_PACKET p = Call(0x4F10, 0x0101);
    EXPECT_EQ(p.Eax, kOk);
    EXPECT_EQ(SR(0x1B) >> 4, 0x3);
    EXPECT_EQ(CR(0x36) & 0x30, 0x30);
    EXPECT_EQ(CR(0x3D) & 0x0C, 0x08) << "bit 2 clear, bit 3 set";
    EXPECT_EQ(SR(0x01) & 0x20, 0x20);
    // The screen goes off last.
    const auto events = model.Events();
    ASSERT_FALSE(events.empty());
    // Finds the last sequencer or CRTC data write and ignores other ports. It must be the write to
    // SR01, so the screen is blanked after the displays have been switched off.
    size_t lastWrite = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].dir == plat::adapter::Dir::Write &&
            (events[i].reg == plat::adapter::Reg::SrData || events[i].reg == plat::adapter::Reg::CrData)) {
            lastWrite = i;
        }
    }
    EXPECT_EQ(events[lastWrite].reg, plat::adapter::Reg::SrData);
    EXPECT_EQ(events[lastWrite].index, 0x01u);

    // And on again.
    EXPECT_EQ(Call(0x4F10, 0x0001).Eax, kOk);
    EXPECT_EQ(SR(0x1B) >> 4, 0xF);
    EXPECT_EQ(CR(0x36) & 0x30, 0);
    EXPECT_EQ(CR(0x3D) & 0x0C, 0x04);
    EXPECT_EQ(SR(0x01) & 0x20, 0);
}

TEST_F(CbiosDTest, PanelPowerSequenceWaits) {
    // T1..T4 = 0x100 + 0x10, 0x200 + 0x20, 0x030, 0x040: (272 + 544 + 48 + 64) x 572 / 1000 = 530 ms.
    SetCR(0x8B, 0x10), SetCR(0x8C, 0x20), SetCR(0x8D, 0x30), SetCR(0x8E, 0x40), SetCR(0x8F, 0x21), SetCR(0x90, 0);
    // CR8B to CR8E hold the low bytes of the four times and the nibbles of CR8F and CR90 their
    // upper bits: 0x21 adds 0x100 to T1 and 0x200 to T2. The sum 928 x 572 / 1000 is 530.8, and
    // the integer division cuts it to 530.
    EXPECT_EQ(CbiosPanelDelay_D(ctx.get()), 530u);

    // Without the sequence bit: the delay + 200 ms, no step.
    CbiosPanelSequence_D(ctx.get(), true);
    // Bit 0 of CR91 chooses the path. With it clear, the programmed delay plus a fixed 200 ms is
    // waited, bit 3 of CR6A is set, and the step registers SR3D and CR91 are left alone.
    EXPECT_EQ(StalledMs(), 730u);
    EXPECT_EQ(CR(0x6A) & 0x08, 0x08);
    EXPECT_EQ(SR(0x3D) & 0x30, 0);
    EXPECT_TRUE(model.WritesTo(File::Cr, 0x91).empty());

    // Already on: nothing.
    Record().stalls.clear();
    // Bit 3 of CR6A is the record that the panel is already on. A second power-on returns at once,
    // without repeating the long wait. The bit has to be cleared by hand before the next part can
    // run the sequence again.
    CbiosPanelSequence_D(ctx.get(), true);
    EXPECT_EQ(StalledMs(), 0u);

    // With it: the three steps in order, 25 + 510 + 1 ms.
    SetCR(0x6A, 0), SetCR(0x91, 0x01);
    model.ClearLog();
    // The stepped path waits fixed times and does not use T1 to T4: they still add up to 530 ms
    // here, yet the total is 536. SR3D gains bit 4 first and bit 5 second, and CR91 gains bit 3.
    CbiosPanelSequence_D(ctx.get(), true);
    EXPECT_EQ(StalledMs(), 536u);
    EXPECT_EQ(model.WritesTo(File::Sr, 0x3D), (std::vector<uint8_t>{0x10, 0x30}));
    EXPECT_EQ(model.WritesTo(File::Cr, 0x91), (std::vector<uint8_t>{0x09}));
    // Off runs them backwards.
    Record().stalls.clear();
    model.ClearLog();
    CbiosPanelSequence_D(ctx.get(), false);
    EXPECT_EQ(StalledMs(), 536u);
    EXPECT_EQ(model.WritesTo(File::Sr, 0x3D), (std::vector<uint8_t>{0x10, 0x00}));
    EXPECT_EQ(CR(0x91), 0x01);
    EXPECT_EQ(CR(0x6A) & 0x08, 0);
}

TEST_F(CbiosDTest, DeviceSwitchingByBits) {
    Posted();
    // The device kinds and the panel times are zeroed, so any wait that shows up below comes from
    // the fixed 200 ms alone.
    SetCR(0x3E, 0x00);
    SetCR(0x8B, 0), SetCR(0x8C, 0), SetCR(0x8D, 0), SetCR(0x8E, 0), SetCR(0x8F, 0), SetCR(0x90, 0);
    // CL's low nibble carries the devices: CRT and panel on.
    EXPECT_EQ(Call(0x4F14, 0x0403, 0x03, 0x10).Eax, kOk);
    // Edx 0x10 asks for on and 0x01 for off, for the devices named in Ecx. Powering on through
    // this call works by device bits and runs no sequence here, because CR3B, as the POST leaves
    // it, names just the CRT.
    EXPECT_EQ(CR(0x36) & 0x30, 0);
    EXPECT_EQ(SR(0x3D) & 0x20, 0x20) << "panel power-on";
    EXPECT_EQ(CR(0x91) & 0xE9, 0x08);
    EXPECT_EQ(CR(0x6A) & 0x08, 0x08);
    EXPECT_EQ(CR(0x3D) & 0x04, 0x04);
    EXPECT_EQ(StalledMs(), 0u) << "CR3B names no panel: no sequence";
    // Off: the panel sequence runs with CR3B's device bits cleared, and they come back.
    EXPECT_EQ(Call(0x4F14, 0x0403, 0x03, 0x01).Eax, kOk);
    EXPECT_EQ(CR(0x36) & 0x30, 0x30);
    EXPECT_EQ(CR(0x6A) & 0x08, 0);
    EXPECT_EQ(CR(0x91) & 0x1F, 0x01);
    EXPECT_EQ(SR(0x3D) & 0x20, 0);
    EXPECT_EQ(CR(0x3B), 0x01);
    EXPECT_EQ(CR(0x3D) & 0x04, 0);
    EXPECT_EQ(StalledMs(), 200u) << "panel delay 0 + 200 ms";
}

// ---------------------------------------------------------------- sensing
TEST_F(CbiosDTest, SenseWithTheEmptyDdcPath) {
    Posted();
    // The high nibble of CR3F is where a sensed DVI size would be stored. It starts at 7, so the
    // last check shows that sensing without a DVI leaves the old code in place.
    SetCR(0x3F, 0x72);
    SetCR(0x3E, 0x10);
    const CBIOS_REG_PACKET p = Call(0x4F14, 0x0004);
    EXPECT_EQ(p.Eax, kOk);
    // The empty hook answers for the CRT; the DVI reads a cleared buffer, an analogue sink.
    EXPECT_EQ(p.Ecx, ULONG{CBIOS_D_CRT | CBIOS_D_PANEL});
    EXPECT_EQ(CR(0x3F), 0x72);
}

TEST_F(CbiosDTest, SenseFallsBackToTheDacComparatorAndReadsDviSizes) {
    Posted();
    // The CRT does not answer on DDC; the comparator says connected.
    model.SetInputStatus0(0x10);
    struct Row {
        const char* what;
        std::function<void(UCHAR*)> fill;
        ULONG code;
    };
    // Each filler builds just the EDID bytes under test. Bytes 35 and 36 are the established
    // timings. A standard timing stores width / 8 - 31, so 169 means 200 x 8 = 1600, and 0x40
    // selects 4:3, hence 1200. In the detailed block, 0x1F0E is 7950 units of 10 kHz, and the
    // upper nibbles of bytes 4 and 7 make 0x500 and 0x300.
    const Row rows[] = {
        {"established 1280x1024", [](UCHAR* e) { e[36] = 0x01; }, 4},
        {"established 1024x768", [](UCHAR* e) { e[36] = 0x08; }, 2},
        {"established 800x600", [](UCHAR* e) { e[35] = 0x01; }, 1},
        {"established 640x480", [](UCHAR* e) { e[35] = 0x20; }, 0},
        {"standard 1600x1200", [](UCHAR* e) { e[35] = 0x20, e[38] = 169, e[39] = 0x40; }, 6},
        {"detailed 1280x768",
         [](UCHAR* e) {
             e[35] = 0x20;
             UCHAR* d = e + 54;
             d[0] = 0x0E, d[1] = 0x1F; // 79.5 MHz
             d[2] = 0x00, d[4] = 0x50; // 1280
             d[5] = 0x00, d[7] = 0x30; // 768
         },
         3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetCR(0x3F, 0x02);
        // The CRT gets FALSE, which forces the fallback to the DAC comparator. Bit 7 of byte 20
        // marks a digital input; without it the sink counts as analogue and no DVI is reported, as
        // in the test above. The lambda refers to the current row and is replaced on each pass.
        g_edid = [&](UCHAR device, UCHAR* buffer) -> BOOLEAN {
            if (device == CBIOS_D_CRT) {
                return FALSE;
            }
            buffer[20] = 0x80;
            r.fill(buffer);
            return TRUE;
        };
        model.ClearLog();
        const CBIOS_REG_PACKET p = Call(0x4F14, 0x0004);
        EXPECT_EQ(p.Ecx, ULONG{CBIOS_D_CRT | CBIOS_D_DVI});
        // The size code goes into the high nibble and the low nibble keeps its 2: the 1600x1200
        // row leaves 0x62.
        EXPECT_EQ(CR(0x3F), r.code << 4 | 0x02);
        EXPECT_EQ(model.WritesTo(File::Sr, 0x40).size(), 2u) << "comparator enabled and disabled";
    }
    // With the comparator reading clear and no EDID from either device, neither path can report a
    // display, so the device mask is empty.
    model.SetInputStatus0(0x00);
    g_edid = [](UCHAR, UCHAR*) -> BOOLEAN { return FALSE; };
    EXPECT_EQ(Call(0x4F14, 0x0004).Ecx, 0u);
}

// ---------------------------------------------------------------- POST
TEST_F(CbiosDTest, PostLeavesTheStateRegisters) {
    // The values tie in with other tests: 0x01 is the CRT alone, 0x44 holds memory clock code 4
    // with displays on, 0x22 is size code 2 (1024x768) in both nibbles, and 4 in SR39 stands for
    // 16 MB. The two low miscellaneous output bits select the colour port addresses and enable
    // video memory access.
    CbiosPost_D(ctx.get());
    EXPECT_EQ(CR(0x3B), 0x01);
    EXPECT_EQ(CR(0x3D), 0x44);
    EXPECT_EQ(CR(0x3E), 0x00);
    EXPECT_EQ(CR(0x3F), 0x22);
    EXPECT_EQ(CR(0x4E), 0x10);
    EXPECT_EQ(SR(0x39), 0x04);
    EXPECT_EQ(SR(0x10), 0x01);
    EXPECT_EQ(model.MiscOutput() & 0x03, 0x03);
    EXPECT_EQ(orx_test::DecodePllD(model, 0x47), 200454520u);
    EXPECT_EQ(CbiosReadPll_D(ctx.get(), CBIOS_D_PLL_ENGINE), 200454520u);
}

TEST_F(CbiosDTest, PostWithoutRegistersDoesNothing) {
    // A context without mapped registers must return before the first port access. The log is
    // cleared first because creating the context may have left entries in it.
    ctx->pMmioBase = nullptr;
    model.ClearLog();
    CbiosPost_D(ctx.get());
    EXPECT_TRUE(model.Log().empty());
}

// ---------------------------------------------------------------- mode set
struct DualModeCase {
    const char* what;
    uint8_t cr3b, sr39, sr3a, cr3d, cr4e;
    ULONG mode;
    ULONG eax;
};

TEST_F(CbiosDTest, ModeSetChecks) {
    // 2048 x 1536 x 4 is 12 MB, which fits 16 MB but not 8 MB. The memory clock limits size, depth
    // and refresh together: at code 3, 1920x1440x16 passes at 60 Hz and not at 75. Code 14
    // converts to no rate at all, while code 1 is 56 Hz, for which 640x480 has no timing row; both
    // are refused.
    const DualModeCase cases[] = {
        {"2048x1536x32 in 16 MB", 0x01, 4, 0, 0x54, 0x10, 0x159, kOk},
        {"2048x1536x32 in 8 MB", 0x01, 2, 0, 0x54, 0x10, 0x159, kRefused},
        {"unknown mode", 0x01, 4, 0, 0x44, 0x10, 0x100, kRefused},
        {"no device", 0x00, 4, 0, 0x44, 0x10, 0x111, kRefused},
        {"CRT and TV as one display", 0x05, 4, 0, 0x44, 0x50, 0x111, kRefused},
        {"three devices", 0x87, 4, 0, 0x44, 0x50, 0x111, kRefused},
        {"TV without encoder", 0x04, 4, 0, 0x44, 0x10, 0x111, kRefused},
        {"1920x1440x16 at 75, slow memory", 0x01, 4, 5, 0x34, 0x10, 0x19A, kRefused},
        {"1920x1440x16 at 60, slow memory", 0x01, 4, 0, 0x34, 0x10, 0x19A, kOk},
        {"1600x1200x32 at 60, slow memory", 0x01, 4, 0, 0x34, 0x10, 0x124, kRefused},
        {"1600x1200x32 at 60, code 4", 0x01, 4, 0, 0x44, 0x10, 0x124, kOk},
        {"1920x1440x32 at 60, code 4", 0x01, 4, 0, 0x44, 0x10, 0x19B, kRefused},
        {"1920x1440x32 at 60, code 5", 0x01, 4, 0, 0x54, 0x10, 0x19B, kOk},
        {"refresh code without a rate", 0x01, 4, 14, 0x44, 0x10, 0x111, kRefused},
        {"rate without a row", 0x01, 4, 1, 0x44, 0x10, 0x111, kRefused},
    };
    for (const DualModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Posted();
        // Set after the POST, which would overwrite them, and before the log is cleared, so that
        // the test's own writes are not counted against the mode set. A refusal has to come before
        // the first data write, which means that every check in the driver must precede the
        // programming.
        SetCR(0x3B, c.cr3b), SetSR(0x39, c.sr39), SetSR(0x3A, c.sr3a), SetCR(0x3D, c.cr3d), SetCR(0x4E, c.cr4e);
        model.ClearLog();
        const CBIOS_REG_PACKET p = Call(0x4F02, c.mode);
        EXPECT_EQ(p.Eax, c.eax);
        if (c.eax == kRefused) {
            EXPECT_EQ(DataWrites(), 0u) << "register written before the refusal";
        } else {
            const CBIOS_D_MODE_ROW* mode = CbiosFindMode_D(c.mode);
            EXPECT_EQ(CR(0x49), mode->bModeByte);
            const CBIOS_D_TIMING_ROW* row =
                CbiosFindTiming_D(CBIOS_D_CRT, mode->wWidth, mode->wHeight, CbiosRefreshRate_D(c.sr3a));
            ASSERT_NE(row, nullptr);
            const auto* v = row->wValues;
            const orx_test::DecodedTimingD d = orx_test::DecodeIga1D(model);
            EXPECT_EQ(d.HTotal, v[0]);
            EXPECT_EQ(d.HDisplayEnd, v[1]);
            EXPECT_EQ(d.HBlankStart, v[2]);
            // The table stores blank and sync as start and length, but the decoder reports
            // absolute ends, so the two values are added. The same holds for the vertical pair and
            // for sync.
            EXPECT_EQ(d.HBlankEnd, v[2] + v[3]);
            // The first controller's sync start register holds 8 bits of character clocks (up to 2040 pixels).
            if (v[4] / 8 < 256) {
                EXPECT_EQ(d.HSyncStart, v[4]);
                EXPECT_EQ(d.HSyncEnd, v[4] + v[5]);
            }
            EXPECT_EQ(d.VTotal, v[6]);
            EXPECT_EQ(d.VDisplayEnd, v[7]);
            EXPECT_EQ(d.VBlankStart, v[8]);
            EXPECT_EQ(d.VBlankEnd, v[8] + v[9]);
            EXPECT_EQ(d.VSyncStart, v[10]);
            EXPECT_EQ(d.VSyncEnd, v[10] + v[11]);
            // The test's decoder and the driver's reader have to agree on the same bytes. The next
            // check then compares the result with the row's clock, so an error shared by both
            // readers would still show.
            EXPECT_EQ(orx_test::DecodePllD(model, 0x44), CbiosReadPll_D(ctx.get(), CBIOS_D_PLL_IGA1));
            EXPECT_NEAR(orx_test::DecodePllD(model, 0x44), row->ulPixelClock, row->ulPixelClock * 0.005);
        }
    }
}

// The decoded controller equals the timing row.
void ExpectTiming(const orx_test::DecodedTimingD& d, const std::array<int, 8>& want) {
    EXPECT_EQ(d.HTotal, want[0]);
    EXPECT_EQ(d.HDisplayEnd, want[1]);
    EXPECT_EQ(d.HSyncStart, want[2]);
    EXPECT_EQ(d.HSyncEnd, want[3]);
    EXPECT_EQ(d.VTotal, want[4]);
    EXPECT_EQ(d.VDisplayEnd, want[5]);
    EXPECT_EQ(d.VSyncStart, want[6]);
    EXPECT_EQ(d.VSyncEnd, want[7]);
}

TEST_F(CbiosDTest, ModeSetProgramsTheCrtControllerWithVesaTimings) {
    struct Row {
        ULONG mode, refreshCode;
        std::array<int, 8> vesa; // published: total, active, sync start, sync end; horizontal then vertical
        int blankStart, blankEnd;
        uint32_t clockHz;
    };
    // Rates follow from the numbers: 49.5 MHz over 1056 x 625 is 75 Hz, the rate of refresh code
    // 5. In the 640x480 row blanking starts 8 pixels after the active area and ends 8 before the
    // total; in the other two it fills the whole gap.
    const Row rows[] = {
        {0x111, 0, {800, 640, 656, 752, 525, 480, 490, 492}, 648, 792, 25175000},
        {0x118, 0, {1344, 1024, 1048, 1184, 806, 768, 771, 777}, 1024, 1344, 65000000},
        {0x115, 5, {1056, 800, 816, 896, 625, 600, 601, 604}, 800, 1056, 49500000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        Posted();
        SetSR(0x3A, static_cast<uint8_t>(r.refreshCode));
        ASSERT_EQ(Call(0x4F02, r.mode).Eax, kOk);
        const orx_test::DecodedTimingD d = orx_test::DecodeIga1D(model);
        ExpectTiming(d, r.vesa);
        EXPECT_EQ(d.HBlankStart, r.blankStart);
        EXPECT_EQ(d.HBlankEnd, r.blankEnd);
        const CBIOS_D_MODE_ROW* mode = CbiosFindMode_D(r.mode);
        const CBIOS_D_TIMING_ROW* row =
            CbiosFindTiming_D(CBIOS_D_CRT, mode->wWidth, mode->wHeight, CbiosRefreshRate_D(r.refreshCode));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(d.VBlankStart, row->wValues[8]);
        EXPECT_EQ(d.VBlankEnd, row->wValues[8] + row->wValues[9]);
        EXPECT_NEAR(orx_test::DecodePllD(model, 0x44), r.clockHz, r.clockHz * 0.005);
        // Fetch counts units of 16 bytes and offset units of 8, and both spill into a second
        // register. For mode 0x118 the pitch is 4096, so the fetch is 256 (SR1C 0, SR1D 1) and the
        // offset 512 (CR13 0, 2 in the top bits of CR35).
        EXPECT_EQ(SR(0x1C) | (SR(0x1D) & 3) << 8, mode->wBytesPerLine / 16);
        EXPECT_EQ(CR(0x13) | (CR(0x35) >> 5) << 8, mode->wBytesPerLine / 8);
        EXPECT_EQ(CR(0x17) & 0x80, 0x80);
        EXPECT_EQ(CR(0x36) & 0x30, 0) << "CRT on";
        EXPECT_EQ(CR(0x6A) & 0xC0, 0x40) << "one display on IGA1";
        EXPECT_EQ(SR(0x01) & 0x20, 0);
        // Bit 5 of the attribute index gives the palette back to the display. A mode set that ends
        // without it would leave a VGA screen blank even with correct timings.
        EXPECT_EQ(model.ArIndex(), 0x20);
    }
}

TEST_F(CbiosDTest, ModeSetKeepsDisplaysSwitchedOffThroughPower) {
    Posted();
    // The off state is remembered in bit 3 of CR3D, and the mode set reads it back rather than
    // switching displays on as a matter of course.
    Call(0x4F10, 0x0101);
    ASSERT_EQ(Call(0x4F02, 0x111).Eax, kOk);
    EXPECT_EQ(CR(0x36) & 0x30, 0x30);
    EXPECT_EQ(CR(0x3D) & 0x08, 0x08);
}

TEST_F(CbiosDTest, TwoDisplaysPutTheCrtOnIga1AndTheTvOnIga2) {
    Posted();
    // 0x85 is CRT plus TV as two displays. Bit 6 of CR4E has to be set as well: with 0x10 there,
    // the TV case in ModeSetChecks is refused.
    SetCR(0x3B, 0x85);
    SetCR(0x4E, 0x50);
    ASSERT_EQ(Call(0x4F02, 0x117).Eax, kOk);
    ExpectTiming(orx_test::DecodeIga1D(model), {1344, 1024, 1048, 1184, 806, 768, 771, 777});
    // The TV's controller has its fetch, offset and depth only.
    EXPECT_EQ(CR(0x65) | ((CR(0x67) >> 2) & 3) << 8, 2048 / 16);
    EXPECT_EQ(CR(0x66) | (CR(0x67) & 3) << 8, 2048 / 8);
    // The top two bits of CR67 carry the depth of the second controller, and 0x40 goes with this
    // 16-bit mode. The pitch of 2048 bytes is 1024 pixels at two bytes each.
    EXPECT_EQ(CR(0x67) & 0xC0, 0x40);
    EXPECT_EQ(CR(0x6A) & 0xC0, 0xC0);
    EXPECT_EQ(CR(0x6C) & 0xE1, 0x81) << "TV on IGA2";
    EXPECT_EQ(SR(0x16) & 0x40, 0);
}

TEST_F(CbiosDTest, ConfigurationSetUsesTheCurrentModeAndRefusesAnUnknownOne) {
    Posted();
    SetCR(0x49, 0x33); // 640x480x16
    SetCR(0x3F, 0x22);
    SetCR(0x3E, 0x10); // the IGA2 kind is a panel
    SetCR(0x4A, 0x00);
    SetCR(0x4E, 0x00);                                     // no panel expansion
    CBIOS_REG_PACKET p = Call(0x4F14, 0x8003, 0x83, 0, 0); // panel on IGA2, CRT on IGA1
    EXPECT_EQ(p.Eax, kOk);
    EXPECT_EQ(CR(0x49), 0x33);
    // CR49 names the current mode and CR4F receives the byte of the mode that a configuration set
    // applied. They match here because Edx 0 asks for the current mode.
    EXPECT_EQ(CR(0x4F), 0x33);
    ExpectTiming(orx_test::DecodeIga1D(model), {800, 640, 656, 752, 525, 480, 490, 492});
    // The 1024x768 panel shows the 640x480 mode centred in its own timing.
    const orx_test::DecodedTimingD panel = orx_test::DecodeIga2D(model);
    // Total and clock stay those of the 1024x768 panel, and just the active area shrinks. Half of
    // the spare width is 192 and half of the spare height 144, so blanking starts at 832 and 624.
    EXPECT_EQ(panel.HTotal, 1344);
    EXPECT_EQ(panel.HDisplayEnd, 640);
    EXPECT_EQ(panel.HBlankStart, 640 + (1024 - 640) / 2);
    EXPECT_EQ(panel.VDisplayEnd, 480);
    EXPECT_EQ(panel.VBlankStart, 480 + (768 - 480) / 2);
    EXPECT_EQ(panel.VTotal, 806);
    EXPECT_EQ(orx_test::DecodePllD(model, 0x4A), orx_test::DecodePllD(model, 0x4A));
    EXPECT_NEAR(orx_test::DecodePllD(model, 0x4A), 65000000, 65000000 * 0.005);
    EXPECT_EQ(CR(0x6A) & 0xC0, 0xC0);

    // Mode byte 0x01 matches no table row, so a set that relies on the current mode has nothing to
    // apply and must refuse before any data write.
    SetCR(0x49, 0x01);
    model.ClearLog();
    p = Call(0x4F14, 0x8003, 0x01, 0, 0);
    EXPECT_EQ(p.Eax, kRefused);
    EXPECT_EQ(DataWrites(), 0u);
    // A valid current mode is put back so that the two refusals that follow come from the
    // configuration and the refresh code, not from the mode. The last call names mode 0x115 in
    // Edx, which takes the place of the current one and is stored as 0x39.
    SetCR(0x49, 0x33);
    EXPECT_EQ(Call(0x4F14, 0x8003, 0x05, 0, 0).Eax, kRefused) << "no one-display form";
    EXPECT_EQ(Call(0x4F14, 0x8003, 0x01, 0, 15).Eax, kRefused) << "refresh code without a rate";
    EXPECT_EQ(Call(0x4F14, 0x8003, 0x01, 0x115, 0).Eax, kOk);
    EXPECT_EQ(CR(0x4F), 0x39) << "the one-display form names its mode too";
}

TEST_F(CbiosDTest, RoutingAndPortsFollowTheDisplayKinds) {
    struct Row {
        const char* what;
        uint8_t cl, cr3e;
        uint8_t cr6a, cr6c, sr16, sr1e, sr2aPorts;
    };
    // Bits 6-7 of CR6A read 0x40 for one display and 0xC0 for two. CR6C changes for the TV on IGA2
    // alone. The DVI or panel on the second group shows as 0x30 in SR1E, the TV's port as 0x0C in
    // SR2A. The masks in the checks leave the other bits of these registers open.
    const Row rows[] = {
        {"CRT alone", 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00},
        {"DVI on IGA1, LVDS second group", 0x20, 0x09, 0x40, 0x00, 0x00, 0x30, 0x00},
        {"panel on IGA2 and CRT, second group", 0x83, 0x90, 0xC0, 0x00, 0x00, 0x30, 0x00},
        {"CRT with TV, second group", 0x85, 0x09, 0xC0, 0x81, 0x00, 0x00, 0x0C},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Posted();
        // The configuration set takes its mode from CR49 because Edx is 0. Size code 0 is 640x480,
        // the same as this mode, so no centring comes into these cases.
        SetCR(0x49, 0x33);
        SetCR(0x3E, r.cr3e);
        SetCR(0x4E, 0x50);
        SetCR(0x3F, 0x00);
        ASSERT_EQ(Call(0x4F14, 0x8003, r.cl, 0, 0).Eax, kOk);
        EXPECT_EQ(CR(0x6A) & 0xC0, r.cr6a);
        EXPECT_EQ(CR(0x6C) & 0xE1, r.cr6c);
        EXPECT_EQ(SR(0x16) & 0x40, r.sr16);
        EXPECT_EQ(SR(0x1E) & 0xF0, r.sr1e);
        EXPECT_EQ(SR(0x2A) & 0x0F, r.sr2aPorts);
    }
}

TEST_F(CbiosDTest, AttributeWriteWaitsForRetraceAndIsBounded) {
    // The script makes the retrace bit toggle, with 3 low reads and then 2 high ones, so the wait
    // has to go through a real edge and cannot pass on the first read.
    model.SetRetraceScript({plat::adapter::StatusScript::Toggle, 3, 2, true});
    model.ClearLog();
    CbiosWriteAttribute_D(ctx.get(), 0x10, 0xFF, 0x01);
    EXPECT_EQ(model.Get(File::Ar, 0x10), 0x01);
    // Flip-flop reset, index, old value, reset, the retrace polls (runs of status reads collapsed), then the
    // index and the new value.
    std::vector<std::string> seq;
    char text[24];
    for (const auto& e : model.Events()) {
        using plat::adapter::Reg;
        const bool write = e.dir == plat::adapter::Dir::Write;
        if (e.reg == Reg::InputStatus1) {
            std::snprintf(text, sizeof text, "status");
        } else if (e.reg == Reg::ArIndex && write) {
            std::snprintf(text, sizeof text, "index %02X", unsigned(e.value));
        } else if (e.reg == Reg::ArData) {
            std::snprintf(text, sizeof text, "%s %02X", write ? "write" : "read", unsigned(e.value));
        } else {
            continue;
        }
        // The number of polls depends on the script, so a run of status reads is folded into one
        // entry and the expected list stays independent of it.
        const bool repeatedStatus = !seq.empty() && seq.back() == "status" && seq.back() == text;
        if (!repeatedStatus) {
            seq.emplace_back(text);
        }
    }
    // The index is sent twice for a reason: each read of input status 1 resets the attribute
    // flip-flop, so after the retrace polls the next write counts as an index again. Without the
    // second index the value would be taken for one.
    EXPECT_EQ(seq, (std::vector<std::string>{"status", "index 10", "read 00", "status", "index 10", "write 01"}));
    // The polls saw the bit clear and then set: 3 low reads then 1 high read at least.
    EXPECT_GE(model.EventsOf(plat::adapter::Reg::InputStatus1).size(), 2u + 4u);

    // The timeout counter takes no context and may already have counted elsewhere, so the test
    // compares the difference. With the bit stuck low the wait must give up, count one timeout and
    // still write the value.
    const ULONG before = CbiosRetraceTimeouts_D();
    model.SetRetraceScript({plat::adapter::StatusScript::StuckLow});
    CbiosWriteAttribute_D(ctx.get(), 0x10, 0xFF, 0x02);
    EXPECT_EQ(CbiosRetraceTimeouts_D(), before + 1);
    EXPECT_EQ(model.Get(File::Ar, 0x10), 0x02) << "the write goes ahead";
}

// ---------------------------------------------------------------- TV encoder data blocks
TEST(CbiosTvCapsOfAnswer, TwoDisplaysFromBit27AndTheSecondPortFromTheEncoderKindByte) {
    struct Row {
        ULONG ebx, ecx;
        bool twoDisplays, secondPort;
    };
    // Bit 27 is 0x08000000, which 0x98000001 has and 0x90000001 lacks. The encoder kind is the
    // second byte of Ecx: 0x08, 0x0B, 0x0D and 0x0E have a second port, 0x09 and 0x0C do not. A
    // kind placed in the low byte is ignored, and so are bits above the second byte, as 0x0F0E00
    // shows.
    const Row rows[] = {
        {0x98000001, 0x0000, true, false}, {0x90000001, 0x0800, false, true}, {0x08000000, 0x0B00, true, true},
        {0x00000000, 0x0D00, false, true}, {0, 0x0E00, false, true},          {0, 0x0900, false, false},
        {0, 0x0C00, false, false},         {0, 0x000E, false, false},         {0, 0x0F0E00, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.ebx << " " << r.ecx);
        CBIOS_REG_PACKET answer{};
        answer.Ebx = r.ebx, answer.Ecx = r.ecx;
        const CBIOS_D_TV_CAPS caps = CbiosTvCapsOfAnswer_D(answer);
        EXPECT_EQ(caps.bTwoDisplays, r.twoDisplays);
        EXPECT_EQ(caps.bSecondPort, r.secondPort);
    }
}

// A data block with every part: encoder registers 0-47 and 74-100, the IGA1 part (length byte first) and the
// IGA2 part behind it, connector lists and the composite list; expectations follow the block's layout.
TEST_F(CbiosDTest, TvDataBlockProgramsTheEncoderAndTheTvController) {
    // 48 bytes for registers 0-47 and 27 for 74-100. The values rise by 3 from 0x11 to 0xEF
    // without wrapping, so no two registers share one and a byte sent to the wrong register is
    // noticed.
    std::vector<UCHAR> registers(48 + 27);
    for (size_t i = 0; i < registers.size(); ++i) {
        registers[i] = static_cast<UCHAR>(0x11 + 3 * i);
    }
    const UCHAR iga1Length = 18;
    registers.push_back(iga1Length);
    for (UCHAR k = 0; k < iga1Length; ++k) {
        registers.push_back(static_cast<UCHAR>(0xA0 + k)); // bytes 13 (CR33) 0xAD: bit 5 set; 14 (CR47) 0xAE
    }
    for (UCHAR k = 0; k < 20; ++k) {
        registers.push_back(static_cast<UCHAR>(0xC0 + k));
    }
    // Offsets inside the block: the length byte is at 75, the IGA1 part starts at 76 and, 18 bytes
    // later, the IGA2 part at 94. The second part is found through that length, so the two must
    // agree.
    const size_t iga1At = 48 + 27 + 1;
    const size_t iga2At = iga1At + iga1Length;
    // A list starts with its number of pairs, followed by register index and value for each. The
    // item number is the CR4D bit that selects the list.
    const std::vector<UCHAR> connector3 = {2, 0x40, 0x01, 0x41, 0x02}; // item 3: CR4D bit 3
    const std::vector<UCHAR> connector5 = {1, 0x50, 0x05};             // item 5: CR4D bit 5
    const std::vector<UCHAR> composite = {1, 0x60, 0x06};
    const CBIOS_D_TV_ITEM block[] = {
        {CBIOS_D_TV_ITEM_REGISTERS, registers.data(), ULONG(registers.size())},
        {3, connector3.data(), ULONG(connector3.size())},
        {5, connector5.data(), ULONG(connector5.size())},
        {CBIOS_D_TV_ITEM_COMPOSITE, composite.data(), ULONG(composite.size())},
        {CBIOS_D_TV_ITEM_END, nullptr, 0},
    };

    struct Case {
        const char* what;
        int iga;
        ULONG kind;     // encoder kind
        UCHAR cr4d;     // TV output type
        UCHAR cr4b;     // bit 7: composite list on the first family
        bool first;     // first standard family
        bool two, port; // capability answer
        UCHAR reg14;    // encoder register 14, written last
    };
    // Register 14 is worked out from encoder kind and output type, not copied: the block's own
    // byte 14 is 0x3B and is expected nowhere. The cases also vary the standard family, the second
    // port and the IGA, since each of them switches a different step on or off.
    const Case cases[] = {
        {"IGA2, kind 2, output 1 composite, second port with two displays", 1, 2, 0x01, 0x80, true, true, true, 7},
        {"IGA2, kind 14, output 2, second port without two displays", 1, 14, 0x02, 0x80, true, false, true, 0x0F},
        {"IGA2, kind 8, output 8: connector of bit 3", 1, 8, 0x08, 0x80, true, false, false, 8},
        {"IGA2, kind 5, output 0x28: connector of bit 5 wins", 1, 5, 0x28, 0x00, true, true, false, 0},
        {"IGA2, kind 7, output 1 on the second family: no composite list", 1, 7, 0x01, 0x80, false, false, false, 7},
        {"IGA1, kind 14, output 3: CR47 from the block", 0, 14, 0x03, 0x80, false, false, false, 0x07},
        {"IGA1, kind 13, output 32: connector of bit 5", 0, 13, 0x20, 0x80, true, false, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Posted();
        // This context field is where the routine finds the encoder kind, so it has to be set
        // before the call, and after Posted.
        ctx->ulBackEndDWord = c.kind;
        SetCR(0x4D, c.cr4d), SetCR(0x4B, c.cr4b);
        SetCR(0x96, 0x0A), SetCR(0x97, 0x0B), SetCR(0x9B, 0x0C), SetCR(0x79, 0xFF), SetCR(0x47, 0x31);
        SetCR(0x33, 0x00), SetCR(0x11, 0x80);
        g_encoderRecorded = true;
        g_encoderWrites.clear();
        // The composite step reads register 17 before changing it, and the image would otherwise
        // carry values over from the case before. Recording starts after the POST, so the list
        // holds just the writes of the call under test.
        g_encoderRegs.fill(0);
        CbiosApplyTvData_D(ctx.get(), c.iga, block, c.first, CBIOS_D_TV_CAPS{c.two, c.port}, 1);

        // The encoder, in order: registers 0-47 but 14, 74-100, (IGA2) register 7 on kinds 1, 2, 7, 8, 13, the
        // composite list, the connector list of the highest of CR4D bits 2-5, register 14 last.
        std::vector<std::pair<UCHAR, UCHAR>> expected;
        for (UCHAR r = 0; r < 48; ++r) {
            if (r != 14) {
                expected.emplace_back(r, registers[r]);
            }
        }
        for (UCHAR k = 0; k < 27; ++k) {
            expected.emplace_back(UCHAR(74 + k), registers[48 + k]);
        }
        const bool writesSeven = c.kind == 1 || c.kind == 2 || c.kind == 7 || c.kind == 8 || c.kind == 13;
        // Register 7 is then written a second time, with 0xD3 from byte 19 of the IGA2 part
        // replacing the value from the register block. Kinds 5 and 14 keep the first value.
        if (c.iga == 1 && writesSeven) {
            expected.emplace_back(7, registers[iga2At + 19]);
        }
        // Three conditions must hold together: composite output (bit 0 of CR4D), the first
        // standard family, and bit 7 of CR4B. Register 17 first gets bit 3 added to what the block
        // left there: 0x44 becomes 0x4C.
        if ((c.cr4d & 1) && c.first && (c.cr4b & 0x80)) {
            expected.emplace_back(17, registers[17] | 0x08); // read back as the register block left it
            expected.emplace_back(0x60, 0x06);
        }
        // One connector list is sent at most, taken from the highest output bit. Output 0x28 has
        // bits 5 and 3 set, and just the list of item 5 goes out.
        if (c.cr4d & 0x20) {
            expected.emplace_back(0x50, 0x05);
        } else if (c.cr4d & 0x08) {
            expected.emplace_back(0x40, 0x01);
            expected.emplace_back(0x41, 0x02);
        }
        expected.emplace_back(14, c.reg14);
        EXPECT_EQ(g_encoderWrites, expected);

        if (c.iga == 1) {
            for (UCHAR k = 0; k < 16; ++k) {
                EXPECT_EQ(CR(0x80 + k), registers[iga2At + k]) << "CR" << std::hex << 0x80 + k;
            }
            // The last used byte of the part gets bit 0 forced on, which switches the TV path on:
            // 0xD2 becomes 0xD3. For IGA1 the same is done with byte 17.
            EXPECT_EQ(CR(0x6C), registers[iga2At + 18] | 0x01);
            EXPECT_EQ(CR(0x96), 0x1A) << "the port on IGA2";
            // The high nibble names the IGA and the low nibble is kept, so 0x0B becomes 0x1B. A
            // second port uses CR97 when there can be two displays and CR9B when not; the register
            // not chosen keeps its value.
            EXPECT_EQ(CR(0x97), c.port && c.two ? 0x1B : 0x0B);
            EXPECT_EQ(CR(0x9B), c.port && !c.two ? 0x1C : 0x0C);
            EXPECT_EQ(CR(0x79), 0xFE);
        } else {
            // The thirteen CRTC registers that bytes 0-12 feed, in block order; the numbers have
            // gaps. CR11 is not among them, because its bit 7 write-protects CR00 to CR07: it has
            // to be lifted before these writes and put back afterwards.
            const UCHAR crtc[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x10, 0x12, 0x15, 0x16};
            for (size_t k = 0; k < std::size(crtc); ++k) {
                EXPECT_EQ(CR(crtc[k]), registers[iga1At + k]) << "CR" << std::hex << int(crtc[k]);
            }
            // Byte 13 is 0xAD, but just its bit 5 reaches CR33, so 0x00 becomes 0x20 and the rest
            // of the byte does not show up.
            EXPECT_EQ(CR(0x33), 0x20) << "bit 5 of byte 13";
            // Kind 14 takes bits 7, 6 and 3 of byte 14 (0xAE: 0x88); bit 0 is set again after the writes.
            EXPECT_EQ(CR(0x47), c.kind == 14 ? ((0x31 & ~0xC8) | (0xAE & 0xC8) | 0x01) : 0x31);
            EXPECT_EQ(CR(0x11) & 0x80, 0x80) << "the CRTC protection is back";
            EXPECT_EQ(CR(0x6C), registers[iga1At + 17] | 0x01);
            EXPECT_EQ(CR(0x96), 0x0A) << "the port on IGA1";
            EXPECT_EQ(CR(0x97), 0x0B);
            EXPECT_EQ(CR(0x79), 0xFF);
        }
    }
}

// The one chip whose TV port select is rewritten: device 0x3230 at TV timing index 6 with an encoder of kind 14
// (CR97, and flag bit 4 or 5 needed) or 15 (CR96) whose setting is 2 and whose two state words read 2 together.
// The whole register becomes the IGA in bits 4-7; every other combination leaves both registers alone.
TEST_F(CbiosDTest, TvPortSelectOfTheOneChipNamesTheIga) {
    // Three bytes hold no IGA part, so the usual port nibble step does not run and any change to
    // CR96 or CR97 comes from the chip's own port select.
    const std::vector<UCHAR> registers = {1, 2, 3};
    const CBIOS_D_TV_ITEM block[] = {
        {CBIOS_D_TV_ITEM_REGISTERS, registers.data(), ULONG(registers.size())},
        {CBIOS_D_TV_ITEM_END, nullptr, 0},
    };
    struct Case {
        const char* what;
        ULONG device, timing, kind, setting, state0, state1;
        UCHAR flags;
        int iga;
        UCHAR cr96, cr97; // expected afterwards (0xA5 and 0x5A before)
    };
    // The two state words are joined as first << 8 | second, so 0 and 2 read 2, while 1 and 2 read
    // 0x102 and fail. The flags 0xCF have every bit but 4 and 5. In the matching rows 0xA5 turns
    // into 0x10 or 0x00: the low nibble is not kept, unlike in the usual port step.
    const Case cases[] = {
        {"kind 14, flag bit 4, IGA2", 0x3230, 6, 14, 2, 0, 2, 0x10, 1, 0xA5, 0x10},
        {"kind 14, flag bit 5, IGA1", 0x3230, 6, 14, 2, 0, 2, 0x20, 0, 0xA5, 0x00},
        {"kind 15 needs no flag, IGA2", 0x3230, 6, 15, 2, 0, 2, 0x00, 1, 0x10, 0x5A},
        {"kind 15, IGA1", 0x3230, 6, 15, 2, 0, 2, 0xFF, 0, 0x00, 0x5A},
        {"kind 14 without flag bits 4 and 5", 0x3230, 6, 14, 2, 0, 2, 0xCF, 1, 0xA5, 0x5A},
        {"another chip", 0x3231, 6, 15, 2, 0, 2, 0x30, 1, 0xA5, 0x5A},
        {"another timing index", 0x3230, 5, 15, 2, 0, 2, 0x30, 1, 0xA5, 0x5A},
        {"another encoder kind", 0x3230, 6, 13, 2, 0, 2, 0x30, 1, 0xA5, 0x5A},
        {"setting 1", 0x3230, 6, 15, 1, 0, 2, 0x30, 1, 0xA5, 0x5A},
        {"state words 2 and 0 read 0x200", 0x3230, 6, 15, 2, 2, 0, 0x30, 1, 0xA5, 0x5A},
        {"state words 1 and 2 read 0x102", 0x3230, 6, 14, 2, 1, 2, 0x30, 1, 0xA5, 0x5A},
        {"nothing set", 0x3230, 6, 15, 0, 0, 0, 0x00, 1, 0xA5, 0x5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Posted();
        ctx->ulPciDeviceId = c.device;
        ctx->ulBackEndDWord = c.kind;
        ctx->ulTvEncoderSetting = c.setting;
        ctx->ulTvEncoderState[0] = c.state0;
        ctx->ulTvEncoderState[1] = c.state1;
        ctx->bTvEncoderFlags = c.flags;
        SetCR(0x4D, 0x00), SetCR(0x6C, 0x00), SetCR(0x96, 0xA5), SetCR(0x97, 0x5A);
        g_encoderRecorded = true;
        g_encoderWrites.clear();
        CbiosApplyTvData_D(ctx.get(), c.iga, block, true, CBIOS_D_TV_CAPS{false, false}, c.timing);
        EXPECT_EQ(CR(0x96), c.cr96);
        EXPECT_EQ(CR(0x97), c.cr97);
        EXPECT_EQ(CR(0x6C) & 0x01, 0x01) << "the TV path is on either way";
        // Checked with ASSERT because back() on an empty vector is undefined behaviour, and a
        // plain EXPECT would carry on into it.
        ASSERT_FALSE(g_encoderWrites.empty());
        EXPECT_EQ(g_encoderWrites.back().first, 14) << "encoder register 14 stays the last write";
    }
}

// A block cut short writes what it holds and nothing past it; a list whose count runs past its bytes stops at
// its last whole pair. Steps 7 and 8 still run.
TEST_F(CbiosDTest, ShortTvDataBlocksStayInsideTheirBytes) {
    const std::vector<UCHAR> registers = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The pair 0x40, 0x01 is complete, whereas 0x41 has no value after it. The byte count limits
    // the walk, not the announced five, so the lone index must not be sent.
    const std::vector<UCHAR> connector = {5, 0x40, 0x01, 0x41}; // five pairs announced, one whole
    const CBIOS_D_TV_ITEM block[] = {
        {CBIOS_D_TV_ITEM_REGISTERS, registers.data(), ULONG(registers.size())},
        {2, connector.data(), ULONG(connector.size())},
        {CBIOS_D_TV_ITEM_END, nullptr, 0},
    };
    Posted();
    ctx->ulBackEndDWord = 7;
    SetCR(0x4D, 0x04), SetCR(0x6C, 0x00), SetCR(0x80, 0xEE), SetCR(0x96, 0x0A);
    g_encoderRecorded = true;
    g_encoderWrites.clear();
    CbiosApplyTvData_D(ctx.get(), 1, block, true, CBIOS_D_TV_CAPS{true, true}, 1);
    std::vector<std::pair<UCHAR, UCHAR>> expected;
    // Kind 7 would normally write register 7 again from the IGA2 part. That part is absent, so
    // register 7 appears once, with the block's own value 8.
    for (UCHAR r = 0; r < 10; ++r) {
        expected.emplace_back(r, registers[r]);
    }
    expected.emplace_back(0x40, 0x01);
    expected.emplace_back(14, 0); // kind 7 with output 4: 0
    EXPECT_EQ(g_encoderWrites, expected);
    EXPECT_EQ(CR(0x80), 0xEE) << "no IGA2 part in the block";
    EXPECT_EQ(CR(0x96), 0x0A) << "the port nibble needs the IGA parts";
    EXPECT_EQ(CR(0x6C), 0x01);

    // No block, or an IGA other than 0 and 1: nothing at all.
    g_encoderWrites.clear();
    model.ClearLog();
    CbiosApplyTvData_D(ctx.get(), 1, nullptr, true, {}, 1);
    // An IGA number that names no controller stops the routine before the encoder is touched, just
    // as a null block does; both the encoder list and the adapter's data writes have to stay
    // empty.
    CbiosApplyTvData_D(ctx.get(), 2, block, true, {}, 1);
    EXPECT_TRUE(g_encoderWrites.empty());
    EXPECT_EQ(DataWrites(), 0u);
}

} // namespace
} // namespace cbios_test
