// The pointer, the overlay switch, the shared-buffer table, the palette load, the mode-memory test and the bit
// count, on the register model behind the register window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "miniport/core/display_control.h"
#include "miniport/core/kernel_services.h"
#include "platform/adapter/register_model.h"
#include "platform/dxgk/display_records.h"
#include "platform/kernel/control.h"
#include "shared/chip_roles.h"
#include "support/kernel_fixture.h"

// The gamma code of the display services: recorders.
namespace {
// Shared record of the two gamma functions below. It lives for the whole process, not for one
// test, so counts carry over between tests unless a test resets it with `g_gamma = {}`. `result`
// is the value the next ramp loads return, which lets a test play a failing load.
struct GammaCalls {
    int applied = 0;
    int ramps = 0;
    std::vector<ULONG> lastRequest;
    ULONG result = 0;
} g_gamma;
} // namespace
// Has external linkage, outside the unnamed namespaces, so that the display code's call to this
// name lands here and is counted instead of programming anything.
ULONG ApplyGamma(VIEW_EXTENSION*) {
    ++g_gamma.applied;
    return 0;
}
ULONG ProgramGammaRamp(VIEW_EXTENSION*, PVOID input, ULONG inputLength, PVOID, ULONG) {
    ++g_gamma.ramps;
    // The request is read as 32-bit words and copied, because the caller's buffer need not outlive
    // the call. A request of 1044 bytes is kept as 261 words; a tail shorter than 4 bytes would be
    // dropped by the division.
    const auto* words = static_cast<const ULONG*>(input);
    g_gamma.lastRequest.assign(words, words + inputLength / 4);
    return g_gamma.result;
}

namespace {

using plat::adapter::File;

// NTSTATUS is signed while these literals are unsigned, so the cast gives both sides of the later
// comparisons the same type.
constexpr NTSTATUS kInvalidParameter = NTSTATUS(0xC000000D);
constexpr NTSTATUS kNoMemory = NTSTATUS(0xC0000017);
constexpr NTSTATUS kUnsuccessful = NTSTATUS(0xC0000001);
// The three buffers follow each other at 0x4000 bytes, so buffer 2 is at this offset plus 0x8000.
// The expected address registers in the pointer tests are worked out from this value and must
// change with it.
constexpr ULONG kCursorArea = 0x0F6A4000; // video-memory offset of the first cursor buffer
// Passed to the pool counters so that blocks allocated under other tags do not disturb the
// expected numbers.
constexpr ULONG kPoolTag = 0x7A54;

// One device extension shared by two views, with its register window and cursor memory supplied by
// the test. The entry points get the adapter as their handle, while the inner functions get a
// view. Tests change the topology by writing DualViewEnabled, BothIgasActive and OnIga2 directly
// before the call they check.
class DisplayControl : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // make_unique value-initialises both structures, so the tests do not start from random
        // memory in fields that are not set here.
        adapter = std::make_unique<ADAPTER_CONTEXT>();
        hw = std::make_unique<HW_DEVICE_EXTENSION>();
        view0 = &adapter->View[0];
        view1 = &adapter->View[1];
        // The two views differ just in this index at the start; both point at the same extension,
        // which is how a buffer referenced through one view is found through the other.
        view1->ViewIndex = 1;
        for (VIEW_EXTENSION* v : {view0, view1}) {
            v->HwDeviceExtension = hw.get();
            // Family 9 is the default for the tests here; the scan-line test switches view 0 to
            // family 11, which reads the line from other bits.
            v->ChipFamily = 9;
        }
        hw->OwnerView = view0;
        hw->SecondView = view1;
        // Source ids 0 and 1 are accepted with this count. Tests lower it to 1 to see id 1
        // refused.
        hw->SourceCount = 2;
        // The mode-memory and palette tests set 0x500 to get the older behaviour, in which the
        // dual-view state is not taken into account.
        hw->OsVersionCode = 0x600;
        // From here on the code's register accesses reach the model, which logs them and answers
        // the reads.
        hw->MmioBase = model.Window();
        InstallPortIoOps(hw.get(), true);
        // Offsets reported as pending are relative to this base, while the pixels themselves are
        // written through the CursorBuffer pointers set next. The two must describe the same three
        // buffers.
        hw->CursorAreaOffset = kCursorArea;
        for (int i = 0; i < 3; ++i)
            hw->CursorBuffer[i] = cursorMemory[i].data();
        // 0x40 is the value with controller 1 selected. Code that selects controller 2 (0x4F) has
        // to put this back, and many tests end by checking it, since later register accesses would
        // otherwise go to the wrong controller.
        model.Set(File::Sr, 0x26, 0x40);
        // The command engine reads idle.
        model.MmioSet(0x31C90, 0xA00000);
        // Both engine registers are set before a test runs, so code that waits for an idle engine
        // does not spin. The scan-line test overwrites this one with its own line value.
        model.MmioSet(0x31B80, 0);
    }
    void TearDown() override {
        // Must run before the base teardown, whose leak check would count a table left by the
        // test. It also runs after tests that made no table or have freed it already, so the call
        // has to accept a null table.
        FreeSharedBufferTable(hw.get());
        KernelTest::TearDown();
    }
    // The handle is the adapter structure itself; the overlay tests rely on that, as creating an
    // overlay hands the same value back.
    HANDLE Adapter() { return adapter.get(); }

    // Declared first and so destroyed last: hw->MmioBase points into the model, and members are
    // destroyed in reverse order.
    plat::adapter::RegisterModel model;
    std::unique_ptr<ADAPTER_CONTEXT> adapter;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw;
    // Plain pointers into the adapter's View array; they own nothing and become invalid with the
    // adapter.
    VIEW_EXTENSION* view0 = nullptr;
    VIEW_EXTENSION* view1 = nullptr;
    // 0x4000 bytes is exactly one 64 x 64 shape at 4 bytes per pixel (64 * 64 * 4 = 16384). The
    // 0xEE fill shows which bytes a shape call wrote and that the other buffers were left alone.
    std::vector<UCHAR> cursorMemory[3] = {std::vector<UCHAR>(0x4000, 0xEE), std::vector<UCHAR>(0x4000, 0xEE),
                                          std::vector<UCHAR>(0x4000, 0xEE)};
};

// ================================================================ shared buffers

TEST_F(DisplayControl, SharedBufferIsCountedAndFreedAtTheLastRelease) {
    // ASSERT rather than EXPECT, because the lines below index into the table.
    ASSERT_EQ(CreateSharedBufferTable(view0, 3), 0u);
    // The arguments are the view, the entry's index, the size in bytes and the pool kind. Index 2
    // is the last one in a table of three, and kind 0 takes the buffer from paged pool.
    auto* first = static_cast<UCHAR*>(ReferenceSharedBuffer(view0, 2, 64, 0));
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(first[i], 0) << i;
    EXPECT_EQ(plat::PoolLiveBlocks(PagedPool, kPoolTag), 2u); // the table and the buffer
    // The second view reaches the same table; a later reference only counts.
    EXPECT_EQ(ReferenceSharedBuffer(view1, 2, 64, 0), first);
    // Both views added to one count, so the buffer needs two releases, whichever views they come
    // through.
    EXPECT_EQ(hw->SharedBufferTable[2].ReferenceCount, 2u);

    // The first release takes the count from 2 to 1 and leaves the memory in place, as the other
    // reference may still be using it.
    EXPECT_EQ(ReleaseSharedBuffer(view0, 2), 0u);
    EXPECT_TRUE(plat::PoolIsLive(first));
    EXPECT_EQ(ReleaseSharedBuffer(view0, 2), 0u);
    // The second release brings the count to 0 and frees the block. The entry is then emptied
    // completely, so that a later reference allocates afresh instead of returning the freed
    // pointer.
    EXPECT_FALSE(plat::PoolIsLive(first));
    EXPECT_EQ(hw->SharedBufferTable[2].ReferenceCount, 0u);
    EXPECT_EQ(hw->SharedBufferTable[2].Buffer, nullptr);
    EXPECT_EQ(hw->SharedBufferTable[2].Size, 0u);
    // Releasing an entry whose count is already 0 is refused with the same code as an index out of
    // range, which keeps the unsigned count from wrapping round.
    EXPECT_EQ(ReleaseSharedBuffer(view0, 2), 87u);
}

// Each refused call must leave the table as it was: no count without a buffer, no size or kind
// left over from the attempt. The order matters, since the first block needs a device without a
// table and the later ones use the table made in the middle.
TEST_F(DisplayControl, SharedBufferRefusals) {
    // No table yet: every index is out of range.
    EXPECT_EQ(ReferenceSharedBuffer(view0, 0, 16, 0), nullptr);
    // The count is still 0, so even index 0 fails the range check and the null table is not
    // touched.
    EXPECT_EQ(ReleaseSharedBuffer(view0, 0), 87u);
    EXPECT_EQ(CreateSharedBufferTable(view0, 0), 122u);
    // Makes the next pool allocation fail, once: the create after this pair succeeds without the
    // fault being reset.
    plat::PoolFailNth(1);
    EXPECT_EQ(CreateSharedBufferTable(view0, 3), 122u);
    // The pointer has to stay null after the failure. A second create keeps a table that exists,
    // so a stale pointer here would make the retry below succeed without a table.
    EXPECT_EQ(hw->SharedBufferTable, nullptr);

    ASSERT_EQ(CreateSharedBufferTable(view0, 3), 0u);
    // Kept for the comparison with the pointer after the second create, and for reading the
    // entries directly.
    SHARED_BUFFER_ENTRY* table = hw->SharedBufferTable;
    // A second create keeps the first table and its count.
    EXPECT_EQ(CreateSharedBufferTable(view0, 9), 0u);
    EXPECT_EQ(hw->SharedBufferTable, table);
    // The request for 9 entries must not raise the count: the table still has room for 3, and the
    // larger count would let indexes 3 to 8 run past its end.
    EXPECT_EQ(hw->SharedBufferCount, 3u);

    // Index 3 is the first one outside a table of 3 entries.
    EXPECT_EQ(ReferenceSharedBuffer(view0, 3, 16, 0), nullptr);
    EXPECT_EQ(ReleaseSharedBuffer(view0, 3), 87u);
    // Kind 2 is no pool: null, and the entry is cleared again.
    EXPECT_EQ(ReferenceSharedBuffer(view0, 1, 16, 2), nullptr);
    // If the count or size survived a failed first reference, the next caller would be treated as
    // a later reference and given a null buffer.
    EXPECT_EQ(table[1].ReferenceCount, 0u);
    EXPECT_EQ(table[1].Kind, 0u);
    EXPECT_EQ(table[1].Size, 0u);
    // Pool exhausted on the first reference: the same.
    plat::PoolFailNth(1);
    // Same entry as before, now with a valid kind, so the failure comes from the allocation and
    // not from the choice of pool.
    EXPECT_EQ(ReferenceSharedBuffer(view0, 1, 16, 0), nullptr);
    EXPECT_EQ(table[1].ReferenceCount, 0u);

    // Kind 1 comes from non-paged pool; a later reference asking for more than it holds is refused and not
    // counted.
    PVOID buffer = ReferenceSharedBuffer(view0, 0, 32, 1);
    ASSERT_NE(buffer, nullptr);
    // One block, not two: the table itself is in paged pool, as the first test shows, so just the
    // buffer is counted here.
    EXPECT_EQ(plat::PoolLiveBlocks(NonPagedPool, kPoolTag), 1u);
    // The buffer holds the 32 bytes of its first reference and is not grown. 33 is one byte too
    // many, while 8 fits and shares the same pointer.
    EXPECT_EQ(ReferenceSharedBuffer(view0, 0, 33, 1), nullptr);
    EXPECT_EQ(table[0].ReferenceCount, 1u);
    EXPECT_EQ(ReferenceSharedBuffer(view0, 0, 8, 1), buffer);
    EXPECT_EQ(table[0].ReferenceCount, 2u);
    // The stop frees what is still referenced (the teardown's leak check would see it otherwise).
    FreeSharedBufferTable(hw.get());
    // Pointer and count are reset together, so that a call after the stop finds an empty table and
    // not a dangling one. Entry 0 still had two references at this point.
    EXPECT_EQ(hw->SharedBufferTable, nullptr);
    EXPECT_EQ(hw->SharedBufferCount, 0u);
    // This form names no pool kind, so the paged table and the non-paged buffer must both be gone.
    EXPECT_EQ(plat::PoolLiveBlocks(kPoolTag), 0u);
}

// ================================================================ mode memory

TEST_F(DisplayControl, ModeFitsVideoMemoryWithTwoSources) {
    // A local array that the view points to for the length of the test; the pointer is taken back
    // at the end.
    MODE_ENTRY modes[3]{};
    // Columns are width, height, stride in bytes and bits per pixel. The 32-bit mode has sizes
    // that rounding leaves alone, and the 16-bit one has sizes that it changes.
    const ULONG geometry[3][4] = {{1024, 768, 4096, 32}, {800, 600, 800, 8}, {800, 600, 1600, 16}};
    for (int i = 0; i < 3; ++i) { // the 16-bit mode: 600 rows -> 608, 1600 bytes -> 1664
        modes[i].Info.VisScreenWidth = geometry[i][0];
        modes[i].Info.VisScreenHeight = geometry[i][1];
        modes[i].Info.ScreenStride = geometry[i][2];
        modes[i].Info.BitsPerPlane = geometry[i][3];
    }
    view0->ModeList = modes;
    view0->ModeCount = 3;
    hw->SecondReserveSize = 0x20000;
    // The space set aside beside the frame: the configurable second reserve plus a fixed 0x50008
    // bytes, together 0x70008 or 458760 bytes.
    const ULONG reserve = 0x20000 + 0x50008;
    // Limits come in pairs, the exact need and one byte less, so the comparison must accept
    // equality. Mode 2 needs 608 * 1664 = 1011712 bytes plus 458760, which is 1470472; a limit of
    // 1470471 fails. The rows with limit 0 show that the size is not checked at all there. Mode 3
    // equals ModeCount and is the first index past the list.
    struct {
        ULONG os;
        UCHAR dual;
        ULONG mode;
        ULONG limit;
        BOOLEAN fits;
    } rows[] = {
        {0x500, 1, 0, 0, TRUE},                    // before the dual-view systems every mode fits
        {0x600, 0, 0, 0, TRUE},                    // one source: every mode fits
        {0x600, 1, 0, 768 * 4096 + reserve, TRUE}, // 3145728 bytes plus the reserves
        {0x600, 1, 0, 768 * 4096 + reserve - 1, FALSE},
        {0x600, 1, 1, 600 * 800 + reserve, TRUE}, // 8 bits per pixel: no rounding
        {0x600, 1, 1, 600 * 800 + reserve - 1, FALSE},
        {0x600, 1, 2, 608 * 1664 + reserve, TRUE},
        {0x600, 1, 2, 608 * 1664 + reserve - 1, FALSE},
        {0x600, 1, 3, 0xFFFFFFFF, FALSE}, // no such mode
    };
    for (const auto& row : rows) {
        // The UCHAR is widened to int because a stream would print it as a character.
        SCOPED_TRACE(testing::Message() << row.os << " dual " << int(row.dual) << " mode " << row.mode);
        hw->OsVersionCode = row.os;
        hw->DualViewEnabled = row.dual;
        hw->DisplayMemoryLimit = row.limit;
        EXPECT_EQ(ModeFitsVideoMemory(view0, row.mode), row.fits);
    }
    // The modes array ends with this function while the view lives on until the fixture is
    // destroyed, so the view must not keep the pointer.
    view0->ModeList = nullptr;
    view0->ModeCount = 0;
}

// ================================================================ palette

struct Palette {
    // Builds the variable-length table in one byte vector: a 4-byte header, then 4 bytes per
    // entry. At least one entry is reserved, so that a table declaring 0 entries still fills a
    // whole VIDEO_CLUT. Nothing checks the ranges here, since the tests need tables that are wrong
    // on purpose.
    explicit Palette(ULONG entries, ULONG first = 0) : bytes(4 + 4 * std::max<ULONG>(entries, 1)) {
        clut()->NumEntries = USHORT(entries);
        clut()->FirstEntry = USHORT(first);
        // Three different functions of the index, so that swapped colour channels or a shifted
        // entry show up. The fourth byte stays 0, which leaves the table unmarked.
        for (ULONG i = 0; i < entries; ++i)
            clut()->LookupTable[i].RgbArray = {UCHAR(i), UCHAR(255 - i), UCHAR(i ^ 0x55), 0};
    }
    // Points into `bytes`, so it is valid only while this Palette lives. The length passed to
    // SetColorLut is separate from the vector's size, which lets a test claim fewer bytes than the
    // table has.
    VIDEO_CLUT* clut() { return reinterpret_cast<VIDEO_CLUT*>(bytes.data()); }
    std::vector<UCHAR> bytes;
};

// SetColorLut gives 122 for a buffer too short for what it declares, and 87 for a range that does
// not fit the 256 palette entries.
TEST_F(DisplayControl, PaletteSizesAndRanges) {
    Palette full(256);
    // 1028 bytes is the 4-byte header plus 256 entries of 4 bytes, the full palette.
    EXPECT_EQ(SetColorLut(view0, full.clut(), 1028), 0u);
    EXPECT_EQ(model.Palette(0, 200).r, 200);
    EXPECT_EQ(model.Palette(0, 200).g, 55);
    EXPECT_EQ(model.Palette(0, 200).b, 200 ^ 0x55);

    // 1027 is one byte short of a full table and 3 is shorter than the header. Entries 250 to 256
    // pass the end by one (250 + 7 = 257), an empty range and a start at 256 are refused too, and
    // 250 + 6 = 256 just fits. The last four lengths match their tables, so the range alone
    // decides.
    struct {
        ULONG entries, first, length, result;
    } rows[] = {{256, 0, 1027, 122}, {256, 0, 3, 122}, {7, 250, 32, 87},
                {0, 0, 8, 87},       {1, 256, 8, 87},  {6, 250, 28, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.entries << " from " << row.first << ", " << row.length << " bytes");
        Palette p(row.entries, row.first);
        // The full load above, and the rows before, wrote to the DAC; without this the check for
        // an empty log would see their events.
        model.ClearLog();
        EXPECT_EQ(SetColorLut(view0, p.clut(), row.length), row.result);
        if (row.result != 0) { // nothing reaches the DAC
            EXPECT_TRUE(model.EventsOf(plat::adapter::Reg::DacData).empty());
        }
    }
}

// A table whose first entry carries 0xCC in its unused byte names the state it is meant for: the
// unused byte of entry 1 is compared with the depth, that of entry 2 with the dual-view state. On
// a mismatch the call returns 1 and loads nothing, which is distinct from the refusal codes of a
// bad table.
TEST_F(DisplayControl, PaletteMarkedForADepthAndState) {
    // With an 8-bit mode a depth byte of 1 matches and 2 does not. In the rows below the load
    // succeeds just where the depth byte is 1 and the second byte equals the dual state.
    view0->CurrentMode.Request.BitsPerPixel = 8;
    struct {
        UCHAR depthByte, dualByte;
        UCHAR dual;
        ULONG result;
    } rows[] = {{1, 0, 0, 0}, {2, 0, 0, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.depthByte) << "/" << int(row.dualByte));
        hw->DualViewEnabled = row.dual;
        // Four entries starting at palette index 10, so the table's entry 1, with red 1, lands on
        // index 11, the one examined below.
        Palette p(4, 10);
        p.clut()->LookupTable[0].RgbArray.Unused = 0xCC;
        p.clut()->LookupTable[1].RgbArray.Unused = row.depthByte;
        p.clut()->LookupTable[2].RgbArray.Unused = row.dualByte;
        // A known old colour: after a refused load index 11 must still read 9, after a successful
        // one it reads 1.
        model.SetPalette(0, 11, {9, 9, 9});
        // 20 bytes is the header plus the four entries, so the length is not what refuses a row.
        EXPECT_EQ(SetColorLut(view0, p.clut(), 20), row.result);
        EXPECT_EQ(model.Palette(0, 11).r, row.result == 0 ? 1 : 9);
    }
    // A marked table too short to name its target loads nothing.
    Palette shortTable(2, 0);
    // Two entries, 12 bytes, hold the mark and the depth but not the third entry that would carry
    // the dual state.
    shortTable.clut()->LookupTable[0].RgbArray.Unused = 0xCC;
    EXPECT_EQ(SetColorLut(view0, shortTable.clut(), 12), 1u);
}

TEST_F(DisplayControl, PaletteGoesToTheViewsController) {
    // `first` and `second` tell whether controller 1 and controller 2 receive the colour. On the
    // older system the row sets every flag that could lead to controller 2, and the load still
    // goes to controller 1. With neither dual view nor clone, the view's OnIga2 decides.
    struct {
        ULONG os;
        UCHAR dual, both;
        ULONG onIga2;
        bool first, second;
    } rows[] = {
        {0x500, 1, 1, 1, true, false},                               // older systems: controller 1 only
        {0x600, 1, 0, 1, false, true},                               // dual view: the view's own
        {0x600, 1, 0, 0, true, false}, {0x600, 0, 1, 0, true, true}, // clone: both
        {0x600, 0, 0, 1, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "os " << row.os << " dual " << int(row.dual) << " both " << int(row.both)
                                        << " iga2 " << row.onIga2);
        hw->OsVersionCode = row.os;
        hw->DualViewEnabled = row.dual;
        hw->BothIgasActive = row.both;
        view0->OnIga2 = row.onIga2;
        // Both palettes are cleared for each row, because a colour loaded by the previous row
        // would look like a load by this one.
        model.SetPalette(0, 3, {0, 0, 0});
        model.SetPalette(1, 3, {0, 0, 0});
        Palette p(1, 3);
        p.clut()->LookupTable[0].RgbArray = {0x30, 0x31, 0x32, 0};
        EXPECT_EQ(SetColorLut(view0, p.clut(), 8), 0u);
        // Compares two truth values, so a load that reaches a controller it should not is caught
        // as well as one that is missing.
        EXPECT_EQ(model.Palette(0, 3).r == 0x30, row.first);
        EXPECT_EQ(model.Palette(1, 3).r == 0x30, row.second);
    }
}

TEST(CountSetBits, IsAPopulationCount) {
    // Covers no bits, all 32, each end of the word alone, and mixed values such as 0x13, which is
    // 10011 in binary and gives 3.
    struct {
        ULONG value, bits;
    } rows[] = {{0x13, 3}, {0, 0}, {0xFFFFFFFF, 32}, {0x80000000, 1}, {1, 1}, {0x2000, 1}, {0x11, 2}};
    for (const auto& row : rows)
        EXPECT_EQ(CountSetBits(row.value), row.bits) << std::hex << row.value;
}

// ================================================================ pointer

// A 64 x 64 shape source: AND mask then XOR mask (mask shapes), or ARGB rows, `pitch` bytes apart.
std::vector<UCHAR> MaskSource(ULONG pitch) {
    // Rows 0 to 63 are the AND mask and rows 64 to 127 the XOR mask, each with 64 bits or 8 bytes
    // of pixels. The 0x99 padding would appear in the cursor buffer if the copy took the pitch for
    // the row length.
    std::vector<UCHAR> s(SIZE_T(pitch) * 128, 0x99); // bytes beyond a row's 8 stay 0x99
    // A byte holds its own offset within its mask, cut to 8 bits; XOR bytes also have bit 7 set.
    // So AND row 5 starts with 0x28 and XOR row 5 with 0xA8. The cut makes the pattern repeat
    // every 32 rows, and from row 16 on some AND bytes have bit 7 set as well.
    for (ULONG row = 0; row < 128; ++row)
        for (ULONG b = 0; b < 8; ++b)
            s[row * pitch + b] = UCHAR(row < 64 ? (row * 8 + b) : 0x80 | ((row - 64) * 8 + b));
    return s;
}

// For a mask shape the height is that of the pointer, 64, although the source behind `pixels` has
// 128 rows. The structure only refers to the pixels, so the source must stay alive until the shape
// call returns.
DXGKARG_SETPOINTERSHAPE Shape(const void* pixels, ULONG pitch, bool mask, ULONG size = 64) {
    DXGKARG_SETPOINTERSHAPE s{};
    s.Flags.Monochrome = mask ? 1 : 0;
    s.Flags.Color = mask ? 0 : 1;
    s.Width = s.Height = size;
    s.Pitch = pitch;
    s.pPixels = pixels;
    return s;
}

// The pointer's source id selects the view, and X and Y are the top-left corner in that source and
// may be negative.
DXGKARG_SETPOINTERPOSITION Position(LONG x, LONG y, bool visible = true, ULONG source = 0) {
    DXGKARG_SETPOINTERPOSITION p{};
    p.VidPnSourceId = source;
    p.X = x;
    p.Y = y;
    p.Flags.Visible = visible ? 1 : 0;
    return p;
}

TEST_F(DisplayControl, PointerShapeRefusals) {
    std::vector<UCHAR> pixels(64 * 256 * 2);
    // A pointer of any size but 64 here gives the no-memory status; a pitch below one row or
    // missing pixels gives invalid parameter. One row is 64 * 4 = 256 bytes for colour and 64 / 8
    // = 8 bytes for a mask, so 255 and 7 are each one byte short.
    struct {
        ULONG size, pitch;
        bool mask, nullPixels;
        NTSTATUS status;
    } rows[] = {{32, 256, false, false, kNoMemory},         {65, 256, false, false, kNoMemory},
                {64, 255, false, false, kInvalidParameter}, {64, 7, true, false, kInvalidParameter},
                {64, 256, false, true, kInvalidParameter},  {64, 8, true, true, kInvalidParameter},
                {64, 8, true, false, STATUS_SUCCESS},       {64, 256, false, false, STATUS_SUCCESS}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.size << " pitch " << row.pitch << " mask " << row.mask);
        // Cleared for each row, so the flag seen afterwards is the work of this call and not left
        // by an earlier accepted shape.
        hw->CursorShapePending = 0;
        DXGKARG_SETPOINTERSHAPE s = Shape(row.nullPixels ? nullptr : pixels.data(), row.pitch, row.mask, row.size);
        EXPECT_EQ(DxgkDdiSetPointerShape(Adapter(), &s), row.status);
        // A refused shape must not be marked pending, or the next position call would program a
        // shape that was not copied.
        EXPECT_EQ(hw->CursorShapePending, row.status == STATUS_SUCCESS ? 1 : 0);
    }
}

TEST_F(DisplayControl, MaskShapeInterleavesAndAndXorWords) {
    // 4 padding bytes follow the 8 of each row, so the source offset of a row differs from a
    // tightly packed one. XOR row 0 starts at byte 64 * 12 = 768.
    const ULONG pitch = 12; // rows further apart than their 8 bytes
    std::vector<UCHAR> source = MaskSource(pitch);
    DXGKARG_SETPOINTERSHAPE s = Shape(source.data(), pitch, true);
    ASSERT_EQ(DxgkDdiSetPointerShape(Adapter(), &s), STATUS_SUCCESS);
    // Buffer 0 takes mask shapes and buffer 2 colour shapes. Each row in it is 16 bytes: four
    // groups of two AND bytes followed by the two XOR bytes for the same 16 pixels.
    const UCHAR* buffer = cursorMemory[0].data();
    // Row 0: AND bytes 00..07, XOR bytes 80..87, as {AND word, XOR word} pairs.
    const UCHAR row0[16] = {0x00, 0x01, 0x80, 0x81, 0x02, 0x03, 0x82, 0x83,
                            0x04, 0x05, 0x84, 0x85, 0x06, 0x07, 0x86, 0x87};
    EXPECT_EQ(std::memcmp(buffer, row0, 16), 0);
    // Row 5: AND bytes 0x28.., XOR bytes 0xA8...
    const UCHAR row5[16] = {0x28, 0x29, 0xA8, 0xA9, 0x2A, 0x2B, 0xAA, 0xAB,
                            0x2C, 0x2D, 0xAC, 0xAD, 0x2E, 0x2F, 0xAE, 0xAF};
    EXPECT_EQ(std::memcmp(buffer + 5 * 16, row5, 16), 0);
    // Row 63: AND bytes 0xF8.., XOR bytes (0x80 | 0x1F8) = 0xF8..: 63 * 8 = 504 -> low byte 0xF8.
    const UCHAR row63[4] = {0xF8, 0xF9, 0xF8, 0xF9};
    EXPECT_EQ(std::memcmp(buffer + 63 * 16, row63, 4), 0);
    // 64 rows of 16 bytes and nothing beyond; the colour buffer is untouched.
    EXPECT_EQ(buffer[64 * 16], 0xEE);
    EXPECT_EQ(cursorMemory[2][0], 0xEE);
    // The shape call writes memory and these two fields but no cursor register; the next position
    // call turns them into the address and mode registers.
    EXPECT_EQ(hw->PendingCursorOffset, kCursorArea);
    EXPECT_EQ(hw->PendingCursorType, CURSOR_TYPE_MASK);
}

TEST_F(DisplayControl, ColourShapeIsCopiedRowByRow) {
    // 44 bytes more than a 256-byte row, filled with 0x77. The copy has to step by 300 in the
    // source and by 256 in the cursor buffer.
    const ULONG pitch = 300;
    std::vector<UCHAR> source(SIZE_T(pitch) * 64, 0x77);
    for (ULONG row = 0; row < 64; ++row)
        for (ULONG px = 0; px < 64; ++px) {
            // Each pixel carries its own coordinates: row 31, column 17 becomes 0xFF001F11. A row
            // taken from the wrong place therefore reads as another row number.
            const ULONG argb = 0xFF000000 | row << 8 | px;
            std::memcpy(&source[row * pitch + px * 4], &argb, 4);
        }
    DXGKARG_SETPOINTERSHAPE s = Shape(source.data(), pitch, false);
    ASSERT_EQ(DxgkDdiSetPointerShape(Adapter(), &s), STATUS_SUCCESS);
    const UCHAR* buffer = cursorMemory[2].data();
    for (ULONG row : {0u, 1u, 31u, 63u})
        for (ULONG px : {0u, 17u, 63u}) {
            // The rows are packed in the cursor buffer, so the pixel at row 31, column 17 is read
            // at (31 * 64 + 17) * 4 = 8004.
            ULONG got = 0;
            std::memcpy(&got, buffer + (row * 64 + px) * 4, 4);
            EXPECT_EQ(got, 0xFF000000 | row << 8 | px) << row << "," << px;
        }
    EXPECT_EQ(cursorMemory[0][0], 0xEE);
    // 0x8000 is two buffers of 0x4000, matching the pixels found in buffer 2.
    EXPECT_EQ(hw->PendingCursorOffset, kCursorArea + 0x8000);
    EXPECT_EQ(hw->PendingCursorType, CURSOR_TYPE_COLOUR);
}

// The cursor registers of one controller's file as last written, in the table's order.
struct CursorState {
    // The member order is relied on twice: by the brace lists in Cursor() and by the expected rows
    // of the position table. Moving a member means changing both.
    int r4c, r4d, r46, r47, r49, r4e, r4f, r48, r45;
    bool operator==(const CursorState&) const = default;
};
// Lets a failed comparison print register values instead of raw bytes. The stream is left in
// hexadecimal afterwards.
std::ostream& operator<<(std::ostream& os, const CursorState& c) {
    return os << std::hex << c.r4c << " " << c.r4d << " " << c.r46 << " " << c.r47 << " " << c.r49 << " " << c.r4e
              << " " << c.r4f << " " << c.r48 << " " << c.r45;
}
// The file picks the controller: Cr for controller 1, CrIga2 for controller 2. Reads the model
// directly, so it leaves the access log and the controller selection out of the picture.
CursorState Cursor(const plat::adapter::RegisterModel& m, File f) {
    return {m.Get(f, 0x4C), m.Get(f, 0x4D), m.Get(f, 0x46), m.Get(f, 0x47), m.Get(f, 0x49),
            m.Get(f, 0x4E), m.Get(f, 0x4F), m.Get(f, 0x48), m.Get(f, 0x45)};
}

TEST_F(DisplayControl, PointerPositionTable) {
    // Width in the high half, height in the low half. The width decides where a hidden pointer is
    // parked.
    hw->ControllerResolution[CONTROLLER_1] = 1024 << 16 | 768;
    std::vector<UCHAR> source = MaskSource(8);
    DXGKARG_SETPOINTERSHAPE s = Shape(source.data(), 8, true);
    ASSERT_EQ(DxgkDdiSetPointerShape(Adapter(), &s), STATUS_SUCCESS);
    // The mask shape at 0x0F6A4000: CR4C 0x52, CR4D 0x00, address bits 21-24 = 0xB, 25-27 = 7.
    struct {
        LONG x, y;
        bool visible;
        CursorState regs;
    } rows[] = {
        {100, 200, true, {0x52, 0x00, 0xB0, 100, 200, 0, 0, 0x70, 0x01}},
        {0x345, 0x2FF, true, {0x52, 0x00, 0xB3, 0x45, 0xFF, 0, 0, 0x72, 0x01}},
        {-10, 5, true, {0x52, 0x00, 0xB0, 0, 5, 10, 0, 0x70, 0x01}},
        {7, -63, true, {0x52, 0x00, 0xB0, 7, 0, 0, 63, 0x70, 0x01}},
        {300, 20, false, {0x52, 0x00, 0xB4, 0x01, 20, 0, 0, 0x70, 0x01}}, // hidden: X = 1024 + 1
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << "," << row.y << " visible " << row.visible);
        DXGKARG_SETPOINTERPOSITION p = Position(row.x, row.y, row.visible);
        EXPECT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), STATUS_SUCCESS);
        // The upper halves of CR46 and CR48 carry address bits, here 0xB0 and 0x70, and must
        // survive each change of the position bits that share the registers.
        EXPECT_EQ(Cursor(model, File::Cr), row.regs);
        EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);
    }
    // The nine writes go in the table's order.
    model.ClearLog();
    DXGKARG_SETPOINTERPOSITION p = Position(1, 2);
    ASSERT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), STATUS_SUCCESS);
    // Collects register indexes from data-port writes only; reads of the same port are skipped, as
    // the code may read a register before changing it.
    std::vector<uint32_t> order;
    for (const auto& e : model.EventsOf(plat::adapter::Reg::CrData))
        if (e.dir == plat::adapter::Dir::Write)
            order.push_back(e.index);
    // CR45, which holds the enable bit, comes after the address, position and offsets.
    EXPECT_EQ(order, (std::vector<uint32_t>{0x4C, 0x4D, 0x46, 0x47, 0x49, 0x4E, 0x4F, 0x48, 0x45}));

    // X = -64 switches the cursor off and writes nothing else.
    model.ClearLog();
    // The pointer is 64 pixels wide, so at -64 its last column has left the screen. At -63, tested
    // above for Y, one line is still visible and the normal path is taken.
    p = Position(-64, 10);
    EXPECT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), STATUS_SUCCESS);
    EXPECT_EQ(model.WritesTo(File::Cr, 0x45), std::vector<uint8_t>{0x00});
    EXPECT_TRUE(model.WritesTo(File::Cr, 0x47).empty());
    // The same holds for Y, and for values far beyond -64 that would not fit the offset register.
    p = Position(10, -100);
    model.ClearLog();
    EXPECT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), STATUS_SUCCESS);
    EXPECT_EQ(model.WritesTo(File::Cr, 0x45), std::vector<uint8_t>{0x00});
}

TEST_F(DisplayControl, PointerControllerChoice) {
    // Two different widths, so the X of a hidden pointer tells which controller's resolution was
    // used: 801 for the first, 1281 for the second.
    hw->ControllerResolution[CONTROLLER_1] = 800 << 16 | 600;
    hw->ControllerResolution[CONTROLLER_2] = 1280 << 16 | 1024;
    // Hidden pointers are used throughout. With one picture the source plays no part and
    // BothIgasActive decides between one controller and two; in dual view the view's OnIga2 picks
    // a single controller, even though both are active.
    struct {
        const char* name;
        UCHAR dual, both;
        ULONG source, view1OnIga2;
        bool first, second;
        int hiddenX; // CR47 | CR46 bits 0-3 << 8 of a hidden pointer
    } rows[] = {
        {"single", 0, 0, 0, 0, true, false, 801},
        {"clone", 0, 1, 0, 0, true, true, 801},
        {"dual view, source 1 on controller 2", 1, 1, 1, 1, false, true, 1281},
        {"dual view, source 0 on controller 1", 1, 1, 0, 1, true, false, 801},
        {"dual view, source 1 on controller 1", 1, 1, 1, 0, true, false, 801},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hw->DualViewEnabled = row.dual;
        hw->BothIgasActive = row.both;
        view1->OnIga2 = row.view1OnIga2;
        model.ClearLog();
        DXGKARG_SETPOINTERPOSITION p = Position(5, 6, false, row.source);
        ASSERT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), STATUS_SUCCESS);
        // The number of CR47 writes counts position updates per controller. Zero matters as much
        // as one, since in dual view the other controller shows another pointer.
        EXPECT_EQ(model.WritesTo(File::Cr, 0x47).size(), row.first ? 1u : 0u);
        EXPECT_EQ(model.WritesTo(File::CrIga2, 0x47).size(), row.second ? 1u : 0u);
        // Reads back from controller 2 only when it alone was written; in clone mode the expected
        // 801 is that of controller 1.
        const File f = row.second && !row.first ? File::CrIga2 : File::Cr;
        // The low four bits of CR46 are bits 8 to 11 of X and the rest is address, hence the mask.
        // 1281 is 0x501, so CR47 holds 0x01 and the low bits 5.
        EXPECT_EQ(model.Get(f, 0x47) | (model.Get(f, 0x46) & 0x0F) << 8, row.hiddenX);
        // Controller 2 is selected around its writes; SR26 ends at controller 1.
        EXPECT_EQ(model.WritesTo(File::Sr, 0x26),
                  row.second ? (std::vector<uint8_t>{0x4F, 0x40}) : std::vector<uint8_t>{});
        EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);
    }
    // Off-screen in dual view switches off the controller the source is on.
    hw->DualViewEnabled = 1;
    view1->OnIga2 = 1;
    // Both cursors are switched on beforehand, so the one that goes off is seen to change and the
    // other is seen to stay on.
    model.Set(File::Cr, 0x45, 0x01);
    model.Set(File::CrIga2, 0x45, 0x01);
    DXGKARG_SETPOINTERPOSITION p = Position(-70, 0, true, 1);
    ASSERT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), STATUS_SUCCESS);
    EXPECT_EQ(model.Get(File::CrIga2, 0x45), 0x00);
    EXPECT_EQ(model.Get(File::Cr, 0x45), 0x01);
}

TEST_F(DisplayControl, TheLastShapeBeforeAPositionWins) {
    std::vector<UCHAR> mask = MaskSource(8);
    // 64 rows of 256 bytes, the smallest source a colour shape accepts.
    std::vector<UCHAR> colour(256 * 64, 0x11);
    DXGKARG_SETPOINTERSHAPE s1 = Shape(mask.data(), 8, true);
    DXGKARG_SETPOINTERSHAPE s2 = Shape(colour.data(), 256, false);
    ASSERT_EQ(DxgkDdiSetPointerShape(Adapter(), &s1), STATUS_SUCCESS);
    ASSERT_EQ(DxgkDdiSetPointerShape(Adapter(), &s2), STATUS_SUCCESS);
    // Before any position call the registers are untouched.
    EXPECT_TRUE(model.WritesTo(File::Cr, 0x45).empty());
    // The two shapes went to different buffers, so nothing of the mask has to be undone; the
    // pending offset and type of the second call simply replaced those of the first.
    DXGKARG_SETPOINTERPOSITION p = Position(1, 1);
    ASSERT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), STATUS_SUCCESS);
    EXPECT_EQ(model.Get(File::Cr, 0x45), 0x09); // colour mode
    EXPECT_EQ(model.Get(File::Cr, 0x4C), 0x56); // (0x0F6A4000 + 0x8000) >> 13
    // The position call uses up the pending shape.
    EXPECT_EQ(hw->CursorShapePending, 0);
    // A hidden pointer keeps its shape.
    p = Position(1, 1, false);
    // Hiding moves the pointer off the screen and leaves mode and address in place, so showing it
    // again needs no new shape.
    ASSERT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), STATUS_SUCCESS);
    EXPECT_EQ(model.Get(File::Cr, 0x45), 0x09);
    EXPECT_EQ(model.Get(File::Cr, 0x4C), 0x56);
}

TEST_F(DisplayControl, PointerPositionRefusesUnknownSources) {
    // With two sources the valid ids are 0 and 1, so 2 is the first refused.
    DXGKARG_SETPOINTERPOSITION p = Position(1, 1, true, 2);
    EXPECT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), kInvalidParameter);
    hw->SourceCount = 1;
    p = Position(1, 1, true, 1);
    EXPECT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), kInvalidParameter);
    // Stands for a view without a device behind it: even source 0 is refused, before anything is
    // read through the null pointer. The teardown uses hw directly and is not affected.
    view0->HwDeviceExtension = nullptr;
    p = Position(1, 1, true, 0);
    EXPECT_EQ(DxgkDdiSetPointerPosition(Adapter(), &p), kInvalidParameter);
    EXPECT_TRUE(model.WritesTo(File::Cr, 0x45).empty());
}

// ================================================================ overlay

TEST_F(DisplayControl, StableReadsReturnTheRegister) {
    // The two files get different values, so a read that went to the wrong one would be noticed.
    model.Set(File::Cr, 0x67, 0x5A);
    model.Set(File::Sr, 0x13, 0xA5);
    EXPECT_EQ(ReadCrtcStable(view0, 0x67), 0x5A);
    EXPECT_EQ(ReadSequencerStable(view0, 0x13), 0xA5);
}

// Without dual view the overlay uses controller 1 and the low half of the control word at 0x8190;
// in dual view it uses controller 2 and the high half. The other half, and the other controller's
// registers, must stay as they were.
TEST_F(DisplayControl, OverlaySwitchPerTopology) {
    struct {
        UCHAR dual;
        ULONG control, cleared, keptClear;
        File file, other;
    } rows[] = {
        {0, 0xFFFFF180, 0x81FC, 0x8210, File::Cr, File::CrIga2},
        {1, 0xF180FFFF, 0x8210, 0x81FC, File::CrIga2, File::Cr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.dual));
        hw->DualViewEnabled = row.dual;
        // All ones make the changed bits visible. In the half in use the top four bits are kept
        // and the low twelve become 0x180, so 0xFFFF turns into 0xF180.
        model.MmioSet(0x8190, 0xFFFFFFFF);
        model.MmioSet(row.cleared, 0x1234);
        model.MmioSet(row.keptClear, 0x5678);
        // Bit 0 is set beforehand to show that the switch touches bit 2 alone: 0x01 becomes 0x05
        // on create and returns to 0x01 on destroy.
        model.Set(File::Cr, 0x67, 0x01);
        model.Set(File::CrIga2, 0x67, 0x01);
        model.Set(File::Sr, 0x26, 0x40);
        DXGKARG_CREATEOVERLAY create{};
        ASSERT_EQ(DxgkDdiCreateOverlay(Adapter(), &create), STATUS_SUCCESS);
        EXPECT_EQ(create.hOverlay, Adapter());
        EXPECT_EQ(model.MmioGet(0x8190), row.control);
        EXPECT_EQ(model.MmioGet(row.cleared), 0u);
        EXPECT_EQ(model.MmioGet(row.keptClear), 0x5678u);
        EXPECT_EQ(model.Get(row.file, 0x67), 0x05);
        EXPECT_EQ(model.Get(row.other, 0x67), 0x01);
        EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);

        // Destroy gets the handle from create, which is the adapter, and finds the controller
        // again from the current dual-view state.
        ASSERT_EQ(DxgkDdiDestroyOverlay(create.hOverlay), STATUS_SUCCESS);
        EXPECT_EQ(model.Get(row.file, 0x67), 0x01);
        EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);
    }
}

TEST_F(DisplayControl, OverlayWaitsOnlyWhenItSwitches) {
    // Index 0 is controller 1. Its streams status reads busy three times before it turns idle, so
    // the reads can be counted exactly.
    model.SetStreamsBusyReads(0, 3);
    DXGKARG_CREATEOVERLAY create{};
    ASSERT_EQ(DxgkDdiCreateOverlay(Adapter(), &create), STATUS_SUCCESS);
    EXPECT_EQ(model.StreamsStatusReads(0), 4u); // three busy reads, then idle
    EXPECT_EQ(model.Get(File::Cr, 0x67) & 0x04, 0x04);
    // A second create finds the engine on and does not wait.
    model.SetStreamsBusyReads(0, 3);
    // The enable bit in CR67 is already set, so there is nothing to switch. The read counter runs
    // on from the first create, and an unchanged 4 means the status was not read again.
    ASSERT_EQ(DxgkDdiCreateOverlay(Adapter(), &create), STATUS_SUCCESS);
    EXPECT_EQ(model.StreamsStatusReads(0), 4u);
    EXPECT_EQ(model.Get(File::Cr, 0x67) & 0x04, 0x04);
    // Takes back the busy reads that the second create left unused, so the destroy below finds the
    // engine idle.
    model.SetStreamsBusyReads(0, 0);

    // Destroying an overlay that is off only rewrites the control word.
    ASSERT_EQ(DxgkDdiDestroyOverlay(Adapter()), STATUS_SUCCESS);
    EXPECT_EQ(model.Get(File::Cr, 0x67) & 0x04, 0);
    const uint32_t reads = model.StreamsStatusReads(0);
    model.ClearLog();
    // A low half other than the one written by the earlier calls, to show that the word is
    // rewritten: 0xABCD keeps its top four bits and becomes 0xA180.
    model.MmioSet(0x8190, 0x0000ABCD);
    ASSERT_EQ(DxgkDdiDestroyOverlay(Adapter()), STATUS_SUCCESS);
    EXPECT_TRUE(model.WritesTo(File::Cr, 0x67).empty());
    EXPECT_EQ(model.StreamsStatusReads(0), reads);
    // The upper half was 0 and stays 0, as it belongs to the dual-view case.
    EXPECT_EQ(model.MmioGet(0x8190), 0x0000A180u);
}

TEST_F(DisplayControl, AStreamsEngineThatStaysBusyFailsWithinTheBound) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "create");
        model.SetStreamsBusyReads(0, 0);
        // The bit starts opposite to what the call wants, on for destroy and off for create.
        // Otherwise there would be no switch, hence no wait and no failure.
        model.Set(File::Cr, 0x67, destroy ? 0x04 : 0x00);
        // Set after CR67 is prepared, so the engine is busy just for the call under test.
        model.SetStreamsBusyReads(0, plat::adapter::RegisterModel::kCrA1NeverClears);
        LARGE_INTEGER before, after;
        // System time counts in units of 100 nanoseconds, the unit the difference is compared in
        // with STREAMS_IDLE_TIMEOUT.
        KeQuerySystemTime(&before);
        DXGKARG_CREATEOVERLAY create{};
        const NTSTATUS status = destroy ? DxgkDdiDestroyOverlay(Adapter()) : DxgkDdiCreateOverlay(Adapter(), &create);
        KeQuerySystemTime(&after);
        EXPECT_EQ(status, kUnsuccessful);
        EXPECT_EQ(model.Get(File::Cr, 0x67), destroy ? 0x04 : 0x00); // the enable bit is unchanged
        EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);
        // The call must wait at least the whole timeout before it gives up, and less than twice
        // that, so one call may not run the wait a second time.
        EXPECT_GE(after.QuadPart - before.QuadPart, STREAMS_IDLE_TIMEOUT);
        EXPECT_LT(after.QuadPart - before.QuadPart, 2 * STREAMS_IDLE_TIMEOUT);
    }
}

// ================================================================ scan-out

struct Primary {
    // An allocation with just the fields scan-out reads. AllocationSize stays 0, so a test that
    // commits a mode has to set it, or the primary counts as too small for the frame.
    explicit Primary(ULONG pitchBytes, ULONG bpp, bool tiled) {
        allocation.PitchBytes = pitchBytes;
        allocation.BitsPerPixel = bpp;
        allocation.Tiled = tiled ? 1 : 0;
    }
    DRIVER_ALLOCATION allocation{};
};

// The structure refers to the primary without owning it; the Primary must outlive the calls that
// use the address. Segment 1 is fixed here and is checked later in the view.
DXGKARG_SETVIDPNSOURCEADDRESS Address(ULONG source, ULONG address, DRIVER_ALLOCATION* primary, bool immediate) {
    DXGKARG_SETVIDPNSOURCEADDRESS a{};
    a.VidPnSourceId = source;
    a.PrimarySegment = 1;
    a.PrimaryAddress.QuadPart = address;
    a.hAllocation = primary;
    a.Flags.FlipImmediate = immediate ? 1 : 0;
    return a;
}

// A tiled pitch is rounded up to 128 bytes and written in units of 4 bytes, with bit 31 set and
// bit 30 added for 32 bits per pixel: 1664 / 4 = 416 = 0x1A0. A linear pitch goes in as plain
// bytes without rounding or flags, so 1600 stays 1600.
TEST_F(DisplayControl, PitchWords) {
    struct {
        ULONG pitch, bpp;
        bool tiled;
        ULONG word;
    } rows[] = {
        {4096, 32, true, 0xC0000400}, // 32 units of 128 bytes, the 32-bit flag
        {1600, 16, true, 0x800001A0}, // 1600 -> 1664 bytes = 13 units
        {2048, 16, true, 0x80000200}, {4096, 32, false, 4096}, {1600, 16, false, 1600},
    };
    for (const auto& row : rows) {
        Primary p(row.pitch, row.bpp, row.tiled);
        EXPECT_EQ(ScanoutPitchWord(&p.allocation), row.word) << row.pitch << " " << row.bpp << " " << row.tiled;
    }
}

TEST_F(DisplayControl, ScanoutAddressPerTopology) {
    Primary tiled(4096, 32, true);
    // A flip at vertical sync sets bit 31 of the address word, an immediate one leaves it clear
    // and sets the flip-control registers to 0xC0000000 instead. The first controller uses 0x81C0
    // and 0x81C8, the second 0x81B0 and 0x81B8.
    struct {
        const char* name;
        UCHAR dual, both;
        bool immediate;
        ULONG flipControl;
        ULONG c1Address, c1Pitch, c2Address, c2Pitch; // 0: not written
    } rows[] = {
        {"single, at vsync", 0, 0, false, 0, 0x80100000, 0xC0000400, 0, 0},
        {"single, immediate", 0, 0, true, 0xC0000000, 0x00100000, 0xC0000400, 0, 0},
        {"clone", 0, 1, false, 0, 0x80100000, 0xC0000400, 0x80100000, 0xC0000400},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hw->DualViewEnabled = row.dual;
        hw->BothIgasActive = row.both;
        // A filler that no row expects, so a register left alone can be told from one written with
        // 0.
        for (ULONG r : {0x81C0u, 0x81C8u, 0x81B0u, 0x81B8u, 0x81C4u, 0x81B4u})
            model.MmioSet(r, 0x5A5A5A5A);
        DXGKARG_SETVIDPNSOURCEADDRESS a = Address(0, 0x100000, &tiled.allocation, row.immediate);
        ASSERT_EQ(DxgkDdiSetVidPnSourceAddress(Adapter(), &a), STATUS_SUCCESS);
        // Both flip-control registers are written, even when a single controller scans.
        EXPECT_EQ(model.MmioGet(0x81C4), row.flipControl);
        EXPECT_EQ(model.MmioGet(0x81B4), row.flipControl);
        EXPECT_EQ(model.MmioGet(0x81C0), row.c1Address);
        EXPECT_EQ(model.MmioGet(0x81C8), row.c1Pitch);
        // A 0 in the table means that the filler must still be there.
        EXPECT_EQ(model.MmioGet(0x81B0), row.c2Address ? row.c2Address : 0x5A5A5A5A);
        EXPECT_EQ(model.MmioGet(0x81B8), row.c2Pitch ? row.c2Pitch : 0x5A5A5A5A);
        // The view keeps the plain address, while the shadow below keeps the word as written to
        // the register, bit 31 included.
        EXPECT_EQ(view0->ScanoutAddress, 0x100000u);
        EXPECT_EQ(view0->PrimarySegmentId, 1u);
        EXPECT_EQ(hw->ScanoutAddressShadow[CONTROLLER_1], row.c1Address);
    }

    // Dual view: each view's controller shows that view's primary.
    hw->DualViewEnabled = 1;
    hw->BothIgasActive = 1;
    view0->OnIga2 = 0;
    view1->OnIga2 = 1;
    // A linear primary of another pitch on the second view, so that a mix-up between the views
    // shows in the address and in the pitch.
    Primary linear(3200, 16, false);
    DXGKARG_SETVIDPNSOURCEADDRESS a0 = Address(0, 0x200000, &tiled.allocation, false);
    DXGKARG_SETVIDPNSOURCEADDRESS a1 = Address(1, 0x900000, &linear.allocation, false);
    ASSERT_EQ(DxgkDdiSetVidPnSourceAddress(Adapter(), &a0), STATUS_SUCCESS);
    ASSERT_EQ(DxgkDdiSetVidPnSourceAddress(Adapter(), &a1), STATUS_SUCCESS);
    EXPECT_EQ(model.MmioGet(0x81C0), 0x80200000u);
    EXPECT_EQ(model.MmioGet(0x81C8), 0xC0000400u);
    EXPECT_EQ(model.MmioGet(0x81B0), 0x80900000u);
    EXPECT_EQ(model.MmioGet(0x81B8), 3200u);
    EXPECT_EQ(hw->ScanoutPitchShadow[CONTROLLER_2], 3200u);
}

// A source with a mode committed (640 x 470 at 32 bits here) is shown only while the controller scans an allocation
// that holds the mode's whole frame: a source address of a primary that cannot hold it blanks the source, and so does
// destroying the primary it scans; the graphics kernel's show leaves such a source blank, and the source address of a
// primary that holds the frame shows it again, unless the graphics kernel made it invisible. At the edges: a linear
// primary of 470 rows shown, 4 bytes less blanked; a tiled one needs whole rows of 32-row tiles (480 rows); a primary
// whose pitch is narrower than a row of the mode needs rows of the mode.
TEST_F(DisplayControl, ASourceIsShownOnlyFromAPrimaryThatHoldsItsFrame) {
    hw->ChipType = CHIP_TYPE_GART_ENGINE; // blanking sets the outputs-blanked bit, CRC3 bit 7
    // Width in the high half and height in the low half. With 4 bytes per pixel a row of the mode
    // takes 640 * 4 = 2560 bytes and the frame 2560 * 470 = 1203200.
    view0->CommittedResolution = 640u << 16 | 470u;
    view0->CommittedPixelBytes = 4;
    auto blanked = [&] { return (model.Get(File::Cr, 0xC3) & 0x80) != 0; };
    // Returns the status and leaves the check to the caller; the blanking bit has to be looked at
    // separately, since a show can succeed and still leave the source blank.
    auto show = [&](BOOLEAN visible) {
        DXGKARG_SETVIDPNSOURCEVISIBILITY v{0, visible};
        return DxgkDdiSetVidPnSourceVisibility(Adapter(), &v);
    };
    auto setAddress = [&](Primary& p) {
        DXGKARG_SETVIDPNSOURCEADDRESS a = Address(0, 0x100000, &p.allocation, false);
        return DxgkDdiSetVidPnSourceAddress(Adapter(), &a);
    };
    Primary fits(2560, 32, false);
    fits.allocation.AllocationSize = 2560 * 470;
    // The needed size is the larger of the pitch and the mode's row, times the rows, which for a
    // tiled primary are rounded up to whole tiles: 470 / 32 is above 14, so 15 tiles or 480 rows.
    // With a pitch of 2048 the need is still 2560 * 470, and 2048 * 470 = 962560 falls short.
    struct Row {
        const char* what;
        ULONG pitch;
        bool tiled;
        ULONG bytes;
        bool shown;
    } rows[] = {
        {"linear, the frame exactly", 2560, false, 2560 * 470, true},
        {"linear, 4 bytes short", 2560, false, 2560 * 470 - 4, false},
        {"tiled, whole rows of tiles", 2560, true, 2560 * 480, true},
        {"tiled, 470 rows only", 2560, true, 2560 * 470, false},
        {"a pitch narrower than a row, rows of the mode", 2048, false, 2560 * 470, true},
        {"a pitch narrower than a row, 470 of its own rows", 2048, false, 2048 * 470, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Starts each row from a shown source, so that a blank left by the previous row is not
        // taken for the result of this one.
        ASSERT_EQ(setAddress(fits), STATUS_SUCCESS);
        ASSERT_FALSE(blanked());
        Primary p(r.pitch, 32, r.tiled);
        p.allocation.AllocationSize = r.bytes;
        ASSERT_EQ(setAddress(p), STATUS_SUCCESS);
        EXPECT_EQ(blanked(), !r.shown);
        EXPECT_EQ(show(TRUE), STATUS_SUCCESS);
        EXPECT_EQ(blanked(), !r.shown) << "the graphics kernel's show leaves a held source blank";
    }

    // Destroying the primary the controller scans blanks the source; a show leaves it so; a primary that holds the
    // frame shows it.
    ASSERT_EQ(setAddress(fits), STATUS_SUCCESS);
    ASSERT_FALSE(blanked());
    // The step taken when an allocation goes away: here it is the one being scanned, so the source
    // must go blank before its memory can be reused.
    MoveScanoutOff(view0, &fits.allocation);
    EXPECT_TRUE(blanked());
    EXPECT_EQ(show(TRUE), STATUS_SUCCESS);
    EXPECT_TRUE(blanked());
    Primary next(2560, 32, false);
    next.allocation.AllocationSize = 2560 * 470;
    ASSERT_EQ(setAddress(next), STATUS_SUCCESS);
    EXPECT_FALSE(blanked());

    // Made invisible by the graphics kernel: a primary that holds the frame releases the hold but shows nothing until
    // the graphics kernel shows the source.
    Primary short1(2560, 32, false);
    // One row short of the frame, which puts the source on hold.
    short1.allocation.AllocationSize = 2560 * 469;
    // The two reasons for a blank picture are kept apart: invisible by request, and held for want
    // of a fitting primary. Here both are in force, the next address removes the hold alone, and
    // the final show removes the request.
    ASSERT_EQ(show(FALSE), STATUS_SUCCESS);
    ASSERT_EQ(setAddress(short1), STATUS_SUCCESS);
    ASSERT_EQ(setAddress(next), STATUS_SUCCESS);
    EXPECT_TRUE(blanked());
    EXPECT_EQ(show(TRUE), STATUS_SUCCESS);
    EXPECT_FALSE(blanked());
}

TEST_F(DisplayControl, ScanoutAndVisibilityRefuseUnknownSources) {
    Primary p(4096, 32, true);
    // Source 2 is outside the two sources, a null allocation is refused even for source 0, and
    // source 1 is refused once the count is 1.
    DXGKARG_SETVIDPNSOURCEADDRESS a = Address(2, 0x100000, &p.allocation, false);
    EXPECT_EQ(DxgkDdiSetVidPnSourceAddress(Adapter(), &a), kInvalidParameter);
    a = Address(0, 0x100000, nullptr, false);
    EXPECT_EQ(DxgkDdiSetVidPnSourceAddress(Adapter(), &a), kInvalidParameter);
    hw->SourceCount = 1;
    a = Address(1, 0x100000, &p.allocation, false);
    EXPECT_EQ(DxgkDdiSetVidPnSourceAddress(Adapter(), &a), kInvalidParameter);
    // The refusals come before the first register write, so the picture on screen is undisturbed.
    EXPECT_TRUE(model.MmioWriteLog().empty());

    DXGKARG_SETVIDPNSOURCEVISIBILITY v{1, TRUE};
    EXPECT_EQ(DxgkDdiSetVidPnSourceVisibility(Adapter(), &v), kInvalidParameter);
    // Shown: the screen-off bit of SR01 is cleared.
    model.Set(File::Sr, 0x01, 0x21);
    v = {0, TRUE};
    EXPECT_EQ(DxgkDdiSetVidPnSourceVisibility(Adapter(), &v), STATUS_SUCCESS);
    EXPECT_EQ(model.Get(File::Sr, 0x01), 0x01);
    v = {0, FALSE};
    EXPECT_EQ(DxgkDdiSetVidPnSourceVisibility(Adapter(), &v), STATUS_SUCCESS);
}

TEST_F(DisplayControl, ScanLinePerFamilyAndController) {
    // Chosen so that each way of cutting out the line gives its own number: bits 20 to 31 are
    // 0xFFF, the same cut to 11 bits 0x7FF, and bits 8 to 18 are 0x456. The other register gives
    // 0x6A7.
    model.MmioSet(0x31B84, 0xFFF45678);
    model.MmioSet(0x31B80, 0x6A700000);
    // View 0 drives device bit 1 and view 1 device bit 2. Bit 4 belongs to neither, so in dual
    // view a target made from it is refused, while with one picture it is answered from controller
    // 1.
    view0->VidPnTargetDevice = 0x1;
    view1->VidPnTargetDevice = 0x2;
    view1->OnIga2 = 1;
    const ULONG crt = DeviceBitToChildUid(0x1), panel = DeviceBitToChildUid(0x2), tv = DeviceBitToChildUid(0x4);
    // The blank flags of the two controllers are set independently. A flag on the controller that
    // does not drive the target must be ignored, as in the row for the panel with the flag on
    // controller 1; during a blank the line is reported as 0.
    struct {
        LONG family;
        UCHAR dual;
        ULONG target;
        UCHAR vblank1, vblank2;
        NTSTATUS status;
        BOOLEAN inBlank;
        ULONG line;
    } rows[] = {
        {9, 0, crt, 0, 0, STATUS_SUCCESS, FALSE, 0x7FF},    // (0x31B84 >> 20) & 0x7FF
        {11, 0, crt, 0, 0, STATUS_SUCCESS, FALSE, 0xFFF},   // 0x31B84 >> 20
        {9, 0, tv, 0, 0x08, STATUS_SUCCESS, FALSE, 0x7FF},  // one picture: controller 1
        {9, 1, panel, 0, 0, STATUS_SUCCESS, FALSE, 0x456},  // (0x31B84 >> 8) & 0x7FF
        {11, 1, panel, 0, 0, STATUS_SUCCESS, FALSE, 0x6A7}, // 0x31B80 >> 20
        {11, 1, crt, 0, 0, STATUS_SUCCESS, FALSE, 0xFFF},
        {9, 0, crt, 0x08, 0, STATUS_SUCCESS, TRUE, 0}, // CR34 bit 3: vertical blank
        {9, 1, panel, 0, 0x08, STATUS_SUCCESS, TRUE, 0},
        {9, 1, panel, 0x08, 0, STATUS_SUCCESS, FALSE, 0x456},
        {9, 1, tv, 0, 0, kInvalidParameter, FALSE, 0xABCD}, // neither controller drives it
        {9, 1, 0x12345678, 0, 0, kInvalidParameter, FALSE, 0xABCD},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "family " << row.family << " dual " << int(row.dual) << " target "
                                        << std::hex << row.target);
        // Set on view 0 alone, yet rows for the panel on view 1 expect the family's formula too.
        view0->ChipFamily = row.family;
        hw->DualViewEnabled = row.dual;
        hw->BothIgasActive = row.dual;
        model.Set(File::Cr, 0x34, row.vblank1);
        model.Set(File::CrIga2, 0x34, row.vblank2);
        // The odd start value shows that a refused call leaves the line untouched, and that a
        // successful one really writes it.
        DXGKARG_GETSCANLINE s{row.target, FALSE, 0xABCD};
        EXPECT_EQ(DxgkDdiGetScanLine(Adapter(), &s), row.status);
        EXPECT_EQ(s.InVerticalBlank, row.inBlank);
        EXPECT_EQ(s.ScanLine, row.line);
        EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);
    }
}

TEST_F(DisplayControl, NoRecommendedTopology) {
    // The refusal does not depend on the argument, so a null one is enough.
    EXPECT_EQ(DxgkDdiRecommendVidPnTopology(Adapter(), nullptr), NTSTATUS(0xC01E031A));
}

// ================================================================ gamma

DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH GammaPath(ULONG source, D3DDDI_GAMMARAMP_TYPE type,
                                               D3DDDI_GAMMA_RAMP_RGB256x3x16* ramp) {
    // DataSize is 3 * 256 * 2 = 1536 bytes for a ramp and 0 without one. The ramp is referred to,
    // not copied, so it must outlive the call.
    DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH a{};
    a.VidPnPresentPathInfo.VidPnSourceId = source;
    a.VidPnPresentPathInfo.GammaRamp.Type = type;
    a.VidPnPresentPathInfo.GammaRamp.DataSize = ramp ? sizeof *ramp : 0;
    a.VidPnPresentPathInfo.GammaRamp.Data.pRgb256x3x16 = ramp;
    return a;
}

TEST_F(DisplayControl, GammaRampsOfAPath) {
    // Clears counts and the forced result, as the recorder outlives a single test.
    g_gamma = {};
    view0->CurrentMode.Request.BitsPerPixel = 32;
    view1->CurrentMode.Request.BitsPerPixel = 32;
    // No gamma capability, or an 8-bit mode: refused.
    auto path = GammaPath(0, D3DDDI_GAMMARAMP_DEFAULT, nullptr);
    EXPECT_EQ(DxgkDdiUpdateActiveVidPnPresentPath(Adapter(), &path), NTSTATUS(0xC01E0348));
    // The same bit is the capability here and the switch in FeatureEnables below: the first says
    // that gamma may be used, the second that it is on.
    hw->FeatureCapabilities = 0x100000;
    view0->CurrentMode.Request.BitsPerPixel = 8;
    EXPECT_EQ(DxgkDdiUpdateActiveVidPnPresentPath(Adapter(), &path), NTSTATUS(0xC01E0348));
    // Neither refusal may get as far as applying gamma.
    EXPECT_EQ(g_gamma.applied, 0);
    view0->CurrentMode.Request.BitsPerPixel = 32;

    // The default ramp: gamma is switched on and applied.
    EXPECT_EQ(DxgkDdiUpdateActiveVidPnPresentPath(Adapter(), &path), STATUS_SUCCESS);
    EXPECT_EQ(hw->FeatureEnables & 0x100000, 0x100000u);
    EXPECT_EQ(g_gamma.applied, 1);

    // A 256 x 3 x 16 ramp: entries {blue, green, red, 0} of the high bytes, for the source's controller.
    auto ramp = std::make_unique<D3DDDI_GAMMA_RAMP_RGB256x3x16>();
    for (int i = 0; i < 256; ++i) {
        // The low bytes are filled on purpose: the conversion keeps the high byte and must not
        // round up. Entry 255 has red 0xFFFF, green 0 and blue 0x7F80, which gives 0x00FF007F;
        // entry 1 gives 0x0001FE00.
        ramp->Red[i] = USHORT(i << 8 | 0xFF);
        ramp->Green[i] = USHORT((255 - i) << 8);
        ramp->Blue[i] = USHORT((i / 2) << 8 | 0x80);
    }
    for (ULONG source : {0u, 1u}) {
        SCOPED_TRACE(source);
        path = GammaPath(source, D3DDDI_GAMMARAMP_RGB256x3x16, ramp.get());
        ASSERT_EQ(DxgkDdiUpdateActiveVidPnPresentPath(Adapter(), &path), STATUS_SUCCESS);
        // Five header words and 256 entries make 261 words or 1044 bytes. ASSERT stops the test
        // here, because the lines below index into the request.
        ASSERT_EQ(g_gamma.lastRequest.size(), 1044u / 4);
        EXPECT_EQ(g_gamma.lastRequest[0], 4u);          // set one controller's ramp
        EXPECT_EQ(g_gamma.lastRequest[2], 0xFFFFFFFFu); // the current depth
        EXPECT_EQ(g_gamma.lastRequest[3], 0u);          // not saved
        // The controller is passed as a bit, 1 for source 0 and 2 for source 1.
        EXPECT_EQ(g_gamma.lastRequest[4], source == 1 ? 2u : 1u);
        EXPECT_EQ(g_gamma.lastRequest[5 + 0], 0x0000FF00u);
        EXPECT_EQ(g_gamma.lastRequest[5 + 1], 0x0001FE00u);
        EXPECT_EQ(g_gamma.lastRequest[5 + 255], 0x00FF007Fu);
    }
    // ApplyGamma ran once, when the default ramp switched gamma on; the two loads after that did
    // not repeat it.
    EXPECT_EQ(g_gamma.applied, 1); // gamma was on already
    // A missing ramp, a short one, and a failing load.
    path = GammaPath(0, D3DDDI_GAMMARAMP_RGB256x3x16, nullptr);
    EXPECT_EQ(DxgkDdiUpdateActiveVidPnPresentPath(Adapter(), &path), kInvalidParameter);
    path = GammaPath(0, D3DDDI_GAMMARAMP_RGB256x3x16, ramp.get());
    // One byte less than the three tables of 256 words need; the pointer is valid, so the size
    // alone causes the refusal.
    path.VidPnPresentPathInfo.GammaRamp.DataSize = 1535;
    EXPECT_EQ(DxgkDdiUpdateActiveVidPnPresentPath(Adapter(), &path), kInvalidParameter);
    path.VidPnPresentPathInfo.GammaRamp.DataSize = 1536;
    // The recorder now reports a failure. The caller sees an invalid-parameter status and not the
    // raw 87, and the recorder is put back right after.
    g_gamma.result = 87;
    EXPECT_EQ(DxgkDdiUpdateActiveVidPnPresentPath(Adapter(), &path), kInvalidParameter);
    g_gamma.result = 0;
    // Other ramp types change nothing; unknown sources are refused.
    const int ramps = g_gamma.ramps;
    path = GammaPath(0, D3DDDI_GAMMARAMP_DXGI_1, ramp.get());
    EXPECT_EQ(DxgkDdiUpdateActiveVidPnPresentPath(Adapter(), &path), STATUS_SUCCESS);
    EXPECT_EQ(g_gamma.ramps, ramps);
    path = GammaPath(2, D3DDDI_GAMMARAMP_DEFAULT, nullptr);
    EXPECT_EQ(DxgkDdiUpdateActiveVidPnPresentPath(Adapter(), &path), kInvalidParameter);
}

} // namespace
