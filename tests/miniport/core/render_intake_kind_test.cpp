// The memory kind of every address word. Local and aperture allocations are both numbered from 0, so the address a
// word gives the engine is only half of where its unit goes: the other half is the memory kind, which the kernel
// takes from the allocation an entry names. Each address word is tried with the same allocation, at the same address,
// once in local memory and once in the aperture: the word the engine receives must name that memory as the register
// map says its unit reads it (a kind bit or field written from the allocation, whatever the process wrote there), and
// a unit that reads one kind only must see the other refused. The expected words are worked out here from the
// register map, not taken from the driver.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "miniport/core/adapter_context.h"
#include "render_fixture.h"
#include "shared/command_words.h"

namespace render_intake_kind_test {

using orx_test::AllocationEntry;
using orx_test::g_FixtureAllocation;
using orx_test::kApertureSegment;
using orx_test::kLocalSegment;
using orx_test::PatchEntry;
using orx_test::WithTrailer;

// Where the allocation under test lies, in whichever segment; list entries 1 and 2 name the same allocation fixed in
// local memory and in the aperture, for the words a case needs besides the one it tries.
constexpr ULONG kAt = 0x00400000;
constexpr ULONG kFixedLocal = 1, kFixedAperture = 2;
constexpr ULONG kDisplay = 0x10000;

constexpr ULONG Registers(ULONG reg, ULONG count) {
    return 0x90000000u | (count - 1) << 18 | reg;
}

// What the unit reads through the word: both kinds by what the kernel's patch writes into it ('W'), local memory alone
// ('L'), the aperture alone ('A'), both by the kind field in bits 0-1 the kernel writes ('F'), local memory alone by
// that field ('l').
struct KindCase {
    std::string name;
    std::vector<ULONG> packets;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches; // the entry on list entry 0 is the one tried
    ULONG wordAt;                                  // the byte of the word tried
    std::optional<ULONG> local, aperture;          // the word the engine gets; none: the buffer is refused
    char rule;
    ULONG secondAt = 0; // a second word the entry writes (the texture unit's next word, a DMA copy's destination)
    std::optional<ULONG> secondLocal = std::nullopt, secondAperture = std::nullopt;
};

class RenderIntakeKindTest : public orx_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        // A committed mode of 64 x 64 at a 256-byte pitch on both controllers, for the flips: 16 KB a frame.
        hw_ = std::make_unique<HW_DEVICE_EXTENSION>();
        std::memset(hw_.get(), 0, sizeof *hw_);
        for (ULONG c = 0; c < 2; ++c) {
            hw_->ControllerResolution[c] = 64u << 16 | 64u;
            hw_->ScanoutPitchShadow[c] = 256;
        }
        view_->HwDeviceExtension = hw_.get();
    }
    void TearDown() override {
        view_->HwDeviceExtension = nullptr;
        RenderTest::TearDown();
    }

    // Renders a case with list entry 0 as `entry`: `expected` is the word the engine gets at wordAt (and `second` at
    // secondAt), or none for a refused buffer, which leaves the DMA buffer unpatched and lets a good buffer through.
    void Check(const KindCase& c, const DXGK_ALLOCATIONLIST& entry, std::optional<ULONG> expected,
               std::optional<ULONG> second, const std::string& how) {
        SCOPED_TRACE(c.name + ", " + how);
        fixed_ = g_FixtureAllocation;
        fixed_.SegmentId = 0;
        fixed_.ApertureAlso = 0;
        fixedOpened_ = DEVICE_ALLOCATION{&fixed_, &node_};
        allocations_ = {entry, AllocationEntry(kLocalSegment, kAt + 0x10000),
                        AllocationEntry(kApertureSegment, kAt + 0x10000)};
        allocations_[kFixedLocal].hDeviceSpecificAllocation = &fixedOpened_;
        allocations_[kFixedAperture].hDeviceSpecificAllocation = &fixedOpened_;
        patches_ = c.patches;
        dma_.assign(kDmaBytes + 16, 0xEE);
        private_.assign(kPrivateBytes, 0xCC);
        const std::vector<ULONG> words = WithTrailer(c.packets);
        DXGKARG_RENDER args = Args(PlaceCommand(words), static_cast<ULONG>(4 * words.size()));
        const NTSTATUS status = DxgkDdiRender(&node_, &args);
        if (expected) {
            ASSERT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(DmaWord(c.wordAt / 4), *expected);
            if (second) {
                EXPECT_EQ(DmaWord(c.secondAt / 4), *second);
            }
            return;
        }
        EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(args.pDmaBuffer, dma_.data()) << "the DMA buffer did not advance";
        EXPECT_EQ(DmaWord(c.wordAt / 4), c.packets[c.wordAt / 4]) << "the word was not patched";
        patches_.clear();
        const std::vector<ULONG> good = WithTrailer({Registers(0x2800, 1), 0x1234});
        DXGKARG_RENDER again = Args(PlaceCommand(good), static_cast<ULONG>(4 * good.size()));
        EXPECT_EQ(DxgkDdiRender(&node_, &again), STATUS_SUCCESS);
    }

    std::unique_ptr<HW_DEVICE_EXTENSION> hw_;
    DRIVER_ALLOCATION fixed_{}; // the allocation of list entries 1 and 2, resident where their entries say
    DEVICE_ALLOCATION fixedOpened_{};
};

// The overlay unit `unit`'s start word (with its entry) and a source of 16 rows of 16 16-bit pixels at a 256-byte
// pitch in its pitch and scale registers.
std::vector<ULONG> OverlayStart(ULONG unit) {
    const ULONG start = unit == 0 ? 0x81D0 : 0x81BC, pitch = unit == 0 ? 0x81D8 : 0x81CC;
    const ULONG vertical = unit == 0 ? 0x81E8 : 0x8204, horizontal = unit == 0 ? 0x81A0 : 0x81A4;
    return {kDisplay | Registers(start, 1),    0,         kDisplay | Registers(pitch, 1),      0x80000000u | 64,
            kDisplay | Registers(vertical, 1), 16u << 20, kDisplay | Registers(horizontal, 1), 16u << 20};
}

std::vector<KindCase> Cases() {
    constexpr ULONG kFill = ENGINE2D_PACKET | 0xF0u << ENGINE2D_ROP_SHIFT | ENGINE2D_FORM_FILL;
    constexpr ULONG kOne = 1u << 16 | 1u; // one pixel
    std::vector<KindCase> cases = {
        // Bit 0 the aperture.
        {"vertex stream (class 28)", {Registers(0x1C10, 1), 0}, {PatchEntry(0, 28, 4)}, 4, kAt, kAt | 1, 'W'},
        {"2D destination (class 48)", {Registers(0x2008, 1), 0}, {PatchEntry(0, 48, 4)}, 4, kAt, kAt | 1, 'W'},
        {"2D source (class 49)", {Registers(0x2010, 1), 0}, {PatchEntry(0, 49, 4)}, 4, kAt, kAt | 1, 'W'},
        {"fill's destination (class 48)",
         {kFill, 0, 0x10000 | 256, 0, kOne},
         {PatchEntry(0, 48, 4)},
         4,
         kAt,
         kAt | 1,
         'W'},
        // Bit 0 "not local" on every family (the fixture's is 10, no BIOS engine family); an offset with bit 0 set
        // gives no aperture address in local memory.
        {"render target (class 1)", {Registers(0x2040, 1), 0}, {PatchEntry(0, 1, 4)}, 4, kAt, kAt | 1, 'W'},
        {"render target at an odd offset (class 1)",
         {Registers(0x2040, 1), 0},
         {PatchEntry(0, 1, 4, 1)},
         4,
         kAt,
         kAt | 1,
         'W'},
        {"depth buffer (class 9)", {Registers(0x2048, 1), 0}, {PatchEntry(0, 9, 4)}, 4, kAt, kAt | 1, 'W'},
        {"Z state's depth buffer (class 9)", {Registers(0x20F0, 1), 0}, {PatchEntry(0, 9, 4)}, 4, kAt, kAt | 1, 'W'},
        // Bit 28 the aperture, the address in 512-byte units below the picture's fields.
        {"decoder's forward reference (class 56)",
         {Registers(0x2020, 1), 0x00900000},
         {PatchEntry(0, 56, 4)},
         4,
         0x00900000 | kAt >> 9,
         0x10900000 | kAt >> 9,
         'W'},
        // Bit 31 of the unit's next word the aperture (the process's bit 31 there is overwritten).
        {"texture unit (class 12)",
         {Registers(0x2180, 2), 0, 0x80040004},
         {PatchEntry(0, 12, 4)},
         4,
         kAt >> 1,
         kAt >> 1,
         'W',
         8,
         0x00040004,
         0x80040004},
        // Bits 0-1: 2 local, 1 the aperture.
        {"DMA copy (classes 62, 63)",
         {0x70000003, 0, 0, 0},
         {PatchEntry(0, 62, 4), PatchEntry(0, 63, 8)},
         4,
         kAt | 2,
         kAt | 1,
         'W',
         8,
         kAt | 2,
         kAt | 1},
        // The index buffer (class 44, bit 0 the aperture) of a draw from stream 0 (list entry 1) into a target
        // (list entry 1).
        {"index buffer (class 44)",
         {Registers(0x1F08, 1), 0, Registers(0x2040, 4), 0, 1u << 18 | 64, 0, 0, Registers(0x1C00, 1), 0,
          Registers(0x1C10, 1), 0, 0x20400003, 0},
         {PatchEntry(kFixedLocal, 1, 12), PatchEntry(kFixedLocal, 28, 40), PatchEntry(0, 44, 48)},
         48,
         kAt,
         kAt | 1,
         'W'},
        // No kind bit: the depth companions' high halves, the flips' and the overlays' starts are read in local
        // memory, the progress value is stored there (its bits 0-1 are the write bits, kept).
        {"depth companion (class 10)", {Registers(0x1FD0, 1), 0}, {PatchEntry(0, 10, 4)}, 4, kAt >> 16, {}, 'L'},
        {"stencil companion (class 11)", {Registers(0x1FE8, 1), 0}, {PatchEntry(0, 11, 4)}, 4, kAt >> 16, {}, 'L'},
        {"progress address (class 60)", {Registers(0x2098, 1), 1}, {PatchEntry(0, 60, 4)}, 4, kAt | 1, {}, 'L'},
        {"flip start, first controller (class 51)",
         {kDisplay | Registers(0x81C0, 1), 0x80000000},
         {PatchEntry(0, 51, 4)},
         4,
         0x80000000 | kAt,
         {},
         'L'},
        {"flip start, second controller (class 52)",
         {kDisplay | Registers(0x81B0, 1), 0},
         {PatchEntry(0, 52, 4)},
         4,
         kAt,
         {},
         'L'},
        {"overlay start, unit 0 (class 53)", OverlayStart(0), {PatchEntry(0, 53, 4)}, 4, kAt, {}, 'L'},
        {"overlay start, unit 1 (class 54)", OverlayStart(1), {PatchEntry(0, 54, 4)}, 4, kAt, {}, 'L'},
        // The blend's picture on 0x2008 (class 60): bits 0-1 the kind field, which the blend and the block copy read
        // alike for local memory only: the process's 1 (the aperture to the block copy) becomes 0.
        {"sub-picture blend's picture (class 60)", {Registers(0x2008, 1), 1}, {PatchEntry(0, 60, 4)}, 4, kAt, {}, 'l'},
        // The residual base names the aperture (the address with bit 0) whatever the allocation.
        {"residual base (class 55)", {Registers(0x1D00, 1), 0}, {PatchEntry(0, 55, 4)}, 4, {}, kAt | 1, 'A'},
        // The blend's graphic (class 61): bits 0-1 the kind field, 0 local, 1 the aperture, whatever the process put
        // there (2); the picture on list entry 1.
        {"sub-picture blend's graphic (class 61)",
         {Registers(0x2008, 2), 0, 0x70000 | 64, 0x46CC006Bu, 8u << 16 | 16u, 4u << 16 | 16u, 0x80000004u, 2,
          8u << 12 | 4u},
         {PatchEntry(kFixedLocal, 60, 4), PatchEntry(0, 61, 28)},
         28,
         kAt,
         kAt | 1,
         'F'},
    };
    // A macroblock's residual (class 59, no kind bit) is read where the decoder's residual base says: local memory
    // with no base set in the buffer, the aperture after the buffer set it. The pictures on list entry 1.
    KindCase plain{
        "macroblock residual (class 59)", {0x50020018u, 0, 0, 0}, {PatchEntry(0, 59, 4)}, 4, kAt >> 2, {}, 'L'};
    orx_test::PrependDecodePictures(&plain.packets, &plain.patches, kFixedLocal, 4);
    plain.wordAt += 4 * orx_test::kDecodePictureWords;
    KindCase based = plain;
    based.name = "macroblock residual after the residual base (class 59)";
    based.packets.insert(based.packets.begin(), {Registers(0x1D00, 1), 0});
    for (D3DDDI_PATCHLOCATIONLIST& p : based.patches)
        p.PatchOffset += 8;
    based.patches.insert(based.patches.begin(), PatchEntry(kFixedAperture, 55, 4));
    based.wordAt += 8;
    based.local = std::nullopt;
    based.aperture = kAt >> 2;
    based.rule = 'A';
    cases.push_back(plain);
    cases.push_back(based);
    return cases;
}

// Every address word with its allocation resident in local memory and at the same address in the aperture.
TEST_F(RenderIntakeKindTest, EveryAddressWordNamesTheMemoryOfItsAllocation) {
    orx_test::DescribeFixtureSurface(orx_test::kDecodeTargetFormat, 64, 64, 128);
    for (const KindCase& c : Cases()) {
        Check(c, AllocationEntry(kLocalSegment, kAt), c.local, c.secondLocal, "local");
        Check(c, AllocationEntry(kApertureSegment, kAt), c.aperture, c.secondAperture, "aperture");
    }
}

// Not resident when the buffer comes, an allocation is patched later in the segment it is placed in then: a unit that
// reads one kind (or a word whose kind field the kernel writes now) takes it only when every segment it may be placed
// in is of that kind; a word whose patch writes the kind takes any.
TEST_F(RenderIntakeKindTest, AnAllocationNotResidentIsBoundedByTheSegmentsItMayLieIn) {
    orx_test::DescribeFixtureSurface(orx_test::kDecodeTargetFormat, 64, 64, 128);
    struct Placement {
        const char* name;
        ULONG segment;
        ULONG apertureAlso;
        bool local, aperture; // the kinds it may lie in
    };
    const Placement placements[] = {
        {"made for local memory", kLocalSegment, 0, true, false},
        {"made for the aperture", kApertureSegment, 0, false, true},
        {"made for local memory, may be placed in the aperture", kLocalSegment, 1, true, true},
    };
    for (const Placement& p : placements) {
        g_FixtureAllocation.SegmentId = p.segment;
        g_FixtureAllocation.ApertureAlso = p.apertureAlso;
        for (const KindCase& c : Cases()) {
            const bool allowed = c.rule == 'W' || ((c.rule == 'L' || c.rule == 'l') && !p.aperture) ||
                                 (c.rule == 'A' && !p.local) || (c.rule == 'F' && p.local != p.aperture);
            // Taken, the word stays as the process wrote it for the patch to come, its kind field written now.
            ULONG word = c.packets[c.wordAt / 4];
            if (c.rule == 'F' || c.rule == 'l')
                word = (word & ~3u) | (c.rule == 'F' && p.aperture ? 1u : 0u);
            Check(c, AllocationEntry(0, 0), allowed ? std::optional<ULONG>(word) : std::nullopt, std::nullopt, p.name);
        }
    }
}

} // namespace render_intake_kind_test
