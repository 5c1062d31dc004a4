// The attribute interface of the surface object: every id of both tables reaches its own field and nothing
// else, one-direction ids stay one-directional, the buffer record's words and the pointer attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/surface_formats.h"
#include "doubles/surface_doubles.h"

namespace {

using orx_test::SurfaceTest;

// Where an attribute lives: a 32-bit field (bits of it), or a word of the buffer record.
struct AttributeCase {
    // Ids are plain numbers here and can share a field: 35 and 77 both reach Format, 22 and 84
    // both reach AlignedPitch. Only the directions differ.
    uint32_t id;
    // A false get means the id must read 0 even after a successful write. A false set means a
    // write must leave both the surface and the buffer record as they were. Each row has at least
    // one direction.
    bool get;
    bool set;
    // A member pointer lets one loop address whichever field a row names. It covers only 32-bit
    // fields, so attributes of another shape need a test of their own.
    uint32_t HAL_SURFACE::*field; // null: the buffer record word below
    // The mask is given in place, at the position of the bits inside the word. For id 23 it is
    // 0xFF00 with shift 8, so the value range is mask >> shift = 0xFF.
    uint32_t mask;                // bits of the field the attribute owns (shifted)
    uint32_t shift;
    // Matters only when the field is null. Word 1 is record[0], so users subtract one; rows with a
    // field carry 0 here and must not be used as an index.
    uint32_t bufferWord; // 1-based
};

// Whole-word rows use this with shift 0. ~mask is then 0, so the merge of old and new bits becomes
// a plain replacement and needs no special case.
constexpr uint32_t kAll = 0xFFFFFFFF;

// One row per id. Ids 33, 49, 67 and 77 are write-only; 48, 50, 53, 65, 79, 84, 85 and 96 are
// read-only. Id 8 is left to a test of its own. A new 32-bit attribute needs only a row here to
// get the full check.
const AttributeCase kAttributes[] = {
    {1, true, true, &HAL_SURFACE::KindFlags, kAll, 0, 0},
    {2, true, true, &HAL_SURFACE::LevelCount, kAll, 0, 0},
    {3, true, true, &HAL_SURFACE::Log2AlignedWidth, kAll, 0, 0},
    {4, true, true, &HAL_SURFACE::ColorKeyLow, kAll, 0, 0},
    {5, true, true, &HAL_SURFACE::ColorKeyHigh, kAll, 0, 0},
    {6, true, true, &HAL_SURFACE::Width, kAll, 0, 0},
    {7, true, true, &HAL_SURFACE::Height, kAll, 0, 0},
    {9, true, true, &HAL_SURFACE::AlignedWidth, kAll, 0, 0},
    {10, true, true, &HAL_SURFACE::AlignedHeight, kAll, 0, 0},
    {12, true, true, &HAL_SURFACE::BitsPerPixel, kAll, 0, 0},
    {13, true, true, &HAL_SURFACE::BytesPerPixel, kAll, 0, 0},
    {15, true, true, &HAL_SURFACE::Depth, kAll, 0, 0},
    {16, true, true, &HAL_SURFACE::Pitch, kAll, 0, 0},
    {17, true, true, &HAL_SURFACE::LevelIndex, kAll, 0, 0},
    {19, true, true, nullptr, 0, 0, 3},
    {20, true, true, nullptr, 0, 0, 11},
    {21, true, true, nullptr, 0, 0, 13},
    {22, true, true, &HAL_SURFACE::AlignedPitch, kAll, 0, 0},
    {23, true, true, &HAL_SURFACE::Bits, 0xFF00, 8, 0},
    {25, true, true, nullptr, 0, 0, 6},
    {26, true, true, nullptr, 0, 0, 7},
    {27, true, true, &HAL_SURFACE::Attribute27, kAll, 0, 0},
    {28, true, true, &HAL_SURFACE::SurfaceId, kAll, 0, 0},
    {29, true, true, &HAL_SURFACE::LockFlags, kAll, 0, 0},
    {30, true, true, nullptr, 0, 0, 2},
    {31, true, true, nullptr, 0, 0, 5},
    {32, true, true, nullptr, 0, 0, 4},
    {33, false, true, nullptr, 0, 0, 1},
    {35, true, true, &HAL_SURFACE::Format, kAll, 0, 0},
    {41, true, true, &HAL_SURFACE::Bits, 0x7000000, 24, 0},
    {44, true, true, &HAL_SURFACE::Flags2, kAll, 0, 0},
    {48, true, false, &HAL_SURFACE::Bits, 0x20000, 17, 0},
    {49, false, true, &HAL_SURFACE::LockViewSlot, kAll, 0, 0},
    {50, true, false, &HAL_SURFACE::DepthMask, kAll, 0, 0},
    {51, true, true, &HAL_SURFACE::Attribute51, kAll, 0, 0},
    {53, true, false, &HAL_SURFACE::Bits, 0x8000000, 27, 0},
    {54, true, true, &HAL_SURFACE::Pool, kAll, 0, 0},
    {55, true, true, &HAL_SURFACE::ResourceHandle, kAll, 0, 0},
    {56, true, true, &HAL_SURFACE::AllocationHandle, kAll, 0, 0},
    {57, true, true, &HAL_SURFACE::KernelResourceHandle, kAll, 0, 0},
    {65, true, false, &HAL_SURFACE::CopyBufferSize, kAll, 0, 0},
    {67, false, true, &HAL_SURFACE::CopyBufferValid, kAll, 0, 0},
    {69, true, true, &HAL_SURFACE::Log2AlignedHeight, kAll, 0, 0},
    {70, true, true, &HAL_SURFACE::Attribute70, kAll, 0, 0},
    {73, true, true, &HAL_SURFACE::TilesAcross, kAll, 0, 0},
    {74, true, true, &HAL_SURFACE::Bits2, 0x1, 0, 0},
    {75, true, true, &HAL_SURFACE::TilesDown, kAll, 0, 0},
    {76, true, true, &HAL_SURFACE::Bits, 0x100000, 20, 0},
    {77, false, true, &HAL_SURFACE::Format, kAll, 0, 0},
    {78, true, true, &HAL_SURFACE::AlignedDepth, kAll, 0, 0},
    {79, true, false, &HAL_SURFACE::Size, kAll, 0, 0},
    {84, true, false, &HAL_SURFACE::AlignedPitch, kAll, 0, 0},
    {85, true, false, &HAL_SURFACE::Alignment, kAll, 0, 0},
    {96, true, false, &HAL_SURFACE::Finished, kAll, 0, 0},
    {99, true, true, &HAL_SURFACE::Flags3, kAll, 0, 0},
};

// Byte images of a surface and its buffer record, to see exactly what a call changed.
struct Snapshot {
    // Raw bytes rather than fields, so a stray write shows even in a field that no table row
    // names.
    std::vector<uint8_t> surface;
    std::vector<uint32_t> record;
    // The defaulted comparison compares both vectors element by element, so one EXPECT_EQ covers
    // the surface and the record together.
    bool operator==(const Snapshot&) const = default;
};

// Gives each test one surface wired to a buffer record that the fixture owns, so a test can look
// at the record's words directly. Tests that need the case without a record set the pointer to
// null themselves.
class AttributeTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        s = NewSurface();
        // Ids that live in the record go through this pointer. Any test that overwrites the whole
        // surface has to set it again before calling the interface.
        s->BufferRecord = record;
    }
    Snapshot Take() const {
        Snapshot snap{std::vector<uint8_t>(sizeof(HAL_SURFACE)),
                      std::vector<uint32_t>(std::begin(record), std::end(record))};
        // The copy includes the pointer values but not what they point to. That is why the
        // record's words are captured separately above.
        std::memcpy(snap.surface.data(), s, sizeof(HAL_SURFACE));
        return snap;
    }
    // The surface with one field set by hand, to compare against what the attribute call did.
    void ExpectOnlyChanged(const Snapshot& before, const AttributeCase& c, uint32_t stored) {
        // The expectation starts as a byte copy of the earlier surface, padding included, so
        // memcmp afterwards can differ only where the call wrote something other than the one
        // expected change.
        HAL_SURFACE expected;
        std::memcpy(&expected, before.surface.data(), sizeof expected);
        std::vector<uint32_t> expectedRecord = before.record;
        // Merges the new bits into the old word. For id 23 over the 0xC3C3C3C3 background with
        // stored 0x18: the mask 0xFF00 clears the second byte, 0x18 << 8 fills it, and the result
        // is 0xC3C318C3.
        if (c.field)
            expected.*(c.field) = (expected.*(c.field) & ~c.mask) | ((stored << c.shift) & c.mask);
        else
            expectedRecord[c.bufferWord - 1] = stored;
        // The pointer is taken from the live surface, so the comparison judges the other bytes;
        // the words behind it are checked by the second expectation.
        expected.BufferRecord = s->BufferRecord;
        EXPECT_EQ(std::memcmp(&expected, s, sizeof expected), 0) << "id " << c.id << " touched another field";
        EXPECT_EQ(std::vector<uint32_t>(std::begin(record), std::end(record)), expectedRecord) << "id " << c.id;
    }

    HAL_SURFACE* s = nullptr;
    // Starts as zeros in each test, because the test framework builds a new fixture object per
    // test.
    uint32_t record[SURFACE_BUFFER_RECORD_WORDS] = {};
};

// Runs each table row against a freshly filled surface. Settable ids are written and the whole
// image compared; read-only ids get their field planted by hand, then an attempted write, then a
// read. Write-only ids are finally read back and must give 0.
TEST_F(AttributeTest, EveryIdReachesItsOwnFieldOnly) {
    for (const AttributeCase& c : kAttributes) {
        SCOPED_TRACE(c.id);
        // A surface full of a background pattern, so that a write into a neighbouring word shows.
        std::memset(s, 0xC3, sizeof *s);
        // The fill has turned the pointers into garbage. The two set here must be valid or null
        // before the interface is called, since buffer ids follow BufferRecord.
        s->BufferRecord = record;
        s->Companion = nullptr;
        // The record gets a different pattern from the surface, so its untouched words also have a
        // known non-zero value to compare with.
        std::fill(std::begin(record), std::end(record), 0x3C3C3C3Cu);
        // Adding the id makes the value differ from row to row, so a value left by one id cannot
        // pass for that of another.
        const uint32_t value = 0x12345601u + c.id;
        // What should survive the attribute's width. Id 41 owns three bits: the value is
        // 0x1234562A, the mask shifted down is 7, and 2 is stored. Record words take the value
        // whole.
        const uint32_t stored = c.field ? (value & (c.mask >> c.shift)) : value;

        if (c.set) {
            // Must be taken after the pointers are repaired and before the write, otherwise the
            // comparison would include changes made by the test itself.
            const Snapshot before = Take();
            SetSurfaceAttribute(s, c.id, value);
            ExpectOnlyChanged(before, c, stored);
            if (c.get) {
                EXPECT_EQ(GetSurfaceAttribute(s, c.id), stored);
            }
        } else {
            // A write-less id: reading gives the field, writing changes nothing.
            if (c.field)
                s->*(c.field) = (s->*(c.field) & ~c.mask) | ((value << c.shift) & c.mask);
            // Taken after the field has been planted, so the planted value counts as part of the
            // unchanged state.
            const Snapshot before = Take();
            // The complement differs from the planted value in every bit. Even a one-bit id would
            // show a write: id 53 holds 0, and ~value would set it to 1.
            SetSurfaceAttribute(s, c.id, ~value);
            EXPECT_EQ(Take(), before) << "read-only id " << c.id << " wrote";
            EXPECT_EQ(GetSurfaceAttribute(s, c.id), stored);
        }
        // The write above stored a non-zero word, so 0 here shows that reading is refused and not
        // that the field happened to be empty. For id 33, record word 1 holds 0x12345622 at this
        // point.
        if (!c.get) {
            EXPECT_EQ(GetSurfaceAttribute(s, c.id), 0u) << "write-only id " << c.id << " read";
        }
    }
}

// The address is only compared as a number and never dereferenced. The attribute and the pointer
// accessor have to agree on the same field.
TEST_F(AttributeTest, SecondCpuAddressIsTheAlignedAddress) {
    SetSurfaceAttribute(s, 8, 0x1000);
    EXPECT_EQ(s->AlignedAddress, 0x1000u);
    EXPECT_EQ(GetSurfaceAttribute(s, 8), 0x1000u);
    EXPECT_EQ(GetSurfaceAltMemory(s), reinterpret_cast<void*>(uintptr_t{0x1000}));
}

TEST_F(AttributeTest, UnlistedIdsReadZeroAndChangeNothing) {
    std::memset(s, 0x5A, sizeof *s);
    s->BufferRecord = record;
    s->Companion = nullptr;
    // One snapshot serves all ids, so a change made by an early id would keep failing for the
    // later ones too.
    const Snapshot before = Take();
    // The list mixes gaps between listed ids, the first number past the highest listed one (100
    // after 99), and far values. 34 and 36 are the character codes of '"' and '$', which mean
    // something only to the pointer interface. The 0x5A fill makes an accidental field read
    // non-zero.
    for (uint32_t id : {0u, 11u, 14u, 18u, 100u, 1000u, 34u, 36u, 42u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(GetSurfaceAttribute(s, id), 0u);
        SetSurfaceAttribute(s, id, 0xDEADBEEF);
        EXPECT_EQ(Take(), before);
    }
}

TEST_F(AttributeTest, BitFieldIdsKeepTheRestOfTheirWord) {
    // Bits 24 to 26 start clear and the rest set. Writing 4 adds 4 << 24 = 0x04000000, giving
    // 0xFCFFFFFF, so both lost neighbours and a wrong shift would show.
    s->Bits = 0xF8FFFFFF; // everything but the shape bits
    SetSurfaceAttribute(s, 41, 4);
    EXPECT_EQ(s->Bits, 0xFCFFFFFFu);
    EXPECT_EQ(GetSurfaceAttribute(s, 41), 4u);
    // Single bits take the lowest bit of the value and read 0 or 1.
    s->Bits = 0;
    // A non-zero value whose lowest bit is clear must store 0: the value is masked, not treated as
    // true or false. With 3 below, the lowest bit is set and only bit 20 appears.
    SetSurfaceAttribute(s, 76, 0xFFFFFFFE);
    EXPECT_EQ(s->Bits, 0u);
    SetSurfaceAttribute(s, 76, 3);
    EXPECT_EQ(s->Bits, 0x100000u);
    EXPECT_EQ(GetSurfaceAttribute(s, 76), 1u);
    s->Bits2 = 0xFFFFFFFE;
    SetSurfaceAttribute(s, 74, 0x101);
    EXPECT_EQ(s->Bits2, 0xFFFFFFFFu);
    EXPECT_EQ(GetSurfaceAttribute(s, 74), 1u);
    // With every bit set, a read that forgot to shift or mask would return a large number instead
    // of 1 or 0xFF.
    s->Bits = 0xFFFFFFFF;
    EXPECT_EQ(GetSurfaceAttribute(s, 48), 1u);
    EXPECT_EQ(GetSurfaceAttribute(s, 53), 1u);
    EXPECT_EQ(GetSurfaceAttribute(s, 23), 0xFFu);
}

TEST_F(AttributeTest, BufferIdsWithoutARecordReadZeroAndIgnoreWrites) {
    // These nine ids are exactly the table rows without a field. With no record there is nowhere
    // to store them, so a write is dropped silently and must not spill into the surface.
    s->BufferRecord = nullptr;
    std::vector<uint8_t> before(sizeof *s);
    std::memcpy(before.data(), s, sizeof *s);
    for (uint32_t id : {19u, 20u, 21u, 25u, 26u, 30u, 31u, 32u, 33u}) {
        SCOPED_TRACE(id);
        SetSurfaceAttribute(s, id, 77);
        EXPECT_EQ(GetSurfaceAttribute(s, id), 0u);
        EXPECT_EQ(std::memcmp(before.data(), s, sizeof *s), 0);
    }
}

// All four entry points accept a null surface. Only the numeric setter reports it through a
// status; the pointer calls answer null.
TEST_F(AttributeTest, NullSurfaceReadsZero) {
    EXPECT_EQ(GetSurfaceAttribute(nullptr, 1), 0u);
    EXPECT_EQ(SetSurfaceAttribute(nullptr, 1, 1), HAL_NOTHING_TO_DO);
    EXPECT_EQ(GetSurfaceAttributePtr(nullptr, '&'), nullptr);
    EXPECT_EQ(SetSurfaceAttributePtr(nullptr, '&', s), nullptr);
}

// ---- pointer attributes
TEST_F(AttributeTest, PointerIdsReachTheirFields) {
    // Pointer ids are character codes. Several fields share a or b, so those checks show which
    // object is returned, while the distinct buffer and allocation objects pin down single fields.
    HAL_SURFACE* a = NewSurface();
    HAL_SURFACE* b = NewSurface();
    uint8_t buffer[16];
    VIDMEM_ALLOCATION other{};
    s->LinearShadow = a;
    s->HizCompanion = b;
    s->CurrentAllocation = &other;
    s->Dependent = a;
    s->StoredPointer = buffer;
    s->NextAttachment = b;
    // '"', '@' and 'e' return the address of a member inside the surface, not a stored pointer, so
    // the result is valid only as long as the surface is.
    EXPECT_EQ(GetSurfaceAttributePtr(s, '"'), &s->PixelFormat);
    EXPECT_EQ(GetSurfaceAttributePtr(s, '$'), a);
    EXPECT_EQ(GetSurfaceAttributePtr(s, '%'), b);
    // 'G' reads the same field as '%', just as 'f' below reads the same as '4'. 'e' must differ
    // from those two: it names the embedded allocation, and they give the current one, set to
    // another object here.
    EXPECT_EQ(GetSurfaceAttributePtr(s, 'G'), b);
    EXPECT_EQ(GetSurfaceAttributePtr(s, '4'), &other);
    EXPECT_EQ(GetSurfaceAttributePtr(s, 'f'), &other);
    EXPECT_EQ(GetSurfaceAttributePtr(s, '@'), &s->VideoPlane);
    EXPECT_EQ(GetSurfaceAttributePtr(s, 'H'), a);
    EXPECT_EQ(GetSurfaceAttributePtr(s, 'a'), buffer);
    EXPECT_EQ(GetSurfaceAttributePtr(s, 'b'), b);
    EXPECT_EQ(GetSurfaceAttributePtr(s, 'e'), &s->Allocation);
    EXPECT_EQ(GetSurfaceAttributePtr(s, 'z'), nullptr);

    // Settable ids that hold plain pointers: each write lands in its own field and reads back.
    const std::pair<uint32_t, void*> sets[] = {{'&', buffer}, {'\'', a}, {'(', b}, {'B', buffer + 1}, {'D', a}};
    // Each write is read back at once. The named fields are checked after the loop, when all five
    // writes are done, so a later id that overwrote an earlier field would also be caught.
    for (const auto& [id, value] : sets) {
        SCOPED_TRACE(static_cast<char>(id));
        SetSurfaceAttributePtr(s, id, value);
        EXPECT_EQ(GetSurfaceAttributePtr(s, id), value);
    }
    EXPECT_EQ(s->CpuAddress, buffer);
    EXPECT_EQ(s->Resampled, a);
    EXPECT_EQ(s->FaceFirst, b);
    EXPECT_EQ(s->CopyBuffer, buffer + 1);
    EXPECT_EQ(s->DeferredNext, a);
}

TEST_F(AttributeTest, PixelFormatIsCopiedInAndNullChangesNothing) {
    SURFACE_PIXEL_FORMAT block{32, 0x41, 0x31545844, 16, {0xF800, 0x7E0, 0x1F, 0}};
    SetSurfaceAttributePtr(s, '"', &block);
    // Copied before the caller's block is altered, so it stands for what the surface should have
    // kept.
    SURFACE_PIXEL_FORMAT copy = block;
    block.BitCount = 99; // a later change of the caller's block stays with the caller
    EXPECT_EQ(std::memcmp(&s->PixelFormat, &copy, sizeof copy), 0);
    // Null means no block to copy from. It does not clear the stored format.
    SetSurfaceAttributePtr(s, '"', nullptr);
    EXPECT_EQ(std::memcmp(&s->PixelFormat, &copy, sizeof copy), 0);
    // The block is eight 32-bit words, 32 bytes. The copy call returns its destination.
    uint8_t out[32];
    EXPECT_EQ(CopySurfacePixelFormat(out, s), out);
    EXPECT_EQ(std::memcmp(out, &copy, sizeof out), 0);
}

TEST_F(AttributeTest, CompanionSurfaceNeedsAPresentRecord) {
    HAL_SURFACE* companion = NewSurface();
    // Without a record the companion reads as null, and a write has no place to go and also
    // returns null.
    EXPECT_EQ(GetSurfaceAttributePtr(s, '+'), nullptr);
    EXPECT_EQ(SetSurfaceAttributePtr(s, '+', companion), nullptr); // no record: nothing to write into

    EXPECT_EQ(HalSurfaceCompanion(s), nullptr);
    EXPECT_EQ(HalSurfaceCompanion(nullptr), nullptr);

    // This local hides the fixture's buffer record of the same name. Its first word says whether
    // the companion is present; while it is 0, the stored surface must be neither returned nor
    // replaced.
    SURFACE_COMPANION_RECORD record{0, companion};
    s->Companion = &record;
    EXPECT_EQ(GetSurfaceAttributePtr(s, '+'), nullptr) << "present word 0";
    EXPECT_EQ(HalSurfaceCompanion(s), nullptr) << "present word 0";
    SetSurfaceAttributePtr(s, '+', nullptr);
    EXPECT_EQ(record.Surface, companion);

    // Only the present word changes; the surface stored earlier becomes visible through both the
    // attribute and the accessor.
    record.Present = 1;
    EXPECT_EQ(GetSurfaceAttributePtr(s, '+'), companion);
    EXPECT_EQ(HalSurfaceCompanion(s), companion);
    HAL_SURFACE* other = NewSurface();
    SetSurfaceAttributePtr(s, '+', other);
    // The write goes into the record the surface points to, so the record's owner sees it as well.
    EXPECT_EQ(record.Surface, other);
}

TEST_F(AttributeTest, SetIdsOutsideTheRangeOrReadOnlyChangeNothing) {
    std::memset(s, 0x11, sizeof *s);
    s->Companion = nullptr;
    s->BufferRecord = nullptr;
    std::vector<uint8_t> before(sizeof *s);
    std::memcpy(before.data(), s, sizeof *s);
    // '!' and 'E' sit directly outside the settable range, just below '"' and just above 'D'. The
    // other characters can be read through the pointer interface but not set.
    for (uint32_t id : {uint32_t{'!'}, uint32_t{'E'}, uint32_t{'H'}, uint32_t{'a'}, uint32_t{'b'}, uint32_t{'e'},
                        uint32_t{'f'}, uint32_t{'$'}, uint32_t{'%'}, uint32_t{'4'}, uint32_t{'@'}, 0u, 1000u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(SetSurfaceAttributePtr(s, id, s), nullptr);
        EXPECT_EQ(std::memcmp(before.data(), s, sizeof *s), 0);
    }
}

// ---- one-field accessors
TEST_F(AttributeTest, CapsCopiesAreBoundedByTheirBlock) {
    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    s->Caps = 0x99;
    s->LegacyRecord = nullptr;
    // The source size is a request, not a promise: 32 bytes are cut to the 12 that Caps2, Caps3
    // and Caps4 occupy. Caps is kept apart from this block and stays 0x99.
    SetSurfaceCapsEx(s, words, sizeof words); // asks for 32 bytes: only the three words take them
    EXPECT_EQ(s->Caps2, 1u);
    EXPECT_EQ(s->Caps3, 2u);
    EXPECT_EQ(s->Caps4, 3u);
    EXPECT_EQ(s->Caps, 0x99u);
    // A shorter size is honoured as given. Four bytes replace Caps2 with 5 and leave the other two
    // words alone.
    SetSurfaceCapsEx(s, words + 4, 4);
    EXPECT_EQ(s->Caps2, 5u);
    EXPECT_EQ(s->Caps3, 2u);
    // The fourth element is a guard: the read must fill three words and stop.
    uint32_t out[4] = {0, 0, 0, 0xAA};
    GetSurfaceCapsEx(out, s);
    EXPECT_EQ(out[0], 5u);
    EXPECT_EQ(out[2], 3u);
    EXPECT_EQ(out[3], 0xAAu);

    const HAL_SURFACE* before = s;
    // The same oversized request against the single Caps word. Only 1 may arrive; the 2 that
    // follows it in the source must not reach Caps2.
    SetSurfaceCaps(s, words, sizeof words);
    EXPECT_EQ(s->Caps, 1u);
    EXPECT_EQ(s->Caps2, 5u) << "the caps word's neighbour";
    HAL_SURFACE* t = NewSurface();
    CopySurfaceCapsEx(t, before);
    CopySurfaceCaps(t, before);
    EXPECT_EQ(t->Caps2, 5u);
    EXPECT_EQ(t->Caps4, 3u);
    EXPECT_EQ(t->Caps, 1u);
}

TEST_F(AttributeTest, ChainAndTableAccessors) {
    HAL_SURFACE* next = NewSurface();
    HAL_SURFACE* attached = NewSurface();
    s->NextLevel = next;
    s->NextAttachment = attached;
    EXPECT_EQ(GetNextSubSurface(s), attached);
    // The kind decides which chain is followed: a texture steps to NextLevel, other surfaces to
    // NextAttachment. Both are set, so a wrong choice returns the wrong surface.
    s->KindFlags = SURFACE_KIND_TEXTURE;
    EXPECT_EQ(GetNextSubSurface(s), next);

    // The table holds indices 0 to 13. Index 14 is refused on write and reads null, instead of
    // touching what lies behind the table.
    EXPECT_EQ(SetSubResourceSurface(s, 13, next), HAL_OK);
    EXPECT_EQ(GetSubResourceSurface(s, 13), next);
    EXPECT_EQ(SetSubResourceSurface(s, 14, next), HAL_NOTHING_TO_DO);
    EXPECT_EQ(GetSubResourceSurface(s, 14), nullptr);

    // The result is the CPU address of the linear shadow, not of the surface itself. A surface
    // without a shadow gives null, even though next has an address of its own.
    s->LinearShadow = next;
    next->CpuAddress = attached;
    EXPECT_EQ(GetParentUserMemory(s), attached);
    EXPECT_EQ(GetParentUserMemory(next), nullptr);

    // Seven becomes State 2, not 14: one bit at position 1 is written whatever the value's other
    // bits hold.
    SetSurfaceStateBit1(s, 7);
    EXPECT_EQ(s->State, 2u);
    SetSurfaceStateBit1(s, 0);
    EXPECT_EQ(s->State, 0u);
    SetSurfaceLockHint(s, 0xFFFFFFFF);
    EXPECT_EQ(s->Bits, SURFACE_BITS_LOCK_HINT);
    // Two has its lowest bit clear, so the hint is removed.
    SetSurfaceLockHint(s, 2);
    EXPECT_EQ(s->Bits, 0u);

    SetSurfaceAuxFlag(s, 9); // record present: word 12
    EXPECT_EQ(record[11], 9u);
    // Without a record the call does nothing; the array keeps the 9 written while it was attached.
    s->BufferRecord = nullptr;
    SetSurfaceAuxFlag(s, 10);
    EXPECT_EQ(record[11], 9u);
}

// The field accessors of the hardware layer, the resource engine and the state emission read the same fields
// as the attribute interface.
TEST_F(AttributeTest, FieldAccessorsAgreeWithTheAttributes) {
    HAL_SURFACE* companion = NewSurface();
    // Values go in through one interface and come out through the other, first from attributes to
    // accessors and then the reverse. That fixes both to the same storage and does not depend on
    // where it is.
    SetSurfaceAttribute(s, 1, 0x80);
    SetSurfaceAttribute(s, 6, 640);
    SetSurfaceAttribute(s, 7, 480);
    SetSurfaceAttribute(s, 35, SURFACE_FORMAT_A8R8G8B8);
    SetSurfaceAttribute(s, 44, 0x40000);
    SetSurfaceAttribute(s, 54, SURFACE_POOL_LOCAL);
    SetSurfaceAttribute(s, 56, 0x77);
    SetSurfaceAttributePtr(s, '\'', companion);
    // Size is written directly because its attribute, 79, can only be read.
    s->Size = 4096;
    s->LevelOffset = 256;
    s->HizCompanion = companion;
    EXPECT_EQ(HalSurfaceKindFlags(s), 0x80u);
    EXPECT_EQ(HalSurfaceWidth(s), 640u);
    EXPECT_EQ(HalSurfaceHeight(s), 480u);
    EXPECT_EQ(HalSurfaceFormatCode(s), SURFACE_FORMAT_A8R8G8B8);
    EXPECT_EQ(GetSurfaceFormat(s), SURFACE_FORMAT_A8R8G8B8);
    EXPECT_EQ(HalSurfaceFlagWord(s), 0x40000u);
    EXPECT_EQ(GetSurfacePool(s), SURFACE_POOL_LOCAL);
    EXPECT_EQ(HalSurfaceAllocationHandle(s), 0x77u);
    EXPECT_EQ(HalSurfaceResampledCompanion(s), companion);
    EXPECT_EQ(HalSurfaceZL1Companion(s), companion);
    EXPECT_EQ(HalSurfaceSizeBytes(s), GetSurfaceAttribute(s, 79));
    EXPECT_EQ(HalSurfaceAllocationOffset(s), 256u);

    SetHalSurfaceKindFlags(s, 0x20);
    SetHalSurfaceFlagWord(s, 0x10);
    SetHalSurfaceLockCount(s, 3);
    // Null is a valid value here and clears the companion, which the attribute then reports as
    // null.
    SetHalSurfaceResampledCompanion(s, nullptr);
    SetSurfaceFormat(s, SURFACE_FORMAT_R5G6B5);
    EXPECT_EQ(GetSurfaceAttribute(s, 1), 0x20u);
    EXPECT_EQ(GetSurfaceAttribute(s, 44), 0x10u);
    EXPECT_EQ(HalSurfaceLockCount(s), 3u);
    EXPECT_EQ(GetSurfaceAttributePtr(s, '\''), nullptr);
    EXPECT_EQ(GetSurfaceAttribute(s, 35), SURFACE_FORMAT_R5G6B5);

    for (uint32_t (*read)(const HAL_SURFACE*) :
         {HalSurfaceKindFlags, HalSurfaceWidth, HalSurfaceHeight, HalSurfaceFormatCode, HalSurfaceFlagWord,
          HalSurfaceLockCount, HalSurfaceSizeBytes, HalSurfaceAllocationOffset})
        EXPECT_EQ(read(nullptr), 0u);
}

// The first word of the contents: read only while the processor may read them, and only a whole word.
struct FirstWordCase {
    const char* name;
    // Zero stands for driver memory, which needs no lock to be read. With a non-zero handle, a
    // lock on either the allocation or the surface is required.
    uint32_t allocationHandle;
    uint32_t allocationLocks, locks;
    uint32_t kindFlags;
    uint32_t size;
    // Whether the surface gets a CPU address at all. Without one the read must give 0 and not
    // follow the pointer.
    bool address;
    uint32_t expected;
};

// Each case after the first changes the conditions of a readable surface, and a refusal is
// reported as 0. The size limit is inclusive: 4 bytes are enough for the word, 3 are not.
TEST_F(AttributeTest, FirstDwordOnlyOfReadableContents) {
    constexpr uint32_t kWord = 0x924900FF;
    const FirstWordCase cases[] = {
        {"driver memory", 0, 0, 0, 0, 16, true, kWord},
        {"runtime memory, allocation locked", 0x44, 1, 0, 0, 16, true, kWord},
        {"runtime memory, surface locked", 0x44, 0, 2, 0, 16, true, kWord},
        {"runtime memory, neither locked nor mapped", 0x44, 0, 0, 0, 16, true, 0},
        {"never mapped", 0, 0, 0, SURFACE_KIND_NOT_LOCKABLE, 16, true, 0},
        {"no address", 0, 0, 0, 0, 16, false, 0},
        {"exactly one word", 0, 0, 0, 0, 4, true, kWord},
        {"shorter than a word", 0, 0, 0, 0, 3, true, 0},
    };
    alignas(4) uint8_t contents[16] = {};
    std::memcpy(contents, &kWord, sizeof kWord);
    for (const FirstWordCase& c : cases) {
        // Every input is assigned in each pass, so no case inherits a lock count or flag from the
        // one before.
        s->AllocationHandle = c.allocationHandle;
        s->AllocationLockCount = c.allocationLocks;
        s->LockCount = c.locks;
        s->KindFlags = c.kindFlags;
        s->Size = c.size;
        s->CpuAddress = c.address ? contents : nullptr;
        EXPECT_EQ(HalSurfaceFirstDword(s), c.expected) << c.name;
    }
    EXPECT_EQ(HalSurfaceFirstDword(nullptr), 0u);
}

TEST(SurfaceCreateInfo, AccessorsReachTheRecord) {
    // Zero-initialised, so SampleInfo is null until the test attaches a record.
    SURFACE_CREATE_INFO info{};
    info.Width = 64;
    info.Height = 32;
    info.MipLevels = 7;
    info.Format = SURFACE_FORMAT_DXT1;
    SetSurfaceCreateKindFlags(&info, 0xA0);
    SetSurfaceCreatePool(&info, SURFACE_POOL_NONLOCAL);
    EXPECT_EQ(info.KindFlags, 0xA0u);
    EXPECT_EQ(info.Pool, SURFACE_POOL_NONLOCAL);
    EXPECT_EQ(SurfaceCreateKindFlags(&info), 0xA0u);
    EXPECT_EQ(SurfaceCreateWidth(&info), 64u);
    EXPECT_EQ(SurfaceCreateHeight(&info), 32u);
    EXPECT_EQ(SurfaceCreateLevelCount(&info), 7u);
    EXPECT_EQ(SurfaceCreateFormat(&info), SURFACE_FORMAT_DXT1);
    EXPECT_EQ(SurfaceCreateWidth(nullptr), 0u);
    // The sample record is the creating call's own: read in place, none without one.
    EXPECT_EQ(SurfaceCreateMultisample(&info), nullptr);
    EXPECT_EQ(SurfaceCreateMultisample(nullptr), nullptr);
    const MULTISAMPLE_DESC sample{1.0f, 1.0f, 4, MULTISAMPLE_RESAMPLE | MULTISAMPLE_FIRST_OF_CALL};
    // The info keeps only the pointer and the accessor hands the same one back without copying.
    // The sample must therefore outlive every use of the info.
    info.SampleInfo = &sample;
    const MULTISAMPLE_DESC* read = SurfaceCreateMultisample(&info);
    EXPECT_EQ(read, &sample);
    EXPECT_EQ(read->Mode, 4u);
    EXPECT_EQ(read->Flags, MULTISAMPLE_RESAMPLE | MULTISAMPLE_FIRST_OF_CALL);
}

} // namespace
