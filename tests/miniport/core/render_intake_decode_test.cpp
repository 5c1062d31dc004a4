// The macroblock decoder writes each macroblock command's 16 x 16 pixels into the decoded target and reads the same
// place of its two references; the loop-filter pass filters the target over the picture the picture register gives.
// None of their words holds a pitch, so DxgkDdiRender bounds them by the surface each picture's allocation was created
// as: a surface of a format the unit decodes into, named at its first byte, with every width, height, count and place
// the words give inside that surface's macroblocks. The layouts, as the engine reads them:
//   0x2020 / 0x2024 / 0x2028  forward reference, backward reference, decoded target: bits 0-18 the address / 512,
//           bit 19 a field picture, bit 20 the other field bit, bits 21-27 the width in macroblocks
//   0x1D30  the picture register: bits 0-6 the width in macroblocks, bits 16-22 the height (passes that give it),
//           bits 29-30 the picture structure (3 a frame, 1 and 2 fields)
//   0x5002… a macroblock command: its residual's address word (class 59), then word 2: wMBtype in bits 0-15 (bits
//           8-9 the motion type), bits 16-23 the column, bits 24-31 the row; word 3: bits 28-31 which of four motion
//           vectors follow, one word each (horizontal component in bits 0-15, vertical in 16-31, signed)
// A frame's macroblock rows are 16 lines apart, a field's 32 (its lines interleave with the other field's). In tiled
// memory only whole tiles of 128 bytes x 32 lines are the surface's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_fixture.h"

namespace render_intake_decode_test {
namespace {

using orx_test::AllocationEntry;
using orx_test::DecodePictureWord;
using orx_test::DecodeSurfaceWord;
using orx_test::DescribeFixtureSurface;
using orx_test::kDecodeTargetFormat;
using orx_test::kLocalSegment;
using orx_test::PatchEntry;
using orx_test::WithTrailer;

constexpr ULONG kAddress = 0x00400000;
constexpr ULONG kForwardClass = 56, kBackwardClass = 57, kTargetClass = 58, kResidualClass = 59;
constexpr ULONG kYuy2Format = 0x1027, kArgbFormat = 0x203C;
constexpr ULONG kFieldBit = 1u << 19;
constexpr ULONG kTopField = 1u << 29, kFrame = 3u << 29;

constexpr ULONG Registers(ULONG reg, ULONG count) {
    return 0x90000000u | (count - 1) << 18 | reg;
}
// A macroblock command of six 8 x 8 blocks of residual bytes (0x18: 384 bytes), no vectors, at (column, row).
constexpr ULONG kMacroblock = 0x50020018;
constexpr ULONG Place(ULONG column, ULONG row) {
    return row << 24 | column << 16;
}
constexpr ULONG kResidualAt = 0xC000; // inside the fixture's 64 KB, past every surface here
// A loop-filter control word for `macroblocks` (bits 17-27) with 6 bytes a macroblock of control data.
constexpr ULONG LoopFilter(ULONG macroblocks) {
    return 0x50000000u | (macroblocks & 0x7FF) << 17 | (((6 * macroblocks + 31) >> 4) & 0x1FFFE);
}
constexpr ULONG kLoopFilterFlag = 0x80000000u;

// The fixture's surface for most cases: 128 x 128 pixels of the decoder's format at 256 bytes a line (32 KB of the
// 64 KB allocation): 8 columns, 8 frame rows, 4 field rows.
constexpr ULONG kWidth = 128, kLines = 128, kPitch = 256, kColumns = 8;

struct Surface {
    ULONG format = kDecodeTargetFormat;
    ULONG width = kWidth, lines = kLines, pitch = kPitch;
    bool tiled = false;
};

// One buffer: the three picture words (in one packet, as the decode passes write them), the picture register, and
// one macroblock command; every word and entry may be changed by the case.
struct DecodeCase {
    std::string name;
    Surface surface;
    ULONG forward = DecodeSurfaceWord(kColumns), backward = DecodeSurfaceWord(kColumns),
          target = DecodeSurfaceWord(kColumns);
    ULONG picture = DecodePictureWord(kColumns);
    ULONG place = Place(0, 0);
    bool allowed = false;
    ULONG pictureOffset = 0;    // the allocation offset of the target's entry
    bool forwardWritten = true; // the buffer writes the forward word (else the packet starts at the backward word)
    bool targetWritten = true;  // the buffer writes the target word (else the packet ends at the backward word)
    bool pictureWritten = true; // the buffer writes the picture register
    bool written = true;        // the list entry says the buffer writes the allocation
    ULONG vectorMask = 0;       // the vectors the command carries (bit i: vector i), their words in bit order
    std::vector<ULONG> vectors;
};

class RenderIntakeDecodeTest : public orx_test::RenderTest {
protected:
    // The words of a case, and its entries.
    static void Build(const DecodeCase& c, std::vector<ULONG>* words, std::vector<D3DDDI_PATCHLOCATIONLIST>* patches) {
        *words = {Registers(c.forwardWritten ? 0x2020 : 0x2024, 1 + c.forwardWritten + c.targetWritten)};
        if (c.forwardWritten) {
            words->push_back(c.forward);
            patches->push_back(PatchEntry(0, kForwardClass, static_cast<ULONG>(4 * words->size() - 4)));
        }
        words->push_back(c.backward);
        patches->push_back(PatchEntry(0, kBackwardClass, static_cast<ULONG>(4 * words->size() - 4)));
        if (c.targetWritten) {
            words->push_back(c.target);
            patches->push_back(PatchEntry(0, kTargetClass, static_cast<ULONG>(4 * words->size() - 4), c.pictureOffset));
        }
        if (c.pictureWritten)
            words->insert(words->end(), {Registers(0x1D30, 1), c.picture});
        const ULONG command = static_cast<ULONG>(4 * words->size());
        words->insert(words->end(), {kMacroblock, 0x40000000u, c.place, 0x00000FC0u | c.vectorMask << 28});
        words->insert(words->end(), c.vectors.begin(), c.vectors.end());
        patches->push_back(PatchEntry(0, kResidualClass, command + 4, kResidualAt));
    }

    // Renders one buffer over the fixture's allocation: accepted, the DMA buffer advances over it; refused, the status
    // is STATUS_INVALID_PARAMETER, nothing is patched and the DMA buffer stays. Either way the device's next good
    // buffer goes through.
    void Expect(const std::vector<ULONG>& packets, const std::vector<D3DDDI_PATCHLOCATIONLIST>& patches, bool allowed,
                bool written = true) {
        DXGK_ALLOCATIONLIST entry = AllocationEntry(kLocalSegment, kAddress);
        entry.WriteOperation = written ? 1 : 0;
        allocations_ = {entry};
        patches_ = patches;
        dma_.assign(kDmaBytes + 16, 0xEE);
        const std::vector<ULONG> words = WithTrailer(packets);
        DXGKARG_RENDER args = Args(PlaceCommand(words), static_cast<ULONG>(4 * words.size()));
        const NTSTATUS status = DxgkDdiRender(&node_, &args);
        if (allowed) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(args.pDmaBuffer, dma_.data() + 4 * packets.size());
        } else {
            EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(args.pDmaBuffer, dma_.data()) << "the DMA buffer did not advance";
            for (const D3DDDI_PATCHLOCATIONLIST& p : patches) {
                ULONG copied;
                std::memcpy(&copied, dma_.data() + p.PatchOffset, 4);
                EXPECT_EQ(copied, packets[p.PatchOffset / 4]) << "the word at " << p.PatchOffset << " was patched";
            }
        }
        patches_.clear();
        const std::vector<ULONG> good = WithTrailer({Registers(0x2800, 1), 0x1234});
        DXGKARG_RENDER again = Args(PlaceCommand(good), static_cast<ULONG>(4 * good.size()));
        EXPECT_EQ(DxgkDdiRender(&node_, &again), STATUS_SUCCESS) << "the next good buffer";
    }

    void Check(const DecodeCase& c) {
        SCOPED_TRACE(c.name);
        DescribeFixtureSurface(c.surface.format, c.surface.width, c.surface.lines, c.surface.pitch, c.surface.tiled);
        std::vector<ULONG> words;
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
        Build(c, &words, &patches);
        Expect(words, patches, c.allowed, c.written);
    }
};

// Every place of the picture is allowed, the first past its right and bottom edges refused; a field picture has half
// the rows (given by the picture words' field bit or by the picture register's structure alone).
TEST_F(RenderIntakeDecodeTest, AMacroblockStaysInsideThePicturesOfItsSurface) {
    std::vector<DecodeCase> cases;
    auto add = [&](const std::string& name, ULONG place, bool allowed) {
        DecodeCase c;
        c.name = name;
        c.place = place;
        c.allowed = allowed;
        cases.push_back(c);
        return &cases.back();
    };
    add("the first macroblock", Place(0, 0), true);
    add("the last macroblock", Place(kColumns - 1, kLines / 16 - 1), true);
    add("the first column past the right edge", Place(kColumns, 0), false);
    add("the first row past the bottom", Place(0, kLines / 16), false);
    add("the farthest place the words can give", Place(255, 255), false);
    for (const ULONG structure : {kTopField, 2u << 29}) {
        DecodeCase* last = add("a field's last row", Place(kColumns - 1, kLines / 32 - 1), true);
        last->target = last->forward = last->backward = DecodeSurfaceWord(kColumns) | kFieldBit;
        last->picture = structure | kColumns;
        DecodeCase* past = add("a field's first row past its lines", Place(0, kLines / 32), false);
        past->target = past->forward = past->backward = DecodeSurfaceWord(kColumns) | kFieldBit;
        past->picture = structure | kColumns;
        DecodeCase* register_only = add("a field by the picture register alone", Place(0, kLines / 32), false);
        register_only->picture = structure | kColumns;
    }
    for (const DecodeCase& c : cases)
        Check(c);
}

// The widths the words give (each picture word's and the picture register's) and the picture register's height lie
// inside the surface: the unit may lay its lines out by them.
TEST_F(RenderIntakeDecodeTest, EveryWidthAndHeightTheWordsGiveFitsTheSurface) {
    std::vector<DecodeCase> cases;
    DecodeCase c;
    c.name = "the widths at the surface's columns";
    c.allowed = true;
    cases.push_back(c);
    c.name = "the height at the surface's rows";
    c.picture = DecodePictureWord(kColumns) | (kLines / 16) << 16;
    cases.push_back(c);
    c.name = "the height a row more";
    c.picture = DecodePictureWord(kColumns) | (kLines / 16 + 1) << 16;
    c.allowed = false;
    cases.push_back(c);
    c = DecodeCase{};
    c.name = "the picture register's width a column more";
    c.picture = DecodePictureWord(kColumns + 1);
    cases.push_back(c);
    for (ULONG DecodeCase::*word : {&DecodeCase::forward, &DecodeCase::backward, &DecodeCase::target}) {
        c = DecodeCase{};
        c.name = "a picture word's width a column more";
        c.*word = DecodeSurfaceWord(kColumns + 1);
        cases.push_back(c);
        c.name = "a picture word's widest width";
        c.*word = DecodeSurfaceWord(0x7F);
        cases.push_back(c);
    }
    for (const DecodeCase& each : cases)
        Check(each);
}

// A motion vector moves the block the macroblock reads from a reference (DXVA's MPEG-2 semantics: half samples,
// bilinear, so a fractional position reads one pixel more to the right or below). The read lies inside the
// references' surface, 128 x 128 pixels here: column c covers pixels 16c to 16c + 15, and x half samples move them by
// x / 2, so column 3 (48-63) reaches pixel 127 with x = 128 and pixel 0 with x = -96. In a frame picture a field
// prediction (motion type 1) and dual prime (3) read fields of 64 lines each, row r's 8 lines of each field at field
// lines 8r to 8r + 7, the vertical component in half field lines; a field picture's row r covers field lines 16r to
// 16r + 15, and its 16 x 8 prediction (type 2) moves the upper 8 by vectors 0 and 1 and the lower 8 by 2 and 3.
// The WMV9 / VC-1 form of the picture register (bit 14) carries components cut to 13 bits (14 when bits 8-9 are 2);
// its finest unit is the quarter sample, whose four-tap filter reads one pixel before a fractional position.
TEST_F(RenderIntakeDecodeTest, AMotionVectorMovesTheReadOnlyInsideTheReferences) {
    constexpr ULONG kForwardFrame = 0x202, kBackwardFrame = 0x204, kForwardField = 0x102, kDualPrime = 0x302;
    constexpr ULONG kBothFields = 0x106, kMotionForm = 0xC000, kWideVectors = 0x200;
    const ULONG fieldWord = DecodeSurfaceWord(kColumns) | kFieldBit;
    struct Moved {
        const char* name;
        ULONG type; // wMBtype: direction and motion type
        ULONG column, row;
        ULONG index; // the vector's place among the four
        int x, y;    // its components (16 bits each in the word)
        bool allowed;
        bool fieldPicture = false;
        ULONG form = 0; // bits of the picture register's motion-compensation form
    };
    const Moved moves[] = {
        {"column 0 where it stands", kForwardFrame, 0, 0, 0, 0, 0, true},
        {"column 0 half a pixel left", kForwardFrame, 0, 0, 0, -1, 0, false},
        {"the last column a pixel left", kForwardFrame, 7, 7, 0, -2, 0, true},
        {"the last column half a pixel right", kForwardFrame, 7, 0, 0, 1, 0, false},
        {"column 3 to the right edge", kForwardFrame, 3, 0, 0, 128, 0, true},
        {"column 3 half a pixel past the right edge", kForwardFrame, 3, 0, 0, 129, 0, false},
        {"column 3 to the left edge", kForwardFrame, 3, 0, 0, -96, 0, true},
        {"column 3 half a pixel past the left edge", kForwardFrame, 3, 0, 0, -97, 0, false},
        {"row 3 to the bottom", kForwardFrame, 0, 3, 0, 0, 128, true},
        {"row 3 half a line past the bottom", kForwardFrame, 0, 3, 0, 0, 129, false},
        {"row 3 to the top", kForwardFrame, 0, 3, 0, 0, -96, true},
        {"row 3 half a line past the top", kForwardFrame, 0, 3, 0, 0, -97, false},
        {"the widest component", kForwardFrame, 3, 3, 0, 0x7FFF, 0, false},
        {"the most negative component", kForwardFrame, 3, 3, 0, -0x8000, 0, false},
        {"a backward vector to the right edge", kBackwardFrame, 3, 0, 1, 128, 0, true},
        {"a backward vector past the right edge", kBackwardFrame, 3, 0, 1, 130, 0, false},
        {"field prediction: row 3 to each field's last line", kForwardField, 0, 3, 2, 0, 64, true},
        {"field prediction: half a field line more", kForwardField, 0, 3, 2, 0, 65, false},
        {"field prediction: row 3 to each field's first line", kForwardField, 0, 3, 0, 0, -48, true},
        {"field prediction: half a field line above", kForwardField, 0, 3, 0, 0, -49, false},
        {"dual prime, the other parity's vector to the last line", kDualPrime, 0, 3, 1, 0, 64, true},
        {"dual prime, the other parity's vector past it", kDualPrime, 0, 3, 1, 0, 65, false},
        {"a field picture's row 1 to the field's last line", kForwardField, 0, 1, 0, 0, 64, true, true},
        {"a field picture's row 1 past it", kForwardField, 0, 1, 0, 0, 65, false, true},
        {"a field picture's row 1 to the field's first line", kForwardField, 0, 1, 0, 0, -32, true, true},
        {"a field picture's row 1 above it", kForwardField, 0, 1, 0, 0, -33, false, true},
        {"16 x 8: the lower half to the first line", kForwardFrame, 0, 1, 2, 0, -48, true, true},
        {"16 x 8: the lower half above it", kForwardFrame, 0, 1, 2, 0, -49, false, true},
        {"16 x 8: the upper half to the last line", kForwardFrame, 0, 1, 0, 0, 80, true, true},
        {"16 x 8: the upper half past it", kForwardFrame, 0, 1, 0, 0, 81, false, true},
        {"13-bit -4 at the last column", kForwardFrame, 7, 0, 0, 0x1FFC, 0, true, false, kMotionForm},
        {"the same bits as 14 bits (8188)", kForwardFrame, 7, 0, 0, 0x1FFC, 0, false, false,
         kMotionForm | kWideVectors},
        {"the same bits as 16 bits (8188)", kForwardFrame, 7, 0, 0, 0x1FFC, 0, false},
        {"a whole pixel right of column 0 in quarter samples", kForwardFrame, 0, 0, 0, 4, 0, true, false, kMotionForm},
        {"half a pixel right of column 0 in quarter samples", kForwardFrame, 0, 0, 0, 2, 0, false, false, kMotionForm},
    };
    for (const Moved& m : moves) {
        DecodeCase c;
        c.name = m.name;
        c.place = Place(m.column, m.row) | m.type;
        c.vectorMask = 1u << m.index;
        c.vectors = {static_cast<ULONG>(static_cast<uint16_t>(m.y)) << 16 | static_cast<uint16_t>(m.x)};
        c.picture = (m.fieldPicture ? kTopField : kFrame) | m.form | kColumns;
        if (m.fieldPicture)
            c.target = c.forward = c.backward = fieldWord;
        c.allowed = m.allowed;
        Check(c);
    }
    // Four vectors (field prediction both ways): the one past the edge is the last word, and it alone refuses.
    for (const int y : {64, 65}) {
        DecodeCase c;
        c.name = y == 64 ? "four vectors, all inside" : "four vectors, the fourth past the bottom";
        c.place = Place(0, 3) | kBothFields;
        c.picture = kFrame | kColumns;
        c.vectorMask = 0xF;
        c.vectors = {0, 0, 0, static_cast<ULONG>(y) << 16};
        c.allowed = y == 64;
        Check(c);
    }
}

// Chroma (4:2:0) has half the lines, rounded down: a surface of 49 lines holds 24 chroma lines. Row 2 (lines 32-47)
// moved down one line (y = 2) reads luma to line 48, inside, but its chroma (lines 16-23) moved by half a chroma
// line reads chroma line 24 with the interpolation: past the 49-line surface's chroma, inside a 50-line one's.
TEST_F(RenderIntakeDecodeTest, AnOddHeightBoundsTheChromaToItsWholeLines) {
    constexpr ULONG kForwardFrame = 0x202;
    struct Chroma {
        const char* name;
        ULONG lines;
        int y;
        bool allowed;
    };
    const Chroma rows[] = {
        {"49 lines, row 2 where it stands", 49, 0, true},
        {"49 lines, row 2 a line down: its chroma half a line past", 49, 2, false},
        {"50 lines, row 2 a line down", 50, 2, true},
    };
    for (const Chroma& row : rows) {
        DecodeCase c;
        c.name = row.name;
        c.surface.lines = row.lines;
        c.place = Place(0, 2) | kForwardFrame;
        c.vectorMask = 1;
        c.vectors = {static_cast<ULONG>(static_cast<uint16_t>(row.y)) << 16};
        c.allowed = row.allowed;
        Check(c);
    }
}

// The allocation behind the pictures must have been created as a surface the unit decodes into, of at least one
// macroblock, and be named at its first byte (where that surface starts); its description is held to its size.
TEST_F(RenderIntakeDecodeTest, ThePicturesAreSurfacesTheUnitDecodesInto) {
    std::vector<DecodeCase> cases;
    DecodeCase c;
    c.name = "YUY2";
    c.surface.format = kYuy2Format;
    c.allowed = true;
    cases.push_back(c);
    c.name = "a 32-bit colour surface";
    c.surface.format = kArgbFormat;
    c.allowed = false;
    cases.push_back(c);
    c.name = "no surface (a buffer)";
    c.surface.format = 0;
    cases.push_back(c);
    c = DecodeCase{};
    c.name = "fewer lines than a macroblock";
    c.surface.lines = 15;
    cases.push_back(c);
    c.name = "a pitch narrower than the width: its columns are the pitch's";
    c.surface.lines = kLines;
    c.surface.pitch = kPitch - 32;
    c.target = c.forward = c.backward = DecodeSurfaceWord(kColumns - 1);
    c.picture = DecodePictureWord(kColumns - 1);
    c.place = Place(kColumns - 2, 0);
    c.allowed = true;
    cases.push_back(c);
    c.place = Place(kColumns - 1, 0);
    c.allowed = false;
    cases.push_back(c);
    c.place = Place(0, 0);
    c.picture = DecodePictureWord(kColumns);
    cases.push_back(c);
    c = DecodeCase{};
    c.name = "a description larger than the allocation";
    c.surface.lines = 0x10000 / kPitch + 1;
    cases.push_back(c);
    c = DecodeCase{};
    c.name = "the target named 512 bytes into its allocation";
    c.pictureOffset = 512;
    cases.push_back(c);
    for (const DecodeCase& each : cases)
        Check(each);
}

// In tiled memory the surface holds whole tiles only: 120 lines are 3 tile rows (96 lines, 6 macroblock rows), a
// 250-byte pitch is one tile across (4 columns). Linear, the same description holds 7 rows and 7 columns.
TEST_F(RenderIntakeDecodeTest, ATiledSurfaceHoldsItsWholeTilesOnly) {
    std::vector<DecodeCase> cases;
    for (const bool tiled : {false, true}) {
        DecodeCase c;
        c.surface = {kDecodeTargetFormat, kWidth, 120, kPitch, tiled};
        c.name = std::string(tiled ? "tiled" : "linear") + ", 120 lines: row 5";
        c.place = Place(0, 5);
        c.allowed = true;
        cases.push_back(c);
        c.name = std::string(tiled ? "tiled" : "linear") + ", 120 lines: row 6";
        c.place = Place(0, 6);
        c.allowed = !tiled;
        cases.push_back(c);
        c = DecodeCase{};
        c.surface = {kDecodeTargetFormat, kWidth, kLines, 250, tiled};
        c.target = c.forward = c.backward = DecodeSurfaceWord(4);
        c.picture = DecodePictureWord(4);
        c.name = std::string(tiled ? "tiled" : "linear") + ", pitch 250: column 3";
        c.place = Place(3, 0);
        c.allowed = true;
        cases.push_back(c);
        c.name = std::string(tiled ? "tiled" : "linear") + ", pitch 250: column 4";
        c.place = Place(4, 0);
        c.allowed = !tiled;
        cases.push_back(c);
    }
    for (const DecodeCase& each : cases)
        Check(each);
}

// A macroblock writes through the words the unit holds: each of them must be this buffer's (one a buffer before left
// may name another process's picture), the target on an allocation the buffer declares it writes.
TEST_F(RenderIntakeDecodeTest, EveryPictureWordIsThisBuffers) {
    std::vector<DecodeCase> cases;
    DecodeCase c;
    c.name = "no target word";
    c.targetWritten = false;
    cases.push_back(c);
    c = DecodeCase{};
    c.name = "no forward word";
    c.forwardWritten = false;
    cases.push_back(c);
    c = DecodeCase{};
    c.name = "no picture register";
    c.pictureWritten = false;
    cases.push_back(c);
    c = DecodeCase{};
    c.name = "the target listed for reading only";
    c.written = false;
    cases.push_back(c);
    for (const DecodeCase& each : cases)
        Check(each);
    // A macroblock command with no picture words at all, only the picture register.
    DescribeFixtureSurface(kDecodeTargetFormat, kWidth, kLines, kPitch);
    Expect({Registers(0x1D30, 1), DecodePictureWord(kColumns), kMacroblock, 0x40000000u, Place(0, 0), 0x00000FC0u},
           {PatchEntry(0, kResidualClass, 12, kResidualAt)}, false);
    // The pictures named with the empty list entry (no memory), their words 0.
    std::vector<ULONG> words = {Registers(0x2020, 3), 0,           0,           0,           Registers(0x1D30, 1),
                                DecodePictureWord(0), kMacroblock, 0x40000000u, Place(0, 0), 0x00000FC0u};
    allocations_.clear();
    DXGK_ALLOCATIONLIST empty{};
    DXGK_ALLOCATIONLIST entry = AllocationEntry(kLocalSegment, kAddress);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {PatchEntry(1, kForwardClass, 4), PatchEntry(1, kBackwardClass, 8),
                                                     PatchEntry(1, kTargetClass, 12),
                                                     PatchEntry(0, kResidualClass, 28, kResidualAt)};
    allocations_ = {entry, empty};
    patches_ = patches;
    dma_.assign(kDmaBytes + 16, 0xEE);
    const std::vector<ULONG> sealed = WithTrailer(words);
    DXGKARG_RENDER args = Args(PlaceCommand(sealed), static_cast<ULONG>(4 * sealed.size()));
    EXPECT_EQ(DxgkDdiRender(&node_, &args), STATUS_INVALID_PARAMETER) << "pictures on the empty entry";
    EXPECT_EQ(args.pDmaBuffer, dma_.data());
}

// The loop filter filters the target this buffer set over the picture register's picture: its macroblock count, the
// widths and the height inside the target's macroblocks (the target word's field bit halves the rows).
TEST_F(RenderIntakeDecodeTest, TheLoopFilterStaysInsideItsTarget) {
    DescribeFixtureSurface(kDecodeTargetFormat, kWidth, kLines, kPitch);
    struct Filter {
        const char* name;
        ULONG targetWord, picture, macroblocks;
        bool setTarget, allowed;
    };
    const ULONG frame = DecodeSurfaceWord(kColumns), field = DecodeSurfaceWord(kColumns) | kFieldBit;
    const ULONG pass = 0x04004000u;
    const Filter filters[] = {
        {"the whole picture", frame, pass | 8u << 16 | 8, 64, true, true},
        {"one macroblock more", frame, pass | 8u << 16 | 8, 65, true, false},
        {"a row more", frame, pass | 9u << 16 | 8, 64, true, false},
        {"a column more", frame, pass | 8u << 16 | 9, 64, true, false},
        {"a field: half the rows", field, pass | 4u << 16 | 8, 32, true, true},
        {"a field: a row more", field, pass | 5u << 16 | 8, 32, true, false},
        {"a field: more macroblocks than its rows hold", field, pass | 4u << 16 | 8, 33, true, false},
        {"no target word in this buffer", frame, pass | 8u << 16 | 8, 64, false, false},
    };
    for (const Filter& f : filters) {
        SCOPED_TRACE(f.name);
        std::vector<ULONG> words;
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
        if (f.setTarget) {
            words = {Registers(0x2028, 1), f.targetWord};
            patches.push_back(PatchEntry(0, kTargetClass, 4));
        }
        words.insert(words.end(), {Registers(0x1D30, 1), f.picture, LoopFilter(f.macroblocks), kLoopFilterFlag});
        patches.push_back(PatchEntry(0, kResidualClass, static_cast<ULONG>(4 * words.size() - 4), kResidualAt));
        Expect(words, patches, f.allowed);
    }
}

// A write of the picture register starts a pass over the target the engine holds then (the intra filter pass writes it
// twice and nothing else, the copy pass once): the target word this buffer set in a packet before it, with the
// picture's width and height inside the target. A target left by a buffer before is no target of this one.
TEST_F(RenderIntakeDecodeTest, EveryPicturePassRunsOnThisBuffersTarget) {
    DescribeFixtureSurface(kDecodeTargetFormat, kWidth, kLines, kPitch);
    const ULONG frame = DecodeSurfaceWord(kColumns), field = DecodeSurfaceWord(kColumns) | kFieldBit;
    const ULONG intra = 0x0C004000u, copy = 0x06004000u, second = 2u << 23;
    const ULONG whole = 8u << 16 | 8;
    struct Pass {
        const char* name;
        ULONG targetWord;
        std::vector<ULONG> pictures;
        bool setTarget, allowed;
    };
    const Pass passes[] = {
        {"intra filter passes on this buffer's target", frame, {intra | whole, intra | second | whole}, true, true},
        {"intra filter passes without a target word", frame, {intra | whole, intra | second | whole}, false, false},
        {"a copy pass without a target word", frame, {copy | whole}, false, false},
        {"a copy pass on this buffer's target", frame, {copy | whole}, true, true},
        {"a pass a column wider than the target", frame, {intra | 8u << 16 | 9}, true, false},
        {"a pass a row taller than the target", frame, {intra | 9u << 16 | 8}, true, false},
        {"a field pass: half the rows", field, {intra | 4u << 16 | 8}, true, true},
        {"a field pass: a row more", field, {intra | 5u << 16 | 8}, true, false},
        {"a target word wider than the surface", DecodeSurfaceWord(kColumns + 1), {intra | whole}, true, false},
    };
    for (const Pass& f : passes) {
        SCOPED_TRACE(f.name);
        std::vector<ULONG> words;
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
        if (f.setTarget) {
            words = {Registers(0x2028, 1), f.targetWord};
            patches.push_back(PatchEntry(0, kTargetClass, 4));
        }
        for (ULONG picture : f.pictures)
            words.insert(words.end(), {Registers(0x1D30, 1), picture});
        Expect(words, patches, f.allowed);
    }
    {
        SCOPED_TRACE("the target word of an accepted buffer before");
        Expect({Registers(0x2028, 1), frame}, {PatchEntry(0, kTargetClass, 4)}, true);
        Expect({Registers(0x1D30, 1), intra | whole, Registers(0x1D30, 1), intra | second | whole}, {}, false);
    }
}

} // namespace
} // namespace render_intake_decode_test
