// The INT 10h dispatcher of back-ends A, B and C and the handlers built on the context and the mode tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_services.h"

namespace cbios_test {
namespace {

using plat::adapter::File;

// ---------------------------------------------------------------- recording handlers

std::vector<CBIOS_REG_PACKET> g_reached;
// The value RecordingHandler leaves in EAX. It is shared by the whole test program, so SetUp puts
// it back to CBIOS_EAX_DONE; otherwise a failure answer chosen by one test would leak into the
// next.
ULONG g_recordingAnswer = CBIOS_EAX_DONE;

// Copies the packet before overwriting Eax, so g_reached holds the registers as the dispatcher
// passed them on, function code included, and not the answer.
void RecordingHandler(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet) {
    g_reached.push_back(*packet);
    packet->Eax = g_recordingAnswer;
}

// Puts a recording handler into one routing row for the life of the object.
class RowSwap {
public:
    // The routing comes in as const, but the row found in it is writable, so the swap changes the
    // shared table the dispatcher itself uses. When no row matches, row_ stays null and the object
    // does nothing; Found tells the two cases apart.
    RowSwap(const CBIOS_INT10_ROUTING& routing, USHORT code, USHORT sub, CBIOS_INT10_HANDLER handler = RecordingHandler)
        : row_(CbiosFindInt10Row(routing, code, sub)) {
        if (row_) {
            saved_ = row_->Handler;
            row_->Handler = handler;
        }
    }
    // The routing tables outlive the test, so the real handler has to go back. Doing it in the
    // destructor also covers a test that returns early from a failed ASSERT.
    ~RowSwap() {
        if (row_) {
            row_->Handler = saved_;
        }
    }
    // A copy would put the saved handler back when it dies, while the first object still counts on
    // its replacement being in place.
    RowSwap(const RowSwap&) = delete;
    RowSwap& operator=(const RowSwap&) = delete;
    bool Found() const { return row_ != nullptr; }

private:
    CBIOS_INT10_ROW* row_;
    // Holds a real handler only while row_ is not null; the destructor checks row_ and not this
    // field.
    CBIOS_INT10_HANDLER saved_ = nullptr;
};

const CBIOS_INT10_ROUTING& RoutingOf(BackEnd b) {
    return b == BackEnd::A ? g_CbiosRoutingA : b == BackEnd::B ? g_CbiosRoutingB : g_CbiosRoutingC;
}
const char* NameOf(BackEnd b) {
    return b == BackEnd::A ? "A" : b == BackEnd::B ? "B" : "C";
}

// ---------------------------------------------------------------- fixture tables

CBIOS_MODE_ENTRY Mode(USHORT w, USHORT h, UCHAR bpp, USHORT vbe, UCHAR number, UCHAR flags) {
    // Value initialisation leaves zero in whatever fields the next lines don't set, so two rows
    // built from the same arguments are equal.
    CBIOS_MODE_ENTRY m{};
    m.Width = w, m.Height = h, m.BitsPerPixel = bpp, m.VbeMode = vbe, m.ModeNumber = number;
    // The line length follows from width and depth: 640 at 16 bits gives 1280 bytes, and 800 at 4
    // bits gives 400. The product is formed as int, so only the quotient has to fit in the USHORT.
    m.BytesPerLine = static_cast<USHORT>(w * bpp / 8), m.BitsPerPixel2 = bpp, m.Flags = flags;
    return m;
}

// Sets just the fields the lookups and refresh enumerations are tested on. Sync positions and
// pixel clock stay zero, so these rows are not fit for a test that programs a timing.
CBIOS_TIMING_ENTRY Timing(USHORT w, USHORT h, UCHAR refresh, UCHAR flags = 0) {
    CBIOS_TIMING_ENTRY t{};
    t.Width = w, t.Height = h, t.Refresh = refresh, t.Flags = flags;
    return t;
}

class CbiosInt10Test : public CbiosTest {
protected:
    // The base SetUp has to run first because UseFixtureTables writes through ctx. Both tables are
    // rebuilt for each test, since some tests shrink, extend or replace modes_.
    void SetUp() override {
        CbiosTest::SetUp();
        g_reached.clear();
        g_recordingAnswer = CBIOS_EAX_DONE;
        // Tests name these rows by position, so the order matters: row 1 is 640 x 480 x 16 and row
        // 4 is 1024 x 768 x 8. Rows 4 and 5 share mode number 0x2C on purpose, to show that a
        // lookup by number stops at the earlier one.
        modes_ = {
            Mode(640, 480, 8, 0x101, 0x27, 0xBA),  Mode(640, 480, 16, 0x111, 0x28, 0xB2),
            Mode(800, 600, 4, 0x102, 0x2A, 0x06),  Mode(800, 600, 32, 0x115, 0x2B, 0x0E),
            Mode(1024, 768, 8, 0x105, 0x2C, 0xBA), Mode(1280, 1024, 8, 0x107, 0x2C, 0xBA), // reuses 0x2C
        };
        // Rows of one size stand next to each other: 0 to 2, 3 to 4 and 5 to 8. Flags 0xC0 on the
        // first row don't end its list, but 0x01 on row 7 does, so an enumeration of 1024 x 768
        // stops at 43 Hz and doesn't reach the 85 Hz row behind it.
        timings_ = {
            Timing(640, 480, 60, 0xC0), Timing(640, 480, 72),        Timing(640, 480, 75),
            Timing(800, 600, 60),       Timing(800, 600, 75),        Timing(1024, 768, 60),
            Timing(1024, 768, 70),      Timing(1024, 768, 43, 0x01), Timing(1024, 768, 85),
        };
        UseFixtureTables();
    }

    // The back-end's initialisation points the context at its built-in tables; these tests use their own.
    void Create(BackEnd backEnd, const std::vector<uint8_t>* rom = nullptr) {
        CbiosTest::Create(backEnd, rom);
        UseFixtureTables();
    }
    // The context gets raw pointers into the vectors. A test that grows or reassigns modes_ may
    // move its storage and must then set pModeTable again, and ulModeCount with it.
    void UseFixtureTables() {
        ctx->pModeTable = modes_.data();
        ctx->ulModeCount = static_cast<ULONG>(modes_.size());
        ctx->pTimingTable = timings_.data();
        ctx->ulTimingCount = static_cast<ULONG>(timings_.size());
    }

    // Runs one call through the dispatcher and returns the packet as it came back. CbiosCallInt10
    // is expected to return 0 for refused functions too, so the outcome has to be read from Eax.
    CBIOS_REG_PACKET Call(ULONG eax, ULONG ebx = 0, ULONG ecx = 0, ULONG edx = 0, ULONG esi = 0, ULONG edi = 0) {
        CBIOS_REG_PACKET p{eax, ebx, ecx, edx, esi, edi, 0xC0FFEE};
        EXPECT_EQ(CbiosCallInt10(ctx.get(), &p), 0u);
        EXPECT_EQ(p.Reserved, 0xC0FFEEu) << "the status word is never touched";
        return p;
    }

    std::vector<CBIOS_MODE_ENTRY> modes_;
    std::vector<CBIOS_TIMING_ENTRY> timings_;
};

// ---------------------------------------------------------------- acceptance and routing

TEST_F(CbiosInt10Test, AcceptanceAndUnknownFunctions) {
    // One call with the EAX value expected from each back-end. An entry of kKeep asks for more
    // than an equal EAX: the whole packet must come back unchanged.
    struct Case {
        ULONG eax, ebx;
        ULONG expectA, expectB, expectC;
    };
    // Works as a marker because none of the EAX answers listed in the table has this value.
    constexpr ULONG kKeep = 0xFFFFFFFF; // EAX keeps its function code
    // These calls run the real handlers. The same code can end differently by back-end: for BX
    // 0x8103, B has no row and answers 0, while C routes it to CbiosOemRefused and answers 0x014F.
    const Case cases[] = {
        {0x0000, 0, 0x014F, 0x014F, 0x014F},
        {0x0012, 0, 0x014F, 0x014F, 0x014F},
        {0x0013, 0, 0x014F, 0x014F, 0x014F},
        {0x0014, 0, 0x014F, 0x014F, 0x014F},
        {0x1234, 0, 0x014F, 0x014F, 0x014F},
        {0x0103, 0, 0, 0, 0},
        {0x2203, 0, 0, 0, 0},
        {0x4F00, 0, 0, 0, 0},
        {0x4FA0, 0, 0x014F, 0, 0}, // A: ESI 0x33 names no HDMI port
        {0x4F14, 0x0101, 0, 0, 0},
        {0x4F14, 0x8003, 0, 0, 0},
        {0x4F06, 0x0007, 0, 0, 0},
        {0x4F92, 0x0005, kKeep, kKeep, kKeep},
        {0x4FA1, 0x0005, kKeep, 0, 0},
        {0x4FA2, 0x0005, kKeep, 0, 0},
        {0x4F14, 0x060A, 0, 0, 0},
        {0x4F14, 0x8006, 0, 0, 0},
        {0x4F14, 0x8103, 0x014F, 0, 0x014F},
        {0x4F14, 0x8203, 0x014F, 0x014F, 0x014F},
    };
    for (BackEnd b : {BackEnd::A, BackEnd::B, BackEnd::C}) {
        Create(b);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << NameOf(b) << std::hex << " AX 0x" << c.eax << " BX 0x" << c.ebx);
            const ULONG expect = b == BackEnd::A ? c.expectA : b == BackEnd::B ? c.expectB : c.expectC;
            // Emptied before each call, so that entries 0 to 2 below are the first register
            // accesses of this call and not of an earlier one.
            model.ClearLog();
            // Each register gets its own nonzero value, so the comparison below notices one that
            // was cleared or swapped with another.
            const CBIOS_REG_PACKET before{c.eax, c.ebx, 0x11, 0x22, 0x33, 0x44, 0xC0FFEE};
            const CBIOS_REG_PACKET p = Call(c.eax, c.ebx, 0x11, 0x22, 0x33, 0x44);
            if (expect == kKeep) {
                EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << "the whole packet is unchanged";
            } else {
                EXPECT_EQ(p.Eax, expect);
            }
            // The unlock runs first on every call, refused ones included.
            const auto& log = model.Log();
            // Has to be an ASSERT, since the next lines index the log and would read past the end
            // of a shorter one.
            ASSERT_GE(log.size(), 3u);
            EXPECT_EQ(log[0].value, 0x0608u);
            EXPECT_EQ(log[1].value, 0x4838u);
            EXPECT_EQ(log[2].value, 0xA539u);
        }
    }
}

TEST_F(CbiosInt10Test, RoutingReachesTheBackEndsOwnRow) {
    struct Case {
        BackEnd backEnd;
        USHORT ax, bx;
        CBIOS_INT10_HANDLER expected; // the row's own handler; null: no row
    };
    // The subfunction is matched in different ways. Under 0x4F92 BL alone decides, so 0x0501
    // reaches the set handler with 5 in BH, while under 0x4F14 BH counts as well: on B, 0x0006 and
    // 0x0806 lead to different handlers.
    const Case cases[] = {
        {BackEnd::A, 0x0003, 0, CbiosFnSetTextMode},
        {BackEnd::C, 0x4F03, 0, CbiosFnGetCurrentMode},
        {BackEnd::A, 0x4F06, 0x0002, CbiosFnSetScanLine},
        {BackEnd::B, 0x4F06, 0xFF03, CbiosFnGetMaxScanLine}, // by BL only
        {BackEnd::A, 0x4F60, 0x0001, CbiosFnDevicesOn},
        {BackEnd::B, 0x4F61, 0x0000, CbiosFnDevicesOff},
        {BackEnd::C, 0x4F80, 0x0001, CbiosFnSetIgaMode},
        {BackEnd::A, 0x4F81, 0, CbiosFnSetBothModes},
        {BackEnd::B, 0x4F81, 0, CbiosFnSetBothModes_B},
        {BackEnd::C, 0x4F81, 0, CbiosFnSetBothModes_C},
        {BackEnd::A, 0x4F91, 0, CbiosFnGetDevices},
        {BackEnd::B, 0x4F91, 0, CbiosFnGetDevices_B},
        {BackEnd::C, 0x4F91, 0, CbiosFnGetDevices_B},
        {BackEnd::A, 0x4F92, 0x0501, CbiosFnSetDevicePower},
        {BackEnd::C, 0x4F92, 0x0002, CbiosFnGetDevicePower},
        {BackEnd::A, 0x4F98, 0, CbiosFnGetDeviceInfo},
        {BackEnd::B, 0x4F98, 0, CbiosFnGetDeviceInfo_B},
        {BackEnd::C, 0x4F98, 0, CbiosFnGetDeviceInfo_C},
        {BackEnd::A, 0x4FA0, 0, CbiosEnumHdmiFormats},
        {BackEnd::A, 0x4FA1, 0x0001, CbiosGetHdmiFormat},
        {BackEnd::A, 0x4FA2, 0x0000, CbiosSetHdmiSignal},
        {BackEnd::A, 0x4FA3, 0, CbiosGetHdmiSignalCaps},
        {BackEnd::B, 0x4FA1, 0x0001, nullptr},
        {BackEnd::C, 0x4FA3, 0, nullptr},
        {BackEnd::A, 0x4F14, 0x0006, CbiosGetPanelInfo},
        {BackEnd::B, 0x4F14, 0x0006, CbiosGetPanelInfo_B},
        {BackEnd::B, 0x4F14, 0x0806, CbiosOemDeviceInfo_B},
        {BackEnd::A, 0x4F14, 0x0806, nullptr},
        {BackEnd::C, 0x4F14, 0x0806, nullptr},
        {BackEnd::A, 0x4F14, 0x060A, CbiosOemLinkControl},
        {BackEnd::B, 0x4F14, 0x060A, CbiosOemLinkControl_B},
        {BackEnd::C, 0x4F14, 0x060A, CbiosOemLinkControl},
        {BackEnd::A, 0x4F14, 0x0202, CbiosOemEnumModes},
        {BackEnd::B, 0x4F14, 0x0201, CbiosOemGetRefresh},
        {BackEnd::C, 0x4F14, 0x0302, CbiosOemGetModeInfo},
        {BackEnd::A, 0x4F14, 0x0005, CbiosOemSetClock},
        {BackEnd::B, 0x4F14, 0x0105, CbiosOemGetClock},
        {BackEnd::C, 0x4F14, 0x8103, CbiosOemRefused},
        {BackEnd::B, 0x4F14, 0x8103, nullptr},
        {BackEnd::B, 0x4F14, 0x0A07, CbiosTvOverscanCall},
        {BackEnd::A, 0x4F14, 0x8207, CbiosEnumTvModes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << NameOf(c.backEnd) << std::hex << " AX 0x" << c.ax << " BX 0x" << c.bx);
        Create(c.backEnd);
        const CBIOS_INT10_ROW* row = CbiosFindInt10Row(RoutingOf(c.backEnd), c.ax, c.bx);
        if (!c.expected) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        // The row's own handler must be checked before RowSwap replaces it two lines down.
        EXPECT_EQ(row->Handler, c.expected);
        g_reached.clear();
        RowSwap swap(RoutingOf(c.backEnd), c.ax, c.bx);
        const CBIOS_REG_PACKET p = Call(c.ax, c.bx, 0x1234);
        ASSERT_EQ(g_reached.size(), 1u);
        // ECX serves as a tag here: finding 0x1234 shows that the recorded packet is the one from
        // this call.
        EXPECT_EQ(g_reached[0].Ecx, 0x1234u);
        // The recorder answers CBIOS_EAX_DONE for BX 0x060A as well, so the 0 expected there is
        // set outside the row's handler, after it has returned.
        EXPECT_EQ(p.Eax, c.ax == 0x4F14 && c.bx == 0x060A ? 0u : CBIOS_EAX_DONE)
            << "the link-control subfunction always answers 0";
    }
}

TEST_F(CbiosInt10Test, AnIgaAboveOneIsRefusedBeforeRouting) {
    Create(BackEnd::A);
    for (USHORT ax : {USHORT{0x4F60}, USHORT{0x4F61}, USHORT{0x4F80}}) {
        SCOPED_TRACE(ax);
        // The row is looked up with 0, yet it also receives the call with BX 1 below: for these
        // three functions BX carries the controller number and doesn't select a row.
        RowSwap swap(g_CbiosRoutingA, ax, 0);
        g_reached.clear();
        EXPECT_EQ(Call(ax, 0x0002, 0x1).Eax, CBIOS_EAX_FAILED);
        EXPECT_EQ(Call(ax, 0x00FF, 0x1).Eax, CBIOS_EAX_FAILED);
        EXPECT_TRUE(g_reached.empty());
        EXPECT_EQ(Call(ax, 0x0001, 0x1).Eax, CBIOS_EAX_DONE);
        // The two refused calls left the list empty, so the single entry can only come from the
        // call with controller 1.
        EXPECT_EQ(g_reached.size(), 1u);
    }
}

TEST_F(CbiosInt10Test, TextModeKeepsEaxWritesCr41AndProgramsTextMode) {
    for (BackEnd b : {BackEnd::A, BackEnd::B, BackEnd::C}) {
        // Drops the calls recorded for the previous back-end; without it the list below would hold
        // "TextMode" once per back-end run so far.
        Reset();
        Create(b);
        // Starts from a value other than 3, so that the check of CR41 proves a write.
        model.Set(File::Cr, 0x41, 0x27);
        EXPECT_EQ(Call(0x0003).Eax, 0x0003u);
        EXPECT_EQ(model.Get(File::Cr, 0x41), 0x03);
        EXPECT_EQ(Record().calls, std::vector<std::string>{"TextMode"});
    }
}

// ---------------------------------------------------------------- handlers

TEST_F(CbiosInt10Test, CurrentModeFromCr41) {
    Create(BackEnd::B);
    struct Case {
        UCHAR cr41;
        ULONG eax, ebx;
    };
    // The VBE number comes back with bit 14 set: 0x2B names the row with 0x115, giving 0x4115.
    // When no row has the number, as with 0x30, the call fails and EBX holds the number itself in
    // place of the caller's 0xAAAA.
    const Case cases[] = {
        {0x2B, 0x004F, 0x4115},
        {0x05, 0x004F, 0x4101}, // below 0x18: read as 0x27
        {0x2C, 0x004F, 0x4105}, // the first row with that number
        {0x30, 0x014F, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.cr41));
        model.Set(File::Cr, 0x41, c.cr41);
        const CBIOS_REG_PACKET p = Call(0x4F03, 0xAAAA);
        EXPECT_EQ(p.Eax, c.eax);
        EXPECT_EQ(p.Ebx, c.ebx);
    }
}

TEST_F(CbiosInt10Test, ModeEnumerationVisitsEveryModeOnce) {
    Create(BackEnd::A);
    // Shrinking a vector doesn't move its storage, so the context's pointer stays good and only
    // the count has to follow.
    modes_.resize(3);
    ctx->ulModeCount = 3;
    // Pairs of VBE number and next cursor. The cursor goes in and out through EDX, and the last
    // row hands back 0, which tells the caller to stop.
    const ULONG expected[][2] = {{0x101, 1}, {0x111, 2}, {0x102, 0}};
    for (ULONG cursor = 0; cursor < 3; ++cursor) {
        const CBIOS_REG_PACKET p = Call(0x4F14, 0x0202, 0xFFFF, cursor);
        EXPECT_EQ(p.Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(p.Ecx, expected[cursor][0]);
        EXPECT_EQ(p.Edx, expected[cursor][1]);
    }
    // A cursor past the table is not an error: 7 with three rows answers like the last row, with 0
    // as the next cursor.
    const CBIOS_REG_PACKET beyond = Call(0x4F14, 0x0202, 0, 7);
    EXPECT_EQ(beyond.Ecx, 0x102u);
    EXPECT_EQ(beyond.Edx, 0u);
    // Without a mode table there is nothing to enumerate.
    ctx->ulModeCount = 0;
    EXPECT_EQ(Call(0x4F14, 0x0202, 0, 0).Eax, CBIOS_EAX_FAILED);
}

TEST_F(CbiosInt10Test, ModeInformationReportsSizeModelAndDepth) {
    Create(BackEnd::C);
    modes_ = {Mode(640, 480, 4, 0x101, 0x20, 0x04), Mode(800, 600, 8, 0x103, 0x21, 0x08),
              Mode(1024, 768, 16, 0x117, 0x22, 0x00), Mode(1280, 1024, 32, 0x11B, 0x23, 0x0C)};
    ctx->pModeTable = modes_.data();
    ctx->ulModeCount = 4;
    struct Case {
        USHORT cx;
        ULONG edi, esi;
    };
    // EDI packs the size, so 640 x 480 is 0x0280 and 0x01E0. ESI holds the depth in its low half
    // and 3, 4 or 6 above it for 4, 8 and 16 or 32 bits per pixel. In the last case 0xFD1B cut to
    // ten bits is 0x11B.
    const Case cases[] = {{0x101, 0x028001E0, 0x30004},
                          {0x103, 0x03200258, 0x40008},
                          {0x117, 0x04000300, 0x60010},
                          {0xFD1B, 0x05000400, 0x60020}}; // CX bits above the low 10 are ignored
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cx);
        const CBIOS_REG_PACKET p = Call(0x4F14, 0x0302, c.cx);
        EXPECT_EQ(p.Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(p.Edi, c.edi);
        EXPECT_EQ(p.Esi, c.esi);
    }
    // ESI and EDI carry recognisable values in, because a failed call must hand both back
    // unchanged.
    const CBIOS_REG_PACKET unknown = Call(0x4F14, 0x0302, 0x1FF, 0, 0x5555, 0x6666);
    EXPECT_EQ(unknown.Eax, CBIOS_EAX_FAILED);
    EXPECT_EQ(unknown.Esi, 0x5555u);
    EXPECT_EQ(unknown.Edi, 0x6666u);
}

TEST_F(CbiosInt10Test, RefreshEnumerationInBothForms) {
    Create(BackEnd::A);
    struct Case {
        USHORT mode;
        ULONG cursor;
        bool found;
        ULONG rate, next;
    };
    // The cursor counts within the rows of the mode's size. Mode 0x105 with cursor 1 is table row
    // 5 + 1, 70 Hz, and the next cursor is 2. Modes 0x101 and 0x111 differ only in depth and so
    // walk the same rows.
    const Case cases[] = {
        {0x101, 0, true, 60, 1}, {0x111, 1, true, 72, 2}, {0x101, 2, true, 75, 0}, {0x101, 3, false, 0, 0},
        {0x105, 1, true, 70, 2}, {0x105, 2, true, 43, 0}, // a flag nibble ends the list after its row
        {0x105, 3, false, 0, 0}, {0x1FF, 0, false, 0, 0}, {0x102, 1, true, 75, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mode << " cursor " << c.cursor);
        // Function 0x4F88 must ignore the CX bits above the low ten, which are set here. It
        // returns the rate times 100 in EBX, whereas the 0x4F14 form returns plain Hz in EDI.
        const CBIOS_REG_PACKET vbe = Call(0x4F88, 0x9999, 0xFC00 | c.mode, c.cursor, 0, 0x7777);
        const CBIOS_REG_PACKET oem = Call(0x4F14, 0x0201, c.mode, c.cursor, 0, 0x7777);
        // A missing entry or an unknown mode still answers CBIOS_EAX_DONE. The caller can tell
        // only by the rate register keeping its old value and by a next cursor of 0.
        EXPECT_EQ(vbe.Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(oem.Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(vbe.Edx, c.next);
        EXPECT_EQ(oem.Edx, c.next);
        EXPECT_EQ(vbe.Ebx, c.found ? c.rate * 100 : 0x9999u) << "no rate is written for a missing entry";
        EXPECT_EQ(oem.Edi, c.found ? c.rate : 0x7777u);
        EXPECT_EQ(vbe.Edi, 0x7777u);
    }
}

TEST_F(CbiosInt10Test, RefreshEnumerationStaysInsideATableWhoseLastGroupEndsIt) {
    Create(BackEnd::A);
    // Exactly sized on the heap, so a read past the end is caught.
    constexpr ULONG n = 4;
    auto table = std::make_unique<CBIOS_TIMING_ENTRY[]>(n);
    table[0] = Timing(640, 480, 60);
    table[1] = Timing(1280, 1024, 60);
    table[2] = Timing(1280, 1024, 75);
    table[3] = Timing(1280, 1024, 85);
    ctx->pTimingTable = table.get();
    ctx->ulTimingCount = n;
    // Adding a row may move the vector's storage, which is why the table pointer is set again
    // below along with the count.
    modes_.push_back(Mode(1280, 1024, 16, 0x11A, 0x2D, 0xB2));
    ctx->pModeTable = modes_.data();
    ctx->ulModeCount = static_cast<ULONG>(modes_.size());
    ULONG cursor = 0;
    std::vector<ULONG> rates;
    do {
        const CBIOS_REG_PACKET p = Call(0x4F88, 0, 0x11A, cursor);
        rates.push_back(p.Ebx);
        // Feeds the returned cursor into the next call, as a caller would. The limit of ten rates
        // ends the loop if the cursor fails to come back to 0.
        cursor = p.Edx;
    } while (cursor != 0 && rates.size() < 10);
    EXPECT_EQ(rates, (std::vector<ULONG>{6000, 7500, 8500}));
    // The group has three rows starting at row 1, so cursor 3 would be row 4, one past the end of
    // the table.
    EXPECT_EQ(Call(0x4F14, 0x0201, 0x11A, 3).Edx, 0u);
    // Added to the group's start at row 1, this cursor would wrap to 0 in 32 bits and land on the
    // row of another size.
    EXPECT_EQ(Call(0x4F14, 0x0201, 0x11A, 0xFFFFFFFF).Edx, 0u);
}

TEST_F(CbiosInt10Test, ModeAndTimingLookups) {
    Create(BackEnd::A);
    ULONG index = 0xAB;
    // A refresh of 0 takes the first row of the size.
    EXPECT_EQ(CbiosFindTiming(ctx.get(), 640, 480, 0, &index), 1u);
    EXPECT_EQ(index, 0u);
    index = 0xAB;
    EXPECT_EQ(CbiosFindTiming(ctx.get(), 800, 600, 75, &index), 1u);
    EXPECT_EQ(index, 4u);
    index = 0xAB;
    // There is no 73 Hz row, so the result is 0 although the index is still written. A caller must
    // therefore go by the result, not by a changed index.
    EXPECT_EQ(CbiosFindTiming(ctx.get(), 640, 480, 73, &index), 0u);
    EXPECT_EQ(index, 0u) << "names the size's first row";
    index = 0xAB;
    EXPECT_EQ(CbiosFindTiming(ctx.get(), 641, 480, 60, &index), 0u);
    EXPECT_EQ(index, 0xABu) << "untouched without the size";

    USHORT vbe = 0;
    UCHAR number = 0x2C;
    ULONG row = 0;
    // The last argument says which of the three values is the key, and the others are filled in
    // from the row found.
    EXPECT_EQ(CbiosLookupMode(ctx.get(), &vbe, &number, &row, CBIOS_LOOKUP_BY_NUMBER), 1u);
    EXPECT_EQ(vbe, 0x105) << "the earlier row of a reused number";
    EXPECT_EQ(row, 4u);
    vbe = 0x115;
    number = 0;
    // The row pointer may be null when the caller doesn't need the position.
    EXPECT_EQ(CbiosLookupMode(ctx.get(), &vbe, &number, nullptr, CBIOS_LOOKUP_BY_VBE), 1u);
    EXPECT_EQ(number, 0x2B);
    row = 5;
    EXPECT_EQ(CbiosLookupMode(ctx.get(), &vbe, &number, &row, CBIOS_LOOKUP_BY_ROW), 1u);
    EXPECT_EQ(vbe, 0x107);
    row = 6;
    EXPECT_EQ(CbiosLookupMode(ctx.get(), &vbe, &number, &row, CBIOS_LOOKUP_BY_ROW), 0u) << "row past the table";
    EXPECT_EQ(CbiosLookupMode(ctx.get(), &vbe, &number, &row, 3), 0u);
    vbe = 0x1FF;
    EXPECT_EQ(CbiosLookupMode(ctx.get(), &vbe, nullptr, nullptr, CBIOS_LOOKUP_BY_VBE), 0u);

    UCHAR refresh = 0;
    EXPECT_EQ(CbiosGetModeRefresh(ctx.get(), 0x101, 2, &refresh), 1u);
    EXPECT_EQ(refresh, 75);
    EXPECT_EQ(CbiosGetModeRefresh(ctx.get(), 0x101, 3, &refresh), 0u);

    model.Set(File::Cr, 0x41, 0x05);
    // The comma makes the read finish before number is compared. CR41 holds 0x05, which reads as
    // 0x27, while the 0x2B written below comes back as it is.
    EXPECT_EQ((CbiosReadModeNumber(ctx.get(), &number), number), 0x27);
    CbiosWriteModeNumber(ctx.get(), 0x2B);
    EXPECT_EQ(model.Get(File::Cr, 0x41), 0x2B);
    EXPECT_EQ((CbiosReadModeNumber(ctx.get(), &number), number), 0x2B);
}

TEST_F(CbiosInt10Test, CurrentModesOfBothControllers) {
    Create(BackEnd::A);
    // Positions in modes_, set by hand in place of a mode set on each controller.
    ctx->ulIgaModeRow[0] = 1; // 640 x 480 x 16
    ctx->ulIgaModeRow[1] = 4; // 1024 x 768 x 8
    ctx->bIgaRefresh[0] = 60;
    ctx->bIgaRefresh[1] = 75;
    const CBIOS_REG_PACKET p = Call(0x4F82);
    EXPECT_EQ(p.Eax, CBIOS_EAX_DONE);
    EXPECT_EQ(p.Ecx, 0x028001E0u);
    // Only the low four bits of the depth are reported, above the refresh times 100. A depth of 16
    // leaves 0 there, so EDX is 6000, while the 8 of the second controller comes through.
    EXPECT_EQ(p.Edx, (16u & 0x0F) << 16 | 6000);
    EXPECT_EQ(p.Edi, 0x04000300u);
    EXPECT_EQ(p.Esi, 8u << 16 | 7500);
    ctx->ulIgaModeRow[1] = 99;
    EXPECT_EQ(Call(0x4F82).Eax, CBIOS_EAX_FAILED) << "a row outside the table";
}

TEST_F(CbiosInt10Test, BothModesRunTheSingleModeSetOnEachController) {
    for (BackEnd b : {BackEnd::A, BackEnd::B, BackEnd::C}) {
        SCOPED_TRACE(NameOf(b));
        Create(b);
        // The recording mode set answers 0x014F on run number s_failing.
        static ULONG s_failing;
        // The handler slot takes a plain function pointer, so the lambda can't capture; that is
        // why s_failing is static.
        RowSwap swap(RoutingOf(b), CBIOS_FN_SET_IGA_MODE, 0, [](CBIOS_CONTEXT* c, CBIOS_REG_PACKET* p) {
            // The size is read before RecordingHandler adds its entry, so it is 0 in the first run
            // and 1 in the second.
            g_recordingAnswer = g_reached.size() == s_failing ? CBIOS_EAX_FAILED : CBIOS_EAX_DONE;
            RecordingHandler(c, p);
        });
        for (ULONG failing : {0u, 1u, 2u}) { // 2: neither run fails
            g_reached.clear();
            s_failing = failing;
            // The first controller takes ECX and EDX, the second EDI and ESI. EDX 0x00203A98 is 32
            // bits per pixel at 150 Hz, since 0x3A98 is 15000; ESI 0x00100FA0 is 16 bits at 40 Hz.
            // EBX 0x77 belongs to neither and must come back.
            const CBIOS_REG_PACKET p = Call(0x4F81, 0x77, 0x04000300, 0x00203A98, 0x00100FA0, 0x03200258);
            ASSERT_EQ(g_reached.size(), 2u) << "both runs are made";
            EXPECT_EQ(g_reached[0].Ebx, 0u);
            EXPECT_EQ(g_reached[0].Ecx, 0x04000300u);
            EXPECT_EQ(g_reached[0].Edx, 0x00203A98u);
            EXPECT_EQ(g_reached[1].Ebx, 1u);
            EXPECT_EQ(g_reached[1].Ecx, 0x03200258u);
            EXPECT_EQ(g_reached[1].Edx, 0x00100FA0u);
            // One failed run is enough to fail the whole call, whichever of the two it was.
            EXPECT_EQ(p.Eax, failing < 2 ? CBIOS_EAX_FAILED : CBIOS_EAX_DONE);
            EXPECT_EQ(p.Ebx, 0x77u);
            EXPECT_EQ(p.Ecx, 0x04000300u);
            EXPECT_EQ(p.Edx, 0x00203A98u);
            EXPECT_EQ(p.Esi, 0x00100FA0u);
            EXPECT_EQ(p.Edi, 0x03200258u);
        }
    }
}

TEST_F(CbiosInt10Test, DevicesOfTheControllers) {
    struct Case {
        BackEnd backEnd;
        USHORT iga0, iga1, edid;
        ULONG cx, dx;
        USHORT stored0, stored1;
    };
    // On A a word of exactly 0x10 becomes 0x2000 and 0x400 becomes 0x200, in the answer and in the
    // context alike. Clearing bit 7 touches the answer only: 0x81 is reported as 0x01 but stays
    // stored as 0x81. B and C leave the context words alone.
    const Case cases[] = {
        {BackEnd::A, 0x10, 0x400, 0x0000, 0x2000, 0x200, 0x2000, 0x200},
        {BackEnd::A, 0x20, 0x10, 0x0020, 0x20, 0x2000, 0x20, 0x2000},
        {BackEnd::A, 0x21, 0x81, 0x0000, 0x21, 0x01, 0x21, 0x81}, // only exact words are rewritten; bit 7 cleared
        {BackEnd::B, 0x10, 0x400, 0x0000, 0x10, 0x400, 0x10, 0x400},
        {BackEnd::C, 0x20, 0x80, 0x0000, 0x20, 0x00, 0x20, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << NameOf(c.backEnd) << std::hex << " 0x" << c.iga0 << " 0x" << c.iga1);
        Create(c.backEnd);
        ctx->wIgaDevices[0] = c.iga0;
        ctx->wIgaDevices[1] = c.iga1;
        ctx->wEdidDevices = c.edid;
        const CBIOS_REG_PACKET p = Call(0x4F91);
        EXPECT_EQ(p.Eax, CBIOS_EAX_DONE);
        EXPECT_EQ(p.Ecx, c.cx);
        EXPECT_EQ(p.Edx, c.dx);
        EXPECT_EQ(ctx->wIgaDevices[0], c.stored0);
        EXPECT_EQ(ctx->wIgaDevices[1], c.stored1);
    }
}

TEST_F(CbiosInt10Test, DevicePowerCapabilitiesSetAndGet) {
    Create(BackEnd::A);
    for (ULONG ecx = 0; ecx < 8; ++ecx) {
        EXPECT_EQ(Call(0x4F92, 0, ecx).Ebx, ecx == 5 || ecx == 6 ? 0x0410u : 0x0710u) << ecx;
    }

    ctx->wIgaDevices[0] = 0x01;
    ctx->wIgaDevices[1] = 0x40;
    // BL 1 sets a state, BH holds it and CX is the device index. Index 3 stands for device bit
    // 0x40, which controller 1 shows, so that controller's screen goes off before the power change
    // and on again after it.
    EXPECT_EQ(Call(0x4F92, 0x0201, 3).Eax, CBIOS_EAX_DONE);
    EXPECT_EQ(Record().calls, (std::vector<std::string>{"ScreenOff 1", "PowerState 2 0x40 1", "ScreenOn 1"}));
    EXPECT_EQ(ctx->bDevicePower[3], 2);
    // Clears the recorded calls but not the context, which the read of index 3 below relies on.
    Reset();
    EXPECT_EQ(Call(0x4F92, 0x0401, 0).Eax, CBIOS_EAX_DONE);
    EXPECT_EQ(Record().calls, (std::vector<std::string>{"ScreenOff 0", "PowerState 4 0x1 0", "ScreenOn 0"}));
    const CBIOS_REG_PACKET got = Call(0x4F92, 0x0002, 3);
    EXPECT_EQ(got.Eax, CBIOS_EAX_DONE);
    EXPECT_EQ(got.Ebx, 0x0200u);

    // A state above 4 changes nothing.
    Reset();
    EXPECT_EQ(Call(0x4F92, 0x0501, 3).Eax, CBIOS_EAX_FAILED);
    EXPECT_TRUE(Record().calls.empty());
    EXPECT_EQ(ctx->bDevicePower[3], 2);
}

TEST_F(CbiosInt10Test, DevicePowerIndexesOutsideTheTableAreRefused) {
    Create(BackEnd::A);
    // Filling the bytes with 3 makes a stray write visible and gives the read of index 7 a known
    // value.
    std::memset(ctx->bDevicePower, 0x03, sizeof ctx->bDevicePower);
    const UCHAR before[8] = {3, 3, 3, 3, 3, 3, 3, 3};
    // Setting and reading have different limits: 7 is refused for a set but allowed for a read,
    // while 8 and above are refused for both.
    for (ULONG cx : {7u, 8u, 0xFFFFu}) {
        SCOPED_TRACE(cx);
        Reset();
        const CBIOS_REG_PACKET set = Call(0x4F92, 0x0101, cx);
        EXPECT_EQ(set.Eax, CBIOS_EAX_FAILED);
        EXPECT_TRUE(Record().calls.empty());
        const CBIOS_REG_PACKET get = Call(0x4F92, 0x0002, cx);
        if (cx == 7) {
            EXPECT_EQ(get.Eax, CBIOS_EAX_DONE) << "the eighth byte can be read";
            EXPECT_EQ(get.Ebx, 0x0300u);
        } else {
            EXPECT_EQ(get.Eax, CBIOS_EAX_FAILED);
            EXPECT_EQ(get.Ebx, 0x0002u);
        }
        EXPECT_EQ(std::memcmp(ctx->bDevicePower, before, sizeof before), 0);
    }
}

// The clock slots are plain function pointers, so the recorder has to leave its arguments in a
// global.
ULONG g_setClock[3];
ULONG SetClockRecorder(CBIOS_CONTEXT*, ULONG frequency, ULONG id, UCHAR selector) {
    g_setClock[0] = frequency, g_setClock[1] = id, g_setClock[2] = selector;
    // Not 1 on purpose: the caller must still answer CBIOS_EAX_DONE for another nonzero result.
    return 0xFFFFFFFF;
}
// Builds the id into the frequency, so that 1000004 in EDI proves both that id 4 was passed on and
// that the result was returned.
ULONG GetClockRecorder(CBIOS_CONTEXT*, ULONG* frequency, ULONG id) {
    *frequency = 1000000 + id;
    return 1;
}

TEST_F(CbiosInt10Test, ClockSubfunctionsGoThroughTheClockSlots) {
    Create(BackEnd::B);
    ctx->ops.pfnSetClock = SetClockRecorder;
    ctx->ops.pfnGetClock = GetClockRecorder;
    EXPECT_EQ(Call(0x4F14, 0x0005, 0x104, 0, 0, 2500000).Eax, CBIOS_EAX_DONE);
    EXPECT_EQ(g_setClock[0], 2500000u);
    EXPECT_EQ(g_setClock[1], 0x104u) << "the whole ECX is the clock id";
    EXPECT_EQ(g_setClock[2], 0u);
    const CBIOS_REG_PACKET p = Call(0x4F14, 0x0105, 4);
    EXPECT_EQ(p.Eax, CBIOS_EAX_DONE);
    EXPECT_EQ(p.Edi, 1000004u);
}

TEST_F(CbiosInt10Test, LinkControlActsOnBackEndBOnlyAndAlwaysAnswersZero) {
    Create(BackEnd::B);
    // The value the double reports for the link; the third call must bring it back in ECX.
    Record().linkState = 1;
    EXPECT_EQ(Call(0x4F14, 0x060A, 0x10).Eax, 0u);
    EXPECT_EQ(Call(0x4F14, 0x060A, 0x01).Eax, 0u);
    const CBIOS_REG_PACKET state = Call(0x4F14, 0x060A, 0x02);
    EXPECT_EQ(state.Eax, 0u);
    EXPECT_EQ(state.Ecx, 1u);
    EXPECT_EQ(Record().calls, (std::vector<std::string>{"LinkOn", "LinkOff 10", "LinkState"}));

    Reset();
    Create(BackEnd::A);
    // On A the same request reaches none of the link services, and ECX keeps the caller's 0x02.
    const CBIOS_REG_PACKET a = Call(0x4F14, 0x060A, 0x02, 0x01);
    EXPECT_EQ(a.Eax, 0u);
    EXPECT_EQ(a.Ecx, 0x02u);
    EXPECT_TRUE(Record().calls.empty());
}

} // namespace
} // namespace cbios_test
